#pragma once

// Shared by the sources of the master's sync service (local_sync_server.h): included
// only by them, and they use its names unqualified.

#include "sync/master/service_state.h"

// What the digest and chat routes keep between requests.

namespace syncmaster {

// committedTableChangeCount of the chat tables the chat lane answers, in the
// order EncodedChatSnapshot::changes keeps them.
inline std::array<quint64, 3> chatTableChanges()
{
    return {committedTableChangeCount("chat_threads"), committedTableChangeCount("chat_members"),
            committedTableChangeCount("chat_messages")};
}

// committedTableChangeCount of the tables a sender's receipts are read from.
inline std::array<quint64, 3> receiptTableChanges()
{
    return {committedTableChangeCount("chat_local_receipts"),
            committedTableChangeCount("chat_messages"), committedTableChangeCount("chat_members")};
}

// Each synced table's digest as the copy check last read it, kept current
// from the rows commits changed since (see copydigest::KeptDigests), valid
// under the same schema while no commit came from outside (as the master's
// snapshot keeps its tables).
struct TableDigestsCache
{
    bool valid = false;
    qint64 schema = -1;
    quint64 outside = 0;
    copydigest::KeptDigests kept;
    // Each table's latest entry in the change log, read at `logSequence`
    // (the log's sequence then; -1 before any read): the tables changed after
    // any sequence are told from it without reading the log again while no
    // change is logged.
    qint64 logSequence = -1;
    QHash<QString, qint64> latestChange;
    // The answers last built from these digests, as sent, one per "since"
    // asked (none: every table as it is now): sent again as they are while
    // the log's sequence and every table's change count are those they were
    // built at (`settled`: the counts read before their read began).
    struct Answer
    {
        std::optional<qint64> since;
        qint64 sequence = -1;
        std::vector<quint64> settled;
        QByteArray body;
    };
    std::vector<Answer> answers;
};

// The chat tables the chat lane answers, as last built for one set of threads
// (every user with memberships in exactly those threads gets the same text),
// valid for the store state it was read from and any later one: with the
// chat tables' change counts kept, any state in which no chat table changed
// since.
struct ChatTablesCache
{
    bool valid = false;
    // An export for this set of threads is under way (see chatTables).
    bool building = false;
    StoreState state;
    bool counted = false;
    qint64 schema = -1;
    std::array<quint64, 3> changes{};
    std::shared_ptr<const EncodedChatSnapshot::Chunks> text;
    // The change log's sequence the text was read at.
    qint64 sequence = 0;
    // What the next export for these threads starts from (taken by it).
    std::shared_ptr<EncodedChatSnapshot> rows;
};

// The receipts of one user's messages, as last read.
struct ChatReceiptsCache
{
    StoreState state;
    // Whether `changes` holds the counts of the tables the receipts are read
    // from (see receiptTableChanges), read before they were.
    bool counted = false;
    std::array<quint64, 3> changes{};
    std::string text;
    // The text's SHA-1 in hex: a client that merged this text whole sends it
    // back and is answered no receipts while it stands.
    std::string digest;
};

} // namespace syncmaster

using namespace syncmaster;

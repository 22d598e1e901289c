#include "sync/client/sync_outgoing.h"

#include "data/local_database.h"
#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/client/sync_client_support.h"
#include "sync/merge/change_log.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

#include <cstdint>
#include <cstring>
#include <optional>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

using syncclient::support::Json;
using syncclient::support::jsonText;

// A read transaction over the steps of one worker store, ended when it goes.
class ReadSnapshot
{
public:
    explicit ReadSnapshot(Connection &connection)
        : m_connection(connection)
    {
        m_connection.exec(QStringLiteral("BEGIN;"));
    }
    ~ReadSnapshot()
    {
        try {
            m_connection.exec(QStringLiteral("COMMIT;"));
        } catch (...) {
        }
    }
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;

private:
    Connection &m_connection;
};

// A copy of a text of tens of megabytes: in fresh memory a fault per 4 KiB
// page costs more than the copy itself, so on Linux the buffer is first
// offered to the kernel for large pages.
QByteArray largeCopy(const std::string &text)
{
    QByteArray copy(qsizetype(text.size()), Qt::Uninitialized);
#ifdef __linux__
    constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(copy.data());
    const std::uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t last = (begin + std::uintptr_t(copy.size())) & ~(kLarge - 1);
    if (last > first + 4 * kLarge)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#endif
    std::memcpy(copy.data(), text.data(), text.size());
    return copy;
}

// Notes the ids of the chat messages a body carries as the encoder writes them.
class ChatIdsSeen
{
public:
    explicit ChatIdsSeen(QStringList &ids)
        : m_ids(ids)
    {}
    void see(const EncodedSnapshotRow &row)
    {
        if (row.tableIndex != m_table)
            return;
        if (m_idCell == -2) {
            m_idCell = -1;
            for (size_t i = 0; i < row.columns.size(); ++i) {
                if (row.columns[i] == "id")
                    m_idCell = int(i);
            }
        }
        if (m_idCell < 0)
            return;
        const std::string_view cell = row.cells[size_t(m_idCell)];
        if (cell == "null")
            return;
        m_ids.append(jsonText(Json::parse(cell)));
    }

private:
    QStringList &m_ids;
    const size_t m_table = size_t(syncTableIndex(QStringLiteral("chat_messages")));
    int m_idCell = -2;
};

} // namespace

namespace syncclient {

OutgoingSnapshot encodeOutgoing(LocalDatabase &db, LocalEditGuard *guard, const std::string &prefix)
{
    OutgoingSnapshot outgoing;
    std::optional<SyncClientBackend> backend;
    std::string text = prefix;
    text += "\"snapshot\":";
    {
        ReadSnapshot read(db.db());
        if (guard) {
            backend.emplace(db);
            guard->bind(*backend);
            guard->startRemembering(&text);
        }
        outgoing.logMark = changelog::lastEntry(db.db());
        ChatIdsSeen chat(outgoing.chatMessages);
        outgoing.sent =
            SnapshotExport(db).encodeSyncSnapshot(text, [&](const EncodedSnapshotRow &row) {
                if (guard)
                    guard->rememberRow(row);
                chat.see(row);
            });
    }
    text += '}';
    outgoing.body = largeCopy(text);
    text = std::string();
    // The guard keeps the body as sent (shared, not copied) for its rows' text.
    if (guard)
        guard->keepSentText(outgoing.body);
    return outgoing;
}

OutgoingSnapshot encodeChanges(LocalDatabase &db, LocalEditGuard &guard, qint64 since)
{
    OutgoingSnapshot outgoing;
    SyncClientBackend backend(db);
    guard.bind(backend);
    ChatIdsSeen chat(outgoing.chatMessages);
    OutgoingChanges changes = encodeClientChanges(
        db, guard, since, [&chat](const EncodedSnapshotRow &row) { chat.see(row); });
    outgoing.body = largeCopy(changes.body);
    changes.body = std::string();
    outgoing.sent = changes.sent;
    outgoing.logMark = changes.logMark;
    guard.keepSentText(outgoing.body);
    return outgoing;
}

} // namespace syncclient

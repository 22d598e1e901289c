#pragma once

#include "sync/wire/snapshot_export.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class Connection;
class LocalDatabase;

// The change log: every insert, update and delete of a synced row leaves one
// entry (table, the row's merge key, the group it belongs to) under a sequence
// number that only grows, kept by triggers. An entry is replaced by the next
// change of the same row, so the log holds at most one entry per row ever
// written, deleted rows included.
//
// On the master the sequence is what a client's exchange asks for: the rows
// changed since the sequence that client last merged. On a client the entries
// are its own changes not yet confirmed by the master: the writes of the
// master's copy are made with the log paused, and a confirmed exchange clears
// the entries it sent.
//
// Some rows are judged together with others by the merge (a programme with its
// entries, absences and extraordinary groups; a crew with its memberships; a
// crew type with its slots; a request with its lines; a job role's and a user's
// permissions), so a change of any of them sends the whole group.
namespace changelog {

using Json = nlohmann::ordered_json;

struct Group
{
    std::string_view child;  // the table of the group's members
    std::string_view column; // the member's column naming its parent
    std::string_view parent; // the parent's table (keyed by id)
};
const std::vector<Group> &groups();

// Creates the log, its state and the triggers of every synced table present.
void createSchema(Connection &connection);
// Whether a trigger is one of the log's (see createSchema): it deletes the
// row's entry and adds it again, and writes nothing else.
bool isLogTrigger(std::string_view name);

// The synced tables with a row changed after `since` (by their name).
QSet<QString> tablesChangedSince(Connection &connection, qint64 since);
// Each table's latest entry (its sequence) in the log, by the table's name.
QHash<QString, qint64> latestChangeByTable(Connection &connection);

// Pauses (false) or resumes the log for the writes of the connection's
// transaction; call it inside the transaction so a rollback resumes it.
void setLogging(Connection &connection, bool on);
// The last sequence number handed out (0 before any).
qint64 sequence(Connection &connection);
// The highest sequence an entry still holds (0 when the log is empty).
qint64 lastEntry(Connection &connection);
// Drops the entries up to a sequence (a client's confirmed exchange).
void clearUpTo(Connection &connection, qint64 mark);
// Drops every entry.
void clearAll(Connection &connection);

// After a client's merge of the master's rows (with the log paused): the rows
// the merge kept apart from the master's copy (a rule merged them column by
// column, or kept something of this node's) get an entry, so that they travel
// to the master in the next exchange as a whole snapshot would carry them.
void noteRowsApart(Connection &connection, const Json &tables);

// A client's merge that gives a local row the master's id re-points the rows
// that reference it, with the log paused. The entries of those rows (changes
// of this node not yet sent) must follow them to their new keys and groups,
// or a member of a thread made here under its own id would never reach the
// master. loggedRowsReferencing drops the entries of the rows whose column
// names id and returns those rows; noteRowsAgain, after the re-pointing, logs
// them again under the keys they have then.
std::vector<qint64> loggedRowsReferencing(Connection &connection, std::string_view table,
                                          std::string_view column, const QString &id);
void noteRowsAgain(Connection &connection, std::string_view table,
                   const std::vector<qint64> &rowids);

// On a client: the master's sequence its copy holds every change up to (kept
// in the settings with the merge that took it), or nothing when unknown (never
// exchanged, or the copy was replaced without one): the next exchange is then
// a whole one.
std::optional<qint64> masterSequence(LocalDatabase &db);
void setMasterSequence(LocalDatabase &db, qint64 sequence);
// Forgetting it forgets every user's chat sequence too.
void forgetMasterSequence(LocalDatabase &db);

// On a client: per user, the master's sequence that user's chat rows were
// last merged at through the chat lane, or nothing when unknown (the lane
// then asks for the user's whole chat). Forgotten with the whole copy's.
std::optional<qint64> chatSequence(LocalDatabase &db, const QString &userId);
void setChatSequence(LocalDatabase &db, const QString &userId, qint64 sequence);
// Forgets the user's receipts digest too.
void forgetChatSequence(LocalDatabase &db, const QString &userId);
// Per user, the digest of the master's receipts of his messages as last
// merged whole, or an empty text; forgotten with the chat sequence.
QString chatReceiptsDigest(LocalDatabase &db, const QString &userId);
void setChatReceiptsDigest(LocalDatabase &db, const QString &userId, const QString &digest);

// The key text of a row as the log keeps it: the id's text for tables keyed by
// id, else the JSON array of the key's cells.
std::string keyText(std::string_view table, const Json &row);

// The condition (on the alias t) that picks a table's rows by their log keys.
RowFilter keysFilter(std::string_view table, const std::set<std::string> &keys);
// A log key as the edit guard writes a row's key: each key cell's JSON text,
// joined by 0x1f.
std::string guardKey(std::string_view table, const std::string &key);

// Rows to send: keys per table, and the groups sent whole, per parent table.
class Selection
{
public:
    Selection();
    bool empty() const;
    // An entry of the log.
    void addEntry(std::string_view table, const std::string &key, const std::string *group);
    // A row that arrived (its key, and its group when it is a group's member
    // or parent).
    void addRow(std::string_view table, const Json &row);
    // The entries of the log with since < seq <= upTo.
    void addChangedSince(Connection &connection, qint64 since, qint64 upTo);

    // Writes {"<table>":[rows],...} for the tables with rows to send (and the
    // tables of every group sent, even when empty), in the synced tables'
    // order, and returns the number of rows written.
    qint64 encodeTables(Connection &connection, std::string &out,
                        const EncodedRowVisitor &visit = {}) const;
    // The same text handed to `batch` in runs of whole rows, each run about
    // batchBytes long (a row longer than that alone) and let go once handed
    // on, so that the text is never held whole.
    qint64 encodeTables(Connection &connection, size_t batchBytes,
                        const std::function<void(std::string_view)> &batch) const;
    // {"<parent table>":[ids],...}: the groups the tables carry whole.
    Json groupsObject() const;

private:
    qint64 encodeTablesOnto(Connection &connection, std::string &out,
                            const EncodedRowVisitor &visit) const;

    std::vector<std::set<std::string>> m_keys; // by position in kSyncTables
    std::map<std::string, std::set<std::string>, std::less<>> m_groups;
    // The table of the last entry added and its position (entries come in
    // runs of one table).
    std::string m_lastTable;
    int m_lastIndex = -1;
};

// Reads the groups member of a partial copy: child table -> (column, parent
// ids). Empty for a whole copy.
struct PartialGroups
{
    bool partial = false;
    // child table -> {column, ids of its groups}
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> byChild;
};
PartialGroups partialGroups(const Json &snapshot);

} // namespace changelog

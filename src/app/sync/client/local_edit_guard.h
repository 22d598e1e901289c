#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/bounded_json.h"

#include <memory>

class Connection;
class SyncClientBackend;
struct EncodedSnapshotRow;

// Rows of the master's answer that the guard's sieve left out unbuilt (see
// LocalEditGuard::sentRowSieve), with the answer's text they lie in.
struct LeftOutRows
{
    QByteArray text;
    std::vector<SievedTable> tables;

    std::size_t count() const;
    // Puts back, at their places in snapshot.tables, the left-out rows for
    // which keep(table, row object) holds (every row without a test).
    using Keep = std::function<bool(const QString &table, const nlohmann::ordered_json &row)>;
    void restore(nlohmann::ordered_json &snapshot, const Keep &keep = {}) const;
};

// Keeps the edits a person makes on this node while a full exchange waits for
// the master. The snapshot sent to the master is taken before the wait; the
// master's canonical answer cannot hold what changed afterwards. Without care
// the canonical merge would overwrite such a row with the master's older copy
// and the confirmation would mark its change as synchronised.
//
// remember() notes every row of the snapshot sent and the high-water marks of
// the change queue and the audit trail; protect() compares the local copy with
// it after the wait and makes the master's snapshot keep the rows changed
// since; markSyncCompleted() confirms the exchange but leaves the later
// changes PENDING, so the next exchange sends them.
//
// The steps of one exchange may run on different threads, each over a store of
// its own: bind() points the guard at the store of the step that uses it. The
// guard is used by one thread at a time.
class LocalEditGuard
{
public:
    using Json = nlohmann::ordered_json;

    LocalEditGuard() = default;
    LocalEditGuard(const LocalEditGuard &) = delete;
    LocalEditGuard &operator=(const LocalEditGuard &) = delete;
    explicit LocalEditGuard(SyncClientBackend &backend);
    void bind(SyncClientBackend &backend) { m_backend = &backend; }

    // Right after the export of the snapshot that is sent.
    void remember(const Json &sentSnapshot);
    // The same from the encoder: startRemembering() inside the export's read
    // transaction (it reads the change marks there), then rememberRow() for
    // every row the encoder writes. Given the text the encoder writes into,
    // the guard copies nothing: keepSentText() must then hand it the same
    // bytes once the encoder is done (the body sent, shared, not copied).
    // Without it, the guard keeps a copy of each row's text.
    void startRemembering(const std::string *encoding = nullptr);
    void rememberRow(const EncodedSnapshotRow &row);
    void keepSentText(const QByteArray &sent);
    // Makes what was remembered ready for lookups (any later step does it
    // when needed; the exchange does it on a pool thread while the body
    // travels).
    void indexSent();
    // Reading the master's answer: drops a row of a table whose stored rows a
    // canonical merge may do without (SnapshotMerge::canLeaveOutStoredRows)
    // when its text is, byte for byte, the row sent under the same key. Used
    // while nothing else uses the guard, after indexSent().
    const RowSieve &sentRowSieve() const { return m_sieve; }

    // Before the canonical merge: in the master's snapshot, a row changed
    // locally since remember() is replaced by the local row (tables without
    // file columns, so rebuilt child tables keep it) or left out (tables with
    // file columns, whose local row the merge then does not touch); a row
    // removed locally is left out. Rows the sieve left out come back first
    // where their key changed locally, so the snapshot is treated as if read
    // whole. Returns how many rows keep their local state.
    int protect(Json &canonical, std::shared_ptr<const LeftOutRows> leftOut = nullptr);
    // For an exchange of changes: what changed here since the export is read
    // from the change log (its entries after this mark), not found by
    // comparing the whole local copy with the few rows sent.
    void changesSinceLogEntry(qint64 mark) { m_logMark = mark; }

    // After a merge judged over a staged copy of the store (StagedWrite): the
    // rows written on `connection` after the copy was taken (the change log's
    // entries after `sequence`) count as changed locally as well, as those
    // protect() found changed before it.
    void noteChangedSince(Connection &connection, qint64 sequence);

    // markSyncCompleted, with the change-queue rows, audit rows and entity rows
    // changed since remember() left PENDING.
    void markSyncCompleted();

    // After protect(): whether the local store holds this row of the master's
    // snapshot exactly as it was sent (not changed locally since, and the
    // master's row is the same text), so a canonical merge need not write it.
    bool storedAsSent(const QString &table, const Json &row) const;

    // Whether a row (table, merge key text) changed locally since remember(),
    // as protect() found.
    bool changedLocally(const QString &table, const QString &key) const;
    static QString rowKey(const QString &table, const Json &row);

    // Lets go of what the guard remembers (an entry per row sent), on the
    // thread that calls it: the last step of an exchange calls it on the
    // worker, so the window's thread never frees a whole snapshot's keys.
    void release();

private:
    class SentRowSieve : public RowSieve
    {
    public:
        explicit SentRowSieve(const LocalEditGuard &guard)
            : m_guard(guard)
        {}
        bool sifts(std::string_view table) const override;
        bool drops(const SnapshotRowText &row) const override;

    private:
        const LocalEditGuard &m_guard;
        // The master answers with its rows in the order this node sent
        // them: per table, the position in the rows sent where the next one
        // is looked for first, and the table of the last row asked about.
        mutable std::vector<std::size_t> m_next;
        mutable std::string m_lastTable;
        mutable int m_lastIndex = -1;
    };

    // Whether the master's copy held an audit row with this id among the
    // rows the sieve left out.
    bool leftOutAudit(const QString &id);

    // A row sent: its exact text; seen marks the rows protect() found again.
    struct SentRow
    {
        std::string_view text;
        std::size_t order = 0; // position in the table's rows as sent
        bool seen = false;
    };
    // Per table (by position in the synced tables): merge key text -> row.
    // The key text is the JSON text of the key's cells joined by 0x1f, the
    // same bytes rowKey() gives.
    using SentTable = std::unordered_map<std::string_view, SentRow>;
    // A row remembered while the text it lies in may still move: offsets.
    struct Remembered
    {
        std::size_t table;
        std::size_t keyAt, keyLength; // in the text, or keyLength npos: m_keys[keyAt]
        std::size_t rowAt, rowLength;
    };

    void clearSent();
    void readMarks();
    // The cells of a table's merge key in the encoder's columns (-1: absent).
    const std::vector<int> &keyCells(const EncodedSnapshotRow &row);
    // The merge key text of an encoded row; composite keys are joined in
    // scratch, single keys are the cell's own text.
    std::string_view encodedRowKey(const EncodedSnapshotRow &row, std::string &scratch);
    // The merge key text of a row object, written into out.
    static void jsonRowKey(std::size_t table, const Json &row, std::string &out);
    void remember(std::size_t table, std::string_view key, std::string_view row);
    // Turns the offsets remembered into the lookup tables, over base.
    void index(const char *base);
    const SentRow *sentRow(std::size_t table, std::string_view key) const;

    SyncClientBackend *m_backend = nullptr;
    std::vector<std::vector<int>> m_keyCells; // table index -> cells of its merge key
    std::vector<SentTable> m_sent;
    // Per table, the rows' text in the order sent; a row whose key a later
    // row took again is left empty (the lookup by key knows only the later).
    std::vector<std::vector<std::string_view>> m_sentOrder;
    const std::string *m_encoding = nullptr; // the text the encoder writes, while it does
    std::vector<Remembered> m_remembered;    // until index()
    QByteArray m_sentText;                   // the body sent, when shared
    std::string m_ownText;                   // or the rows' own copy
    std::deque<std::string> m_keys;          // composite key texts
    mutable std::string m_scratch, m_keyScratch;
    QHash<QString, QSet<QString>> m_changed;       // found by protect()
    QSet<QString> m_masterAuditIds;                // audit rows that came with the master's copy
    SentRowSieve m_sieve{*this};
    std::shared_ptr<const LeftOutRows> m_leftOut;  // rows of it left out unbuilt
    std::optional<std::unordered_set<std::string_view>> m_leftOutAuditIds; // their id texts
    qint64 m_queueMark = 0;
    qint64 m_auditMark = 0;
    std::optional<qint64> m_logMark; // see changesSinceLogEntry()
    // The store's commit count read before the encoder's read began; while
    // it has not moved (and the store keeps a write-ahead log, whose commits
    // it counts), no row can have changed since the snapshot was taken.
    std::optional<quint64> m_writesAtExport;
};

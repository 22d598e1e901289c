#pragma once

#include "sync/files/file_reference.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SievedTable;

class Connection;
class LocalDatabase;
class Row;
struct sqlite3_stmt;

// The photographs whose asset is the numbered parameter ?N: those whose
// asset_id is it, or whose id is it when they have none.
QString evidenceOfAsset(int parameter);

// One row of a snapshot as the encoder has just written it. The views point
// into the output and hold only during the visit.
struct EncodedSnapshotRow
{
    size_t tableIndex;                          // position in kSyncTables
    const std::vector<std::string> &columns;    // the table's column names
    const std::vector<std::string_view> &cells; // JSON text of each cell, portable
    std::string_view text;                      // JSON text of the whole row object
};
using EncodedRowVisitor = std::function<void(const EncodedSnapshotRow &)>;

// Which rows of a table an encoding reads: an SQL condition on the table's
// alias t, with positional parameters bound as text in order.
struct RowFilter
{
    std::string condition;
    std::vector<std::string> texts;
};

// A read transaction (BEGIN, deferred: every read until it ends sees the store
// as its first statement found it), ended on destruction, unless the caller's
// transaction is already open, whose reads it then shares.
class ReadTransaction
{
public:
    explicit ReadTransaction(Connection &connection);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

    // Ends the read (COMMIT) where the destructor would roll it back.
    void finish();

private:
    Connection &m_connection;
    bool m_own;
};

// The sync snapshot of the local store and the file references its rows hold.
//
// A snapshot is one JSON object: protocol, schemaVersion, dataGeneration,
// generatedAt, sourceDeviceId, sourceDeviceName, recordCount and tables (the 64
// synced tables in their fixed order, each an array of row objects). A row
// object has one member per column, in column order, holding what SQLite holds
// (see syncValueToJson), with the file columns turned into portable markers.
class SnapshotExport
{
public:
    explicit SnapshotExport(LocalDatabase &db);

    // Every row of every synced table, read with one prepared statement per
    // table inside one read transaction (or the caller's transaction).
    nlohmann::ordered_json exportSyncSnapshot();
    // The snapshot's JSON text appended to out: the same bytes as
    // exportSyncSnapshot().dump(), written straight from the statements with
    // no JSON object per row. visit, when given, sees every row once written.
    // Returns the number of rows written.
    qint64 encodeSyncSnapshot(std::string &out, const EncodedRowVisitor &visit = {});
    // The parts of that text for a node that keeps each table's text while
    // the table is unchanged, both read in the caller's read transaction: the
    // members before the tables with the given row count, as an object's text
    // ("{...,\"recordCount\":N}"), and one synced table's rows (by position in
    // kSyncTables) as the array the snapshot holds for it, appended to out
    // (returns the number of rows; visit sees each once written).
    std::string encodeSyncSnapshotHead(qint64 recordCount);
    qint64 encodeSyncTable(size_t tableIndex, std::string &out,
                           const EncodedRowVisitor &visit = {});
    // The same for the rows a filter picks, read on a connection in the
    // caller's read transaction.
    static qint64 encodeConnectionTableRows(Connection &connection, size_t tableIndex,
                                            const RowFilter &filter, std::string &out,
                                            const EncodedRowVisitor &visit = {});

    // The number of rows a snapshot taken now would hold: every row of every
    // synced table, read in the caller's transaction when there is one.
    qint64 syncedRowCount();

    // recordCount when it is a number (a real cut to an integer), else the sum
    // of the array lengths in tables (with the rows its reading left out as
    // text, see RowSieve), else 0.
    static qint64 snapshotRecordCount(const nlohmann::ordered_json &snapshot);
    static qint64 snapshotRecordCount(const nlohmann::ordered_json &snapshot,
                                      const std::vector<SievedTable> &leftOut);

    // A row of a table as a snapshot row object, its file columns made portable.
    static nlohmann::ordered_json portableSyncRow(const QString &table, const Row &row);
    // Turns the file columns of one row object of a table into markers, in place.
    static void makeFileColumnsPortable(const QString &table, nlohmann::ordered_json &row);
    // The portable form of one file reference: "" for a blank value, a marker
    // unchanged, otherwise velq-file://<kind>/<id>/<file name>.
    static QString syncFileMarker(const QString &kind, const QString &id,
                                  const nlohmann::ordered_json &value);
    static QString syncFileMarker(const QString &kind, const QString &id, const QString &value);
    // The file-name part of a path or marker.
    static QString syncFileName(const QString &path);

    // One result cell as JSON text appended to out: the same bytes as dump()
    // of the value a snapshot holds for it (text as valid UTF-8, a blob as its
    // byte values).
    static void appendCellText(std::string &out, sqlite3_stmt *statement, int index);
    // Any text as a JSON string appended to out (invalid UTF-8 becomes U+FFFD).
    static void appendStringText(std::string &out, std::string_view text);
    // Steps a statement of the connection: true on a row, false when done;
    // a failure is raised as the connection raises it.
    static bool nextRow(Connection &connection, sqlite3_stmt *statement);

    // Every non-empty file reference stored in the local rows.
    QList<SyncFileReference> getSyncFileReferences();
    // Those of them held in the named tables (names from syncFileTables()).
    QList<SyncFileReference> getSyncFileReferences(const QStringList &tables);
    // Those of them held in the named tables, a table named in changedSince
    // read only in the rows a commit changed since the given count of it
    // (committedTableChangeCount read before an earlier read began) when all
    // their ids are kept (see keepChangedRowIds) and they are few, else whole.
    QList<SyncFileReference> getSyncFileReferences(const QStringList &tables,
                                                   const QHash<QString, quint64> &changedSince);
    // The tables whose rows hold file references, in the order they are read.
    static QStringList syncFileTables();
    // The reference stored for one file, or nothing.
    std::optional<QString> getSyncFilePath(const QString &kind, const QString &id);
    // Points one file's row at a path, touching nothing else of the row.
    // std::invalid_argument "Tipo de archivo no soportado: <kind>" for an unknown kind.
    void setSyncFilePath(const QString &kind, const QString &id, const QString &path);

private:
    LocalDatabase &m_db;
};

#pragma once

// Shared helpers of the snapshot merge, the canonical replace and the purges:
// merge keys, the newer-row rule, JSON <-> value conversion and the reading of
// local table definitions. Used only by the sync services.

#include "data/sqlite.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <nlohmann/json.hpp>

class LocalDatabase;

namespace syncmerge {

using Json = nlohmann::ordered_json;

// The 64 synchronised tables in their fixed order.
const QStringList &syncTableOrder();

// Key columns by which an incoming row finds its local counterpart; empty for
// a table that is never merged.
const QStringList &mergeKeyColumns(const QString &table);

// Column compared by the newer-row rule; empty when the table has none.
QString newerRowColumn(const QString &table);

// The newer-row rule between two rows of one table.
bool incomingIsNewer(const QString &table, const Row &incoming, const Row &local);

// Whether a chat message received at that time may still change (15 minutes).
bool chatMutationWindowOpen(const QVariant &receivedAt);

// A parsed ISO-8601 date-time in microseconds since the epoch (UTC), or none.
std::optional<qint64> parseInstantMicros(const QVariant &value);

// JSON scalar -> stored value (text, integer, real, NULL). Booleans become 1/0;
// arrays and objects are kept as their compact JSON text.
QVariant jsonToValue(const Json &value);
// Stored value -> JSON scalar.
Json valueToJson(const QVariant &value);
// A JSON object -> row (members in their order, names as given).
Row jsonObjectToRow(const Json &object);

// Integer reading of a value with a fallback (numbers and integral texts).
qint64 toInteger(const QVariant &value, qint64 fallback = 0);
// Number reading of a value (NULL and non-numbers count 0).
double toNumber(const QVariant &value);
// Text of a value; NULL gives a null QString.
QString toText(const QVariant &value);
bool isNullValue(const QVariant &value);

// One column of a local table definition (PRAGMA table_info).
struct ColumnInfo
{
    QString name;
    bool notNull = false;
    bool hasDefault = false;
    int primaryKey = 0;
    QString type; // the declared type, as written in the schema
};
QList<ColumnInfo> tableColumns(Connection &connection, const QString &table);

// How a column stores values: SQLite's affinity of its declared type.
enum class ColumnAffinity { Text, Integer, Real, Numeric, Blob };
ColumnAffinity columnAffinity(const QString &declaredType);

// The largest text or blob cell a peer may send; a larger one would travel in
// every snapshot from then on.
inline constexpr qsizetype kMaxSyncCellBytes = 4 * 1024 * 1024;

// Whether a peer's cell may be stored in a local column: bytes only in a
// column without a declared type or declared BLOB, text in a numeric column
// only when it reads as a number (SQLite then stores the number), and no text
// or bytes beyond kMaxSyncCellBytes. A cell that fails would be stored as
// something readers of the column cannot read.
bool cellFitsColumn(const QVariant &value, ColumnAffinity affinity);

// A file column of a synchronised table: its kind and how the id of the file
// is formed ("id", or "asset_id" falling back to "id", or "original_asset_id").
struct FileColumn
{
    QString column;
    QString kind;
    QString idColumn;
    QString fallbackIdColumn;
    bool jsonList = false;
};
const QList<FileColumn> &fileColumns(const QString &table);

// The portable form of one file reference: "" for blank, a marker unchanged,
// otherwise velq-file://<kind>/<id>/<file name>.
QString fileMarker(const QString &kind, const QString &id, const QVariant &stored);
QString fileNameOf(const QString &pathOrMarker);
bool isFileMarker(const QString &value);

// Quotes an identifier that comes from the local schema.
QString quoted(const QString &identifier);

// Placeholders "?, ?, ..." for n values.
QString placeholders(int count);

} // namespace syncmerge

/*
 * Writes the tables listed in kSyncTables as a JSON snapshot, either as a json tree or as text
 * taken straight from SQLite cells, and resolves the file references those tables hold. On the way
 * out, local paths become markers built from a kind, an id and a file name; kFileColumns and the
 * photo list of the catalog items decide which cells that concerns. The tree and text paths are
 * separate code that must agree cell by cell, so a change to one needs the same change in the
 * other. A whole snapshot is read inside one ReadTransaction, which keeps its record count and its
 * rows on the same database state. The last part goes the other way: it lists the stored
 * references, finds the path behind a kind and id, and writes a new path back.
 */
#include "sync/wire/snapshot_export.h"

#include "base/bounded_json.h"
#include "data/commit_count.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "sync/files/file_archive.h"
#include "sync/wire/sync_tables.h"

#include <QUrl>

#include <sqlite3.h>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

using json = nlohmann::ordered_json;

namespace {

// This kind has no entry in kFileColumns because its column holds a JSON list, not one reference.
// Code that takes a kind has to test for it before calling fileColumnOfKind(), which would return
// null.
const QString kWarehousePhoto = QStringLiteral("warehouse_photo");
// The most photos a catalog item can point to; a peer's larger index is refused
// rather than growing the stored list without bound.
constexpr qint64 kMaxPhotoIndex = 1000;

// A file column whose value is one reference. idColumn names the id of the
// file; fallbackIdColumn is used when idColumn is NULL (may be null).
struct FileColumn
{
    // Table and column names are pasted into SQL text by getSyncFilePath() and setSyncFilePath(),
    // so they have to be plain literals and never come from input.
    const char *table;
    const char *column;
    // Serves both as a piece of the marker and as the search key of fileColumnOfKind(), so each
    // kind appears once. appendAsciiMarker() writes it with neither percent-encoding nor JSON
    // escaping, which limits it to plain letters and underscores.
    const char *kind;
    const char *idColumn;
    const char *fallbackIdColumn;
};

// One table may have several entries, as work_order_evidence does, so loops over this list go on
// after a match. The original evidence file has no fallback: a row whose original_asset_id is NULL
// gets a marker with an empty id and does not borrow the row's own id.
constexpr FileColumn kFileColumns[] = {
    {"announcements", "attachment_path", "announcement", "id", nullptr},
    {"worker_documents", "file_path", "worker_document", "id", nullptr},
    {"work_orders", "pdf_path", "work_order", "id", nullptr},
    {"work_order_evidence", "file_path", "work_order_evidence", "asset_id", "id"},
    {"work_order_evidence", "original_file_path", "work_order_evidence_original",
     "original_asset_id", nullptr},
    {"warehouse_catalog_items", "technical_sheet_path", "warehouse_technical", "id", nullptr},
    {"warehouse_catalog_items", "safety_sheet_path", "warehouse_safety", "id", nullptr},
    {"warehouse_stock_entries", "invoice_photo_path", "warehouse_invoice", "id", nullptr},
    {"warehouse_requests", "delivery_evidence_path", "warehouse_delivery_evidence", "id", nullptr},
    {"hse_records", "attachment_path", "hse_attachment", "id", nullptr},
    {"chat_messages", "attachment_path", "chat_attachment", "id", nullptr},
};

const FileColumn *fileColumnOfKind(const QString &kind)
{
    // A dozen short comparisons need no index. The result points into the constant list, so it
    // stays valid for the whole run; null means the kind is unknown or is the photo kind.
    for (const FileColumn &column : kFileColumns) {
        if (kind == QLatin1String(column.kind))
            return &column;
    }
    return nullptr;
}

QString toQString(const std::string &text)
{
    // The explicit length keeps text after an embedded NUL, which a conversion from a C string
    // would cut off.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The text of a JSON value: a string as is, null as "", anything else as JSON.
QString jsonText(const json &value)
{
    if (value.is_string())
        return toQString(value.get_ref<const std::string &>());
    // The literal gives an empty string that is not a null QString, so a later isNull() test does
    // not take it for a missing value.
    if (value.is_null())
        return QStringLiteral("");
    // With the default error handler dump() throws on invalid UTF-8; replacing keeps one bad
    // string from aborting a whole export.
    return toQString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

const json *member(const json &row, const char *key)
{
    // The pointer leads into the row itself and must not be used after members are added or
    // removed. An absent key gives null, while a key holding JSON null gives a pointer to that
    // value, so callers test for both. A value that is not an object has no members and gives null
    // too.
    const auto found = row.find(key);
    return found == row.end() ? nullptr : &*found;
}

// Text of a JSON value stored as SQLite text, for the JSON held in photo_paths_json.
json decodePhotoList(const json *value)
{
    if (!value || value->is_null())
        return json::array();
    // A string yields its own text, and a value that is already an array is dumped and parsed
    // again, so both ways of holding the list end in the same result.
    const std::string text = jsonText(*value).toStdString();
    json parsed = parseBoundedJsonOrDiscarded(text);
    // Malformed text and JSON of another type count as a list without photos, so one bad cell does
    // not stop the export.
    if (parsed.is_discarded() || !parsed.is_array())
        return json::array();
    return parsed;
}

// The portable text of a catalog item's photo list: the marker of each photo,
// named "<item id>:<index>".
std::string photoMarkers(const json *stored, const QString &itemId)
{
    const json photos = decodePhotoList(stored);
    json markers = json::array();
    for (size_t i = 0; i < photos.size(); ++i) {
        const QString photoId = itemId + QLatin1Char(':') + QString::number(i);
        // A null or blank entry becomes "" and keeps its place, because the index is part of the
        // photo's id. For item A7 with a path, null and a path, the list holds a marker for A7:0,
        // then "", then a marker for A7:2.
        markers.push_back(
            SnapshotExport::syncFileMarker(kWarehousePhoto, photoId, photos[i]).toStdString());
    }
    return markers.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The text of a TEXT cell as valid UTF-8 (invalid sequences become U+FFFD), so
// the snapshot can always be encoded.
std::string utf8Cell(const char *data, int bytes)
{
    bool ascii = true;
    for (int i = 0; i < bytes; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Pure ASCII is valid UTF-8 as it stands, so the common case skips the conversion to UTF-16
    // and back. Any byte from 0x80 up sends the whole text through Qt, which puts U+FFFD in place
    // of invalid sequences.
    if (ascii)
        return std::string(data, size_t(bytes));
    const QByteArray checked = QString::fromUtf8(data, bytes).toUtf8();
    return std::string(checked.constData(), size_t(checked.size()));
}

json cellValue(sqlite3_stmt *statement, int index)
{
    // The type is asked before any value is read, since SQLite may convert a cell when it is read
    // as another type, and the type reported afterwards is then undefined. Each case here has its
    // twin in appendCell().
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return json(std::int64_t(sqlite3_column_int64(statement, index)));
    case SQLITE_FLOAT:
        return json(sqlite3_column_double(statement, index));
    case SQLITE_TEXT: {
        // The text is fetched before its length: sqlite3_column_bytes() then counts the bytes of
        // the UTF-8 form just returned. The pointer lasts only until the statement moves on, so
        // the value is copied out here.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
        return json(utf8Cell(text ? text : "", sqlite3_column_bytes(statement, index)));
    }
    case SQLITE_BLOB: {
        const auto *data =
            static_cast<const unsigned char *>(sqlite3_column_blob(statement, index));
        const int bytes = sqlite3_column_bytes(statement, index);
        // A blob becomes an array of byte values, so the bytes 01 FF are written as [1,255]. For
        // an empty blob SQLite returns a null pointer, but the count is then 0 and the loop does
        // not read it.
        json array = json::array();
        auto &values = array.get_ref<json::array_t &>();
        values.reserve(size_t(bytes));
        for (int i = 0; i < bytes; ++i)
            values.emplace_back(unsigned(data[i]));
        return array;
    }
    default:
        return json(nullptr);
    }
}

using StatementHandle = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>;

StatementHandle prepare(Connection &connection, const std::string &sql)
{
    sqlite3_stmt *statement = nullptr;
    const int rc =
        sqlite3_prepare_v2(connection.handle(), sql.c_str(), int(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        // No handle owns the statement yet, so it is released before raise() leaves the function.
        // Finalizing a null statement does nothing.
        sqlite3_finalize(statement);
        connection.raise(rc);
    }
    return StatementHandle(statement, &sqlite3_finalize);
}

// Every row of one table (or those a condition on the alias t picks, with
// its parameters bound as text), and the names of its columns.
StatementHandle selectAll(Connection &connection, std::string_view table,
                          std::vector<std::string> &names, const RowFilter *filter = nullptr)
{
    // The columns are not listed, so the caller learns their names and order from the statement
    // itself and a column added to the table is exported without a change here.
    std::string sql = "SELECT * FROM \"";
    sql += table;
    sql += '"';
    if (filter && !filter->condition.empty()) {
        sql += " AS t WHERE ";
        // The condition goes in as SQL, only its values are bound. It must refer to the table as t
        // and number its parameters in the order of filter->texts.
        sql += filter->condition;
    }
    StatementHandle statement = prepare(connection, sql);
    if (filter) {
        for (size_t i = 0; i < filter->texts.size(); ++i) {
            const std::string &value = filter->texts[i];
            // SQLite counts parameters from 1, hence the shift. SQLITE_TRANSIENT makes it copy the
            // text, so the filter need not outlive the statement. A text without a parameter to
            // take it fails to bind and raises.
            if (sqlite3_bind_text(statement.get(), int(i) + 1, value.data(), int(value.size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK)
                connection.raise(sqlite3_errcode(connection.handle()));
        }
    }
    const int columns = sqlite3_column_count(statement.get());
    names.reserve(size_t(columns));
    for (int i = 0; i < columns; ++i)
        names.emplace_back(sqlite3_column_name(statement.get(), i));
    return statement;
}

bool tableHasFileColumns(std::string_view table)
{
    // Asked once per table, so the rows of tables without file references skip the marker step
    // altogether.
    for (const FileColumn &column : kFileColumns) {
        if (table == column.table)
            return true;
    }
    return table == "warehouse_catalog_items";
}

// Reads every row of one table into an array of row objects.
json exportTable(Connection &connection, std::string_view table, const QString &tableName)
{
    std::vector<std::string> names;
    StatementHandle statement = selectAll(connection, table, names);
    sqlite3_stmt *handle = statement.get();
    const int columns = int(names.size());
    const bool portable = tableHasFileColumns(table);

    json rows = json::array();
    auto &list = rows.get_ref<json::array_t &>();
    while (SnapshotExport::nextRow(connection, handle)) {
        json row = json::object();
        // Column names of one result are distinct: append without the map's
        // duplicate search.
        auto &cells = static_cast<std::vector<std::pair<const std::string, json>> &>(
            row.get_ref<json::object_t &>());
        // Reserving through the underlying vector avoids moving the cells already added while a
        // wide row is filled.
        cells.reserve(size_t(columns));
        for (int i = 0; i < columns; ++i)
            cells.emplace_back(names[size_t(i)], cellValue(handle, i));
        if (portable)
            SnapshotExport::makeFileColumnsPortable(tableName, row);
        list.push_back(std::move(row));
    }
    return rows;
}

// --- Streaming JSON text, byte for byte what nlohmann's dump() writes ---

// Appends a JSON string of well-formed UTF-8 text; false (out unchanged past
// its old end) when the text is not well formed.
bool appendJsonString(std::string &out, const char *data, size_t size)
{
    static const char kHex[] = "0123456789abcdef";
    // The old end is remembered as an offset because appending may move the buffer; resizing back
    // to it undoes a partly written string when the text turns out to be invalid.
    const size_t start = out.size();
    out.push_back('"');
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *const end = p + size;
    // Bytes that need no escape are not copied one at a time: run marks where the uncopied stretch
    // begins, and it is appended only when an escape or the end is reached. For a"b the quote
    // first appends a, then the escaped quote, and run moves on to b, which is appended after the
    // loop.
    const unsigned char *run = p; // bytes copied as they are
    while (p < end) {
        // Plain ASCII eight bytes at a time; a word with anything else in it
        // is read byte by byte below.
        while (end - p >= 8) {
            std::uint64_t word;
            // Copying the eight bytes is the defined way to read a word from an address that may
            // not be aligned for one.
            std::memcpy(&word, p, sizeof word);
            if (endsPlainJsonRun(word))
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char c = *p;
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            // Well-formed multi-byte sequences stay in the run and are written unescaped. A length
            // of 0 means a broken or truncated sequence; the output is then cut back and the
            // caller decides how to repair the text.
            const int length = utf8SequenceLength(p, end);
            if (length == 0) {
                out.resize(start);
                return false;
            }
            p += length;
            continue;
        }
        // The pending stretch must go out before the escape, or the characters would change order.
        // It ends just before the current byte, which the escape replaces.
        out.append(reinterpret_cast<const char *>(run), size_t(p - run));
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
            out.append(escaped, sizeof escaped);
            break;
        }
        }
        ++p;
        run = p;
    }
    out.append(reinterpret_cast<const char *>(run), size_t(end - run));
    out.push_back('"');
    return true;
}

// Any text as a JSON string: invalid UTF-8 sequences become U+FFFD.
void appendJsonString(std::string &out, std::string_view text)
{
    // The text is checked while it is written, so valid text costs one pass. The second attempt
    // relies on the first having left nothing behind, and it succeeds because utf8Cell() returns
    // well-formed text.
    if (!appendJsonString(out, text.data(), text.size())) {
        const std::string checked = utf8Cell(text.data(), int(text.size()));
        appendJsonString(out, checked.data(), checked.size());
    }
}

void appendInteger(std::string &out, std::int64_t value)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no check. Unlike printf, to_chars does not
    // depend on the locale.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, size_t(result.ptr - buffer));
}

void appendReal(std::string &out, double value)
{
    // JSON has no form for infinity or NaN, and dump() writes null for them as well.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buffer[64];
    // This is the library's own routine behind dump(), so the digits match the tree export. A
    // whole value keeps its fraction: 2.0 is written as 2.0 and not as 2, and so is still a real
    // number when read back.
    char *const end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, size_t(end - buffer));
}

// One result cell as its JSON text.
void appendCell(std::string &out, sqlite3_stmt *statement, int index)
{
    // Must give the text that dumping cellValue() would give for the same cell. Writing straight
    // into the output saves building a json value for every cell.
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        appendInteger(out, sqlite3_column_int64(statement, index));
        return;
    case SQLITE_FLOAT:
        appendReal(out, sqlite3_column_double(statement, index));
        return;
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
        // The text pointer was fetched in the statement before, so the length asked for here
        // belongs to that UTF-8 form.
        appendJsonString(
            out, std::string_view(text ? text : "", size_t(sqlite3_column_bytes(statement, index))));
        return;
    }
    case SQLITE_BLOB: {
        const auto *data =
            static_cast<const unsigned char *>(sqlite3_column_blob(statement, index));
        const int bytes = sqlite3_column_bytes(statement, index);
        out.push_back('[');
        for (int i = 0; i < bytes; ++i) {
            if (i > 0)
                out.push_back(',');
            appendInteger(out, data[i]);
        }
        out.push_back(']');
        return;
    }
    default:
        out.append("null");
        return;
    }
}

// How one column of a table is written: as stored, or made portable.
enum class CellForm { Stored, FileMarker, PhotoList };

// Worked out once per table, so that for each row the encoder goes by column index and compares no
// names.
struct ColumnPlan
{
    CellForm form = CellForm::Stored;
    // Points at a string literal and is null for columns written as stored.
    const char *kind = nullptr;
    int idIndex = -1;       // the column naming the file, -1 when absent
    int fallbackIndex = -1; // used when idIndex is NULL or absent
};

// The text of a cell as jsonText() gives it for the same value.
QString cellText(sqlite3_stmt *statement, int index)
{
    // A missing column gives the same empty id that makeFileColumnsPortable() uses when the row
    // has no such member.
    if (index < 0)
        return QStringLiteral("");
    return jsonText(cellValue(statement, index));
}

bool isAscii(std::string_view text)
{
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // pass as ASCII.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Percent-encoding of a URI component, as formatSyncFileMarker writes it.
void appendPercentEncoded(std::string &out, std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // These are the characters encodeURIComponent leaves alone; all others are written as %
        // and two upper-case hex digits. A slash becomes %2F, so an id or name cannot add a
        // segment to the marker, and the photo id A7:0 becomes A7%3A0.
        const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                          byte == '_' || byte == '~' || byte == '!' || byte == '*' ||
                          byte == '\'' || byte == '(' || byte == ')';
        if (keep) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
}

// The marker of an ASCII text path and an ASCII text (or NULL) id, written
// without going through Qt text: the same result as syncFileMarker(). False
// when the cells are of another kind and the general path must be taken.
bool appendAsciiMarker(std::string &out, sqlite3_stmt *statement, int index, int idIndex,
                       const char *kind)
{
    // Each return of false comes before the first write to out, so the caller can go on with the
    // general path without undoing anything.
    if (sqlite3_column_type(statement, index) != SQLITE_TEXT)
        return false;
    // An id column that is absent is treated like a NULL one, and both end in an empty id segment.
    // An integer id is left to the general path.
    const int idType = idIndex < 0 ? SQLITE_NULL : sqlite3_column_type(statement, idIndex);
    if (idType != SQLITE_TEXT && idType != SQLITE_NULL)
        return false;
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
    std::string_view value(data ? data : "", size_t(sqlite3_column_bytes(statement, index)));
    std::string_view id;
    if (idType == SQLITE_TEXT) {
        const auto *idData =
            reinterpret_cast<const char *>(sqlite3_column_text(statement, idIndex));
        id = std::string_view(idData ? idData : "", size_t(sqlite3_column_bytes(statement, idIndex)));
    }
    // Beyond ASCII, Qt's rules for white space and conversion matter, so such text goes the
    // general way, and so does text with an embedded NUL.
    if (!isAscii(value) || !isAscii(id) || value.find('\0') != std::string_view::npos ||
        id.find('\0') != std::string_view::npos)
        return false;
    // Space and the codes 9 to 13 are exactly what QString::trimmed() removes from ASCII text;
    // another set would make the two paths disagree.
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!value.empty() && space(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && space(value.back()))
        value.remove_suffix(1);
    if (value.empty()) {
        out.append("\"\"");
        return true;
    }
    constexpr std::string_view kPrefix = "velq-file://";
    // A value that already is a marker passes through with its own kind and id, only trimmed; the
    // kind and id given by the caller are not used.
    if (value.substr(0, kPrefix.size()) == kPrefix) {
        appendJsonString(out, value.data(), value.size());
        return true;
    }
    // Both separators count, so a path written on Windows gives its bare file name too: C:\docs\a
    // b.pdf gives a b.pdf. Without a separator the whole value is the name.
    const size_t slash = value.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? value : value.substr(slash + 1);
    // Percent-encoded ASCII needs no JSON escaping.
    out.push_back('"');
    // After the prefix come kind, id and name parted by slashes. Kind work_order, id 12 and path
    // /tmp/a b.pdf give work_order/12/a%20b.pdf.
    out.append(kPrefix);
    out.append(kind);
    out.push_back('/');
    appendPercentEncoded(out, id);
    out.push_back('/');
    appendPercentEncoded(out, name);
    out.push_back('"');
    return true;
}

// The portable JSON text of a file column's cell.
void appendPortableCell(std::string &out, sqlite3_stmt *statement, int index,
                        const ColumnPlan &plan)
{
    if (plan.form == CellForm::FileMarker) {
        // A NULL reference stays null, while blank text becomes "". makeFileColumnsPortable()
        // draws the same line by skipping null cells.
        if (sqlite3_column_type(statement, index) == SQLITE_NULL) {
            out.append("null");
            return;
        }
        int idIndex = plan.idIndex;
        // The fallback is taken only for NULL or a missing column. An evidence row with asset_id
        // NULL and id E9 is named E9, but an empty asset_id is not NULL and is kept as the id.
        if ((idIndex < 0 || sqlite3_column_type(statement, idIndex) == SQLITE_NULL) &&
            plan.fallbackIndex >= 0)
            idIndex = plan.fallbackIndex;
        if (appendAsciiMarker(out, statement, index, idIndex, plan.kind))
            return;
        // The slower path covers what the ASCII one declined, such as accented names or integer
        // ids, and must give the same marker wherever both could answer.
        const QString marker = SnapshotExport::syncFileMarker(
            QLatin1String(plan.kind), cellText(statement, idIndex), cellValue(statement, index));
        appendJsonString(out, marker.toStdString());
        return;
    }
    // Unlike a single reference, a NULL photo list is not kept as null: it decodes to no photos
    // and is written as the string "[]".
    const json stored = cellValue(statement, index);
    appendJsonString(out, photoMarkers(&stored, cellText(statement, plan.idIndex)));
}

// Writes every row of one table as a JSON array; returns the number of rows.
// A text of tens of megabytes is written into fresh memory, and a fault per
// 4 KiB page cost more than the writing itself; on Linux the reserved
// buffer is offered to the kernel for large pages.
void adviseLargePages(std::string &out)
{
#ifdef __linux__
    constexpr size_t kLarge = size_t(2) << 20;
    // Below 16 MiB of capacity the hint is not worth a system call, so small buffers are left
    // alone.
    if (out.capacity() < 8 * kLarge)
        return;
    // Only the unwritten tail from size() to capacity() is offered, so the call has an effect only
    // after the caller has reserved.
    const auto begin = reinterpret_cast<std::uintptr_t>(out.data() + out.size());
    const auto end = reinterpret_cast<std::uintptr_t>(out.data() + out.capacity());
    // The start is rounded up and the end down to 2 MiB, so the advice stays inside the string's
    // own memory. A tail from 0x300000 to 0x1500000 is advised from 0x400000 to 0x1400000. If no
    // whole large page fits, last does not exceed first and nothing is asked.
    const std::uintptr_t first = (begin + kLarge - 1) & ~(std::uintptr_t(kLarge) - 1);
    const std::uintptr_t last = end & ~(std::uintptr_t(kLarge) - 1);
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    Q_UNUSED(out);
#endif
}

qint64 encodeTable(Connection &connection, size_t tableIndex, std::string &out,
                   const EncodedRowVisitor &visit, const RowFilter *filter = nullptr)
{
    // The index is not checked here; the callers make sure it is below kSyncTables.size().
    const std::string_view table = kSyncTables[tableIndex];
    std::vector<std::string> names;
    StatementHandle statement = selectAll(connection, table, names, filter);
    sqlite3_stmt *handle = statement.get();
    const int columns = int(names.size());
    // The names are escaped once and reused, since the same keys repeat in each row.
    std::vector<std::string> keys; // "\"<name>\":"
    keys.reserve(size_t(columns));
    for (int i = 0; i < columns; ++i) {
        std::string key;
        appendJsonString(key, names[size_t(i)]);
        key.push_back(':');
        keys.push_back(std::move(key));
    }
    // A null name gives -1, which lets entries without a fallback column pass their null pointer
    // straight through.
    const auto columnIndex = [&names](const char *name) {
        if (!name)
            return -1;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name)
                return int(i);
        }
        return -1;
    };
    std::vector<ColumnPlan> plans(static_cast<size_t>(columns));
    bool portable = false;
    for (const FileColumn &column : kFileColumns) {
        if (table != column.table)
            continue;
        const int index = columnIndex(column.column);
        // A column the database does not have is left out of the plan, so an older table layout
        // still exports the columns it has.
        if (index < 0)
            continue;
        plans[size_t(index)] = {CellForm::FileMarker, column.kind, columnIndex(column.idColumn),
                                columnIndex(column.fallbackIdColumn)};
        portable = true;
    }
    if (table == "warehouse_catalog_items") {
        const int index = columnIndex("photo_paths_json");
        if (index >= 0) {
            plans[size_t(index)] = {CellForm::PhotoList, "warehouse_photo", columnIndex("id"), -1};
            portable = true;
        }
    }

    // Start and end of each cell are kept as offsets, not views, because appending may move the
    // buffer in the middle of a row. When out begins as [{"id":7,"n":null} the first cell spans 7
    // to 8 and the second 13 to 17.
    std::vector<size_t> bounds(static_cast<size_t>(columns) * 2);
    std::vector<std::string_view> cells(static_cast<size_t>(columns));
    qint64 rows = 0;
    out.push_back('[');
    while (SnapshotExport::nextRow(connection, handle)) {
        if (rows > 0)
            out.push_back(',');
        // Taken after the separating comma, so the row handed to the visitor begins at its own
        // opening brace.
        const size_t rowStart = out.size();
        out.push_back('{');
        for (int i = 0; i < columns; ++i) {
            if (i > 0)
                out.push_back(',');
            out.append(keys[size_t(i)]);
            bounds[size_t(i) * 2] = out.size();
            if (portable && plans[size_t(i)].form != CellForm::Stored)
                appendPortableCell(out, handle, i, plans[size_t(i)]);
            else
                appendCell(out, handle, i);
            bounds[size_t(i) * 2 + 1] = out.size();
        }
        out.push_back('}');
        ++rows;
        if (visit) {
            const std::string_view all(out);
            // The views are cut only now, with the row finished and the buffer at rest until the
            // visitor returns.
            for (int i = 0; i < columns; ++i)
                cells[size_t(i)] = all.substr(bounds[size_t(i) * 2],
                                              bounds[size_t(i) * 2 + 1] - bounds[size_t(i) * 2]);
            // Everything in this value points into out or into vectors reused for the next row, so
            // a visitor that wants to keep something must copy it before returning.
            visit(EncodedSnapshotRow{tableIndex, names, cells, all.substr(rowStart)});
        }
    }
    out.push_back(']');
    return rows;
}

// "<item id>:<index>" split at its last ":" (not the first character).
bool splitPhotoId(const QString &id, QString *itemId, qint64 *index)
{
    // The last colon is the divider because an item id may contain colons itself: A:B:3 splits
    // into item A:B and index 3. The outputs may already be changed when the result is false, so
    // callers must not read them then.
    const qsizetype colon = id.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    *itemId = id.left(colon);
    const QString digits = id.mid(colon + 1).trimmed();
    if (digits.isEmpty())
        return false;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const QChar c = digits.at(i);
        // A leading sign is let through, so -1 is a well-formed index here and it is photoCell()
        // that refuses it for being negative.
        const bool sign = i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+'));
        if (!sign && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return false;
    }
    // The check above admits a lone sign and digits of any length; the conversion reports both
    // that and a value too large for 64 bits through ok.
    bool ok = false;
    *index = digits.toLongLong(&ok);
    return ok;
}

QString variantText(const QVariant &value)
{
    // NULL becomes a null QString and empty text an empty one, a difference getSyncFilePath() uses
    // to tell a missing path from a blank one.
    if (!value.isValid() || value.isNull())
        return QString();
    return value.toString();
}

// What a snapshot says of the node it comes from.
struct SnapshotSource
{
    qint64 generation = 0;
    QString deviceId;
    QString deviceName;
};

SnapshotSource snapshotSource(LocalDatabase &db)
{
    NodeSettingsStore settings = db.nodeSettings();
    return {settings.dataGeneration(), settings.deviceId(), settings.deviceName()};
}

// The catalog item a photo id names, with its stored photo list.
struct PhotoCell
{
    QString itemId;
    qint64 index = 0;
    QVariant stored; // photo_paths_json as stored
};

// Nothing when the id is malformed, its index is outside 0..maxIndex or the
// item does not exist.
std::optional<PhotoCell> photoCell(Connection &connection, const QString &id, qint64 maxIndex)
{
    PhotoCell cell;
    // The upper bound is the caller's choice: reading may pass any index since the list is not
    // changed, while writing passes kMaxPhotoIndex because it pads the list up to the index.
    if (!splitPhotoId(id, &cell.itemId, &cell.index) || cell.index < 0 || cell.index > maxIndex)
        return std::nullopt;
    // The query does not look at deleted_at, so the photos of a deleted item can still be found
    // and set.
    const Row item = connection.queryOne(
        QStringLiteral("SELECT photo_paths_json FROM warehouse_catalog_items WHERE id = ?"),
        {cell.itemId});
    if (item.isEmpty())
        return std::nullopt;
    cell.stored = item.value(QStringLiteral("photo_paths_json"));
    return cell;
}

// The members of a snapshot before its tables, as an object's text without
// its closing brace.
void appendHeadMembers(std::string &out, const SnapshotSource &source, qint64 recordCount)
{
    // The members and their order must match those set in exportSyncSnapshot(), or the two forms
    // of the snapshot would differ. The brace is left open so that the caller can either add the
    // tables or end the object.
    out.append("{\"protocol\":");
    appendJsonString(out, std::string(kSyncProtocol));
    out.append(",\"schemaVersion\":");
    appendInteger(out, kSyncSchemaVersion);
    out.append(",\"dataGeneration\":");
    appendInteger(out, source.generation);
    out.append(",\"generatedAt\":");
    appendJsonString(out, LocalDatabase::now().toStdString());
    out.append(",\"sourceDeviceId\":");
    appendJsonString(out, source.deviceId.toStdString());
    out.append(",\"sourceDeviceName\":");
    appendJsonString(out, source.deviceName.toStdString());
    out.append(",\"recordCount\":");
    appendInteger(out, recordCount);
}

} // namespace

// SQLite does not nest BEGIN, so inside a transaction that is already open this object does
// nothing and the outer owner decides how it ends. A plain BEGIN is deferred: the state being read
// is fixed by the first read after it, not by BEGIN.
ReadTransaction::ReadTransaction(Connection &connection)
    : m_connection(connection)
    , m_own(!connection.inTransaction())
{
    if (m_own)
        m_connection.exec(QStringLiteral("BEGIN;"));
}

// Runs the rollback only when finish() was not reached, as when an export throws midway. An error
// here is swallowed because an exception leaving a destructor would end the program.
ReadTransaction::~ReadTransaction()
{
    if (m_own) {
        try {
            m_connection.exec(QStringLiteral("ROLLBACK;"));
        } catch (...) {
        }
    }
}

void ReadTransaction::finish()
{
    if (m_own) {
        // Clearing the flag tells the destructor that this object has nothing left to end.
        m_own = false;
        m_connection.exec(QStringLiteral("COMMIT;"));
    }
}

SnapshotExport::SnapshotExport(LocalDatabase &db)
    : m_db(db)
{}

json SnapshotExport::exportSyncSnapshot()
{
    Connection &connection = m_db.db();
    ReadTransaction transaction(connection);
    const SnapshotSource source = snapshotSource(m_db);

    json tables = json::object();
    // The table names are distinct, so members are appended to the vector beneath the ordered map
    // without a search for duplicates.
    auto &members = static_cast<std::vector<std::pair<const std::string, json>> &>(
        tables.get_ref<json::object_t &>());
    members.reserve(kSyncTables.size());
    const QStringList &tableNames = syncTableNames();
    qint64 total = 0;
    for (size_t i = 0; i < kSyncTables.size(); ++i) {
        // kSyncTables and syncTableNames() are walked with one index, so the two lists must hold
        // the same tables in the same order.
        json rows = exportTable(connection, kSyncTables[i], tableNames.at(int(i)));
        total += qint64(rows.size());
        members.emplace_back(std::string(kSyncTables[i]), std::move(rows));
    }
    // From here on only memory is used, so the read ends before the head is built and does not
    // hold the database longer than needed.
    transaction.finish();

    // ordered_json writes members in the order they are first set, so the order of these lines is
    // the order in the text.
    json snapshot = json::object();
    snapshot["protocol"] = std::string(kSyncProtocol);
    snapshot["schemaVersion"] = kSyncSchemaVersion;
    snapshot["dataGeneration"] = source.generation;
    snapshot["generatedAt"] = LocalDatabase::now().toStdString();
    snapshot["sourceDeviceId"] = source.deviceId.toStdString();
    snapshot["sourceDeviceName"] = source.deviceName.toStdString();
    snapshot["recordCount"] = total;
    snapshot["tables"] = std::move(tables);
    return snapshot;
}

qint64 SnapshotExport::syncedRowCount()
{
    Connection &connection = m_db.db();
    // Deleted rows are counted too, because the export writes them as well. No transaction is
    // opened here: a caller that needs the tables counted at one moment must already be inside
    // one, as encodeSyncSnapshot() is.
    qint64 total = 0;
    // Through Statement: a connection that keeps its statements (the
    // master's, which counts after every merge) prepares these only once.
    for (std::string_view table : kSyncTables) {
        Statement count(connection, QStringLiteral("SELECT COUNT(*) FROM \"%1\"")
                                        .arg(QLatin1String(table.data(), qsizetype(table.size()))));
        if (count.step())
            total += count.columnInteger(0);
    }
    return total;
}

qint64 SnapshotExport::encodeSyncSnapshot(std::string &out, const EncodedRowVisitor &visit)
{
    Connection &connection = m_db.db();
    ReadTransaction transaction(connection);
    const SnapshotSource source = snapshotSource(m_db);

    // recordCount comes before the tables: count first, in the same read
    // transaction, so it matches the rows written.
    const qint64 total = syncedRowCount();

    // Grow the text once: appending tens of megabytes to a string that
    // doubles as it goes copies the text again at every doubling. The size is
    // that of the last snapshot of this process, or one and a half times the
    // file's pages for the first one; memory not written is never touched.
    static std::atomic<size_t> lastEncodedSize{0};
    {
        StatementHandle pages = prepare(connection, "SELECT page_count * page_size FROM "
                                                    "pragma_page_count(), pragma_page_size()");
        // The last size is only a hint shared between threads, and no other data depends on it, so
        // relaxed ordering is enough.
        size_t estimate = lastEncodedSize.load(std::memory_order_relaxed);
        // The larger of the two figures wins, even after the first snapshot. Pages totalling
        // 40,000,000 bytes give 60,000,000, and the eighth added below brings the reserve to
        // 67,500,000.
        if (sqlite3_step(pages.get()) == SQLITE_ROW)
            estimate = std::max(estimate, size_t(sqlite3_column_int64(pages.get(), 0)) / 2 * 3);
        out.reserve(out.size() + estimate + estimate / 8);
        // Must follow reserve(), since the hint concerns the memory just obtained and not yet
        // written.
        adviseLargePages(out);
    }
    // The caller's string may already hold text, so the size remembered for next time is measured
    // from here.
    const size_t startSize = out.size();

    appendHeadMembers(out, source, total);
    out.append(",\"tables\":{");
    qint64 written = 0;
    for (size_t i = 0; i < kSyncTables.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        appendJsonString(out, std::string(kSyncTables[i]));
        out.push_back(':');
        written += encodeTable(connection, i, out, visit);
    }
    // Closes the tables object and then the snapshot that appendHeadMembers() left open.
    out.append("}}");
    transaction.finish();
    lastEncodedSize.store(out.size() - startSize, std::memory_order_relaxed);
    return written;
}

std::string SnapshotExport::encodeSyncSnapshotHead(qint64 recordCount)
{
    std::string out;
    // The head is read on its own here, with the count taken as given: the caller answers for its
    // agreement with the rows it sends alongside.
    appendHeadMembers(out, snapshotSource(m_db), recordCount);
    out.push_back('}');
    return out;
}

qint64 SnapshotExport::encodeSyncTable(size_t tableIndex, std::string &out,
                                       const EncodedRowVisitor &visit)
{
    if (tableIndex >= kSyncTables.size())
        throw std::out_of_range("encodeSyncTable");
    // Only helps when the caller has reserved a large buffer beforehand, since no size is
    // estimated for a single table.
    adviseLargePages(out);
    // Each call reads in whatever transaction is open. A caller that wants several tables from one
    // state has to hold a transaction around all its calls.
    return encodeTable(m_db.db(), tableIndex, out, visit);
}

qint64 SnapshotExport::encodeConnectionTableRows(Connection &connection, size_t tableIndex,
                                                 const RowFilter &filter, std::string &out,
                                                 const EncodedRowVisitor &visit)
{
    if (tableIndex >= kSyncTables.size())
        throw std::out_of_range("encodeConnectionTableRows");
    // Runs on the connection passed in, not on the one of m_db, and returns only the number of
    // rows the filter let through.
    return encodeTable(connection, tableIndex, out, visit, &filter);
}

qint64 SnapshotExport::snapshotRecordCount(const json &snapshot)
{
    return snapshotRecordCount(snapshot, {});
}

qint64 SnapshotExport::snapshotRecordCount(const json &snapshot,
                                           const std::vector<SievedTable> &leftOut)
{
    if (!snapshot.is_object())
        return 0;
    const json *count = member(snapshot, "recordCount");
    if (count) {
        // A stated count is returned as it stands, without comparing it with the rows; the tables
        // are counted only when it is absent or unusable.
        if (count->is_number_integer())
            return count->get<qint64>();
        if (count->is_number_float()) {
            const double value = count->get<double>();
            // The first test drops NaN, which is not equal to itself. The bounds keep the
            // conversion inside the 64-bit range, where a larger value would be undefined. So 12.0
            // gives 12, and 1e300 falls through to counting the rows.
            if (value == value && value > -9.2e18 && value < 9.2e18)
                return qint64(value);
        }
    }
    const json *tables = member(snapshot, "tables");
    if (!tables || !tables->is_object())
        return 0;
    qint64 total = 0;
    for (const auto &[name, rows] : tables->items()) {
        Q_UNUSED(name);
        if (rows.is_array())
            total += qint64(rows.size());
    }
    // These rows are held outside the snapshot's arrays, so they are added to the sum. A stated
    // count returns earlier and does not get them added.
    for (const SievedTable &table : leftOut)
        total += qint64(table.rows.size());
    return total;
}

json SnapshotExport::portableSyncRow(const QString &table, const Row &row)
{
    json object = json::object();
    // Members follow the column order of the row, and a column name that occurs twice keeps its
    // first place with the later value.
    for (int i = 0; i < row.size(); ++i)
        object[row.columns().at(i).toStdString()] = syncValueToJson(row.values().at(i));
    makeFileColumnsPortable(table, object);
    return object;
}

void SnapshotExport::makeFileColumnsPortable(const QString &table, json &row)
{
    if (!row.is_object())
        return;
    // No early exit, since a table may have several file columns. Assigning to a cell that exists
    // moves no other member, so the id found in the same row can be read throughout.
    for (const FileColumn &column : kFileColumns) {
        if (table != QLatin1String(column.table))
            continue;
        auto cell = row.find(column.column);
        if (cell == row.end() || cell->is_null())
            continue;
        const json *id = member(row, column.idColumn);
        // The fallback also covers a row that lacks the id member altogether, matching the test on
        // column indexes in appendPortableCell().
        if ((!id || id->is_null()) && column.fallbackIdColumn)
            id = member(row, column.fallbackIdColumn);
        const QString idText = id ? jsonText(*id) : QStringLiteral("");
        *cell = syncFileMarker(QLatin1String(column.kind), idText, *cell).toStdString();
    }
    if (table == QLatin1String("warehouse_catalog_items")) {
        auto cell = row.find("photo_paths_json");
        // A row without the column is left as it is, but a null list is rewritten as the text
        // "[]", just as the streaming encoder does.
        if (cell == row.end())
            return;
        const json *id = member(row, "id");
        *cell = photoMarkers(&*cell, id ? jsonText(*id) : QStringLiteral(""));
    }
}

void SnapshotExport::appendCellText(std::string &out, sqlite3_stmt *statement, int index)
{
    // Gives code outside the unnamed namespace the same cell text the encoder writes, so the two
    // can be compared byte for byte.
    appendCell(out, statement, index);
}

bool SnapshotExport::nextRow(Connection &connection, sqlite3_stmt *statement)
{
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE)
        return false;
    // Any code other than a row or the end is an error. The loops rely on raise() not returning
    // here, or a failed read would look like one more row.
    if (rc != SQLITE_ROW)
        connection.raise(rc);
    return true;
}

void SnapshotExport::appendStringText(std::string &out, std::string_view text)
{
    appendJsonString(out, text);
}

QString SnapshotExport::syncFileMarker(const QString &kind, const QString &id, const json &value)
{
    return syncFileMarker(kind, id, jsonText(value));
}

QString SnapshotExport::syncFileMarker(const QString &kind, const QString &id, const QString &value)
{
    const QString trimmed = value.trimmed();
    // Blank text has no file behind it and gives "", not a marker with an empty name.
    if (trimmed.isEmpty())
        return QStringLiteral("");
    // A marker that arrives again is returned as it is, so making a row portable twice does not
    // wrap one marker in another.
    if (isSyncFileMarker(trimmed))
        return trimmed;
    return formatSyncFileMarker(kind, id.isNull() ? QStringLiteral("") : id, syncFileName(trimmed));
}

QString SnapshotExport::syncFileName(const QString &path)
{
    if (isSyncFileMarker(path)) {
        QString rest = path.mid(kSyncFileMarkerPrefix.size());
        // A query or fragment after the name is cut off first, so that a slash inside it is not
        // taken for a path separator.
        const qsizetype cut = rest.indexOf(QLatin1Char('?')) >= 0 ? rest.indexOf(QLatin1Char('?'))
                                                                  : rest.indexOf(QLatin1Char('#'));
        if (cut >= 0)
            rest = rest.left(cut);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            // The name was percent-encoded when the marker was made and is decoded here:
            // work_order/12/a%20b.pdf gives a b.pdf. A marker without a slash, or one ending in a
            // slash, falls through to the rule for plain paths.
            const QString segment = rest.mid(rest.lastIndexOf(QLatin1Char('/')) + 1);
            if (!segment.isEmpty())
                return QUrl::fromPercentEncoding(segment.toUtf8());
        }
    }
    return fileNameFromPath(path);
}

namespace {

// Where file references are stored: the kind, the table, and the query
// reading each row's id and reference.
struct FileReferenceSource
{
    const char *kind;
    const char *table;
    // Column 0 must be the id and column 1 the reference. The query must either have no WHERE or
    // end with its conditions joined by AND, because getSyncFileReferences() may append a rowid
    // condition to it; an ORDER BY at the end would break that.
    const char *sql;
};
// The kinds have to be those of kFileColumns, so that a reference listed here can be found again
// through getSyncFilePath(). The COALESCE repeats the fallback from asset_id to id used when the
// marker is made.
constexpr FileReferenceSource kFileReferenceSources[] = {
    {"announcement", "announcements", "SELECT id, attachment_path FROM announcements"},
    {"worker_document", "worker_documents", "SELECT id, file_path FROM worker_documents"},
    {"work_order", "work_orders", "SELECT id, pdf_path FROM work_orders"},
    {"work_order_evidence", "work_order_evidence",
     "SELECT COALESCE(asset_id, id), file_path FROM work_order_evidence "
     "WHERE deleted_at IS NULL"},
    {"work_order_evidence_original", "work_order_evidence",
     "SELECT original_asset_id, original_file_path FROM work_order_evidence "
     "WHERE deleted_at IS NULL"},
    {"warehouse_technical", "warehouse_catalog_items",
     "SELECT id, technical_sheet_path FROM warehouse_catalog_items WHERE deleted_at IS NULL"},
    {"warehouse_safety", "warehouse_catalog_items",
     "SELECT id, safety_sheet_path FROM warehouse_catalog_items WHERE deleted_at IS NULL"},
    {"warehouse_invoice", "warehouse_stock_entries",
     "SELECT id, invoice_photo_path FROM warehouse_stock_entries"},
    {"warehouse_delivery_evidence", "warehouse_requests",
     "SELECT id, delivery_evidence_path FROM warehouse_requests WHERE deleted_at IS NULL"},
    {"hse_attachment", "hse_records",
     "SELECT id, attachment_path FROM hse_records WHERE deleted_at IS NULL"},
    // Only the messages with an attachment, read from their own index (the
    // chat lane relinks after every exchange).
    {"chat_attachment", "chat_messages",
     "SELECT id, attachment_path FROM chat_messages "
     "WHERE attachment_path IS NOT NULL AND attachment_path <> '' "
     "AND deleted_at IS NULL AND deleted_for_all_at IS NULL"},
};
// The catalog items' photo lists, read apart (one reference per photo).
constexpr const char *kPhotoTable = "warehouse_catalog_items";

} // namespace

QStringList SnapshotExport::syncFileTables()
{
    QStringList tables;
    for (const FileReferenceSource &source : kFileReferenceSources) {
        const QString table = QString::fromLatin1(source.table);
        // Tables with two kinds of file are listed once. The photo table needs no line of its own,
        // as its data sheets already bring it into the list.
        if (!tables.contains(table))
            tables.append(table);
    }
    return tables;
}

QList<SyncFileReference> SnapshotExport::getSyncFileReferences()
{
    return getSyncFileReferences(syncFileTables());
}

QList<SyncFileReference> SnapshotExport::getSyncFileReferences(const QStringList &tables)
{
    // An empty set of counts means that every table asked for is read whole.
    return getSyncFileReferences(tables, {});
}

QList<SyncFileReference>
SnapshotExport::getSyncFileReferences(const QStringList &tables,
                                      const QHash<QString, quint64> &changedSince)
{
    // More changed rows than this are read with the whole table.
    constexpr size_t kMostChangedRows = 4096;
    Connection &connection = m_db.db();
    ReadTransaction transaction(connection);
    // The read's first statement: what it sees is fixed from here on.
    (void)connection.schemaVersion();
    QList<SyncFileReference> references;

    // The tables read only in the rows a commit changed since the count given,
    // when every such row's id is kept and the counts are settled.
    std::map<QString, std::vector<qint64>> onlyRows;
    if (!changedSince.isEmpty()) {
        std::vector<std::string> names;
        for (auto it = changedSince.cbegin(); it != changedSince.cend(); ++it)
            names.push_back(it.key().toStdString());
        // The views point into names, so that vector has to be complete before they are made and
        // must not change while they are used.
        const std::vector<std::string_view> views(names.begin(), names.end());
        std::vector<quint64> settled;
        // If the counts are not settled, no table is narrowed down and all are read whole, which
        // costs time but misses no row.
        if (settledTableChangeCounts(views, settled)) {
            for (auto it = changedSince.cbegin(); it != changedSince.cend(); ++it) {
                std::vector<qint64> rowIds;
                if (!changedRowIdsSince(it.key().toLatin1().constData(), it.value(), rowIds))
                    continue;
                std::sort(rowIds.begin(), rowIds.end());
                // A row changed by several commits may be reported several times; without this its
                // references would be listed once for each.
                rowIds.erase(std::unique(rowIds.begin(), rowIds.end()), rowIds.end());
                // Up to 4096 rows are looked up one by one, and from 4097 the table is read whole.
                // An empty list is stored too, and then nothing is read from that table because
                // nothing in it changed.
                if (rowIds.size() <= kMostChangedRows)
                    onlyRows.emplace(it.key(), std::move(rowIds));
            }
        }
    }
    // Runs a source's query over the whole table, or once for each changed row.
    const auto read = [&](const QString &table, QString sql,
                          const std::function<void(Statement &)> &collect) {
        const auto only = onlyRows.find(table);
        if (only == onlyRows.end()) {
            Statement statement(connection, sql);
            collect(statement);
            return;
        }
        // The condition joins a WHERE clause or starts one: the query on announcements gets WHERE
        // rowid = ?, the one on hse_records AND rowid = ?.
        sql += sql.contains(QLatin1String(" WHERE ")) ? QStringLiteral(" AND rowid = ?")
                                                      : QStringLiteral(" WHERE rowid = ?");
        Statement statement(connection, sql);
        for (const qint64 rowId : only->second) {
            statement.bindAll({rowId});
            collect(statement);
            // SQLite refuses new values for a statement that has run and was not reset, so this
            // has to come before the next round binds.
            statement.reset();
        }
    };

    for (const FileReferenceSource &source : kFileReferenceSources) {
        const QString table = QString::fromLatin1(source.table);
        if (!tables.contains(table))
            continue;
        const QString kind = QString::fromLatin1(source.kind);
        read(table, QString::fromLatin1(source.sql), [&](Statement &statement) {
            while (statement.step()) {
                const QString id = variantText(statement.column(0));
                const QString path = variantText(statement.column(1)).trimmed();
                // A reference without an id could not be asked for, and one without a path has no
                // file. Evidence rows without an original_asset_id drop out here.
                if (id.isEmpty() || path.isEmpty())
                    continue;
                references.append({kind, id, path});
            }
        });
    }

    if (tables.contains(QLatin1String(kPhotoTable))) {
        read(QString::fromLatin1(kPhotoTable),
             QStringLiteral("SELECT id, photo_paths_json FROM warehouse_catalog_items "
                            "WHERE deleted_at IS NULL AND photo_paths_json IS NOT NULL"),
             [&](Statement &photos) {
                 while (photos.step()) {
                     const QString itemId = variantText(photos.column(0));
                     const json value = syncValueToJson(photos.column(1));
                     const json list = parseBoundedJsonOrDiscarded(jsonText(value).toStdString());
                     if (list.is_discarded() || !list.is_array())
                         continue;
                     // Blank entries are skipped but still counted, so each photo keeps the index
                     // that getSyncFilePath() will look up: with an empty first entry the next
                     // photo is still number 1.
                     for (size_t i = 0; i < list.size(); ++i) {
                         const QString path = jsonText(list[i]).trimmed();
                         if (path.isEmpty())
                             continue;
                         references.append({kWarehousePhoto,
                                            itemId + QLatin1Char(':') + QString::number(i), path});
                     }
                 }
             });
    }
    transaction.finish();
    return references;
}

QString evidenceOfAsset(int parameter)
{
    // COALESCE(asset_id, id) = ?, written so that the asset index and the
    // primary key answer it: a pass over tens of thousands of photographs
    // looks each one up instead of reading the table for each.
    return QStringLiteral("(asset_id = ?%1 OR (asset_id IS NULL AND id = ?%1))").arg(parameter);
}

std::optional<QString> SnapshotExport::getSyncFilePath(const QString &kind, const QString &id)
{
    Connection &connection = m_db.db();
    if (kind == QLatin1String("work_order_evidence") ||
        kind == QLatin1String("work_order_evidence_original")) {
        const bool original = kind == QLatin1String("work_order_evidence_original");
        // Several rows can share one asset, so ordering by rowid makes the answer the same each
        // time: the oldest rowid that is not deleted decides.
        const QVariant value = connection.scalar(
            original ? QStringLiteral("SELECT original_file_path FROM work_order_evidence "
                                      "WHERE deleted_at IS NULL AND original_asset_id = ? "
                                      "ORDER BY rowid LIMIT 1")
                     : QStringLiteral("SELECT file_path FROM work_order_evidence "
                                      "WHERE deleted_at IS NULL AND ") +
                           evidenceOfAsset(1) + QStringLiteral(" ORDER BY rowid LIMIT 1"),
            {id});
        const QString text = variantText(value);
        // Only NULL or no row at all means nothing here; a path stored as empty text is returned
        // as empty. The kinds handled at the end of this function treat blank text as nothing
        // instead.
        if (text.isNull())
            return std::nullopt;
        return text;
    }
    if (kind == kWarehousePhoto) {
        // No limit is needed for reading, because the index is compared with the length of the
        // list before it is used.
        const std::optional<PhotoCell> cell =
            photoCell(connection, id, std::numeric_limits<qint64>::max());
        if (!cell)
            return std::nullopt;
        const json stored = syncValueToJson(cell->stored);
        const json list = decodePhotoList(&stored);
        const qint64 index = cell->index;
        if (index >= qint64(list.size()) || list[size_t(index)].is_null())
            return std::nullopt;
        return jsonText(list[size_t(index)]);
    }
    const FileColumn *column = fileColumnOfKind(kind);
    if (!column)
        return std::nullopt;
    // The names come from kFileColumns and only the id is bound. There is no condition on
    // deleted_at, so the file of a deleted row can still be found.
    const QVariant value =
        connection.scalar(QStringLiteral("SELECT \"%1\" FROM \"%2\" WHERE id = ?")
                              .arg(QLatin1String(column->column), QLatin1String(column->table)),
                          {id});
    const QString text = variantText(value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void SnapshotExport::setSyncFilePath(const QString &kind, const QString &id, const QString &path)
{
    Connection &connection = m_db.db();
    if (kind == QLatin1String("work_order_evidence")) {
        // All rows that share the asset get the path, so it does not matter which of them a later
        // lookup picks. The numbered parameters matter: ?2 occurs twice in the condition, yet only
        // two values are bound.
        connection.execute(
            QStringLiteral("UPDATE work_order_evidence SET file_path = ?1 "
                           "WHERE deleted_at IS NULL AND ") +
                evidenceOfAsset(2),
            {path, id});
        return;
    }
    if (kind == QLatin1String("work_order_evidence_original")) {
        connection.execute(QStringLiteral("UPDATE work_order_evidence SET original_file_path = ? "
                                          "WHERE deleted_at IS NULL AND original_asset_id = ?"),
                           {path, id});
        return;
    }
    if (kind == kWarehousePhoto) {
        const std::optional<PhotoCell> cell = photoCell(connection, id, kMaxPhotoIndex);
        // An item whose list is NULL is left alone: a path is put only into a list that exists.
        if (!cell || !cell->stored.isValid() || cell->stored.isNull())
            return;
        json list = parseBoundedJsonOrDiscarded(variantText(cell->stored).toStdString());
        if (list.is_discarded() || !list.is_array())
            return;
        // Places up to the index are filled with null, which reads back as no photo. A list of two
        // with index 4 grows to five, and the last null is then replaced by the path.
        while (qint64(list.size()) <= cell->index)
            list.push_back(nullptr);
        list[size_t(cell->index)] = path.toStdString();
        connection.execute(
            QStringLiteral("UPDATE warehouse_catalog_items SET photo_paths_json = ? WHERE id = ?"),
            {QString::fromStdString(list.dump(-1, ' ', false, json::error_handler_t::replace)),
             cell->itemId});
        return;
    }
    const FileColumn *column = fileColumnOfKind(kind);
    // Unlike the lookup, which answers with nothing, writing to an unknown kind throws, so the
    // path is not dropped unnoticed. A known kind whose id matches no row changes nothing and
    // reports nothing.
    if (!column)
        throw std::invalid_argument(
            (QStringLiteral("Tipo de archivo no soportado: ") + kind).toStdString());
    connection.execute(QStringLiteral("UPDATE \"%1\" SET \"%2\" = ? WHERE id = ?")
                           .arg(QLatin1String(column->table), QLatin1String(column->column)),
                       {path, id});
}

/*
 * Moves a user's chat threads, members, messages and receipts between the local SQLite database
 * and the JSON that sync exchanges. Exports come as JSON objects or directly as JSON text, whole,
 * limited to what is pending, or limited to what the change log holds since a sequence number. The
 * incremental encoder takes its previous result back and rereads just the messages that changed,
 * falling back to a full read when it can't prove the rest still stands. Incoming snapshots are
 * merged threads first, then members, then messages, because each step's checks read rows the
 * earlier ones stored. Receipts go round in a loop: marked locally, listed as pending, accepted on
 * the other side, then confirmed from its acknowledgements.
 */
#include "sync/merge/chat_lane_store.h"

#include "sync/merge/change_log.h"

#include "base/errors.h"
#include "data/auth_store.h"
#include "data/commit_count.h"
#include "data/local_database.h"
#include "sync/files/file_archive.h"
#include "sync/merge/device_growth.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

#include <QHash>
#include <QScopeGuard>

#include <algorithm>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace {

// These texts travel in the RuleError thrown when a merge or a sender check refuses a request.
const QString kInvalidChatUser = QStringLiteral("USUARIO DE CHAT NO VÁLIDO.");
const QString kForeignCompany = QStringLiteral("EL CHAT NO PERTENECE A LA EMPRESA.");
const QString kInvalidSender = QStringLiteral("REMITENTE DE CHAT INVÁLIDO.");
const QString kCannotWrite = QStringLiteral("SIN PERMISO PARA ESCRIBIR EN EL CHAT.");
const QString kWindowClosed =
    QStringLiteral("EL PLAZO DE 15 MINUTOS PARA CAMBIAR EL MENSAJE YA TERMINÓ.");
// Start of the marker that stands in an attachment path for a chat file;
// hasPendingChatFileDownloads looks for stored paths that still begin with it.
const QString kChatAttachmentPrefix = QStringLiteral("velq-file://chat_attachment/");

using Json = nlohmann::ordered_json;

// A JSON string as text; a null text for anything else.
QString jsonString(const Json &object, const char *key)
{
    const auto found = object.find(key);
    // The null QString lets callers tell a missing or non-text member from one that holds "": they
    // test isNull() for the first and isEmpty() for both.
    if (found == object.end() || !found->is_string())
        return QString();
    return QString::fromStdString(found->get<std::string>());
}

// The text form of a member for comparisons: null and absent give "".
QString jsonText(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return QStringLiteral("");
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    // Numbers, booleans and nested values take their JSON spelling, so an id sent as 12 compares
    // as "12". Unlike jsonString, the result is never a null text.
    return QString::fromStdString(found->dump());
}

// An empty string counts as set; only an absent member and JSON null do not.
bool isSet(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && !found->is_null();
}

// NULL cells give "" so that stored values compare on equal terms with what jsonText returns.
QString variantText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("");
    return value.toString();
}

// An empty object with room for its members, so that adding them never copies
// the members already in place (an ordered object is a vector of pairs whose
// constant keys make it copy, not move, when it grows).
Json objectWithRoom(size_t members)
{
    Json object = Json::object();
    // The object type of ordered_json derives from this vector, and the cast reaches its
    // reserve(). The number is room, not a limit: adding more members still works but brings back
    // the copying.
    static_cast<std::vector<std::pair<const std::string, Json>> &>(
        object.get_ref<Json::object_t &>())
        .reserve(members);
    return object;
}

// One cell as a snapshot value, read straight from SQLite: text as valid UTF-8
// (invalid sequences become U+FFFD), a blob as its byte values.
Json cellValue(sqlite3_stmt *statement, int index)
{
    // The type is asked for before any value is read, because SQLite may convert a cell when it is
    // read as another type and the type reported afterwards is then undefined.
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return Json(std::int64_t(sqlite3_column_int64(statement, index)));
    case SQLITE_FLOAT:
        return Json(sqlite3_column_double(statement, index));
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
        // Asked after sqlite3_column_text, so that the length is that of the UTF-8 form just
        // fetched.
        const int bytes = sqlite3_column_bytes(statement, index);
        // Pure ASCII is valid UTF-8 already, so such text is copied as it is. One byte of 0x80 or
        // more ends the scan and sends the text through QString, which replaces invalid sequences.
        bool ascii = true;
        for (int i = 0; i < bytes && ascii; ++i)
            ascii = static_cast<unsigned char>(text[i]) < 0x80;
        if (ascii)
            return Json(std::string(text ? text : "", size_t(bytes)));
        return Json(QString::fromUtf8(text, bytes).toStdString());
    }
    case SQLITE_BLOB: {
        const auto *data =
            static_cast<const unsigned char *>(sqlite3_column_blob(statement, index));
        const int bytes = sqlite3_column_bytes(statement, index);
        // The blob X'00FF' becomes [0,255]; an empty blob becomes [], which stays distinct from
        // NULL.
        Json array = Json::array();
        for (int i = 0; i < bytes; ++i)
            array.push_back(unsigned(data[i]));
        return array;
    }
    // What remains is SQLITE_NULL.
    default:
        return Json(nullptr);
    }
}

// A stored attachment's file marker, from the row's id and the stored path as
// they read (either may not be text).
std::string attachmentMarker(sqlite3_stmt *statement, int idColumn, int pathColumn)
{
    // A value that isn't text is used in its JSON spelling, so the integer id 7 gives "7".
    const auto text = [](const Json &value) {
        return value.is_string() ? QString::fromStdString(value.get<std::string>())
                                 : QString::fromStdString(value.dump());
    };
    // A result without an id column still gets a marker, made with an empty id.
    const Json id = idColumn >= 0 ? cellValue(statement, idColumn) : Json("");
    return SnapshotExport::syncFileMarker(QStringLiteral("chat_attachment"), text(id),
                                             text(cellValue(statement, pathColumn)))
        .toStdString();
}

using StatementHandle = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>;

// A query prepared on the connection with its text parameters bound (copied
// by SQLite), finalized when the handle goes.
StatementHandle prepareWithTexts(Connection &connection, const QString &sql,
                                 const QStringList &args)
{
    sqlite3_stmt *handle = nullptr;
    const QByteArray text = sql.toUtf8();
    const int prepared = sqlite3_prepare_v2(connection.handle(), text.constData(), int(text.size()),
                                            &handle, nullptr);
    if (prepared != SQLITE_OK)
        connection.raise(prepared);
    // From here the handle owns the statement, so it is finalized on each way out, exceptions
    // included.
    StatementHandle statement(handle, sqlite3_finalize);
    // SQLite numbers parameters from 1, so args[0] goes to ?1. Parameters past the end of args
    // stay unbound, which the incremental encoder uses to bind its row id ?2 itself for each row.
    for (int i = 0; i < args.size(); ++i) {
        // A null QString is bound as empty text and not as NULL.
        const QByteArray value = args.at(i).toUtf8();
        sqlite3_bind_text(handle, i + 1, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    }
    return statement;
}

// Every row of a query with text parameters as snapshot row objects; a
// message's attachment path becomes its chat_attachment marker.
Json rowsAsJson(Connection &connection, const QString &sql, const QStringList &args,
                bool chatMessages)
{
    const StatementHandle statement = prepareWithTexts(connection, sql, args);
    sqlite3_stmt *handle = statement.get();
    const int columns = sqlite3_column_count(handle);
    std::vector<std::string> names;
    int idColumn = -1;
    int attachmentColumn = -1;
    for (int i = 0; i < columns; ++i) {
        // The names are read once before stepping, since they are the same for each row.
        names.emplace_back(sqlite3_column_name(handle, i));
        if (names.back() == "id")
            idColumn = i;
        if (chatMessages && names.back() == "attachment_path")
            attachmentColumn = i;
    }

    Json rows = Json::array();
    auto &list = rows.get_ref<Json::array_t &>();
    while (true) {
        const int rc = sqlite3_step(handle);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            connection.raise(rc);
        Json row = objectWithRoom(names.size());
        // Column names of one result are distinct: append without the
        // object's duplicate search.
        auto &cells = static_cast<std::vector<std::pair<const std::string, Json>> &>(
            row.get_ref<Json::object_t &>());
        for (int i = 0; i < columns; ++i) {
            // Only a path that is present turns into a marker; a NULL path stays null, so a
            // message without an attachment doesn't appear to have one.
            if (i == attachmentColumn && sqlite3_column_type(handle, i) != SQLITE_NULL) {
                cells.emplace_back(names[size_t(i)], attachmentMarker(handle, idColumn, i));
                continue;
            }
            cells.emplace_back(names[size_t(i)], cellValue(handle, i));
        }
        list.push_back(std::move(row));
    }
    return rows;
}

// What a query's rows are written with, from its column `from` on: each
// column's "\"<name>\":", the id column and, for chat messages, the
// attachment path (written as its marker) and the creation time.
struct RowShape
{
    // keys[k] belongs to result column from + k. The names are quoted and escaped once here, which
    // spares that work on each row.
    std::vector<std::string> keys;
    // 0 for a plain SELECT *, 1 for the queries that put rowid in front, so the row id never
    // reaches the snapshot text.
    int from = 0;
    // This and the two below are indexes into the whole result, counted from column 0 even when
    // from is 1; -1 means the result has no such column.
    int idColumn = -1;
    int attachmentColumn = -1;
    int createdColumn = -1;
};

// Works from the prepared statement's column names, so it needs no row yet and can run before the
// first step. A column added to a table by SELECT * appears in the output with no change here.
RowShape rowShape(sqlite3_stmt *handle, int from, bool chatMessages)
{
    RowShape shape;
    shape.from = from;
    const int columns = sqlite3_column_count(handle);
    for (int i = from; i < columns; ++i) {
        const std::string name = sqlite3_column_name(handle, i);
        if (name == "id")
            shape.idColumn = i;
        if (chatMessages && name == "attachment_path")
            shape.attachmentColumn = i;
        if (name == "created_at")
            shape.createdColumn = i;
        std::string key;
        SnapshotExport::appendStringText(key, name);
        key.push_back(':');
        shape.keys.push_back(std::move(key));
    }
    return shape;
}

// The current row as the JSON text of its snapshot object.
void appendRowObject(std::string &out, sqlite3_stmt *handle, const RowShape &shape)
{
    out.push_back('{');
    for (size_t k = 0; k < shape.keys.size(); ++k) {
        // With from = 1, key 0 belongs to column 1 and key 1 to column 2.
        const int i = shape.from + int(k);
        if (k > 0)
            out.push_back(',');
        out.append(shape.keys[k]);
        if (i == shape.attachmentColumn && sqlite3_column_type(handle, i) != SQLITE_NULL) {
            SnapshotExport::appendStringText(out, attachmentMarker(handle, shape.idColumn, i));
            continue;
        }
        SnapshotExport::appendCellText(out, handle, i);
    }
    out.push_back('}');
}

// The rows of the same query as rowsAsJson, as the JSON text of that array
// (the same bytes as its dump()), appended to out without a JSON object per
// row.
void appendRows(Connection &connection, const QString &sql, const QStringList &args,
                bool chatMessages, std::string &out)
{
    const StatementHandle statement = prepareWithTexts(connection, sql, args);
    sqlite3_stmt *handle = statement.get();
    const RowShape shape = rowShape(handle, 0, chatMessages);
    // A query without rows still leaves "[]", so the text around it stays valid JSON.
    out.push_back('[');
    bool first = true;
    while (SnapshotExport::nextRow(connection, handle)) {
        if (!first)
            out.push_back(',');
        first = false;
        appendRowObject(out, handle, shape);
    }
    out.push_back(']');
}

// A message's place in the snapshot, (created_at, id), when both are text:
// their bytes in that order are the order SQLite sorts them in.
std::optional<EncodedChatSnapshot::MessageKey> messageKey(sqlite3_stmt *handle,
                                                          const RowShape &shape)
{
    // A created_at or id that is NULL or a number has no key: SQLite sorts values by type before
    // content, and comparing bytes can't reproduce that. The caller then gives up keeping messages
    // by place and relies on SQLite's own ORDER BY.
    if (shape.createdColumn < 0 || shape.idColumn < 0 ||
        sqlite3_column_type(handle, shape.createdColumn) != SQLITE_TEXT ||
        sqlite3_column_type(handle, shape.idColumn) != SQLITE_TEXT)
        return std::nullopt;
    const auto text = [handle](int column) {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(handle, column));
        return std::string(bytes ? bytes : "", size_t(sqlite3_column_bytes(handle, column)));
    };
    return EncodedChatSnapshot::MessageKey{text(shape.createdColumn), text(shape.idColumn)};
}

// The order is relied on: encodeChatSnapshotFrom compares counts 0 and 1 for threads and members
// and passes count 2 on for messages. Reordering the names would pair counts with the wrong table.
const std::array<std::string_view, 3> kChatTables = {"chat_threads", "chat_members",
                                                     "chat_messages"};

// Chunks of a chat snapshot's text past which its messages are joined again.
constexpr size_t kMostChunks = 34;

// Used as a subquery inside larger statements, where its ? must come first, which is why their
// argument lists start with the user id. There is no test on left_at, so a thread the user has
// left still counts here.
const QString kThreadsOfUser =
    QStringLiteral("SELECT thread_id FROM chat_members WHERE user_id = ?");

} // namespace

// Returns a new store by value over this database. It brings no earlier snapshot with it; the
// incremental encoder takes its previous result as a parameter instead.
ChatLaneStore LocalDatabase::chatLane()
{
    return ChatLaneStore(*this);
}

ChatLaneStore::ChatLaneStore(LocalDatabase &db)
    : m_db(db)
{}

// pendingOnly narrows the messages alone, to the user's own unsent ones; threads and members are
// exported in full either way. This runs three separate queries and opens no transaction, so a
// caller that needs them to agree with each other must hold one.
Json ChatLaneStore::exportChatSnapshot(const QString &userId, bool pendingOnly)
{
    Connection &c = m_db.db();
    const QString &threadsOfUser = kThreadsOfUser;

    const QString pendingFilter =
        pendingOnly ? QStringLiteral(" AND sender_user_id = ? AND sync_status = 'PENDING'")
                    : QString();
    // The arguments follow the order of the ? marks: first the thread subquery, then, when
    // pendingOnly adds it, the sender filter. The same user id is therefore bound twice.
    QStringList messageArgs = {userId};
    if (pendingOnly)
        messageArgs.append(userId);

    Json snapshot = objectWithRoom(3);
    snapshot["chat_threads"] = rowsAsJson(
        c,
        QStringLiteral("SELECT * FROM chat_threads WHERE id IN (%1) ORDER BY created_at, id")
            .arg(threadsOfUser),
        {userId}, false);
    snapshot["chat_members"] =
        rowsAsJson(c,
                   QStringLiteral("SELECT * FROM chat_members WHERE thread_id IN (%1) "
                                  "ORDER BY thread_id, joined_at, user_id")
                       .arg(threadsOfUser),
                   {userId}, false);
    snapshot["chat_messages"] =
        rowsAsJson(c,
                   QStringLiteral("SELECT * FROM chat_messages WHERE thread_id IN (%1)%2 "
                                  "ORDER BY created_at, id")
                       .arg(threadsOfUser, pendingFilter),
                   messageArgs, true);
    return snapshot;
}

// Writes the full snapshot directly as text, without building JSON objects. threadKey may be null;
// otherwise it receives the key of the user's set of threads, read in the same transaction as the
// rows.
std::string ChatLaneStore::encodeChatSnapshot(const QString &userId, QString *threadKey)
{
    Connection &c = m_db.db();
    // One read transaction: the key and the rows are of the same state.
    const bool own = !c.inTransaction();
    if (own)
        c.exec(QStringLiteral("BEGIN;"));
    // Ends the transaction on each way out, but only if it was begun here; a caller's transaction
    // is left open for the caller. Exceptions stop inside the guard because it may run while
    // another one is unwinding, and a second one leaving it would terminate the program.
    const auto end = qScopeGuard([&c, own] {
        if (own) {
            try {
                c.exec(QStringLiteral("COMMIT;"));
            } catch (...) {
            }
        }
    });
    if (threadKey)
        *threadKey = chatThreadKey(userId);
    std::string out;
    out.append("{\"chat_threads\":");
    appendRows(c,
               QStringLiteral("SELECT * FROM chat_threads WHERE id IN (%1) ORDER BY created_at, id")
                   .arg(kThreadsOfUser),
               {userId}, false, out);
    out.append(",\"chat_members\":");
    appendRows(c,
               QStringLiteral("SELECT * FROM chat_members WHERE thread_id IN (%1) "
                              "ORDER BY thread_id, joined_at, user_id")
                   .arg(kThreadsOfUser),
               {userId}, false, out);
    out.append(",\"chat_messages\":");
    appendRows(c,
               QStringLiteral("SELECT * FROM chat_messages WHERE thread_id IN (%1) "
                              "ORDER BY created_at, id")
                   .arg(kThreadsOfUser),
               {userId}, true, out);
    out.push_back('}');
    return out;
}

// Builds the snapshot as a list of shared text chunks, in one of three ways. If nothing changed
// but messages added at the end, the old chunks are reused and one is added; if other messages
// changed, the text is joined again from the row texts kept in memory; otherwise everything is
// read afresh. messagesEncoded, when given, is increased by the number of rows written as text and
// not reset.
std::shared_ptr<EncodedChatSnapshot> ChatLaneStore::encodeChatSnapshotFrom(
    const QString &userId, std::shared_ptr<EncodedChatSnapshot> previous, quint64 *messagesEncoded)
{
    Connection &c = m_db.db();
    // Goes with changedRowIdsSince below, through which a later call given this result learns
    // which messages to read again.
    keepChangedRowIds("chat_messages");
    auto built = std::make_shared<EncodedChatSnapshot>();
    // Counts read before the read begins: the read sees at least the commits
    // they count. Inside a caller's transaction the read began earlier.
    built->counted = tableChangesCounted() && !c.inTransaction();
    if (built->counted) {
        for (size_t i = 0; i < kChatTables.size(); ++i)
            built->changes[i] = committedTableChangeCount(std::string(kChatTables[i]).c_str());
    }
    // The thread key, the log sequence and the rows below are all read inside this one
    // transaction.
    ReadTransaction read(c);
    built->schema = c.schemaVersion();
    if (c.tableExists(QStringLiteral("sync_change_log")))
        built->sequence = changelog::sequence(c);
    // Joining or leaving a thread changes which messages belong in the snapshot without touching a
    // message row. Comparing this key catches that and leads to a full read.
    built->threadKey = chatThreadKey(userId);
    quint64 encoded = 0;
    // Adds the count on each way out, exceptions included.
    const auto done = qScopeGuard([&encoded, messagesEncoded] {
        if (messagesEncoded)
            *messagesEncoded += encoded;
    });

    // Rows no commit counted since the previous read began are as it read
    // them: the threads and members when their counts stand where they stood,
    // the messages but for those whose ids were kept since.
    std::vector<quint64> settled;
    std::vector<qint64> changedRows;
    // Each test guards a different way the old rows could be stale, and any failure means a full
    // read. previous comes first because the later tests dereference it. The last test limits the
    // work: with 1000 kept messages up to 1000 / 4 + 64 = 314 changed row ids are read one by one,
    // and with more a single full query takes over.
    const bool update = previous && previous->ordered && previous->counted && built->counted &&
                        previous->schema == built->schema &&
                        previous->threadKey == built->threadKey &&
                        settledTableChangeCounts(kChatTables, settled) &&
                        settled[0] == previous->changes[0] && settled[1] == previous->changes[1] &&
                        changedRowIdsSince("chat_messages", previous->changes[2], changedRows) &&
                        changedRows.size() <= previous->messages.size() / 4 + 64;
    // Starts as a promise that the kept map can be used; the loop below withdraws it on the first
    // message it can't place.
    bool ordered = update;
    // Whether the changes only added messages after the last one: the text
    // before them is then the previous text as it stands.
    bool appendedOnly = update && previous->text;
    std::optional<EncodedChatSnapshot::MessageKey> lastBefore;
    // The members moved here are taken out of previous, which must not be passed in as a base
    // again or have them read elsewhere meanwhile. Its text is left in place, so anyone still
    // holding those chunks can go on reading them.
    if (update) {
        // Copied before the map is moved away; the position of the last old message decides
        // whether a new one is a pure addition. It stays unset when there were no messages.
        if (!previous->messages.empty())
            lastBefore = previous->messages.rbegin()->first;
        built->threads = std::move(previous->threads);
        built->members = std::move(previous->members);
        built->messages = std::move(previous->messages);
        built->placeOfRow = std::move(previous->placeOfRow);
        // A row id listed twice must be handled once: on the second pass the loop would find the
        // message it had just placed, remove it, encode it again and wrongly conclude that an old
        // message had changed.
        std::sort(changedRows.begin(), changedRows.end());
        changedRows.erase(std::unique(changedRows.begin(), changedRows.end()), changedRows.end());
        // The ? inside the subquery is parameter 1, the user, and ?2 is the row id bound anew in
        // the loop. Column 0 is the rowid, hence the shape that starts at column 1.
        const StatementHandle statement = prepareWithTexts(
            c,
            QStringLiteral("SELECT rowid, * FROM chat_messages WHERE thread_id IN (%1) "
                           "AND rowid = ?2")
                .arg(kThreadsOfUser),
            {userId});
        sqlite3_stmt *handle = statement.get();
        const RowShape shape = rowShape(handle, 1, true);
        for (const qint64 rowId : changedRows) {
            // A changed row leaves its old place first and is then read again. If it was deleted
            // or moved to a thread that isn't the user's, the read finds nothing and it simply
            // stays out. A changed row that was never placed and isn't found belongs to someone
            // else's threads.
            const auto placed = built->placeOfRow.find(rowId);
            if (placed != built->placeOfRow.end()) {
                built->messages.erase(placed->second);
                built->placeOfRow.erase(placed);
                appendedOnly = false;
            }
            // Resetting a statement keeps its bindings, so the user id in parameter 1 stays and
            // only the row id is replaced.
            sqlite3_reset(handle);
            sqlite3_bind_int64(handle, 2, rowId);
            if (!SnapshotExport::nextRow(c, handle))
                continue;
            std::optional<EncodedChatSnapshot::MessageKey> key = messageKey(handle, shape);
            // The map needs a text key and holds one message for each key. A key already taken,
            // even by a row whose own change comes later in this loop, stops the update and leads
            // to the full read below.
            if (!key || built->messages.count(*key)) {
                ordered = false;
                break;
            }
            // With the last old message at ("10:00", "m5"), a new one at ("10:00", "m4") sorts
            // before it and must go into the middle, so the old text can't be extended. ("10:00",
            // "m6") can be appended.
            if (lastBefore && !(*lastBefore < *key))
                appendedOnly = false;
            std::string text;
            appendRowObject(text, handle, shape);
            ++encoded;
            // The key is copied into placeOfRow here before the next line moves it into the map;
            // swapping the two would store an emptied key.
            built->placeOfRow.emplace(rowId, *key);
            built->messages.emplace(std::move(*key), std::move(text));
        }
    }

    // The snapshot's text in chunks: its opening up to the messages' "[",
    // the messages, and the closing "]}".
    auto chunks = std::make_shared<EncodedChatSnapshot::Chunks>();
    // The same closing chunk is shared by all snapshots, since its text never changes.
    static const auto closing = std::make_shared<const std::string>("]}");
    // Called only once threads and members hold their final text. The fixed parts come to 16 + 16
    // + 18 = 50 characters, so the 64 extra bytes cover them without a second allocation.
    const auto opening = [&built] {
        auto text = std::make_shared<std::string>();
        text->reserve(built->threads.size() + built->members.size() + 64);
        text->append("{\"chat_threads\":");
        text->append(built->threads);
        text->append(",\"chat_members\":");
        text->append(built->members);
        text->append(",\"chat_messages\":[");
        return std::shared_ptr<const std::string>(std::move(text));
    };
    // Reached without a usable previous result or after an update broke off halfway. The clearing
    // matters in the second case: appendRows adds to the strings it is given, and the maps may
    // hold a partly applied update.
    if (!ordered) {
        built->threads.clear();
        built->members.clear();
        built->messages.clear();
        built->placeOfRow.clear();
        appendRows(
            c,
            QStringLiteral("SELECT * FROM chat_threads WHERE id IN (%1) ORDER BY created_at, id")
                .arg(kThreadsOfUser),
            {userId}, false, built->threads);
        appendRows(c,
                   QStringLiteral("SELECT * FROM chat_members WHERE thread_id IN (%1) "
                                  "ORDER BY thread_id, joined_at, user_id")
                       .arg(kThreadsOfUser),
                   {userId}, false, built->members);
        const StatementHandle statement = prepareWithTexts(
            c,
            QStringLiteral("SELECT rowid, * FROM chat_messages WHERE thread_id IN (%1) "
                           "ORDER BY created_at, id")
                .arg(kThreadsOfUser),
            {userId});
        sqlite3_stmt *handle = statement.get();
        const RowShape shape = rowShape(handle, 1, true);
        // Written in SQLite's order as read; kept by place only when every
        // place is text (which sorts as SQLite sorts it).
        std::string messages;
        ordered = true;
        while (SnapshotExport::nextRow(c, handle)) {
            if (!messages.empty())
                messages.push_back(',');
            const size_t start = messages.size();
            appendRowObject(messages, handle, shape);
            ++encoded;
            // After the first message without a usable key the text still goes on to the end; only
            // the keeping by place stops.
            if (!ordered)
                continue;
            std::optional<EncodedChatSnapshot::MessageKey> key = messageKey(handle, shape);
            if (!key) {
                ordered = false;
                continue;
            }
            const size_t kept = built->messages.size();
            // Remembers where each row id sits, so that a later update can find and remove the old
            // text of a changed message.
            built->placeOfRow.emplace(sqlite3_column_int64(handle, 0), *key);
            built->messages.emplace_hint(built->messages.end(), std::move(*key),
                                         messages.substr(start));
            // A map that didn't grow means two messages share the same (created_at, id). The map
            // would then lack one that the text has, so it isn't kept.
            ordered = built->messages.size() > kept;
        }
        // The text is complete and correct in any case. Dropping the maps and returning ordered =
        // false only makes the next call read everything again.
        if (!ordered) {
            built->messages.clear();
            built->placeOfRow.clear();
        }
        chunks->push_back(opening());
        // Here the threads and members are known to be unchanged, so the old opening chunk still
        // holds. The size test makes sure that there is an opening and a closing chunk to take
        // apart.
        chunks->push_back(std::make_shared<const std::string>(std::move(messages)));
    } else if (appendedOnly && previous->text->size() >= 2) {
        // The chunks before but the closing one, then the new messages. Once
        // they are many, the messages are joined again into one chunk.
        const auto added =
            lastBefore ? built->messages.upper_bound(*lastBefore) : built->messages.begin();
        std::string more;
        // If messages come before, the first new one needs a comma too: after A and B, a new C
        // gives ",C". Into an empty list it goes as "C".
        bool first = !lastBefore;
        for (auto it = added; it != built->messages.end(); ++it) {
            if (!first)
                more.push_back(',');
            first = false;
            more.append(it->second);
        }
        // A fresh snapshot has 3 chunks and each addition makes one more, so after 31 additions
        // there are 34. The next call then joins the messages and is back at opening, messages and
        // closing.
        if (previous->text->size() >= kMostChunks) {
            // Index 0 is the opening and the last index the closing chunk; the loops take only
            // what lies between them.
            size_t bytes = more.size();
            for (size_t i = 1; i + 1 < previous->text->size(); ++i)
                bytes += (*previous->text)[i]->size();
            auto joined = std::make_shared<std::string>();
            joined->reserve(bytes);
            for (size_t i = 1; i + 1 < previous->text->size(); ++i)
                joined->append(*(*previous->text)[i]);
            joined->append(more);
            chunks->push_back(previous->text->front());
            chunks->push_back(std::move(joined));
        } else {
            // Copies pointers, not text: the old chunks are shared with the previous snapshot.
            // With nothing new, the result has the very same text as before.
            chunks->assign(previous->text->begin(), previous->text->end() - 1);
            if (!more.empty())
                chunks->push_back(std::make_shared<const std::string>(std::move(more)));
        }
    } else {
        // An old message was changed or removed, or a new one belongs in the middle. The text is
        // joined from the kept row texts in map order, with no further query; the one extra byte
        // counted for each message is its comma.
        size_t bytes = 0;
        for (const auto &[key, text] : built->messages)
            bytes += text.size() + 1;
        auto messages = std::make_shared<std::string>();
        messages->reserve(bytes);
        bool first = true;
        for (const auto &[key, text] : built->messages) {
            if (!first)
                messages->push_back(',');
            first = false;
            messages->append(text);
        }
        chunks->push_back(opening());
        chunks->push_back(std::move(messages));
    }
    chunks->push_back(closing);
    built->ordered = ordered;
    built->text = std::move(chunks);
    return built;
}

namespace {

// A set of texts as a JSON array's text, for json_each.
QString idsArray(const std::set<std::string> &ids)
{
    Json array = Json::array();
    for (const std::string &id : ids)
        array.push_back(id);
    // Invalid UTF-8 in an id is replaced with U+FFFD instead of making dump() throw.
    return QString::fromStdString(array.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Membership keys (the log's ["thread","user"] texts) as a JSON array of
// those arrays, for json_each against json_array(thread_id, user_id).
QString memberKeysArray(const std::set<std::string> &keys)
{
    Json array = Json::array();
    for (const std::string &key : keys) {
        // Parsing without exceptions gives a discarded value for a malformed key, which is not an
        // array and is left out.
        Json cells = Json::parse(key, nullptr, false);
        if (cells.is_array())
            array.push_back(std::move(cells));
    }
    // The comparison in SQL is between texts: json_each hands the element back as compact JSON,
    // such as ["t1","u2"], and json_array('t1', 'u2') produces the same spelling.
    return QString::fromStdString(array.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

// Encodes the user's rows that the change log names after sequence number since. An empty optional
// means that no difference can be given: since is negative, there is no log, or since lies beyond
// the log's current end and so can't have come from its present state. The caller must then send a
// full snapshot or the like.
std::optional<ChatChanges> ChatLaneStore::encodeChatChangesSince(const QString &userId,
                                                                 qint64 since)
{
    Connection &c = m_db.db();
    if (since < 0 || !c.tableExists(QStringLiteral("sync_change_log")))
        return std::nullopt;
    ReadTransaction read(c);
    ChatChanges changes;
    // The caller can pass this number as since the next time. It is read in the same transaction
    // as the rows, so no change falls between the two.
    changes.sequence = changelog::sequence(c);
    if (since > changes.sequence)
        return std::nullopt;

    // The log's entries since, read from its sequence on (the unary + keeps
    // SQLite from reading every chat entry through the table-name index): a
    // client that is up to date costs a look at the log's last few entries.
    std::set<std::string> threads, members, messages, joined;
    {
        Statement log(c, QStringLiteral("SELECT table_name, row_key FROM sync_change_log "
                                        "WHERE seq > ? AND +table_name IN ('chat_threads', "
                                        "'chat_members', 'chat_messages')"));
        log.bind(1, since);
        const std::string user = userId.toStdString();
        while (log.step()) {
            const QString table = log.columnText(0);
            std::string key = log.columnText(1).toStdString();
            // Message and thread entries hold a plain id as their key, membership entries a JSON
            // pair of thread and user.
            if (table == QLatin1String("chat_threads")) {
                threads.insert(std::move(key));
            } else if (table == QLatin1String("chat_messages")) {
                messages.insert(std::move(key));
            } else {
                const Json cells = Json::parse(key, nullptr, false);
                // When the user's own membership changed, the whole thread is sent, because its
                // older rows may never have reached him. For user u1 the entry ["t7","u1"] puts t7
                // in joined, and t7's thread, members and messages are then selected whether or
                // not the log names them; ["t7","u2"] sends just that one membership.
                if (cells.is_array() && cells.size() == 2 && cells[0].is_string() &&
                    cells[1].is_string() && cells[1].get<std::string>() == user)
                    joined.insert(cells[0].get<std::string>());
                members.insert(std::move(key));
            }
        }
    }
    // The same text the three queries would give for no rows, without running them.
    if (threads.empty() && members.empty() && messages.empty()) {
        changes.text = "{\"chat_threads\":[],\"chat_members\":[],\"chat_messages\":[]}";
        read.finish();
        return changes;
    }

    // ?1 the user (the first parameter of kThreadsOfUser), ?2 the changed
    // rows' keys, ?3 the threads whose membership of his changed.
    const QString joinedIds = idsArray(joined);
    std::string &out = changes.text;
    out.append("{\"chat_threads\":");
    // Each query is still confined to the user's threads, so log entries about other people's
    // chats select nothing. Neither do entries whose row no longer exists: a removed row is simply
    // absent from the result.
    appendRows(c,
               QStringLiteral("SELECT * FROM chat_threads WHERE id IN (%1) AND "
                              "(id IN (SELECT value FROM json_each(?2)) OR "
                              "id IN (SELECT value FROM json_each(?3))) ORDER BY created_at, id")
                   .arg(kThreadsOfUser),
               {userId, idsArray(threads), joinedIds}, false, out);
    out.append(",\"chat_members\":");
    appendRows(c,
               QStringLiteral("SELECT * FROM chat_members WHERE thread_id IN (%1) AND "
                              "(json_array(thread_id, user_id) IN "
                              "(SELECT value FROM json_each(?2)) OR "
                              "thread_id IN (SELECT value FROM json_each(?3))) "
                              "ORDER BY thread_id, joined_at, user_id")
                   .arg(kThreadsOfUser),
               {userId, memberKeysArray(members), joinedIds}, false, out);
    out.append(",\"chat_messages\":");
    appendRows(c,
               QStringLiteral("SELECT * FROM chat_messages WHERE thread_id IN (%1) AND "
                              "(id IN (SELECT value FROM json_each(?2)) OR "
                              "thread_id IN (SELECT value FROM json_each(?3))) "
                              "ORDER BY created_at, id")
                   .arg(kThreadsOfUser),
               {userId, idsArray(messages), joinedIds}, true, out);
    out.push_back('}');
    read.finish();
    return changes;
}

// Collects what this device has to send: threads and memberships that appear in the change log
// under any sequence number, and the user's own messages with status PENDING. Messages go by their
// status and not by the log.
Json ChatLaneStore::exportPendingChatChanges(const QString &userId)
{
    Connection &c = m_db.db();
    // Without a change log it can't be told which threads and members changed, so all of the
    // user's are sent along with the pending messages.
    if (!c.tableExists(QStringLiteral("sync_change_log")))
        return exportChatSnapshot(userId, true);
    // One read: the rows and the log entries are of the same state.
    ReadTransaction read(c);
    Json snapshot = objectWithRoom(3);
    snapshot["chat_threads"] = rowsAsJson(
        c,
        QStringLiteral("SELECT * FROM chat_threads WHERE id IN (%1) AND id IN "
                       "(SELECT row_key FROM sync_change_log WHERE table_name = 'chat_threads') "
                       "ORDER BY created_at, id")
            .arg(kThreadsOfUser),
        {userId}, false);
    snapshot["chat_members"] = rowsAsJson(
        c,
        QStringLiteral("SELECT * FROM chat_members WHERE thread_id IN (%1) AND "
                       "json_array(thread_id, user_id) IN (SELECT row_key FROM sync_change_log "
                       "WHERE table_name = 'chat_members') "
                       "ORDER BY thread_id, joined_at, user_id")
            .arg(kThreadsOfUser),
        {userId}, false);
    snapshot["chat_messages"] =
        rowsAsJson(c,
                   QStringLiteral("SELECT * FROM chat_messages WHERE thread_id IN (%1) "
                                  "AND sender_user_id = ? AND sync_status = 'PENDING' "
                                  "ORDER BY created_at, id")
                       .arg(kThreadsOfUser),
                   {userId, userId}, true);
    read.finish();
    return snapshot;
}

// Throws unless the id belongs to an active user. It changes nothing, so it can be called ahead of
// other work.
void ChatLaneStore::checkChatSender(const QString &senderUserId)
{
    if (senderUserId.isEmpty() || !m_db.auth().getActiveUserById(senderUserId))
        throw RuleError(kInvalidChatUser);
}

// Describes the user's set of threads as one text that is equal exactly when the sets are. The
// sorting in the query makes the order fixed; a user without threads gets an empty key.
QString ChatLaneStore::chatThreadKey(const QString &userId)
{
    Statement statement(m_db.db(), kThreadsOfUser + QStringLiteral(" ORDER BY thread_id"));
    statement.bind(1, userId);
    QString key;
    while (statement.step()) {
        // A thread id may hold any character: each is written with its length.
        const QString id = variantText(statement.column(0));
        // Threads "ab" and "c:1" give "2:ab3:c:1". Without the lengths, "a" and "bc" would read
        // the same as "ab" and "c".
        key += QString::number(id.size()) + QLatin1Char(':') + id;
    }
    return key;
}

namespace {

// Whether the local copy of a message is deleted for everyone, not sent yet,
// while the incoming copy is not deleted.
bool holdsUnsentDeletion(Connection &c, const nlohmann::ordered_json &incoming)
{
    const QString id = jsonString(incoming, "id");
    // When the incoming copy is deleted as well there is no disagreement, and the normal merge
    // goes ahead.
    if (id.isNull() || !jsonString(incoming, "deleted_for_all_at").isEmpty())
        return false;
    return c
        .scalar(QStringLiteral("SELECT 1 FROM chat_messages WHERE id = ? AND sync_status = "
                               "'PENDING' AND deleted_for_all_at IS NOT NULL AND "
                               "deleted_for_all_at <> ''"),
                {id})
        .isValid();
}

} // namespace

// With canonical true the rows are the master's and are merged without sender checks; senderUserId
// is then not looked at. Otherwise each row is checked against the sender, and the first one that
// breaks a rule throws a RuleError before the commit, whatever came before it in the request.
// growth may be null.
void ChatLaneStore::mergeChatSnapshot(const Json &tables, bool canonical,
                                      const QString &senderUserId, SyncGrowthBudget *growth)
{
    Connection &c = m_db.db();
    std::optional<AppUser> sender;
    if (!canonical) {
        if (!senderUserId.isEmpty())
            sender = m_db.auth().getActiveUserById(senderUserId);
        if (!sender)
            throw RuleError(kInvalidChatUser);
    }
    if (!tables.is_object())
        return;

    // Gives an empty text for an unknown thread as well as for one without a company; the
    // membership check refuses both.
    const auto threadCompany = [&c](const QString &threadId) {
        return c
            .scalar(QStringLiteral("SELECT company_id FROM chat_threads WHERE id = ?"), {threadId})
            .toString();
    };

    // A thread the sender made under its own id for something that already has
    // one here (the same private pair, the same work order) is the same
    // thread: its members and messages in this request move to the local id.
    QHash<QString, QString> threadIds;
    // Changes the row in place and also returns the resulting id. An id that was not mapped to a
    // local thread passes unchanged, and a missing one comes back as a null text.
    const auto localThreadId = [&threadIds](Json &row) {
        const QString threadId = jsonString(row, "thread_id");
        const auto it = threadIds.constFind(threadId);
        if (threadId.isNull() || it == threadIds.constEnd())
            return threadId;
        row["thread_id"] = it.value().toStdString();
        return it.value();
    };

    Transaction tx(c);
    // The master's chat rows on a client are not a change of its own to send.
    if (canonical)
        changelog::setLogging(c, false);
    // The order is needed. A membership is checked against its thread's company and a message
    // against its sender's membership, and both may have arrived in this same request. The map of
    // thread ids must also be filled before the rows that use it.
    for (const char *table : {"chat_threads", "chat_members", "chat_messages"}) {
        const QString tableName = QString::fromLatin1(table);
        const auto rows = tables.find(table);
        if (rows == tables.end() || !rows->is_array())
            continue;
        for (const Json &element : *rows) {
            if (!element.is_object())
                continue;
            if (canonical) {
                // A message deleted for everyone here and not sent yet stays
                // deleted over the master's copy that still shows it: the
                // lane may answer another person of this device, and the next
                // exchange takes the deletion to the master.
                if (tableName == QLatin1String("chat_messages") && holdsUnsentDeletion(c, element))
                    continue;
                SnapshotMerge(m_db).mergeSyncRow(tableName, element, true, true);
                continue;
            }
            // The request itself is const, and the steps below rewrite ids, times and status, so
            // they work on a copy.
            Json row = element;
            if (tableName == QLatin1String("chat_threads")) {
                const QString company = jsonString(row, "company_id");
                if (company.isNull() || company != sender->companyId)
                    throw RuleError(kForeignCompany);
                const QString id = jsonString(row, "id");
                const QString type = jsonString(row, "type");
                const QString key = jsonString(row, "private_key");
                const QString workOrder = jsonString(row, "work_order_id");
                QVariant same;
                // Suppose the request brings thread t9 with a private key that stored thread t2
                // already has. t9 is then mapped to t2 and not stored, and later rows with
                // thread_id t9 are written to t2. The test on a different id lets an update of t2
                // itself go through the normal merge.
                if (type == QLatin1String("PRIVATE") && !key.isNull())
                    same = c.scalar(QStringLiteral("SELECT id FROM chat_threads WHERE "
                                                   "private_key = ? AND id <> ?"),
                                    {key, id});
                else if (type == QLatin1String("WORK_ORDER") && !workOrder.isNull())
                    same = c.scalar(QStringLiteral("SELECT id FROM chat_threads WHERE "
                                                   "type = 'WORK_ORDER' AND work_order_id = ? "
                                                   "AND id <> ?"),
                                    {workOrder, id});
                if (same.isValid()) {
                    threadIds.insert(id, same.toString());
                    continue;
                }
            } else if (tableName == QLatin1String("chat_members")) {
                // A membership only ever joins a thread of the sender's company
                // (stored, or taken from this same request just above).
                const QString threadId = localThreadId(row);
                const QString company = threadId.isNull() ? QString() : threadCompany(threadId);
                if (company.isEmpty() || company != sender->companyId)
                    throw RuleError(kForeignCompany);
            } else {
                // The returned id is not needed here; what counts is that the row now carries the
                // local thread id, which is read back from it further down.
                localThreadId(row);
                if (jsonString(row, "sender_user_id") != sender->id)
                    throw RuleError(kInvalidSender);
                const QString id = jsonText(row, "id");
                const Row stored = c.queryOne(
                    QStringLiteral("SELECT thread_id, sender_user_id, created_at, updated_at, "
                                   "received_at, attachment_path, attachment_type, "
                                   "attachment_name, attachment_size FROM chat_messages "
                                   "WHERE id = ?"),
                    {id});
                // A message already held keeps its thread and its sender: only
                // its own sender may change it.
                if (!stored.isEmpty() &&
                    stored.text(QStringLiteral("sender_user_id")) != sender->id)
                    throw RuleError(kInvalidSender);
                // For a message already held, the right to write is checked in the thread it is
                // stored in, whatever thread the request names.
                const QString threadId = stored.isEmpty()
                                             ? jsonString(row, "thread_id")
                                             : stored.text(QStringLiteral("thread_id"));
                // Counts only a membership that has not ended and that allows writing; a message
                // with no thread id is refused as well.
                const qint64 writable =
                    threadId.isNull()
                        ? 0
                        : c.scalar(QStringLiteral("SELECT COUNT(*) FROM chat_members WHERE "
                                                  "thread_id = ? AND user_id = ? AND "
                                                  "left_at IS NULL AND can_write = 1"),
                                   {threadId, sender->id})
                              .toLongLong();
                if (writable == 0)
                    throw RuleError(kCannotWrite);

                if (!stored.isEmpty()) {
                    QString storedUpdated = variantText(stored.value(QStringLiteral("updated_at")));
                    if (stored.isNull(QStringLiteral("updated_at")))
                        storedUpdated = variantText(stored.value(QStringLiteral("created_at")));
                    // Only a copy newer than the stored one counts as a change here, so sending
                    // the same message again after the window has closed doesn't fail. The times
                    // are compared as text, which is right only while both are written in one
                    // format that sorts by time. A stored row without updated_at is compared by
                    // its created_at.
                    if (jsonText(row, "updated_at") > storedUpdated &&
                        !SnapshotMerge::chatMutationWindowOpen(
                            stored.value(QStringLiteral("received_at"))))
                        throw RuleError(kWindowClosed);
                    // These columns always come from the stored row. Keeping received_at matters
                    // most: the window above is measured from it, so a request can't start it
                    // again by sending another value.
                    QStringList kept = {
                        QStringLiteral("thread_id"), QStringLiteral("sender_user_id"),
                        QStringLiteral("created_at"), QStringLiteral("received_at")};
                    // An edit can't replace the attachment, but a deletion for everyone lets the
                    // request's attachment columns through, so that they can be emptied.
                    if (!isSet(row, "deleted_for_all_at"))
                        kept << QStringLiteral("attachment_path")
                             << QStringLiteral("attachment_type")
                             << QStringLiteral("attachment_name")
                             << QStringLiteral("attachment_size");
                    for (const QString &column : kept)
                        row[column.toStdString()] = syncValueToJson(stored.value(column));
                } else {
                    // A new message has not been received by anyone yet, whatever the request
                    // says. acceptChatReceipts fills this in with the first receipt.
                    row["received_at"] = nullptr;
                    // A new message without updated_at takes its created_at, and the current time
                    // only if that is missing too. A later edit then has a time to be compared
                    // with.
                    if (!isSet(row, "updated_at")) {
                        if (isSet(row, "created_at"))
                            row["updated_at"] = row["created_at"];
                        else
                            row["updated_at"] = LocalDatabase::now().toStdString();
                    }
                }
                // The name comes from the user record here and not from the request. The status
                // columns are fixed as well, so a message stored on this side never looks like one
                // still waiting to be sent.
                row["sender_name"] = sender->fullName.toStdString();
                row["delivery_status"] = "SENT";
                row["sync_status"] = "CONFIRMED";
            }
            SnapshotMerge merge(m_db);
            merge.setGrowthBudget(growth);
            merge.mergeSyncRow(tableName, row, false, false);
        }
    }
    if (canonical)
        changelog::setLogging(c, true);
    // Done before the commit, so it takes place within the same transaction as the rows it
    // accounts for.
    if (growth)
        growth->record(c);
    tx.commit();
}

// Records the receipts a user sends for other people's messages and returns one acknowledgement
// for each that was taken. Malformed entries, the user's own messages and messages in threads he
// is not a current member of are left out without an error, so a missing acknowledgement is the
// only sign of a refusal.
Json ChatLaneStore::acceptChatReceipts(const QString &userId, const Json &receipts)
{
    Connection &c = m_db.db();
    Json answer = Json::array();
    if (!receipts.is_array())
        return answer;
    for (const Json &receipt : receipts) {
        if (!receipt.is_object())
            continue;
        const QString messageId = jsonString(receipt, "messageId");
        if (messageId.isNull())
            continue;
        const qint64 eligible =
            c.scalar(QStringLiteral("SELECT COUNT(*) FROM chat_messages m "
                                    "JOIN chat_members cm ON cm.thread_id = m.thread_id "
                                    "AND cm.user_id = ? AND cm.left_at IS NULL "
                                    "WHERE m.id = ? AND m.sender_user_id <> ?"),
                     {userId, messageId, userId})
                .toLongLong();
        if (eligible == 0)
            continue;
        // The time is this side's clock; receipts carry no time of their own here.
        const QString now = LocalDatabase::now();
        const auto readFlag = receipt.find("read");
        // Anything but a JSON true, such as "true" or 1, counts as delivered only.
        const bool read =
            readFlag != receipt.end() && readFlag->is_boolean() && readFlag->get<bool>();
        // The first time recorded wins. Delivered at 10:00 and read at 10:05 ends as delivered
        // 10:00, read 10:05, and repeating the receipt at 10:09 changes neither. A read receipt
        // with none before it sets both times at once.
        c.execute(QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, "
                                 "delivered_at, read_at) VALUES (?, ?, ?, ?) "
                                 "ON CONFLICT (user_id, message_id) DO UPDATE SET "
                                 "delivered_at = COALESCE(delivered_at, excluded.delivered_at), "
                                 "read_at = COALESCE(read_at, excluded.read_at)"),
                  {userId, messageId, now, read ? QVariant(now) : QVariant()});
        // The first receipt from any member sets the time and later ones leave it.
        // mergeChatSnapshot measures the window for changing the message from this value.
        c.execute(QStringLiteral("UPDATE chat_messages SET received_at = ? "
                                 "WHERE id = ? AND (received_at IS NULL OR received_at = '')"),
                  {now, messageId});
        Json acknowledgement = Json::object();
        acknowledgement["messageId"] = messageId.toStdString();
        // Echoes the state that was taken, which confirmChatReceipts needs to tell whether the
        // receipt has moved on in the meantime.
        acknowledgement["read"] = read;
        answer.push_back(std::move(acknowledgement));
    }
    return answer;
}

// Lists what other people have received or read of this sender's messages, in the form that
// mergeChatReceiptsForSender takes in. Readers who have since left the thread are not reported.
Json ChatLaneStore::chatReceiptsForSender(const QString &senderUserId)
{
    Statement statement(m_db.db(),
                        QStringLiteral("SELECT r.user_id, r.message_id, r.delivered_at, r.read_at "
                                       "FROM chat_local_receipts r "
                                       "JOIN chat_messages m ON m.id = r.message_id "
                                       "JOIN chat_members cm ON cm.thread_id = m.thread_id "
                                       "AND cm.user_id = r.user_id AND cm.left_at IS NULL "
                                       "WHERE m.sender_user_id = ? AND r.user_id <> ? "
                                       "AND (r.delivered_at IS NOT NULL OR r.read_at IS NOT NULL) "
                                       "ORDER BY m.created_at, r.message_id, r.user_id"));
    // Both parameters are the sender: once to pick his messages and once to leave out receipts of
    // his own.
    statement.bindAll({senderUserId, senderUserId});
    Json answer = Json::array();
    while (statement.step()) {
        Json receipt = objectWithRoom(4);
        receipt["userId"] = syncValueToJson(statement.column(0));
        receipt["messageId"] = syncValueToJson(statement.column(1));
        receipt["deliveredAt"] = syncValueToJson(statement.column(2));
        receipt["readAt"] = syncValueToJson(statement.column(3));
        answer.push_back(std::move(receipt));
    }
    return answer;
}

// Lists the user's receipts not yet confirmed, with the two members acceptChatReceipts reads. A
// receipt stays in this list until confirmChatReceipts marks it, so a lost answer only means it is
// sent again.
Json ChatLaneStore::pendingChatReceipts(const QString &userId)
{
    Statement statement(m_db.db(),
                        QStringLiteral("SELECT message_id, read_at FROM chat_local_receipts "
                                       "WHERE user_id = ? AND server_confirmed_at IS NULL "
                                       "AND (delivered_at IS NOT NULL OR read_at IS NOT NULL) "
                                       "ORDER BY message_id"));
    statement.bind(1, userId);
    Json answer = Json::array();
    while (statement.step()) {
        Json receipt = Json::object();
        receipt["messageId"] = syncValueToJson(statement.column(0));
        const QVariant readAt = statement.column(1);
        receipt["read"] = readAt.isValid() && !readAt.isNull();
        answer.push_back(std::move(receipt));
    }
    return answer;
}

void ChatLaneStore::confirmChatReceipts(const QString &userId, const Json &acknowledgements)
{
    Connection &c = m_db.db();
    if (!acknowledgements.is_array())
        return;
    for (const Json &element : acknowledgements) {
        if (!element.is_object())
            continue;
        const QString messageId = jsonString(element, "messageId");
        if (messageId.isNull())
            continue;
        const auto readFlag = element.find("read");
        const bool read =
            readFlag != element.end() && readFlag->is_boolean() && readFlag->get<bool>();
        // An acknowledgement of mere delivery doesn't confirm a receipt that has been read since.
        // Say it was sent with read false and the message was opened before the answer came:
        // read_at is set, the bound flag is 0, and the row stays pending, so the next round sends
        // it with read true.
        c.execute(QStringLiteral("UPDATE chat_local_receipts SET server_confirmed_at = ? "
                                 "WHERE user_id = ? AND message_id = ? "
                                 "AND (read_at IS NULL OR ?)"),
                  {LocalDatabase::now(), userId, messageId, qint64(read ? 1 : 0)});
    }
}

// Takes in other people's receipts for messages this sender wrote. The result counts well-formed
// receipts that were passed over because the message is unknown or not his, or the reader isn't a
// current member; malformed entries are not counted.
int ChatLaneStore::mergeChatReceiptsForSender(const QString &senderUserId, const Json &receipts)
{
    Connection &c = m_db.db();
    int passedOver = 0;
    if (!receipts.is_array())
        return passedOver;
    for (const Json &element : receipts) {
        if (!element.is_object())
            continue;
        const QString messageId = jsonString(element, "messageId");
        const QString userId = jsonString(element, "userId");
        if (messageId.isNull() || userId.isNull())
            continue;
        const qint64 eligible =
            c.scalar(QStringLiteral("SELECT COUNT(*) FROM chat_messages m "
                                    "JOIN chat_members cm ON cm.thread_id = m.thread_id "
                                    "AND cm.user_id = ? AND cm.left_at IS NULL "
                                    "WHERE m.id = ? AND m.sender_user_id = ?"),
                     {userId, messageId, senderUserId})
                .toLongLong();
        if (eligible == 0) {
            ++passedOver;
            continue;
        }
        // A missing time must become NULL and not "", because COALESCE in the statement below
        // would keep an empty text as the first value and never take the real time.
        const auto time = [&element](const char *key) {
            const QString text = jsonString(element, key);
            return text.isNull() ? QVariant() : QVariant(text);
        };
        // Times already held stay, and the incoming ones only fill gaps. A receipt delivered at
        // 10:00 that comes again with a read time of 10:05 keeps the first and gains the second.
        c.execute(QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, "
                                 "delivered_at, read_at) VALUES (?, ?, ?, ?) "
                                 "ON CONFLICT (user_id, message_id) DO UPDATE SET "
                                 "delivered_at = COALESCE(delivered_at, excluded.delivered_at), "
                                 "read_at = COALESCE(read_at, excluded.read_at)"),
                  {userId, messageId, time("deliveredAt"), time("readAt")});
    }
    return passedOver;
}

// Marks all messages by others in the user's current threads as delivered, with a single statement
// and one time for all. A receipt that already has a delivery time isn't touched and keeps its
// confirmation; one that lacked it gets the time and loses its confirmation, so that it is sent
// again. The WHERE on the SELECT is also what lets SQLite read ON CONFLICT as an upsert and not as
// part of a join.
void ChatLaneStore::markChatMessagesDelivered(const QString &userId)
{
    m_db.db().execute(
        QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, delivered_at) "
                       "SELECT ?, m.id, ? FROM chat_messages m "
                       "JOIN chat_members cm ON cm.thread_id = m.thread_id "
                       "AND cm.user_id = ? AND cm.left_at IS NULL "
                       "WHERE m.sender_user_id <> ? AND m.deleted_at IS NULL "
                       "ON CONFLICT (user_id, message_id) DO UPDATE SET "
                       "delivered_at = excluded.delivered_at, server_confirmed_at = NULL "
                       "WHERE chat_local_receipts.delivered_at IS NULL"),
        {userId, LocalDatabase::now(), userId, userId});
}

// Settles messages after they were sent. An id that is unknown, belongs to another sender or is no
// longer pending changes nothing, so repeating the call does no harm.
void ChatLaneStore::markPendingChatMessagesSent(const QStringList &messageIds,
                                                const QString &senderUserId)
{
    Connection &c = m_db.db();
    QString sender = senderUserId;
    if (sender.isEmpty())
        sender = m_db.currentUser() ? m_db.currentUser()->id : QStringLiteral("local-super-admin");
    for (const QString &id : messageIds) {
        c.execute(QStringLiteral("UPDATE chat_messages SET delivery_status = 'SENT', "
                                 "sync_status = 'CONFIRMED' WHERE id = ? AND sender_user_id = ? "
                                 "AND sync_status = 'PENDING'"),
                  {id, sender});
    }
}

bool ChatLaneStore::hasPendingChatAttachments(const QString &userId)
{
    return m_db.db()
               .scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM chat_messages "
                                      "WHERE sender_user_id = ? AND sync_status = 'PENDING' "
                                      "AND TRIM(COALESCE(attachment_path, '')) <> '' "
                                      "AND substr(attachment_path, 1, 12) <> 'velq-file://')"),
                       {userId})
               .toLongLong() != 0;
}

// Looks at messages of all users, since the stored path alone decides. The length is bound from
// the constant (28 characters), so it follows the prefix if that changes; a NULL path never
// matches.
bool ChatLaneStore::hasPendingChatFileDownloads()
{
    return m_db.db()
               .scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM chat_messages "
                                      "WHERE substr(attachment_path, 1, ?) = ?)"),
                       {qint64(kChatAttachmentPrefix.size()), kChatAttachmentPrefix})
               .toLongLong() != 0;
}

/*
 * Decides how rows from another copy of the data meet the local ones. A merge finds the local
 * counterpart through mergeKeyColumns, and incomingIsNewer then tells whether the incoming row
 * wins, reading cells through toText, toInteger and toNumber so that NULL and mixed types still
 * compare. Beside this stand the checks of a foreign cell against a local column (tableColumns,
 * columnAffinity, cellFitsColumn) and the description of the columns that hold file references.
 * The lookup maps are built once, on first use, and are only read afterwards.
 */
#include "sync/merge/merge_support.h"
#include "sync/merge/merge_rules.h"

#include "base/clock.h"
#include "sync/files/file_archive.h"
#include "sync/wire/sync_tables.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace syncmerge {

const QStringList &syncTableOrder()
{
    return syncTableNames();
}

// Every synchronised table first gets the key id, then the tables keyed otherwise overwrite their
// entry, since QHash::insert replaces an existing value. A new table with the key id needs no line
// here. The result refers to static data and stays valid; an unknown table gets the shared empty
// list.
const QStringList &mergeKeyColumns(const QString &table)
{
    static const QHash<QString, QStringList> keys = [] {
        QHash<QString, QStringList> map;
        for (const QString &table : syncTableOrder())
            map.insert(table, {QStringLiteral("id")});
        map.insert(QStringLiteral("areas"), {QStringLiteral("code")});
        // From here on the key is a pair, and only both values together name a row: branch 7 with
        // weekday 1 and branch 7 with weekday 2 are two rows.
        map.insert(QStringLiteral("branch_work_schedules"),
                   {QStringLiteral("branch_id"), QStringLiteral("weekday")});
        map.insert(QStringLiteral("role_permissions"),
                   {QStringLiteral("job_role_id"), QStringLiteral("permission_id")});
        map.insert(QStringLiteral("individual_permissions"),
                   {QStringLiteral("user_id"), QStringLiteral("permission_id")});
        map.insert(QStringLiteral("announcement_reads"),
                   {QStringLiteral("announcement_id"), QStringLiteral("user_id")});
        map.insert(QStringLiteral("chat_members"),
                   {QStringLiteral("thread_id"), QStringLiteral("user_id")});
        return map;
    }();
    static const QStringList none;
    const auto it = keys.constFind(table);
    return it == keys.constEnd() ? none : it.value();
}

// A table without an entry gives an empty name, as QHash::value then returns a default QString.
// incomingIsNewer relies on this: branch_admins, work_order_members and personnel_activity_members
// have no entry and so reach its removed_at and assigned_at rule.
QString newerRowColumn(const QString &table)
{
    static const QHash<QString, QString> columns = [] {
        QHash<QString, QString> map;
        for (const char *t : {"companies",
                              "branches",
                              "branch_work_schedules",
                              "job_categories",
                              "job_roles",
                              "crew_types",
                              "crews",
                              "personnel_activity_groups",
                              "inspection_routes",
                              "inspection_route_assignments",
                              "covered_task_catalog",
                              "worker_covered_tasks",
                              "work_order_required_tasks",
                              "users",
                              "role_permissions",
                              "individual_permissions",
                              "work_orders",
                              "work_order_scope_items",
                              "work_order_support_crews",
                              "crew_change_requests",
                              "work_order_deliverables",
                              "work_order_evidence",
                              "vehicle_preoperationals",
                              "asset_preoperational_assignments",
                              "daily_programs",
                              "extraordinary_program_groups",
                              "chat_messages",
                              "warehouse_catalog_items",
                              "hse_records",
                              "warehouse_requests",
                              "admin_reviews",
                              "warehouse_request_items",
                              "warehouse_equipment_types",
                              "warehouse_equipment_receipts"})
            map.insert(QString::fromLatin1(t), QStringLiteral("updated_at"));
        for (const char *t : {"crew_memberships", "system_notifications", "employment_links",
                              "worker_documents", "work_order_progress_updates", "crew_delegations",
                              "work_order_member_history", "daily_program_entries",
                              "daily_program_absences", "chat_threads", "warehouse_stock_entries",
                              "warehouse_catalog_requests", "admin_review_comments", "audit_logs"})
            map.insert(QString::fromLatin1(t), QStringLiteral("created_at"));
        // These tables are dated by one particular event. While it has not happened the column is
        // blank, and incomingIsNewer lets a filled stamp win over a blank one.
        map.insert(QStringLiteral("scheduled_crew_changes"), QStringLiteral("applied_at"));
        map.insert(QStringLiteral("worker_observations"), QStringLiteral("attended_at"));
        map.insert(QStringLiteral("work_order_support_members"), QStringLiteral("assigned_at"));
        map.insert(QStringLiteral("announcements"), QStringLiteral("published_at"));
        map.insert(QStringLiteral("announcement_reads"), QStringLiteral("read_at"));
        map.insert(QStringLiteral("chat_members"), QStringLiteral("joined_at"));
        map.insert(QStringLiteral("hse_record_assignments"), QStringLiteral("completed_at"));
        return map;
    }();
    return columns.value(table);
}

// Empty text is not null here, so callers that treat blank as absent must test for it themselves.
bool isNullValue(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

QString toText(const QVariant &value)
{
    if (isNullValue(value))
        return QString();
    switch (value.typeId()) {
    case QMetaType::Double: {
        const double d = value.toDouble();
        // A whole real keeps its ".0", so 3.0 gives "3.0" while the integer 3 gives "3". Below
        // 1e15 a double holds whole numbers exactly, so the cast loses nothing; NaN and infinity
        // are stopped by isfinite before it.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d)) + QStringLiteral(".0");
        // Seventeen significant digits let any finite double be read back unchanged; the price is
        // that 0.1 is written as 0.10000000000000001.
        return QString::number(d, 'g', 17);
    }
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return value.toString();
    }
}

// Text must be an integer as a whole: " 42 " gives 42, while "42.0" and "" give the fallback.
qint64 toInteger(const QVariant &value, qint64 fallback)
{
    if (isNullValue(value))
        return fallback;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return value.toLongLong();
    case QMetaType::Double: {
        const double d = value.toDouble();
        // The cast cuts toward zero, so 2.9 gives 2 and -2.9 gives -2.
        return std::isfinite(d) ? qint64(d) : fallback;
    }
    case QMetaType::QString: {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        return ok ? n : fallback;
    }
    default:
        return fallback;
    }
}

// Failure cannot be told from a real zero: NULL, bytes and unreadable text all give 0. In the
// quantity checks of incomingIsNewer a missing quantity therefore counts as nothing dispatched or
// returned.
double toNumber(const QVariant &value)
{
    if (isNullValue(value))
        return 0;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        return ok && std::isfinite(d) ? d : 0;
    }
    default:
        return 0;
    }
}

namespace {
// Stricter than toNumber: text and booleans do not count. A version stored as the text "5" makes
// incomingIsNewer skip the version step.
bool isNumber(const QVariant &value)
{
    if (isNullValue(value))
        return false;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// NULL becomes empty text, which sorts before any other string, so a row without a stamp loses to
// one that has it.
QString textOrEmpty(const Row &row, const QString &column)
{
    const QString text = toText(row.value(column));
    return text.isNull() ? QStringLiteral("") : text;
}
} // namespace

// The rules run from the most specific to the most general, and the first that decides ends the
// search: fixed answers, request item revisions and quantities, version, then time stamps. Their
// order matters, since a higher version wins even with an older stamp. A tie through all the steps
// below gives false and keeps the local row.
bool incomingIsNewer(const QString &table, const Row &incoming, const Row &local)
{
    // An existing row of these two tables is never replaced, whatever version or stamps the
    // incoming one carries.
    if (table == QLatin1String("areas") || table == QLatin1String("permission_catalog"))
        return false;

    if (table == QLatin1String("announcement_reads"))
        return incomingReadIsEarlier(incoming, local);

    // A differing edit_revision decides alone: 3 against 2 wins even with a smaller dispatched
    // quantity. At equal revisions one larger quantity is enough, such as 5 dispatched against 3.
    // If neither is larger, version and stamps below may still favour the incoming row.
    if (table == QLatin1String("warehouse_request_items")) {
        const qint64 inRevision = toInteger(incoming.value(QStringLiteral("edit_revision")));
        const qint64 localRevision = toInteger(local.value(QStringLiteral("edit_revision")));
        if (inRevision != localRevision)
            return inRevision > localRevision;
        if (toNumber(incoming.value(QStringLiteral("dispatched_quantity"))) >
            toNumber(local.value(QStringLiteral("dispatched_quantity"))))
            return true;
        if (toNumber(incoming.value(QStringLiteral("returned_quantity"))) >
            toNumber(local.value(QStringLiteral("returned_quantity"))))
            return true;
    }

    // Used only when both sides hold a number. 4 against 3 wins at once, 3 against 4 loses at
    // once, and 3 against 3 leaves the decision to the stamps.
    const QVariant inVersion = incoming.value(QStringLiteral("version"));
    const QVariant localVersion = local.value(QStringLiteral("version"));
    if (isNumber(inVersion) && isNumber(localVersion)) {
        const double a = inVersion.toDouble();
        const double b = localVersion.toDouble();
        if (a > b)
            return true;
        if (a < b)
            return false;
    }

    // A membership changes by a removal (left_at) or a re-admission (joined_at
    // stamped again): its change time is the later of the two.
    if (table == QLatin1String("chat_members")) {
        // A blank left_at loses inside std::max, so a current member is dated by joined_at. Joined
        // at 10:00 and left at 12:00 gives 12:00, which beats a copy knowing only the 10:00
        // joining; a re-admission at 15:00 beats both.
        auto moment = [](const Row &row) {
            return std::max(textOrEmpty(row, QStringLiteral("joined_at")),
                            textOrEmpty(row, QStringLiteral("left_at")));
        };
        return moment(incoming) > moment(local);
    }

    const QString column = newerRowColumn(table);
    // Stamps are compared as text, which follows time only while both sides use the same format
    // and zone. An incoming row without a stamp falls through and, for a table with such a column,
    // ends at false.
    if (!column.isEmpty()) {
        const QString a = textOrEmpty(incoming, column);
        const QString b = textOrEmpty(local, column);
        if (!a.isEmpty() && !b.isEmpty())
            return a > b;
        if (!a.isEmpty())
            return true;
    }

    // Once removed_at is set it dates the row and assigned_at is not looked at: a local row
    // assigned at 09:00 loses to an incoming one removed at 11:00.
    if (table == QLatin1String("branch_admins") || table == QLatin1String("work_order_members") ||
        table == QLatin1String("personnel_activity_members")) {
        auto moment = [](const Row &row) {
            const QString removed = toText(row.value(QStringLiteral("removed_at")));
            if (!removed.isNull())
                return removed;
            const QString assigned = toText(row.value(QStringLiteral("assigned_at")));
            return assigned.isNull() ? QStringLiteral("") : assigned;
        };
        return moment(incoming) > moment(local);
    }
    return false;
}

// Takes a date alone or with a time that may stop after the hours, the minutes, the seconds or a
// fraction. The pattern checks only the shape, so an hour of 99 passes it and is refused by the
// range checks that follow.
std::optional<qint64> parseInstantMicros(const QVariant &value)
{
    if (isNullValue(value))
        return std::nullopt;
    // Groups are read by number below: 1 to 3 date, 4 to 6 time, 7 fraction, 8 zone. Another
    // capturing group in between would shift them.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d{1,9}))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?)?\s*$)"));
    const QRegularExpressionMatch match = pattern.match(toText(value));
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    const int hour = match.captured(4).isEmpty() ? 0 : match.captured(4).toInt();
    const int minute = match.captured(5).isEmpty() ? 0 : match.captured(5).toInt();
    const int second = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    QString fraction = match.captured(7);
    qint64 micros = 0;
    // The digits are a decimal fraction, so they are padded on the right: "5" means 500000
    // microseconds. Digits past the sixth are cut, not rounded: "1234567" gives 123456.
    if (!fraction.isEmpty())
        micros = fraction.leftJustified(6, QLatin1Char('0')).left(6).toLongLong();
    const QString zone = match.captured(8);
    QDateTime moment;
    // Without a zone the text is read in this machine's local time, so it can mean different
    // instants on two machines.
    if (zone.isEmpty() && match.captured(4).isEmpty()) {
        moment = QDateTime(date, QTime(0, 0), Qt::LocalTime);
    } else if (zone.isEmpty()) {
        moment = QDateTime(date, QTime(hour, minute, second), Qt::LocalTime);
    } else if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0) {
        moment = QDateTime(date, QTime(hour, minute, second), Qt::UTC);
    } else {
        // The sign is kept apart so that it covers hours and minutes alike: "-05:30" leaves
        // "0530", then 5 * 3600 + 30 * 60 = 19800, then -19800 seconds.
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int offset = digits.left(2).toInt() * 3600 +
                           (digits.size() >= 4 ? digits.mid(2, 2).toInt() * 60 : 0);
        moment = QDateTime(date, QTime(hour, minute, second), QTimeZone(sign * offset));
    }
    if (!moment.isValid())
        return std::nullopt;
    // The moment holds whole seconds, so adding the fraction is right before the epoch too: half a
    // second before it is second -1 plus 500000, which gives -500000.
    return moment.toSecsSinceEpoch() * 1000000 + micros;
}

// 900000000 microseconds are 900 seconds, and a message exactly that old is still open. So is one
// stamped ahead of the local clock, whose age is negative, and one whose time is missing or
// unreadable.
bool chatMutationWindowOpen(const QVariant &receivedAt)
{
    const auto received = parseInstantMicros(receivedAt);
    if (!received)
        return true;
    return app_clock::epochMicros() - *received <= 900000000LL;
}

QVariant jsonToValue(const Json &value)
{
    return syncJsonToValue(value);
}

Json valueToJson(const QVariant &value)
{
    return syncValueToJson(value);
}

// The two lists grow in step, so the value at a position belongs to the column at that position.
// Anything but an object gives an empty row, not an error.
Row jsonObjectToRow(const Json &object)
{
    QStringList columns;
    QVariantList values;
    if (!object.is_object())
        return Row();
    columns.reserve(qsizetype(object.size()));
    values.reserve(qsizetype(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it) {
        columns.append(QString::fromStdString(it.key()));
        values.append(jsonToValue(it.value()));
    }
    return Row(std::move(columns), std::move(values));
}

QList<ColumnInfo> tableColumns(Connection &connection, const QString &table)
{
    QList<ColumnInfo> columns;
    Statement info(connection, QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)));
    while (info.step()) {
        const Row row = info.row();
        ColumnInfo column;
        column.name = row.text(QStringLiteral("name"));
        column.notNull = row.integer(QStringLiteral("notnull")) != 0;
        column.hasDefault = !row.isNull(QStringLiteral("dflt_value"));
        // The position inside the primary key, counted from 1, or 0 for a column outside it; a key
        // of two columns gives 1 and 2.
        column.primaryKey = int(row.integer(QStringLiteral("pk")));
        column.type = row.text(QStringLiteral("type"));
        columns.append(column);
    }
    return columns;
}

// The order of the tests is part of the rule, as a type can match several: FLOATING POINT contains
// INT and is Integer, not Real. A type that matches nothing, such as DATETIME, is Numeric.
ColumnAffinity columnAffinity(const QString &declaredType)
{
    const QString type = declaredType.toUpper();
    if (type.contains(QLatin1String("INT")))
        return ColumnAffinity::Integer;
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB")) ||
        type.contains(QLatin1String("TEXT")))
        return ColumnAffinity::Text;
    if (type.isEmpty() || type.contains(QLatin1String("BLOB")))
        return ColumnAffinity::Blob;
    if (type.contains(QLatin1String("REAL")) || type.contains(QLatin1String("FLOA")) ||
        type.contains(QLatin1String("DOUB")))
        return ColumnAffinity::Real;
    return ColumnAffinity::Numeric;
}

bool cellFitsColumn(const QVariant &value, ColumnAffinity affinity)
{
    // NULL fits even a column declared NOT NULL; that property is in ColumnInfo and is not
    // considered here.
    if (!value.isValid() || value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return affinity == ColumnAffinity::Blob && value.toByteArray().size() <= kMaxSyncCellBytes;
    case QMetaType::QString: {
        // The product is a cheap upper bound that spares shorter texts the conversion: 1398101
        // units make at most 4194303 bytes, below the limit of 4194304, and from 1398102 units on
        // the real length is measured.
        const QString text = value.toString();
        // A UTF-16 unit takes one to three bytes in UTF-8.
        if (text.size() * 3 > kMaxSyncCellBytes && text.toUtf8().size() > kMaxSyncCellBytes)
            return false;
        if (affinity == ColumnAffinity::Text || affinity == ColumnAffinity::Blob)
            return true;
        bool number = false;
        text.trimmed().toDouble(&number);
        return number;
    }
    default:
        return true; // integers and reals fit every column
    }
}

// The entries are filled by position, and the first four fields are all strings, so swapping two
// of them still compiles but changes the meaning. Only photo_paths_json sets jsonList, as one cell
// there holds several paths.
const QList<FileColumn> &fileColumns(const QString &table)
{
    static const QHash<QString, QList<FileColumn>> map = [] {
        QHash<QString, QList<FileColumn>> m;
        const QString id = QStringLiteral("id");
        m[QStringLiteral("announcements")] = {
            {QStringLiteral("attachment_path"), QStringLiteral("announcement"), id, {}, false}};
        m[QStringLiteral("worker_documents")] = {
            {QStringLiteral("file_path"), QStringLiteral("worker_document"), id, {}, false}};
        m[QStringLiteral("work_orders")] = {
            {QStringLiteral("pdf_path"), QStringLiteral("work_order"), id, {}, false}};
        // Each evidence row can refer to two files, told apart by their kinds. The first takes its
        // id from asset_id with id as fallback; the original names no fallback.
        m[QStringLiteral("work_order_evidence")] = {{QStringLiteral("file_path"),
                                                     QStringLiteral("work_order_evidence"),
                                                     QStringLiteral("asset_id"), id, false},
                                                    {QStringLiteral("original_file_path"),
                                                     QStringLiteral("work_order_evidence_original"),
                                                     QStringLiteral("original_asset_id"),
                                                     {},
                                                     false}};
        m[QStringLiteral("warehouse_catalog_items")] = {
            {QStringLiteral("technical_sheet_path"),
             QStringLiteral("warehouse_technical"),
             id,
             {},
             false},
            {QStringLiteral("safety_sheet_path"),
             QStringLiteral("warehouse_safety"),
             id,
             {},
             false},
            {QStringLiteral("photo_paths_json"), QStringLiteral("warehouse_photo"), id, {}, true}};
        m[QStringLiteral("warehouse_stock_entries")] = {{QStringLiteral("invoice_photo_path"),
                                                         QStringLiteral("warehouse_invoice"),
                                                         id,
                                                         {},
                                                         false}};
        m[QStringLiteral("warehouse_requests")] = {{QStringLiteral("delivery_evidence_path"),
                                                    QStringLiteral("warehouse_delivery_evidence"),
                                                    id,
                                                    {},
                                                    false}};
        m[QStringLiteral("hse_records")] = {
            {QStringLiteral("attachment_path"), QStringLiteral("hse_attachment"), id, {}, false}};
        m[QStringLiteral("chat_messages")] = {
            {QStringLiteral("attachment_path"), QStringLiteral("chat_attachment"), id, {}, false}};
        return m;
    }();
    static const QList<FileColumn> none;
    const auto it = map.constFind(table);
    return it == map.constEnd() ? none : it.value();
}

bool isFileMarker(const QString &value)
{
    return isSyncFileMarker(value.trimmed());
}

QString fileNameOf(const QString &pathOrMarker)
{
    return fileNameFromSyncMarker(pathOrMarker);
}

// A marker keeps the kind and id it already carries, even if the arguments differ, so applying
// this to its own result changes nothing.
QString fileMarker(const QString &kind, const QString &id, const QVariant &stored)
{
    const QString text = isNullValue(stored) ? QString() : toText(stored).trimmed();
    if (text.isEmpty())
        return QStringLiteral("");
    if (isSyncFileMarker(text))
        return text;
    return formatSyncFileMarker(kind, id, fileNameFromPath(text));
}

// A quote inside the name is doubled, as SQL requires: a"b becomes "a""b".
QString quoted(const QString &identifier)
{
    QString escaped = identifier;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The caller must bind exactly count values. Three gives "?, ?, ?", and zero gives empty text.
QString placeholders(int count)
{
    QString text;
    text.reserve(count * 3);
    for (int i = 0; i < count; ++i) {
        if (i)
            text += QStringLiteral(", ");
        text += QLatin1Char('?');
    }
    return text;
}

} // namespace syncmerge

/*
 * Reads evidence photos from database rows, composes the text lines stamped on them, and decides
 * which copy survives a sync merge. fromRow prefers the values recorded with the photo and falls
 * back to those of its order, filling the stamp and its location in place. The lines are then
 * produced from the stamp alone. Merging is separate from all this: the JSON and row overloads
 * each extract a deletion flag and a time text, then hand them to one shared decision, so both
 * forms follow the same rules.
 */
#include "models/work_order_evidence.h"

#include "base/row.h"
#include "models/iso_time.h"
#include "models/record_support.h"

#include <cmath>

namespace {

// Only values held as integers or doubles count. NULL or a number stored as text gives no value
// instead of an error, so a bad coordinate does not stop the photo from loading.
std::optional<double> optionalNumber(const Row &row, const QString &column)
{
    const QVariant v = row.value(column);
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return v.toDouble();
    default:
        return std::nullopt;
    }
}

// The column's text when it holds text, else the fallback column's text, else null.
QString textOrElse(const Row &row, const QString &column, const QString &fallbackColumn)
{
    // The fallback depends on null, not on emptiness: an empty first text is kept.
    const QString first = row.text(column);
    return first.isNull() ? row.text(fallbackColumn) : first;
}

QString orEmpty(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QString twoDigits(int n)
{
    // Pads to at least two digits, so 7 becomes "07".
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Decision shared by the JSON and the row forms.
bool decideMerge(bool incomingDeleted, bool localDeleted, const QString &incomingTime,
                 const QString &localTime, bool canonical)
{
    // When exactly one side is deleted, the times are not consulted. The result is true if the
    // deletion is the incoming one and false if it is the local one, so an older deletion still
    // beats a newer edit.
    if (incomingDeleted != localDeleted)
        return incomingDeleted;
    const auto incomingInstant = parseIsoInstant(incomingTime);
    const auto localInstant = parseIsoInstant(localTime);
    // Sign of incoming against local: 1 is later, 0 equal, -1 earlier. The two returns below let a
    // readable time beat an unreadable one, so both optionals hold a value when they are
    // dereferenced.
    int order = 0;
    if (!incomingInstant && localInstant)
        return false;
    if (incomingInstant && !localInstant)
        return true;
    // With neither time readable, the raw texts are compared character by character. Two rows
    // without any time both give "", which counts as a tie.
    if (!incomingInstant && !localInstant)
        order = QString::compare(incomingTime, localTime, Qt::CaseSensitive);
    else
        order = *incomingInstant < *localInstant ? -1 : (*incomingInstant > *localInstant ? 1 : 0);
    if (order > 0)
        return true;
    // On a tie the caller's flag decides, so the incoming row is taken only when canonical is
    // true.
    if (order == 0)
        return canonical;
    return false;
}

bool jsonDeleted(const nlohmann::ordered_json &row)
{
    // A missing key and a JSON null both mean a live row; any other value, even an empty string,
    // marks it deleted.
    const auto it = row.find("deleted_at");
    return it != row.end() && !it->is_null();
}

QString jsonTimeText(const nlohmann::ordered_json &row)
{
    // The first key that is present and not null wins, so created_at serves only when updated_at
    // has no value. A value that is not a string is serialised, because get<std::string> would
    // throw on it.
    for (const char *key : {"updated_at", "created_at"}) {
        const auto it = row.find(key);
        if (it == row.end() || it->is_null())
            continue;
        if (it->is_string())
            return QString::fromStdString(it->get<std::string>());
        return QString::fromStdString(it->dump());
    }
    return QStringLiteral("");
}

QString rowTimeText(const Row &row)
{
    for (const QString &key : {QStringLiteral("updated_at"), QStringLiteral("created_at")}) {
        if (!row.isNull(key))
            return row.value(key).toString();
    }
    return QStringLiteral("");
}

} // namespace

bool EvidenceLocation::available() const
{
    // Presence is tested before the values are read. The range limits are inclusive, and 0, 0
    // counts as a valid position.
    if (!latitude || !longitude)
        return false;
    const double lat = *latitude;
    const double lon = *longitude;
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90 && lat <= 90 && lon >= -180 &&
           lon <= 180;
}

QString EvidenceLocation::label() const
{
    if (!available())
        return QStringLiteral("GPS: NO DISPONIBLE");
    QString text = QStringLiteral("GPS: ") + QString::number(*latitude, 'f', 5) +
                   QStringLiteral(", ") + QString::number(*longitude, 'f', 5);
    // The accuracy is rounded up, so 4.2 shows as "±5 m" and the stated radius is not understated.
    // The finite test must precede the integer conversion, which is undefined for NaN or infinity.
    if (locationAccuracy && std::isfinite(*locationAccuracy)) {
        text += QStringLiteral(" (±") + QString::number(qint64(std::ceil(*locationAccuracy))) +
                QStringLiteral(" m)");
    }
    return text;
}

QString EvidenceStamp::dateLabel() const
{
    if (!capturedAt)
        return QStringLiteral("FECHA NO REGISTRADA");
    const QDate date = capturedAt->date();
    // The year is cut to two digits, 2024 to 24. Adding 100 before the second remainder keeps a
    // negative year from giving a negative number.
    return twoDigits(date.day()) + QLatin1Char('/') + twoDigits(date.month()) + QLatin1Char('/') +
           twoDigits(((date.year() % 100) + 100) % 100);
}

QStringList EvidenceStamp::lines() const
{
    const QString activityLine =
        activity.trimmed().isEmpty() ? QStringLiteral("ACTIVIDAD SIN NOMBRE") : activity.toUpper();
    const QString placeLine = workLocation.trimmed().isEmpty()
                                  ? QStringLiteral("LUGAR NO REGISTRADO EN LA OT")
                                  : workLocation.toUpper();
    // The list has a fixed length and order because each missing value has its own placeholder
    // text. The phase is not among the lines.
    return {dateLabel(), location.label(), orderLabel, activityLine, placeLine};
}

EvidenceStamp EvidenceStamp::withPhase(const QString &newPhase) const
{
    EvidenceStamp copy = *this;
    copy.phase = newPhase;
    return copy;
}

WorkOrderEvidence WorkOrderEvidence::fromRow(const Row &row)
{
    WorkOrderEvidence evidence;
    evidence.id = requiredText(row, QStringLiteral("id"));
    evidence.workOrderId = requiredText(row, QStringLiteral("work_order_id"));
    evidence.filePath = requiredText(row, QStringLiteral("file_path"));
    evidence.originalFilePath = row.text(QStringLiteral("original_file_path"));
    evidence.createdBy = requiredText(row, QStringLiteral("created_by"));
    evidence.createdByName = orEmpty(row.text(QStringLiteral("created_by_name")));
    // Takes the columns in the same order as rowTimeText, ending in an empty text when both are
    // NULL.
    const QString updatedColumn = row.isNull(QStringLiteral("updated_at"))
                                      ? QStringLiteral("created_at")
                                      : QStringLiteral("updated_at");
    evidence.updatedAt =
        row.isNull(updatedColumn) ? QStringLiteral("") : row.value(updatedColumn).toString();

    EvidenceStamp &stamp = evidence.stamp;
    stamp.phase = requiredText(row, QStringLiteral("phase"));
    const QString captured =
        textOrElse(row, QStringLiteral("captured_at"), QStringLiteral("created_at"));
    // Conversion to local time sets the day that dateLabel prints: 2024-03-01T02:00Z at UTC-5
    // gives 29/02/24. Text that cannot be parsed leaves capturedAt unset.
    if (const auto parsed = parseIsoDateTime(captured))
        stamp.capturedAt = parsed->toLocalTime();
    stamp.orderLabel =
        textOrElse(row, QStringLiteral("photo_order_label"), QStringLiteral("order_label"));
    if (stamp.orderLabel.isNull())
        stamp.orderLabel = QStringLiteral("OT SIN NÚMERO");
    stamp.activity =
        orEmpty(textOrElse(row, QStringLiteral("photo_activity"), QStringLiteral("order_title")));
    stamp.workLocation = orEmpty(
        textOrElse(row, QStringLiteral("photo_work_location"), QStringLiteral("order_location")));

    EvidenceLocation &location = stamp.location;
    location.latitude = optionalNumber(row, QStringLiteral("latitude"));
    location.longitude = optionalNumber(row, QStringLiteral("longitude"));
    location.locationAccuracy = optionalNumber(row, QStringLiteral("location_accuracy"));
    location.locationStatus =
        textOr(row, QStringLiteral("location_status"), QStringLiteral("UNAVAILABLE"));
    if (const auto parsed = parseIsoDateTime(row.text(QStringLiteral("location_recorded_at"))))
        location.locationRecordedAt = *parsed;

    evidence.notes = row.text(QStringLiteral("notes"));
    const qint64 turns = intOr(row, QStringLiteral("quarter_turns"), 0);
    // Brings any stored turn count into 0 to 3. The C++ remainder keeps the sign, so -1 first
    // gives -1, then 3 after adding 4; 5 gives 1. Narrowing to int comes last, when the value is
    // sure to fit.
    evidence.quarterTurns = int(((turns % 4) + 4) % 4);
    evidence.stampVersion = intOr(row, QStringLiteral("stamp_version"), 0);
    return evidence;
}

QString evidencePhaseLabel(const QString &code)
{
    if (code == QLatin1String("BEFORE"))
        return QStringLiteral("ANTES");
    if (code == QLatin1String("DURING"))
        return QStringLiteral("DURANTE");
    if (code == QLatin1String("AFTER"))
        return QStringLiteral("DESPUÉS");
    return code;
}

bool shouldMergeEvidence(const nlohmann::ordered_json &incoming,
                         const nlohmann::ordered_json &local, bool canonical)
{
    return decideMerge(jsonDeleted(incoming), jsonDeleted(local), jsonTimeText(incoming),
                       jsonTimeText(local), canonical);
}

bool shouldMergeEvidence(const Row &incoming, const Row &local, bool canonical)
{
    return decideMerge(!incoming.isNull(QStringLiteral("deleted_at")),
                       !local.isNull(QStringLiteral("deleted_at")), rowTimeText(incoming),
                       rowTimeText(local), canonical);
}

/*
 * Decides whether work-report rows arriving from another node may enter the local database.
 * mergeOperationRow gives one of three answers: true when it has written the change itself, false
 * when the row is turned down, and no value when the decision is left to the caller. Signatures
 * get the longest path: the signed line is rebuilt from the locally stored revision, hashed again
 * and compared, then the drawing and the collector are checked. Those checks read the local
 * database, so a report and its released revision must be stored before their signatures arrive.
 * shouldMergeEvidence is a separate rule that picks between two copies of a row by deletion and
 * time.
 */
#include "data/local_database.h"

#include "base/bounded_json.h"
#include "sync/merge/merge_rules.h"

#include "models/daily_report_revision.h"

#include <QCryptographicHash>

#include <cmath>

namespace syncmerge {

namespace {

// Only a non-null QString is parsed; other variant types, like text the bounded parser discards,
// give no value, so callers need a single test for unusable content.
std::optional<Json> parseJson(const QVariant &value)
{
    if (isNullValue(value) || value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QByteArray utf8 = value.toString().toUtf8();
    Json parsed = parseBoundedJsonOrDiscarded({utf8.constData(), size_t(utf8.size())});
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

// The returned pointer points into the given object, so it is valid only while that object lives
// unchanged. A missing member and one that is not a string both give null.
const Json *stringMember(const Json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return &*it;
}

// The signed part of one person line, or none when the line is unreadable.
std::optional<Json> personContent(const Json &person)
{
    if (!person.is_object())
        return std::nullopt;
    Json content = Json::object();
    // These six members are required as strings; a single missing one makes the whole line
    // unreadable. Members outside the signed set, such as the token, are not copied and so cannot
    // affect the hash.
    for (const char *key : {"user_id", "name", "identity", "role", "start", "end"}) {
        const Json *value = stringMember(person, key);
        if (!value)
            return std::nullopt;
        content[key] = *value;
    }
    // A missing or null break counts as 0, and a fraction is cut toward zero, so 30.7 becomes 30.
    // Any other type makes the line unreadable.
    std::int64_t breakMinutes = 0;
    const auto breakIt = person.find("break_minutes");
    if (breakIt != person.end() && !breakIt->is_null()) {
        if (!breakIt->is_number())
            return std::nullopt;
        const double minutes = breakIt->get<double>();
        if (!std::isfinite(minutes))
            return std::nullopt;
        breakMinutes = breakIt->is_number_float() ? std::int64_t(std::trunc(minutes))
                                                  : breakIt->get<std::int64_t>();
    }
    content["break_minutes"] = breakMinutes;
    const auto leader = person.find("is_leader");
    // Anything but a boolean true, including a missing member or the text "true", counts as not
    // being leader.
    content["is_leader"] = leader != person.end() && leader->is_boolean() && leader->get<bool>();
    const Json *crew = stringMember(person, "crew");
    // The default crew enters the signed content, so a line without a crew yields the same content
    // as one that spells the default out.
    content["crew"] = crew ? *crew : Json("CUADRILLA PRINCIPAL");
    return content;
}

QString textOf(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Whether every column of the incoming row holds the local row's value.
bool sameValues(const Row &local, const Row &incoming)
{
    // Only the incoming columns are walked, so a column that exists just in the local row does not
    // count as a difference.
    for (int i = 0; i < incoming.size(); ++i) {
        const QVariant &value = incoming.values().at(i);
        const QVariant stored = local.value(incoming.columns().at(i));
        if (isNullValue(value) != isNullValue(stored) ||
            (!isNullValue(value) && toText(value) != toText(stored)))
            return false;
    }
    return true;
}

} // namespace

// Accepts 1 to 200 strokes of [x, y] pairs, each coordinate from 0 to 1, and requires a minimum of
// ink. Length is the sum of horizontal and vertical steps: (0.1, 0.1), (0.12, 0.1), (0.12, 0.12)
// gives 0.04 and passes, while three separate dots give 0 and fail.
bool validSignature(const Json &value)
{
    if (!value.is_array() || value.empty() || value.size() > 200)
        return false;
    int points = 0;
    double length = 0;
    for (const Json &stroke : value) {
        if (!stroke.is_array())
            return false;
        double lastX = 0;
        double lastY = 0;
        // Starting afresh with each stroke keeps the jump between two strokes out of the length.
        bool first = true;
        for (const Json &point : stroke) {
            if (!point.is_array() || point.size() != 2)
                return false;
            double xy[2];
            for (int i = 0; i < 2; ++i) {
                if (!point[i].is_number())
                    return false;
                xy[i] = point[i].get<double>();
                if (!std::isfinite(xy[i]) || xy[i] < 0 || xy[i] > 1)
                    return false;
            }
            // The count runs across all strokes, so the cap limits the whole drawing.
            if (++points > 12000)
                return false;
            if (!first)
                length += std::fabs(xy[0] - lastX) + std::fabs(xy[1] - lastY);
            lastX = xy[0];
            lastY = xy[1];
            first = false;
        }
    }
    return points >= 3 && length > 0.03;
}

// Returns whether the incoming copy should win. If just one side is deleted, the deletion wins
// whatever the times say.
bool shouldMergeEvidence(const Row &incoming, const Row &local, bool canonical)
{
    const bool incomingDeleted = !incoming.isNull(QStringLiteral("deleted_at"));
    const bool localDeleted = !local.isNull(QStringLiteral("deleted_at"));
    if (incomingDeleted != localDeleted)
        return incomingDeleted;
    auto timeText = [](const Row &row) {
        QString text = toText(row.value(QStringLiteral("updated_at")));
        if (text.isNull())
            text = toText(row.value(QStringLiteral("created_at")));
        return text.isNull() ? QStringLiteral("") : text;
    };
    const QString a = timeText(incoming);
    const QString b = timeText(local);
    const auto ta = parseInstantMicros(a);
    const auto tb = parseInstantMicros(b);
    int order = 0;
    // A readable time beats an unreadable one. When neither can be parsed, the raw texts are
    // compared instead.
    if (!ta && tb)
        return false;
    if (ta && !tb)
        return true;
    if (!ta && !tb)
        order = a < b ? -1 : (a > b ? 1 : 0);
    else
        order = *ta < *tb ? -1 : (*ta > *tb ? 1 : 0);
    // On a tie the canonical side decides: equal times merge with canonical set and keep the local
    // row without it.
    return order > 0 || (order == 0 && canonical);
}

std::optional<bool> mergeOperationRow(Connection &sql, const QString &table, const Row &row,
                                      bool canonical)
{
    if (table == QLatin1String("vehicle_preoperationals"))
        return mergeVehiclePreoperational(sql, row, canonical);
    const bool revisions = table == QLatin1String("daily_report_revisions");
    const bool signatures = table == QLatin1String("daily_report_signatures");
    if (!revisions && !signatures && table != QLatin1String("daily_work_reports"))
        return std::nullopt;

    const QVariant id = row.value(QStringLiteral("id"));
    const Row local =
        sql.queryOne(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(quoted(table)), {id});
    // The same line signed on two nodes while apart gives two signatures under
    // one id (its token), each kept where it was drawn. The master's copy is
    // the one every node ends with: a canonical merge takes it in place of
    // the local one once it passes the checks of a new signature, while a
    // plain merge never changes a stored signature.
    const bool replacesSignature = signatures && canonical && !local.isEmpty() &&
                                   !sameValues(local, row);
    // Of the rows already stored, only a revision can still change here, and only by gaining its
    // release time. Existing reports and unreplaced signatures stay as they are.
    if (!local.isEmpty() && !replacesSignature) {
        if (!revisions)
            return false;
        if (!local.isNull(QStringLiteral("released_at")))
            return false;
        if (row.isNull(QStringLiteral("released_at")))
            return false;
        // The stored text must match exactly, so a release never attaches to content that differs
        // from the local copy.
        if (toText(local.value(QStringLiteral("content_json"))) !=
            toText(row.value(QStringLiteral("content_json"))))
            return false;
        sql.execute(
            QStringLiteral("UPDATE daily_report_revisions SET released_at = ? WHERE id = ?"),
            {row.value(QStringLiteral("released_at")), id});
        return true;
    }
    if (revisions) {
        // A revision every reader can decode, or none: one unreadable peer
        // revision would break the feed and the report pages of the branch.
        try {
            // Called only for its exception; the decoded revision is dropped.
            DailyReportRevision::fromRow(row);
        } catch (const std::exception &) {
            return false;
        }
        return std::nullopt;
    }
    if (!signatures)
        return std::nullopt;

    // A new signature must prove that it belongs to a released revision, to the
    // right person and to an untouched line. Any unreadable part refuses the
    // row alone: one bad signature never blocks the rest of the snapshot.
    const Row revision = sql.queryOne(
        QStringLiteral(
            "SELECT * FROM daily_report_revisions WHERE id = ? AND released_at IS NOT NULL"),
        {row.value(QStringLiteral("revision_id"))});
    if (revision.isEmpty())
        return false;
    const auto content = parseJson(revision.value(QStringLiteral("content_json")));
    if (!content || !content->is_object())
        return false;
    const auto peopleIt = content->find("people");
    if (peopleIt == content->end() || !peopleIt->is_array())
        return false;
    const QString workerId = toText(row.value(QStringLiteral("worker_id")));
    const QString token = toText(id);
    const Json *person = nullptr;
    std::optional<Json> signedContent;
    // The row's id serves as the token, and both user and token must match one line. An unreadable
    // line met before the match refuses the signature.
    for (const Json &candidate : *peopleIt) {
        auto candidateContent = personContent(candidate);
        if (!candidateContent)
            return false;
        const Json *tokenValue = stringMember(candidate, "token");
        const QString candidateToken = tokenValue ? textOf(*tokenValue) : QStringLiteral("");
        if (textOf((*candidateContent)["user_id"]) == workerId && candidateToken == token) {
            person = &candidate;
            signedContent = std::move(candidateContent);
            break;
        }
    }
    if (!person)
        return false;
    const QString reportId = toText(revision.value(QStringLiteral("report_id")));
    if (toText(row.value(QStringLiteral("report_id"))) != reportId)
        return false;

    // Label, activity and location are required, whereas missing notes are hashed as an empty
    // text.
    const Json *label = stringMember(*content, "order_label");
    const Json *activity = stringMember(*content, "activity");
    const Json *location = stringMember(*content, "location");
    if (!label || !activity || !location)
        return false;
    const Json *notes = stringMember(*content, "notes");
    // The hash is computed from the local revision rather than from anything the incoming row
    // claims about the line.
    const QString hash = dailyPersonHash(reportId, *label, *activity, *location,
                                         notes ? *notes : Json(""), *signedContent);
    if (toText(row.value(QStringLiteral("row_hash"))) != hash)
        return false;

    const auto signature = parseJson(row.value(QStringLiteral("signature_json")));
    if (!signature || !validSignature(*signature))
        return false;

    if (sql.queryOne(QStringLiteral("SELECT 1 FROM daily_work_reports WHERE id = ?"), {reportId})
            .isEmpty())
        return false;

    // The collector must be the worker, the leader of the report's work order, or a leader of the
    // main crew listed in this revision.
    const QString collectedBy = toText(row.value(QStringLiteral("collected_by")));
    if (collectedBy.isEmpty())
        return false;
    if (collectedBy == workerId)
        return std::nullopt;
    // A deleted work order yields no leader here, which leaves the revision's own people as the
    // last way to accept the collector.
    const QVariant leader = sql.scalar(
        QStringLiteral("SELECT w.leader_user_id FROM daily_work_reports r JOIN work_orders w "
                       "ON w.id = r.work_order_id WHERE r.id = ? AND w.deleted_at IS NULL"),
        {reportId});
    if (!isNullValue(leader) && toText(leader) == collectedBy)
        return std::nullopt;
    for (const Json &candidate : *peopleIt) {
        // Unlike the search for the signer, this loop skips unreadable lines and goes on.
        const auto candidateContent = personContent(candidate);
        if (candidateContent && (*candidateContent)["is_leader"].get<bool>() &&
            textOf((*candidateContent)["crew"]) == QLatin1String("CUADRILLA PRINCIPAL") &&
            textOf((*candidateContent)["user_id"]) == collectedBy)
            return std::nullopt;
    }
    return false;
}

} // namespace syncmerge

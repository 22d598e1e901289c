#include "base/bounded_json.h"
#include "data/kept_statements.h"
#include "sync/merge/merge_rules.h"

#include <QSet>

#include <algorithm>
#include <set>
#include <vector>

namespace syncmerge {

namespace {

const QStringList kHseSignatureColumns{
    QStringLiteral("hse_signature_json"), QStringLiteral("hse_signed_at"),
    QStringLiteral("hse_signed_by"), QStringLiteral("hse_signed_name"),
    QStringLiteral("hse_signed_role")};
const QString kHseNotes = QStringLiteral("hse_notes_json");
const QString kUpdatedAt = QStringLiteral("updated_at");

// How far a record has gone: an OPEN record can close, either can be deleted,
// and nothing goes back.
int stage(const Row &row)
{
    if (!isNullValue(row.value(QStringLiteral("deleted_at"))))
        return 2;
    return toText(row.value(QStringLiteral("status"))).trimmed() == QLatin1String("OPEN") ? 0 : 1;
}

// -1, 0 or 1 as the first time is earlier, equal or later; a missing or
// unreadable time is the earliest of all.
int compareTimes(const QVariant &a, const QVariant &b)
{
    const auto ta = parseInstantMicros(a);
    const auto tb = parseInstantMicros(b);
    if (ta && tb)
        return *ta < *tb ? -1 : (*ta > *tb ? 1 : 0);
    if (ta != tb)
        return ta ? 1 : -1;
    const QString sa = toText(a);
    const QString sb = toText(b);
    return sa < sb ? -1 : (sa > sb ? 1 : 0);
}

Json noteList(const QVariant &value)
{
    if (isNullValue(value))
        return Json::array();
    const QString text = toText(value);
    if (text == QLatin1String("[]"))
        return Json::array();
    const QByteArray utf8 = text.toUtf8();
    Json parsed = parseBoundedJsonOrDiscarded({utf8.constData(), size_t(utf8.size())});
    return parsed.is_array() ? parsed : Json::array();
}

std::string noteId(const Json &note)
{
    if (!note.is_object())
        return {};
    const auto it = note.find("id");
    return it != note.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string noteTime(const Json &note)
{
    if (!note.is_object())
        return {};
    const auto it = note.find("created_at");
    return it != note.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The notes of both copies, each id once (the local copy of a note kept),
// oldest first; notes without an id are kept as they come.
Json unitedNotes(const Json &local, const Json &incoming)
{
    Json all = Json::array();
    std::set<std::string> ids;
    for (const Json *list : {&local, &incoming}) {
        for (const Json &note : *list) {
            const std::string id = noteId(note);
            if (!id.empty() && !ids.insert(id).second)
                continue;
            all.push_back(note);
        }
    }
    std::vector<Json> sorted(all.begin(), all.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Json &a, const Json &b) {
        return noteTime(a) < noteTime(b);
    });
    return Json(sorted);
}

// When the copy's last change was HSE's (a signature or a note written at
// its updated_at), its driver content is no newer than its last closing,
// deletion or creation: HSE activity never makes stale content win.
QVariant contentTime(const Row &row, const Json &notes)
{
    const QVariant updated = row.value(kUpdatedAt);
    const std::string updatedText = toText(updated).toStdString();
    bool byHse = !updatedText.empty() &&
                 toText(row.value(QStringLiteral("hse_signed_at"))).toStdString() == updatedText;
    if (!byHse && !updatedText.empty()) {
        for (const Json &note : notes)
            byHse = byHse || noteTime(note) == updatedText;
    }
    if (!byHse)
        return updated;
    QVariant latest = row.value(QStringLiteral("created_at"));
    for (const char *column : {"closed_at", "deleted_at"}) {
        const QVariant value = row.value(QString::fromLatin1(column));
        if (!isNullValue(value) && compareTimes(value, latest) > 0)
            latest = value;
    }
    return latest;
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    if (isNullValue(a) || isNullValue(b))
        return isNullValue(a) == isNullValue(b);
    return a == b || toText(a) == toText(b);
}

} // namespace

std::optional<bool> mergeVehiclePreoperational(Connection &sql, const Row &row, bool canonical)
{
    const QVariant id = row.value(QStringLiteral("id"));
    // Called once per incoming row: the read and the writes below go through
    // statements the connection keeps prepared.
    const Row local =
        queryOneKept(sql, QStringLiteral("SELECT * FROM vehicle_preoperationals WHERE id = ?"), {id});
    if (local.isEmpty())
        return std::nullopt;
    const Json localNotes = noteList(local.value(kHseNotes));
    const Json incomingNotes = noteList(row.value(kHseNotes));

    // The driver's side of the record: the copy further along wins; at the
    // same stage the newer one, and the master's copy on a tie.
    const int stageIn = stage(row);
    const int stageLocal = stage(local);
    bool takeContent = stageIn > stageLocal;
    if (stageIn == stageLocal) {
        const int order = compareTimes(contentTime(row, incomingNotes), contentTime(local, localNotes));
        takeContent = order > 0 || (order == 0 && canonical);
    }
    // The HSE signature as a group, from the later signing.
    const int signedOrder =
        compareTimes(row.value(QStringLiteral("hse_signed_at")), local.value(QStringLiteral("hse_signed_at")));
    const bool takeSignature = signedOrder > 0;

    Row merged = local;
    for (const QString &column : local.columns()) {
        if (column == QLatin1String("id") || !row.contains(column))
            continue;
        if (column == kHseNotes || column == kUpdatedAt)
            continue;
        const bool hseColumn = kHseSignatureColumns.contains(column);
        if (hseColumn ? takeSignature : takeContent)
            merged.set(column, row.value(column));
    }
    if (row.contains(kHseNotes) && local.contains(kHseNotes)) {
        const Json notes = unitedNotes(localNotes, incomingNotes);
        if (notes != localNotes)
            merged.set(kHseNotes, QString::fromStdString(notes.dump()));
    }
    if (row.contains(kUpdatedAt) && compareTimes(row.value(kUpdatedAt), local.value(kUpdatedAt)) > 0)
        merged.set(kUpdatedAt, row.value(kUpdatedAt));

    QStringList sets;
    QVariantList args;
    for (const QString &column : local.columns()) {
        const QVariant value = merged.value(column);
        if (sameValue(value, local.value(column)))
            continue;
        sets.append(quoted(column) + QStringLiteral(" = ?"));
        args.append(value);
    }
    if (sets.isEmpty())
        return false;
    args.append(id);
    executeKept(sql, QStringLiteral("UPDATE vehicle_preoperationals SET %1 WHERE id = ?")
                          .arg(sets.join(QStringLiteral(", "))),
                      args);
    return true;
}

} // namespace syncmerge

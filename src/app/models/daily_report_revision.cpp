/*
 * Reads a saved daily report revision from its database row, writes its content back as JSON, and
 * computes the hash that ties a person's signature to that content. The header texts and the
 * people come out of the JSON column, each person through DailyReportPerson. The hash covers the
 * report id, the header and one person's line, so a change to another person's line leaves it
 * alone. Key order, value types and the compact text form are all part of the hashed bytes.
 */
#include "models/daily_report_revision.h"

#include "base/bounded_json.h"

#include "base/errors.h"
#include "base/row.h"
#include "models/record_support.h"

#include <QCryptographicHash>

namespace {

using Json = nlohmann::ordered_json;

QString contentString(const Json &content, const char *key)
{
    const auto it = content.find(key);
    if (it == content.end() || !it->is_string())
        throw TypeError(QStringLiteral("El contenido del informe no tiene '%1' como texto.")
                            .arg(QString::fromLatin1(key)));
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

DailyReportRevision DailyReportRevision::fromRow(const Row &row)
{
    DailyReportRevision revision;
    revision.id = requiredText(row, QStringLiteral("id"));
    revision.reportId = requiredText(row, QStringLiteral("report_id"));
    revision.createdAt = requiredText(row, QStringLiteral("created_at"));
    revision.createdBy = requiredText(row, QStringLiteral("created_by"));
    revision.releasedAt = nullableText(row, QStringLiteral("released_at"));
    revision.revision = requiredNumberAsInt(row, QStringLiteral("revision"));

    const QString text = requiredText(row, QStringLiteral("content_json"));
    // Broken JSON comes back as a discarded value, not an exception, and has to be caught before
    // the object test below, which would otherwise report it as a wrong type.
    const Json content = parseBoundedJsonOrDiscarded(text.toStdString());
    if (content.is_discarded())
        throw FormatError(QStringLiteral("El contenido del informe diario no es JSON válido."));
    if (!content.is_object())
        throw TypeError(QStringLiteral("El contenido del informe diario no es un objeto."));
    revision.orderLabel = contentString(content, "order_label");
    revision.activity = contentString(content, "activity");
    revision.location = contentString(content, "location");
    // Notes are the one optional header text: missing or null becomes empty, while a number or a
    // list still throws through contentString().
    const auto notes = content.find("notes");
    if (notes == content.end() || notes->is_null())
        revision.notes = QStringLiteral("");
    else
        revision.notes = contentString(content, "notes");
    const auto people = content.find("people");
    if (people == content.end() || !people->is_array())
        throw TypeError(QStringLiteral("El contenido del informe no tiene 'people' como lista."));
    // The stored order of people is kept, and one bad line makes the whole revision fail to load.
    for (const Json &line : *people)
        revision.people.append(DailyReportPerson::fromJson(line));
    return revision;
}

Json DailyReportRevision::contentJson() const
{
    // Keys are stored in the order in which they are assigned here.
    Json json = Json::object();
    json["order_label"] = orderLabel.toStdString();
    json["activity"] = activity.toStdString();
    json["location"] = location.toStdString();
    json["notes"] = notes.toStdString();
    Json lines = Json::array();
    for (const DailyReportPerson &person : people)
        lines.push_back(person.toJson());
    json["people"] = std::move(lines);
    return json;
}

std::string compactJson(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Taking the header as JSON values keeps their types: the number 5 and the text "5" give different
// hashes.
QString dailyPersonHash(const QString &reportId, const Json &orderLabel, const Json &activity,
                        const Json &location, const Json &notes, const Json &signedContent)
{
    // An array fixes each part by its position, and its quoting keeps neighbouring texts apart:
    // "AB","C" and "A","BC" would be the same if simply joined.
    Json input = Json::array();
    input.push_back(reportId.toStdString());
    input.push_back(orderLabel);
    input.push_back(activity);
    input.push_back(location);
    // Null notes hash as empty text, matching what fromRow() makes of them, so both overloads
    // agree.
    input.push_back(notes.is_null() ? Json("") : notes);
    input.push_back(signedContent);
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(compactJson(input)),
                                                        QCryptographicHash::Sha256)
                                   .toHex());
}

QString dailyPersonHash(const QString &reportId, const DailyReportPerson &person,
                        const DailyReportRevision &revision)
{
    return dailyPersonHash(reportId, Json(revision.orderLabel.toStdString()),
                           Json(revision.activity.toStdString()),
                           Json(revision.location.toStdString()),
                           Json(revision.notes.toStdString()), person.content());
}

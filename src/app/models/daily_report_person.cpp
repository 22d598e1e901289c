/*
 * Converts one person's line of a daily report between JSON and a typed record. Reading checks
 * every required key and fills in defaults for optional ones, or throws. Writing has two levels:
 * one without the signature token, which the row hash covers, and one that adds the token for
 * storage.
 */
#include "models/daily_report_person.h"

#include "base/errors.h"

namespace {

using Json = nlohmann::ordered_json;

// The literal key is put into the message, so the error tells which key of the line was at fault.
QString requiredString(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw TypeError(
            QStringLiteral("El dato '%1' falta o no es texto.").arg(QString::fromLatin1(key)));
    return QString::fromStdString(it->get<std::string>());
}

// A missing key and an explicit null both give the fallback; a value of another type still throws
// instead of being replaced.
QString stringOr(const Json &json, const char *key, const QString &fallback)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return fallback;
    if (!it->is_string())
        throw TypeError(QStringLiteral("El dato '%1' no es texto.").arg(QString::fromLatin1(key)));
    return QString::fromStdString(it->get<std::string>());
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

DailyReportPerson DailyReportPerson::fromJson(const Json &json)
{
    if (!json.is_object())
        throw TypeError(QStringLiteral("La línea de la persona no es un objeto."));
    DailyReportPerson person;
    person.userId = requiredString(json, "user_id");
    person.name = requiredString(json, "name");
    person.identity = requiredString(json, "identity");
    person.role = requiredString(json, "role");
    person.start = requiredString(json, "start");
    person.end = requiredString(json, "end");

    // A missing or null break stays at the field's default of 0. A fraction is cut, not rounded,
    // so 30.9 becomes 30, and a number written as text, such as "30", throws.
    const auto minutes = json.find("break_minutes");
    if (minutes != json.end() && !minutes->is_null()) {
        if (minutes->is_number_integer())
            person.breakMinutes = minutes->get<qint64>();
        else if (minutes->is_number_float())
            person.breakMinutes = qint64(minutes->get<double>());
        else
            throw TypeError(QStringLiteral("El dato 'break_minutes' no es un número."));
    }
    const auto leader = json.find("is_leader");
    // The order of the tests matters: the iterator is read only after it is known to point at a
    // value, and get<bool>() runs only on a boolean.
    person.isLeader = leader != json.end() && leader->is_boolean() && leader->get<bool>();
    // The name filled in here is written out again by content(), so it takes part in the row hash
    // like a stored one.
    person.crew = stringOr(json, "crew", QStringLiteral("CUADRILLA PRINCIPAL"));
    person.token = stringOr(json, "token", QStringLiteral(""));
    return person;
}

Json DailyReportPerson::content() const
{
    // Ordered JSON keeps keys as they are inserted, so the order of these assignments is the order
    // in the hashed text. Moving, renaming or adding a key changes the hash of lines already
    // signed.
    Json json = Json::object();
    json["user_id"] = utf8(userId);
    json["name"] = utf8(name);
    json["identity"] = utf8(identity);
    json["role"] = utf8(role);
    json["start"] = utf8(start);
    json["end"] = utf8(end);
    json["break_minutes"] = breakMinutes;
    json["is_leader"] = isLeader;
    json["crew"] = utf8(crew);
    return json;
}

Json DailyReportPerson::toJson() const
{
    // The token is added last and outside content(), so storing a signature leaves the hash it was
    // made for unchanged.
    Json json = content();
    json["token"] = utf8(token);
    return json;
}

// An argument left out keeps the current value, while an empty string replaces it, so passing one
// clears the token. New times or a new break alter content() and with it the row hash; a new token
// does not.
DailyReportPerson DailyReportPerson::copyWith(std::optional<QString> newStart,
                                              std::optional<QString> newEnd,
                                              std::optional<qint64> newBreakMinutes,
                                              std::optional<QString> newToken) const
{
    DailyReportPerson copy = *this;
    if (newStart)
        copy.start = *newStart;
    if (newEnd)
        copy.end = *newEnd;
    if (newBreakMinutes)
        copy.breakMinutes = *newBreakMinutes;
    if (newToken)
        copy.token = *newToken;
    return copy;
}

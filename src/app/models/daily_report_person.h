#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// One person's line of a daily report, with the token of its signature.
struct DailyReportPerson
{
    QString userId;
    QString name;
    QString identity;
    QString role;
    QString start; // "HH:MM"
    QString end;   // "HH:MM"
    qint64 breakMinutes = 0;
    bool isLeader = false;
    QString crew;
    QString token;

    // Raises TypeError when the value is not an object, when one of "user_id",
    // "name", "identity", "role", "start", "end" is missing or not a string, or
    // when an optional key holds a value of another type.
    static DailyReportPerson fromJson(const nlohmann::ordered_json &json);

    // What a signature covers: every key of the line but "token", in the
    // stored order. The row hash is computed over it, key order and value types included.
    nlohmann::ordered_json content() const;
    // content() followed by "token".
    nlohmann::ordered_json toJson() const;

    DailyReportPerson copyWith(std::optional<QString> newStart = std::nullopt,
                               std::optional<QString> newEnd = std::nullopt,
                               std::optional<qint64> newBreakMinutes = std::nullopt,
                               std::optional<QString> newToken = std::nullopt) const;
};

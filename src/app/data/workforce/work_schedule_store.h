#pragma once

#include "data/sqlite.h"

#include <QList>
#include <QString>

#include <optional>

class LocalDatabase;

// The normal work week of a branch: for each weekday (Monday 1 ... Sunday 7)
// whether it is a working day, its start and end time and an optional break.
// A branch gets its default week (Monday to Friday 07:00-16:30, weekend off)
// the first time any of these operations runs for it.
class WorkScheduleStore
{
public:
    explicit WorkScheduleStore(LocalDatabase &db)
        : m_db(db)
    {}

    // Inserts the days of the default week the branch lacks; existing days are
    // never changed. The default rows carry a fixed early time, so any edit of
    // a day, made on any node, is newer than them in the sync merge.
    void ensureDefaultWorkSchedule(const QString &branchId);

    // The seven days of the branch, by weekday.
    QList<Row> getBranchWorkSchedule(const QString &branchId);

    // The day of the week of a calendar day (yyyy-MM-dd). Raises
    // std::invalid_argument "FECHA DE PROGRAMACIÓN INVÁLIDA." for anything else.
    Row getWorkScheduleForDate(const QString &branchId, const QString &day);

    // Saves one day. Times are kept as typed (trimmed); blank ones are NULL and
    // a day off clears all four. Reserved to those who manage the branch.
    void saveBranchWorkDay(const QString &branchId, int weekday, bool isWorking,
                           const QString &startTime, const QString &endTime,
                           const QString &breakStart, const QString &breakEnd);

    // True when the day is not a working day, or the given times (each may be
    // blank) start before or end after the day's schedule, or run backwards.
    bool isOutsideNormalWorkSchedule(const QString &branchId, const QString &day,
                                     const QString &startTime = QString(),
                                     const QString &endTime = QString());

    // Minutes after midnight of "H:MM" or "HH:MM" (blanks around allowed), or
    // nothing when the text is not such a time.
    static std::optional<int> workMinutes(const QString &text);

    // The time the default rows carry.
    static QString defaultRowTime();

private:
    LocalDatabase &m_db;
};

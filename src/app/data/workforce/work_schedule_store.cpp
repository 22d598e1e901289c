/*
 * Keeps one row per branch and weekday for the normal work week and tells whether given times fall
 * outside it. Both read methods first call ensureDefaultWorkSchedule, so a plain read can write
 * rows; the check for outside times goes through the same path. Times are stored as text and
 * become minutes through workMinutes whenever they are compared. Saving validates first, then
 * checks the right to manage the branch, and writes the row and its audit entry in one
 * transaction.
 */
#include "data/workforce/work_schedule_store.h"

#include "data/local_database.h"
#include "data/organization/branch_rights.h"

#include <QDate>
#include <QRegularExpression>

#include <stdexcept>

// The store holds a reference to this database, so it must not outlive it.
WorkScheduleStore LocalDatabase::workSchedule()
{
    return WorkScheduleStore(*this);
}

namespace {

const QString kInvalidDate = QStringLiteral("FECHA DE PROGRAMACIÓN INVÁLIDA.");
const QString kInvalidWeekday = QStringLiteral("DÍA DE LA SEMANA INVÁLIDO.");
const QString kTimesRequired = QStringLiteral("DEFINE LA HORA DE INICIO Y FIN DEL DÍA LABORAL.");
const QString kInvalidRange = QStringLiteral("EL HORARIO LABORAL NO ES VÁLIDO.");
const QString kBreakIncomplete =
    QStringLiteral("DEFINE COMPLETAS LAS HORAS DE INICIO Y FIN DEL DESCANSO.");
const QString kBreakOutside = QStringLiteral("EL DESCANSO DEBE ESTAR DENTRO DEL HORARIO LABORAL.");
const QString kNotAllowed =
    QStringLiteral("NO TIENES PERMISO PARA CONFIGURAR EL HORARIO DE ESTA SUCURSAL.");

// Callers test the result with isNull(), so text of blanks only must come back as a null string,
// not merely an empty one.
QString blankToNull(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QString() : trimmed;
}

} // namespace

QString WorkScheduleStore::defaultRowTime()
{
    // A constant and not the clock, so two nodes that each create the defaults write the same
    // updated_at.
    return QStringLiteral("2000-01-01T00:00:00.000Z");
}

std::optional<int> WorkScheduleStore::workMinutes(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const int hour = match.captured(1).toInt();
    const int minute = match.captured(2).toInt();
    // The pattern caps both parts at two digits but still lets 24:00 or 7:75 through, which this
    // refuses. The latest time is therefore 23:59, or 1439 minutes; "7:00" gives 420 and "16:30"
    // gives 990.
    if (hour > 23 || minute >= 60)
        return std::nullopt;
    return hour * 60 + minute;
}

void WorkScheduleStore::ensureDefaultWorkSchedule(const QString &branchId)
{
    Connection &c = m_db.db();
    // Every day there already: a read, with no write lock taken.
    if (c.scalar(QStringLiteral("SELECT COUNT(DISTINCT weekday) FROM branch_work_schedules "
                                "WHERE branch_id = ? AND weekday BETWEEN 1 AND 7"),
                 {branchId})
            .toInt()
        == 7)
        return;
    Transaction tx(c, !c.inTransaction());
    // OR IGNORE leaves a weekday that already has a row as it is, so a branch with only some days
    // saved gets just the others.
    Statement insert(c, QStringLiteral("INSERT OR IGNORE INTO branch_work_schedules (branch_id, "
                                       "weekday, is_working, start_time, end_time, break_start, "
                                       "break_end, updated_at, updated_by) "
                                       "VALUES (?, ?, ?, ?, ?, NULL, NULL, ?, ?)"));
    const QString actor = m_db.actorId();
    for (int weekday = 1; weekday <= 7; ++weekday) {
        const bool working = weekday <= 5;
        // A SQLite statement that has run must be reset before it takes the next day's values.
        insert.reset();
        insert.bindAll({branchId, weekday, working ? 1 : 0,
                        working ? QStringLiteral("07:00") : QString(),
                        working ? QStringLiteral("16:30") : QString(), defaultRowTime(), actor});
        insert.execute();
    }
    tx.commit();
}

QList<Row> WorkScheduleStore::getBranchWorkSchedule(const QString &branchId)
{
    ensureDefaultWorkSchedule(branchId);
    return m_db.db().query(QStringLiteral("SELECT * FROM branch_work_schedules WHERE branch_id = ? "
                                          "ORDER BY weekday"),
                           {branchId});
}

Row WorkScheduleStore::getWorkScheduleForDate(const QString &branchId, const QString &day)
{
    // Runs before the date is checked, so even a call that then fails on the date leaves the
    // default week in place.
    ensureDefaultWorkSchedule(branchId);
    const QDate date = QDate::fromString(day.trimmed(), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        throw std::invalid_argument(kInvalidDate.toStdString());
    // QDate numbers Monday 1 to Sunday 7, the same numbering the weekday column uses.
    return m_db.db().queryOne(QStringLiteral("SELECT * FROM branch_work_schedules "
                                             "WHERE branch_id = ? AND weekday = ?"),
                              {branchId, date.dayOfWeek()});
}

void WorkScheduleStore::saveBranchWorkDay(const QString &branchId, int weekday, bool isWorking,
                                          const QString &startTime, const QString &endTime,
                                          const QString &breakStart, const QString &breakEnd)
{
    if (weekday < 1 || weekday > 7)
        throw std::invalid_argument(kInvalidWeekday.toStdString());

    // These stay null on a day off, so whatever times the caller sent are neither checked nor
    // stored.
    QString start, end, pauseStart, pauseEnd;
    if (isWorking) {
        start = blankToNull(startTime);
        end = blankToNull(endTime);
        pauseStart = blankToNull(breakStart);
        pauseEnd = blankToNull(breakEnd);
        if (start.isNull() || end.isNull())
            throw RuleError(kTimesRequired);
        const auto startMinutes = workMinutes(start);
        const auto endMinutes = workMinutes(end);
        // The end must be later on the same day: 22:00 to 06:00 is 1320 against 360 and is
        // refused.
        if (!startMinutes || !endMinutes || *startMinutes >= *endMinutes)
            throw RuleError(kInvalidRange);
        // Either both ends of the break are given or neither; one alone is refused.
        if (pauseStart.isNull() != pauseEnd.isNull())
            throw RuleError(kBreakIncomplete);
        if (!pauseStart.isNull()) {
            const auto pauseStartMinutes = workMinutes(pauseStart);
            const auto pauseEndMinutes = workMinutes(pauseEnd);
            // The break may touch the edges of the day. In a day from 07:00 to 16:30 (420 to 990),
            // 12:00 to 13:00 (720 to 780) passes and 16:00 to 17:00 fails, as 1020 is past 990.
            if (!pauseStartMinutes || !pauseEndMinutes || *pauseStartMinutes >= *pauseEndMinutes ||
                *pauseStartMinutes < *startMinutes || *pauseEndMinutes > *endMinutes)
                throw RuleError(kBreakOutside);
        }
    }
    branch_rights::requireBranchManager(m_db, branchId, kNotAllowed);

    Connection &c = m_db.db();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    // Works whether or not the day has a row yet; the upsert relies on branch and weekday being
    // unique together.
    c.execute(QStringLiteral("INSERT INTO branch_work_schedules (branch_id, weekday, is_working, "
                             "start_time, end_time, break_start, break_end, updated_at, "
                             "updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT(branch_id, weekday) DO UPDATE SET "
                             "is_working = excluded.is_working, start_time = excluded.start_time, "
                             "end_time = excluded.end_time, break_start = excluded.break_start, "
                             "break_end = excluded.break_end, updated_at = excluded.updated_at, "
                             "updated_by = excluded.updated_by"),
              {branchId, weekday, isWorking ? 1 : 0, start, end, pauseStart, pauseEnd,
               LocalDatabase::now(), actor});
    const QString description =
        isWorking ? QStringLiteral("ACTUALIZÓ EL HORARIO NORMAL DEL DÍA %1 A %2–%3.")
                        .arg(QString::number(weekday), start, end)
                  : QStringLiteral("MARCÓ EL DÍA %1 COMO NO LABORABLE EN EL HORARIO NORMAL.")
                        .arg(weekday);
    // The table has no single id in use here, so the entry is keyed by branch and weekday, as in
    // "branch:3" for Wednesday.
    m_db.audit(QStringLiteral("UPDATE"), description,
               branchId + QLatin1Char(':') + QString::number(weekday),
               QStringLiteral("WORK_SCHEDULE"));
    tx.commit();
}

bool WorkScheduleStore::isOutsideNormalWorkSchedule(const QString &branchId, const QString &day,
                                                    const QString &startTime,
                                                    const QString &endTime)
{
    const Row schedule = getWorkScheduleForDate(branchId, day);
    if (schedule.integer(QStringLiteral("is_working")) != 1)
        return true;
    const auto dayStart = workMinutes(schedule.text(QStringLiteral("start_time")));
    const auto dayEnd = workMinutes(schedule.text(QStringLiteral("end_time")));
    // A working day whose stored times can't be read gives nothing to compare with, so it counts
    // as not outside.
    if (!dayStart || !dayEnd)
        return false;
    const auto start = workMinutes(startTime);
    const auto end = workMinutes(endTime);
    // A blank or unreadable time skips its own check. With a 07:00 start, 06:30 (390 against 420)
    // is outside while exactly 07:00 is not.
    if (start && *start < *dayStart)
        return true;
    if (end && *end > *dayEnd)
        return true;
    // Reached when both times fit the day; equal or reversed ones, such as 10:00 to 09:00, still
    // count as outside.
    return start && end && *start >= *end;
}

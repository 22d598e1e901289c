/*
 * Checks the branch work schedule store by calling it and then comparing returned values, stored
 * rows and audit entries with what is expected. A branch starts without schedule rows; asking for
 * its week fills in seven default days, and saving a day replaces one of them after its times and
 * the user's rights are checked. Rows are addressed by branch and weekday, with 1 for Monday and 7
 * for Sunday, and their audit entries by the two joined with a colon. Refusals are caught by two
 * fixture helpers, one per kind of error, which hand back the message, or an empty string when the
 * call went through.
 */
#include "data/organization/organization_fixture.h"
#include "data/workforce/work_schedule_store.h"

namespace {

class WorkScheduleStoreTest : public OrganizationTest
{
protected:
    // Signing in comes last, so each test body starts as super administrator and a test about
    // rights has to switch users itself.
    void SetUp() override
    {
        OrganizationTest::SetUp();
        companyId = makeCompany();
        branchId = makeBranch(companyId, QStringLiteral("Norte"));
        otherBranchId = makeBranch(companyId, QStringLiteral("Sur"));
        signInSuperAdmin();
    }

    WorkScheduleStore schedule() { return store().workSchedule(); }

    // Reads the table directly, because the store's own reads can insert default rows and would
    // blur what a save really left.
    Row day(int weekday)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM branch_work_schedules "
                                             "WHERE branch_id = ? AND weekday = ?"),
                              {branchId, weekday});
    }

    QString companyId, branchId, otherBranchId;
};

TEST_F(WorkScheduleStoreTest, DefaultWeekIsWrittenOnceWithAnEarlyTime)
{
    const QList<Row> week = schedule().getBranchWorkSchedule(branchId);
    // A shorter list must stop the test here, since the loop below indexes seven entries.
    ASSERT_EQ(week.size(), 7);
    for (int i = 0; i < 7; ++i) {
        const Row &row = week.at(i);
        EXPECT_EQ(row.integer(QStringLiteral("weekday")), i + 1);
        // Index 4 is Friday, the last working day; index 5 is Saturday, where the day off begins.
        const bool working = i < 5;
        EXPECT_EQ(row.integer(QStringLiteral("is_working")), working ? 1 : 0);
        EXPECT_EQ(row.text(QStringLiteral("start_time")),
                  working ? QStringLiteral("07:00") : QString());
        EXPECT_EQ(row.text(QStringLiteral("end_time")),
                  working ? QStringLiteral("16:30") : QString());
        EXPECT_TRUE(row.isNull(QStringLiteral("break_start")));
        // Default rows carry one fixed time instead of the moment of writing, so a day somebody
        // edited can be told from an untouched one.
        EXPECT_EQ(row.text(QStringLiteral("updated_at")), WorkScheduleStore::defaultRowTime());
    }
    // An edited day is not rewritten by later reads.
    schedule().saveBranchWorkDay(branchId, 1, true, QStringLiteral("06:00"),
                                 QStringLiteral("15:00"), QString(), QString());
    // Both calls may fill in defaults, and both meet an edited day: 2024-01-01 is a Monday,
    // weekday 1. They may add missing days but must leave 06:00 in place.
    schedule().ensureDefaultWorkSchedule(branchId);
    schedule().getWorkScheduleForDate(branchId, QStringLiteral("2024-01-01"));
    EXPECT_EQ(day(1).text(QStringLiteral("start_time")), QStringLiteral("06:00"));
    // Seven rows after repeated reads and one save show that the save replaced Monday instead of
    // adding an eighth row.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM branch_work_schedules "
                                          "WHERE branch_id = ?"),
                           {branchId})
                  .toInt(),
              7);
    // Defaults write no audit row.
    EXPECT_EQ(auditFor(branchId + QStringLiteral(":2")).size(), 0);
}

TEST_F(WorkScheduleStoreTest, SavingADayChecksItsTimes)
{
    // A case fails in at most one of two ways: a broken rule about the times, or an argument that
    // names no weekday.
    struct Case
    {
        const char *label;
        int weekday;
        bool working;
        QString start, end, breakStart, breakEnd;
        QString ruleError;     // empty: accepted
        QString argumentError; // empty: none
    };
    const QString outside = QStringLiteral("EL DESCANSO DEBE ESTAR DENTRO DEL HORARIO LABORAL.");
    const QString invalid = QStringLiteral("EL HORARIO LABORAL NO ES VÁLIDO.");
    // The break limits are inclusive: 07:00–16:30 fits a day of the same hours, while a start at
    // 06:30 does not. A blank end counts as missing, not as malformed. Weekday 0 comes with blank
    // times and still yields the weekday message, so the weekday is checked before the times.
    const QList<Case> cases = {
        {"break inside", 1, true, "07:00", "16:30", "12:00", "13:00", {}, {}},
        {"break before the start", 1, true, "07:00", "16:30", "06:30", "07:30", outside, {}},
        {"break after the end", 1, true, "07:00", "16:30", "16:00", "17:00", outside, {}},
        {"break the whole day", 1, true, "07:00", "16:30", "07:00", "16:30", {}, {}},
        {"break backwards", 1, true, "07:00", "16:30", "13:00", "12:00", outside, {}},
        {"equal times", 2, true, "16:30", "16:30", "", "", invalid, {}},
        {"no colon", 2, true, "0700", "16:30", "", "", invalid, {}},
        {"hour 24", 2, true, "07:00", "24:00", "", "", invalid, {}},
        {"missing end", 2, true, "07:00", " ", "", "", "DEFINE LA HORA DE INICIO Y FIN DEL DÍA LABORAL.", {}},
        {"half a break", 3, true, "07:00", "16:30", "12:00", "",
         "DEFINE COMPLETAS LAS HORAS DE INICIO Y FIN DEL DESCANSO.", {}},
        {"weekday 0", 0, true, "", "", "", "", {}, "DÍA DE LA SEMANA INVÁLIDO."},
        {"weekday 8", 8, false, "07:00", "16:30", "", "", {}, "DÍA DE LA SEMANA INVÁLIDO."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The row count is appended so that a refused save which had already inserted schedule
        // rows would change the compared text.
        const QString before = snapshot() + QString::number(count(QStringLiteral("branch_work_schedules")));
        const auto save = [&] {
            schedule().saveBranchWorkDay(branchId, c.weekday, c.working, c.start, c.end,
                                         c.breakStart, c.breakEnd);
        };
        if (!c.argumentError.isEmpty()) {
            EXPECT_EQ(argumentFailure(save), c.argumentError);
            continue;
        }
        const QString failure = ruleFailure(save);
        EXPECT_EQ(failure, c.ruleError);
        if (!failure.isEmpty())
            EXPECT_EQ(snapshot() + QString::number(count(QStringLiteral("branch_work_schedules"))),
                      before);
    }
    // Two cases are accepted, both on day 1: the first stores 12:00–13:00 and the whole-day break
    // then replaces it. The backwards break tried afterwards must not have touched that.
    EXPECT_EQ(day(1).text(QStringLiteral("break_start")), QStringLiteral("07:00"));
    EXPECT_EQ(day(1).text(QStringLiteral("break_end")), QStringLiteral("16:30"));
}

TEST_F(WorkScheduleStoreTest, TimesAreStoredAsTypedAndADayOffClearsThem)
{
    // Times are trimmed but not padded, so " 7:00 " is kept as 7:00 and not 07:00. A blank break
    // start with a null break end counts as no break, not as half of one.
    schedule().saveBranchWorkDay(branchId, 4, true, QStringLiteral(" 7:00 "),
                                 QStringLiteral("16:30"), QStringLiteral(" "), QString());
    Row thursday = day(4);
    EXPECT_EQ(thursday.text(QStringLiteral("start_time")), QStringLiteral("7:00"));
    EXPECT_TRUE(thursday.isNull(QStringLiteral("break_start")));
    EXPECT_NE(thursday.text(QStringLiteral("updated_at")), WorkScheduleStore::defaultRowTime());
    QList<Row> audit = auditFor(branchId + QStringLiteral(":4"));
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit.at(0).text(QStringLiteral("entity_type")), QStringLiteral("WORK_SCHEDULE"));
    EXPECT_EQ(audit.at(0).text(QStringLiteral("description")),
              QStringLiteral("ACTUALIZÓ EL HORARIO NORMAL DEL DÍA 4 A 7:00–16:30."));

    // The times passed here are valid on purpose: a day off must drop them, not keep them for
    // later.
    schedule().saveBranchWorkDay(branchId, 4, false, QStringLiteral("07:00"),
                                 QStringLiteral("16:30"), QStringLiteral("12:00"),
                                 QStringLiteral("13:00"));
    thursday = day(4);
    EXPECT_EQ(thursday.integer(QStringLiteral("is_working")), 0);
    for (const char *column : {"start_time", "end_time", "break_start", "break_end"})
        EXPECT_TRUE(thursday.isNull(QString::fromLatin1(column))) << column;
    audit = auditFor(branchId + QStringLiteral(":4"));
    // The second save adds an audit row and leaves the first, in writing order, so index 1 is the
    // newer one.
    ASSERT_EQ(audit.size(), 2);
    EXPECT_EQ(audit.at(1).text(QStringLiteral("description")),
              QStringLiteral("MARCÓ EL DÍA 4 COMO NO LABORABLE EN EL HORARIO NORMAL."));
    // No sync queue row: the rows travel by their natural key in snapshots.
    EXPECT_EQ(queueFor(branchId + QStringLiteral(":4")).size(), 0);
}

TEST_F(WorkScheduleStoreTest, OnlyBranchManagersSaveADay)
{
    // This worker belongs to the very branch he tries to change, so membership alone gives no
    // right to save.
    signInAs(QStringLiteral("intruso"), QStringLiteral("WORKER"), branchId);
    EXPECT_EQ(ruleFailure([&] {
                  schedule().saveBranchWorkDay(branchId, 1, true, QStringLiteral("07:00"),
                                               QStringLiteral("16:00"), {}, {});
              }),
              QStringLiteral("NO TIENES PERMISO PARA CONFIGURAR EL HORARIO DE ESTA SUCURSAL."));
    // The right role in the wrong branch is refused too; just the fact of a refusal is checked
    // here, not its wording.
    signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranchId);
    EXPECT_FALSE(ruleFailure([&] {
                     schedule().saveBranchWorkDay(branchId, 1, true, QStringLiteral("07:00"),
                                                  QStringLiteral("16:00"), {}, {});
                 }).isEmpty());
    signInAs(QStringLiteral("admin-norte"), QStringLiteral("SECTION_ADMIN"), branchId);
    EXPECT_EQ(ruleFailure([&] {
                  schedule().saveBranchWorkDay(branchId, 1, true, QStringLiteral("07:00"),
                                               QStringLiteral("16:00"), {}, {});
              }),
              QString());
}

TEST_F(WorkScheduleStoreTest, DayOfADateAndTimesOutsideTheSchedule)
{
    // 2024-01-06 is a Saturday, hence 6.
    EXPECT_EQ(schedule()
                  .getWorkScheduleForDate(branchId, QStringLiteral("2024-01-06"))
                  .integer(QStringLiteral("weekday")),
              6);
    // One date has the right form but does not exist, one is written day first, and one is empty;
    // none may fall back to some weekday.
    for (const QString &bad : {QStringLiteral("2024-02-30"), QStringLiteral("06/01/2024"),
                               QStringLiteral("")})
        EXPECT_EQ(argumentFailure([&] { schedule().getWorkScheduleForDate(branchId, bad); }),
                  QStringLiteral("FECHA DE PROGRAMACIÓN INVÁLIDA."))
            << bad.toStdString();

    struct Case
    {
        const char *day;
        const char *start;
        const char *end;
        bool outside;
    };
    // No day is saved in this test, so Monday has the default 07:00–16:30. 08:00–12:00 lies inside
    // it; 06:00 starts too early, 17:00 ends too late, and 10:00–08:00 runs backwards and counts
    // as outside. Without times the day alone decides: Saturday is outside, Monday is not. An
    // unreadable start beside a valid end is not reported as outside.
    const QList<Case> cases = {
        {"2024-01-06", "08:00", "12:00", true}, // Saturday off
        {"2024-01-06", "", "", true},
        {"2024-01-01", "06:00", "10:00", true}, // Monday
        {"2024-01-01", "08:00", "12:00", false},
        {"2024-01-01", "10:00", "08:00", true},
        {"2024-01-01", "", "", false},
        {"2024-01-01", "08:00", "17:00", true},
        {"2024-01-01", "garbage", "16:30", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(schedule().isOutsideNormalWorkSchedule(branchId, QString::fromLatin1(c.day),
                                                         QString::fromLatin1(c.start),
                                                         QString::fromLatin1(c.end)),
                  c.outside)
            << c.day << ' ' << c.start << '-' << c.end;
}

TEST_F(WorkScheduleStoreTest, TimeOfDayParsing)
{
    // The result is minutes since midnight: 7 × 60 = 420 and 23 × 60 + 59 = 1439. A single-digit
    // hour and outer spaces are accepted, a single-digit minute is not, and 24:00 gives no value
    // instead of 1440.
    const QList<std::pair<QString, std::optional<int>>> cases = {
        {QStringLiteral("7:00"), 420},       {QStringLiteral(" 07:00 "), 420},
        {QStringLiteral("23:59"), 1439},     {QStringLiteral("24:00"), std::nullopt},
        {QStringLiteral("7:0"), std::nullopt}, {QStringLiteral("07:60"), std::nullopt},
        {QStringLiteral(""), std::nullopt},   {QStringLiteral("7h00"), std::nullopt},
    };
    for (const auto &[text, minutes] : cases)
        EXPECT_EQ(WorkScheduleStore::workMinutes(text), minutes) << text.toStdString();
}

} // namespace

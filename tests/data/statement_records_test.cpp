// Records read straight from a statement must equal the records read from its
// Rows, value for value, and refuse the same bad values.

#include "base/errors.h"
#include "data/sqlite.h"
#include "data/statement_row.h"
#include "models/program_entry.h"
#include "models/record_support.h"
#include "models/work_order.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

namespace {

// Flattens an order into one string, so two readings compare with a single text equality and a
// failure prints both in full. A field missing from this list goes unchecked, so a field added to
// the record has to be added here too.
QString described(const WorkOrder &o)
{
    // join writes nothing for a null text and nothing for an empty one, so the joined part alone
    // cannot tell them apart. The digits after "nulls:" can: an officialNumber that is null puts 1
    // first, an empty one puts 0.
    return QStringList{o.id, o.branchId, o.internalCode, o.officialNumber, o.type, o.title,
                       o.description, o.location, o.status, o.pdfPath, o.leaderUserId,
                       o.leaderName, o.startDate, o.endDate, o.startTime, o.endTime,
                       QString::number(o.memberCount), o.createdAt, o.crewId,
                       QString::number(o.progressPercent), o.startedAt}
               .join(QLatin1Char('|')) +
           // null and empty texts differ
           QStringLiteral("|nulls:") + QString::number(o.officialNumber.isNull()) +
           QString::number(o.description.isNull()) + QString::number(o.location.isNull()) +
           QString::number(o.leaderName.isNull()) + QString::number(o.startedAt.isNull());
}

// The overload for programme entries, chosen by the type that expectSameReading passes. Both
// overloads stand above the template because its unqualified call finds functions of this unnamed
// namespace only if they are declared before it.
QString described(const ProgramEntry &e)
{
    return QStringList{e.workOrderId, e.workOrderLabel, e.title, e.location, e.startTime,
                       e.endTime, e.crewName, e.crewType, e.userId, e.workerName,
                       e.jobRoleName, e.extraordinaryGroupId, e.vehicleCode,
                       QString::number(e.isLeader)}
               .join(QLatin1Char('|')) +
           QStringLiteral("|nulls:") + QString::number(e.location.isNull()) +
           QString::number(e.jobRoleName.isNull()) + QString::number(e.vehicleCode.isNull()) +
           QString::number(e.extraordinaryGroupId.isNull());
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and
// database file and creates the table it needs.
class StatementRecordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp here, before a database is opened in a folder that does not
        // exist, and GoogleTest then skips the test body.
        ASSERT_TRUE(folder.isValid());
        c.open(folder.filePath(QStringLiteral("records.db")));
    }

    // Each row's record read both ways: the two descriptions, or the error
    // texts when reading raises.
    template <typename Record> void expectSameReading(const QString &sql)
    {
        // One entry per row, in row order. This list is the reference that the direct reading is
        // compared with.
        QStringList fromRows;
        {
            // The block ends this statement before the same SQL is prepared again below, so the
            // two readings never overlap.
            Statement statement(c, sql);
            while (statement.step()) {
                // The try sits inside the loop, so a TypeError costs one entry and the next row is
                // still read. Any other exception leaves the helper and fails the test.
                try {
                    fromRows.append(described(Record::fromRow(statement.row())));
                } catch (const TypeError &error) {
                    // The error takes the row's place in the list, so both readers must refuse the
                    // same row with the same text.
                    fromRows.append(QStringLiteral("TypeError: ") + errorMessage(error));
                }
            }
        }
        QStringList fromStatement;
        Statement statement(c, sql);
        // One StatementRow serves the whole loop and does the stepping itself. Anything it wrongly
        // carried over from a refused row would show in the entries after it.
        StatementRow row(statement);
        while (row.step()) {
            try {
                fromStatement.append(described(Record::fromStatement(row)));
            } catch (const TypeError &error) {
                fromStatement.append(QStringLiteral("TypeError: ") + errorMessage(error));
            }
        }
        // Two empty lists are equal, so without this check a query that returns no rows would
        // pass.
        EXPECT_FALSE(fromRows.isEmpty());
        EXPECT_EQ(fromStatement, fromRows);
    }

    // Members are destroyed in reverse order, so the connection declared after the folder is gone
    // before the folder is removed with the database file in it.
    QTemporaryDir folder;
    Connection c;
};

// Rows of every shape a reader meets: NULL and empty texts, lower case,
// accents, a real where an integer is kept, a missing optional column, and
// bad values (a NULL required text, a number where a text goes, a text where
// a number goes) between good rows, so a failed row does not upset the next.
TEST_F(StatementRecordsTest, WorkOrdersReadTheSameFromTheStatement)
{
    const QString columns = QStringLiteral(
        "id, branch_id, internal_code, official_number, type, title, description, location, "
        "status, pdf_path, leader_user_id, start_date, end_date, start_time, end_time, "
        "created_at, crew_id, progress_percent, started_at, leader_name, member_count");
    // The columns have no declared type, so SQLite stores each value as it is given. With a TEXT
    // column the 5 in official_number would become '5' and the bad value would be lost.
    c.exec(QStringLiteral("CREATE TABLE o (") + columns + QStringLiteral(")"));
    // Order 'c' lacks its internal_code, 'd' has the number 5 as official_number and 'e' has
    // 'mucho' as progress_percent. Order 'f' comes after all three to show that reading recovers.
    c.exec(QStringLiteral(
        "INSERT INTO o VALUES "
        "('a', 'b', 'OTP-1', NULL, 'PREVENTIVE', 'cambio de poste', NULL, NULL, 'ASSIGNED', NULL, "
        " NULL, NULL, NULL, NULL, NULL, '2026-01-01T00:00:00.000Z', NULL, 0, NULL, NULL, 0), "
        "('b', 'b', 'OTP-2', '', 'CORRECTIVE', 'Línea ñandú', '', 'vía sur', 'IN_PROGRESS', '', "
        " 'u1', '2026-01-02', '2026-01-03', '07:00', '16:00', '2026-01-02T00:00:00.000Z', 'c1', "
        " 42.9, '2026-01-02T07:00:00.000Z', 'ana pérez', 3), "
        "('c', 'b', NULL, '77', 'PREVENTIVE', 'X', NULL, NULL, 'ASSIGNED', NULL, NULL, NULL, NULL, "
        " NULL, NULL, '2026-01-04T00:00:00.000Z', NULL, 0, NULL, NULL, 0), "
        "('d', 'b', 'OTP-4', 5, 'PREVENTIVE', 'X', NULL, NULL, 'ASSIGNED', NULL, NULL, NULL, NULL, "
        " NULL, NULL, '2026-01-05T00:00:00.000Z', NULL, 0, NULL, NULL, 0), "
        "('e', 'b', 'OTP-5', NULL, 'PREVENTIVE', 'X', NULL, NULL, 'ASSIGNED', NULL, NULL, NULL, "
        " NULL, NULL, NULL, '2026-01-06T00:00:00.000Z', NULL, 'mucho', NULL, NULL, 0), "
        "('f', 'b', 'OTP-6', '88', 'SUPPORT', 'apoyo', 'texto', 'norte', 'CLOSED', '/a.pdf', 'u2', "
        " NULL, NULL, NULL, '18:00', '2026-01-07T00:00:00.000Z', NULL, NULL, NULL, 'luis', 1)"));
    // What is checked is agreement, not a fixed result: 42.9 may be read in whatever way, as long
    // as both readers give the same. ORDER BY keeps the entries of both lists in step.
    expectSameReading<WorkOrder>(QStringLiteral("SELECT ") + columns +
                                 QStringLiteral(" FROM o ORDER BY rowid"));
    // Without the optional columns the readers fall back alike.
    expectSameReading<WorkOrder>(
        QStringLiteral("SELECT id, branch_id, internal_code, type, title, status, created_at "
                       "FROM o ORDER BY rowid"));
    // Without a required column both refuse.
    expectSameReading<WorkOrder>(QStringLiteral("SELECT id, branch_id FROM o"));
}

TEST_F(StatementRecordsTest, ProgrammeEntriesReadTheSameFromTheStatement)
{
    const QString columns = QStringLiteral(
        "program_id, program_date, status, work_order_id, official_number, internal_code, title, "
        "location, start_date, end_date, start_time, end_time, crew_name, crew_type, user_id, "
        "worker_name, job_role_name, extraordinary_group_id, vehicle_item_id, vehicle_code, "
        "is_leader");
    c.exec(QStringLiteral("CREATE TABLE e (") + columns + QStringLiteral(")"));
    // Row four has a NULL status, row five the number 3 as start_date and row six 'si' as
    // is_leader. described does not print status or start_date, so a difference there shows only
    // through an error text. The first three rows vary official_number between NULL, spaces and
    // '501', and the vehicle code between NULL, padded and blank.
    c.exec(QStringLiteral(
        "INSERT INTO e VALUES "
        "('p', '2026-01-01', 'PUBLISHED', 'w1', NULL, 'OTP-1', 'cambio', NULL, NULL, NULL, NULL, "
        " NULL, 'luis jefe', 'PRIMARY', 'u1', 'luis jefe', NULL, NULL, NULL, NULL, 1), "
        "('p', '2026-01-01', 'PUBLISHED', 'w1', '  ', 'OTP-1', 'Vía ñ', 'sur', '2026-01-01', "
        " '2026-01-02', '07:00', '16:00', 'apoyo', 'SUPPORT', 'u2', 'ana', 'liniero', 'g1', 'v1', "
        " '  abc-12 ', 0), "
        "('p', '2026-01-01', 'PUBLISHED', 'w1', '501', 'OTP-1', 'x', '', NULL, NULL, NULL, NULL, "
        " 'g', 'EXTRAORDINARY', 'u3', 'beto', '', 'g1', 'v1', '   ', 1.0), "
        "('p', '2026-01-01', NULL, 'w1', NULL, 'OTP-1', 'x', NULL, NULL, NULL, NULL, NULL, "
        " 'g', 'PRIMARY', 'u4', 'caro', NULL, NULL, NULL, NULL, 0), "
        "('p', '2026-01-01', 'PUBLISHED', 'w1', NULL, 'OTP-1', 'x', NULL, 3, NULL, NULL, NULL, "
        " 'g', 'PRIMARY', 'u5', 'dora', NULL, NULL, NULL, NULL, 0), "
        "('p', '2026-01-01', 'PUBLISHED', 'w1', NULL, 'OTP-1', 'x', NULL, NULL, NULL, NULL, NULL, "
        " 'g', 'PRIMARY', 'u6', 'eva', NULL, NULL, NULL, NULL, 'si'), "
        "('p', '2026-01-01', 'PUBLISHED', 'w2', NULL, 'OTP-2', 'y', NULL, NULL, NULL, NULL, NULL, "
        " 'g', 'PRIMARY', 'u7', 'fer', NULL, NULL, NULL, NULL, NULL)"));
    expectSameReading<ProgramEntry>(QStringLiteral("SELECT ") + columns +
                                    QStringLiteral(" FROM e ORDER BY rowid"));
}

} // namespace

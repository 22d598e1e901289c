// Records read straight from a statement must equal the records read from its
// Rows, value for value, and refuse the same bad values.

#include "data/errors.h"
#include "data/sqlite.h"
#include "models/record_support.h"
#include "models/work_order.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

namespace {

QString described(const WorkOrder &o)
{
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

class StatementRecordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        c.open(folder.filePath(QStringLiteral("records.db")));
    }

    // Each row's record read both ways: the two descriptions, or the error
    // texts when reading raises.
    template <typename Record> void expectSameReading(const QString &sql)
    {
        QStringList fromRows;
        {
            Statement statement(c, sql);
            while (statement.step()) {
                try {
                    fromRows.append(described(Record::fromRow(statement.row())));
                } catch (const TypeError &error) {
                    fromRows.append(QStringLiteral("TypeError: ") + errorMessage(error));
                }
            }
        }
        QStringList fromStatement;
        Statement statement(c, sql);
        StatementRow row(statement);
        while (row.step()) {
            try {
                fromStatement.append(described(Record::fromStatement(row)));
            } catch (const TypeError &error) {
                fromStatement.append(QStringLiteral("TypeError: ") + errorMessage(error));
            }
        }
        EXPECT_FALSE(fromRows.isEmpty());
        EXPECT_EQ(fromStatement, fromRows);
    }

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
    c.exec(QStringLiteral("CREATE TABLE o (") + columns + QStringLiteral(")"));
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
    expectSameReading<WorkOrder>(QStringLiteral("SELECT ") + columns +
                                 QStringLiteral(" FROM o ORDER BY rowid"));
    // Without the optional columns the readers fall back alike.
    expectSameReading<WorkOrder>(
        QStringLiteral("SELECT id, branch_id, internal_code, type, title, status, created_at "
                       "FROM o ORDER BY rowid"));
    // Without a required column both refuse.
    expectSameReading<WorkOrder>(QStringLiteral("SELECT id, branch_id FROM o"));
}

} // namespace

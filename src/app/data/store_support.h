#pragma once

// Small helpers shared by the organisation, personnel and job structure stores.

#include "base/errors.h"
#include "data/local_database.h"
#include "data/sqlite.h"
#include "data/statement_row.h"
#include "models/record_support.h"

#include <QList>
#include <QString>
#include <QVariantList>

namespace store_support {

// The calendar day (yyyy-MM-dd) of a stored time.
inline QString today(const QString &now)
{
    return now.left(10);
}

// Any user, of any role and state, whose user name (ASCII case folded) or
// identity number is the given identity, other than the excepted user.
inline bool identityTaken(Connection &c, const QString &identity, const QString &exceptUserId)
{
    return c.queryOne(QStringLiteral("SELECT 1 AS taken FROM users WHERE id IS NOT ? "
                                     "AND (lower(username) = lower(?) OR identity_number = ?) "
                                     "LIMIT 1"),
                      {exceptUserId, identity, identity})
               .size() > 0;
}

// The one row the query finds; raises RuleError(missingMessage) when there is none.
inline Row requireRow(Connection &c, const QString &sql, const QVariantList &args,
                      const QString &missingMessage)
{
    Row row = c.queryOne(sql, args);
    if (row.isEmpty())
        throw RuleError(missingMessage);
    return row;
}

// Every row read into its record, in the order of the query.
template <typename Record> QList<Record> recordsFromRows(const QList<Row> &rows)
{
    QList<Record> records;
    records.reserve(rows.size());
    for (const Row &row : rows)
        records.append(Record::fromRow(row));
    return records;
}

// The query's rows read straight into their records, in the order of the
// query, without a Row for each: for the lists of thousands of records.
template <typename Record>
QList<Record> readRecords(Connection &c, const QString &sql, const QVariantList &args = {})
{
    Statement statement(c, sql);
    statement.bindAll(args);
    StatementRow row(statement);
    QList<Record> records;
    while (row.step())
        records.append(Record::fromStatement(row));
    return records;
}

// The audit row of a change and its row in the sync queue, for an entity the
// audit and the queue name by the same type and the same operation.
inline void recordChange(LocalDatabase &db, const QString &operation, const QString &description,
                         const QString &entityId, const QString &entityType,
                         const QString &previousValue = QString(),
                         const QString &newValue = QString())
{
    db.audit(operation, description, entityId, entityType, previousValue, newValue);
    db.queue(entityType, entityId, operation);
}

} // namespace store_support

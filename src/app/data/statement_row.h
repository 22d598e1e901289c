#pragma once

#include "data/sqlite.h"
#include "models/record_support.h"

#include <QList>
#include <QString>
#include <QStringList>

// The current row of a statement, read by column name without building a Row,
// for lists of thousands of records. A record reads its columns in the same
// order on every row, so each name is looked up once: the n-th read of a row
// first tries the column the n-th read of the previous row found.
class StatementRow
{
public:
    explicit StatementRow(Statement &statement);
    // Advances to the next row; false when done.
    bool step();
    Statement &statement() { return m_statement; }
    // The column's position, -1 when the statement has none of that name.
    int index(const QString &column);

private:
    Statement &m_statement;
    QStringList m_names;
    QList<int> m_sequence;
    qsizetype m_read = 0;
};

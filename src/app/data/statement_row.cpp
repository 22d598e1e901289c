/*
 * Reads typed values by column name from a statement's current row. step() moves to a row and
 * rewinds the read counter, index() turns a name into a position, and the free functions check the
 * stored kind before they convert. requiredText raises TypeError for a missing column or NULL; the
 * other readers give a null string or the caller's fallback.
 */
#include "data/statement_row.h"

#include "base/errors.h"

#include <sqlite3.h>

namespace {

[[noreturn]] void raiseNotNumber(const QString &column)
{
    throw TypeError(QStringLiteral("La columna '%1' falta o no es un número.").arg(column));
}

} // namespace

// --- StatementRow ---------------------------------------------------------------

StatementRow::StatementRow(Statement &statement)
    : m_statement(statement)
{
    const int count = statement.columnCount();
    m_names.reserve(count);
    for (int i = 0; i < count; ++i)
        m_names.append(statement.columnName(i));
}

bool StatementRow::step()
{
    // Without this rewind the next row's reads would run past the remembered sequence, which would
    // then grow with every row.
    m_read = 0;
    return m_statement.step();
}

int StatementRow::index(const QString &column)
{
    const qsizetype read = m_read++;
    if (read < m_sequence.size()) {
        const int known = m_sequence.at(read);
        // A remembered position is used only if its name still matches, and a remembered -1 only
        // if the name is still absent. A record that skips a read on some row therefore costs a
        // search, not a wrong value: after reads a, b, a row that asks for b first searches again
        // and slot 0 then holds b.
        if (known >= 0 ? m_names.at(known) == column : !m_names.contains(column))
            return known;
    }
    const int found = int(m_names.indexOf(column));
    if (read < m_sequence.size())
        m_sequence[read] = found;
    else
        m_sequence.append(found);
    return found;
}

QString requiredText(StatementRow &row, const QString &column)
{
    const int index = row.index(column);
    if (index < 0 || row.statement().columnKind(index) != SQLITE_TEXT)
        throw TypeError(QStringLiteral("La columna '%1' falta o no es texto.").arg(column));
    return row.statement().columnText(index);
}

QString nullableText(StatementRow &row, const QString &column)
{
    const int index = row.index(column);
    if (index < 0)
        return QString();
    switch (row.statement().columnKind(index)) {
    case SQLITE_NULL:
        return QString();
    case SQLITE_TEXT:
        return row.statement().columnText(index);
    default:
        throw TypeError(QStringLiteral("La columna '%1' no es texto.").arg(column));
    }
}

QString nullableUpperText(StatementRow &row, const QString &column)
{
    const QString s = nullableText(row, column);
    return s.isNull() ? QString() : s.toUpper();
}

qint64 numberAsInt(StatementRow &row, const QString &column, qint64 fallback)
{
    const int index = row.index(column);
    if (index < 0)
        return fallback;
    switch (row.statement().columnKind(index)) {
    case SQLITE_NULL:
        return fallback;
    case SQLITE_INTEGER:
        return row.statement().columnInteger(index);
    case SQLITE_FLOAT:
        // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
        return qint64(row.statement().columnReal(index));
    default:
        raiseNotNumber(column);
    }
}

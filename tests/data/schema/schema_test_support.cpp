#include "schema_test_support.h"

namespace schematest {

// The type keeps the case it was declared in. Key columns carry their place in the key: for
// PRIMARY KEY (a, b) the lines end in PK1 and PK2, so a changed key order shows.
QStringList columnLayout(Connection &c, const QString &table)
{
    QStringList lines;
    for (const Row &row : c.query(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        QString line =
            row.text(QStringLiteral("name")) + QLatin1Char(' ') + row.text(QStringLiteral("type"));
        if (row.integer(QStringLiteral("notnull")) != 0)
            line += QStringLiteral(" NN");
        // dflt_value holds the default as SQL text, so DEFAULT 'UND' gives ='UND' with its quotes.
        // NULL means that no default was declared.
        if (!row.isNull(QStringLiteral("dflt_value")))
            line += QStringLiteral(" =") + row.value(QStringLiteral("dflt_value")).toString();
        if (row.integer(QStringLiteral("pk")) > 0)
            line += QStringLiteral(" PK") + QString::number(row.integer(QStringLiteral("pk")));
        lines << line;
    }
    return lines;
}

QStringList foreignKeys(Connection &c, const QString &table)
{
    QStringList lines;
    for (const Row &row : c.query(QStringLiteral("PRAGMA foreign_key_list(%1)").arg(table))) {
        QString line = row.text(QStringLiteral("from")) + QLatin1Char('>') +
                       row.text(QStringLiteral("table")) + QLatin1Char('(') +
                       row.text(QStringLiteral("to")) + QLatin1Char(')');
        const QString onDelete = row.text(QStringLiteral("on_delete"));
        // SQLite reports NO ACTION when the key has no ON DELETE clause, so only a real choice
        // such as CASCADE is added.
        if (!onDelete.isEmpty() && onDelete != QLatin1String("NO ACTION"))
            line += QStringLiteral(" ON DELETE ") + onDelete;
        lines << line;
    }
    // Sorted so that the order in which SQLite numbers the keys does not affect a comparison.
    lines.sort();
    return lines;
}

static QStringList indexColumns(Connection &c, const QString &index, bool withOrder)
{
    QStringList columns;
    for (const Row &row : c.query(QStringLiteral("PRAGMA index_xinfo(%1)").arg(index))) {
        // index_xinfo also lists columns that SQLite adds to an index by itself, such as the
        // rowid, with key = 0. They are not part of the declared index.
        if (row.integer(QStringLiteral("key")) == 0)
            continue;
        QString column = row.text(QStringLiteral("name"));
        if (withOrder && row.integer(QStringLiteral("desc")) != 0)
            column += QStringLiteral(" DESC");
        columns << column;
    }
    return columns;
}

QStringList uniqueKeys(Connection &c, const QString &table)
{
    QStringList lines;
    for (const Row &row : c.query(QStringLiteral("PRAGMA index_list(%1)").arg(table))) {
        // Origin "u" marks an index that SQLite made for a UNIQUE constraint. Those from CREATE
        // INDEX ("c"), unique or not, and from the primary key ("pk") are skipped.
        if (row.text(QStringLiteral("origin")) != QLatin1String("u"))
            continue;
        lines
            << QLatin1Char('(') +
                   indexColumns(c, row.text(QStringLiteral("name")), false).join(QLatin1Char(',')) +
                   QLatin1Char(')');
    }
    lines.sort();
    return lines;
}

QString indexShape(Connection &c, const QString &index)
{
    const QString table =
        c.scalar(
             QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?"),
             {index})
            .toString();
    if (table.isEmpty())
        return QString();
    return table + QLatin1Char('(') + indexColumns(c, index, true).join(QLatin1Char(',')) +
           QLatin1Char(')');
}

QStringList tableNames(Connection &c)
{
    QStringList names;
    for (const Row &row :
         c.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                                "LIKE 'sqlite_%' ORDER BY name")))
        names << row.text(QStringLiteral("name"));
    return names;
}

// Keeps the storage class visible: the text 1 becomes '1', the integer 1 stays 1 and the real 1
// becomes 1r, so a value stored under another type shows as a change.
static QString render(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("NULL");
    switch (value.typeId()) {
    case QMetaType::QString:
        return QLatin1Char('\'') + value.toString() + QLatin1Char('\'');
    case QMetaType::QByteArray:
        return QStringLiteral("x'") + QString::fromLatin1(value.toByteArray().toHex()) +
               QLatin1Char('\'');
    case QMetaType::Double:
        // 17 significant digits tell any two doubles apart.
        return QString::number(value.toDouble(), 'g', 17) + QLatin1Char('r');
    default:
        return value.toString();
    }
}

QStringList dump(Connection &c, const RowFilter &ignoreColumns)
{
    QStringList lines;
    for (const Row &row : c.query(QStringLiteral(
             "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"))) {
        QStringList parts;
        for (const QVariant &value : row.values())
            parts << render(value);
        lines << QStringLiteral("schema ") + parts.join(QLatin1Char('|'));
    }
    for (const QString &table : tableNames(c)) {
        // Builds "1,2,3" to sort by every column in turn, since SQLite promises no row order
        // without it.
        QStringList order;
        for (int i = 1; i <= c.columnNames(table).size(); ++i)
            order << QString::number(i);
        for (const Row &row : c.query(QStringLiteral("SELECT * FROM %1 ORDER BY %2")
                                          .arg(table, order.join(QLatin1Char(','))))) {
            // The default filter holds no function, and calling it would throw, so it is tested
            // first.
            const QStringList skip = ignoreColumns ? ignoreColumns(table, row) : QStringList();
            QStringList parts;
            for (int i = 0; i < row.size(); ++i) {
                const QString column = row.columns().at(i);
                parts << column + QLatin1Char('=') +
                             (skip.contains(column) ? QStringLiteral("*")
                                                    : render(row.values().at(i)));
            }
            lines << table + QLatin1Char(' ') + parts.join(QLatin1Char('|'));
        }
    }
    return lines;
}

// Parents go in before the rows that name them. The suffix is part of each id, so calls with
// different suffixes can share one file.
Org insertOrganization(Connection &c, const QString &suffix)
{
    const QString at = LocalDatabase::now();
    Org org{QStringLiteral("company-") + suffix, QStringLiteral("branch-") + suffix,
            QStringLiteral("user-") + suffix, QStringLiteral("order-") + suffix};
    c.execute(
        QStringLiteral(
            "INSERT INTO companies (id, name, created_at, created_by, updated_at, updated_by) "
            "VALUES (?, ?, ?, 'test', ?, 'test')"),
        {org.companyId, QStringLiteral("EMPRESA ") + suffix, at, at});
    c.execute(QStringLiteral(
                  "INSERT INTO branches (id, company_id, name, created_at, created_by, updated_at, "
                  "updated_by) VALUES (?, ?, ?, ?, 'test', ?, 'test')"),
              {org.branchId, org.companyId, QStringLiteral("SEDE ") + suffix, at, at});
    c.execute(
        QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, role, "
                       "created_at, created_by, updated_at, updated_by) "
                       "VALUES (?, ?, ?, ?, ?, 'WORKER', ?, 'test', ?, 'test')"),
        {org.userId, org.companyId, org.branchId, QStringLiteral("TRABAJADOR ") + suffix,
         QStringLiteral("worker") + suffix, at, at});
    c.execute(QStringLiteral(
                  "INSERT INTO work_orders (id, branch_id, internal_code, type, title, created_at, "
                  "created_by, updated_at, updated_by) VALUES (?, ?, ?, 'CORRECTIVO', ?, ?, "
                  "'test', ?, 'test')"),
              {org.workOrderId, org.branchId, QStringLiteral("OT-") + suffix,
               QStringLiteral("ORDEN ") + suffix, at, at});
    return org;
}

} // namespace schematest

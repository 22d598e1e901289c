/*
 * Turns spreadsheet rows into a mapping from field keys to columns, and then into the text of each
 * field. findHeaderRow() tries the top rows through the caller's `map`, and the mapping it accepts
 * is what fieldText() needs with every data row after it. Titles go through cellText() and
 * normalizeHeader() before mapHeaders() compares them, so case, accents and punctuation play no
 * part in the match.
 */
#include "services/excel_import_text.h"

#include <algorithm>
#include <cmath>

namespace excel_import {

QString normalizeHeader(const QString &title)
{
    const QString upper = title.toUpper();
    QString folded;
    folded.reserve(upper.size());
    bool pendingSpace = false;
    for (QChar ch : upper) {
        switch (ch.unicode()) {
        case u'Á':
            ch = QLatin1Char('A');
            break;
        case u'É':
            ch = QLatin1Char('E');
            break;
        case u'Í':
            ch = QLatin1Char('I');
            break;
        case u'Ó':
            ch = QLatin1Char('O');
            break;
        case u'Ú':
        case u'Ü':
            ch = QLatin1Char('U');
            break;
        case u'Ñ':
            ch = QLatin1Char('N');
            break;
        default:
            break;
        }
        const bool plain = (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) ||
                           (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'));
        if (!plain) {
            pendingSpace = true;
            continue;
        }
        // The space is written only when another plain character follows, so leading and trailing
        // runs vanish and a run in the middle counts once: in "N° documento:" the "°" and the
        // blank give one space, the colon none.
        if (pendingSpace && !folded.isEmpty())
            folded.append(QLatin1Char(' '));
        pendingSpace = false;
        folded.append(ch);
    }
    return folded;
}

QString cellText(const XlsxCell &cell)
{
    switch (cell.kind) {
    case XlsxCell::Kind::Empty:
    case XlsxCell::Kind::Formula:
        return QString();
    case XlsxCell::Kind::Integer:
        return QString::number(cell.integer);
    case XlsxCell::Kind::Double:
        // The finite test comes first because infinity equals its own floor. Fixed notation keeps
        // long document numbers free of an exponent; 2.5 falls through to the cell's own text.
        if (std::isfinite(cell.number) && cell.number == std::floor(cell.number))
            return QString::number(cell.number, 'f', 0);
        return cell.toText().trimmed();
    case XlsxCell::Kind::Date:
        return QDateTime(cell.date, QTime(0, 0), Qt::UTC).toString(Qt::ISODateWithMs);
    default:
        return cell.toText().trimmed();
    }
}

const XlsxCell &cellAt(const QList<XlsxCell> &row, int column)
{
    // Static because a reference is returned; a reference into `row` lasts only as long as that
    // row.
    static const XlsxCell empty;
    return column >= 0 && column < row.size() ? row.at(column) : empty;
}

HeaderMapping mapHeaders(const QList<XlsxCell> &row, const QList<HeaderField> &fields,
                         QStringList *titles)
{
    HeaderMapping mapping;
    for (int column = 0; column < row.size(); ++column) {
        const QString title = normalizeHeader(cellText(row.at(column)));
        // Appended before the blank test, so a title's index in `titles` equals its column.
        if (titles)
            titles->append(title);
        if (title.isEmpty())
            continue;
        for (const HeaderField &field : fields) {
            const QString key = QString::fromLatin1(field.key);
            // There is no break, so one title may name several fields; a key already mapped keeps
            // its earlier column.
            if (field.titles.contains(title) && columnOf(mapping, key) < 0)
                mapping.append({key, column});
        }
    }
    return mapping;
}

int columnOf(const HeaderMapping &mapping, const QString &key)
{
    for (const auto &[field, column] : mapping)
        if (field == key)
            return column;
    return -1;
}

int findHeaderRow(const XlsxSheet &sheet, int scanRows,
                  const std::function<HeaderMapping(const QList<XlsxCell> &)> &map,
                  const std::function<bool(const HeaderMapping &)> &isHeader,
                  HeaderMapping &mapping)
{
    // When no row is accepted, `mapping` is left holding that of the last row tried.
    for (int i = 0; i < std::min<qsizetype>(scanRows, sheet.rows.size()); ++i) {
        mapping = map(sheet.rows.at(i));
        if (isHeader(mapping))
            return i;
    }
    return -1;
}

QString rowSource(const XlsxSheet &sheet, qsizetype index)
{
    return sheet.name + QStringLiteral(", fila ") + QString::number(index + 1);
}

QString fieldText(const QList<XlsxCell> &row, const HeaderMapping &mapping, const QString &key)
{
    const int column = columnOf(mapping, key);
    return column < 0 ? QString() : cellText(cellAt(row, column));
}

} // namespace excel_import

#include "services/excel_import_text.h"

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
    static const XlsxCell empty;
    return column >= 0 && column < row.size() ? row.at(column) : empty;
}

} // namespace excel_import

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

// Workbooks the import tests read, written with libxlsxwriter the way Excel
// writes them.
class XlsxBuilder
{
public:
    struct Cell
    {
        enum class Kind { Text, Number, Formula, Boolean, DateNumber };
        Kind kind = Kind::Text;
        QString text;
        double number = 0;
        QString numberFormat; // DateNumber: the cell's number format
    };

    // Adds a sheet and makes it the one the writes below go to.
    XlsxBuilder &sheet(const QString &name, bool hidden = false);
    XlsxBuilder &text(int row, int column, const QString &value);
    XlsxBuilder &number(int row, int column, double value);
    XlsxBuilder &formula(int row, int column, const QString &formula);
    XlsxBuilder &boolean(int row, int column, bool value);
    // A number shown with a number format ("dd/mm/yyyy", "hh:mm", ...).
    XlsxBuilder &formatted(int row, int column, double value, const QString &format);
    // A row of texts from the first column.
    XlsxBuilder &row(int row, const QStringList &texts);
    // Cells merged over the range (inclusive) showing one text, as Excel's
    // "merge and centre" writes them.
    XlsxBuilder &merged(int firstRow, int firstColumn, int lastRow, int lastColumn,
                        const QString &value);

    QByteArray bytes() const;

private:
    struct Sheet
    {
        QString name;
        bool hidden = false;
        QMap<std::pair<int, int>, Cell> cells;
        struct Range
        {
            int firstRow, firstColumn, lastRow, lastColumn;
            QString text;
        };
        QList<Range> merges;
    };
    QList<Sheet> m_sheets;
};

// A package made of the given parts, as raw files of a zip archive; for
// workbooks no writer would produce (1904 dates, rows without references,
// oversized parts).
// The last part may be followed by a number of blanks, written in chunks.
QByteArray zipParts(const QList<std::pair<QString, QByteArray>> &parts, qint64 trailingBlanks = 0,
                    const QByteArray &closing = QByteArray());

// A minimal workbook with one sheet whose <sheetData> is the given XML,
// followed, when padding is given, by that many blanks inside the sheet.
QByteArray rawWorkbook(const QByteArray &sheetData, bool date1904 = false,
                       const QByteArray &sharedStrings = QByteArray(),
                       const QByteArray &styles = QByteArray(), qint64 padding = 0);

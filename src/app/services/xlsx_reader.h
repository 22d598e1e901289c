#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

// One cell of a worksheet as stored in the workbook. Numbers whose cell style
// is a date, date-time or time format come back as those kinds.
struct XlsxCell
{
    enum class Kind { Empty, Text, Integer, Double, Date, DateTime, Time, Boolean, Formula };

    Kind kind = Kind::Empty;
    QString text;       // Text: the string; Formula: the formula text
    qint64 integer = 0; // Integer
    double number = 0;  // Double
    QDate date;         // Date
    QDateTime dateTime; // DateTime (UTC)
    QTime time;         // Time
    bool boolean = false;

    bool isEmpty() const { return kind == Kind::Empty; }
    // The value as text: texts as they are, numbers in their shortest form,
    // dates as ISO-8601 (date-time in UTC), times as HH:mm:ss, booleans as
    // "TRUE"/"FALSE"; empty and formula cells give "".
    QString toText() const;
};

struct XlsxSheet
{
    QString name;
    // Row i is the sheet's row i + 1 and cell j its column j + 1: rows and
    // cells missing from the file are empty, so positions are kept.
    QList<QList<XlsxCell>> rows;
};

// Reads the sheets of an .xlsx workbook (hidden ones too) in workbook order.
// Never evaluates formulas. Raises FormatError, with a Spanish message, for
// bytes that are not a readable workbook and for workbooks past the limits:
// a file over 50 MB, a part inflating past 256 MB, more than 2 million cells.
class XlsxReader
{
public:
    static constexpr qint64 kMaxFileBytes = 50LL * 1024 * 1024;
    static constexpr qint64 kMaxPartBytes = 256LL * 1024 * 1024;
    static constexpr qint64 kMaxCells = 2'000'000;

    static QList<XlsxSheet> read(const QByteArray &bytes);
    // One part of the package inflated as it is stored ("xl/styles.xml"),
    // for what read() does not return (styles, sizes, merges); FormatError
    // when the package or the part cannot be read.
    static QByteArray readPart(const QByteArray &bytes, const QString &path);
    // The paths of the package's parts as stored, in the order of its
    // directory; FormatError when the package cannot be read.
    static QStringList partNames(const QByteArray &bytes);
};

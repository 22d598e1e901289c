/*
 * Reads an .xlsx workbook held in memory into sheets of typed cells. Package indexes the zip and
 * inflates single parts; read follows the relationships from the package root to the workbook part
 * and from there to the strings, styles and worksheets. Strings and styles are loaded before the
 * sheets, because cells refer to both by index. Each worksheet gets its own SheetParser, which
 * fills the rows and spreads merged ranges at the end. The parsers share one cell counter, so the
 * cell limit covers the whole workbook. Failures leave as FormatError, without a partial result.
 */
#include "services/xlsx_reader.h"

#include "base/errors.h"

#include <QHash>
#include <QXmlStreamReader>

#include <zlib.h>

#include <cmath>
#include <limits>

namespace {

const QString kUnreadable = QStringLiteral("El archivo no es un libro de Excel (.xlsx) válido.");
// The figures in these messages are written out by hand, so a change to the limits of XlsxReader
// has to be repeated here.
const QString kFileTooLarge =
    QStringLiteral("El archivo supera el tamaño máximo de 50 MB para importar.");
const QString kPartTooLarge =
    QStringLiteral("El libro de Excel es demasiado grande al descomprimirlo para importarlo.");
const QString kTooManyCells =
    QStringLiteral("El libro de Excel tiene más de 2.000.000 de celdas; divídelo para importarlo.");

// The row and column limits of an Excel sheet. Checked while a number is being built up, they also
// keep the int sums from overflowing.
constexpr int kMaxRowNumber = 1048576;
constexpr int kMaxColumnNumber = 16384;

// How a numeric cell is to be read. Plain leaves it a number; the others turn its day serial into
// a moment in toMoment.
enum class NumberStyle { Plain, Date, DateTime, Time };

// The kind of a custom number format: quoted texts, escaped characters and
// bracketed sections ([Red], [$-409]) say nothing about dates; elapsed-time
// sections ([h], [mm]) do.
NumberStyle customFormatStyle(const QString &code)
{
    bool hasDate = false;
    bool hasTime = false;
    // The letter m means month or minute depending on its neighbours, so it is only noted here and
    // settled after the loop.
    bool hasMonthOrMinute = false;
    // Only the first section is read, the one for positive numbers; later ones could add letters
    // that do not concern the serials converted here.
    const QString section = code.section(QLatin1Char(';'), 0, 0);
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar ch = section.at(i);
        if (ch == QLatin1Char('"')) {
            const qsizetype end = section.indexOf(QLatin1Char('"'), i + 1);
            // An unclosed quote or bracket ends the scan, and what was seen before it decides.
            if (end < 0)
                break;
            i = end;
            continue;
        }
        // Each of these takes the next character as its argument, so both are skipped: the d in
        // "0_d" does not make a date.
        if (ch == QLatin1Char('\\') || ch == QLatin1Char('_') || ch == QLatin1Char('*')) {
            ++i;
            continue;
        }
        if (ch == QLatin1Char('[')) {
            const qsizetype end = section.indexOf(QLatin1Char(']'), i + 1);
            if (end < 0)
                break;
            const QString inside = section.mid(i + 1, end - i - 1).toLower();
            if (!inside.isEmpty() && (inside.at(0) == QLatin1Char('h') ||
                                      inside.at(0) == QLatin1Char('m') ||
                                      inside.at(0) == QLatin1Char('s')))
                hasTime = true;
            i = end;
            continue;
        }
        switch (ch.toLower().unicode()) {
        case 'd':
        case 'y':
            hasDate = true;
            break;
        case 'h':
        case 's':
            hasTime = true;
            break;
        case 'm':
            hasMonthOrMinute = true;
            break;
        default:
            break;
        }
    }
    // Without hours or seconds, m is a month: "mmm" is a Date, "h:mm" stays a Time, and "d/m/yyyy
    // h:mm" is a DateTime through its d and y.
    if (hasMonthOrMinute && !hasTime)
        hasDate = true;
    if (hasDate && hasTime)
        return NumberStyle::DateTime;
    if (hasDate)
        return NumberStyle::Date;
    if (hasTime)
        return NumberStyle::Time;
    return NumberStyle::Plain;
}

// Built-in formats are known by their id alone. Ids not listed here leave the number as it is.
NumberStyle builtInStyle(int id)
{
    if (id >= 14 && id <= 17)
        return NumberStyle::Date;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47))
        return NumberStyle::Time;
    if (id == 22)
        return NumberStyle::DateTime;
    return NumberStyle::Plain;
}

// Little-endian, as zip stores its numbers: the bytes 50 4b 05 06 read as 0x06054b50. The 64-bit
// position lets callers add lengths to 32-bit offsets without wrapping, and the range check comes
// before the bytes are touched.
quint32 readU32(const QByteArray &bytes, qint64 at)
{
    if (at < 0 || at + 4 > bytes.size())
        throw FormatError(kUnreadable);
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 readU16(const QByteArray &bytes, qint64 at)
{
    if (at < 0 || at + 2 > bytes.size())
        throw FormatError(kUnreadable);
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    // Going through uchar keeps bytes above 0x7f from being sign-extended into the high half.
    return quint16(p[0] | p[1] << 8);
}

// The zip package of the workbook, read with zlib. (QuaZip carries its own
// copy of minizip whose exported symbols take the place of the system
// minizip that libxlsxwriter calls, so the two cannot live in one process.)
class Package
{
public:
    explicit Package(const QByteArray &bytes)
        : m_bytes(bytes)
    {
        // The end-of-central-directory record, within the last 64 KiB + 22 bytes.
        qint64 end = -1;
        // The record ends with a comment of up to 65535 bytes, so its start has to be searched for
        // backwards from where it would be without one. Input shorter than 22 bytes never enters
        // the loop and is refused below.
        for (qint64 at = m_bytes.size() - 22; at >= 0 && at >= m_bytes.size() - 22 - 65535; --at) {
            if (readU32(m_bytes, at) == 0x06054b50u) {
                end = at;
                break;
            }
        }
        if (end < 0)
            throw FormatError(kUnreadable);
        const int entries = readU16(m_bytes, end + 10);
        qint64 at = readU32(m_bytes, end + 16);
        for (int i = 0; i < entries; ++i) {
            // Each step relies on the lengths of the entry before it; the signature test stops the
            // walk as soon as a count or a length leads astray.
            if (readU32(m_bytes, at) != 0x02014b50u)
                throw FormatError(kUnreadable);
            Entry entry;
            entry.flags = readU16(m_bytes, at + 8);
            entry.method = readU16(m_bytes, at + 10);
            // The size is taken from the directory because the local header may hold zero there
            // when the archive was written as a stream.
            entry.compressedSize = readU32(m_bytes, at + 20);
            const int nameLength = readU16(m_bytes, at + 28);
            const int extraLength = readU16(m_bytes, at + 30);
            const int commentLength = readU16(m_bytes, at + 32);
            entry.localOffset = readU32(m_bytes, at + 42);
            // mid() would quietly shorten a name that runs past the end, so the range is tested
            // first.
            if (at + 46 + nameLength > m_bytes.size())
                throw FormatError(kUnreadable);
            const QString name = QString::fromUtf8(m_bytes.mid(at + 46, nameLength));
            // Lookups ignore case. If a path occurs twice, the last entry is the one read, while
            // names() lists both.
            m_entries.insert(name.toLower(), entry);
            m_names.append(name);
            at += 46 + nameLength + extraLength + commentLength;
        }
    }

    bool has(const QString &path) const { return m_entries.contains(path.toLower()); }
    const QStringList &names() const { return m_names; }

    // The inflated part, counted while it inflates.
    QByteArray part(const QString &path)
    {
        // A path that is not in the archive throws, so callers ask has() first for parts that may
        // be absent.
        const auto found = m_entries.constFind(path.toLower());
        if (found == m_entries.constEnd())
            throw FormatError(kUnreadable);
        const Entry &entry = *found;
        if (entry.flags & 0x1) // encrypted
            throw FormatError(kUnreadable);
        const qint64 local = entry.localOffset;
        if (readU32(m_bytes, local) != 0x04034b50u)
            throw FormatError(kUnreadable);
        // The local header has 30 fixed bytes plus its own name and extra field, whose lengths can
        // differ from those in the directory, so they are read again here.
        const qint64 data =
            local + 30 + readU16(m_bytes, local + 26) + readU16(m_bytes, local + 28);
        // Ensures that the whole compressed range lies inside the buffer; inflate below reads it
        // through a raw pointer.
        if (data + qint64(entry.compressedSize) > m_bytes.size())
            throw FormatError(kUnreadable);
        // Method 0 is stored data: its size is the final size, so the limit can be tested before
        // copying.
        if (entry.method == 0) {
            if (entry.compressedSize > XlsxReader::kMaxPartBytes)
                throw FormatError(kPartTooLarge);
            return m_bytes.mid(data, entry.compressedSize);
        }
        if (entry.method != 8)
            throw FormatError(kUnreadable);

        z_stream stream{};
        // Negative window bits select raw deflate data, as zip holds it, without the zlib header
        // and checksum.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            throw FormatError(kUnreadable);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_bytes.constData() + data));
        // The whole input is handed over at once, so the loop only has to empty the output buffer.
        stream.avail_in = uInt(entry.compressedSize);
        QByteArray out;
        char chunk[64 * 1024];
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            stream.next_out = reinterpret_cast<Bytef *>(chunk);
            stream.avail_out = sizeof chunk;
            status = inflate(&stream, Z_NO_FLUSH);
            // Running out of input without progress also ends here, as zlib reports it with a
            // status other than these two. Every way out after inflateInit2 has to call
            // inflateEnd, which frees the state of zlib.
            if (status != Z_OK && status != Z_STREAM_END) {
                inflateEnd(&stream);
                throw FormatError(kUnreadable);
            }
            const qint64 produced = qint64(sizeof chunk) - stream.avail_out;
            // Tested before the append, on the bytes really produced, so out never passes the
            // limit whatever size the archive declares.
            if (out.size() + produced > XlsxReader::kMaxPartBytes) {
                inflateEnd(&stream);
                throw FormatError(kPartTooLarge);
            }
            out.append(chunk, produced);
            if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
                inflateEnd(&stream);
                throw FormatError(kUnreadable); // truncated
            }
        }
        inflateEnd(&stream);
        return out;
    }

private:
    struct Entry
    {
        quint16 flags = 0;
        quint16 method = 0;
        quint32 compressedSize = 0;
        quint32 localOffset = 0;
    };
    // A reference, not a copy: the byte array must outlive the Package.
    const QByteArray &m_bytes;
    QHash<QString, Entry> m_entries; // lower-case path -> entry
    QStringList m_names;             // as stored, in directory order
};

// QXmlStreamReader reports atEnd() after an error too, so a broken part looks like a finished one.
// Each reading loop has to be followed by this call, or half-read data would pass as complete.
void failOnXmlError(const QXmlStreamReader &xml)
{
    if (xml.hasError())
        throw FormatError(kUnreadable);
}

// A relationship target relative to the folder of the part that names it.
QString resolveTarget(const QString &baseFolder, const QString &target)
{
    // A leading slash means the package root; it is dropped because the archive paths looked up
    // here have none.
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    // With base folder "xl", the target "worksheets/sheet1.xml" becomes
    // "xl/worksheets/sheet1.xml".
    QStringList segments = baseFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".."))
            segments.removeLast();
        else if (segment != QLatin1String("."))
            segments.append(segment);
    }
    return segments.join(QLatin1Char('/'));
}

// One link between parts. The target is already a path within the package, ready for
// Package::part.
struct Relationship
{
    QString type;
    QString target;
};

// Keyed by relationship id. A missing relationships part gives an empty table, not an error, which
// lets read fall back on the usual paths.
QHash<QString, Relationship> readRelationships(Package &package, const QString &path,
                                               const QString &baseFolder)
{
    QHash<QString, Relationship> rels;
    if (!package.has(path))
        return rels;
    QXmlStreamReader xml(package.part(path));
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.name() == QLatin1String("Relationship")) {
            const auto attributes = xml.attributes();
            rels.insert(attributes.value(QLatin1String("Id")).toString(),
                        {attributes.value(QLatin1String("Type")).toString(),
                         resolveTarget(baseFolder,
                                       attributes.value(QLatin1String("Target")).toString())});
        }
    }
    failOnXmlError(xml);
    return rels;
}

// Cells name a string by its position, so every si element adds exactly one entry, an empty one
// included; leaving one out would shift all the later texts.
QStringList readSharedStrings(Package &package, const QString &path)
{
    QStringList strings;
    if (path.isEmpty() || !package.has(path))
        return strings;
    QXmlStreamReader xml(package.part(path));
    QString current;
    bool inItem = false;
    int phoneticDepth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == QLatin1String("si")) {
                inItem = true;
                current.clear();
            } else if (xml.name() == QLatin1String("rPh")) {
                // Phonetic runs hold t elements of their own with the pronunciation, which must
                // not get into the text.
                ++phoneticDepth;
            } else if (xml.name() == QLatin1String("t") && inItem && phoneticDepth == 0) {
                // Rich text is split into runs, each with its own t: "AB" and "C" are joined as
                // "ABC".
                current += xml.readElementText();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("si")) {
                strings.append(current);
                inItem = false;
            } else if (xml.name() == QLatin1String("rPh")) {
                --phoneticDepth;
            }
        }
    }
    failOnXmlError(xml);
    return strings;
}

// The position in the list is the style index that cells carry in their s attribute.
QList<NumberStyle> readStyles(Package &package, const QString &path)
{
    QList<NumberStyle> styles;
    if (path.isEmpty() || !package.has(path))
        return styles;
    QXmlStreamReader xml(package.part(path));
    QHash<int, NumberStyle> custom;
    // The styles part has xf elements in other lists too; counting those would shift the indexes.
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const auto name = xml.name();
            if (name == QLatin1String("numFmt")) {
                const auto attributes = xml.attributes();
                custom.insert(attributes.value(QLatin1String("numFmtId")).toInt(),
                              customFormatStyle(
                                  attributes.value(QLatin1String("formatCode")).toString()));
            } else if (name == QLatin1String("cellXfs")) {
                inCellXfs = true;
            } else if (name == QLatin1String("xf") && inCellXfs) {
                const int id = xml.attributes().value(QLatin1String("numFmtId")).toInt();
                // A format defined in the workbook wins over the built-in meaning of its id. This
                // relies on the numFmt elements coming before cellXfs, as the format orders them.
                styles.append(custom.contains(id) ? custom.value(id) : builtInStyle(id));
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("cellXfs")) {
            inCellXfs = false;
        }
    }
    failOnXmlError(xml);
    return styles;
}

// "BC12" -> column 54, row 12 (both 1-based); 0 for a part that is missing.
void parseReference(QStringView reference, int &column, int &row)
{
    column = 0;
    row = 0;
    qsizetype i = 0;
    for (; i < reference.size(); ++i) {
        const char16_t ch = reference.at(i).toUpper().unicode();
        if (ch < u'A' || ch > u'Z')
            break;
        // Base 26 with A as 1 and no zero digit: for "BC", B gives 2 and C then gives 2 * 26 + 3 =
        // 55.
        column = column * 26 + (ch - u'A' + 1);
        if (column > kMaxColumnNumber)
            throw FormatError(kUnreadable);
    }
    // After the letters only digits may follow, so "$A$1" is refused as a whole.
    for (; i < reference.size(); ++i) {
        const char16_t ch = reference.at(i).unicode();
        if (ch < u'0' || ch > u'9')
            throw FormatError(kUnreadable);
        row = row * 10 + (ch - u'0');
        if (row > kMaxRowNumber)
            throw FormatError(kUnreadable);
    }
}

// Parses one worksheet. It keeps references to the strings, styles and counter, which must outlive
// it, and collects merges without clearing them, so each sheet needs a new parser.
class SheetParser
{
public:
    SheetParser(const QStringList &strings, const QList<NumberStyle> &styles, bool date1904,
                qint64 &cellCount)
        : m_strings(strings)
        , m_styles(styles)
        , m_date1904(date1904)
        , m_cellCount(cellCount)
    {}

    // In the result, index 0 is row 1 of the sheet and gaps are kept as empty rows, so positions
    // match the row numbers a user sees.
    QList<QList<XlsxCell>> parse(const QByteArray &data)
    {
        QList<QList<XlsxCell>> rows;
        QXmlStreamReader xml(data);
        int rowNumber = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("row")) {
                const QStringView r = xml.attributes().value(QLatin1String("r"));
                // A row without a number follows the previous one.
                int next = rowNumber + 1;
                if (!r.isEmpty()) {
                    bool ok = false;
                    next = r.toInt(&ok);
                    if (!ok || next < 1 || next > kMaxRowNumber)
                        throw FormatError(kUnreadable);
                }
                rowNumber = next;
                // Row 5 straight after row 2 adds rows 3, 4 and 5. Each costs one from the cell
                // allowance, so a lone high row number is not free.
                while (rows.size() < rowNumber) {
                    count(1);
                    rows.append(QList<XlsxCell>());
                }
                readRow(xml, rows[rowNumber - 1]);
            } else if (xml.name() == QLatin1String("mergeCell")) {
                readMerge(xml.attributes().value(QLatin1String("ref")));
            }
        }
        failOnXmlError(xml);
        // Merges are listed after the rows in a worksheet, and spreading needs the cells to be in
        // place, so it waits until the end.
        spreadMerges(rows);
        return rows;
    }

private:
    struct Merge
    {
        int firstRow, firstColumn, lastRow, lastColumn; // 1-based, inclusive
    };

    // "B2:C4"; a reference that is not a range merges nothing.
    void readMerge(QStringView reference)
    {
        const qsizetype colon = reference.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            return;
        Merge merge{};
        parseReference(reference.left(colon), merge.firstColumn, merge.firstRow);
        parseReference(reference.mid(colon + 1), merge.lastColumn, merge.lastRow);
        // "B:C" has no rows and leaves 0 here, so it is ignored like a reversed range; text that
        // is no reference at all has already thrown.
        if (merge.firstRow < 1 || merge.firstColumn < 1 || merge.lastRow < merge.firstRow ||
            merge.lastColumn < merge.firstColumn)
            return;
        m_merges.append(merge);
    }

    // A merged cell shows its value on every row and column it spans, so
    // every position of the range reads the value of its first cell. Rows
    // past the last one the sheet holds stay out: nothing else is on them.
    void spreadMerges(QList<QList<XlsxCell>> &rows)
    {
        for (const Merge &merge : std::as_const(m_merges)) {
            if (merge.firstRow > rows.size())
                continue;
            const QList<XlsxCell> &first = rows.at(merge.firstRow - 1);
            if (merge.firstColumn > first.size() || first.at(merge.firstColumn - 1).isEmpty())
                continue;
            // A copy, because resizing the rows below may move the cell that first gives access
            // to.
            const XlsxCell value = first.at(merge.firstColumn - 1);
            // "B2:C4" on a sheet with three rows fills B2 to C3.
            const int lastRow = int(qMin<qsizetype>(merge.lastRow, rows.size()));
            for (int r = merge.firstRow; r <= lastRow; ++r) {
                QList<XlsxCell> &cells = rows[r - 1];
                // The row is widened to reach the last merged column, and the added positions are
                // counted like cells that were read.
                if (cells.size() < merge.lastColumn) {
                    count(merge.lastColumn - cells.size());
                    cells.resize(merge.lastColumn);
                }
                for (int c = merge.firstColumn; c <= merge.lastColumn; ++c)
                    cells[c - 1] = value;
            }
        }
    }

    // Call it before growing a row or the list of rows, so the limit stops the work before the
    // memory is taken.
    void count(qint64 n)
    {
        m_cellCount += n;
        if (m_cellCount > XlsxReader::kMaxCells)
            throw FormatError(kTooManyCells);
    }

    // Every child has to be consumed up to its end tag, by readCell or by skipping, or
    // readNextStartElement would lose its place within the row.
    void readRow(QXmlStreamReader &xml, QList<XlsxCell> &cells)
    {
        int column = 0;
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("c")) {
                xml.skipCurrentElement();
                continue;
            }
            const auto attributes = xml.attributes();
            // A cell without a reference stands right after the previous one. The row in a
            // reference is not used: the enclosing row element decides.
            int next = column + 1;
            const QStringView reference = attributes.value(QLatin1String("r"));
            if (!reference.isEmpty()) {
                int refColumn = 0;
                int refRow = 0;
                parseReference(reference, refColumn, refRow);
                if (refColumn > 0)
                    next = refColumn;
            }
            column = next;
            // A cell in D after one in A widens the row to four, leaving B and C empty.
            if (cells.size() < column) {
                count(column - cells.size());
                cells.resize(column);
            }
            // A missing s attribute converts to 0, which is the default style. If a position is
            // given twice, the later cell replaces the earlier one.
            cells[column - 1] = readCell(xml, attributes.value(QLatin1String("t")).toString(),
                                         attributes.value(QLatin1String("s")).toInt());
        }
        failOnXmlError(xml);
    }

    // Collects the children first and decides afterwards, since the meaning of the value depends
    // on the type and on whether a formula is present.
    XlsxCell readCell(QXmlStreamReader &xml, const QString &type, int styleIndex)
    {
        QString value;
        QString formula;
        QString inlineText;
        bool hasFormula = false;
        bool hasValue = false;
        while (xml.readNextStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("v")) {
                value = xml.readElementText();
                hasValue = true;
            } else if (name == QLatin1String("f")) {
                hasFormula = true;
                formula = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (name == QLatin1String("is")) {
                inlineText = readInline(xml);
                hasValue = true;
            } else {
                xml.skipCurrentElement();
            }
        }
        XlsxCell cell;
        // A formula wins over its stored result: the value is dropped and only the formula text is
        // kept, for which toText gives an empty string.
        if (hasFormula) {
            cell.kind = XlsxCell::Kind::Formula;
            cell.text = formula;
            return cell;
        }
        if (!hasValue)
            return cell;
        // The value is a position in the shared strings; one outside the list refuses the whole
        // workbook instead of giving a wrong text.
        if (type == QLatin1String("s")) {
            bool ok = false;
            const int index = value.trimmed().toInt(&ok);
            if (!ok || index < 0 || index >= m_strings.size())
                throw FormatError(kUnreadable);
            cell.kind = XlsxCell::Kind::Text;
            cell.text = m_strings.at(index);
        } else if (type == QLatin1String("inlineStr")) {
            cell.kind = XlsxCell::Kind::Text;
            cell.text = inlineText;
        } else if (type == QLatin1String("str") || type == QLatin1String("e")) {
            cell.kind = XlsxCell::Kind::Text;
            cell.text = value;
        } else if (type == QLatin1String("b")) {
            cell.kind = XlsxCell::Kind::Boolean;
            cell.boolean = value.trimmed() == QLatin1String("1") ||
                           value.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        } else if (type == QLatin1String("d")) {
            const QString text = value.trimmed();
            const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
            // The date-only test has to come first, because a bare date also parses as a date-time
            // at midnight and would lose its Date kind.
            if (text.size() <= 10 && QDate::fromString(text, Qt::ISODate).isValid()) {
                cell.kind = XlsxCell::Kind::Date;
                cell.date = QDate::fromString(text, Qt::ISODate);
            } else if (moment.isValid()) {
                cell.kind = XlsxCell::Kind::DateTime;
                cell.dateTime = moment.toUTC();
            } else {
                cell.kind = XlsxCell::Kind::Text;
                cell.text = value;
            }
        } else {
            readNumber(cell, value.trimmed(), styleIndex);
        }
        return cell;
    }

    static QString readInline(QXmlStreamReader &xml)
    {
        QString text;
        // Starts at 1 for the is element already open, and the loop ends on its closing tag, where
        // readCell expects to go on.
        int depth = 1;
        int phoneticDepth = 0;
        while (depth > 0 && !xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (xml.name() == QLatin1String("rPh"))
                    ++phoneticDepth;
                if (xml.name() == QLatin1String("t") && phoneticDepth == 0) {
                    text += xml.readElementText();
                    // readElementText has already consumed the closing tag of t, so depth must not
                    // be raised for it.
                    continue;
                }
                ++depth;
            } else if (token == QXmlStreamReader::EndElement) {
                if (xml.name() == QLatin1String("rPh"))
                    --phoneticDepth;
                --depth;
            }
        }
        return text;
    }

    void readNumber(XlsxCell &cell, const QString &text, int styleIndex)
    {
        // Whole numbers are tried first as 64-bit integers, because a double cannot hold every
        // integer above 2^53 and long identifiers would change. "12.5" or "1E3" go on as doubles.
        bool isInteger = false;
        const qint64 integer = text.toLongLong(&isInteger);
        double number = double(integer);
        if (!isInteger) {
            bool ok = false;
            number = text.toDouble(&ok);
            if (!ok)
                throw FormatError(kUnreadable);
        }
        const NumberStyle style =
            styleIndex >= 0 && styleIndex < m_styles.size() ? m_styles.at(styleIndex)
                                                            : NumberStyle::Plain;
        // Negative serials and those past 31 December 9999 in the 1900 system remain plain
        // numbers, even under a date format.
        if (style != NumberStyle::Plain && std::isfinite(number) && number >= 0 &&
            number < 2958466) {
            toMoment(cell, number, style);
            return;
        }
        if (isInteger) {
            cell.kind = XlsxCell::Kind::Integer;
            cell.integer = integer;
        } else {
            cell.kind = XlsxCell::Kind::Double;
            cell.number = number;
        }
    }

    // The whole part counts days and the fraction is the share of a day: 45000.5 in the 1900
    // system is 2023-03-15 at 12:00.
    void toMoment(XlsxCell &cell, double serial, NumberStyle style)
    {
        double whole = std::floor(serial);
        qint64 millis = qint64(std::llround((serial - whole) * 86400000.0));
        // Rounding can reach a full day: 45000.9999999999 gives 86400000 ms, which is carried over
        // as midnight of day 45001, since a QTime cannot hold 24:00.
        if (millis >= 86400000) {
            whole += 1;
            millis -= 86400000;
        }
        // Serial 0 is 1 January 1904 in the 1904 system. In the 1900 system serial 1 is 1 January
        // 1900 and 59 is 28 February; 60 and 61 both give 1 March.
        QDate day;
        if (m_date1904) {
            day = QDate(1904, 1, 1).addDays(qint64(whole));
        } else {
            // The 1900 system counts a 29 February 1900 that never was.
            day = QDate(1899, 12, 30).addDays(qint64(whole) + (whole < 61 ? 1 : 0));
        }
        const QTime time = QTime::fromMSecsSinceStartOfDay(int(millis));
        // Date leaves out the time of day and Time leaves out the whole days, so 1.5 under a time
        // format is 12:00.
        switch (style) {
        case NumberStyle::Date:
            cell.kind = XlsxCell::Kind::Date;
            cell.date = day;
            break;
        case NumberStyle::DateTime:
            cell.kind = XlsxCell::Kind::DateTime;
            // Workbook times carry no zone; holding them as UTC lets toText print the same clock
            // time on every machine.
            cell.dateTime = QDateTime(day, time, Qt::UTC);
            break;
        case NumberStyle::Time:
            cell.kind = XlsxCell::Kind::Time;
            cell.time = time;
            break;
        case NumberStyle::Plain:
            break;
        }
    }

    const QStringList &m_strings;
    const QList<NumberStyle> &m_styles;
    bool m_date1904;
    qint64 &m_cellCount;
    QList<Merge> m_merges;
};

// 0.1 needs 17 digits to be sure of reading back, which would show as 0.10000000000000001; trying
// precisions upwards stops at "0.1".
QString shortestNumber(double value)
{
    QString text = QString::number(value, 'g', std::numeric_limits<double>::max_digits10);
    // Prefer the shortest text that reads back to the same value.
    for (int precision = 1; precision <= std::numeric_limits<double>::max_digits10; ++precision) {
        const QString candidate = QString::number(value, 'g', precision);
        if (candidate.toDouble() == value) {
            text = candidate;
            break;
        }
    }
    return text;
}

} // namespace

QString XlsxCell::toText() const
{
    switch (kind) {
    case Kind::Empty:
    // Formula cells give the same null string as empty ones, so to a caller that goes by the text
    // they hold nothing.
    case Kind::Formula:
        return QString();
    case Kind::Text:
        return text;
    case Kind::Integer:
        return QString::number(integer);
    case Kind::Double:
        return shortestNumber(number);
    case Kind::Date:
        return date.toString(Qt::ISODate);
    case Kind::DateTime:
        return dateTime.toUTC().toString(Qt::ISODateWithMs);
    case Kind::Time:
        return time.toString(QStringLiteral("HH:mm:ss"));
    case Kind::Boolean:
        return boolean ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    }
    return QString();
}

// The size limit is tested before the archive is opened. The path is matched without regard to
// case, and an absent part throws.
QByteArray XlsxReader::readPart(const QByteArray &bytes, const QString &path)
{
    if (bytes.size() > kMaxFileBytes)
        throw FormatError(kFileTooLarge);
    Package package(bytes);
    return package.part(path);
}

QStringList XlsxReader::partNames(const QByteArray &bytes)
{
    if (bytes.size() > kMaxFileBytes)
        throw FormatError(kFileTooLarge);
    // The list is copied into the result before the temporary Package, which owns it, goes away.
    return Package(bytes).names();
}

QList<XlsxSheet> XlsxReader::read(const QByteArray &bytes)
{
    if (bytes.size() > kMaxFileBytes)
        throw FormatError(kFileTooLarge);
    Package package(bytes);

    // The workbook part, from the package relationships or its usual place.
    QString workbookPath = QStringLiteral("xl/workbook.xml");
    for (const Relationship &rel :
         readRelationships(package, QStringLiteral("_rels/.rels"), QString())) {
        // Only the end of the type is compared, because the address in front of it differs between
        // the two variants of the format.
        if (rel.type.endsWith(QLatin1String("/officeDocument"))) {
            workbookPath = rel.target;
            break;
        }
    }
    if (!package.has(workbookPath))
        throw FormatError(kUnreadable);
    // For "xl/workbook.xml" the folder is "xl" and the relationships are in
    // "xl/_rels/workbook.xml.rels".
    const QString workbookFolder = workbookPath.section(QLatin1Char('/'), 0, -2);
    const QString relsPath = (workbookFolder.isEmpty() ? QString() : workbookFolder + QLatin1Char('/')) +
                             QStringLiteral("_rels/") + workbookPath.section(QLatin1Char('/'), -1) +
                             QStringLiteral(".rels");
    const QHash<QString, Relationship> rels =
        readRelationships(package, relsPath, workbookFolder);

    struct SheetEntry
    {
        QString name;
        QString relationId;
    };
    // Keeps the sheets in workbook order; the relationship table is a hash and has no order of its
    // own.
    QList<SheetEntry> entries;
    bool date1904 = false;
    {
        QXmlStreamReader xml(package.part(workbookPath));
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const auto attributes = xml.attributes();
            if (xml.name() == QLatin1String("workbookPr")) {
                const QStringView flag = attributes.value(QLatin1String("date1904"));
                date1904 = flag == QLatin1String("1") ||
                           flag.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            } else if (xml.name() == QLatin1String("sheet")) {
                QString relationId;
                for (const QXmlStreamAttribute &attribute : attributes) {
                    // name() leaves out the namespace prefix, so this finds r:id whatever the
                    // prefix is, and sheetId does not match.
                    if (attribute.name() == QLatin1String("id"))
                        relationId = attribute.value().toString();
                }
                entries.append({attributes.value(QLatin1String("name")).toString(), relationId});
            }
        }
        failOnXmlError(xml);
    }

    QString sharedStringsPath;
    QString stylesPath;
    for (const Relationship &rel : rels) {
        if (rel.type.endsWith(QLatin1String("/sharedStrings")))
            sharedStringsPath = rel.target;
        else if (rel.type.endsWith(QLatin1String("/styles")))
            stylesPath = rel.target;
    }
    // Without a relationship the usual path is tried. If that is absent too, the lists stay empty:
    // numbers are then read as plain, and a cell that points to a shared string is refused.
    if (sharedStringsPath.isEmpty() && package.has(QStringLiteral("xl/sharedStrings.xml")))
        sharedStringsPath = QStringLiteral("xl/sharedStrings.xml");
    if (stylesPath.isEmpty() && package.has(QStringLiteral("xl/styles.xml")))
        stylesPath = QStringLiteral("xl/styles.xml");
    const QStringList strings = readSharedStrings(package, sharedStringsPath);
    const QList<NumberStyle> styles = readStyles(package, stylesPath);

    // One counter for all the sheets, passed by reference to each parser; resetting it per sheet
    // would multiply the limit by their number.
    qint64 cellCount = 0;
    QList<XlsxSheet> sheets;
    for (const SheetEntry &entry : std::as_const(entries)) {
        const auto rel = rels.constFind(entry.relationId);
        if (rel == rels.constEnd() || !rel->type.endsWith(QLatin1String("/worksheet")))
            continue; // chart sheets and dialog sheets hold no cells
        XlsxSheet sheet;
        sheet.name = entry.name;
        SheetParser parser(strings, styles, date1904, cellCount);
        sheet.rows = parser.parse(package.part(rel->target));
        sheets.append(std::move(sheet));
    }
    return sheets;
}

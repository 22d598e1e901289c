/*
 * Builds workbook files in memory for tests, by two separate routes. XlsxBuilder's calls only
 * record cells and merges in m_sheets, and bytes() then replays that record through libxlsxwriter
 * into a temporary file and reads the file back. The other route skips the library: rawWorkbook()
 * assembles the XML parts by hand and zipParts() packs them into a zip archive with zlib. The
 * builder's cell calls go to the sheet added last, so sheet() has to come before them.
 */
#include "support/xlsx_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>
#include <zlib.h>

#include <stdexcept>

XlsxBuilder &XlsxBuilder::sheet(const QString &name, bool hidden)
{
    // The new sheet becomes m_sheets.last(), which the cell and merge calls use without a check;
    // calling one of them before the first sheet() breaks their precondition.
    m_sheets.append(Sheet{name, hidden, {}});
    return *this;
}

XlsxBuilder &XlsxBuilder::text(int row, int column, const QString &value)
{
    Cell cell;
    cell.text = value;
    // Keyed by row and column, both counted from zero as libxlsxwriter does, so {0, 0} is A1.
    // Inserting at a key already present replaces the cell: the last write wins, whatever its
    // kind.
    m_sheets.last().cells.insert({row, column}, cell);
    return *this;
}

XlsxBuilder &XlsxBuilder::number(int row, int column, double value)
{
    Cell cell;
    cell.kind = Cell::Kind::Number;
    cell.number = value;
    m_sheets.last().cells.insert({row, column}, cell);
    return *this;
}

XlsxBuilder &XlsxBuilder::formula(int row, int column, const QString &formula)
{
    // The text is handed to the library as it stands. No result is given with it, so the file
    // carries libxlsxwriter's default cached result of 0 and not a computed value.
    Cell cell;
    cell.kind = Cell::Kind::Formula;
    cell.text = formula;
    m_sheets.last().cells.insert({row, column}, cell);
    return *this;
}

XlsxBuilder &XlsxBuilder::boolean(int row, int column, bool value)
{
    Cell cell;
    cell.kind = Cell::Kind::Boolean;
    // Booleans share the number field as 1 or 0, and bytes() turns it back into an int; a separate
    // kind keeps them apart from a plain 1 or 0.
    cell.number = value ? 1 : 0;
    m_sheets.last().cells.insert({row, column}, cell);
    return *this;
}

XlsxBuilder &XlsxBuilder::formatted(int row, int column, double value, const QString &format)
{
    Cell cell;
    // Despite the kind's name, any number with any format may come here. The value is stored as a
    // plain number, and only the format tells a reader to show it as a date or time.
    cell.kind = Cell::Kind::DateNumber;
    cell.number = value;
    cell.numberFormat = format;
    m_sheets.last().cells.insert({row, column}, cell);
    return *this;
}

XlsxBuilder &XlsxBuilder::row(int row, const QStringList &texts)
{
    // A null QString leaves its cell out, while an empty but non-null one is still recorded. For
    // example {"a", QString(), "c"} fills columns 0 and 2 and leaves 1 as it was.
    for (int column = 0; column < texts.size(); ++column)
        if (!texts.at(column).isNull())
            text(row, column, texts.at(column));
    return *this;
}

XlsxBuilder &XlsxBuilder::merged(int firstRow, int firstColumn, int lastRow, int lastColumn,
                                 const QString &value)
{
    // The bounds are zero-based and inclusive: 0, 0, 0, 2 covers A1 to C1. Merges are kept apart
    // from the cells because bytes() writes them in a later pass.
    m_sheets.last().merges.append({firstRow, firstColumn, lastRow, lastColumn, value});
    return *this;
}

// Leaves the record untouched, so it can be called again, also after more cells are added.
QByteArray XlsxBuilder::bytes() const
{
    QTemporaryDir dir;
    const QByteArray path = (dir.path() + QStringLiteral("/book.xlsx")).toUtf8();
    lxw_workbook *workbook = workbook_new(path.constData());
    // One format object per distinct format text, shared by all sheets of the workbook. The
    // workbook owns them, so the pointers are good only until workbook_close().
    QMap<QString, lxw_format *> formats;
    for (const Sheet &sheet : m_sheets) {
        const QByteArray name = sheet.name.toUtf8();
        lxw_worksheet *worksheet = workbook_add_worksheet(workbook, name.constData());
        if (sheet.hidden)
            worksheet_hide(worksheet);
        for (auto it = sheet.cells.cbegin(); it != sheet.cells.cend(); ++it) {
            const auto [row, column] = it.key();
            const Cell &cell = it.value();
            const QByteArray text = cell.text.toUtf8();
            switch (cell.kind) {
            case Cell::Kind::Text:
                worksheet_write_string(worksheet, row, column, text.constData(), nullptr);
                break;
            case Cell::Kind::Number:
                worksheet_write_number(worksheet, row, column, cell.number, nullptr);
                break;
            case Cell::Kind::Formula:
                worksheet_write_formula(worksheet, row, column, text.constData(), nullptr);
                break;
            case Cell::Kind::Boolean:
                worksheet_write_boolean(worksheet, row, column, int(cell.number), nullptr);
                break;
            case Cell::Kind::DateNumber: {
                // operator[] inserts a null pointer for a format text not seen before, and the
                // reference lets the new format be stored straight into the map. Two dates with
                // "dd/mm/yyyy" thus use one format.
                lxw_format *&format = formats[cell.numberFormat];
                if (!format) {
                    format = workbook_add_format(workbook);
                    format_set_num_format(format, cell.numberFormat.toUtf8().constData());
                }
                worksheet_write_number(worksheet, row, column, cell.number, format);
                break;
            }
            }
        }
        // Merges follow the cells, so a range's text replaces a value written earlier to its
        // top-left cell.
        for (const Sheet::Range &range : sheet.merges)
            worksheet_merge_range(worksheet, range.firstRow, range.firstColumn, range.lastRow,
                                  range.lastColumn, range.text.toUtf8().constData(), nullptr);
    }
    // The file is written only here, and closing also frees the workbook with its sheets and
    // formats; none of them may be used afterwards.
    if (workbook_close(workbook) != LXW_NO_ERROR)
        throw std::runtime_error("libxlsxwriter could not write the workbook");
    // Declared after dir, so the file is closed before the temporary directory is removed at the
    // end of the function.
    QFile file(QString::fromUtf8(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

namespace {

// Zip fields are little-endian whatever the machine's own order: 0x1234 goes out as 34 12.
void putU16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

void putU32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

} // namespace

// A zip archive written with zlib (raw deflate), so that no second copy of
// minizip is loaded next to libxlsxwriter's.
QByteArray zipParts(const QList<std::pair<QString, QByteArray>> &parts, qint64 trailingBlanks,
                    const QByteArray &closing)
{
    QByteArray out;
    // The directory records are gathered here while the parts go to out, since the archive holds
    // them together after the last part.
    QByteArray central;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const auto &[name, data] = parts.at(i);
        const bool last = i == parts.size() - 1;
        z_stream stream{};
        // Negative window bits give a bare deflate stream without zlib's header and trailer, which
        // is what a zip entry holds.
        deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        QByteArray compressed;
        uLong crc = crc32(0L, Z_NULL, 0);
        qint64 plainSize = 0;
        char buffer[64 * 1024];
        // Can be called several times for one part: the stream, the compressed bytes and plainSize
        // carry on from call to call. Just the final call passes Z_FINISH.
        const auto feed = [&](const char *bytes, qint64 size, int flush) {
            crc = crc32(crc, reinterpret_cast<const Bytef *>(bytes), uInt(size));
            plainSize += size;
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes));
            stream.avail_in = uInt(size);
            // A buffer filled to the end may mean that more output is waiting, so deflate runs
            // again until it leaves some room.
            do {
                stream.next_out = reinterpret_cast<Bytef *>(buffer);
                stream.avail_out = sizeof buffer;
                deflate(&stream, flush);
                compressed.append(buffer, qint64(sizeof buffer) - stream.avail_out);
            } while (stream.avail_out == 0);
        };
        feed(data.constData(), data.size(), Z_NO_FLUSH);
        if (last && trailingBlanks > 0) {
            const QByteArray chunk(1024 * 1024, ' ');
            // The same block is fed repeatedly, so a huge part never exists uncompressed in
            // memory. With 2,500,000 blanks the calls take 1,048,576, 1,048,576 and 402,848 bytes.
            for (qint64 left = trailingBlanks; left > 0; left -= chunk.size())
                feed(chunk.constData(), std::min<qint64>(left, chunk.size()), Z_NO_FLUSH);
        }
        // The closing bytes must come after the blanks. Even when they are empty this call is
        // needed, because Z_FINISH ends the stream.
        if (last)
            feed(closing.constData(), closing.size(), Z_FINISH);
        else
            feed(nullptr, 0, Z_FINISH);
        deflateEnd(&stream);

        const QByteArray fileName = name.toUtf8();
        // Taken before the local header is appended, as the directory record must point at the
        // header's first byte.
        const quint32 offset = quint32(out.size());
        putU32(out, 0x04034b50u);
        putU16(out, 20);
        putU16(out, 0);
        putU16(out, 8);
        putU16(out, 0);
        putU16(out, 0);
        putU32(out, quint32(crc));
        // Both sizes are known by now because the part was compressed first, so they can stand in
        // the header ahead of the data. The fields have 32 bits, which limits sizes and offsets to
        // under 4 GiB.
        putU32(out, quint32(compressed.size()));
        putU32(out, quint32(plainSize));
        putU16(out, quint16(fileName.size()));
        putU16(out, 0);
        out.append(fileName);
        out.append(compressed);

        // The directory record repeats the method, checksum, sizes and name of the local header;
        // the two must agree, so change them together.
        putU32(central, 0x02014b50u);
        putU16(central, 20);
        putU16(central, 20);
        putU16(central, 0);
        putU16(central, 8);
        putU16(central, 0);
        putU16(central, 0);
        putU32(central, quint32(crc));
        putU32(central, quint32(compressed.size()));
        putU32(central, quint32(plainSize));
        putU16(central, quint16(fileName.size()));
        putU16(central, 0);
        putU16(central, 0);
        putU16(central, 0);
        putU16(central, 0);
        putU32(central, 0);
        putU32(central, offset);
        central.append(fileName);
    }
    // Read before the directory is appended, so that it marks where the directory starts.
    const quint32 centralOffset = quint32(out.size());
    out.append(central);
    putU32(out, 0x06054b50u);
    putU16(out, 0);
    putU16(out, 0);
    // The count appears twice, for this disk and for the whole archive, which are the same in a
    // single-file archive. It has 16 bits.
    putU16(out, quint16(parts.size()));
    putU16(out, quint16(parts.size()));
    putU32(out, quint32(central.size()));
    putU32(out, centralOffset);
    putU16(out, 0);
    return out;
}

QByteArray rawWorkbook(const QByteArray &sheetData, bool date1904, const QByteArray &sharedStrings,
                       const QByteArray &styles, qint64 padding)
{
    QList<std::pair<QString, QByteArray>> parts;
    parts.append({QStringLiteral("[Content_Types].xml"),
                  "<?xml version=\"1.0\"?><Types "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"});
    parts.append({QStringLiteral("_rels/.rels"),
                  "<?xml version=\"1.0\"?><Relationships "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                  "officeDocument/2006/relationships/officeDocument\" "
                  "Target=\"xl/workbook.xml\"/></Relationships>"});
    QByteArray rels = "<?xml version=\"1.0\"?><Relationships "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                      "officeDocument/2006/relationships/worksheet\" "
                      "Target=\"worksheets/sheet1.xml\"/>";
    // Each optional part needs both this relationship and the part itself, added further down
    // under the same condition.
    if (!sharedStrings.isEmpty())
        rels += "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
                "officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    if (!styles.isEmpty())
        rels += "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/"
                "officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>";
    rels += "</Relationships>";
    parts.append({QStringLiteral("xl/_rels/workbook.xml.rels"), rels});
    // The sheet's r:id has to match rId1 in the relationships above. With date1904 set, a serial
    // number means a date 1,462 days later than in the default 1900 system.
    parts.append({QStringLiteral("xl/workbook.xml"),
                  QByteArray("<?xml version=\"1.0\"?><workbook "
                             "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                             "relationships\">") +
                      (date1904 ? "<workbookPr date1904=\"1\"/>" : "") +
                      "<sheets><sheet name=\"Hoja1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                      "</workbook>"});
    if (!sharedStrings.isEmpty())
        parts.append({QStringLiteral("xl/sharedStrings.xml"), sharedStrings});
    if (!styles.isEmpty())
        parts.append({QStringLiteral("xl/styles.xml"), styles});
    const QByteArray head = "<?xml version=\"1.0\"?><worksheet "
                            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                            "<sheetData>" +
                            sheetData;
    const QByteArray tail = "</sheetData></worksheet>";
    // The blanks go between head and tail, inside sheetData. zipParts() pads just the last part,
    // so the sheet must stay last in the list.
    if (padding > 0) {
        parts.append({QStringLiteral("xl/worksheets/sheet1.xml"), head});
        return zipParts(parts, padding, tail);
    }
    parts.append({QStringLiteral("xl/worksheets/sheet1.xml"), head + tail});
    return zipParts(parts);
}

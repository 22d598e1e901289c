// Fills the shipped pre-operational template: the payload's texts go into the
// blank cells the layout gives them (as shared strings) and the signatures
// become pictures anchored where the layout writer anchors them. Every other
// part of the template (styles, merges, print set-up) is kept as it is.

#include "services/preoperational_week_pdf.h"

#include "base/errors.h"
#include "services/xlsx_reader.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSize>

#include <zlib.h>

#include <algorithm>
#include <cmath>

namespace preoperational_pdf {

namespace {

const QString kTemplateMissing =
    QStringLiteral("LA PLANTILLA DEL PREOPERACIONAL NO ESTÁ DISPONIBLE EN ESTA INSTALACIÓN.");
// Raised wherever a part, attribute or cell is not what the filling expects, so that a mismatch
// stops the export instead of giving a half-filled workbook.
const QString kTemplateDamaged =
    QStringLiteral("LA PLANTILLA DEL PREOPERACIONAL ESTÁ DAÑADA; REINSTALA LA APLICACIÓN.");

const QString kSheetPart = QStringLiteral("xl/worksheets/sheet1.xml");
const QString kStringsPart = QStringLiteral("xl/sharedStrings.xml");
const QString kTypesPart = QStringLiteral("[Content_Types].xml");
const QByteArray kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const QByteArray kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const QByteArray kOfficeRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The sheet's geometry as the layout writer sets it: columns 3 characters
// wide (26 pixels), rows of 15 points (20 pixels).
constexpr double kColumnPixels = 26;
constexpr double kRowPixels = 20;
// An inch is 914400 EMU, and at 96 pixels per inch that makes 9525 a pixel.
constexpr double kEmuPerPixel = 9525;

// One part of the package, unpacked. The parts stay in a list so that they are written back in the
// order they were read, with new ones at the end.
struct PackageEntry
{
    QString name;
    QByteArray data;
};

// Turns zero-based indexes into an A1 reference. The letters have no zero digit, hence the c - 1
// in each round: column 25 gives Z, and column 26 starts with c = 27, gives A, goes on with c = 1
// and gives AA.
QString cellName(int row, int column)
{
    QString letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row + 1);
}

// Escapes text for element content; quotes are left alone, so it does not suit attribute values.
// Working byte by byte is sound because every byte of a multi-byte UTF-8 character is 0x80 or
// above. Other control characters take the spreadsheet form: 0x1F becomes _x001F_, where the hex
// digits are upper case but the x must stay lower case, hence the replace after toUpper().
QByteArray xmlText(const QString &text)
{
    QByteArray out;
    for (const char ch : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '&')
            out += "&amp;";
        else if (ch == '<')
            out += "&lt;";
        else if (ch == '>')
            out += "&gt;";
        else if (byte < 0x20 && ch != '\t' && ch != '\n')
            out += QStringLiteral("_x%1_").arg(byte, 4, 16, QLatin1Char('0')).toUpper().toLatin1()
                       .replace("_X", "_x");
        else
            out += ch;
    }
    return out;
}

// One shared-string item, whitespace at either end kept.
QByteArray stringItem(const QString &text)
{
    const bool keep = !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
    return (keep ? QByteArray("<si><t xml:space=\"preserve\">") : QByteArray("<si><t>")) +
           xmlText(text) + "</t></si>";
}

// Reads the first attribute of that name in the whole part, so it counts on the root element
// carrying it. The leading space stops a match on the tail of a longer name, and the offset
// name.size() + 2 lands on the opening quote. A missing or non-numeric value raises the
// damaged-template error.
int attribute(const QByteArray &xml, const QByteArray &name)
{
    static const QRegularExpression number(QStringLiteral("^\"(\\d+)\""));
    const qsizetype at = xml.indexOf(" " + name + "=");
    if (at < 0)
        throw RuleError(kTemplateDamaged);
    const auto match = number.match(QString::fromLatin1(xml.mid(at + name.size() + 2, 16)));
    if (!match.hasMatch())
        throw RuleError(kTemplateDamaged);
    return match.captured(1).toInt();
}

// Has no check for a missing attribute: the caller must have read the same name with attribute()
// first. The new number may be longer than the old one, which shifts everything behind it.
void setAttribute(QByteArray &xml, const QByteArray &name, int value)
{
    const qsizetype at = xml.indexOf(" " + name + "=\"");
    const qsizetype end = xml.indexOf('"', at + name.size() + 3);
    xml.replace(at, end - at + 1, " " + name + "=\"" + QByteArray::number(value) + "\"");
}

// The pixels per inch a PNG declares (its pHYs chunk in metres), else 96.
std::pair<double, double> pngDpi(const QByteArray &png)
{
    auto u32 = [&png](qsizetype at) {
        const auto *p = reinterpret_cast<const uchar *>(png.constData() + at);
        return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
    };
    // Starts behind the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and
    // a 4-byte checksum, hence the step of 12 plus the length. In pHYs the two densities come
    // first and the unit byte follows at offset 16, where 1 means metres: 3780 per metre times
    // 0.0254 gives about 96 per inch.
    for (qsizetype at = 8; at + 8 <= png.size();) {
        const quint32 length = u32(at);
        const QByteArray type = png.mid(at + 4, 4);
        if (type == "pHYs" && length >= 9 && at + 17 <= png.size() &&
            static_cast<uchar>(png.at(at + 16)) == 1) {
            const double x = u32(at + 8) * 0.0254;
            const double y = u32(at + 12) * 0.0254;
            return {x > 0 ? x : 96.0, y > 0 ? y : 96.0};
        }
        // The PNG standard puts pHYs before the image data, so the search can end here.
        if (type == "IDAT" || type == "IEND")
            break;
        at += 12 + qsizetype(length);
    }
    return {96.0, 96.0};
}

QSize pngSize(const QByteArray &png)
{
    if (png.size() < 24)
        return {};
    auto u32 = [&png](qsizetype at) {
        const auto *p = reinterpret_cast<const uchar *>(png.constData() + at);
        return int(quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]));
    };
    // The header chunk comes first in a PNG: 8 bytes of signature, 4 of length and 4 of type put
    // the width at 16 and the height at 20.
    return {u32(16), u32(20)};
}

// Fixed notation without decimals, because the XML needs a plain integer: 2 pixels give 19050.
QByteArray emu(double pixels)
{
    return QByteArray::number(std::nearbyint(pixels * kEmuPerPixel), 'f', 0);
}

// One picture anchored over its range: 2 pixels in from the range's corner,
// scaled to the range less a 2-pixel margin on each side.
QByteArray anchor(const LayoutPicture &picture, int number, int relation)
{
    const QSize size = pngSize(picture.png);
    const auto [xDpi, yDpi] = pngDpi(picture.png);
    // Six columns give 6 * 26 - 4 = 152 pixels; the floor of 10 keeps a tiny range from making the
    // picture vanish.
    const double boxWidth =
        std::max(10.0, (picture.lastColumn - picture.firstColumn + 1) * kColumnPixels - 4);
    const double boxHeight =
        std::max(10.0, (picture.lastRow - picture.firstRow + 1) * kRowPixels - 4);
    // The pixel size cancels out, so the picture takes the box's size on each axis separately and
    // does not keep its proportions. Only the declared density changes the result: a 152-pixel box
    // gives 152 at 96 per inch and 76 at 192.
    double width = size.width() * (boxWidth / size.width()) * 96.0 / xDpi;
    double height = size.height() * (boxHeight / size.height()) * 96.0 / yDpi;
    const double x1 = 2;
    const double y1 = 2;
    const double xAbsolute = picture.firstColumn * kColumnPixels + x1;
    const double yAbsolute = picture.firstRow * kRowPixels + y1;
    int lastColumn = picture.firstColumn;
    int lastRow = picture.firstRow;
    double x2 = width + x1;
    double y2 = height + y1;
    // Turns the right edge into a column and an offset inside it. From column 3 with a width of
    // 152, x2 starts at 154, loses 26 five times and ends as column 8, offset 24, which leaves the
    // 2-pixel margin. An edge exactly on a border belongs to the next column at offset 0. This
    // holds only while all columns share one width.
    while (x2 >= kColumnPixels) {
        x2 -= kColumnPixels;
        ++lastColumn;
    }
    while (y2 >= kRowPixels) {
        y2 -= kRowPixels;
        ++lastRow;
    }
    const QByteArray n = QByteArray::number(number);
    // The place is stated twice, as from/to cells and as an absolute offset and extent, so a
    // change to the geometry must reach both. `relation` has to match an rId in the drawing's
    // relationships part, while `number` only keeps the shape's id and name unique.
    return "<xdr:twoCellAnchor><xdr:from><xdr:col>" + QByteArray::number(picture.firstColumn) +
           "</xdr:col><xdr:colOff>" + emu(x1) + "</xdr:colOff><xdr:row>" +
           QByteArray::number(picture.firstRow) + "</xdr:row><xdr:rowOff>" + emu(y1) +
           "</xdr:rowOff></xdr:from><xdr:to><xdr:col>" + QByteArray::number(lastColumn) +
           "</xdr:col><xdr:colOff>" + emu(x2) + "</xdr:colOff><xdr:row>" +
           QByteArray::number(lastRow) + "</xdr:row><xdr:rowOff>" + emu(y2) +
           "</xdr:rowOff></xdr:to><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" +
           QByteArray::number(number + 1) + "\" name=\"Picture " + n +
           "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
           "<xdr:blipFill><a:blip xmlns:r=\"" + kOfficeRels + "\" r:embed=\"rId" +
           QByteArray::number(relation) +
           "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm><a:off x=\"" +
           emu(xAbsolute) + "\" y=\"" + emu(yAbsolute) + "\"/><a:ext cx=\"" +
           QByteArray::number(quint32(0.5 + width * kEmuPerPixel)) + "\" cy=\"" +
           QByteArray::number(quint32(0.5 + height * kEmuPerPixel)) +
           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
           "<xdr:clientData/></xdr:twoCellAnchor>";
}

// A zip package of deflated parts with a fixed time (1 January 1980), so the
// same parts give the same bytes.
QByteArray zipEntries(const QList<PackageEntry> &parts)
{
    // Headers and packed data go straight to `out`, while the directory grows beside it, since it
    // has to follow the last entry and record where each one starts.
    QByteArray out;
    QByteArray directory;
    // Zip numbers are little-endian, low byte first.
    auto u16 = [](QByteArray &to, quint16 v) { to.append(char(v & 0xff)).append(char(v >> 8)); };
    auto u32 = [&u16](QByteArray &to, quint32 v) {
        u16(to, quint16(v & 0xffff));
        u16(to, quint16(v >> 16));
    };
    for (const PackageEntry &part : parts) {
        const QByteArray name = part.name.toUtf8();
        // The output buffer is sized for the worst case, as deflate() gets a single call and must
        // finish in it.
        QByteArray packed(qsizetype(compressBound(uLong(part.data.size()))) + 64, Qt::Uninitialized);
        z_stream stream{};
        // The negative window size asks for raw deflate data; a zip entry must not carry the zlib
        // header and trailer.
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            throw RuleError(kTemplateDamaged);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(part.data.constData()));
        stream.avail_in = uInt(part.data.size());
        stream.next_out = reinterpret_cast<Bytef *>(packed.data());
        stream.avail_out = uInt(packed.size());
        const int status = deflate(&stream, Z_FINISH);
        const auto packedSize = quint32(stream.total_out);
        // Released before the status is tested, so the throw below does not leak the stream.
        deflateEnd(&stream);
        if (status != Z_STREAM_END)
            throw RuleError(kTemplateDamaged);
        packed.truncate(packedSize);
        // The checksum covers the unpacked data, as zip requires.
        const auto crc = quint32(
            crc32(0, reinterpret_cast<const Bytef *>(part.data.constData()), uInt(part.data.size())));
        // Taken before the local header is written, because the directory must point at that
        // header and not at the data.
        const auto offset = quint32(out.size());
        // The local header and the directory entry share this run of fields, so one lambda writes
        // both and they cannot disagree.
        auto common = [&](QByteArray &to) {
            u16(to, 20);     // version needed
            u16(to, 0);      // flags
            u16(to, 8);      // deflated
            u16(to, 0);      // time
            // A date packs the day in the low 5 bits, then the month, then the years since 1980: 1
            // + (1 << 5) + 0 = 0x21.
            u16(to, 0x21);   // 1 January 1980
            u32(to, crc);
            u32(to, packedSize);
            u32(to, quint32(part.data.size()));
            u16(to, quint16(name.size()));
            u16(to, 0);      // extra
        };
        u32(out, 0x04034b50);
        common(out);
        out += name;
        out += packed;
        u32(directory, 0x02014b50);
        u16(directory, 20); // made by
        common(directory);
        u16(directory, 0);  // comment
        u16(directory, 0);  // disk
        u16(directory, 0);  // internal attributes
        u32(directory, 0);  // external attributes
        u32(directory, offset);
        directory += name;
    }
    const auto start = quint32(out.size());
    out += directory;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    // Entries on this disk, then entries in total; they are equal as the archive is one piece, and
    // each is a 16-bit field.
    u16(out, quint16(parts.size()));
    u16(out, quint16(parts.size()));
    u32(out, quint32(directory.size()));
    u32(out, start);
    u16(out, 0);
    return out;
}

} // namespace

QByteArray shippedTemplate()
{
    QFile file(kTemplateResource);
    if (!file.open(QIODevice::ReadOnly))
        throw RuleError(kTemplateMissing);
    return file.readAll();
}

// Works on the XML as bytes: unpacks the parts, finds which cells the payload changes by comparing
// two layouts, patches those cells, appends their strings, adds the parts for pictures if there
// are some, and packs it all again. Parts it does not touch keep their content.
QByteArray fillTemplate(const QByteArray &templateBytes, const Json &payload)
{
    QList<PackageEntry> parts;
    try {
        for (const QString &name : XlsxReader::partNames(templateBytes))
            parts.append({name, XlsxReader::readPart(templateBytes, name)});
    } catch (const FormatError &) {
        throw RuleError(kTemplateDamaged);
    }
    auto partData = [&parts](const QString &name) -> QByteArray & {
        for (PackageEntry &part : parts) {
            if (part.name == name)
                return part.data;
        }
        throw RuleError(kTemplateDamaged);
    };
    // References into `parts`, used before any part is added.
    QByteArray &sheet = partData(kSheetPart);
    QByteArray &strings = partData(kStringsPart);
    // Called only for its throw: a package without this part is refused even when there are no
    // pictures and it would not be needed.
    partData(kTypesPart); // present
    if (sheet.contains("<drawing "))
        throw RuleError(kTemplateDamaged); // a filled workbook, not the template

    // The texts the payload gives: the cells whose text differs from the bare form.
    const WorkbookLayout bare = preoperationalLayout(nullptr);
    const WorkbookLayout filled = preoperationalLayout(&payload);
    if (bare.cells.size() != filled.cells.size())
        throw RuleError(kTemplateDamaged);
    // Shared strings are numbered from zero, so the number of unique ones is also the next free
    // index: with 120 in the template the first new text gets 120. `count` is the number of cells
    // that refer to strings, repeats included.
    int index = attribute(strings, "uniqueCount");
    int count = attribute(strings, "count");
    // New texts and their indexes. A text used in 30 cells makes one item but adds 30 to `count`;
    // strings already in the template are not searched for a match.
    QHash<QString, int> added;
    QByteArray items;
    for (qsizetype i = 0; i < filled.cells.size(); ++i) {
        const LayoutCell &cell = filled.cells.at(i);
        if (cell.text == bare.cells.at(i).text)
            continue;
        // The closing quote is part of the search key, so B1 does not match B10. The space
        // searched after it means the cell must carry a further attribute, such as its style.
        const QByteArray ref = "<c r=\"" + cellName(cell.firstRow, cell.firstColumn).toLatin1() + "\"";
        const qsizetype at = sheet.indexOf(ref + ' ');
        const qsizetype close = at < 0 ? -1 : sheet.indexOf('>', at);
        // A slash right before the bracket marks a cell without content. Both the template's cell
        // and the bare layout's must be blank, so that no printed label is overwritten.
        if (close < 0 || sheet.at(close - 1) != '/' || !bare.cells.at(i).text.isEmpty())
            throw RuleError(kTemplateDamaged); // the template holds a blank cell there
        // The attributes between the reference and the slash, kept so that the cell holds on to
        // its style: for B4 with s="7" this is the s="7" with its leading space, and the type and
        // value are added behind it.
        const QByteArray rest = sheet.mid(at + ref.size(), close - 1 - at - ref.size());
        QByteArray replacement = ref + rest;
        if (!cell.text.isEmpty()) {
            auto found = added.constFind(cell.text);
            if (found == added.cend()) {
                found = added.insert(cell.text, index++);
                // Items are added in the same order as indexes are given out, which is what ties
                // each index to its text.
                items += stringItem(cell.text);
            }
            ++count;
            replacement += " t=\"s\"><v>" + QByteArray::number(*found) + "</v></c>";
        } else {
            replacement += "/>";
        }
        // The replacement has another length, so offsets into the sheet do not survive this line
        // and each pass searches again.
        sheet.replace(at, close + 1 - at, replacement);
    }
    const qsizetype end = strings.lastIndexOf("</sst>");
    if (end < 0)
        throw RuleError(kTemplateDamaged);
    // Appending at the end leaves the template's own indexes valid. It is done before the counters
    // are rewritten, because they stand further forward and a longer number would shift `end`.
    strings.insert(end, items);
    setAttribute(strings, "count", count);
    setAttribute(strings, "uniqueCount", index);

    // The signatures: one media file per different picture, one anchor each.
    if (!filled.pictures.isEmpty()) {
        QList<QByteArray> media;
        QByteArray anchors;
        for (int i = 0; i < filled.pictures.size(); ++i) {
            // Pictures are compared by their bytes. If the first and third of three are equal,
            // there are two media files, the relations are 1, 2, 1 and the anchor numbers still 1,
            // 2, 3.
            qsizetype m = media.indexOf(filled.pictures.at(i).png);
            if (m < 0) {
                media.append(filled.pictures.at(i).png);
                m = media.size() - 1;
            }
            anchors += anchor(filled.pictures.at(i), i + 1, int(m) + 1);
        }
        QByteArray mediaRels;
        for (int m = 0; m < media.size(); ++m) {
            const QByteArray n = QByteArray::number(m + 1);
            mediaRels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kOfficeRels +
                         "/image\" Target=\"../media/image" + n + ".png\"/>";
            // Adding parts can move the list's storage, so the references `sheet` and `strings`
            // must not be used from here on.
            parts.append({QStringLiteral("xl/media/image%1.png").arg(m + 1), media.at(m)});
        }
        // The rId1 defined here is the id that the sheet's new drawing element names below.
        parts.append({QStringLiteral("xl/worksheets/_rels/sheet1.xml.rels"),
                      kXmlHead + "<Relationships xmlns=\"" + kRelsNs +
                          "\"><Relationship Id=\"rId1\" Type=\"" + kOfficeRels +
                          "/drawing\" Target=\"../drawings/drawing1.xml\"/></Relationships>"});
        parts.append({QStringLiteral("xl/drawings/drawing1.xml"),
                      kXmlHead +
                          "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/"
                          "spreadsheetDrawing\" xmlns:a=\"http://schemas.openxmlformats.org/"
                          "drawingml/2006/main\">" +
                          anchors + "</xdr:wsDr>"});
        parts.append({QStringLiteral("xl/drawings/_rels/drawing1.xml.rels"),
                      kXmlHead + "<Relationships xmlns=\"" + kRelsNs + "\">" + mediaRels +
                          "</Relationships>"});
        // Looked up again because the earlier reference may no longer be valid after the appends.
        QByteArray &sheetXml = partData(kSheetPart);
        const qsizetype sheetEnd = sheetXml.lastIndexOf("</worksheet>");
        if (sheetEnd < 0)
            throw RuleError(kTemplateDamaged);
        // Goes in as the last element, since the schema wants the drawing after the print set-up.
        // Its r prefix relies on the worksheet's root element declaring that namespace.
        sheetXml.insert(sheetEnd, "<drawing r:id=\"rId1\"/>");
        QByteArray &typesXml = partData(kTypesPart);
        const QByteArray xmlDefault = "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
        const QByteArray sheetOverride =
            "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        // Both entries are searched byte for byte, so even a different attribute order in the
        // template counts as damage.
        const qsizetype afterXml = typesXml.indexOf(xmlDefault);
        const qsizetype afterSheet = typesXml.indexOf(sheetOverride);
        if (afterXml < 0 || afterSheet < 0)
            throw RuleError(kTemplateDamaged);
        // The later position is filled first: the defaults stand before the overrides, and
        // inserting at afterXml first would make afterSheet point to the wrong place.
        typesXml.insert(afterSheet + sheetOverride.size(),
                        "<Override PartName=\"/xl/drawings/drawing1.xml\" ContentType=\"application/"
                        "vnd.openxmlformats-officedocument.drawing+xml\"/>");
        typesXml.insert(afterXml + xmlDefault.size(),
                        "<Default Extension=\"png\" ContentType=\"image/png\"/>");
    }
    return zipEntries(parts);
}

} // namespace preoperational_pdf

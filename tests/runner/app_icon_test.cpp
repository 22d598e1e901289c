// The program's icon file as the build draws it: its directory, and every
// image it points at, read byte by byte.
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

namespace {

// Both paths are compiled in by the build, so the tests do not depend on the folder they are
// started from.
const QString kBuiltIcon = QStringLiteral(VEKARO_APP_ICON_FILE);
const QString kIconTool = QStringLiteral(VEKARO_APP_ICON_TOOL);

// Reads through a byte pointer, so the offset needs no alignment; the caller must make sure that
// two bytes exist there.
quint16 read16(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 read32(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// A file that cannot be opened reads as empty, which callers have to tell apart from a real
// result.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One 16-byte directory entry, widened to plain integers. The size is one number because width and
// height are checked to be equal.
struct Entry {
    int size = 0;
    int bits = 0;
    int paletteEntries = 0;
    int planes = 0;
    quint32 length = 0;
    quint32 offset = 0;
};

// Reads the 6-byte header and the 16-byte entries after it. A wrong header gives an empty list,
// and a file cut short gives the entries that fit whole, so the caller must compare the list's
// length with the count it expects.
QList<Entry> directory(const QByteArray &file)
{
    QList<Entry> entries;
    if (file.size() < 6 || read16(file, 0) != 0 || read16(file, 2) != 1)
        return entries;
    const int count = read16(file, 4);
    // Entry i needs 6 + 16 * (i + 1) bytes: the tenth, i = 9, ends at byte 166.
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= file.size(); ++i) {
        const qsizetype at = 6 + 16 * i;
        const auto width = quint8(file.at(at));
        const auto height = quint8(file.at(at + 1));
        Entry entry;
        // The size field is a single byte, so 256 does not fit and the format writes it as 0.
        entry.size = width == 0 ? 256 : width;
        EXPECT_EQ(width, height) << "image " << i << " is not square";
        entry.paletteEntries = quint8(file.at(at + 2));
        EXPECT_EQ(file.at(at + 3), 0) << "reserved byte of image " << i;
        entry.planes = read16(file, at + 4);
        entry.bits = read16(file, at + 6);
        entry.length = read32(file, at + 8);
        entry.offset = read32(file, at + 12);
        entries.append(entry);
    }
    return entries;
}

// Tells whether the mask leaves out the pixel at x, y, counted from the top left. Eight pixels
// share a byte, the leftmost in the high bit: with size 16 and stride 4, pixel (10, 0) is in row
// 15, byte 61, bit 5.
bool maskBit(const QByteArray &mask, int stride, int size, int x, int y)
{
    const int row = size - 1 - y; // bottom-up
    return (quint8(mask.at(row * stride + x / 8)) >> (7 - x % 8)) & 1;
}

// Checks one bitmap image (header, palette, XOR bitmap, AND mask) as a
// reader that ignores alpha would draw it.
void expectWellFormedBitmap(const QByteArray &data, const Entry &entry)
{
    // The ASSERT checks below return from this function alone, so the caller goes on to the next
    // image; the trace names the image that failed.
    SCOPED_TRACE(QStringLiteral("%1 × %1, %2 bits").arg(entry.size).arg(entry.bits).toStdString());
    ASSERT_GE(data.size(), 40);
    EXPECT_EQ(read32(data, 0), 40u);
    EXPECT_EQ(qint32(read32(data, 4)), entry.size);
    EXPECT_EQ(qint32(read32(data, 8)), 2 * entry.size) << "height counts the XOR bitmap and the mask";
    EXPECT_EQ(read16(data, 12), 1);
    EXPECT_EQ(read16(data, 14), entry.bits);
    EXPECT_EQ(read32(data, 16), 0u) << "uncompressed";
    const quint32 used = read32(data, 32);
    // A count of 0 in the header means a full palette at these depths: 16 colours for 4 bits, 256
    // for 8 bits. At 32 bits it means no palette.
    const int paletteEntries = entry.bits <= 8 ? int(used == 0 ? 1u << entry.bits : used) : int(used);
    if (entry.bits <= 8)
        EXPECT_EQ(paletteEntries, 1 << entry.bits);
    else
        EXPECT_EQ(paletteEntries, 0);
    const int size = entry.size;
    // Rows are padded to whole 32-bit words. A 48-pixel row at 4 bits is 192 bits, so 24 bytes,
    // and its mask row of 48 bits takes 8 bytes.
    const int colourStride = (size * entry.bits + 31) / 32 * 4;
    const int maskStride = (size + 31) / 32 * 4;
    const qsizetype paletteAt = 40;
    const qsizetype coloursAt = paletteAt + 4 * paletteEntries;
    const qsizetype maskAt = coloursAt + qsizetype(colourStride) * size;
    // Must be fatal, because the loops below index by these offsets. For 48 pixels at 4 bits: 40 +
    // 64 + 24 * 48 + 8 * 48 = 1640 bytes.
    ASSERT_EQ(data.size(), maskAt + qsizetype(maskStride) * size)
        << "header, palette, XOR bitmap and AND mask fill the image exactly";
    const QByteArray colours = data.mid(coloursAt, qsizetype(colourStride) * size);
    const QByteArray mask = data.mid(maskAt);

    QList<QRgb> palette;
    for (int i = 0; i < paletteEntries; ++i) {
        const qsizetype at = paletteAt + 4 * i;
        EXPECT_EQ(data.at(at + 3), 0) << "reserved byte of palette entry " << i;
        // Palette entries are stored blue, green, red, reserved, hence the reversed offsets.
        palette.append(qRgb(quint8(data.at(at + 2)), quint8(data.at(at + 1)), quint8(data.at(at))));
    }

    std::set<int> indexesUsed;
    int leftOut = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // The colour rows are stored bottom-up like the mask, so y = 0 is the last row.
            const qsizetype row = qsizetype(size - 1 - y) * colourStride;
            QRgb colour = 0;
            // Palette images carry no alpha. Staying at 255, they have each left-out pixel checked
            // for black below.
            int alpha = 255;
            if (entry.bits == 32) {
                const qsizetype at = row + 4 * x;
                colour = qRgb(quint8(colours.at(at + 2)), quint8(colours.at(at + 1)), quint8(colours.at(at)));
                alpha = quint8(colours.at(at + 3));
            } else {
                // At 4 bits two pixels share a byte and the even x is the high half: x = 5 is the
                // low half of byte 2.
                const int index = entry.bits == 8
                                      ? quint8(colours.at(row + x))
                                      : (quint8(colours.at(row + x / 2)) >> (x % 2 == 0 ? 4 : 0)) & 0x0f;
                colour = palette.at(index);
                indexesUsed.insert(index);
            }
            const bool masked = maskBit(mask, maskStride, size, x, y);
            if (masked)
                ++leftOut;
            // A left-out pixel is black, so AND then XOR leaves the screen as
            // it was; with alpha, the faint edge keeps its colour for readers
            // that blend, and only the fully clear pixels must be black.
            if (masked && alpha == (entry.bits == 32 ? 0 : 255))
                EXPECT_EQ(colour & RGB_MASK, 0u) << "left-out pixel not black at " << x << "," << y;
            if (entry.bits == 32)
                EXPECT_EQ(masked, alpha < 128) << "mask and alpha disagree at " << x << "," << y;
        }
    }
    // The tile's rounded corners are left out, its middle is drawn.
    EXPECT_TRUE(maskBit(mask, maskStride, size, 0, 0));
    EXPECT_TRUE(maskBit(mask, maskStride, size, size - 1, size - 1));
    EXPECT_FALSE(maskBit(mask, maskStride, size, size / 2, size / 2));
    // Bounds the cut corners to under a quarter of the image, fewer than 64 pixels at size 16.
    EXPECT_LT(leftOut, size * size / 4);
    if (entry.bits <= 8) {
        // The palette is the image's own: the tile's shades and the white mark.
        EXPECT_GE(indexesUsed.size(), entry.bits == 4 ? 8u : 24u);
        EXPECT_TRUE(std::find(palette.cbegin(), palette.cend(), qRgb(0, 0, 0)) != palette.cend());
    }
}

void expectWellFormedPng(const QByteArray &data, const Entry &entry)
{
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13,
    // checksum 4. The fixed offsets below lie inside them.
    ASSERT_GE(data.size(), 33);
    ASSERT_EQ(data.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(data.mid(12, 4), QByteArray("IHDR"));
    // PNG stores its numbers big-endian, unlike the icon directory around it.
    EXPECT_EQ(qFromBigEndian<quint32>(data.constData() + 16), quint32(entry.size));
    EXPECT_EQ(qFromBigEndian<quint32>(data.constData() + 20), quint32(entry.size));
    EXPECT_EQ(data.at(24), 8) << "8 bits per channel";
    EXPECT_EQ(data.at(25), 6) << "RGBA, so 32 bits with alpha";
    const QImage image = QImage::fromData(data, "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(entry.size, entry.size));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(entry.size / 2, entry.size / 2)), 255);
}

TEST(AppIconFile, HoldsTenImagesOfTheNamedSizesAndDepthsEachWellFormed)
{
    const QByteArray file = readAll(kBuiltIcon);
    ASSERT_FALSE(file.isEmpty()) << kBuiltIcon.toStdString();
    ASSERT_EQ(read16(file, 4), 10);
    const QList<Entry> entries = directory(file);
    // The count in the header was checked above; this one fails when the file is too short to hold
    // the ten entries.
    ASSERT_EQ(entries.size(), 10);

    // The multiset ignores the order of the images but still notices a size and depth that appears
    // twice.
    std::multiset<std::pair<int, int>> found;
    for (const Entry &entry : entries)
        found.insert({entry.size, entry.bits});
    const std::multiset<std::pair<int, int>> expected{{256, 32}, {48, 4}, {48, 8}, {48, 32}, {32, 4},
                                                     {32, 8},   {32, 32}, {16, 4}, {16, 8}, {16, 32}};
    EXPECT_EQ(found, expected);

    QList<std::pair<quint32, quint32>> spans;
    for (const Entry &entry : entries) {
        SCOPED_TRACE(QStringLiteral("%1 × %1, %2 bits").arg(entry.size).arg(entry.bits).toStdString());
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.paletteEntries, entry.bits == 4 ? 16 : 0);
        ASSERT_GE(entry.offset, 6u + 16u * 10u);
        // Widened to 64 bits so that a huge offset plus length cannot wrap around and pass.
        ASSERT_LE(quint64(entry.offset) + entry.length, quint64(file.size()));
        spans.append({entry.offset, entry.offset + entry.length});
        const QByteArray data = file.mid(entry.offset, entry.length);
        if (data.startsWith("\x89PNG")) {
            EXPECT_EQ(entry.size, 256) << "only the largest image is compressed";
            expectWellFormedPng(data, entry);
        } else {
            expectWellFormedBitmap(data, entry);
        }
    }
    // Sorted by offset, comparing neighbours is enough to find an overlap, whatever order the
    // directory lists the images in.
    std::sort(spans.begin(), spans.end());
    for (int i = 1; i < spans.size(); ++i)
        EXPECT_LE(spans.at(i - 1).second, spans.at(i).first) << "images overlap";
    EXPECT_EQ(spans.last().second, quint32(file.size())) << "nothing trails the last image";
}

TEST(AppIconFile, AnIconReaderDrawsEveryImage)
{
    QImageReader probe(kBuiltIcon, "ico");
    if (!probe.canRead())
        GTEST_SKIP() << "no icon image reader here";
    QList<int> sizes;
    for (int i = 0; i < probe.imageCount(); ++i) {
        // A new reader per image makes each one reachable by a direct jump, with no state left
        // from the image before.
        QImageReader reader(kBuiltIcon, "ico");
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << "image " << i << ": " << reader.errorString().toStdString();
        ASSERT_EQ(image.width(), image.height());
        sizes.append(image.width());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "image " << i << " corner";
        const QRgb middle = image.pixel(image.width() / 2, image.height() / 3);
        EXPECT_EQ(qAlpha(middle), 255) << "image " << i << " middle";
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int>{16, 16, 16, 32, 32, 32, 48, 48, 48, 256}));
}

// Runs the drawing tool again into an empty folder and compares the bytes with the built icon, so
// anything that varies between runs, such as a time or an unordered container, would show here.
TEST(AppIconFile, IsDrawnTheSameEveryTime)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess tool;
    tool.start(kIconTool, {folder.path()});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_EQ(readAll(folder.filePath(QStringLiteral("vekaro.ico"))), readAll(kBuiltIcon));
}

} // namespace

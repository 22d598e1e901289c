// Writes the program's icon into a folder, for the runner's resources:
// vekaro.png (256 × 256, the window icon) and vekaro.ico (the executable's
// icon on Windows). Both are drawn from the icon font at build time, so no
// image file is kept in the sources.
//
// vekaro.ico holds ten images: 256 × 256 in 32 bits (PNG-compressed), and
// 48 × 48, 32 × 32 and 16 × 16 each in 32 bits (with alpha), 8 bits and
// 4 bits (palette images). Every bitmap image carries its AND mask, so a
// reader that ignores alpha still draws the rounded corners transparent.
// The palettes are cut from the drawn image itself (median cut, ties broken
// by order), so the same build draws the same bytes every time.
#include "widgets/icons.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

namespace {

// A pixel drawn with less coverage than this is left out by the AND mask.
constexpr int kOpaqueFrom = 128;

void put16(QByteArray &out, quint16 value)
{
    const quint16 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&little), 2);
}

void put32(QByteArray &out, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&little), 4);
}

int channel(QRgb colour, int which)
{
    return which == 0 ? qRed(colour) : which == 1 ? qGreen(colour) : qBlue(colour);
}

// Up to `count` colours standing for the opaque pixels of `image` (straight
// ARGB32), by median cut: the box whose widest channel spread weighs most
// (spread × pixels) is split at its pixels' median, until there are `count`
// boxes or none can be split; each box gives its pixels' mean colour.
QList<QRgb> medianCut(const QImage &image, int count)
{
    std::map<QRgb, qint64> histogram;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) >= kOpaqueFrom)
                ++histogram[line[x] & RGB_MASK];
        }
    }
    struct Swatch {
        QRgb colour;
        qint64 pixels;
    };
    std::vector<Swatch> swatches;
    swatches.reserve(histogram.size());
    for (const auto &[colour, pixels] : histogram)
        swatches.push_back({colour, pixels});
    if (swatches.empty())
        return {};

    struct Box {
        size_t begin;
        size_t end;
    };
    const auto widest = [&swatches](const Box &box, int *which) {
        int spread = -1;
        for (int c = 0; c < 3; ++c) {
            int low = 255;
            int high = 0;
            for (size_t i = box.begin; i < box.end; ++i) {
                low = std::min(low, channel(swatches[i].colour, c));
                high = std::max(high, channel(swatches[i].colour, c));
            }
            if (high - low > spread) {
                spread = high - low;
                *which = c;
            }
        }
        return spread;
    };
    const auto pixelsOf = [&swatches](const Box &box) {
        qint64 pixels = 0;
        for (size_t i = box.begin; i < box.end; ++i)
            pixels += swatches[i].pixels;
        return pixels;
    };

    std::vector<Box> boxes{{0, swatches.size()}};
    while (int(boxes.size()) < count) {
        int chosen = -1;
        int chosenChannel = 0;
        qint64 chosenWeight = 0;
        for (int b = 0; b < int(boxes.size()); ++b) {
            if (boxes[b].end - boxes[b].begin < 2)
                continue;
            int which = 0;
            const qint64 weight = qint64(widest(boxes[b], &which)) * pixelsOf(boxes[b]);
            if (weight > chosenWeight) {
                chosen = b;
                chosenChannel = which;
                chosenWeight = weight;
            }
        }
        if (chosen < 0)
            break;
        const Box box = boxes[chosen];
        std::stable_sort(swatches.begin() + qsizetype(box.begin), swatches.begin() + qsizetype(box.end),
                         [chosenChannel](const Swatch &a, const Swatch &b) {
                             return channel(a.colour, chosenChannel) < channel(b.colour, chosenChannel);
                         });
        const qint64 half = pixelsOf(box) / 2;
        qint64 seen = 0;
        size_t split = box.begin + 1;
        for (size_t i = box.begin; i + 1 < box.end; ++i) {
            seen += swatches[i].pixels;
            split = i + 1;
            if (seen >= half)
                break;
        }
        boxes[chosen] = {box.begin, split};
        boxes.push_back({split, box.end});
    }

    QList<QRgb> palette;
    for (const Box &box : boxes) {
        const qint64 pixels = pixelsOf(box);
        std::array<qint64, 3> sum{};
        for (size_t i = box.begin; i < box.end; ++i) {
            for (int c = 0; c < 3; ++c)
                sum[c] += qint64(channel(swatches[i].colour, c)) * swatches[i].pixels;
        }
        palette.append(qRgb(int((sum[0] + pixels / 2) / pixels), int((sum[1] + pixels / 2) / pixels),
                            int((sum[2] + pixels / 2) / pixels)));
    }
    return palette;
}

int nearest(const QList<QRgb> &palette, QRgb colour)
{
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (int i = 0; i < palette.size(); ++i) {
        int distance = 0;
        for (int c = 0; c < 3; ++c) {
            const int d = channel(palette.at(i), c) - channel(colour, c);
            distance += d * d;
        }
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

int stride(int width, int bits)
{
    return (width * bits + 31) / 32 * 4;
}

// One bitmap image of an icon file: its header (height counting the XOR
// bitmap and the AND mask), the palette for 4 and 8 bits, the XOR bitmap and
// the AND mask, both bottom-up. Left-out pixels are black in the XOR bitmap
// (palette entry 0, kept black) and set in the mask, so AND then XOR leaves
// the screen as it was.
QByteArray bitmapImage(const QImage &drawn, int bits)
{
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    QList<QRgb> palette;
    if (bits <= 8) {
        palette = medianCut(image, (1 << bits) - 1);
        palette.prepend(qRgb(0, 0, 0));
        while (palette.size() < (1 << bits))
            palette.append(qRgb(0, 0, 0));
    }
    const int colourStride = stride(size, bits);
    const int maskStride = stride(size, 1);

    QByteArray out;
    put32(out, 40);             // header size
    put32(out, quint32(size));  // width
    put32(out, quint32(size * 2)); // height of XOR bitmap and AND mask together
    put16(out, 1);              // planes
    put16(out, quint16(bits));  // bits per pixel
    put32(out, 0);              // uncompressed
    put32(out, quint32((colourStride + maskStride) * size));
    put32(out, 0);              // pixels per metre, across
    put32(out, 0);              // and down
    put32(out, 0);              // colours used: all the palette holds
    put32(out, 0);              // colours important: all
    for (const QRgb colour : std::as_const(palette)) {
        out.append(char(qBlue(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qRed(colour)));
        out.append(char(0));
    }

    QByteArray colours(colourStride * size, '\0');
    QByteArray mask(maskStride * size, '\0');
    std::unordered_map<QRgb, int> indexOf;
    for (int y = 0; y < size; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        char *colourRow = colours.data() + qsizetype(size - 1 - y) * colourStride;
        char *maskRow = mask.data() + qsizetype(size - 1 - y) * maskStride;
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = line[x];
            const bool left = qAlpha(pixel) < kOpaqueFrom;
            if (left)
                maskRow[x / 8] = char(maskRow[x / 8] | (0x80 >> (x % 8)));
            if (bits == 32) {
                const QRgb kept = qAlpha(pixel) == 0 ? 0 : pixel;
                char *at = colourRow + x * 4;
                at[0] = char(qBlue(kept));
                at[1] = char(qGreen(kept));
                at[2] = char(qRed(kept));
                at[3] = char(qAlpha(kept));
                continue;
            }
            int index = 0;
            if (!left) {
                const QRgb colour = pixel & RGB_MASK;
                auto found = indexOf.find(colour);
                if (found == indexOf.end())
                    found = indexOf.emplace(colour, nearest(palette, colour)).first;
                index = found->second;
            }
            if (bits == 8) {
                colourRow[x] = char(index);
            } else {
                const int shift = x % 2 == 0 ? 4 : 0;
                colourRow[x / 2] = char(colourRow[x / 2] | (index << shift));
            }
        }
    }
    return out + colours + mask;
}

QByteArray pngImage(const QImage &drawn)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    drawn.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return png;
}

struct IconImage {
    int size;
    int bits;
    QByteArray data;
};

QByteArray iconFile()
{
    QList<IconImage> images;
    images.append({256, 32, pngImage(icons::appMark(256))});
    for (const int size : {48, 32, 16}) {
        const QImage drawn = icons::appMark(size);
        for (const int bits : {32, 8, 4})
            images.append({size, bits, bitmapImage(drawn, bits)});
    }
    QByteArray out;
    put16(out, 0); // reserved
    put16(out, 1); // icon
    put16(out, quint16(images.size()));
    quint32 offset = 6 + 16 * quint32(images.size());
    for (const IconImage &image : std::as_const(images)) {
        out.append(char(image.size >= 256 ? 0 : image.size)); // width, 0 meaning 256
        out.append(char(image.size >= 256 ? 0 : image.size)); // height
        out.append(char(image.bits == 4 ? 16 : 0));            // palette entries, 0 when 256 or none
        out.append(char(0));                                   // reserved
        put16(out, 1);                                         // colour planes
        put16(out, quint16(image.bits));                       // bits per pixel
        put32(out, quint32(image.data.size()));
        put32(out, offset);
        offset += quint32(image.data.size());
    }
    for (const IconImage &image : std::as_const(images))
        out.append(image.data);
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("uso: vekaro_app_icon <carpeta>\n", stderr);
        return 2;
    }
    if (!icons::loadFont()) {
        std::fprintf(stderr, "No se encontró la fuente de iconos %s.\n",
                     qPrintable(icons::fontPath()));
        return 1;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.path());
    if (!writeFile(folder.filePath(QStringLiteral("vekaro.png")), pngImage(icons::appMark(256))) ||
        !writeFile(folder.filePath(QStringLiteral("vekaro.ico")), iconFile())) {
        std::fprintf(stderr, "No se pudo escribir el icono en %s.\n", qPrintable(folder.path()));
        return 1;
    }
    return 0;
}

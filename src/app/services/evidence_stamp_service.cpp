/*
 * Draws an evidence label and a phase badge onto a photo and returns it as PNG. The photo is
 * decoded at a limited size, turned by quarter turns and painted on a canvas; the stamp is then
 * placed for the turned size, so the text stays upright. place() computes the geometry for both
 * layoutFor() and the drawing, which keeps the two in agreement. render() and renderFile() run the
 * same work on a worker thread.
 */
#include "services/evidence_stamp_service.h"

#include "base/errors.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <memory>
#include <vector>

namespace {

const QString kNoPng = QStringLiteral("No se pudo generar la foto rotulada.");
const QString kUnreadable = QStringLiteral("No se pudo leer la foto para rotularla.");
const QString kTooLarge =
    QStringLiteral("LA FOTO ES DEMASIADO GRANDE PARA ROTULARLA (MÁS DE 120 MEGAPÍXELES).");

// Points equal pixels on images of 72 dots per inch, so fractional font sizes
// (43.2) are kept as they are.
constexpr int kDotsPerMeter72 = 2835;

qint64 roundHalfAway(double value)
{
    return qint64(std::llround(value));
}

QFont stampFont(double size, int weight)
{
    QFont font(QStringLiteral("Roboto"));
    font.setPointSizeF(size);
    font.setWeight(QFont::Weight(weight));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Lines laid out within a width, each positioned `lineHeight` below the
// previous one. `width` is the widest line.
struct TextBlock
{
    // QTextLayout can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    double width = 0;
    double height = 0;
};

TextBlock layOut(const QStringList &paragraphs, const QFont &font, double maxWidth,
                 double lineHeight, QPaintDevice *device)
{
    TextBlock block;
    double y = 0;
    for (const QString &paragraph : paragraphs) {
        auto layout = std::make_unique<QTextLayout>(paragraph, font, device);
        QTextOption option(Qt::AlignLeft);
        // A word longer than the line is broken anywhere, so it does not run past the width.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(Qt::LeftToRight);
        layout->setTextOption(option);
        layout->beginLayout();
        for (;;) {
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(maxWidth);
            line.setPosition(QPointF(0, y));
            block.width = std::max(block.width, std::min(line.naturalTextWidth(), maxWidth));
            // y runs on from one paragraph to the next, so the lines of all layouts share the
            // block's coordinates and can be drawn from a single origin.
            y += lineHeight;
        }
        layout->endLayout();
        block.layouts.push_back(std::move(layout));
    }
    block.height = y;
    return block;
}

// Draws every line right-aligned within the block's width at `origin`.
void drawRightAligned(QPainter &painter, const TextBlock &block, const QPointF &origin)
{
    for (const auto &layout : block.layouts) {
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // In a block 300 wide, a line of 220 moves 80 to the right. The width is capped as in
            // layOut(), so the shift is never negative.
            const double shift = block.width - std::min(line.naturalTextWidth(), block.width);
            line.draw(&painter, origin + QPointF(shift - line.x(), 0));
        }
    }
}

// One horizontal then one vertical box-blur pass over the alpha channel of a
// premultiplied image; three passes approximate a Gaussian of that radius.
void blurAlpha(QImage &image, double radius)
{
    // A radius below 1 would leave a window of one pixel and no blur, so small fonts get at least
    // 1.
    const int r = std::max(1, int(std::lround(radius)));
    const int w = image.width();
    const int h = image.height();
    // One buffer serves rows and columns, hence the longer side. It holds the values from before
    // the pass, which the sliding window still needs after the pixels have been overwritten.
    std::vector<int> line(std::size_t(std::max(w, h)));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[std::size_t(x)] = qAlpha(row[x]);
            // The window for x = 0, with pixels outside the image counted as 0. From here each
            // step drops one value and adds one, so the cost does not grow with the radius.
            int sum = 0;
            for (int x = -r; x <= r; ++x)
                sum += (x >= 0 && x < w) ? line[std::size_t(x)] : 0;
            for (int x = 0; x < w; ++x) {
                const int a = sum / (2 * r + 1);
                row[x] = qRgba(0, 0, 0, a);
                // With r = 3 and x = 5 the window covers 2 to 8; for x = 6 it loses 2 and gains 9.
                const int out = x - r;
                const int in = x + r + 1;
                if (out >= 0)
                    sum -= line[std::size_t(out)];
                if (in < w)
                    sum += line[std::size_t(in)];
            }
        }
        // The same sliding window down each column, working on the result of the horizontal pass.
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y)
                line[std::size_t(y)] = qAlpha(reinterpret_cast<QRgb *>(image.scanLine(y))[x]);
            int sum = 0;
            for (int y = -r; y <= r; ++y)
                sum += (y >= 0 && y < h) ? line[std::size_t(y)] : 0;
            for (int y = 0; y < h; ++y) {
                const int a = sum / (2 * r + 1);
                reinterpret_cast<QRgb *>(image.scanLine(y))[x] = qRgba(0, 0, 0, a);
                const int out = y - r;
                const int in = y + r + 1;
                if (out >= 0)
                    sum -= line[std::size_t(out)];
                if (in < h)
                    sum += line[std::size_t(in)];
            }
        }
    }
}

QImage canvasOf(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // 72 dots per inch are 72 / 0.0254 = 2834.6 dots per metre, rounded to 2835. The value must be
    // set before text is measured on the image, as it decides how many pixels a point covers.
    image.setDotsPerMeterX(kDotsPerMeter72);
    image.setDotsPerMeterY(kDotsPerMeter72);
    return image;
}

// Keeps the measured text blocks beside the numbers derived from them, so the drawing uses the
// very lines that the boxes were sized for.
struct Placement
{
    EvidenceStampService::Layout layout;
    TextBlock label;
    TextBlock badge;
};

// Sizes follow the shorter side of the output, so the stamp keeps its proportions at any
// resolution. The device must have the resolution of the final canvas, or the measured widths will
// not fit the drawing.
Placement place(const QSize &output, const EvidenceStamp &stamp, QPaintDevice *device)
{
    Placement p;
    EvidenceStampService::Layout &l = p.layout;
    const double wc = output.width();
    const double hc = output.height();
    l.shortSide = std::min(wc, hc);
    l.margin = 0.018 * l.shortSide;
    l.labelFontSize = 0.036 * l.shortSide;
    l.labelMaxWidth = 0.76 * wc - l.margin;
    const QStringList lines = stamp.lines();
    p.label = layOut(lines, stampFont(l.labelFontSize, 500), l.labelMaxWidth,
                     1.12 * l.labelFontSize, device);
    // Shrinks the font by a tenth and wraps again until the label fits half the height. With a
    // short side of 1000 the size goes from 36 to 32.4 and so on; after seven steps it is 17.2,
    // still above the limit of 16, so an eighth to 15.5 is the last. A very long label may
    // therefore stay taller than half.
    while (p.label.height > 0.5 * hc && l.labelFontSize > 0.016 * l.shortSide) {
        l.labelFontSize *= 0.9;
        ++l.shrinkSteps;
        p.label = layOut(lines, stampFont(l.labelFontSize, 500), l.labelMaxWidth,
                         1.12 * l.labelFontSize, device);
    }
    // Anchored at the bottom right corner, so added lines grow upwards.
    l.labelBox = QRectF(wc - l.margin - p.label.width, hc - l.margin - p.label.height,
                        p.label.width, p.label.height);

    l.badgeFontSize = 0.031 * l.shortSide;
    l.badgePadding = 0.012 * l.shortSide;
    const QFont badgeFont = stampFont(l.badgeFontSize, 700);
    p.badge = layOut({evidencePhaseLabel(stamp.phase)}, badgeFont, 0.21 * wc,
                     QFontMetricsF(badgeFont, device).height(), device);
    const double boxHeight = p.badge.height + 2 * l.badgePadding;
    // Anchored at the bottom left; its lower edge is level with that of the label.
    l.badgeBox = QRectF(l.margin, hc - l.margin - boxHeight, p.badge.width + 2 * l.badgePadding,
                        boxHeight);
    return p;
}

} // namespace

QSize EvidenceStampService::scaledSize(const QSize &source)
{
    const double longest = std::max(source.width(), source.height());
    // The factor is capped at 1, so small photos are not enlarged.
    const double scale = longest > 0 ? std::min(1.0, kMaxSide / longest) : 1.0;
    // At least one pixel is kept per side: a very thin strip could otherwise round to a height of
    // 0 and give an empty size.
    return QSize(int(std::max<qint64>(1, roundHalfAway(source.width() * scale))),
                 int(std::max<qint64>(1, roundHalfAway(source.height() * scale))));
}

EvidenceStampService::Layout EvidenceStampService::layoutFor(const QSize &output,
                                                             const EvidenceStamp &stamp)
{
    // One pixel is enough for measuring, because only the resolution of the device matters, and
    // canvasOf() gives it the same one as the real canvas.
    QImage probe = canvasOf(QSize(1, 1));
    return place(output, stamp, &probe).layout;
}

QByteArray EvidenceStampService::renderNow(const QByteArray &bytes, const EvidenceStamp &stamp,
                                           int quarterTurns)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Orientation data in the file is ignored; quarterTurns alone decides the rotation, so a photo
    // is not turned twice.
    reader.setAutoTransform(false);
    const QSize source = reader.size();
    if (!source.isValid() || source.isEmpty())
        throw FormatError(kUnreadable);
    // Checked before the pixels are decoded. The product is taken in 64 bits because 50000 x 50000
    // already exceeds an int.
    if (qint64(source.width()) * qint64(source.height()) > kMaxSourcePixels)
        throw RuleError(kTooLarge);
    const QSize decoded = scaledSize(source);
    reader.setScaledSize(decoded);
    QImage frame = reader.read();
    if (frame.isNull())
        throw FormatError(kUnreadable);
    // Covers a decoder that returns another size than the one requested.
    if (frame.size() != decoded)
        frame = frame.scaled(decoded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    // Reduces any count to 0 to 3, negative ones included: 5 becomes 1 and -1 becomes 3.
    const int turns = quarterTurns & 3;
    const int w = frame.width();
    const int h = frame.height();
    const QSize output = (turns % 2 == 1) ? QSize(h, w) : QSize(w, h);
    QImage canvas = canvasOf(output);
    canvas.fill(Qt::black);
    {
        // The painter has its own block so that it has ended before the canvas is converted and
        // saved.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.save();
        // Turns about the centre: a 400 x 300 photo with one turn gets a 300 x 400 canvas, the
        // origin moves to (150, 200) and the photo is drawn from (-200, -150). The restore() below
        // brings back plain coordinates for the stamp.
        painter.translate(output.width() / 2.0, output.height() / 2.0);
        painter.rotate(90.0 * turns);
        painter.drawImage(QPointF(-w / 2.0, -h / 2.0), frame);
        painter.restore();
        // Releases the decoded photo before the mask and the PNG need memory.
        frame = QImage();

        const Placement p = place(output, stamp, &canvas);
        const Layout &l = p.layout;
        const double f = l.labelFontSize;

        // Shadow: the label drawn as a mask, blurred, then laid down offset
        // and in black at about 87 % opacity.
        const double blur = 0.09 * f;
        // Three passes spread the shadow by three radii. At a font size of 100 the blur is 9 and
        // the pad 27 + 2 = 29; the extra 2 covers the rounding in blurAlpha(), so the shadow is
        // not cut off at the mask's edge.
        const int pad = int(std::ceil(blur * 3)) + 2;
        QImage mask = canvasOf(QSize(int(std::ceil(l.labelBox.width())) + 2 * pad,
                                     int(std::ceil(l.labelBox.height())) + 2 * pad));
        mask.fill(Qt::transparent);
        {
            QPainter mp(&mask);
            mp.setRenderHint(QPainter::TextAntialiasing);
            mp.setPen(QColor(0, 0, 0, 0xDD));
            drawRightAligned(mp, p.label, QPointF(pad, pad));
        }
        blurAlpha(mask, blur);
        // The label starts at (pad, pad) inside the mask, so pad is taken off again; what remains
        // is the shadow's offset, 2.5 pixels at a font size of 100.
        painter.drawImage(l.labelBox.topLeft() + QPointF(0.025 * f - pad, 0.025 * f - pad), mask);

        painter.setPen(Qt::white);
        drawRightAligned(painter, p.label, l.labelBox.topLeft());

        painter.fillRect(l.badgeBox, Qt::white);
        painter.setPen(QColor(0xFF111111));
        drawRightAligned(painter, p.badge,
                         l.badgeBox.topLeft() + QPointF(l.badgePadding, l.badgePadding));
    }

    QByteArray png;
    {
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        // The canvas was filled with opaque black, so dropping the alpha channel loses nothing. A
        // failed save discards partial output, and the check below reports it.
        if (!canvas.convertToFormat(QImage::Format_RGB32).save(&out, "PNG"))
            png.clear();
    }
    if (png.isEmpty())
        throw RuleError(kNoPng);
    return png;
}

QFuture<QByteArray> EvidenceStampService::render(const QByteArray &bytes,
                                                 const EvidenceStamp &stamp, int quarterTurns)
{
    // Captured by value, because the caller's arguments may be gone before the worker runs.
    return QtConcurrent::run(
        [bytes, stamp, quarterTurns] { return renderNow(bytes, stamp, quarterTurns); });
}

QFuture<QByteArray> EvidenceStampService::renderFile(const QString &path,
                                                     const EvidenceStamp &stamp, int quarterTurns)
{
    return QtConcurrent::run([path, stamp, quarterTurns] {
        QFile file(path);
        // The file is opened and read on the worker, so the calling thread does not wait for the
        // disk.
        if (!file.open(QIODevice::ReadOnly))
            throw FormatError(QStringLiteral("No se pudo abrir la foto %1.").arg(path));
        return renderNow(file.readAll(), stamp, quarterTurns);
    });
}

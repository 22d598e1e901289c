/*
 * Checks the stamping of a photo from encoded bytes to the finished PNG: the scaled and turned
 * size, the layout figures, the drawn pixels and the refusals. The photos are plain images made in
 * memory and the stamp text is fixed, so the same layout can be computed again in a test and
 * compared with what was rendered. Rendering is tried both directly and through a future.
 */
#include "base/errors.h"
#include "services/evidence_stamp_service.h"

#include <QBuffer>
#include <QImage>
#include <QUnhandledException>

#include <gtest/gtest.h>

namespace {

QByteArray encoded(const QSize &size, const char *format = "PNG", QColor color = Qt::black)
{
    QImage image(size, QImage::Format_RGB32);
    // A QImage made from a size starts with undefined pixels, so it has to be filled. The black
    // default also lets the pixel test tell white stamp text from the photo.
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The activity is the one text a test can vary; a long one is what makes the label wrap and grow.
EvidenceStamp stamp(const QString &activity = QStringLiteral("CAMBIO DE VÁLVULA"))
{
    EvidenceStamp s;
    s.phase = QStringLiteral("DURING");
    s.capturedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30));
    s.orderLabel = QStringLiteral("OT 4500");
    s.activity = activity;
    s.workLocation = QStringLiteral("ESTACIÓN NORTE");
    return s;
}

// The CRC-32 of PNG chunks.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : data) {
        // The cast keeps a byte of 0x80 or above from being sign-extended, which would disturb the
        // upper 24 bits of the running value.
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

QImage decode(const QByteArray &png)
{
    return QImage::fromData(png, "PNG");
}

// Turns are quarter turns: odd counts swap the sides, -1 gives the same size as 3, and 4 the same
// as 0. The long side is brought down to 1600, a smaller photo is not enlarged, and 10000x1 keeps
// a height of 1 although 0.16 would round to 0.
TEST(EvidenceStampServiceTest, OutputSizesFollowScaleAndTurns)
{
    const struct
    {
        QSize source;
        int turns;
        QSize expected;
    } cases[] = {
        {{4000, 3000}, 0, {1600, 1200}}, {{4000, 3000}, 1, {1200, 1600}},
        {{4000, 3000}, 3, {1200, 1600}}, {{4000, 3000}, -1, {1200, 1600}},
        {{4000, 3000}, 4, {1600, 1200}}, {{800, 600}, 0, {800, 600}},
        {{10000, 1}, 0, {1600, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.turns);
        // The scaled size is taken before turning, so for odd turns its width is the expected
        // height. In C++ -1 % 2 is -1, which still counts as odd here.
        EXPECT_EQ(EvidenceStampService::scaledSize(c.source).width(),
                  (c.turns % 2 ? c.expected.height() : c.expected.width()));
        const QImage out = decode(
            EvidenceStampService::render(encoded(c.source, "JPG"), stamp(), c.turns).result());
        EXPECT_EQ(out.size(), c.expected);
    }
}

// Most figures are shares of the short side, 1200: margin 0.018, label font 0.036, badge font
// 0.031, padding 0.012. The label width is 0.76 * 1600 - 21.6 = 1194.4, and its height is five
// lines of 1.12 * 43.2.
TEST(EvidenceStampServiceTest, FiguresOfA1600By1200Output)
{
    const EvidenceStampService::Layout l =
        EvidenceStampService::layoutFor(QSize(1600, 1200), stamp());
    EXPECT_DOUBLE_EQ(l.shortSide, 1200);
    EXPECT_NEAR(l.margin, 21.6, 1e-9);
    EXPECT_NEAR(l.labelFontSize, 43.2, 1e-9);
    EXPECT_NEAR(l.labelMaxWidth, 1194.4, 1e-9);
    EXPECT_NEAR(l.badgeFontSize, 37.2, 1e-9);
    EXPECT_NEAR(l.badgePadding, 14.4, 1e-9);
    EXPECT_EQ(l.shrinkSteps, 0);
    EXPECT_NEAR(l.labelBox.right(), 1600 - 21.6, 1e-6);
    EXPECT_NEAR(l.labelBox.bottom(), 1200 - 21.6, 1e-6);
    EXPECT_NEAR(l.labelBox.height(), 5 * 1.12 * 43.2, 1e-6);
    EXPECT_NEAR(l.badgeBox.left(), 21.6, 1e-9);
    EXPECT_NEAR(l.badgeBox.bottom(), 1200 - 21.6, 1e-6);
}

TEST(EvidenceStampServiceTest, ALabelTooTallShrinksUntilItFitsOrReachesTheFloor)
{
    // Long texts wrap inside 0.76 Wc - m; five short lines always fit.
    EXPECT_EQ(EvidenceStampService::layoutFor(QSize(1600, 1200), stamp()).shrinkSteps, 0);
    const QString words = QStringLiteral("CAMBIO DE VÁLVULA REGULADORA ");
    const EvidenceStampService::Layout mid =
        EvidenceStampService::layoutFor(QSize(1600, 1200), stamp(words.repeated(40)));
    // A middling text must shrink at least once and then fit in 600, half the image height, while
    // its font stays above the floor of 0.016 * 1200 = 19.2.
    EXPECT_GT(mid.shrinkSteps, 0);
    EXPECT_LE(mid.labelBox.height(), 600);
    EXPECT_GT(mid.labelFontSize, 0.016 * 1200);
    EXPECT_LE(mid.labelBox.width(), mid.labelMaxWidth + 1e-6);
    // Too long to fit at any size: the shrinking stops at the first size not
    // above the floor, and that size is drawn.
    const EvidenceStampService::Layout floor =
        EvidenceStampService::layoutFor(QSize(1600, 1200), stamp(words.repeated(2000)));
    EXPECT_GT(floor.labelBox.height(), 600);
    EXPECT_LE(floor.labelFontSize, 0.016 * 1200 + 1e-9);
    // Dividing by 0.9 undoes the last step, so the size before it was still above the floor. From
    // 43.2, seven steps give about 20.7 and the eighth about 18.6, where shrinking ends.
    EXPECT_GT(floor.labelFontSize / 0.9, 0.016 * 1200);
}

TEST(EvidenceStampServiceTest, PixelsShowTheBadgeBoxAndTheLabelOnlyInItsBox)
{
    const QImage out =
        decode(EvidenceStampService::renderNow(encoded({1600, 1200}), stamp(), 0));
    ASSERT_EQ(out.size(), QSize(1600, 1200));
    const EvidenceStampService::Layout l = EvidenceStampService::layoutFor(out.size(), stamp());
    // The badge box is white where the text is not: its corners.
    const QRect badge = l.badgeBox.toAlignedRect();
    // The aligned rectangle is rounded outwards to whole pixels, so the samples sit 2 pixels
    // inside it to miss a partly covered edge.
    for (const QPoint &p : {badge.topLeft() + QPoint(2, 2), badge.bottomRight() - QPoint(2, 2),
                            QPoint(badge.left() + 2, badge.bottom() - 2)})
        EXPECT_EQ(out.pixelColor(p), QColor(Qt::white)) << p.x() << "," << p.y();
    // White text pixels lie inside the label box (a small allowance for
    // antialiasing), and there are some.
    const QRectF allowed = l.labelBox.adjusted(-2, -2, 2, 2);
    int whiteInside = 0;
    for (int y = 0; y < out.height(); y += 2) {
        for (int x = 0; x < out.width(); x += 2) {
            // Every second pixel in both directions is sampled. Those with red under 200 count as
            // photo or faint text edge, and the badge is left out because it is white itself.
            if (qRed(out.pixel(x, y)) < 200)
                continue;
            if (badge.contains(x, y))
                continue;
            EXPECT_TRUE(allowed.contains(x, y)) << x << "," << y;
            ++whiteInside;
            // Stops at the first stray pixel, so that one misplaced label does not report
            // thousands of failures.
            if (!allowed.contains(x, y))
                return;
        }
    }
    EXPECT_GT(whiteInside, 100);
}

TEST(EvidenceStampServiceTest, UnreadableAndOversizedPhotosFailInSpanish)
{
    EXPECT_THROW(EvidenceStampService::renderNow(QByteArray("not an image"), stamp(), 0),
                 FormatError);
    // A PNG whose header says 20000 x 20000: refused before any pixel is decoded.
    QByteArray header = encoded({1, 1});
    // In a PNG the width starts at byte 16 and the height at byte 20, both big-endian; 0x4E20 is
    // 20000. The product, 400 megapixels, is well over the limit of 120.
    for (int offset : {16, 20}) {
        header[offset] = 0;
        header[offset + 1] = 0;
        header[offset + 2] = char(0x4E);
        header[offset + 3] = char(0x20);
    }
    // The checksum covers the chunk type and its 13 data bytes, 12 to 28, and is stored from byte
    // 29. It must be computed after the sizes are changed, or the header would be refused as
    // damaged instead of as too large.
    const quint32 crc = crc32(header.mid(12, 17));
    for (int i = 0; i < 4; ++i)
        header[29 + i] = char((crc >> (24 - 8 * i)) & 0xFF);
    try {
        EvidenceStampService::renderNow(header, stamp(), 0);
        ADD_FAILURE() << "an oversized photo was stamped";
    } catch (const RuleError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("LA FOTO ES DEMASIADO GRANDE PARA ROTULARLA "
                                                  "(MÁS DE 120 MEGAPÍXELES)."));
    }
    // Through the worker the failure arrives with the future.
    EXPECT_ANY_THROW(
        EvidenceStampService::render(QByteArray("x"), stamp(), 0).waitForFinished());
}

} // namespace

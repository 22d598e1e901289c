/*
 * Paints the safety helmet into images and reads single pixels back, at points given in the units
 * of a 24 × 24 design grid. render() makes the image and at() turns a grid point into a pixel, so
 * the same coordinates serve different image sizes and offsets. Further tests cover the width of
 * the outline, the repaint decision and the widget that shows the same drawing.
 */
#include "widget_test_support.h"

#include "widgets/safety_helmet_icon.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

struct RoleColours
{
    const char *name;
    QColor background;
    QColor fill;
    QColor contour;
};

// The names become test names and file names, so they must be distinct and made of letters, digits
// and underscores. In the third entry the background equals the contour, which leaves the fill as
// the colour that tells the parts apart.
const RoleColours kRoles[] = {
    {"blue", QColor("#E3EEF7"), QColor("#FFFFFF"), QColor("#1565C0")},
    {"yellow", QColor("#FFF8E1"), QColor("#FFD600"), QColor("#5D4037")},
    {"green_background_follows_contour", QColor("#2E7D32"), QColor("#A5D6A7"), QColor("#2E7D32")},
    {"red", QColor("#FFEBEE"), QColor("#E53935"), QColor("#212121")},
};

// Paints the helmet into a transparent image of the given size.
QImage render(const RoleColours &role, const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    SafetyHelmetPainter(role.background, role.fill, role.contour).paint(painter, QSizeF(size));
    return image;
}

// The colour at a point of the 24 × 24 design grid, for an image drawn at
// `scale` pixels per grid unit and shifted by `offset` pixels.
QColor at(const QImage &image, qreal gx, qreal gy, qreal scale = 10, QPoint offset = {})
{
    return image.pixelColor(offset.x() + int(gx * scale), offset.y() + int(gy * scale));
}

class HelmetColours : public ::testing::TestWithParam<RoleColours>
{
};

} // namespace

TEST_P(HelmetColours, PaintsDiscShellBrimAndOutlinesWhereTheGridSays)
{
    const RoleColours role = GetParam();
    const QImage image = render(role, QSize(240, 240));
    image.save(QStringLiteral("/tmp/vekaro-shots/helmet_%1.png").arg(QLatin1String(role.name)));

    struct Probe
    {
        qreal x, y;
        QColor expected;
        const char *what;
    };
    // At 240 px one grid unit is 10 px. The points lie well within their areas, as exact colours
    // are compared and a pixel on an edge would be blended: the brim's fill is probed at 15.25,
    // midway between its outlines at 13.5 and 17.
    const Probe probes[] = {
        {3.0, 7.0, role.background, "disc near its upper-left edge"},
        {20.5, 19.5, role.background, "disc near its lower-right edge"},
        {12.0, 21.5, role.background, "disc under the brim"},
        {6.5, 11.0, role.fill, "inside the shell"},
        {12.0, 7.0, role.fill, "under the ridge, which is not filled"},
        {12.0, 15.25, role.fill, "inside the brim"},
        {12.0, 17.0, role.contour, "bottom of the brim's outline"},
        {1.5, 15.25, role.contour, "left end of the brim's outline"},
        {22.5, 15.25, role.contour, "right end of the brim's outline"},
        {12.0, 13.5, role.contour, "top of the brim's outline"},
        {4.0, 12.5, role.contour, "shell outline"},
        {12.0, 3.5, role.contour, "top of the ridge"},
        {9.55, 8.0, role.contour, "left side of the ridge"},
    };
    for (const Probe &p : probes)
        EXPECT_EQ(at(image, p.x, p.y).rgba(), p.expected.rgba()) << p.what;
    // Outside the disc nothing is painted.
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roles, HelmetColours, ::testing::ValuesIn(kRoles),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SafetyHelmetPainter, KeepsProportionsAndCentresInANonSquareArea)
{
    const RoleColours role = kRoles[0];
    // 480 × 240: the grid is 240 px, shifted 120 px to the right.
    const QImage wide = render(role, QSize(480, 240));
    // The spare width is 480 − 240 = 240 px, half of it on each side, so the grid point (12,
    // 15.25) is read at pixel (240, 152). The probes at x 60 and 420 fall into the two margins.
    const QPoint shift(120, 0);
    EXPECT_EQ(at(wide, 12.0, 15.25, 10, shift).rgba(), role.fill.rgba());
    EXPECT_EQ(at(wide, 12.0, 17.0, 10, shift).rgba(), role.contour.rgba());
    EXPECT_EQ(at(wide, 3.0, 7.0, 10, shift).rgba(), role.background.rgba());
    EXPECT_EQ(wide.pixelColor(60, 120).alpha(), 0);
    EXPECT_EQ(wide.pixelColor(420, 120).alpha(), 0);
    // 240 × 480: shifted down.
    const QImage tall = render(role, QSize(240, 480));
    EXPECT_EQ(at(tall, 12.0, 17.0, 10, QPoint(0, 120)).rgba(), role.contour.rgba());
    EXPECT_EQ(tall.pixelColor(120, 60).alpha(), 0);
}

// The outline is 1.9 grid units wide: 1.9 px at 24 px, 3.8 px at 48 px.
TEST(SafetyHelmetPainter, StrokeWidthScalesWithTheGrid)
{
    const RoleColours role = kRoles[1];
    for (int size : {24, 48, 480}) {
        const QImage image = render(role, QSize(size, size));
        const qreal scale = size / 24.0;
        // Coverage of the contour colour along the column through the middle,
        // across the brim's bottom edge (y = 17 in grid units).
        const int x = size / 2;
        qreal covered = 0;
        // The range covers the outline with some room on both sides: at 24 px it runs over the
        // rows 15 to 18, at 480 px from 310 to 370.
        for (int y = int(15.5 * scale); y < int(18.5 * scale) + 1 && y < size; ++y) {
            const QColor c = image.pixelColor(x, y);
            // An edge pixel mixes the contour with the fill above y = 17 or with the disc below
            // it, so the reference colour changes there.
            const QColor below = role.background;
            const QColor above = role.fill;
            // Share of the contour in the pixel, against the neighbour colour.
            const QColor other = y < 17 * scale ? above : below;
            const qreal span = qAbs(role.contour.redF() - other.redF()) +
                               qAbs(role.contour.greenF() - other.greenF()) +
                               qAbs(role.contour.blueF() - other.blueF());
            const qreal part = qAbs(c.redF() - other.redF()) + qAbs(c.greenF() - other.greenF()) +
                               qAbs(c.blueF() - other.blueF());
            // A pixel of pure contour counts 1, one half covered counts 0.5, and the sum is the
            // width in pixels. The check on span avoids dividing by zero when contour and
            // neighbour are the same colour.
            covered += span > 0 ? part / span : 0;
        }
        // The tolerance grows with the size: 1.9 ± 0.37 at 24 px and 38 ± 0.75 at 480 px.
        EXPECT_NEAR(covered, 1.9 * scale, 0.35 + 0.02 * scale) << "size " << size;
    }
}

TEST(SafetyHelmetPainter, RepaintsOnlyWhenAColourChanges)
{
    const SafetyHelmetPainter base(Qt::white, Qt::yellow, Qt::black);
    struct Case
    {
        SafetyHelmetPainter next;
        bool repaint;
    };
    const Case cases[] = {
        {SafetyHelmetPainter(Qt::white, Qt::yellow, Qt::black), false},
        {SafetyHelmetPainter(Qt::gray, Qt::yellow, Qt::black), true},
        {SafetyHelmetPainter(Qt::white, Qt::red, Qt::black), true},
        {SafetyHelmetPainter(Qt::white, Qt::yellow, Qt::blue), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.next.shouldRepaint(base), c.repaint);
}

TEST(SafetyHelmetIcon, IsASquareImageLabelledForAssistiveTechnology)
{
    useAppTheme();
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    for (int size : {88, 76, 42}) {
        auto *icon = new SafetyHelmetIcon(kRoles[1].background, kRoles[1].fill, kRoles[1].contour,
                                          size, &window);
        row->addWidget(icon);
        EXPECT_EQ(icon->size(), QSize(size, size));
        EXPECT_EQ(icon->accessibleName(), QStringLiteral("CASCO DE SEGURIDAD"));
    }
    for (const RoleColours &role : kRoles)
        row->addWidget(new SafetyHelmetIcon(role.background, role.fill, role.contour, 42, &window));
    window.show();
    settle();
    saveShot(&window, QStringLiteral("helmet_icons"));
    // A widget repaints from the painter it holds.
    auto *icon = window.findChild<SafetyHelmetIcon *>();
    icon->setColors(Qt::black, Qt::white, Qt::red);
    EXPECT_EQ(icon->painter().fill(), QColor(Qt::white));
    const QImage shot = icon->grab().toImage();
    // The point is again the middle of the brim, grid (12, 15.25): at 88 px that is pixel (44,
    // 55). It must show the new fill, white.
    EXPECT_EQ(shot.pixelColor(icon->width() / 2, int(15.25 * icon->width() / 24)).rgb(),
              QColor(Qt::white).rgb());
}

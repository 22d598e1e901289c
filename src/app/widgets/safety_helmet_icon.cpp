/*
 * Draws a helmet from vector paths given in a 24 x 24 grid and offers it as a widget and as a
 * pixmap. Both routes end in SafetyHelmetPainter::paint(), which scales the grid to the target, so
 * the shape is defined once. The widget keeps a painter holding its colours and replaces it when
 * they change.
 */
#include "widgets/safety_helmet_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The shell's outline from the left end of the brim line over the crown to
// the right end, open along y = 13.5.
QPainterPath shellOutline()
{
    QPainterPath path;
    path.moveTo(4, 13.5);
    path.lineTo(4, 12.25);
    path.cubicTo(4, 8.65, 6.38, 5.6, 9.55, 4.64);
    path.cubicTo(10.3, 4.4, 11.14, 4.25, 12, 4.25);
    path.cubicTo(12.86, 4.25, 13.7, 4.4, 14.45, 4.64);
    path.cubicTo(17.62, 5.6, 20, 8.65, 20, 12.25);
    path.lineTo(20, 13.5);
    return path;
}

QPainterPath ridge()
{
    // The foot is left open on purpose: the ridge is only outlined, never filled, and its two
    // sides end on the shell.
    QPainterPath path;
    path.moveTo(9.55, 9.75);
    path.lineTo(9.55, 5.25);
    path.cubicTo(9.55, 4.28, 10.33, 3.5, 11.3, 3.5);
    path.lineTo(12.7, 3.5);
    path.cubicTo(13.67, 3.5, 14.45, 4.28, 14.45, 5.25);
    path.lineTo(14.45, 9.75);
    return path;
}

QPainterPath brim()
{
    QPainterPath path;
    // The brim is 17.0 - 13.5 = 3.5 units high, so a radius of 1.75 makes its ends half circles.
    path.addRoundedRect(QRectF(QPointF(1.5, 13.5), QPointF(22.5, 17.0)), 1.75, 1.75);
    return path;
}

} // namespace

SafetyHelmetPainter::SafetyHelmetPainter(const QColor &background, const QColor &fill,
                                         const QColor &contour)
    : m_background(background)
    , m_fill(fill)
    , m_contour(contour)
{}

void SafetyHelmetPainter::paint(QPainter &painter, const QSizeF &size) const
{
    // A 42 px square gives a scale of 1.75. An area of 84 x 48 gives 2, and the 48 px drawing is
    // moved 18 px to the right to centre it.
    const qreal s = qMin(size.width(), size.height()) / 24.0;
    // An empty area leaves nothing to draw, and a negative scale would mirror the helmet.
    if (s <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate((size.width() - 24 * s) / 2, (size.height() - 24 * s) / 2);
    painter.scale(s, s);

    painter.setPen(Qt::NoPen);
    painter.setBrush(m_background);
    painter.drawEllipse(QPointF(12, 12), 12, 12);

    QPainterPath shell = shellOutline();
    // Only the filled copy is closed; the outline below uses a fresh open path, so the shell adds
    // no base line of its own.
    shell.closeSubpath();
    painter.setBrush(m_fill);
    painter.drawPath(shell);
    painter.drawPath(brim());

    // The pen is scaled with the grid: at 42 px the stroke is 1.9 * 1.75, about 3.3 px.
    QPen outline(m_contour, kStrokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shellOutline());
    painter.drawPath(ridge());
    painter.drawPath(brim());
    painter.restore();
}

bool SafetyHelmetPainter::shouldRepaint(const SafetyHelmetPainter &previous) const
{
    return m_background != previous.m_background || m_fill != previous.m_fill ||
           m_contour != previous.m_contour;
}

SafetyHelmetIcon::SafetyHelmetIcon(const QColor &background, const QColor &fill,
                                   const QColor &contour, int size, QWidget *parent)
    : QWidget(parent)
    , m_painter(background, fill, contour)
    , m_size(size)
{
    setObjectName(QStringLiteral("safetyHelmetIcon"));
    setAccessibleName(QStringLiteral("CASCO DE SEGURIDAD"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(size, size);
}

void SafetyHelmetIcon::setColors(const QColor &background, const QColor &fill,
                                 const QColor &contour)
{
    SafetyHelmetPainter next(background, fill, contour);
    if (!next.shouldRepaint(m_painter))
        return;
    m_painter = next;
    update();
}

void SafetyHelmetIcon::setIconSize(int size)
{
    // sizeHint() reads m_size, so it is updated together with the fixed size.
    m_size = size;
    setFixedSize(size, size);
    updateGeometry();
    update();
}

QPixmap SafetyHelmetIcon::pixmap(const QColor &background, const QColor &fill,
                                 const QColor &contour, int size, qreal devicePixelRatio)
{
    // A size of 42 at ratio 1.5 gives 63 device pixels; the minimum of 1 avoids a null pixmap,
    // which cannot be painted on.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QPixmap image(pixels, pixels);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed and returned.
        QPainter painter(&image);
        SafetyHelmetPainter(background, fill, contour).paint(painter, QSizeF(pixels, pixels));
    }
    // Set after painting, because a painter on a pixmap with a ratio works in logical units, and
    // the 63-unit drawing would then overflow the image.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

void SafetyHelmetIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_painter.paint(painter, size());
}

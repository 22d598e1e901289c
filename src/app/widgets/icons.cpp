#include "widgets/icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace icons {
namespace {

QPen linePen(const QColor &color, qreal width = 2.0)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Punches the shapes drawn next out of what is already painted.
void cutOut(QPainter &p)
{
    p.setCompositionMode(QPainter::CompositionMode_Clear);
}

void drawGlyph(QPainter &p, Glyph glyph, const QColor &c)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(linePen(c));
    switch (glyph) {
    case Glyph::Bell: {
        QPainterPath bell;
        bell.moveTo(6, 16.5);
        bell.lineTo(6, 11);
        bell.cubicTo(6, 7.4, 8.4, 4.8, 12, 4.8);
        bell.cubicTo(15.6, 4.8, 18, 7.4, 18, 11);
        bell.lineTo(18, 16.5);
        bell.lineTo(19.5, 18);
        bell.lineTo(4.5, 18);
        bell.closeSubpath();
        p.drawPath(bell);
        p.drawLine(QPointF(12, 2.8), QPointF(12, 4.8));
        p.drawArc(QRectF(10, 18.2, 4, 3.2), 180 * 16, 180 * 16);
        break;
    }
    case Glyph::Pen: {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        QPainterPath body;
        body.moveTo(3.5, 20.5);
        body.lineTo(3.5, 16.8);
        body.lineTo(14.6, 5.7);
        body.lineTo(18.3, 9.4);
        body.lineTo(7.2, 20.5);
        body.closeSubpath();
        p.drawPath(body);
        QPainterPath tip;
        tip.moveTo(15.8, 4.5);
        tip.lineTo(17.4, 2.9);
        tip.lineTo(21.1, 6.6);
        tip.lineTo(19.5, 8.2);
        tip.closeSubpath();
        p.drawPath(tip);
        break;
    }
    case Glyph::SwapHorizontal:
        p.drawLine(QPointF(4.5, 8.5), QPointF(19, 8.5));
        p.drawPolyline(QPolygonF({QPointF(15.5, 5), QPointF(19, 8.5), QPointF(15.5, 12)}));
        p.drawLine(QPointF(19.5, 15.5), QPointF(5, 15.5));
        p.drawPolyline(QPolygonF({QPointF(8.5, 12), QPointF(5, 15.5), QPointF(8.5, 19)}));
        break;
    case Glyph::CheckCircle:
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        cutOut(p);
        p.setBrush(Qt::NoBrush);
        p.setPen(linePen(Qt::black, 2.2));
        p.drawPolyline(QPolygonF({QPointF(7.2, 12.4), QPointF(10.4, 15.6), QPointF(16.8, 9.2)}));
        break;
    case Glyph::Lock:
        p.drawArc(QRectF(7.5, 3, 9, 10), 0, 180 * 16);
        p.drawLine(QPointF(7.5, 8), QPointF(7.5, 10));
        p.drawLine(QPointF(16.5, 8), QPointF(16.5, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(5, 10, 14, 11), 2, 2);
        cutOut(p);
        p.drawEllipse(QPointF(12, 15.5), 1.8, 1.8);
        break;
    case Glyph::Eye:
    case Glyph::EyeOff: {
        QPainterPath eye;
        eye.moveTo(2, 12);
        eye.cubicTo(4.5, 7, 8, 5, 12, 5);
        eye.cubicTo(16, 5, 19.5, 7, 22, 12);
        eye.cubicTo(19.5, 17, 16, 19, 12, 19);
        eye.cubicTo(8, 19, 4.5, 17, 2, 12);
        p.drawPath(eye);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(12, 12), 3.4, 3.4);
        if (glyph == Glyph::EyeOff) {
            cutOut(p);
            p.setPen(linePen(Qt::black, 4.5));
            p.drawLine(QPointF(3, 3), QPointF(21, 21));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(linePen(c));
            p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
        }
        break;
    }
    case Glyph::DeleteForever:
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRect(QRectF(4.5, 4.5, 15, 2));
        p.drawRect(QRectF(9, 3, 6, 2));
        {
            QPainterPath can;
            can.moveTo(6, 7.5);
            can.lineTo(18, 7.5);
            can.lineTo(17, 21);
            can.lineTo(7, 21);
            can.closeSubpath();
            p.drawPath(can);
        }
        cutOut(p);
        p.setPen(linePen(Qt::black, 1.8));
        p.drawLine(QPointF(9.5, 11), QPointF(14.5, 17));
        p.drawLine(QPointF(14.5, 11), QPointF(9.5, 17));
        break;
    case Glyph::Warning: {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        QPainterPath triangle;
        triangle.moveTo(12, 2.5);
        triangle.lineTo(22.5, 21);
        triangle.lineTo(1.5, 21);
        triangle.closeSubpath();
        p.drawPath(triangle);
        cutOut(p);
        p.drawRect(QRectF(11, 9, 2, 6));
        p.drawRect(QRectF(11, 16.5, 2, 2));
        break;
    }
    case Glyph::Clear:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Glyph::ArrowDropDown:
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPolygon(QPolygonF({QPointF(7, 9.5), QPointF(17, 9.5), QPointF(12, 15)}));
        break;
    case Glyph::Menu:
        for (qreal y : {6.5, 12.0, 17.5})
            p.drawLine(QPointF(4, y), QPointF(20, y));
        break;
    case Glyph::Inbox:
        p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(4, 14), QPointF(8.5, 14), QPointF(10, 16.5),
                                  QPointF(14, 16.5), QPointF(15.5, 14), QPointF(20, 14)}));
        break;
    case Glyph::Home:
        p.drawPolyline(QPolygonF({QPointF(3, 11.5), QPointF(12, 3.5), QPointF(21, 11.5)}));
        p.drawPolyline(
            QPolygonF({QPointF(5.5, 9.5), QPointF(5.5, 20), QPointF(10, 20), QPointF(10, 14.5),
                       QPointF(14, 14.5), QPointF(14, 20), QPointF(18.5, 20), QPointF(18.5, 9.5)}));
        break;
    case Glyph::Dashboard:
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(3.5, 3.5, 7.5, 9.5), 1, 1);
        p.drawRoundedRect(QRectF(13, 3.5, 7.5, 5.5), 1, 1);
        p.drawRoundedRect(QRectF(3.5, 15, 7.5, 5.5), 1, 1);
        p.drawRoundedRect(QRectF(13, 11, 7.5, 9.5), 1, 1);
        break;
    case Glyph::Groups:
        p.drawEllipse(QPointF(12, 8), 3, 3);
        p.drawArc(QRectF(6.5, 13.5, 11, 10), 0, 180 * 16);
        p.drawEllipse(QPointF(5.5, 10), 2.2, 2.2);
        p.drawEllipse(QPointF(18.5, 10), 2.2, 2.2);
        p.drawArc(QRectF(1.5, 14.5, 7, 7), 90 * 16, 90 * 16);
        p.drawArc(QRectF(15.5, 14.5, 7, 7), 0, 90 * 16);
        break;
    case Glyph::Chat: {
        QPainterPath bubble;
        bubble.moveTo(6, 4);
        bubble.lineTo(18, 4);
        bubble.quadTo(20.5, 4, 20.5, 6.5);
        bubble.lineTo(20.5, 14);
        bubble.quadTo(20.5, 16.5, 18, 16.5);
        bubble.lineTo(8.5, 16.5);
        bubble.lineTo(4, 20.5);
        bubble.lineTo(4, 6.5);
        bubble.quadTo(4, 4, 6, 4);
        p.drawPath(bubble);
        break;
    }
    case Glyph::Settings: {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        QPainterPath gear;
        for (int i = 0; i < 8; ++i) {
            const qreal angle = qDegreesToRadians(i * 45.0);
            QTransform t;
            t.translate(12, 12);
            t.rotateRadians(angle);
            QPainterPath tooth;
            tooth.addRoundedRect(QRectF(-1.8, -10, 3.6, 5), 0.8, 0.8);
            gear.addPath(t.map(tooth));
        }
        gear.addEllipse(QPointF(12, 12), 7, 7);
        p.drawPath(gear.simplified());
        cutOut(p);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        break;
    }
    case Glyph::History:
        p.drawArc(QRectF(4, 4, 16, 16), 200 * 16, -340 * 16);
        p.drawPolyline(QPolygonF({QPointF(2.5, 10), QPointF(4.6, 13), QPointF(7.2, 10.6)}));
        p.drawPolyline(QPolygonF({QPointF(12, 8), QPointF(12, 12.5), QPointF(15, 14.5)}));
        break;
    case Glyph::Calendar:
        p.drawRoundedRect(QRectF(4, 5.5, 16, 15), 2, 2);
        p.drawLine(QPointF(4, 10), QPointF(20, 10));
        p.drawLine(QPointF(8, 3.5), QPointF(8, 7));
        p.drawLine(QPointF(16, 3.5), QPointF(16, 7));
        break;
    case Glyph::Document:
        p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(6, 3), QPointF(6, 21), QPointF(18, 21),
                                  QPointF(18, 7), QPointF(14, 3), QPointF(14, 7), QPointF(18, 7)}));
        p.drawLine(QPointF(9, 12), QPointF(15, 12));
        p.drawLine(QPointF(9, 16), QPointF(15, 16));
        break;
    case Glyph::Building:
        p.drawRect(QRectF(5, 4, 9, 16.5));
        p.drawRect(QRectF(14, 9, 5, 11.5));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        for (qreal y : {7.0, 11.0, 15.0}) {
            p.drawRect(QRectF(7.3, y, 1.6, 1.6));
            p.drawRect(QRectF(10.1, y, 1.6, 1.6));
        }
        break;
    case Glyph::Inventory:
        p.drawRect(QRectF(3.5, 4, 17, 4.5));
        p.drawPolyline(
            QPolygonF({QPointF(5, 8.5), QPointF(5, 20), QPointF(19, 20), QPointF(19, 8.5)}));
        p.drawLine(QPointF(10, 12), QPointF(14, 12));
        break;
    case Glyph::Badge:
        p.drawRoundedRect(QRectF(3, 6, 18, 14), 2, 2);
        p.drawRect(QRectF(10, 3.5, 4, 4));
        p.drawEllipse(QPointF(9, 12.5), 2, 2);
        p.drawLine(QPointF(13.5, 11.5), QPointF(18, 11.5));
        p.drawLine(QPointF(13.5, 15), QPointF(18, 15));
        p.drawArc(QRectF(5.5, 15, 7, 5), 0, 180 * 16);
        break;
    case Glyph::Network:
        p.drawEllipse(QPointF(12, 5), 2.2, 2.2);
        p.drawEllipse(QPointF(5, 19), 2.2, 2.2);
        p.drawEllipse(QPointF(19, 19), 2.2, 2.2);
        p.drawLine(QPointF(12, 7.2), QPointF(12, 13));
        p.drawLine(QPointF(12, 13), QPointF(6.5, 17.3));
        p.drawLine(QPointF(12, 13), QPointF(17.5, 17.3));
        break;
    case Glyph::Account:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawEllipse(QPointF(12, 10), 3.2, 3.2);
        p.drawArc(QRectF(6, 15, 12, 8), 30 * 16, 120 * 16);
        break;
    case Glyph::Logout:
        p.drawPolyline(
            QPolygonF({QPointF(10, 4), QPointF(4.5, 4), QPointF(4.5, 20), QPointF(10, 20)}));
        p.drawLine(QPointF(9.5, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(16.5, 8.5), QPointF(20, 12), QPointF(16.5, 15.5)}));
        break;
    case Glyph::Info:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(12, 7.6), 1.2, 1.2);
        break;
    }
}

class GlyphEngine : public QIconEngine
{
public:
    GlyphEngine(Glyph glyph, const QColor &color)
        : m_glyph(glyph)
        , m_color(color)
    {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = qMin(rect.width(), rect.height());
        const QPixmap image = icons::pixmap(m_glyph, side, colorFor(mode), ratio);
        painter->drawPixmap(QRect(rect.x() + (rect.width() - side) / 2,
                                  rect.y() + (rect.height() - side) / 2, side, side),
                            image);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        return icons::pixmap(m_glyph, qMin(size.width(), size.height()), colorFor(mode));
    }

    QIconEngine *clone() const override { return new GlyphEngine(m_glyph, m_color); }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        if (mode != QIcon::Disabled)
            return m_color;
        QColor faded = m_color;
        faded.setAlphaF(0.38);
        return faded;
    }

    Glyph m_glyph;
    QColor m_color;
};

} // namespace

QIcon icon(Glyph glyph, const QColor &color)
{
    return QIcon(new GlyphEngine(glyph, color));
}

QPixmap pixmap(Glyph glyph, int size, const QColor &color, qreal devicePixelRatio)
{
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QPixmap image(pixels, pixels);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(pixels / 24.0, pixels / 24.0);
        drawGlyph(painter, glyph, color);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace icons

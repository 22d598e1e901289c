#pragma once

#include <QColor>
#include <QPixmap>
#include <QSizeF>
#include <QWidget>

class QPainter;

// Draws a job role's safety helmet on a 24 × 24 design grid, scaled to the
// shorter side of the area and centred along the longer one: the disc in the
// background colour, the shell and brim filled, then their outlines (stroke 1.9
// grid units, round caps and joins) in the order shell, ridge, brim. Builds its
// paths afresh at every call and keeps nothing between calls.
class SafetyHelmetPainter
{
public:
    SafetyHelmetPainter(const QColor &background, const QColor &fill, const QColor &contour);

    void paint(QPainter &painter, const QSizeF &size) const;
    // True when any of the three colours differs from the previous painter's.
    bool shouldRepaint(const SafetyHelmetPainter &previous) const;

    QColor background() const { return m_background; }
    QColor fill() const { return m_fill; }
    QColor contour() const { return m_contour; }

    static constexpr qreal kStrokeWidth = 1.9;

private:
    QColor m_background;
    QColor m_fill;
    QColor m_contour;
};

// A square helmet icon of `size` logical pixels in the three colours of a job
// role, announced to assistive technology as "CASCO DE SEGURIDAD".
class SafetyHelmetIcon : public QWidget
{
    Q_OBJECT
public:
    SafetyHelmetIcon(const QColor &background, const QColor &fill, const QColor &contour,
                     int size = 42, QWidget *parent = nullptr);

    // Repaints only when one of the colours changed.
    void setColors(const QColor &background, const QColor &fill, const QColor &contour);
    void setIconSize(int size);
    int iconSize() const { return m_size; }
    const SafetyHelmetPainter &painter() const { return m_painter; }

    // The helmet as an image, for lists and item views.
    static QPixmap pixmap(const QColor &background, const QColor &fill, const QColor &contour,
                          int size, qreal devicePixelRatio = 1.0);

    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SafetyHelmetPainter m_painter;
    int m_size;
};

#pragma once

#include <QColor>
#include <QLabel>

// A plain-text label led by a Material icon drawn in its left margin; a text
// longer than its line wraps beside the icon and `text()` holds the text alone. The icon's
// name is also in the "iconName" property, which tests read.
class IconTextLabel : public QLabel
{
    Q_OBJECT
public:
    IconTextLabel(const QString &iconName, const QString &text, const QColor &iconColor,
                  QWidget *parent = nullptr, int iconSize = 16);

    // An empty name leaves the text alone, without the icon's room.
    void setIcon(const QString &iconName, const QColor &color);
    QString iconName() const { return m_iconName; }
    // Draws the label as a chip: a pill of `fill` padded around the icon and
    // the text, in `textColor`. (A style-sheet padding does not hold on this
    // label: the icon's room is a contents margin, which Qt's style sheets
    // replace with their padding on the next polish.)
    void setChipColors(const QColor &fill, const QColor &textColor);
    QColor chipFill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateMargins();

    QString m_iconName;
    QColor m_color;
    QColor m_fill;
    int m_size;
};

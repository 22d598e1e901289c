#pragma once

// The small square action button of the warehouse pages: an icon on a rounded
// ground, its label as tooltip, a callback run on tap. A deleting action is red
// on pale red, any other the primary colour on its pale container. Colour
// changes (hover, press, enabled) glide over 200 ms.
//
// The catalog tables draw thousands of these in their rows without a widget per
// row: their delegate paints through `actionButtonLook::paint` and moves the
// colours of the hovered button with an `ActionColourTransition`, so a table
// button and a standalone one look and move the same.

#include <QAbstractButton>
#include <QColor>
#include <QObject>
#include <QString>

#include <functional>

class QPainter;
class QVariantAnimation;

struct ActionButtonColours
{
    QColor ground;
    QColor icon;

    bool operator==(const ActionButtonColours &other) const
    {
        return ground == other.ground && icon == other.icon;
    }
    bool operator!=(const ActionButtonColours &other) const { return !(*this == other); }
};

enum class ActionButtonState { Rest, Hovered, Pressed, Disabled };

namespace actionButtonLook {

constexpr int kSize = 36;
constexpr int kRadius = 8;
constexpr int kIconSize = 20;
constexpr int kTransitionMs = 200;
// The pale container of the theme's primary colour; an action button lays it
// at 45 % opacity under its icon.
inline const QColor kPrimaryContainer{0xD2, 0xE4, 0xF5};

// The colours a button settles on in a state.
ActionButtonColours colours(bool destructive, ActionButtonState state);
// The colours `t` (0..1) of the way from `from` to `to`, channel by channel.
ActionButtonColours mix(const ActionButtonColours &from, const ActionButtonColours &to, qreal t);
// Draws the button (ground and centred icon) in `rect`, 36 px square.
void paint(QPainter *painter, const QRect &rect, const QString &icon,
           const ActionButtonColours &colours);
// Draws the icon of that Material name into `box` in `colour`.
void drawGlyph(QPainter *painter, const QString &name, const QRect &box, const QColor &colour);

} // namespace actionButtonLook

// Moves a pair of colours to a new target over 200 ms, starting from wherever
// the previous move had got to.
class ActionColourTransition : public QObject
{
    Q_OBJECT
public:
    explicit ActionColourTransition(const ActionButtonColours &start, QObject *parent = nullptr);

    void moveTo(const ActionButtonColours &target);
    ActionButtonColours current() const { return m_current; }
    ActionButtonColours target() const { return m_to; }
    bool isRunning() const;

signals:
    void changed();
    void finished();

private:
    QVariantAnimation *m_animation;
    ActionButtonColours m_from;
    ActionButtonColours m_to;
    ActionButtonColours m_current;
};

class WarehouseActionButton : public QAbstractButton
{
    Q_OBJECT
public:
    WarehouseActionButton(const QString &toolTip, const QString &icon, std::function<void()> onTap,
                          bool destructive = false, QWidget *parent = nullptr);

    bool isDestructive() const { return m_destructive; }
    QString iconName() const { return m_icon; }
    ActionButtonState state() const;
    // The colours as drawn at this moment (mid-transition included).
    ActionButtonColours colours() const { return m_transition->current(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void follow();

    QString m_icon;
    bool m_destructive;
    bool m_hovered = false;
    ActionColourTransition *m_transition;
};

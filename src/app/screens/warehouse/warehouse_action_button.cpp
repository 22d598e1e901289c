/*
 * Works out, animates and paints the colours of the warehouse icon button. A state is turned into
 * a ground and icon pair, a transition object glides from the pair on show to the new one, and the
 * widget repaints on each step it signals. The widget derives its state from Qt's enabled and down
 * flags plus a hover flag of its own, and its handlers pass the result on through follow().
 * Painting reads the transition's current pair and not the state, so a state change reaches the
 * screen through the animation.
 */
#include "screens/warehouse/warehouse_action_button.h"

#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {

// Share of the icon colour laid over the ground while hovered and pressed,
// and the greys of a disabled button.
constexpr qreal kHoverLayer = 0.08;
constexpr qreal kPressLayer = 0.12;
constexpr qreal kDisabledGround = 0.12;
constexpr qreal kDisabledIcon = 0.38;
constexpr qreal kContainerOpacity = 0.45;

QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// `layer` at `opacity` painted over `ground` (which may itself be translucent).
QColor over(const QColor &ground, const QColor &layer, qreal opacity)
{
    // Source-over blending with straight alpha: channels are weighted by coverage, then divided by
    // the resulting alpha. A 0.08 layer over a 0.45 ground gives 0.08 + 0.45 * 0.92 = 0.494; an
    // opaque ground stays at 1.
    const qreal groundAlpha = ground.alphaF();
    const qreal alpha = opacity + groundAlpha * (1 - opacity);
    // With both inputs fully transparent, channel() would divide by zero.
    if (alpha <= 0)
        return QColor(0, 0, 0, 0);
    auto channel = [&](qreal g, qreal l) { return (l * opacity + g * groundAlpha * (1 - opacity)) / alpha; };
    return QColor::fromRgbF(float(channel(ground.redF(), layer.redF())),
                            float(channel(ground.greenF(), layer.greenF())),
                            float(channel(ground.blueF(), layer.blueF())), float(alpha));
}

// Alpha is mixed like the other channels, so a translucent ground can glide into an opaque one. t
// is not clamped here; mix() deals with the ends.
QColor lerp(const QColor &a, const QColor &b, qreal t)
{
    auto mixF = [t](float x, float y) { return float(x + (y - x) * t); };
    return QColor::fromRgbF(mixF(a.redF(), b.redF()), mixF(a.greenF(), b.greenF()),
                            mixF(a.blueF(), b.blueF()), mixF(a.alphaF(), b.alphaF()));
}

} // namespace

// --- Look -------------------------------------------------------------------------

ActionButtonColours actionButtonLook::colours(bool destructive, ActionButtonState state)
{
    const QColor icon = destructive ? theme::error : theme::primary;
    const QColor ground = destructive ? theme::errorContainer
                                      : withAlpha(actionButtonLook::kPrimaryContainer, kContainerOpacity);
    switch (state) {
    case ActionButtonState::Rest:
        return {ground, icon};
    case ActionButtonState::Hovered:
        return {over(ground, icon, kHoverLayer), icon};
    case ActionButtonState::Pressed:
        return {over(ground, icon, kPressLayer), icon};
    // Both kinds of button share this look: the destructive flag has no effect while disabled.
    case ActionButtonState::Disabled:
        return {withAlpha(theme::onSurface, kDisabledGround), withAlpha(theme::onSurface, kDisabledIcon)};
    }
    // Reached only by a value outside the enumerators, which then looks like Rest.
    return {ground, icon};
}

ActionButtonColours actionButtonLook::mix(const ActionButtonColours &from,
                                          const ActionButtonColours &to, qreal t)
{
    // The ends are returned as they are, free of the float rounding lerp() could add.
    if (t <= 0)
        return from;
    if (t >= 1)
        return to;
    return {lerp(from.ground, to.ground, t), lerp(from.icon, to.icon, t)};
}

void actionButtonLook::paint(QPainter *painter, const QRect &rect, const QString &icon,
                             const ActionButtonColours &colours)
{
    // The painter may be shared with other drawing, such as a table delegate's, so its pen, brush
    // and hints are restored afterwards.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colours.ground);
    painter->drawRoundedRect(QRectF(rect), kRadius, kRadius);
    if (!icon.isEmpty()) {
        const QRect box(rect.center().x() - kIconSize / 2, rect.center().y() - kIconSize / 2,
                        kIconSize, kIconSize);
        drawGlyph(painter, icon, box, colours.icon);
    }
    painter->restore();
}

void actionButtonLook::drawGlyph(QPainter *painter, const QString &name, const QRect &box,
                                 const QColor &colour)
{
    // The device's pixel ratio is passed on so that the icon can be rendered for high-density
    // screens; a painter without a device counts as 1.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(box, icons::pixmap(name, qMin(box.width(), box.height()), colour, ratio));
}

// --- Transition -------------------------------------------------------------------

ActionColourTransition::ActionColourTransition(const ActionButtonColours &start, QObject *parent)
    : QObject(parent), m_animation(new QVariantAnimation(this)), m_from(start), m_to(start),
      m_current(start)
{
    // The animation carries progress only, and the colours are mixed from m_from and m_to at each
    // step. A new move therefore needs no new key values.
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(actionButtonLook::kTransitionMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_current = actionButtonLook::mix(m_from, m_to, value.toReal());
        emit changed();
    });
    // Runs when a move reaches its end, not when moveTo() stops one halfway. m_current is set
    // before either signal, so listeners read the final colours.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_current = m_to;
        emit changed();
        emit finished();
    });
}

void ActionColourTransition::moveTo(const ActionButtonColours &target)
{
    // Asking again for the current target neither restarts a running move nor animates a settled
    // one, so callers may repeat themselves freely.
    if (target == m_to)
        return;
    // The old move stops before its ends are replaced, and the new one begins at the colour on
    // show, which avoids a jump. Leaving 100 ms into a hover starts from the halfway colour and
    // takes a full 200 ms back to Rest.
    m_animation->stop();
    m_from = m_current;
    m_to = target;
    m_animation->start();
}

bool ActionColourTransition::isRunning() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

// --- Widget -----------------------------------------------------------------------

WarehouseActionButton::WarehouseActionButton(const QString &toolTip, const QString &icon,
                                             std::function<void()> onTap, bool destructive,
                                             QWidget *parent)
    : QAbstractButton(parent), m_icon(icon), m_destructive(destructive),
      m_transition(new ActionColourTransition(
          actionButtonLook::colours(destructive, ActionButtonState::Rest), this))
{
    setToolTip(toolTip);
    // The button shows no text, so assistive tools get the tooltip as its name.
    setAccessibleName(toolTip);
    setFixedSize(actionButtonLook::kSize, actionButtonLook::kSize);
    setCursor(Qt::PointingHandCursor);
    // Without tracking, moves would arrive only while a mouse button is held, and mouseMoveEvent()
    // could not correct the hover flag.
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    connect(m_transition, &ActionColourTransition::changed, this, qOverload<>(&QWidget::update));
    // Qt updates isDown() before emitting these signals, so state() already sees the new value.
    connect(this, &QAbstractButton::pressed, this, &WarehouseActionButton::follow);
    connect(this, &QAbstractButton::released, this, &WarehouseActionButton::follow);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
}

ActionButtonState WarehouseActionButton::state() const
{
    // The order sets the priority: disabled hides a press, and a press hides the hover.
    if (!isEnabled())
        return ActionButtonState::Disabled;
    if (isDown())
        return ActionButtonState::Pressed;
    return m_hovered ? ActionButtonState::Hovered : ActionButtonState::Rest;
}

QSize WarehouseActionButton::sizeHint() const
{
    return {actionButtonLook::kSize, actionButtonLook::kSize};
}

void WarehouseActionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    actionButtonLook::paint(&painter, rect(), m_icon, m_transition->current());
}

void WarehouseActionButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    follow();
}

void WarehouseActionButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    follow();
}

void WarehouseActionButton::mouseMoveEvent(QMouseEvent *event)
{
    QAbstractButton::mouseMoveEvent(event);
    // While a mouse button is held, moves keep coming from beyond the edge, so the position
    // decides and not enter and leave alone.
    const bool inside = rect().contains(event->position().toPoint());
    if (inside != m_hovered) {
        m_hovered = inside;
        follow();
    }
}

void WarehouseActionButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // A disabled widget receives no mouse moves, so the hover flag may be stale by the time it
        // is enabled again.
        if (isEnabled())
            m_hovered = underMouse();
        follow();
    }
}

void WarehouseActionButton::follow()
{
    m_transition->moveTo(actionButtonLook::colours(m_destructive, state()));
}

#include "widgets/overlay_dialog.h"

#include "widgets/theme.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr int kWindowMargin = 24;
}

OverlayDialog::OverlayDialog(QWidget *anchor)
    : QDialog(anchor ? anchor->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , m_anchor(anchor)
    , m_panel(new QFrame(this))
    , m_content(new QVBoxLayout(m_panel))
{
    setModal(true);
    setAttribute(Qt::WA_TranslucentBackground);
    m_panel->setObjectName(QStringLiteral("overlayPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(
        QStringLiteral("QFrame#overlayPanel { background: %1; border-radius: 24px; }")
            .arg(theme::pageBackground.name()));
    m_content->setContentsMargins(24, 22, 24, 16);
    m_content->setSpacing(14);
    m_panel->installEventFilter(this);
    // The scrim follows its window when the window is resized or moved while
    // the dialog is open.
    if (anchor)
        anchor->window()->installEventFilter(this);
    coverAnchorWindow();
}

void OverlayDialog::coverAnchorWindow()
{
    QRect area;
    if (m_anchor && m_anchor->window()->isVisible())
        area = m_anchor->window()->geometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        setGeometry(area);
}

QRect OverlayDialog::panelGeometry() const
{
    const QSize room(qMax(0, width() - 2 * kWindowMargin), qMax(0, height() - 2 * kWindowMargin));
    QSize wanted = m_panel->sizeHint().expandedTo(m_panel->minimumSizeHint());
    if (m_contentWidth > 0) {
        const QMargins margins = m_content->contentsMargins();
        wanted.setWidth(m_contentWidth + margins.left() + margins.right());
    }
    wanted.setWidth(qMin(wanted.width(), room.width()));
    if (m_panel->hasHeightForWidth())
        wanted.setHeight(qMax(wanted.height(), m_panel->heightForWidth(wanted.width())));
    wanted.setHeight(qMin(wanted.height(), room.height()));
    return QRect(QPoint((width() - wanted.width()) / 2, (height() - wanted.height()) / 2), wanted);
}

void OverlayDialog::setContentWidth(int width)
{
    m_contentWidth = qMax(0, width);
    placePanel();
}

void OverlayDialog::placePanel()
{
    const QRect target = panelGeometry();
    if (m_panel->geometry() != target)
        m_panel->setGeometry(target);
}

bool OverlayDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The card follows its content: an error line shown later makes it taller.
    if (watched == m_panel && event->type() == QEvent::LayoutRequest)
        placePanel();
    if (m_anchor && watched == m_anchor->window() && isVisible()
        && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        coverAnchorWindow();
    return QDialog::eventFilter(watched, event);
}

void OverlayDialog::showEvent(QShowEvent *event)
{
    coverAnchorWindow();
    placePanel();
    QDialog::showEvent(event);
}

void OverlayDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    placePanel();
}

void OverlayDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 82));
}

void OverlayDialog::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        event->accept();
        if (m_dismissible)
            reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

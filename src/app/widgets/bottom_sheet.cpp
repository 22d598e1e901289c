#include "widgets/bottom_sheet.h"

#include "widgets/theme.h"

#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr int kMaxPanelWidth = 640;
}

BottomSheet::BottomSheet(QWidget *anchor, qreal heightFactor)
    : QDialog(anchor ? anchor->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , m_anchor(anchor)
    , m_heightFactor(heightFactor)
    , m_panel(new QFrame(this))
    , m_content(new QVBoxLayout(m_panel))
{
    setObjectName(QStringLiteral("bottomSheet"));
    setModal(true);
    setAttribute(Qt::WA_TranslucentBackground);
    m_panel->setObjectName(QStringLiteral("bottomSheetPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QStringLiteral("QFrame#bottomSheetPanel { background: %1; "
                                          "border-top-left-radius: 28px; "
                                          "border-top-right-radius: 28px; }")
                               .arg(theme::surface.name()));
    m_content->setContentsMargins(0, 12, 0, 0);
    m_content->setSpacing(0);
    coverAnchorWindow();
}

void BottomSheet::coverAnchorWindow()
{
    QRect area;
    if (m_anchor && m_anchor->window()->isVisible())
        area = m_anchor->window()->geometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        setGeometry(area);
}

void BottomSheet::showEvent(QShowEvent *event)
{
    coverAnchorWindow();
    placePanel();
    QDialog::showEvent(event);
}

void BottomSheet::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    placePanel();
}

void BottomSheet::placePanel()
{
    const int panelWidth = qMin(width(), kMaxPanelWidth);
    const int panelHeight = qRound(height() * m_heightFactor);
    m_panel->setGeometry((width() - panelWidth) / 2, height() - panelHeight, panelWidth,
                         panelHeight);
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 82));
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        event->accept();
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

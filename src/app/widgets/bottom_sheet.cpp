/*
 * Places a rounded panel on the bottom edge of an overlay and computes its size from the window's
 * size, the height factor and, on request, the height of its content.
 */
#include "widgets/bottom_sheet.h"

#include "widgets/theme.h"

#include <QFrame>
#include <QVBoxLayout>

namespace {
constexpr int kMaxPanelWidth = 640;
}

BottomSheet::BottomSheet(QWidget *anchor, qreal heightFactor)
    : OverlayDialog(anchor)
    , m_heightFactor(heightFactor)
{
    setObjectName(QStringLiteral("bottomSheet"));
    panel()->setObjectName(QStringLiteral("bottomSheetPanel"));
    panel()->setStyleSheet(QStringLiteral("QFrame#bottomSheetPanel { background: %1; "
                                          "border-top-left-radius: 28px; "
                                          "border-top-right-radius: 28px; }")
                               .arg(theme::surface.name()));
    contentLayout()->setContentsMargins(0, 12, 0, 0);
    contentLayout()->setSpacing(0);
}

void BottomSheet::setFitsContent(bool fits)
{
    m_fitsContent = fits;
    // The mode changes the height, so the panel is placed again at once.
    placePanel();
}

QRect BottomSheet::panelGeometry() const
{
    const int panelWidth = qMin(width(), kMaxPanelWidth);
    // In a 1000 x 800 window a factor of 0.62 gives a panel 640 wide and 496 high at x 180, y 304.
    int panelHeight = qRound(height() * m_heightFactor);
    if (m_fitsContent) {
        // In the same window, content 200 high gives a panel of 216, while content 600 high stays
        // at 496.
        const int wanted = panel()->hasHeightForWidth() ? panel()->heightForWidth(panelWidth)
                                                        : panel()->sizeHint().height();
        // The height the entries take at the sheet's width (their least
        // height is measured at their narrowest, far taller).
        panelHeight = qMin(panelHeight, wanted + 16);
    }
    return QRect((width() - panelWidth) / 2, height() - panelHeight, panelWidth, panelHeight);
}

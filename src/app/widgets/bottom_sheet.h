#pragma once

#include "widgets/overlay_dialog.h"

// A modal sheet that rises from the bottom of a window over a dimmed scrim.
// Tapping the scrim or pressing Escape dismisses it (rejected); its content
// closes it with accept() or done(). The panel is as tall as the given share
// of the window's height, 640 px wide at most, centred.
class BottomSheet : public OverlayDialog
{
    Q_OBJECT
public:
    explicit BottomSheet(QWidget *anchor, qreal heightFactor = 0.62);

    qreal heightFactor() const { return m_heightFactor; }
    // A sheet of a few actions is as tall as its entries (plus a margin under
    // them), the height factor then only its upper bound.
    void setFitsContent(bool fits);
    bool fitsContent() const { return m_fitsContent; }

protected:
    QRect panelGeometry() const override;

private:
    qreal m_heightFactor;
    bool m_fitsContent = false;
};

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

protected:
    QRect panelGeometry() const override;

private:
    qreal m_heightFactor;
};

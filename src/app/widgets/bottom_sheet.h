#pragma once

#include <QDialog>

class QFrame;
class QVBoxLayout;

// A modal sheet that rises from the bottom of a window over a dimmed scrim.
// Tapping the scrim or pressing Escape dismisses it (rejected); its content
// closes it with accept() or done(). The panel is as tall as the given share
// of the window's height, 640 px wide at most, centred.
class BottomSheet : public QDialog
{
    Q_OBJECT
public:
    explicit BottomSheet(QWidget *anchor, qreal heightFactor = 0.62);

    // The layout to fill with the sheet's content.
    QVBoxLayout *contentLayout() const { return m_content; }
    QFrame *panel() const { return m_panel; }
    qreal heightFactor() const { return m_heightFactor; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void coverAnchorWindow();
    void placePanel();

    QWidget *m_anchor;
    qreal m_heightFactor;
    QFrame *m_panel;
    QVBoxLayout *m_content;
};

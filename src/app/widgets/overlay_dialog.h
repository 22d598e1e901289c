#pragma once

#include <QDialog>
#include <QPointer>

class QFrame;
class QVBoxLayout;

// A modal dialog drawn as a card over a dimmed scrim that covers the window of
// its anchor (the screen when there is none). A tap on the scrim dismisses it
// (rejected) unless it is made non-dismissible; the card is as large as its
// content needs, within the window and the card's largest size, centred. What
// its lists and scrolling columns hold counts in full: the card grows to show
// it before anything scrolls.
class OverlayDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OverlayDialog(QWidget *anchor);

    // The layout to fill with the dialog's content.
    QVBoxLayout *contentLayout() const { return m_content; }
    QFrame *panel() const { return m_panel; }
    // Whether a tap on the scrim dismisses the dialog (default: yes).
    void setDismissible(bool dismissible) { m_dismissible = dismissible; }
    bool isDismissible() const { return m_dismissible; }
    // The width the content is laid out at when the window leaves room for
    // it; in a narrower window the card takes what there is and the content
    // follows. Unset (0), the card is as wide as the content asks.
    void setContentWidth(int width);

    // The height the card's content asks at `width`, with every list and
    // scrolling column in it shown whole (before any limit).
    int naturalHeight(int width) const;
    // The tallest the card may be in the dialog's present size, before the
    // window's margins (the card's maximum height unless a dialog sets its
    // own rule).
    virtual int heightLimit() const;

protected:
    // Where the card lies inside the dialog's rectangle.
    virtual QRect panelGeometry() const;
    void placePanel();

    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void coverAnchorWindow();
    // Hears when the content of a scroll area in the card changes.
    void watchScrolledContent();
    // Gives the card's height past its hints to the scroll areas needing it.
    void shareGrowth();

    QPointer<QWidget> m_anchor;
    QFrame *m_panel;
    QVBoxLayout *m_content;
    bool m_dismissible = true;
    int m_contentWidth = 0;
};

#pragma once

#include <QFrame>

#include <functional>

// A white rounded card ("card") that runs an action when it is tapped: a
// press and release of the left button inside it, or `tap()`.
class TapCard : public QFrame
{
    Q_OBJECT
public:
    explicit TapCard(std::function<void()> tap, QWidget *parent = nullptr);
    // Runs the action, as a tap does.
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_tap;
};

#pragma once

#include <QString>
#include <QToolButton>

#include <functional>

class QLabel;
class QTimer;
class UnreadChatWatch;

// The floating chat button of narrow shells: the number of unread messages in
// a red badge, kept fresh once a second after a chat exchange (read off the
// window's thread, only after a commit); pressing it runs the shell's callback.
class ChatQuickButton : public QToolButton
{
    Q_OBJECT
public:
    ChatQuickButton(const QString &userId, std::function<void()> onPress, QWidget *parent = nullptr);

    // The shell rebuilt it for another user: the count is read at once.
    void setUserId(const QString &userId);
    QString userId() const { return m_userId; }
    int count() const { return m_count; }
    QLabel *badge() const { return m_badge; }
    // The identity the shells use to keep one button per user.
    QString heroTag() const { return QStringLiteral("velq-chat-quick-") + m_userId; }

    // Starts a read of the count when something was committed since the
    // last one; the display changes only when the read finds another count.
    void refresh();
    UnreadChatWatch *unreadWatch() const { return m_watch; }
    // How many times the display changed (tests: an unchanged count redraws nothing).
    int displayChanges() const { return m_displayChanges; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void tick();
    void display(int count);

    QString m_userId;
    std::function<void()> m_onPress;
    QLabel *m_badge;
    QTimer *m_timer;
    UnreadChatWatch *m_watch;
    int m_count = 0;
    int m_displayChanges = 0;
    bool m_ticking = false;
};

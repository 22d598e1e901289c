#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The facade through which operating-system notices for chat messages and
// operation notices are shown; it hands them to the platform's background
// service (backgroundSync::platform()), which on the desktop does nothing.
//
// operationTap is the one shared value a tapped operation notice leaves for the
// operation-notices button: "operation|<user id>|<notice type>|<entity id>".
// The button opens that notice when the user is the signed-in one and clears
// the value. On the desktop nothing sets it.
class ChatNotificationService : public QObject
{
    Q_OBJECT

public:
    static ChatNotificationService &instance();

    void initialize();
    void showChatMessage(const QString &messageId, const QString &title, const QString &body);
    void showOperationNotice(const QString &noticeId, const QString &title, const QString &body);
    void cancelChatMessage(const QString &messageId);
    void cancelAll();
    void pruneOperationNotifications(const QString &userId, const QStringList &currentIds);

    QString operationTap() const { return m_operationTap; }
    void setOperationTap(const QString &value);

signals:
    void operationTapChanged(const QString &value);

private:
    ChatNotificationService() = default;
    QString m_operationTap;
};

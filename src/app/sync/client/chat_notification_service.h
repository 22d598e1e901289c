#pragma once

#include <QString>
#include <QStringList>

// The facade through which operating-system notices for chat messages and
// operation notices are shown; it hands them to the platform's background
// service (backgroundSync::platform()), which on the desktop does nothing.
// A tapped operation notice would leave its value for the operation-notices
// button (OperationTapValue, beside that button); on the desktop nothing does.
class ChatNotificationService
{
public:
    static ChatNotificationService &instance();

    void initialize();
    void showChatMessage(const QString &messageId, const QString &title, const QString &body);
    void showOperationNotice(const QString &noticeId, const QString &title, const QString &body);
    void cancelChatMessage(const QString &messageId);
    void cancelAll();
    void pruneOperationNotifications(const QString &userId, const QStringList &currentIds);

private:
    ChatNotificationService() = default;
};

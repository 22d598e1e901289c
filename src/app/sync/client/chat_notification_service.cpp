/*
 * Hands each notification request straight to the object that backgroundSync::platform() returns,
 * and keeps no record here of what has been shown.
 */
#include "sync/client/chat_notification_service.h"

#include "platform/background_sync_platform.h"

ChatNotificationService &ChatNotificationService::instance()
{
    // Built on the first call and destroyed at program exit, so static destructors that run after
    // that must not use it.
    static ChatNotificationService service;
    return service;
}

void ChatNotificationService::initialize()
{
    backgroundSync::platform().initializeNotifications();
}

void ChatNotificationService::showChatMessage(const QString &messageId, const QString &title,
                                              const QString &body)
{
    // The id goes through unchanged, so cancelChatMessage() needs the same string to name this
    // message.
    backgroundSync::platform().showChatMessage(messageId, title, body);
}

void ChatNotificationService::showOperationNotice(const QString &noticeId, const QString &title,
                                                  const QString &body)
{
    backgroundSync::platform().showOperationNotice(noticeId, title, body);
}

void ChatNotificationService::cancelChatMessage(const QString &messageId)
{
    backgroundSync::platform().cancelChatMessage(messageId);
}

void ChatNotificationService::cancelAll()
{
    backgroundSync::platform().cancelAllNotices();
}

void ChatNotificationService::pruneOperationNotifications(const QString &userId,
                                                          const QStringList &currentIds)
{
    // An empty list is passed on too, not skipped as nothing to do.
    backgroundSync::platform().pruneOperationNotices(userId, currentIds);
}

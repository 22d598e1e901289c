#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

// The operating system's background service and notices: phones and tablets
// use them to keep a master's sync service alive, to watch a client's chat
// while the interface is closed and to show chat and operation notices. The
// desktop has none of them: its implementation does nothing, and nothing
// registers another one in this build.
class BackgroundSyncPlatform
{
public:
    virtual ~BackgroundSyncPlatform() = default;
    // Prepares the background service at start-up.
    virtual void initialize() {}
    // Starts the background chat monitor of a client node.
    virtual void startClientMonitor() {}
    // Stops the background chat monitor (at sign-out).
    virtual void stopClientMonitor() {}

    // --- Notices ---
    virtual void initializeNotifications() {}
    virtual void showChatMessage(const QString &messageId, const QString &title,
                                 const QString &body)
    {
        Q_UNUSED(messageId);
        Q_UNUSED(title);
        Q_UNUSED(body);
    }
    virtual void showOperationNotice(const QString &noticeId, const QString &title,
                                     const QString &body)
    {
        Q_UNUSED(noticeId);
        Q_UNUSED(title);
        Q_UNUSED(body);
    }
    virtual void cancelChatMessage(const QString &messageId) { Q_UNUSED(messageId); }
    virtual void cancelAllNotices() {}
    // Withdraws the user's shown operation notices that are not among `currentIds`.
    virtual void pruneOperationNotices(const QString &userId, const QStringList &currentIds)
    {
        Q_UNUSED(userId);
        Q_UNUSED(currentIds);
    }
};

namespace backgroundSync {

BackgroundSyncPlatform &platform();
// Replaces the platform's background service; nullptr restores the desktop one.
void registerPlatform(std::unique_ptr<BackgroundSyncPlatform> platform);

} // namespace backgroundSync

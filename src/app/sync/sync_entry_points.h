#pragma once

#include "sync/client/chat_upload_progress.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>

#include <memory>

// Tells the chat pages that the upload progress of chat attachments changed.
class ChatUploadNotifier : public QObject
{
    Q_OBJECT
signals:
    void changed();
};

// What start-up, the sign-in page and the shells ask of the sync side: the
// in-app server service, the automatic sync and the sync client. The default
// implementation hands every call to those services; tests register a
// scripted one.
class SyncEntryPoints
{
public:
    virtual ~SyncEntryPoints() = default;

    // Platform preparation of the persistent server service (nothing on desktop).
    virtual QCoro::Task<> preparePersistentServer();
    // Operating-system chat notifications (nothing on desktop).
    virtual QCoro::Task<> initializeChatNotifications();
    // Starts the in-app sync server on a master node whose auto-start is on.
    virtual QCoro::Task<> startIfConfigured();
    // The persistent server service's mobile client mode at sign-out (nothing on desktop).
    virtual QCoro::Task<> stopMobileClientMode();

    // Starts the automatic sync once per process.
    virtual void startAutoSync();
    // Asks the automatic sync for one immediate attempt; returns at once.
    virtual void attempt();
    // The same attempt, completing when it has ended (at once when one is
    // already running or this node does not exchange automatically).
    virtual QCoro::Task<> attemptAndWait();

    // One full exchange with the master; true when it completed.
    virtual QCoro::Task<bool> syncNow(int timeoutMs, bool recordFailure);
    // Whether the configured master answers.
    virtual QCoro::Task<bool> testConnection(int timeoutMs);
    // A name look-up of a well-known public host, within 4 seconds.
    virtual QCoro::Task<bool> hasInternetConnection();

    // --- Chat lane ---
    // One automatic chat exchange (nothing on the master or an unlinked node);
    // completes when it has ended, successfully or not.
    virtual QCoro::Task<> syncChatSoon();
    // One chat exchange asked for by the person (REINTENTAR); true when it completed.
    virtual QCoro::Task<bool> syncChatNow();
    // The progress of the chat attachments being uploaded, by message id.
    virtual QHash<QString, ChatUploadProgress> chatUploads();
    // Emits changed() whenever chatUploads() holds a new map.
    ChatUploadNotifier &chatUploadNotifier();

protected:
    // A scripted implementation sets it so the process's sync client is left
    // alone; it then emits chatUploadNotifier().changed() itself.
    bool m_watchingUploads = false;

private:
    ChatUploadNotifier m_chatUploadNotifier;
};

namespace syncEntry {

SyncEntryPoints &instance();
void registerEntryPoints(std::unique_ptr<SyncEntryPoints> entryPoints);

} // namespace syncEntry

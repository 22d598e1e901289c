#include "screens/chat/unread_chat_watch.h"

#include "data/chat_store.h"
#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/thread_store.h"

#include <QFutureWatcher>

#include <exception>

UnreadChatWatch::UnreadChatWatch(const QString &userId, QObject *parent)
    : QObject(parent)
    , m_userId(userId)
{
}

void UnreadChatWatch::setUserId(const QString &userId)
{
    if (userId == m_userId)
        return;
    m_userId = userId;
    m_readAtWrites.reset();
}

void UnreadChatWatch::poll()
{
    const quint64 writes = committedWriteCount(LocalDatabase::instance());
    if (m_readAtWrites == writes)
        return;
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    std::optional<StoreOrigin> origin;
    try {
        origin = LocalDatabase::instance().origin();
    } catch (const std::exception &) {
        return; // the store is closed while the shell signs out: keep what is shown
    }
    // The read begins after the count was taken, so it sees at least the
    // commits counted.
    auto read = [userId = m_userId](LocalDatabase &store) {
        return ChatStore(store).unreadChatCount(userId);
    };
    m_reading = true;
    ++m_reads;
    using Watcher = QFutureWatcher<threadstore::Outcome<int>>;
    auto *watcher = new Watcher(this);
    connect(watcher, &Watcher::finished, this, [this, watcher, writes, userId = m_userId] {
        watcher->deleteLater();
        m_reading = false;
        std::optional<int> count;
        try {
            count = watcher->result().take();
        } catch (const std::exception &) {
            // The store was closed meanwhile: keep what is shown.
        }
        // A read for a user no longer shown is not kept; a failed one is
        // tried again after the next commit, not at every tick.
        if (userId == m_userId) {
            m_readAtWrites = writes;
            if (count && *count != m_count) {
                m_count = *count;
                emit countChanged(m_count);
            }
        }
        if (m_readAgain || userId != m_userId) {
            m_readAgain = false;
            poll();
        }
    });
    watcher->setFuture(runOnThreadStore(std::move(*origin), std::move(read)));
}

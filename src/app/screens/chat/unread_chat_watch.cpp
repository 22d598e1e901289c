#include "screens/chat/unread_chat_watch.h"

#include "data/chat/chat_store.h"

#include <exception>

UnreadChatWatch::UnreadChatWatch(const QString &userId, QObject *parent)
    : QObject(parent)
    , m_userId(userId)
{
    // A shell makes its watch as the session starts: the store of the
    // readers' pool, where the chat's lists and counts are read, is opened
    // now rather than at the first read, and the start of the user's thread
    // list is read once into its cache (on a branch administrator's year, the
    // chat page's first read otherwise spends most of its time bringing those
    // pages from the file). Once per user and file while the program runs.
    try {
        StoreOrigin origin = LocalDatabase::instance().origin();
        static QString warmed;
        const QString key = origin.databasePath + QLatin1Char('|') + userId;
        if (userId.isEmpty() || key == warmed)
            return;
        warmed = key;
        auto warm = [userId](LocalDatabase &store) {
            ChatStore(store).getChatThreadListHead(userId, 1);
        };
        runOnThreadStore(std::move(origin), std::move(warm), storeReaderPool());
    } catch (const std::exception &) {
        // No store open: the first read opens it.
    }
}

void UnreadChatWatch::setUserId(const QString &userId)
{
    if (userId == m_userId)
        return;
    m_userId = userId;
    m_read.forget();
}

void UnreadChatWatch::poll()
{
    const std::optional<quint64> writes = m_read.due();
    if (!writes)
        return;
    auto read = [userId = m_userId](LocalDatabase &store) {
        return ChatStore(store).unreadChatCount(userId);
    };
    auto done = [this, writes = *writes, userId = m_userId](threadstore::Outcome<int> outcome) {
        std::optional<int> count;
        try {
            count = outcome.take();
        } catch (const std::exception &) {
            // The store was closed meanwhile: keep what is shown.
        }
        // A read for a user no longer shown is not kept; a failed one is
        // tried again after the next commit, not at every tick.
        if (userId != m_userId) {
            poll();
            return;
        }
        m_read.markShown(writes);
        if (count && *count != m_count) {
            m_count = *count;
            emit countChanged(m_count);
        }
    };
    try {
        m_read.start(this, std::move(read), std::move(done), [this] { poll(); },
                     storeReaderPool());
    } catch (const std::exception &) {
        return; // the store is closed while the shell signs out: keep what is shown
    }
    ++m_reads;
}

#pragma once

#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/thread_store.h"

#include <QFutureWatcher>
#include <QObject>

#include <optional>
#include <utility>

// What a page reads on a store of its own, off the window's thread, and again
// only after a commit (by a page, a sync, another program): one read at a
// time, and one more when a commit came while it ran. Kept as a member of the
// object that starts the reads.
class CommitGatedRead
{
public:
    // The store's commit count when a read is due: the count moved since the
    // read marked as shown (or `force`), and no read runs. While one runs,
    // another is noted to follow it.
    std::optional<quint64> due(bool force = false)
    {
        const quint64 writes = committedWriteCount(LocalDatabase::instance());
        if (!force && m_shownAt == writes)
            return std::nullopt;
        if (m_reading) {
            m_again = true;
            return std::nullopt;
        }
        return writes;
    }

    // Starts work(LocalDatabase &) on a store of its own, which begins after
    // the count due() gave was taken and so sees at least the commits counted.
    // done(outcome) runs on `owner`'s thread when it ends, then again() when a
    // read was asked for meanwhile. Raises the failure to reach the store,
    // having started nothing. The work runs on `pool` (the global pool when
    // null).
    template <typename Work, typename Done, typename Again>
    void start(QObject *owner, Work work, Done done, Again again, QThreadPool *pool = nullptr)
    {
        StoreOrigin origin = LocalDatabase::instance().origin();
        using Watcher = QFutureWatcher<threadstore::Outcome<threadstore::WorkValue<Work>>>;
        auto *watcher = new Watcher(owner);
        QObject::connect(watcher, &Watcher::finished, owner,
                         [this, watcher, done = std::move(done), again = std::move(again)] {
                             watcher->deleteLater();
                             m_reading = false;
                             done(watcher->result());
                             if (std::exchange(m_again, false))
                                 again();
                         });
        m_reading = true;
        watcher->setFuture(runOnThreadStore(std::move(origin), std::move(work), pool));
    }

    // What is shown was read at `writes`: nothing is due until a commit.
    void markShown(quint64 writes) { m_shownAt = writes; }
    // What is shown no longer counts: the next due() is due.
    void forget() { m_shownAt.reset(); }
    bool isReading() const { return m_reading; }

private:
    std::optional<quint64> m_shownAt;
    bool m_reading = false;
    bool m_again = false;
};

#pragma once

// Shared by the sources of the master's sync service (local_sync_server.h): included
// only by them, and they use its names unqualified.

#include "sync/master/service_state.h"

// The service's own threads: the checkpointer and the one writer every
// store write of a request goes through, in turn.

namespace syncmaster {

// A thread of the service's own that waits on m_wake: started once, stopped
// by setting m_stopping and joining it. Holders stop it in their destructors,
// before the members its loop reads are gone.
class ServiceThread
{
public:
    void stop()
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (!m_thread.joinable())
                return;
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
        m_thread = std::thread();
    }

protected:
    ~ServiceThread() = default;

    // Runs loop on a new thread unless one runs; reset, under the lock, first.
    template <typename Loop, typename Reset> void launch(Loop &&loop, Reset &&reset)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_thread.joinable())
            return;
        m_stopping = false;
        reset();
        m_thread = std::thread(std::forward<Loop>(loop));
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

// Runs the checkpoints the service's commits hand over (see
// Connection::deferCheckpoints) on a thread and store of its own: a checkpoint
// in place stalls the single writer, and every request behind it, for tens of
// milliseconds. A passive checkpoint here holds up neither writers nor readers.
class Checkpointer : public ServiceThread
{
public:
    ~Checkpointer() { stop(); }

    void start(const StoreOrigin &origin)
    {
        launch([this, origin] { loop(origin); }, [this] { m_wanted = false; });
    }

    // Asks for a checkpoint; requests made while one runs are answered by
    // the next one.
    void request()
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_wanted = true;
        }
        m_wake.notify_one();
    }

private:
    void loop(const StoreOrigin &origin)
    {
        std::unique_ptr<LocalDatabase> store;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [this] { return m_stopping || m_wanted; });
                if (m_stopping)
                    return;
                m_wanted = false;
            }
            try {
                if (!store)
                    store = LocalDatabase::openThreadStore(origin);
                sqlite3_wal_checkpoint_v2(store->db().handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                          nullptr, nullptr);
            } catch (...) {
                // Tried again at the next request.
                store.reset();
            }
        }
    }

    bool m_wanted = false;
};

// Which turn a store write takes: the rows the request brings and the keys
// its sender is counted under (see growthKeys).
struct WriteTurn
{
    qint64 rows = 0;
    QStringList senders;
};

// Raises a connection's page cache for one big write, and puts it back (the
// pages past the usual size freed) once the write is done.
class BigWriteCache
{
public:
    explicit BigWriteCache(Connection &connection)
        : m_connection(connection)
        , m_usual(connection.scalar(QStringLiteral("PRAGMA cache_size")).toLongLong())
    {
        m_connection.exec(QStringLiteral("PRAGMA cache_size = -131072;"));
    }
    ~BigWriteCache()
    {
        try {
            m_connection.exec(QStringLiteral("PRAGMA cache_size = %1;").arg(m_usual));
        } catch (...) {
        }
    }
    BigWriteCache(const BigWriteCache &) = delete;
    BigWriteCache &operator=(const BigWriteCache &) = delete;

private:
    Connection &m_connection;
    qint64 m_usual;
};

// Runs the store writes of requests one at a time on a thread of its own (so
// over that thread's store). No other connection writes between them, so that
// store keeps its page cache from one write to the next, where a worker's store
// finds its cache stale after every commit made elsewhere and reads the pages
// again.
//
// Small writes go before big ones (kBigWriteRows rows or more), so that a
// laptop's exchange of a few rows waits at most for the big one under way,
// never for a queue of them; a big one is passed by at most
// kSmallWritesAheadOfBig small ones in a row, so it is never starved. A sender
// holds at most one place among the big ones: its next big write joins the
// queue once the one before is done, behind the big ones of others that came
// meanwhile.
class StoreWriter : public ServiceThread
{
public:
    static constexpr qint64 kBigWriteRows = 1000;
    static constexpr int kSmallWritesAheadOfBig = 8;

    ~StoreWriter() { stop(); }

    void start()
    {
        launch([this] { loop(); }, [this] { m_smallsAhead = 0; });
    }

    // stop() ends the thread once the writes already asked for are done.

    // Runs work on the writer's thread, in the turn `turn` gives it, and
    // hands back its result, or raises what it raised.
    template <typename Work> auto run(Work &&work, const WriteTurn &turn = {}) -> decltype(work())
    {
        using Result = decltype(work());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
        std::future<Result> result = task->get_future();
        const bool big = turn.rows >= kBigWriteRows;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            if (big) {
                ++m_awaitingPlace;
                m_wake.wait(hold, [&] { return m_stopping || !holdsPlace(turn.senders); });
                --m_awaitingPlace;
            }
            if (!m_thread.joinable() || m_stopping)
                throw std::runtime_error("El servicio de sincronización se está deteniendo.");
            Write write{[task] { (*task)(); }, QStringList()};
            if (big) {
                write.senders = turn.senders;
                for (const QString &sender : turn.senders)
                    m_placed.insert(sender);
                m_big.push_back(std::move(write));
            } else {
                m_small.push_back(std::move(write));
            }
        }
        m_wake.notify_all();
        return result.get();
    }

    // Queues a small write without waiting for it; what it raises is dropped.
    void post(std::function<void()> work)
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (!m_thread.joinable() || m_stopping)
                return;
            m_small.push_back(Write{[work = std::move(work)] {
                                        try {
                                            work();
                                        } catch (...) {
                                        }
                                    },
                                    QStringList()});
        }
        m_wake.notify_all();
    }

    // Writes asked for and not begun, with big ones waiting for their
    // sender's place.
    int waiting()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return int(m_small.size() + m_big.size()) + m_awaitingPlace;
    }

private:
    struct Write
    {
        std::function<void()> work;
        // A big write's senders, whose place it holds until done.
        QStringList senders;
    };

    bool holdsPlace(const QStringList &senders) const
    {
        for (const QString &sender : senders) {
            if (m_placed.contains(sender))
                return true;
        }
        return false;
    }

    void loop()
    {
        for (;;) {
            Write next;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold,
                            [this] { return m_stopping || !m_small.empty() || !m_big.empty(); });
                if (m_small.empty() && m_big.empty())
                    return;
                std::deque<Write> &from =
                    !m_big.empty() && (m_small.empty() || m_smallsAhead >= kSmallWritesAheadOfBig)
                        ? m_big
                        : m_small;
                m_smallsAhead = &from == &m_big || m_big.empty() ? 0 : m_smallsAhead + 1;
                next = std::move(from.front());
                from.pop_front();
            }
            next.work();
            if (!next.senders.isEmpty()) {
                {
                    const std::lock_guard<std::mutex> hold(m_lock);
                    for (const QString &sender : next.senders)
                        m_placed.remove(sender);
                }
                m_wake.notify_all();
            }
        }
    }

    std::deque<Write> m_small;
    std::deque<Write> m_big;
    // Small writes run in a row while a big one waited.
    int m_smallsAhead = 0;
    // Senders with a big write queued or under way.
    QSet<QString> m_placed;
    int m_awaitingPlace = 0;
};

} // namespace syncmaster

using namespace syncmaster;

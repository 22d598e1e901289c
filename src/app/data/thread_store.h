#pragma once

// Long store work off the UI thread. The work runs on a pool thread over a
// store of its own (LocalDatabase::openThreadStore: a new connection to the
// same file, the signed-in user of the origin as the actor), so a connection
// never crosses threads. Only the work's value, or the exception it raised,
// comes back.
//
//     StoreOrigin origin = LocalDatabase::instance().origin();
//     auto work = [snapshot](LocalDatabase &db) {
//         return SnapshotMerge(db).mergeRemoteSnapshot(*snapshot, true);
//     };
//     auto pending = runOnThreadStore(std::move(origin), std::move(work));
//     auto outcome = co_await pending;        // the event loop runs meanwhile
//     const int applied = outcome.take();     // or the work's exception, raised here
//
// The work must use only the LocalDatabase it is given (and store classes built
// over it), never LocalDatabase::instance(), and must capture by value or by
// shared pointer: it may still run after the caller has gone.
//
// Works of the global pool (the pages' reads and writes) and of the readers'
// pool (storeReaderPool) share the store each pool thread keeps open between
// works on the same file: its schema is read (10 to 40 ms on a year's store)
// and its page cache filled once, not at every read. The store kept is given
// up after a work that failed or left a transaction open, and when the file
// at the path is another one. Works of a pool of their own (the sync's) open
// a fresh store each time, and close it when they end.
//
// In a coroutine, build the work and the future as named values in statements
// of their own, as above: g++ 12 destroys some temporaries of a co_await
// expression twice, which a lambda holding a shared pointer does not survive.

#include "data/local_database.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace threadstore {

// void work yields std::monostate, so every outcome holds a value type.
template <typename Work>
using WorkValue = std::conditional_t<std::is_void_v<std::invoke_result_t<Work &, LocalDatabase &>>,
                                     std::monostate,
                                     std::invoke_result_t<Work &, LocalDatabase &>>;

// What an item of thread-store work produced: its value or its failure. The
// value is shared, so handing the outcome through a future copies no rows.
template <typename T> struct Outcome
{
    std::shared_ptr<T> value;
    std::exception_ptr failure;

    // The value, or the work's exception raised again on the calling thread.
    T take()
    {
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*value);
    }
};

// The store this thread keeps for the origin's file, opened when it has none
// for that file, acting as the origin's signed-in user. Raises what
// LocalDatabase::openThreadStore raises.
LocalDatabase &keptStore(const StoreOrigin &origin);
// Ends a work on the kept store: the store is given up when the work failed or
// left a transaction open.
void endKeptWork(bool failed);
// Closes the store this thread keeps, if any.
void dropKeptStore();

template <typename Work>
Outcome<WorkValue<Work>> runHere(const StoreOrigin &origin, Work &work, bool keep)
{
    Outcome<WorkValue<Work>> outcome;
    try {
        std::unique_ptr<LocalDatabase> fresh;
        LocalDatabase &store = keep ? keptStore(origin)
                                    : *(fresh = LocalDatabase::openThreadStore(origin));
        if constexpr (std::is_void_v<std::invoke_result_t<Work &, LocalDatabase &>>) {
            work(store);
            outcome.value = std::make_shared<std::monostate>();
        } else {
            outcome.value = std::make_shared<WorkValue<Work>>(work(store));
        }
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    if (keep)
        endKeptWork(bool(outcome.failure));
    return outcome;
}

} // namespace threadstore

// One thread, for the short reads a page repeats while the session lasts
// (the chat lists and counts): it never ends, so the store it keeps stays
// open (the shells' chat watch opens it as the session starts). Its works
// run one after another, in the order they were started.
QThreadPool *storeReaderPool();

// Starts work(LocalDatabase &) on a thread of pool (the global pool when null)
// over a store of its own opened from origin (kept by the thread on the global
// pool). The future never holds an exception: the outcome carries it. A pool
// of one thread runs its works one after another, in the order they were
// started.
template <typename Work>
QFuture<threadstore::Outcome<threadstore::WorkValue<Work>>>
runOnThreadStore(StoreOrigin origin, Work work, QThreadPool *pool = nullptr)
{
    const bool keep =
        !pool || pool == QThreadPool::globalInstance() || pool == storeReaderPool();
    return QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(),
                             [origin = std::move(origin), work = std::move(work), keep]() mutable {
                                 return threadstore::runHere(origin, work, keep);
                             });
}



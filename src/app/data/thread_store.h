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

template <typename Work> Outcome<WorkValue<Work>> runHere(const StoreOrigin &origin, Work &work)
{
    Outcome<WorkValue<Work>> outcome;
    try {
        std::unique_ptr<LocalDatabase> store = LocalDatabase::openThreadStore(origin);
        if constexpr (std::is_void_v<std::invoke_result_t<Work &, LocalDatabase &>>) {
            work(*store);
            outcome.value = std::make_shared<std::monostate>();
        } else {
            outcome.value = std::make_shared<WorkValue<Work>>(work(*store));
        }
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    return outcome;
}

} // namespace threadstore

// Starts work(LocalDatabase &) on a thread of pool (the global pool when null)
// over a store of its own opened from origin. The future never holds an
// exception: the outcome carries it. A pool of one thread runs its works one
// after another, in the order they were started.
template <typename Work>
QFuture<threadstore::Outcome<threadstore::WorkValue<Work>>>
runOnThreadStore(StoreOrigin origin, Work work, QThreadPool *pool = nullptr)
{
    return QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(),
                             [origin = std::move(origin), work = std::move(work)]() mutable {
                                 return threadstore::runHere(origin, work);
                             });
}


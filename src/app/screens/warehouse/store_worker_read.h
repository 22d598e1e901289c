#pragma once

#include "data/local_database.h"
#include "data/thread_store.h"
#include "widgets/ui_kit.h"

#include <QFutureWatcher>
#include <QWidget>

#include <exception>
#include <optional>
#include <utility>

// Runs work(LocalDatabase &) on a store of its own, off the window's thread,
// and hands its value to done(value) on owner's thread. When the answer
// arrives, accept() says whether it still counts (a newer read may have
// started meanwhile); an answer not accepted is dropped. A failure to reach
// the store, or of the work, is shown in a snack bar on owner. The watcher
// belongs to owner: an owner gone by then gets no answer. Returns false when
// the store could not be reached and nothing was started.
template <typename Work, typename Done, typename Accept>
bool readOnStoreWorker(QWidget *owner, Work work, Done done, Accept accept)
{
    std::optional<StoreOrigin> origin;
    try {
        origin = LocalDatabase::instance().origin();
    } catch (const std::exception &error) {
        ui::showSnack(owner, ui::cleanError(error), true);
        return false;
    }
    using Watcher = QFutureWatcher<threadstore::Outcome<threadstore::WorkValue<Work>>>;
    auto *watcher = new Watcher(owner);
    QObject::connect(watcher, &Watcher::finished, owner,
                     [owner, watcher, done = std::move(done), accept = std::move(accept)] {
                         watcher->deleteLater();
                         if (!accept())
                             return;
                         std::optional<threadstore::WorkValue<Work>> value;
                         try {
                             value = watcher->result().take();
                         } catch (const std::exception &error) {
                             ui::showSnack(owner, ui::cleanError(error), true);
                             return;
                         }
                         done(std::move(*value));
                     });
    watcher->setFuture(runOnThreadStore(std::move(*origin), std::move(work)));
    return true;
}

template <typename Work, typename Done> bool readOnStoreWorker(QWidget *owner, Work work, Done done)
{
    return readOnStoreWorker(owner, std::move(work), std::move(done), [] { return true; });
}

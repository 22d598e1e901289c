#pragma once

// Store work the sync client hands its store worker with the master's copy:
// a canonical replace (whole, or in short steps) or a canonical merge. The
// copy is freed on another thread once the store is done with it, so that
// freeing it holds up neither the worker nor the exchange waiting for it.

#include "data/local_database.h"
#include "sync/client/sync_client_backend.h"
#include "sync/merge/change_log.h"

#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace syncclient {

using StoreJson = nlohmann::ordered_json;

// Hands a large value that a store work is done with to a thread of the
// global pool when it goes out of scope, so that freeing it holds up neither
// the store worker nor the exchange waiting for the work. Freeing touches no
// store, so it may still run after the store has closed.
class ReleasedElsewhere
{
public:
    explicit ReleasedElsewhere(std::shared_ptr<StoreJson> &value)
        : m_value(value)
    {}
    ~ReleasedElsewhere()
    {
        if (!m_value)
            return;
        QThreadPool::globalInstance()->start(
            [doomed = std::move(m_value)]() mutable { doomed.reset(); });
    }
    ReleasedElsewhere(const ReleasedElsewhere &) = delete;
    ReleasedElsewhere &operator=(const ReleasedElsewhere &) = delete;

private:
    std::shared_ptr<StoreJson> &m_value;
};

// Store work that takes the master's copy: a canonical replace, or a canonical
// merge. The copy is freed on another thread once the store is done with it.
inline auto replaceWork(std::shared_ptr<StoreJson> snapshot,
                        std::optional<qint64> sequence = std::nullopt)
{
    return [snapshot = std::move(snapshot), sequence](LocalDatabase &db) mutable {
        const ReleasedElsewhere freeing(snapshot);
        SyncClientBackend(db).replaceWithCanonicalSnapshot(*snapshot);
        // The master's sequence of the copy taken, when it keeps one.
        if (sequence)
            changelog::setMasterSequence(db, *sequence);
    };
}

// Hands a large value to a thread of the global pool to be freed there now.
inline void releaseElsewhere(std::shared_ptr<StoreJson> &value)
{
    if (!value)
        return;
    QThreadPool::globalInstance()->start([doomed = std::move(value)]() mutable { doomed.reset(); });
}

// A first link's replace, in short transactions: the window's saves go
// through while the master's copy goes in (see StagedWrite). The copy is
// freed on another thread as soon as it has been judged.
inline auto replaceInStepsWork(std::shared_ptr<StoreJson> snapshot, std::optional<qint64> sequence)
{
    return [snapshot = std::move(snapshot), sequence](LocalDatabase &db) mutable {
        const ReleasedElsewhere freeing(snapshot);
        SyncClientBackend(db).replaceWithCanonicalSnapshotInSteps(
            *snapshot, sequence, [&snapshot] { releaseElsewhere(snapshot); });
    };
}

inline auto mergeWork(std::shared_ptr<StoreJson> snapshot)
{
    return [snapshot = std::move(snapshot)](LocalDatabase &db) mutable {
        const ReleasedElsewhere freeing(snapshot);
        SyncClientBackend(db).mergeRemoteSnapshot(*snapshot, true);
    };
}

} // namespace syncclient

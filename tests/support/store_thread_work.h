#pragma once

#include "data/local_database.h"

#include <functional>
#include <memory>
#include <thread>

// Runs the work on a thread of its own over a store of its own on the same
// file, and waits for it.
inline void onOtherStoreThread(const StoreOrigin &origin,
                               const std::function<void(LocalDatabase &)> &work)
{
    std::thread thread([&] {
        const std::unique_ptr<LocalDatabase> db = LocalDatabase::openThreadStore(origin);
        work(*db);
    });
    thread.join();
}

// One synced audit row with fixed values but its id.
inline void insertAuditRow(Connection &c, const QString &id)
{
    c.execute(QStringLiteral("INSERT INTO audit_logs (id, actor_user_id, actor_name, action, "
                             "entity_type, entity_id, description, created_at, sync_status) "
                             "VALUES (?, 'u1', 'ANA', 'UPDATE', 'x', 'e1', 'CAMBIO', "
                             "'2026-01-01T00:00:00.000Z', 'SYNCED')"),
              {id});
}

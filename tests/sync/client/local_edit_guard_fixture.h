#pragma once

// A client store for the edit guard's tests: company C1 with branch B1 and
// its users, and work orders W1 and W2.

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/sync_fixture.h"
#include "sync/wire/snapshot_export.h"

#include <string>

class EditGuardStoreTest : public StoreTest
{
protected:
    void SetUp() override
    {
        using namespace syncfixture;
        StoreTest::SetUp();
        store().nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
        seedOrganization();
        put(QStringLiteral("work_orders"),
            {{"id", "W1"}, {"branch_id", "B1"}, {"internal_code", "OT-1"}, {"updated_at", kT0}});
        put(QStringLiteral("work_orders"),
            {{"id", "W2"}, {"branch_id", "B1"}, {"internal_code", "OT-2"}, {"updated_at", kT0}});
    }

    // The body {"snapshot": ...} encoded as the exchange encodes it: the guard
    // keeps offsets into the text being written, then shares the body made
    // of it. The encoder's own text is overwritten before it goes, so only
    // the body can back the guard.
    std::string encodeSent(LocalEditGuard &guard, SyncClientBackend &backend)
    {
        std::string text = "{\"snapshot\":";
        sql().exec(QStringLiteral("BEGIN;"));
        guard.bind(backend);
        guard.startRemembering(&text);
        SnapshotExport(store()).encodeSyncSnapshot(
            text, [&](const EncodedSnapshotRow &row) { guard.rememberRow(row); });
        sql().exec(QStringLiteral("COMMIT;"));
        text += '}';
        guard.keepSentText(QByteArray(text.data(), qsizetype(text.size())));
        guard.indexSent();
        const std::string body = text;
        text.assign(text.size(), 'x');
        return body;
    }
};

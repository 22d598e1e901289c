// A canonical merge passes over rows the client holds exactly as it sent
// them, except where its own preparation changes the local row first.

#include "sync/sync_fixture.h"

#include "data/node_settings_store.h"
#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/wire/snapshot_export.h"

using namespace syncfixture;

class CanonicalPassOver : public StoreTest
{
};

// The crew preparation clears the vehicle and driver of every crew it
// rebuilds; a crew returned by the master exactly as sent must be written
// again, or it loses both.
TEST_F(CanonicalPassOver, ACrewReturnedAsSentKeepsItsVehicleAndDriver)
{
    store().nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
    seedOrganization();
    put(QStringLiteral("warehouse_catalog_items"), {{"id", "V1"}, {"branch_id", "B1"},
                                                    {"type", "VEHICLE"}, {"name", "CAMIONETA"},
                                                    {"code", "ABC123"}, {"status", "AVAILABLE"},
                                                    {"updated_at", kT0}});
    put(QStringLiteral("crew_types"), {{"id", "T1"}, {"branch_id", "B1"}, {"name", "PAR"},
                                       {"updated_at", kT0}});
    put(QStringLiteral("crews"), {{"id", "K1"}, {"branch_id", "B1"}, {"crew_type_id", "T1"},
                                  {"name", "PAR"}, {"status", "ACTIVE"},
                                  {"vehicle_item_id", "V1"}, {"driver_user_id", "U2"},
                                  {"updated_at", kT1}});
    for (const auto &[id, user, kind] : {std::tuple{"M1", "U1", "LEADER"},
                                         std::tuple{"M2", "U2", "WORKER"}})
        put(QStringLiteral("crew_memberships"), {{"id", id}, {"crew_id", "K1"}, {"user_id", user},
                                                 {"role_kind", kind}, {"effective_from", kT1},
                                                 {"created_at", kT1}});

    SyncClientBackend backend(store());
    LocalEditGuard guard(backend);
    Json master = SnapshotExport(store()).exportSyncSnapshot();
    guard.remember(master);
    const SyncMergeOutcome merged = mergeCanonicalAnswer(store(), guard, master, nullptr, {});
    EXPECT_EQ(merged.refused, 0);

    const QVariantMap crew = rowById(QStringLiteral("crews"), QStringLiteral("K1"));
    EXPECT_EQ(crew.value("vehicle_item_id"), "V1");
    EXPECT_EQ(crew.value("driver_user_id"), "U2");
    EXPECT_EQ(count(QStringLiteral("crew_memberships"), QStringLiteral("crew_id = 'K1'")), 2);
}

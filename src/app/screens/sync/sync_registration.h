#pragma once

// Hands the sync settings page, the sync status button and the sync services
// to the sign-in page, the shells and the start-up (their registries in
// shell_common.h and sync_entry_points.h). Called once by the application entry
// before the store opens; does nothing when a sync side of another kind was
// registered already (a host's or a test's).
void registerSyncScreensAndServices();

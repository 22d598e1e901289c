#pragma once

#include <QCoro/QCoroTask>

// The platform steps around the opening of the store at start-up.

// Awaited before the store opens; nothing to do on the desktop.
QCoro::Task<> configurePlatformBeforeDatabase();
// Awaited after the store opened: prepares the persistent server service,
// initialises chat notifications and starts the in-app sync server when this
// node is the master and auto-start is on. Failures of the last two steps are
// ignored (the server can still be started from the sync settings page).
QCoro::Task<> configurePlatformAfterDatabase();
// Starts the automatic sync; returns at once.
void startPlatformBackgroundServices();

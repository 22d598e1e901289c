#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// The platform steps around the opening of the store at start-up.

// Awaited before the store opens; nothing to do on the desktop.
QCoro::Task<> configurePlatformBeforeDatabase();
// Awaited after the store opened: prepares the persistent server service,
// initialises chat notifications and starts the in-app sync server when this
// node is the master and auto-start is on. Failures of the last two steps do
// not end the start (the server can still be started from the sync settings
// page); the server's is kept for serverStartFailure().
//
// VEKARO_SERVER_ADDRESS (an IP address) and VEKARO_SERVER_PORT, when set,
// replace where the server listens (every IPv4 address at the configured
// port): a master behind a TLS front listens on 127.0.0.1 only. A value that
// is not an address or a port keeps the server stopped.
QCoro::Task<> configurePlatformAfterDatabase();
// Why the last configurePlatformAfterDatabase() could not start the sync
// server (its error's text); empty when it started or was not to start.
QString serverStartFailure();
// Starts the automatic sync; returns at once.
void startPlatformBackgroundServices();

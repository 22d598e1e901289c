#pragma once

#include "sync/client/sync_result.h"

#include <QString>

#include <optional>

class LocalDatabase;

// The failed exchanges as the sync history keeps them, for the page that
// shows the sync's state. An automatic exchange that fails leaves one row per
// kind of failure (its text) until an exchange goes through again, so a master
// that stays away for days leaves a row, not thousands.
namespace syncfailures {

// The history text of a failed automatic exchange: the result's message,
// after the few words of a certificate problem when that is what failed.
QString automaticFailureText(const SyncResult &result);
// The certificate problem a history text names at its start (None when it
// names none).
SyncCertificateProblem certificateProblemIn(const QString &text);
// The text without the certificate problem's words at its start.
QString reasonIn(const QString &text);

// Writes the history row of a failed automatic exchange with the master at
// `host`, unless a failure of the same text was written since the last
// exchange that went through. Returns whether a row was written.
bool recordAutomaticFailure(LocalDatabase &db, const QString &host, const SyncResult &result);

// The exchanges that failed since the last one that went through, as the
// history holds them.
struct FailureSpell
{
    QString since;   // stored time of the first failure
    QString lastAt;  // stored time of the newest failure
    QString message; // the newest failure's text
    int failures = 0;
};
// Empty when the newest exchange in the history went through, or none failed.
std::optional<FailureSpell> currentSpell(LocalDatabase &db);

} // namespace syncfailures

#pragma once

#include <QString>

// Why the secure channel with the master failed, when that is what failed.
enum class SyncCertificateProblem {
    None,
    Untrusted,    // no certificate this computer trusts vouches for the master's
    NameMismatch, // the certificate does not name the address the client uses
    Invalid,      // expired, not yet valid, revoked or otherwise unusable
};

// The outcome of a sync-client operation: whether it succeeded, a Spanish
// sentence for the person, and the record counts of the exchange.
struct SyncResult
{
    bool ok = false;
    QString message;
    qint64 sent = 0;     // records in the snapshot this node sent
    qint64 received = 0; // records in the snapshot received from the master
    qint64 applied = 0;  // the master's count of accepted changes
    // The master could not be reached at all (no answer, refused, timed out,
    // no secure channel): what the status controls show as "no connection".
    bool unreachable = false;
    // Set with `unreachable` when the secure channel failed on the certificate.
    SyncCertificateProblem certificate = SyncCertificateProblem::None;
    // The operation ended without asking the master anything: its answer was
    // dropped, an exchange was already running, or no master is configured.
    bool skipped = false;

    // An outcome that says nothing of the master.
    static SyncResult skippedWith(const QString &message)
    {
        SyncResult result{false, message};
        result.skipped = true;
        return result;
    }

    // The answer of an operation whose reply came after the local copy was
    // replaced or while a purge ran.
    static SyncResult dropped()
    {
        return skippedWith(QStringLiteral(
            "LA COPIA CAMBIÓ DURANTE LA LIMPIEZA. SE DESCARTÓ LA RESPUESTA ANTERIOR."));
    }
};

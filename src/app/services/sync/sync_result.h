#pragma once

#include <QString>

// The outcome of a sync-client operation: whether it succeeded, a Spanish
// sentence for the person, and the record counts of the exchange.
struct SyncResult
{
    bool ok = false;
    QString message;
    qint64 sent = 0;     // records in the snapshot this node sent
    qint64 received = 0; // records in the snapshot received from the master
    qint64 applied = 0;  // the master's count of accepted changes

    // The answer of an operation whose reply came after the local copy was
    // replaced or while a purge ran.
    static SyncResult dropped()
    {
        return {false,
                QStringLiteral(
                    "LA COPIA CAMBIÓ DURANTE LA LIMPIEZA. SE DESCARTÓ LA RESPUESTA ANTERIOR.")};
    }
};

#include "sync/merge/exchange_outcome.h"

QString refusedRowsText(qint64 refused)
{
    if (refused <= 0)
        return QString();
    return QStringLiteral(" %1 FILA(S) RECHAZADA(S).").arg(refused);
}

QString keptDigestsText(qint64 kept)
{
    if (kept <= 0)
        return QString();
    return QStringLiteral("LA CONTRASEÑA DE %1 USUARIO(S) NO SE APLICÓ: SU FORMA NO ES LA QUE "
                          "ESCRIBE EL PROGRAMA. EL SERVIDOR CONSERVA LA SUYA.")
        .arg(kept);
}

QString refusedMovesText(const SyncMergeOutcome &merged)
{
    QString text;
    for (const QString &move : merged.refusedMoves)
        text += QLatin1Char(' ') + move;
    return text;
}

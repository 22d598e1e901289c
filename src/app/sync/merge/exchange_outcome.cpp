#include "sync/merge/exchange_outcome.h"

QString refusedRowsText(qint64 refused)
{
    if (refused <= 0)
        return QString();
    return QStringLiteral(" %1 FILA(S) RECHAZADA(S).").arg(refused);
}

QString refusedMovesText(const SyncMergeOutcome &merged)
{
    QString text;
    for (const QString &move : merged.refusedMoves)
        text += QLatin1Char(' ') + move;
    return text;
}

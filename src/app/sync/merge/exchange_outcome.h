#pragma once

#include <QString>
#include <QStringList>

// The merge steps of a full exchange on each side, each in one write
// transaction with the exchange's history row: a merge is never applied
// without its row, and a row never tells of a merge that was rolled back.
// Rows a merge refused are counted in the row and named in its message.

// The direction and the status of an exchange's history row, on either side.
inline const QString kExchangeDirection = QStringLiteral("BIDIRECTIONAL");
inline const QString kExchangeOk = QStringLiteral("OK");

struct SyncMergeOutcome
{
    int applied = 0;   // rows written
    int refused = 0;   // incoming rows refused on their own (see SnapshotMerge::refusedRows)
    // Of those, user rows merged with the store's own password digest in place
    // of one no program writes (see MergeRowLimits::Verdict::KeptDigest).
    int keptDigests = 0;
    QString historyId; // the exchange's history row
    // Crew moves refused, one sentence each ("TRASLADO RECHAZADO: ..."), named
    // in the history row after the count.
    QStringList refusedMoves;
};

// " <n> FILA(S) RECHAZADA(S)." for n > 0, else nothing: the end of a history
// message and of the result shown to the person.
QString refusedRowsText(qint64 refused);

// What the answer and the history say of password digests the master kept
// its own in place of: empty for none.
QString keptDigestsText(qint64 kept);

// " <move>" for each crew move the merge refused, in order: what follows the
// counts in a history message.
QString refusedMovesText(const SyncMergeOutcome &merged);

/*
 * Turns failed exchanges into rows of sync_history and reads the current run of failures back from
 * them. Both recordAutomaticFailure and currentSpell look past the newest 'OK' row, so a new one
 * ends the run without deleting anything. The stored text carries a certificate problem as a
 * prefix, which certificateProblemIn and reasonIn take apart again, so the three have to agree on
 * its form.
 */
#include "sync/client/sync_failure_record.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "sync/client/sync_contact.h"
#include "sync/merge/exchange_outcome.h"

namespace syncfailures {

namespace {

// Part of the stored text: rows written with one separator are no longer recognised once it
// changes.
const QString kSeparator = QStringLiteral(" · ");

// The rowid of the newest row that says the master answered (an exchange, a
// link), or 0. Read from the newest row backwards: on a node that syncs, a
// recent one. Rowids, not the stored times: a clock put back leaves times out
// of order.
qint64 lastSuccessRow(LocalDatabase &db)
{
    // With no such row the empty result converts to 0, and "rowid > 0" then takes in the whole
    // history.
    return db.db()
        .scalar(QStringLiteral("SELECT rowid FROM sync_history WHERE status = 'OK' "
                               "ORDER BY rowid DESC LIMIT 1"))
        .toLongLong();
}

} // namespace

QString automaticFailureText(const SyncResult &result)
{
    const QString certificate = SyncContact::certificateText(result.certificate);
    return certificate.isEmpty() ? result.message : certificate + kSeparator + result.message;
}

SyncCertificateProblem certificateProblemIn(const QString &text)
{
    for (SyncCertificateProblem problem :
         {SyncCertificateProblem::Untrusted, SyncCertificateProblem::NameMismatch,
          SyncCertificateProblem::Invalid}) {
        if (text.startsWith(SyncContact::certificateText(problem) + kSeparator))
            return problem;
    }
    return SyncCertificateProblem::None;
}

QString reasonIn(const QString &text)
{
    const SyncCertificateProblem problem = certificateProblemIn(text);
    if (problem == SyncCertificateProblem::None)
        return text;
    // With certificate words of 12 characters the cut falls at 12 + 3 = 15, where the message
    // starts.
    return text.mid(SyncContact::certificateText(problem).size() + kSeparator.size());
}

bool recordAutomaticFailure(LocalDatabase &db, const QString &host, const SyncResult &result)
{
    if (result.ok || result.skipped)
        return false;
    const QString text = automaticFailureText(result);
    // Texts A, B, A since the last success leave two rows: the second A finds the first. The host
    // is stored but not compared.
    const bool written = db.db()
                             .scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM sync_history "
                                                    "WHERE rowid > ? AND direction = ? AND "
                                                    "status = 'ERROR' AND message = ?)"),
                                     {lastSuccessRow(db), kExchangeDirection, text})
                             .toBool();
    if (written)
        return false;
    db.nodeSettings().addSyncHistory(kExchangeDirection, text, host, QStringLiteral("ERROR"));
    return true;
}

std::optional<FailureSpell> currentSpell(LocalDatabase &db)
{
    const QList<Row> rows = db.db().query(
        QStringLiteral("SELECT message, created_at FROM sync_history WHERE rowid > ? AND "
                       "direction = ? AND status = 'ERROR' ORDER BY rowid"),
        {lastSuccessRow(db), kExchangeDirection});
    if (rows.isEmpty())
        return std::nullopt;
    FailureSpell spell;
    spell.since = rows.first().text(QStringLiteral("created_at"));
    spell.lastAt = rows.last().text(QStringLiteral("created_at"));
    spell.message = rows.last().text(QStringLiteral("message"));
    // Counts rows, so repeats that recordAutomaticFailure left out are not in it.
    spell.failures = int(rows.size());
    return spell;
}

} // namespace syncfailures

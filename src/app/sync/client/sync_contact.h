#pragma once

#include "sync/client/sync_result.h"

#include <QDateTime>
#include <QObject>
#include <QString>

// What this client last learnt of its master, from the outcomes of the
// exchanges with it (automatic, by the status button, by the settings page):
// whether the master answered, what the last refusal said and when it last
// answered in this run. Kept in memory; the time of the last completed full
// exchange is also in the store (NodeSettingsStore::lastServerSeenAt).
class SyncContact : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Unknown,     // no exchange has ended yet in this run
        Reached,     // the last exchange went through
        Unreachable, // the last exchange found no master: no answer, refused, timed out
        Failed,      // the master answered but the exchange failed (a refusal, a bad answer)
    };

    // The process-wide record.
    static SyncContact &instance();
    explicit SyncContact(QObject *parent = nullptr);

    // Takes the outcome of an exchange with the configured master. An answer
    // dropped because the local copy changed meanwhile, and "an exchange is
    // already running", say nothing about the master and change nothing.
    void note(const SyncResult &result);
    // Takes the outcome of a connection check (a ping): only what it says of
    // the master's certificate.
    void noteCheck(const SyncResult &result);
    // Forgets what was learnt (a new master address, a switch of mode).
    void reset();

    State state() const { return m_state; }
    // The message of the last failed exchange (empty after a success).
    QString lastFailure() const { return m_lastFailure; }
    // What the last exchange or check found wrong with the master's
    // certificate (None when it was fine or the failure was another).
    SyncCertificateProblem certificateProblem() const { return m_certificate; }
    // A few words for a status line ("CERTIFICADO NO CONFIABLE"), and what
    // the person does about it; empty for None.
    static QString certificateText(SyncCertificateProblem problem);
    static QString certificateAdvice(SyncCertificateProblem problem);
    // When the master last answered an exchange in this run (invalid: never).
    QDateTime lastReachedAt() const { return m_lastReachedAt; }

    // The last time the master answered: this run's, else `storedIso` (the
    // store's last_server_seen_at), as local time dd/MM/yyyy HH:mm; empty
    // when neither is known.
    QString lastReachedText(const QString &storedIso) const;
    // What a page says after storing an action that other nodes must get:
    // `sentText` on the master, or on a client whose last exchange went
    // through (the automatic sync sends it within seconds); otherwise
    // `storedText` followed by " SE ENVIARÁ EN LA PRÓXIMA SINCRONIZACIÓN."
    static QString actionText(const QString &sentText, const QString &storedText);
    // A stored ISO-8601 time as local time dd/MM/yyyy HH:mm; unparsable text as is.
    static QString localTimeText(const QString &iso);

signals:
    void changed();

private:
    State m_state = State::Unknown;
    QString m_lastFailure;
    QDateTime m_lastReachedAt;
    SyncCertificateProblem m_certificate = SyncCertificateProblem::None;
};

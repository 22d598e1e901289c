/*
 * Keeps in memory what the latest exchanges and checks told about the master, and words it for the
 * pages. note() takes whole exchanges and may change everything held; noteCheck() touches only the
 * certificate problem. Both store the new values before emitting changed(), so a slot reads the
 * current record. The text methods turn that record, or a time from the store, into what is shown.
 */
#include "sync/client/sync_contact.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"

#include <QDate>
#include <exception>
#include <QTime>

SyncContact &SyncContact::instance()
{
    // Never deleted, so the record stays usable while static objects are destroyed at exit.
    static SyncContact *contact = new SyncContact;
    return *contact;
}

SyncContact::SyncContact(QObject *parent)
    : QObject(parent)
{}

void SyncContact::note(const SyncResult &result)
{
    State state = m_state;
    QString failure;
    // Tested first: a skipped result leaves the earlier state, failure and certificate standing.
    if (result.skipped) {
        return;
    } else if (result.ok) {
        state = State::Reached;
        // Failures do not clear this time, so pages can still tell when the master last answered.
        m_lastReachedAt = QDateTime::currentDateTimeUtc();
    } else if (result.unreachable) {
        state = State::Unreachable;
        failure = result.message;
    } else {
        state = State::Failed;
        failure = result.message;
    }
    // A certificate problem is kept only with Unreachable; a success or an answered failure clears
    // an earlier one.
    const SyncCertificateProblem certificate =
        state == State::Unreachable ? result.certificate : SyncCertificateProblem::None;
    // Compared before the members are overwritten. A success counts as a change each time because
    // the contact time moved, while the same failure repeated stays silent.
    const bool moved =
        state != m_state || failure != m_lastFailure || result.ok || certificate != m_certificate;
    m_state = state;
    m_lastFailure = failure;
    m_certificate = certificate;
    if (moved)
        emit changed();
}

void SyncContact::noteCheck(const SyncResult &result)
{
    if (result.skipped)
        return;
    // Unlike note(), this takes the problem from any failed check, and leaves state, last failure
    // and contact time alone.
    const SyncCertificateProblem certificate =
        result.ok ? SyncCertificateProblem::None : result.certificate;
    if (certificate == m_certificate)
        return;
    m_certificate = certificate;
    emit changed();
}

QString SyncContact::certificateText(SyncCertificateProblem problem)
{
    // Without a default label, a compiler's switch warnings can point out an enumerator added
    // later.
    switch (problem) {
    case SyncCertificateProblem::Untrusted:
        return QStringLiteral("CERTIFICADO NO CONFIABLE");
    case SyncCertificateProblem::NameMismatch:
        return QStringLiteral("EL CERTIFICADO NO CORRESPONDE A LA DIRECCIÓN");
    case SyncCertificateProblem::Invalid:
        return QStringLiteral("CERTIFICADO VENCIDO O NO VÁLIDO");
    case SyncCertificateProblem::None:
        break;
    }
    return {};
}

QString SyncContact::certificateAdvice(SyncCertificateProblem problem)
{
    switch (problem) {
    case SyncCertificateProblem::Untrusted:
        return QStringLiteral(
            "ESTE EQUIPO NO CONFÍA EN EL CERTIFICADO DEL SERVIDOR. PIDE AL ADMINISTRADOR EL "
            "CERTIFICADO DE LA AUTORIDAD DE LA OFICINA (EL ARCHIVO vekaro-oficina-….crt QUE "
            "MUESTRA EL MAESTRO AL INICIAR), CÓPIALO A ESTE EQUIPO Y, COMO ROOT:\n"
            "cp vekaro-oficina-….crt /usr/local/share/ca-certificates/\n"
            "update-ca-certificates\n"
            "DESPUÉS CIERRA Y ABRE VEKARO.");
    case SyncCertificateProblem::NameMismatch:
        return QStringLiteral(
            "EL CERTIFICADO DEL SERVIDOR NO NOMBRA LA DIRECCIÓN CONFIGURADA EN ESTE EQUIPO. EN "
            "EL ENGRANAJE ESCRIBE UNA DE LAS DIRECCIONES HTTPS QUE MUESTRA EL MAESTRO AL "
            "INICIAR, O PIDE AL ADMINISTRADOR QUE AGREGUE ESTE NOMBRE AL MAESTRO CON --name.");
    case SyncCertificateProblem::Invalid:
        return QStringLiteral(
            "EL CERTIFICADO DEL SERVIDOR ESTÁ VENCIDO O AÚN NO ES VÁLIDO. REVISA LA FECHA Y LA "
            "HORA DE ESTE EQUIPO; SI ESTÁN BIEN, PIDE AL ADMINISTRADOR QUE REINICIE EL MAESTRO, "
            "QUE RENUEVA SU CERTIFICADO.");
    case SyncCertificateProblem::None:
        break;
    }
    return {};
}

void SyncContact::reset()
{
    m_state = State::Unknown;
    m_certificate = SyncCertificateProblem::None;
    m_lastFailure.clear();
    m_lastReachedAt = QDateTime();
    emit changed();
}

QString SyncContact::lastReachedText(const QString &storedIso) const
{
    // This run's time wins over the stored one. It is held in UTC and its ISO text ends in Z,
    // which lets localTimeText convert it.
    if (m_lastReachedAt.isValid())
        return localTimeText(m_lastReachedAt.toString(Qt::ISODateWithMs));
    return storedIso.isEmpty() ? QString() : localTimeText(storedIso);
}

QString SyncContact::localTimeText(const QString &iso)
{
    QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid())
        return iso;
    // With a clock five hours behind UTC, 2024-05-03T14:07:00.000Z gives 03/05/2024 09:07. A text
    // without an offset is parsed as local time already and keeps its hour.
    time = time.toLocalTime();
    const QDate day = time.date();
    const QTime clock = time.time();
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.year())
        .arg(clock.hour(), 2, 10, QLatin1Char('0'))
        .arg(clock.minute(), 2, 10, QLatin1Char('0'));
}

QString SyncContact::actionText(const QString &sentText, const QString &storedText)
{
    bool master = false;
    // If the role cannot be read, the node is treated as a client and the last exchange alone
    // decides.
    try {
        master = LocalDatabase::instance().nodeSettings().isServerNode();
    } catch (const std::exception &) {
    }
    // Unknown counts as not reached: before the first exchange of the run the page promises a
    // later delivery.
    if (master || instance().state() == State::Reached)
        return sentText;
    return storedText + QStringLiteral(" SE ENVIARÁ EN LA PRÓXIMA SINCRONIZACIÓN.");
}

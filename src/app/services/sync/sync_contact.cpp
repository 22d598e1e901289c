/*
 * Remembers how the latest exchange with the master went and words it for display. note() folds
 * each result into the state, the last failure and the time of contact, then emits changed(); the
 * texts are derived from these on request.
 */
#include "services/sync/sync_contact.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"

#include <QDate>
#include <exception>
#include <QTime>

SyncContact &SyncContact::instance()
{
    // Never deleted, so the reference stays valid until the process ends.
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
    if (result.skipped) {
        // A skipped exchange says nothing about the master, so the earlier state and failure
        // stand.
        return;
    } else if (result.ok) {
        state = State::Reached;
        m_lastReachedAt = QDateTime::currentDateTimeUtc();
    } else if (result.unreachable) {
        state = State::Unreachable;
        failure = result.message;
    } else {
        state = State::Failed;
        failure = result.message;
    }
    // A success always signals, as its time is new; the same failure repeated signals once.
    const bool moved = state != m_state || failure != m_lastFailure || result.ok;
    m_state = state;
    m_lastFailure = failure;
    if (moved)
        emit changed();
}

void SyncContact::reset()
{
    m_state = State::Unknown;
    m_lastFailure.clear();
    m_lastReachedAt = QDateTime();
    emit changed();
}

QString SyncContact::lastReachedText(const QString &storedIso) const
{
    if (m_lastReachedAt.isValid())
        return localTimeText(m_lastReachedAt.toString(Qt::ISODateWithMs));
    return storedIso.isEmpty() ? QString() : localTimeText(storedIso);
}

QString SyncContact::localTimeText(const QString &iso)
{
    QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid())
        return iso;
    // Converted before it is split, since the day may change: 2024-03-05T02:07:00.000Z at UTC-6
    // reads 04/03/2024 20:07.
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
    // If the settings cannot be read, the contact state alone decides.
    bool master = false;
    try {
        master = LocalDatabase::instance().nodeSettings().isServerNode();
    } catch (const std::exception &) {
    }
    if (master || instance().state() == State::Reached)
        return sentText;
    return storedText + QStringLiteral(" SE ENVIARÁ EN LA PRÓXIMA SINCRONIZACIÓN.");
}

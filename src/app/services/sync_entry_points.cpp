/*
 * Keeps one process-wide object that callers reach through syncEntry::instance() and that
 * registerEntryPoints replaces. The base class methods complete at once without doing anything, or
 * answer false, except for the internet check, which waits for a host look-up.
 */
#include "services/sync_entry_points.h"

#include <QCoro/QCoroSignal>
#include <QHostInfo>
#include <QObject>

#include <chrono>

namespace {

// Carries the answer of one host look-up to the awaiting coroutine.
class LookupProbe : public QObject
{
    Q_OBJECT
signals:
    void answered(bool reachable);
};

std::unique_ptr<SyncEntryPoints> &registered()
{
    static std::unique_ptr<SyncEntryPoints> entryPoints = std::make_unique<SyncEntryPoints>();
    return entryPoints;
}

} // namespace

QCoro::Task<> SyncEntryPoints::preparePersistentServer()
{
    co_return;
}

QCoro::Task<> SyncEntryPoints::initializeChatNotifications()
{
    co_return;
}

QCoro::Task<> SyncEntryPoints::startIfConfigured()
{
    co_return;
}

QCoro::Task<> SyncEntryPoints::stopMobileClientMode()
{
    co_return;
}

void SyncEntryPoints::startAutoSync() {}

void SyncEntryPoints::attempt() {}

QCoro::Task<bool> SyncEntryPoints::syncNow(int, bool)
{
    co_return false;
}

QCoro::Task<bool> SyncEntryPoints::testConnection(int)
{
    co_return false;
}

QCoro::Task<bool> SyncEntryPoints::hasInternetConnection()
{
    auto *probe = new LookupProbe;
    QHostInfo::lookupHost(QStringLiteral("www.google.com"), probe, [probe](const QHostInfo &info) {
        emit probe->answered(info.error() == QHostInfo::NoError && !info.addresses().isEmpty());
    });
    // The wait ends with the signal or after 4 seconds; a timeout leaves the optional empty, which
    // counts as no connection.
    const std::optional<bool> answer =
        co_await qCoro(probe, &LookupProbe::answered, std::chrono::seconds(4));
    // The probe is also the look-up's context object, so a result that arrives after its deletion
    // calls nothing.
    probe->deleteLater();
    co_return answer.value_or(false);
}

namespace syncEntry {

SyncEntryPoints &instance()
{
    return *registered();
}

void registerEntryPoints(std::unique_ptr<SyncEntryPoints> entryPoints)
{
    // A null argument restores the default object, so the holder stays dereferenceable. The
    // replaced object is destroyed here, which ends references obtained earlier.
    registered() = entryPoints ? std::move(entryPoints) : std::make_unique<SyncEntryPoints>();
}

} // namespace syncEntry

#include "sync_entry_points.moc"

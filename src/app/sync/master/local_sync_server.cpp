/*
 * Starts and stops the master's sync service and gives access to its counters and settings. The
 * working state lives in the private object d, shared by the HTTP service, the writer, the
 * checkpointer and the thread that warms digests. start() clears what an earlier run cached,
 * brings up the writer and checkpointer, and only then opens the listener; stop() ends the threads
 * that use that state before clearing any of it. The remaining methods read counters, pass
 * settings on to d, or work out size limits and the machine's IPv4 addresses.
 */
#include "sync/master/local_sync_server.h"

#include "sync/master/service_private.h"

// --- LocalSyncServer ----------------------------------------------------------

LocalSyncServer::LocalSyncServer(LocalDatabase &db, QObject *parent)
    : QObject(parent)
    , m_db(db)
    , d(std::make_unique<Private>(*this))
{}

LocalSyncServer::~LocalSyncServer()
{
    // The warming thread works on d, so it has to end before d is destroyed. The HTTP service goes
    // next, which ends the requests before the writer and checkpointer they work with. Unlike
    // stop(), this adds nothing to the sync history.
    d->joinDigestWarmer();
    d->http.stop();
    d->writer.stop();
    d->checkpointer.stop();
}

void LocalSyncServer::requestArrived(const QByteArray &, const QString &) {}

void LocalSyncServer::start(const QHostAddress &address, std::optional<quint16> port)
{
    // A second call while listening changes nothing, even when it names another address or port.
    if (isListening())
        return;
    LocalDatabase &db = m_db;
    SyncServerBackend backend(db);
    if (backend.nodeMode() != QLatin1String("SERVER"))
        backend.setNodeMode(QStringLiteral("SERVER"));
    // Port 0 is a real choice, any free port; only an absent port falls back to the configured
    // one.
    const quint16 wanted = port ? *port : quint16(backend.serverPort());

    // Uploads cut by an earlier end of the process left their temporary files.
    removeStaleIncomingFiles();
    // Swept before the listener opens, so no body of this run can be in the folder yet.
    d->bodySpool = QDir(LocalDatabase::dataDirectory()).filePath(QStringLiteral("incoming_bodies"));
    HttpHeldBody::sweepSpool(d->bodySpool);

    d->origin = db.origin();
    d->origin.currentUser.reset(); // the service acts as the installation itself
    // Gives each start in this process a number of its own.
    d->start = ++g_serviceStarts;
    {
        // Answers cached by an earlier run are dropped, so this run builds its own from the store
        // as it now stands.
        const std::lock_guard<std::mutex> hold(d->cacheLock);
        d->snapshot = SnapshotCache();
        d->chatTables.clear();
        d->chatReceipts.clear();
    }
    {
        const std::lock_guard<std::mutex> hold(d->presenceLock);
        d->presentFiles.clear();
        d->relinkedTables.clear();
        d->relinkedChanges.clear();
        d->relinked = false;
    }
    d->archiveFolders.clear();
    d->archive.clear();
    d->storedUploads.clear();
    // The HTTP service takes an IPv4 address as text, so the dual-stack Any is also turned into
    // 0.0.0.0.
    const QString host = address == QHostAddress::AnyIPv4 || address == QHostAddress::Any
                             ? QStringLiteral("0.0.0.0")
                             : address.toString();
    // Both run before the listener opens, so the first request already finds them working.
    d->writer.start();
    d->checkpointer.start(d->origin);
    // The TLS front in front of a hosted master proves itself with this
    // secret; without it, no forwarded client address is believed.
    d->http.setFrontSecret(qgetenv("VEKARO_FRONT_SECRET").trimmed());
    // http.start() throws when the port is taken. What was started is then undone and the error
    // passed on, so the caller may try again, and no start is written to the history.
    try {
        d->outside.open(d->origin);
        d->http.start(host, wanted);
    } catch (...) {
        d->writer.stop();
        d->checkpointer.stop();
        d->outside.close();
        throw;
    }

    // The copy check's first digests are the store's size to read: read on
    // a thread of their own now (in a read transaction, never holding the
    // writes back), not by the first client that asks.
    if (d->warmDigests) {
        // Assigning to a std::thread that is still joinable would end the process, so an earlier
        // one is joined first.
        d->joinDigestWarmer();
        d->digestWarmer = std::thread([this] {
            // An exception leaving a thread's function would end the process as well.
            try {
                // No request is behind this work; a bare GET head is enough to construct the
                // Exchange.
                HttpRequestHead head;
                head.method = "GET";
                Exchange(*d, head).warmDigests();
            } catch (const std::exception &) {
                // The first check reads them instead.
            }
        });
    }

    // Reached only once the listener is up. The history takes the port from the service, so a
    // start on port 0 records the port really bound.
    backend.confirmLocalSync();
    backend.addSyncHistory(QStringLiteral("SERVER"), QStringLiteral("SERVIDOR LOCAL INICIADO."),
                           QStringLiteral("LAN:%1").arg(d->http.port()), QStringLiteral("STARTED"));
}

void LocalSyncServer::stop()
{
    // Open connections are dropped, not drained; their threads (and stores)
    // end before this returns.
    d->joinDigestWarmer();
    // Requests end before the writer, the checkpointer and the outside store are shut. The
    // snapshot, chat, archive and stored-upload caches are left as they are; the next start()
    // clears them.
    d->http.stop();
    d->writer.stop();
    d->checkpointer.stop();
    d->outside.close();
    {
        const std::lock_guard<std::mutex> hold(d->presenceLock);
        d->presentFiles.clear();
        d->relinkedTables.clear();
        d->relinkedChanges.clear();
        d->relinked = false;
    }
    d->archiveFolders.clear();
    SyncServerBackend(m_db).addSyncHistory(QStringLiteral("SERVER"),
                                           QStringLiteral("SERVIDOR LOCAL DETENIDO."),
                                           QStringLiteral("LAN"), QStringLiteral("STOPPED"));
}

quint64 LocalSyncServer::snapshotBuildCount() const
{
    // Relaxed order is enough for a plain count, as no other data is read on the strength of it.
    // Neither start() nor stop() resets it, so compare two readings rather than expecting zero
    // after a restart.
    return d->snapshotBuilds.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::snapshotTableEncodeCount() const
{
    return d->snapshotTableEncodes.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::relinkedReferenceCount() const
{
    return d->relinkedReferences.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::digestTableReadCount() const
{
    return d->digestTableReads.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::digestRowHashCount() const
{
    return d->digestRowsHashed.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::digestBytesKept() const
{
    return d->digestBytesKept.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::digestAnswerBuildCount() const
{
    return d->digestAnswersBuilt.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::fileHashCount() const
{
    return d->fileDigests.hashings();
}

quint64 LocalSyncServer::chatMessageEncodeCount() const
{
    return d->chatMessageEncodes.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::linkCodeChecks() const
{
    return d->guesses.checked();
}

quint64 LocalSyncServer::wrongLinkCodes() const
{
    return d->guesses.wrong();
}

quint64 LocalSyncServer::wrongDeviceKeys() const
{
    return d->keyGuesses.wrong();
}

void LocalSyncServer::setPdfConverter(const QString &program)
{
    d->pdfConverter = program;
}

void LocalSyncServer::setDigestsWarmedAtStart(bool warmed)
{
    // Read by start(), so a change made while the service runs counts from the next start.
    d->warmDigests = warmed;
}

void LocalSyncServer::setWriteBegunHook(std::function<void(qint64 rows)> hook)
{
    d->writeBegun = std::move(hook);
}

int LocalSyncServer::waitingWrites() const
{
    return d->writer.waiting();
}

void LocalSyncServer::setDeviceKeysOffered(bool offered)
{
    d->deviceKeys = offered;
}

bool LocalSyncServer::setAbilityOffered(const QString &flag, bool offered)
{
    // An unknown flag yields no switch: nothing changes and the caller gets false.
    std::atomic<bool> *ability = d->abilitySwitch(flag.toStdString());
    if (!ability)
        return false;
    *ability = offered;
    return true;
}

void LocalSyncServer::setGuessClock(std::function<std::chrono::steady_clock::time_point()> now)
{
    // The first two take copies and the last takes the original by move, so the moving call has to
    // stay last.
    d->purgeGuesses.setClock(now);
    d->keyGuesses.setClock(now);
    d->guesses.setClock(std::move(now));
}

void LocalSyncServer::setGuessRefusalHold(std::chrono::milliseconds hold)
{
    // A negative hold becomes 0, no wait at all: -5 ms gives 0, 1500 ms gives 1500.
    d->guessHoldMs = int(std::max<qint64>(0, hold.count()));
}

bool LocalSyncServer::isListening() const
{
    return d->http.isRunning();
}

int LocalSyncServer::port()
{
    // The bound port can differ from the configured one, when start() was given a port, so the
    // running service is asked first.
    if (isListening())
        return d->http.port();
    return SyncServerBackend(m_db).serverPort();
}

SyncServerStatus LocalSyncServer::status()
{
    return SyncServerStatus{isListening(), localIpv4Addresses()};
}

qint64 LocalSyncServer::maxFileBytes(const QString &kind)
{
    return filelimits::maxFileBytes(kind);
}

qint64 LocalSyncServer::maxJsonBytes(const QString &path)
{
    // Whole snapshots travel in merges and in a purge's pending copy; the
    // other routes carry a few rows or fields.
    if (path == QLatin1String("/api/v1/merge") || path == QLatin1String("/api/v1/admin/purge") ||
        path == QLatin1String("/api/v1/sync/changes"))
        return kSnapshotMaxBytes;
    if (path == QLatin1String("/api/v1/chat/sync"))
        return kChatMaxBytes;
    // A route not named above gets the small limit, so a new one that carries whole tables has to
    // be added there.
    return kSmallJsonMaxBytes;
}

QStringList LocalSyncServer::localIpv4Addresses()
{
    QStringList addresses;
    QSet<QString> seen;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            // Loopback (127.x) and link-local (169.254.x) addresses are skipped, as other machines
            // cannot use them to reach this one across the network.
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() ||
                address.isLinkLocal())
                continue;
            const QString text = address.toString();
            // An address found on two interfaces is listed once.
            if (!seen.contains(text)) {
                seen.insert(text);
                addresses.append(text);
            }
        }
    }
    return sortIpv4Addresses(addresses);
}

QStringList LocalSyncServer::sortIpv4Addresses(const QStringList &addresses)
{
    const auto group = [](const QString &address) {
        if (address.startsWith(QLatin1String("192.168.")))
            return 0;
        if (address.startsWith(QLatin1String("10.")))
            return 1;
        if (address.startsWith(QLatin1String("172.")))
            return 2;
        return 3;
    };
    QStringList sorted = addresses;
    std::stable_sort(sorted.begin(), sorted.end(), [&group](const QString &a, const QString &b) {
        const int ga = group(a);
        const int gb = group(b);
        return ga != gb ? ga < gb : a < b;
    });
    return sorted;
}

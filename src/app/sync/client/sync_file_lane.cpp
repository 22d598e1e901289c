/*
 * Moves files between this node and the master over HTTP, on a thread of its own. onLane queues an
 * operation to that thread, where drive runs it and hands back its value or exception. uploadPass
 * walks the stored references and gives unconfirmed files to offer, which asks by hash and calls
 * send when the master lacks the content; downloadPass re-points rows at copies already stored and
 * gives the rest to fetch. Each pass opens its own store, while the HTTP client and the retry
 * times of missing files are shared. After stop(), passes under way start no further file.
 */
#include "sync/client/sync_file_lane.h"

#include "base/bounded_json.h"
#include "base/errors.h"
#include "data/sqlite.h"
#include "sync/client/sync_activity.h"
#include "sync/client/sync_client_backend.h"
#include "sync/client/sync_client_failure.h"
#include "sync/client/sync_http_call.h"
#include "sync/files/file_archive.h"
#include "sync/files/file_checks.h"
#include "sync/merge/change_log.h"
#include "sync/wire/snapshot_export.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMetaObject>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

using syncclient::HttpCall;
using Json = nlohmann::ordered_json;

namespace {

const QString kFileStatusRoute = QStringLiteral("/api/v1/files/status");
const QString kFileUploadRoute = QStringLiteral("/api/v1/files/upload");
const QString kFileDownloadRoute = QStringLiteral("/api/v1/files/download");
const QString kChatKind = QStringLiteral("chat_attachment");
// A file the master did not have is asked for again after this long.
constexpr qint64 kMissingFileRetryMs = 10 * 60 * 1000;
// Rows re-pointed at stored copies are written this many to a transaction:
// each write is short, and a pass over tens of thousands of rows never holds
// the store's write lock for long.
constexpr int kRowsPerWrite = 200;

// The file references the passes of the file lane have read.
std::atomic<quint64> g_fileReferencesRead{0};

// A string is taken without its quotes; another value, such as an object, is shown as its JSON
// text.
QString jsonText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// A missing key counts as false, and so does a value that is not a boolean, such as 1 or "true".
// For offer that means the file is sent rather than taken as already held.
bool isTrue(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

QString sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("No se pudo leer el archivo %1.")
                                     .arg(QFileInfo(path).fileName())
                                     .toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device to its end in blocks, so a large file is not held in memory whole.
    // The result is 64 lower-case hex digits.
    if (!hash.addData(&file))
        throw std::runtime_error(QStringLiteral("No se pudo leer el archivo %1.")
                                     .arg(QFileInfo(path).fileName())
                                     .toStdString());
    return QString::fromLatin1(hash.result().toHex());
}

bool kindAllowed(const std::optional<QSet<QString>> &onlyKinds, const QString &kind)
{
    // No set at all allows every kind; an empty set allows none.
    return !onlyKinds || onlyKinds->contains(kind);
}

// Whether a reference names an entity's file of a kind the pass looks at.
bool passLooksAt(const SyncFileReference &reference, const std::optional<QSet<QString>> &onlyKinds)
{
    return !reference.kind.isEmpty() && !reference.id.isEmpty() && !reference.path.isEmpty() &&
           kindAllowed(onlyKinds, reference.kind);
}

// The references a pass reads: every one, or those the rows given name.
QList<SyncFileReference> passReferences(LocalDatabase &db, const std::optional<FilePassRows> &rows)
{
    SnapshotExport exporter(db);
    QList<SyncFileReference> references =
        rows ? exporter.getSyncFileReferences(rows->tables, rows->changedSince)
             : exporter.getSyncFileReferences();
    // Counts what was read, before the passes filter it. Relaxed order is enough: the number
    // stands alone and no other data is published through it.
    g_fileReferencesRead.fetch_add(quint64(references.size()), std::memory_order_relaxed);
    return references;
}

// Where a file lies on this node is its own bookkeeping, not a change of the
// row to send to the master: the rows are written with the change log off.
// With `fetched`, the master is also noted as holding each file.
void pointRows(LocalDatabase &db, const std::vector<std::pair<SyncFileReference, QString>> &rows,
               bool fetched)
{
    Connection &c = db.db();
    SyncClientBackend backend(db);
    // With 450 rows the transactions hold 200, 200 and 50. A failure in the third leaves the first
    // two committed, so a caller that gets an exception may still find part of its rows
    // re-pointed.
    for (size_t from = 0; from < rows.size(); from += kRowsPerWrite) {
        const size_t to = std::min(rows.size(), from + size_t(kRowsPerWrite));
        Transaction tx(c);
        changelog::setLogging(c, false);
        try {
            for (size_t i = from; i < to; ++i) {
                const auto &[reference, path] = rows[i];
                backend.setSyncFilePath(reference.kind, reference.id, path);
                // Written in the same transaction as the path, so that the row and its note are
                // committed together.
                if (fetched)
                    filechecks::note(c, reference.kind, reference.id, path);
            }
        } catch (...) {
            // Logging has to come back on along this way out too, or later changes made through
            // this connection would go unlogged.
            changelog::setLogging(c, true);
            throw;
        }
        changelog::setLogging(c, true);
        tx.commit();
    }
}

// A pass's own store, opened on the lane's thread.
std::unique_ptr<LocalDatabase> openStore(const FileLaneCall &call)
{
    return LocalDatabase::openThreadStore(call.origin);
}

QNetworkRequest fileRequest(const FileLaneCall &call, const QUrl &address)
{
    QNetworkRequest request(address);
    syncclient::prepareRequest(request, call.timeout, call.trusted, call.code);
    return request;
}

// Runs `work` for every item of `items`, `atOnce` at a time, in order of
// start, while `more()` allows another to start. All on the calling thread:
// each worker is a coroutine that takes the next item when its last is done.
template <typename Item, typename Work, typename More>
QCoro::Task<void> forEachAtOnce(const std::vector<Item> &items, int atOnce, Work work, More more)
{
    // A QCoro task runs as soon as it is created, up to its first suspension. Each worker takes
    // its index and advances the shared one without suspending in between, so on one thread no two
    // take the same item and no lock is needed. With five items and two workers, items 0 and 1
    // start at once, and whichever ends first takes item 2.
    auto next = std::make_shared<size_t>(0);
    auto worker = [&items, next, &work, &more]() -> QCoro::Task<void> {
        while (*next < items.size() && more()) {
            const size_t index = (*next)++;
            QCoro::Task<void> step = work(items[index], index);
            co_await step;
        }
    };
    std::vector<QCoro::Task<void>> workers;
    for (int i = 0; i < atOnce; ++i)
        workers.push_back(worker());
    // The workers hold references to `items`, `work` and `more`, so this frame has to outlive
    // them: it waits for them in turn, in whatever order they end. The caller keeps `items` alive
    // until then.
    for (auto &running : workers)
        co_await running;
}

} // namespace

// The object the lane's coroutines are started from, on the lane's thread,
// with the HTTP client the lane keeps (made at its first request there).
struct SyncFileLane::Context : QObject
{
    std::unique_ptr<syncclient::HttpLane> http = std::make_unique<syncclient::HttpLane>();
};

SyncFileLane::SyncFileLane(
    std::function<void(const QString &, const ChatUploadProgress &)> chatProgress)
    : m_context(new Context)
    , m_chatProgress(std::move(chatProgress))
{
    m_thread.setObjectName(QStringLiteral("vekaro-file-lane"));
    // An object with a parent cannot be moved to another thread, so the context has none and the
    // destructor deletes it by hand. Moving it before the thread starts means that calls queued to
    // it run on the lane.
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

// The order matters. The blocking call needs the lane's event loop still running, so quit() comes
// after it; for the same reason the destructor must not run on the lane's own thread, where it
// would wait for itself. The context is deleted after wait(), when its thread has ended.
SyncFileLane::~SyncFileLane()
{
    stop();
    // The lane's client ends on its own thread, its replies with it.
    QMetaObject::invokeMethod(
        m_context, [context = m_context] { context->http.reset(); }, Qt::BlockingQueuedConnection);
    // Transfers still under way end with the thread's event loop: they never
    // resume, and their callers are gone with the client.
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

void SyncFileLane::stop()
{
    // Does not abort a transfer: a file already begun runs to its end.
    m_generation.fetch_add(1);
}

bool SyncFileLane::stopped(quint64 generation) const
{
    // A pass keeps the number it read at its start. If that was 4, stop() makes it 5 and the pass
    // sees itself stopped, while a pass begun afterwards reads 5 and runs normally. No flag has to
    // be reset between the two.
    return m_generation.load() != generation;
}

quint64 SyncFileLane::fileReferencesRead()
{
    return g_fileReferencesRead.load(std::memory_order_relaxed);
}

// The limit is in bytes: 10 * 1024 * 1024 is 10,485,760. fetch applies it twice, to the length the
// master announces and to the bytes that really arrive.
qint64 SyncFileLane::downloadLimit(const QString &kind)
{
    if (kind == QLatin1String("announcement"))
        return 10 * 1024 * 1024;
    if (kind == kChatKind)
        return 100 * 1024 * 1024;
    return 20 * 1024 * 1024;
}

QUrl SyncFileLane::fileUri(const QUrl &route, const QString &id, const QString &kind,
                           const QString &filename, std::optional<qint64> size,
                           const QString &hash)
{
    QUrl url = route;
    QStringList parts;
    auto add = [&parts](const char *key, const QString &value) {
        // Encoding each value keeps a name such as "a&b" from splitting the query: it goes out as
        // "a%26b". StrictMode below then takes the text as already encoded.
        parts.append(QString::fromLatin1(key) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add("kind", kind);
    add("id", id);
    if (!filename.isEmpty())
        add("filename", filename);
    // Tests whether a size was given, not its value, so an empty file still sends size=0.
    if (size)
        add("size", QString::number(*size));
    if (!hash.isEmpty())
        add("sha256", hash);
    url.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

void SyncFileLane::chatUpload(const QString &id, const ChatUploadProgress &progress)
{
    // Called from offer and send, so the callback runs on the lane's thread and has to cross to
    // its own thread by itself.
    if (m_chatProgress)
        m_chatProgress(id, progress);
}

// --- Crossing to the lane's thread ---

namespace {

// What an operation leaves behind: drive sets either `value` or `failure`. QFuture::result() hands
// out a copy, so the value sits behind a shared pointer; that lets T be a type that can only be
// moved.
template <typename T> struct LaneOutcome
{
    std::shared_ptr<T> value;
    std::exception_ptr failure;
};

// A void operation has no value to store, so std::monostate takes its place and one outcome type
// serves both cases.
template <typename T>
using LaneValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// `start` is taken by value on purpose. When it is a lambda that is itself a coroutine, its
// captures live in the lambda object and not in the coroutine's frame; here they stay alive in
// this frame until the work has ended.
template <typename T, typename Start>
QCoro::Task<void> drive(std::shared_ptr<QPromise<LaneOutcome<LaneValue<T>>>> promise, Start start)
{
    LaneOutcome<LaneValue<T>> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            QCoro::Task<void> running = start();
            co_await running;
            outcome.value = std::make_shared<std::monostate>();
        } else {
            QCoro::Task<T> running = start();
            T value = co_await running;
            outcome.value = std::make_shared<T>(std::move(value));
        }
    } catch (...) {
        // Nobody awaits this coroutine, so an exception that left it would reach no caller. Kept
        // here, it travels with the outcome and onLane throws it again on the caller's side.
        outcome.failure = std::current_exception();
    }
    // The result goes in before finish(), since finishing is what wakes the caller waiting on the
    // future.
    promise->addResult(outcome);
    promise->finish();
}

} // namespace

// Runs `start` on the lane's thread and gives its result to the awaiting caller. The call is
// queued even when the caller is already on the lane, so the work begins in a later turn of the
// event loop and not inside this call.
template <typename T, typename Start> QCoro::Task<T> SyncFileLane::onLane(Start start)
{
    using Value = LaneValue<T>;
    // A QPromise cannot be copied, so this frame, the queued call and drive share one through the
    // pointer.
    auto promise = std::make_shared<QPromise<LaneOutcome<Value>>>();
    promise->start();
    QFuture<LaneOutcome<Value>> future = promise->future();
    QMetaObject::invokeMethod(
        m_context,
        [promise, start = std::move(start)]() mutable { drive<T>(promise, std::move(start)); },
        Qt::QueuedConnection);
    co_await future;
    // A cancelled future can end with no result, and result() would then have nothing to return.
    // The caller gets a network failure instead.
    if (future.resultCount() == 0)
        throw SyncNetworkFailure(QStringLiteral("la transferencia de archivos se detuvo."));
    LaneOutcome<Value> outcome = future.result();
    // An exception_ptr keeps the original type, so callers can still tell a SyncHttpFailure from a
    // SyncTimeoutFailure.
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

// --- Operations, awaited from any thread ---

QCoro::Task<FileUploadStats> SyncFileLane::uploadLocalFiles(FileLaneCall call,
                                                            FilePassBounds bounds,
                                                            std::optional<QSet<QString>> onlyKinds,
                                                            std::optional<FilePassRows> rows)
{
    // This lambda is not a coroutine: it returns the pass's task. The pass takes its arguments by
    // value, so once called its own frame owns them, and moving them out of the captures is fine
    // because drive calls `start` once.
    auto start = [this, call = std::move(call), bounds, onlyKinds = std::move(onlyKinds),
                  rows = std::move(rows)]() mutable {
        return uploadPass(std::move(call), bounds, std::move(onlyKinds), std::move(rows));
    };
    QCoro::Task<FileUploadStats> running = onLane<FileUploadStats>(std::move(start));
    co_return co_await running;
}

QCoro::Task<FileSyncStats> SyncFileLane::relinkAndDownloadFiles(FileLaneCall call,
                                                                FilePassBounds bounds,
                                                                std::optional<QSet<QString>> onlyKinds,
                                                                std::optional<FilePassRows> rows)
{
    auto start = [this, call = std::move(call), bounds, onlyKinds = std::move(onlyKinds),
                  rows = std::move(rows)]() mutable {
        return downloadPass(std::move(call), bounds, std::move(onlyKinds), std::move(rows));
    };
    QCoro::Task<FileSyncStats> running = onLane<FileSyncStats>(std::move(start));
    co_return co_await running;
}

QCoro::Task<bool> SyncFileLane::uploadLocalFile(FileLaneCall call, SyncFileReference reference)
{
    // The result is true when bytes were sent. False means that the master already had the same
    // content, or that the file lies outside the archive and was not offered.
    auto start = [this, call = std::move(call), reference]() -> QCoro::Task<bool> {
        std::unique_ptr<LocalDatabase> db = openStore(call);
        const bool sent = co_await offer(call, *db, reference);
        co_return sent;
    };
    QCoro::Task<bool> running = onLane<bool>(std::move(start));
    co_return co_await running;
}

QCoro::Task<void> SyncFileLane::uploadBinary(FileLaneCall call, QString id, QString path,
                                             QString kind)
{
    // Goes straight to send: the master is not asked first whether it has the file, and no
    // filechecks note is written afterwards.
    auto start = [this, call = std::move(call), id, path, kind]() {
        return send(call, id, path, kind);
    };
    QCoro::Task<void> running = onLane<void>(std::move(start));
    co_await running;
}

QCoro::Task<std::optional<QString>> SyncFileLane::downloadBinary(FileLaneCall call, QString id,
                                                                 QString kind, QString path)
{
    // Gives back where the file was stored, or nothing when the master has no content for it. The
    // row is not re-pointed and m_missingUntil is not touched; downloadPass does both itself,
    // around its own calls to fetch.
    auto start = [this, call = std::move(call), id, kind, path]() {
        return fetch(call, id, kind, path);
    };
    QCoro::Task<std::optional<QString>> running =
        onLane<std::optional<QString>>(std::move(start));
    co_return co_await running;
}

// --- The passes, on the lane's thread ---

QCoro::Task<FileUploadStats> SyncFileLane::uploadPass(FileLaneCall call, FilePassBounds bounds,
                                                      std::optional<QSet<QString>> onlyKinds,
                                                      std::optional<FilePassRows> rows)
{
    // Read before the walk, so that a stop() that comes during the walk already counts.
    const quint64 generation = m_generation.load();
    std::unique_ptr<LocalDatabase> db = openStore(call);
    // The local files to offer the master: files of this node that it has not
    // confirmed as they stand now.
    std::vector<SyncFileReference> candidates;
    {
        const QList<SyncFileReference> references = passReferences(*db, rows);
        // The notes are read once into a hash and looked up by kind and id, as in
        // "chat_attachment/42", rather than once per reference.
        const QHash<QString, filechecks::Held> held = filechecks::all(db->db());
        for (const SyncFileReference &reference : references) {
            // A marker stands in the path of a file that is not on this node. There is nothing to
            // send for it; downloadPass deals with those.
            if (!passLooksAt(reference, onlyKinds) || isSyncFileMarker(reference.path))
                continue;
            const auto known = held.constFind(reference.kind + QLatin1Char('/') + reference.id);
            // A note alone is not enough: it has to fit the file as it stands, or the file is
            // offered again.
            if (known != held.constEnd() && filechecks::stillHeld(*known, reference.path))
                continue;
            if (!QFileInfo(reference.path).isFile())
                continue;
            candidates.push_back(reference);
        }
    }
    // A pass that reads every row knows how many files wait to go up.
    const bool whole = !rows && !onlyKinds;
    // A pass limited to some rows or kinds cannot know the full count, so it leaves the last one
    // in place.
    if (whole)
        SyncActivity::setFilesWaitingUp(int(candidates.size()), call.origin.databasePath);

    FileUploadStats stats;
    if (candidates.empty())
        co_return stats;
    // The progress total is what this pass may begin: with 120 candidates and room for 50 files it
    // shows 50.
    const int total = int(bounds.bounded ? std::min<size_t>(candidates.size(), size_t(bounds.files))
                                         : candidates.size());
    const QString owner = QStringLiteral("files-up");
    SyncActivity::report(owner, {QStringLiteral("SUBIENDO ARCHIVOS"), 0, total,
                                 QStringLiteral("ARCHIVOS")});
    // The pass's clock starts once its walk is done.
    const auto started = std::chrono::steady_clock::now();
    int begun = 0;
    int done = 0;
    std::exception_ptr firstFailure;
    // Asked before each start and not during a transfer, so a file begun just inside the time
    // limit may end well after it. A bounded pass goes on after a failure; one without bounds
    // stops at the first.
    auto more = [&]() {
        if (stopped(generation) || (!bounds.bounded && firstFailure))
            return false;
        if (!bounds.bounded)
            return true;
        return begun < bounds.files &&
               std::chrono::steady_clock::now() - started <= bounds.time;
    };
    auto work = [&](const SyncFileReference &reference, size_t) -> QCoro::Task<void> {
        // Counted before the first suspension, so when another worker asks more(), this file is
        // already in the number. Counting at the end would let several workers start files past
        // the limit.
        ++begun;
        try {
            // `confirmed` takes in both false answers of offer: content the master already has,
            // and a file outside the archive.
            if (co_await offer(call, *db, reference))
                ++stats.uploaded;
            else
                ++stats.confirmed;
        } catch (...) {
            // A file the master refused or a connection that failed waits
            // for the next pass; the others of this one still go.
            ++stats.failed;
            // Later failures are counted but not kept. The pass without bounds throws the first
            // one again at its end.
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
        ++done;
        SyncActivity::report(owner, {QStringLiteral("SUBIENDO ARCHIVOS"), done, total,
                                     QStringLiteral("ARCHIVOS")});
    };
    // Without bounds every file goes in turn and the first failure ends the
    // pass (a purge's or a chat message's files, all or none); a bounded pass
    // sends several at once, those past kLargeFileBytes one at a time.
    if (bounds.bounded) {
        std::vector<SyncFileReference> small;
        std::vector<SyncFileReference> large;
        for (const SyncFileReference &reference : candidates)
            (QFileInfo(reference.path).size() > kLargeFileBytes ? large : small)
                .push_back(reference);
        // Both tasks run from the moment they are created; the two awaits below just wait for
        // them. The large files take one place and the small ones the rest, so together they stay
        // within kFilesAtOnce and a long transfer does not hold up the small files. Both share
        // `begun` through `more`, so the file limit covers the two lists together.
        QCoro::Task<void> smallOnes =
            forEachAtOnce(small, large.empty() ? kFilesAtOnce : kFilesAtOnce - 1, work, more);
        QCoro::Task<void> largeOnes = forEachAtOnce(large, 1, work, more);
        co_await smallOnes;
        co_await largeOnes;
    } else {
        co_await forEachAtOnce(candidates, 1, work, more);
    }
    // `work` keeps its exceptions to itself, so this line is reached after failures too and the
    // activity does not stay on show.
    SyncActivity::end(owner);
    // Files that failed plus files not begun: with 120 candidates, 50 begun and 3 of them failed,
    // 3 + 120 - 50 = 73 still wait.
    stats.pending = stats.failed + int(candidates.size()) - begun;
    if (whole)
        SyncActivity::setFilesWaitingUp(stats.pending, call.origin.databasePath);
    // Thrown after the counts and the activity are settled. A bounded pass reports its failures
    // through `stats` alone.
    if (!bounds.bounded && firstFailure)
        std::rethrow_exception(firstFailure);
    co_return stats;
}

QCoro::Task<FileSyncStats> SyncFileLane::downloadPass(FileLaneCall call, FilePassBounds bounds,
                                                      std::optional<QSet<QString>> onlyKinds,
                                                      std::optional<FilePassRows> rows)
{
    const quint64 generation = m_generation.load();
    std::unique_ptr<LocalDatabase> db = openStore(call);
    FileSyncStats stats;

    // The walk: references whose file is not here; of them, those a copy
    // stored here already answers are pointed at it, the rest are fetched. A
    // kind's folder is made and read once per pass, not once per reference.
    std::vector<SyncFileReference> wanted;
    {
        std::vector<std::pair<SyncFileReference, QString>> relinked;
        QHash<QString, std::shared_ptr<const ArchiveFolderFiles>> folders;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const SyncFileReference &reference : passReferences(*db, rows)) {
            if (!passLooksAt(reference, onlyKinds))
                continue;
            if (!isSyncFileMarker(reference.path) && QFileInfo(reference.path).isFile())
                continue;
            auto folder = folders.constFind(reference.kind);
            if (folder == folders.constEnd()) {
                std::shared_ptr<const ArchiveFolderFiles> read;
                try {
                    read = std::make_shared<ArchiveFolderFiles>(syncFolderDirectory(reference.kind));
                } catch (const std::exception &) {
                    // An unknown kind or a folder that cannot be made: nothing
                    // of it is stored here.
                    read = nullptr;
                }
                // A null entry is kept as well, so a folder that failed is not tried again for
                // each of its references.
                folder = folders.insert(reference.kind, read);
            }
            if (*folder) {
                const QString expected =
                    reference.kind.startsWith(QLatin1String("work_order_evidence"))
                        ? fileNameFromSyncMarker(reference.path)
                        : QString();
                const std::optional<QString> stored =
                    findStoredSyncFile(reference.id, reference.kind, expected, folder->get());
                if (stored) {
                    relinked.emplace_back(reference, *stored);
                    continue;
                }
            }
            const auto missing =
                m_missingUntil.constFind(reference.kind + QLatin1Char('/') + reference.id);
            // Looked at after the stored copies, so a copy that has turned up here is used even
            // while the retry time runs. Such a file counts in `pending` and also in `deferred`.
            if (missing != m_missingUntil.constEnd() && missing.value() > now) {
                ++stats.pending;
                ++stats.deferred;
                continue;
            }
            // The walk goes on past the limit, so that later rows can still be relinked and
            // counted. With 80 files to fetch and a limit of 50, 50 are wanted and 30 pending.
            if (bounds.bounded && int(wanted.size()) >= bounds.files) {
                ++stats.pending;
                continue;
            }
            wanted.push_back(reference);
        }
        if (!relinked.empty() && !stopped(generation)) {
            // Passed as not fetched: a copy found here says nothing about what the master holds,
            // so no note is made and an upload pass can still ask.
            pointRows(*db, relinked, false);
            stats.relinked = int(relinked.size());
        }
    }
    if (wanted.empty())
        co_return stats;

    const int total = int(wanted.size());
    const QString owner = QStringLiteral("files-down");
    SyncActivity::report(owner, {QStringLiteral("DESCARGANDO ARCHIVOS"), 0, total,
                                 QStringLiteral("ARCHIVOS")});
    // The pass's clock starts once its walk is done.
    const auto started = std::chrono::steady_clock::now();
    int begun = 0;
    int done = 0;
    std::vector<std::pair<SyncFileReference, QString>> fetched;
    // No count of files is tested here, since the walk already cut `wanted` to the limit. The time
    // limit holds back new starts, not transfers under way.
    auto more = [&]() {
        if (stopped(generation))
            return false;
        return !bounds.bounded || std::chrono::steady_clock::now() - started <= bounds.time;
    };
    auto work = [&](const SyncFileReference &reference, size_t) -> QCoro::Task<void> {
        ++begun;
        const QString key = reference.kind + QLatin1Char('/') + reference.id;
        bool got = false;
        try {
            const std::optional<QString> path =
                co_await fetch(call, reference.id, reference.kind, reference.path);
            if (path) {
                fetched.emplace_back(reference, *path);
                got = true;
                m_missingUntil.remove(key);
            } else {
                // Set when fetch returns nothing, which is a 404 or an empty file: the next
                // request waits 600,000 ms. An exception sets no such time, so after a broken
                // connection the next pass may ask again at once.
                m_missingUntil.insert(key,
                                      QDateTime::currentMSecsSinceEpoch() + kMissingFileRetryMs);
            }
        } catch (const std::exception &) {
        }
        if (got)
            ++stats.downloaded;
        else
            ++stats.pending;
        ++done;
        // Rows are pointed at what came, a few at a time.
        if (int(fetched.size()) >= kRowsPerWrite / 4) {
            try {
                pointRows(*db, fetched, true);
            } catch (const std::exception &) {
                // Left for the next pass, which finds the stored copies.
            }
            fetched.clear();
        }
        SyncActivity::report(owner, {QStringLiteral("DESCARGANDO ARCHIVOS"), done, total,
                                     QStringLiteral("ARCHIVOS")});
    };
    co_await forEachAtOnce(wanted, kFilesAtOnce, work, more);
    // The rest below 50: with 130 files fetched, rows are written at 50 and at 100, and the last
    // 30 here.
    if (!fetched.empty()) {
        try {
            pointRows(*db, fetched, true);
        } catch (const std::exception &) {
        }
    }
    SyncActivity::end(owner);
    // Each file begun was already counted by `work`, as downloaded or pending. This adds the ones
    // a stop or the clock kept from starting.
    stats.pending += total - begun;
    co_return stats;
}

// Asks the master whether it has this content and sends it if not. The result is true when bytes
// went out. call and reference are taken by value because the coroutine suspends, while `db` has
// to stay open until it ends.
QCoro::Task<bool> SyncFileLane::offer(FileLaneCall call, LocalDatabase &db,
                                      SyncFileReference reference)
{
    SyncClientBackend backend(db);
    const QString normalized = normalizeLocalSyncFile(reference.path, reference.id, reference.kind);
    // Only files of the archive leave this device.
    const QString archived = archivedFilePath(normalized);
    if (archived.isEmpty())
        co_return false;
    // From here the row holds the normalized path, and the notes below are made for that same
    // path: it is the one the next uploadPass compares them with.
    if (normalized != reference.path)
        backend.setSyncFilePath(reference.kind, reference.id, normalized);

    const bool chat = reference.kind == kChatKind;
    const qint64 total = QFileInfo(archived).size();
    if (chat)
        chatUpload(reference.id, {ChatUploadStage::Checking, 0, total});
    try {
        const QString hash = sha256OfFile(archived);
        // Size and hash describe the content, and the answer turns on them; no file name is sent
        // with the question.
        const QUrl address =
            fileUri(syncclient::routeAddress(kFileStatusRoute, call.host), reference.id,
                    reference.kind, QString(), total, hash);
        std::optional<HttpCall> asked;
        // A kept connection found closed before any answer is opened again, once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // emplace ends the previous call before it makes the new one. Asking twice does no
            // harm, as the question is a GET. If the second connection closes as well, the loop
            // ends and throwIfNetworkFailure sees that last call.
            asked.emplace(m_context->http->client(call.trusted), call.timeout);
            QNetworkReply *reply = asked->nam()->get(fileRequest(call, address));
            asked->collectBody();
            asked->start(reply, address);
            co_await asked->head();
            co_await asked->finished();
            if (!asked->closedBeforeAnswer())
                break;
        }
        HttpCall &http = *asked;
        // Comes before the status is read, because without an answer there is no status to judge.
        http.throwIfNetworkFailure();
        const int status = http.status();
        QByteArray bytes;
        for (const QByteArray &chunk : http.takeBody())
            bytes.append(chunk);
        // A body that is not JSON, such as a proxy's error page, gives a discarded value and no
        // exception. is_object() is then false, and a status of 502 is reported as "ERROR HTTP
        // 502".
        const Json decoded = parseBoundedJsonOrDiscarded({bytes.constData(), size_t(bytes.size())});
        if (status < 200 || status > 299) {
            QString message = QStringLiteral("ERROR HTTP %1").arg(status);
            if (status == 503)
                message = syncclient::serverBusyMessage();
            else if (decoded.is_object()) {
                const auto error = decoded.find("error");
                if (error != decoded.end() && !error->is_null())
                    message = jsonText(*error);
            }
            throw SyncHttpFailure(message, address, status);
        }
        // Anything but a clear yes leads on to send, including an answer that is not a JSON
        // object.
        if (decoded.is_object() && isTrue(decoded, "sameHash")) {
            filechecks::note(db.db(), reference.kind, reference.id, normalized);
            if (chat)
                chatUpload(reference.id, {ChatUploadStage::Uploaded, total, total});
            co_return false;
        }
    } catch (const std::exception &failure) {
        // Covers the question only. send lies outside this try and reports its own failure, so a
        // chat file is not shown as failed twice.
        if (chat)
            chatUpload(reference.id,
                       {ChatUploadStage::Failed, 0, total, syncclient::friendlyError(failure)});
        throw;
    }
    co_await send(call, reference.id, archived, reference.kind);
    // Reached when send returned without throwing, which means a status from 200 to 299. A failed
    // upload leaves no note, and the next pass offers the file again.
    filechecks::note(db.db(), reference.kind, reference.id, normalized);
    co_return true;
}

QCoro::Task<void> SyncFileLane::send(FileLaneCall call, QString id, QString path, QString kind)
{
    const bool chat = kind == kChatKind;
    const qint64 total = QFileInfo(path).size();
    try {
        HttpCall http(m_context->http->client(call.trusted), call.timeout);
        const QUrl address = fileUri(syncclient::routeAddress(kFileUploadRoute, call.host), id,
                                     kind, fileNameFromPath(path));
        QNetworkRequest request = fileRequest(call, address);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/octet-stream"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, total);
        // Qt reads the body from the open file while it sends, so the file has to live as long as
        // the reply. Until the reply takes it over, the unique_ptr frees it if something throws.
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("No se pudo leer el archivo %1.")
                                         .arg(fileNameFromPath(path))
                                         .toStdString());
        if (chat)
            chatUpload(id, {ChatUploadStage::Uploading, 0, total});
        QNetworkReply *reply = http.nam()->post(request, file.get());
        // The file goes with the reply, which the call lets go when it ends.
        file.release()->setParent(reply);
        auto progress = std::make_shared<qint64>(0);
        // Reported bytes only grow: repeats, smaller values and values past `total` are dropped.
        // For 1000 bytes, 400 shows Uploading and 1000 shows Confirming, as the master has yet to
        // answer. With http.wait() as the context object, the connection ends when that object
        // does.
        QObject::connect(reply, &QNetworkReply::uploadProgress, http.wait(),
                         [this, progress, chat, id, total](qint64 bytes, qint64) {
                             if (bytes <= *progress || bytes > total)
                                 return;
                             *progress = bytes;
                             if (chat)
                                 chatUpload(id, {bytes < total ? ChatUploadStage::Uploading
                                                               : ChatUploadStage::Confirming,
                                                 bytes, total});
                         });
        http.start(reply, address);
        // The body goes out while the master reads it: the wait runs out only
        // when nothing has moved for the time-out (no byte sent, then no answer).
        qint64 seen = -1;
        while (!http.headArrived()) {
            if (*progress != seen) {
                seen = *progress;
                http.wait()->restartDeadline();
            }
            co_await http.wait()->next();
            if (http.headArrived())
                break;
            // Both conditions are needed. If the wait runs out with 400 bytes seen and 400 sent,
            // the upload has stalled and ends; if 600 have gone by then, the loop comes round,
            // notes 600 and starts the deadline again.
            if (http.wait()->timedOut() && *progress == seen) {
                // abort() emits the reply's signals at once, so they are cut off from the wait
                // object first.
                QObject::disconnect(reply, nullptr, http.wait(), nullptr);
                reply->abort();
                throw SyncTimeoutFailure(
                    QStringLiteral("el servidor no recibió el archivo a tiempo [%1]")
                        .arg(address.toString(QUrl::RemoveQuery)));
            }
        }
        co_await http.finished();
        http.throwIfNetworkFailure();
        const int status = http.status();
        const QByteArray bytes = reply->readAll();
        // The whole body has gone out by now or the master answered early; either way the status
        // decides. The master's own "error" text is preferred, and the bare status number stays
        // when there is none.
        if (status < 200 || status > 299) {
            const Json decoded =
                parseBoundedJsonOrDiscarded({bytes.constData(), size_t(bytes.size())});
            QString message = QStringLiteral("ERROR HTTP %1").arg(status);
            if (decoded.is_object()) {
                const auto error = decoded.find("error");
                if (error != decoded.end() && !error->is_null())
                    message = jsonText(*error);
            }
            throw SyncHttpFailure(message, address, status);
        }
        if (chat)
            chatUpload(id, {ChatUploadStage::Uploaded, total, total});
    } catch (const std::exception &failure) {
        if (chat)
            chatUpload(id, {ChatUploadStage::Failed, 0, total, syncclient::friendlyError(failure)});
        // Thrown on after the report, so that offer writes no note and uploadPass counts the
        // failure.
        throw;
    }
}

// Ends in one of three ways: the path of the stored file, nothing when the master has no file or
// an empty one, or an exception. downloadPass relies on the difference, since nothing puts the
// file off for a while and an exception does not.
QCoro::Task<std::optional<QString>> SyncFileLane::fetch(FileLaneCall call, QString id,
                                                        QString kind, QString path)
{
    const QString tooLarge =
        QStringLiteral("EL ARCHIVO REMOTO SUPERA EL LÍMITE DE SINCRONIZACIÓN.");
    const QUrl address = fileUri(syncclient::routeAddress(kFileDownloadRoute, call.host), id, kind);
    std::optional<HttpCall> asked;
    QNetworkReply *reply = nullptr;
    // A kept connection found closed before any answer is opened again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Unlike in offer, the body is not collected by the call: it is read from the reply below,
        // piece by piece.
        asked.emplace(m_context->http->client(call.trusted), call.timeout);
        reply = asked->nam()->get(fileRequest(call, address));
        asked->start(reply, address);
        co_await asked->head();
        if (!asked->closedBeforeAnswer())
            break;
    }
    HttpCall &http = *asked;
    http.throwIfNetworkFailure();
    const int status = http.status();
    if (status == 404) {
        // The master does not hold the file (yet). Its short answer is read to
        // the end rather than cut: Qt may already have the failure it reports
        // for a 404 on its way, and aborting the reply then made it report a
        // second one.
        co_await http.finished();
        co_return std::nullopt;
    }
    if (status < 200 || status > 299) {
        // The head alone has arrived so far. The text of the error is complete once the reply has
        // finished.
        co_await http.finished();
        const QString text = QString::fromUtf8(reply->readAll()).trimmed();
        throw SyncHttpFailure(text.isEmpty() ? QStringLiteral("ERROR HTTP %1").arg(status) : text,
                              address, status);
    }
    const qint64 limit = downloadLimit(kind);
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // Refuses the file before a byte is stored. The header may be missing, so IncomingSyncFile
    // gets the same limit and checks what arrives. An announcement of exactly 10,485,760 bytes
    // passes; one byte more does not.
    if (announced.isValid() && announced.toLongLong() > limit) {
        reply->abort();
        throw RuleError(tooLarge);
    }
    QString name = QString::fromUtf8(reply->rawHeader("x-velq-filename"));
    // The master's name for the file comes first, then the one inside the marker, then the last
    // part of the old path.
    if (name.trimmed().isEmpty())
        name = isSyncFileMarker(path) ? fileNameFromSyncMarker(path) : fileNameFromPath(path);

    IncomingSyncFile incoming(id, kind, limit, name);
    try {
        // The body streams into the archive; the wait runs out only when no byte
        // arrives for the time-out.
        while (true) {
            incoming.write(reply->readAll());
            if (reply->isFinished())
                break;
            // Restarted in each round, so the time-out measures silence and not the whole
            // download: a large file on a slow line may take far longer than call.timeout.
            http.wait()->restartDeadline();
            co_await http.wait()->next();
            // Bytes that came, or an end reached, at the same moment as the time-out win: the loop
            // then goes round and reads them.
            if (http.wait()->timedOut() && reply->bytesAvailable() == 0 && !reply->isFinished()) {
                reply->abort();
                throw SyncTimeoutFailure(QStringLiteral("el archivo dejó de llegar [%1]")
                                             .arg(address.toString(QUrl::RemoveQuery)));
            }
        }
        // Takes what may still be buffered, so that finish() works on the whole body.
        incoming.write(reply->readAll());
        // A connection cut halfway also finishes the reply. Checked before finish(), so that a
        // partial body is not kept as the complete file.
        if (reply->error() != QNetworkReply::NoError)
            throw SyncNetworkFailure(
                QStringLiteral("la descarga se interrumpió (%1).").arg(reply->errorString()));
        co_return incoming.finish();
    } catch (const SyncFileTooLargeException &) {
        // Reached when the limit is passed while streaming: the rest is not downloaded, and the
        // caller gets the same error as for an announced length.
        reply->abort();
        throw RuleError(tooLarge);
    } catch (const SyncFileEmptyException &) {
        // An empty file is treated like a missing one, so downloadPass leaves the row as it is and
        // asks again after kMissingFileRetryMs.
        co_return std::nullopt;
    }
}

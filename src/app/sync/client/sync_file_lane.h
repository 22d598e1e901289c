#pragma once

#include "data/local_database.h"
#include "sync/client/chat_upload_progress.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

struct SyncFileReference;
class QNetworkRequest;

// The outcome of a relink-and-download pass.
struct FileSyncStats
{
    int downloaded = 0; // files fetched from the master
    int pending = 0;    // files not obtained this time
    int deferred = 0;   // of them, files the master lacked lately, asked for later
    int relinked = 0;   // rows pointed at a copy already stored here
};

// The outcome of a pass of uploads.
struct FileUploadStats
{
    int uploaded = 0; // files that went to the master
    int pending = 0;  // files left for a later pass (not reached, or failed)
    int failed = 0;   // of them, files whose transfer failed this time
    int confirmed = 0; // files the master already held as they are here
};

// The rows a pass of the file lane reads when not every row that names a
// file: only these tables, and of a table named in changedSince only the rows
// a commit changed since that change count of it (see
// SnapshotExport::getSyncFileReferences).
struct FilePassRows
{
    QStringList tables;
    QHash<QString, quint64> changedSince;
};

// What every operation of the lane needs to know of its caller: the store to
// open (its file and signed-in user), the master and its link code, the
// silence after which a transfer ends, and the certificates trusted for the
// master in place of the system's.
struct FileLaneCall
{
    StoreOrigin origin;
    QString host;
    QString code;
    std::chrono::milliseconds timeout{20000};
    QList<QSslCertificate> trusted;
};

// How much one pass may do: at most `files` files, none started after `time`
// from the end of the pass's walk. Unbounded: every file goes, and the first
// failed upload raises.
struct FilePassBounds
{
    bool bounded = true;
    int files = 200;
    std::chrono::milliseconds time{8000};
};

// The file lane of the sync client: files this node holds go up to the
// master, files the rows name and this node lacks come down, and rows are
// pointed at copies already stored here. It runs on a thread of its own with
// its own event loop and its own store connection: the walks over tens of
// thousands of file references, the folder reads, hashing, every transfer and
// every row it re-points never touch the window's thread. The operations can
// be awaited from any thread; their results, and their failures, come back
// to the awaiting thread. Several files move at once, and progress is
// reported to SyncActivity as "files".
class SyncFileLane
{
public:
    using Duration = std::chrono::milliseconds;
    // Files that move at once, each way.
    static constexpr int kFilesAtOnce = 4;
    // Files past this size go up one at a time (beside the smaller ones): the
    // master reads only a couple of large bodies of one device at once and
    // refuses more (429), and a refused file waits for the next pass.
    static constexpr qint64 kLargeFileBytes = 8 * 1024 * 1024;

    // chatProgress is called on the lane's thread for every change of a chat
    // attachment's upload.
    explicit SyncFileLane(
        std::function<void(const QString &, const ChatUploadProgress &)> chatProgress);
    ~SyncFileLane();
    SyncFileLane(const SyncFileLane &) = delete;
    SyncFileLane &operator=(const SyncFileLane &) = delete;

    // Uploads the referenced local files the master lacks. Files the master
    // confirmed before, unchanged since, are passed over. With `rows`, only
    // the files those rows name are looked at.
    QCoro::Task<FileUploadStats> uploadLocalFiles(FileLaneCall call, FilePassBounds bounds,
                                                  std::optional<QSet<QString>> onlyKinds,
                                                  std::optional<FilePassRows> rows);
    // Points every referenced file at a stored copy or downloads it; never
    // raises for a single file. With `rows`, only the files those rows name.
    QCoro::Task<FileSyncStats> relinkAndDownloadFiles(FileLaneCall call, FilePassBounds bounds,
                                                      std::optional<QSet<QString>> onlyKinds,
                                                      std::optional<FilePassRows> rows);
    // Offers one local file: uploaded unless the master holds the same bytes
    // (true when it went). Raises on failure.
    QCoro::Task<bool> uploadLocalFile(FileLaneCall call, SyncFileReference reference);
    QCoro::Task<void> uploadBinary(FileLaneCall call, QString id, QString path, QString kind);
    // The stored path, or none when the master has no file yet or sent an empty one.
    QCoro::Task<std::optional<QString>> downloadBinary(FileLaneCall call, QString id, QString kind,
                                                       QString path);

    // Ends every pass under way after the files it is moving, and drops what
    // passes would do next (a sign-out, a new copy, the end of the client).
    void stop();

    // How many file references the passes have read, in this process.
    static quint64 fileReferencesRead();
    static qint64 downloadLimit(const QString &kind);
    // The address of a file route with its query.
    static QUrl fileUri(const QUrl &route, const QString &id, const QString &kind,
                        const QString &filename = QString(),
                        std::optional<qint64> size = std::nullopt,
                        const QString &hash = QString());

private:
    struct Context;
    template <typename T, typename Start> QCoro::Task<T> onLane(Start start);

    QCoro::Task<FileUploadStats> uploadPass(FileLaneCall call, FilePassBounds bounds,
                                            std::optional<QSet<QString>> onlyKinds,
                                            std::optional<FilePassRows> rows);
    QCoro::Task<FileSyncStats> downloadPass(FileLaneCall call, FilePassBounds bounds,
                                            std::optional<QSet<QString>> onlyKinds,
                                            std::optional<FilePassRows> rows);
    QCoro::Task<bool> offer(FileLaneCall call, LocalDatabase &db, SyncFileReference reference);
    QCoro::Task<void> send(FileLaneCall call, QString id, QString path, QString kind);
    QCoro::Task<std::optional<QString>> fetch(FileLaneCall call, QString id, QString kind,
                                              QString path);
    void chatUpload(const QString &id, const ChatUploadProgress &progress);
    bool stopped(quint64 generation) const;

    QThread m_thread;
    Context *m_context; // lives on m_thread
    std::function<void(const QString &, const ChatUploadProgress &)> m_chatProgress;
    std::atomic<quint64> m_generation{0};
    // On the lane's thread only: files the master did not have when asked
    // ("<kind>/<id>"), with the time (ms since the epoch) before which they
    // are not asked for again.
    QHash<QString, qint64> m_missingUntil;
};

/*
 * Names, stores, finds and copies the files kept in the archive folder, both those exchanged with
 * the master and those the user picks. New content reaches its final path through TemporaryFile,
 * which writes beside the target and renames at commit, whether the bytes come in chunks through
 * IncomingSyncFile or through copyInto and writeInto. Files received for an entity carry a mark
 * made from its id at the start of their name, and lookup, clean-up and normalisation all rely on
 * that mark. Writers and the sweep for leftovers share one locked set of live temporary files.
 */
#include "sync/files/file_archive.h"

#include "base/errors.h"
#include "data/local_database.h"
#include "platform/platform_services.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const QString kUnsupportedKind = QStringLiteral("Tipo de archivo de sincronización no soportado: ");
const QString kNotSynced = QStringLiteral(
    "EL ARCHIVO AÚN NO SE HA SINCRONIZADO. CONÉCTATE AL SERVIDOR Y VUELVE A INTENTAR.");
// isTemporaryName spells this suffix out again in its pattern, so the two must change together;
// otherwise leftovers would no longer be swept and half-written files could be taken for stored
// ones.
const QString kIncomingSuffix = QStringLiteral(".incoming_");
constexpr qint64 kChunkSize = 64 * 1024;
// Longest safe name kept as is: with an entity prefix and a temporary suffix the
// full name stays far below the 255 bytes file systems allow.
constexpr int kMaxSafeNameLength = 100;

// Both texts are read as Latin-1 when the lookup tables are built, so entries must stay within
// plain ASCII or Latin-1.
struct KindFolder
{
    const char *kind;
    const char *folder;
};

// The one list of accepted kinds: syncFileKinds keeps its order and kindFolders indexes it. The
// second column is a folder name on disk, so changing one makes lookups search a new folder while
// files already stored stay in the old one.
constexpr KindFolder kKindFolders[] = {
    {"announcement", "announcements"},
    {"worker_document", "worker_documents"},
    {"work_order", "work_orders"},
    {"work_order_evidence", "work_order_evidence"},
    {"work_order_evidence_original", "work_order_evidence_originals"},
    {"warehouse_technical", "warehouse_technical"},
    {"warehouse_safety", "warehouse_safety"},
    {"warehouse_photo", "warehouse_photos"},
    {"warehouse_invoice", "warehouse_invoices"},
    {"warehouse_delivery_evidence", "warehouse_delivery_evidence"},
    {"hse_attachment", "hse_attachments"},
    {"chat_attachment", "chat_attachments"},
};

// Built on first use and shared from then on; C++ guarantees that a local static is initialised
// once even when several threads arrive together.
const QHash<QString, QString> &kindFolders()
{
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> folders;
        for (const KindFolder &entry : kKindFolders)
            folders.insert(QString::fromLatin1(entry.kind), QString::fromLatin1(entry.folder));
        return folders;
    }();
    return map;
}

qint64 microsSinceEpoch()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Goes through UTF-16 so that accented names do not depend on the narrow character encoding of the
// system.
std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

// cleanPath also resolves ".." segments, so a name containing them could climb out of `folder`;
// callers reduce names with safeFileName first or check the result with requireInsideArchive.
QString joinPath(const QString &folder, const QString &name)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Resolves links and relative parts. The result is empty when the folder does not exist, which
// isArchiveFolder treats as not being in the archive.
QString canonicalFolder(const QString &folder)
{
    return QFileInfo(folder).canonicalFilePath();
}

// The archive folder itself, or a folder inside it.
bool isArchiveFolder(const QString &folder)
{
    const QString archive = canonicalFolder(LocalDatabase::archiveDirectory());
    const QString resolved = canonicalFolder(folder);
    if (archive.isEmpty() || resolved.isEmpty())
        return false;
    // The slash is part of the comparison so that a sibling sharing the beginning of the name does
    // not match: with the archive at /data/files, /data/files/a passes and /data/files2 does not.
    return resolved == archive || resolved.startsWith(archive + QLatin1Char('/'));
}

void requireInsideArchive(const QString &path)
{
    if (!isInsideArchive(path))
        throw std::runtime_error(QStringLiteral("La ruta %1 queda fuera del archivo de Vekaro.")
                                     .arg(path)
                                     .toStdString());
}

// mkpath also succeeds when the folder is already there, so this can be called before each use of
// a folder.
QString makeFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("No se pudo crear la carpeta %1.")
                                     .arg(nativePath(folder))
                                     .toStdString());
    return folder;
}

// Matches names such as plan.pdf.incoming_1700000000000000. Lookups and clean-up use it to leave
// out files that are still being written or were left half written.
bool isTemporaryName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("\\.incoming_\\d+$"));
    return pattern.match(name).hasMatch();
}

// The order matters: flush hands Qt's own buffer to the system, and the system call then asks for
// that data to be put on disk. The other way round, bytes still in Qt's buffer would be missed.
void syncToDisk(QFile &file)
{
    file.flush();
#if defined(Q_OS_WIN)
    _commit(file.handle());
#else
    ::fsync(file.handle());
#endif
}

// A file written under <final>.incoming_<microseconds> in the final folder and
// renamed over the final path at commit; removed when dropped uncommitted.
// Temporary files this process is writing now: the only ones that are not
// left over from an earlier run.
std::mutex g_liveTemporaryLock;
QSet<QString> g_liveTemporaryFiles;

// Paths are stored in absolute form because removeStaleIncomingFiles looks them up in that form.
// The lock is needed since files can be written on one thread while another sweeps.
void markLive(const QString &path, bool live)
{
    const std::lock_guard<std::mutex> hold(g_liveTemporaryLock);
    if (live)
        g_liveTemporaryFiles.insert(QFileInfo(path).absoluteFilePath());
    else
        g_liveTemporaryFiles.remove(QFileInfo(path).absoluteFilePath());
}

class TemporaryFile
{
public:
    explicit TemporaryFile(const QString &finalPath)
        : m_finalPath(finalPath)
    {
        // NewOnly makes opening fail if the name exists, so two writers aiming at the same final
        // path get separate temporary files. Each failed attempt adds one to the stamp, up to 100
        // tries; a missing or read-only folder fails them all and ends in the exception, with
        // nothing registered as live.
        qint64 stamp = microsSinceEpoch();
        for (int attempt = 0; attempt < 100; ++attempt, ++stamp) {
            m_tempPath = m_finalPath + kIncomingSuffix + QString::number(stamp);
            m_file.setFileName(m_tempPath);
            if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                markLive(m_tempPath, true);
                return;
            }
        }
        throw std::runtime_error(QStringLiteral("No se pudo crear el archivo temporal %1.")
                                     .arg(nativePath(m_tempPath))
                                     .toStdString());
    }
    ~TemporaryFile() { discard(); }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    void write(const char *data, qint64 size)
    {
        // QFile::write may accept fewer bytes than offered, so the rest is offered again from
        // where it stopped. Zero counts as a failure, as otherwise the loop could spin without
        // progress.
        qint64 done = 0;
        while (done < size) {
            const qint64 written = m_file.write(data + done, size - done);
            if (written <= 0)
                throw std::runtime_error(QStringLiteral("No se pudo escribir el archivo %1: %2")
                                             .arg(nativePath(m_finalPath), m_file.errorString())
                                             .toStdString());
            done += written;
        }
    }
    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }

    // Puts the file in place with one atomic rename (an earlier file at the
    // final path is replaced in the same step).
    void commit()
    {
        // The content is pushed to disk before the rename, so that the final name is not given to
        // data still waiting in memory. Closing comes before the rename because Windows does not
        // let a file held open this way be renamed.
        syncToDisk(m_file);
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            throw std::runtime_error(QStringLiteral("No se pudo escribir el archivo %1: %2")
                                         .arg(nativePath(m_finalPath), m_file.errorString())
                                         .toStdString());
        // The rename stays within one folder, and so within one file system, which is what lets it
        // be a single step. If it fails, the exception leaves m_committed false and the destructor
        // removes the temporary file.
        std::error_code error;
        std::filesystem::rename(fsPath(m_tempPath), fsPath(m_finalPath), error);
        if (error)
            throw std::runtime_error(
                QStringLiteral("No se pudo guardar el archivo %1: %2")
                    .arg(nativePath(m_finalPath), QString::fromLocal8Bit(error.message().c_str()))
                    .toStdString());
        m_committed = true;
        markLive(m_tempPath, false);
    }

    // Can be called repeatedly: m_committed also serves as the sign that nothing is left to do, so
    // the destructor does nothing after a commit or an earlier discard. The file is closed before
    // removal because Windows may refuse to delete an open one.
    void discard()
    {
        if (m_committed)
            return;
        if (m_file.isOpen())
            m_file.close();
        QFile::remove(m_tempPath);
        m_committed = true; // nothing left to clean up
        markLive(m_tempPath, false);
    }

    const QString &tempPath() const { return m_tempPath; }

private:
    QString m_finalPath;
    QString m_tempPath;
    QFile m_file;
    bool m_committed = false;
};

// The source is opened before the temporary file is created, so an unreadable source leaves
// nothing behind. An existing target stays as it was until the commit at the end.
void copyInto(const QString &source, const QString &target)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("No se pudo leer el archivo %1: %2")
                                     .arg(nativePath(source), input.errorString())
                                     .toStdString());
    TemporaryFile output(target);
    QByteArray chunk;
    while (true) {
        chunk = input.read(kChunkSize);
        if (chunk.isEmpty())
            break;
        output.write(chunk);
    }
    // read gives an empty chunk both at the end and on an error, so the error state decides
    // between them. Throwing here, before commit, keeps a partial copy from replacing the target.
    if (input.error() != QFileDevice::NoError)
        throw std::runtime_error(QStringLiteral("No se pudo leer el archivo %1: %2")
                                     .arg(nativePath(source), input.errorString())
                                     .toStdString());
    output.commit();
}

void writeInto(const QString &target, const QByteArray &bytes)
{
    TemporaryFile output(target);
    output.write(bytes);
    output.commit();
}

// A folder below the archive root from a relative sub-folder given by a page:
// every segment ("/" or "\" separated) reduced to a safe name.
QString archiveSubFolder(const QString &subFolder)
{
    QString folder = rootFilesDirectory();
    QString normalized = subFolder;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Each segment is made safe on its own, so ".." turns into the plain name "_..": "a/../b"
    // becomes the folders a, _.. and b below the root instead of climbing.
    for (const QString &segment : normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        folder = joinPath(folder, safeFileName(segment));
    // The folder has to exist before the check, since canonical paths are empty for missing
    // folders. The check then catches a link inside the archive that leads elsewhere, which clean
    // segment names alone would not reveal.
    makeFolder(folder);
    if (!isArchiveFolder(folder))
        throw std::runtime_error(QStringLiteral("La carpeta %1 queda fuera del archivo de Vekaro.")
                                     .arg(nativePath(folder))
                                     .toStdString());
    return folder;
}

// A name of the form <base>_<stamp><extension> that no file holds yet.
QString freshStampedPath(const QString &folder, const QString &base, qint64 stamp,
                         const QString &extension)
{
    // Adds one to the stamp while the name is taken: if plan_1700000000000.pdf exists,
    // plan_1700000000001.pdf is tried next. After 1000 taken names it gives up with an exception.
    for (int attempt = 0; attempt < 1000; ++attempt, ++stamp) {
        const QString path =
            joinPath(folder, base + QLatin1Char('_') + QString::number(stamp) + extension);
        if (!QFileInfo::exists(path))
            return path;
    }
    throw std::runtime_error(QStringLiteral("No se pudo elegir un nombre libre en %1.")
                                 .arg(nativePath(folder))
                                 .toStdString());
}

// Looks for a "%" without two hex digits after it before decoding, so that damaged text is
// reported through `ok` and not decoded loosely: "a%20b" gives "a b", while "a%2Gb" sets `ok` to
// false.
QString percentDecodeStrict(const QString &text, bool *ok)
{
    static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    *ok = !badEscape.match(text).hasMatch();
    if (!*ok)
        return QString();
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// The path part of a marker (after "velq-file://<kind>"), without query or
// fragment; a null text when the marker has no path.
QString markerPath(const QString &marker)
{
    QString rest = marker.mid(kSyncFileMarkerPrefix.size());
    static const QRegularExpression queryOrFragment(QStringLiteral("[?#]"));
    const qsizetype cut = rest.indexOf(queryOrFragment);
    // The query or fragment is cut off before the first slash is sought, so a slash inside a query
    // is not mistaken for the start of the path. What follows the kind in
    // "chat_attachment/7/a.pdf?x=1" comes out as "/7/a.pdf".
    if (cut >= 0)
        rest = rest.left(cut);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return rest.mid(slash);
}

// The name a file received for an entity under `fileName` is stored under:
// its safe name, with the entity's mark in front unless it begins with it.
QString storedName(const QString &prefix, const QString &fileName)
{
    // With the prefix "7__", both "plan.pdf" and "7__plan.pdf" give "7__plan.pdf", so naming a
    // short name twice does not double the mark.
    const QString safe = safeFileName(fileName);
    return safe.startsWith(prefix) ? safe : prefix + safe;
}

// The name the master stores an upload of `fileName` under: the client copies
// the file under its stored name before sending it, and the master names what
// it receives the same way again, which may shorten a name the mark made long.
QString uploadedName(const QString &prefix, const QString &fileName)
{
    // With a 10-character mark and a 95-character name ending in .pdf, the first pass gives 105
    // characters. The second finds that over the limit of 100 and shortens it; the result still
    // begins with the mark, so no second one is added.
    return storedName(prefix, storedName(prefix, fileName));
}

} // namespace

// toStdString encodes the sentence as UTF-8, so whoever shows what() must decode it as UTF-8 to
// keep the accents.
SyncFileTooLargeException::SyncFileTooLargeException()
    : std::runtime_error(QStringLiteral("EL ARCHIVO SUPERA EL LÍMITE PERMITIDO.").toStdString())
{}

SyncFileEmptyException::SyncFileEmptyException()
    : std::runtime_error(QStringLiteral("EL ARCHIVO ESTÁ VACÍO.").toStdString())
{}

const QStringList &syncFileKinds()
{
    static const QStringList kinds = [] {
        QStringList list;
        for (const KindFolder &entry : kKindFolders)
            list.append(QString::fromLatin1(entry.kind));
        return list;
    }();
    return kinds;
}

bool isSyncFileKind(const QString &kind)
{
    return kindFolders().contains(kind);
}

// Gives just the folder's name and touches no disk. An unknown kind throws invalid_argument, which
// also stops syncFolderDirectory before it creates anything.
QString syncFolderForKind(const QString &kind)
{
    const auto found = kindFolders().constFind(kind);
    if (found == kindFolders().constEnd())
        throw std::invalid_argument((kUnsupportedKind + kind).toStdString());
    return found.value();
}

// Creates the archive folder if it is missing. Code that must not create it, such as
// archiveBytesUsed and removeStaleIncomingFiles, asks LocalDatabase::archiveDirectory directly.
QString rootFilesDirectory()
{
    return nativePath(makeFolder(LocalDatabase::archiveDirectory()));
}

QString syncFolderDirectory(const QString &kind)
{
    const QString folder = syncFolderForKind(kind);
    return nativePath(makeFolder(joinPath(LocalDatabase::archiveDirectory(), folder)));
}

// Reduces a name to ASCII letters, digits, dot, underscore and hyphen, each run of other
// characters becoming one underscore: "Señal nº 3.pdf" gives "Se_al_n_3.pdf". An empty name
// becomes "archivo". Stored names depend on this result, so a change here would keep existing
// files from being found.
QString safeFileName(const QString &name)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString safe = name;
    safe.replace(unsafe, QStringLiteral("_"));
    if (safe.isEmpty())
        return QStringLiteral("archivo");
    // Names made of dots alone, such as "." and "..", mean folders to the file system; the
    // underscore in front turns them into ordinary names.
    static const QRegularExpression onlyDots(QStringLiteral("^\\.+$"));
    if (onlyDots.match(safe).hasMatch())
        safe.prepend(QLatin1Char('_'));
    // A long name keeps its beginning and its extension, with part of a hash between them so that
    // long names with the same beginning stay apart. For 120 characters ending in ".pdf", keep is
    // 100 - 1 - 16 - 4 = 79, and 79 + 1 + 16 + 4 makes exactly 100.
    if (safe.size() > kMaxSafeNameLength) {
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(safe.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
        QString extension;
        const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
        // An ending longer than 16 characters, dot included, is not treated as an extension and is
        // shortened with the rest. A dot in first place does not count either.
        if (dot > 0 && safe.size() - dot <= 16)
            extension = safe.mid(dot);
        const qsizetype keep = kMaxSafeNameLength - 1 - digest.size() - extension.size();
        safe = safe.left(keep) + QLatin1Char('_') + digest + extension;
    }
    return safe;
}

// The two closing underscores keep the id "12" from matching files of "123": "12__" is not the
// beginning of "123__a.pdf".
QString entityPrefix(const QString &id)
{
    return safeFileName(id) + QStringLiteral("__");
}

// Accepts both separators on every platform, since a path may have been written on another system:
// "C:\docs\a.pdf" gives "a.pdf" on Linux too. A path ending in a separator gives an empty name.
QString fileNameFromPath(const QString &path)
{
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = normalized.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? normalized : normalized.mid(slash + 1);
}

// Encoding turns a slash inside the id or the name into %2F, so the marker keeps exactly the two
// separators that parseSyncFileMarker splits on. For work_order, 7 and "Plan 1.pdf", the text
// after the prefix is "work_order/7/Plan%201.pdf".
QString formatSyncFileMarker(const QString &kind, const QString &id, const QString &fileName)
{
    static const QByteArray keep = QByteArrayLiteral("!*'()");
    return kSyncFileMarkerPrefix + kind + QLatin1Char('/') +
           QString::fromLatin1(QUrl::toPercentEncoding(id, keep)) + QLatin1Char('/') +
           QString::fromLatin1(QUrl::toPercentEncoding(fileName, keep));
}

bool isSyncFileMarker(const QString &path)
{
    return !path.isNull() && path.startsWith(kSyncFileMarkerPrefix, Qt::CaseSensitive);
}

std::optional<SyncFileMarker> parseSyncFileMarker(const QString &marker)
{
    if (!isSyncFileMarker(marker))
        return std::nullopt;
    // Splitting comes before decoding, so an encoded slash does not add a part. The decoded file
    // name may therefore contain slashes and must pass through safeFileName before it is used on
    // disk, as storedName does.
    const QStringList parts = marker.mid(kSyncFileMarkerPrefix.size()).split(QLatin1Char('/'));
    if (parts.size() != 3 || !isSyncFileKind(parts.at(0)))
        return std::nullopt;
    bool idOk = false;
    bool nameOk = false;
    SyncFileMarker parsed;
    parsed.kind = parts.at(0);
    parsed.id = percentDecodeStrict(parts.at(1), &idOk);
    parsed.fileName = percentDecodeStrict(parts.at(2), &nameOk);
    if (!idOk || !nameOk || parsed.fileName.isEmpty())
        return std::nullopt;
    return parsed;
}

// More lenient than parseSyncFileMarker: the kind is not checked and a query is dropped, so a name
// can still be taken from a marker that does not parse. A marker without a usable name gives
// "archivo", and a plain path gives its last segment.
QString fileNameFromSyncMarker(const QString &path)
{
    if (!isSyncFileMarker(path))
        return fileNameFromPath(path);
    const QString markerPathText = markerPath(path);
    if (markerPathText.isNull())
        return QStringLiteral("archivo");
    const QString segment = markerPathText.mid(markerPathText.lastIndexOf(QLatin1Char('/')) + 1);
    bool ok = false;
    const QString decoded = percentDecodeStrict(segment, &ok);
    if (!ok || decoded.isEmpty())
        return QStringLiteral("archivo");
    return decoded;
}

// Returns a null text for a blank path, a marker, a missing file, a folder or a path outside the
// archive; saveChatAttachmentCopy tests for that null. Otherwise the path comes back with its
// links resolved.
QString archivedFilePath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty() || isSyncFileMarker(trimmed))
        return QString();
    const QFileInfo info(trimmed);
    if (!info.exists() || !info.isFile() || !isInsideArchive(trimmed))
        return QString();
    return nativePath(info.canonicalFilePath());
}

// --- Stream store ---

struct IncomingSyncFile::Private
{
    QString finalPath;
    qint64 limit = 0;
    qint64 total = 0;
    std::unique_ptr<TemporaryFile> file;
    bool finished = false;
};

IncomingSyncFile::IncomingSyncFile(const QString &entityId, const QString &kind, qint64 byteLimit,
                                   const QString &fileName)
    : d(std::make_unique<Private>())
{
    // An unknown kind throws here, before a file is created, and the final path is checked before
    // the temporary file opens. The sender's file name reaches the disk only through storedName.
    const QString folder = syncFolderDirectory(kind);
    d->finalPath = joinPath(folder, storedName(entityPrefix(entityId), fileName));
    d->limit = byteLimit;
    requireInsideArchive(d->finalPath);
    d->file = std::make_unique<TemporaryFile>(d->finalPath);
}

IncomingSyncFile::~IncomingSyncFile()
{
    abort();
}

void IncomingSyncFile::write(const QByteArray &chunk)
{
    if (!d->file)
        throw std::logic_error("IncomingSyncFile: write after finish or abort");
    if (chunk.isEmpty())
        return;
    // The limit is tested before the chunk is written, and reaching it exactly is allowed: with a
    // limit of 10 and 6 bytes stored, 4 more pass and 5 throw. After a failure the temporary file
    // is gone, and a further write throws logic_error.
    try {
        if (d->total + chunk.size() > d->limit)
            throw SyncFileTooLargeException();
        d->file->write(chunk);
        d->total += chunk.size();
    } catch (...) {
        abort();
        throw;
    }
}

QString IncomingSyncFile::finish()
{
    if (!d->file)
        throw std::logic_error("IncomingSyncFile: finish after finish or abort");
    // Nothing appears under the final name until this commit, and a transfer of zero bytes is
    // refused so that it cannot replace a good copy. Once finished, `file` is empty, so the
    // destructor's abort leaves the stored file alone.
    try {
        if (d->total == 0)
            throw SyncFileEmptyException();
        d->file->commit();
        d->file.reset();
        d->finished = true;
    } catch (...) {
        abort();
        throw;
    }
    return nativePath(d->finalPath);
}

void IncomingSyncFile::abort()
{
    if (d && d->file) {
        d->file->discard();
        d->file.reset();
    }
}

qint64 IncomingSyncFile::size() const
{
    return d->total;
}

QString IncomingSyncFile::finalPath() const
{
    return nativePath(d->finalPath);
}

QString IncomingSyncFile::temporaryPath() const
{
    return d->file ? nativePath(d->file->tempPath()) : QString();
}

QString storeSyncedFileStream(const QString &entityId, const QString &kind, qint64 byteLimit,
                              const QString &fileName, QIODevice &source)
{
    // If reading or writing throws, `incoming` is destroyed on the way out and takes its temporary
    // file with it, so a copy stored earlier under the same name survives.
    IncomingSyncFile incoming(entityId, kind, byteLimit, fileName);
    while (true) {
        const QByteArray chunk = source.read(kChunkSize);
        if (chunk.isEmpty())
            break;
        incoming.write(chunk);
    }
    // A device that stopped short of its end failed: never store half a file.
    if (!source.isSequential() && !source.atEnd())
        throw std::runtime_error(QStringLiteral("No se pudo leer el archivo recibido: %1")
                                     .arg(source.errorString())
                                     .toStdString());
    return incoming.finish();
}

QString storeSyncedFileStream(const QString &entityId, const QString &kind, qint64 byteLimit,
                              const QString &fileName, const QByteArray &bytes)
{
    IncomingSyncFile incoming(entityId, kind, byteLimit, fileName);
    // Passes the bytes on in slices: 150000 bytes go as 65536, 65536 and 18928. Empty input skips
    // the loop and finish throws SyncFileEmptyException.
    for (qsizetype offset = 0; offset < bytes.size(); offset += kChunkSize)
        incoming.write(bytes.mid(offset, kChunkSize));
    return incoming.finish();
}

// Deletes the files bearing the entity's mark in the kind's folder, except the one named like
// `kept`, and returns the bytes freed. Only the last segment of `kept` is compared, so an empty
// text spares no file. Temporary files are passed over because one may belong to a transfer in
// progress.
qint64 removeOtherStoredSyncFiles(const QString &entityId, const QString &kind,
                                  const QString &kept)
{
    const QString folder = syncFolderDirectory(kind);
    const QString keptName = QFileInfo(kept).fileName();
    const QDir dir(folder);
    qint64 freed = 0;
    for (const QString &name : ArchiveFolderFiles(folder).startingWith(entityPrefix(entityId))) {
        if (name == keptName || isTemporaryName(name))
            continue;
        const QString path = dir.filePath(name);
        const QFileInfo info(path);
        if (!info.isFile() || info.isSymLink() || !isInsideArchive(path))
            continue;
        // The size is read before the removal, as it cannot be asked for afterwards, and is
        // counted only when the removal succeeds.
        const qint64 size = info.size();
        if (QFile::remove(path))
            freed += size;
    }
    return freed;
}

qint64 archiveBytesUsed()
{
    const QString root = LocalDatabase::archiveDirectory();
    if (!QFileInfo(root).isDir())
        return 0;
    qint64 total = 0;
    // Links are left out so that data stored elsewhere is not counted. Temporary files and hidden
    // files do count, as they take up space as well.
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().size();
    }
    return total;
}

int removeStaleIncomingFiles()
{
    const QString root = LocalDatabase::archiveDirectory();
    if (!QFileInfo(root).isDir())
        return 0;
    int removed = 0;
    QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!isTemporaryName(files.fileName()) || !isInsideArchive(path))
            continue;
        {
            // A name in the live set belongs to a TemporaryFile of this process and is kept. The
            // lock covers just the lookup, so writers are not held up while files are deleted.
            const std::lock_guard<std::mutex> hold(g_liveTemporaryLock);
            if (g_liveTemporaryFiles.contains(QFileInfo(path).absoluteFilePath()))
                continue;
        }
        if (QFile::remove(path))
            ++removed;
    }
    return removed;
}

ArchiveFolderFiles::ArchiveFolderFiles(const QString &folder)
{
    // The kind of each entry comes with the listing where the file system
    // tells it, so only links are looked up one by one.
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        m_names.append(entries.fileName());
    }
    // holds and startingWith both search by halving and give wrong answers on an unsorted list, so
    // the names must stay in this order.
    std::sort(m_names.begin(), m_names.end());
}

bool ArchiveFolderFiles::holds(const QString &name) const
{
    return std::binary_search(m_names.cbegin(), m_names.cend(), name);
}

QStringList ArchiveFolderFiles::startingWith(const QString &prefix) const
{
    QStringList names;
    // In sorted order the names sharing a prefix stand side by side, starting at the lower bound:
    // of 11__a, 12__a, 12__b and 13__a, the prefix "12__" yields the middle two, and the loop
    // stops at 13__a.
    for (auto it = std::lower_bound(m_names.cbegin(), m_names.cend(), prefix);
         it != m_names.cend() && it->startsWith(prefix); ++it)
        names.append(*it);
    return names;
}

std::shared_ptr<const ArchiveFolderFiles> ArchiveFolderCache::files(const QString &folder)
{
    // A change this long before a read is surely seen by it, whatever the
    // resolution of the file system's times.
    constexpr qint64 kSettledMs = 2000;
    const auto changed = [&folder] {
        const QDateTime time = QFileInfo(folder).lastModified();
        return time.isValid() ? time.toMSecsSinceEpoch() : qint64(-1);
    };
    // Taken before the listing is read: if the folder changes during the reading, its time no
    // longer equals the recorded one and the next call reads again. Taken afterwards, such a
    // change could stay hidden.
    const qint64 before = changed();
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const auto kept = m_reads.constFind(folder);
        // A listing is reused if the folder's time is unchanged and the reading came at least two
        // seconds after that time. For a change at 10000 ms, a listing read at 11000 is not
        // reused, while one read at 12500 is, until the folder changes again.
        if (kept != m_reads.constEnd() && before >= 0 && kept->changedMs == before &&
            kept->readMs - before >= kSettledMs)
            return kept->files;
    }
    // The folder is read without holding the lock, so a slow disk does not block callers asking
    // for other folders. Two threads may read the same folder at once; the later insert then
    // replaces the earlier one.
    Read read;
    read.changedMs = before;
    read.readMs = QDateTime::currentMSecsSinceEpoch();
    read.files = std::make_shared<const ArchiveFolderFiles>(folder);
    const std::lock_guard<std::mutex> hold(m_lock);
    if (before >= 0)
        m_reads.insert(folder, read);
    return read.files;
}

// Listings already handed out stay valid, as their holders share ownership; the next call for each
// folder reads it again.
void ArchiveFolderCache::clear()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_reads.clear();
}

std::optional<QString> findStoredSyncFile(const QString &id, const QString &kind,
                                          const QString &expectedFileName,
                                          const ArchiveFolderFiles *kindFolder)
{
    // A folder read earlier was made then: it is not made again per lookup.
    const QString folder =
        kindFolder ? nativePath(joinPath(LocalDatabase::archiveDirectory(), syncFolderForKind(kind)))
                   : syncFolderDirectory(kind);
    // With an expected name, just its possible stored forms are tried, and failing them the answer
    // is empty, without falling back to another file of the entity. For id 7 and "plan.pdf" these
    // are "7__plan.pdf", the same name as an upload gives it, and "plan.pdf". Without an expected
    // name, the entity's most recently modified file is chosen.
    const QString prefix = entityPrefix(id);
    if (!expectedFileName.isEmpty()) {
        const QString name = storedName(prefix, expectedFileName);
        // The copy stored for the entity under its mark, as a download names
        // it or, shortened, as an upload names it when the mark makes the
        // name too long (see normalizeLocalSyncFile); else the file this node
        // made itself and keeps under the name it was given (a marker made
        // from its row names it by that name, a peer's copy of it with the
        // entity's mark in front).
        for (const QString &candidate :
             {name, uploadedName(prefix, expectedFileName), name.mid(prefix.size())}) {
            if (isTemporaryName(candidate))
                continue;
            // Names the folder did not hold when read are not looked at on disk.
            if (kindFolder && !kindFolder->holds(candidate))
                continue;
            const QString path = joinPath(folder, candidate);
            const QFileInfo info(path);
            if (info.exists() && info.isFile() && isInsideArchive(path))
                return nativePath(path);
        }
        return std::nullopt;
    }
    QString newest;
    std::filesystem::file_time_type newestTime;
    const QDir dir(folder);
    const QStringList names = kindFolder ? kindFolder->startingWith(prefix)
                                         : ArchiveFolderFiles(folder).startingWith(prefix);
    for (const QString &name : names) {
        if (isTemporaryName(name))
            continue;
        const QString path = dir.filePath(name);
        if (!isInsideArchive(path))
            continue;
        // The error code form avoids an exception when a file disappears between the listing and
        // this call; such a file is simply passed over.
        std::error_code error;
        const auto modified = std::filesystem::last_write_time(fsPath(path), error);
        if (error)
            continue;
        // Names come in order: among equal times the later name wins.
        if (newest.isNull() || modified >= newestTime) {
            newest = path;
            newestTime = modified;
        }
    }
    if (newest.isNull())
        return std::nullopt;
    return nativePath(newest);
}

// Returns a path whose file bears the entity's mark in the kind's folder, copying it there if
// needed and leaving the source in place. Markers, missing files and paths outside the archive
// come back unchanged, so the caller cannot take the result as proof that a copy exists.
QString normalizeLocalSyncFile(const QString &path, const QString &entityId, const QString &kind)
{
    if (isSyncFileMarker(path))
        return path;
    const QFileInfo source(path);
    if (!source.exists() || !source.isFile())
        return path;
    // A path that a row carries is only ever read inside the archive.
    if (!isInsideArchive(path))
        return path;
    const QString folder = syncFolderDirectory(kind);
    const QString name = fileNameFromPath(path);
    const QString prefix = entityPrefix(entityId);
    // Both folders are compared in canonical form, so different spellings of the same folder, or a
    // link to it, do not cause a needless second copy.
    if (name.startsWith(prefix) &&
        canonicalFolder(source.absolutePath()) == canonicalFolder(folder))
        return path;
    // The name the master gives the upload, so that both ends keep the file
    // under one name even when the entity's mark makes it long enough to be
    // shortened.
    const QString target = joinPath(folder, uploadedName(prefix, name));
    requireInsideArchive(target);
    // A file of equal size at the target counts as the copy made earlier, which spares copying it
    // on each call. With another size the copy is made again and replaces it.
    const QFileInfo existing(target);
    if (existing.exists() && existing.isFile() && existing.size() == source.size())
        return nativePath(target);
    copyInto(path, target);
    return nativePath(target);
}

// --- Files the user picks ---

QString archiveFile(const QString &path, const QString &subFolder, const QString &preferredName)
{
    const QFileInfo source(path);
    if (path.trimmed().isEmpty() || !source.exists() || !source.isFile())
        throw RuleError(QStringLiteral("No se pudo acceder al archivo seleccionado."));
    const QString folder = archiveSubFolder(subFolder);
    const QString name = fileNameFromPath(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The extension is lowered and cleaned apart from the base, so "Foto.JPG" is stored as
    // Foto_<stamp>.jpg. Cleaning starts after the dot, which is put back, so the result still
    // begins with one.
    QString extension = dot < 0 ? QString() : name.mid(dot).toLower();
    if (!extension.isEmpty() && safeFileName(extension) != extension)
        extension = QLatin1Char('.') + safeFileName(extension.mid(1));
    const QString base = dot < 0 ? name : name.left(dot);
    // A preferred name replaces the base but not the extension, which comes from the picked file
    // in either case.
    const QString stem = safeFileName(preferredName.trimmed().isEmpty() ? base : preferredName);
    const QString target =
        freshStampedPath(folder, stem, QDateTime::currentMSecsSinceEpoch(), extension);
    requireInsideArchive(target);
    copyInto(path, target);
    return nativePath(target);
}

QString archivePdf(const QString &path, const QString &subFolder, const QString &preferredName)
{
    // Judges by the ending of the name, in either case of letters, and does not look at the
    // content; archivePdfBytes tests the first bytes as well. A wrong ending throws
    // invalid_argument, while a missing file is a RuleError.
    if (!path.toLower().endsWith(QLatin1String(".pdf")))
        throw std::invalid_argument(QStringLiteral("Solo se permiten archivos PDF.").toStdString());
    const QFileInfo source(path);
    if (!source.exists() || !source.isFile())
        throw RuleError(QStringLiteral("No se pudo acceder al PDF seleccionado."));
    const QString folder = archiveSubFolder(subFolder);
    QString base = preferredName;
    // Without a preferred name, the picked file's name loses its four-character ending so that it
    // is not doubled: "Plan.PDF" becomes Plan_<stamp>.pdf.
    if (base.trimmed().isEmpty()) {
        base = fileNameFromPath(path);
        if (base.toLower().endsWith(QLatin1String(".pdf")))
            base.chop(4);
    }
    const QString target = freshStampedPath(
        folder, safeFileName(base), QDateTime::currentMSecsSinceEpoch(), QStringLiteral(".pdf"));
    requireInsideArchive(target);
    copyInto(path, target);
    return nativePath(target);
}

QString archivePdfBytes(const QByteArray &bytes, const QString &fileName,
                        const QString &preferredName)
{
    if (!fileName.toLower().endsWith(QLatin1String(".pdf")))
        throw std::invalid_argument(QStringLiteral("Solo se permiten archivos PDF.").toStdString());
    if (bytes.size() < 5 || !bytes.startsWith(QByteArrayLiteral("%PDF")))
        throw RuleError(QStringLiteral("El archivo seleccionado no es un PDF válido."));
    // This is the same folder that the table gives the kind work_order. `fileName` serves just for
    // the ending test above; the stored name comes from `preferredName`, with "archivo" standing
    // in when that is empty.
    const QString folder = archiveSubFolder(QStringLiteral("work_orders"));
    const QString target =
        freshStampedPath(folder, safeFileName(preferredName), QDateTime::currentMSecsSinceEpoch(),
                         QStringLiteral(".pdf"));
    requireInsideArchive(target);
    writeInto(target, bytes);
    return nativePath(target);
}

QString archiveEvidencePng(const QByteArray &pngBytes, const QString &name)
{
    const QString folder = syncFolderDirectory(QStringLiteral("work_order_evidence"));
    // The stamp counts microseconds here, where the other archive functions use milliseconds. The
    // name carries no entity mark, so findStoredSyncFile reaches such a file through its last,
    // unmarked candidate.
    const QString target =
        freshStampedPath(folder, safeFileName(name), microsSinceEpoch(), QStringLiteral(".png"));
    requireInsideArchive(target);
    writeInto(target, pngBytes);
    return nativePath(target);
}

// --- Copies out of the archive ---

QString downloadFileName(const QString &suggestedName, const QString &path)
{
    const QString chosen = suggestedName.trimmed().isEmpty() ? path : suggestedName;
    QString name = fileNameFromPath(chosen);
    for (QChar &c : name) {
        const char16_t code = c.unicode();
        if (code < 0x20 || code == u'<' || code == u'>' || code == u':' || code == u'"' ||
            code == u'/' || code == u'\\' || code == u'|' || code == u'?' || code == u'*')
            c = QLatin1Char('_');
    }
    // Windows does not keep dots or spaces at the end of a name, so they are dropped here: "Plano:
    // 3.pdf. " gives "Plano_ 3.pdf". If nothing is left, "archivo" is proposed.
    qsizetype end = name.size();
    while (end > 0 && (name.at(end - 1) == QLatin1Char('.') || name.at(end - 1).isSpace()))
        --end;
    name.truncate(end);
    return name.isEmpty() ? QStringLiteral("archivo") : name;
}

// Returns true once the person has the copy and false when no place was chosen, which includes an
// empty chooser. A file not present in the archive throws RuleError before the person is asked
// anything.
bool saveChatAttachmentCopy(const QString &path, const QString &attachmentName,
                            const SaveLocationChooser &chooseLocation)
{
    const QString source = archivedFilePath(path);
    if (source.isNull())
        throw RuleError(kNotSynced);
    const QString chosen = chooseLocation
                               ? chooseLocation(QStringLiteral("GUARDAR ARCHIVO DEL CHAT"),
                                                downloadFileName(attachmentName, path))
                               : QString();
    if (chosen.trimmed().isEmpty())
        return false;
    // Choosing the archived file itself counts as saved without copying it onto itself. Any other
    // choice goes through copyInto, so an existing file there is replaced only once the whole copy
    // has been written.
    const QString target = QFileInfo(chosen).absoluteFilePath();
    if (QDir::cleanPath(target) != QDir::cleanPath(QFileInfo(source).absoluteFilePath()))
        copyInto(source, target);
    return true;
}

bool saveChatAttachmentCopy(const QString &path, const QString &attachmentName)
{
    // Supplies the platform's save dialog as the chooser; the other overload takes one from its
    // caller, so it can run without a window.
    return saveChatAttachmentCopy(
        path, attachmentName, [](const QString &title, const QString &proposedName) {
            return platform::fileSelector().saveFile(title, proposedName, {});
        });
}

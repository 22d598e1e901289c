#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

class QIODevice;

// The file archive: <data folder>/files with one folder per kind of synced
// file, and the velq-file:// markers that stand in a row for a file this node
// does not hold yet.
//
// Every name that comes from a row or a peer (kind, entity id, file name,
// marker, sub-folder) is reduced to a safe file name, and every resolved path is
// checked to lie inside the archive before anything is read, written or
// deleted there. Files are written to a temporary file in their final folder
// and put in place with one atomic rename, so a reader never sees half a file.
//
// All functions are synchronous; file-system failures raise std::runtime_error
// with a Spanish message.

inline const QString kSyncFileMarkerPrefix = QStringLiteral("velq-file://");

// The stream held more bytes than allowed.
class SyncFileTooLargeException : public std::runtime_error
{
public:
    SyncFileTooLargeException();
    QString message() const { return QString::fromUtf8(what()); }
};

// The stream held no bytes.
class SyncFileEmptyException : public std::runtime_error
{
public:
    SyncFileEmptyException();
    QString message() const { return QString::fromUtf8(what()); }
};

// --- Kinds and folders ---

// The twelve kinds, in the order of the file columns.
const QStringList &syncFileKinds();
bool isSyncFileKind(const QString &kind);
// The folder name of a kind; std::invalid_argument "Tipo de archivo de
// sincronización no soportado: <kind>" for any other value (case-sensitive).
QString syncFolderForKind(const QString &kind);
// The archive root, created with its parents when missing.
QString rootFilesDirectory();
// The kind's folder under the root, created when missing.
QString syncFolderDirectory(const QString &kind);

// --- Names ---

// Every run of characters other than A-Z a-z 0-9 . _ - becomes one "_"; an
// empty result is "archivo". A name that is only dots gets a "_" in front, and
// an over-long name is cut to a bounded length that keeps its extension and a
// digest of the whole, so the same input always gives the same name.
QString safeFileName(const QString &name);
// safeFileName(id) + "__": the mark of every file of one entity in a kind folder.
QString entityPrefix(const QString &id);
// The last segment of a path, "\" read as "/" (empty for an empty path).
QString fileNameFromPath(const QString &path);

// --- Markers ---

// "velq-file://<kind>/<id>/<file name>", id and name percent-encoded as URI
// components.
QString formatSyncFileMarker(const QString &kind, const QString &id, const QString &fileName);
// The value begins with "velq-file://" (case-sensitive); false for a null text.
bool isSyncFileMarker(const QString &path);

struct SyncFileMarker
{
    QString kind;
    QString id;
    QString fileName;
};
// The parts of a well-formed marker: exactly kind/id/name after the prefix, a
// known kind, a non-empty name, valid percent escapes. Anything else: nullopt.
std::optional<SyncFileMarker> parseSyncFileMarker(const QString &marker);
// For a marker, its last path segment percent-decoded ("archivo" when it has
// none or does not parse); for any other value fileNameFromPath(value).
QString fileNameFromSyncMarker(const QString &path);

// --- Paths inside the archive ---

// The canonical path of an existing plain file inside the archive, or a null
// text. Use it before reading or serving any path taken from a row or a peer.
QString archivedFilePath(const QString &path);

// --- Stream store ---

// One file arriving in chunks for an entity: written to
// <final>.incoming_<microseconds> in the kind folder and renamed over the final
// path by finish(). The temporary file is removed when the store fails or is
// dropped unfinished.
class IncomingSyncFile
{
public:
    // Raises std::invalid_argument for an unknown kind.
    IncomingSyncFile(const QString &entityId, const QString &kind, qint64 byteLimit,
                     const QString &fileName);
    ~IncomingSyncFile();
    IncomingSyncFile(const IncomingSyncFile &) = delete;
    IncomingSyncFile &operator=(const IncomingSyncFile &) = delete;

    // Appends a chunk. Past the limit: SyncFileTooLargeException, the chunk is
    // not written and the temporary file is removed.
    void write(const QByteArray &chunk);
    // Flushes and renames into place; returns the final path.
    // SyncFileEmptyException when nothing was written.
    QString finish();
    // Removes the temporary file (also done by the destructor).
    void abort();

    qint64 size() const;
    QString finalPath() const;
    QString temporaryPath() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Stores a whole device (read in chunks until its end; a random-access device
// that stops short fails) or a whole body. A network reply that arrives over
// time is fed to an IncomingSyncFile chunk by chunk instead.
QString storeSyncedFileStream(const QString &entityId, const QString &kind, qint64 byteLimit,
                              const QString &fileName, QIODevice &source);
QString storeSyncedFileStream(const QString &entityId, const QString &kind, qint64 byteLimit,
                              const QString &fileName, const QByteArray &bytes);

// Removes the entity's other stored files in the kind folder (those
// findStoredSyncFile could answer), keeping `kept`: an entity holds one
// stored file, whatever names its uploads carried. Answers the bytes freed.
qint64 removeOtherStoredSyncFiles(const QString &entityId, const QString &kind,
                                  const QString &kept);

// The bytes of every file under the archive root (temporary files included).
qint64 archiveBytesUsed();

// Removes the temporary files of stores that never finished (an upload cut by
// the end of the process) from the whole archive, leaving those being written
// now. Answers how many were removed.
int removeStaleIncomingFiles();

// The files of one folder (links to files included, hidden ones too) as it
// was read once, for many lookups in a row: a pass over thousands of file
// references reads a folder once instead of looking at each of its files, or
// reading it whole for each missing one. An unreadable folder holds nothing.
class ArchiveFolderFiles
{
public:
    explicit ArchiveFolderFiles(const QString &folder);

    // Whether the folder held a file of that name when it was read.
    bool holds(const QString &name) const;
    // The names beginning with prefix, in name order.
    QStringList startingWith(const QString &prefix) const;

private:
    QStringList m_names; // in name order
};

// Reads of folders kept between lookups while a folder stays as it was read:
// a read is used again only while the folder's modification time is the one
// it had before the read, and the read began well after that time (so a
// change within the same tick of the file system's clock is never missed).
// Safe to use from several threads.
class ArchiveFolderCache
{
public:
    std::shared_ptr<const ArchiveFolderFiles> files(const QString &folder);
    void clear();

private:
    struct Read
    {
        qint64 changedMs = 0;
        qint64 readMs = 0;
        std::shared_ptr<const ArchiveFolderFiles> files;
    };
    std::mutex m_lock;
    QHash<QString, Read> m_reads;
};

// The stored copy of an entity's file. With a non-empty expected name only
// that file: the entity's copy, "<id>__" + the name without the entity's mark,
// else the file under the name without the mark as it stands in the kind
// folder (a file this node made itself keeps the name it was given, and the
// markers made from its row name it so). Without one the newest file of the
// entity in the kind folder (temporary files of unfinished stores are passed
// over), looked for among `kindFolder` when given (the kind folder as read
// earlier, see syncFolderDirectory) instead of reading the folder again.
std::optional<QString> findStoredSyncFile(const QString &id, const QString &kind,
                                          const QString &expectedFileName = QString(),
                                          const ArchiveFolderFiles *kindFolder = nullptr);

// Moves (copies) a local file of the archive into its kind folder under the
// synced name before upload. A marker, a missing file or a path outside the
// archive is returned unchanged without being read.
QString normalizeLocalSyncFile(const QString &path, const QString &entityId, const QString &kind);

// --- Files the user picks ---

// Copies a picked file into <root>/<subFolder> as
// safe(preferred or base) + "_" + milliseconds + lower-case extension.
QString archiveFile(const QString &path, const QString &subFolder,
                    const QString &preferredName = QString());
// The same for a ".pdf" path: safe(preferred or base) + "_" + milliseconds + ".pdf".
QString archivePdf(const QString &path, const QString &subFolder,
                   const QString &preferredName = QString());
// Writes PDF bytes into <root>/work_orders.
QString archivePdfBytes(const QByteArray &bytes, const QString &fileName,
                        const QString &preferredName);
// Writes a stamped evidence PNG into the work_order_evidence folder.
QString archiveEvidencePng(const QByteArray &pngBytes, const QString &name);

// --- Copies out of the archive ---

// The file name proposed when saving a copy: the suggested name (when not
// blank) or the path, its last segment, with < > : " / \ | ? * and control
// characters as "_", trailing dots and blanks removed; "archivo" when empty.
QString downloadFileName(const QString &suggestedName, const QString &path);

// Asks where to save (title, proposed name) and returns the chosen path, or an
// empty text when the person cancelled.
using SaveLocationChooser =
    std::function<QString(const QString &title, const QString &proposedName)>;

// Saves a copy of a chat attachment where the person chooses. RuleError "EL
// ARCHIVO AÚN NO SE HA SINCRONIZADO. CONÉCTATE AL SERVIDOR Y VUELVE A
// INTENTAR." for a marker or a missing file; false when cancelled.
bool saveChatAttachmentCopy(const QString &path, const QString &attachmentName,
                            const SaveLocationChooser &chooseLocation);
// The same with the host's save dialog (platform::fileSelector()).
bool saveChatAttachmentCopy(const QString &path, const QString &attachmentName);

/*
 * Walks the archive's kind folders and lists the files that no row accounts for. The references
 * are first turned into two sets, exact file names and entity prefixes, so each file costs two
 * hash lookups. The caller's predicate is asked only about files that neither set settles. Nothing
 * is removed or locked here, so the result describes the archive only as it stood during the walk.
 */
#include "sync/files/unclaimed_files.h"

#include "data/local_database.h"
#include "sync/files/file_archive.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

// The kind is part of the key, so a reference of one kind never claims a file of the same name in
// another kind's folder.
QString keyOf(const QString &kind, const QString &name)
{
    return kind + QLatin1Char('/') + name;
}

} // namespace

QString unclaimedFileEntity(const QString &kind, const QString &fileName)
{
    static const QRegularExpression temporary(QStringLiteral("\\.incoming_\\d+$"));
    if (temporary.match(fileName).hasMatch())
        return QString();
    const qsizetype mark = fileName.indexOf(QStringLiteral("__"));
    // Covers both a missing mark (-1) and an empty id before it (0).
    if (mark <= 0)
        return QString();
    const QString entity = fileName.left(mark);
    // A catalog item's photos are "<item id>:<n>", stored as "<item id>_<n>".
    if (kind == QLatin1String("warehouse_photo")) {
        // The first group is greedy, so only the last number is split off: "ab_3_12__x.jpg" gives
        // "ab_3:12".
        static const QRegularExpression photo(QStringLiteral("^(.+)_([0-9]+)$"));
        const QRegularExpressionMatch match = photo.match(entity);
        if (match.hasMatch())
            return match.captured(1) + QLatin1Char(':') + match.captured(2);
    }
    return entity;
}

QList<UnclaimedFile> unclaimedSyncFiles(const HeldEntity &held,
                                        const QList<SyncFileReference> &references)
{
    QSet<QString> names;
    QSet<QString> prefixes;
    for (const SyncFileReference &reference : references) {
        if (!reference.path.trimmed().isEmpty())
            names.insert(keyOf(reference.kind, fileNameFromSyncMarker(reference.path)));
        if (!reference.id.isEmpty())
            prefixes.insert(keyOf(reference.kind, entityPrefix(reference.id)));
    }
    QList<UnclaimedFile> files;
    const QString root = LocalDatabase::archiveDirectory();
    if (!QFileInfo(root).isDir())
        return files;
    for (const QString &kind : syncFileKinds()) {
        const QString folder = root + QLatin1Char('/') + syncFolderForKind(kind);
        if (!QFileInfo(folder).isDir())
            continue;
        // Without the Subdirectories flag, files in nested folders are not visited.
        QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        while (entries.hasNext()) {
            entries.next();
            const QFileInfo info = entries.fileInfo();
            const QString name = info.fileName();
            const QString id = unclaimedFileEntity(kind, name);
            if (id.isNull() || names.contains(keyOf(kind, name)))
                continue;
            // Found for certain, since a name without a mark gave a null id above.
            const qsizetype mark = name.indexOf(QStringLiteral("__"));
            // The prefix is compared as stored on disk, mark included, while the predicate gets
            // the id as uploaded.
            if (prefixes.contains(keyOf(kind, name.left(mark + 2))) || held(kind, id))
                continue;
            files.append({kind, id, info.absoluteFilePath(), info.size(),
                          info.lastModified().toMSecsSinceEpoch()});
        }
    }
    return files;
}

/*
 * Walks the archive folder of each sync file kind and collects the files whose entity the caller's
 * predicate does not recognise. The file name is the sole source of the entity: one function
 * parses a name into an id, the other lists the folders and asks the predicate about each id
 * found. Nothing on disk is changed.
 */
#include "services/sync/unclaimed_files.h"

#include "data/local_database.h"
#include "services/sync/file_archive.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

QString unclaimedFileEntity(const QString &kind, const QString &fileName)
{
    static const QRegularExpression entity(QStringLiteral(
        "^([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})"
        "(_([0-9]+))?__"));
    static const QRegularExpression temporary(QStringLiteral("\\.incoming_\\d+$"));
    // A name ending in ".incoming_" and digits yields no entity, even when it starts with a UUID.
    if (temporary.match(fileName).hasMatch())
        return QString();
    const QRegularExpressionMatch match = entity.match(fileName);
    if (!match.hasMatch())
        return QString();
    // A catalog item's photos are "<item id>:<n>", stored as "<item id>_<n>".
    if (kind == QLatin1String("warehouse_photo")) {
        if (match.captured(3).isEmpty())
            return QString();
        return match.captured(1) + QLatin1Char(':') + match.captured(3);
    }
    // For these kinds a numbered name such as "<uuid>_3__a.jpg" is refused, while for a catalog
    // photo the same name gives "<uuid>:3".
    if (!match.captured(2).isEmpty())
        return QString();
    return match.captured(1);
}

QList<UnclaimedFile> unclaimedSyncFiles(const HeldEntity &held)
{
    QList<UnclaimedFile> files;
    const QString root = LocalDatabase::archiveDirectory();
    if (!QFileInfo(root).isDir())
        return files;
    for (const QString &kind : syncFileKinds()) {
        const QString folder = root + QLatin1Char('/') + syncFolderForKind(kind);
        if (!QFileInfo(folder).isDir())
            continue;
        QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        while (entries.hasNext()) {
            entries.next();
            const QFileInfo info = entries.fileInfo();
            const QString id = unclaimedFileEntity(kind, info.fileName());
            // The null test comes first, so the predicate is asked only about ids that were
            // parsed.
            if (id.isNull() || held(kind, id))
                continue;
            files.append({kind, id, info.absoluteFilePath(), info.size(),
                          info.lastModified().toMSecsSinceEpoch()});
        }
    }
    return files;
}

/*
 * Climbs from the cleaned absolute path to the nearest existing ancestor, prepending each missing
 * level; a root, its own parent, ends the climb.
 */
#include "data/folder_paths.h"

#include <QDir>
#include <QFileInfo>

QStringList missingFolders(const QString &path)
{
    QStringList missing;
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    return missing;
}

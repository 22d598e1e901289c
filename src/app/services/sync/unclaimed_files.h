#pragma once

#include <QList>
#include <QString>

#include <functional>

// Files in the archive's kind folders that a peer uploaded for an entity the
// store does not hold (a client sends files before the rows naming them),
// read from the archive itself so that a restart forgets none of them.
//
// Only files named for an entity (its id, a UUID, then "__") are judged: the
// node's own files, named otherwise, are never taken for unclaimed ones.
struct UnclaimedFile
{
    QString kind;
    QString id;   // as the upload named it ("<item id>:<n>" for a catalog photo)
    QString path;
    qint64 bytes = 0;
    qint64 modifiedMs = 0;
};

using HeldEntity = std::function<bool(const QString &kind, const QString &id)>;

// The entity a file of a kind folder was stored for, or a null text when its
// name does not start with one.
QString unclaimedFileEntity(const QString &kind, const QString &fileName);

// Every file of the kind folders whose entity `held` says the store lacks.
QList<UnclaimedFile> unclaimedSyncFiles(const HeldEntity &held);

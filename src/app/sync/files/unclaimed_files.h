#pragma once

#include "sync/files/file_reference.h"

#include <QList>
#include <QString>

#include <functional>

// Files in the archive's kind folders that a peer uploaded for an entity no
// row claims (a client sends files before the rows naming them), read from
// the archive itself so that a restart forgets none of them.
//
// Only files named for an entity ("<id>__<name>") are judged. One is claimed
// when a row's file reference names it or its entity (the references of
// SnapshotExport::getSyncFileReferences), or when the store holds its entity.
struct UnclaimedFile
{
    QString kind;
    QString id; // as the upload named it ("<item id>:<n>" for a catalog photo)
    QString path;
    qint64 bytes = 0;
    qint64 modifiedMs = 0;
};

using HeldEntity = std::function<bool(const QString &kind, const QString &id)>;

// The entity a file of a kind folder was stored for, as its upload named it,
// or a null text when the name does not start with one.
QString unclaimedFileEntity(const QString &kind, const QString &fileName);

// Every file of the kind folders that nothing claims.
QList<UnclaimedFile> unclaimedSyncFiles(const HeldEntity &held,
                                        const QList<SyncFileReference> &references);

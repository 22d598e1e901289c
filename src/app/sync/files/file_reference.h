#pragma once

#include <QString>

// One file reference stored in a row: a local path or a velq-file:// marker.
struct SyncFileReference
{
    QString kind;
    QString id;
    QString path;

    bool operator==(const SyncFileReference &) const = default;
};

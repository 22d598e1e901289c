#pragma once

// The files of this node that the master is known to hold as they stand here:
// confirmed by the master (same digest, or uploaded) or fetched from it. The
// exchange's file lane passes over them while the file keeps its path, size
// and modification time, so a laptop holding tens of thousands of files asks
// the master only about the new or changed ones. Local bookkeeping: never
// synced, and forgotten when the copy is replaced or the master's copy went
// back (a restore), since the master may then lack what it once confirmed.

#include <QHash>
#include <QString>

class Connection;

namespace filechecks {

void createSchema(Connection &c);

struct Held
{
    QString path;
    qint64 size = -1;
    qint64 modifiedMs = -1;
};

// Every file the master holds, by kind + "/" + entity id.
QHash<QString, Held> all(Connection &c);

// Whether the file at path is still the one held (same path, size and time).
bool stillHeld(const Held &held, const QString &path);

// Notes that the master holds the entity's file as it now stands at path.
void note(Connection &c, const QString &kind, const QString &entityId, const QString &path);

// Forgets every file (the master may no longer hold them).
void forgetAll(Connection &c);

} // namespace filechecks

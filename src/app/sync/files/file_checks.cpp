/*
 * Keeps one row per kind and entity with the path, size and modification time its file had when
 * noted. note() takes these from the disk, all() loads the rows for lookups, and stillHeld()
 * compares a loaded row with the disk without using the database. The table from createSchema()
 * must exist before the other database calls.
 */
#include "sync/files/file_checks.h"

#include "data/sqlite.h"

#include <QDateTime>
#include <QFileInfo>

namespace filechecks {

namespace {

// Anything but an existing file gives the default Held, whose size of -1 means "nothing here"; an
// empty file has size 0 and counts.
Held heldNow(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    return {path, info.size(), info.lastModified().toMSecsSinceEpoch()};
}

} // namespace

void createSchema(Connection &c)
{
    c.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS sync_file_checks ("
                          "  kind TEXT NOT NULL,"
                          "  entity_id TEXT NOT NULL,"
                          "  path TEXT NOT NULL,"
                          "  size INTEGER NOT NULL,"
                          "  modified_ms INTEGER NOT NULL,"
                          "  PRIMARY KEY (kind, entity_id));"));
}

QHash<QString, Held> all(Connection &c)
{
    QHash<QString, Held> held;
    Statement s(c, QStringLiteral("SELECT kind, entity_id, path, size, modified_ms "
                                  "FROM sync_file_checks"));
    while (s.step())
        held.insert(s.column(0).toString() + QLatin1Char('/') + s.column(1).toString(),
                    {s.column(2).toString(), s.column(3).toLongLong(), s.column(4).toLongLong()});
    return held;
}

bool stillHeld(const Held &held, const QString &path)
{
    // A missing file also reads as -1, so without the size test a default Held could match it.
    if (held.path != path || held.size < 0)
        return false;
    const Held now = heldNow(path);
    return now.size == held.size && now.modifiedMs == held.modifiedMs;
}

void note(Connection &c, const QString &kind, const QString &entityId, const QString &path)
{
    const Held now = heldNow(path);
    // A vanished file leaves an earlier row in place, and stillHeld() then turns that row down by
    // its size.
    if (now.size < 0)
        return;
    c.execute(QStringLiteral("INSERT OR REPLACE INTO sync_file_checks "
                             "(kind, entity_id, path, size, modified_ms) VALUES (?, ?, ?, ?, ?)"),
              {kind, entityId, path, now.size, now.modifiedMs});
}

void forgetAll(Connection &c)
{
    c.execute(QStringLiteral("DELETE FROM sync_file_checks"));
}

} // namespace filechecks

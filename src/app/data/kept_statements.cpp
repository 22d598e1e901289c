#include "data/kept_statements.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace {

using KeptSet = QHash<QString, std::shared_ptr<Statement>>;

// Handles are used by one thread at a time; the lock only guards the table.
QMutex g_lock;
QHash<sqlite3 *, KeptSet> g_kept;

std::shared_ptr<Statement> kept(Connection &connection, const QString &sql)
{
    sqlite3 *db = connection.handle();
    {
        QMutexLocker lock(&g_lock);
        const auto set = g_kept.constFind(db);
        if (set != g_kept.cend()) {
            const auto found = set->constFind(sql);
            if (found != set->cend())
                return *found;
        }
    }
    auto statement = std::make_shared<Statement>(connection, sql); // raises on bad SQL
    QMutexLocker lock(&g_lock);
    KeptSet &set = g_kept[db];
    if (set.size() >= 64)
        set.clear();
    set.insert(sql, statement);
    return statement;
}

// Leaves a kept statement reset (no open read, no bindings) whatever happens.
struct ResetAfterUse
{
    Statement &statement;
    ~ResetAfterUse() { statement.reset(); }
};

} // namespace

Row queryOneKept(Connection &connection, const QString &sql, const QVariantList &args)
{
    const std::shared_ptr<Statement> statement = kept(connection, sql);
    ResetAfterUse guard{*statement};
    statement->bindAll(args);
    if (statement->step())
        return statement->row();
    return Row();
}

int executeKept(Connection &connection, const QString &sql, const QVariantList &args)
{
    const std::shared_ptr<Statement> statement = kept(connection, sql);
    ResetAfterUse guard{*statement};
    statement->bindAll(args);
    return statement->execute();
}

void releaseKeptStatements(sqlite3 *db)
{
    KeptSet released;
    {
        QMutexLocker lock(&g_lock);
        released = g_kept.take(db);
    }
    // The statements are finalised here, outside the lock, as `released` goes.
}

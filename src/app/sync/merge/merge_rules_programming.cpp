/*
 * Makes room for incoming daily programs and job roles by deleting the local child rows of those
 * whose incoming copy wins. Both prepare functions look up each incoming row by id and let
 * incomingIsNewer choose between the two copies. The parent rows are only read here, so the
 * comparison needs them as they stood before the merge writes them.
 */
#include "data/local_database.h"
#include "sync/merge/merge_rules.h"

namespace syncmerge {

namespace {
QString idOf(const Json &object)
{
    const auto it = object.find("id");
    // A missing id and a JSON null both give a null string, which the callers test with isNull to
    // skip the row.
    if (it == object.end() || it->is_null())
        return QString();
    return toText(jsonToValue(*it));
}
} // namespace

void deleteProgramChildren(Connection &sql, const QString &programId)
{
    for (const char *table : kProgramPartTables) {
        const QString name = QString::fromLatin1(table);
        if (sql.tableExists(name))
            sql.execute(QStringLiteral("DELETE FROM %1 WHERE program_id = ?").arg(name),
                        {programId});
    }
}

QSet<QString> prepareProgramMerge(Connection &sql, const Json &tables)
{
    QSet<QString> accepted;
    const auto programs = tables.find("daily_programs");
    if (programs == tables.end() || !programs->is_array() ||
        !sql.tableExists(QStringLiteral("daily_programs")))
        return accepted;
    Statement local(sql, QStringLiteral("SELECT * FROM daily_programs WHERE id = ?"));
    for (const Json &program : *programs) {
        if (!program.is_object())
            continue;
        const QString id = idOf(program);
        if (id.isNull())
            continue;
        local.reset();
        local.bind(1, id);
        if (!local.step()) {
            // With no local row there is nothing to compare or clear.
            accepted.insert(id);
            continue;
        }
        const Row localRow = local.row();
        // An id listed twice is judged twice against the same local row; one newer copy is enough
        // to accept it.
        if (incomingIsNewer(QStringLiteral("daily_programs"), jsonObjectToRow(program), localRow)) {
            accepted.insert(id);
            deleteProgramChildren(sql, id);
        }
    }
    return accepted;
}

void prepareJobRoleMerge(Connection &sql, const Json &tables)
{
    const auto roles = tables.find("job_roles");
    if (roles == tables.end() || !roles->is_array() ||
        !sql.tableExists(QStringLiteral("job_roles")) ||
        !sql.tableExists(QStringLiteral("role_permissions")))
        return;
    Statement local(sql, QStringLiteral("SELECT * FROM job_roles WHERE id = ?"));
    Statement drop(sql, QStringLiteral("DELETE FROM role_permissions WHERE job_role_id = ?"));
    for (const Json &role : *roles) {
        if (!role.is_object())
            continue;
        const QString id = idOf(role);
        if (id.isNull())
            continue;
        local.reset();
        local.bind(1, id);
        const bool exists = local.step();
        // A role unknown here also reaches the delete, which clears permissions left under its id.
        if (exists &&
            !incomingIsNewer(QStringLiteral("job_roles"), jsonObjectToRow(role), local.row()))
            continue;
        drop.reset();
        drop.bind(1, id);
        drop.execute();
    }
}

} // namespace syncmerge

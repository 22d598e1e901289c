#include "data/local_database.h"
#include "services/sync/merge_rules.h"

namespace syncmerge {

QStringList prepareCrewMerge(Connection &sql, const Json &tables, bool canonical,
                             const QSet<QString> &keepLocal)
{
    QStringList crewIds;
    const auto crews = tables.find("crews");
    const auto memberships = tables.find("crew_memberships");
    if (crews == tables.end() || !crews->is_array() || memberships == tables.end() ||
        !memberships->is_array())
        return crewIds;
    if (!sql.tableExists(QStringLiteral("crews")) ||
        !sql.tableExists(QStringLiteral("crew_memberships")))
        return crewIds;

    Statement local(sql, QStringLiteral("SELECT * FROM crews WHERE id = ?"));
    QSet<QString> seen;
    for (const Json &element : *crews) {
        if (!element.is_object())
            continue;
        const auto id = element.find("id");
        if (id == element.end() || !id->is_string())
            continue;
        const QString crewId = QString::fromStdString(id->get<std::string>());
        if (seen.contains(crewId) || keepLocal.contains(crewId))
            continue;
        bool take = canonical;
        if (!take) {
            local.reset();
            local.bind(1, crewId);
            if (!local.step())
                take = true;
            else
                take =
                    incomingIsNewer(QStringLiteral("crews"), jsonObjectToRow(element), local.row());
        }
        if (take) {
            seen.insert(crewId);
            crewIds.append(crewId);
        }
    }

    const QStringList crewColumns = sql.columnNames(QStringLiteral("crews"));
    const bool hasVehicle = crewColumns.contains(QStringLiteral("vehicle_item_id")) &&
                            crewColumns.contains(QStringLiteral("driver_user_id"));
    Statement dropMembers(sql, QStringLiteral("DELETE FROM crew_memberships WHERE crew_id = ?"));
    std::optional<Statement> clearVehicle;
    if (hasVehicle)
        clearVehicle.emplace(sql, QStringLiteral("UPDATE crews SET vehicle_item_id = NULL, "
                                                 "driver_user_id = NULL WHERE id = ?"));
    for (const QString &crewId : crewIds) {
        dropMembers.reset();
        dropMembers.bind(1, crewId);
        dropMembers.execute();
        if (clearVehicle) {
            clearVehicle->reset();
            clearVehicle->bind(1, crewId);
            clearVehicle->execute();
        }
    }
    return crewIds;
}

QStringList brokenRebuiltCrews(Connection &sql, const QStringList &crewIds)
{
    QStringList broken;
    if (crewIds.isEmpty())
        return broken;
    Statement crew(sql, QStringLiteral("SELECT status FROM crews WHERE id = ?"));
    Statement members(
        sql,
        QStringLiteral(
            "SELECT COUNT(*), COALESCE(SUM(CASE WHEN role_kind = 'LEADER' THEN 1 ELSE 0 END), 0) "
            "FROM crew_memberships m JOIN users u ON u.id = m.user_id "
            "WHERE m.crew_id = ? AND m.effective_until IS NULL"));
    for (const QString &crewId : crewIds) {
        crew.reset();
        crew.bind(1, crewId);
        if (!crew.step() || crew.column(0).toString() != QLatin1String("ACTIVE"))
            continue;
        members.reset();
        members.bind(1, crewId);
        members.step();
        const qint64 count = members.column(0).toLongLong();
        const qint64 leaders = members.column(1).toLongLong();
        if (count < 2 || leaders != 1)
            broken.append(crewId);
    }
    return broken;
}

void checkRebuiltCrews(Connection &sql, const QStringList &crewIds)
{
    if (!brokenRebuiltCrews(sql, crewIds).isEmpty())
        throw RuleError(QStringLiteral(
            "UNA CUADRILLA DEBE CONSERVAR UN JEFE Y AL MENOS UN TRABAJADOR. PARA DISOLVERLA, "
            "USA ELIMINAR CUADRILLA."));
}

QSet<QString> prepareCrewTypeMerge(Connection &sql, const Json &tables, bool canonical)
{
    QSet<QString> typeIds;
    const auto types = tables.find("crew_types");
    const auto slotList = tables.find("crew_type_slots");
    if (types == tables.end() || !types->is_array() || slotList == tables.end() ||
        !slotList->is_array())
        return typeIds;
    if (!sql.tableExists(QStringLiteral("crew_types")) ||
        !sql.tableExists(QStringLiteral("crew_type_slots")))
        return typeIds;

    Statement byId(sql, QStringLiteral("SELECT * FROM crew_types WHERE id = ?"));
    Statement byName(sql, QStringLiteral("SELECT * FROM crew_types WHERE branch_id = ? AND "
                                         "name = ? AND id <> ?"));
    Statement dropSlots(sql, QStringLiteral("DELETE FROM crew_type_slots WHERE crew_type_id = ?"));
    const auto drop = [&](const QString &typeId) {
        dropSlots.reset();
        dropSlots.bind(1, typeId);
        dropSlots.execute();
    };
    for (const Json &element : *types) {
        if (!element.is_object())
            continue;
        const auto id = element.find("id");
        if (id == element.end() || !id->is_string())
            continue;
        const QString typeId = QString::fromStdString(id->get<std::string>());
        const Row incoming = jsonObjectToRow(element);
        byId.reset();
        byId.bind(1, typeId);
        if (byId.step()) {
            if (canonical || incomingIsNewer(QStringLiteral("crew_types"), incoming, byId.row())) {
                drop(typeId);
                typeIds.insert(typeId);
            }
            continue;
        }
        // A type of the same name made on another node folds into the local
        // row: the newer of the two keeps its slots.
        byName.reset();
        byName.bindAll({incoming.value(QStringLiteral("branch_id")),
                        incoming.value(QStringLiteral("name")), typeId});
        if (byName.step()) {
            const Row local = byName.row();
            if (!canonical && !incomingIsNewer(QStringLiteral("crew_types"), incoming, local))
                continue;
            drop(local.text(QStringLiteral("id")));
        }
        typeIds.insert(typeId);
    }
    return typeIds;
}

bool incomingMembershipWins(const Row &incoming, const Row &local)
{
    const QString a = toText(incoming.value(QStringLiteral("created_at")));
    const QString b = toText(local.value(QStringLiteral("created_at")));
    if (a != b)
        return a > b;
    return toText(incoming.value(QStringLiteral("id"))) > toText(local.value(QStringLiteral("id")));
}

} // namespace syncmerge

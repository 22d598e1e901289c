#include "data/crews/crew_store.h"

#include "data/crews/crew_store_support.h"
#include "data/local_database.h"
#include "data/store_support.h"

CrewStore LocalDatabase::crews()
{
    return CrewStore(*this);
}

namespace {

// A crew row joined to its type and its current work order: the first live
// order it holds by status rank (in progress, paused, on hold, assigned), then
// the most recently updated. The crew's orders are found through their index
// whatever the statistics say: a branch whose orders mostly have no crew yet
// makes the planner read every order of the branch once per crew.
QString crewSelect(const QString &condition)
{
    return QStringLiteral(
               "SELECT c.id, c.branch_id, c.name, c.crew_type_id, t.name AS crew_type_name, "
               "c.status, w.id AS active_work_order_id, "
               "COALESCE(NULLIF(w.official_number, ''), w.internal_code) AS "
               "active_work_order_label, w.status AS active_work_order_status "
               "FROM crews c JOIN crew_types t ON t.id = c.crew_type_id "
               "LEFT JOIN work_orders w ON w.id = (SELECT o.id FROM work_orders o "
               "INDEXED BY idx_work_orders_crew WHERE o.crew_id = c.id AND o.deleted_at IS NULL "
               "AND o.status IN ('ASSIGNED', 'IN_PROGRESS', 'STANDBY', 'PAUSED') "
               "ORDER BY CASE o.status WHEN 'IN_PROGRESS' THEN 1 WHEN 'PAUSED' THEN 2 "
               "WHEN 'STANDBY' THEN 3 ELSE 4 END, o.updated_at DESC LIMIT 1) "
               "WHERE %1")
        .arg(condition);
}

} // namespace

namespace crew_support {

QList<CrewSummary> readCrews(Connection &c, const QString &crewCondition,
                             const QString &memberCondition, const QVariantList &args)
{
    const QList<Row> crewRows = c.query(crewSelect(crewCondition), args);
    QList<CrewSummary> crews;
    if (crewRows.isEmpty())
        return crews;
    QHash<QString, QList<CrewMember>> members;
    for (const Row &row : c.query(memberSelect(memberCondition), args))
        members[row.text(QStringLiteral("crew_id"))].append(CrewMember::fromRow(row));
    crews.reserve(crewRows.size());
    for (const Row &row : crewRows) {
        const QString id = row.text(QStringLiteral("id"));
        crews.append(CrewSummary::fromRow(row, members.value(id)));
    }
    return crews;
}

} // namespace crew_support

std::optional<CrewSummary> CrewStore::getCrewById(const QString &crewId)
{
    const QList<CrewSummary> crews =
        crew_support::readCrews(m_db.db(), QStringLiteral("c.id = ?"),
                                QStringLiteral("m.crew_id = ?"), {crewId});
    if (crews.isEmpty())
        return std::nullopt;
    return crews.first();
}

void CrewStore::touchCrew(const QString &crewId, const QString &now)
{
    m_db.db().execute(
        QStringLiteral("UPDATE crews SET updated_at = ?, updated_by = ? WHERE id = ?"),
        {now, m_db.actorId(), crewId});
}

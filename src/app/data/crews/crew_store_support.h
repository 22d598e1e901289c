#pragma once

// Helpers shared by the source files of the crew store and of the personnel
// activity and inspection route stores.

#include "base/clock.h"
#include "data/local_database.h"
#include "data/sqlite.h"
#include "models/crew_summary.h"

#include <QList>
#include <QPair>
#include <QVariantList>

#include <QDate>
#include <QString>

namespace crew_support {

// Today as the local calendar date (yyyy-MM-dd); programme days and
// scheduled changes are compared with it as text.
inline QString localToday()
{
    return app_clock::todayText();
}

inline const QString &kNotAllowed()
{
    static const QString message =
        QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LAS CUADRILLAS DE ESTA SUCURSAL.");
    return message;
}

// The open memberships of crews with the people's names and job roles, in the
// crew listing order (leaders, workers, HSE, others; by name within a kind).
// The caller adds its WHERE condition on m (the memberships) after "%1".
inline QString memberSelect(const QString &condition)
{
    return QStringLiteral(
               "SELECT m.id, m.crew_id, m.user_id, u.full_name, m.role_kind, "
               "COALESCE(u.job_role_id, m.slot_job_role_id) AS slot_job_role_id, "
               "COALESCE(jr.name, u.manual_job_title) AS job_role_name "
               "FROM crew_memberships m JOIN users u ON u.id = m.user_id "
               "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
               "WHERE m.effective_until IS NULL AND %1 "
               "ORDER BY m.crew_id, CASE m.role_kind WHEN 'LEADER' THEN 0 WHEN 'WORKER' THEN 1 "
               "WHEN 'HSE' THEN 2 ELSE 3 END, u.full_name COLLATE NOCASE, m.id")
        .arg(condition);
}

// Crews (with their type and current work order) and their present members;
// both conditions take the same arguments.
QList<CrewSummary> readCrews(Connection &c, const QString &crewCondition,
                             const QString &memberCondition, const QVariantList &args);

// The status an order takes when a crew or a group starts working on it:
// "ASSIGNED" from "PENDING_ASSIGNMENT", any other status unchanged.
QString statusOnAssignment(Connection &c, const QString &workOrderId);

// Brings the order's chat thread members in step with its programme lines.
void syncWorkOrderThread(LocalDatabase &db, const QString &workOrderId);

} // namespace crew_support

#pragma once

// SQL text and row helpers shared by the work-order stores.

#include "data/sqlite.h"

#include <QString>
#include <QVariantMap>

namespace work_order_sql {

// The select every WorkOrder query starts with: the columns of the order `w`
// a WorkOrder holds, its leader's name and its count of active members. Only
// those columns: a list of thousands of orders builds every value it reads.
// `index` names the index `w` is read through, for the few lists of orders in
// a rare state (the statistics of a store whose orders are nearly all closed
// make a scan look cheaper than the index).
inline QString selectOrders(const QString &index = QString())
{
    return QStringLiteral(
               "SELECT w.id, w.branch_id, w.internal_code, w.official_number, w.type, w.title, "
               "w.description, w.location, w.status, w.pdf_path, w.leader_user_id, w.start_date, "
               "w.end_date, w.start_time, w.end_time, w.created_at, w.crew_id, w.progress_percent, "
               "w.started_at, lu.full_name AS leader_name, "
               "(SELECT COUNT(*) FROM work_order_members mc WHERE mc.work_order_id = w.id "
               "AND mc.is_active = 1) AS member_count FROM work_orders w")
           + (index.isEmpty() ? QString() : QStringLiteral(" INDEXED BY ") + index)
           + QStringLiteral(" LEFT JOIN users lu ON lu.id = w.leader_user_id");
}

// A row as a map from column name to value (NULL as an invalid QVariant).
inline QVariantMap toMap(const Row &row)
{
    QVariantMap map;
    for (int i = 0; i < row.columns().size(); ++i)
        map.insert(row.columns().at(i), row.values().at(i));
    return map;
}

} // namespace work_order_sql

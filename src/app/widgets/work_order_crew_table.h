#pragma once

#include "models/work_order_member.h"

#include <QList>
#include <QWidget>

// The people of a crew in the kit's PeopleTable (NOMBRE, CARGO): leaders first, then
// by name (accents folded, Ñ after N); a leader's row is tinted and its role
// ends in " · JEFE/LÍDER". Without people: "NO HAY PERSONAL ASIGNADO.".
class WorkOrderCrewTable : public QWidget
{
    Q_OBJECT
public:
    explicit WorkOrderCrewTable(const QList<WorkOrderMember> &members, QWidget *parent = nullptr);

    // The members in the order shown.
    QList<WorkOrderMember> rows() const { return m_rows; }

private:
    QList<WorkOrderMember> m_rows;
};

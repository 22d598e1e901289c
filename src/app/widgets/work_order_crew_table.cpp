/*
 * Shows a crew as it stands at construction. The members are ordered once into m_rows and the
 * table is filled from that list, so rows() matches what is on screen.
 */
#include "widgets/work_order_crew_table.h"

#include "models/crew_order.h"
#include "widgets/people_table.h"

#include <QLabel>
#include <QVBoxLayout>

WorkOrderCrewTable::WorkOrderCrewTable(const QList<WorkOrderMember> &members, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("workOrderCrewTable"));
    m_rows = orderCrew(members, [](const WorkOrderMember &m) { return m.isLeader; },
                       [](const WorkOrderMember &m) { return m.fullName; });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // An empty crew gets only this label; no table is created.
    if (m_rows.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("NO HAY PERSONAL ASIGNADO."), this);
        none->setObjectName(QStringLiteral("noCrew"));
        outer->addWidget(none);
        return;
    }
    QList<PeopleTableRow> rows;
    for (const WorkOrderMember &member : std::as_const(m_rows)) {
        // A role of blanks alone counts as missing, so a leader without one reads "SIN CARGO ·
        // JEFE/LÍDER".
        QString role = member.jobRoleName.trimmed().isEmpty() ? QStringLiteral("SIN CARGO") : member.jobRoleName;
        if (member.isLeader)
            role += QStringLiteral(" · JEFE/LÍDER");
        rows.append({member.fullName, role, member.isLeader});
    }
    outer->addWidget(new PeopleTable(rows, this));
}

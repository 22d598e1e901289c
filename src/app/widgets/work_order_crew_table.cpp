#include "widgets/work_order_crew_table.h"

#include "models/crew_order.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel *cell(const QString &text, const QString &name, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("QLabel { border: 1px solid #D5E3EF; padding: 6px; %1 }").arg(style));
    return label;
}

} // namespace

WorkOrderCrewTable::WorkOrderCrewTable(const QList<WorkOrderMember> &members, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("workOrderCrewTable"));
    m_rows = orderCrew(members, [](const WorkOrderMember &m) { return m.isLeader; },
                       [](const WorkOrderMember &m) { return m.fullName; });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (m_rows.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("NO HAY PERSONAL ASIGNADO."), this);
        none->setObjectName(QStringLiteral("noCrew"));
        outer->addWidget(none);
        return;
    }
    auto *grid = new QGridLayout;
    grid->setSpacing(0);
    grid->setColumnStretch(0, 14);
    grid->setColumnStretch(1, 10);
    const QString header = QStringLiteral("font-weight: 800; background: #E3EEF7;");
    grid->addWidget(cell(QStringLiteral("NOMBRE"), QStringLiteral("headerName"), header, this), 0, 0);
    grid->addWidget(cell(QStringLiteral("CARGO"), QStringLiteral("headerRole"), header, this), 0, 1);
    int row = 1;
    for (const WorkOrderMember &member : std::as_const(m_rows)) {
        const QString background = member.isLeader ? QStringLiteral("background: #F0F6FC;") : QString();
        QString role = member.jobRoleName.trimmed().isEmpty() ? QStringLiteral("SIN CARGO") : member.jobRoleName;
        if (member.isLeader)
            role += QStringLiteral(" · JEFE/LÍDER");
        grid->addWidget(cell(member.fullName, QStringLiteral("memberName"),
                             background + (member.isLeader ? QStringLiteral("font-weight: 900;")
                                                           : QStringLiteral("font-weight: 700;")),
                             this),
                        row, 0);
        grid->addWidget(cell(role, QStringLiteral("memberRole"), background, this), row, 1);
        ++row;
    }
    outer->addLayout(grid);
}

/*
 * Builds one tick row per unit and keeps the list of ticked ids in step with the boxes. Toggling a
 * box runs toggle(), which adds or drops the id, or takes the tick back once the limit is reached.
 * It then enables the accept button if at least one id is chosen.
 */
#include "screens/warehouse/equipment_assignment_dialog.h"

#include "widgets/wrapped_check_box.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

EquipmentAssignmentDialog::EquipmentAssignmentDialog(QWidget *anchor, const QString &typeName,
                                                     const QList<Row> &units, int maximum)
    : FormDialog(anchor, QStringLiteral("ASIGNAR ") + typeName, 620, QStringLiteral("ASIGNAR"),
                 QStringLiteral("equipmentAssignmentDialog"))
    , m_maximum(maximum)
{
    setDismissible(false);
    auto *intro = new QLabel(QStringLiteral("PUEDES ASIGNAR HASTA %1 UNIDAD(ES). EL RECEPTOR "
                                            "REVISARÁ CADA UNA POR SEPARADO.")
                                 .arg(maximum));
    intro->setObjectName(QStringLiteral("assignmentIntro"));
    intro->setWordWrap(true);
    addWidget(intro);
    for (const Row &unit : units) {
        const QString id = unit.text(QStringLiteral("id"));
        const QString code = unit.text(QStringLiteral("code")).trimmed();
        const QString serial = unit.text(QStringLiteral("serial_number")).trimmed();
        // A long name wraps beside its box.
        auto *row = new WrappedCheckBox((code.isEmpty() ? QStringLiteral("SIN CÓDIGO") : code)
                                            + QStringLiteral(" · ") + unit.text(QStringLiteral("name"))
                                            + QStringLiteral("\nSERIAL: ")
                                            + (serial.isEmpty() ? QStringLiteral("—") : serial),
                                        QStringLiteral("unitBox"));
        QCheckBox *box = row->box();
        box->setProperty("unitId", id);
        // The box and its id are captured by value, so the handler keeps its own unit after the
        // loop has moved on.
        connect(box, &QCheckBox::toggled, this,
                [this, box, id](bool ticked) { toggle(box, id, ticked); });
        m_boxes.append(box);
        addWidget(row);
    }
    // Nothing is ticked yet, and toggle() has not run to set this state.
    acceptButton()->setEnabled(false);
}

void EquipmentAssignmentDialog::toggle(QCheckBox *box, const QString &unitId, bool ticked)
{
    if (!ticked) {
        m_chosen.removeAll(unitId);
    } else if (m_chosen.size() < m_maximum) {
        // With a maximum of 2 and two ids chosen, a third tick fails the size test above and ends
        // in the last branch.
        if (!m_chosen.contains(unitId))
            m_chosen.append(unitId);
    } else {
        // Unticking emits toggled, which would call toggle() again from inside itself.
        const QSignalBlocker blocker(box);
        box->setChecked(false);
        setError(QStringLiteral("SOLO PUEDES ASIGNAR %1 UNIDAD(ES).").arg(m_maximum));
    }
    acceptButton()->setEnabled(!m_chosen.isEmpty());
}

#pragma once

#include "data/sqlite.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <QList>
#include <QStringList>

class QCheckBox;

// The choice of concrete units for a request of equipment by type: one tick
// row per available unit (code or "SIN CÓDIGO", name, serial), at most
// `maximum` ticked. It answers the ticked ids in the order they were ticked; a
// tap outside does not close it.
class EquipmentAssignmentDialog : public FormDialog
{
    Q_OBJECT
public:
    // `units` are rows of the available units with "id", "code", "name" and
    // "serial_number", in the order to show.
    EquipmentAssignmentDialog(QWidget *anchor, const QString &typeName, const QList<Row> &units,
                              int maximum);

    QStringList chosenIds() const { return m_chosen; }
    QList<QCheckBox *> unitBoxes() const { return m_boxes; }
    int maximum() const { return m_maximum; }

private:
    void toggle(QCheckBox *box, const QString &unitId, bool ticked);

    int m_maximum;
    QStringList m_chosen; // in ticking order
    QList<QCheckBox *> m_boxes;
};

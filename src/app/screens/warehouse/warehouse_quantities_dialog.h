#pragma once

#include "models/warehouse_request.h"
#include "models/warehouse_request_item.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <QHash>
#include <QList>

class QLineEdit;

// The warehouse receives material back: one input per live line holding the
// cumulative quantity received, starting at what was already returned. Saving
// records the new totals as a return; a refusal stays in the dialog with what
// was typed. A tap outside cancels.
class WarehouseQuantitiesDialog : public FormDialog
{
    Q_OBJECT
public:
    // Reads the request's live lines once.
    WarehouseQuantitiesDialog(QWidget *anchor, const WarehouseRequest &request);

    const QList<WarehouseRequestItem> &items() const { return m_items; }
    QLineEdit *input(const QString &lineId) const { return m_inputs.value(lineId); }
    // Checks the inputs and records them; false (with the message shown) when
    // refused.
    bool save();

    static inline const QString kNoChanges = QStringLiteral("NO HAY CAMBIOS EN LAS CANTIDADES.");

private:
    WarehouseRequest m_request;
    QList<WarehouseRequestItem> m_items;
    QHash<QString, QLineEdit *> m_inputs; // by line id
};

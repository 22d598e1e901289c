/*
 * Fills a form with one input per request line and sends the typed totals to the store as a
 * return. The lines are read once, in the constructor, and kept, so save() compares with what the
 * form showed when it opened. Inputs and lines are matched by line id.
 */
#include "screens/warehouse/warehouse_quantities_dialog.h"

#include "base/errors.h"
#include "data/local_database.h"
#include "data/warehouse/warehouse_request_store.h"
#include "screens/warehouse/catalog_texts.h"
#include "widgets/upper_case_line_edit.h"

#include <QLabel>

#include <cmath>

WarehouseQuantitiesDialog::WarehouseQuantitiesDialog(QWidget *anchor, const WarehouseRequest &request)
    : FormDialog(anchor, QStringLiteral("RECIBIR DEVOLUCIÓN"), 600, QStringLiteral("GUARDAR"),
                 QStringLiteral("returnDialog"))
    , m_request(request)
{
    auto *intro = new QLabel(QStringLiteral("INDICA EL TOTAL ACUMULADO RECIBIDO A SATISFACCIÓN. SOLO "
                                            "ESA CANTIDAD VUELVE AL INVENTARIO."));
    intro->setObjectName(QStringLiteral("returnIntro"));
    intro->setWordWrap(true);
    addWidget(intro);
    // If the read fails, the form stays without inputs and save() ends in the no-changes refusal.
    try {
        m_items = LocalDatabase::instance().warehouseRequests().getWarehouseRequestItems(request.id);
    } catch (const std::exception &error) {
        setError(ui::cleanError(error));
    }
    for (const WarehouseRequestItem &item : std::as_const(m_items)) {
        auto *field = new UpperCaseLineEdit(catalogText::storedNumber(item.returnedQuantity));
        field->setObjectName(QStringLiteral("returnedInput"));
        field->setProperty("lineId", item.id);
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        addField(item.itemName, field,
                 QStringLiteral("DESPACHADO: ") + catalogText::storedNumber(item.dispatchedQuantity)
                     + QStringLiteral(" · YA DEVUELTO: ")
                     + catalogText::storedNumber(item.returnedQuantity));
        m_inputs.insert(item.id, field);
    }
    onAccept = [this] { return save(); };
}

// The loop finishes before the store is called, so one invalid input means that no line is
// recorded. Unchanged lines are passed on too, with their present total.
bool WarehouseQuantitiesDialog::save()
{
    try {
        QHash<QString, double> totals;
        bool changed = false;
        for (const WarehouseRequestItem &item : std::as_const(m_items)) {
            const auto value = catalogText::typedNumber(m_inputs.value(item.id)->text());
            if (!value)
                throw RuleError(item.itemName + QStringLiteral(": CANTIDAD INVÁLIDA."));
            // The values are doubles, so a tolerance decides what counts as a change rather than
            // exact equality.
            if (std::abs(*value - item.returnedQuantity) > 0.0000001)
                changed = true;
            totals.insert(item.id, *value);
        }
        if (!changed)
            throw RuleError(kNoChanges);
        LocalDatabase::instance().warehouseRequests().recordWarehouseQuantities(
            m_request.id, totals, QString(), QString(), true);
        return true;
    } catch (const std::exception &error) {
        setError(ui::cleanError(error));
        return false;
    }
}

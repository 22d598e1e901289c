#pragma once

// The dialogs in which a crew composes what it asks of the warehouse: the
// lines of an order (tools, or the lines of a material remission), one
// material with its quantity, and a number of units of an equipment type.
// None of them touches the store: each returns its choice and the caller
// runs the operation. Quantities are typed freely (the numeric keyboard is a
// hint only) and checked on confirm, so a wrong text reaches its message.

#include "data/sqlite.h"
#include "data/warehouse/warehouse_request_store.h"
#include "models/warehouse_catalog_item.h"
#include "models/warehouse_request_item.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class UpperCaseLineEdit;

// What the order dialog returns: one line per chosen item in the order they
// were ticked, and the notes (null when blank). `unchanged` is set when an
// edited order was confirmed holding the same items, quantities (to the four
// decimals the store keeps) and notes it opened with: nothing is to be written.
struct WarehouseOrderDraft
{
    QList<WarehouseOrderLine> lines;
    QString notes;
    bool unchanged = false;
};

// A typed quantity: trimmed, "," read as "."; nothing unless it is a finite
// number above zero.
std::optional<double> positiveQuantity(const QString &text);

// "CREAR PEDIDO" / "EDITAR PEDIDO": the offered catalog with a search, a tick
// box per item and, under a ticked item, its "CANTIDAD SOLICITADA"; the order's
// notes. Items hidden by the search stay chosen. Not closed by a tap outside.
class WarehouseOrderDialog : public FormDialog
{
    Q_OBJECT
public:
    WarehouseOrderDialog(QWidget *anchor, const QList<WarehouseCatalogItem> &catalog,
                         const QList<WarehouseRequestItem> &currentLines, const QString &notes,
                         bool editing);

    // Set once the dialog was confirmed with valid input.
    const std::optional<WarehouseOrderDraft> &draft() const { return m_draft; }

    void setQuery(const QString &text);
    void setTicked(const QString &itemId, bool ticked);
    QStringList selection() const { return m_selection; }
    QLineEdit *quantityInput(const QString &itemId) const;
    QCheckBox *tickBox(const QString &itemId) const;
    // Ids of the items the search shows, in catalog order.
    QStringList visibleItems() const;

    static inline const QString kNothingChosen = QStringLiteral("SELECCIONA AL MENOS UN ARTÍCULO.");
    static inline const QString kBadQuantity =
        QStringLiteral("INDICA CANTIDADES VÁLIDAS MAYORES QUE CERO.");

private:
    struct ItemRow
    {
        QString id;
        QString haystack;
        QWidget *box = nullptr;
        QCheckBox *tick = nullptr;
        QWidget *quantityBlock = nullptr;
        UpperCaseLineEdit *quantity = nullptr;
    };
    bool confirm();

    QList<ItemRow> m_rows;
    QHash<QString, int> m_rowOf;
    QStringList m_selection;
    UpperCaseLineEdit *m_search = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QLabel *m_noMatches = nullptr;
    std::optional<WarehouseOrderDraft> m_draft;
    bool m_editing = false;
    QHash<QString, double> m_storedQuantities; // catalog item id -> quantity as opened
    QString m_storedNotes;
};

// "AGREGAR MATERIAL": one material chosen from the offer and its quantity.
class WarehouseSingleItemDialog : public FormDialog
{
    Q_OBJECT
public:
    WarehouseSingleItemDialog(QWidget *anchor, const QList<WarehouseCatalogItem> &offer);

    // Set once confirmed: the chosen item and quantity.
    const std::optional<WarehouseOrderLine> &choice() const { return m_choice; }

    void setQuery(const QString &text);
    void choose(const QString &itemId);
    QString chosen() const { return m_chosen; }
    QLineEdit *quantityInput() const;
    QStringList visibleItems() const;

    static inline const QString kNothingChosen = QStringLiteral("SELECCIONA UN MATERIAL.");
    static inline const QString kBadQuantity =
        QStringLiteral("INDICA UNA CANTIDAD VÁLIDA MAYOR QUE CERO.");

    int heightLimit() const override;

protected:
    QRect panelGeometry() const override;

private:
    struct ItemRow
    {
        QString id;
        QString haystack;
        QRadioButton *radio = nullptr;
        QWidget *box = nullptr;
    };
    bool confirm();

    QList<ItemRow> m_rows;
    QString m_chosen;
    UpperCaseLineEdit *m_search = nullptr;
    UpperCaseLineEdit *m_quantity = nullptr;
    QLabel *m_noMatches = nullptr;
    std::optional<WarehouseOrderLine> m_choice;
};

// "SOLICITAR EQUIPO POR TIPO": an equipment type of the branch and a whole
// number of units.
class EquipmentTypeRequestDialog : public FormDialog
{
    Q_OBJECT
public:
    // `types`: rows of the branch's equipment types with "name" and "equipment_count".
    EquipmentTypeRequestDialog(QWidget *anchor, const QList<Row> &types);

    // Set once confirmed: the type's name and the number of units.
    const std::optional<std::pair<QString, qint64>> &choice() const { return m_choice; }

    QComboBox *typeBox() const { return m_type; }
    QLineEdit *quantityInput() const;

    static inline const QString kInvalid =
        QStringLiteral("SELECCIONA UN TIPO E INDICA UNA CANTIDAD MAYOR QUE CERO.");

private:
    bool confirm();

    QComboBox *m_type = nullptr;
    UpperCaseLineEdit *m_quantity = nullptr;
    std::optional<std::pair<QString, qint64>> m_choice;
};

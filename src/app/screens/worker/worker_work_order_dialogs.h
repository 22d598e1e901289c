#pragma once

#include "models/warehouse_catalog_item.h"
#include "models/work_order_member.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"
#include "widgets/overlay_dialog.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class UpperCaseLineEdit;

// A dialog of the worker's order page that lists things: its title, a
// scrolling column of a fixed width, at most `heightShare` of the window tall,
// and one closing button at the bottom right. A tap outside closes it.
class WorkOrderListDialog : public OverlayDialog
{
    Q_OBJECT
public:
    WorkOrderListDialog(QWidget *anchor, const QString &title, int width, const QString &closeLabel,
                        const QString &objectName, double heightShare = 0.9);

    QVBoxLayout *listLayout() const { return m_list; }
    QPushButton *closeButton() const { return m_close; }

    int heightLimit() const override;

private:
    double m_heightShare;
    QWidget *m_listWidget;
    QVBoxLayout *m_list;
    QPushButton *m_close;
};

// "DELEGAR PEDIDOS DE ALMACÉN": the members who may receive the right; a tap
// on one closes the dialog with that member, "CANCELAR" with nobody.
class WarehouseDelegationDialog : public WorkOrderListDialog
{
    Q_OBJECT
public:
    WarehouseDelegationDialog(QWidget *anchor, const QList<WorkOrderMember> &candidates);

    std::optional<WorkOrderMember> chosen() const { return m_chosen; }
    // As tapping the member's line; an unknown id changes nothing.
    void choose(const QString &userId);
    int candidateCount() const { return m_candidates.size(); }

private:
    QList<WorkOrderMember> m_candidates;
    std::optional<WorkOrderMember> m_chosen;
};

// "CUADRILLAS DE APOYO": each support crew's name and its people. Reads nothing.
class SupportCrewsDialog : public WorkOrderListDialog
{
    Q_OBJECT
public:
    SupportCrewsDialog(QWidget *anchor, const QList<QPair<QString, QList<WorkOrderMember>>> &crews);
};

// "INVENTARIO REGISTRADO": one line per catalog item of the branch, as given.
class RegisteredInventoryDialog : public WorkOrderListDialog
{
    Q_OBJECT
public:
    RegisteredInventoryDialog(QWidget *anchor, const QList<WarehouseCatalogItem> &items);

    // "VEHÍCULO", "EQUIPO", "HERRAMIENTA", else "INSUMO".
    static QString kindLabel(const QString &type);
    // "<kind> · <quantity> <unit> · <status>", the quantity in its shortest
    // decimal form with one decimal at least (5 → "5.0").
    static QString subtitle(const WarehouseCatalogItem &item);
};

// What the unregistered-item request closes with.
struct CatalogRequestDraft
{
    QString itemName; // trimmed
    QString notes;    // trimmed; null when blank
};

// "SOLICITAR ARTÍCULO NO REGISTRADO": what is missing and why. Stays open with
// "INDICA QUÉ NECESITAS." while the item is blank; only its buttons close it.
class CatalogRequestDialog : public FormDialog
{
    Q_OBJECT
public:
    explicit CatalogRequestDialog(QWidget *anchor);

    std::optional<CatalogRequestDraft> draft() const { return m_draft; }
    UpperCaseLineEdit *itemInput() const { return m_item; }
    QPlainTextEdit *detailInput() const { return m_detail; }

private:
    bool send();

    UpperCaseLineEdit *m_item;
    QPlainTextEdit *m_detail;
    std::optional<CatalogRequestDraft> m_draft;
};

#pragma once

#include "models/app_user.h"
#include "models/warehouse_catalog_item.h"
#include "models/warehouse_request.h"
#include "models/warehouse_request_item.h"
#include "models/work_order.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class WorkOrderEquipmentArea;
namespace warehouseSection {
class MaterialArea;
class ToolArea;
struct Rights;
} // namespace warehouseSection

// The "ALMACÉN" tab of a work order: what the crew asked of the warehouse and
// the actions of the people entitled to them. A message line (the outcome of
// the last action), the selector between "MATERIALES", "HERRAMIENTAS" and
// "EQUIPOS", the chosen area and the host's two optional buttons.
//
// The section owns no data. refresh() re-reads the order's requests, their
// lines and the signed-in user's rights and updates the shown widgets in
// place: cards, fold flags and open dialogs survive it, so the host may call
// it on every tick of its own refresh. Every write is one store operation
// followed by a sync attempt and changed().
class WorkOrderWarehouseSection : public QFrame
{
    Q_OBJECT
public:
    // Reads the order; an order that cannot be read shows an empty section.
    WorkOrderWarehouseSection(const QString &workOrderId, const AppUser &user,
                              QWidget *parent = nullptr);
    ~WorkOrderWarehouseSection() override;

    // Whether the signed-in user may create requests for this order (the
    // host decides it); off at first.
    void setCanRequest(bool canRequest);
    bool canRequest() const { return m_canRequest; }
    // "SOLICITAR ARTÍCULO NO REGISTRADO" and "VER INVENTARIO" run these; an
    // empty action hides its button.
    void setRequestUnregisteredAction(std::function<void()> action);
    void setViewInventoryAction(std::function<void()> action);

    // Re-reads the store when something was committed since the last read,
    // the user changed or the last read is a minute old (rights that follow
    // the day, such as today's extraordinary group, change without a write);
    // forceRefresh() always re-reads.
    void refresh();
    void forceRefresh();

    // --- State shown ---
    QString message() const { return m_message; }
    // "MATERIAL", "TOOL" or "EQUIPMENT".
    QString selectedArea() const { return m_area; }
    void selectArea(const QString &area);
    bool isExpanded(const QString &requestId) const { return m_expanded.value(requestId, false); }
    void toggleExpanded(const QString &requestId);
    const WorkOrder &workOrder() const { return m_order; }
    // Request ids of the material remissions in card order (REMISIÓN 1 first).
    QStringList remissionIds() const;
    QStringList toolRequestIds() const;
    WorkOrderEquipmentArea *equipmentArea() const { return m_equipment; }

    // --- Actions (the buttons run these) ---
    void newMaterialRemission();
    void addMaterial(const QString &requestId);
    // Creates a tool request (empty request id) or edits the lines of a
    // request; category "MATERIAL" or "TOOL".
    void openOrderDialog(const QString &category, const QString &requestId = QString());
    void submitRemission(const QString &requestId);
    void editObservation(const QString &requestId);
    void closeRemission(const QString &requestId);
    void requestDeletion(const QString &requestId);

    static inline const QString kNoMaterials =
        QStringLiteral("ALMACÉN DEBE REGISTRAR MATERIALES ANTES DE CREAR EL PEDIDO.");
    static inline const QString kNoOtherMaterials =
        QStringLiteral("NO HAY OTROS MATERIALES REGISTRADOS PARA AGREGAR.");
    static inline const QString kReviewItems =
        QStringLiteral("ALMACÉN DEBE REGISTRAR O REVISAR LOS ARTÍCULOS DEL PEDIDO.");

signals:
    // A write of the section succeeded; the host may rebuild at once.
    void changed();

public:
    // One request as the section last read it.
    struct Entry
    {
        WarehouseRequest request;
        QList<WarehouseRequestItem> lines;     // every live line
        QList<WarehouseRequestItem> materials; // CONSUMABLE / SUPPLY
        QList<WarehouseRequestItem> tools;     // TOOL
        QList<WarehouseRequestItem> equipment; // EQUIPMENT / EQUIPMENT_TYPE
    };
    const Entry *entry(const QString &requestId) const;

private:
    void buildFrame();
    void readStore();
    void showAll();
    void showMaterialArea();
    void showToolArea();
    void showActionRow();
    void setMessage(const QString &message);
    // After a successful write: the message, a re-read and a sync attempt.
    void succeeded(const QString &message);
    QList<WarehouseCatalogItem> materialOffer();

    QString m_workOrderId;
    AppUser m_user;
    WorkOrder m_order;
    bool m_canRequest = false;
    std::function<void()> m_requestUnregistered;
    std::function<void()> m_viewInventory;

    QString m_message;
    QString m_area = QStringLiteral("MATERIAL");
    QHash<QString, bool> m_expanded;
    QList<Entry> m_entries; // oldest first
    QHash<QString, int> m_entryAt;
    quint64 m_seenWrites = 0;
    qint64 m_readAt = 0; // ms since the epoch
    QString m_seenUser;
    bool m_read = false;

    QLabel *m_messageLabel = nullptr;
    QButtonGroup *m_areas = nullptr;
    QStackedWidget *m_stack = nullptr;
    std::unique_ptr<warehouseSection::Rights> m_rights;
    warehouseSection::MaterialArea *m_material = nullptr;
    warehouseSection::ToolArea *m_tool = nullptr;
    WorkOrderEquipmentArea *m_equipment = nullptr;
    QWidget *m_actionRow = nullptr;
    QPushButton *m_unregisteredButton = nullptr;
    QPushButton *m_inventoryButton = nullptr;
};

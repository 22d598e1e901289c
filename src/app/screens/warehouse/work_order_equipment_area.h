#pragma once

#include "data/sqlite.h"
#include "models/warehouse_request.h"
#include "models/warehouse_request_item.h"
#include "models/work_order.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

class QLabel;
class QPushButton;
class QVBoxLayout;
namespace equipmentArea {
class RequestBox;
}

// The "EQUIPOS" area of a work order's warehouse section: the requests with
// equipment lines, each with its per-unit receipts, "SOLICITAR EQUIPO" (by
// type) and the cancellation of a whole request. Boxes and receipt cards are
// kept by id and updated in place. Outcomes go to the section's message line
// through the reporter.
class WorkOrderEquipmentArea : public QFrame
{
    Q_OBJECT
public:
    explicit WorkOrderEquipmentArea(QWidget *parent = nullptr);

    using Request = std::pair<WarehouseRequest, QList<WarehouseRequestItem>>;
    // Shows the order's requests with equipment lines (oldest first, each with
    // only those lines); reads the receipts of requests by type.
    void update(const WorkOrder &order, bool canRequest, const QList<Request> &requests);

    // message, and whether a write succeeded (then the section re-reads and
    // asks for a sync attempt).
    void setReporter(std::function<void(const QString &message, bool wrote)> reporter);

    // --- Actions ---
    void requestEquipment();
    void cancelRequest(const QString &requestId);
    // The form for a PENDING receipt (or one without status), else the view.
    void openReceipt(const QString &receiptId);
    void openPreoperational(const QString &receiptId);

    QStringList requestIds() const;
    // The receipt rows read at the last update, by receipt id.
    QStringList receiptIds(const QString &requestId) const;

private:
    void report(const QString &message, bool wrote);

    WorkOrder m_order;
    bool m_canRequest = false;
    std::function<void(const QString &, bool)> m_reporter;
    QPushButton *m_create = nullptr;
    QLabel *m_empty = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QHash<QString, Row> m_receipts;           // receipt id -> row
    QHash<QString, QStringList> m_receiptsOf; // request id -> receipt ids
    QHash<QString, Row> m_assignments;        // receipt id -> active pre-operational assignment of its unit
    QHash<QString, equipmentArea::RequestBox *> m_boxes;
    QStringList m_ids;
};

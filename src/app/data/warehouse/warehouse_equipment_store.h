#pragma once

#include "data/sqlite.h"

#include <QList>
#include <QString>

#include <utility>

class LocalDatabase;

// The answers of the receipt of one equipment unit.
struct EquipmentReceiptAnswers
{
    bool clean = false;
    bool functionTested = false;
    bool abnormalReported = false;
    bool blocksOperation = false;
    // Component of the unit's checklist -> present and in order, in checklist order.
    QList<std::pair<QString, bool>> checklist;
    // Comment key ("clean", "checklist", "function", "abnormal", "blocks") -> text.
    QList<std::pair<QString, QString>> comments;
    // The receiver accepts the unit despite its findings.
    bool confirmedWithFindings = false;
};

// Equipment types of a branch, requests of equipment by type and the per-unit
// receipts with which the requester receives, refuses or cancels each assigned
// unit. Uses only the store it was built over.
class WarehouseEquipmentStore
{
public:
    explicit WarehouseEquipmentStore(LocalDatabase &db)
        : m_db(db)
    {}

    // --- Types ---
    // Live types with equipment_count, by name without regard to case.
    QList<Row> getEquipmentTypes(const QString &branchId);
    QString createEquipmentType(const QString &branchId, const QString &name);
    // No effect for a missing or deleted type.
    void deleteEquipmentType(const QString &typeId);

    // --- Requests by type ---
    QString createEquipmentTypeRequest(const QString &branchId, const QString &workOrderId,
                                       const QString &typeName, qint64 quantity);
    void cancelEquipmentRequest(const QString &requestId);

    // --- Receipts ---
    // The request's live receipts with their unit, receiver and line, oldest first.
    QList<Row> getEquipmentReceiptsForRequest(const QString &requestId);
    void completeEquipmentReceipt(const QString &receiptId, const EquipmentReceiptAnswers &answers);
    void requestEquipmentChange(const QString &receiptId);
    void cancelEquipmentUnit(const QString &receiptId);
    // Sets the request's status from the states of its units and queues it;
    // joins the caller's transaction.
    void recalculateEquipmentTypeRequest(const QString &requestId);

private:
    void setEquipmentReceiptResolution(const QString &receiptId, const QString &status);

    LocalDatabase &m_db;
};

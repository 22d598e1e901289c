#pragma once

#include <QString>

class Row;

// A warehouse request or material remission header. Null QStrings stand for "none".
struct WarehouseRequest
{
    QString id;
    QString branchId;
    QString workOrderLabel; // upper case
    QString requestedBy;
    QString requestedByName; // upper case
    QString status;
    QString notes;
    qint64 itemCount = 0;
    QString createdAt;
    QString updatedAt; // empty when none
    QString activityName;
    QString requestDate;
    QString requestTime;
    QString dispatchedByName;
    QString dispatcherSignatureJson;
    QString deliveryEvidencePath;
    QString requesterSignatureJson;

    // Raises TypeError when a required text is missing, when a column holds a
    // value of the wrong type, or when item_count is not stored as an integer.
    static WarehouseRequest fromRow(const Row &row);

    QString statusLabel() const;
    bool isClosed() const { return status == QLatin1String("CLOSED"); }
};

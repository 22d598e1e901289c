#pragma once

#include <QString>

#include <optional>

class Row;

// A PDF document of a worker's record (curriculum, licence, certificates).
// Values are taken as stored; null QStrings stand for "none".
struct WorkerDocument
{
    QString id;
    QString userId;
    QString documentType;
    QString documentNumber;
    QString issuer;
    QString issueDate;
    QString expiryDate;
    QString filePath;
    QString notes;
    std::optional<qint64> isActive; // 1 live, 0 withdrawn

    static WorkerDocument fromRow(const Row &row);
};

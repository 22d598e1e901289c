#pragma once

#include <QString>

class Row;

// A worker's request to correct his own data, and the administrator's answer.
struct WorkerObservation
{
    QString id;
    QString userId;
    QString workerName; // upper-cased; empty when unknown
    QString message;
    QString status;   // "PENDING" or "ATTENDED"
    QString response; // null when none
    QString createdAt;
    QString attendedAt; // null when none

    bool isPending() const { return status == QLatin1String("PENDING"); }

    static WorkerObservation fromRow(const Row &row);
};

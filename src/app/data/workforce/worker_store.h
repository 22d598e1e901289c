#pragma once

#include "models/worker_details.h"
#include "models/worker_document.h"
#include "models/worker_observation.h"

#include <QList>
#include <QString>

class LocalDatabase;

// A worker's data as the worker record page enters it. Texts may carry blanks;
// blank optional values are stored as NULL.
struct WorkerInput
{
    QString fullName;
    QString identityNumber;
    QString jobRoleId;
    QString email;
    QString phone;
    QString address;
    QString birthDate;
    QString sex;
    QString bloodType;
    QString hireDate;
    QString contractType;
    QString eps;
    QString arl;
    QString emergencyName;
    QString emergencyPhone;
};

// One person of the spreadsheet import: a job role's name or a free title in
// place of the job role, and no ARL (the company's is used).
struct QuickWorkerInput
{
    QString fullName;
    QString identityNumber;
    QString jobTitle;
    QString email;
    QString phone;
    QString address;
    QString birthDate;
    QString sex;
    QString bloodType;
    QString hireDate;
    QString contractType;
    QString eps;
    QString emergencyName;
    QString emergencyPhone;
};

// Workers of a branch, their documents and their observations about their own
// data. Each write runs in one transaction with its audit and change-queue rows
// and is reserved to those who manage the worker's branch (the super
// administrator, the branch's section administrators and LEVEL_1 users); a
// worker may also report an observation about himself.
class WorkerStore
{
public:
    explicit WorkerStore(LocalDatabase &db)
        : m_db(db)
    {}

    // --- Workers ---
    // The branch's non-deleted workers, active first, then by full name.
    QList<WorkerDetails> getWorkers(const QString &branchId, bool includeRetired);
    QString createWorker(const QString &branchId, const WorkerInput &input);
    void updateWorker(const QString &userId, const WorkerInput &input);
    QString createQuickWorker(const QString &branchId, const QuickWorkerInput &input);
    // No effect for an id that matches no user.
    void retireWorker(const QString &userId, const QString &reason);

    // --- Documents ---
    // Live documents by type, newest first within a type.
    QList<WorkerDocument> getWorkerDocuments(const QString &userId);
    // Records an archived PDF; the file itself is not touched.
    QString addWorkerDocument(const QString &userId, const QString &documentType,
                              const QString &filePath, const QString &documentNumber = QString(),
                              const QString &notes = QString());
    void deleteWorkerDocument(const QString &documentId);

    // --- Observations ---
    QString addWorkerObservation(const QString &userId, const QString &message);
    // Pending first, then attended; newest first within each group.
    QList<WorkerObservation> getWorkerObservations(const QString &branchId,
                                                   bool includeAttended = true);
    // No effect for an id that matches no observation.
    void attendWorkerObservation(const QString &observationId, const QString &response);

private:
    LocalDatabase &m_db;
};

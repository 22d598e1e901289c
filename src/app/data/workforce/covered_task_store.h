#pragma once

#include "models/covered_task_catalog_item.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class LocalDatabase;
class Connection;

// One required task of a work order and who, among the given people, is
// enabled to cover it.
struct TaskCoverage
{
    QString taskId;
    QString code;        // upper case
    QString name;        // upper case
    bool covered = false; // true exactly when workers is not empty
    QStringList workers;  // distinct upper-case full names, sorted by code units
};

// A branch's catalog of covered tasks (the critical tasks a worker must be
// enabled for and a work order may require), the set of tasks each worker is
// enabled for, the set each work order requires, and the coverage of a work
// order by the people programmed on it.
//
// Codes are kept in their normal form (services/covered_task_codes.h). Lists of
// tasks come in catalog order: the code's leading number, then the code and the
// name without regard to case. Rows are never deleted: a task or a link is
// retired by setting deleted_at. Every write runs in one transaction, or joins
// the caller's when one is open, with its audit and sync-queue rows.
class CoveredTaskStore
{
public:
    explicit CoveredTaskStore(LocalDatabase &db)
        : m_db(db)
    {}

    // --- Catalog ---
    // The branch's live tasks; a non-blank query keeps those whose code, name,
    // description, procedures or knowledge holds it, without regard to case
    // (accented letters included). The query is matched literally.
    QList<CoveredTaskCatalogItem> getCoveredTaskCatalog(const QString &branchId,
                                                        const QString &query = QString());
    // Catalog writes are reserved to those who manage the branch.
    QString createCoveredTaskCatalogItem(const QString &branchId, const QString &code,
                                         const QString &name, const QString &description,
                                         const QString &procedures, const QString &knowledge);
    void updateCoveredTaskCatalogItem(const QString &id, const QString &code, const QString &name,
                                      const QString &description, const QString &procedures,
                                      const QString &knowledge);
    // No effect for a task that is not live.
    void deleteCoveredTaskCatalogItem(const QString &id);
    // Edits the live task of the branch with this code, or creates one; true
    // when it created. A text given as none (a column the workbook lacks)
    // keeps the stored value on an edit and is empty on a new task; an empty
    // text clears it.
    bool upsertCoveredTaskCatalogItem(const QString &branchId, const QString &code,
                                      const QString &name,
                                      const std::optional<QString> &description,
                                      const std::optional<QString> &procedures,
                                      const std::optional<QString> &knowledge);

    // Copies into the branch every task of the base catalog it never had (live
    // or retired, under any spelling of its code), in one transaction. Returns
    // the number inserted; 0 for a branch that is not live. Seeded rows carry a
    // fixed early time, so an edit of a base task made anywhere is newer.
    int ensureDefaultCoveredTaskCatalog(const QString &branchId);
    static QString seedRowTime();

    // Brings stored codes to their normal form and merges live tasks of a branch
    // whose codes normalise alike (see the schema pass of the same name).
    int normalizeCoveredTaskCatalogCodes(bool withinTransaction = false);

    // --- Worker sets ---
    QSet<QString> getWorkerCoveredTaskIds(const QString &userId);
    QList<CoveredTaskCatalogItem> getWorkerCoveredTasks(const QString &userId);
    // Makes the given task ids the worker's set, writing only the difference.
    // Reserved to those who manage the branch.
    void saveWorkerCoveredTasks(const QString &branchId, const QSet<QString> &taskIds,
                                const QString &userId);

    // --- Work-order sets ---
    QSet<QString> getWorkOrderRequiredTaskIds(const QString &workOrderId);
    QList<CoveredTaskCatalogItem> getWorkOrderRequiredTasks(const QString &workOrderId);
    // source: "MANUAL", "PDF" or "PDF_REVISADO"; links that stay keep theirs.
    void saveWorkOrderRequiredTasks(const QString &branchId, const QString &source,
                                    const QSet<QString> &taskIds, const QString &workOrderId);
    // Ids of the branch's live tasks for the given codes, in any spelling.
    QSet<QString> taskIdsForCatalogCodes(const QString &branchId, const QStringList &codes);

    // --- Coverage ---
    QList<TaskCoverage> getTaskCoverageForWorkOrder(const QString &workOrderId,
                                                    const QStringList &userIds);
    // Required tasks of the programme's work orders that none of the people
    // programmed on that work order covers, summed over the work orders.
    int getMissingTaskCoverageCountForProgram(const QString &programId);

private:
    QString insertTask(const QString &branchId, const QString &code, const QString &name,
                       const QString &description, const QString &procedures,
                       const QString &knowledge, const QString &time);
    void updateTask(const QString &id, const QString &code, const QString &name,
                    const QString &description, const QString &procedures,
                    const QString &knowledge);

    LocalDatabase &m_db;
};

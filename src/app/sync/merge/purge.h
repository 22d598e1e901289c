#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class LocalDatabase;

// The super administrator's purges: one company with everything under it, or
// all operational data. Both delete in one transaction, children first, raise
// the data generation, record the request id (so a repeated request is
// recognised) and delete the files of the deleted rows after the commit, only
// inside the file archive. Neither writes audit or change-queue rows.
class PurgeService
{
public:
    explicit PurgeService(LocalDatabase &db);

    // A null requestId records nothing.
    void purgeCompany(const QString &companyId, const QString &requestId = QString());
    void purgeAllOperationalData(const QString &requestId = QString());

    // The generation recorded for a request already executed for this target
    // (a null companyId: everything); none when there is no record. RuleError
    // "LA SOLICITUD DE LIMPIEZA NO COINCIDE CON SU DESTINO." when the record
    // names another target.
    std::optional<qint64> completedPurgeGeneration(const QString &requestId,
                                                   const QString &companyId);

    // The client's request id for a purge of companyId (null: everything), the
    // same one until confirmPurgeRequest clears it.
    QString pendingPurgeRequestId(const QString &companyId);
    void confirmPurgeRequest(const QString &requestId, const QString &companyId);

    void bumpDataGeneration();
    void recordPurgeCompletion(const QString &requestId, const QString &companyId);
    static void deleteFileIfOwned(const QString &path);

private:
    void requireSuperAdmin();
    qint64 dataGeneration();

    LocalDatabase &m_db;
};

#pragma once

#include "models/work_order_evidence.h"

#include <QList>
#include <QString>
#include <QVariantMap>

class LocalDatabase;

// Evidence photos of work orders: the stamped image, the original it was
// stamped from and the stamped data. Field users of the order change their own
// photos with the create permission and others' with the edit or delete one;
// administrators never change evidence.
class EvidenceStore
{
public:
    explicit EvidenceStore(LocalDatabase &db)
        : m_db(db)
    {}

    // Live rows of the order (of one day when given), newest capture first,
    // with created_by_name, order_label, order_title and order_location.
    QList<QVariantMap> getWorkOrderEvidence(const QString &workOrderId,
                                            const QString &dayDate = QString());
    bool canEditWorkOrderEvidence(const QString &evidenceId, bool deleting = false);
    QString createWorkOrderEvidence(const QString &workOrderId, const QString &phase,
                                    const QString &filePath, const QString &originalFilePath,
                                    const QString &notes, int quarterTurns,
                                    const EvidenceStamp &stamp);
    // Refused with a "CAMBIÓ" message when the row's updated_at is not the one
    // the caller read.
    void updateWorkOrderEvidence(const QString &evidenceId, const QString &expectedUpdatedAt,
                                 const QString &filePath, const QString &originalFilePath,
                                 const QString &notes, int quarterTurns,
                                 const EvidenceStamp &stamp);
    void deleteWorkOrderEvidence(const QString &evidenceId, const QString &expectedUpdatedAt);

private:
    void requireEvidenceCreation(const QString &workOrderId);

    LocalDatabase &m_db;
};

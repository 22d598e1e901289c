#pragma once

#include "models/app_user.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>

class LocalDatabase;

// What the sync service and the chat lane ask of the other sync and business
// operations (node settings, snapshot export, merge, sign-in, purges, the
// crew-change decision, the weekly vehicle checklist). The service and the
// chat lane reach them only through this class, so each is wired in one place.
class SyncServerBackend
{
public:
    using Json = nlohmann::ordered_json;

    explicit SyncServerBackend(LocalDatabase &db);

    // --- Node settings and history ---
    QString nodeMode();
    void setNodeMode(const QString &mode);
    // The expected link code: pairing_code, or the configured fallback code
    // while the setting is absent.
    QString pairingCode();
    int serverPort();
    QString deviceName();
    QString deviceId();
    qint64 dataGeneration();
    void confirmLocalSync();
    void addSyncHistory(const QString &direction, const QString &message, const QString &peer,
                        const QString &status, qint64 recordsSent = 0, qint64 recordsReceived = 0);

    // --- Snapshot and file references ---
    Json exportSyncSnapshot();
    // The snapshot's JSON text appended to out (exportSyncSnapshot().dump()),
    // and the number of rows written; visit sees every row once written.
    qint64 encodeSyncSnapshot(std::string &out, const EncodedRowVisitor &visit = {});
    // Its parts, read in the caller's read transaction (see
    // SnapshotExport::encodeSyncSnapshotHead and encodeSyncTable).
    std::string encodeSyncSnapshotHead(qint64 recordCount);
    qint64 encodeSyncTable(size_t tableIndex, std::string &out,
                           const EncodedRowVisitor &visit = {});
    static qint64 snapshotRecordCount(const Json &snapshot);
    QList<SyncFileReference> getSyncFileReferences();
    // Only those held in the named tables (see SnapshotExport::syncFileTables).
    QList<SyncFileReference> getSyncFileReferences(const QStringList &tables);
    // Only the rows changed since given counts (see SnapshotExport).
    QList<SyncFileReference> getSyncFileReferences(const QStringList &tables,
                                                   const QHash<QString, quint64> &changedSince);
    std::optional<QString> getSyncFilePath(const QString &kind, const QString &id);
    void setSyncFilePath(const QString &kind, const QString &id, const QString &path);
    // Whether this node holds the row of a file's entity, whatever its file
    // column holds; a warehouse photo's when its catalog item's list of
    // photos reaches its index (a photo under any other index awaits a row,
    // as the files of entities not held do).
    bool holdsSyncFileEntity(const QString &kind, const QString &id);
    // The most photos a catalog item's list names.
    static constexpr qint64 kMaxPhotosPerItem = 10;
    // The portable form of one stored file reference ("" for a blank one, a
    // marker unchanged, else the marker of kind, id and the path's file name).
    static QString syncFileMarker(const QString &kind, const QString &id, const QString &path);

    // --- Merge ---
    int mergeRemoteSnapshot(const Json &snapshot, bool canonical = false);
    // A plain merge of a snapshot read with rows left out (see
    // SnapshotMerge::HeldRows).
    int mergeRemoteSnapshot(const Json &snapshot, const SnapshotMerge::HeldRows &held);
    // Merges one row object of a synced table; true when it was written. Runs
    // inside the caller's transaction.
    bool mergeSyncRow(const QString &table, const Json &row, bool force, bool canonical);
    static bool chatMutationWindowOpen(const QVariant &receivedAt);

    // --- Users ---
    std::optional<AppUser> getActiveUserById(const QString &userId);
    bool verifySuperAdminPassword(const QString &password);

    // --- Purges ---
    // The generation recorded for a request already carried out for the same
    // target (companyId null for everything); nothing when there is no record.
    // RuleError when it was carried out for another target.
    std::optional<qint64> completedPurgeGeneration(const QString &requestId,
                                                   const QString &companyId);
    void purgeAllOperationalData(const QString &requestId);
    void purgeCompany(const QString &companyId, const QString &requestId);

    // --- Operations of the field subsystems ---
    void respondValidatedCrewChange(bool approve, const QString &requestId,
                                    const QString &response);
    // converterProgram: the LibreOffice program (empty: the one on the PATH).
    QByteArray buildVehiclePreoperationalWeekPdfBytes(const QString &dayDate,
                                                      const QString &vehicleId,
                                                      const QString &converterProgram = QString());

private:
    LocalDatabase &m_db;
};

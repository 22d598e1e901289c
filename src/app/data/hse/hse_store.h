#pragma once

// Vehicle pre-operational records (the driver's daily checklist inside a work
// order), the association of the pre-operational format to warehouse assets,
// the HSE review of the records (signature and observations), and the HSE
// records of a branch with their assignments. Uses only the store it was
// built over, so it also serves on a worker thread's own LocalDatabase.

#include "data/sqlite.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>

class LocalDatabase;
struct AppUser;

// Answers of a checklist: item key ("1.1" … "10.9") -> answer code.
using PreoperationalChecks = QMap<QString, QString>;

// One finding of a record: the item key, what was found, the action taken and
// who is responsible (the last two may be empty).
struct PreoperationalFinding
{
    QString item;
    QString observation;
    QString action;
    QString responsible;
};

// What a review card shows of a record (see getVehiclePreoperationalReviewRows
// for the meaning of each value; texts NULL in the store are null strings).
struct VehiclePreoperationalReviewItem
{
    QString id;
    QString vehicleId;
    QString dayDate;
    QString status;
    QString result;
    QString templateCode;
    QString vehicleCode;
    QString vehicleName;
    QString workOrderNumber;
    QString driverName;
    bool hseSigned = false;
    int hseNoteCount = 0;

    // The same values as a review row, for the helpers and dialogs that read rows.
    Row toRow() const;
};
Q_DECLARE_TYPEINFO(VehiclePreoperationalReviewItem, Q_RELOCATABLE_TYPE);

// What the creation dialog of the records page hands to the store.
struct HseRecordInput
{
    QString branchId;
    QString recordType;
    QString title;
    QVariantMap content;
    QString workOrderId;    // null: none
    QString attachmentPath; // null: none
    QString scheduledAt;    // null: none
    QStringList assigneeIds;
};

class HseStore
{
public:
    explicit HseStore(LocalDatabase &db)
        : m_db(db)
    {}

    static inline const QString kEntityType = QStringLiteral("VEHICLE_PREOPERATIONAL");
    static inline const QString kFormatName = QStringLiteral("PREOPERACIONAL DE VEHÍCULO");

    // --- Pre-operational records ---------------------------------------------
    bool isWorkOrderDriver(const QString &workOrderId);
    // Catalog rows of the vehicles programmed to the acting user in that order and day.
    QList<Row> getAssignedVehicles(const QString &workOrderId, const QString &dayDate);
    QList<Row> getVehiclePreoperationals(const QString &workOrderId);
    std::optional<Row> getVehiclePreoperationalById(const QString &id);
    bool hasAssetPreoperational(const QString &assetId);
    bool canEditVehiclePreoperational(const QString &id);
    bool canCloseVehiclePreoperational(const QString &id);

    QString saveVehiclePreoperational(const QString &workOrderId, const QString &vehicleId,
                                      const QString &dayDate, double odometerInitial,
                                      const PreoperationalChecks &checks,
                                      const QList<PreoperationalFinding> &findings,
                                      const QString &notes);
    // odometerFinal is given for a CLOSED record; without it the stored one stays.
    void updateVehiclePreoperational(const QString &id, double odometerInitial,
                                     std::optional<double> odometerFinal,
                                     const PreoperationalChecks &checks,
                                     const QList<PreoperationalFinding> &findings,
                                     const QString &notes);
    void closeVehiclePreoperational(const QString &id, double odometerFinal,
                                    const nlohmann::ordered_json &signature, const QString &notes);
    void deleteVehiclePreoperational(const QString &id);

    // Whether any answer is an issue: "NO" on a yes/no item, "R" or "M" elsewhere.
    static bool hasIssues(const PreoperationalChecks &checks);

    // --- Association of the format to assets -----------------------------------
    QList<Row> getPreoperationalAssets(const QString &branchId, const QString &query);
    void associateAssetPreoperational(const QString &assetId,
                                      const QString &format = QStringLiteral("VEHICLE_WEEKLY_V1"));
    void removeAssetPreoperational(const QString &assetId);

    // --- HSE review -------------------------------------------------------------
    QList<Row> getVehiclePreoperationalsForBranch(const QString &branchId, const QString &query);
    // The same records, search and order with only what a review card shows:
    // id, vehicle_id, day_date, status, result, template_code, vehicle_code
    // (else the record's label), vehicle_name, work_order_number (the number at
    // creation, else the order's official number, else its internal code),
    // driver_name, hse_signed (0/1) and hse_note_count (0 when the notes do not
    // read as a list).
    QList<Row> getVehiclePreoperationalReviewRows(const QString &branchId, const QString &query);
    // The same list as typed items: what the review page reads. Repeated
    // texts (the day, the driver, the vehicle) share one string.
    QList<VehiclePreoperationalReviewItem> getVehiclePreoperationalReviewItems(
        const QString &branchId, const QString &query);
    bool canHseReviewVehiclePreoperational(const QString &id);
    // The same right for every record of a branch, read once for a whole list.
    bool canHseReviewBranch(const QString &branchId);
    void signVehiclePreoperationalAsHse(const QString &id, const nlohmann::ordered_json &strokes);
    void addVehiclePreoperationalHseObservation(const QString &id, const QString &message,
                                                const QString &recipient);
    // Live records of one vehicle from the Monday (yyyy-MM-dd) to the Sunday after it.
    QList<Row> getVehiclePreoperationalsForVehicleWeek(const QString &vehicleId,
                                                       const QString &monday);

    // --- HSE records -----------------------------------------------------------
    // Live records of the branch, newest first (by schedule, else creation);
    // with a limit, only that many of the newest.
    QList<Row> getHseRecords(const QString &branchId, const QString &recordType = QString(),
                             int limit = -1);
    // How many live records the branch holds.
    int countHseRecords(const QString &branchId);
    std::optional<Row> getHseAssignment(const QString &recordId, const QString &userId);
    // The user's assignments of the branch's records, by record id: one query for a list.
    QHash<QString, Row> getHseAssignmentsOfUser(const QString &branchId, const QString &userId);
    void completeHseAssignment(const QString &recordId, const QString &userId);
    QString createHseRecord(const HseRecordInput &input);

private:
    std::optional<AppUser> activeActor();
    bool reviewsBranch(const std::optional<AppUser> &actor, const QString &branchId);
    void requirePreoperationalManager(const QString &branchId);
    void validateContent(const PreoperationalChecks &checks,
                         const QList<PreoperationalFinding> &findings, const QString &notes);
    Row requireRecord(const QString &id);

    LocalDatabase &m_db;
};

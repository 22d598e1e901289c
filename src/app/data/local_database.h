#pragma once

#include "base/errors.h"
#include "data/sqlite.h"
#include "models/app_user.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

struct AuditLog;
class AuthStore;
class OrganizationStore;
class WorkerStore;
class JobStructureStore;
class NodeSettingsStore;
class ChatLaneStore;
class ChatStore;
class WarehouseCatalogStore;
class WarehouseRequestStore;
class WarehouseEquipmentStore;
class CrewStore;
class PersonnelActivityStore;
class InspectionRouteStore;
class ProgrammingStore;
class WorkOrderStore;
class DailyReportStore;
class CrewChangeStore;
class OperationFeedStore;
class EvidenceStore;
class DeliverableStore;
class WorkScheduleStore;
class CoveredTaskStore;
class AnnouncementStore;
class HseStore;
class AdminReviewStore;

// What a store on another thread needs to open the same file as a given one:
// the file and the signed-in user who acts in its writes. Plain values, taken
// on the thread that owns the store and copied to the other thread.
struct StoreOrigin
{
    QString databasePath;
    std::optional<AppUser> currentUser;
};

// The process-wide store: the one SQLite connection, the signed-in user, the
// helpers every operation uses, settings, the audit trail and the change queue.
// Each feature's operations live in a small store class reached through an
// accessor below (db.organization(), db.workers(), ...).
//
// A thread other than the UI thread never touches instance(): it opens a store
// of its own on the same file (openThreadStore) and hands that to the store
// classes, which use only the LocalDatabase they were given.
class LocalDatabase
{
public:
    static LocalDatabase &instance();
    ~LocalDatabase();
    LocalDatabase(const LocalDatabase &) = delete;
    LocalDatabase &operator=(const LocalDatabase &) = delete;

    // The file and signed-in user of this open store; RuleError "La base local
    // no ha sido inicializada." when it is closed.
    StoreOrigin origin() const;
    // A store for the calling thread alone: its own connection to the origin's
    // file (WAL, foreign keys, busy time-out; the schema is already there) and
    // the origin's signed-in user as the actor of its writes. It is used and
    // destroyed on the thread that opened it.
    static std::unique_ptr<LocalDatabase> openThreadStore(const StoreOrigin &origin);

    // Opens <data dir>/vekaro.db and brings it to the current schema. Does
    // nothing when already open.
    void initialize();
    bool isOpen() const { return m_connection.isOpen(); }

    // The open connection; raises RuleError "La base local no ha sido
    // inicializada." before initialize().
    Connection &db();

    // The folder that holds vekaro.db and files/: VEKARO_DATA_DIR, else
    // <documents>/Vekaro.
    static QString dataDirectory();
    // The file archive beside the database.
    static QString archiveDirectory();
    static QString databasePath();

    // Test seams: open a fresh store in a folder (closing any other), and close it.
    static LocalDatabase &openForTesting(const QString &dataDir);
    static void resetForTesting();

    // --- Feature stores (each defined in its own source file) ---
    AuthStore auth();
    OrganizationStore organization();
    WorkerStore workers();
    JobStructureStore jobStructure();
    NodeSettingsStore nodeSettings();
    ChatLaneStore chatLane();
    ChatStore chat();
    WarehouseCatalogStore warehouseCatalog();
    WarehouseRequestStore warehouseRequests();
    WarehouseEquipmentStore warehouseEquipment();
    CrewStore crews();
    PersonnelActivityStore personnelActivities();
    InspectionRouteStore inspectionRoutes();
    ProgrammingStore programming();
    WorkOrderStore workOrders();
    DailyReportStore dailyReports();
    CrewChangeStore crewChanges();
    OperationFeedStore operationFeed();
    EvidenceStore evidence();
    DeliverableStore deliverables();
    WorkScheduleStore workSchedule();
    CoveredTaskStore coveredTasks();
    AnnouncementStore announcements();
    HseStore hse();
    AdminReviewStore adminReviews();

    // --- Signed-in user ---
    const std::optional<AppUser> &currentUser() const { return m_currentUser; }
    void setCurrentUser(std::optional<AppUser> user) { m_currentUser = std::move(user); }
    // The actor of writes: the signed-in user, else the built-in super administrator.
    QString actorId() const;
    QString actorName() const;

    // --- Helpers ---
    // The current UTC time: ISO-8601 with milliseconds and microseconds.
    static QString now();
    // A time in the stored form: milliseconds, then microseconds only when not zero.
    static QString formatTimestamp(qint64 microsSinceEpoch);
    static QString newId();
    static QString upper(const QString &text);
    static QString nullIfBlank(const QString &text);
    static QString upperOrNull(const QString &text);
    static Row rowToMap(const Statement &statement) { return statement.row(); }
    QStringList stringColumn(const QString &sql, const QVariantList &args, const QString &column);
    void ensureColumn(const QString &table, const QString &definition);

    // --- Settings ---
    QString readSetting(const QString &key);
    void writeSetting(const QString &key, const QString &value);
    bool isMasterNode();

    // --- Audit and change queue ---
    void audit(const QString &action, const QString &description, const QString &entityId,
               const QString &entityType, const QString &previousValue = QString(),
               const QString &newValue = QString());
    void queue(const QString &entityType, const QString &entityId, const QString &operation);
    QList<AuditLog> getAuditLogs(const QString &branchId = QString());

private:
    LocalDatabase() = default;
    void runSchemaChain();

    Connection m_connection;
    std::optional<AppUser> m_currentUser;
};

// Deletes a file only when it lies inside the file archive; never raises.
void deleteOwnedVekaroFile(const QString &path);
// True when the path, once resolved, lies inside the archive folder.
bool isInsideArchive(const QString &path);

#pragma once

#include "data/errors.h"
#include "data/sqlite.h"
#include "models/app_user.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

struct AuditLog;
class AuthStore;
class OrganizationStore;
class WorkerStore;
class JobStructureStore;
class NodeSettingsStore;
class ChatLaneStore;
class ChatStore;

// The process-wide store: the one SQLite connection, the signed-in user, the
// helpers every operation uses, settings, the audit trail and the change queue.
// Each feature's operations live in a small store class reached through an
// accessor below (db.organization(), db.workers(), ...).
class LocalDatabase
{
public:
    static LocalDatabase &instance();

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

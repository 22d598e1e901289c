#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/passwords.h"
#include "data/schema/schema_chain.h"

namespace schema {

void createBaseSchema(LocalDatabase &db)
{
    Connection &c = db.db();
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS companies (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        nit TEXT,
        is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0,1)),
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        version INTEGER NOT NULL DEFAULT 1,
        sync_status TEXT NOT NULL DEFAULT 'PENDING',
        deleted_at TEXT
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS branches (
        id TEXT PRIMARY KEY,
        company_id TEXT NOT NULL REFERENCES companies(id),
        name TEXT NOT NULL,
        city TEXT,
        primary_admin_user_id TEXT,
        is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0,1)),
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        version INTEGER NOT NULL DEFAULT 1,
        sync_status TEXT NOT NULL DEFAULT 'PENDING',
        deleted_at TEXT
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS users (
        id TEXT PRIMARY KEY,
        company_id TEXT REFERENCES companies(id),
        branch_id TEXT REFERENCES branches(id),
        full_name TEXT NOT NULL,
        username TEXT NOT NULL UNIQUE,
        role TEXT NOT NULL,
        is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0,1)),
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        version INTEGER NOT NULL DEFAULT 1,
        sync_status TEXT NOT NULL DEFAULT 'PENDING',
        deleted_at TEXT
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS audit_logs (
        id TEXT PRIMARY KEY,
        actor_user_id TEXT NOT NULL,
        actor_name TEXT NOT NULL,
        action TEXT NOT NULL,
        entity_type TEXT NOT NULL,
        entity_id TEXT NOT NULL,
        description TEXT NOT NULL,
        previous_value TEXT,
        new_value TEXT,
        created_at TEXT NOT NULL,
        sync_status TEXT NOT NULL DEFAULT 'PENDING'
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS sync_queue (
        id TEXT PRIMARY KEY,
        entity_type TEXT NOT NULL,
        entity_id TEXT NOT NULL,
        operation TEXT NOT NULL,
        payload TEXT,
        status TEXT NOT NULL DEFAULT 'PENDING',
        attempts INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL,
        last_attempt_at TEXT,
        error_message TEXT
    );)"));
}

void migrateLegacySchema(LocalDatabase &db)
{
    for (const char *column :
         {"address TEXT", "phone TEXT", "email TEXT", "logo_path TEXT", "arl TEXT"})
        db.ensureColumn(QStringLiteral("companies"), QString::fromLatin1(column));
    for (const char *column : {"address TEXT", "phone TEXT", "email TEXT"})
        db.ensureColumn(QStringLiteral("branches"), QString::fromLatin1(column));
    for (const char *column : {"identity_number TEXT",
                               "password_hash TEXT",
                               "password_salt TEXT",
                               "must_change_password INTEGER NOT NULL DEFAULT 1",
                               "email TEXT",
                               "phone TEXT",
                               "address TEXT",
                               "birth_date TEXT",
                               "sex TEXT",
                               "blood_type TEXT",
                               "hire_date TEXT",
                               "contract_type TEXT",
                               "eps TEXT",
                               "arl TEXT",
                               "emergency_name TEXT",
                               "emergency_phone TEXT",
                               "job_role_id TEXT",
                               "area_code TEXT",
                               "photo_path TEXT",
                               "employment_status TEXT NOT NULL DEFAULT 'ACTIVE'"})
        db.ensureColumn(QStringLiteral("users"), QString::fromLatin1(column));

    Connection &c = db.db();
    // Only rows that may still need a fix are read: a current file has none, and
    // reading every user at every start is what made this step slow. The filter
    // keeps every row whose identity number could trim to nothing (it has no
    // letter or digit); the exact rule is applied below.
    const QList<Row> users = c.query(QStringLiteral(
        "SELECT id, username, identity_number, password_hash, password_salt, role FROM users "
        "WHERE password_hash IS NULL OR password_hash = '' OR identity_number IS NULL "
        "OR identity_number NOT GLOB '*[0-9A-Za-z]*'"));
    for (const Row &user : users) {
        QString username = user.value(QStringLiteral("username")).toString();
        const QString identity = user.value(QStringLiteral("identity_number")).toString().trimmed();
        const QString id = user.value(QStringLiteral("id")).toString();
        if (identity.isEmpty() && !username.isEmpty())
            c.execute(QStringLiteral("UPDATE users SET identity_number = ? WHERE id = ?"),
                      {username, id});
        if (user.value(QStringLiteral("password_hash")).toString().isEmpty()) {
            const QString password = username.isEmpty()
                                         ? InstallationConfig::current().legacyTemporaryPassword
                                         : username;
            const QString salt = passwords::newSalt();
            const bool superAdmin =
                user.value(QStringLiteral("role")).toString() == QLatin1String("SUPER_ADMIN");
            c.execute(QStringLiteral("UPDATE users SET password_salt = ?, password_hash = ?, "
                                     "must_change_password = ? WHERE id = ?"),
                      {salt, passwords::hash(salt, password, passwords::Cost::Initial), superAdmin ? 0 : 1, id});
        }
    }
}

} // namespace schema

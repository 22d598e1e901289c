#pragma once

// The start shared by every benchmark program: a Qt application, the
// installation values (VEKARO_INSTALLATION_CONFIG, or the tests' fixture in the
// source tree), then the benchmarks named on the command line. Also the few
// rows most programs seed their own store with.

#include "data/installation_config.h"
#include "data/local_database.h"
#include "sync/wire/sync_tables.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <functional>
#include <string>
#include <type_traits>

namespace bench_support {

// Whether the program closes the store the benchmarks left open before it ends.
enum class AtExit { LeaveStore, CloseStore };

// The installation values every benchmark program takes:
// VEKARO_INSTALLATION_CONFIG, or the tests' fixture in the source tree.
inline void useBenchInstallationConfig()
{
    QString config = qEnvironmentVariable("VEKARO_INSTALLATION_CONFIG");
    if (config.isEmpty())
        config = QStringLiteral(VEKARO_BENCH_INSTALLATION_CONFIG);
    InstallationConfig::setCurrent(InstallationConfig::load(config));
}

// A copy holding only `rows` audit rows (a wide table with no foreign keys,
// the largest of a real copy), ids "<idPrefix><n>", every other table empty.
inline nlohmann::ordered_json auditRowsSnapshot(const std::string &idPrefix, int rows,
                                                const char *syncStatus)
{
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (int i = 0; i < rows; ++i) {
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        row["id"] = idPrefix + std::to_string(i);
        row["actor_user_id"] = "user-" + std::to_string(i % 97);
        row["actor_name"] = "PERSONA " + std::to_string(i % 97);
        row["action"] = "UPDATE";
        row["entity_type"] = "WORK_ORDER";
        row["entity_id"] = "wo-" + std::to_string(i % 1013);
        row["description"] = "Actualizó la orden de trabajo " + std::to_string(i) + ".";
        row["previous_value"] = nullptr;
        row["new_value"] = "EN EJECUCIÓN";
        row["created_at"] = "2026-03-01T10:00:00.000Z";
        row["sync_status"] = syncStatus;
        lines.push_back(std::move(row));
    }
    nlohmann::ordered_json tables = nlohmann::ordered_json::object();
    for (const QString &table : syncTableNames())
        tables[table.toStdString()] = nlohmann::ordered_json::array();
    tables["audit_logs"] = std::move(lines);
    nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
    snapshot["dataGeneration"] = 1;
    snapshot["tables"] = std::move(tables);
    return snapshot;
}

// Runs the benchmarks named on the command line inside an `Application`
// (QCoreApplication, or QApplication for the programs that build pages: those
// run on the offscreen platform unless one is named). `prepare`, when given,
// fills the store before the first benchmark; `cleanup`, when given, runs after
// the benchmarks while the application still exists (programs that started
// processes end them there).
template <typename Application>
int runIn(int argc, char **argv, AtExit atExit, const std::function<void()> &prepare,
          const std::function<void()> &cleanup)
{
    if constexpr (!std::is_same_v<Application, QCoreApplication>) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    Application app(argc, argv);
    useBenchInstallationConfig();
    if (prepare)
        prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (atExit == AtExit::CloseStore)
        LocalDatabase::resetForTesting();
    if (cleanup)
        cleanup();
    return 0;
}

inline int runBenchmarks(int argc, char **argv, AtExit atExit,
                         const std::function<void()> &cleanup = {})
{
    return runIn<QCoreApplication>(argc, argv, atExit, {}, cleanup);
}

// The program's store, opened in a temporary folder kept until the program
// ends and filled by `seed` the first time it is asked for; later calls
// return it as it is.
inline LocalDatabase &seededStore(const std::function<void(LocalDatabase &)> &seed)
{
    static QTemporaryDir folder;
    static LocalDatabase *store = nullptr;
    if (!store) {
        store = &LocalDatabase::openForTesting(folder.path());
        seed(*store);
    }
    return *store;
}

// The page benchmarks: the store is seeded before the first benchmark and
// closed at the end.
template <typename Application>
int runPageBenchmarks(int argc, char **argv, void (*seed)(LocalDatabase &))
{
    return runIn<Application>(argc, argv, AtExit::CloseStore, [seed] { seededStore(seed); }, {});
}

// A store opened in `folder` from a copy of a file seeded once and kept in the
// system's temporary folder under `key` (name there what the seed holds, so
// that a changed seed makes a new file). The first program to ask seeds it in
// a folder of its own and moves it into place, so runs side by side never see
// half a file; later runs only copy it.
inline LocalDatabase &openCachedStore(const QString &key, const QString &folder,
                                      const std::function<void(LocalDatabase &)> &seed)
{
    const QString cached = QDir::temp().filePath(QStringLiteral("vekaro-bench-") + key);
    const QString file = QStringLiteral("vekaro.db");
    if (!QFileInfo::exists(QDir(cached).filePath(file))) {
        QTemporaryDir building(QDir::temp().filePath(QStringLiteral("vekaro-bench-seeding-XXXXXX")));
        building.setAutoRemove(true);
        seed(LocalDatabase::openForTesting(building.path()));
        // Closing checkpoints the journal into the file.
        LocalDatabase::resetForTesting();
        QDir().rename(building.path(), cached);
    }
    QFile::remove(QDir(folder).filePath(file));
    QFile::copy(QDir(cached).filePath(file), QDir(folder).filePath(file));
    return LocalDatabase::openForTesting(folder);
}

// One prepared insert run again for every row.
class Insert
{
public:
    Insert(Connection &c, const QString &sql)
        : m_statement(c, sql)
    {}
    void operator()(const QVariantList &values)
    {
        m_statement.reset();
        m_statement.bindAll(values);
        m_statement.execute();
    }

private:
    Statement m_statement;
};

inline void insertCompany(Connection &c, const QString &id, const QString &name, const QString &at)
{
    c.execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, updated_at, "
                             "updated_by) VALUES (?, ?, ?, 'x', ?, 'x')"),
              {id, name, at, at});
}

inline void insertBranch(Connection &c, const QString &id, const QString &companyId,
                         const QString &name, const QString &at)
{
    c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, created_by, "
                             "updated_at, updated_by) VALUES (?, ?, ?, ?, 'x', ?, 'x')"),
              {id, companyId, name, at, at});
}

inline void insertCrewType(Connection &c, const QString &id, const QString &branchId,
                           const QString &name, const QString &at)
{
    c.execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, created_by, "
                             "updated_at, updated_by) VALUES (?, ?, ?, ?, 'x', ?, 'x')"),
              {id, branchId, name, at, at});
}

// The company "company-1" (ACME), its branch `branchId` (NORTE) and the
// branch's crew type "type-1" (BÁSICA), as the crew benchmarks start.
inline void insertCrewBranch(Connection &c, const QString &branchId, const QString &at)
{
    insertCompany(c, QStringLiteral("company-1"), QStringLiteral("ACME"), at);
    insertBranch(c, branchId, QStringLiteral("company-1"), QStringLiteral("NORTE"), at);
    insertCrewType(c, QStringLiteral("type-1"), branchId, QStringLiteral("BÁSICA"), at);
}

// Workers of one company: add(id, branch, full name, user name, time).
class WorkerInsert
{
public:
    WorkerInsert(Connection &c, const QString &companyId)
        : m_insert(c,
                   QStringLiteral("INSERT INTO users (id, company_id, branch_id, role, full_name, "
                                  "username, created_at, created_by, updated_at, updated_by) "
                                  "VALUES (?, ?, ?, 'WORKER', ?, ?, ?, 'x', ?, 'x')"))
        , m_companyId(companyId)
    {}
    void add(const QString &id, const QString &branchId, const QString &fullName,
             const QString &username, const QString &at)
    {
        m_insert({id, m_companyId, branchId, fullName, username, at, at});
    }

private:
    Insert m_insert;
    QString m_companyId;
};

// Crews of one crew type: add(id, branch, name, time).
class CrewInsert
{
public:
    CrewInsert(Connection &c, const QString &crewTypeId)
        : m_insert(c, QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, "
                                     "created_at, created_by, updated_at, updated_by) VALUES "
                                     "(?, ?, ?, ?, ?, 'x', ?, 'x')"))
        , m_crewTypeId(crewTypeId)
    {}
    void add(const QString &id, const QString &branchId, const QString &name, const QString &at)
    {
        m_insert({id, branchId, m_crewTypeId, name, at, at});
    }

private:
    Insert m_insert;
    QString m_crewTypeId;
};

} // namespace bench_support

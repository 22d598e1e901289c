// Kill -9 trials of a master's merge:
//
//   bench_merge_kill [trials] [rows]
//
// A helper process (this program with --merge) merges a client's upload into
// a master's store, as the master merges an upload, and is killed with SIGKILL
// at a random moment. The upload is the master's own copy of a branch in use
// with, in every trial, a dispatch on every request line, a newer edit of
// every work order and of every crew (so that the warehouse, work-order and
// crew rules run), plus `rows` new audit rows that give the merge its length.
// The store is then opened again and must hold either the whole merge with its
// history row or none of it. The moment of each kill is steered so that about
// as many trials end before the commit as after it. Prints how many trials
// ended before and after the commit and every torn one; ends with 1 when any
// trial left a torn store. 20 trials of 30,000 audit rows by default; the
// first, unkilled run measures how long a merge takes. The installation
// values come from VEKARO_INSTALLATION_CONFIG, else from the test fixture
// beside this source.

#include "bench_support.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "support/realistic_store.h"
#include "sync/client/client_exchange.h"
#include "sync/master/changes_answer.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

using Json = nlohmann::ordered_json;

QString peerOf(int trial)
{
    return QStringLiteral("PRUEBA %1").arg(trial);
}

std::string marker(int trial)
{
    return "trial-" + std::to_string(trial) + "-";
}

QString orderTitle(int trial)
{
    return QStringLiteral("OT DE LA PRUEBA %1").arg(trial);
}

QString crewName(int trial)
{
    return QStringLiteral("CUADRILLA DE LA PRUEBA %1").arg(trial);
}

// The master's copy as a client would upload it after a day of work: a
// dispatch of half a unit on every request line, every work order and crew
// edited later, and `rows` audit rows that only this trial writes.
Json upload(LocalDatabase &db, int trial, int rows)
{
    Json snapshot = SnapshotExport(db).exportSyncSnapshot();
    Json &tables = snapshot["tables"];
    const std::string stamp = LocalDatabase::now().toStdString();
    int n = 0;
    for (Json &line : tables["warehouse_request_items"]) {
        Json movements = Json::array();
        const auto stored = line.find("quantity_movements_json");
        if (stored != line.end() && stored->is_string())
            movements = Json::parse(stored->get<std::string>(), nullptr, false);
        if (!movements.is_array())
            movements = Json::array();
        movements.push_back(
            {{"id", marker(trial) + std::to_string(++n)}, {"kind", "DISPATCH"}, {"quantity", 0.5}});
        line["quantity_movements_json"] = movements.dump();
        line["updated_at"] = stamp;
    }
    for (const char *table : {"work_orders", "crews"}) {
        for (Json &row : tables[table]) {
            if (row.contains("version") && row["version"].is_number_integer())
                row["version"] = row["version"].get<std::int64_t>() + 1;
            row["updated_at"] = stamp;
            if (std::string(table) == "work_orders")
                row["title"] = orderTitle(trial).toStdString();
            else
                row["name"] = crewName(trial).toStdString();
        }
    }
    const Json audit = bench_support::auditRowsSnapshot(marker(trial), rows, "PENDING");
    Json &logs = tables["audit_logs"];
    for (const Json &row : audit["tables"]["audit_logs"])
        logs.push_back(row);
    return snapshot;
}

// The helper: builds the upload, says "listo", merges, says how long it took,
// then waits to be killed.
int mergeOnce(const QString &folder, int trial, int rows)
{
    LocalDatabase &db = LocalDatabase::openForTesting(folder);
    const Json snapshot = upload(db, trial, rows);
    std::printf("listo\n");
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    mergeClientSnapshot(db, snapshot, {}, peerOf(trial), rows);
    std::printf("fin %lld\n", clock.elapsed());
    std::fflush(stdout);
    QThread::sleep(60);
    return 0;
}

struct Found
{
    qint64 rows = 0;
    qint64 history = 0;
    qint64 lines = 0;      // request lines holding this trial's dispatch
    qint64 orders = 0;     // work orders with this trial's edit
    qint64 crews = 0;      // crews with this trial's edit
    QString integrity;
};

struct Expected
{
    qint64 lines = 0;
    qint64 orders = 0;
    qint64 crews = 0;
};

Found inspect(const QString &folder, int trial)
{
    LocalDatabase &db = LocalDatabase::openForTesting(folder);
    Connection &c = db.db();
    Found found;
    const QString like = QString::fromStdString(marker(trial)) + QLatin1Char('%');
    found.rows = c.scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs WHERE id LIKE ?"), {like})
                     .toLongLong();
    found.history = c.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_history WHERE peer = ?"),
                             {peerOf(trial)})
                        .toLongLong();
    found.lines = c.scalar(QStringLiteral("SELECT COUNT(*) FROM warehouse_request_items WHERE "
                                          "quantity_movements_json LIKE ?"),
                           {QStringLiteral("%\"") + like + QLatin1Char('"') + QLatin1Char('%')})
                      .toLongLong();
    found.orders =
        c.scalar(QStringLiteral("SELECT COUNT(*) FROM work_orders WHERE title = ?"), {orderTitle(trial)})
            .toLongLong();
    found.crews =
        c.scalar(QStringLiteral("SELECT COUNT(*) FROM crews WHERE name = ?"), {crewName(trial)})
            .toLongLong();
    found.integrity = c.scalar(QStringLiteral("PRAGMA integrity_check")).toString();
    LocalDatabase::resetForTesting();
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench_support::useBenchInstallationConfig();
    if (argc == 5 && qstrcmp(argv[1], "--merge") == 0)
        return mergeOnce(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    const int trials = argc > 1 ? std::atoi(argv[1]) : 20;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 30000;
    if (trials <= 0 || rows <= 0) {
        std::fprintf(stderr, "uso: %s [pruebas] [filas]\n", argv[0]);
        return 2;
    }
    QTemporaryDir folder;
    {
        LocalDatabase &db = LocalDatabase::openForTesting(folder.path());
        db.nodeSettings().setNodeMode(QStringLiteral("SERVER"));
        RealisticStore::seed(db);
        LocalDatabase::resetForTesting();
    }

    // Starts the helper on one trial and waits until its merge begins.
    const auto start = [&](QProcess &helper, int trial) {
        helper.setProgram(QCoreApplication::applicationFilePath());
        helper.setArguments({QStringLiteral("--merge"), folder.path(), QString::number(trial),
                             QString::number(rows)});
        helper.start();
        while (helper.waitForReadyRead(120000)) {
            while (helper.canReadLine()) {
                if (helper.readLine().trimmed() == "listo")
                    return true;
            }
        }
        return false;
    };
    // Waits for the helper's "fin <ms>" line; -1 when it never came.
    const auto finished = [](QProcess &helper) -> qint64 {
        while (helper.waitForReadyRead(120000)) {
            while (helper.canReadLine()) {
                const QByteArray line = helper.readLine().trimmed();
                if (line.startsWith("fin "))
                    return line.mid(4).toLongLong();
            }
        }
        return -1;
    };

    // Trial 0 runs to the end: it measures the merge and tells what a whole
    // merge leaves.
    qint64 mergeMs = 0;
    Expected expected;
    {
        QProcess helper;
        if (!start(helper, 0) || (mergeMs = finished(helper)) < 0) {
            std::fprintf(stderr, "el proceso de prueba no terminó\n");
            return 2;
        }
        helper.kill();
        helper.waitForFinished(10000);
        const Found whole = inspect(folder.path(), 0);
        expected = {whole.lines, whole.orders, whole.crews};
        // Crews the master's rule finds broken once rebuilt are refused and
        // merged again without them: the count tells which way it went.
        if (whole.rows != rows || whole.history != 1 || whole.lines == 0 || whole.orders == 0) {
            std::fprintf(stderr,
                         "la fusión completa dejó %lld filas, %lld historial, %lld líneas, "
                         "%lld órdenes, %lld cuadrillas\n",
                         whole.rows, whole.history, whole.lines, whole.orders, whole.crews);
            return 2;
        }
    }
    std::printf("una fusión de %d filas de auditoría, %lld líneas de pedido, %lld órdenes y "
                "%lld cuadrillas tomadas tarda %lld ms\n",
                rows, expected.lines, expected.orders, expected.crews, mergeMs);

    std::mt19937 random(20261215);
    int before = 0;
    int after = 0;
    int torn = 0;
    // The kill falls at a random point of a window around the expected
    // commit; the window's centre follows what the trials show, so that
    // about half end before the commit and half after it.
    double centre = double(std::max<qint64>(1, mergeMs));
    for (int trial = 1; trial <= trials; ++trial) {
        QProcess helper;
        if (!start(helper, trial)) {
            std::fprintf(stderr, "prueba %d: el proceso no arrancó\n", trial);
            return 2;
        }
        std::uniform_real_distribution<double> spread(0.5, 1.5);
        const int delay = std::max(1, int(centre * spread(random)));
        QThread::msleep(ulong(delay));
        helper.kill();
        helper.waitForFinished(10000);
        const Found found = inspect(folder.path(), trial);
        const bool sound = found.integrity == QLatin1String("ok");
        const bool none = sound && found.rows == 0 && found.history == 0 && found.lines == 0 &&
                          found.orders == 0 && found.crews == 0;
        const bool whole = sound && found.rows == rows && found.history == 1 &&
                           found.lines == expected.lines && found.orders == expected.orders &&
                           found.crews == expected.crews;
        if (none) {
            ++before;
            centre *= 1.25;
        } else if (whole) {
            ++after;
            centre /= 1.25;
        } else {
            ++torn;
        }
        std::printf("prueba %d: muerto a los %d ms, %lld filas, %lld fila(s) de historial, "
                    "%lld líneas, %lld órdenes, %lld cuadrillas, integridad %s%s\n",
                    trial, delay, found.rows, found.history, found.lines, found.orders,
                    found.crews, qPrintable(found.integrity),
                    none ? "  (antes del commit)"
                         : whole ? "  (después del commit)" : "  <- INCOMPLETA");
        std::fflush(stdout);
    }
    std::printf("%d pruebas: %d antes del commit, %d después, %d incompletas\n", trials, before,
                after, torn);
    return torn == 0 ? 0 : 1;
}

// Kill -9 trials of a master's merge:
//
//   bench_merge_kill [trials] [rows]
//
// A helper process (this program with --merge) merges a client's snapshot of
// `rows` new audit rows into a master's store, as the master merges an upload,
// and is killed with SIGKILL at a random moment of the merge. The store is then
// opened again and must hold either the whole merge with its history row or
// neither. Prints how many trials ended before and after the commit and every
// torn one; ends with 1 when any trial left a torn store. 20 trials of 30,000
// rows by default; the first, unkilled run measures how long a merge takes.
// The installation values come from VEKARO_INSTALLATION_CONFIG, else from the
// test fixture beside this source.

#include "bench_support.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "services/sync/sync_exchange.h"
#include "services/sync/sync_tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

QString peerOf(int trial)
{
    return QStringLiteral("PRUEBA %1").arg(trial);
}

// A client's copy holding `rows` audit rows that only this trial writes.
nlohmann::ordered_json upload(int trial, int rows)
{
    return bench_support::auditRowsSnapshot("trial-" + std::to_string(trial) + "-", rows, "PENDING");
}

// The helper: says "listo" once the copy is built, merges, says how long it took.
int mergeOnce(const QString &folder, int trial, int rows)
{
    const nlohmann::ordered_json snapshot = upload(trial, rows);
    LocalDatabase &db = LocalDatabase::openForTesting(folder);
    std::printf("listo\n");
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    mergeClientSnapshot(db, snapshot, {}, peerOf(trial), rows);
    std::printf("fin %lld\n", clock.elapsed());
    std::fflush(stdout);
    return 0;
}

struct Found
{
    qint64 rows = 0;
    qint64 history = 0;
    QString integrity;
};

Found inspect(const QString &folder, int trial)
{
    LocalDatabase &db = LocalDatabase::openForTesting(folder);
    Found found;
    found.rows = db.db()
                     .scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs WHERE id LIKE ?"),
                             {QStringLiteral("trial-%1-%").arg(trial)})
                     .toLongLong();
    found.history =
        db.db()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM sync_history WHERE peer = ?"),
                    {peerOf(trial)})
            .toLongLong();
    found.integrity = db.db().scalar(QStringLiteral("PRAGMA integrity_check")).toString();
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
    LocalDatabase::openForTesting(folder.path()).nodeSettings().setNodeMode(QStringLiteral("SERVER"));
    LocalDatabase::resetForTesting();

    // Starts the helper on one trial and waits until its merge begins.
    const auto start = [&](QProcess &helper, int trial) {
        helper.setProgram(QCoreApplication::applicationFilePath());
        helper.setArguments({QStringLiteral("--merge"), folder.path(), QString::number(trial),
                             QString::number(rows)});
        helper.start();
        while (helper.waitForReadyRead(60000)) {
            if (helper.readLine().trimmed() == "listo")
                return true;
        }
        return false;
    };

    // Trial 0 runs to the end and measures the merge.
    qint64 mergeMs = 0;
    {
        QProcess helper;
        if (!start(helper, 0) || !helper.waitForFinished(120000)) {
            std::fprintf(stderr, "el proceso de prueba no terminó\n");
            return 2;
        }
        const QByteArray last = helper.readAll().trimmed();
        mergeMs = last.startsWith("fin ") ? last.mid(4).toLongLong() : 0;
    }
    std::printf("una fusión de %d filas tarda %lld ms\n", rows, mergeMs);

    std::mt19937 random(20261215);
    int before = 0;
    int after = 0;
    int torn = 0;
    for (int trial = 1; trial <= trials; ++trial) {
        QProcess helper;
        if (!start(helper, trial)) {
            std::fprintf(stderr, "prueba %d: el proceso no arrancó\n", trial);
            return 2;
        }
        // From halfway through a merge of the measured length to twice its
        // length: a loaded machine merges slower, and the commit is at the end.
        const int delay = int(mergeMs / 2 + random() % unsigned(std::max<qint64>(1, mergeMs * 3 / 2)));
        QThread::msleep(ulong(delay));
        helper.kill();
        helper.waitForFinished(10000);
        const Found found = inspect(folder.path(), trial);
        const bool sound = found.integrity == QLatin1String("ok");
        const bool none = sound && found.rows == 0 && found.history == 0;
        const bool whole = sound && found.rows == rows && found.history == 1;
        if (none)
            ++before;
        else if (whole)
            ++after;
        else
            ++torn;
        std::printf("prueba %d: muerto a los %d ms, %lld filas, %lld fila(s) de historial, "
                    "integridad %s%s\n",
                    trial, delay, found.rows, found.history, qPrintable(found.integrity),
                    none || whole ? "" : "  <- INCOMPLETA");
        std::fflush(stdout);
    }
    std::printf("%d pruebas: %d antes del commit, %d después, %d incompletas\n", trials, before,
                after, torn);
    return torn == 0 ? 0 : 1;
}

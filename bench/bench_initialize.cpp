// Start-up of an already-current store: opening the file and running the whole
// schema chain over a realistic data set. Each iteration opens a fresh copy of
// the same file, so every run sees the state a real second start sees.

#include "bench_data_set.h"
#include "bench_support.h"
#include "data/local_database.h"
#include "data/passwords.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using namespace bench_data;

class CurrentStore
{
public:
    CurrentStore()
    {
        m_template = QDir(m_root.path()).filePath(QStringLiteral("template"));
        QDir().mkpath(m_template);
        LocalDatabase &db = LocalDatabase::openForTesting(m_template);
        populate(db.db(), DataSet{});
        db.db().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        LocalDatabase::resetForTesting();
        // A first start over the populated file, so that every later copy is current.
        LocalDatabase::openForTesting(m_template);
        LocalDatabase::instance().db().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        LocalDatabase::resetForTesting();
    }

    QString databaseFile() const { return QDir(m_template).filePath(QStringLiteral("vekaro.db")); }
    QString newCopy(int n) const
    {
        const QString dir = QDir(m_root.path()).filePath(QStringLiteral("copy-%1").arg(n));
        QDir().mkpath(dir);
        QFile::copy(databaseFile(), QDir(dir).filePath(QStringLiteral("vekaro.db")));
        return dir;
    }

private:
    QTemporaryDir m_root;
    QString m_template;
};

void BM_InitializeCurrentStore(benchmark::State &state)
{
    static CurrentStore store;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString dir = store.newCopy(n++);
        state.ResumeTiming();
        LocalDatabase::openForTesting(dir);
        state.PauseTiming();
        LocalDatabase::resetForTesting();
        QDir(dir).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["file_MB"] = double(QFileInfo(store.databaseFile()).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_InitializeCurrentStore)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::LeaveStore);
}

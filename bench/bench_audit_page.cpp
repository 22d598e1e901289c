// The audit page's reload over a trail of 100,000 entries: the 250 newest of
// every actor, and the 250 newest made by the users of one branch (20
// branches share 2,000 users). Each iteration is one full reload of the page:
// the query, the time formatting and the list filling.

#include "bench_support.h"
#include "data/local_database.h"
#include "screens/organization/audit_page.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

// Times AuditPage::reload() over a seeded audit trail, once with a null branch id and once with
// b7. main hands seed() to the page runner, and both benchmarks go through the shared reload()
// helper, which builds one page before the timed loop and refills it in every iteration. The
// helper gives the page a size but does not show it.
constexpr int kBranches = 20;
constexpr int kUsers = 2000;
constexpr int kEntries = 100000;

void seed(LocalDatabase &db)
{
    Connection &c = db.db();
    Transaction tx(c);
    const QString at = QStringLiteral("x");
    bench_support::insertCompany(c, QStringLiteral("c"), QStringLiteral("C"), at);
    for (int b = 0; b < kBranches; ++b)
        bench_support::insertBranch(c, QStringLiteral("b%1").arg(b), QStringLiteral("c"),
                                    QStringLiteral("B%1").arg(b), at);
    bench_support::WorkerInsert user(c, QStringLiteral("c"));
    // The modulo deals the users out evenly, 100 to a branch: b7 gets u7, u27 and so on up to
    // u1987.
    for (int u = 0; u < kUsers; ++u)
        user.add(QStringLiteral("u%1").arg(u), QStringLiteral("b%1").arg(u % kBranches),
                 QStringLiteral("USUARIO %1").arg(u), QStringLiteral("user%1").arg(u), at);
    bench_support::Insert entry(c, QStringLiteral("INSERT INTO audit_logs (id, actor_user_id, "
                                                  "actor_name, action, entity_type, entity_id, "
                                                  "description, created_at) VALUES (?, ?, 'ACTOR', "
                                                  "'UPDATE', 'WORKER', 'x', 'Modificó la ficha de "
                                                  "un trabajador.', ?)"));
    for (int i = 0; i < kEntries; ++i) {
        // The entry number serves as seconds from the start of 2025: i = 90,061 becomes
        // 2025-01-02T01:01:01.090061Z. Zero padding makes text order equal to time order, and
        // counting 28 days to a month keeps every date valid.
        const qint64 second = i;
        entry({QStringLiteral("a%1").arg(i), QStringLiteral("u%1").arg(i % kUsers),
               QStringLiteral("2025-%1-%2T%3:%4:%5.%6Z")
                   .arg(1 + second / 2419200 % 12, 2, 10, QLatin1Char('0'))
                   .arg(1 + second / 86400 % 28, 2, 10, QLatin1Char('0'))
                   .arg(second / 3600 % 24, 2, 10, QLatin1Char('0'))
                   .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(second % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 1000000, 6, 10, QLatin1Char('0'))});
    }
    tx.commit();
}

void reload(benchmark::State &state, const QString &branchId)
{
    AuditPage page(0, branchId);
    page.resize(1000, 700);
    for (auto _ : state) {
        page.reload();
        benchmark::DoNotOptimize(page.entries().size());
    }
    // Reported beside the time, this shows how many entries the page held after the last reload.
    state.counters["entries"] = double(page.entries().size());
}

void BM_AuditReloadAll(benchmark::State &state)
{
    reload(state, QString());
}

void BM_AuditReloadBranch(benchmark::State &state)
{
    // The 100 users of b7 made 50 entries each, so 5,000 of the 100,000 rows belong to this
    // branch, one in twenty.
    reload(state, QStringLiteral("b7"));
}

BENCHMARK(BM_AuditReloadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuditReloadBranch)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runPageBenchmarks<QApplication>(argc, argv, seed);
}

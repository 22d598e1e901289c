// The announcement lists over a large branch: 5,000 announcements of every
// audience read 100,000 times by 400 people; the administrators' branch list
// and one worker's own list, each a single query with its read counts.

#include "bench_support.h"

#include "data/announcements/announcement_store.h"
#include "data/local_database.h"
#include "models/app_user.h"

#include <QTemporaryDir>

namespace {

// Fills a temporary store with one company, two branches, 400 workers, 5,000 announcements and
// 100,000 reads, then times two list queries on it. The fill happens in the constructor of a
// function-local static, so it runs once, at the first call of data(), and both benchmarks share
// its rows. Each benchmark calls data() before it asks LocalDatabase for its instance, because the
// constructor is what opens the testing store; the fill also stays outside the timed loops that
// way.
constexpr int kAnnouncements = 5'000;
constexpr int kReads = 100'000;
constexpr int kUsers = 400;

struct AnnouncementStore5k
{
    QTemporaryDir dir;

    AnnouncementStore5k()
    {
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        Connection &c = db.db();
        // One transaction spans the whole fill, so its 105,403 rows are committed together instead
        // of one by one. Parents go in before the rows that name them: company, branches, users,
        // announcements, then reads.
        Transaction tx(c);
        const QString now = LocalDatabase::now();
        c.execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, updated_at, "
                                 "updated_by) VALUES ('acme', 'ACME', ?, 'b', ?, 'b')"),
                  {now, now});
        for (const char *branch : {"norte", "sur"})
            c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, created_by, "
                                     "updated_at, updated_by) VALUES (?, 'acme', ?, ?, 'b', ?, 'b')"),
                      {QString::fromLatin1(branch), QString::fromLatin1(branch).toUpper(), now, now});
        // The workers split into two areas of 200; the odd ones, such as u7, fall in HSE, the
        // value every AREA announcement below carries.
        for (int u = 0; u < kUsers; ++u)
            c.execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, "
                                     "role, area_code, created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, 'acme', 'norte', ?, ?, 'WORKER', ?, ?, 'b', ?, 'b')"),
                      {QStringLiteral("u%1").arg(u), QStringLiteral("USUARIO %1").arg(u),
                       QStringLiteral("user%1").arg(u), u % 2 ? QStringLiteral("HSE") : QStringLiteral("MANTENIMIENTO"),
                       now, now});
        static const QStringList audiences = {QStringLiteral("BRANCH"), QStringLiteral("AREA"),
                                              QStringLiteral("USER"), QStringLiteral("WORK_ORDER")};
        Statement insert(c, QStringLiteral(
                                "INSERT INTO announcements (id, company_id, branch_id, title, body, "
                                "audience_type, audience_value, published_at, expires_at, created_by, "
                                "created_by_name) VALUES (?, 'acme', ?, 'AVISO', 'Texto del aviso', ?, ?, ?, ?, "
                                "'u0', 'USUARIO 0')"));
        const qint64 base = 1'760'000'000'000'000LL;
        for (int a = 0; a < kAnnouncements; ++a) {
            const QString audience = audiences[a % 4];
            // The audience cycles with a % 4, 1,250 of each: a = 1 is for area HSE, a = 2 for user
            // u2, a = 3 for order ot3, and a = 0 is a BRANCH one whose value stays empty and is
            // bound as NULL below.
            const QString value = audience == QLatin1String("AREA")   ? QStringLiteral("HSE")
                                  : audience == QLatin1String("USER") ? QStringLiteral("u%1").arg(a % kUsers)
                                  : audience == QLatin1String("WORK_ORDER") ? QStringLiteral("ot%1").arg(a)
                                                                            : QString();
            // Publications are 60,000,000 apart and each expiry lies 604,800,000,000 after its own
            // publication, which is 10,080 steps. With 5,000 announcements, the first has not yet
            // expired when the last is published.
            const qint64 at = base + qint64(a) * 60'000'000LL;
            insert.bindAll({QStringLiteral("a%1").arg(a, 5, 10, QLatin1Char('0')),
                            a % 10 == 0 ? QStringLiteral("sur") : QStringLiteral("norte"), audience,
                            value.isEmpty() ? QVariant() : QVariant(value), LocalDatabase::formatTimestamp(at),
                            LocalDatabase::formatTimestamp(at + 604'800'000'000LL)});
            insert.execute();
            insert.reset();
        }
        Statement read(c, QStringLiteral("INSERT INTO announcement_reads (announcement_id, user_id, read_at) "
                                         "VALUES (?, ?, ?)"));
        for (int r = 0; r < kReads; ++r) {
            // Each announcement is read by 20 different people.
            const int a = r % kAnnouncements;
            // Adding the round r / 5,000 (0 to 19) gives each announcement twenty different
            // readers, so no pair repeats: r = 3 is a00003 read by u3, r = 5,003 is a00003 read by
            // u4. The modulo keeps the number among the seeded users.
            const int u = (r / kAnnouncements + a) % kUsers;
            read.bindAll({QStringLiteral("a%1").arg(a, 5, 10, QLatin1Char('0')), QStringLiteral("u%1").arg(u),
                          LocalDatabase::formatTimestamp(base + qint64(r) * 1000)});
            read.execute();
            read.reset();
        }
        tx.commit();
    }
};

AnnouncementStore5k &data()
{
    static AnnouncementStore5k store;
    return store;
}

void BM_BranchList(benchmark::State &state)
{
    data();
    AnnouncementStore store = LocalDatabase::instance().announcements();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.getAnnouncementsForBranch(QStringLiteral("norte")));
}
BENCHMARK(BM_BranchList)->Unit(benchmark::kMillisecond);

void BM_UserListWithHistory(benchmark::State &state)
{
    data();
    // Only the id and the branch are filled in, by hand; they match the seeded u7 of norte.
    AppUser user;
    user.id = QStringLiteral("u7");
    user.branchId = QStringLiteral("norte");
    AnnouncementStore store = LocalDatabase::instance().announcements();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.getAnnouncementsForUser(user, true));
}
BENCHMARK(BM_UserListWithHistory)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}

/*
 * Seeds one company to purge and a second one to keep, with rows, files and audit entries on both
 * sides, then checks what PurgeService removes and what it leaves. The tests cover purging one
 * company, purging everything, the rule on who may purge, and the request ids that let a repeated
 * purge be recognised. A purge that removes data also raises the stored data generation, and the
 * tests read it to tell a real purge from a repeated one.
 */
#include "sync/sync_fixture.h"

#include "data/auth_store.h"
#include "sync/merge/purge.h"

#include <QDir>
#include <QFile>

using namespace syncfixture;

namespace {

// Returns the path so that the caller can create a file and remember it in one step. A single byte
// will do, as the tests only ask whether the file exists.
QString writeFile(const QString &path)
{
    // QFile creates the file but not its parent folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
    return path;
}

class PurgeTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        seedOrganization();
        // A second company that must come through untouched.
        put(QStringLiteral("companies"), {{"id", "C2"}, {"name", "EMPRESA DOS"}});
        put(QStringLiteral("branches"),
            {{"id", "B2"}, {"company_id", "C2"}, {"name", "SECCIONAL DOS"}});
        put(QStringLiteral("users"), {{"id", "V1"},
                                      {"company_id", "C2"},
                                      {"branch_id", "B2"},
                                      {"full_name", "OTRA"},
                                      {"username", "2001"},
                                      {"role", "WORKER"}});
        // The archive folder is asked for after the base SetUp(), so it is the one belonging to
        // this test's store.
        m_inside = writeFile(QDir(LocalDatabase::archiveDirectory())
                                 .filePath(QStringLiteral("work_orders/W1__orden.pdf")));
        m_other = writeFile(QDir(LocalDatabase::archiveDirectory())
                                .filePath(QStringLiteral("work_orders/W2__otra.pdf")));
        // Belongs to an order of the purged company but lies outside the archive folder, so the
        // order's row must go while the file stays.
        m_outside = writeFile(QDir(dataDir()).filePath(QStringLiteral("fuera.pdf")));
        // W1 and W3 hang from the first company through B1, W2 from the second through B2. Purging
        // C1 therefore leaves one order of the three.
        for (const auto &[id, branch, pdf] :
             {std::tuple{"W1", "B1", m_inside}, std::tuple{"W2", "B2", m_other},
              std::tuple{"W3", "B1", m_outside}})
            put(QStringLiteral("work_orders"), {{"id", id},
                                                {"branch_id", branch},
                                                {"internal_code", id},
                                                {"type", "MANTENIMIENTO"},
                                                {"title", "X"},
                                                {"pdf_path", pdf}});
        // Given no company or branch of its own: the purge has to find this report through its
        // order W1.
        put(QStringLiteral("daily_work_reports"),
            {{"id", "R1"}, {"work_order_id", "W1"}, {"day_date", "2026-02-01"}});
        put(QStringLiteral("crew_types"),
            {{"id", "CT"}, {"branch_id", "B1"}, {"name", "LINIEROS"}});
        put(QStringLiteral("crews"),
            {{"id", "CR1"}, {"branch_id", "B1"}, {"crew_type_id", "CT"}, {"name", "A"}});
        // Reached only by steps, from the branch to the crew and from the crew to its membership,
        // so crews cannot vanish before their memberships are dealt with.
        put(QStringLiteral("crew_memberships"),
            {{"id", "M1"}, {"crew_id", "CR1"}, {"user_id", "U1"}, {"role_kind", "LEADER"}});
        put(QStringLiteral("chat_threads"),
            {{"id", "TH1"}, {"company_id", "C1"}, {"type", "PRIVATE"}, {"title", "X"}});
        // The actor belongs to the purged company and the subject is the other company. A2 below
        // is the reverse, so together they show that the actor decides which audit rows go.
        put(QStringLiteral("audit_logs"), {{"id", "A1"},
                                           {"actor_user_id", "U1"},
                                           {"actor_name", "X"},
                                           {"action", "X"},
                                           {"entity_type", "COMPANY"},
                                           {"entity_id", "C2"},
                                           {"description", "X"}});
        put(QStringLiteral("audit_logs"), {{"id", "A2"},
                                           {"actor_user_id", "local-super-admin"},
                                           {"actor_name", "X"},
                                           {"action", "X"},
                                           {"entity_type", "CREW"},
                                           {"entity_id", "CR1"},
                                           {"description", "X"}});
        // Purging demands a signed-in super administrator; without this the purges below would
        // throw RuleError.
        store().setCurrentUser(
            store().auth().getActiveUserById(QStringLiteral("local-super-admin")));
    }

    QString m_inside, m_other, m_outside;
};

} // namespace

TEST_F(PurgeTest, PurgingACompanyRemovesExactlyItsRowsAndFiles)
{
    // Run before and after the purge. Each of the four rows exists once at the start, so the list
    // must read 1, 1, 1, 1 both times.
    const auto otherBefore = [&] {
        return QList<qint64>{count(QStringLiteral("companies"), QStringLiteral("id = 'C2'")),
                             count(QStringLiteral("branches"), QStringLiteral("id = 'B2'")),
                             count(QStringLiteral("users"), QStringLiteral("id = 'V1'")),
                             count(QStringLiteral("work_orders"), QStringLiteral("id = 'W2'"))};
    };
    const auto before = otherBefore();
    // Areas belong to no single company here, so their number is noted beforehand and must not
    // move.
    const qint64 areas = count(QStringLiteral("areas"));
    PurgeService(store()).purgeCompany(QStringLiteral("C1"),
                                       QStringLiteral("req-0000000000000001"));

    // Rows left per table: only the other company's.
    const QList<std::pair<const char *, qint64>> remaining = {
        {"branches", 1},          {"work_orders", 1},      {"crews", 0},
        {"crew_types", 0},        {"crew_memberships", 0}, {"chat_threads", 0},
        {"daily_work_reports", 0}};
    for (const auto &[table, rows] : remaining)
        EXPECT_EQ(count(QString::fromLatin1(table)), rows) << table;
    // Filtered by company, since the table rightly keeps V1 and the built-in account.
    EXPECT_EQ(count(QStringLiteral("users"), QStringLiteral("company_id = 'C1'")), 0);
    EXPECT_EQ(count(QStringLiteral("companies"), QStringLiteral("id = 'C1'")), 0);
    EXPECT_EQ(otherBefore(), before);
    EXPECT_EQ(count(QStringLiteral("areas")), areas);
    EXPECT_EQ(count(QStringLiteral("users"), QStringLiteral("id = 'local-super-admin'")), 1);
    // An audit row by one of its users goes; the super administrator's about one of its crews
    // stays.
    EXPECT_EQ(count(QStringLiteral("audit_logs"), QStringLiteral("id = 'A1'")), 0);
    EXPECT_EQ(count(QStringLiteral("audit_logs"), QStringLiteral("id = 'A2'")), 1);
    // Files: the company's archived file goes; another company's and one outside the archive stay.
    EXPECT_FALSE(QFile::exists(m_inside));
    EXPECT_TRUE(QFile::exists(m_other));
    EXPECT_TRUE(QFile::exists(m_outside));
    // The generation starts at 1, and one purge moves it to 2 however many rows it removed.
    EXPECT_EQ(store().readSetting(QStringLiteral("data_generation")), QStringLiteral("2"));
}

TEST_F(PurgeTest, ARepeatedRequestIsAnsweredAsAlreadyApplied)
{
    PurgeService purge(store());
    const QString request = QStringLiteral("req-0000000000000002");
    // An id not seen before gives no value, which tells the caller that the purge still has to be
    // done.
    EXPECT_FALSE(purge.completedPurgeGeneration(request, QStringLiteral("C1")).has_value());
    purge.purgeCompany(QStringLiteral("C1"), request);
    EXPECT_EQ(purge.completedPurgeGeneration(request, QStringLiteral("C1")), 2);
    // A request id is tied to its scope. Asking for the same id with no company, which means
    // everything, or with another company is an error and not a "not done yet".
    EXPECT_THROW(purge.completedPurgeGeneration(request, QString()), RuleError);
    EXPECT_THROW(purge.completedPurgeGeneration(request, QStringLiteral("C2")), RuleError);

    // A company that is already gone records the request without a new generation.
    purge.purgeCompany(QStringLiteral("C1"), QStringLiteral("req-0000000000000003"));
    // The new request is recorded with the generation already in force, 2, because the second
    // purge found no company to remove.
    EXPECT_EQ(purge.completedPurgeGeneration(QStringLiteral("req-0000000000000003"),
                                             QStringLiteral("C1")),
              2);
    EXPECT_EQ(store().readSetting(QStringLiteral("data_generation")), QStringLiteral("2"));
}

// A caller that never got its answer can ask again under the same id, and
// completedPurgeGeneration() can then recognise the repeat. The id is kept per scope until that
// very id is confirmed.
TEST_F(PurgeTest, PendingRequestIdsStayUntilConfirmed)
{
    PurgeService purge(store());
    const QString first = purge.pendingPurgeRequestId(QStringLiteral("C1"));
    EXPECT_EQ(purge.pendingPurgeRequestId(QStringLiteral("C1")), first);
    EXPECT_NE(purge.pendingPurgeRequestId(QString()), first);
    // Confirming an id that is not the pending one must change nothing; otherwise a late
    // confirmation could drop a request still under way.
    purge.confirmPurgeRequest(QStringLiteral("older"), QStringLiteral("C1"));
    EXPECT_EQ(purge.pendingPurgeRequestId(QStringLiteral("C1")), first);
    purge.confirmPurgeRequest(first, QStringLiteral("C1"));
    // Once confirmed, the next purge of the same company is a new request and needs a new id.
    EXPECT_NE(purge.pendingPurgeRequestId(QStringLiteral("C1")), first);
}

TEST_F(PurgeTest, OnlyTheSuperAdministratorPurges)
{
    store().setCurrentUser(std::nullopt);
    EXPECT_THROW(PurgeService(store()).purgeCompany(QStringLiteral("C1")), RuleError);
    // The refusal has to come before the first deletion, so the company must still be there after
    // the throw.
    EXPECT_EQ(count(QStringLiteral("companies"), QStringLiteral("id = 'C1'")), 1);
}

TEST_F(PurgeTest, PurgingEverythingLeavesTheBuiltInCore)
{
    store().writeSetting(QStringLiteral("server_host"), QStringLiteral("https://x"));
    PurgeService(store()).purgeAllOperationalData(QStringLiteral("req-0000000000000004"));
    // Of the seeded users only the built-in account is left.
    EXPECT_EQ(count(QStringLiteral("users")), 1);
    EXPECT_EQ(count(QStringLiteral("companies")), 0);
    EXPECT_EQ(count(QStringLiteral("work_orders")), 0);
    // Unlike the purge of one company, this one also takes the super administrator's own audit
    // entries.
    EXPECT_EQ(count(QStringLiteral("audit_logs")), 0);
    EXPECT_EQ(
        rowById(QStringLiteral("users"), QStringLiteral("local-super-admin")).value("full_name"),
        "SUPER ADMINISTRADOR");
    // The session survives the purge. ASSERT stops the test here if it did not, as the next line
    // dereferences the user.
    ASSERT_TRUE(store().currentUser().has_value());
    EXPECT_EQ(store().currentUser()->id, QStringLiteral("local-super-admin"));
    EXPECT_EQ(store().readSetting(QStringLiteral("server_host")), QStringLiteral(""));
    EXPECT_FALSE(QFile::exists(m_inside));
    EXPECT_FALSE(QFile::exists(m_other));
    // Even the full purge deletes files only within the archive folder.
    EXPECT_TRUE(QFile::exists(m_outside));
    // A fresh PurgeService finds the request, so its record is kept in the store and outlives the
    // purge it describes. The empty scope stands for everything.
    EXPECT_EQ(PurgeService(store()).completedPurgeGeneration(QStringLiteral("req-0000000000000004"),
                                                             QString()),
              2);
}

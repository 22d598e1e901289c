// Older builds on either side, end to end: a master program that leaves
// later abilities out (started so, or switched while it runs) neither
// announces nor serves them, and a laptop that leaves them unused even when
// offered; the link and every exchange go on with what both sides share:
// whole copies, plain bodies, the whole chat answer, the link code, a ping
// before every exchange.

#include "data/node_settings_store.h"
#include "master_front_fixture.h"
#include "sync/client/sync_client_failure.h"
#include "sync/merge/change_log.h"

#include <QSet>

using namespace std::chrono_literals;

namespace {

const QStringList kLater = {
    QStringLiteral("deviceKeyProtocol"), QStringLiteral("changeSequenceProtocol"),
    QStringLiteral("gzipRequestProtocol"), QStringLiteral("chatChangesProtocol"),
    QStringLiteral("changesIdentityProtocol")};

template <typename T> T run(QCoro::Task<T> task)
{
    return testSupport::runTask(std::move(task));
}

class OlderPeerEndToEndTest : public MasterFrontTest
{
protected:
    // The abilities of kLater the master's /health announces.
    QSet<QString> announced()
    {
        const LocalSyncClient::Json health = run(m_client.requestJson(
            QStringLiteral("GET"), m_client.uri(QStringLiteral("/health"), m_front.address())));
        QSet<QString> flags;
        for (const QString &flag : kLater) {
            const auto found = health.find(flag.toStdString());
            if (found != health.end() && *found == 1)
                flags.insert(flag);
        }
        return flags;
    }
    // The status a route of the master answers (0 when it answers 2xx).
    int statusOf(const QString &route)
    {
        try {
            run(m_client.requestJson(QStringLiteral("POST"), m_client.uri(route, m_front.address()),
                                     LocalSyncClient::Json::object(), kMasterLinkCode));
            return 0;
        } catch (const SyncHttpFailure &failure) {
            return failure.status();
        } catch (const std::exception &) {
            return -1;
        }
    }
};

} // namespace

TEST_F(OlderPeerEndToEndTest, ItsSwitchLeavesAbilitiesOutOfTheMasterAndItsAnswers)
{
    ASSERT_TRUE(startedWell());
    openClient(QStringLiteral("portatil"));
    EXPECT_EQ(announced(), QSet<QString>(kLater.begin(), kLater.end()));
    EXPECT_EQ(statusOf(QStringLiteral("/api/v1/sync/changes")), 400) << "served: the body is bad";

    // Started as an older build: none announced, none served.
    m_master.withhold(kLater);
    QString error;
    ASSERT_TRUE(m_master.restart(&error)) << error.toStdString();
    EXPECT_TRUE(announced().isEmpty());
    EXPECT_EQ(statusOf(QStringLiteral("/api/v1/sync/changes")), 404);
    EXPECT_EQ(statusOf(QStringLiteral("/api/v1/devices/link")), 404);

    // Switched while it runs; an unknown name changes nothing.
    ASSERT_TRUE(m_master.withhold({QStringLiteral("gzipRequestProtocol")}));
    EXPECT_EQ(announced(), QSet<QString>({kLater[0], kLater[1], kLater[3], kLater[4]}));
    EXPECT_TRUE(m_master.command(QStringLiteral("withhold buildProtocol")).startsWith("ERR"));
    EXPECT_EQ(announced(), QSet<QString>({kLater[0], kLater[1], kLater[3], kLater[4]}));
    ASSERT_TRUE(m_master.withhold({}));
    EXPECT_EQ(announced(), QSet<QString>(kLater.begin(), kLater.end()));
}

// Each row: what the master leaves out (from the laptop's link on, or after
// it, as when an older build is put back), what the laptop leaves unused.
// The laptop links, sends a company twice (its second exchange one of
// changes where both sides can) and runs its chat lane.
TEST_F(OlderPeerEndToEndTest, ALaptopLinksAndExchangesWithWhatBothSidesShare)
{
    ASSERT_TRUE(startedWell());
    struct Case
    {
        const char *name;
        QStringList withheld, ignored;
        bool afterLink = false;
    };
    const Case cases[] = {
        {"maestro anterior", kLater, {}},
        {"portátil anterior", {}, kLater},
        {"maestro sin cambios", {QStringLiteral("changeSequenceProtocol")}, {}},
        {"maestro anterior tras la vinculación", kLater.mid(1), {}, true},
        {"portátil sin llaves ni gzip", {},
         {QStringLiteral("deviceKeyProtocol"), QStringLiteral("gzipRequestProtocol")}},
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_master.withhold(c.afterLink ? QStringList() : c.withheld));
        m_client.setAbilitiesIgnored(QSet<QString>(c.ignored.begin(), c.ignored.end()));
        openClient(QStringLiteral("portatil-%1").arg(++row));
        signInSuperAdmin();
        const SyncResult linked = link();
        ASSERT_TRUE(linked.ok) << linked.message.toStdString();
        const bool keyed = !c.withheld.contains(kLater[0]) && !c.ignored.contains(kLater[0]);
        EXPECT_EQ(store().nodeSettings().clientDeviceKey().isEmpty(), !keyed);
        // A master without sequences hands out none, so the laptop holds none
        // but one an earlier build handed out.
        const bool sequenced = c.afterLink || !c.withheld.contains(kLater[1]);
        EXPECT_EQ(changelog::masterSequence(store()).has_value(), sequenced);
        if (c.afterLink)
            ASSERT_TRUE(m_master.withhold(c.withheld));

        for (int exchange = 1; exchange <= 2; ++exchange) {
            const QString name = QStringLiteral("EMPRESA %1 %2").arg(row).arg(exchange);
            store().organization().createCompany(companyInput(name));
            const SyncResult synced = sync();
            ASSERT_TRUE(synced.ok) << exchange << ": " << synced.message.toStdString();
            EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM companies WHERE name = ?"),
                               {name})
                          .toInt(),
                      1);
        }
        EXPECT_EQ(changelog::masterSequence(store()).has_value(), sequenced);
        const SyncResult chat = run(m_client.syncChatNow());
        EXPECT_TRUE(chat.ok) << chat.message.toStdString();
        LocalDatabase::resetForTesting();
    }
    m_client.setAbilitiesIgnored({});
}

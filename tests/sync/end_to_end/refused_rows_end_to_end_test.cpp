// End to end: a master (vekaro_test_master, its own process, behind a real
// nginx terminating TLS on 127.0.0.1 under "/pilot-sync") holding a row that
// no client accepts, and a laptop (this process) linked to it. The laptop's
// copy checks name the refusal once and pass, so its exchanges stay exchanges
// of changes; a copy that truly differs is still found.

#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/organization/organization_store.h"
#include "data/workforce/worker_store.h"
#include "data/workorders/work_order_store.h"
#include "master_front_fixture.h"
#include "sync/merge/change_log.h"
#include "sync/merge/refused_rows.h"
#include "sync/sync_fixture.h"

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

const QString kDue = QStringLiteral("sync_check_due");
const QString kCheckedAt = QStringLiteral("sync_checked_at");

class RefusedRowsEndToEndTest : public MasterFrontTest
{
protected:
    // A laptop of the office puts a report on the master: a work order, its
    // day's report and a revision released for two people to sign. Returns
    // the second person's id.
    QString putReportOnTheMaster()
    {
        openClient(QStringLiteral("office"));
        EXPECT_TRUE(link().ok);
        store().auth().getActiveUserById(QStringLiteral("local-super-admin"), true);
        CompanyInput company;
        company.name = QStringLiteral("ACME");
        company.nit = QStringLiteral("900123456");
        company.arl = QStringLiteral("SURA");
        company.address = QStringLiteral("CALLE 1 # 2-3");
        company.phone = QStringLiteral("3001234567");
        company.email = QStringLiteral("contacto@acme.co");
        const QString companyId = store().organization().createCompany(company);
        BranchInput branch;
        branch.companyId = companyId;
        branch.name = QStringLiteral("NORTE");
        branch.city = QStringLiteral("BOGOTÁ");
        const QString branchId = store().organization().createBranch(branch);
        QStringList people;
        for (const char *name : {"ana pérez", "luis gómez"}) {
            QuickWorkerInput worker;
            worker.fullName = QString::fromUtf8(name);
            worker.identityNumber = QString::number(1001 + people.size());
            people.append(store().workers().createQuickWorker(branchId, worker));
        }
        const QString order = store().workOrders().createWorkOrder(
            branchId, QStringLiteral("1"), QStringLiteral("PREVENTIVE"), QStringLiteral("PODA"),
            QString(), QString(), QString(), QString(), QString(), QString(), QString());
        syncfixture::put(QStringLiteral("daily_work_reports"),
                         {{"id", "R1"}, {"work_order_id", order}, {"day_date", "2026-02-01"}});
        Json lines = Json::array();
        for (int i = 0; i < people.size(); ++i)
            lines.push_back({{"user_id", people[i].toStdString()},
                             {"name", i == 0 ? "ANA PÉREZ" : "LUIS GÓMEZ"},
                             {"identity", QString::number(1001 + i).toStdString()},
                             {"role", "LINIERO"},
                             {"start", "07:00"},
                             {"end", "17:00"},
                             {"break_minutes", 60},
                             {"is_leader", false},
                             {"crew", "CUADRILLA PRINCIPAL"},
                             {"token", QStringLiteral("TK%1").arg(i + 1).toStdString()}});
        const Json content = {{"order_label", "OT 1"},
                              {"activity", "PODA"},
                              {"location", ""},
                              {"notes", ""},
                              {"people", lines}};
        syncfixture::put(QStringLiteral("daily_report_revisions"),
                         {{"id", "RV1"},
                          {"report_id", "R1"},
                          {"revision", 1},
                          {"content_json", QString::fromStdString(content.dump())},
                          {"released_at", syncfixture::kT1}});
        const SyncResult sent = sync();
        EXPECT_TRUE(sent.ok) << sent.message.toStdString();
        return people[1];
    }

    // A signature row on the master that no client accepts (a hash that is
    // no hash, no strokes), written there as a change of its own.
    void refuseOnTheMaster(const QString &person, const QString &signedAt)
    {
        QString error;
        ASSERT_TRUE(m_master.exec(
            QStringLiteral(
                "INSERT INTO daily_report_signatures (id, report_id, revision_id, worker_id, "
                "row_hash, signature_json, signed_at, collected_by, source) VALUES ('TK2', 'R1', "
                "'RV1', '%1', 'h', '{\"strokes\":[]}', '%2', '%1', 'DEVICE') ON CONFLICT(id) DO "
                "UPDATE SET signed_at = excluded.signed_at")
                .arg(person, signedAt),
            &error))
            << error.toStdString();
    }
};

TEST_F(RefusedRowsEndToEndTest, ARowEveryLaptopRefusesNeitherFailsTheCheckNorMakesItWhole)
{
    const QString person = putReportOnTheMaster();
    refuseOnTheMaster(person, syncfixture::kT1);

    // A new laptop links: the master's copy comes whole, but for that row.
    openClient(QStringLiteral("laptop"));
    const SyncResult linked = link();
    ASSERT_TRUE(linked.ok) << linked.message.toStdString();
    EXPECT_EQ(
        sql().scalar(QStringLiteral("SELECT COUNT(*) FROM daily_report_signatures")).toLongLong(),
        0);
    EXPECT_EQ(
        sql().scalar(QStringLiteral("SELECT COUNT(*) FROM daily_report_revisions")).toLongLong(),
        1);

    // Its first exchange checks the copy (none was checked yet): the refusal
    // is named, and the copies compare alike.
    const SyncResult first = sync();
    ASSERT_TRUE(first.ok) << first.message.toStdString();
    EXPECT_EQ(historyRows(QStringLiteral("ESTE EQUIPO RECHAZÓ FILAS DEL SERVIDOR%: 1 EN "
                                         "DAILY_REPORT_SIGNATURES.%")),
              1);
    EXPECT_EQ(historyRows(QStringLiteral("%DIFIERE%")), 0);
    EXPECT_EQ(store().readSetting(kDue), QStringLiteral("0"));
    const QString checked = store().readSetting(kCheckedAt);
    EXPECT_FALSE(checked.isEmpty());
    EXPECT_TRUE(changelog::masterSequence(store()).has_value());

    // The next check passes too, names nothing again, and the exchanges stay
    // exchanges of changes: nothing comes whole.
    store().writeSetting(kDue, QStringLiteral("1"));
    const SyncResult second = sync();
    ASSERT_TRUE(second.ok) << second.message.toStdString();
    EXPECT_EQ(store().readSetting(kDue), QStringLiteral("0"));
    EXPECT_TRUE(changelog::masterSequence(store()).has_value());
    const SyncResult third = sync();
    ASSERT_TRUE(third.ok) << third.message.toStdString();
    EXPECT_EQ(third.sent, 0);
    EXPECT_EQ(third.received, 0);
    EXPECT_EQ(historyRows(QStringLiteral("ESTE EQUIPO RECHAZÓ%")), 1);
    EXPECT_EQ(historyRows(QStringLiteral("%DIFIERE%")), 0);

    // The master changes the row, still one no client takes: it comes with
    // the next exchange of changes alone, is named as a new refusal, and the
    // check still passes.
    refuseOnTheMaster(person, syncfixture::kT2);
    const SyncResult changed = sync();
    ASSERT_TRUE(changed.ok) << changed.message.toStdString();
    EXPECT_EQ(changed.received, 1);
    store().writeSetting(kDue, QStringLiteral("1"));
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(store().readSetting(kDue), QStringLiteral("0"));
    EXPECT_EQ(historyRows(QStringLiteral("ESTE EQUIPO RECHAZÓ%")), 2);
    EXPECT_EQ(historyRows(QStringLiteral("%DIFIERE%")), 0);
    EXPECT_EQ(refusedrows::count(sql()), 1);
    // The refusal took at most one whole copy to settle: the exchanges after
    // it carry changes again.
    const SyncResult settled = sync();
    ASSERT_TRUE(settled.ok) << settled.message.toStdString();
    EXPECT_EQ(settled.received, 0);
    EXPECT_TRUE(changelog::masterSequence(store()).has_value());

    // A row of that table that truly differs here (written with the change
    // log paused, so no exchange carries it) is still found.
    changelog::setLogging(sql(), false);
    sql().execute(
        QStringLiteral("INSERT INTO daily_report_signatures (id, report_id, revision_id, "
                       "worker_id, row_hash, signature_json, signed_at, collected_by, source) "
                       "VALUES ('TK2', 'R1', 'RV1', ?, 'h', '{\"strokes\":[]}', ?, ?, 'DEVICE')"),
        {person, syncfixture::kT0, person});
    changelog::setLogging(sql(), true);
    store().writeSetting(kDue, QStringLiteral("1"));
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(historyRows(QStringLiteral("LA COPIA LOCAL DIFIERE DEL SERVIDOR EN "
                                         "DAILY_REPORT_SIGNATURES.%")),
              1);
    EXPECT_FALSE(changelog::masterSequence(store()).has_value());
}

// A row the laptop's merge refuses for what it holds (here a revision number
// that is no number) comes with an exchange of changes: the next exchange takes
// the master's copy whole, in case the refusal was the order the rows came in.
// Refused there again as before, it is refused for good: the exchanges after
// it carry changes again, instead of a whole copy at every exchange.
TEST_F(RefusedRowsEndToEndTest, ARowRefusedForWhatItHoldsMakesOneWholeExchangeNotEveryOne)
{
    putReportOnTheMaster();
    openClient(QStringLiteral("laptop"));
    ASSERT_TRUE(link().ok);
    ASSERT_TRUE(sync().ok);
    ASSERT_TRUE(changelog::masterSequence(store()).has_value());

    QString error;
    ASSERT_TRUE(m_master.exec(
        QStringLiteral("INSERT INTO daily_report_revisions (id, report_id, revision, "
                       "content_json, created_at, created_by) VALUES ('RV2', 'R1', 'DOS', '{}', "
                       "'%1', 'local-super-admin')")
            .arg(syncfixture::kT2),
        &error))
        << error.toStdString();

    const SyncResult refused = sync();
    ASSERT_TRUE(refused.ok) << refused.message.toStdString();
    EXPECT_EQ(refused.received, 1);
    EXPECT_FALSE(changelog::masterSequence(store()).has_value());

    const SyncResult whole = sync();
    ASSERT_TRUE(whole.ok) << whole.message.toStdString();
    EXPECT_GT(whole.received, 1);
    EXPECT_TRUE(changelog::masterSequence(store()).has_value());
    EXPECT_EQ(refusedrows::count(sql()), 1);

    for (int round = 0; round < 2; ++round) {
        const SyncResult next = sync();
        ASSERT_TRUE(next.ok) << next.message.toStdString();
        EXPECT_EQ(next.received, 0) << "round " << round;
        EXPECT_TRUE(changelog::masterSequence(store()).has_value());
    }
    EXPECT_EQ(
        sql().scalar(QStringLiteral("SELECT COUNT(*) FROM daily_report_revisions")).toLongLong(),
        1);
}

} // namespace

// End to end: a laptop's whole exchange with a real master behind the TLS
// front goes into the laptop's store in short transactions. A save made in
// the window (the process-wide store, on the window's thread) while the
// exchange writes goes through without waiting, is kept over the master's
// older copy of the same row, and reaches the master with the next exchange.

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/organization/organization_store.h"
#include "data/workforce/worker_store.h"
#include "master_front_fixture.h"
#include "support/run_task.h"
#include "support/test_master.h"
#include "support/test_store.h"
#include "support/tls_front.h"
#include "sync/client/local_sync_client.h"
#include "sync/merge/change_log.h"
#include "sync/merge/staged_write.h"
#include "sync/sync_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>

using namespace std::chrono_literals;

namespace {


template <typename T> T run(QCoro::Task<T> task)
{
    return testSupport::runTask(std::move(task));
}

class StagedWriteEndToEndTest : public MasterFrontTest
{
protected:
    void SetUp() override
    {
        MasterFrontTest::SetUp();
        if (!startedWell())
            return;
        openClient(QStringLiteral("laptop"));
    }

    void TearDown() override
    {
        StagedWrite::setLimitsForTesting(std::nullopt);
        StagedWrite::setBetweenBatchesForTesting({});
        MasterFrontTest::TearDown();
    }
};

TEST_F(StagedWriteEndToEndTest, AWindowSaveDuringAWholeExchangeIsKeptAndReachesTheMaster)
{
    const SyncResult linked = link();
    ASSERT_TRUE(linked.ok) << linked.message.toStdString();

    // The laptop makes a company, a branch and a worker; the master takes them.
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
    QuickWorkerInput person;
    person.fullName = QStringLiteral("ana pérez");
    person.identityNumber = QStringLiteral("1001");
    store().workers().createQuickWorker(branchId, person);
    const SyncResult first = sync();
    ASSERT_TRUE(first.ok) << first.message.toStdString();

    // On the master, the company and the branch are renamed; the laptop's
    // next exchange is a whole one.
    const QString masterTime = LocalDatabase::now();
    ASSERT_TRUE(m_master.exec(QStringLiteral("UPDATE companies SET name = 'ACME DEL MAESTRO', "
                                             "updated_at = '%1' WHERE id = '%2'")
                                  .arg(masterTime, companyId)));
    ASSERT_TRUE(m_master.exec(QStringLiteral("UPDATE branches SET name = 'NORTE DEL MAESTRO', "
                                             "updated_at = '%1' WHERE id = '%2'")
                                  .arg(masterTime, branchId)));
    changelog::forgetMasterSequence(store());

    // After the first batch (the company) the window renames the branch, on
    // its own thread, without waiting for the lock.
    StagedWrite::setLimitsForTesting(StagedWrite::Limits{1, 10s, 0ms});
    std::atomic<int> batches{0};
    std::atomic<bool> saved{false};
    StagedWrite::setBetweenBatchesForTesting([&](int batch) {
        ++batches;
        if (batch != 1)
            return;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                try {
                    store().db().exec(QStringLiteral("PRAGMA busy_timeout = 0;"));
                    syncfixture::change(
                        QStringLiteral("branches"), branchId,
                        {{"name", "NORTE DE LA VENTANA"}, {"updated_at", LocalDatabase::now()}});
                    saved = true;
                } catch (const std::exception &) {
                }
                store().db().exec(QStringLiteral("PRAGMA busy_timeout = 20000;"));
            },
            Qt::BlockingQueuedConnection);
    });
    const SyncResult whole = sync();
    StagedWrite::setBetweenBatchesForTesting({});
    ASSERT_TRUE(whole.ok) << whole.message.toStdString();
    EXPECT_TRUE(saved);
    EXPECT_GE(batches, 2);
    Connection &laptop = store().db();
    EXPECT_EQ(laptop.scalar(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {companyId})
                  .toString(),
              QStringLiteral("ACME DEL MAESTRO"));
    EXPECT_EQ(laptop.scalar(QStringLiteral("SELECT name FROM branches WHERE id = ?"), {branchId})
                  .toString(),
              QStringLiteral("NORTE DE LA VENTANA"));

    // The next exchange carries the save to the master.
    const SyncResult next = sync();
    ASSERT_TRUE(next.ok) << next.message.toStdString();
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM branches WHERE id = ?"), {branchId}).toString(),
        QStringLiteral("NORTE DE LA VENTANA"));
    EXPECT_EQ(laptop.scalar(QStringLiteral("SELECT name FROM branches WHERE id = ?"), {branchId})
                  .toString(),
              QStringLiteral("NORTE DE LA VENTANA"));
}

} // namespace

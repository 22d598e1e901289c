// End to end: a laptop's whole exchange with a real master behind the TLS
// front goes into the laptop's store in short transactions. A save made in
// the window (the process-wide store, on the window's thread) while the
// exchange writes goes through without waiting, is kept over the master's
// older copy of the same row, and reaches the master with the next exchange.

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/organization_store.h"
#include "data/worker_store.h"
#include "services/sync/change_log.h"
#include "services/sync/local_sync_client.h"
#include "services/sync/staged_write.h"
#include "support/run_task.h"
#include "support/test_master.h"
#include "support/test_store.h"
#include "support/tls_front.h"
#include "sync_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>

using namespace std::chrono_literals;

namespace {

// The same code goes to the master at its start and to the client when it links, so the two must
// match.
const QString kCode = QStringLiteral("246810");

template <typename T> T run(QCoro::Task<T> task)
{
    // The task is moved because a coroutine task has one owner and cannot be copied.
    return testSupport::runTask(std::move(task));
}

class StagedWriteEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a failed ASSERT here keeps the test body from running, but TearDown still
        // runs. It therefore has to cope with a master and a front that were never started.
        if (TlsFront::nginxProgram().isEmpty())
            GTEST_SKIP() << "nginx no está instalado: las pruebas de extremo a extremo necesitan "
                            "nginx como frente TLS (scripts/setup lo instala).";
        ASSERT_TRUE(m_root.isValid());
        useTestInstallationConfig();
        QString error;
        auto certificate = makeTestCertificate(path(QStringLiteral("tls")), QStringLiteral("front"),
                                               false, &error);
        ASSERT_TRUE(certificate) << error.toStdString();
        ASSERT_TRUE(m_master.start(path(QStringLiteral("master")), kCode, 0, &error))
            << error.toStdString();
        // The master starts first because the front needs its port: requests under /pilot-sync/
        // are passed on to it.
        ASSERT_TRUE(m_front.start(path(QStringLiteral("front")), *certificate,
                                  {{QStringLiteral("/pilot-sync/"), m_master.port()}}, &error))
            << error.toStdString();
        m_client.setTrustedCertificates({certificate->certificate});
        QDir().mkpath(path(QStringLiteral("laptop")));
        // The laptop is the process-wide store, the one that store() returns and the sync_fixture
        // helpers write to.
        LocalDatabase::openForTesting(path(QStringLiteral("laptop")));
    }

    void TearDown() override
    {
        // The limits and the hook belong to the whole process, so they would carry over into later
        // tests. The hook also holds references to the test's local variables, which are gone by
        // now.
        StagedWrite::setLimitsForTesting(std::nullopt);
        StagedWrite::setBetweenBatchesForTesting({});
        LocalDatabase::resetForTesting();
        m_front.stop();
        m_master.kill();
    }

    QString path(const QString &name) const { return QDir(m_root.path()).filePath(name); }
    LocalDatabase &store() { return LocalDatabase::instance(); }

    QVariant onMaster(const QString &query, const QVariantList &args = {})
    {
        // Opens the master's own database file, so the answer is what the master has really stored
        // and not the laptop's view of it.
        Connection master;
        master.open(m_master.databasePath());
        master.exec(QStringLiteral("PRAGMA busy_timeout = 5000;"));
        return master.scalar(query, args);
    }

    QTemporaryDir m_root;
    TestMaster m_master;
    TlsFront m_front;
    LocalSyncClient m_client;
};

TEST_F(StagedWriteEndToEndTest, AWindowSaveDuringAWholeExchangeIsKeptAndReachesTheMaster)
{
    const SyncResult linked = run(m_client.initialDownload(m_front.address(), kCode));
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
    // Puts the company and the branch on the master, so the updates below have rows to rename.
    const SyncResult first = run(m_client.syncNow(20s));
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
    // Atomic because two threads are involved: the hook counts the batches where the exchange
    // writes, and the window's thread sets saved.
    std::atomic<int> batches{0};
    std::atomic<bool> saved{false};
    StagedWrite::setBetweenBatchesForTesting([&](int batch) {
        ++batches;
        // Only the first gap is used, when the company is written and the branch is still to come.
        if (batch != 1)
            return;
        // The blocking call holds the exchange in the gap until the window's thread has finished
        // its save. The hook must therefore run on another thread than the window's, or it would
        // wait for itself, and the window's thread must be handling events meanwhile.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                try {
                    // With no waiting time, a lock still held by the exchange makes the save fail
                    // at once instead of hiding the delay.
                    store().db().exec(QStringLiteral("PRAGMA busy_timeout = 0;"));
                    syncfixture::change(
                        QStringLiteral("branches"), branchId,
                        {{"name", "NORTE DE LA VENTANA"}, {"updated_at", LocalDatabase::now()}});
                    // Set only once the change has gone through. A failure is caught here because
                    // it must not escape into the event loop, and it shows up later as saved being
                    // false.
                    saved = true;
                } catch (const std::exception &) {
                }
                // Outside the try block, so the waiting time comes back whether the save worked or
                // not.
                store().db().exec(QStringLiteral("PRAGMA busy_timeout = 20000;"));
            },
            Qt::BlockingQueuedConnection);
    });
    const SyncResult whole = run(m_client.syncNow(20s));
    // Cleared before the next exchange, whose first batch would otherwise rename the branch again.
    StagedWrite::setBetweenBatchesForTesting({});
    ASSERT_TRUE(whole.ok) << whole.message.toStdString();
    EXPECT_TRUE(saved);
    // At least one batch came after the save, so it was made during the write and not after it.
    EXPECT_GE(batches, 2);
    Connection &laptop = store().db();
    // The two rows show both outcomes of one exchange: the company, untouched on the laptop, takes
    // the master's name, while the branch keeps the window's newer one.
    EXPECT_EQ(laptop.scalar(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {companyId})
                  .toString(),
              QStringLiteral("ACME DEL MAESTRO"));
    EXPECT_EQ(laptop.scalar(QStringLiteral("SELECT name FROM branches WHERE id = ?"), {branchId})
                  .toString(),
              QStringLiteral("NORTE DE LA VENTANA"));

    // The next exchange carries the save to the master.
    const SyncResult next = run(m_client.syncNow(20s));
    ASSERT_TRUE(next.ok) << next.message.toStdString();
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM branches WHERE id = ?"), {branchId}).toString(),
        QStringLiteral("NORTE DE LA VENTANA"));
    // The laptop is read again because the same exchange also brings the master's rows down, and
    // they must not bring the old name back.
    EXPECT_EQ(laptop.scalar(QStringLiteral("SELECT name FROM branches WHERE id = ?"), {branchId})
                  .toString(),
              QStringLiteral("NORTE DE LA VENTANA"));
}

} // namespace

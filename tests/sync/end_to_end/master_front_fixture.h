#pragma once

// End to end: a real master (vekaro_test_master, its own process) behind a
// real nginx that terminates TLS on 127.0.0.1 under "/pilot-sync", and this
// process as a client node of it, one store folder at a time. The client
// trusts the test's self-signed certificate and nothing else.

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/organization/organization_store.h"
#include "data/sqlite.h"
#include "support/run_task.h"
#include "support/test_master.h"
#include "support/test_store.h"
#include "support/tls_front.h"
#include "sync/client/local_sync_client.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

// The master's link code.
inline const QString kMasterLinkCode = QStringLiteral("246810");

// A company a client creates, named as given.
inline CompanyInput companyInput(const QString &name)
{
    CompanyInput input;
    input.name = name;
    input.nit = QStringLiteral("900123456");
    input.arl = QStringLiteral("SURA");
    input.address = QStringLiteral("CALLE 1 # 2-3");
    input.phone = QStringLiteral("3001234567");
    input.email = QStringLiteral("contacto@acme.co");
    return input;
}

class MasterFrontTest : public ::testing::Test
{
protected:
    // Starts the master and its front; a subclass that does more calls this
    // first and returns when it skipped or failed (startedWell()).
    void SetUp() override
    {
        if (TlsFront::nginxProgram().isEmpty())
            GTEST_SKIP() << "nginx no está instalado: las pruebas de extremo a extremo necesitan "
                            "nginx como frente TLS (scripts/setup lo instala).";
        ASSERT_TRUE(m_root.isValid());
        useTestInstallationConfig();
        QString error;
        auto certificate = makeTestCertificate(path(QStringLiteral("tls")), QStringLiteral("front"),
                                               false, &error);
        ASSERT_TRUE(certificate) << error.toStdString();
        m_certificate = *certificate;
        ASSERT_TRUE(m_master.start(path(QStringLiteral("master")), kMasterLinkCode, 0, &error))
            << error.toStdString();
        ASSERT_TRUE(m_front.start(path(QStringLiteral("front")), m_certificate,
                                  {{QStringLiteral("/pilot-sync/"), m_master.port()}}, &error))
            << error.toStdString();
        m_client.setTrustedCertificates({m_certificate.certificate});
    }

    void TearDown() override
    {
        LocalDatabase::resetForTesting();
        m_front.stop();
        m_master.kill();
    }

    bool startedWell() const { return !IsSkipped() && !HasFatalFailure(); }

    QString path(const QString &name) const { return QDir(m_root.path()).filePath(name); }

    // This process becomes the client node whose store lives in folder `name`.
    LocalDatabase &openClient(const QString &name)
    {
        QDir().mkpath(path(name));
        return LocalDatabase::openForTesting(path(name));
    }
    LocalDatabase &store() { return LocalDatabase::instance(); }
    Connection &sql() { return store().db(); }

    SyncResult link()
    {
        return testSupport::runTask(m_client.initialDownload(m_front.address(), kMasterLinkCode));
    }
    SyncResult sync(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return testSupport::runTask(m_client.syncNow(timeout));
    }

    void signInSuperAdmin()
    {
        store().auth().getActiveUserById(QStringLiteral("local-super-admin"), true);
    }
    void signIn(const QString &userId)
    {
        ASSERT_TRUE(store().auth().getActiveUserById(userId, true).has_value());
    }

    // Reads and writes on the master's store file (the master may be writing
    // or checkpointing at that moment).
    QVariant onMaster(const QString &query, const QVariantList &args = {})
    {
        Connection master;
        master.open(m_master.databasePath());
        master.exec(QStringLiteral("PRAGMA busy_timeout = 5000;"));
        return master.scalar(query, args);
    }
    void writeOnMaster(const QString &statement, const QVariantList &args = {})
    {
        Connection master;
        master.open(m_master.databasePath());
        master.exec(QStringLiteral("PRAGMA busy_timeout = 5000;"));
        master.execute(statement, args);
    }

    // How many rows of this node's sync history match a pattern.
    qint64 historyRows(const QString &like)
    {
        return sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM sync_history WHERE message LIKE ?"),
                    {like})
            .toLongLong();
    }

    QTemporaryDir m_root;
    TestCertificate m_certificate;
    TestMaster m_master;
    TlsFront m_front;
    LocalSyncClient m_client;
};

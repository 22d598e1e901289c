#pragma once

// A master and a laptop holding the same branch's year (bench_year_store.h),
// linked, the master behind the TLS front on 127.0.0.1 as the end-to-end tests
// run it; the sync benchmarks on the year store start from it.
//
// VEKARO_BENCH_YEARS=<n> makes both hold n years (one by default).
// VEKARO_BENCH_LINK_MBIT=<speed> puts a link of that speed (megabits a second
// each way) between the laptop and the front, and VEKARO_BENCH_LINK_MS=<ms>
// makes everything cross it that much later (slow_link.h); without them the
// laptop reaches the front directly.

#include "bench_support.h"
#include "bench_sync_year.h"
#include "bench_year_store.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "slow_link.h"
#include "support/test_master.h"
#include "support/tls_front.h"
#include "sync/client/local_sync_client.h"
#include "sync/merge/change_log.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace bench_sync {

inline const QString kLinkCode = QStringLiteral("246810");

// The years the stores hold (VEKARO_BENCH_YEARS, one by default).
inline int benchYears()
{
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("VEKARO_BENCH_YEARS", &ok);
    return ok && given > 0 ? given : 1;
}

// The link's speed in megabits a second (VEKARO_BENCH_LINK_MBIT; 0: none)
// and its delay in milliseconds (VEKARO_BENCH_LINK_MS).
inline double linkMegabits()
{
    bool ok = false;
    const double given = qEnvironmentVariable("VEKARO_BENCH_LINK_MBIT").toDouble(&ok);
    return ok && given > 0 ? given : 0;
}

inline int linkDelayMs()
{
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("VEKARO_BENCH_LINK_MS", &ok);
    return ok && given > 0 ? given : 0;
}

// A master and a laptop holding the same year, linked, behind the TLS front.
// The laptop's store is the process's store (LocalDatabase::instance()); it
// holds none of the photographs its rows name, which the master holds.
class YearPair
{
public:
    static YearPair &get()
    {
        static std::unique_ptr<YearPair> pair(new YearPair);
        return *pair;
    }
    bool ready() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    LocalSyncClient &client() { return m_client; }
    TlsFront &front() { return m_front; }
    TestMaster &master() { return m_master; }
    // The address the laptop reaches the master at: over the slow link when
    // there is one.
    QString address() const
    {
        if (!m_link)
            return m_front.address();
        return QStringLiteral("https://127.0.0.1:%1/pilot-sync").arg(m_link->port());
    }
    // The laptop's folder and the master's sequence it was linked at.
    QString laptopFolder() const { return path(QStringLiteral("client")); }
    qint64 linkedSequence() const { return m_sequence; }
    QString path(const QString &name) const { return QDir(m_root.path()).filePath(name); }

private:
    YearPair()
    {
        bench_support::useBenchInstallationConfig();
        if (TlsFront::nginxProgram().isEmpty()) {
            m_error = QStringLiteral("nginx no está instalado");
            return;
        }
        const QString masterDir = path(QStringLiteral("master"));
        const QString clientDir = laptopFolder();
        QDir().mkpath(masterDir);
        QDir().mkpath(clientDir);
        bench_year::openYearStore(masterDir, benchYears());
        LocalDatabase::instance().nodeSettings().setNodeMode(QStringLiteral("SERVER"));
        // The master holds every photograph its rows name.
        layPhotos(LocalDatabase::instance().db(), false);
        m_sequence = changelog::sequence(LocalDatabase::instance().db());
        LocalDatabase::resetForTesting();
        // The laptop holds what the master holds, linked at its sequence.
        QFile::copy(QDir(masterDir).filePath(QStringLiteral("vekaro.db")),
                    QDir(clientDir).filePath(QStringLiteral("vekaro.db")));
        QString error;
        const auto certificate = makeTestCertificate(path(QStringLiteral("tls")),
                                                     QStringLiteral("front"), false, &error);
        if (!certificate || !m_master.start(masterDir, kLinkCode, 0, &error) ||
            !m_front.start(path(QStringLiteral("front")), *certificate,
                           {{QStringLiteral("/pilot-sync/"), m_master.port()}}, &error)) {
            m_error = error;
            return;
        }
        if (linkMegabits() > 0) {
            m_link = std::make_unique<SlowLink>(m_front.port(), linkMegabits(), linkDelayMs());
            if (!m_link->ok()) {
                m_error = QStringLiteral("no se pudo abrir el enlace lento");
                return;
            }
        }
        m_client.setTrustedCertificates({certificate->certificate});
        LocalDatabase &db = LocalDatabase::openForTesting(clientDir);
        db.nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
        db.nodeSettings().configureClientServer(address(), kLinkCode);
        db.nodeSettings().markDeviceLinkedForOffline();
        changelog::clearAll(db.db());
        changelog::setMasterSequence(db, m_sequence);
    }

    QTemporaryDir m_root;
    TestMaster m_master;
    TlsFront m_front;
    std::unique_ptr<SlowLink> m_link;
    LocalSyncClient m_client;
    qint64 m_sequence = 0;
    QString m_error;
};

} // namespace bench_sync

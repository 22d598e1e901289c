// Device keys end to end: laptops (this process, one store folder at a time)
// against a real master (vekaro_test_master, its own process) behind a real
// nginx TLS front on 127.0.0.1. Linking with the code hands each laptop a key;
// later requests carry the key, the master records the device by it, and a
// revoked device's requests are refused. Older builds on either side keep
// the link code.

#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/organization/organization_store.h"
#include "master_front_fixture.h"
#include "support/run_task.h"
#include "support/test_master.h"
#include "support/test_store.h"
#include "support/tls_front.h"
#include "sync/client/local_sync_client.h"
#include "sync/master/linked_devices.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

const QString kRevoked =
    QStringLiteral("ESTE EQUIPO FUE RETIRADO DEL SERVIDOR. PARA VOLVER A SINCRONIZAR, VINCÚLALO "
                   "DE NUEVO CON EL CÓDIGO DE ENLACE.");
const QString kUnknown =
    QStringLiteral("EL SERVIDOR NO RECONOCE LA LLAVE DE ESTE EQUIPO. VINCÚLALO DE NUEVO CON EL "
                   "CÓDIGO DE ENLACE.");

template <typename T> T run(QCoro::Task<T> task)
{
    return testSupport::runTask(std::move(task));
}

class DeviceKeyEndToEndTest : public MasterFrontTest
{
protected:
    // This process becomes the laptop whose store lives in folder `name`,
    // named `name` in upper case, signed in as the super administrator.
    LocalDatabase &laptop(const QString &name)
    {
        QDir().mkpath(path(name));
        LocalDatabase &db = LocalDatabase::openForTesting(path(name));
        db.writeSetting(QStringLiteral("device_name"), QStringLiteral("PORTATIL ") + name.toUpper());
        db.writeSetting(QStringLiteral("device_id"), QStringLiteral("ID-") + name.toUpper());
        db.auth().getActiveUserById(QStringLiteral("local-super-admin"), true);
        return db;
    }
    QString key() { return store().nodeSettings().clientDeviceKey(); }

    SyncResult ping() { return run(m_client.testConnection(m_front.address(), QString(), 10s)); }
    QString addCompany(const QString &name)
    {
        return store().organization().createCompany(companyInput(name));
    }

    qint64 companiesOnMaster(const QString &name)
    {
        return onMaster(QStringLiteral("SELECT COUNT(*) FROM companies WHERE name = ?"), {name})
            .toLongLong();
    }
    // The peer of the master's newest history row of an exchange.
    QString lastPeerOnMaster()
    {
        return onMaster(QStringLiteral("SELECT peer FROM sync_history WHERE direction = "
                                       "'BIDIRECTIONAL' ORDER BY created_at DESC, rowid DESC "
                                       "LIMIT 1"))
            .toString();
    }
    bool command(const QString &line) { return m_master.command(line) == QLatin1String("OK"); }

    // One request through the front as a peer of its own would send it: the
    // status line's code and the body.
    std::pair<int, QByteArray> throughFront(const QByteArray &method, const QByteArray &route,
                                            const QByteArray &headers, const QByteArray &body = {})
    {
        QSslSocket socket;
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_front.port());
        if (!socket.waitForEncrypted(5000))
            return {0, QByteArray()};
        socket.write(method + " /pilot-sync" + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                     headers + "Content-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        answer += socket.readAll();
        const qsizetype split = answer.indexOf("\r\n\r\n");
        return {answer.mid(9, 3).toInt(), split < 0 ? QByteArray() : answer.mid(split + 4)};
    }
    int pingWith(const QString &key)
    {
        return throughFront("GET", "/api/v1/ping", "x-velq-key: " + key.toUtf8() + "\r\n").first;
    }
    int linkNaming(const QString &previous, const QString &code = kMasterLinkCode)
    {
        const Json body{{"deviceId", "ID-A"},
                        {"deviceName", "PORTATIL A"},
                        {"previousKey", previous.toStdString()}};
        return throughFront("POST", "/api/v1/devices/link",
                            "x-velq-code: " + code.toUtf8() + "\r\n",
                            QByteArray::fromStdString(body.dump()))
            .first;
    }
};

TEST_F(DeviceKeyEndToEndTest, ALinkGivesAKeyThatLaterExchangesCarryInPlaceOfTheCode)
{
    laptop(QStringLiteral("a"));
    const SyncResult linked = link();
    ASSERT_TRUE(linked.ok) << linked.message.toStdString();
    const QString deviceKey = key();
    ASSERT_TRUE(linkeddevices::looksLikeKey(deviceKey)) << deviceKey.toStdString();
    EXPECT_GE(deviceKey.size(), 44);

    // The master keeps the key's digest only, under the name the laptop linked with.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(deviceKey.toUtf8(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(onMaster(QStringLiteral("SELECT name FROM sync_linked_devices WHERE key_digest = ?"),
                       {digest})
                  .toString(),
              QStringLiteral("PORTATIL A"));
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM sync_linked_devices")).toInt(), 1);
    for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
        QFile masterFile(m_master.databasePath() + suffix);
        if (masterFile.open(QIODevice::ReadOnly))
            EXPECT_FALSE(masterFile.readAll().contains(deviceKey.toUtf8())) << suffix.toStdString();
    }

    // A new code on the master: the keyed laptop goes on without it.
    ASSERT_TRUE(command(QStringLiteral("exec UPDATE app_settings SET value = '135791' "
                                       "WHERE key = 'pairing_code'")));
    addCompany(QStringLiteral("CON LLAVE"));
    const SyncResult synced = sync();
    ASSERT_TRUE(synced.ok) << synced.message.toStdString();
    EXPECT_EQ(companiesOnMaster(QStringLiteral("CON LLAVE")), 1);
    EXPECT_FALSE(onMaster(QStringLiteral("SELECT last_exchange_at FROM sync_linked_devices"))
                     .toString()
                     .isEmpty());

    // Linked again, the laptop replaces its own entry rather than adding one:
    // the new key is linked for the old one, which admits nothing further.
    ASSERT_TRUE(command(QStringLiteral("exec UPDATE app_settings SET value = '246810' "
                                       "WHERE key = 'pairing_code'")));
    ASSERT_TRUE(link().ok);
    EXPECT_NE(key(), deviceKey);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM sync_linked_devices WHERE revoked_at "
                                      "IS NULL AND replaced_at IS NULL"))
                  .toInt(),
              1);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM sync_linked_devices WHERE linked_for = "
                                      "(SELECT id FROM sync_linked_devices WHERE key_digest = ?)"),
                       {digest})
                  .toInt(),
              1);
}

TEST_F(DeviceKeyEndToEndTest, AReplayUnderAnotherLaptopsIdIsRecordedUnderItsOwnKey)
{
    laptop(QStringLiteral("a"));
    ASSERT_TRUE(link().ok);
    laptop(QStringLiteral("b"));
    ASSERT_TRUE(link().ok);
    // Laptop B claims to be laptop A in what it sends.
    store().writeSetting(QStringLiteral("device_name"), QStringLiteral("PORTATIL A"));
    store().writeSetting(QStringLiteral("device_id"), QStringLiteral("ID-A"));
    addCompany(QStringLiteral("DE B"));
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(lastPeerOnMaster(), QStringLiteral("PORTATIL B"));
}

TEST_F(DeviceKeyEndToEndTest, AWrongOrRevokedKeyIsRefusedAndNothingOfItIsStored)
{
    laptop(QStringLiteral("a"));
    ASSERT_TRUE(link().ok);
    const QString keyA = key();
    laptop(QStringLiteral("b"));
    ASSERT_TRUE(link().ok);
    const QString keyB = key();

    // A key no link handed out.
    store().nodeSettings().setClientDeviceKey(QStringLiteral("vk1.") + QString(43, QLatin1Char('x')));
    addCompany(QStringLiteral("LLAVE FALSA"));
    const SyncResult forged = sync();
    EXPECT_FALSE(forged.ok);
    EXPECT_TRUE(forged.message.startsWith(kUnknown)) << forged.message.toStdString();
    EXPECT_EQ(companiesOnMaster(QStringLiteral("LLAVE FALSA")), 0);
    store().nodeSettings().setClientDeviceKey(keyB);

    // Laptop A revoked on the master: refused with the message, nothing stored.
    ASSERT_TRUE(command(QStringLiteral("exec UPDATE sync_linked_devices SET revoked_at = "
                                       "'2026-12-17T10:00:00.000001Z' WHERE name = 'PORTATIL A'")));
    laptop(QStringLiteral("a"));
    ASSERT_EQ(key(), keyA);
    addCompany(QStringLiteral("RETIRADO"));
    const SyncResult revoked = sync();
    EXPECT_FALSE(revoked.ok);
    EXPECT_TRUE(revoked.message.startsWith(kRevoked)) << revoked.message.toStdString();
    const SyncResult revokedPing = ping();
    EXPECT_FALSE(revokedPing.ok);
    EXPECT_EQ(companiesOnMaster(QStringLiteral("RETIRADO")), 0);

    // Laptop B goes on without typing anything.
    laptop(QStringLiteral("b"));
    addCompany(QStringLiteral("SIGUE B"));
    const SyncResult other = sync();
    ASSERT_TRUE(other.ok) << other.message.toStdString();
    EXPECT_EQ(companiesOnMaster(QStringLiteral("SIGUE B")), 1);
    EXPECT_EQ(companiesOnMaster(QStringLiteral("LLAVE FALSA")), 1) << "sent once the key is right";

    // Laptop A linked again with the code syncs what it kept.
    laptop(QStringLiteral("a"));
    const SyncResult relinked = link();
    ASSERT_TRUE(relinked.ok) << relinked.message.toStdString();
    EXPECT_NE(key(), keyA);
    addCompany(QStringLiteral("DE NUEVO A"));
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(companiesOnMaster(QStringLiteral("DE NUEVO A")), 1);
}

TEST_F(DeviceKeyEndToEndTest, ARevokedLaptopsKeysNeitherWriteNorLinkAgain)
{
    laptop(QStringLiteral("b"));
    ASSERT_TRUE(link().ok);
    laptop(QStringLiteral("a"));
    ASSERT_TRUE(link().ok);
    const QString stolen = key();
    // The thief, holding laptop A's disk, links again in its name: its new key
    // is linked for the stolen one and takes A's place on the list.
    laptop(QStringLiteral("ladron"));
    store().writeSetting(QStringLiteral("device_id"), QStringLiteral("ID-A"));
    store().nodeSettings().configureClientServer(m_front.address(), kMasterLinkCode);
    store().nodeSettings().setClientDeviceKey(stolen);
    ASSERT_TRUE(link().ok);
    const QString spare = key();
    ASSERT_NE(spare, stolen);
    EXPECT_EQ(pingWith(stolen), 401) << "replaced";
    EXPECT_EQ(pingWith(spare), 200);

    // The office retires the entry it sees, then gives a new code.
    {
        Connection master;
        master.open(m_master.databasePath());
        master.exec(QStringLiteral("PRAGMA busy_timeout = 5000;"));
        const std::optional<linkeddevices::Device> listed = linkeddevices::identify(master, spare);
        ASSERT_TRUE(listed);
        EXPECT_EQ(linkeddevices::revoke(master, listed->id), 2);
    }
    ASSERT_TRUE(command(QStringLiteral("exec UPDATE app_settings SET value = '135791' "
                                       "WHERE key = 'pairing_code'")));

    // Every key of the chain is refused, and none links again, even with the
    // new code; the old code links nothing.
    for (const QString &held : {stolen, spare}) {
        EXPECT_EQ(pingWith(held), 403);
        EXPECT_EQ(linkNaming(held, QStringLiteral("135791")), 409);
    }
    EXPECT_EQ(linkNaming(QString(), kMasterLinkCode), 401);
    addCompany(QStringLiteral("DEL LADRON"));
    const SyncResult thief = sync();
    EXPECT_FALSE(thief.ok);
    EXPECT_TRUE(thief.message.startsWith(kRevoked)) << thief.message.toStdString();
    EXPECT_FALSE(link().ok) << "the old code";
    EXPECT_EQ(companiesOnMaster(QStringLiteral("DEL LADRON")), 0);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM sync_linked_devices WHERE revoked_at "
                                      "IS NULL AND replaced_at IS NULL"))
                  .toInt(),
              1)
        << "laptop B alone";

    // Laptop B goes on untouched.
    laptop(QStringLiteral("b"));
    addCompany(QStringLiteral("SIGUE B"));
    const SyncResult other = sync();
    ASSERT_TRUE(other.ok) << other.message.toStdString();
    EXPECT_EQ(companiesOnMaster(QStringLiteral("SIGUE B")), 1);
}

TEST_F(DeviceKeyEndToEndTest, OlderBuildsOnEitherSideKeepTheLinkCode)
{
    // A laptop of an older build: it sends the code and no key.
    laptop(QStringLiteral("viejo"));
    ASSERT_TRUE(link().ok);
    store().nodeSettings().setClientDeviceKey(QString());
    addCompany(QStringLiteral("CON CODIGO"));
    const SyncResult old = sync();
    ASSERT_TRUE(old.ok) << old.message.toStdString();
    EXPECT_EQ(companiesOnMaster(QStringLiteral("CON CODIGO")), 1);
    EXPECT_EQ(lastPeerOnMaster(), QStringLiteral("PORTATIL VIEJO"));

    // A master of an older build: the laptop links and syncs with the code.
    ASSERT_TRUE(command(QStringLiteral("no-device-keys")));
    laptop(QStringLiteral("nuevo"));
    const SyncResult linked = link();
    ASSERT_TRUE(linked.ok) << linked.message.toStdString();
    EXPECT_TRUE(key().isEmpty());
    EXPECT_EQ(store().nodeSettings().serverCredential(), kMasterLinkCode);
    addCompany(QStringLiteral("MAESTRO VIEJO"));
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(companiesOnMaster(QStringLiteral("MAESTRO VIEJO")), 1);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM sync_linked_devices")).toInt(), 1)
        << "only the laptop linked before";
}

TEST_F(DeviceKeyEndToEndTest, AKeyedLaptopIsNeverRefusedWhileOthersGuessTheCode)
{
    laptop(QStringLiteral("a"));
    ASSERT_TRUE(link().ok);
    // A new start forgets which addresses presented the right code: the
    // laptop's address is trusted by nothing but its key.
    QString error;
    ASSERT_TRUE(m_master.restart(&error)) << error.toStdString();

    std::atomic<bool> stop{false};
    std::atomic<int> guesses{0};
    std::atomic<int> throttled{0};
    std::vector<std::thread> guessers;
    const quint16 front = m_front.port();
    for (int t = 0; t < 6; ++t) {
        guessers.emplace_back([&, t] {
            int n = 0;
            while (!stop) {
                QSslSocket socket;
                socket.setPeerVerifyMode(QSslSocket::VerifyNone);
                // Each guesser from its own addresses, a new one every few guesses.
                socket.bind(QHostAddress(QStringLiteral("127.0.%1.%2").arg(t + 1).arg(n / 5 + 2)));
                socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), front);
                if (!socket.waitForEncrypted(5000))
                    continue;
                socket.write("GET /pilot-sync/api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "x-velq-code: " +
                             QByteArray::number(100000 + t * 10000 + n) +
                             "\r\nConnection: close\r\n\r\n");
                QByteArray answer;
                while (socket.state() == QAbstractSocket::ConnectedState &&
                       socket.waitForReadyRead(5000))
                    answer += socket.readAll();
                answer += socket.readAll();
                ++guesses;
                if (answer.startsWith("HTTP/1.1 429"))
                    ++throttled;
                ++n;
            }
        });
    }
    QElapsedTimer clock;
    clock.start();
    int pings = 0;
    QStringList refused;
    while (clock.elapsed() < 1500 || throttled.load() == 0) {
        const SyncResult answer = ping();
        ++pings;
        if (!answer.ok)
            refused.append(answer.message);
        if (clock.elapsed() > 20000)
            break;
    }
    stop = true;
    for (std::thread &guesser : guessers)
        guesser.join();

    EXPECT_GT(throttled.load(), 0) << "the guessers were held back (" << guesses.load()
                                   << " guesses)";
    EXPECT_GE(pings, 5);
    EXPECT_TRUE(refused.isEmpty()) << refused.size() << " of " << pings << ": "
                                   << refused.value(0).toStdString();
    // And the laptop still exchanges.
    addCompany(QStringLiteral("TRAS LOS INTENTOS"));
    EXPECT_TRUE(sync().ok);
}

} // namespace

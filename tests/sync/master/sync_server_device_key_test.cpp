// The master's device keys over real HTTP on 127.0.0.1: which credential
// admits which request, what a link stores, and a master that offers no keys.

#include "sync/master/linked_devices.h"
#include "sync_server_fixture.h"

namespace {

const QString kUnknownKey =
    QStringLiteral("EL SERVIDOR NO RECONOCE LA LLAVE DE ESTE EQUIPO. VINCÚLALO DE NUEVO CON EL "
                   "CÓDIGO DE ENLACE.");
const QString kRevoked =
    QStringLiteral("ESTE EQUIPO FUE RETIRADO DEL SERVIDOR. PARA VOLVER A SINCRONIZAR, VINCÚLALO "
                   "DE NUEVO CON EL CÓDIGO DE ENLACE.");
const QString kLink = QStringLiteral("/api/v1/devices/link");

class SyncServerDeviceKeyTest : public SyncServerTest
{
protected:
    // A request carrying a device key (and the code, when not null).
    HttpReply keyed(const QByteArray &method, const QString &path, const QString &key,
                    const QByteArray &body = QByteArray(), const QString &code = QString())
    {
        return send(method, path, body, code, {{"x-velq-key", key.toUtf8()}});
    }
    QString linkDevice(const QString &name = QStringLiteral("portátil uno"))
    {
        const HttpReply reply =
            post(kLink, Json{{"deviceId", "ID-1"}, {"deviceName", name.toStdString()}});
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return QString::fromStdString(reply.json().value("deviceKey", std::string()));
    }
    int devices()
    {
        return int(store().db().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_linked_devices"))
                       .toLongLong());
    }
};

TEST_F(SyncServerDeviceKeyTest, ALinkNeedsTheCodeAndAWellFormedBody)
{
    struct Case
    {
        const char *what;
        QByteArray body;
        QString code;
        QString key; // "*": a key linked before
        int status;
    };
    const QString earlier = linkDevice();
    ASSERT_TRUE(linkeddevices::looksLikeKey(earlier));
    const QByteArray good = R"({"deviceId":"ID-2","deviceName":"PORTATIL DOS"})";
    const QList<Case> cases = {
        {"no code", good, QString(), QString(), 401},
        {"wrong code", good, QStringLiteral("111111"), QString(), 401},
        {"a key in place of the code", good, QString(), QStringLiteral("*"), 401},
        {"not JSON", "{", kCode, QString(), 400},
        {"no name", R"({"deviceId":"ID-2"})", kCode, QString(), 400},
        {"blank name", R"({"deviceId":"ID-2","deviceName":"  "})", kCode, QString(), 400},
        {"name too long", QByteArray(R"({"deviceId":"ID-2","deviceName":")") +
                              QByteArray(201, 'A') + "\"}",
         kCode, QString(), 400},
        {"not an object", "[1]", kCode, QString(), 400},
    };
    for (const Case &c : cases) {
        const HeaderList headers =
            c.key.isEmpty() ? HeaderList{} : HeaderList{{"x-velq-key", earlier.toUtf8()}};
        const HttpReply reply = send("POST", kLink, c.body, c.code, headers);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body.toStdString();
    }
    EXPECT_EQ(devices(), 1) << "no refused link stored a device";

    // The stored name is the one given, in upper case; the key is not kept.
    const Row row = store().db().queryOne(
        QStringLiteral("SELECT device_id, name, key_digest FROM sync_linked_devices"));
    EXPECT_EQ(row.text(QStringLiteral("device_id")), QStringLiteral("ID-1"));
    EXPECT_EQ(row.text(QStringLiteral("name")), QStringLiteral("PORTÁTIL UNO"));
    EXPECT_NE(row.text(QStringLiteral("key_digest")), earlier);
    EXPECT_EQ(row.text(QStringLiteral("key_digest")).size(), 64);
}

TEST_F(SyncServerDeviceKeyTest, TheKeyAdmitsAloneAndAWrongOneNeverCountsAsAGuess)
{
    const QString key = linkDevice();
    EXPECT_EQ(keyed("GET", QStringLiteral("/api/v1/ping"), key).status, 200);
    // The key decides, whatever code comes with it.
    EXPECT_EQ(keyed("GET", QStringLiteral("/api/v1/ping"), key, {}, QStringLiteral("111111")).status,
              200);

    const QString unknown = QStringLiteral("vk1.") + QString(43, QLatin1Char('A'));
    for (int i = 0; i < 30; ++i) {
        const HttpReply reply = keyed("GET", QStringLiteral("/api/v1/ping"), unknown);
        ASSERT_EQ(reply.status, 401);
        EXPECT_EQ(reply.error(), kUnknownKey);
    }
    EXPECT_EQ(m_server->wrongLinkCodes(), 0u);
    EXPECT_EQ(get(QStringLiteral("/api/v1/ping")).status, 200) << "the address is not held back";

    // The same header twice with two values names no device.
    const QByteArray raw = sendRaw("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-key: " +
                                   key.toUtf8() + "\r\nx-velq-key: " + unknown.toUtf8() +
                                   "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(raw.startsWith("HTTP/1.1 401")) << raw.left(40).toStdString();
}

TEST_F(SyncServerDeviceKeyTest, ARevokedDeviceIsRefusedAndStoresNothing)
{
    const QString key = linkDevice();
    const std::optional<linkeddevices::Device> device =
        linkeddevices::identify(store().db(), key);
    ASSERT_TRUE(device);
    ASSERT_TRUE(linkeddevices::revoke(store().db(), device->id));
    EXPECT_FALSE(linkeddevices::revoke(store().db(), device->id)) << "once only";
    EXPECT_TRUE(linkeddevices::linked(store().db()).isEmpty());

    const QString before = storeFingerprint();
    const HttpReply ping = keyed("GET", QStringLiteral("/api/v1/ping"), key);
    EXPECT_EQ(ping.status, 403);
    EXPECT_EQ(ping.error(), kRevoked);
    const HttpReply merge =
        keyed("POST", QStringLiteral("/api/v1/merge"), key,
              QByteArray::fromStdString(Json{{"snapshot", snapshotWith(Json::object())}}.dump()));
    EXPECT_EQ(merge.status, 403);
    EXPECT_EQ(merge.error(), kRevoked);
    EXPECT_EQ(storeFingerprint(), before);
}

TEST_F(SyncServerDeviceKeyTest, AMasterThatOffersNoKeysAnswersAsAnOlderBuild)
{
    const QString key = linkDevice();
    EXPECT_EQ(get(QStringLiteral("/health"), QString()).json().value("deviceKeyProtocol", 0), 1);
    m_server->setDeviceKeysOffered(false);
    EXPECT_FALSE(get(QStringLiteral("/health"), QString()).json().contains("deviceKeyProtocol"));
    EXPECT_FALSE(get(QStringLiteral("/api/v1/ping")).json().contains("deviceKeyProtocol"));
    // The key is not looked at: the code is what admits.
    EXPECT_EQ(keyed("GET", QStringLiteral("/api/v1/ping"), key).status, 401);
    EXPECT_EQ(keyed("GET", QStringLiteral("/api/v1/ping"), key, {}, kCode).status, 200);
    EXPECT_EQ(post(kLink, Json{{"deviceId", "ID-3"}, {"deviceName", "TRES"}}).status, 404);
    EXPECT_EQ(devices(), 1);
}

} // namespace

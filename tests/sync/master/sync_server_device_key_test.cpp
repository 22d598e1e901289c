// The master's device keys over real HTTP on 127.0.0.1: which credential
// admits which request, what a link stores, and a master that offers no keys.

#include "sync/master/linked_devices.h"
#include "sync_server_fixture.h"

namespace {

// Expected with a 401 when a key matches no device; tests compare the whole text, so a changed
// word in the server's answer fails them.
const QString kUnknownKey =
    QStringLiteral("EL SERVIDOR NO RECONOCE LA LLAVE DE ESTE EQUIPO. VINCÚLALO DE NUEVO CON EL "
                   "CÓDIGO DE ENLACE.");
// Goes with a 403 rather than a 401: the server still recognises the key, but its device has been
// revoked.
const QString kRevoked =
    QStringLiteral("ESTE EQUIPO FUE RETIRADO DEL SERVIDOR. PARA VOLVER A SINCRONIZAR, VINCÚLALO "
                   "DE NUEVO CON EL CÓDIGO DE ENLACE.");
const QString kLink = QStringLiteral("/api/v1/devices/link");

// Requests go through the real HTTP server, while results are checked on both sides: the reply's
// status and error text, and the rows read straight from the store. Linking a device first yields
// the key that later requests carry, and linkeddevices functions act on the same database the
// server answers from.
class SyncServerDeviceKeyTest : public SyncServerTest
{
protected:
    // A request carrying a device key (and the code, when not null).
    HttpReply keyed(const QByteArray &method, const QString &path, const QString &key,
                    const QByteArray &body = QByteArray(), const QString &code = QString())
    {
        // With the default null code the key header is the only credential, so the status shows
        // what the key alone achieves.
        return send(method, path, body, code, {{"x-velq-key", key.toUtf8()}});
    }
    // Links under the fixed id ID-1. It uses EXPECT because ASSERT cannot be used in a function
    // that returns a value; a reply without a deviceKey yields an empty string.
    QString linkDevice(const QString &name = QStringLiteral("portátil uno"))
    {
        const HttpReply reply =
            post(kLink, Json{{"deviceId", "ID-1"}, {"deviceName", name.toStdString()}});
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return QString::fromStdString(reply.json().value("deviceKey", std::string()));
    }
    // Counts every row without a filter, so replaced and revoked devices that remain in the table
    // are included.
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
    // The first three cases send a good body, so their 401 comes from the credential; the others
    // send the right code, so their 400 comes from the body.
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
        // The case's key is only a marker: whatever non-empty text it holds, the header carries
        // the real key linked above. That proves a valid key cannot stand in for the code when
        // linking.
        const HeaderList headers =
            c.key.isEmpty() ? HeaderList{} : HeaderList{{"x-velq-key", earlier.toUtf8()}};
        const HttpReply reply = send("POST", kLink, c.body, c.code, headers);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body.toStdString();
    }
    // The one row is the device linked at the start of the test; the cases with a readable id all
    // name ID-2.
    EXPECT_EQ(devices(), 1) << "no refused link stored a device";

    // The stored name is the one given, in upper case; the key is not kept.
    const Row row = store().db().queryOne(
        QStringLiteral("SELECT device_id, name, key_digest FROM sync_linked_devices"));
    EXPECT_EQ(row.text(QStringLiteral("device_id")), QStringLiteral("ID-1"));
    // The name was sent as "portátil uno", so this also requires the accented letter to be
    // upper-cased.
    EXPECT_EQ(row.text(QStringLiteral("name")), QStringLiteral("PORTÁTIL UNO"));
    EXPECT_NE(row.text(QStringLiteral("key_digest")), earlier);
    EXPECT_EQ(row.text(QStringLiteral("key_digest")).size(), 64);
}

TEST_F(SyncServerDeviceKeyTest, TheKeyAdmitsAloneAndWrongKeysAreHeldBackApartFromTheCode)
{
    auto now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // The lambda shares ownership of the time point, so it stays valid for as long as the server
    // keeps the clock. Advancing the value moves the server's time without sleeping.
    m_server->setGuessClock([now] { return *now; });
    m_server->setGuessRefusalHold(std::chrono::milliseconds(0));
    const QString key = linkDevice();
    EXPECT_EQ(keyed("GET", QStringLiteral("/api/v1/ping"), key).status, 200);
    // The key decides, whatever code comes with it.
    EXPECT_EQ(keyed("GET", QStringLiteral("/api/v1/ping"), key, {}, QStringLiteral("111111")).status,
              200);

    // Wrong keys go as wrong codes do: ten free, then the address waits (its
    // keyed requests refused unread, the right key among them), one line in
    // the history for the whole burst.
    const QString unknown = QStringLiteral("vk1.") + QString(43, QLatin1Char('A'));
    // The clock stands still through this loop, so none of the ten attempts is forgiven by time
    // passing.
    for (int i = 0; i < 10; ++i) {
        const HttpReply reply = keyed("GET", QStringLiteral("/api/v1/ping"), unknown);
        ASSERT_EQ(reply.status, 401);
        EXPECT_EQ(reply.error(), kUnknownKey);
    }
    const HttpReply held = keyed("GET", QStringLiteral("/api/v1/ping"), unknown);
    EXPECT_EQ(held.status, 401) << "the eleventh is heard, and sets the wait";
    const HttpReply waiting = keyed("GET", QStringLiteral("/api/v1/ping"), key);
    EXPECT_EQ(waiting.status, 429);
    EXPECT_EQ(waiting.error(), QStringLiteral("DEMASIADAS SOLICITUDES CON UNA LLAVE DE EQUIPO "
                                              "DESCONOCIDA. INTENTA DE NUEVO MÁS TARDE."));
    // Ten from the loop plus the eleventh; the 429 in between added nothing. The code counter
    // stays at zero although 111111 was sent earlier, because it came with a valid key.
    EXPECT_EQ(m_server->wrongDeviceKeys(), 11u);
    EXPECT_EQ(m_server->wrongLinkCodes(), 0u);
    // The code from the same address is still compared, by its own allowance.
    EXPECT_EQ(get(QStringLiteral("/api/v1/ping")).status, 200);
    *now += std::chrono::seconds(2);
    // Two simulated seconds are enough to outlast the wait set by the eleventh attempt, and the
    // right key is admitted again.
    EXPECT_EQ(keyed("GET", QStringLiteral("/api/v1/ping"), key).status, 200);
    const auto logged = [this] {
        return store()
            .db()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM sync_history WHERE message LIKE "
                                   "'SE RECHAZAN SOLICITUDES CON LLAVES DE EQUIPO DESCONOCIDAS%'"))
            .toInt();
    };
    EXPECT_EQ(logged(), 1);
    // A quiet quarter of an hour ends the burst: the next one is a new line.
    *now += std::chrono::minutes(16);
    // Answered 401, not 429: after the quiet spell a single wrong key is heard again and opens a
    // new burst.
    EXPECT_EQ(keyed("GET", QStringLiteral("/api/v1/ping"), unknown).status, 401);
    EXPECT_EQ(logged(), 2);

    // The same header twice with two values names no device.
    const QByteArray raw = sendRaw("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-key: " +
                                   key.toUtf8() + "\r\nx-velq-key: " + unknown.toUtf8() +
                                   "\r\nConnection: close\r\n\r\n");
    // The valid key comes first and still does not win over the unknown one that follows it.
    EXPECT_TRUE(raw.startsWith("HTTP/1.1 401")) << raw.left(40).toStdString();
}

TEST_F(SyncServerDeviceKeyTest, ARevokedDeviceIsRefusedAndStoresNothing)
{
    const QString key = linkDevice();
    const std::optional<linkeddevices::Device> device =
        linkeddevices::identify(store().db(), key);
    ASSERT_TRUE(device);
    ASSERT_TRUE(linkeddevices::revoke(store().db(), device->id));
    // revoke returns how many keys it took, so a repeat gives zero, which reads as false.
    EXPECT_FALSE(linkeddevices::revoke(store().db(), device->id)) << "once only";
    EXPECT_TRUE(linkeddevices::linked(store().db()).isEmpty());

    // Taken after the revocation, so its own writes are not mistaken for changes made by the
    // refused requests.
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

TEST_F(SyncServerDeviceKeyTest, RevokingTakesTheWholeChainOfLinksAndNoLinkNamesItsKeys)
{
    // previousKey is left out altogether when there is none, rather than sent empty.
    const auto linkAs = [this](const char *deviceId, const QString &previous) {
        Json body{{"deviceId", deviceId}, {"deviceName", "PORTATIL"}};
        if (!previous.isEmpty())
            body["previousKey"] = previous.toStdString();
        return post(kLink, body);
    };
    const auto keyOf = [](const HttpReply &reply) {
        return QString::fromStdString(reply.json().value("deviceKey", std::string()));
    };
    const auto ping = [this](const QString &key) {
        return keyed("GET", QStringLiteral("/api/v1/ping"), key).status;
    };
    const QString first = linkDevice();
    const QString second = keyOf(linkAs("ID-1", first));
    ASSERT_TRUE(linkeddevices::looksLikeKey(second));
    // The replaced key admits nothing, yet a link may still name it (a laptop
    // whose first answer was lost links again with the key it kept).
    EXPECT_EQ(ping(first), 401);
    EXPECT_EQ(keyed("GET", QStringLiteral("/api/v1/ping"), first).error(),
              QStringLiteral("LA LLAVE DE ESTE EQUIPO FUE REEMPLAZADA AL VINCULARLO DE NUEVO. "
                             "VINCÚLALO DE NUEVO CON EL CÓDIGO DE ENLACE."));
    // Names first again, not second, so second is not replaced and both later keys stay valid.
    const QString third = keyOf(linkAs("ID-1", first));
    ASSERT_TRUE(linkeddevices::looksLikeKey(third));
    const QString other = keyOf(linkAs("ID-2", QString()));
    // These are second, third and other; first was replaced and is no longer listed.
    EXPECT_EQ(linkeddevices::linked(store().db()).size(), 3);

    // Another device's key is not named.
    const int before = devices();
    HttpReply refused = linkAs("ID-2", second);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(
        refused.error(),
        QStringLiteral("LA LLAVE ANTERIOR QUE PRESENTA ESTE EQUIPO PERTENECE A OTRO EQUIPO."));
    EXPECT_EQ(devices(), before);
    // A refused link must leave the key it named working.
    EXPECT_EQ(ping(second), 200);

    // The office revokes one entry: every key of its chain goes, the other
    // device's stays.
    const std::optional<linkeddevices::Device> entry = linkeddevices::identify(store().db(), third);
    ASSERT_TRUE(entry);
    // identify still finds the replaced first key, and third points to its entry.
    EXPECT_EQ(entry->linkedFor, linkeddevices::identify(store().db(), first)->id);
    // Revoking by third's entry also takes second, which third never named: they are joined
    // through first.
    EXPECT_EQ(linkeddevices::revoke(store().db(), entry->id), 3);
    for (const QString &key : {first, second, third})
        EXPECT_EQ(ping(key), 403);
    EXPECT_EQ(ping(other), 200);
    EXPECT_EQ(linkeddevices::linked(store().db()).size(), 1);
    for (const QString &key : {first, second, third}) {
        refused = linkAs("ID-1", key);
        EXPECT_EQ(refused.status, 409);
        EXPECT_EQ(refused.error(), QStringLiteral("LA LLAVE ANTERIOR DE ESTE EQUIPO FUE RETIRADA "
                                                  "DEL SERVIDOR: NO SIRVE PARA VINCULARLO DE "
                                                  "NUEVO."));
    }
    // The revoked rows remain in the table, and the three refused links added none.
    EXPECT_EQ(devices(), before);
}

TEST_F(SyncServerDeviceKeyTest, AMasterThatOffersNoKeysAnswersAsAnOlderBuild)
{
    // Linked before keys are switched off, since the link route answers 404 afterwards.
    const QString key = linkDevice();
    EXPECT_EQ(get(QStringLiteral("/health"), QString()).json().value("deviceKeyProtocol", 0), 1);
    m_server->setDeviceKeysOffered(false);
    EXPECT_FALSE(get(QStringLiteral("/health"), QString()).json().contains("deviceKeyProtocol"));
    EXPECT_FALSE(get(QStringLiteral("/api/v1/ping")).json().contains("deviceKeyProtocol"));
    // The key is not looked at: the code is what admits.
    EXPECT_EQ(keyed("GET", QStringLiteral("/api/v1/ping"), key).status, 401);
    EXPECT_EQ(keyed("GET", QStringLiteral("/api/v1/ping"), key, {}, kCode).status, 200);
    // post sends the right code, so the 404 means the route is not offered, not that the
    // credential failed.
    EXPECT_EQ(post(kLink, Json{{"deviceId", "ID-3"}, {"deviceName", "TRES"}}).status, 404);
    EXPECT_EQ(devices(), 1);
}

} // namespace

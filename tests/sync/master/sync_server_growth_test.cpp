// What one device can add to the master over time: new rows and bytes (text
// counted in UTF-8) per day, on the exchanges and on the chat lane, a device
// over its bound refused for the rest of the day across restarts (a sender
// without a device key counted by its address too, and refused before its
// body is read once the address is stopped); files no
// row claims, warehouse photos under indexes no row names included, kept in
// their own room and swept after a day; and the answer of an old sequence,
// read after the merge has committed, or whole copies asked for a device too
// far behind.

#include "sync_server_fixture.h"

#include "sync/client/client_exchange.h"
#include "sync/files/file_archive.h"
#include "sync/master/changes_answer.h"
#include "sync/merge/change_log.h"
#include "sync/merge/device_growth.h"
#include "sync/merge/merge_row_limits.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QString kGrowthRefused =
    QStringLiteral("ESTE EQUIPO ENVIÓ MÁS DATOS DE LOS QUE UNA SINCRONIZACIÓN PUEDE AGREGAR AL "
                   "SERVIDOR (50.000 FILAS NUEVAS O 64 MB). NO SE INCORPORÓ NADA; CONSULTA CON "
                   "EL ADMINISTRADOR DEL SERVIDOR.");
const QString kAwaiting = QStringLiteral("DEMASIADOS ARCHIVOS ESPERAN SU REGISTRO EN EL SERVIDOR. "
                                         "SINCRONIZA Y VUELVE A INTENTAR.");

class SyncServerGrowthTest : public SyncServerTest
{
protected:
    // Senders' addresses come through the front, which proves itself with
    // this secret.
    void SetUp() override
    {
        qputenv("VEKARO_FRONT_SECRET", kFrontSecret);
        SyncServerTest::SetUp();
    }
    void TearDown() override
    {
        SyncServerTest::TearDown();
        qunsetenv("VEKARO_FRONT_SECRET");
    }
    static inline const QByteArray kFrontSecret = "frente-de-crecimiento";

    // The headers of a request the front passes from a sender's address
    // (none for the service's own peer, 127.0.0.1), with a device key when
    // given.
    static HeaderList from(const QByteArray &address, const QString &key = QString())
    {
        HeaderList headers;
        if (!address.isEmpty())
            headers = {{"X-Vekaro-Front", kFrontSecret}, {"X-Real-IP", address}};
        if (!key.isEmpty())
            headers.append({"x-velq-key", key.toUtf8()});
        return headers;
    }

    void restartServer()
    {
        m_server->stop();
        m_server = std::make_unique<LocalSyncServer>(LocalDatabase::instance());
        m_server->start(QHostAddress::LocalHost, quint16(0));
        m_port = quint16(m_server->port());
    }

    void setDailyBound(qint64 rows, qint64 bytes)
    {
        store().writeSetting(QStringLiteral("sync_daily_new_rows"), QString::number(rows));
        store().writeSetting(QStringLiteral("sync_daily_bytes"), QString::number(bytes));
    }

    static Json auditRows(const std::string &prefix, qint64 count, const std::string &text = "CAMBIO")
    {
        return auditRowsFrom(prefix, count, text);
    }

    // A plain merge or an exchange of changes from a device, sent from an
    // address through the front when given, with a device key when given
    // (else the link code).
    HttpReply exchange(const QString &route, const std::string &device, const Json &rows,
                       const QByteArray &address = QByteArray(), const QString &key = QString())
    {
        Json snapshot = snapshotWith(Json{{"audit_logs", rows}});
        snapshot["sourceDeviceId"] = device;
        Json body = Json::object();
        if (route.endsWith(QLatin1String("changes")))
            body["since"] = 0;
        body["snapshot"] = std::move(snapshot);
        return send("POST", route, QByteArray::fromStdString(body.dump()),
                    key.isEmpty() ? kCode : QString(), from(address, key));
    }

    QString linkDevice(const std::string &id)
    {
        const HttpReply reply = post(QStringLiteral("/api/v1/devices/link"),
                                     Json{{"deviceId", id}, {"deviceName", "PORTATIL " + id}});
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return QString::fromStdString(reply.json().value("deviceKey", std::string()));
    }

    // A chat lane request of `messages` new messages of user ana in thread
    // t1 (seeded by seedChatThread).
    HttpReply chat(const std::string &prefix, int messages,
                   const QByteArray &address = QByteArray())
    {
        Json rows = Json::array();
        for (int i = 0; i < messages; ++i)
            rows.push_back({{"id", prefix + std::to_string(i)},
                            {"thread_id", "t1"},
                            {"sender_user_id", "ana"},
                            {"body", "hola"},
                            {"created_at", "2026-01-01T00:00:01.000Z"},
                            {"updated_at", "2026-01-01T00:00:01.000Z"}});
        const Json body{{"userId", "ana"},
                        {"dataGeneration", 1},
                        {"tables", {{"chat_messages", rows}}},
                        {"receipts", Json::array()}};
        return send("POST", QStringLiteral("/api/v1/chat/sync"),
                    QByteArray::fromStdString(body.dump()), kCode, from(address));
    }

    qint64 count(const QString &table)
    {
        return sql().scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong();
    }

    HttpReply upload(const QString &kind, const QString &id, int size)
    {
        return send("POST",
                    QStringLiteral("/api/v1/files/upload?kind=%1&id=%2&filename=a.jpg").arg(kind, id),
                    QByteArray(size, 'x'));
    }
    static QString storedPhoto(const QString &kind, const QString &id)
    {
        return storedFile(kind, id, QStringLiteral("a.jpg"));
    }
};

TEST_F(SyncServerGrowthTest, ADeviceOverItsDailyBoundIsRefusedForTheRestOfTheDay)
{
    setDailyBound(300, 64LL * 1024 * 1024);
    // Each device sends from an address of its own (see the test below for
    // several at one address).
    const auto home = [](const QString &route) {
        return "192.0.2." + QByteArray::number(route.size());
    };
    const auto elsewhere = [](const QString &route) {
        return "203.0.113." + QByteArray::number(route.size());
    };
    const QString merge = QStringLiteral("/api/v1/merge");
    for (const QString route : {merge, QStringLiteral("/api/v1/sync/changes")}) {
        SCOPED_TRACE(route.toStdString());
        const std::string device = "laptop" + route.toStdString();
        const std::string prefix = route.toStdString() + "-";
        const qint64 before = count(QStringLiteral("audit_logs"));
        const HttpReply first = exchange(route, device, auditRows(prefix + "a", 200), home(route));
        ASSERT_EQ(first.status, 200) << first.body.left(300).constData();
        // Past the day's bound: refused whole, and from then on, however little.
        const HttpReply over = exchange(route, device, auditRows(prefix + "b", 150), home(route));
        EXPECT_EQ(over.status, 413);
        EXPECT_EQ(over.error(), kGrowthRefused);
        const HttpReply small = exchange(route, device, auditRows(prefix + "c", 1), home(route));
        EXPECT_EQ(small.status, 413);
        EXPECT_EQ(count(QStringLiteral("audit_logs")), before + 200);
        // Another device has a day of its own.
        EXPECT_EQ(exchange(route, device + "-otro", auditRows(prefix + "d", 250), elsewhere(route))
                      .status,
                  200);
    }
    // The day's count is in the store: a restart changes nothing.
    restartServer();
    EXPECT_EQ(exchange(merge, "laptop/api/v1/merge", auditRows("e", 1), home(merge)).status, 413);
    EXPECT_EQ(
        exchange(merge, "laptop/api/v1/merge-otro", auditRows("f", 50), elsewhere(merge)).status,
        200);
}

TEST_F(SyncServerGrowthTest, WhatARefusedExchangeHadMergedCountsTowardItsDevicesDay)
{
    // An exchange one row past what one exchange may add is merged up to that
    // row and undone: sent again and again, it would cost the master that
    // merge each time and never fill the day.
    setDailyBound(60000, 1024LL * 1024 * 1024);
    const QString route = QStringLiteral("/api/v1/sync/changes");
    const QByteArray address = "192.0.2.200";
    const qint64 before = count(QStringLiteral("audit_logs"));
    const HttpReply refused = exchange(
        route, "portatil", auditRows("a", MergeRowLimits::kMaxNewRows + 1), address);
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.error(), kGrowthRefused);
    EXPECT_EQ(count(QStringLiteral("audit_logs")), before);
    // The day holds the 50,001 rows merged: 2,000 more fit, 9,000 more pass
    // the day's 60,000 and stop the device for the rest of the day.
    const HttpReply taken = exchange(route, "portatil", auditRows("b", 2000), address);
    EXPECT_EQ(taken.status, 200) << taken.body.left(300).constData();
    EXPECT_EQ(exchange(route, "portatil", auditRows("c", 9000), address).status, 413);
    EXPECT_EQ(exchange(route, "portatil", auditRows("d", 1), address).status, 413);
    EXPECT_EQ(count(QStringLiteral("audit_logs")), before + 2000);
}

TEST_F(SyncServerGrowthTest, ASenderWithoutAKeyIsCountedByItsAddressWhateverDeviceItNames)
{
    setDailyBound(300, 64LL * 1024 * 1024);
    for (const QString route :
         {QStringLiteral("/api/v1/merge"), QStringLiteral("/api/v1/sync/changes")}) {
        SCOPED_TRACE(route.toStdString());
        const QByteArray address = "198.51.100." + QByteArray::number(route.size());
        const std::string prefix = route.toStdString() + "-";
        const qint64 before = count(QStringLiteral("audit_logs"));
        // A new device id at every exchange: the address's day fills all the same.
        const HttpReply first =
            exchange(route, prefix + "uno", auditRows(prefix + "a", 200), address);
        ASSERT_EQ(first.status, 200) << first.body.left(300).constData();
        const HttpReply over =
            exchange(route, prefix + "dos", auditRows(prefix + "b", 150), address);
        EXPECT_EQ(over.status, 413);
        EXPECT_EQ(over.error(), kGrowthRefused);
        EXPECT_EQ(exchange(route, prefix + "tres", auditRows(prefix + "c", 1), address).status,
                  413);
        // The stopped address is refused from its head: a body that is not
        // even JSON gets the same answer, not the reading's.
        const HttpReply unread =
            send("POST", route, QByteArray("no es json"), kCode, from(address));
        EXPECT_EQ(unread.status, 413);
        EXPECT_EQ(unread.error(), kGrowthRefused);
        EXPECT_EQ(count(QStringLiteral("audit_logs")), before + 200);

        // A keyed laptop at the same address has a day of its own, and so has
        // an older laptop elsewhere.
        const QString key = linkDevice("llave" + prefix);
        const HttpReply keyed =
            exchange(route, prefix + "llave", auditRows(prefix + "k", 250), address, key);
        EXPECT_EQ(keyed.status, 200) << keyed.body.left(300).constData();
        EXPECT_EQ(
            exchange(route, prefix + "cuatro", auditRows(prefix + "e", 250), address + "1").status,
            200);
        EXPECT_EQ(count(QStringLiteral("audit_logs")), before + 700);
    }
    // The chat lane of an older laptop counts its address with its user.
    seedChatThread();
    const QByteArray stopped =
        "198.51.100." + QByteArray::number(QStringLiteral("/api/v1/merge").size());
    EXPECT_EQ(chat("m", 1, stopped).status, 413);
    EXPECT_EQ(count(QStringLiteral("chat_messages")), 0);
    EXPECT_EQ(chat("n", 1, "198.51.100.99").status, 200);
    EXPECT_EQ(count(QStringLiteral("chat_messages")), 1);
}

TEST_F(SyncServerGrowthTest, TextIsCountedInTheBytesItIsStoredIn)
{
    // 4,000 three-byte characters: 12,000 bytes stored, 4,000 UTF-16 units.
    setDailyBound(1000, 10000);
    std::string euros;
    for (int i = 0; i < 4000; ++i)
        euros += "€";
    const qint64 before = count(QStringLiteral("audit_logs"));
    const HttpReply refused =
        exchange(QStringLiteral("/api/v1/merge"), "laptop", auditRows("x", 1, euros));
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(count(QStringLiteral("audit_logs")), before);

    // One exchange's bound likewise: 22 rows of 3 MB each pass 64 MB.
    Connection unused;
    MergeRowLimits limits(unused, nullptr);
    const Row cell({QStringLiteral("id"), QStringLiteral("notes")},
                   {QStringLiteral("a"), QString(1024 * 1024, QChar(0x20AC))});
    for (int i = 0; i < 21; ++i)
        limits.wrote(cell, false);
    EXPECT_THROW(limits.wrote(cell, false), SyncGrowthExceeded);
    EXPECT_EQ(devicegrowth::utf8Bytes(QStringLiteral("aé€😀")), 1 + 2 + 3 + 4);
}

TEST_F(SyncServerGrowthTest, TheChatLaneIsBoundedPerDayAsTheExchangesAre)
{
    setDailyBound(3, 64LL * 1024 * 1024);
    seedChatThread();
    const HttpReply first = chat("a", 2);
    ASSERT_EQ(first.status, 200) << first.body.left(300).constData();
    const HttpReply over = chat("b", 2);
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.error(), kGrowthRefused);
    EXPECT_EQ(chat("c", 1).status, 413);
    EXPECT_EQ(count(QStringLiteral("chat_messages")), 2);
}

TEST_F(SyncServerGrowthTest, PhotosUnderIndexesNoRowNamesAwaitInTheirRoomAndAreSwept)
{
    seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    const QString now = LocalDatabase::now();
    sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, "
                                 "code, quantity, unit, status, photo_paths_json, created_at, "
                                 "created_by, updated_at, updated_by) VALUES ('it1', 'b1', "
                                 "'TOOL', 'TALADRO', 'T1', 1, 'UND', 'AVAILABLE', '[\"\"]', ?, "
                                 "'x', ?, 'x')"),
                  {now, now});
    // A quarter of the quota (1,000 bytes) is the room for files awaiting rows.
    store().writeSetting(QStringLiteral("archive_quota_bytes"), QStringLiteral("4000"));
    const QString photo = QStringLiteral("warehouse_photo");
    // The photo the item's list names is held; those of items not held await
    // their row.
    ASSERT_EQ(upload(photo, QStringLiteral("it1:0"), 1500).status, 200);
    ASSERT_EQ(upload(photo, QStringLiteral("it2:0"), 800).status, 200);
    for (const QString &id : {QStringLiteral("it2:1"), QStringLiteral("it3:9")}) {
        SCOPED_TRACE(id.toStdString());
        const HttpReply refused = upload(photo, id, 800);
        EXPECT_EQ(refused.status, 507);
        EXPECT_EQ(refused.error(), kAwaiting);
    }
    // An index no row may name is refused before any room is looked at, and
    // never named in the item's row.
    EXPECT_EQ(upload(photo, QStringLiteral("it1:x"), 800).status, 400);
    EXPECT_EQ(upload(photo, QStringLiteral("it1:1500"), 800).status, 400);
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT json_array_length(photo_paths_json) FROM "
                                         "warehouse_catalog_items WHERE id = 'it1'"))
                  .toInt(),
              1);
    // A day later, the photo no row names is gone, the named one stays.
    age(storedPhoto(photo, QStringLiteral("it2:0")), 25h);
    age(storedPhoto(photo, QStringLiteral("it1:0")), 25h);
    restartServer();
    EXPECT_EQ(upload(photo, QStringLiteral("it2:1"), 800).status, 200);
    EXPECT_FALSE(QFile::exists(storedPhoto(photo, QStringLiteral("it2:0"))));
    EXPECT_TRUE(QFile::exists(storedPhoto(photo, QStringLiteral("it1:0"))));
}

TEST_F(SyncServerGrowthTest, AnOldSequenceIsAnsweredWithEveryChangeAfterItAndTheClientsRows)
{
    // More changes after the sequence than the merge's transaction reads.
    insertAuditRows(sql(), QStringLiteral("seed-"), 1500);
    // Sequence 0, then the sequence that answer was read at.
    qint64 recent = -1;
    for (int round = 0; round < 2; ++round) {
        const qint64 since = round == 0 ? 0 : recent;
        SCOPED_TRACE(since);
        Json snapshot = snapshotWith(Json{{"audit_logs", auditRows("c" + std::to_string(since), 1)}});
        const HttpReply answer = post(QStringLiteral("/api/v1/sync/changes"),
                                      Json{{"since", since}, {"snapshot", snapshot}});
        ASSERT_EQ(answer.status, 200) << answer.body.left(300).constData();
        const Json body = answer.json();
        EXPECT_EQ(body["applied"], 1);
        EXPECT_EQ(body["sequence"], changelog::sequence(sql()));
        recent = body["sequence"].get<qint64>();
        std::set<std::string> ids;
        for (const Json &row : body["snapshot"]["tables"]["audit_logs"])
            ids.insert(row["id"].get<std::string>());
        // The client's row comes back as the master holds it, with every
        // change after the sequence.
        EXPECT_EQ(ids.count("c" + std::to_string(since) + "0"), 1u);
        EXPECT_EQ(ids.count("seed-0") + ids.count("seed-1499"), since == 0 ? 2u : 0u);
        const qint64 carried = body["snapshot"]["recordCount"].get<qint64>();
        EXPECT_GE(carried, qint64(ids.size()));
        // The history row counts the rows the answer carried (noted once
        // the answer is on its way).
        const auto noted = [&] {
            return sql()
                .scalar(QStringLiteral("SELECT records_sent FROM sync_history ORDER BY "
                                       "created_at DESC, rowid DESC LIMIT 1"))
                .toLongLong();
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return noted() == carried; }, 20000))
            << noted() << " != " << carried;
    }
}

TEST_F(SyncServerGrowthTest, ADeviceTooFarBehindIsToldToTakeWholeCopiesAndNothingIsMerged)
{
    sql().execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                                 "WHERE i < ?) INSERT INTO audit_logs (id, actor_user_id, "
                                 "actor_name, action, entity_type, entity_id, description, "
                                 "created_at) SELECT 'seed-' || i, 'u1', 'ANA', 'UPDATE', 'x', "
                                 "'seed-' || i, 'SEMILLA', '2026-01-01T00:00:00.000Z' FROM n"),
                  {kChangesAnswerMaxChanges});
    const qint64 newest = changelog::sequence(sql());
    const struct
    {
        const char *name;
        qint64 since;
        bool whole;
    } cases[] = {
        {"one change more than an answer carries", newest - kChangesAnswerMaxChanges - 1, true},
        {"a few changes behind", newest - 10, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "lejos-" + std::to_string(c.since);
        Json snapshot = snapshotWith(Json{{"audit_logs", auditRows(id, 1)}});
        const HttpReply answer = post(QStringLiteral("/api/v1/sync/changes"),
                                      Json{{"since", c.since}, {"snapshot", snapshot}});
        ASSERT_EQ(answer.status, 200) << answer.body.left(300).constData();
        const Json body = answer.json();
        ASSERT_TRUE(body.is_object()) << answer.body.left(300).constData();
        EXPECT_EQ(body["fullRequired"], c.whole);
        EXPECT_EQ(body["applied"], c.whole ? 0 : 1);
        EXPECT_EQ(body.contains("snapshot"), !c.whole);
        EXPECT_EQ(sql()
                      .scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs WHERE id = ?"),
                              {QString::fromStdString(id + "0")})
                      .toLongLong(),
                  c.whole ? 0 : 1);
    }
}

TEST_F(SyncServerGrowthTest, AnOldSequencesAnswerCarriesTheMastersCopyOfEveryRowSent)
{
    {
        Transaction tx(sql());
        for (int i = 0; i < 1500; ++i)
            sql().execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, "
                                         "updated_at, updated_by) VALUES (?, ?, "
                                         "'2026-01-01T00:00:00.000Z', 'x', "
                                         "'2026-01-01T00:00:00.000Z', 'x')"),
                          {QStringLiteral("co-%1").arg(i), QStringLiteral("EMPRESA %1").arg(i)});
        tx.commit();
    }
    const auto exchange = [this](qint64 since, const Json &companies) {
        const HttpReply answer =
            post(QStringLiteral("/api/v1/sync/changes"),
                 Json{{"since", since}, {"snapshot", snapshotWith(Json{{"companies", companies}})}});
        EXPECT_EQ(answer.status, 200) << answer.body.left(300).constData();
        return answer.json();
    };
    Json held;
    const Json first = exchange(0, Json::array());
    for (const Json &row : first["snapshot"]["tables"]["companies"]) {
        if (row["id"] == "co-5")
            held = row;
    }
    ASSERT_TRUE(held.is_object());
    // The row sent as the master holds it changes nothing, and it is older
    // than the sequence: only the rows sent bring it into the answer.
    // Every seeded row is logged again by that exchange (it confirms them),
    // in the order they were written.
    const Json answer = exchange(first["sequence"].get<qint64>() - 1400, Json::array({held}));
    std::set<std::string> ids;
    for (const Json &row : answer["snapshot"]["tables"]["companies"])
        ids.insert(row["id"].get<std::string>());
    EXPECT_EQ(ids.count("co-5"), 1u);
    EXPECT_EQ(ids.count("co-4"), 0u);
    EXPECT_EQ(ids.count("co-1499"), 1u);
}

} // namespace

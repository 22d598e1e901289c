/*
 * Checks how node settings, kept as text rows in app_settings, are read, defaulted, changed and
 * tied to the sync state of the local database. The usual path is to put a raw row in place, act
 * through a NodeSettingsStore, then look at both the typed getter and the stored text, since a
 * getter's fallback can hide what was written. Mode changes and completed syncs reach further,
 * into the queue, the audit log and the entity tables. The closing tests cover the device name,
 * pending chat work and the time the master last answered.
 */
#include "support/pending_chat.h"
#include "support/test_store.h"

#include "data/node_settings_store.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

namespace {

// Gives the tests raw access beside the store under test, so a row can hold text that the setters
// would refuse or normalise.
class NodeSettingsTest : public StoreTest
{
protected:
    // Returns a new object by value at each call, so a write and the read that checks it do not
    // lean on state held inside one object.
    NodeSettingsStore settings() { return store().nodeSettings(); }
    void set(const QString &key, const QString &value) { store().writeSetting(key, value); }
    void remove(const QString &key)
    {
        // An absent row and an empty one are different starting states; set() with an empty text
        // gives the second, this gives the first.
        sql().execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {key});
    }
    QString stored(const QString &key) { return store().readSetting(key); }

    // Leaves one queue entry, one audit entry and a chain of entity rows: company c1, its branch
    // b1, and item i1 of that branch. Parents go in before the rows that name them. Ids are fixed,
    // so a second call in the same test would repeat them.
    void addPendingRows()
    {
        store().queue(QStringLiteral("COMPANY"), QStringLiteral("c1"), QStringLiteral("CREATE"));
        store().audit(QStringLiteral("CREATE"), QStringLiteral("EMPRESA CREADA"),
                      QStringLiteral("c1"), QStringLiteral("COMPANY"));
        const QString at = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, "
                                     "updated_at, updated_by, sync_status) "
                                     "VALUES ('c1', 'ACME', ?, 'u', ?, 'u', 'PENDING')"),
                      {at, at});
        sql().execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, "
                                     "created_by, updated_at, updated_by, sync_status) "
                                     "VALUES ('b1', 'c1', 'NORTE', ?, 'u', ?, 'u', 'PENDING')"),
                      {at, at});
        sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, "
                                     "name, created_at, created_by, updated_at, updated_by, "
                                     "sync_status) VALUES ('i1', 'b1', 'SUPPLY', 'GUANTES', ?, "
                                     "'u', ?, 'u', 'PENDING')"),
                      {at, at});
    }
    // The table name is spliced into the text because SQL cannot bind an identifier, so callers
    // pass literal names; the id is bound.
    QString statusOf(const QString &table, const QString &id)
    {
        return sql()
            .scalar(QStringLiteral("SELECT sync_status FROM %1 WHERE id = ?").arg(table), {id})
            .toString();
    }
};

TEST_F(NodeSettingsTest, FreshStoreReadsItsSeededValues)
{
    NodeSettingsStore s = settings();
    EXPECT_EQ(s.nodeMode(), QStringLiteral("CLIENT"));
    EXPECT_FALSE(s.isServerNode());
    EXPECT_FALSE(s.offlineReady());
    EXPECT_EQ(s.serverPort(), 8765);
    // The seeded device_name row holds a placeholder, yet the getter answers with the machine's
    // own name.
    EXPECT_EQ(s.deviceName(), NodeSettingsStore::machineDeviceName());
    EXPECT_FALSE(QUuid::fromString(s.deviceId()).isNull()) << s.deviceId().toStdString();
    EXPECT_EQ(s.dataGeneration(), 1);
    EXPECT_TRUE(s.lastSyncAt().isNull());
    EXPECT_TRUE(s.serverAutoStart());
    EXPECT_TRUE(s.backgroundChatUserId().isNull());
    EXPECT_EQ(s.configuredServerHost(), QStringLiteral(""));
    EXPECT_EQ(s.configuredServerPairingCode(), QStringLiteral(""));
    // The first digit runs from 1 to 9, so a code lies between 100000 and 999999 and keeps six
    // digits even when handled as a number.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[1-9]\\d{5}$")).match(s.pairingCode()).hasMatch());
    EXPECT_EQ(s.pendingSyncCount(), 0);
}

TEST_F(NodeSettingsTest, AbsentRowsFallBackToDefaults)
{
    // Removes the seeded rows themselves, so each getter must supply its own default. The device
    // id comes back empty here, where the seeded store has a UUID.
    sql().exec(QStringLiteral("DELETE FROM app_settings;"));
    NodeSettingsStore s = settings();
    EXPECT_EQ(s.nodeMode(), QStringLiteral("CLIENT"));
    EXPECT_FALSE(s.offlineReady());
    EXPECT_EQ(s.pairingCode(), QStringLiteral("481927")); // the configured fallback link code
    EXPECT_EQ(s.configuredServerHost(), QStringLiteral(""));
    // A null QString compares equal to an empty one, so the comparison above cannot tell them
    // apart and this check is needed.
    EXPECT_FALSE(s.configuredServerHost().isNull());
    EXPECT_EQ(s.configuredServerPairingCode(), QStringLiteral(""));
    EXPECT_EQ(s.serverPort(), 8765);
    EXPECT_EQ(s.deviceId(), QStringLiteral(""));
    EXPECT_EQ(s.deviceName(), NodeSettingsStore::machineDeviceName());
    EXPECT_EQ(s.dataGeneration(), 1);
    EXPECT_TRUE(s.lastSyncAt().isNull());
    EXPECT_TRUE(s.serverAutoStart());
    EXPECT_TRUE(s.backgroundChatUserId().isNull());
}

TEST_F(NodeSettingsTest, OddStoredValuesFallBackWithoutRaising)
{
    // One stored text, the getter that reads it and the answer expected. Failures are labelled
    // with the key and value.
    struct Case
    {
        const char *key;
        const char *value;
        // Wrapping each answer in a QVariant lets numbers, booleans and texts share one table.
        std::function<QVariant(NodeSettingsStore &)> read;
        QVariant expected; // an invalid QVariant: a null text
    };
    // A port must be a whole decimal number in range: 70000 is above 65535, and 87.5 and 0x1F90
    // are not decimal integers, so they give 8765. Surrounding spaces are accepted, so " 9001 "
    // gives 9001.
    auto port = [](NodeSettingsStore &s) { return QVariant(s.serverPort()); };
    // A number too large for 64 bits counts as unreadable: 99999999999999999999 exceeds
    // 9223372036854775807 and yields 1, not a wrapped or clamped value.
    auto generation = [](NodeSettingsStore &s) { return QVariant(s.dataGeneration()); };
    // Auto start is off for the exact text "0" and on for the other texts tried. The value is not
    // trimmed, so " 0" leaves it on.
    auto autoStart = [](NodeSettingsStore &s) { return QVariant(s.serverAutoStart()); };
    // Null and empty strings compare equal, so a null is turned into an invalid QVariant. A getter
    // that returned an empty text would then fail the case instead of passing unnoticed.
    auto chatUser = [](NodeSettingsStore &s) {
        const QString id = s.backgroundChatUserId();
        return id.isNull() ? QVariant() : QVariant(id);
    };
    auto lastSync = [](NodeSettingsStore &s) {
        const QString at = s.lastSyncAt();
        return at.isNull() ? QVariant() : QVariant(at);
    };
    // The mode is matched with its case: "server" does not make a server node, "SERVER" does.
    auto server = [](NodeSettingsStore &s) { return QVariant(s.isServerNode()); };
    auto ready = [](NodeSettingsStore &s) { return QVariant(s.offlineReady()); };
    // The cases share one database and run in order, so earlier rows stay in force. The
    // offline_ready cases "yes" and "1" need the node still to be a client, while the last one
    // relies on the case before it having stored SERVER: readiness then holds although its own row
    // says "0".
    const QList<Case> cases = {
        {"server_port", "abc", port, 8765},
        {"server_port", "", port, 8765},
        {"server_port", "87.5", port, 8765},
        {"server_port", "70000", port, 8765},
        {"server_port", "-1", port, 8765},
        {"server_port", "0x1F90", port, 8765},
        {"server_port", "9000", port, 9000},
        {"server_port", " 9001 ", port, 9001},
        {"data_generation", "x", generation, qint64(1)},
        {"data_generation", "", generation, qint64(1)},
        {"data_generation", "2.5", generation, qint64(1)},
        {"data_generation", "99999999999999999999", generation, qint64(1)},
        {"data_generation", "7", generation, qint64(7)},
        {"server_auto_start", "no", autoStart, true},
        {"server_auto_start", "", autoStart, true},
        {"server_auto_start", "1", autoStart, true},
        {"server_auto_start", "0", autoStart, false},
        {"server_auto_start", " 0", autoStart, true},
        {"background_chat_user_id", "   ", chatUser, QVariant()},
        {"background_chat_user_id", "", chatUser, QVariant()},
        {"background_chat_user_id", " u-1 ", chatUser, QStringLiteral("u-1")},
        {"last_sync_at", "", lastSync, QVariant()},
        {"last_sync_at", "2026-01-02T03:04:05.000Z", lastSync,
         QStringLiteral("2026-01-02T03:04:05.000Z")},
        {"offline_ready", "yes", ready, false},
        {"offline_ready", "1", ready, true},
        {"node_mode", "server", server, false},
        {"node_mode", "", server, false},
        {"node_mode", "SERVER", server, true},
        {"offline_ready", "0", ready, true}, // a SERVER node is always ready
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = '" + c.value + "'");
        set(QString::fromLatin1(c.key), QString::fromLatin1(c.value));
        NodeSettingsStore s = settings();
        QVariant actual;
        // The result is declared outside the macro so that it survives the guarded statement. An
        // exception ends the test here, before a meaningless comparison.
        ASSERT_NO_THROW(actual = c.read(s));
        EXPECT_EQ(actual, c.expected) << actual.toString().toStdString();
    }
}

TEST_F(NodeSettingsTest, HostedMasterAddressWithoutSchemeGetsHttps)
{
    set(QStringLiteral("server_host"), NodeSettingsStore::hostedMasterAddressWithoutScheme());
    // set() writes the row directly, without configureClientServer, so it is the read that adds
    // the scheme.
    EXPECT_EQ(settings().configuredServerHost(), NodeSettingsStore::hostedMasterAddress());
    EXPECT_TRUE(NodeSettingsStore::hostedMasterAddress().startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(NodeSettingsStore::hostedMasterAddress().endsWith(QStringLiteral("/pilot-sync")));

    // Any other value is returned as stored, untrimmed.
    set(QStringLiteral("server_host"), QStringLiteral(" other.example/pilot-sync"));
    EXPECT_EQ(settings().configuredServerHost(), QStringLiteral(" other.example/pilot-sync"));
}

TEST_F(NodeSettingsTest, ConfigureClientServerStoresTheLink)
{
    struct Case
    {
        QString address;
        QString host;
    };
    const QList<Case> cases = {
        {QStringLiteral("  https://master.example/pilot-sync/  "),
         QStringLiteral("https://master.example/pilot-sync")},
        {QStringLiteral("https://master.example//"), QStringLiteral("https://master.example/")},
        {QStringLiteral("192.168.1.10:8765"), QStringLiteral("192.168.1.10:8765")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        set(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
        // The node was just put in SERVER mode, so finding CLIENT afterwards shows that linking to
        // a master changes the mode by itself. The pairing code is trimmed as well.
        settings().configureClientServer(c.address, QStringLiteral(" 123456 "));
        EXPECT_EQ(stored(QStringLiteral("server_host")), c.host);
        EXPECT_EQ(stored(QStringLiteral("client_pairing_code")), QStringLiteral("123456"));
        EXPECT_EQ(settings().nodeMode(), QStringLiteral("CLIENT"));
    }
}

TEST_F(NodeSettingsTest, TheCredentialIsTheDeviceKeyWhileTheMasterIsTheSame)
{
    const QString key = QStringLiteral("vk1.") + QString(43, QLatin1Char('k'));
    settings().configureClientServer(QStringLiteral("https://a.example"), QStringLiteral("111111"));
    // With no device key yet, the pairing code serves as the credential; once a key is set it
    // takes precedence.
    EXPECT_EQ(settings().serverCredential(), QStringLiteral("111111"));
    settings().setClientDeviceKey(key);
    EXPECT_EQ(settings().serverCredential(), key);
    // A new code for the same master keeps the key; another master forgets it.
    settings().configureClientServer(QStringLiteral("https://a.example/"), QStringLiteral("222222"));
    // The closing slash is dropped before the addresses are compared, so this is still the same
    // master. The new code is stored but stays behind the key.
    EXPECT_EQ(settings().serverCredential(), key);
    EXPECT_EQ(stored(QStringLiteral("client_pairing_code")), QStringLiteral("222222"));
    // The code is unchanged and only the host differs, which shows that the address decides
    // whether the key is forgotten. The credential then falls back to the code.
    settings().configureClientServer(QStringLiteral("https://b.example"), QStringLiteral("222222"));
    EXPECT_EQ(settings().clientDeviceKey(), QString());
    EXPECT_EQ(settings().serverCredential(), QStringLiteral("222222"));
}

TEST_F(NodeSettingsTest, ConfigureClientServerRefusesABlankAddress)
{
    settings().configureClientServer(QStringLiteral("https://a.example"), QStringLiteral("111111"));
    set(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    // The text " / " is blank too: trimming leaves "/", and dropping the closing slash leaves
    // nothing.
    for (const QString &address :
         {QStringLiteral("   "), QStringLiteral(""), QStringLiteral(" / ")}) {
        SCOPED_TRACE(address.toStdString());
        try {
            settings().configureClientServer(address, QStringLiteral("222222"));
            // FAIL returns from the whole test, so the addresses after an accepted one are not
            // tried.
            FAIL() << "accepted a blank address";
        } catch (const std::invalid_argument &error) {
            EXPECT_STREQ(error.what(), "Ingresa la IP o dirección del servidor.");
        }
        // Host, code and mode must all be as they were, so a refused address cannot leave a link
        // half changed or turn a server into a client.
        EXPECT_EQ(stored(QStringLiteral("server_host")), QStringLiteral("https://a.example"));
        EXPECT_EQ(stored(QStringLiteral("client_pairing_code")), QStringLiteral("111111"));
        EXPECT_EQ(stored(QStringLiteral("node_mode")), QStringLiteral("SERVER"));
    }
}

TEST_F(NodeSettingsTest, SetNodeModeRefusesUnknownModes)
{
    // Lower case is refused rather than converted, in line with the read side, where "server" does
    // not count as a server node.
    for (const QString &mode :
         {QStringLiteral("server"), QStringLiteral(""), QStringLiteral("MASTER")}) {
        SCOPED_TRACE(mode.toStdString());
        try {
            settings().setNodeMode(mode);
            FAIL() << "accepted a bad mode";
        } catch (const std::invalid_argument &error) {
            EXPECT_STREQ(error.what(), "Modo de nodo no válido.");
        }
        EXPECT_EQ(stored(QStringLiteral("node_mode")), QStringLiteral("CLIENT"));
    }
}

TEST_F(NodeSettingsTest, SetNodeModeClientKeepsReadinessOnlyWhenLinked)
{
    struct Case
    {
        QString host;
        QString code;
        QString readyAfter;
    };
    // Readiness needs both halves of the link: with the host or the code empty, "1" becomes "0".
    const QList<Case> cases = {
        {QStringLiteral("https://m.example"), QStringLiteral("123456"), QStringLiteral("1")},
        {QStringLiteral("https://m.example"), QStringLiteral(""), QStringLiteral("0")},
        {QStringLiteral(""), QStringLiteral("123456"), QStringLiteral("0")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.host + QLatin1Char('|') + c.code).toStdString());
        set(QStringLiteral("server_host"), c.host);
        set(QStringLiteral("client_pairing_code"), c.code);
        set(QStringLiteral("offline_ready"), QStringLiteral("1"));
        // The ready flag was set back to "1" for this case. Without that, the "0" left by the
        // second case would make the third pass whatever setNodeMode did.
        settings().setNodeMode(QStringLiteral("CLIENT"));
        EXPECT_EQ(stored(QStringLiteral("node_mode")), QStringLiteral("CLIENT"));
        EXPECT_EQ(stored(QStringLiteral("offline_ready")), c.readyAfter);
    }
}

TEST_F(NodeSettingsTest, SetNodeModeServerIsReadyAndConfirmsLocalChanges)
{
    addPendingRows();
    // Must be 1 beforehand, or the zero checked later would prove nothing. Of all the pending rows
    // added, only the queue entry is counted.
    ASSERT_EQ(settings().pendingSyncCount(), 1);
    settings().setNodeMode(QStringLiteral("SERVER"));
    EXPECT_TRUE(settings().isServerNode());
    // The row is read as well as the getter, because a SERVER node reports itself ready even when
    // the row holds "0".
    EXPECT_EQ(stored(QStringLiteral("offline_ready")), QStringLiteral("1"));
    EXPECT_TRUE(settings().offlineReady());
    EXPECT_EQ(settings().pendingSyncCount(), 0);
    EXPECT_EQ(statusOf(QStringLiteral("companies"), QStringLiteral("c1")),
              QStringLiteral("SYNCED"));
}

TEST_F(NodeSettingsTest, ConfirmLocalSyncTouchesOnlyItsTables)
{
    addPendingRows();
    settings().confirmLocalSync();
    // No WHERE is needed, as addPendingRows leaves a single queue entry.
    const Row queued = sql().queryOne(
        QStringLiteral("SELECT status, last_attempt_at, error_message FROM sync_queue"));
    EXPECT_EQ(queued.text(QStringLiteral("status")), QStringLiteral("SYNCED"));
    EXPECT_FALSE(queued.text(QStringLiteral("last_attempt_at")).isEmpty());
    EXPECT_TRUE(queued.isNull(QStringLiteral("error_message")));
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs "
                                         "WHERE sync_status = 'PENDING'"))
                  .toLongLong(),
              0);
    EXPECT_EQ(statusOf(QStringLiteral("companies"), QStringLiteral("c1")),
              QStringLiteral("SYNCED"));
    // The catalog is not one of the five entity tables.
    EXPECT_EQ(statusOf(QStringLiteral("warehouse_catalog_items"), QStringLiteral("i1")),
              QStringLiteral("PENDING"));
}

TEST_F(NodeSettingsTest, ConfirmLocalSyncGoesOnPastATableThatFails)
{
    addPendingRows();
    // A table that cannot take the update stops nothing after it.
    sql().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON companies "
                              "BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    const QString at = LocalDatabase::now();
    // Two columns hold PENDING here: status is the work order's own progress, sync_status is what
    // statusOf reads and confirmation changes.
    sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, "
                                 "title, status, created_at, created_by, updated_at, updated_by, "
                                 "sync_status) VALUES ('w1', 'b1', 'OT-1', 'CORRECTIVO', 'X', "
                                 "'PENDING', ?, 'u', ?, 'u', 'PENDING')"),
                  {at, at});
    // RAISE(ABORT) makes the companies update fail with an error. It must be absorbed inside the
    // call, since the tables that follow still have to be confirmed.
    ASSERT_NO_THROW(settings().confirmLocalSync());
    EXPECT_EQ(statusOf(QStringLiteral("companies"), QStringLiteral("c1")),
              QStringLiteral("PENDING"));
    EXPECT_EQ(statusOf(QStringLiteral("work_orders"), QStringLiteral("w1")),
              QStringLiteral("SYNCED"));
    // Zero although company c1 is still PENDING: the count follows the queue, not the entity rows.
    EXPECT_EQ(settings().pendingSyncCount(), 0);
}

TEST_F(NodeSettingsTest, MarkSyncCompletedKeepsTheFirstLinkTime)
{
    set(QStringLiteral("offline_linked_at"), QStringLiteral("2025-01-01T00:00:00.000Z"));
    addPendingRows();
    settings().markSyncCompleted();
    const QString lastSync = stored(QStringLiteral("last_sync_at"));
    EXPECT_FALSE(lastSync.isEmpty());
    // One moment is recorded for both the last sync and the last sight of the server, hence the
    // equal texts.
    EXPECT_EQ(settings().lastSyncAt(), lastSync);
    EXPECT_EQ(stored(QStringLiteral("last_server_seen_at")), lastSync);
    EXPECT_EQ(stored(QStringLiteral("offline_ready")), QStringLiteral("1"));
    EXPECT_EQ(stored(QStringLiteral("offline_linked_at")),
              QStringLiteral("2025-01-01T00:00:00.000Z"));
    EXPECT_EQ(settings().pendingSyncCount(), 0);

    // With the link time gone, the next completed sync fills it with its own time. An existing
    // one, as above, is kept.
    remove(QStringLiteral("offline_linked_at"));
    settings().markSyncCompleted();
    EXPECT_EQ(stored(QStringLiteral("offline_linked_at")), stored(QStringLiteral("last_sync_at")));
}

TEST_F(NodeSettingsTest, MarkDeviceLinkedForOffline)
{
    // The link time starts out empty, so the first call has something to fill and the second
    // something to keep.
    ASSERT_EQ(stored(QStringLiteral("offline_linked_at")), QStringLiteral(""));
    settings().markDeviceLinkedForOffline();
    const QString linkedAt = stored(QStringLiteral("offline_linked_at"));
    EXPECT_FALSE(linkedAt.isEmpty());
    EXPECT_EQ(stored(QStringLiteral("last_server_seen_at")), linkedAt);
    EXPECT_EQ(stored(QStringLiteral("offline_ready")), QStringLiteral("1"));
    EXPECT_TRUE(settings().lastSyncAt().isNull()); // not a completed sync

    settings().markDeviceLinkedForOffline();
    EXPECT_EQ(stored(QStringLiteral("offline_linked_at")), linkedAt);
    // Equality is allowed because both calls may fall on the same clock tick. Comparing texts
    // works as comparing times for fixed-width ISO values such as 2026-01-02T03:04:05.000Z.
    EXPECT_GE(stored(QStringLiteral("last_server_seen_at")), linkedAt);
}

TEST_F(NodeSettingsTest, RegeneratePairingCodeGivesSixDigits)
{
    const QRegularExpression sixDigits(QStringLiteral("^[1-9]\\d{5}$"));
    // One draw would say little about a random code. If leading zeros were possible in one code of
    // ten, 200 draws would miss them with a chance of about 0.9^200, below one in a billion.
    for (int i = 0; i < 200; ++i) {
        const QString code = settings().regeneratePairingCode();
        ASSERT_TRUE(sixDigits.match(code).hasMatch()) << code.toStdString();
        // Reading through a second object shows that the returned code was also stored.
        ASSERT_EQ(settings().pairingCode(), code);
    }
}

TEST_F(NodeSettingsTest, SimpleSettersRoundTrip)
{
    settings().setServerAutoStart(false);
    EXPECT_EQ(stored(QStringLiteral("server_auto_start")), QStringLiteral("0"));
    EXPECT_FALSE(settings().serverAutoStart());
    settings().setServerAutoStart(true);
    EXPECT_EQ(stored(QStringLiteral("server_auto_start")), QStringLiteral("1"));
    EXPECT_TRUE(settings().serverAutoStart());

    set(QStringLiteral("background_chat_user_id"), QStringLiteral("u-7"));
    EXPECT_EQ(settings().backgroundChatUserId(), QStringLiteral("u-7"));
    // Called without an argument it clears the user: the row is kept with an empty text, which the
    // getter reports as null.
    settings().setBackgroundChatUser();
    EXPECT_EQ(stored(QStringLiteral("background_chat_user_id")), QStringLiteral(""));
    EXPECT_TRUE(settings().backgroundChatUserId().isNull());
}

TEST_F(NodeSettingsTest, HistoryKeepsTheTwelveNewest)
{
    // Thirteen events, 0 to 12, and the server entry below make fourteen. The twelve returned are
    // the server entry and events 12 down to 2, so 0 and 1 fall away.
    for (int i = 0; i < 13; ++i)
        settings().addSyncHistory(
            QStringLiteral("BIDIRECTIONAL"), QStringLiteral("EVENTO %1").arg(i),
            QStringLiteral("https://m.example"), QStringLiteral("OK"), i, i * 2);
    settings().addSyncHistory(QStringLiteral("SERVER"), QStringLiteral("SERVIDOR LOCAL INICIADO."),
                              QStringLiteral("LAN:8765"), QStringLiteral("STARTED"));
    const QList<Row> rows = settings().getSyncHistory();
    ASSERT_EQ(rows.size(), 12);
    EXPECT_EQ(rows.first().columns(),
              QStringList({QStringLiteral("id"), QStringLiteral("direction"),
                           QStringLiteral("peer"), QStringLiteral("status"),
                           QStringLiteral("records_sent"), QStringLiteral("records_received"),
                           QStringLiteral("message"), QStringLiteral("created_at")}));
    const Row &newest = rows.first();
    EXPECT_EQ(newest.text(QStringLiteral("direction")), QStringLiteral("SERVER"));
    EXPECT_EQ(newest.text(QStringLiteral("status")), QStringLiteral("STARTED"));
    // The fallback of -1 separates a stored zero from a missing value; the counts were left out of
    // the call, so zero is their default.
    EXPECT_EQ(newest.integer(QStringLiteral("records_sent"), -1), 0);
    EXPECT_EQ(newest.integer(QStringLiteral("records_received"), -1), 0);
    EXPECT_FALSE(QUuid::fromString(newest.text(QStringLiteral("id"))).isNull());
    EXPECT_EQ(rows.at(1).text(QStringLiteral("message")), QStringLiteral("EVENTO 12"));
    EXPECT_EQ(rows.at(1).integer(QStringLiteral("records_sent")), 12);
    EXPECT_EQ(rows.at(1).integer(QStringLiteral("records_received")), 24);
    EXPECT_EQ(rows.last().text(QStringLiteral("message")), QStringLiteral("EVENTO 2"));
    // Entries written this quickly may share a created_at, so ties are allowed here. The messages
    // checked above still require the later entry to come first within a tie.
    for (int i = 1; i < rows.size(); ++i)
        EXPECT_GE(rows.at(i - 1).text(QStringLiteral("created_at")),
                  rows.at(i).text(QStringLiteral("created_at")));
}

TEST(NodeSettingsClosed, EveryOperationNeedsTheOpenStore)
{
    // Drops the open database, so the instance fetched next has not been initialised.
    LocalDatabase::resetForTesting();
    // Outside the try block on purpose of the order: fetching the store must succeed, and the
    // error belongs to its use.
    NodeSettingsStore s = LocalDatabase::instance().nodeSettings();
    const QString expected = QStringLiteral("La base local no ha sido inicializada.");
    // The lambdas hold s by reference and run before it goes out of scope. confirmLocalSync
    // matters most here: it passes over a table that fails, yet must still report a closed
    // database.
    const QList<std::function<void()>> calls = {
        [&] { s.nodeMode(); },
        [&] { s.serverPort(); },
        [&] { s.regeneratePairingCode(); },
        [&] { s.confirmLocalSync(); },
        [&] { s.getSyncHistory(); },
    };
    for (const auto &call : calls) {
        try {
            call();
            // Unlike FAIL, this records the failure and goes on, so each remaining call is still
            // tried.
            ADD_FAILURE() << "ran without the store";
        } catch (const RuleError &error) {
            EXPECT_EQ(error.message(), expected);
        }
    }
}

} // namespace

namespace {

TEST_F(NodeSettingsTest, TheDeviceIsNamedForItsHostUnlessNamedOtherwise)
{
    const QString host = QSysInfo::machineHostName().trimmed().toUpper();
    // An empty host name would leave no name to tell apart from a blank setting, so the test stops
    // here.
    ASSERT_FALSE(host.isEmpty());
    EXPECT_EQ(NodeSettingsStore::machineDeviceName(), host);
    // The first start's stand-in is no one's choice.
    EXPECT_EQ(stored(QStringLiteral("device_name")), QStringLiteral("PC Windows"));
    EXPECT_EQ(settings().deviceName(), host);
    set(QStringLiteral("device_name"), QStringLiteral("   "));
    // A name made of spaces counts as no name, so the host is used again.
    EXPECT_EQ(settings().deviceName(), host);
    set(QStringLiteral("device_name"), QStringLiteral("TABLET BODEGA"));
    EXPECT_EQ(settings().deviceName(), QStringLiteral("TABLET BODEGA"));
}

TEST_F(NodeSettingsTest, PendingWorkCountsChangesChatMessagesAndTheirFiles)
{
    EXPECT_EQ(settings().pendingWork().total(), 0);
    store().queue(QStringLiteral("COMPANY"), QStringLiteral("c1"), QStringLiteral("CREATE"));
    pending_chat::add(sql(), 3, 1);
    // A message already with the master counts for nothing.
    sql().execute(QStringLiteral("UPDATE chat_messages SET sync_status = 'CONFIRMED' "
                                 "WHERE id = 't-pending-m2'"));
    const PendingSyncWork work = settings().pendingWork();
    // One queued change and two messages still pending make a total of 3. The file is reported on
    // its own and not added, or the total would be 4.
    EXPECT_EQ(work.changes, 1);
    EXPECT_EQ(work.chatMessages, 2);
    EXPECT_EQ(work.chatFiles, 1) << "a marker of a file the master keeps is not sent";
    EXPECT_EQ(work.total(), 3);
    // The older count covers queued changes alone and leaves chat out.
    EXPECT_EQ(settings().pendingSyncCount(), 1);

    // The count is read through the partial index, not a scan of every message.
    const QList<Row> plan = sql().query(QStringLiteral(
        "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM chat_messages WHERE sync_status = 'PENDING'"));
    // SQLite uses a partial index when the query's WHERE implies the index's own condition, so the
    // status is written as a literal. The plan belongs to the statement written here; keep it
    // alike with the store's count if either changes.
    ASSERT_FALSE(plan.isEmpty());
    EXPECT_TRUE(plan.first().text(QStringLiteral("detail")).contains(
        QStringLiteral("idx_chat_messages_pending")))
        << plan.first().text(QStringLiteral("detail")).toStdString();

    // The two kinds of work end in different states: queued changes become SYNCED through this
    // call, while the messages are marked CONFIRMED by the statement that follows. With no message
    // pending, its file stops counting too.
    settings().confirmLocalSync();
    sql().execute(QStringLiteral("UPDATE chat_messages SET sync_status = 'CONFIRMED'"));
    EXPECT_EQ(settings().pendingWork().total(), 0);
}

TEST_F(NodeSettingsTest, TheLastAnswerOfTheMasterIsKeptBySuccessfulExchangesOnly)
{
    // Null before any exchange, so a caller can tell "not yet seen" from a time.
    EXPECT_TRUE(settings().lastServerSeenAt().isNull());
    settings().markSyncCompleted();
    const QString seen = settings().lastServerSeenAt();
    EXPECT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen, stored(QStringLiteral("last_sync_at")));
}

} // namespace

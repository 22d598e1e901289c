// What a device holding the link code can never do through a merge: make
// anyone a super administrator, take over or switch off the built-in account
// (and purge the network with its own password), or rewrite the audit trail.
// A client, in turn, takes the master's super-administrator credentials.

#include "sync/master/sync_server_fixture.h"
#include "sync/sync_fixture.h"

#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/node_settings_store.h"
#include "data/passwords.h"
#include "sync/merge/snapshot_merge.h"

#include <QTemporaryDir>

using syncfixture::rowById;
using syncfixture::rowJson;
using syncfixture::snapshotWith;

namespace {

const QString kSuperAdminId = QStringLiteral("local-super-admin");
// Later than the seeded rows, so a row carrying it cannot be turned down merely for being the
// older copy.
const QString kLater = QStringLiteral("2099-01-01T00:00:00.000000Z");
const QString kAttackerPassword = QStringLiteral("Atacante#2026");

// Runs the master's HTTP routes against a small seeded store: the built-in account, one company
// with its branch, one worker and one audit row. The tests post altered copies of these rows and
// compare the store before and after.
class ProtectedAccountsTest : public SyncServerTest
{
protected:
    void SetUp() override
    {
        SyncServerTest::SetUp();
        seedSuperAdmin();
        seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
        seedUser(QStringLiteral("w1"), QStringLiteral("c1"), QStringLiteral("b1"),
                 QStringLiteral("OBRERO"));
        // Written straight with SQL so that its id, actor and time are fixed values, which the
        // tests then copy and alter.
        sql().execute(QStringLiteral(
            "INSERT INTO audit_logs (id, actor_user_id, actor_name, action, entity_type, "
            "entity_id, description, created_at, sync_status) VALUES ('a1', 'w1', 'OBRERO', "
            "'WORK_ORDER_START', 'WORK_ORDER', 'o1', 'Inició la OT 1.', "
            "'2026-01-01T08:00:00.000000Z', 'SYNCED')"));
    }

    // Text image of the protected tables plus companies and branches. Comparing whole contents
    // also catches a side effect on a row that the posted snapshot never named.
    QString guarded()
    {
        return tablesSnapshot({QStringLiteral("users"), QStringLiteral("audit_logs"),
                               QStringLiteral("companies"), QStringLiteral("branches")});
    }

    // Sends a snapshot holding a single row of a single table, so whatever the exchange reports as
    // refused can be put down to that row.
    HttpReply merge(const QString &table, const QVariantMap &row)
    {
        Json tables = Json::object();
        tables[table.toStdString()] = Json::array({rowJson(row)});
        return post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", snapshotWith(tables)}});
    }

    // Only the password varies between callers. The generation given is the store's current one,
    // as the checks after the refusal confirm, so a stale generation is not what draws the 403.
    Json purgeAll(const QString &password)
    {
        Json body = Json::object();
        body["requestId"] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
        body["userId"] = kSuperAdminId.toStdString();
        body["password"] = password.toStdString();
        body["dataGeneration"] = 1;
        body["scope"] = "ALL";
        return body;
    }
};

// Each case posts one forbidden row and expects the same three things: the exchange itself
// succeeds with 200, the guarded tables stay identical, and the refusal is counted.
TEST_F(ProtectedAccountsTest, MergedRowsNeverTouchTheProtectedAccountsOrTheAuditTrail)
{
    const QString attackerSalt = passwords::newSalt();
    const QVariantMap superAdmin = rowById(QStringLiteral("users"), kSuperAdminId);
    const QVariantMap worker = rowById(QStringLiteral("users"), QStringLiteral("w1"));
    const QVariantMap audit = rowById(QStringLiteral("audit_logs"), QStringLiteral("a1"));
    // Takes the row by value, so the seeded originals stay unchanged and each case starts from the
    // stored row. insert() replaces a column that is already there.
    const auto with = [](QVariantMap row, const QVariantMap &changes) {
        for (auto it = changes.begin(); it != changes.end(); ++it)
            row.insert(it.key(), it.value());
        return row;
    };
    struct Case
    {
        const char *name;
        QString table;
        QVariantMap row;
    };
    // The cases change existing rows under their own id or add a new id, "intruso". The new
    // accounts get their own identity number, and the new super administrator also its own user
    // name, so a clash is not the reason for refusing that one. The next case keeps the worker's
    // role and clashes on the user name on purpose.
    const QList<Case> cases = {
        {"a worker made super administrator", QStringLiteral("users"),
         with(worker, {{"role", "SUPER_ADMIN"},
                       {"version", worker.value("version").toLongLong() + 1},
                       {"updated_at", kLater}})},
        {"the built-in account given the attacker's password", QStringLiteral("users"),
         with(superAdmin, {{"password_salt", attackerSalt},
                           {"password_hash", passwords::hash(attackerSalt, kAttackerPassword)},
                           {"version", superAdmin.value("version").toLongLong() + 1},
                           {"updated_at", kLater}})},
        {"the built-in account switched off", QStringLiteral("users"),
         with(superAdmin, {{"is_active", 0}, {"updated_at", kLater}})},
        {"a new super administrator", QStringLiteral("users"),
         with(worker, {{"id", "intruso"},
                       {"username", "intruso"},
                       {"identity_number", "999"},
                       {"role", "SUPER_ADMIN"},
                       {"updated_at", kLater}})},
        {"a new account under the super administrator's user name", QStringLiteral("users"),
         with(worker, {{"id", "intruso"},
                       {"username", superAdmin.value("username")},
                       {"identity_number", "999"},
                       {"password_salt", attackerSalt},
                       {"password_hash", passwords::hash(attackerSalt, kAttackerPassword)},
                       {"updated_at", kLater}})},
        {"an audit row rewritten", QStringLiteral("audit_logs"),
         with(audit, {{"actor_user_id", "otro"},
                      {"action", "NADA"},
                      {"description", "Nada pasó."},
                      {"created_at", kLater}})},
    };
    // A first exchange marks the master's own rows synced.
    ASSERT_EQ(post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", snapshotWith(Json::object())}})
                  .status,
              200);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken again for each case, so a failure is reported by the case that caused it and not
        // by the ones that follow.
        const QString before = guarded();
        const HttpReply reply = merge(c.table, c.row);
        // A refused row does not fail the exchange: the reply is still 200, so the status alone
        // cannot show whether the row was applied.
        ASSERT_EQ(reply.status, 200) << reply.body.constData();
        EXPECT_EQ(guarded().toStdString(), before.toStdString());
        // The counter describes the last exchange, here the one just posted; a merge with nothing
        // refused leaves it at 0, as the next test checks.
        EXPECT_GE(store().nodeSettings().lastExchangeRefusedRows(), 1);
    }

    // The attacker's password purges nothing; the installation's still does
    // what it did.
    const HttpReply refused = post(QStringLiteral("/api/v1/admin/purge"), purgeAll(kAttackerPassword));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.error(),
              QStringLiteral("LA LIMPIEZA REQUIERE LA CONTRASEÑA VIGENTE DEL SUPER ADMINISTRADOR."));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM companies")).toLongLong(), 1);
    // A purge that went through would have raised the generation, so 1 together with the company
    // still present shows that nothing was started.
    EXPECT_EQ(store().nodeSettings().dataGeneration(), 1);
    EXPECT_TRUE(store().auth().verifySuperAdminPassword(kTestSuperAdminPassword));
}

// The counterpart of the refusals: a plain edit of a worker and a new audit row pass through the
// same route with none refused, so the protection does not block normal work.
TEST_F(ProtectedAccountsTest, OrdinaryChangesStillArrive)
{
    // The version stays as read; the later updated_at is what marks this copy as the newer one.
    QVariantMap worker = rowById(QStringLiteral("users"), QStringLiteral("w1"));
    worker.insert(QStringLiteral("full_name"), QStringLiteral("OBRERO RENOMBRADO"));
    worker.insert(QStringLiteral("updated_at"), kLater);
    // The same audit row under a new id is accepted, while rewriting a1 under its own id is
    // refused: the trail can grow but not change.
    QVariantMap audit = rowById(QStringLiteral("audit_logs"), QStringLiteral("a1"));
    audit.insert(QStringLiteral("id"), QStringLiteral("a2"));
    audit.insert(QStringLiteral("description"), QStringLiteral("Terminó la OT 1."));

    Json tables = Json::object();
    tables["users"] = Json::array({rowJson(worker)});
    tables["audit_logs"] = Json::array({rowJson(audit)});
    const HttpReply reply =
        post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", snapshotWith(tables)}});
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    EXPECT_EQ(rowById(QStringLiteral("users"), QStringLiteral("w1")).value("full_name"),
              QStringLiteral("OBRERO RENOMBRADO"));
    EXPECT_EQ(rowById(QStringLiteral("audit_logs"), QStringLiteral("a2")).value("description"),
              QStringLiteral("Terminó la OT 1."));
    EXPECT_EQ(store().nodeSettings().lastExchangeRefusedRows(), 0);
}

// A client merging the master's copy takes its super administrator, older or
// not than the one made at its own first start, and keeps the credentials in
// its own configuration file: one password signs in everywhere, and a
// restart writes nothing.
class MasterSuperAdminAdoptionTest : public StoreTest
{
protected:
    // The test points the process-wide configuration at a file in a temporary folder, which is
    // already gone when this runs. Without the reset, later tests would keep using that
    // configuration.
    void TearDown() override
    {
        StoreTest::TearDown();
        useTestInstallationConfig();
    }
};

// Goes through four stages: a first start with its own password, linking as a client, merging the
// master's account row, and a restart. The password that signs in must change at the merge and the
// account must stay put at the restart.
TEST_F(MasterSuperAdminAdoptionTest, AClientTakesTheMastersCredentials)
{
    // This installation's own first start: another password, its own file.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("installation.ini"));
    QString ownPassword;
    // Derives a copy of the current configuration with a fresh password and hands the clear text
    // back through ownPassword, which the test needs for signing in.
    const InstallationConfig own =
        InstallationConfig::withNewPassword(InstallationConfig::current(), &ownPassword);
    own.save(path);
    // Loads the file just saved instead of using the object in memory, and passes the path along
    // so that the merge's change of credentials reaches this same file.
    InstallationConfig::setCurrent(InstallationConfig::load(path), path);
    // The configuration has to be in place before the store opens again, since the sign-in below
    // expects the account to carry the new password.
    reopen();
    // Makes this installation a client before the merge. The test sends nothing to the address:
    // the snapshot is handed straight to SnapshotMerge.
    store().nodeSettings().configureClientServer(QStringLiteral("https://127.0.0.1:9/pilot-sync"),
                                                 QStringLiteral("246810"));
    const QString login = own.superAdminLogin;
    // Proves that the own password works beforehand; otherwise its failure after the merge would
    // show nothing.
    ASSERT_TRUE(store().auth().authenticate(login, ownPassword).has_value());

    // The master's row: the test installation's credentials, written earlier.
    const InstallationConfig master = InstallationConfig::load(fixturePath("installation.ini"));
    // Starts from the local row, so the id and user name stay the same and one login serves for
    // both passwords; only the credentials and the time differ.
    QVariantMap row = rowById(QStringLiteral("users"), kSuperAdminId);
    row.insert(QStringLiteral("password_salt"), master.superAdminSalt);
    row.insert(QStringLiteral("password_hash"), master.superAdminDigest);
    // Older than the account made moments ago. By last edit this row would lose, so its adoption
    // shows that the master's credentials are taken whatever their date.
    row.insert(QStringLiteral("updated_at"), QStringLiteral("2020-01-01T00:00:00.000000Z"));
    Json tables = Json::object();
    tables["users"] = Json::array({rowJson(row)});
    SnapshotMerge(store()).mergeRemoteSnapshot(snapshotWith(tables), true);

    // Read from disk, not from the current configuration, because the credentials must outlast the
    // process.
    const InstallationConfig saved = InstallationConfig::load(path);
    EXPECT_EQ(saved.superAdminSalt, master.superAdminSalt);
    EXPECT_EQ(saved.superAdminDigest, master.superAdminDigest);
    // Only the credentials are adopted; the link code keeps the value saved before the merge.
    EXPECT_EQ(saved.fallbackLinkCode, own.fallbackLinkCode);
    EXPECT_TRUE(store().auth().authenticate(login, kTestSuperAdminPassword).has_value());
    EXPECT_FALSE(store().auth().authenticate(login, ownPassword).has_value());
    // A linked installation leaves the master's digest as the master wrote it.
    EXPECT_EQ(InstallationConfig::load(path).superAdminDigest, master.superAdminDigest);

    // A restart (the file read again) leaves the account as the master sent it.
    const QString updatedAt = rowById(QStringLiteral("users"), kSuperAdminId).value("updated_at").toString();
    // Same order as at the first start: configuration first, then the store, so that opening
    // compares the account with the adopted credentials.
    InstallationConfig::setCurrent(InstallationConfig::load(path), path);
    reopen();
    EXPECT_EQ(rowById(QStringLiteral("users"), kSuperAdminId).value("updated_at").toString(),
              updatedAt);
    EXPECT_EQ(rowById(QStringLiteral("users"), kSuperAdminId).value("password_salt").toString(),
              master.superAdminSalt);
}

} // namespace

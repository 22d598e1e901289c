// Rows of the master's that a laptop refuses, against real stores: a laptop
// that took the master's copy (a first link's replace) and then its changes
// (canonical merges of changed rows), both compared with the master through
// the copy digests. A refused row is compared as the master holds it, and only
// while the laptop still holds what it held when it refused it: any other
// difference still shows.

#include "sync/sync_fixture.h"

#include "data/auth_store.h"
#include "data/workorders/daily_report_store.h"
#include "data/workorders/work_order_store.h"
#include "sync/merge/canonical_replace.h"
#include "sync/merge/change_log.h"
#include "sync/merge/copy_digest.h"
#include "sync/merge/refused_rows.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace syncfixture;

namespace {

const QString kSignatures = QStringLiteral("daily_report_signatures");

class RefusedRowsTest : public ::testing::Test
{
protected:
    enum Node { kMaster = 0, kLaptop = 1 };

    void SetUp() override
    {
        useTestInstallationConfig();
        start();
    }
    void TearDown() override { LocalDatabase::resetForTesting(); }

    // A master holding a report whose lines are signed, one of them with a
    // row no client accepts, and a laptop just linked to it: made once, then
    // copied for every fresh start.
    void start()
    {
        LocalDatabase::resetForTesting();
        m_open.reset();
        for (int node = 0; node < 2; ++node) {
            m_dirs[node] = std::make_unique<QTemporaryDir>();
            if (m_made[node])
                copyFolder(m_made[node]->path(), m_dirs[node]->path());
        }
        if (m_made[kMaster])
            return;
        make();
        LocalDatabase::resetForTesting();
        m_open.reset();
        for (int node = 0; node < 2; ++node) {
            m_made[node] = std::make_unique<QTemporaryDir>();
            copyFolder(m_dirs[node]->path(), m_made[node]->path());
        }
    }
    static void copyFolder(const QString &from, const QString &to)
    {
        QDir source(from);
        for (const QFileInfo &entry :
             source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString target = QDir(to).filePath(entry.fileName());
            if (entry.isDir()) {
                QDir().mkpath(target);
                copyFolder(entry.filePath(), target);
            } else {
                ASSERT_TRUE(QFile::copy(entry.filePath(), target)) << target.toStdString();
            }
        }
    }
    void make()
    {
        LocalDatabase &master = open(kMaster);
        master.writeSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
        seedOrganization();
        const QString order = master.workOrders().createWorkOrder(
            QStringLiteral("B1"), QStringLiteral("1"), QStringLiteral("PREVENTIVE"),
            QStringLiteral("t"), QString(), QString(), QString(), QString(), QString(), QString(),
            QString());
        put(QStringLiteral("daily_work_reports"),
            {{"id", "R1"}, {"work_order_id", order}, {"day_date", "2026-02-01"}});
        Json people = Json::array();
        for (int i = 2; i <= 4; ++i)
            people.push_back({{"user_id", QStringLiteral("U%1").arg(i).toStdString()},
                              {"name", QStringLiteral("PERSONA %1").arg(i).toStdString()},
                              {"identity", QStringLiteral("100%1").arg(i).toStdString()},
                              {"role", "LINIERO"},
                              {"start", "07:00"},
                              {"end", "17:00"},
                              {"break_minutes", 60},
                              {"is_leader", false},
                              {"crew", "CUADRILLA PRINCIPAL"},
                              {"token", QStringLiteral("TK%1").arg(i).toStdString()}});
        const Json content = {{"order_label", "OT 1"},
                              {"activity", "PODA"},
                              {"location", ""},
                              {"notes", ""},
                              {"people", people}};
        put(QStringLiteral("daily_report_revisions"),
            {{"id", "RV1"},
             {"report_id", "R1"},
             {"revision", 1},
             {"content_json", QString::fromStdString(content.dump())},
             {"released_at", kT1}});
        // The second line signed as the program signs; the third with a row
        // no program writes (a hash that is no hash, no strokes).
        sign(kMaster, QStringLiteral("U2"), QStringLiteral("TK2"));
        putUnsigned(QStringLiteral("TK3"), QStringLiteral("U3"), kT1);

        open(kLaptop).writeSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
        replaceLaptop();
    }

    // The node's store, opened anew only when the other one is open.
    LocalDatabase &open(Node node)
    {
        if (m_open == node && LocalDatabase::instance().isOpen())
            return LocalDatabase::instance();
        m_open = node;
        return LocalDatabase::openForTesting(m_dirs[node]->path());
    }

    // The line of `user` signed on a node by that person.
    void sign(Node node, const QString &user, const QString &token)
    {
        LocalDatabase &db = open(node);
        ASSERT_TRUE(db.auth().getActiveUserById(user, true));
        const Json strokes = Json::array({Json::array(
            {Json::array({0.1, 0.2}), Json::array({0.4, 0.5}), Json::array({0.7, 0.2})})});
        db.dailyReports().signDailyReport(QStringLiteral("R1"), QStringLiteral("RV1"), strokes,
                                          token, user);
        db.setCurrentUser(std::nullopt);
    }
    // A signature row on the master that no client accepts.
    void putUnsigned(const QString &token, const QString &user, const QString &signedAt)
    {
        open(kMaster);
        put(kSignatures, {{"id", token},
                          {"report_id", "R1"},
                          {"revision_id", "RV1"},
                          {"worker_id", user},
                          {"row_hash", "h"},
                          {"signature_json", "{\"strokes\":[]}"},
                          {"signed_at", signedAt},
                          {"collected_by", user},
                          {"source", "DEVICE"}});
    }

    // The master's copy as its exchanges encode it.
    Json masterCopy()
    {
        std::string text;
        SnapshotExport(open(kMaster)).encodeSyncSnapshot(text);
        return Json::parse(text);
    }
    // A first link: the laptop replaces its copy with the master's.
    void replaceLaptop()
    {
        const Json copy = masterCopy();
        CanonicalReplace(open(kLaptop)).replaceWithCanonicalSnapshot(copy);
    }
    // An exchange of changes: the master's current rows of a table under the
    // given ids, merged as the laptop merges a copy of changed rows.
    void mergeChangedRows(const QString &table, const QStringList &ids)
    {
        const Json copy = masterCopy();
        Json rows = Json::array();
        for (const Json &row : copy["tables"][table.toStdString()]) {
            if (ids.contains(QString::fromStdString(row["id"].get<std::string>())))
                rows.push_back(row);
        }
        Json changes = Json::object();
        changes["groups"] = Json::object();
        changes["tables"] = Json::object();
        changes["tables"][table.toStdString()] = rows;
        SnapshotMerge(open(kLaptop)).mergeRemoteSnapshot(changes, true);
    }

    // The tables the laptop's copy check finds apart from the master's, and
    // those it would find without the refused rows. The audit rows a signing
    // writes travel in exchanges these cases do not make: that table is left
    // out.
    std::vector<bool> compared()
    {
        std::vector<bool> tables(kSyncTables.size(), true);
        tables[size_t(syncTableIndex(QStringLiteral("audit_logs")))] = false;
        return tables;
    }
    QStringList apart()
    {
        const Json master = copydigest::toJson(copydigest::digestTables(open(kMaster).db()));
        return copydigest::differingAmong(
            master, refusedrows::digestTables(open(kLaptop).db(), compared()), compared());
    }
    QStringList apartWithoutBookkeeping()
    {
        const Json master = copydigest::toJson(copydigest::digestTables(open(kMaster).db()));
        return copydigest::differingAmong(master, copydigest::digestTables(open(kLaptop).db()),
                                          compared());
    }
    qint64 kept() { return refusedrows::count(open(kLaptop).db()); }
    // A write on the laptop that no exchange hears of.
    void writeUnlogged(const QString &sql, const QVariantList &args = {})
    {
        Connection &c = open(kLaptop).db();
        changelog::setLogging(c, false);
        c.execute(sql, args);
        changelog::setLogging(c, true);
    }

    std::unique_ptr<QTemporaryDir> m_dirs[2];
    std::unique_ptr<QTemporaryDir> m_made[2];
    std::optional<Node> m_open;
};

TEST_F(RefusedRowsTest, ARowTheLaptopRefusesIsComparedAsTheMasterHoldsIt)
{
    open(kLaptop);
    EXPECT_TRUE(rowById(kSignatures, QStringLiteral("TK3")).isEmpty());
    EXPECT_FALSE(rowById(kSignatures, QStringLiteral("TK2")).isEmpty());
    EXPECT_EQ(kept(), 1);
    EXPECT_EQ(apartWithoutBookkeeping(), QStringList{kSignatures});
    EXPECT_TRUE(apart().isEmpty());

    // A whole copy again starts the bookkeeping afresh, with the same outcome.
    replaceLaptop();
    EXPECT_EQ(kept(), 1);
    EXPECT_TRUE(apart().isEmpty());
}

// After the link, something happens on one side or the other; the copy check
// then finds the laptop's copy apart exactly where it truly is.
TEST_F(RefusedRowsTest, TheBookkeepingHidesNothingButTheRefusedRows)
{
    struct Case
    {
        const char *name;
        std::function<void()> happen;
        QStringList apart; // as the copy check sees it afterwards
        qint64 kept;       // refused rows kept then
    };
    const std::vector<Case> cases = {
        {"the master changes the refused row and the laptop has not heard",
         [&] {
             open(kMaster);
             change(kSignatures, QStringLiteral("TK3"), {{"signed_at", kT2}});
         },
         {kSignatures},
         1},
        {"the master deletes the refused row",
         [&] {
             open(kMaster).db().execute(
                 QStringLiteral("DELETE FROM daily_report_signatures WHERE id = 'TK3'"));
         },
         {kSignatures},
         1},
        {"the laptop holds a row of its own under the refused key",
         [&] {
             writeUnlogged(
                 QStringLiteral(
                     "INSERT INTO daily_report_signatures (id, report_id, revision_id, worker_id, "
                     "row_hash, signature_json, signed_at, collected_by, source) VALUES ('TK3', "
                     "'R1', 'RV1', 'U3', 'h', '{\"strokes\":[]}', ?, 'U3', 'DEVICE')"),
                 {kT0});
         },
         {kSignatures},
         1},
        {"the laptop comes to hold the master's row by a way no merge saw",
         [&] {
             writeUnlogged(
                 QStringLiteral(
                     "INSERT INTO daily_report_signatures (id, report_id, revision_id, worker_id, "
                     "row_hash, signature_json, signed_at, collected_by, source) VALUES ('TK3', "
                     "'R1', 'RV1', 'U3', 'h', '{\"strokes\":[]}', ?, 'U3', 'DEVICE')"),
                 {kT1});
         },
         {},
         1},
        {"the laptop lost another row of the same table",
         [&] {
             writeUnlogged(QStringLiteral("DELETE FROM daily_report_signatures WHERE id = 'TK2'"));
         },
         {kSignatures},
         1},
        {"the master holds another refused row the laptop never saw",
         [&] { putUnsigned(QStringLiteral("TK4"), QStringLiteral("U4"), kT1); },
         {kSignatures},
         1},
        {"the changed row comes and is refused again",
         [&] {
             open(kMaster);
             change(kSignatures, QStringLiteral("TK3"), {{"signed_at", kT2}});
             mergeChangedRows(kSignatures, {QStringLiteral("TK3")});
         },
         {},
         1},
        {"the master mends the row and the laptop takes it",
         [&] {
             open(kMaster).db().execute(
                 QStringLiteral("DELETE FROM daily_report_signatures WHERE id = 'TK3'"));
             sign(kMaster, QStringLiteral("U3"), QStringLiteral("TK3"));
             mergeChangedRows(kSignatures, {QStringLiteral("TK3")});
         },
         {},
         0},
        {"a copy of changes with a row held as it is and a new refused row",
         [&] {
             putUnsigned(QStringLiteral("TK4"), QStringLiteral("U4"), kT1);
             mergeChangedRows(kSignatures, {QStringLiteral("TK2"), QStringLiteral("TK4")});
         },
         {},
         2},
        {"the laptop signed the line itself and refuses the master's row over its own",
         [&] {
             sign(kLaptop, QStringLiteral("U3"), QStringLiteral("TK3"));
             open(kMaster);
             change(kSignatures, QStringLiteral("TK3"), {{"signed_at", kT2}});
             mergeChangedRows(kSignatures, {QStringLiteral("TK3")});
             EXPECT_FALSE(rowById(kSignatures, QStringLiteral("TK3")).isEmpty());
         },
         {},
         1},
        {"the laptop's own row under the refused key changes afterwards",
         [&] {
             sign(kLaptop, QStringLiteral("U3"), QStringLiteral("TK3"));
             open(kMaster);
             change(kSignatures, QStringLiteral("TK3"), {{"signed_at", kT2}});
             mergeChangedRows(kSignatures, {QStringLiteral("TK3")});
             writeUnlogged(QStringLiteral(
                               "UPDATE daily_report_signatures SET signed_at = ? WHERE id = 'TK3'"),
                           {kT0});
         },
         {kSignatures},
         1},
        {"a whole copy without the row",
         [&] {
             open(kMaster).db().execute(
                 QStringLiteral("DELETE FROM daily_report_signatures WHERE id = 'TK3'"));
             replaceLaptop();
         },
         {},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh master and a laptop just linked to it.
        start();
        ASSERT_TRUE(apart().isEmpty());
        c.happen();
        EXPECT_EQ(apart(), c.apart);
        EXPECT_EQ(kept(), c.kept);
    }
}

TEST_F(RefusedRowsTest, ARefusedRowIsNamedOnceUntilTheMasterChangesIt)
{
    Connection &laptop = open(kLaptop).db();
    EXPECT_EQ(refusedrows::takeUnnamed(laptop),
              QStringLiteral("ESTE EQUIPO RECHAZÓ FILAS DEL SERVIDOR QUE NO CUMPLEN SUS REGLAS: 1 "
                             "EN DAILY_REPORT_SIGNATURES. NO SE GUARDAN EN LA COPIA LOCAL Y LA "
                             "COMPARACIÓN CON EL SERVIDOR YA NO LAS CUENTA COMO DIFERENCIA."));
    EXPECT_TRUE(refusedrows::takeUnnamed(laptop).isEmpty());

    // Refused again as it was, by a whole copy or a copy of changes: not
    // named again.
    replaceLaptop();
    mergeChangedRows(kSignatures, {QStringLiteral("TK3")});
    EXPECT_TRUE(refusedrows::takeUnnamed(open(kLaptop).db()).isEmpty());

    // A new version of the row, refused as well, is a refusal of its own.
    open(kMaster);
    change(kSignatures, QStringLiteral("TK3"), {{"signed_at", kT2}});
    putUnsigned(QStringLiteral("TK4"), QStringLiteral("U4"), kT1);
    mergeChangedRows(kSignatures, {QStringLiteral("TK3"), QStringLiteral("TK4")});
    EXPECT_TRUE(refusedrows::takeUnnamed(open(kLaptop).db())
                    .contains(QStringLiteral(": 2 EN DAILY_REPORT_SIGNATURES.")));
}

} // namespace

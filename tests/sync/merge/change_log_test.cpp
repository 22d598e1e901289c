#include "sync/sync_fixture.h"

#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/merge/change_log.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

using namespace syncfixture;

namespace {

class ChangeLogTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        seedOrganization();
    }

    Connection &sql() { return store().db(); }

    // table -> (key, group, sequence) of every entry.
    struct Entry
    {
        QString key;
        QString group;
        qint64 seq = 0;
    };
    QList<Entry> entries(const QString &table)
    {
        QList<Entry> list;
        for (const Row &row : sql().query(QStringLiteral("SELECT row_key, group_key, seq FROM "
                                                         "sync_change_log WHERE table_name = ? "
                                                         "ORDER BY seq"),
                                          {table}))
            list.append({row.text(QStringLiteral("row_key")), row.text(QStringLiteral("group_key")),
                         row.integer(QStringLiteral("seq"))});
        return list;
    }

    void putProgramme(const QString &id, const QStringList &absences)
    {
        put(QStringLiteral("daily_programs"), {{"id", id},
                                               {"branch_id", "B1"},
                                               {"program_date", "2026-02-0" + id.right(1)},
                                               {"created_by", "U1"},
                                               {"created_by_name", "PERSONA 1"},
                                               {"created_at", kT0},
                                               {"updated_at", kT0}});
        int user = 1;
        for (const QString &absence : absences)
            put(QStringLiteral("daily_program_absences"), {{"id", absence},
                                                           {"program_id", id},
                                                           {"user_id", QStringLiteral("U%1").arg(user++)},
                                                           {"reason", "DESCANSO"},
                                                           {"created_at", kT0},
                                                           {"created_by", "U1"}});
    }

    // The rows a selection sends, decoded.
    Json encoded(const changelog::Selection &selection)
    {
        std::string text;
        selection.encodeTables(sql(), text);
        return Json::parse(text);
    }

    static QStringList ids(const Json &rows)
    {
        QStringList list;
        for (const Json &row : rows)
            list.append(QString::fromStdString(row.at("id").get<std::string>()));
        list.sort();
        return list;
    }
};

} // namespace

TEST_F(ChangeLogTest, EveryWriteLeavesOneEntryPerRowUnderAGrowingSequence)
{
    changelog::clearAll(sql());
    const qint64 before = changelog::sequence(sql());
    putProgramme(QStringLiteral("P1"), {QStringLiteral("A1")});
    ASSERT_EQ(entries(QStringLiteral("daily_programs")).size(), 1);
    const QList<Entry> absence = entries(QStringLiteral("daily_program_absences"));
    ASSERT_EQ(absence.size(), 1);
    EXPECT_EQ(absence[0].key, QStringLiteral("A1"));
    EXPECT_EQ(absence[0].group, QStringLiteral("P1")); // the programme it belongs to
    const qint64 inserted = entries(QStringLiteral("daily_programs"))[0].seq;
    EXPECT_GT(inserted, before);

    // An update and a delete move the row's one entry to a later sequence;
    // the deleted row keeps its entry, so the deletion travels too.
    change(QStringLiteral("daily_programs"), QStringLiteral("P1"), {{"status", "PUBLISHED"}});
    QList<Entry> programme = entries(QStringLiteral("daily_programs"));
    ASSERT_EQ(programme.size(), 1);
    EXPECT_GT(programme[0].seq, inserted);
    sql().execute(QStringLiteral("DELETE FROM daily_program_absences WHERE id = 'A1'"));
    const QList<Entry> gone = entries(QStringLiteral("daily_program_absences"));
    ASSERT_EQ(gone.size(), 1);
    EXPECT_GT(gone[0].seq, programme[0].seq);
    EXPECT_EQ(gone[0].group, QStringLiteral("P1"));

    // A table keyed by several columns logs the key's cells as the merge
    // reads them from a row.
    const QString permission =
        sql().scalar(QStringLiteral("SELECT id FROM permission_catalog LIMIT 1")).toString();
    sql().execute(QStringLiteral("INSERT INTO individual_permissions (user_id, permission_id, "
                                 "allowed, updated_at, updated_by) VALUES ('U2', ?, 1, ?, 'U1')"),
                  {permission, kT0});
    const QList<Entry> granted = entries(QStringLiteral("individual_permissions"));
    ASSERT_EQ(granted.size(), 1);
    EXPECT_EQ(granted[0].key.toStdString(),
              changelog::keyText("individual_permissions",
                                 Json{{"user_id", "U2"},
                                      {"permission_id", permission.toStdString()}}));
    EXPECT_EQ(granted[0].group, QStringLiteral("U2"));

    // Cleared up to a mark, later entries stay; the sequence never goes back.
    const qint64 mark = changelog::lastEntry(sql());
    putProgramme(QStringLiteral("P2"), {});
    changelog::clearUpTo(sql(), mark);
    const QList<Entry> left = entries(QStringLiteral("daily_programs"));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].key, QStringLiteral("P2"));
    changelog::clearAll(sql());
    putProgramme(QStringLiteral("P3"), {});
    EXPECT_GT(entries(QStringLiteral("daily_programs"))[0].seq, left[0].seq);
}

TEST_F(ChangeLogTest, TheMastersCopyTakenByAClientLeavesNoEntry)
{
    Json incoming = snapshotWith(
        {{"companies", Json::array({rowJson({{"id", "C9"},
                                             {"name", "NUEVA"},
                                             {"created_at", kT1},
                                             {"created_by", "local-super-admin"},
                                             {"updated_at", kT1},
                                             {"updated_by", "local-super-admin"}})})}});
    changelog::clearAll(sql());
    SnapshotMerge(store()).mergeRemoteSnapshot(incoming, true);
    EXPECT_EQ(count(QStringLiteral("companies"), QStringLiteral("id = 'C9'")), 1);
    EXPECT_EQ(count(QStringLiteral("sync_change_log")), 0);
    // The pause ended with the merge: the next write is logged.
    change(QStringLiteral("companies"), QStringLiteral("C9"), {{"name", "OTRA"}});
    EXPECT_EQ(entries(QStringLiteral("companies")).size(), 1);

    // A master's plain merge is a change of its own, which its clients ask for.
    changelog::clearAll(sql());
    incoming["tables"]["companies"][0]["id"] = "C10";
    SnapshotMerge(store()).mergeRemoteSnapshot(incoming, false);
    EXPECT_EQ(entries(QStringLiteral("companies")).size(), 1);
}

TEST_F(ChangeLogTest, AChangedMemberSendsItsWholeGroupAndARowSendsOnlyItself)
{
    putProgramme(QStringLiteral("P1"), {QStringLiteral("E1"), QStringLiteral("E2")});
    putProgramme(QStringLiteral("P2"), {QStringLiteral("E3")});
    changelog::clearAll(sql());
    change(QStringLiteral("daily_program_absences"), QStringLiteral("E2"), {{"reason", "CITA"}});
    change(QStringLiteral("companies"), QStringLiteral("C1"), {{"name", "ACME 2"}});

    changelog::Selection selection;
    selection.addChangedSince(sql(), 0, changelog::sequence(sql()));
    const Json tables = encoded(selection);
    EXPECT_EQ(ids(tables.at("daily_programs")), QStringList{QStringLiteral("P1")});
    EXPECT_EQ(ids(tables.at("daily_program_absences")),
              (QStringList{QStringLiteral("E1"), QStringLiteral("E2")}));
    // The programme's other parts go too, even when it has none.
    EXPECT_TRUE(tables.at("daily_program_entries").empty());
    EXPECT_EQ(ids(tables.at("companies")), QStringList{QStringLiteral("C1")});
    EXPECT_FALSE(tables.contains("branches"));
    EXPECT_EQ(selection.groupsObject(), Json({{"daily_programs", Json::array({"P1"})}}));

    // Nothing changed: nothing to send.
    changelog::Selection none;
    none.addChangedSince(sql(), changelog::sequence(sql()), changelog::sequence(sql()));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(encoded(none), Json::object());
}

TEST_F(ChangeLogTest, ACopyOfChangesRebuildsOnlyTheGroupsItCarries)
{
    putProgramme(QStringLiteral("P1"), {QStringLiteral("E1"), QStringLiteral("E2")});
    putProgramme(QStringLiteral("P2"), {QStringLiteral("E3")});
    Json partial = snapshotWith(
        {{"daily_programs", Json::array({rowJson(rowById(QStringLiteral("daily_programs"),
                                                         QStringLiteral("P1")))})},
         {"daily_program_absences",
          Json::array({rowJson(rowById(QStringLiteral("daily_program_absences"),
                                       QStringLiteral("E1")))})}});
    partial["groups"] = Json{{"daily_programs", Json::array({"P1"})}};
    SnapshotMerge(store()).mergeRemoteSnapshot(partial, true);
    EXPECT_EQ(count(QStringLiteral("daily_program_absences"), QStringLiteral("id = 'E1'")), 1);
    EXPECT_EQ(count(QStringLiteral("daily_program_absences"), QStringLiteral("id = 'E2'")), 0);
    EXPECT_EQ(count(QStringLiteral("daily_program_absences"), QStringLiteral("id = 'E3'")), 1);

    // A whole copy still rebuilds every programme from what it carries.
    partial.erase("groups");
    SnapshotMerge(store()).mergeRemoteSnapshot(partial, true);
    EXPECT_EQ(count(QStringLiteral("daily_program_absences")), 1);
}

// A row the client's merge of a copy of changes refuses travels again only in
// a whole snapshot: the merge forgets the master's sequence instead of noting
// it, so the next exchange is a whole one. Without a refusal it notes it.
TEST_F(ChangeLogTest, AMergeOfChangesThatRefusesARowAsksForAWholeExchangeNext)
{
    const auto merge = [&](const Json &company, qint64 sequence) {
        Json answer = snapshotWith({{"companies", Json::array({company})}});
        answer["groups"] = Json::object();
        SyncClientBackend backend(store());
        LocalEditGuard guard(backend);
        guard.changesSinceLogEntry(changelog::lastEntry(sql()));
        CanonicalAnswer info;
        info.masterSequence = sequence;
        return mergeCanonicalAnswer(store(), guard, answer, nullptr, info);
    };
    changelog::setMasterSequence(store(), 5);
    // A company without its name breaks the table's own rule.
    EXPECT_EQ(merge(rowJson({{"id", "C8"}, {"created_at", kT1}, {"updated_at", kT1}}), 9).refused, 1);
    EXPECT_FALSE(changelog::masterSequence(store()).has_value());

    EXPECT_EQ(merge(rowJson(rowById(QStringLiteral("companies"), QStringLiteral("C1"))), 12).refused,
              0);
    EXPECT_EQ(changelog::masterSequence(store()), 12);
}

// Two devices open the same private chat apart: this one made the thread under
// its own id, with a message and a member the master has not seen. When the
// master's copy gives the thread the master's id, the member and the message
// follow it, and both must still be sent: under their new keys, in the group
// of the thread they belong to now.
TEST_F(ChangeLogTest, RowsChangedHereFollowTheirParentToTheMastersId)
{
    const QString key = QStringLiteral("PRIVATE:U1:U2");
    put(QStringLiteral("chat_threads"), {{"id", "T-AQUI"},
                                         {"company_id", "C1"},
                                         {"type", "PRIVATE"},
                                         {"title", "PERSONA 2"},
                                         {"private_key", key},
                                         {"created_at", kT0},
                                         {"created_by", "U1"}});
    for (const char *user : {"U1", "U2"})
        put(QStringLiteral("chat_members"),
            {{"thread_id", "T-AQUI"}, {"user_id", user}, {"joined_at", kT0}, {"can_write", 1}});
    put(QStringLiteral("chat_messages"), {{"id", "M1"},
                                          {"thread_id", "T-AQUI"},
                                          {"sender_user_id", "U1"},
                                          {"sender_name", "PERSONA 1"},
                                          {"body", "HOLA"},
                                          {"created_at", kT0}});
    // An entry of another table stays as it was.
    change(QStringLiteral("companies"), QStringLiteral("C1"), {{"name", "ACME 2"}});
    const QList<Entry> company = entries(QStringLiteral("companies"));

    // The master's copy of the same chat: its id, and only the first member.
    const Json masters = snapshotWith(
        {{"chat_threads", Json::array({rowJson({{"id", "T-MAESTRO"},
                                                {"company_id", "C1"},
                                                {"type", "PRIVATE"},
                                                {"title", "PERSONA 2"},
                                                {"private_key", key},
                                                {"created_at", kT1},
                                                {"created_by", "U2"}})})},
         {"chat_members", Json::array({rowJson({{"thread_id", "T-MAESTRO"},
                                                {"user_id", "U1"},
                                                {"joined_at", kT1},
                                                {"can_write", 1}})})}});
    SyncClientBackend(store()).mergeChatSnapshot(masters["tables"], true);
    ASSERT_EQ(count(QStringLiteral("chat_threads")), 1);
    ASSERT_EQ(count(QStringLiteral("chat_members"), QStringLiteral("thread_id = 'T-MAESTRO'")), 2);

    changelog::Selection selection;
    selection.addChangedSince(sql(), 0, changelog::sequence(sql()));
    const Json tables = encoded(selection);
    QStringList members;
    for (const Json &row : tables.at("chat_members"))
        members.append(QString::fromStdString(row.at("thread_id").get<std::string>() + " " +
                                              row.at("user_id").get<std::string>()));
    members.sort();
    EXPECT_EQ(members, (QStringList{QStringLiteral("T-MAESTRO U1"), QStringLiteral("T-MAESTRO U2")}));
    ASSERT_EQ(tables.at("chat_messages").size(), 1u);
    EXPECT_EQ(tables.at("chat_messages")[0].at("thread_id"), "T-MAESTRO");
    // No entry is left under the keys of the thread made here.
    EXPECT_EQ(count(QStringLiteral("sync_change_log"), QStringLiteral("row_key LIKE '%T-AQUI%'")), 0);
    const QList<Entry> after = entries(QStringLiteral("companies"));
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].seq, company[0].seq);
}

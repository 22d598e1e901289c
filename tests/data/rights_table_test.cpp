// One table of who may run each write of the stores: every write is run by
// every kind of user against a real store, and a refusal must be the store's
// RuleError with nothing written.

#include "rights_world.h"

#include "data/crews/crew_store.h"

#include <QDate>

#include <sqlite3.h>

namespace {

struct Outcome
{
    bool ran = false;
    bool ruleRefused = false;
    QString error;
};

} // namespace

class RightsTableTest : public RightsWorld
{
protected:
    // Runs one case for one actor: targets made fresh (as the super
    // administrator or by direct inserts), then the write as the actor.
    Outcome runAs(const WriteCase &writeCase, Actor actor, qint64 *changedRows)
    {
        signInSuper();
        const std::function<void()> call = writeCase.prepare(*this, actor);
        signIn(actor);
        const qint64 before = sqlite3_total_changes64(sql().handle());
        Outcome outcome;
        try {
            call();
            outcome.ran = true;
        } catch (const RuleError &error) {
            outcome.ruleRefused = true;
            outcome.error = QString::fromUtf8(error.what());
        } catch (const std::exception &error) {
            outcome.error = QString::fromUtf8(error.what());
        }
        *changedRows = sqlite3_total_changes64(sql().handle()) - before;
        if (sql().inTransaction())
            sql().exec(QStringLiteral("ROLLBACK"));
        return outcome;
    }
};

TEST_F(RightsTableTest, EveryWriteAllowsExactlyItsUsersAndRefusalsWriteNothing)
{
    const QList<WriteCase> cases = writeCases();
    ASSERT_FALSE(cases.isEmpty());
    for (const WriteCase &writeCase : cases) {
        for (int a = 0; a < kActorCount; ++a) {
            const Actor actor = Actor(a);
            if (isFieldActor(actor) && !writeCase.field)
                continue;
            const bool expected = writeCase.allowed.contains(actor);
            qint64 changed = 0;
            Outcome outcome;
            try {
                outcome = runAs(writeCase, actor, &changed);
            } catch (const std::exception &error) {
                ADD_FAILURE() << writeCase.label() << " could not be prepared: " << error.what();
                continue;
            }
            const std::string where = writeCase.label() + " as " + actorName(actor);
            if (expected) {
                EXPECT_TRUE(outcome.ran) << where << " was refused: " << outcome.error.toStdString();
            } else {
                EXPECT_TRUE(outcome.ruleRefused)
                    << where << " was not refused with RuleError"
                    << (outcome.ran ? " (it ran)" : ": " + outcome.error.toStdString());
                EXPECT_EQ(changed, 0) << where << " wrote " << changed << " row(s) while refused";
            }
        }
    }
}

// A change scheduled by Norte's administrator becomes due while a worker
// opens the crews list: the change is recorded in the administrator's name,
// and the worker stays signed in.
TEST_F(RightsTableTest, DueCrewChangeIsStampedWithWhoScheduledIt)
{
    const QString leader = addWorker(norte, QStringLiteral("LEVEL_2A"));
    const QString crew = addCrew(norte, leader, {addWorker(norte)});
    const QString joining = addWorker(norte);
    sql().execute(QStringLiteral("INSERT INTO scheduled_crew_changes (id, crew_id, action, "
                                 "proposed_user_id, effective_date, created_at, created_by) "
                                 "VALUES ('due', ?, 'ADD', ?, ?, ?, ?)"),
                  {crew, joining, QDate::currentDate().toString(Qt::ISODate),
                   LocalDatabase::now(), userOf(AdminHere)});

    signIn(Level2AA);
    store().crews().getCrews(norte);

    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT status FROM scheduled_crew_changes "
                                          "WHERE id = 'due'")).toString(),
              QStringLiteral("APPLIED"));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT changed_by FROM crew_memberships "
                                          "WHERE crew_id = ? AND user_id = ?"),
                           {crew, joining}).toString(),
              userOf(AdminHere));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs "
                                          "WHERE actor_user_id = ?"),
                           {userOf(Level2AA)}).toLongLong(),
              0);
    ASSERT_TRUE(store().currentUser());
    EXPECT_EQ(store().currentUser()->id, userOf(Level2AA));
}


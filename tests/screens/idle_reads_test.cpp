// What the timed refreshes read while nothing is written: only the store's
// commit count (PRAGMA data_version), and the whole read again after a commit.

#include "screen_fixture.h"

#include "screens/chat/chat_conversation_page.h"
#include "screens/chat/unread_chat_watch.h"
#include "screens/chat/worker_chat_page.h"
#include "screens/hse/hse_home_pages.h"
#include "screens/shell/admin_shell.h"
#include "screens/shell/worker_shell.h"
#include "screens/warehouse/warehouse_requests_page.h"
#include "screens/workorders/work_order_notifications_source.h"
#include "widgets/operation_notifications_button.h"

#include <sqlite3.h>

#include <functional>
#include <memory>

namespace {

// The statements run on the store's connection while it is installed.
class StatementLog
{
public:
    // Passes its own address to SQLite as the callback's context, so the log has to stay at one
    // place in memory while it is installed. A connection holds one trace callback at a time:
    // installing a second log on the same connection would replace this one.
    explicit StatementLog(Connection &connection)
        : m_handle(connection.handle())
    {
        sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &StatementLog::traced, this);
    }
    // An empty event mask with a null callback switches tracing off, so SQLite no longer calls
    // into an object that is gone. The connection must still be open here.
    ~StatementLog() { sqlite3_trace_v2(m_handle, 0, nullptr, nullptr); }

    // The statements other than the commit count's.
    QStringList reads() const
    {
        // Filters a copy and leaves the record as it was. The match is on the whole text, so a
        // data_version query spelled in another way would count as a read.
        QStringList reads = m_statements;
        reads.removeAll(QStringLiteral("PRAGMA data_version"));
        return reads;
    }
    // Lets a test drop the statements it ran itself before it looks at what a tick runs.
    void clear() { m_statements.clear(); }

private:
    // Static because SQLite takes a plain C function; the object comes back through the context
    // pointer. For a statement event the third argument is the prepared statement.
    static int traced(unsigned, void *context, void *statement, void *)
    {
        auto *self = static_cast<StatementLog *>(context);
        // sqlite3_sql gives the text as it was prepared, with its ? marks and not the bound
        // values. The text belongs to the statement, so it is copied into a QString here.
        self->m_statements.append(
            QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(statement))));
        return 0;
    }

    // Borrowed from the Connection, which must outlive the log.
    sqlite3 *m_handle;
    QStringList m_statements;
};

// What one timer tick of a widget does, and, for a widget that reads on a
// worker of its own, how many reads it started (the store's connection then
// sees none of them).
struct IdleTick
{
    // Returns when the tick's work is done, including a read on a worker, so the counts can be
    // compared right after it.
    std::function<void()> tick;
    // A running total, to be compared with an earlier value. Left empty for a widget that reads on
    // the store's own connection, which the test then judges by the statement log.
    std::function<int()> workerReads;
};

// One row of the table below. The access level comes last and has a default, so a row may leave it
// out and run as LEVEL_2A.
struct IdleCase
{
    // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores
    // but no spaces.
    const char *name;
    // Builds the widget for the user.
    std::function<IdleTick(const AppUser &, std::unique_ptr<QWidget> &)> build;
    // The access level of the user's role: the shells show each level its own home.
    const char *accessLevel = "LEVEL_2A";
};

// A shell's tick: its poll, which reads the unread count on a worker; the
// tick waits for that read.
template <typename Shell> IdleTick shellTick(const AppUser &user, std::unique_ptr<QWidget> &widget)
{
    // The caller's unique_ptr owns the shell while both lambdas keep the bare pointer, so the tick
    // may be called as long as that widget lives.
    auto *shell = new Shell(user);
    widget.reset(shell);
    return IdleTick{[shell] {
                        // After a poll that starts no read, isReading() is already false and the
                        // wait has nothing to wait for.
                        shell->poll();
                        testSupport::processEventsUntil(
                            [shell] { return !shell->unreadWatch()->isReading(); });
                    },
                    [shell] { return shell->unreadWatch()->readCount(); }};
}

class IdleReadsTest : public ScreenTest, public ::testing::WithParamInterface<IdleCase>
{
};

// Builds the widget, lets one tick settle it, then expects two silent ticks, and a single round of
// reading after a commit. Widgets with a worker are judged by their read counter, the others by
// the statements on the store's connection.
TEST_P(IdleReadsTest, ATickReadsNothingUntilACommit)
{
    makeOrganisation();
    const QString role =
        makeRole(QStringLiteral("Liniero"), QString::fromLatin1(GetParam().accessLevel));
    const AppUser user = userById(makeWorker(QStringLiteral("7007"), role));
    store().setCurrentUser(user);

    std::unique_ptr<QWidget> widget;
    const IdleTick idle = GetParam().build(user, widget);
    // Stands in 0 for a widget without a counter, so the comparison before the commit holds for it
    // and the statement log alone decides.
    const auto workerReads = [&idle] { return idle.workerReads ? idle.workerReads() : 0; };
    widget->resize(1280, 720);
    widget->show();
    flush();
    // This tick is not measured: it may still read what building and showing the widget left to
    // do.
    idle.tick();

    // Installed after the warm-up, so the statements of the set-up and of the first tick are not
    // in it.
    StatementLog log(sql());
    const int readsBefore = workerReads();
    // Two ticks in a row, so that a widget that skips one read and takes the next is caught too.
    idle.tick();
    idle.tick();
    EXPECT_EQ(log.reads(), QStringList()) << "nothing was written";
    EXPECT_EQ(workerReads(), readsBefore) << "nothing was written";

    // Changes a phone number, and still every row is expected to read again: what counts is that
    // something was committed, not which table it touched.
    sql().execute(QStringLiteral("UPDATE users SET phone = '300' WHERE id = ?"), {user.id});
    // The log has just recorded the UPDATE itself, which would otherwise pass for a read by the
    // tick.
    log.clear();
    idle.tick();
    if (idle.workerReads) {
        EXPECT_EQ(log.reads(), QStringList()) << "read on the worker";
        // Exactly one more: with 3 reads counted before the commit, 4 are expected now. A tick
        // that started two would fail.
        EXPECT_EQ(workerReads(), readsBefore + 1) << "a commit";
    } else {
        EXPECT_FALSE(log.reads().isEmpty()) << "a commit";
    }
    // Destroyed while the fixture is still set up. The lambdas in idle now point to a deleted
    // widget and must not be called after this.
    widget.reset();
    flush();
}

// WorkerShell runs under three access levels, since each level gets another home. Rows whose
// IdleTick ends in {} have no read counter and take the statement branch of the test.
INSTANTIATE_TEST_SUITE_P(Pages, IdleReadsTest,
                         ::testing::Values(
                             IdleCase{"AdminShell", shellTick<AdminShell>},
                             IdleCase{"WorkerShell", shellTick<WorkerShell>},
                             IdleCase{"LogisticsShell", shellTick<WorkerShell>, "LEVEL_1A"},
                             IdleCase{"HseShell", shellTick<WorkerShell>, "LEVEL_1B"},
                             IdleCase{"HseHome",
                                      [](const AppUser &user, std::unique_ptr<QWidget> &widget) {
                                          // The shell rebuilds it at each of its own rebuilds.
                                          auto *page = new HseHomePage(user);
                                          widget.reset(page);
                                          return IdleTick{[page] { page->rebuild(); }, {}};
                                      },
                                      "LEVEL_1B"},
                             IdleCase{"WarehouseRequests",
                                      [](const AppUser &user, std::unique_ptr<QWidget> &widget) {
                                          auto *page = new WarehouseRequestsPage(user, {});
                                          widget.reset(page);
                                          return IdleTick{
                                              [page] {
                                                  // The wait ends when loading does, so the reload
                                                  // counter is final when the test reads it.
                                                  page->reload();
                                                  testSupport::processEventsUntil(
                                                      [page] { return !page->isLoading(); });
                                              },
                                              [page] { return page->reloadCount(); }};
                                      }},
                             IdleCase{"ChatPage",
                                      [](const AppUser &user, std::unique_ptr<QWidget> &widget) {
                                          auto *page = new WorkerChatPage(user);
                                          widget.reset(page);
                                          // A tick waits for the read it started, as the page's
                                          // timer starts no other meanwhile.
                                          return IdleTick{
                                              [page] {
                                                  // Two kinds of work may be under way after a
                                                  // refresh, the read and the making of threads; the
                                                  // tick is over when neither is.
                                                  page->refresh();
                                                  testSupport::processEventsUntil([page] {
                                                      return !page->isReading() &&
                                                             !page->isEnsuringThreads();
                                                  });
                                              },
                                              [page] { return page->readCount(); }};
                                      }},
                             IdleCase{"Conversation",
                                      [](const AppUser &user, std::unique_ptr<QWidget> &widget) {
                                          // A thread without messages: each read is still a query.
                                          auto *page = new ChatConversationPage(
                                              user, QStringLiteral("thread-1"),
                                              QStringLiteral("CHAT"));
                                          widget.reset(page);
                                          return IdleTick{
                                              [page] {
                                                  page->pollMessages();
                                                  testSupport::processEventsUntil(
                                                      [page] { return !page->isReading(); });
                                              },
                                              [page] { return page->readCount(); }};
                                      }},
                             IdleCase{"Bell",
                                      [](const AppUser &user, std::unique_ptr<QWidget> &widget) {
                                          auto *bell = new OperationNotificationsButton(
                                              user,
                                              std::make_shared<WorkOrderNotificationsSource>());
                                          widget.reset(bell);
                                          // The feed is read within the call, on the store's
                                          // connection, so there is nothing to wait for and no
                                          // counter to give.
                                          return IdleTick{[bell] { bell->readFeed(); }, {}};
                                      }}),
                         [](const ::testing::TestParamInfo<IdleCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

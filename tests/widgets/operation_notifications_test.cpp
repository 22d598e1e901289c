/*
 * Tests the notification bell, its list and information dialogs, and the crew change approval
 * dialog against a scripted source instead of a real feed. The fixture sets up the store, the
 * source and a hidden bell; a test fills the feed or the request rows first and then calls
 * showBell(), because showing the bell triggers the first read. From there readFeed(), the poll
 * timer, a click or a tapped value drives the bell, and the test compares what the source recorded
 * with what the widgets show. Modal dialogs are handled by callbacks registered before the action
 * that opens them. Answers to crew change requests come back through a callback, which the source
 * can run at once or keep for later.
 */
#include "widget_test_support.h"

#include "support/test_store.h"
#include "widgets/operation_notifications_button.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A feed the test writes, recording what the bell asks of it.
class ScriptedSource : public OperationNotificationsSource
{
public:
    // Returned as it stands at each read; a test replaces it to play a change on the other side,
    // which the bell notices only when it reads again.
    QList<OperationNotification> feed;
    // Counts the calls that actually fetch the feed, which tells a skipped poll from one that read
    // the same items.
    int reads = 0;
    bool canView = true;
    QStringList viewChecks;
    QStringList markedRead;
    // Keyed by work order id, not by request id; an unknown order gives an empty list.
    QMap<QString, QList<QVariantMap>> requestsByOrder;
    // One recorded call of respondCrewChange, with the response exactly as the dialog passed it,
    // so trimming and upper case can be checked.
    struct Answer
    {
        bool approve;
        QString requestId;
        QString response;
    };
    QList<Answer> answers;
    // Handed to the callback as the outcome; the default, std::nullopt, means the answer
    // succeeded.
    std::optional<QString> answerFailure;
    bool holdAnswer = false; // keep the answer on its way until `finish` is called
    // The callback of a held answer. The test calls it itself, with a failure text or
    // std::nullopt, to let the answer arrive.
    std::function<void(std::optional<QString>)> pending;
    // Entries have the form "workOrderId/reportId", for example "wo-7/r1".
    QStringList openedReports;

    // What feedVersion answers: nothing reads at every poll.
    std::optional<quint64> version;

    QList<OperationNotification> getOperationNotifications(const QString &) override
    {
        ++reads;
        return feed;
    }
    // With no value set the bell cannot tell whether the feed moved, so it has to read every time.
    std::optional<quint64> feedVersion() override { return version; }
    bool canViewDailyReport(const QString &reportId) override
    {
        viewChecks << reportId;
        return canView;
    }
    // Also drops the notice from the feed, as a real source would stop listing it, so the next
    // read comes back one item shorter. Items with another systemId, including the empty one of
    // reports, stay.
    void markSystemNotificationRead(const QString &systemId) override
    {
        markedRead << systemId;
        feed.erase(
            std::remove_if(feed.begin(), feed.end(),
                           [&](const OperationNotification &n) { return n.systemId == systemId; }),
            feed.end());
    }
    QList<QVariantMap> getCrewChangeRequests(const QString &workOrderId) override
    {
        return requestsByOrder.value(workOrderId);
    }
    // Records the answer before anything else, so a held answer is visible to the test too. Unless
    // held, `done` runs before this returns, and the dialog has its outcome within the same click.
    void respondCrewChange(bool approve, const QString &requestId, const QString &response,
                           std::function<void(std::optional<QString>)> done) override
    {
        answers.append({approve, requestId, response});
        if (holdAnswer) {
            pending = done;
            return;
        }
        done(answerFailure);
    }
    // Only records the request; no window is opened, so a test can check the result right after
    // the call.
    void openDailyReport(QWidget *, const AppUser &, const QString &workOrderId,
                         const QString &reportId) override
    {
        openedReports << workOrderId + QLatin1Char('/') + reportId;
    }
};

// Title and body are derived from the id, so a test can tell which item a dialog shows:
// "system:s1" gives "TÍTULO SYSTEM:S1". An empty systemId, the default, makes an item that is not
// a system notice.
OperationNotification item(const QString &id, const QString &type, const QString &entity,
                           const QString &systemId = QString())
{
    OperationNotification n;
    n.id = id;
    n.type = type;
    n.entityId = entity;
    n.title = QStringLiteral("TÍTULO ") + id.toUpper();
    n.body = QStringLiteral("DETALLE DE ") + id.toUpper();
    n.systemId = systemId;
    return n;
}

// Ids run from "report:t0" upwards and are the same on every call, so manyItems(3) begins with the
// items of manyItems(2), and two lists of equal length have the same id sequence.
QList<OperationNotification> manyItems(int count)
{
    QList<OperationNotification> items;
    for (int i = 0; i < count; ++i)
        items << item(QStringLiteral("report:t%1").arg(i), QStringLiteral("REPORT_SIGNATURE"),
                      QStringLiteral("r%1").arg(i));
    return items;
}

// The id "user-1" matters: tapped values are accepted only when they carry it.
AppUser worker()
{
    AppUser user;
    user.id = QStringLiteral("user-1");
    user.fullName = QStringLiteral("ANA TORRES");
    user.role = QStringLiteral("WORKER");
    return user;
}

// Searches the whole widget tree below the dialog and gives null when no button has that object
// name.
QPushButton *button(QWidget *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

// Gives each test a fresh store, source and bell. The bell stays hidden until showBell(), which
// leaves room to prepare the feed before the first read.
class OperationNotificationsTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        useAppTheme();
        // The tests insert rows that refer to work orders and users such as 'wo-1' and 'u9'
        // without creating them; with foreign keys enforced those inserts could be refused.
        sql().exec(QStringLiteral("PRAGMA foreign_keys = OFF;"));
        source = std::make_shared<ScriptedSource>();
        window.resize(900, 700);
        // The window is the parent and deletes the bell, so the fixture keeps a plain pointer.
        bell = new OperationNotificationsButton(worker(), source, &window);
        bell->move(800, 10);
    }
    void showBell()
    {
        window.show();
        settle();
    }
    // Stores the request twice because the dialog is given only a request id while the source is
    // asked by work order id: the table row links the two, and the scripted map supplies the names
    // and the reason to display. The status goes into both and has to agree.
    void addCrewRequest(const QString &id, const QString &workOrderId, const QString &status)
    {
        sql().execute(
            QStringLiteral("INSERT INTO crew_change_requests (id, work_order_id, requested_by, "
                           "status, created_at, updated_at) VALUES (?, ?, 'u9', ?, ?, ?)"),
            {id, workOrderId, status, LocalDatabase::now(), LocalDatabase::now()});
        QVariantMap request;
        request[QStringLiteral("id")] = id;
        request[QStringLiteral("status")] = status;
        request[QStringLiteral("current_name")] = QStringLiteral("JUAN RÍOS");
        request[QStringLiteral("proposed_name")] = QStringLiteral("LUIS PÉREZ");
        request[QStringLiteral("requester_name")] = QStringLiteral("MARTA DÍAZ");
        request[QStringLiteral("reason")] = QStringLiteral("INCAPACIDAD MÉDICA");
        source->requestsByOrder[workOrderId].append(request);
    }

    std::shared_ptr<ScriptedSource> source;
    // Declared after `source`, so it is destroyed first, and the bell with it, while the fixture
    // still holds the source.
    QWidget window;
    OperationNotificationsButton *bell = nullptr;
};

} // namespace

TEST_F(OperationNotificationsTest, AnEmptyFeedShowsNoBadgeAndSaysSoInTheList)
{
    showBell();
    EXPECT_EQ(source->reads, 1); // read at once when first shown
    EXPECT_EQ(bell->count(), 0);
    EXPECT_EQ(bell->badgeText(), QString());
    EXPECT_EQ(bell->toolTip(), QStringLiteral("NOTIFICACIONES DE LA OT"));
    QString empty;
    // Has to be registered before the click: the list is modal, and the click does not return
    // until the dialog has closed. The callback therefore copies out the text it needs and presses
    // the close button itself.
    whenModalShown([&](QWidget *dialog) {
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("operationNotificationsEmpty"));
        empty = label ? label->text() : QString();
        saveShot(dialog, QStringLiteral("operation_notifications_empty"));
        QTest::mouseClick(button(dialog, "operationNotificationsClose"), Qt::LeftButton);
    });
    QTest::mouseClick(bell, Qt::LeftButton);
    EXPECT_EQ(empty, QStringLiteral("NO TIENES FIRMAS NI SOLICITUDES PENDIENTES."));
}

TEST_F(OperationNotificationsTest, TheBadgeCountsEveryItemWithoutACap)
{
    // 150 is beyond the point where the navigation badges change to "99+"; the bell must show the
    // full number.
    source->feed = manyItems(150);
    showBell();
    EXPECT_EQ(bell->count(), 150);
    EXPECT_EQ(bell->badgeText(), QStringLiteral("150"));
    saveShot(&window, QStringLiteral("operation_notifications_bell_150"));
    int rows = 0;
    whenModalShown([&](QWidget *dialog) {
        rows =
            dialog->findChild<QListWidget *>(QStringLiteral("operationNotificationsList"))->count();
        QTest::mouseClick(button(dialog, "operationNotificationsClose"), Qt::LeftButton);
    });
    QTest::mouseClick(bell, Qt::LeftButton);
    EXPECT_EQ(rows, 150);
    // Looking through the list and closing it must not open any item.
    EXPECT_TRUE(source->openedReports.isEmpty());
}

// The bell redraws only when the sequence of ids changes.
TEST_F(OperationNotificationsTest, RedrawsOnlyWhenTheSequenceOfIdsChanges)
{
    const QList<OperationNotification> first = manyItems(3);
    source->feed = first;
    showBell();
    // The baseline: the first read, which went from nothing to three ids, is the single redraw so
    // far.
    const int redraws = bell->redrawCount();
    EXPECT_EQ(redraws, 1);

    struct Step
    {
        const char *what;
        QList<OperationNotification> feed;
        bool redraw;
    };
    QList<OperationNotification> retitled = first;
    retitled[0].title = QStringLiteral("OTRO TÍTULO");
    const QList<OperationNotification> reordered = {first.at(2), first.at(0), first.at(1)};
    // Each step starts from the feed the one before it left, so the order matters. From 1 the
    // expected count goes 1, 1, 2, 3, 4, 4: a new title alone does not count, while a new order, a
    // shorter list and an emptied one do.
    const QList<Step> steps = {
        {"same ids, same order", first, false},
        {"same ids, another title", retitled, false},
        {"same ids, another order", reordered, true},
        {"one item less", reordered.mid(0, 2), true},
        {"empty", {}, true},
        {"empty again", {}, false},
    };
    int expected = redraws;
    for (const Step &step : steps) {
        source->feed = step.feed;
        bell->readFeed();
        expected += step.redraw ? 1 : 0;
        EXPECT_EQ(bell->redrawCount(), expected) << step.what;
    }
    // The shown title stays the old one until the ids change.
    source->feed = retitled;
    // The last step left the bell empty, so this read goes from no ids to three and takes the new
    // title along. The second read repeats the same ids.
    bell->readFeed();
    source->feed = retitled;
    bell->readFeed();
    EXPECT_EQ(bell->notifications().at(0).title, QStringLiteral("OTRO TÍTULO"));
}

// A source that tells when its feed may have changed is read again only
// then, or for another user; one that cannot tell is read at every poll.
TEST_F(OperationNotificationsTest, ReadsTheFeedAgainOnlyWhenItsVersionMoved)
{
    // Set before the bell is shown, so the first read already belongs to version 7 and the first
    // step has something to compare with.
    source->version = 7;
    source->feed = manyItems(2);
    showBell();
    ASSERT_EQ(source->reads, 1);
    struct Step
    {
        const char *what;
        std::function<void()> change;
        bool read;
    };
    AppUser other = worker();
    other.id = QStringLiteral("user-2");
    // The steps build on each other, and the expected number of reads goes 1, 1, 2, 2, 3, 4, 5.
    // The second step changes the feed to three items without moving the version; they must stay
    // unseen until the third step sets version 8.
    const QList<Step> steps = {
        {"same version", [] {}, false},
        {"same version, the feed changed behind it", [&] { source->feed = manyItems(3); }, false},
        {"the version moved", [&] { source->version = 8; }, true},
        {"same version again", [] {}, false},
        {"another user", [&] { bell->setUser(other); }, true},
        {"a source that cannot tell", [&] { source->version.reset(); }, true},
        {"still cannot tell", [] {}, true},
    };
    int expected = source->reads;
    for (const Step &step : steps) {
        step.change();
        // For the step that changes the user, setUser() and this call together may add only one
        // read.
        bell->readFeed();
        expected += step.read ? 1 : 0;
        EXPECT_EQ(source->reads, expected) << step.what;
        // The bell's own tally has to agree with the calls that reached the source.
        EXPECT_EQ(bell->readCount(), expected) << step.what;
    }
    EXPECT_EQ(bell->count(), 3) << "the read after the version moved shows the new feed";
}

TEST_F(OperationNotificationsTest, PollsTheFeedEveryTwoSeconds)
{
    // The clock starts before the bell so that its poll timer, started while the
    // bell is shown, can never have run longer than the clock.
    QElapsedTimer clock;
    clock.start();
    showBell();
    // Changed after the first read and without calling readFeed(), so only the poll timer can
    // bring the badge to "2".
    source->feed = manyItems(2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bell->badgeText() == QLatin1String("2"); }, 6000));
    // The margin allows for a timer that fires early: Qt's coarse timers may be off by 5 percent,
    // which is 100 ms on a two second interval.
    EXPECT_GE(clock.elapsed(), OperationNotificationsButton::kPollMilliseconds - 100);
    // One read when shown and one from the first poll. The source gives no version here, so the
    // poll has to read.
    EXPECT_EQ(source->reads, 2);
}

// A system notice opens in an information dialog and is marked read when it
// closes, leaving the feed at once.
TEST_F(OperationNotificationsTest, ASystemNoticeIsMarkedReadWhenItsDialogCloses)
{
    source->feed = {
        item(QStringLiteral("report:t1"), QStringLiteral("REPORT_SIGNATURE"), QStringLiteral("r1")),
        item(QStringLiteral("system:s1"), QStringLiteral("WORK_ORDER_ASSIGNED"),
             QStringLiteral("wo-1"), QStringLiteral("s1"))};
    showBell();
    QString title, body;
    whenModalShown([&](QWidget *list) {
        saveShot(list, QStringLiteral("operation_notifications_list"));
        auto *entries =
            list->findChild<QListWidget *>(QStringLiteral("operationNotificationsList"));
        // Nested because the information dialog opens on top of the list: its callback must be in
        // place before the row is clicked below.
        whenModalShown([&](QWidget *info) {
            title =
                info->findChild<QLabel *>(QStringLiteral("operationNotificationInfoTitle"))->text();
            body =
                info->findChild<QLabel *>(QStringLiteral("operationNotificationInfoBody"))->text();
            saveShot(info, QStringLiteral("operation_notification_info"));
            QTest::mouseClick(button(info, "operationNotificationInfoOk"), Qt::LeftButton);
        });
        // List rows are not widgets of their own, so the click goes to the viewport, at the centre
        // of the rectangle that visualItemRect() gives in viewport coordinates. Row 1 is the
        // system notice.
        QTest::mouseClick(entries->viewport(), Qt::LeftButton, {},
                          entries->visualItemRect(entries->item(1)).center());
    });
    QTest::mouseClick(bell, Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("TÍTULO SYSTEM:S1"));
    EXPECT_EQ(body, QStringLiteral("DETALLE DE SYSTEM:S1"));
    EXPECT_EQ(source->markedRead, QStringList({QStringLiteral("s1")}));
    // Two items went in and marking "s1" read removed one. The bell shows this without a wait for
    // the next poll, so it must have read the feed again after the dialog closed.
    EXPECT_EQ(bell->count(), 1);
    // The opening state has to be released once the dialog is gone.
    EXPECT_FALSE(bell->isOpening());
}

TEST_F(OperationNotificationsTest, AReportOpensOnlyWhenTheUserMayStillSeeIt)
{
    // The notification carries only the report id; the work order "wo-7" expected below can come
    // only from this row.
    sql().execute(
        QStringLiteral("INSERT INTO daily_work_reports (id, work_order_id, day_date, created_at, "
                       "created_by) VALUES ('r1', 'wo-7', '2026-03-02', ?, 'u9')"),
        {LocalDatabase::now()});
    showBell();
    struct Case
    {
        const char *what;
        bool canView;
        QString reportId;
        QStringList opened;
    };
    // Both conditions must hold, the permission and an existing row. "r1" exists but is refused
    // first, "r-missing" is permitted but has no row to give a work order, and only the last case
    // passes both.
    const QList<Case> cases = {
        {"no longer visible", false, QStringLiteral("r1"), {}},
        {"visible, report row gone", true, QStringLiteral("r-missing"), {}},
        {"visible", true, QStringLiteral("r1"), {QStringLiteral("wo-7/r1")}},
    };
    for (const Case &c : cases) {
        source->canView = c.canView;
        // Emptied each round, so that every case is compared with its own result alone.
        source->openedReports.clear();
        bell->openNotification(
            item(QStringLiteral("report:x"), QStringLiteral("REPORT_SIGNATURE"), c.reportId));
        EXPECT_EQ(source->openedReports, c.opened) << c.what;
        EXPECT_TRUE(source->markedRead.isEmpty()) << c.what;
        EXPECT_FALSE(bell->isOpening()) << c.what;
    }
}

// Only "operation|<this user>|<type>|<entity>" is taken; it opens without
// marking anything read and clears the value.
TEST_F(OperationNotificationsTest, TakesOnlyItsOwnTappedValue)
{
    showBell();
    // One instance is shared by the whole process, so a value left behind would reach later rounds
    // and tests; each round ends by clearing it.
    OperationTapValue &tap = OperationTapValue::instance();
    // Each value breaks one part of the expected form: another user, three fields instead of four,
    // five fields, and a different first word.
    for (const QString &value :
         {QStringLiteral("operation|someone-else|INFO|e1"), QStringLiteral("operation|user-1|INFO"),
          QStringLiteral("operation|user-1|INFO|e1|extra"),
          QStringLiteral("chat|user-1|INFO|e1")}) {
        // Anything opened by mistake is recorded and closed; the watcher lives
        // only as long as this round, however slow the machine is.
        bool opened = false;
        QTimer watcher;
        watcher.setInterval(10);
        QObject::connect(&watcher, &QTimer::timeout, [&opened] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                opened = true;
                modal->close();
            }
        });
        watcher.start();
        tap.setValue(value);
        // A value that is not the bell's own must be left in place for whoever it belongs to.
        EXPECT_EQ(tap.value(), value);
        // Runs the event loop long enough for a dialog opened late to appear and for the 10 ms
        // watcher to tick several times.
        QTest::qWait(80);
        watcher.stop();
        tap.setValue(QString());
        EXPECT_FALSE(opened) << value.toStdString();
    }

    QString title, body;
    whenModalShown([&](QWidget *info) {
        title = info->findChild<QLabel *>(QStringLiteral("operationNotificationInfoTitle"))->text();
        body = info->findChild<QLabel *>(QStringLiteral("operationNotificationInfoBody"))->text();
        QTest::keyClick(info, Qt::Key_Escape);
    });
    // The dialog opens and is closed by the callback within this call, which is why the texts can
    // be checked on the next line.
    tap.setValue(QStringLiteral("operation|user-1|ANNOUNCEMENT|e1"));
    // The feed holds no item for "e1", so the dialog falls back to a general title and an empty
    // body.
    EXPECT_EQ(title, QStringLiteral("NOTIFICACIÓN"));
    EXPECT_EQ(body, QString());
    EXPECT_TRUE(tap.value().isNull());
    EXPECT_TRUE(source->markedRead.isEmpty());
}

TEST_F(OperationNotificationsTest, CrewChangeDialogShowsWhatIsLeftOfTheRequest)
{
    addCrewRequest(QStringLiteral("c-approved"), QStringLiteral("wo-1"),
                   QStringLiteral("APPROVED"));
    addCrewRequest(QStringLiteral("c-returned"), QStringLiteral("wo-1"),
                   QStringLiteral("RETURNED"));
    struct Case
    {
        QString requestId;
        QString shown;
    };
    // "c-gone" was never added, so neither the table nor the source knows it; the other two exist
    // but have already been answered.
    const QList<Case> cases = {
        {QStringLiteral("c-approved"), QStringLiteral("LA SOLICITUD YA FUE APROBADA.")},
        {QStringLiteral("c-returned"), QStringLiteral("LA SOLICITUD YA FUE RECHAZADA.")},
        {QStringLiteral("c-gone"), QStringLiteral("LA SOLICITUD YA NO ESTÁ DISPONIBLE.")},
    };
    for (const Case &c : cases) {
        CrewChangeApprovalDialog dialog(c.requestId, source);
        dialog.show();
        settle();
        auto *answered = dialog.findChild<QLabel *>(QStringLiteral("crewChangeAnswered"));
        auto *unavailable = dialog.findChild<QLabel *>(QStringLiteral("crewChangeUnavailable"));
        // The answered label takes precedence; the other one is read only when that is hidden, and
        // the check below makes sure it shows for "c-gone" alone.
        const QString shown = answered->isVisible() ? answered->text() : unavailable->text();
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(unavailable->isVisible() == (c.requestId == QLatin1String("c-gone")));
        EXPECT_TRUE(button(&dialog, "crewChangeClose")->isVisible());
        EXPECT_FALSE(button(&dialog, "crewChangeApprove")->isVisible());
        EXPECT_FALSE(button(&dialog, "crewChangeReject")->isVisible());
        EXPECT_FALSE(
            dialog.findChild<QPlainTextEdit *>(QStringLiteral("crewChangeReply"))->isVisible());
        if (c.requestId == QLatin1String("c-approved"))
            saveShot(&dialog, QStringLiteral("crew_change_answered"));
        // Not busy: a tap outside the card closes it like "CERRAR".
        QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(OperationNotificationsTest, RejectingNeedsAReasonAndApprovingSendsTheTrimmedReply)
{
    addCrewRequest(QStringLiteral("c1"), QStringLiteral("wo-1"), QStringLiteral("PENDING"));
    CrewChangeApprovalDialog dialog(QStringLiteral("c1"), source);
    dialog.show();
    settle();
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("crewChangeNames"))->text(),
              QStringLiteral("JUAN RÍOS \u2192 LUIS PÉREZ"));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("crewChangeRequester"))->text(),
              QStringLiteral("SOLICITADO POR MARTA DÍAZ"));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("crewChangeReason"))->text(),
              QStringLiteral("MOTIVO: INCAPACIDAD MÉDICA"));
    auto *reply = dialog.findChild<QPlainTextEdit *>(QStringLiteral("crewChangeReply"));
    // Only spaces, which trim to nothing, so the rejection must be stopped in the dialog before it
    // reaches the source.
    typeText(reply, QStringLiteral("   "));
    QTest::mouseClick(button(&dialog, "crewChangeReject"), Qt::LeftButton);
    EXPECT_EQ(dialog.error(), QStringLiteral("INDICA EL MOTIVO DEL RECHAZO."));
    EXPECT_TRUE(source->answers.isEmpty());
    settle();
    saveShot(&dialog, QStringLiteral("crew_change_reason_required"));

    reply->clear();
    // The field turns the letters to upper case but keeps the outer spaces; they are trimmed only
    // on sending, so "  DE ACUERDO " arrives as "DE ACUERDO".
    typeText(reply, QStringLiteral("  de acuerdo "));
    EXPECT_EQ(reply->toPlainText(), QStringLiteral("  DE ACUERDO ")); // kept upper case
    QTest::mouseClick(button(&dialog, "crewChangeApprove"), Qt::LeftButton);
    ASSERT_EQ(source->answers.size(), 1);
    EXPECT_TRUE(source->answers.at(0).approve);
    EXPECT_EQ(source->answers.at(0).requestId, QStringLiteral("c1"));
    EXPECT_EQ(source->answers.at(0).response, QStringLiteral("DE ACUERDO"));
    // The source answered with success inside the click, so the dialog is already accepted and
    // hidden without another settle().
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());

    // Approving with nothing written sends an empty reply.
    CrewChangeApprovalDialog again(QStringLiteral("c1"), source);
    // The same request can be answered again because the scripted source records an answer without
    // changing the stored status, which is still PENDING.
    again.show();
    settle();
    QTest::mouseClick(button(&again, "crewChangeApprove"), Qt::LeftButton);
    ASSERT_EQ(source->answers.size(), 2);
    EXPECT_EQ(source->answers.at(1).response, QString());
    EXPECT_EQ(again.result(), QDialog::Accepted);
}

TEST_F(OperationNotificationsTest, AFailedAnswerShowsTheFullTextAndBusyBlocksClosing)
{
    addCrewRequest(QStringLiteral("c1"), QStringLiteral("wo-1"), QStringLiteral("PENDING"));
    CrewChangeApprovalDialog dialog(QStringLiteral("c1"), source);
    dialog.show();
    settle();
    // Must be set before the click; otherwise the source would answer at once and the busy state
    // could not be observed.
    source->holdAnswer = true;
    typeText(dialog.findChild<QPlainTextEdit *>(QStringLiteral("crewChangeReply")),
             QStringLiteral("no hay reemplazo"));
    QTest::mouseClick(button(&dialog, "crewChangeReject"), Qt::LeftButton);
    ASSERT_EQ(source->answers.size(), 1);
    EXPECT_FALSE(source->answers.at(0).approve);
    EXPECT_EQ(source->answers.at(0).response, QStringLiteral("NO HAY REEMPLAZO"));
    EXPECT_TRUE(dialog.isBusy());
    EXPECT_TRUE(
        dialog.findChild<QProgressBar *>(QStringLiteral("crewChangeProgress"))->isVisible());
    EXPECT_FALSE(button(&dialog, "crewChangeClose")->isEnabled());
    EXPECT_FALSE(button(&dialog, "crewChangeApprove")->isEnabled());
    EXPECT_FALSE(
        dialog.findChild<QPlainTextEdit *>(QStringLiteral("crewChangeReply"))->isEnabled());
    // Escape, close() and a click outside the card are tried in turn; while the answer is on its
    // way none of them may hide the dialog.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(2, 2)); // outside the card
    EXPECT_TRUE(dialog.isVisible());

    // Builds the text as the application does for a rule error, which puts "Bad state: " in front
    // of the message, as expected below.
    const QString failure = fullErrorText(RuleError(QStringLiteral(
        "CONECTA CON EL SERVIDOR PARA APROBAR O RECHAZAR. SIN RESPUESTA DEL SERVIDOR.")));
    // Delivers the held answer. A failure ends the busy state but leaves the dialog open, so the
    // user can read the text and try again.
    source->pending(failure);
    EXPECT_FALSE(dialog.isBusy());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.error(),
              QStringLiteral("Bad state: CONECTA CON EL SERVIDOR PARA APROBAR O RECHAZAR. "
                             "SIN RESPUESTA DEL SERVIDOR."));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("crewChangeError"))->text(),
              dialog.error());
    settle();
    saveShot(&dialog, QStringLiteral("crew_change_failed"));
    // Not busy any more: Escape closes it like "CERRAR".
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

// Without an installed feed service the bell shows nothing, and answers go to
// the sync client, whose refusals arrive with their kind label.
TEST_F(OperationNotificationsTest, TheDefaultSourceHasAnEmptyFeedAndAnswersThroughTheSyncClient)
{
    auto fallback = OperationNotificationsSource::defaultSource();
    EXPECT_TRUE(fallback->getOperationNotifications(QStringLiteral("user-1")).isEmpty());
    EXPECT_FALSE(fallback->canViewDailyReport(QStringLiteral("r1")));
    // With nobody signed in the client has a definite reason to refuse, which gives the test a
    // fixed message to expect.
    store().setCurrentUser(std::nullopt);
    // The outer optional tells whether the callback has run, the inner one whether it reported a
    // failure. A plain optional could not tell "no answer yet" from "succeeded".
    std::optional<std::optional<QString>> outcome;
    fallback->respondCrewChange(true, QStringLiteral("c1"), QString(),
                                [&](std::optional<QString> failure) { outcome = failure; });
    QTest::qWaitFor([&] { return outcome.has_value(); }, 2000);
    // The result of the wait is not looked at, so this is where a callback that never came ends
    // the test, before the value is dereferenced.
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(**outcome, QStringLiteral("Bad state: INICIA SESIÓN PARA ATENDER LA SOLICITUD."));

    // Through the dialog the same text is shown and the dialog stays open.
    addCrewRequest(QStringLiteral("c1"), QStringLiteral("wo-1"), QStringLiteral("PENDING"));
    auto scripted = source;
    // Reads come from the script, so the dialog finds a pending request to show, while the answer
    // goes to the default source and brings back its real refusal.
    struct Forward : ScriptedSource
    {
        std::shared_ptr<OperationNotificationsSource> real;
        void respondCrewChange(bool approve, const QString &id, const QString &response,
                               std::function<void(std::optional<QString>)> done) override
        {
            real->respondCrewChange(approve, id, response, std::move(done));
        }
    };
    auto forward = std::make_shared<Forward>();
    // A copy taken after addCrewRequest(), so it holds "c1"; requests added to the fixture's
    // source later would not appear here.
    forward->requestsByOrder = scripted->requestsByOrder;
    forward->real = fallback;
    CrewChangeApprovalDialog dialog(QStringLiteral("c1"), forward);
    dialog.show();
    settle();
    QTest::mouseClick(button(&dialog, "crewChangeApprove"), Qt::LeftButton);
    // The refusal may arrive after the click has returned, so the test waits for the busy state to
    // end before it reads the error.
    QTest::qWaitFor([&] { return !dialog.isBusy(); }, 2000);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.error(),
              QStringLiteral("Bad state: INICIA SESIÓN PARA ATENDER LA SOLICITUD."));
}

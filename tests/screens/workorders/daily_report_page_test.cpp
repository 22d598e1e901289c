/*
 * Exercises the daily report of a work order through its page, its list section and the store
 * underneath, with one order led by a leader, one worker on the crew and one outsider. A report is
 * saved as a draft, released, then signed line by line, and the tests drive that path either by
 * clicking widgets or by calling DailyReportStore directly. Expected texts are checked against the
 * database or the store's own answers, so the drawn state and the stored state have to agree. The
 * acting user is shared state: actAs has to run before a page, section or read is made on
 * someone's behalf. Timers are fired by hand rather than waited for.
 */
#include "work_order_page_fixture.h"

#include "data/workorders/daily_report_reads.h"
#include "data/workorders/daily_report_store.h"
#include "screens/workorders/daily_report_page.h"
#include "widgets/digital_signature.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>

namespace {

class DailyReportPageTest : public WorkOrderPageTest
{
protected:
    // The base set-up runs first because the role, worker and order helpers used here come from
    // it. Roles have to exist before the workers that carry them, and the workers before the order
    // rows that refer to them.
    void SetUp() override
    {
        WorkOrderPageTest::SetUp();
        // Only this role is given the CREATE permission. The worker and the outsider share the
        // plain role, so what separates those two in the tests is crew membership, not rights.
        const QString leaderRole = makeRole(QStringLiteral("Líder"), QStringLiteral("LEVEL_2A"),
                                            {QStringLiteral("MANTENIMIENTO.ENTREGABLES.CREATE")});
        const QString plainRole = makeRole(QStringLiteral("Técnico"), QStringLiteral("LEVEL_2AA"));
        m_leader = makeWorker(QStringLiteral("701"), leaderRole, false, QStringLiteral("Luis Líder"));
        m_worker = makeWorker(QStringLiteral("702"), plainRole, false, QStringLiteral("Ana Uno"));
        m_outsider = makeWorker(QStringLiteral("703"), plainRole, false, QStringLiteral("Otto Fuera"));
        m_orderId = makeOrder(QStringLiteral("96001"), QStringLiteral("MANTENIMIENTO DE RED"), QStringLiteral("IN_PROGRESS"));
        // The leader is recorded twice, in the order's leader_user_id and as a member row. The
        // crew is therefore two people, which is where the "/2" in the expected signature counts
        // comes from. The outsider gets no row.
        sql().execute(QStringLiteral("UPDATE work_orders SET leader_user_id = ? WHERE id = ?"), {m_leader, m_orderId});
        addMember(m_orderId, m_leader, true);
        addMember(m_orderId, m_worker, false);
    }

    // Makes the session user and the user handed to the page the same person, then pushes the page
    // on the stack and flushes so that it has settled before a test looks at it. An empty reportId
    // is how the leader starts the day's report. The returned pointer is good only while m_stack
    // keeps the page.
    DailyReportPage *open(const QString &userId, const QString &reportId = QString())
    {
        host(new QWidget);
        const AppUser user = userById(userId);
        actAs(user);
        auto *page = new DailyReportPage(*store().workOrders().getWorkOrderById(m_orderId), user, reportId);
        m_stack->push(page);
        flush();
        return page;
    }

    // Searches the whole tree below parent but keeps only widgets that are not hidden relative to
    // it. isVisibleTo does not need the window itself to be on screen. Callers often take first()
    // of the result, which requires a non-empty list, so use that only where the widget has to be
    // there.
    template <typename T = QWidget> static QList<T *> shown(QWidget *parent, const QString &name)
    {
        QList<T *> list;
        for (T *widget : parent->findChildren<T *>(name)) {
            if (widget->isVisibleTo(parent))
                list.append(widget);
        }
        return list;
    }

    // The leader saves the day's draft and releases it; returns the report id.
    QString releasedReport()
    {
        DailyReportPage *page = open(m_leader);
        click(shown<QPushButton>(page, QStringLiteral("saveDraftButton")).first());
        click(shown<QPushButton>(page, QStringLiteral("releaseButton")).first());
        // The id is copied out before the stack is reset, because the reset ends the page's life
        // and the pointer must not be used after it.
        const QString id = page->reportId();
        m_stack.reset();
        flush();
        return id;
    }

    QString m_leader;
    QString m_worker;
    QString m_outsider;
    QString m_orderId;
};

TEST_F(DailyReportPageTest, AnOutsiderHasNoAccess)
{
    const QString id = releasedReport();
    DailyReportPage *page = open(m_outsider, id);
    EXPECT_FALSE(page->hasAccess());
    ASSERT_EQ(shown<QLabel>(page, QStringLiteral("noAccess")).size(), 1);
    EXPECT_EQ(shown<QLabel>(page, QStringLiteral("noAccess")).first()->text(),
              QStringLiteral("NO TIENES ACCESO A ESTE REPORTE."));
}

TEST_F(DailyReportPageTest, TheLeaderPreparesAndAWorkerSignsHisOwnReleasedLine)
{
    DailyReportPage *page = open(m_leader);
    EXPECT_TRUE(page->isEditing());
    // The two people are the leader and the worker. Later steps count buttons and labels against
    // this number, so the test stops here if it differs.
    ASSERT_EQ(page->people().size(), 2);
    click(shown<QPushButton>(page, QStringLiteral("saveDraftButton")).first());
    EXPECT_FALSE(page->isEditing()) << page->errorText().toStdString();
    EXPECT_TRUE(shown<QLabel>(page, QStringLiteral("versionChip")).first()->text().endsWith(QStringLiteral("BORRADOR")));
    // A draft offers nobody a signature, not even the leader who wrote it; the sign button depends
    // on the release that follows.
    EXPECT_TRUE(shown<QPushButton>(page, QStringLiteral("signButton")).isEmpty());
    click(shown<QPushButton>(page, QStringLiteral("releaseButton")).first());
    EXPECT_EQ(snack(), QStringLiteral("FORMATO LIBERADO. LOS AVISOS LLEGARÁN A LA CUADRILLA AL SINCRONIZAR."));
    const QString id = page->reportId();
    m_stack.reset();
    flush();

    // The pointer is assigned again because the leader's page went away with the reset above. The
    // same report is now opened through the worker's eyes.
    page = open(m_worker, id);
    // Both lines are unsigned, yet the worker gets one button, tied to his own userId. The other
    // line shows only the text PENDIENTE, so he cannot sign for the leader.
    const QList<QPushButton *> signs = shown<QPushButton>(page, QStringLiteral("signButton"));
    ASSERT_EQ(signs.size(), 1);
    EXPECT_EQ(signs.first()->property("userId").toString(), m_worker);
    EXPECT_EQ(shown<QLabel>(page, QStringLiteral("signState")).size(), 1);
    EXPECT_EQ(shown<QLabel>(page, QStringLiteral("signState")).first()->text(), QStringLiteral("PENDIENTE"));

    click(signs.first());
    QWidget *dialog = waitDialog(QStringLiteral("digitalSignatureDialog"));
    ASSERT_NE(dialog, nullptr);
    auto *pad = dialog->findChild<SignaturePad *>(QStringLiteral("signaturePad"));
    ASSERT_NE(pad, nullptr);
    const QRect area = pad->rect();
    // Press, moves and release form one continuous stroke. The offsets from the centre start at
    // (-40, -10), and step 7 reaches (30, 11); the release at (40, 14) is where step 8 would have
    // landed.
    QTest::mousePress(pad, Qt::LeftButton, Qt::NoModifier, area.center() - QPoint(40, 10));
    for (int step = 0; step < 8; ++step) {
        // A move has no button that caused it, hence NoButton, but LeftButton is listed as held so
        // that the event reads as a drag. Only the local position changes from step to step; the
        // global one stays at the centre.
        QMouseEvent move(QEvent::MouseMove, QPointF(area.center() + QPoint(step * 10 - 40, step * 3 - 10)),
                         pad->mapToGlobal(QPointF(area.center())), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(pad, &move);
    }
    QTest::mouseRelease(pad, Qt::LeftButton, Qt::NoModifier, area.center() + QPoint(40, 14));
    // The confirmation box is ticked before save() is called, so the dialog has both a drawing and
    // the signer's consent when it stores the signature.
    dialog->findChild<QCheckBox *>(QStringLiteral("signatureConfirmation"))->setChecked(true);
    qobject_cast<DigitalSignatureDialog *>(dialog)->save();
    // The signature is awaited in the table rather than assumed to be there when save() returns.
    // The same count is then asserted, so that running out of time shows up as a failure carrying
    // the page's error text.
    waitUntil([&] {
        return value(QStringLiteral("SELECT COUNT(*) FROM daily_report_signatures WHERE worker_id = ?"), {m_worker})
                   .toInt() == 1;
    });
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM daily_report_signatures WHERE worker_id = ?"), {m_worker}).toInt(),
              1)
        << page->errorText().toStdString();
    flush();
    EXPECT_EQ(shown(page, QStringLiteral("signatureImage")).size(), 1);
    EXPECT_TRUE(shown<QPushButton>(page, QStringLiteral("signButton")).isEmpty());

    // The section is built afresh from the database, independent of the open page. One signature
    // out of two keeps the report pending, and signing has not produced a new revision: it is
    // still version 1.
    DailyReportsSection section(*store().workOrders().getWorkOrderById(m_orderId), userById(m_worker), false, [] {});
    ASSERT_EQ(section.subtitles().size(), 1);
    EXPECT_EQ(section.subtitles().first(), QStringLiteral("PENDIENTE DE FIRMAS · 1/2 FIRMAS · VERSIÓN 1"));
}

TEST_F(DailyReportPageTest, TheSectionTellsDraftsSignedAndPendingReportsApartAsTheStoreHoldsThem)
{
    actAs(userById(m_leader));
    DailyReportStore reports = store().dailyReports();
    const QDate today = QDate::currentDate();
    // Saves a new report for today plus offset days with the participants the store gives for that
    // day, and returns the report's id. The empty second argument marks a first save; a later save
    // passes the id of the revision it builds on.
    const auto save = [&](int offset) {
        const QString day = today.addDays(offset).toString(Qt::ISODate);
        return reports.saveDailyReport(day, QString(), QString(), reports.getReportParticipants(m_orderId, day),
                                       m_orderId);
    };
    // Dereferences the optional directly, so it may only be called for a report that has a
    // readable revision.
    const auto latest = [&](const QString &id) { return *reports.getLatestDailyReport(id); };
    const nlohmann::ordered_json strokes = nlohmann::ordered_json::parse("[[[0.1,0.1],[0.5,0.5],[0.9,0.2]]]");
    // The leader collects the signatures in person: every line of one report,
    // only his own of another.
    const auto signLines = [&](const QString &id, int lines) {
        // The revision is read once, before the release, and its id and line tokens are still used
        // afterwards. This relies on a release keeping both. lines must not exceed the number of
        // people, since at(i) is not guarded.
        const DailyReportRevision revision = latest(id);
        reports.releaseDailyReport(id, revision.id);
        for (int i = 0; i < lines; ++i)
            reports.signDailyReport(id, revision.id, strokes, revision.people.at(i).token,
                                    revision.people.at(i).userId);
    };
    const QString draft = save(0);
    const QString signedByAll = save(1);
    const QString halfSigned = save(2);
    signLines(signedByAll, 2);
    signLines(halfSigned, 1);

    // What the store holds for each report's latest revision: released or not,
    // and how many of its lines have a signature.
    const auto storeStatus = [&](const QString &id) {
        // Works out the status straight from the tables, as a second opinion on the section's
        // text. A signature belongs to a line when its id equals that line's token in the newest
        // revision's JSON. Signatures therefore follow the tokens, not the revision number, and a
        // new revision that carries the same tokens still counts them.
        const Row row = sql().queryOne(
            QStringLiteral("SELECT v.revision, v.released_at, json_array_length(v.content_json, '$.people') AS lines, "
                           "(SELECT COUNT(*) FROM daily_report_signatures s WHERE s.id IN "
                           "(SELECT json_extract(p.value, '$.token') FROM json_each(v.content_json, '$.people') p)) "
                           "AS signed FROM daily_report_revisions v WHERE v.report_id = ? "
                           "ORDER BY v.revision DESC LIMIT 1"),
            {id});
        const int lines = row.value(QStringLiteral("lines")).toInt();
        const int signedLines = row.value(QStringLiteral("signed")).toInt();
        // The release is tested before the signatures, so an unreleased revision is BORRADOR even
        // when 2 of 2 lines are signed. Swapping the two tests would turn such a draft into
        // FIRMADO.
        const QString status = row.value(QStringLiteral("released_at")).isNull() ? QStringLiteral("BORRADOR")
                               : signedLines == lines                            ? QStringLiteral("FIRMADO")
                                                                                 : QStringLiteral("PENDIENTE DE FIRMAS");
        // The arg calls bind to the literal and not to the joined string. With 1 signed line of 2
        // in revision 1, the result is "PENDIENTE DE FIRMAS · 1/2 FIRMAS · VERSIÓN 1".
        return status + QStringLiteral(" · %1/%2 FIRMAS · VERSIÓN %3")
                            .arg(signedLines)
                            .arg(lines)
                            .arg(row.value(QStringLiteral("revision")).toInt());
    };
    // Builds a new section on each call, so it shows the store as it is at that moment. The third
    // argument is true for the leader alone, matching how the other tests construct it.
    const auto sectionFor = [&](const QString &userId) {
        auto section = std::make_unique<DailyReportsSection>(*store().workOrders().getWorkOrderById(m_orderId),
                                                             userById(userId), userId == m_leader, [] {});
        return section;
    };

    // Pairs a report with the subtitle it should show; the position in the list is the row where
    // it should appear.
    struct Case
    {
        QString report;
        QString subtitle;
    };
    // The reports were saved for today, tomorrow and the day after, and are listed here in
    // reverse. The order is therefore shown to follow the report's day and not the order of
    // saving.
    const QList<Case> cases = {
        {halfSigned, QStringLiteral("PENDIENTE DE FIRMAS · 1/2 FIRMAS · VERSIÓN 1")},
        {signedByAll, QStringLiteral("FIRMADO · 2/2 FIRMAS · VERSIÓN 1")},
        {draft, QStringLiteral("BORRADOR · 0/2 FIRMAS · VERSIÓN 1")},
    };
    // The leader and a listed worker see the same entries, newest day first.
    for (const QString &viewer : {m_leader, m_worker}) {
        actAs(userById(viewer));
        const auto section = sectionFor(viewer);
        const QStringList subtitles = section->subtitles();
        // Both sizes are asserted before the loop, because it indexes subtitles and entries by the
        // position of the case.
        ASSERT_EQ(subtitles.size(), cases.size());
        const QList<QPushButton *> entries = section->findChildren<QPushButton *>(QStringLiteral("reportEntry"));
        ASSERT_EQ(entries.size(), cases.size());
        for (int i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases.at(i).subtitle.toStdString());
            EXPECT_EQ(subtitles.at(i), cases.at(i).subtitle);
            // The literal above fixes the wording and this comparison ties it to the stored rows,
            // so neither a changed text nor a wrong count can slip through alone.
            EXPECT_EQ(subtitles.at(i), storeStatus(cases.at(i).report));
            EXPECT_EQ(entries.at(i)->property("reportId").toString(), cases.at(i).report);
            EXPECT_TRUE(entries.at(i)->text().endsWith(QStringLiteral("\n") + cases.at(i).subtitle));
        }
    }

    // Saved again unchanged, the signed report keeps its signatures but is a
    // draft again until it is released.
    actAs(userById(m_leader));
    // Passing the latest revision's id and its own people hands the same tokens back to the store.
    // That is why version 2 below still counts 2/2 signatures while its missing release makes it
    // BORRADOR.
    reports.saveDailyReport(today.addDays(1).toString(Qt::ISODate), latest(signedByAll).id, QString(),
                            latest(signedByAll).people, m_orderId);
    const auto section = sectionFor(m_leader);
    ASSERT_EQ(section->subtitles().size(), 3);
    EXPECT_EQ(section->subtitles().at(1), QStringLiteral("BORRADOR · 2/2 FIRMAS · VERSIÓN 2"));
    EXPECT_EQ(section->subtitles().at(1), storeStatus(signedByAll));
}

TEST_F(DailyReportPageTest, AnIdleTickDrawsNothingAndASignatureFromElsewhereShowsAtTheNext)
{
    const QString id = releasedReport();
    DailyReportPage *page = open(m_worker, id);
    // Emits timeout on every timer under the page instead of waiting for real time. The direct
    // connection makes the call run at once, and flush then lets any queued work and redraw finish
    // before the caller checks.
    const auto tick = [&] {
        for (QTimer *timer : page->findChildren<QTimer *>())
            QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
        flush();
    };
    // The baseline is taken after opening, so the draws needed to show the page the first time are
    // left out of the comparison.
    const int renders = page->renderCount();
    tick();
    tick();
    EXPECT_EQ(page->renderCount(), renders);
    ASSERT_EQ(shown<QPushButton>(page, QStringLiteral("signButton")).size(), 1);

    // The leader collects the worker's signature on his own device.
    actAs(userById(m_leader));
    DailyReportStore reports = store().dailyReports();
    // The signature is stored under the leader's session but with the worker's token and userId,
    // so it counts for the worker's line. The session goes back to the worker before the tick,
    // because the page was opened for him.
    const DailyReportRevision latest = *reports.getLatestDailyReport(id);
    for (const DailyReportPerson &person : latest.people) {
        if (person.userId == m_worker)
            reports.signDailyReport(id, latest.id, nlohmann::ordered_json::parse("[[[0.1,0.1],[0.5,0.5],[0.9,0.2]]]"),
                                    person.token, person.userId);
    }
    actAs(userById(m_worker));
    tick();
    // Exactly one more draw: the tick has to notice the new signature, but must not redraw more
    // than once for it.
    EXPECT_EQ(page->renderCount(), renders + 1);
    EXPECT_TRUE(shown<QPushButton>(page, QStringLiteral("signButton")).isEmpty());
    EXPECT_EQ(shown(page, QStringLiteral("signatureImage")).size(), 1);
    // One chip row on screen: the previous drawing's row is gone.
    ASSERT_EQ(shown<QLabel>(page, QStringLiteral("versionChip")).size(), 1);
    EXPECT_EQ(shown<QLabel>(page, QStringLiteral("versionChip")).first()->text(), QStringLiteral("VERSIÓN 1 · 1/2 FIRMAS"));
    EXPECT_EQ(shown(page, QStringLiteral("dayChip")).size(), 1);
}

TEST_F(DailyReportPageTest, TheListReadGivesTheStoresAnswersForEveryReader)
{
    actAs(userById(m_leader));
    DailyReportStore reports = store().dailyReports();
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    const QString withBoth = reports.saveDailyReport(today, QString(), QString(),
                                                     reports.getReportParticipants(m_orderId, today), m_orderId);
    // Kept for the whole test: its first line is signed below, and its id is what the latest
    // revision must still be once the unreadable one has been added.
    DailyReportRevision first = *reports.getLatestDailyReport(withBoth);
    reports.releaseDailyReport(withBoth, first.id);
    reports.signDailyReport(withBoth, first.id, nlohmann::ordered_json::parse("[[[0.1,0.1],[0.5,0.5],[0.9,0.2]]]"),
                            first.people.first().token, first.people.first().userId);
    // The worker leaves the order: he keeps seeing the report that lists him only.
    sql().execute(QStringLiteral("UPDATE work_order_members SET is_active = 0, removed_at = ? "
                                 "WHERE work_order_id = ? AND user_id = ?"),
                  {LocalDatabase::now(), m_orderId, m_worker});
    // The participants are read after the worker was made inactive, so tomorrow's report lists the
    // leader alone. Saving it before the update would list the worker too and spoil the count of
    // one expected for him.
    const QString leaderOnly = reports.saveDailyReport(
        tomorrow, QString(), QString(), reports.getReportParticipants(m_orderId, tomorrow), m_orderId);
    // A newer revision that cannot be read is passed over.
    sql().execute(QStringLiteral("INSERT INTO daily_report_revisions (id, report_id, revision, content_json, "
                                 "created_at, created_by) VALUES ('broken', ?, 9, 'not json', ?, ?)"),
                  {withBoth, LocalDatabase::now(), m_leader});

    // How many reports each reader should see: both for the leader and the administrator, the one
    // that lists him for the worker, and none for the outsider.
    const QList<std::pair<QString, int>> readers = {
        {m_leader, 2}, {m_worker, 1}, {m_outsider, 0}, {m_adminId, 2}};
    for (const auto &[reader, visible] : readers) {
        SCOPED_TRACE(reader.toStdString());
        // visibleReports is given no reader, so the session user set here decides what it returns.
        // The store calls that build the expected list run under the same session.
        actAs(userById(reader));
        // Builds the answer the slow way, with separate store calls for each report and each
        // person. An entry reads "report|revision|1/2", and since the lists are compared in order,
        // visibleReports must also keep the order of getDailyReports.
        QStringList expected;
        for (const QVariantMap &report : reports.getDailyReports(m_orderId)) {
            const QString id = report.value(QStringLiteral("id")).toString();
            if (!reports.canViewDailyReport(id))
                continue;
            const std::optional<DailyReportRevision> latest = reports.getLatestDailyReport(id);
            int signedLines = 0;
            for (const DailyReportPerson &person : latest->people)
                signedLines += reports.getDailySignature(person) ? 1 : 0;
            expected << id + QLatin1Char('|') + latest->id + QStringLiteral("|%1/%2").arg(signedLines).arg(latest->people.size());
        }
        QStringList read;
        for (const daily_report_reads::ReportStatus &status : daily_report_reads::visibleReports(store(), m_orderId))
            read << status.reportId + QLatin1Char('|') + status.latest->id +
                        QStringLiteral("|%1/%2").arg(status.signedLines).arg(status.latest->people.size());
        EXPECT_EQ(read, expected);
        // The explicit number guards against both ways of reading being wrong alike, for example
        // two empty lists that match.
        EXPECT_EQ(read.size(), visible);
    }
    actAs(userById(m_worker));
    const QList<daily_report_reads::ReportStatus> own = daily_report_reads::visibleReports(store(), m_orderId);
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(own.first().reportId, withBoth);
    // Confirms that the entry rests on the readable revision 1 and not on the inserted revision 9,
    // although 9 is the higher number.
    EXPECT_EQ(own.first().latest->id, first.id);
    EXPECT_EQ(own.first().signedLines, 1);
    EXPECT_NE(leaderOnly, withBoth);
}

TEST_F(DailyReportPageTest, TheSectionRedrawsOnlyWhenItsListChanged)
{
    actAs(userById(m_leader));
    DailyReportStore reports = store().dailyReports();
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString id = reports.saveDailyReport(today, QString(), QString(),
                                               reports.getReportParticipants(m_orderId, today), m_orderId);
    DailyReportsSection section(*store().workOrders().getWorkOrderById(m_orderId), userById(m_leader), true, [] {});
    // Taken after construction, so the first build is already included and later values show only
    // what reload() adds.
    const int builds = section.buildCount();
    section.reload();
    section.reload();
    EXPECT_EQ(section.buildCount(), builds);
    // A write elsewhere is read but draws nothing new.
    sql().execute(QStringLiteral("UPDATE work_orders SET description = 'OTRA' WHERE id = ?"), {m_orderId});
    section.reload();
    EXPECT_EQ(section.buildCount(), builds);

    // Releasing moves the entry from BORRADOR to PENDIENTE DE FIRMAS. The visible text changes,
    // and that one change costs exactly one build.
    reports.releaseDailyReport(id, reports.getLatestDailyReport(id)->id);
    section.reload();
    EXPECT_EQ(section.buildCount(), builds + 1);
    EXPECT_EQ(section.subtitles(), QStringList{QStringLiteral("PENDIENTE DE FIRMAS · 0/2 FIRMAS · VERSIÓN 1")});
}

TEST_F(DailyReportPageTest, EditsSurviveTheTimerAndRefreshingPeopleKeepsTheirHours)
{
    DailyReportPage *page = open(m_leader);
    // This first save becomes version 1 and still holds the worker's original hours. The history
    // step at the end depends on it as the state before the edit.
    click(shown<QPushButton>(page, QStringLiteral("saveDraftButton")).first());
    click(shown<QPushButton>(page, QStringLiteral("editReportButton")).first());
    ASSERT_TRUE(page->isEditing());

    // There is a start cell for more than one person, so the worker's is picked by its userId
    // property and not by position.
    QPushButton *start = nullptr;
    for (QPushButton *cell : shown<QPushButton>(page, QStringLiteral("startCell"))) {
        if (cell->property("userId").toString() == m_worker)
            start = cell;
    }
    ASSERT_NE(start, nullptr);
    click(start);
    QWidget *dialog = waitDialog(QStringLiteral("workTimeDialog"));
    ASSERT_NE(dialog, nullptr);
    auto *breakField = in<QLineEdit>(dialog, QStringLiteral("breakField"));
    // A refused entry leaves the dialog open with its fields in place, so the same pointer is used
    // for three attempts: a break that is not a number, then "7:00", which lacks the two-digit
    // hour, then "06:00", which is accepted together with the break of 30.
    breakField->setText(QStringLiteral("abc"));
    click(in<QPushButton>(dialog, QStringLiteral("dialogAccept")));
    EXPECT_EQ(qobject_cast<WorkTimeDialog *>(dialog)->error(),
              QStringLiteral("FormatException: INDICA LOS MINUTOS DE DESCANSO."));
    breakField->setText(QStringLiteral("30"));
    in<QLineEdit>(dialog, QStringLiteral("startField"))->setText(QStringLiteral("7:00"));
    click(in<QPushButton>(dialog, QStringLiteral("dialogAccept")));
    EXPECT_EQ(qobject_cast<WorkTimeDialog *>(dialog)->error(),
              QStringLiteral("FormatException: INDICA LAS HORAS EN FORMATO HH:MM."));
    in<QLineEdit>(dialog, QStringLiteral("startField"))->setText(QStringLiteral("06:00"));
    click(in<QPushButton>(dialog, QStringLiteral("dialogAccept")));
    flush();
    // Looks the worker up again on each call, so it reflects the page's current people. If he is
    // not listed it returns an empty person, and a comparison with an expected hour then fails
    // instead of crashing.
    const auto workerLine = [&] {
        for (const DailyReportPerson &person : page->people())
            if (person.userId == m_worker)
                return person;
        return DailyReportPerson{};
    };
    EXPECT_EQ(workerLine().start, QStringLiteral("06:00"));

    // A tick of the timer while editing replaces nothing.
    for (QTimer *timer : page->findChildren<QTimer *>())
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    flush();
    EXPECT_EQ(workerLine().start, QStringLiteral("06:00"));

    // Refreshing asks for the crew again while the draft is being edited. Start and break must
    // both carry over, or the leader would lose unsaved hours.
    click(shown<QPushButton>(page, QStringLiteral("refreshPeopleButton")).first());
    EXPECT_EQ(workerLine().start, QStringLiteral("06:00"));
    EXPECT_EQ(workerLine().breakMinutes, 30);

    click(shown<QPushButton>(page, QStringLiteral("saveDraftButton")).first());
    click(shown<QPushButton>(page, QStringLiteral("historyButton")).first());
    QWidget *history = waitDialog(QStringLiteral("historyDialog"));
    ASSERT_NE(history, nullptr);
    QList<QPushButton *> entries = history->findChildren<QPushButton *>(QStringLiteral("revisionEntry"));
    // One entry per save. They are listed newest first, so last() is version 1 and first() is the
    // revision saved just above.
    ASSERT_EQ(entries.size(), 2);
    click(entries.last()); // version 1
    waitUntil([&] { return page->isConsulting(); });
    EXPECT_TRUE(page->isConsulting());
    // Version 1 was saved before the start was changed, so showing 06:00 here would mean that the
    // page had kept the current people instead of loading the old revision.
    EXPECT_NE(workerLine().start, QStringLiteral("06:00"));
    click(shown<QPushButton>(page, QStringLiteral("historyButton")).first());
    // The dialog and its entries are fetched again, since the earlier pointers belong to the
    // history dialog that was already used.
    history = waitDialog(QStringLiteral("historyDialog"));
    ASSERT_NE(history, nullptr);
    entries = history->findChildren<QPushButton *>(QStringLiteral("revisionEntry"));
    click(entries.first()); // the latest
    // Choosing the newest entry ends the consulting state, and the edited start of 06:00 comes
    // back, this time from the saved revision.
    waitUntil([&] { return !page->isConsulting(); });
    EXPECT_FALSE(page->isConsulting());
    EXPECT_EQ(workerLine().start, QStringLiteral("06:00"));
}

} // namespace

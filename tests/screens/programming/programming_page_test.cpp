// The daily programming page on a seeded store: the controls of each state,
// submission, approval, clearing, absences, the preparation flow and its
// dialogs, and the group cards.

#include "screens/organization/org_page_fixture.h"

#include "data/programming/programming_store.h"
#include "data/workforce/covered_task_store.h"
#include "platform/platform_services.h"
#include "screens/programming/admin_programming_page.h"
#include "screens/programming/programme_groups.h"
#include "screens/programming/programme_orders_table.h"
#include "screens/programming/programme_panels.h"
#include "screens/workorders/work_order_form_page.h"
#include "services/xlsx_reader.h"
#include "support/pdf_fixture.h"

#include <QDate>
#include <QDir>
#include <QPointer>
#include <QSet>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolTip>
#include <QHelpEvent>

namespace {

// Seeds what the page tests share: a section administrator, Ana as leader of an order without
// hours, and Beto, who is on no order. A programme prepared for the day therefore starts with one
// person programmed and one missing, which many counts below rest on. The member changes counts
// the page's callback, and showPage() builds the page and waits until its reading and its stepwise
// rows are done.
class ProgrammingPageTest : public OrgPageTest
{
protected:
    void SetUp() override
    {
        OrgPageTest::SetUp();
        makeOrganisation();
        admin = userById(makeSectionAdmin(QStringLiteral("7007")));
        role = makeRole(QStringLiteral("Liniero"), QString());
        ana = makeWorker(QStringLiteral("2001"), role, false, QStringLiteral("Ana Ruiz"));
        beto = makeWorker(QStringLiteral("2002"), role, false, QStringLiteral("Beto Díaz"));
        // Tomorrow can fall on any weekday, so tests on this day must not depend on it being a
        // working day; those that need a Saturday or a Monday look one up themselves.
        day = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        order = insertOrder(QStringLiteral("INT-1"), QStringLiteral("700"));
        member(order, ana, true);
    }

    // Blank texts are stored as NULL, so an order made from a code alone has neither official
    // number nor hours. The id is returned for the rows that tests tie to the order later, such as
    // members and required tasks.
    QString insertOrder(const QString &code, const QString &number,
                        const QString &start = QString(), const QString &end = QString())
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                     "official_number, type, title, status, start_time, end_time, "
                                     "created_at, created_by, updated_at, updated_by) VALUES (?, ?, "
                                     "?, ?, 'PREVENTIVE', 'PODA', 'ASSIGNED', ?, ?, ?, 'x', ?, 'x')"),
                      {id, m_branchId, code, number.isEmpty() ? QVariant() : QVariant(number),
                       start.isEmpty() ? QVariant() : QVariant(start),
                       end.isEmpty() ? QVariant() : QVariant(end), now, now});
        return id;
    }

    // Puts a person on the order as an active member. Preparation draws on these rows: Ana's makes
    // her the one programmed person, while Beto has none and is counted as missing.
    void member(const QString &orderId, const QString &userId, bool leader = false)
    {
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                     "is_leader, is_active, assigned_at, assigned_by) "
                                     "VALUES (?, ?, ?, ?, 1, ?, 'x')"),
                      {LocalDatabase::newId(), orderId, userId, leader ? 1 : 0,
                       LocalDatabase::now()});
    }

    // Support groups "APOYO 00" … in the given programme, each with Beto on the order.
    void addSupportGroups(const QString &program, int count)
    {
        // The crew name differs from row to row while order and person repeat. Support groups are
        // keyed by name and order, so n rows give n cards: 40 of them and the prepared main crew
        // make the 41 counted below. Two digits keep the names in numeric order when sorted as
        // text.
        for (int n = 0; n < count; ++n)
            sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                         "work_order_id, user_id, crew_type, crew_name, created_at) "
                                         "VALUES (?, ?, ?, ?, 'SUPPORT', ?, ?)"),
                          {LocalDatabase::newId(), program, order, beto,
                           QStringLiteral("APOYO %1").arg(n, 2, 10, QLatin1Char('0')),
                           LocalDatabase::now()});
    }

    // The page as the given user sees it, acting as that user in the store.
    AdminProgrammingPage *showPage(const AppUser &user, QSize size = QSize(1280, 800))
    {
        // The page is made first, then the store's user is set and the page rebuilt, so that what
        // the checks see was read under the given user.
        auto *page = host(new AdminProgrammingPage(user, [this] { ++changes; }), size);
        store().setCurrentUser(user);
        page->rebuild();
        settle(page);
        return page;
    }

    // The rows of the people not programmed come in steps after the cards:
    // waits for them (and for a read on the worker).
    static void settle(AdminProgrammingPage *page)
    {
        flush();
        // Both conditions are needed: a finished read can still leave rows of missing people to
        // add, and a count of zero alone could also be met before the read has delivered any.
        EXPECT_TRUE(QTest::qWaitFor([page] {
            return !page->isReading() && page->pendingMissingRows() == 0;
        }));
    }

    // Prepares the day through the store, then writes the status by SQL. This reaches states such
    // as PUBLISHED without the checks on missing people, which would refuse them because of Beto.
    QString prepared(const QString &status = QStringLiteral("DRAFT"))
    {
        store().setCurrentUser(admin);
        const QString id = store().programming().prepareDailyProgram(m_branchId, day);
        sql().execute(QStringLiteral("UPDATE daily_programs SET status = ? WHERE id = ?"),
                      {status, id});
        return id;
    }

    // isVisibleTo() asks whether the widget would show if the page did, so the result does not
    // hang on the window being on screen. A missing widget counts as not shown, which lets the
    // tests treat removed and hidden controls alike.
    static bool shown(QWidget *page, const QString &name)
    {
        auto *widget = page->findChild<QWidget *>(name);
        return widget && widget->isVisibleTo(page);
    }

    // A chip may keep its text in the chipText property and not in the label, so the property wins
    // when it is set. A missing chip gives an empty text.
    static QString chipText(QWidget *page, const QString &name)
    {
        auto *label = page->findChild<QLabel *>(name);
        if (!label)
            return QString();
        const QVariant chip = label->property("chipText");
        return chip.isValid() ? chip.toString() : label->text();
    }

    // Without the tab widget the list is empty, which ControlsOfEachState takes as the sign that
    // no programme is shown.
    static QStringList tabTitles(QWidget *page)
    {
        QStringList titles;
        if (auto *tabs = page->findChild<QTabWidget *>(QStringLiteral("programmeTabs")))
            for (int i = 0; i < tabs->count(); ++i)
                titles.append(tabs->tabText(i));
        return titles;
    }

    QString programStatus(const QString &id)
    {
        return value(QStringLiteral("SELECT status FROM daily_programs WHERE id = ?"), {id})
            .toString();
    }

    AppUser admin;
    QString role, ana, beto, day, order;
    int changes = 0;
    // A temporary folder apart from the archive, where a PDF test puts a file the page must not
    // read. It is deleted with the test object.
    QTemporaryDir m_outside;
};

TEST_F(ProgrammingPageTest, ControlsOfEachState)
{
    // A copy of the administrator with another id, role and level. Branch and section stay the
    // same, so a difference in the controls comes from the access alone.
    const AppUser levelOne = [&] {
        AppUser u = admin;
        u.id = QStringLiteral("nivel-1");
        u.role = QStringLiteral("WORKER");
        u.accessLevel = QStringLiteral("LEVEL_1");
        return u;
    }();
    // One row per state. A cleared programme looks like none. Draft is the state that can be
    // cleared and submitted; approval shows while pending, to the administrator and not to
    // LEVEL_1. Extraordinary work and export need a programme that is a draft, pending or
    // published.
    const struct
    {
        const char *name;
        const char *status; // none for no programme
        bool asAdmin;
        const char *chip;
        bool extra, clear, exportEnabled, submit, approve, tabs;
    } cases[] = {
        {"none", nullptr, true, "SIN CREAR", false, false, false, false, false, false},
        {"cleared", "CLEARED", true, "SIN CREAR", false, false, false, false, false, false},
        {"draft", "DRAFT", true, "BORRADOR", true, true, true, true, false, true},
        {"pending, administrator", "PENDING_APPROVAL", true, "PENDIENTE DE APROBACIÓN", true,
         false, true, false, true, true},
        {"pending, LEVEL_1", "PENDING_APPROVAL", false, "PENDIENTE DE APROBACIÓN", true, false,
         true, false, false, true},
        {"published", "PUBLISHED", true, "PUBLICADA", true, false, true, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's programme would be found again for the same day, so the tables are
        // emptied, entries before the programmes they refer to.
        sql().exec(QStringLiteral("DELETE FROM daily_program_entries; DELETE FROM daily_programs;"));
        if (c.status)
            prepared(QString::fromLatin1(c.status));
        AdminProgrammingPage *page = showPage(c.asAdmin ? admin : levelOne);
        EXPECT_TRUE(shown(page, QStringLiteral("prepareButton")));
        EXPECT_EQ(chipText(page, QStringLiteral("statusChip")), QString::fromUtf8(c.chip));
        EXPECT_EQ(shown(page, QStringLiteral("modeChip")), c.tabs);
        EXPECT_EQ(shown(page, QStringLiteral("addExtraordinaryButton")), c.extra);
        EXPECT_EQ(shown(page, QStringLiteral("clearButton")), c.clear);
        ASSERT_TRUE(shown(page, QStringLiteral("exportButton")));
        // Export stays on screen in every state and is merely switched off without a programme,
        // unlike the submit and approve buttons, which disappear.
        EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("exportButton"))->isEnabled(),
                  c.exportEnabled);
        EXPECT_EQ(shown(page, QStringLiteral("submitButton")), c.submit);
        EXPECT_EQ(shown(page, QStringLiteral("approveButton")), c.approve);
        EXPECT_EQ(shown(page, QStringLiteral("noProgrammeCard")), !c.tabs);
        EXPECT_EQ(!tabTitles(page).isEmpty(), c.tabs);
    }
}

TEST_F(ProgrammingPageTest, TabsCountPeopleAndAnAbsenceLowersTheCount)
{
    prepared();
    AdminProgrammingPage *page = showPage(admin);
    // Ana comes in through her order; Beto, on none, is the 1 of the second tab.
    EXPECT_EQ(tabTitles(page), (QStringList{QStringLiteral("PERSONAS PROGRAMADAS (1)"),
                                            QStringLiteral("PERSONAS NO PROGRAMADAS (1)")}));
    // Tested for having a text and no more, since the hours it speaks of depend on the weekday
    // tomorrow happens to be.
    EXPECT_EQ(chipText(page, QStringLiteral("scheduleChip")).isEmpty(), false);

    QPushButton *absence = page->findChild<QPushButton *>(QStringLiteral("absenceButton"));
    ASSERT_NE(absence, nullptr);
    EXPECT_EQ(absence->property("userId").toString(), beto);
    click(absence);
    // The day's programme is read on the store's worker first.
    ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("absenceDialog")) != nullptr; }));
    QDialog *form = dialog(QStringLiteral("absenceDialog"));
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    // value(1) gives an empty text when there is no second tab, so polling while the page is being
    // rebuilt cannot run past the end of the list.
    EXPECT_TRUE(waitUntil([&] {
        return tabTitles(page).value(1) == QStringLiteral("PERSONAS NO PROGRAMADAS (0)");
    }));
    EXPECT_EQ(value(QStringLiteral("SELECT reason FROM daily_program_absences")).toString(),
              QStringLiteral("PERMISO"));
    // An untouched notes field is stored as NULL, not as an empty text.
    EXPECT_TRUE(value(QStringLiteral("SELECT notes FROM daily_program_absences")).isNull());
    // The second tab holds the empty card now.
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("noMissingCard")), nullptr);
    EXPECT_EQ(page->statusLine(), QString());
}

// The chosen tab stays chosen while the window crosses the widths at which
// the page lays itself out anew.
TEST_F(ProgrammingPageTest, TheChosenTabSurvivesALayoutChange)
{
    prepared();
    AdminProgrammingPage *page = showPage(admin, QSize(1280, 720));
    auto *tabs = page->findChild<QTabWidget *>(QStringLiteral("programmeTabs"));
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(1);
    for (const QSize size : {QSize(880, 720), QSize(560, 720), QSize(1280, 720)}) {
        resizeWindow(size);
        flush();
        // Looked up after each resize, as a new layout may have replaced the tab widget that the
        // former pointer named.
        tabs = page->findChild<QTabWidget *>(QStringLiteral("programmeTabs"));
        ASSERT_NE(tabs, nullptr) << size.width();
        EXPECT_EQ(tabs->currentIndex(), 1) << size.width();
    }
}

TEST_F(ProgrammingPageTest, AFailingAbsenceShowsItsMessage)
{
    const QString program = prepared();
    AdminProgrammingPage *page = showPage(admin);
    click(page->findChild<QPushButton *>(QStringLiteral("absenceButton")));
    ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("absenceDialog")) != nullptr; }));
    QDialog *form = dialog(QStringLiteral("absenceDialog"));
    // Another device clears the day meanwhile.
    sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'CLEARED' WHERE id = ?"),
                  {program});
    // The form was opened while the programme was a draft, so the refusal has to come from a check
    // made at the moment of saving. The message reaches the status line and no absence is written.
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_EQ(page->statusLine(), QStringLiteral("LA PROGRAMACIÓN YA NO ESTÁ DISPONIBLE."));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM daily_program_absences")).toInt(), 0);
}

TEST_F(ProgrammingPageTest, SubmitWithAndWithoutUncoveredTasks)
{
    const QString program = prepared();
    // With Beto's absence recorded nobody is missing, so the uncovered task is the one thing that
    // can hold the submission up.
    store().programming().registerProgramAbsence(program, beto, QStringLiteral("PERMISO"),
                                                 QString());
    // The order requires a task nobody programmed on it covers.
    const QString now = LocalDatabase::now();
    // The catalog entry comes before the requirement that names it; r1 then ties task t1 to the
    // order. Ana, the one person on the order, has no row in worker_covered_tasks yet, which makes
    // the count in the warning 1.
    sql().execute(QStringLiteral("INSERT INTO covered_task_catalog (id, branch_id, code, name, "
                                 "created_at, created_by, updated_at, updated_by) VALUES ('t1', ?, "
                                 "'0001', 'PODA', ?, 'x', ?, 'x')"),
                  {m_branchId, now, now});
    sql().execute(QStringLiteral("INSERT INTO work_order_required_tasks (id, branch_id, "
                                 "work_order_id, task_id, created_at, created_by, updated_at, "
                                 "updated_by) VALUES ('r1', ?, ?, 't1', ?, 'x', ?, 'x')"),
                  {m_branchId, order, now, now});
    AdminProgrammingPage *page = showPage(admin);
    click(page->findChild<QPushButton *>(QStringLiteral("submitButton")));
    QDialog *warning = dialog(QStringLiteral("uncoveredDialog"));
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(in<QLabel>(warning, QStringLiteral("dialogMessage"))
                    ->text()
                    .startsWith(QStringLiteral("SE DETECTARON 1 TAREA(S) REQUERIDA(S)")));
    click(in<QPushButton>(warning, QStringLiteral("dialogCancel"))); // REVISAR
    EXPECT_EQ(programStatus(program), QStringLiteral("DRAFT"));
    EXPECT_EQ(page->statusLine(), QString());

    click(page->findChild<QPushButton *>(QStringLiteral("submitButton")));
    warning = dialog(QStringLiteral("uncoveredDialog"));
    ASSERT_NE(warning, nullptr);
    // Accepting the warning submits in spite of the gap: uncovered tasks warn but do not forbid.
    // Missing people do forbid, as the next test shows.
    click(in<QPushButton>(warning, QStringLiteral("dialogAccept")));
    EXPECT_EQ(programStatus(program), QStringLiteral("PENDING_APPROVAL"));
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("PROGRAMACIÓN ENVIADA PARA APROBACIÓN DEL ADMINISTRADOR."));
    // Submitting does not run the page's callback, whereas publishing and clearing do in the tests
    // below.
    EXPECT_EQ(changes, 0);

    // Covered: straight to the store.
    sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'DRAFT'"));
    // The programme is a draft again and Ana now covers t1, which closes the one gap.
    sql().execute(QStringLiteral("INSERT INTO worker_covered_tasks (id, branch_id, user_id, "
                                 "task_id, created_at, created_by, updated_at, updated_by) "
                                 "VALUES ('w1', ?, ?, 't1', ?, 'x', ?, 'x')"),
                  {m_branchId, ana, now, now});
    // The rows were changed by SQL behind the page, which still shows the pending state without a
    // submit button, so it has to read again before the click.
    page->rebuild();
    flush();
    click(page->findChild<QPushButton *>(QStringLiteral("submitButton")));
    EXPECT_EQ(dialog(QStringLiteral("uncoveredDialog")), nullptr);
    EXPECT_EQ(programStatus(program), QStringLiteral("PENDING_APPROVAL"));
}

// Beto has neither a programme nor an absence. No task is required here, so the uncovered warning
// does not come up and the refusal goes straight to the status line, while the draft stays a
// draft.
TEST_F(ProgrammingPageTest, SubmitWithMissingPeopleShowsTheStoreMessage)
{
    const QString program = prepared();
    AdminProgrammingPage *page = showPage(admin);
    click(page->findChild<QPushButton *>(QStringLiteral("submitButton")));
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("Falta definir la programación o novedad de 1 trabajador(es)."));
    EXPECT_EQ(programStatus(program), QStringLiteral("DRAFT"));
}

// Approval checks the people again and does not rely on the submission having done so. Here the
// pending status was set by SQL, so Beto was still undefined when the programme reached this
// state.
TEST_F(ProgrammingPageTest, ApprovalRefusedAndAccepted)
{
    const QString program = prepared(QStringLiteral("PENDING_APPROVAL"));
    AdminProgrammingPage *page = showPage(admin);
    click(page->findChild<QPushButton *>(QStringLiteral("approveButton")));
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("No se puede publicar: hay personal sin programación o novedad."));
    EXPECT_EQ(programStatus(program), QStringLiteral("PENDING_APPROVAL"));
    EXPECT_EQ(changes, 0);

    // Recorded straight in the store, with no rebuild of the page. The second click can succeed
    // only if approval looks at the stored absences and not at what the page read earlier.
    store().programming().registerProgramAbsence(program, beto, QStringLiteral("PERMISO"),
                                                 QString());
    click(page->findChild<QPushButton *>(QStringLiteral("approveButton")));
    EXPECT_EQ(page->statusLine(), QStringLiteral("PROGRAMACIÓN APROBADA Y PUBLICADA. YA ES VISIBLE "
                                                 "PARA LOS TRABAJADORES."));
    EXPECT_EQ(programStatus(program), QStringLiteral("PUBLISHED"));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(shown(page, QStringLiteral("approveButton")));
}

// Tries both answers of the confirmation. After cancelling, the status is still DRAFT; after
// accepting, the row remains with status CLEARED and the page shows the card for no programme. The
// final count of 1 shows that the cancelled round did not run the callback.
TEST_F(ProgrammingPageTest, ClearAsksFirst)
{
    const QString program = prepared();
    AdminProgrammingPage *page = showPage(admin);
    click(page->findChild<QPushButton *>(QStringLiteral("clearButton")));
    QDialog *confirm = dialog(QStringLiteral("clearDialog"));
    ASSERT_NE(confirm, nullptr);
    click(in<QPushButton>(confirm, QStringLiteral("dialogCancel")));
    EXPECT_EQ(programStatus(program), QStringLiteral("DRAFT"));

    click(page->findChild<QPushButton *>(QStringLiteral("clearButton")));
    click(in<QPushButton>(dialog(QStringLiteral("clearDialog")), QStringLiteral("dialogAccept")));
    EXPECT_EQ(programStatus(program), QStringLiteral("CLEARED"));
    EXPECT_EQ(page->statusLine(), QStringLiteral("BORRADOR DE PROGRAMACIÓN DEL %1 ELIMINADO. PUEDES "
                                                 "PREPARAR / RECLUTAR NUEVAMENTE DESDE CERO.")
                                      .arg(day));
    EXPECT_TRUE(shown(page, QStringLiteral("noProgrammeCard")));
    EXPECT_EQ(changes, 1);
}

// --- Preparation flow -------------------------------------------------------------------

TEST_F(ProgrammingPageTest, NormalPreparationCountsOrdersOutsideTheHours)
{
    // A Saturday is off in the default week: every order is outside.
    QDate saturday = QDate::currentDate().addDays(1);
    // Starts from tomorrow and stops on day 6, so a run on a Saturday takes the one a week later.
    while (saturday.dayOfWeek() != 6)
        saturday = saturday.addDays(1);
    // Two orders end up outside the hours: this one, from 05:00 to 09:00, and INT-1 from the
    // set-up, which has no hours. The 2 in the status line shows that an order without hours is
    // counted too on a day off.
    const QString early = insertOrder(QStringLiteral("INT-2"), QString(), QStringLiteral("05:00"),
                                      QStringLiteral("09:00"));
    member(early, beto, true);
    AdminProgrammingPage *page = showPage(admin);
    page->chooseDay(saturday.toString(Qt::ISODate));
    click(page->findChild<QPushButton *>(QStringLiteral("prepareButton")));
    // No offer to copy comes in between here: the button leads straight to the mode choice, unlike
    // in the Monday test below.
    QDialog *mode = dialog(QStringLiteral("modeChoiceDialog"));
    ASSERT_NE(mode, nullptr);
    EXPECT_NE(in<QLabel>(mode, QStringLiteral("modeNotWorking")), nullptr);
    EXPECT_EQ(in<QLabel>(mode, QStringLiteral("modeHours"))->text(),
              QStringLiteral("HORARIO NORMAL PARA ESTA FECHA: DÍA NO LABORABLE"));
    click(in<QPushButton>(mode, QStringLiteral("modeNormal")));
    EXPECT_EQ(page->statusLine(), QStringLiteral("PROGRAMACIÓN NORMAL GENERADA. ATENCIÓN: 2 OT(S) "
                                                 "QUEDAN FUERA DEL HORARIO NORMAL CONFIGURADO."));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(chipText(page, QStringLiteral("statusChip")), QStringLiteral("BORRADOR"));
}

TEST_F(ProgrammingPageTest, MondayCopyOfferAndItsThreeAnswers)
{
    // Takes the first Monday from tomorrow on and the Saturday two days before it. Run on a
    // Sunday, the Monday is tomorrow and the Saturday was yesterday, so the source programme may
    // lie in the past.
    QDate monday = QDate::currentDate().addDays(1);
    while (monday.dayOfWeek() != 1)
        monday = monday.addDays(1);
    const QString saturday = monday.addDays(-2).toString(Qt::ISODate);
    store().setCurrentUser(admin);
    // The Saturday programme to copy from. Its id is kept because the copied Monday must name it
    // as its origin.
    const QString source = store().programming().prepareDailyProgram(m_branchId, saturday);
    AdminProgrammingPage *page = showPage(admin);
    page->chooseDay(monday.toString(Qt::ISODate));

    // CANCELAR ends the flow.
    click(page->findChild<QPushButton *>(QStringLiteral("prepareButton")));
    QDialog *offer = dialog(QStringLiteral("copyOfferDialog"));
    ASSERT_NE(offer, nullptr);
    EXPECT_TRUE(offer->findChild<QLabel *>()->parentWidget() != nullptr);
    click(in<QPushButton>(offer, QStringLiteral("copyCancel")));
    EXPECT_EQ(dialog(QStringLiteral("modeChoiceDialog")), nullptr);
    // Still 1, the Saturday's own programme: cancelling created nothing for Monday.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM daily_programs")).toInt(), 1);

    // NO COPIAR leads to the mode choice.
    click(page->findChild<QPushButton *>(QStringLiteral("prepareButton")));
    click(in<QPushButton>(dialog(QStringLiteral("copyOfferDialog")), QStringLiteral("copyDecline")));
    QDialog *mode = dialog(QStringLiteral("modeChoiceDialog"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(in<QLabel>(mode, QStringLiteral("modeNotWorking")), nullptr);
    EXPECT_EQ(in<QLabel>(mode, QStringLiteral("modeHours"))->text(),
              QStringLiteral("HORARIO NORMAL PARA ESTA FECHA: 07:00 – 16:30"));
    // Cancelled as well, so Monday is still without a programme and the button can make the offer
    // a third time.
    click(in<QPushButton>(mode, QStringLiteral("modeCancel")));

    // SÍ, COPIAR copies.
    click(page->findChild<QPushButton *>(QStringLiteral("prepareButton")));
    click(in<QPushButton>(dialog(QStringLiteral("copyOfferDialog")), QStringLiteral("copyAccept")));
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("PROGRAMACIÓN DEL %1 COPIADA PARA %2. PUEDES AJUSTARLA O AGREGAR UNA "
                             "ACTIVIDAD EXTRAORDINARIA.")
                  .arg(saturday, monday.toString(Qt::ISODate)));
    // The origin is read from Monday's own row, which tells a copy from a programme prepared
    // afresh with the same content.
    EXPECT_EQ(value(QStringLiteral("SELECT copied_from_program_id FROM daily_programs WHERE "
                                   "program_date = ?"),
                    {monday.toString(Qt::ISODate)})
                  .toString(),
              source);
}

TEST_F(ProgrammingPageTest, LeavingThePageMidFlowIsHarmless)
{
    AdminProgrammingPage *page = showPage(admin);
    click(page->findChild<QPushButton *>(QStringLiteral("prepareButton")));
    // Held in a QPointer because the dialog may go with the page. Both outcomes are accepted: if
    // it has gone there is nothing to press, and if it lives on, its answer must neither reach the
    // deleted page nor create a programme.
    QPointer<QDialog> mode = dialog(QStringLiteral("modeChoiceDialog"));
    ASSERT_NE(mode, nullptr);
    delete page; // the shell chose another destination
    flush();
    if (mode)
        click(in<QPushButton>(mode, QStringLiteral("modeNormal")));
    flush();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM daily_programs")).toInt(), 0);
    EXPECT_EQ(changes, 0);
}

// --- Export ---------------------------------------------------------------------------------

// Answers the save dialog with a fixed path, and remembers what it was asked.
class ScriptedSave : public FileSelector
{
public:
    // Opening files plays no part in the export, so both selections give nothing back. In
    // saveFile() an answer not yet set serves as the cancelled dialog.
    QString openFile(const QString &, const QStringList &) override { return {}; }
    QStringList openFiles(const QString &, const QStringList &) override { return {}; }
    QString saveFile(const QString &, const QString &name, const QStringList &) override
    {
        asked.append(name);
        return answer;
    }
    QString answer;
    QStringList asked;
};

TEST_F(ProgrammingPageTest, ExportWritesTheWorkbookOffTheEventLoop)
{
    auto scripted = std::make_unique<ScriptedSave>();
    // The raw pointer is taken before ownership moves to the registry. It is usable until another
    // selector is registered in its place, which is why that is the last step of the test.
    ScriptedSave *files = scripted.get();
    platform::registerFileSelector(std::move(scripted));
    const auto waitExport = [](AdminProgrammingPage *page) {
        // Up to 500 rounds of 10 ms, so at least five seconds before giving up. The flush in the
        // loop lets the worker's result be delivered on this thread, which sleeping alone would
        // not do.
        for (int i = 0; i < 500 && page->isExporting(); ++i) {
            QThread::msleep(10);
            flush();
        }
        EXPECT_FALSE(page->isExporting());
    };

    // Without a programme the button is disabled and the action says why.
    AdminProgrammingPage *page = showPage(admin);
    // Called directly, since a disabled button would swallow the click. No file name has been
    // asked for afterwards, so the refusal comes before the save dialog.
    page->exportExcel();
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("PRIMERO PREPARA LA PROGRAMACIÓN DEL DÍA QUE DESEAS EXPORTAR."));
    EXPECT_TRUE(files->asked.isEmpty());

    prepared();
    page = showPage(admin);
    // Cancelled: nothing written, the status line untouched.
    click(page->findChild<QPushButton *>(QStringLiteral("exportButton")));
    waitExport(page);
    // The proposed name takes the day with underscores: 2025-03-14 would give
    // Programacion_2025_03_14.xlsx. The day is copied first because replace() changes the string
    // it is called on. Comparing the whole list also shows that the dialog was asked just once.
    EXPECT_EQ(files->asked, QStringList{QStringLiteral("Programacion_%1.xlsx")
                                            .arg(QString(day).replace(QLatin1Char('-'),
                                                                      QLatin1Char('_')))});
    EXPECT_EQ(page->statusLine(), QString());

    files->answer = QDir(dataDir()).filePath(QStringLiteral("programa.xlsx"));
    click(page->findChild<QPushButton *>(QStringLiteral("exportButton")));
    waitExport(page);
    EXPECT_EQ(page->statusLine(), QStringLiteral("PROGRAMACIÓN EXPORTADA CORRECTAMENTE A EXCEL."));
    EXPECT_EQ(changes, 0);
    // Reads the file back, so that the message is not the only proof. Index 4 is the fifth row of
    // the sheet and holds the order: its official number in column 0 and its people in column 5,
    // with the names in capitals.
    QFile file(files->answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<XlsxSheet> sheets = XlsxReader::read(file.readAll());
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets[0].name, QStringLiteral("PROGRAMACIÓN"));
    ASSERT_GE(sheets[0].rows.size(), 5);
    EXPECT_EQ(sheets[0].rows[4].value(0).toText(), QStringLiteral("700"));
    EXPECT_TRUE(sheets[0].rows[4].value(5).toText().endsWith(QStringLiteral("ANA RUIZ")));

    // A target that cannot be written: the failure, never the success text.
    files->answer = QDir(dataDir()).filePath(QStringLiteral("no/such/folder/x.xlsx"));
    click(page->findChild<QPushButton *>(QStringLiteral("exportButton")));
    waitExport(page);
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("NO SE PUDO GUARDAR EL ARCHIVO DE EXCEL EN LA RUTA ELEGIDA."));

    // The page goes while the workbook is made: no dialog, no crash.
    files->asked.clear();
    page->exportExcel();
    // The file name is asked for after the workbook is made, so deleting the page in between must
    // keep the dialog away. The pool is waited for so that the work has ended, then the flush
    // delivers what it posted, and the selector must still not have been asked.
    delete page;
    QThreadPool::globalInstance()->waitForDone();
    flush();
    EXPECT_TRUE(files->asked.isEmpty());
    // Puts back a selector for the tests that follow. The scripted one is given up with this, so
    // files must not be used after it.
    platform::registerFileSelector(std::make_unique<NoFileSelector>());
}

// --- Cards ---------------------------------------------------------------------------------

TEST_F(ProgrammingPageTest, CardsAndUnprogrammingACrew)
{
    const QString program = prepared();
    store().programming().registerProgramAbsence(program, beto, QStringLiteral("PERMISO"),
                                                 QString());
    AdminProgrammingPage *page = showPage(admin);
    // Beto is absent, so Ana's order is the sole group. That order has no crew, which gives the
    // general title CUADRILLA PRINCIPAL.
    QList<QWidget *> cards = page->findChildren<QWidget *>(QStringLiteral("groupCard"));
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(in<QLabel>(cards[0], QStringLiteral("groupTitle"))->text(),
              QStringLiteral("CUADRILLA PRINCIPAL"));
    EXPECT_EQ(in<QLabel>(cards[0], QStringLiteral("groupCounts"))->text(),
              QStringLiteral("1 OT · 1 PERSONA"));
    click(in<QPushButton>(cards[0], QStringLiteral("unprogramCrewButton")));
    click(in<QPushButton>(dialog(QStringLiteral("unprogramDialog")), QStringLiteral("dialogAccept")));
    // CUADRILLA stands twice because the fixed text puts the word before the group's title, which
    // here begins with it as well.
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("CUADRILLA CUADRILLA PRINCIPAL DESPROGRAMADA DEL %1. SE LIBERARON SUS "
                             "ASIGNACIONES DIARIAS SIN MODIFICAR LA CUADRILLA PERMANENTE.")
                  .arg(day));
    // The entries are gone but the programme itself stays, hence the card for no entries and not
    // the one for no programme.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM daily_program_entries")).toInt(), 0);
    EXPECT_TRUE(shown(page, QStringLiteral("noEntriesCard")));
}

// Builds an entry for the grouping tests. The worker's name is the id in capitals, so zoe becomes
// ZOE and a test can follow one person through both fields.
ProgramEntry entry(const QString &type, const QString &crew, const QString &order,
                   const QString &user, bool leader = false, const QString &group = QString())
{
    ProgramEntry e;
    e.crewType = type;
    e.crewName = crew;
    e.workOrderId = order;
    e.userId = user;
    e.workerName = user.toUpper();
    e.isLeader = leader;
    e.extraordinaryGroupId = group;
    return e;
}

// Shows how entries fold into groups. Patrol and inspector entries fold by type whatever their
// order, extraordinary ones by group id, support by crew name and order. Primary entries fold by
// the crew of their order, or by crew name and order when there is no such crew.
TEST(ProgrammeGroups, KeysOrderAndPeople)
{
    WorkOrder a;
    a.id = QStringLiteral("a");
    a.crewId = QStringLiteral("c1");
    WorkOrder b;
    b.id = QStringLiteral("b");
    b.crewId = QStringLiteral("c1");
    WorkOrder loose;
    loose.id = QStringLiteral("l");
    // The order named gone is not in this map. Its entry must still form a group, with 0 orders,
    // so that the person u3 is not lost.
    const QHash<QString, WorkOrder> orders{{a.id, a}, {b.id, b}, {loose.id, loose}};
    const QList<ProgramEntry> entries = {
        entry(QStringLiteral("PRIMARY"), QStringLiteral("JEFE"), QStringLiteral("a"), QStringLiteral("u1")),
        entry(QStringLiteral("PRIMARY"), QStringLiteral("JEFE"), QStringLiteral("b"), QStringLiteral("u1"), true),
        entry(QStringLiteral("PRIMARY"), QStringLiteral("CUADRILLA PRINCIPAL"), QStringLiteral("l"), QStringLiteral("u2")),
        entry(QStringLiteral("PRIMARY"), QStringLiteral("CUADRILLA PRINCIPAL"), QStringLiteral("gone"), QStringLiteral("u3")),
        entry(QStringLiteral("SUPPORT"), QStringLiteral("APOYO 1"), QStringLiteral("a"), QStringLiteral("u4")),
        entry(QStringLiteral("SUPPORT"), QStringLiteral("APOYO 2"), QStringLiteral("a"), QStringLiteral("u5")),
        entry(QStringLiteral("INSPECTOR"), QStringLiteral("INSPECTOR"), QStringLiteral("b"), QStringLiteral("u6")),
        entry(QStringLiteral("RECORREDOR"), QStringLiteral("RECORREDOR"), QStringLiteral("l"), QStringLiteral("u7")),
        entry(QStringLiteral("RECORREDOR"), QStringLiteral("RECORREDOR"), QStringLiteral("a"), QStringLiteral("u8")),
        entry(QStringLiteral("EXTRAORDINARY"), QStringLiteral("X"), QStringLiteral("a"), QStringLiteral("u9"), true, QStringLiteral("g1")),
    };
    QStringList seen;
    for (const ProgrammeGroup &g : groupProgrammeEntries(entries, orders)) {
        QStringList people;
        // A star marks a leader. u1 has two entries, with the leader flag on the second alone, and
        // must come out once as u1*: a person is listed once in a group and leads if one of the
        // entries says so.
        for (const ProgramEntry &p : g.people)
            people.append(p.userId + (p.isLeader ? QStringLiteral("*") : QString()));
        seen.append(QStringLiteral("%1 %2OT %3").arg(g.key).arg(g.workOrders.size()).arg(people.join(QLatin1Char(','))));
    }
    // The expected list fixes the sequence of the groups too: patrol, inspector, extraordinary,
    // primary, support, although the primary entries went in first. A line holds the key, then the
    // number of orders, then the people.
    EXPECT_EQ(seen, (QStringList{
                        QStringLiteral("TEMP:RECORREDOR 2OT u7,u8"),
                        QStringLiteral("TEMP:INSPECTOR 1OT u6"),
                        QStringLiteral("EXTRA:g1 1OT u9*"),
                        QStringLiteral("PRIMARY:CUADRILLA PRINCIPAL:gone 0OT u3"),
                        QStringLiteral("PRIMARY:CUADRILLA PRINCIPAL:l 1OT u2"),
                        QStringLiteral("PRIMARY:c1 2OT u1*"),
                        QStringLiteral("SUPPORT:APOYO 1:a 1OT u4"),
                        QStringLiteral("SUPPORT:APOYO 2:a 1OT u5"),
                    }));
}

TEST(ProgrammeGroups, VehicleTextAndPersonnel)
{
    // The text is trimmed and then split at the separator with its spaces. "CAMIONETA · ABC123"
    // has both parts. With a separator at the start or the end, trimming takes away one of its
    // spaces, so nothing is split and the text stays whole as the name, with no plate.
    const struct
    {
        const char *code;
        const char *name;
        const char *plate;
    } cases[] = {{"CAMIONETA · ABC123", "CAMIONETA", "ABC123"},
                 {"ABC123", "ABC123", ""},
                 {" · ABC", "· ABC", ""},
                 {"CAMIONETA · ", "CAMIONETA ·", ""},
                 {"  ", "", ""}};
    for (const auto &c : cases) {
        ProgramEntry e;
        e.vehicleCode = QString::fromUtf8(c.code);
        EXPECT_EQ(vehicleNameFromEntry(e), QString::fromUtf8(c.name)) << c.code;
        EXPECT_EQ(vehiclePlateFromEntry(e), QString::fromUtf8(c.plate)) << c.code;
    }
    // Order o has three entries: Zoe, Ana with blanks around her name, and Ana again from another
    // crew. Trimming makes the two Anas equal, which leaves ANA and ZOE in alphabetical order;
    // Beto belongs to order p and stays out.
    QList<ProgramEntry> entries = {entry(QStringLiteral("INSPECTOR"), QStringLiteral("I"), QStringLiteral("o"), QStringLiteral("zoe")),
                                   entry(QStringLiteral("INSPECTOR"), QStringLiteral("I"), QStringLiteral("o"), QStringLiteral("ana")),
                                   entry(QStringLiteral("INSPECTOR"), QStringLiteral("I2"), QStringLiteral("o"), QStringLiteral("ana")),
                                   entry(QStringLiteral("INSPECTOR"), QStringLiteral("I"), QStringLiteral("p"), QStringLiteral("beto"))};
    entries[1].workerName = QStringLiteral(" ANA ");
    EXPECT_EQ(personnelForOrder(QStringLiteral("o"), entries),
              (QStringList{QStringLiteral("ANA"), QStringLiteral("ZOE")}));
    EXPECT_TRUE(personnelForOrder(QStringLiteral("none"), entries).isEmpty());
}

} // namespace

namespace {

// Adds PDF files to the seeded page, so that the preparation has something to read before its mode
// dialog. The tests place them inside and outside the archive folder and then look at which tasks
// the orders have come to require.
class ProgrammingPdfTest : public ProgrammingPageTest
{
protected:
    // Writes a PDF of the sample order into the archive (or elsewhere).
    QString writePdf(const QString &folder, const QString &name)
    {
        // The folder is made first, as the archive may not have a work_orders folder yet. The
        // QFile closes when the method ends, so the caller gets the path of a finished file.
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(writeFixturePdf(sampleWorkOrderPages(QStringLiteral("4500001"))));
        return path;
    }

    // Reads the requirements back through the store rather than from its table, in the sequence
    // the store gives them.
    QStringList requiredCodes(const QString &orderId)
    {
        QStringList codes;
        for (const CoveredTaskCatalogItem &task :
             store().coveredTasks().getWorkOrderRequiredTasks(orderId))
            codes.append(task.code);
        return codes;
    }
};

TEST_F(ProgrammingPdfTest, RequiredTasksComeFromArchivedPdfsOnly)
{
    // Four orders carry a path and one must be read: INT-1, archived and without an end date. The
    // others break one condition apiece: INT-2 lies outside the archive, INT-3 holds a marker in
    // place of a file path, and INT-4 is archived but ended in 2000.
    const QString archive = QDir(LocalDatabase::archiveDirectory()).filePath(QStringLiteral("work_orders"));
    sql().execute(QStringLiteral("UPDATE work_orders SET pdf_path = ? WHERE id = ?"),
                  {writePdf(archive, QStringLiteral("ot1.pdf")), order});
    const QString outside = insertOrder(QStringLiteral("INT-2"), QString());
    sql().execute(QStringLiteral("UPDATE work_orders SET pdf_path = ? WHERE id = ?"),
                  {writePdf(m_outside.path(), QStringLiteral("ot2.pdf")), outside});
    const QString marker = insertOrder(QStringLiteral("INT-3"), QString());
    sql().execute(QStringLiteral("UPDATE work_orders SET pdf_path = "
                                 "'velq-file://work_order_pdf/x/ot3.pdf' WHERE id = ?"),
                  {marker});
    const QString ended = insertOrder(QStringLiteral("INT-4"), QString());
    sql().execute(QStringLiteral("UPDATE work_orders SET pdf_path = ?, end_date = '2000-01-01' "
                                 "WHERE id = ?"),
                  {writePdf(archive, QStringLiteral("ot4.pdf")), ended});

    AdminProgrammingPage *page = showPage(admin);
    // Clicked without processing events afterwards: a warm PDF reader may
    // finish the three files before the reading state could be looked at.
    QPushButton *prepareButton = page->findChild<QPushButton *>(QStringLiteral("prepareButton"));
    ASSERT_NE(prepareButton, nullptr);
    QTest::mouseClick(prepareButton, Qt::LeftButton);
    // Delivers deletions and nothing else. The old header's button has to be gone so that
    // findChild() gives the new, disabled one, yet a general round of events could let the reading
    // finish first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the replaced header
    EXPECT_FALSE(page->findChild<QPushButton *>(QStringLiteral("prepareButton"))->isEnabled());
    EXPECT_TRUE(page->statusLine().startsWith(QStringLiteral("LEYENDO LOS PDF")));
    // The mode dialog opens once the reading is over, so waiting for it also means the
    // requirements are ready to be checked. The long limit leaves room for the PDF work.
    ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("modeChoiceDialog")) != nullptr; },
                          20000));
    // The PDF names 0012 and 0031; only 0031 is in the branch's catalog.
    EXPECT_EQ(requiredCodes(order), QStringList{QStringLiteral("0031")});
    EXPECT_TRUE(requiredCodes(outside).isEmpty()) << "a path outside the archive is not read";
    EXPECT_TRUE(requiredCodes(marker).isEmpty());
    EXPECT_TRUE(requiredCodes(ended).isEmpty()) << "an order ended before the day is not read";
    // The end of the reading gives the button back, even while the mode dialog is still open.
    EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("prepareButton"))->isEnabled());
    click(in<QPushButton>(dialog(QStringLiteral("modeChoiceDialog")), QStringLiteral("modeCancel")));
}

TEST_F(ProgrammingPdfTest, LeavingWhileThePdfsAreReadIsHarmless)
{
    const QString archive = QDir(LocalDatabase::archiveDirectory()).filePath(QStringLiteral("work_orders"));
    sql().execute(QStringLiteral("UPDATE work_orders SET pdf_path = ? WHERE id = ?"),
                  {writePdf(archive, QStringLiteral("ot1.pdf")), order});
    AdminProgrammingPage *page = showPage(admin);
    // Straight to the action, with no event processed in between: a quick
    // read must not reach the mode dialog before the page goes.
    page->prepare();
    EXPECT_TRUE(page->statusLine().startsWith(QStringLiteral("LEYENDO LOS PDF")));
    // Deleted while the page still reports the reading. Waiting for the pool and flushing gives a
    // late result its chance to arrive, so the two checks below would catch a mode dialog or a
    // programme made for a page that is gone.
    delete page;
    QThreadPool::globalInstance()->waitForDone();
    flush();
    EXPECT_EQ(dialog(QStringLiteral("modeChoiceDialog")), nullptr);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM daily_programs")).toInt(), 0);
}

} // namespace

// --- Work-order table, panels and card actions ------------------------------------------------

namespace {

// The common order of the table and panel tests. Its title has several words so that it can wrap,
// and the 40 comes back as 40% in the table cells and as AVANCE 40% on the cards.
WorkOrder tableOrder(const QString &id, const QString &number, const QString &code)
{
    WorkOrder o;
    o.id = id;
    o.officialNumber = number;
    o.internalCode = code;
    o.type = QStringLiteral("PREVENTIVE");
    o.title = QStringLiteral("PODA DE ÁRBOLES");
    o.status = QStringLiteral("ASSIGNED");
    o.progressPercent = 40;
    return o;
}

// Deferred deletions are sent explicitly because processEvents() does not deliver them when no
// event loop is running. Several rounds are made, as handling one event can post a further layout
// or deletion.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Collects what the widgets of one name say. The table's header and rows paint their cells
// themselves, so their texts come from titles() and texts() and are appended cell by cell, while a
// label gives one text. A widget of another kind adds nothing.
QStringList texts(QWidget *root, const QString &name)
{
    QStringList found;
    for (QWidget *w : root->findChildren<QWidget *>(name)) {
        if (auto *header = qobject_cast<ProgramTableHeader *>(w))
            found.append(header->titles());
        else if (auto *row = qobject_cast<ProgramTableRow *>(w))
            found.append(row->texts());
        else if (auto *label = qobject_cast<QLabel *>(w))
            found.append(label->text());
    }
    return found;
}

// The lines a rich-text panel shows, as it lists them.
QStringList lines(QWidget *root, const QString &name)
{
    // The stand-alone text for a missing label keeps two failures apart that would otherwise look
    // the same: no such label at all, and a label without lines.
    auto *label = root->findChild<QLabel *>(name);
    return label ? label->property("lines").toStringList() : QStringList{QStringLiteral("<none>")};
}

TEST(ProgrammeOrdersTable, FormFollowsTheWidthAndThePreference)
{
    // 850 is the first width that gives a table without the preference, so 849 and 850 test both
    // sides of the limit. The preference for side by side turns 849 into a table too.
    const struct
    {
        int width;
        bool horizontal;
        ProgramOrdersForm form;
    } cases[] = {{849, false, ProgramOrdersForm::Cards},
                 {850, false, ProgramOrdersForm::Table},
                 {849, true, ProgramOrdersForm::Table},
                 {850, true, ProgramOrdersForm::Table},
                 {1400, false, ProgramOrdersForm::Table}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(programOrdersFormFor(c.width, c.horizontal), c.form);
        ProgramOrdersTable table({tableOrder(QStringLiteral("a"), QStringLiteral("7"), QStringLiteral("I-1"))},
                                 {}, c.horizontal && c.width == 849, c.horizontal, {}, 300);
        table.resize(c.width, 400);
        table.show();
        settle();
        EXPECT_EQ(table.form(), c.form);
        // Checks the widgets and not just form(): cards must exist in the card form and be gone in
        // the table form.
        const bool cards = table.findChild<QWidget *>(QStringLiteral("programOrderCard")) != nullptr;
        EXPECT_EQ(cards, c.form == ProgramOrdersForm::Cards);
        // The table is never held wider than its place, scrolling sideways.
        EXPECT_EQ(table.findChild<QScrollArea *>(), nullptr);
        if (auto *grid = table.findChild<QWidget *>(QStringLiteral("programOrdersGrid")))
            EXPECT_LE(grid->width(), c.width);
    }
}

// Below the width at which every column holds its widest word the orders
// fold into cards, preferred side by side or not; at it the table shows every
// word whole ("MANTENIMIENTO" never broken in two).
TEST(ProgrammeOrdersTable, NarrowerThanItsWordsTheTableFoldsIntoCards)
{
    WorkOrder order = tableOrder(QStringLiteral("a"), QStringLiteral("7"), QStringLiteral("I-1"));
    order.title = QStringLiteral("REVISIÓN DE TRANSFORMADORES ELECTROMECÁNICOS");
    for (const bool personnel : {false, true}) {
        SCOPED_TRACE(personnel);
        ProgramOrdersTable table({order}, {}, personnel, true, {}, 300);
        const int least = table.leastTableWidth();
        // More than 500 matters below: least + 400 then passes 900, beyond the 850 needed without
        // the preference, so a table is expected there even with the preference off.
        EXPECT_GT(least, 500);
        EXPECT_EQ(programOrdersFormFor(least - 1, true, least), ProgramOrdersForm::Cards);
        EXPECT_EQ(programOrdersFormFor(least, true, least), ProgramOrdersForm::Table);
        EXPECT_EQ(programOrdersFormFor(least + 400, false, least), ProgramOrdersForm::Table);
        // The narrower width comes first, so the loop ends at the least width in table form and
        // the grid looked up below exists. It also takes one and the same widget from cards to a
        // table by resizing.
        for (const int width : {least - 1, least}) {
            table.resize(width, 400);
            table.show();
            settle();
            EXPECT_EQ(table.form(),
                      width < least ? ProgramOrdersForm::Cards : ProgramOrdersForm::Table);
        }
        auto *grid = table.findChild<ProgramOrdersGrid *>();
        ASSERT_NE(grid, nullptr);
        EXPECT_LE(grid->width(), least);
        // The words shown are looked for among the words of the cell's full text, so half a word
        // such as MANTENI would not be found. Pieces ending in an ellipsis are let through, as a
        // cut at the line limit is allowed. Column 0, the order number, is not part of this check.
        for (const ProgramTableRow *row : grid->rows())
            for (int column = 1; column < row->texts().size(); ++column) {
                const QStringList words = row->texts().at(column).split(QLatin1Char(' '));
                for (const QString &line : row->shownLines(column))
                    for (const QString &shown : line.split(QLatin1Char(' ')))
                        EXPECT_TRUE(shown.isEmpty() || shown.endsWith(QChar(0x2026)) ||
                                    words.contains(shown))
                            << shown.toStdString();
            }
    }
}

TEST(ProgrammeOrdersTable, CellsOfBothFormsAndTheEditControl)
{
    // Two ways of having no number: two blanks, and none at all. The table prints the blanks as
    // they stand and falls back to INT-2 for the missing one, while the cards treat both as
    // pending and show the internal code.
    WorkOrder blankNumber = tableOrder(QStringLiteral("a"), QStringLiteral("  "), QStringLiteral("INT-1"));
    WorkOrder noNumber = tableOrder(QStringLiteral("b"), QString(), QStringLiteral("INT-2"));
    noNumber.location = QStringLiteral("SUBESTACIÓN NORTE");
    noNumber.startDate = QStringLiteral("2025-03-14");
    // Three entries on order b, two of them under the name ANA, which the personnel line must give
    // once.
    ProgramEntry zoe, ana, again;
    zoe.workOrderId = ana.workOrderId = again.workOrderId = QStringLiteral("b");
    zoe.workerName = QStringLiteral("ZOE");
    ana.workerName = again.workerName = QStringLiteral("ANA");
    QStringList edited;
    const auto onEdit = [&](const WorkOrder &o) { edited.append(o.id); };

    ProgramOrdersTable table({blankNumber, noNumber}, {zoe, ana, again}, false, false, onEdit, 1000);
    table.resize(1000, 400);
    table.show();
    settle();
    // The table shows a set official number even when blank; missing values.
    EXPECT_EQ(texts(&table, QStringLiteral("programOrdersHeader")),
              (QStringList{"OT", "TIPO", "DESCRIPCIÓN DE ACTIVIDAD", "UBICACIÓN", "FECHA INICIAL",
                           "FECHA FIN", "ESTADO", "AVANCE"}));
    const QStringList cells = texts(&table, QStringLiteral("programOrderRow"));
    // The cells of both rows come in one list, eight to a row, so index 0 begins the first order
    // and index 8 the second. The start date turns from 2025-03-14 into 14/03/2025, and a missing
    // date into a dash.
    EXPECT_EQ(cells.mid(0, 8), (QStringList{"  ", blankNumber.typeLabel(), "PODA DE ÁRBOLES",
                                            "SIN UBICACIÓN", "—", "—", blankNumber.statusLabel(),
                                            "40%"}));
    EXPECT_EQ(cells.mid(8, 5), (QStringList{"INT-2", noNumber.typeLabel(), "PODA DE ÁRBOLES",
                                            "SUBESTACIÓN NORTE", "14/03/2025"}));
    QList<QPushButton *> edits = table.findChildren<QPushButton *>(QStringLiteral("editOrderButton"));
    ASSERT_EQ(edits.size(), 2);
    EXPECT_EQ(edits[1]->toolTip(), QStringLiteral("EDITAR OT"));
    // Pressing the second button must hand over the second order, so a handler tied to the wrong
    // row would be noticed.
    QTest::mouseClick(edits[1], Qt::LeftButton);
    EXPECT_EQ(edited, QStringList{QStringLiteral("b")});

    // Personnel form as cards: the display number, one name per person, red when none.
    ProgramOrdersTable people({blankNumber, noNumber}, {zoe, ana, again}, true, false, onEdit, 600);
    people.resize(600, 400);
    people.show();
    settle();
    EXPECT_EQ(texts(&people, QStringLiteral("programOrderTitle")),
              (QStringList{"INT-1 · OT PENDIENTE · PODA DE ÁRBOLES", "INT-2 · OT PENDIENTE · PODA DE ÁRBOLES"}));
    const QStringList personnel = texts(&people, QStringLiteral("programOrderPersonnel"));
    // Sorted and without repeats, ANA before ZOE, though Zoe's entry came first. Order a has no
    // entries and gets the fixed text, whose colour is checked next.
    EXPECT_EQ(personnel, (QStringList{"PERSONAL: SIN PERSONAL ASOCIADO", "PERSONAL: ANA · ZOE"}));
    EXPECT_EQ(people.findChildren<QLabel *>(QStringLiteral("programOrderPersonnel"))[0]
                  ->property("colour")
                  .toString(),
              QStringLiteral("#C43E3E"));
    // No dates or progress in the personnel form.
    EXPECT_FALSE(texts(&people, QStringLiteral("programMiniTag")).join(' ').contains(QStringLiteral("AVANCE")));

    ProgramOrdersTable normalCards({noNumber}, {}, false, false, onEdit, 600);
    normalCards.resize(600, 300);
    normalCards.show();
    settle();
    // A start without an end reads as a range left open, 14/03/2025 – SIN FIN. The other tags
    // carry the type, the status and the progress.
    EXPECT_EQ(texts(&normalCards, QStringLiteral("programMiniTag")),
              (QStringList{noNumber.typeLabel(), "14/03/2025 – SIN FIN", noNumber.statusLabel(),
                           "AVANCE 40%"}));
}

TEST(ProgrammeOrdersTable, ALongCellEndsInAnEllipsisAtItsLineLimit)
{
    const QString words = QStringList(30, QStringLiteral("PALABRA")).join(' ');
    const QFont font;
    // The second argument is the line limit, with 0 for none. Thirty equal words need more than
    // two lines at a width of 148, so the limit of 2 must cut the text, and the cut shows as an
    // ellipsis at the end of the last line.
    const QStringList lines = ProgramCellText(words, 2).linesFor(148, font);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…")));
    EXPECT_GT(ProgramCellText(words, 0).linesFor(148, font).size(), 2);

    // In a grid: the description is cut at two lines, the location (no
    // limit here) runs on; the lines a width was broken into are kept only
    // while the font stays.
    auto *row = new ProgramTableRow({QStringLiteral("7"), words, words}, {0, 2, 0}, nullptr);
    // The last list holds the column weights. Both wide columns have weight 2 and the same text,
    // so the difference in their number of lines comes from the limits 2 and 0 given to the row.
    ProgramOrdersGrid grid(new ProgramTableHeader({QStringLiteral("OT"), QStringLiteral("DESCRIPCIÓN"),
                                                   QStringLiteral("UBICACIÓN")}),
                           {row}, {1, 2, 2});
    grid.resize(420, grid.heightForWidth(420));
    grid.show();
    settle();
    ASSERT_EQ(row->shownLines(1).size(), 2);
    EXPECT_TRUE(row->shownLines(1)[1].endsWith(QStringLiteral("…")));
    const qsizetype small = row->shownLines(2).size();
    EXPECT_GT(small, 2);
    const int smallHeight = grid.heightForWidth(420);
    // The height the grid asks for is that of its header and its row plus three pixels, 2 and 1.
    // Were heightForWidth() to differ from the real layout, the row would be squeezed or leave a
    // gap.
    EXPECT_EQ(row->height() + 2 + grid.header()->height() + 1, smallHeight);
    QFont big = row->font();
    big.setPointSizeF(big.pointSizeF() * 2);
    // The width stays at 420 while the font doubles. If the broken lines were remembered by width
    // alone, their number would stay as it was and the larger text would no longer fit its row.
    row->setFont(big);
    EXPECT_GT(row->shownLines(2).size(), small);
    EXPECT_GT(grid.heightForWidth(420), smallHeight);
}

// The grid's columns share its width by weight, none narrower than its
// title's widest word or the order's whole number with its control; the
// painted header and rows still name their texts to readers.
TEST(ProgrammeOrdersTable, GridColumnsAndNames)
{
    // The button handed to the row is the control that shares the first column with the order
    // number, so leastNumberWidth() has to leave room for both.
    auto *row = new ProgramTableRow({QStringLiteral("OT-2025-000123"), QStringLiteral("PODA")}, {0, 2},
                                    new QPushButton);
    ProgramOrdersGrid grid(new ProgramTableHeader({QStringLiteral("OT"), QStringLiteral("DESCRIPCIÓN DE ACTIVIDAD")}),
                           {row}, {1, 4});
    const int least = grid.minimumSizeHint().width();
    // The least width is the floor: asked for less, the grid is still laid out at that width,
    // hence std::max. At 900, 1 pixel lies between the columns and 2 more are kept back, leaving
    // 897 to share 1 to 4, about 179 and 718. The tolerance of 2 allows for the rounding.
    for (const int width : {least, 300, 900}) {
        SCOPED_TRACE(width);
        const ProgramGridColumns columns = grid.columnsFor(width);
        ASSERT_EQ(columns.width.size(), 2);
        EXPECT_EQ(columns.x[1], columns.width[0] + 1);
        EXPECT_EQ(columns.x[1] + columns.width[1] + 2, std::max(width, least));
        EXPECT_GE(columns.width[0], row->leastNumberWidth());
        if (width == 900)
            EXPECT_NEAR(columns.width[1], 4 * columns.width[0], 2);
    }
    grid.resize(900, grid.heightForWidth(900));
    grid.show();
    settle();
    EXPECT_EQ(row->shownLines(0), QStringList{QStringLiteral("OT-2025-000123")});
    auto *edit = row->findChild<QPushButton *>();
    ASSERT_NE(edit, nullptr);
    // The control must end inside the first column and not reach into the description.
    EXPECT_LE(edit->geometry().right(), grid.columnsFor(900).width[0]);
    // A cell cut to its lines offers its whole text on hover.
    const QPoint inDescription(grid.columnsFor(900).x[1] + 8, 8);
    // The help event is built by hand, with its position both in the row's own coordinates and on
    // the screen, so the test needs no real pointer resting there. Eight pixels into the second
    // column lands on the description.
    QHelpEvent help(QEvent::ToolTip, inDescription, row->mapToGlobal(inDescription));
    QApplication::sendEvent(row, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("PODA"));
    // The tooltip is shared by the whole application, so it is taken away before another test can
    // find it.
    QToolTip::hideText();
    EXPECT_EQ(grid.header()->accessibleName(), QStringLiteral("OT · DESCRIPCIÓN DE ACTIVIDAD"));
    EXPECT_EQ(row->accessibleName(), QStringLiteral("OT-2025-000123 · PODA"));
}

// A one-line cell (a date) is never cut: its column is at least as wide as
// its text, while a column of several lines still wraps, between words.
TEST(ProgrammeOrdersTable, AOneLineCellIsReadWholeAtTheLeastWidth)
{
    // The limits are 0, 1 and 2 lines: the order number, a date that must stay on one line, and a
    // description that may use two.
    auto *row = new ProgramTableRow({QStringLiteral("OT-1"), QStringLiteral("17/12/2026"),
                                     QStringLiteral("PODA DE ÁRBOLES EN LA VÍA PRINCIPAL")},
                                    {0, 1, 2}, nullptr);
    ProgramOrdersGrid grid(new ProgramTableHeader({QStringLiteral("OT"), QStringLiteral("FECHA"),
                                                   QStringLiteral("DESCRIPCIÓN DE ACTIVIDAD")}),
                           {row}, {1, 1, 6});
    // The tightest width the grid asks for. The date's column gets its whole text even here, and
    // what is saved comes out of the description.
    const int least = grid.minimumSizeHint().width();
    EXPECT_GE(grid.columnsFor(least).width[1], row->leastWholeWidth(1));
    EXPECT_GT(row->leastWholeWidth(1), 0);
    // A column of several lines is at least as wide as its widest word.
    EXPECT_GE(row->leastWholeWidth(2),
              QFontMetrics(row->font()).horizontalAdvance(QStringLiteral("PRINCIPAL")));
    // The other bound: the column may be narrower than the full sentence. Its least width thus
    // lies between the word PRINCIPAL and the whole text, which keeps words unbroken and still
    // lets the line wrap.
    EXPECT_LT(row->leastWholeWidth(2),
              QFontMetrics(row->font())
                  .horizontalAdvance(QStringLiteral("PODA DE ÁRBOLES EN LA VÍA PRINCIPAL")));
    grid.resize(least, grid.heightForWidth(least));
    grid.show();
    settle();
    EXPECT_EQ(row->shownLines(1), QStringList{QStringLiteral("17/12/2026")});
    EXPECT_GT(row->shownLines(2).size(), 1);
}

TEST(ProgrammePanels, TaskRowsFoldOrdersAndPeople)
{
    const auto task = [](const QString &id, const QString &code) {
        CoveredTaskCatalogItem t;
        t.id = id;
        t.code = code;
        t.name = QStringLiteral("TAREA ") + code;
        return t;
    };
    WorkOrder a = tableOrder(QStringLiteral("a"), QStringLiteral("100"), QStringLiteral("I-1"));
    WorkOrder b = tableOrder(QStringLiteral("b"), QString(), QStringLiteral("I-2"));
    ProgramEntry ana;
    ana.userId = QStringLiteral("u1");
    ana.workerName = QStringLiteral("Ana");
    // Order a needs t1 and t2, order b needs t1, and Ana covers t1 and t9. From this follow the
    // numbers below: two rows, t1 covered for both orders, t2 open, and t9 left out because no
    // order asks for it.
    ProgrammeCoverage coverage;
    coverage.requiredByOrder.insert(QStringLiteral("a"), {task(QStringLiteral("t1"), QStringLiteral("0001")),
                                                          task(QStringLiteral("t2"), QStringLiteral("0002"))});
    coverage.requiredByOrder.insert(QStringLiteral("b"), {task(QStringLiteral("t1"), QStringLiteral("0001"))});
    coverage.coveredByUser.insert(QStringLiteral("u1"), {task(QStringLiteral("t1"), QStringLiteral("0001")),
                                                         task(QStringLiteral("t9"), QStringLiteral("0009"))});
    const QList<QVariantMap> rows = programTaskCoverageRows({ana}, {a, b}, coverage);
    ASSERT_EQ(rows.size(), 2);
    // One task asked for by two orders gives one row that lists both. Order b has no official
    // number, so it appears under its internal code I-2.
    EXPECT_EQ(rows[0].value("work_orders").toStringList(), (QStringList{"100", "I-2"}));
    EXPECT_EQ(rows[0].value("workers").toStringList(), QStringList{"ANA"});
    EXPECT_TRUE(rows[0].value("covered").toBool());
    EXPECT_FALSE(rows[1].value("covered").toBool());

    // The panel is made without a parent, so the test owns it and the unique_ptr deletes it.
    std::unique_ptr<QWidget> panel(programTaskPanel({ana}, {a, b}, coverage));
    EXPECT_EQ(texts(panel.get(), QStringLiteral("panelTitle")), QStringList{"TAREAS CUBIERTAS · 1/2"});
    // Three lines to a task: its code and name, its orders, and who covers it. The marks property
    // keeps one symbol per task in the same sequence, check for 0001 and close for 0002.
    EXPECT_EQ(lines(panel.get(), QStringLiteral("panelTasks")),
              (QStringList{"0001 · TAREA 0001", "OT 100 - I-2", "CUBRE: ANA",
                           "0002 · TAREA 0002", "OT 100", "SIN PERSONAL HABILITADO"}));
    EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("panelTasks"))->property("marks").toStringList(),
              (QStringList{"check", "close"}));
    // With no orders nothing is required, although Ana still covers tasks. The title then drops
    // its count instead of showing 0/0.
    std::unique_ptr<QWidget> none(programTaskPanel({ana}, {}, coverage));
    EXPECT_EQ(texts(none.get(), QStringLiteral("panelTitle")), QStringList{"TAREAS CUBIERTAS"});
    EXPECT_EQ(texts(none.get(), QStringLiteral("panelNoTasks")),
              QStringList{"SIN TAREAS REQUERIDAS REGISTRADAS EN LAS OT."});

    // People: only covered tasks that are required; nothing for the others.
    ProgramEntry beto = ana;
    beto.userId = QStringLiteral("u2");
    beto.workerName = QStringLiteral("BETO");
    beto.isLeader = true;
    beto.jobRoleName = QStringLiteral("JEFE");
    coverage.coveredByUser.insert(QStringLiteral("u2"), {task(QStringLiteral("t9"), QStringLiteral("0009"))});
    // Beto is passed second but comes out first. The panel is given order a alone, so t1 and t2
    // are the required tasks. Names stay as they were given, Ana and not ANA, unlike in the task
    // panel, and a missing role reads SIN CARGO.
    std::unique_ptr<QWidget> people(programPeoplePanel({ana, beto}, {a}, coverage));
    // Leaders first; Beto covers nothing required, Ana covers 0001 (not 0009).
    EXPECT_EQ(lines(people.get(), QStringLiteral("panelPeople")),
              (QStringList{"BETO", "JEFE · JEFE/LÍDER", "Ana", "SIN CARGO", "CUBRE: 0001"}));
}

// A panel text's measures are remembered by text and font for later panels;
// they are those of a plain label with the same text, font and wrapping.
TEST(ProgrammePanels, RememberedTextMeasuresAreTheLabelsOwn)
{
    ProgrammeCoverage coverage;
    ProgramEntry ana;
    ana.userId = QStringLiteral("u1");
    ana.workerName = QStringLiteral("ANA MARÍA DE LOS RÍOS");
    ana.jobRoleName = QStringLiteral("TÉCNICA ELECTRICISTA DE LÍNEAS DE DISTRIBUCIÓN");
    // Takes both size hints and the heights at widths of 90 and 400: the narrow one forces the
    // text to wrap, the wide one gives it more room. These are the figures a layout asks a label
    // for.
    const auto measures = [](const QLabel *label) {
        return QList<int>{label->sizeHint().width(),        label->sizeHint().height(),
                          label->minimumSizeHint().width(), label->minimumSizeHint().height(),
                          label->heightForWidth(90),        label->heightForWidth(400)};
    };
    // Copies text, format, font and wrapping to an ordinary QLabel, which works its sizes out by
    // itself. Comparing with it spares the test fixed pixel values, which would change with the
    // fonts of the machine.
    const auto reference = [&](const QLabel *label) {
        QLabel plain(label->text());
        plain.setTextFormat(label->textFormat());
        plain.setWordWrap(true);
        plain.setFont(label->font());
        return measures(&plain);
    };
    // Emptied so that the first round has to measure, while the second, with the same text and
    // font, can be served from memory. Measures left by another test would otherwise hide the
    // first case.
    forgetMeasuredPanelTexts();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<QWidget> panel(programPeoplePanel({ana}, {}, coverage));
        auto *label = panel->findChild<QLabel *>(QStringLiteral("panelPeople"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(measures(label), reference(label));
        // Another font is measured anew, not taken from the remembered one.
        QFont larger = label->font();
        // Doubled on the label in place. By the second round both sizes have been measured once,
        // so a mix-up between the two fonts would show there as well.
        larger.setPointSizeF(larger.pointSizeF() * 2);
        label->setFont(larger);
        EXPECT_EQ(measures(label), reference(label));
    }
}

TEST(ProgrammePanels, VehiclePanelCases)
{
    // The cases show which field wins. Patrol and client support ignore the code, while an
    // extraordinary group shows it in spite of noVehicle. The code goes before the name, so
    // CAMIONETA with " xyz9 " reads XYZ9, trimmed and in capitals, and the name serves when there
    // is no code.
    const struct
    {
        const char *name;
        bool noVehicle, extra, patrol;
        const char *vehicleName, *code, *driver;
        const char *label, *driverLine, *symbol;
    } cases[] = {
        {"patrol", true, false, true, "", "ABC", "PEDRO", "N.A.", "", "not_interested"},
        {"client support", true, false, false, "", "ABC", "PEDRO", "SIN VEHÍCULO", "", "block"},
        {"extraordinary", true, true, false, "CAMIONETA", " xyz9 ", "pedro", "XYZ9",
         "CONDUCTOR: PEDRO", "local_shipping"},
        {"crew by name", false, false, false, "CAMIONETA", "", "", "CAMIONETA", "",
         "local_shipping"},
        {"crew without vehicle", false, false, false, "", "", "", "SIN VEHÍCULO ASIGNADO", "",
         "block"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramVehicleInput input;
        input.noVehicleGroup = c.noVehicle;
        input.extraordinary = c.extra;
        input.patrol = c.patrol;
        input.name = QString::fromUtf8(c.vehicleName);
        input.code = QString::fromUtf8(c.code);
        input.driver = QString::fromUtf8(c.driver);
        std::unique_ptr<QWidget> panel(programVehiclePanel(input));
        EXPECT_EQ(texts(panel.get(), QStringLiteral("vehicleLabel")), QStringList{QString::fromUtf8(c.label)});
        // Joined so that a panel without a driver label compares as an empty text, which is what
        // such cases carry in the table.
        EXPECT_EQ(texts(panel.get(), QStringLiteral("vehicleDriver")).join(QString()),
                  QString::fromUtf8(c.driverLine));
        const QList<QWidget *> symbols = panel->findChildren<QWidget *>(QStringLiteral("panelSymbol"));
        // The panel has two symbols, and the second is the one that changes with the case.
        ASSERT_EQ(symbols.size(), 2);
        EXPECT_EQ(symbols[1]->property("symbol").toString(), QString::fromUtf8(c.symbol));
        EXPECT_EQ(panel->findChild<QPushButton *>(QStringLiteral("manageVehicleButton")), nullptr);
    }
    // The temporary unique_ptr lives to the end of the full expression, so the panel is still
    // there while texts() reads it. The strings returned are a list of their own and do not refer
    // back to the panel.
    EXPECT_EQ(texts(std::unique_ptr<QWidget>(programVehiclePanel({true, false, true, {}, {}, {}, {}})).get(),
                    QStringLiteral("vehicleNote")),
              QStringList{"NO REQUIERE VEHÍCULO"});
}

TEST_F(ProgrammingPageTest, CardLayoutFollowsTheWindow)
{
    prepared();
    // 820 is under the 850 that a table needs by default, so the tablet's table comes from the
    // preference for side by side in a landscape window. At 700 by 1000 there is no such
    // preference, and the orders fold into cards.
    const struct
    {
        const char *name;
        QSize window;
        ProgramOrdersForm orders;
        int panels; // 0 stacked, 1 side by side, 2 fixed row
    } cases[] = {
        {"wide desktop", QSize(1280, 800), ProgramOrdersForm::Table, 1},
        {"narrow portrait", QSize(700, 1000), ProgramOrdersForm::Cards, 0},
        {"tablet landscape", QSize(820, 640), ProgramOrdersForm::Table, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AdminProgrammingPage *page = showPage(admin, c.window);
        resizeWindow(c.window);
        auto *card = page->findChild<QWidget *>(QStringLiteral("groupCard"));
        ASSERT_NE(card, nullptr);
        auto *table = card->findChild<ProgramOrdersTable *>(QStringLiteral("programOrdersTable"));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->form(), c.orders);
        auto *panels = card->findChild<WidthSwitch *>(QStringLiteral("programmePanels"));
        ASSERT_NE(panels, nullptr);
        EXPECT_EQ(panels->mode(), c.panels);
        EXPECT_EQ(texts(card, QStringLiteral("panelTitle")),
                  (QStringList{"PERSONAL", "TAREAS CUBIERTAS", "VEHÍCULO"}));
        EXPECT_EQ(texts(card, QStringLiteral("vehicleLabel")), QStringList{"SIN VEHÍCULO ASIGNADO"});
    }
}

TEST_F(ProgrammingPageTest, EditOrderAndManageVehicleFromACard)
{
    // The order's crew, so the card offers the vehicle dialog.
    const QString now = LocalDatabase::now();
    // Type, crew and order are linked in this sequence because each step uses the id made in the
    // one before.
    const QString typeId = LocalDatabase::newId();
    sql().execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, created_by, "
                                 "updated_at, updated_by) VALUES (?, ?, 'LÍNEA', ?, 'x', ?, 'x')"),
                  {typeId, m_branchId, now, now});
    const QString crewId = LocalDatabase::newId();
    sql().execute(QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, created_at, "
                                 "created_by, updated_at, updated_by) VALUES (?, ?, ?, 'ANA RUIZ', ?, "
                                 "'x', ?, 'x')"),
                  {crewId, m_branchId, typeId, now, now});
    // Done before the programme is prepared. The group's title is then ANA RUIZ instead of the
    // CUADRILLA PRINCIPAL of an order without a crew, and the card offers the button for its
    // vehicle.
    sql().execute(QStringLiteral("UPDATE work_orders SET crew_id = ? WHERE id = ?"), {crewId, order});
    prepared();
    AdminProgrammingPage *page = showPage(admin);
    auto *card = page->findChild<QWidget *>(QStringLiteral("groupCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(in<QLabel>(card, QStringLiteral("groupTitle"))->text(), QStringLiteral("ANA RUIZ"));

    click(in<QPushButton>(card, QStringLiteral("manageVehicleButton")));
    QDialog *vehicleDialog = dialog(QStringLiteral("crewVehicleDialog"));
    ASSERT_NE(vehicleDialog, nullptr);
    vehicleDialog->reject();
    flush();

    click(page->findChild<QPushButton *>(QStringLiteral("editOrderButton")));
    auto *form = qobject_cast<WorkOrderFormPage *>(m_stack->top());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->orderId(), order);
    // Taking the form off the stack is not a save, so neither a message nor the callback may
    // follow, which the two checks below state.
    m_stack->pop(); // closed without saving
    flush();
    EXPECT_EQ(page->statusLine(), QString());
    EXPECT_EQ(changes, 0);

    click(page->findChild<QPushButton *>(QStringLiteral("editOrderButton")));
    form = qobject_cast<WorkOrderFormPage *>(m_stack->top());
    ASSERT_NE(form, nullptr);
    // Saving with nothing edited is enough for the message and the callback, so both follow the
    // save itself and not a difference in the order.
    form->save();
    flush();
    // Saved: the form closed and the page says so.
    EXPECT_EQ(m_stack->top(), page);
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("OT ACTUALIZADA. SI CAMBIASTE CUADRILLA O PERSONAL, USA PREPARAR / "
                             "RECLUTAR PARA RECALCULAR LA PROGRAMACIÓN NORMAL."));
    EXPECT_EQ(changes, 1);
}

} // namespace

namespace {

// Counts the resizes of the widgets it watches.
class ResizeCount : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Counts and passes on: the base class returns false, so the watched widget still receives
        // its resize.
        if (event->type() == QEvent::Resize)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// The cards below come as the list is scrolled; a card shown is neither
// squeezed nor laid out again to make room for them.
TEST_F(ProgrammingPageTest, CardsComeInStepsAsTheListIsScrolled)
{
    const QString program = prepared();
    // 40 support groups and Ana's main crew make 41 cards, far more than a window 700 high can
    // show at once.
    addSupportGroups(program, 40);
    AdminProgrammingPage *page = showPage(admin, QSize(1280, 700));
    const auto cards = [&] { return page->findChildren<QWidget *>(QStringLiteral("groupCard")).size(); };
    // A page below the view is built, the rest waits.
    EXPECT_LT(cards(), 41);
    EXPECT_GE(cards(), 1);
    // The sum is the rule to keep: a group is either built or waiting, so none is lost or counted
    // twice between the steps.
    EXPECT_EQ(page->pendingCards(), 41 - cards());
    auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("programmedScroll"));
    ASSERT_NE(scroll, nullptr);
    // A scroll range above 0 tells that the first cards have been laid out. The size of the first
    // card is taken after that, as its own first layout would otherwise be mistaken for a later
    // squeeze.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
    flush();
    QWidget *first = page->findChild<QWidget *>(QStringLiteral("groupCard"));
    ASSERT_NE(first, nullptr);
    const QSize firstSize = first->size();
    ResizeCount resized;
    first->installEventFilter(&resized);
    // Going to the bottom brings more cards, which move the bottom further down, so the jump is
    // repeated. The limit of 60 ends the loop if no more cards come, and the check below then
    // reports it.
    for (int i = 0; i < 60 && page->pendingCards() > 0; ++i) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        flush();
    }
    EXPECT_EQ(page->pendingCards(), 0);
    EXPECT_EQ(cards(), 41);
    // Comparing sizes alone would miss a card that was squeezed and restored in between; the count
    // of resizes catches that.
    EXPECT_EQ(resized.count, 0);
    EXPECT_EQ(first->size(), firstSize);
    first->removeEventFilter(&resized);
}

TEST_F(ProgrammingPageTest, CardsFillATallWindowAndANarrowOneScrollsAsAWhole)
{
    const QString program = prepared();
    // With the main crew this makes 9 cards, the number the narrow page must have built at the
    // end.
    addSupportGroups(program, 8);

    // Portrait: every group the view has room for is built, and more wait
    // only below a full page.
    AdminProgrammingPage *tall = showPage(admin, QSize(1080, 1920));
    resizeWindow(QSize(1080, 1920));
    flush();
    auto *scroll = tall->findChild<QScrollArea *>(QStringLiteral("programmedScroll"));
    ASSERT_NE(scroll, nullptr);
    // The cards come a step at a time: wait for the steps to stop.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The steps may stop early once a full view lies below the one shown. With a viewport 1500
        // high this holds from a content height of 3000 on, as 3000 less 1500 is 1500. With too
        // little content for that, the wait ends when no card is pending.
        return tall->pendingCards() == 0 ||
               scroll->widget()->sizeHint().height() - scroll->viewport()->height() >=
                   scroll->viewport()->height();
    }));
    QScrollBar *bar = scroll->verticalScrollBar();
    // If cards are still waiting, there must be a way to reach them, which means a scroll range
    // above 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tall->pendingCards() == 0 || bar->maximum() > 0; }));

    // Narrow: the tabs hold their lists without a scroll area of their own,
    // and the header scrolls away with them.
    AdminProgrammingPage *narrow = showPage(admin, QSize(520, 900));
    resizeWindow(QSize(520, 900));
    flush();
    EXPECT_EQ(narrow->findChild<QScrollArea *>(QStringLiteral("programmedScroll")), nullptr);
    auto *whole = narrow->findChild<QScrollArea *>(QStringLiteral("collapsibleHeader"));
    ASSERT_NE(whole, nullptr);
    auto *tabs = narrow->findChild<QTabWidget *>(QStringLiteral("programmeTabs"));
    ASSERT_NE(tabs, nullptr);
    // Cards come in steps: the tabs grow to hold each once it is laid out.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Without a scroll area of their own the tabs have to be as tall as the current list
        // needs, or its lower cards would be cut off.
        return tabs->height() >= tabs->currentWidget()->minimumSizeHint().height();
    })) << tabs->height() << " < " << tabs->currentWidget()->minimumSizeHint().height();
    // Here the outer area is the one that scrolls, so reaching its bottom has to bring the next
    // cards, as the inner list does in a wide window.
    for (int i = 0; i < 40 && narrow->pendingCards() > 0; ++i) {
        whole->verticalScrollBar()->setValue(whole->verticalScrollBar()->maximum());
        flush();
    }
    EXPECT_EQ(narrow->pendingCards(), 0);
    EXPECT_EQ(narrow->findChildren<QWidget *>(QStringLiteral("groupCard")).size(), 9);
}

// A day of many groups shows its first card as the page is built, then more
// cards in steps of their own until the view holds a page below what is
// shown; a new read in the middle neither loses nor doubles a card, and a
// page left in the middle of its steps runs none of them after it is gone.
TEST_F(ProgrammingPageTest, CardsComeInStepsUntilTheViewIsFullAndStopWhenThePageGoes)
{
    const QString program = prepared();
    addSupportGroups(program, 40);
    store().setCurrentUser(admin);
    const auto cardsOf = [](QWidget *page) {
        return page->findChildren<QWidget *>(QStringLiteral("groupCard"));
    };

    // Made, not yet shown: nothing is built at a size the page does not
    // have yet. The day is read on the store's worker, and the page is built
    // once, at its window's size, with its first card in a step of its own.
    auto *page = new AdminProgrammingPage(admin, [] {});
    // The constructor starts the read by itself, so the page is already reading before it has a
    // window, and there is no card yet.
    EXPECT_TRUE(page->isReading());
    EXPECT_TRUE(cardsOf(page).isEmpty());
    host(page, QSize(1280, 900));
    store().setCurrentUser(admin);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cardsOf(page).isEmpty(); }));
    EXPECT_EQ(page->builds(), 1);
    auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("programmedScroll"));
    ASSERT_NE(scroll, nullptr);
    // Like the wait in the test above, but counted from the scroll position: what lies below the
    // visible part must be at least one viewport high, unless no cards are left to build.
    const auto full = [&] {
        return page->pendingCards() == 0
               || scroll->widget()->sizeHint().height() - scroll->verticalScrollBar()->value()
                          - scroll->viewport()->height()
                      >= scroll->viewport()->height();
    };
    ASSERT_TRUE(QTest::qWaitFor(full));
    // Some of the 41 groups must still be waiting once the view is full; otherwise the rebuilds
    // below would have no steps to interrupt.
    EXPECT_GT(page->pendingCards(), 0);
    EXPECT_EQ(cardsOf(page).size() + page->pendingCards(), 41);

    // Read again while steps are still due: every group once.
    page->rebuild();
    // Called twice in a row, so the second build replaces one that has barely begun. Steps of an
    // earlier build that went on running would show as doubled keys below.
    page->rebuild();
    ASSERT_TRUE(QTest::qWaitFor(full));
    // Builds what is still waiting without any scrolling, so that the keys of the 41 groups can be
    // compared.
    page->showAllCards();
    flush();
    QStringList keys;
    // Cards of a replaced build may still be children while they wait for deletion, so those not
    // visible are passed over. A lost group would make the list shorter than 41, and a doubled one
    // would make it longer than the set of its keys.
    for (QWidget *card : cardsOf(page))
        if (card->isVisibleTo(page))
            keys.append(card->property("groupKey").toString());
    EXPECT_EQ(keys.size(), 41);
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), 41);

    EXPECT_EQ(page->builds(), 1 + 2); // the two rebuilds, and no other

    // Left with steps still due: the steps go with the page.
    auto *leaving = new AdminProgrammingPage(admin, [] {});
    // Sized by hand and not yet shown: the read may finish, but nothing is built before show().
    // Even at a height of 4000 some cards must still be pending right after show(), or the
    // deletion would have no steps to interrupt.
    leaving->resize(1280, 4000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !leaving->isReading(); }));
    EXPECT_EQ(leaving->builds(), 0); // read while hidden: built when shown
    leaving->show();
    EXPECT_EQ(leaving->builds(), 1);
    ASSERT_GT(leaving->pendingCards(), 0);
    QPointer<AdminProgrammingPage> gone(leaving);
    delete leaving;
    // This flush is the heart of the check: a step that outlived its page would run here and touch
    // the deleted object.
    flush();
    EXPECT_TRUE(gone.isNull());
}

} // namespace

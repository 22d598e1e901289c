// The daily programming page on a seeded store: the controls of each state,
// submission, approval, clearing, absences, the preparation flow and its
// dialogs, and the group cards.

#include "../organization/org_page_fixture.h"

#include "data/programming_store.h"
#include "screens/programming/admin_programming_page.h"
#include "screens/programming/programme_groups.h"
#include "data/covered_task_store.h"
#include "platform/platform_services.h"
#include "services/xlsx_reader.h"
#include "support/pdf_fixture.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTabWidget>

namespace {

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
        day = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        order = insertOrder(QStringLiteral("INT-1"), QStringLiteral("700"));
        member(order, ana, true);
    }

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

    void member(const QString &orderId, const QString &userId, bool leader = false)
    {
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                     "is_leader, is_active, assigned_at, assigned_by) "
                                     "VALUES (?, ?, ?, ?, 1, ?, 'x')"),
                      {LocalDatabase::newId(), orderId, userId, leader ? 1 : 0,
                       LocalDatabase::now()});
    }

    // The page as the given user sees it, acting as that user in the store.
    AdminProgrammingPage *showPage(const AppUser &user, QSize size = QSize(1280, 800))
    {
        auto *page = host(new AdminProgrammingPage(user, [this] { ++changes; }), size);
        store().setCurrentUser(user);
        page->rebuild();
        flush();
        return page;
    }

    QString prepared(const QString &status = QStringLiteral("DRAFT"))
    {
        store().setCurrentUser(admin);
        const QString id = store().programming().prepareDailyProgram(m_branchId, day);
        sql().execute(QStringLiteral("UPDATE daily_programs SET status = ? WHERE id = ?"),
                      {status, id});
        return id;
    }

    static bool shown(QWidget *page, const QString &name)
    {
        auto *widget = page->findChild<QWidget *>(name);
        return widget && widget->isVisibleTo(page);
    }

    static QString chipText(QWidget *page, const QString &name)
    {
        auto *label = page->findChild<QLabel *>(name);
        if (!label)
            return QString();
        const QVariant chip = label->property("chipText");
        return chip.isValid() ? chip.toString() : label->text();
    }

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
    QTemporaryDir m_outside;
};

TEST_F(ProgrammingPageTest, ControlsOfEachState)
{
    const AppUser levelOne = [&] {
        AppUser u = admin;
        u.id = QStringLiteral("nivel-1");
        u.role = QStringLiteral("WORKER");
        u.accessLevel = QStringLiteral("LEVEL_1");
        return u;
    }();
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
    EXPECT_EQ(tabTitles(page), (QStringList{QStringLiteral("PERSONAS PROGRAMADAS (1)"),
                                            QStringLiteral("PERSONAS NO PROGRAMADAS (1)")}));
    EXPECT_EQ(chipText(page, QStringLiteral("scheduleChip")).isEmpty(), false);

    QPushButton *absence = page->findChild<QPushButton *>(QStringLiteral("absenceButton"));
    ASSERT_NE(absence, nullptr);
    EXPECT_EQ(absence->property("userId").toString(), beto);
    click(absence);
    QDialog *form = dialog(QStringLiteral("absenceDialog"));
    ASSERT_NE(form, nullptr);
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_TRUE(waitUntil([&] {
        return tabTitles(page).value(1) == QStringLiteral("PERSONAS NO PROGRAMADAS (0)");
    }));
    EXPECT_EQ(value(QStringLiteral("SELECT reason FROM daily_program_absences")).toString(),
              QStringLiteral("PERMISO"));
    EXPECT_TRUE(value(QStringLiteral("SELECT notes FROM daily_program_absences")).isNull());
    // The second tab holds the empty card now.
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("noMissingCard")), nullptr);
    EXPECT_EQ(page->statusLine(), QString());
}

TEST_F(ProgrammingPageTest, AFailingAbsenceShowsItsMessage)
{
    const QString program = prepared();
    AdminProgrammingPage *page = showPage(admin);
    click(page->findChild<QPushButton *>(QStringLiteral("absenceButton")));
    QDialog *form = dialog(QStringLiteral("absenceDialog"));
    ASSERT_NE(form, nullptr);
    // Another device clears the day meanwhile.
    sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'CLEARED' WHERE id = ?"),
                  {program});
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_EQ(page->statusLine(), QStringLiteral("LA PROGRAMACIÓN YA NO ESTÁ DISPONIBLE."));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM daily_program_absences")).toInt(), 0);
}

TEST_F(ProgrammingPageTest, SubmitWithAndWithoutUncoveredTasks)
{
    const QString program = prepared();
    store().programming().registerProgramAbsence(program, beto, QStringLiteral("PERMISO"),
                                                 QString());
    // The order requires a task nobody programmed on it covers.
    const QString now = LocalDatabase::now();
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
    click(in<QPushButton>(warning, QStringLiteral("dialogAccept")));
    EXPECT_EQ(programStatus(program), QStringLiteral("PENDING_APPROVAL"));
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("PROGRAMACIÓN ENVIADA PARA APROBACIÓN DEL ADMINISTRADOR."));
    EXPECT_EQ(changes, 0);

    // Covered: straight to the store.
    sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'DRAFT'"));
    sql().execute(QStringLiteral("INSERT INTO worker_covered_tasks (id, branch_id, user_id, "
                                 "task_id, created_at, created_by, updated_at, updated_by) "
                                 "VALUES ('w1', ?, ?, 't1', ?, 'x', ?, 'x')"),
                  {m_branchId, ana, now, now});
    page->rebuild();
    flush();
    click(page->findChild<QPushButton *>(QStringLiteral("submitButton")));
    EXPECT_EQ(dialog(QStringLiteral("uncoveredDialog")), nullptr);
    EXPECT_EQ(programStatus(program), QStringLiteral("PENDING_APPROVAL"));
}

TEST_F(ProgrammingPageTest, SubmitWithMissingPeopleShowsTheStoreMessage)
{
    const QString program = prepared();
    AdminProgrammingPage *page = showPage(admin);
    click(page->findChild<QPushButton *>(QStringLiteral("submitButton")));
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("Falta definir la programación o novedad de 1 trabajador(es)."));
    EXPECT_EQ(programStatus(program), QStringLiteral("DRAFT"));
}

TEST_F(ProgrammingPageTest, ApprovalRefusedAndAccepted)
{
    const QString program = prepared(QStringLiteral("PENDING_APPROVAL"));
    AdminProgrammingPage *page = showPage(admin);
    click(page->findChild<QPushButton *>(QStringLiteral("approveButton")));
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("No se puede publicar: hay personal sin programación o novedad."));
    EXPECT_EQ(programStatus(program), QStringLiteral("PENDING_APPROVAL"));
    EXPECT_EQ(changes, 0);

    store().programming().registerProgramAbsence(program, beto, QStringLiteral("PERMISO"),
                                                 QString());
    click(page->findChild<QPushButton *>(QStringLiteral("approveButton")));
    EXPECT_EQ(page->statusLine(), QStringLiteral("PROGRAMACIÓN APROBADA Y PUBLICADA. YA ES VISIBLE "
                                                 "PARA LOS TRABAJADORES."));
    EXPECT_EQ(programStatus(program), QStringLiteral("PUBLISHED"));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(shown(page, QStringLiteral("approveButton")));
}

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
    while (saturday.dayOfWeek() != 6)
        saturday = saturday.addDays(1);
    const QString early = insertOrder(QStringLiteral("INT-2"), QString(), QStringLiteral("05:00"),
                                      QStringLiteral("09:00"));
    member(early, beto, true);
    AdminProgrammingPage *page = showPage(admin);
    page->chooseDay(saturday.toString(Qt::ISODate));
    click(page->findChild<QPushButton *>(QStringLiteral("prepareButton")));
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
    QDate monday = QDate::currentDate().addDays(1);
    while (monday.dayOfWeek() != 1)
        monday = monday.addDays(1);
    const QString saturday = monday.addDays(-2).toString(Qt::ISODate);
    store().setCurrentUser(admin);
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
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM daily_programs")).toInt(), 1);

    // NO COPIAR leads to the mode choice.
    click(page->findChild<QPushButton *>(QStringLiteral("prepareButton")));
    click(in<QPushButton>(dialog(QStringLiteral("copyOfferDialog")), QStringLiteral("copyDecline")));
    QDialog *mode = dialog(QStringLiteral("modeChoiceDialog"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(in<QLabel>(mode, QStringLiteral("modeNotWorking")), nullptr);
    EXPECT_EQ(in<QLabel>(mode, QStringLiteral("modeHours"))->text(),
              QStringLiteral("HORARIO NORMAL PARA ESTA FECHA: 07:00 – 16:30"));
    click(in<QPushButton>(mode, QStringLiteral("modeCancel")));

    // SÍ, COPIAR copies.
    click(page->findChild<QPushButton *>(QStringLiteral("prepareButton")));
    click(in<QPushButton>(dialog(QStringLiteral("copyOfferDialog")), QStringLiteral("copyAccept")));
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("PROGRAMACIÓN DEL %1 COPIADA PARA %2. PUEDES AJUSTARLA O AGREGAR UNA "
                             "ACTIVIDAD EXTRAORDINARIA.")
                  .arg(saturday, monday.toString(Qt::ISODate)));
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
    ScriptedSave *files = scripted.get();
    platform::registerFileSelector(std::move(scripted));
    const auto waitExport = [](AdminProgrammingPage *page) {
        for (int i = 0; i < 500 && page->isExporting(); ++i) {
            QThread::msleep(10);
            flush();
        }
        EXPECT_FALSE(page->isExporting());
    };

    // Without a programme the button is disabled and the action says why.
    AdminProgrammingPage *page = showPage(admin);
    page->exportExcel();
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("PRIMERO PREPARA LA PROGRAMACIÓN DEL DÍA QUE DESEAS EXPORTAR."));
    EXPECT_TRUE(files->asked.isEmpty());

    prepared();
    page = showPage(admin);
    // Cancelled: nothing written, the status line untouched.
    click(page->findChild<QPushButton *>(QStringLiteral("exportButton")));
    waitExport(page);
    EXPECT_EQ(files->asked, QStringList{QStringLiteral("Programacion_%1.xlsx")
                                            .arg(QString(day).replace(QLatin1Char('-'),
                                                                      QLatin1Char('_')))});
    EXPECT_EQ(page->statusLine(), QString());

    files->answer = QDir(dataDir()).filePath(QStringLiteral("programa.xlsx"));
    click(page->findChild<QPushButton *>(QStringLiteral("exportButton")));
    waitExport(page);
    EXPECT_EQ(page->statusLine(), QStringLiteral("PROGRAMACIÓN EXPORTADA CORRECTAMENTE A EXCEL."));
    EXPECT_EQ(changes, 0);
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
    delete page;
    QThreadPool::globalInstance()->waitForDone();
    flush();
    EXPECT_TRUE(files->asked.isEmpty());
    platform::registerFileSelector(std::make_unique<NoFileSelector>());
}

// --- Cards ---------------------------------------------------------------------------------

TEST_F(ProgrammingPageTest, CardsAndUnprogrammingACrew)
{
    const QString program = prepared();
    store().programming().registerProgramAbsence(program, beto, QStringLiteral("PERMISO"),
                                                 QString());
    AdminProgrammingPage *page = showPage(admin);
    QList<QWidget *> cards = page->findChildren<QWidget *>(QStringLiteral("groupCard"));
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(in<QLabel>(cards[0], QStringLiteral("groupTitle"))->text(),
              QStringLiteral("CUADRILLA PRINCIPAL"));
    EXPECT_EQ(in<QLabel>(cards[0], QStringLiteral("groupCounts"))->text(),
              QStringLiteral("1 OT · 1 PERSONA(S)"));
    click(in<QPushButton>(cards[0], QStringLiteral("unprogramCrewButton")));
    click(in<QPushButton>(dialog(QStringLiteral("unprogramDialog")), QStringLiteral("dialogAccept")));
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("CUADRILLA CUADRILLA PRINCIPAL DESPROGRAMADA DEL %1. SE LIBERARON SUS "
                             "ASIGNACIONES DIARIAS SIN MODIFICAR LA CUADRILLA PERMANENTE.")
                  .arg(day));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM daily_program_entries")).toInt(), 0);
    EXPECT_TRUE(shown(page, QStringLiteral("noEntriesCard")));
}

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
        for (const ProgramEntry &p : g.people)
            people.append(p.userId + (p.isLeader ? QStringLiteral("*") : QString()));
        seen.append(QStringLiteral("%1 %2OT %3").arg(g.key).arg(g.workOrders.size()).arg(people.join(QLatin1Char(','))));
    }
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

class ProgrammingPdfTest : public ProgrammingPageTest
{
protected:
    // Writes a PDF of the sample order into the archive (or elsewhere).
    QString writePdf(const QString &folder, const QString &name)
    {
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(writeFixturePdf(sampleWorkOrderPages(QStringLiteral("4500001"))));
        return path;
    }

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
    click(page->findChild<QPushButton *>(QStringLiteral("prepareButton")));
    EXPECT_FALSE(page->findChild<QPushButton *>(QStringLiteral("prepareButton"))->isEnabled());
    EXPECT_TRUE(page->statusLine().startsWith(QStringLiteral("LEYENDO LOS PDF")));
    ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("modeChoiceDialog")) != nullptr; },
                          20000));
    // The PDF names 0012 and 0031; only 0031 is in the branch's catalog.
    EXPECT_EQ(requiredCodes(order), QStringList{QStringLiteral("0031")});
    EXPECT_TRUE(requiredCodes(outside).isEmpty()) << "a path outside the archive is not read";
    EXPECT_TRUE(requiredCodes(marker).isEmpty());
    EXPECT_TRUE(requiredCodes(ended).isEmpty()) << "an order ended before the day is not read";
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
    delete page;
    QThreadPool::globalInstance()->waitForDone();
    flush();
    EXPECT_EQ(dialog(QStringLiteral("modeChoiceDialog")), nullptr);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM daily_programs")).toInt(), 0);
}

} // namespace

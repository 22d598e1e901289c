/*
 * Runs the configuration page, the workers page and the worker form as real widgets against the
 * fixture's store, then checks both what the screen shows and what SQL finds in the tables. A test
 * builds its page through show(), which keeps it alive until TearDown, and reaches the controls by
 * object name. Dialogs block the call that opens them, so the action for a dialog is armed with
 * whenModal before that call, and the action for a nested dialog is armed from inside the outer
 * one. File choices are answered with the path in m_file, set before the press that asks for a
 * file. Excel imports go on after their call returns, so tests wait for the page's importing flag
 * to drop before they read results.
 */
#include "data/crews/crew_store.h"
#include "data/workforce/covered_task_store.h"
#include "data/workforce/work_schedule_store.h"
#include "models/worker_qualifications.h"
#include "screen_fixture.h"
#include "screens/workforce/admin_configuration_page.h"
#include "screens/workforce/worker_form_page.h"
#include "screens/workforce/workers_page.h"
#include "support/xlsx_builder.h"
#include "sync/files/file_archive.h"
#include "widgets/picker_field.h"
#include "widgets/safety_helmet_icon.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// Answers every open request with the path it holds.
class ScriptedFileSelector : public FileSelector
{
public:
    // The path is shared with the fixture, not copied: assigning a new value to *m_file changes
    // the answer of a selector that was registered before.
    explicit ScriptedFileSelector(std::shared_ptr<QString> path)
        : m_path(std::move(path))
    {}
    QString openFile(const QString &, const QStringList &) override { return *m_path; }
    QStringList openFiles(const QString &, const QStringList &) override { return {*m_path}; }
    QString saveFile(const QString &, const QString &, const QStringList &) override
    {
        // Qt's own file dialogs also return an empty string on cancel, so a save request reads as
        // a cancelled one.
        return QString();
    }

private:
    std::shared_ptr<QString> m_path;
};

// Runs `action` on the next modal dialog once it is shown.
void whenModal(std::function<void(QWidget *)> action)
{
    // Polls from the event loop, because the caller is about to block inside the dialog and cannot
    // act itself. The timer takes whichever modal is active, so a nested whenModal must be
    // followed directly by the click that leads to the next dialog. If the event loop turned in
    // between, the action would run on the dialog that is already open.
    auto *timer = new QTimer;
    timer->setInterval(5);
    // The slot is a lambda whose captures are const, so the counter sits behind a pointer to be
    // incremented from tick to tick.
    auto attempts = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, attempts, action] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            // Stopped before the action runs. The action may open another dialog with its own
            // event loop, where a timer still running would tick again and start the same action a
            // second time.
            timer->stop();
            timer->deleteLater();
            action(modal);
            return;
        }
        // With a tick each 5 ms, 4000 ticks give a dialog at least 20 seconds to appear. After
        // that the action is dropped without being run, so a test should also check an effect of
        // the action once the blocking call is over.
        if (++(*attempts) > 4000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// Finds a descendant by type and object name. A missing widget is recorded as a failure with its
// name, but the test goes on and the caller gets null.
template <typename T> T *in(QWidget *root, const QString &name)
{
    T *found = root->findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

void click(QWidget *root, const QString &name)
{
    // QAbstractButton is the common base of push buttons, tool buttons and check boxes, so one
    // helper serves them all. A missing button has already been reported by in(), and the click is
    // skipped.
    if (auto *button = in<QAbstractButton>(root, name))
        QTest::mouseClick(button, Qt::LeftButton);
}

QString snackText(QWidget *page)
{
    // A new bar replaces the shown one, which goes away at the next turn of
    // the event loop: the newest is the last child.
    const auto bars = page->window()->findChildren<SnackBar *>(QString(), Qt::FindDirectChildrenOnly);
    // The bars are direct children of the page's window, and an empty string means that no bar was
    // raised.
    return bars.isEmpty() ? QString() : bars.last()->message();
}

QString shownLabels(QWidget *root, const QString &name)
{
    // Joins the texts of all labels that share the name, for example "A|B" for two of them.
    // Visibility is not tested, so hidden labels count too, and no match gives an empty string.
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>(name))
        texts.append(label->text());
    return texts.join(QLatin1Char('|'));
}

class WorkforcePagesTest : public ScreenTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, as the steps below work on its store. The admin is
        // made after the organisation, read back as an AppUser and then signed in, so pages and
        // store start with the same user.
        ScreenTest::SetUp();
        m_file = std::make_shared<QString>();
        platform::registerFileSelector(std::make_unique<ScriptedFileSelector>(m_file));
        makeOrganisation();
        m_roleId = makeRole(QStringLiteral("Soldador"), QString());
        m_adminId = makeSectionAdmin(QStringLiteral("5000"));
        m_admin = userById(m_adminId);
        store().setCurrentUser(m_admin);
    }

    void TearDown() override
    {
        // Pages go first, while the store and the file selector they may use still exist. Their
        // change callbacks also point into this fixture.
        m_pages.clear();
        platform::registerFileSelector(nullptr);
        ScreenTest::TearDown();
    }

    template <typename Page> Page *show(Page *page, QSize size = QSize(1100, 800))
    {
        // Ownership passes to the fixture here, so callers must not delete the page. Several pages
        // can be alive in one test, as when the configuration page is opened a second time.
        m_pages.emplace_back(page);
        // Sized before it is shown, so the first layout already happens at the width under test.
        page->resize(size);
        page->show();
        flush();
        return page;
    }

    AdminConfigurationPage *configurationPage(QSize size = QSize(1100, 800))
    {
        // The callback counts how often the page reports a change, and tests compare m_changes
        // with the number they expect.
        return show(new AdminConfigurationPage(m_admin, [this] { ++m_changes; }), size);
    }

    WorkersPage *workersPage()
    {
        return show(new WorkersPage(m_admin, [this] { ++m_changes; }));
    }

    QString workbook(const QByteArray &bytes)
    {
        // The counter goes up with each call, giving libro1.xlsx, libro2.xlsx and so on, so a
        // later workbook does not overwrite one that was handed out before.
        const QString path = dataDir() + QStringLiteral("/libro%1.xlsx").arg(++m_books);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // The file is closed when it leaves scope at the return, so the bytes are on disk before a
        // page opens the path.
        file.write(bytes);
        return path;
    }

    qint64 liveTasks()
    {
        // Deleting a task marks its row instead of removing it, so the count must leave out rows
        // with deleted_at set.
        return sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM covered_task_catalog WHERE branch_id = ? "
                                   "AND deleted_at IS NULL"),
                    {m_branchId})
            .toLongLong();
    }

    // Owns the shown pages until TearDown clears the list.
    std::vector<std::unique_ptr<QWidget>> m_pages;
    // The same string that the registered file selector reads; tests write through it and do not
    // replace the pointer.
    std::shared_ptr<QString> m_file;
    QString m_roleId, m_adminId;
    AppUser m_admin;
    // Number of change notifications received from the pages of the current test.
    int m_changes = 0;
    int m_books = 0;
};

// --- Configuration page --------------------------------------------------------------

TEST_F(WorkforcePagesTest, OpeningSeedsOnceAndTheSearchFilters)
{
    // Opening the page fills an empty branch by itself: 92 catalog tasks and one schedule row for
    // each of the 7 weekdays. No test step creates them.
    AdminConfigurationPage *page = configurationPage();
    EXPECT_EQ(liveTasks(), 92);
    auto *count = in<QLabel>(page, QStringLiteral("catalogCount"));
    EXPECT_EQ(count->text(), QStringLiteral("92 TAREAS CUBIERTAS"));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM branch_work_schedules "
                                          "WHERE branch_id = ?"),
                           {m_branchId})
                  .toInt(),
              7);
    // Days are numbered, with 1 a working day by default and 6, Saturday, a day off.
    EXPECT_EQ(in<QLabel>(page, QStringLiteral("workDayHours1"))->text(),
              QStringLiteral("07:00 – 16:30"));
    EXPECT_EQ(in<QLabel>(page, QStringLiteral("workDayHours6"))->text(),
              QStringLiteral("NO LABORABLE"));

    // A deleted base task does not come back on the next opening.
    const QString valve = store()
                              .coveredTasks()
                              .taskIdsForCatalogCodes(m_branchId, {QStringLiteral("0301")})
                              .values()
                              .value(0);
    // Opening again finds a branch that already has a catalog. The removed base task must stay
    // removed, so the count is 92 - 1 = 91 and not 92 again.
    store().coveredTasks().deleteCoveredTaskCatalogItem(valve);
    AdminConfigurationPage *again = configurationPage();
    EXPECT_EQ(in<QLabel>(again, QStringLiteral("catalogCount"))->text(),
              QStringLiteral("91 TAREAS CUBIERTAS"));

    auto *search = in<QLineEdit>(again, QStringLiteral("catalogSearch"));
    auto *clear = in<QToolButton>(again, QStringLiteral("clearCatalogSearch"));
    // isHidden asks whether the button itself was hidden, without regard to its parents. The clear
    // button appears only while there is text in the search field.
    EXPECT_TRUE(clear->isHidden());
    QTest::keyClicks(search, QStringLiteral("rescate")); // only in 1351's knowledge
    flush();
    // The heading counts the tasks that pass the filter, not the whole catalog, and has a singular
    // form for exactly one. Zero takes the plural again.
    EXPECT_EQ(in<QLabel>(again, QStringLiteral("catalogCount"))->text(),
              QStringLiteral("1 TAREA CUBIERTA"));
    EXPECT_FALSE(clear->isHidden());
    search->setText(QStringLiteral("no existe nada así"));
    flush();
    EXPECT_EQ(in<QLabel>(again, QStringLiteral("catalogCount"))->text(),
              QStringLiteral("0 TAREAS CUBIERTAS"));
    // With no match left, a placeholder widget stands in for the rows.
    EXPECT_NE(again->findChild<QWidget *>(QStringLiteral("emptyCatalog")), nullptr);
    // Clearing has to undo three things together: the text, the button's own visibility and the
    // filter, so all 91 tasks are counted again.
    QTest::mouseClick(clear, Qt::LeftButton);
    flush();
    EXPECT_EQ(search->text(), QString());
    EXPECT_TRUE(clear->isHidden());
    EXPECT_EQ(in<QLabel>(again, QStringLiteral("catalogCount"))->text(),
              QStringLiteral("91 TAREAS CUBIERTAS"));
}

TEST_F(WorkforcePagesTest, CatalogButtonsGoUnderTheHeadingBelow760Pixels)
{
    // The two widths lie one pixel apart on either side of the switch, so a limit moved by a
    // single pixel in either direction fails one of them.
    for (const auto &[width, side] : {std::pair{759, false}, std::pair{760, true}}) {
        AdminConfigurationPage *page = configurationPage(QSize(width, 700));
        // This is the parent that holds the import button, used to measure where the group of
        // buttons starts.
        QWidget *heading = page->findChild<QWidget *>(QStringLiteral("importCatalogButton"))->parentWidget();
        auto *add = in<QPushButton>(page, QStringLiteral("addTaskButton"));
        auto *import = in<QPushButton>(page, QStringLiteral("importCatalogButton"));
        // Side by side with the heading, the buttons sit at its right (how far
        // depends on the style's button widths); under it, they start at the
        // left and share the width.
        const QPoint at = heading->mapTo(page, QPoint(0, 0));
        // At 760 the group must start right of 760 / 3 = 253 pixels, and at 759 left of 60. The
        // loose bounds tell the two layouts apart without fixing exact positions.
        if (side)
            EXPECT_GT(at.x(), width / 3) << width;
        else
            EXPECT_LT(at.x(), 60) << width;
        // Stacked, the buttons share the width equally. The 2 pixels of tolerance leave room for
        // rounding when an odd width is halved.
        if (!side)
            EXPECT_NEAR(add->width(), import->width(), 2);
    }
}

TEST_F(WorkforcePagesTest, CreateEditAndDeleteTasks)
{
    AdminConfigurationPage *page = configurationPage();
    whenModal([](QWidget *dialog) {
        // A code of blanks counts as missing. Both errors show after a single press and the dialog
        // stays open, so the same dialog can be filled in and confirmed below.
        in<QLineEdit>(dialog, QStringLiteral("taskCode"))->setText(QStringLiteral("  "));
        click(dialog, QStringLiteral("confirmTask"));
        EXPECT_FALSE(in<QLabel>(dialog, QStringLiteral("taskCodeError"))->isHidden());
        EXPECT_EQ(in<QLabel>(dialog, QStringLiteral("taskCodeError"))->text(),
                  QStringLiteral("INGRESA EL CÓDIGO."));
        EXPECT_FALSE(in<QLabel>(dialog, QStringLiteral("taskNameError"))->isHidden());
        // The code is padded to four digits and the name put in capitals on the way to the table:
        // "7" is stored as 0007 and "tarea nueva" as TAREA NUEVA.
        in<QLineEdit>(dialog, QStringLiteral("taskCode"))->setText(QStringLiteral("7"));
        in<QLineEdit>(dialog, QStringLiteral("taskName"))->setText(QStringLiteral("tarea nueva"));
        in<QPlainTextEdit>(dialog, QStringLiteral("taskKnowledge"))
            ->setPlainText(QStringLiteral("saber algo"));
        click(dialog, QStringLiteral("confirmTask"));
    });
    page->openTaskDialog();
    flush();
    EXPECT_EQ(liveTasks(), 93);
    // The refused first press must not notify anyone, so one created task gives exactly one
    // change.
    EXPECT_EQ(m_changes, 1);
    const Row created = sql().queryOne(
        QStringLiteral("SELECT * FROM covered_task_catalog WHERE code = '0007'"));
    EXPECT_EQ(created.text(QStringLiteral("name")), QStringLiteral("TAREA NUEVA"));

    // Deleting asks first; "CANCELAR" keeps the task.
    CoveredTaskCatalogItem item;
    // deleteTask takes the item as a value, so the test can build it from the stored row without
    // clicking through the list.
    item.id = created.text(QStringLiteral("id"));
    item.code = QStringLiteral("0007");
    item.name = QStringLiteral("TAREA NUEVA");
    // Armed before deleteTask, which blocks in its question until a button is pressed. The same
    // item is then used twice: the cancelled call leaves 93 tasks and the confirmed one brings
    // them back to 92.
    whenModal([](QWidget *dialog) { click(dialog, QStringLiteral("cancelDelete")); });
    page->deleteTask(item);
    EXPECT_EQ(liveTasks(), 93);
    whenModal([](QWidget *dialog) { click(dialog, QStringLiteral("confirmDelete")); });
    page->deleteTask(item);
    flush();
    EXPECT_EQ(liveTasks(), 92);
    EXPECT_EQ(in<QLabel>(page, QStringLiteral("catalogCount"))->text(),
              QStringLiteral("92 TAREAS CUBIERTAS"));
}

TEST_F(WorkforcePagesTest, ARefusedTaskReopensTheDialogWithWhatWasTyped)
{
    AdminConfigurationPage *page = configurationPage();
    // Long enough to show that neither the dialog's round trip nor the store shortens the text.
    const QString longText(7000, QLatin1Char('x'));
    whenModal([longText](QWidget *dialog) {
        // "1" is padded to 0001, a code the seeded catalog already holds, so the refusal comes
        // from the store and not from the dialog's own checks.
        in<QLineEdit>(dialog, QStringLiteral("taskCode"))->setText(QStringLiteral("1"));
        in<QLineEdit>(dialog, QStringLiteral("taskName"))->setText(QStringLiteral("duplicada"));
        in<QPlainTextEdit>(dialog, QStringLiteral("taskProcedures"))->setPlainText(longText);
        // The store refuses 0001 (a base task): the dialog comes back.
        whenModal([longText](QWidget *again) {
            // The second dialog is a new round of the same entry: it gives the reason for the
            // refusal and carries over what was typed, still in small letters as the user left it.
            EXPECT_EQ(in<QLabel>(again, QStringLiteral("taskDialogFailure"))->text(),
                      QStringLiteral("YA EXISTE UNA TAREA CUBIERTA CON EL CÓDIGO 0001."));
            EXPECT_EQ(in<QPlainTextEdit>(again, QStringLiteral("taskProcedures"))->toPlainText(),
                      longText);
            EXPECT_EQ(in<QLineEdit>(again, QStringLiteral("taskName"))->text(),
                      QStringLiteral("duplicada"));
            // Changing only the code is enough to succeed, which shows that the other fields were
            // really kept and not just displayed.
            in<QLineEdit>(again, QStringLiteral("taskCode"))->setText(QStringLiteral("9001"));
            click(again, QStringLiteral("confirmTask"));
        });
        // Pressed after the inner action is armed. The press closes this dialog, and the armed
        // action then waits for the one that takes its place.
        click(dialog, QStringLiteral("confirmTask"));
    });
    page->openTaskDialog();
    flush();
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT length(procedures) FROM covered_task_catalog "
                                          "WHERE code = '9001'"))
                  .toInt(),
              7000);
}

TEST_F(WorkforcePagesTest, EditingADayOfTheWeek)
{
    AdminConfigurationPage *page = configurationPage();
    // Saturday becomes a working day with the fallback times.
    whenModal([](QWidget *dialog) {
        // Only the switch is touched. The button still reads --:-- because no time was chosen, and
        // the fallback 07:00 to 16:30 is filled in when the day is saved.
        in<QCheckBox>(dialog, QStringLiteral("workingSwitch"))->setChecked(true);
        EXPECT_EQ(in<QPushButton>(dialog, QStringLiteral("startButton"))->text(),
                  QStringLiteral("INICIO --:--"));
        click(dialog, QStringLiteral("saveWorkDay"));
    });
    page->editWorkDay(6);
    flush();
    EXPECT_EQ(in<QLabel>(page, QStringLiteral("workDayHours6"))->text(),
              QStringLiteral("07:00 – 16:30"));

    // A break with only its start is refused; the row keeps its hours. The
    // empty break start opens the picker at 07:00 with the break help text.
    whenModal([](QWidget *dialog) {
        in<QCheckBox>(dialog, QStringLiteral("breakSwitch"))->setChecked(true);
        // The time picker opens on top of the day dialog, so its action is armed here, before the
        // press on breakStartButton that blocks in it.
        whenModal([dialog](QWidget *picker) {
            EXPECT_EQ(in<QLabel>(picker, QStringLiteral("timePickerHelp"))->text(),
                      QStringLiteral("HORARIO DE DESCANSO"));
            auto *hour = in<QSpinBox>(picker, QStringLiteral("timePickerHour"));
            EXPECT_EQ(hour->value(), 7);
            // Setting the start alone leaves the break without an end, which is the half-filled
            // state that saving must refuse.
            hour->setValue(12);
            click(picker, QStringLiteral("timePickerOk"));
            // This action still runs inside the picker's event loop, so the save press is left to
            // a later turn, after the picker has closed. Naming the dialog as context drops the
            // call if the dialog is destroyed first.
            QTimer::singleShot(0, dialog, [dialog] { click(dialog, QStringLiteral("saveWorkDay")); });
        });
        click(dialog, QStringLiteral("breakStartButton"));
    });
    page->editWorkDay(1);
    flush();
    EXPECT_EQ(snackText(page),
              QStringLiteral("DEFINE COMPLETAS LAS HORAS DE INICIO Y FIN DEL DESCANSO."));
    // The refusal concerns the whole day: the valid working hours are not written without the
    // break either, and the row stays as it was.
    EXPECT_EQ(in<QLabel>(page, QStringLiteral("workDayHours1"))->text(),
              QStringLiteral("07:00 – 16:30"));

    // Switching a working day off clears its hours.
    whenModal([](QWidget *dialog) {
        in<QCheckBox>(dialog, QStringLiteral("workingSwitch"))->setChecked(false);
        // Off and on again within one dialog keeps the times, as the start button still reads
        // 07:00. They are given up only when the day is saved with the switch off.
        in<QCheckBox>(dialog, QStringLiteral("workingSwitch"))->setChecked(true);
        EXPECT_EQ(in<QPushButton>(dialog, QStringLiteral("startButton"))->text(),
                  QStringLiteral("INICIO 07:00"));
        in<QCheckBox>(dialog, QStringLiteral("workingSwitch"))->setChecked(false);
        click(dialog, QStringLiteral("saveWorkDay"));
    });
    page->editWorkDay(2);
    flush();
    EXPECT_EQ(in<QLabel>(page, QStringLiteral("workDayHours2"))->text(),
              QStringLiteral("NO LABORABLE"));
}

// Builds a sheet with a title row and the given number of tasks. Builder rows count from 0 while
// messages count as Excel does, so task i sits in builder row i + 1 and in "fila" i + 2. With 30
// rows the codes run from 5000 to 5029, and callers add their own cases from builder row 31 on.
XlsxBuilder taskBook(int rows, int firstCode = 5000)
{
    XlsxBuilder book;
    book.sheet(QStringLiteral("Tareas"))
        .row(0, {QStringLiteral("Código"), QStringLiteral("Nombre de la tarea"),
                 QStringLiteral("Descripción")});
    for (int i = 0; i < rows; ++i)
        book.row(i + 1, {QString::number(firstCode + i), QStringLiteral("Tarea %1").arg(i),
                         QStringLiteral("Descripción %1").arg(i)});
    return book;
}

TEST_F(WorkforcePagesTest, CatalogImportPreviewsAppliesAndReportsFailures)
{
    AdminConfigurationPage *page = configurationPage();
    XlsxBuilder book = taskBook(30);
    // Builder row 31 is reported as fila 32. Its code 5000 was already used by the first task of
    // the same sheet.
    book.row(31, {QStringLiteral("5000"), QStringLiteral("Repetida"), QString()}); // reader refuses
    // The name has 220 + 1 = 221 characters, one over the limit. The reader lets it through, so
    // this row fails only when it is written.
    book.row(32, {QStringLiteral("5100"), QString(220, QLatin1Char('n')) + QStringLiteral("x"),
                  QString()}); // the store refuses the long name
    *m_file = workbook(book.bytes());

    // Cancelling the preview writes nothing and enables the button again.
    whenModal([](QWidget *dialog) {
        EXPECT_EQ(dialog->objectName(), QStringLiteral("importPreviewDialog"));
        // The preview stops at 25 rows of three columns, 75 cells, and says so in a note, although
        // more rows are going to be imported.
        EXPECT_EQ(dialog->findChildren<QLabel *>(QStringLiteral("previewCell")).size(), 25 * 3);
        EXPECT_NE(dialog->findChild<QLabel *>(QStringLiteral("previewLimitNote")), nullptr);
        // Just one row is announced as skipped. The overlong name is not known to fail at this
        // point, because the store has not seen it yet.
        EXPECT_TRUE(shownLabels(dialog, QStringLiteral("previewIntro"))
                        .contains(QStringLiteral("SE OMITIRÁN 1 FILA(S)")));
        click(dialog, QStringLiteral("cancelImport"));
    });
    page->importExcel();
    auto *button = in<QPushButton>(page, QStringLiteral("importCatalogButton"));
    // importExcel returns before the workbook has been read, and the disabled button prevents a
    // second import in the meantime.
    EXPECT_FALSE(button->isEnabled()); // while the workbook is read
    // The preview opens during this wait, so the action armed above runs here and not inside
    // importExcel.
    EXPECT_TRUE(waitUntil([page] { return !page->isImporting(); }, 10000));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(liveTasks(), 92);

    // Importing: 31 rows created, the reader's refusal listed before the store's.
    QStringList failureLines;
    // Two dialogs follow one another: the preview is confirmed, then the report of failures
    // appears. The action for the report is armed before the confirming press, and the list is
    // captured by reference because it is read after the wait.
    whenModal([&failureLines](QWidget *dialog) {
        whenModal([&failureLines](QWidget *report) {
            failureLines = in<QLabel>(report, QStringLiteral("notImportedText"))
                               ->text()
                               .split(QStringLiteral("\n\n"));
            click(report, QStringLiteral("closeNotImported"));
        });
        click(dialog, QStringLiteral("confirmImport"));
    });
    page->importExcel();
    EXPECT_TRUE(waitUntil([page] { return !page->isImporting(); }, 10000));
    // The sheet has 32 data rows. The reader drops one, 31 reach the store, which refuses the
    // overlong name, and 30 are created: 92 + 30 = 122.
    EXPECT_EQ(liveTasks(), 92 + 30);
    EXPECT_EQ(snackText(page),
              QStringLiteral("TAREAS CREADAS: 30 · ACTUALIZADAS: 0 · NO IMPORTADAS: 2."));
    // One entry per refused row, separated by blank lines. The store's entry also carries the task
    // code, while the reader's names just the row and the reason.
    EXPECT_EQ(failureLines,
              (QStringList{QStringLiteral("Tareas, fila 32: código repetido en el archivo: 5000."),
                           QStringLiteral("Tareas, fila 33 · 5100: EL NOMBRE NO PUEDE SUPERAR 220 "
                                          "CARACTERES.")}));

    // A second run updates every row.
    *m_file = workbook(taskBook(30).bytes());
    // With nothing refused no report opens, so a single action is enough. The codes 5000 to 5029
    // exist by now, so the rows count as updates and the total stays at 122.
    whenModal([](QWidget *dialog) { click(dialog, QStringLiteral("confirmImport")); });
    page->importExcel();
    EXPECT_TRUE(waitUntil([page] { return !page->isImporting(); }, 10000));
    EXPECT_EQ(snackText(page),
              QStringLiteral("TAREAS CREADAS: 0 · ACTUALIZADAS: 30 · NO IMPORTADAS: 0."));
    EXPECT_EQ(liveTasks(), 92 + 30);
}

// A sheet of codes and names only must not blank the texts of the tasks it
// updates; a text column that is present clears the texts of its empty cells.
TEST_F(WorkforcePagesTest, CatalogImportKeepsTheTextsOfColumnsTheWorkbookLacks)
{
    AdminConfigurationPage *page = configurationPage();
    // Reads the four texts of task 0001 in the order that the expected lists below use.
    const auto texts = [this] {
        const Row row = sql().queryOne(
            QStringLiteral("SELECT name, description, procedures, knowledge FROM "
                           "covered_task_catalog WHERE branch_id = ? AND code = '0001' AND "
                           "deleted_at IS NULL"),
            {m_branchId});
        return QStringList{row.text(QStringLiteral("name")), row.text(QStringLiteral("description")),
                           row.text(QStringLiteral("procedures")),
                           row.text(QStringLiteral("knowledge"))};
    };
    const QStringList base = texts();
    // The base texts must not be empty, or a blanked column could not be told from a kept one.
    ASSERT_FALSE(base.at(1).isEmpty());
    ASSERT_FALSE(base.at(2).isEmpty());
    ASSERT_FALSE(base.at(3).isEmpty());

    struct Case
    {
        const char *label;
        QStringList titles;
        QStringList cells;
        QStringList expected; // name, description, procedures, knowledge
    };
    // The cases run one after the other on the same task, so order matters. The first must leave
    // all three texts alone, and the second then clears the description while procedures and
    // knowledge still equal the base. COD is accepted as a title for the code column.
    const QList<Case> cases = {
        {"code and name only", {"COD", "NOMBRE"}, {"1", "Nombre nuevo"},
         {"NOMBRE NUEVO", base.at(1), base.at(2), base.at(3)}},
        {"an empty description cell", {"COD", "NOMBRE", "DESCRIPCIÓN"}, {"1", "Otro", ""},
         {"OTRO", "", base.at(2), base.at(3)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        XlsxBuilder book;
        // Code "1" meets the seeded task 0001, so each import counts one update and creates
        // nothing.
        book.sheet(QStringLiteral("Tareas")).row(0, c.titles).row(1, c.cells);
        *m_file = workbook(book.bytes());
        whenModal([](QWidget *dialog) { click(dialog, QStringLiteral("confirmImport")); });
        page->importExcel();
        EXPECT_TRUE(waitUntil([page] { return !page->isImporting(); }, 10000));
        EXPECT_EQ(snackText(page),
                  QStringLiteral("TAREAS CREADAS: 0 · ACTUALIZADAS: 1 · NO IMPORTADAS: 0."));
        EXPECT_EQ(texts(), c.expected);
    }
}

TEST_F(WorkforcePagesTest, CatalogImportFailures)
{
    AdminConfigurationPage *page = configurationPage();
    struct Case
    {
        const char *label;
        QByteArray bytes;
        QString message;
    };
    // Has a title row, but neither title is recognised, so no table is found.
    XlsxBuilder noTable;
    noTable.sheet(QStringLiteral("H")).row(0, {QStringLiteral("a"), QStringLiteral("b")});
    XlsxBuilder noNames;
    noNames.sheet(QStringLiteral("H")).row(0, {QStringLiteral("Código"), QStringLiteral("Tarea")});
    // Five rows with a code and no name. The expected message lists fila 2 to fila 5, so the error
    // text stops after four rows and leaves out the fifth.
    for (int i = 1; i <= 5; ++i)
        noNames.row(i, {QString::number(i), QString()});
    const QList<Case> cases = {
        {"no table", noTable.bytes(),
         "NO SE PUDO IMPORTAR EL EXCEL: NO SE ENCONTRÓ UNA TABLA CON LAS COLUMNAS CÓDIGO Y NOMBRE "
         "DE LA TAREA."},
        {"no names", noNames.bytes(),
         "NO SE PUDO IMPORTAR EL EXCEL: H, fila 2: falta CÓDIGO o NOMBRE DE LA TAREA.\nH, fila 3: "
         "falta CÓDIGO o NOMBRE DE LA TAREA.\nH, fila 4: falta CÓDIGO o NOMBRE DE LA TAREA.\nH, "
         "fila 5: falta CÓDIGO o NOMBRE DE LA TAREA."},
        {"not a workbook", QByteArray("texto"),
         "NO SE PUDO IMPORTAR EL EXCEL: El archivo no es un libro de Excel (.xlsx) válido."},
        {"empty file", QByteArray(), "NO SE PUDO IMPORTAR EL EXCEL: NO SE PUDO LEER EL ARCHIVO EXCEL."},
    };
    // No modal action is armed, because these workbooks fail before a preview could open. The
    // reason is shown in the snack bar and the importing flag must drop in this case too.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        *m_file = workbook(c.bytes);
        page->importExcel();
        EXPECT_TRUE(waitUntil([page] { return !page->isImporting(); }, 10000));
        EXPECT_EQ(snackText(page), c.message);
    }
    // None of the failed files may leave anything behind in the catalog.
    EXPECT_EQ(liveTasks(), 92);
}

// --- Workers page ----------------------------------------------------------------

TEST_F(WorkforcePagesTest, WorkersListFilterAndRetiredLast)
{
    const QString ana = makeWorker(QStringLiteral("1017"), m_roleId, false, QStringLiteral("Ana Pérez"));
    const QString beto = makeWorker(QStringLiteral("2020"), m_roleId, false, QStringLiteral("Beto Ruiz"));
    store().setCurrentUser(m_admin);
    // Ana would come first by name, so finding her last below shows that retired workers are
    // sorted after the active ones.
    store().workers().retireWorker(ana, QString());
    WorkersPage *page = workersPage();
    // Reads the list the page means to show, after search and retired filter, independent of how
    // many cards have been built.
    const auto names = [page] {
        QStringList list;
        for (const WorkerDetails &w : page->shownWorkers())
            list.append(w.fullName);
        return list;
    };
    EXPECT_EQ(names(), (QStringList{"BETO RUIZ", "ANA PÉREZ"}));
    const QList<SafetyHelmetIcon *> helmets =
        page->findChildren<SafetyHelmetIcon *>(QStringLiteral("workerHelmet"));
    ASSERT_EQ(helmets.size(), 2);
    // The icons come in the order of the list: index 1 belongs to the retired worker and is drawn
    // in grey, while the active worker at index 0 keeps another contour colour.
    EXPECT_EQ(helmets.at(1)->painter().contour(), QColor(0x8B, 0x96, 0xA3));
    EXPECT_EQ(helmets.at(0)->painter().contour(), QColor(0x11, 0x22, 0x33));

    // Retired workers are shown when the page opens, and clearing the box takes them out.
    in<QCheckBox>(page, QStringLiteral("showRetired"))->setChecked(false);
    EXPECT_EQ(names(), QStringList{"BETO RUIZ"});
    in<QCheckBox>(page, QStringLiteral("showRetired"))->setChecked(true);
    // Matches the role name Soldador regardless of case, and both workers have that role.
    QTest::keyClicks(in<QLineEdit>(page, QStringLiteral("workerSearch")), QStringLiteral("soldA"));
    EXPECT_EQ(names(), (QStringList{"BETO RUIZ", "ANA PÉREZ"}));
    // A part of the identity number is enough: 101 is found in 1017 but not in 2020.
    in<QLineEdit>(page, QStringLiteral("workerSearch"))->setText(QStringLiteral("101"));
    EXPECT_EQ(names(), QStringList{"ANA PÉREZ"});

    // Menus by state.
    in<QLineEdit>(page, QStringLiteral("workerSearch"))->clear();
    // shownWorkers can be read at once, but the menus belong to the cards, so the event loop gets
    // a turn before they are collected.
    flush();
    QStringList menus;
    for (QMenu *menu : page->findChildren<QMenu *>(QStringLiteral("workerMenu"))) {
        QStringList entries;
        for (QAction *action : menu->actions())
            entries.append(action->text());
        menus.append(entries.join(QLatin1Char(',')));
    }
    // For a retired worker only the record can be opened; resetting the password and retiring are
    // offered to the active one alone.
    EXPECT_EQ(menus, (QStringList{"EDITAR FICHA,RESTABLECER CONTRASEÑA,RETIRAR TRABAJADOR",
                                  "EDITAR FICHA"}));
    Q_UNUSED(beto);
}

// A worker's card has rounded corners like every other card: its corner
// pixel is the page's ground, its side the card's border and white inside.
TEST_F(WorkforcePagesTest, WorkerCardsHaveRoundedCorners)
{
    makeWorker(QStringLiteral("3030"), m_roleId, false, QStringLiteral("Carla Díaz"));
    store().setCurrentUser(m_admin);
    WorkersPage *page = workersPage();
    flush();
    auto *card = page->findChild<QFrame *>(QStringLiteral("workerCard"));
    ASSERT_NE(card, nullptr);
    // The card's parent is grabbed instead of the card, so pixels just outside the card are in the
    // same picture and can be compared.
    QWidget *ground = card->parentWidget();
    const QImage shot = ground->grab().toImage();
    const QPoint origin = card->mapTo(ground, QPoint(0, 0));
    // One pixel in from the corner lies outside the rounding and must match the ground 2 pixels
    // left of the card's edge at half height. With a square corner this pixel would belong to the
    // card.
    const QRgb corner = shot.pixel(origin + QPoint(1, 1));
    const QRgb outside = shot.pixel(origin + QPoint(-2, card->height() / 2));
    // Three pixels below the top edge at mid-width is past the border and above the content, so it
    // shows the card's own fill.
    const QRgb inside = shot.pixel(origin + QPoint(card->width() / 2, 3));
    EXPECT_EQ(QColor(corner), QColor(outside));
    EXPECT_EQ(QColor(inside), QColor(Qt::white));
}

TEST_F(WorkforcePagesTest, ResetThenSignInWithTheIdentity)
{
    const QString ana = makeWorker(QStringLiteral("1017"), m_roleId);
    store().setCurrentUser(m_admin);
    // Overwrites the hash with a value no password matches, so the sign-in below can succeed only
    // through the reset.
    sql().execute(QStringLiteral("UPDATE users SET password_hash = 'x' WHERE id = ?"), {ana});
    WorkersPage *page = workersPage();
    whenModal([](QWidget *dialog) { click(dialog, QStringLiteral("confirmReset")); });
    page->resetPassword(page->workers().at(0));
    EXPECT_EQ(snackText(page), QStringLiteral("CONTRASEÑA RESTABLECIDA."));
    // After a reset both user name and password are the identity number, here 1017, and the
    // account is marked so that the password has to be changed.
    const std::optional<AppUser> signedIn =
        store().auth().authenticate(QStringLiteral("1017"), QStringLiteral("1017"));
    ASSERT_TRUE(signedIn.has_value());
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT must_change_password FROM users WHERE id = ?"),
                           {ana})
                  .toInt(),
              1);
}

TEST_F(WorkforcePagesTest, RetireAndAFailedRetireShowsTheMessage)
{
    const QString ana = makeWorker(QStringLiteral("1017"), m_roleId);
    store().setCurrentUser(m_admin);
    WorkersPage *page = workersPage();
    // The reason is typed into the dialog before confirming; further down the same dialog is
    // confirmed with the reason left empty.
    whenModal([](QWidget *dialog) {
        QTest::keyClicks(in<QPlainTextEdit>(dialog, QStringLiteral("retireReason")),
                         QStringLiteral("renuncia"));
        click(dialog, QStringLiteral("confirmRetire"));
    });
    page->retire(page->workers().at(0));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT is_active FROM users WHERE id = ?"), {ana}).toInt(),
              0);
    EXPECT_EQ(m_changes, 1);

    // Someone without rights: the store refuses and the page says so.
    const QString beto = makeWorker(QStringLiteral("2020"), m_roleId);
    // The page was built for the admin and keeps that user, while the store now acts for someone
    // without the role. The refusal therefore has to come from the store, and the page must pass
    // its message on.
    AppUser outsider = m_admin;
    outsider.id = QStringLiteral("otro");
    outsider.role = QStringLiteral("WORKER");
    store().setCurrentUser(outsider);
    // Beto was added after the page had read its list, so he is found in workers() only after a
    // reload.
    page->reload();
    WorkerDetails target;
    for (const WorkerDetails &w : page->workers())
        if (w.id == beto)
            target = w;
    whenModal([](QWidget *dialog) { click(dialog, QStringLiteral("confirmRetire")); });
    page->retire(target);
    EXPECT_EQ(snackText(page),
              QStringLiteral("NO TIENES PERMISO PARA GESTIONAR EL PERSONAL DE ESTA SUCURSAL."));
    // The refused call must leave the account active.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT is_active FROM users WHERE id = ?"), {beto}).toInt(),
              1);
}

TEST_F(WorkforcePagesTest, TwoObservationsAttendedInARow)
{
    const QString ana = makeWorker(QStringLiteral("1017"), m_roleId);
    // The observations are added in the worker's own name, and the admin is signed in again before
    // the page counts them.
    store().setCurrentUser(userById(ana));
    store().workers().addWorkerObservation(ana, QStringLiteral("Mi dirección cambió"));
    store().workers().addWorkerObservation(ana, QStringLiteral("Mi EPS es otra"));
    store().setCurrentUser(m_admin);
    WorkersPage *page = workersPage();
    EXPECT_EQ(in<QPushButton>(page, QStringLiteral("observationsButton"))->text(),
              QStringLiteral("OBSERVACIONES (2)"));

    whenModal([](QWidget *inbox) {
        // Answers the first open observation and calls next when done. The answer dialog opens
        // inside the mouse click, so its action is armed before the button is looked up and
        // pressed.
        auto attendFirst = [inbox](const QString &response, std::function<void()> next) {
            whenModal([response, next](QWidget *answer) {
                QTest::keyClicks(in<QPlainTextEdit>(answer, QStringLiteral("observationResponse")),
                                 response);
                click(answer, QStringLiteral("confirmAttend"));
                // The short delay lets the answer dialog close and the inbox refresh its list
                // before the next step looks for buttons.
                QTimer::singleShot(20, next);
            });
            // Looked up anew in each round, because an attended observation loses its button. The
            // first button of the second round is thus the other observation.
            auto buttons = inbox->findChildren<QPushButton *>(QStringLiteral("attendObservation"));
            ASSERT_FALSE(buttons.isEmpty());
            QTest::mouseClick(buttons.first(), Qt::LeftButton);
        };
        // These steps run from timers after the outer action has returned, so attendFirst is
        // captured by copy. The inbox pointer stays valid because the last step is the one that
        // closes the inbox.
        attendFirst(QStringLiteral("listo"), [inbox, attendFirst] {
            // An empty response is allowed. The status then reads ATENDIDA alone, while the first
            // one carries its answer in capitals.
            attendFirst(QString(), [inbox] {
                EXPECT_TRUE(
                    inbox->findChildren<QPushButton *>(QStringLiteral("attendObservation")).isEmpty());
                QStringList states;
                for (QLabel *label : inbox->findChildren<QLabel *>(QStringLiteral("observationStatus")))
                    states.append(label->text());
                // Sorted, so the check does not depend on the order in which the inbox lists them.
                states.sort();
                EXPECT_EQ(states, (QStringList{"ATENDIDA", "ATENDIDA · LISTO"}));
                click(inbox, QStringLiteral("closeObservations"));
            });
        });
    });
    // Blocks until closeObservations is pressed at the end of the chain, so the counts below see
    // both answers.
    page->showObservations();
    flush();
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM worker_observations "
                                          "WHERE status = 'ATTENDED'"))
                  .toInt(),
              2);
    EXPECT_EQ(in<QPushButton>(page, QStringLiteral("observationsButton"))->text(),
              QStringLiteral("OBSERVACIONES (0)"));
}

// Builds a staff list with identities from 7000 upwards. Person i stands in builder row i + 1,
// which messages call fila i + 2. The first has the role in small letters, to be matched with the
// fixture's Soldador, and the others have a role the fixture does not create.
XlsxBuilder peopleBook(int rows)
{
    XlsxBuilder book;
    book.sheet(QStringLiteral("Personal"))
        .row(0, {QStringLiteral("Nombre"), QStringLiteral("Cédula"), QStringLiteral("Cargo")});
    for (int i = 0; i < rows; ++i)
        book.row(i + 1, {QStringLiteral("Persona %1").arg(i), QString::number(7000 + i),
                         i == 0 ? QStringLiteral("soldador") : QStringLiteral("Ayudante")});
    return book;
}

TEST_F(WorkforcePagesTest, QuickImportOfWorkers)
{
    makeWorker(QStringLiteral("7001"), m_roleId); // already a user: refused by the store
    store().setCurrentUser(m_admin);
    WorkersPage *page = workersPage();
    XlsxBuilder book = peopleBook(45);
    // Builder row 46 is fila 47. It repeats 7002 from the same sheet, so the reader refuses it; it
    // also shows that a row may lack the role cell.
    book.row(46, {QStringLiteral("Repetido"), QStringLiteral("7002")});
    *m_file = workbook(book.bytes());

    whenModal([](QWidget *dialog) {
        // The staff preview shows up to 30 rows of three columns, 90 cells, and notes that there
        // are more.
        EXPECT_EQ(dialog->findChildren<QLabel *>(QStringLiteral("previewCell")).size(), 30 * 3);
        EXPECT_NE(dialog->findChild<QLabel *>(QStringLiteral("previewLimitNote")), nullptr);
        click(dialog, QStringLiteral("cancelImport"));
    });
    page->quickAdd();
    // quickAdd returns while the file is still being read, and the button shows that state in its
    // text.
    EXPECT_EQ(in<QPushButton>(page, QStringLiteral("quickImportButton"))->text(),
              QStringLiteral("LEYENDO EXCEL…"));
    EXPECT_TRUE(waitUntil([page] { return !page->isQuickImporting(); }, 10000));
    // Only the worker made at the start of the test is there, so cancelling has created nobody.
    EXPECT_EQ(page->workers().size(), 1);

    QStringList lines;
    whenModal([&lines](QWidget *dialog) {
        whenModal([&lines](QWidget *report) {
            lines = in<QLabel>(report, QStringLiteral("notImportedText"))->text().split(
                QStringLiteral("\n\n"));
            click(report, QStringLiteral("closeNotImported"));
        });
        click(dialog, QStringLiteral("confirmImport"));
    });
    page->quickAdd();
    EXPECT_TRUE(waitUntil([page] { return !page->isQuickImporting(); }, 20000));
    // Of 45 distinct people, 7001 already exists and is refused, which leaves 44 new workers
    // beside the first one.
    EXPECT_EQ(page->workers().size(), 1 + 44);
    // Refusals of the reader come before those of the store, so fila 47 is listed ahead of fila 3.
    // Identity 7001 belongs to person 1, in builder row 2 and thus fila 3.
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("Personal, fila 47: Cédula repetida en el archivo: 7002."),
                         QStringLiteral("Personal, fila 3 · 7001: Bad state: YA EXISTE UN USUARIO "
                                        "CON ESA CÉDULA."),
                     }));
    EXPECT_EQ(snackText(page), QStringLiteral("IMPORTADOS: 44 · NO IMPORTADOS: 2. USUARIO Y "
                                              "CONTRASEÑA TEMPORAL: CÉDULA."));
    // The role named in another letter case is linked.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT job_role_id FROM users WHERE username = '7000'"))
                  .toString(),
              m_roleId);

    // A list without the name and identity titles.
    XlsxBuilder none;
    none.sheet(QStringLiteral("H")).row(0, {QStringLiteral("x")});
    *m_file = workbook(none.bytes());
    page->quickAdd();
    EXPECT_TRUE(waitUntil([page] { return !page->isQuickImporting(); }, 10000));
    // No row with usable titles is an error for the whole file, reported in the snack bar with no
    // preview to confirm.
    EXPECT_EQ(snackText(page), QStringLiteral("NO SE PUDO IMPORTAR EL EXCEL: Bad state: NO SE "
                                              "ENCONTRARON FILAS CON ENCABEZADOS NOMBRE Y CÉDULA."));
}

// --- Worker form ------------------------------------------------------------------

TEST_F(WorkforcePagesTest, FormRequiresNameIdentityAndRole)
{
    WorkerFormPage *form = show(new WorkerFormPage(m_branchId, std::nullopt));
    in<QLineEdit>(form, QStringLiteral("workerFullName"))->setText(QStringLiteral("ana"));
    // An identity of blanks counts as missing. The same message covers all three fields, so the
    // second attempt still gets refused for the role alone.
    in<QLineEdit>(form, QStringLiteral("workerIdentity"))->setText(QStringLiteral("   "));
    EXPECT_FALSE(form->save());
    EXPECT_EQ(form->errorText(), QStringLiteral("Nombre, cédula y cargo son obligatorios."));
    in<QLineEdit>(form, QStringLiteral("workerIdentity"))->setText(QStringLiteral("3030"));
    EXPECT_FALSE(form->save()); // no role yet
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM users WHERE username = '3030'"))
                  .toInt(),
              0);
}

// Side by side, CARGO sits level with CÉDULA (whose note makes its column
// taller): the captions at one height, the fields at one height.
TEST_F(WorkforcePagesTest, PairedFieldsStartLevel)
{
    for (const int width : {1366, 960}) {
        WorkerFormPage *form = show(new WorkerFormPage(m_branchId, std::nullopt), QSize(width, 800));
        // The style sheet is set on the form itself, because paddings and heights from the theme
        // affect where the fields start.
        form->setStyleSheet(theme::styleSheet());
        flush();
        QWidget *identity = in<QLineEdit>(form, QStringLiteral("workerIdentity"));
        QWidget *role = in<QWidget>(form, QStringLiteral("workerRole"));
        auto caption = [form](const QString &text) -> QWidget * {
            // Captions are found by their text, as the test has no object name for them.
            for (QLabel *label : form->findChildren<QLabel *>())
                if (label->text() == text)
                    return label;
            return nullptr;
        };
        QWidget *identityCaption = caption(QStringLiteral("CÉDULA *"));
        QWidget *roleCaption = caption(QStringLiteral("CARGO *"));
        ASSERT_TRUE(identityCaption && roleCaption);
        // The captions and fields may sit in different parents, so their positions are compared in
        // the form's coordinates.
        const auto top = [form](QWidget *w) { return w->mapTo(form, QPoint()).y(); };
        SCOPED_TRACE(width);
        EXPECT_EQ(top(roleCaption), top(identityCaption));
        EXPECT_EQ(top(role), top(identity));
    }
}

// Choice chips are filled while chosen. Sex and blood type keep their one
// choice on a second tap; licence categories are several and a second tap
// takes one back.
TEST_F(WorkforcePagesTest, ChoiceChipsShowTheChoiceAndASecondTapKeepsASingleOne)
{
    WorkerFormPage *form = show(new WorkerFormPage(m_branchId, std::nullopt));
    form->setStyleSheet(theme::styleSheet());
    in<QCheckBox>(form, QStringLiteral("driverSwitch"))->setChecked(true);
    flush();
    // Sex and blood type chips have a name of their own and pass an empty option. Driver chips
    // share one name and are told apart by their "option" property, with hidden chips skipped.
    const auto chip = [form](const QString &name, const QString &option) -> QPushButton * {
        if (option.isEmpty())
            return in<QPushButton>(form, name);
        for (QPushButton *each : form->findChildren<QPushButton *>(name))
            if (each->property("option").toString() == option && each->isVisible())
                return each;
        return nullptr;
    };
    // The chip's ground beside its text.
    const auto ground = [](QPushButton *button) {
        // Five pixels from the left at half height lies beside the text, so the pixel shows the
        // fill and not a letter.
        return button->grab().toImage().pixelColor(5, button->height() / 2).rgb();
    };
    struct Case
    {
        QString name, option, other;
        bool keptOnSecondTap;
    };
    const QList<Case> cases = {
        {QStringLiteral("sexChipMujer"), QString(), QStringLiteral("sexChipHombre"), true},
        {QStringLiteral("bloodChipO+"), QString(), QStringLiteral("bloodChipA-"), true},
        {QStringLiteral("driverChip"), QStringLiteral("B1"), QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QPushButton *button = chip(c.name, c.option);
        ASSERT_NE(button, nullptr);
        // Taken before the first click, so the filled colour is compared with how this very chip
        // looked when not chosen.
        const QRgb unchosen = ground(button);
        QTest::mouseClick(button, Qt::LeftButton);
        flush();
        EXPECT_TRUE(button->isChecked());
        EXPECT_EQ(ground(button), theme::primary.rgb());
        EXPECT_NE(ground(button), unchosen);
        // For groups with one choice, a neighbouring chip must stay unfilled, which shows that the
        // fill follows the choice and not the group.
        if (!c.other.isEmpty())
            EXPECT_NE(ground(chip(c.other, QString())), theme::primary.rgb());
        QTest::mouseClick(button, Qt::LeftButton);
        flush();
        EXPECT_EQ(button->isChecked(), c.keptOnSecondTap);
        // Compares two truths: the chip is filled exactly when it is expected to be still chosen.
        // Mujer stays filled after the second click, and B1 goes back to unfilled.
        EXPECT_EQ(ground(button) == theme::primary.rgb(), c.keptOnSecondTap);
    }

    in<QLineEdit>(form, QStringLiteral("workerFullName"))->setText(QStringLiteral("ana gil"));
    in<QLineEdit>(form, QStringLiteral("workerIdentity"))->setText(QStringLiteral("6060"));
    form->selectRole(m_roleId);
    // Switched off before saving, since the driver group would otherwise demand a category and a
    // certificate.
    in<QCheckBox>(form, QStringLiteral("driverSwitch"))->setChecked(false);
    flush();
    ASSERT_TRUE(form->save()) << form->errorText().toStdString();
    const Row stored =
        sql().queryOne(QStringLiteral("SELECT sex, blood_type FROM users WHERE username = '6060'"));
    // The choices survived the second tap down to the table, not just on screen.
    EXPECT_EQ(stored.text(QStringLiteral("sex")), QStringLiteral("Mujer"));
    EXPECT_EQ(stored.text(QStringLiteral("blood_type")), QStringLiteral("O+"));
}

TEST_F(WorkforcePagesTest, AFailedTaskStepLeavesNoWorkerAndTheNextPressSucceeds)
{
    // The configuration page is not opened in this test, so the catalog has to be seeded by hand
    // before the form reads it.
    store().coveredTasks().ensureDefaultCoveredTaskCatalog(m_branchId);
    WorkerFormPage *form = show(new WorkerFormPage(m_branchId, std::nullopt));
    int saved = 0;
    // Counts the form's saved signal, which has to stay silent for the failed attempt and come
    // once for the successful one.
    QObject::connect(form, &WorkerFormPage::saved, [&saved] { ++saved; });
    in<QLineEdit>(form, QStringLiteral("workerFullName"))->setText(QStringLiteral("ana gil"));
    in<QLineEdit>(form, QStringLiteral("workerIdentity"))->setText(QStringLiteral("3030"));
    form->selectRole(m_roleId);
    const QString valve = store()
                              .coveredTasks()
                              .taskIdsForCatalogCodes(m_branchId, {QStringLiteral("0301")})
                              .values()
                              .value(0);
    // The task is retired elsewhere after the form read the catalog.
    form->setCoveredTaskIds({valve});
    store().coveredTasks().deleteCoveredTaskCatalogItem(valve);
    EXPECT_FALSE(form->save());
    EXPECT_EQ(form->errorText(),
              QStringLiteral("HAY TAREAS SELECCIONADAS QUE YA NO ESTÁN DISPONIBLES."));
    // The user and the employment link are looked up separately, because a save that is not undone
    // as a whole could leave either of them behind.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM users WHERE username = '3030'"))
                  .toInt(),
              0);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM employment_links el JOIN users u "
                                          "ON u.id = el.user_id WHERE u.username = '3030'"))
                  .toInt(),
              0);

    const QString other = store()
                              .coveredTasks()
                              .taskIdsForCatalogCodes(m_branchId, {QStringLiteral("0311")})
                              .values()
                              .value(0);
    form->setCoveredTaskIds({other});
    // The same form and the same identity 3030 work on the second press, which would fail if the
    // first attempt had left a user.
    EXPECT_TRUE(form->save());
    EXPECT_EQ(saved, 1);
    const QString id =
        sql().scalar(QStringLiteral("SELECT id FROM users WHERE username = '3030'")).toString();
    EXPECT_EQ(store().coveredTasks().getWorkerCoveredTaskIds(id), QSet<QString>{other});
}

TEST_F(WorkforcePagesTest, CoveredTasksDialogKeepsHiddenSelections)
{
    store().coveredTasks().ensureDefaultCoveredTaskCatalog(m_branchId);
    WorkerFormPage *form = show(new WorkerFormPage(m_branchId, std::nullopt));
    whenModal([](QWidget *dialog) {
        auto *list = in<QListWidget>(dialog, QStringLiteral("coveredTasksList"));
        // Checked in the full list, then hidden by the search below. The dialog must remember it
        // although its row is gone.
        list->item(0)->setCheckState(Qt::Checked);
        // Blanks around the search text are ignored. The list is refilled with the matches, so
        // item(0) now stands for task 0301 and not for the row checked before.
        in<QLineEdit>(dialog, QStringLiteral("coveredTasksSearch"))->setText(QStringLiteral(" 0301 "));
        EXPECT_EQ(list->count(), 1);
        list->item(0)->setCheckState(Qt::Checked);
        EXPECT_EQ(in<QLabel>(dialog, QStringLiteral("coveredTasksCount"))->text(),
                  QStringLiteral("2 TAREAS SELECCIONADAS"));
        // Saving happens while no row is visible at all, so the two selections must come from the
        // dialog's own memory and not from the listed rows.
        in<QLineEdit>(dialog, QStringLiteral("coveredTasksSearch"))->setText(QStringLiteral("zzz"));
        EXPECT_FALSE(in<QLabel>(dialog, QStringLiteral("coveredTasksNone"))->isHidden());
        click(dialog, QStringLiteral("saveCoveredTasks"));
    });
    form->pickCoveredTasks();
    EXPECT_EQ(form->coveredTaskIds().size(), 2);
    whenModal([](QWidget *dialog) {
        // A further task is checked and the dialog cancelled, so the form has to keep its earlier
        // set of two.
        in<QListWidget>(dialog, QStringLiteral("coveredTasksList"))->item(5)->setCheckState(Qt::Checked);
        click(dialog, QStringLiteral("cancelCoveredTasks"));
    });
    form->pickCoveredTasks();
    EXPECT_EQ(form->coveredTaskIds().size(), 2);
}

// --- Worker form: certificates, qualifications and the one-transaction save -----------

// A small PDF file in the test folder.
QString pdfFile(const QString &folder, const QString &name)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // Just the PDF header and end marker, with no pages. An existing file of the same name is
    // overwritten.
    file.write("%PDF-1.4\n%%EOF\n");
    return path;
}

int archivedFiles(const QString &workerId = QString())
{
    // Files are kept in one folder per worker. With an id the files of that folder are counted,
    // and without one those of all worker folders together. A folder that does not exist yet lists
    // nothing and counts as 0.
    QDir dir(rootFilesDirectory() + QStringLiteral("/workers"));
    if (!workerId.isEmpty())
        dir.setPath(dir.filePath(workerId));
    int count = 0;
    // For a single worker the loop below runs once on ".", the folder itself, so both cases share
    // the same counting code.
    const QStringList folders = workerId.isEmpty() ? dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                                   : QStringList{QStringLiteral(".")};
    for (const QString &sub : folders)
        count += int(QDir(dir.filePath(sub)).entryList(QDir::Files).size());
    return count;
}

// Presses the chip of the group whose option (or label) is given.
void pressChip(QWidget *form, const QString &objectName, const QString &option)
{
    // The option property is compared and not the text, since a chip's text can say more: the
    // option ROL VIEJO is shown as ROL VIEJO (REGISTRO ANTERIOR).
    for (QPushButton *chip : form->findChildren<QPushButton *>(objectName))
        if (chip->property("option").toString() == option && chip->isVisible()) {
            chip->click();
            return;
        }
    // Fails the test when no visible chip matches, so a wrong option does not pass unnoticed as a
    // click that did nothing.
    ADD_FAILURE() << "no chip " << option.toStdString();
}

TEST_F(WorkforcePagesTest, FormChecksRunInOrderAndAnOffSwitchStoresNothingOfItsGroup)
{
    WorkerFormPage *form = show(new WorkerFormPage(m_branchId, std::nullopt));
    const auto turn = [form](const QString &name, bool on) {
        in<QCheckBox>(form, name)->setChecked(on);
        flush();
    };
    turn(QStringLiteral("driverSwitch"), true);
    turn(QStringLiteral("heightsSwitch"), true);
    // Name, identity and role come first, then each switched group in turn.
    struct Step
    {
        std::function<void()> change;
        QString message;
    };
    const QString license = QStringLiteral(
        "Para Conductor selecciona al menos una categoría y adjunta el certificado PDF.");
    const QString heights = QStringLiteral(
        "Para Trabajo en Alturas selecciona al menos un rol y adjunta el certificado PDF.");
    // Each step changes the form and names the message the next save must give. Steps build on one
    // another, so the message moves on only when its group is complete: licence without anything,
    // licence with categories but no PDF, then heights.
    const std::vector<Step> steps = {
        {[] {}, QStringLiteral("Nombre, cédula y cargo son obligatorios.")},
        {[&] {
             in<QLineEdit>(form, QStringLiteral("workerFullName"))->setText(QStringLiteral("ana gil"));
             in<QLineEdit>(form, QStringLiteral("workerIdentity"))->setText(QStringLiteral("4040"));
             form->selectRole(m_roleId);
         },
         license},
        {[&] {
             // Two categories are chosen, to be stored later as one text, "B1, C1", in a single
             // document.
             pressChip(form, QStringLiteral("driverChip"), QStringLiteral("B1"));
             pressChip(form, QStringLiteral("driverChip"), QStringLiteral("C1"));
         },
         license}, // categories without a licence PDF
        {[&] {
             *m_file = pdfFile(dataDir(), QStringLiteral("licencia.pdf"));
             click(form, QStringLiteral("driverPdfButton"));
             flush();
         },
         heights},
        {[&] {
             pressChip(form, QStringLiteral("heightsChip"), QStringLiteral("PERSONA CALIFICADA"));
             *m_file = pdfFile(dataDir(), QStringLiteral("alturas.pdf"));
             click(form, QStringLiteral("heightsPdfButton"));
             flush();
             // Switched off after all: nothing of the group is stored.
             turn(QStringLiteral("heightsSwitch"), false);
         },
         QString()},
    };
    for (const Step &step : steps) {
        step.change();
        // The last step has no message, as the form is now complete. It leaves the loop unsaved,
        // because the certificates below are added first.
        if (step.message.isEmpty())
            break;
        EXPECT_FALSE(form->save());
        EXPECT_EQ(form->errorText(), step.message);
        // A refused save must not have created the user, whichever check stopped it.
        EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM users WHERE username = '4040'"))
                      .toInt(),
                  0);
    }
    EXPECT_EQ(in<QPushButton>(form, QStringLiteral("driverPdfButton"))->text(),
              QStringLiteral("licencia.pdf"));

    // Two other certificates of the same name and a third one removed again.
    for (const QString &name : {QStringLiteral("curso"), QStringLiteral("curso"),
                                QStringLiteral("quitado")}) {
        *m_file = pdfFile(dataDir(), name + QStringLiteral(".pdf"));
        whenModal([name](QWidget *dialog) {
            click(dialog, QStringLiteral("addCertificate"));
            // The first press with empty fields keeps the dialog open with its error, so name and
            // PDF can be supplied in the same dialog.
            EXPECT_EQ(in<QLabel>(dialog, QStringLiteral("certificateError"))->text(),
                      QStringLiteral("INDICA EL NOMBRE Y SELECCIONA EL PDF."));
            in<QLineEdit>(dialog, QStringLiteral("certificateName"))->setText(name);
            click(dialog, QStringLiteral("certificatePdf"));
            click(dialog, QStringLiteral("addCertificate"));
        });
        form->addOtherCertificate();
        flush();
    }
    // The licence PDF attached above is not in this list, which holds the three other certificates
    // alone.
    ASSERT_EQ(form->pendingDocuments().size(), 3);
    EXPECT_EQ(form->pendingDocuments().at(0).type, QStringLiteral("OTRO:CURSO"));
    // The buttons follow the order of adding, so index 2 removes "quitado" and leaves the two of
    // equal name.
    form->findChildren<QToolButton *>(QStringLiteral("removePending")).at(2)->click();
    flush();
    EXPECT_EQ(form->pendingDocuments().size(), 2);

    ASSERT_TRUE(form->save()) << form->errorText().toStdString();
    const QString id =
        sql().scalar(QStringLiteral("SELECT id FROM users WHERE username = '4040'")).toString();
    const QList<Row> documents = sql().query(
        QStringLiteral("SELECT document_type, document_number, notes FROM worker_documents "
                       "WHERE user_id = ? ORDER BY document_type"),
        {id});
    // One licence and two certificates. There is no heights document, although its role and PDF
    // had been chosen before the switch went off. Sorting by type puts CONDUCTOR ahead of the two
    // OTRO:CURSO.
    ASSERT_EQ(documents.size(), 3);
    EXPECT_EQ(documents.at(0).text(QStringLiteral("document_type")), QStringLiteral("CONDUCTOR"));
    EXPECT_EQ(documents.at(0).text(QStringLiteral("document_number")), QStringLiteral("B1, C1"));
    EXPECT_EQ(documents.at(0).text(QStringLiteral("notes")), QStringLiteral("Categorías B1, C1"));
    EXPECT_EQ(documents.at(1).text(QStringLiteral("document_type")), QStringLiteral("OTRO:CURSO"));
    EXPECT_EQ(documents.at(2).text(QStringLiteral("document_type")), QStringLiteral("OTRO:CURSO"));
    // Both certificates came from a file called curso.pdf, so three archived files mean that the
    // second did not overwrite the first.
    EXPECT_EQ(archivedFiles(id), 3);
    const WorkerQualifications held = store().crews().getWorkerQualifications(id);
    EXPECT_EQ(held.licenseCategories, (QStringList{"B1", "C1"}));
    EXPECT_TRUE(held.heightRoles.isEmpty());
}

TEST_F(WorkforcePagesTest, ASaveFailingAtTheTaskStepLeavesNoUserDocumentOrFile)
{
    store().coveredTasks().ensureDefaultCoveredTaskCatalog(m_branchId);
    WorkerFormPage *form = show(new WorkerFormPage(m_branchId, std::nullopt));
    in<QLineEdit>(form, QStringLiteral("workerFullName"))->setText(QStringLiteral("ana gil"));
    in<QLineEdit>(form, QStringLiteral("workerIdentity"))->setText(QStringLiteral("3030"));
    form->selectRole(m_roleId);
    *m_file = pdfFile(dataDir(), QStringLiteral("hoja.pdf"));
    // Attaches a CV, so the save has a file and a document row to undo as well as the user.
    click(form, QStringLiteral("cvPdfButton"));
    flush();
    const QString valve = store()
                              .coveredTasks()
                              .taskIdsForCatalogCodes(m_branchId, {QStringLiteral("0301")})
                              .values()
                              .value(0);
    form->setCoveredTaskIds({valve});
    // The id stays selected in the form, which makes the save fail at the tasks after the other
    // data was valid.
    store().coveredTasks().deleteCoveredTaskCatalogItem(valve); // retired meanwhile elsewhere
    EXPECT_FALSE(form->save());
    // The flag must drop after a failure too, or the form could not be saved again.
    EXPECT_FALSE(form->isSaving());
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM users WHERE username = '3030'")).toInt(),
              0);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM worker_documents")).toInt(), 0);
    // Files are outside the database, so a rollback does not cover them; the archive has to be
    // empty by its own means.
    EXPECT_EQ(archivedFiles(), 0);

    // With the lost task deselected, the still attached CV is saved on the next press and gives
    // one row and one file.
    form->setCoveredTaskIds({});
    EXPECT_TRUE(form->save()) << form->errorText().toStdString();
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM worker_documents "
                                          "WHERE document_type = 'HOJA_VIDA'"))
                  .toInt(),
              1);
    EXPECT_EQ(archivedFiles(), 1);
}

TEST_F(WorkforcePagesTest, AnExistingWorkerWithItsStoredLicenceAndItsOwnInactiveRole)
{
    const QString ana = makeWorker(QStringLiteral("1017"), m_roleId);
    const QString otherRole = makeRole(QStringLiteral("Pintor"), QString());
    store().setCurrentUser(m_admin);
    // The licence document exists from before, so the form needs no new PDF for the driver group.
    store().workers().addWorkerDocument(ana, QStringLiteral("CONDUCTOR"), QStringLiteral("x.pdf"),
                                        QStringLiteral("B1"));
    // Holds a current licence category and a heights role that is not among those offered now, to
    // see how the form treats each.
    store().crews().saveWorkerQualifications(ana, {{QStringLiteral("B1")},
                                                   {QStringLiteral("ROL VIEJO")},
                                                   {}});
    // Both values differ from what the form offers: the sex matches no chip and the ARL is not the
    // one the form shows.
    sql().execute(QStringLiteral("UPDATE users SET sex = 'MASCULINO', arl = 'POSITIVA' WHERE id = ?"),
                  {ana});
    sql().execute(QStringLiteral("UPDATE job_roles SET is_active = 0 WHERE id = ?"), {m_roleId});
    WorkerDetails worker;
    for (const WorkerDetails &w : store().workers().getWorkers(m_branchId, true))
        if (w.id == ana)
            worker = w;
    WorkerFormPage *form = show(new WorkerFormPage(m_branchId, worker));

    // The worker's own inactive role stays offered and selected.
    QStringList offered = form->roleIds();
    offered.sort();
    QStringList expected = {m_roleId, otherRole};
    expected.sort();
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(in<PickerField>(form, QStringLiteral("workerRole"))->value(),
              QStringLiteral("SOLDADOR · MANTENIMIENTO"));
    // A stored sex other than the two chips selects none.
    EXPECT_FALSE(in<QPushButton>(form, QStringLiteral("sexChipHombre"))->isChecked());
    EXPECT_FALSE(in<QPushButton>(form, QStringLiteral("sexChipMujer"))->isChecked());
    // The company's ARL is shown and saved.
    EXPECT_EQ(in<QLineEdit>(form, QStringLiteral("workerArl"))->text(), QStringLiteral("SURA"));
    // A role held from an earlier list is marked; deselected, it is gone.
    EXPECT_TRUE(in<QCheckBox>(form, QStringLiteral("heightsSwitch"))->isChecked());
    QStringList labels;
    for (QPushButton *chip : form->findChildren<QPushButton *>(QStringLiteral("heightsChip")))
        if (chip->isChecked())
            labels.append(chip->text());
    // The role from the earlier list is the sole checked chip, and its mark tells the user that it
    // is no longer on offer.
    EXPECT_EQ(labels, QStringList{"ROL VIEJO (REGISTRO ANTERIOR)"});
    pressChip(form, QStringLiteral("heightsChip"), QStringLiteral("ROL VIEJO"));
    flush();
    // A deselected old role may not be chosen again, so no visible chip may carry it. A chip that
    // still exists but is hidden is accepted.
    for (QPushButton *chip : form->findChildren<QPushButton *>(QStringLiteral("heightsChip")))
        EXPECT_FALSE(chip->isVisible() && chip->text().contains(QStringLiteral("ROL VIEJO")));
    // The worker has no heights certificate, so the group is switched off before the save.
    in<QCheckBox>(form, QStringLiteral("heightsSwitch"))->setChecked(false);
    flush();

    // The licence passes with the stored document; no new one is written.
    EXPECT_TRUE(form->save()) << form->errorText().toStdString();
    // The document added at the start of the test is still the only one.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM worker_documents WHERE user_id = ?"),
                           {ana})
                  .toInt(),
              1);
    const Row stored = sql().queryOne(QStringLiteral("SELECT sex, arl, job_role_id FROM users WHERE id = ?"),
                                      {ana});
    // With no chip chosen the stored sex is kept and not blanked, while the ARL is replaced:
    // POSITIVA becomes SURA.
    EXPECT_EQ(stored.text(QStringLiteral("sex")), QStringLiteral("MASCULINO"));
    EXPECT_EQ(stored.text(QStringLiteral("arl")), QStringLiteral("SURA"));
    EXPECT_EQ(stored.text(QStringLiteral("job_role_id")), m_roleId);
    EXPECT_EQ(store().crews().getWorkerQualifications(ana).licenseCategories, QStringList{"B1"});
}

TEST_F(WorkforcePagesTest, WithdrawingAStoredDocumentAndRefusingANonPdf)
{
    const QString ana = makeWorker(QStringLiteral("1017"), m_roleId);
    store().setCurrentUser(m_admin);
    store().workers().addWorkerDocument(ana, QStringLiteral("OTRO:CURSO"), QStringLiteral("x.pdf"),
                                        QString(), QStringLiteral("VIGENTE"));
    WorkerDetails worker = store().workers().getWorkers(m_branchId, true).value(0);
    WorkerFormPage *form = show(new WorkerFormPage(m_branchId, worker));
    EXPECT_NE(form->findChild<QLabel *>(QStringLiteral("storedDocumentsHeading")), nullptr);
    // The title drops the OTRO: prefix of the stored type.
    EXPECT_EQ(shownLabels(form, QStringLiteral("documentTitle")), QStringLiteral("CURSO"));

    *m_file = dataDir() + QStringLiteral("/foto.png");
    click(form, QStringLiteral("cvPdfButton"));
    flush();
    EXPECT_EQ(snackText(form), QStringLiteral("SOLO SE PERMITEN ARCHIVOS PDF."));
    // The button keeps its prompt, which shows that the refused file was not attached.
    EXPECT_EQ(in<QPushButton>(form, QStringLiteral("cvPdfButton"))->text(),
              QStringLiteral("ADJUNTAR HOJA DE VIDA (PDF)"));

    // Withdrawn at once, whether or not the form is saved.
    click(form, QStringLiteral("deleteDocument"));
    flush();
    EXPECT_TRUE(form->documents().isEmpty());
    // The heading goes away with the last stored document. save() is not called in this test, so
    // the store's empty list comes from the delete button alone.
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("storedDocumentsHeading")), nullptr);
    EXPECT_TRUE(store().workers().getWorkerDocuments(ana).isEmpty());
}

TEST_F(WorkforcePagesTest, FormPairsStackBelow620PixelsAndTheSaveButtonNarrowsBelow600)
{
    // 560 lies below both limits of the test's name and 1280 well above them, so pairs and save
    // button change together here.
    for (const auto &[width, side] : {std::pair{1280, true}, std::pair{560, false}}) {
        WorkerFormPage *form = show(new WorkerFormPage(m_branchId, std::nullopt), QSize(width, 800));
        flush();
        const QList<PairRow *> pairs = form->findChildren<PairRow *>();
        ASSERT_FALSE(pairs.isEmpty());
        for (PairRow *pair : pairs)
            EXPECT_EQ(pair->isSideBySide(), side) << width << " pair " << pair->width();
        // When narrow, the button loses its text altogether.
        EXPECT_EQ(in<QPushButton>(form, QStringLiteral("saveWorker"))->text(),
                  side ? QStringLiteral("GUARDAR") : QString());
    }
}

TEST_F(WorkforcePagesTest, TheRoleFieldCarriesOneCaption)
{
    WorkerFormPage *form = show(new WorkerFormPage(m_branchId, std::nullopt));
    flush();
    // A caption could come from a separate label or from the picker's own label property, so both
    // are counted and the sum must be one.
    int captions = 0;
    for (QLabel *label : form->findChildren<QLabel *>())
        captions += label->text() == QLatin1String("CARGO *") ? 1 : 0;
    for (PickerField *picker : form->findChildren<PickerField *>())
        captions += picker->label() == QLatin1String("CARGO *") ? 1 : 0;
    EXPECT_EQ(captions, 1);
    auto *role = in<PickerField>(form, QStringLiteral("workerRole"));
    ASSERT_NE(role, nullptr);
    EXPECT_EQ(role->displayText(), QStringLiteral("SELECCIONAR"));
}

TEST_F(WorkforcePagesTest, WorkerCardsAreMadeAsTheListScrolls)
{
    // The workers are created under the super admin, and the admin is signed in again before the
    // page opens.
    asSuperAdmin();
    for (int i = 0; i < 130; ++i) {
        WorkerInput input;
        // Padded to three digits, so sorting by name gives the same order as the numbers: 002
        // comes before 010.
        input.fullName = QStringLiteral("Persona %1").arg(i, 3, 10, QLatin1Char('0'));
        input.identityNumber = QString::number(900000 + i);
        input.jobRoleId = m_roleId;
        store().workers().createWorker(m_branchId, input);
    }
    store().setCurrentUser(m_admin);
    WorkersPage *page = workersPage();
    EXPECT_EQ(page->shownWorkers().size(), 130);
    // The list knows all 130 workers at once, but fewer cards exist until the user scrolls.
    EXPECT_LT(page->builtCards(), 130);
    auto *scroll = in<QScrollArea>(page, QStringLiteral("workersScroll"));
    for (int i = 0; i < 20 && page->builtCards() < 130; ++i) {
        // New cards lengthen the content, so the maximum is read again in each round. The limit of
        // 20 rounds ends the loop if scrolling stops producing cards.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        flush();
    }
    EXPECT_EQ(page->builtCards(), 130);
}

} // namespace

// The preview shows the sheet's texts as they are (markup is text, not
// formatting), in one scroll area holding at least ten rows at 1100×800; the
// merged description stands on both tasks it spans and is stored for both.
TEST_F(WorkforcePagesTest, ImportPreviewShowsPlainTextsTenRowsAtATimeInOneScrollArea)
{
    AdminConfigurationPage *page = configurationPage(QSize(1100, 800));
    XlsxBuilder book = taskBook(30);
    // The first two rows are given again with codes 6001 and 6002 and without a description. The
    // merged cell then spans column 2, the description, over both.
    book.row(1, {QStringLiteral("6001"), QStringLiteral("<b>Negrita</b>")})
        .row(2, {QStringLiteral("6002"), QStringLiteral("Segunda")})
        .merged(1, 2, 2, 2, QStringLiteral("Compartida"));
    *m_file = workbook(book.bytes());

    int fullyVisibleRows = 0;
    int scrollAreas = 0;
    QStringList richCells;
    bool markupShown = false;
    // The action only collects its findings by reference, and they are checked after the import
    // has finished.
    whenModal([&](QWidget *dialog) {
        scrollAreas = int(dialog->findChildren<QScrollArea *>().size());
        const QList<QLabel *> cells = dialog->findChildren<QLabel *>(QStringLiteral("previewCell"));
        for (QLabel *cell : cells) {
            // A QLabel left at its default format would detect the tags and show bold text, so the
            // format itself is checked for each cell.
            if (cell->textFormat() != Qt::PlainText)
                richCells.append(cell->text());
            if (cell->text() == QLatin1String("<b>Negrita</b>"))
                markupShown = true;
        }
        auto *scroll = dialog->findChild<QScrollArea *>(QStringLiteral("previewScroll"));
        if (scroll) {
            const QRect view = scroll->viewport()->rect();
            QSet<int> rows;
            for (QLabel *cell : cells) {
                // Cells are moved into the viewport's coordinates, and one counts only if it lies
                // wholly inside. The set keeps their top edges, so several cells of one row at the
                // same height count as one row.
                const QRect at(cell->mapTo(scroll->viewport(), QPoint(0, 0)), cell->size());
                if (view.contains(at))
                    rows.insert(at.top());
            }
            // Stays 0 if the scroll area is missing, which makes the check for ten rows fail.
            fullyVisibleRows = int(rows.size());
        }
        click(dialog, QStringLiteral("confirmImport"));
    });
    page->importExcel();
    EXPECT_TRUE(waitUntil([page] { return !page->isImporting(); }, 10000));

    EXPECT_EQ(scrollAreas, 1);
    EXPECT_GE(fullyVisibleRows, 10);
    EXPECT_TRUE(richCells.isEmpty()) << richCells.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(markupShown);
    const auto stored = [this](const QString &code) {
        return sql().queryOne(QStringLiteral("SELECT name, description FROM covered_task_catalog "
                                             "WHERE branch_id = ? AND code = ? AND "
                                             "deleted_at IS NULL"),
                              {m_branchId, code});
    };
    // Put in capitals before comparing, so the check is about the tags being stored as text and
    // not about letter case.
    EXPECT_EQ(stored(QStringLiteral("6001")).text(QStringLiteral("name")).toUpper(),
              QStringLiteral("<B>NEGRITA</B>"));
    EXPECT_EQ(stored(QStringLiteral("6001")).text(QStringLiteral("description")),
              QStringLiteral("Compartida"));
    // The text stands in the sheet once, for the merged area, yet the second task must have it
    // too.
    EXPECT_EQ(stored(QStringLiteral("6002")).text(QStringLiteral("description")),
              QStringLiteral("Compartida"));
}

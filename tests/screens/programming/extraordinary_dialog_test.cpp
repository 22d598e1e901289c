// The extraordinary-group dialog of the programming page: its opening state,
// the time buttons and their picker, the leader and driver rules, the save
// rules, and the group it creates.

#include "screens/organization/org_page_fixture.h"

#include "data/programming/programming_store.h"
#include "screens/programming/admin_programming_page.h"
#include "screens/programming/extraordinary_program_dialog.h"
#include "screens/workforce/work_day_schedule_dialog.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <optional>

namespace {

// Shared data for the dialog tests: a section administrator, two workers of one role and an
// assigned order running from 08:00 to 12:00. The helpers work the dialog through its object
// names, so renaming a widget there breaks them here. openFromPage() goes through the page, while
// the tests of the rules alone build the dialog directly.
class ExtraordinaryDialogTest : public OrgPageTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, then the organisation, since the people and the order are
        // stored against it; the order's insert uses m_branchId.
        OrgPageTest::SetUp();
        makeOrganisation();
        admin = userById(makeSectionAdmin(QStringLiteral("7007")));
        role = makeRole(QStringLiteral("Liniero"), QString());
        ana = makeWorker(QStringLiteral("2001"), role, false, QStringLiteral("Ana Ruiz"));
        beto = makeWorker(QStringLiteral("2002"), role, false, QStringLiteral("Beto Díaz"));
        order = addOrder(QStringLiteral("INT-1"), QStringLiteral("700"), QStringLiteral("08:00"),
                         QStringLiteral("12:00"));
        store().setCurrentUser(admin);
    }

    // An assigned order of the branch; blank texts are stored as none.
    QString addOrder(const QString &code, const QString &number, const QString &start,
                     const QString &end)
    {
        // An empty text becomes an invalid QVariant, which is bound as SQL NULL. The untimed order
        // further down rests on this: NULL hours must leave the dialog's chosen times alone.
        const auto orNull = [](const QString &text) {
            return text.isEmpty() ? QVariant() : QVariant(text);
        };
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                     "official_number, type, title, status, start_time, end_time, "
                                     "created_at, created_by, updated_at, updated_by) VALUES (?, ?, "
                                     "?, ?, 'PREVENTIVE', 'PODA', 'ASSIGNED', ?, ?, ?, 'x', ?, 'x')"),
                      {id, m_branchId, code, orNull(number), orNull(start), orNull(end), now, now});
        return id;
    }

    // The page's extraordinary dialog, opened from the page, with the test
    // order chosen and `person` ticked.
    ExtraordinaryProgramDialog *openFromPage(AdminProgrammingPage *page, const QString &person)
    {
        store().setCurrentUser(admin);
        page->createExtraordinary();
        auto *opened = qobject_cast<ExtraordinaryProgramDialog *>(
            dialog(QStringLiteral("extraordinaryDialog")));
        // A failed ASSERT returns without a value, which a function returning a pointer cannot do,
        // so the failure is recorded with EXPECT and null is returned. Callers must check for null
        // before using the dialog.
        EXPECT_NE(opened, nullptr);
        if (!opened)
            return nullptr;
        // Choosing the order brings its 08:00 to 12:00 into the dialog, so a test that wants other
        // times has to pick them after this call. The person ticked next is the first one and
        // therefore leads.
        opened->selectOrder(order);
        opened->toggleWorker(person, true);
        return opened;
    }

    // Finds the first date from tomorrow on that falls on the given weekday, 1 for Monday to 7 for
    // Sunday as Qt counts them. Run on a Tuesday, dayOf(2) starts at Wednesday and steps six days
    // to the Tuesday of next week, so today is never given back. The argument must lie in 1 to 7,
    // or no date ends the loop.
    static QString dayOf(int weekday)
    {
        QDate date = QDate::currentDate().addDays(1);
        while (date.dayOfWeek() != weekday)
            date = date.addDays(1);
        return date.toString(Qt::ISODate);
    }

    // The open time picker of the dialog (one closed a moment ago lingers
    // hidden until it is deleted).
    static TimePickerDialog *openPicker(QWidget *dialog)
    {
        for (TimePickerDialog *picker : dialog->findChildren<TimePickerDialog *>())
            if (picker->isVisible())
                return picker;
        return nullptr;
    }

    // Taps the start ("extraStart") or end ("extraEnd") button and answers
    // the picker with a time, or cancels it; gives the picker's help text and
    // the time it opened on.
    static std::pair<QString, QTime> pickTime(QWidget *dialog, const QString &button,
                                              std::optional<QTime> time)
    {
        // The picker is looked for as soon as the click returns, so the dialog has to open it
        // without blocking.
        click(dialog->findChild<QPushButton *>(button));
        TimePickerDialog *picker = openPicker(dialog);
        EXPECT_NE(picker, nullptr);
        if (!picker)
            return {};
        // Read before anything is set: afterwards the picker would give the test's own time
        // instead of the one it opened on.
        const std::pair<QString, QTime> shown{
            in<QLabel>(picker, QStringLiteral("timePickerHelp"))->text(), picker->time()};
        // No time means cancel. The spin boxes then stay untouched, so a caller can check that the
        // dialog keeps its former time.
        if (time) {
            in<QSpinBox>(picker, QStringLiteral("timePickerHour"))->setValue(time->hour());
            in<QSpinBox>(picker, QStringLiteral("timePickerMinute"))->setValue(time->minute());
        }
        click(in<QPushButton>(picker, time ? QStringLiteral("timePickerOk")
                                           : QStringLiteral("timePickerCancel")));
        // Also holds for a picker that is merely hidden, because openPicker() skips those awaiting
        // deletion.
        EXPECT_EQ(openPicker(dialog), nullptr);
        return shown;
    }

    // Tries a button first and falls back to a label, so one helper serves both the time buttons
    // and the count of ticked people. The name must belong to one of the two.
    static QString textOf(QWidget *dialog, const QString &name)
    {
        if (auto *button = dialog->findChild<QPushButton *>(name))
            return button->text();
        return dialog->findChild<QLabel *>(name)->text();
    }

    // The schedule chip as its icon's name and its text.
    static QString chipOf(QWidget *dialog)
    {
        // Joining icon and text lets one comparison catch a chip whose text changed while its icon
        // stayed, as in "warning FUERA DEL HORARIO NORMAL".
        const QLabel *chip = dialog->findChild<QLabel *>(QStringLiteral("extraScheduleChip"));
        return chip->property("iconName").toString() + QLatin1Char(' ') + chip->text();
    }

    AppUser admin;
    QString role, ana, beto, order;
};

// The dialog's date decides its defaults: a Tuesday gives the emergency reason and the normal
// hours 07:00 to 16:30, a Sunday the reason for Sundays and holidays. The name is built from the
// chosen reason's text.
TEST_F(ExtraordinaryDialogTest, OpeningStateFollowsTheWorkWeek)
{
    host(new QWidget);
    store().setCurrentUser(admin);
    ExtraordinaryProgramDialog working(nullptr, admin, dayOf(2));
    EXPECT_EQ(working.findChild<QComboBox *>(QStringLiteral("extraReason"))->currentData().toString(),
              QStringLiteral("EMERGENCIA"));
    EXPECT_EQ(working.findChild<QLineEdit *>(QStringLiteral("extraName"))->text(),
              QStringLiteral("EXTRAORDINARIA · EMERGENCIA"));
    EXPECT_EQ(textOf(&working, QStringLiteral("extraStart")), QStringLiteral("INICIO 07:00"));
    EXPECT_EQ(textOf(&working, QStringLiteral("extraEnd")), QStringLiteral("FIN 16:30"));
    ExtraordinaryProgramDialog sunday(nullptr, admin, dayOf(7));
    auto *reason = sunday.findChild<QComboBox *>(QStringLiteral("extraReason"));
    EXPECT_EQ(reason->currentData().toString(), QStringLiteral("DOMINGO_FESTIVO"));
    auto *name = sunday.findChild<QLineEdit *>(QStringLiteral("extraName"));
    EXPECT_EQ(name->text(), QStringLiteral("EXTRAORDINARIA · DOMINGO / FESTIVO"));
    // The default name follows the reason; a typed one stays.
    reason->setCurrentIndex(reason->findData(QStringLiteral("APOYO")));
    EXPECT_EQ(name->text(), QStringLiteral("EXTRAORDINARIA · APOYO"));
    // From here on the name is the user's own, so the change to OTRO must not put a default in its
    // place.
    name->setText(QStringLiteral("CUADRILLA NOCHE"));
    reason->setCurrentIndex(reason->findData(QStringLiteral("OTRO")));
    EXPECT_EQ(name->text(), QStringLiteral("CUADRILLA NOCHE"));
}

// Walks through the save rules one by one, curing an error before provoking the next. With nothing
// filled in, the missing order is reported rather than the missing people, so the order is checked
// first.
TEST_F(ExtraordinaryDialogTest, LeaderDriverAndSaveRules)
{
    host(new QWidget);
    store().setCurrentUser(admin);
    ExtraordinaryProgramDialog dialog(nullptr, admin, dayOf(2));
    const auto error = [&] {
        dialog.tryAccept();
        return dialog.error();
    };
    EXPECT_EQ(error(), QStringLiteral("SELECCIONA LA OT ASOCIADA A LA PROGRAMACIÓN EXTRAORDINARIA."));
    dialog.selectOrder(order);
    EXPECT_EQ(textOf(&dialog, QStringLiteral("extraStart")), QStringLiteral("INICIO 08:00"));
    EXPECT_EQ(error(), QStringLiteral("SELECCIONA AL MENOS UNA PERSONA."));
    // Beto is ticked first although Ana's worker number and name come before his, so a leader
    // taken from the list order would be caught.
    dialog.toggleWorker(beto, true);
    dialog.toggleWorker(ana, true);
    EXPECT_EQ(dialog.leader(), beto) << "the first ticked person leads";
    // Unticking the leader hands the lead to the person still ticked. With nobody left the leader
    // is empty and does not linger.
    dialog.toggleWorker(beto, false);
    EXPECT_EQ(dialog.leader(), ana);
    dialog.toggleWorker(ana, false);
    EXPECT_EQ(dialog.leader(), QString());
    dialog.toggleWorker(ana, true);
    // The end is set equal to the start, 08:00 to 08:00. The refusal shows that the end must be
    // strictly later.
    pickTime(&dialog, QStringLiteral("extraEnd"), QTime(8, 0));
    EXPECT_EQ(error(), QStringLiteral("LA HORA FINAL DEBE SER POSTERIOR A LA HORA DE INICIO."));
    pickTime(&dialog, QStringLiteral("extraEnd"), QTime(12, 0));
    // A vehicle without a licensed person: no driver to choose, rule 5 stops.
    const QString now = LocalDatabase::now();
    Q_UNUSED(now);
    auto *vehicle = dialog.findChild<QComboBox *>(QStringLiteral("extraVehicle"));
    // More than one entry means there is a vehicle beside the first choice. Index 0 is set back
    // afterwards so that the save below is made without a vehicle.
    if (vehicle->count() > 1) {
        vehicle->setCurrentIndex(1);
        EXPECT_EQ(error(), QStringLiteral("SI TOMAS UN VEHÍCULO TEMPORALMENTE, SELECCIONA SU "
                                          "CONDUCTOR PARA ESTA ACTIVIDAD."));
        vehicle->setCurrentIndex(0);
    }
    dialog.tryAccept();
    EXPECT_EQ(dialog.error(), QString());
    // The draft carries the order's hours, not the opening 07:00 to 16:30, and the leader left
    // after the ticking above. Untouched notes come out empty.
    const ExtraordinaryProgramDraft draft = dialog.draft();
    EXPECT_EQ(draft.workOrderId, order);
    EXPECT_EQ(draft.reason, QStringLiteral("EMERGENCIA"));
    EXPECT_EQ(draft.name, QStringLiteral("EXTRAORDINARIA · EMERGENCIA"));
    EXPECT_EQ(draft.leaderUserId, ana);
    EXPECT_EQ(draft.startTime, QStringLiteral("08:00"));
    EXPECT_EQ(draft.endTime, QStringLiteral("12:00"));
    EXPECT_TRUE(draft.notes.isEmpty());
}

// Follows one dialog through several picks, where a step rests on the times left by the one
// before: 07:00 to 16:30 at first, then an end of 18:05, an end of 16:00, a start of 06:00 and a
// start of 07:30.
TEST_F(ExtraordinaryDialogTest, TimeButtonsOpenThePickerWithTheirHelpText)
{
    host(new QWidget);
    store().setCurrentUser(admin);
    ExtraordinaryProgramDialog dialog(nullptr, admin, dayOf(2));
    // A failed save leaves its message; a cancelled picker keeps it and the
    // times, a chosen time replaces the button's time and clears it.
    dialog.tryAccept();
    const QString noOrder =
        QStringLiteral("SELECCIONA LA OT ASOCIADA A LA PROGRAMACIÓN EXTRAORDINARIA.");
    ASSERT_EQ(dialog.error(), noOrder);
    EXPECT_EQ(pickTime(&dialog, QStringLiteral("extraStart"), std::nullopt),
              std::make_pair(QStringLiteral("HORA DE INICIO"), QTime(7, 0)));
    EXPECT_EQ(dialog.startTime(), QStringLiteral("07:00"));
    EXPECT_EQ(dialog.error(), noOrder);
    EXPECT_EQ(chipOf(&dialog),
              QStringLiteral("check_circle DENTRO DEL HORARIO NORMAL"));

    EXPECT_EQ(pickTime(&dialog, QStringLiteral("extraEnd"), QTime(18, 5)),
              std::make_pair(QStringLiteral("HORA DE FINALIZACIÓN"), QTime(16, 30)));
    EXPECT_EQ(textOf(&dialog, QStringLiteral("extraEnd")), QStringLiteral("FIN 18:05"));
    EXPECT_EQ(dialog.endTime(), QStringLiteral("18:05"));
    EXPECT_EQ(dialog.error(), QString());
    // The chip only informs.
    EXPECT_EQ(chipOf(&dialog),
              QStringLiteral("warning FUERA DEL HORARIO NORMAL"));

    // The picker opens on the time shown; an early start is kept as HH:MM.
    EXPECT_EQ(pickTime(&dialog, QStringLiteral("extraEnd"), QTime(16, 0)).second, QTime(18, 5));
    // With the end back at 16:00, the start alone takes the range outside 07:00 to 16:30; 07:30
    // brings it in again.
    EXPECT_EQ(pickTime(&dialog, QStringLiteral("extraStart"), QTime(6, 0)).first,
              QStringLiteral("HORA DE INICIO"));
    EXPECT_EQ(textOf(&dialog, QStringLiteral("extraStart")), QStringLiteral("INICIO 06:00"));
    EXPECT_EQ(chipOf(&dialog),
              QStringLiteral("warning FUERA DEL HORARIO NORMAL"));
    pickTime(&dialog, QStringLiteral("extraStart"), QTime(7, 30));
    EXPECT_EQ(chipOf(&dialog),
              QStringLiteral("check_circle DENTRO DEL HORARIO NORMAL"));

    // An order without times of its own keeps the chosen ones.
    const QString untimed = addOrder(QStringLiteral("INT-2"), QString(), QString(), QString());
    ExtraordinaryProgramDialog later(nullptr, admin, dayOf(2));
    pickTime(&later, QStringLiteral("extraStart"), QTime(9, 15));
    // The order has NULL hours, so 09:15 and the opening end of 16:30 must survive the choice.
    later.selectOrder(untimed);
    EXPECT_EQ(textOf(&later, QStringLiteral("extraStart")), QStringLiteral("INICIO 09:15"));
    EXPECT_EQ(textOf(&later, QStringLiteral("extraEnd")), QStringLiteral("FIN 16:30"));
}

// Hour and minute are read separately, with a fallback for either: no readable hour gives 7, no
// readable minute gives 0. Numbers out of range are clamped, 25:75 to 23:59 and -3:-5 to 00:00,
// and a third part such as the seconds in 9:05:30 is dropped.
TEST_F(ExtraordinaryDialogTest, ThePickerStartsFromTheTimeText)
{
    const struct
    {
        const char *text;
        QTime time;
    } cases[] = {
        {"08:45", QTime(8, 45)}, {"8", QTime(8, 0)},      {"", QTime(7, 0)},
        {"xx:30", QTime(7, 30)}, {"10:yy", QTime(10, 0)}, {"25:75", QTime(23, 59)},
        {"-3:-5", QTime(0, 0)},  {"9:05:30", QTime(9, 5)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExtraordinaryProgramDialog::parseTime(QString::fromUtf8(c.text)), c.time)
            << c.text;
}

TEST_F(ExtraordinaryDialogTest, ThePageCreatesTheGroupWithThePickedTimes)
{
    auto *page = host(new AdminProgrammingPage(admin, [] {}));
    ExtraordinaryProgramDialog *dialog = openFromPage(page, ana);
    ASSERT_NE(dialog, nullptr);
    pickTime(dialog, QStringLiteral("extraStart"), QTime(13, 0));
    // 12:59 is one minute short of the start. The dialog takes the pick itself and refuses at the
    // accept button, with no row written; the same dialog then saves once the end is 19:30.
    pickTime(dialog, QStringLiteral("extraEnd"), QTime(12, 59));
    click(dialog->acceptButton());
    EXPECT_EQ(dialog->error(),
              QStringLiteral("LA HORA FINAL DEBE SER POSTERIOR A LA HORA DE INICIO."));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM extraordinary_program_groups")).toInt(), 0);
    pickTime(dialog, QStringLiteral("extraEnd"), QTime(19, 30));
    click(dialog->acceptButton());
    const QList<Row> groups = sql().query(QStringLiteral(
        "SELECT start_time, end_time, leader_user_id FROM extraordinary_program_groups"));
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().text(QStringLiteral("start_time")), QStringLiteral("13:00"));
    EXPECT_EQ(groups.first().text(QStringLiteral("end_time")), QStringLiteral("19:30"));
    EXPECT_EQ(groups.first().text(QStringLiteral("leader_user_id")), ana);
}

// The orders and the people are rows of the form itself, scrolled with it:
// one scroll area at every size, each person a row a finger can tap with its
// check box whole. A tap on the box or on the name ticks the person; the
// search hides the others and keeps the ticks; a tap on an order chooses it.
TEST_F(ExtraordinaryDialogTest, OrdersAndPeopleAreRowsOfTheOneScrollingForm)
{
    // Twelve helpers numbered 3000 to 3011 make, with Ana and Beto, the 14 rows expected below.
    // Their long names put pressure on the row heights at the narrow width.
    for (int i = 0; i < 12; ++i)
        makeWorker(
            QStringLiteral("30%1").arg(i, 2, 10, QLatin1Char('0')), role, false,
            QStringLiteral("Persona de apoyo número %1 con un nombre largo de varias palabras")
                .arg(i));
    auto *page = host(new AdminProgrammingPage(admin, [] {}), QSize(1920, 1080));
    store().setCurrentUser(admin);
    page->createExtraordinary();
    auto *opened =
        qobject_cast<ExtraordinaryProgramDialog *>(dialog(QStringLiteral("extraordinaryDialog")));
    ASSERT_NE(opened, nullptr);
    for (const QSize size : {QSize(1920, 1080), QSize(1366, 768), QSize(520, 900)}) {
        resizeWindow(size);
        QList<QWidget *> scrolling;
        // A plain text edit is itself a scroll area, so it is left out of the count, as are hidden
        // areas. What remains must be the form's own one.
        for (QAbstractScrollArea *area : opened->findChildren<QAbstractScrollArea *>())
            if (area->isVisible() && !qobject_cast<QPlainTextEdit *>(area))
                scrolling.append(area);
        EXPECT_EQ(scrolling.size(), 1) << size.width();
        const QList<QWidget *> rows =
            opened->findChildren<QWidget *>(QStringLiteral("extraWorkerTickRow"));
        ASSERT_EQ(rows.size(), 14);
        for (QWidget *row : rows) {
            auto *box = row->findChild<QCheckBox *>(QStringLiteral("extraWorkerTick"));
            ASSERT_NE(box, nullptr);
            EXPECT_GE(row->height(), 40) << size.width();
            EXPECT_GE(box->height(), box->sizeHint().height()) << size.width();
            EXPECT_TRUE(row->rect().contains(QRect(box->pos(), box->size()))) << size.width();
        }
    }
    // Matches by the userId property of the tick box and gives its parent, the row. Null when
    // nobody matches, hence the assertion on both rows.
    const auto rowOf = [&](const QString &userId) -> QWidget * {
        for (QCheckBox *box : opened->findChildren<QCheckBox *>(QStringLiteral("extraWorkerTick")))
            if (box->property("userId").toString() == userId)
                return box->parentWidget();
        return nullptr;
    };
    QWidget *anaRow = rowOf(ana);
    QWidget *betoRow = rowOf(beto);
    ASSERT_TRUE(anaRow && betoRow);
    click(anaRow->findChild<QCheckBox *>(QStringLiteral("extraWorkerTick")));
    QTest::mouseClick(betoRow->findChild<QLabel *>(QStringLiteral("extraWorkerTickText")),
                      Qt::LeftButton);
    flush();
    EXPECT_EQ(opened->selectedWorkers(), (QStringList{ana, beto}));
    EXPECT_EQ(textOf(opened, QStringLiteral("extraSelectedCount")),
              QStringLiteral("2 SELECCIONADOS"));
    type(opened->findChild<QLineEdit *>(QStringLiteral("extraPersonSearch")),
         QStringLiteral("beto"));
    // isHidden() asks whether the row itself was hidden, whatever its parents do, so it tests the
    // search and not the state of the window.
    EXPECT_TRUE(anaRow->isHidden());
    EXPECT_FALSE(betoRow->isHidden());
    opened->findChild<QLineEdit *>(QStringLiteral("extraPersonSearch"))->clear();
    EXPECT_FALSE(anaRow->isHidden());
    EXPECT_TRUE(anaRow->findChild<QCheckBox *>(QStringLiteral("extraWorkerTick"))->isChecked());

    QRadioButton *choice = opened->findChild<QRadioButton *>(QStringLiteral("extraOrderChoice"));
    ASSERT_NE(choice, nullptr);
    EXPECT_GE(choice->parentWidget()->height(), 40);
    click(choice);
    EXPECT_TRUE(waitUntil([&] {
        return textOf(opened, QStringLiteral("extraStart")) == QStringLiteral("INICIO 08:00");
    }));
    // Looked up again so that the check does not use a pointer from before the choice, in case the
    // rows were remade.
    choice = opened->findChild<QRadioButton *>(QStringLiteral("extraOrderChoice"));
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(choice->isChecked());
    opened->tryAccept();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM extraordinary_program_groups")).toInt(),
              1);
}

// Saves with the order's own hours and Beto as the one person ticked, so the stored leader must be
// him. The status line has to name the page's selected day.
TEST_F(ExtraordinaryDialogTest, ThePageCreatesTheGroup)
{
    auto *page = host(new AdminProgrammingPage(admin, [] {}));
    ExtraordinaryProgramDialog *dialog = openFromPage(page, beto);
    ASSERT_NE(dialog, nullptr);
    dialog->tryAccept();
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("PROGRAMACIÓN EXTRAORDINARIA CREADA. EL TRASLADO DE PERSONAL Y "
                             "RECURSOS ES SOLO PARA %1 Y NO MODIFICA LAS CUADRILLAS PERMANENTES.")
                  .arg(page->selectedDay()));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM extraordinary_program_groups")).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT leader_user_id FROM extraordinary_program_groups"))
                  .toString(),
              beto);
}

} // namespace

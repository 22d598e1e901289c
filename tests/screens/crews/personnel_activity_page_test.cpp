/*
 * Drives the personnel activity tab and its dialogs as a user would, then checks what the tab
 * draws, what its groups and routes hold and how many members the crews keep. A typical test seeds
 * people and orders, builds the tab, and walks a chain of dialogs: pick people, confirm each
 * transfer out of a crew, name the group where asked, pick an order. The helpers find widgets by
 * object name and dynamic property, so those names and properties are part of the contract with
 * the tab. Seeding comes before the tab is built, so that its first read sees the data. The last
 * test repeats one flow inside the whole crews page.
 */
#include "crews_fixture.h"

#include "data/crews/personnel_activity_store.h"
#include "data/hse/inspection_route_store.h"
#include "screens/crews/personnel_activity_page.h"
#include "widgets/wrapped_check_box.h"

#include <QBoxLayout>
#include <QLabel>
#include <QRadioButton>

namespace {

// Adds to the crews fixture the lookups and dialog steps this tab needs. Helpers that return void
// use ASSERT, which leaves only the helper: the calling test goes on after such a failure.
class PersonnelActivityTabTest : public CrewsPageTest
{
protected:
    // The callback captures the fixture and adds one to m_changes at each call, so a test can tell
    // how often the tab reported a change to its host. The default width of 1280 keeps the header
    // in its wide form.
    PersonnelActivityTab *showTab(const QString &type, QSize size = QSize(1280, 900))
    {
        return host(new PersonnelActivityTab(m_branchId, type, [this] { ++m_changes; }), size);
    }

    // Finds the card through its groupId property. findChildren also returns hidden children, so
    // the visibility check keeps a hidden card from being taken for the current one. Gives null
    // when no visible card has that id.
    QWidget *groupCard(PersonnelActivityTab *tab, const QString &groupId) const
    {
        for (QWidget *card : tab->findChildren<QWidget *>(QStringLiteral("activityGroupCard")))
            if (card->property("groupId").toString() == groupId && card->isVisible())
                return card;
        return nullptr;
    }

    // Gives null unless there is exactly one group, so a test that expects one card also fails on
    // a stray second group. Call it again after each change to the groups instead of keeping the
    // earlier pointer.
    QWidget *onlyGroupCard(PersonnelActivityTab *tab) const
    {
        if (tab->groups().size() != 1)
            return nullptr;
        return groupCard(tab, tab->groups().first().text(QStringLiteral("id")));
    }

    // Ticks (or chooses) the people with those ids in the open people picker.
    void tickPeople(const QStringList &ids)
    {
        QDialog *picker = dialog(QStringLiteral("pickPeopleDialog"));
        ASSERT_NE(picker, nullptr);
        // Searching for QAbstractButton covers both the radio buttons of the single choice and the
        // check boxes of the multiple one. setChecked acts on the button directly, so it also
        // ticks a row that the search has hidden. An id without a row fails with that id in the
        // message.
        for (const QString &id : ids) {
            bool found = false;
            for (QAbstractButton *row : picker->findChildren<QAbstractButton *>(QStringLiteral("personRow")))
                if (row->property("userId").toString() == id) {
                    row->setChecked(true);
                    found = true;
                }
            ASSERT_TRUE(found) << id.toStdString();
        }
        flush();
    }

    void acceptForm(const QString &name)
    {
        auto *form = dialog<FormDialog>(name);
        ASSERT_NE(form, nullptr) << name.toStdString();
        click(form->acceptButton());
    }

    // With no property given, the first button of that name is clicked; otherwise the first whose
    // property equals the value, such as the orderRow whose orderId is the wanted order.
    void clickIn(const QString &dialogName, const QString &buttonName, const QString &property = QString(),
                 const QString &value = QString())
    {
        QDialog *open = dialog(dialogName);
        ASSERT_NE(open, nullptr) << dialogName.toStdString();
        for (QPushButton *button : open->findChildren<QPushButton *>(buttonName))
            if (property.isEmpty() || button->property(property.toUtf8()).toString() == value) {
                // Leave the loop straight after the click: it can close the dialog that owns the
                // remaining buttons in the list.
                click(button);
                return;
            }
        FAIL() << "no button " << buttonName.toStdString() << " " << value.toStdString();
    }

    // Gives the property of each shown row in the order findChildren returns them, so callers can
    // check sorting as well as filtering. A dialog that is not open and one with all rows hidden
    // both give an empty list.
    QStringList visibleRows(const QString &dialogName, const QString &rowName, const char *property)
    {
        QStringList ids;
        if (QDialog *open = dialog(dialogName))
            for (QWidget *row : open->findChildren<QWidget *>(rowName))
                if (row->isVisibleTo(open))
                    ids.append(row->property(property).toString());
        return ids;
    }

    // Hides the snack bars shown so far, so the next one is the one read.
    static void clearSnacks()
    {
        // Goes through all widgets of the application, not just the children of the tab, because a
        // snack bar may hang from another window.
        for (QWidget *widget : QApplication::allWidgets())
            if (auto *bar = qobject_cast<SnackBar *>(widget))
                bar->hide();
    }

    // Inserts an order in the PENDING_ASSIGNMENT state, the one these tests use for an order that
    // the pickers can offer.
    QString openOrder(const QString &code, const QString &title)
    {
        return insertOrder(code, QStringLiteral("PENDING_ASSIGNMENT"), QString(), title);
    }
};

TEST_F(PersonnelActivityTabTest, EachFunctionHasItsHeaderButtonsAndEmptyState)
{
    // One row per activity type. The routes flag is true only for RECORREDOR and decides whether
    // the add button and the routes card must exist at all, not merely be hidden.
    struct Case
    {
        QString type;
        QString title;
        QString create;
        bool routes;
        QString emptyTitle;
    };
    const QList<Case> cases = {
        {QStringLiteral("RECORREDOR"), QStringLiteral("RECORREDOR"), QStringLiteral("AGREGAR PERSONA"), true,
         QStringLiteral("SIN RECORREDOR")},
        {QStringLiteral("INSPECTOR"), QStringLiteral("INSPECTOR"), QStringLiteral("AGREGAR PERSONA"), false,
         QStringLiteral("SIN INSPECTOR")},
        {QStringLiteral("APOYO_CLIENTE"), QStringLiteral("APOYO A CLIENTE"), QStringLiteral("NUEVO GRUPO"), false,
         QStringLiteral("SIN APOYO A CLIENTE")},
    };
    for (const Case &c : cases) {
        PersonnelActivityTab *tab = showTab(c.type);
        EXPECT_EQ(in<QLabel>(tab, QStringLiteral("activityTitle"))->text(), c.title);
        EXPECT_EQ(in<QPushButton>(tab, QStringLiteral("createGroupButton"))->text(), c.create);
        EXPECT_EQ(in<QPushButton>(tab, QStringLiteral("addRouteButton")) != nullptr, c.routes);
        EXPECT_EQ(in<QWidget>(tab, QStringLiteral("routesCard")) != nullptr, c.routes);
        ASSERT_NE(in<QWidget>(tab, QStringLiteral("activityEmptyState")), nullptr);
        // The labels of the empty state are searched by text, so the title may be any one of them.
        bool titled = false;
        for (QLabel *label : in<QWidget>(tab, QStringLiteral("activityEmptyState"))->findChildren<QLabel *>())
            titled = titled || label->text() == c.emptyTitle;
        EXPECT_TRUE(titled) << c.type.toStdString();
    }
    // The first read does not tell the crews page.
    EXPECT_EQ(m_changes, 0);

    // Below 680 px the buttons go under the title.
    PersonnelActivityTab *tab = showTab(QStringLiteral("INSPECTOR"), QSize(600, 800));
    // The cast tests the class of the layout, not its direction: a plain QBoxLayout turned
    // vertical would not pass. At 600 px it must be a QVBoxLayout, and after the same tab is
    // widened to 900 px a QHBoxLayout, so the header has to swap layouts while it is alive.
    EXPECT_NE(qobject_cast<QVBoxLayout *>(in<QWidget>(tab, QStringLiteral("activityHeader"))->layout()), nullptr);
    resizeWindow(QSize(900, 800));
    EXPECT_NE(qobject_cast<QHBoxLayout *>(in<QWidget>(tab, QStringLiteral("activityHeader"))->layout()), nullptr);
}

TEST_F(PersonnelActivityTabTest, AnInspectorWithoutOrderThenBoundAndUnbound)
{
    const QString crew = basicCrew();
    const QString order = openOrder(QStringLiteral("OT-5"), QStringLiteral("INSPECCIÓN DE VÁLVULAS"));
    const QString busy = makeWorker(QStringLiteral("7020"), m_workerRole, false, QStringLiteral("Rita Recorre"));
    asSuperAdmin();
    // Puts Rita in another function through the store, before the tab exists. She must still be
    // listed in the picker, but disabled and with the reason in her row.
    store().personnelActivities().createPersonnelActivityGroup(m_branchId, QStringLiteral("RECORREDOR"), {busy}, {},
                                                               QStringLiteral("RITA RECORRE"));
    PersonnelActivityTab *tab = showTab(QStringLiteral("INSPECTOR"));
    click(in<QPushButton>(tab, QStringLiteral("createGroupButton")));
    QDialog *picker = dialog(QStringLiteral("pickPeopleDialog"));
    ASSERT_NE(picker, nullptr);
    // One person only, and one already in a function cannot be chosen.
    for (QAbstractButton *row : picker->findChildren<QAbstractButton *>(QStringLiteral("personRow"))) {
        // Radio buttons are what limits this function to one person; the client support picker
        // shows check boxes instead.
        EXPECT_NE(qobject_cast<QRadioButton *>(row), nullptr);
        if (row->property("userId").toString() == busy) {
            EXPECT_FALSE(row->isEnabled());
            // The sentence wraps in the label beside the choice.
            const QString shown = qobject_cast<WrappedChoice *>(row->parentWidget())->label()->text();
            EXPECT_TRUE(shown.endsWith(QStringLiteral("LINIERO · YA ESTÁ COMO RECORREDOR")))
                << shown.toStdString();
        }
    }
    auto *accept = qobject_cast<FormDialog *>(picker)->acceptButton();
    EXPECT_EQ(accept->text(), QStringLiteral("SELECCIONAR"));
    // Nothing is chosen yet, so the form cannot be accepted with an empty selection.
    EXPECT_FALSE(accept->isEnabled());
    tickPeople({m_w1});
    acceptForm(QStringLiteral("pickPeopleDialog"));
    // Ana is in a crew: the transfer is asked first.
    ASSERT_NE(dialog(QStringLiteral("transferActivityDialog")), nullptr);
    answer(QStringLiteral("transferActivityDialog"), true);
    ASSERT_NE(dialog(QStringLiteral("pickOrderDialog")), nullptr);
    // Going on without an order is an explicit choice here, because OT-5 is free and the picker
    // therefore opens.
    clickIn(QStringLiteral("pickOrderDialog"), QStringLiteral("noOrderButton"));

    ASSERT_EQ(tab->groups().size(), 1);
    // No name was asked for: a one-person group takes the name of its person.
    EXPECT_EQ(tab->groups().first().text(QStringLiteral("name")), QStringLiteral("ANA OBRERA"));
    EXPECT_TRUE(tab->groups().first().text(QStringLiteral("work_order_id")).isEmpty());
    EXPECT_EQ(snack(), QStringLiteral("INSPECTOR CREADO. LA OT SERÁ VISIBLE PARA EL PERSONAL CUANDO SE PUBLIQUE LA "
                                      "PROGRAMACIÓN."));
    // Ana left the crew as part of the creation, which takes it from three active members to two.
    EXPECT_EQ(activeMembers(crew), 2);
    // The transfer and the new group count as a single change for the host, not one each.
    EXPECT_EQ(m_changes, 1);
    QWidget *card = onlyGroupCard(tab);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(in<QLabel>(card, QStringLiteral("groupTitle"))->text(), QStringLiteral("INSPECTOR · ANA OBRERA"));
    EXPECT_FALSE(in<QWidget>(card, QStringLiteral("assignmentBadge"))->property("assigned").toBool());
    EXPECT_EQ(in<QLabel>(card, QStringLiteral("badgeTitle"))->text(), QStringLiteral("SIN OT ASIGNADA"));
    // Without an order there is nothing to clear, so the action is missing from the menu. It
    // appears once OT-5 is bound and is used further down.
    EXPECT_EQ(in<QToolButton>(card, QStringLiteral("groupMenuButton"))->menu()->findChild<QAction *>(
                  QStringLiteral("clearOrderAction")),
              nullptr);
    // The only member cannot be removed from a group; archiving the group is the way to end it.
    EXPECT_EQ(card->findChildren<QPushButton *>(QStringLiteral("removeFromGroupButton")).size(), 0);

    chooseFromMenu(card, QStringLiteral("groupMenuButton"), QStringLiteral("assignOrderAction"));
    // The same picker, opened from the menu of an existing group, has no button for going on
    // without an order, since clearing is a menu action of its own.
    EXPECT_EQ(in<QPushButton>(dialog(QStringLiteral("pickOrderDialog")), QStringLiteral("noOrderButton")), nullptr);
    clickIn(QStringLiteral("pickOrderDialog"), QStringLiteral("orderRow"), QStringLiteral("orderId"), order);
    // Fetch the card again after the binding, so the badge is read from what the tab shows now.
    card = onlyGroupCard(tab);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(in<QWidget>(card, QStringLiteral("assignmentBadge"))->property("assigned").toBool());
    EXPECT_EQ(in<QLabel>(card, QStringLiteral("badgeTitle"))->text(), QStringLiteral("OT-5 · INSPECCIÓN DE VÁLVULAS"));
    EXPECT_EQ(in<QLabel>(card, QStringLiteral("badgeDetail"))->text(),
              QStringLiteral("OT ACTIVA Y LISTA PARA PROGRAMACIÓN."));

    chooseFromMenu(card, QStringLiteral("groupMenuButton"), QStringLiteral("clearOrderAction"));
    EXPECT_TRUE(tab->groups().first().text(QStringLiteral("work_order_id")).isEmpty());

    chooseFromMenu(onlyGroupCard(tab), QStringLiteral("groupMenuButton"), QStringLiteral("archiveGroupAction"));
    // The first answer is no and must leave the group in place; only the second, confirmed attempt
    // archives it.
    answer(QStringLiteral("archiveGroupDialog"), false);
    EXPECT_EQ(tab->groups().size(), 1);
    chooseFromMenu(onlyGroupCard(tab), QStringLiteral("groupMenuButton"), QStringLiteral("archiveGroupAction"));
    answer(QStringLiteral("archiveGroupDialog"), true);
    EXPECT_TRUE(tab->groups().isEmpty());
}

TEST_F(PersonnelActivityTabTest, AStoreRefusalIsShownWithoutItsKindLabel)
{
    basicCrew();
    PersonnelActivityTab *tab = showTab(QStringLiteral("INSPECTOR"));
    click(in<QPushButton>(tab, QStringLiteral("createGroupButton")));
    // The person chosen is the leader of the crew. The transfer is confirmed in the dialog, yet
    // the store turns it down, which is the refusal this test needs.
    tickPeople({m_leader});
    acceptForm(QStringLiteral("pickPeopleDialog"));
    answer(QStringLiteral("transferActivityDialog"), true);
    // No free order: the picker ends at once and the group is made without one.
    EXPECT_EQ(dialog(QStringLiteral("pickOrderDialog")), nullptr);
    const QString shown = snack();
    EXPECT_FALSE(shown.isEmpty());
    // The user must see only the sentence of the error, in capitals like the rest of the page, and
    // not the label of its kind in front. The exact wording is left open on purpose of the check:
    // it belongs to the store.
    EXPECT_FALSE(shown.startsWith(QStringLiteral("BAD STATE"))) << shown.toStdString();
    EXPECT_EQ(shown, shown.toUpper());
    // A refused creation leaves no group behind and does not call the host, so m_changes stays at
    // 0.
    EXPECT_TRUE(tab->groups().isEmpty());
    EXPECT_EQ(m_changes, 0);
}

TEST_F(PersonnelActivityTabTest, ClientSupportGroupsTakeSeveralPeopleAndOneRefusalCreatesNothing)
{
    const QString crew = basicCrew();
    const QString otherLeader = makeWorker(QStringLiteral("7011"), m_leaderRole, false, QStringLiteral("Omar Jefe"));
    const QString c1 = makeWorker(QStringLiteral("7012"), m_workerRole, false, QStringLiteral("Carla Obrera"));
    const QString c2 = makeWorker(QStringLiteral("7013"), m_workerRole, false, QStringLiteral("Dora Obrera"));
    const QString second = insertCrew(m_basic, {{otherLeader, QStringLiteral("LEADER")},
                                                {c1, QStringLiteral("WORKER")},
                                                {c2, QStringLiteral("WORKER")}});
    const QString free = makeWorker(QStringLiteral("7021"), m_workerRole, false, QStringLiteral("Félix Libre"));
    asSuperAdmin();
    PersonnelActivityTab *tab = showTab(QStringLiteral("APOYO_CLIENTE"));

    click(in<QPushButton>(tab, QStringLiteral("createGroupButton")));
    QDialog *picker = dialog(QStringLiteral("pickPeopleDialog"));
    ASSERT_NE(picker, nullptr);
    // Check boxes, because this function takes several people in one go.
    EXPECT_NE(qobject_cast<QCheckBox *>(picker->findChild<QAbstractButton *>(QStringLiteral("personRow"))), nullptr);
    tickPeople({m_w1, free});
    // The search is plain containment: no accent folding, and ticks survive it.
    type(picker->findChild<QLineEdit *>(QStringLiteral("peopleSearch")), QStringLiteral("FELIX"));
    flush();
    EXPECT_TRUE(visibleRows(QStringLiteral("pickPeopleDialog"), QStringLiteral("personRow"), "userId").isEmpty());
    // Carla is ticked while her row is hidden by the search. The button counts ticks and not
    // visible rows: Ana, Félix and Carla make 3.
    tickPeople({c1});
    EXPECT_EQ(qobject_cast<FormDialog *>(picker)->acceptButton()->text(), QStringLiteral("AGREGAR 3"));
    acceptForm(QStringLiteral("pickPeopleDialog"));
    // Two crew members, asked in list order; the second answer is no.
    answer(QStringLiteral("transferActivityDialog"), true);
    ASSERT_NE(dialog(QStringLiteral("transferActivityDialog")), nullptr);
    answer(QStringLiteral("transferActivityDialog"), false);
    // One refusal drops the whole creation, including the transfer already confirmed for Ana. Both
    // crews still have three members, so no transfer may be written until every question has been
    // answered. Félix is in no crew and gets no question.
    EXPECT_EQ(dialog(QStringLiteral("groupNameDialog")), nullptr);
    EXPECT_TRUE(tab->groups().isEmpty());
    EXPECT_EQ(activeMembers(crew), 3);
    EXPECT_EQ(activeMembers(second), 3);

    // Again, both confirmed, the name emptied: the group takes the activity's name.
    click(in<QPushButton>(tab, QStringLiteral("createGroupButton")));
    // Only Ana is in a crew this time, so a single transfer question comes before the name dialog.
    tickPeople({m_w1, free});
    acceptForm(QStringLiteral("pickPeopleDialog"));
    answer(QStringLiteral("transferActivityDialog"), true);
    auto *nameField = dialog(QStringLiteral("groupNameDialog"))->findChild<QLineEdit *>(QStringLiteral("groupNameField"));
    EXPECT_EQ(nameField->text(), QStringLiteral("APOYO A CLIENTE"));
    nameField->clear();
    acceptForm(QStringLiteral("groupNameDialog"));
    // No free order: the picker ends with its snack bar and the group is made.
    ASSERT_EQ(tab->groups().size(), 1);
    // Checks only that the stored name is not blank, although the field was emptied before
    // accepting.
    EXPECT_FALSE(tab->groups().first().text(QStringLiteral("name")).trimmed().isEmpty());
    QWidget *card = onlyGroupCard(tab);
    ASSERT_NE(card, nullptr);
    // With two people in the group, each has a remove button.
    EXPECT_EQ(card->findChildren<QPushButton *>(QStringLiteral("removeFromGroupButton")).size(), 2);
    EXPECT_EQ(activeMembers(crew), 2);

    // Removing one leaves a one-person group without remove buttons.
    QPushButton *remove = nullptr;
    for (QPushButton *button : card->findChildren<QPushButton *>(QStringLiteral("removeFromGroupButton")))
        if (button->parentWidget()->property("userId").toString() == free)
            remove = button;
    click(remove);
    answer(QStringLiteral("removeFromGroupDialog"), true);
    card = onlyGroupCard(tab);
    ASSERT_NE(card, nullptr);
    // The group survives with Ana alone, and the remove button goes away with the second member,
    // as in a group made with one person.
    EXPECT_EQ(tab->membersOf(tab->groups().first().text(QStringLiteral("id"))).size(), 1);
    EXPECT_EQ(card->findChildren<QPushButton *>(QStringLiteral("removeFromGroupButton")).size(), 0);
}

// Needs no fixture because normalizeSearch is static and works on text alone.
TEST(PersonnelActivitySearch, NormalisationFoldsAccentsAndSymbols)
{
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral(" Inspección  Nº 12-b "), QStringLiteral("INSPECCION N 12 B")},
        {QStringLiteral("ñandú / 4x4"), QStringLiteral("NANDU 4X4")},
        {QStringLiteral("   "), QString()},
        {QStringLiteral("PEÑA"), QStringLiteral("PENA")},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(PersonnelActivityTab::normalizeSearch(text), expected) << text.toStdString();
}

TEST_F(PersonnelActivityTabTest, RoutesAreEditedWithTheirOrderPickerAndAssignedToWalkers)
{
    const QString visual = openOrder(QStringLiteral("OT-1"), QStringLiteral("INSPECCIÓN VISUAL DDV"));
    const QString other = openOrder(QStringLiteral("OT-2"), QStringLiteral("PODA"));
    const QString walker = makeWorker(QStringLiteral("7030"), m_workerRole, false, QStringLiteral("Rita Recorre"));
    asSuperAdmin();
    // The walker's group is made through the store with no route, so the test can start at the
    // route steps.
    const QString group = store().personnelActivities().createPersonnelActivityGroup(
        m_branchId, QStringLiteral("RECORREDOR"), {walker}, {}, QStringLiteral("RITA RECORRE"));
    PersonnelActivityTab *tab = showTab(QStringLiteral("RECORREDOR"));
    EXPECT_EQ(in<QLabel>(tab, QStringLiteral("routesHeading"))->text(), QStringLiteral("RECORRIDOS CONFIGURADOS (0)"));
    EXPECT_NE(in<QLabel>(tab, QStringLiteral("noRoutesText")), nullptr);
    EXPECT_EQ(in<QLabel>(groupCard(tab, group), QStringLiteral("badgeTitle"))->text(),
              QStringLiteral("SIN RECORRIDO ASIGNADO"));
    // No route yet: assigning ends with the snack bar.
    click(in<QPushButton>(groupCard(tab, group), QStringLiteral("assignRouteButton")));
    EXPECT_EQ(snack(), QStringLiteral("NO HAY OTROS RECORRIDOS DISPONIBLES. CREA UNO CON «AGREGAR RECORRIDO»."));

    click(in<QPushButton>(tab, QStringLiteral("addRouteButton")));
    auto *editor = dialog<FormDialog>(QStringLiteral("routeEditorDialog"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QComboBox *>(QStringLiteral("frequencyList"))->currentText(), QStringLiteral("DIARIA"));
    // Hide the earlier bar about missing routes first, or its text could be read as the answer to
    // this click.
    clearSnacks();
    click(editor->acceptButton());
    EXPECT_EQ(snack(), QStringLiteral("SELECCIONA LA OT ASOCIADA AL RECORRIDO."));
    // A failed check leaves the editor open with its contents. The order is checked before the
    // pipeline: with both missing, only the message about the order appears.
    ASSERT_NE(dialog(QStringLiteral("routeEditorDialog")), nullptr);
    // The order picker lists the visual inspections first when nothing is typed.
    click(editor->findChild<QPushButton *>(QStringLiteral("routeOrderButton")));
    // With an empty search only OT-1 is listed. PODA is not a visual inspection, so it takes a
    // typed search to reach it, and lower case is enough.
    EXPECT_EQ(visibleRows(QStringLiteral("pickRouteOrderDialog"), QStringLiteral("routeOrderRow"), "orderId"),
              QStringList{visual});
    type(dialog(QStringLiteral("pickRouteOrderDialog"))->findChild<QLineEdit *>(QStringLiteral("routeOrderSearch")),
         QStringLiteral("poda"));
    flush();
    EXPECT_EQ(visibleRows(QStringLiteral("pickRouteOrderDialog"), QStringLiteral("routeOrderRow"), "orderId"),
              QStringList{other});
    clickIn(QStringLiteral("pickRouteOrderDialog"), QStringLiteral("routeOrderRow"), QStringLiteral("orderId"), other);
    clearSnacks();
    // The editor stayed open under the order picker, so the same pointer is still good. Now that
    // the order is set, the missing pipeline is the next thing reported.
    click(editor->acceptButton());
    EXPECT_EQ(snack(), QStringLiteral("INDICA EL GASODUCTO DEL RECORRIDO."));
    type(editor->findChild<QLineEdit *>(QStringLiteral("pipelineField")), QStringLiteral("ñandú 4x4"));
    clearSnacks();
    click(editor->acceptButton());
    EXPECT_EQ(dialog(QStringLiteral("routeEditorDialog")), nullptr);
    EXPECT_EQ(snack(), QStringLiteral("RECORRIDO CREADO."));
    ASSERT_EQ(tab->routes().size(), 1);
    const QString route = tab->routes().first().text(QStringLiteral("id"));
    // The pipeline was typed in lower case and is shown in capitals with its accents kept; folding
    // is for searching only. The title joins pipeline and order code, the subtitle the order's
    // title, the frequency and the number of walkers.
    EXPECT_EQ(in<QLabel>(tab, QStringLiteral("routeTitle"))->text(), QStringLiteral("ÑANDÚ 4X4 · OT-2"));
    EXPECT_EQ(in<QLabel>(tab, QStringLiteral("routeSubtitle"))->text(),
              QStringLiteral("PODA · DIARIA · 0 RECORREDORES"));

    // Editing: the route's own order is listed first although the filter hides it.
    chooseFromMenu(in<QWidget>(tab, QStringLiteral("routesCard")), QStringLiteral("routeMenuButton"),
                   QStringLiteral("editRouteAction"));
    editor = dialog<FormDialog>(QStringLiteral("routeEditorDialog"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLineEdit *>(QStringLiteral("pipelineField"))->text(), QStringLiteral("ÑANDÚ 4X4"));
    click(editor->findChild<QPushButton *>(QStringLiteral("routeOrderButton")));
    // OT-2 comes first because the route already uses it, then OT-1 from the default filter.
    // Without that exception the current order would be missing from its own picker.
    EXPECT_EQ(visibleRows(QStringLiteral("pickRouteOrderDialog"), QStringLiteral("routeOrderRow"), "orderId"),
              (QStringList{other, visual}));
    // Rejecting the picker must keep the order chosen before: the saved route still shows PODA
    // below.
    dialog(QStringLiteral("pickRouteOrderDialog"))->reject();
    flush();
    // Index 1 is the weekly entry. It is stored as WEEKLY and shown as SEMANAL on the card.
    editor->findChild<QComboBox *>(QStringLiteral("frequencyList"))->setCurrentIndex(1);
    click(editor->acceptButton());
    EXPECT_EQ(snack(), QStringLiteral("RECORRIDO ACTUALIZADO."));
    EXPECT_EQ(tab->routes().first().text(QStringLiteral("frequency")), QStringLiteral("WEEKLY"));

    // Assigning: the route search folds accents.
    click(in<QPushButton>(groupCard(tab, group), QStringLiteral("assignRouteButton")));
    type(dialog(QStringLiteral("pickRouteDialog"))->findChild<QLineEdit *>(QStringLiteral("routeSearch")),
         QStringLiteral("nandu 4x4"));
    flush();
    EXPECT_EQ(visibleRows(QStringLiteral("pickRouteDialog"), QStringLiteral("routeRowChoice"), "routeId"),
              QStringList{route});
    clickIn(QStringLiteral("pickRouteDialog"), QStringLiteral("routeRowChoice"), QStringLiteral("routeId"), route);
    EXPECT_EQ(snack(), QStringLiteral("RECORRIDO ASIGNADO. PUEDES AGREGAR MÁS DE UNO A LA MISMA PERSONA."));
    QWidget *card = groupCard(tab, group);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(in<QLabel>(card, QStringLiteral("badgeTitle"))->text(),
              QStringLiteral("1 RECORRIDO ASIGNADO"));
    EXPECT_EQ(in<QLabel>(card, QStringLiteral("assignedRouteSubtitle"))->text(), QStringLiteral("PODA · SEMANAL"));
    EXPECT_EQ(in<QToolButton>(card, QStringLiteral("groupMenuButton"))->menu()->findChild<QAction *>(
                  QStringLiteral("clearOrderAction")),
              nullptr);

    // Assigning again offers nothing new; changing offers the route itself.
    click(in<QPushButton>(card, QStringLiteral("assignRouteButton")));
    // The only route is already assigned to this walker and is left out of the list, which is then
    // empty, so the dialog does not open.
    EXPECT_EQ(dialog(QStringLiteral("pickRouteDialog")), nullptr);
    chooseFromMenu(card, QStringLiteral("assignedRouteMenuButton"), QStringLiteral("changeRouteAction"));
    EXPECT_EQ(visibleRows(QStringLiteral("pickRouteDialog"), QStringLiteral("routeRowChoice"), "routeId"),
              QStringList{route});
    dialog(QStringLiteral("pickRouteDialog"))->reject();
    flush();

    // Deleting names the walkers it is assigned to; declining keeps it.
    chooseFromMenu(in<QWidget>(tab, QStringLiteral("routesCard")), QStringLiteral("routeMenuButton"),
                   QStringLiteral("deleteRouteAction"));
    QDialog *question = dialog(QStringLiteral("deleteRouteDialog"));
    ASSERT_NE(question, nullptr);
    bool named = false;
    // The whole text is compared, so the count of walkers and the warning about active assignments
    // are both covered.
    for (QLabel *label : question->findChildren<QLabel *>())
        named = named || label->text() == QStringLiteral("¿ELIMINAR EL RECORRIDO DEL GASODUCTO ÑANDÚ 4X4?\n\nESTÁ "
                                                         "ASIGNADO A 1 RECORREDOR(ES). LAS ASIGNACIONES ACTIVAS SE "
                                                         "RETIRARÁN, PERO EL HISTORIAL SE CONSERVARÁ.");
    EXPECT_TRUE(named);
    answer(QStringLiteral("deleteRouteDialog"), false);
    EXPECT_EQ(tab->routes().size(), 1);

    // Takes the route from the walker but leaves the route itself, which the next steps still
    // need.
    chooseFromMenu(groupCard(tab, group), QStringLiteral("assignedRouteMenuButton"), QStringLiteral("removeRouteAction"));
    answer(QStringLiteral("removeRouteDialog"), true);
    EXPECT_EQ(snack(), QStringLiteral("RECORRIDO RETIRADO DE LA PERSONA."));
    EXPECT_TRUE(tab->routesOf(group).isEmpty());
    chooseFromMenu(in<QWidget>(tab, QStringLiteral("routesCard")), QStringLiteral("routeMenuButton"),
                   QStringLiteral("deleteRouteAction"));
    question = dialog(QStringLiteral("deleteRouteDialog"));
    ASSERT_NE(question, nullptr);
    named = false;
    // With no walker left, the question must be the first sentence alone. The comparison is exact,
    // so a leftover warning paragraph would make it fail.
    for (QLabel *label : question->findChildren<QLabel *>())
        named = named || label->text() == QStringLiteral("¿ELIMINAR EL RECORRIDO DEL GASODUCTO ÑANDÚ 4X4?");
    EXPECT_TRUE(named);
    answer(QStringLiteral("deleteRouteDialog"), true);
    EXPECT_TRUE(tab->routes().isEmpty());
    EXPECT_EQ(snack(), QStringLiteral("RECORRIDO ELIMINADO. EL HISTORIAL SE CONSERVA."));
}

TEST_F(PersonnelActivityTabTest, TheCrewsPageHostsTheThreeFunctionsAndReloadsOnTheirChanges)
{
    basicCrew();
    CrewsPage *page = showPage();
    QStringList types;
    // Index 0 is skipped because it holds the crews tab. The order of the other three matters
    // below, where the inspector tab is taken by its index, 2.
    for (int i = 1; i < page->tabs()->count(); ++i) {
        auto *tab = qobject_cast<PersonnelActivityTab *>(page->tabs()->widget(i));
        ASSERT_NE(tab, nullptr);
        types.append(tab->activityType());
    }
    EXPECT_EQ(types, (QStringList{QStringLiteral("RECORREDOR"), QStringLiteral("INSPECTOR"),
                                  QStringLiteral("APOYO_CLIENTE")}));
    auto *inspector = qobject_cast<PersonnelActivityTab *>(page->tabs()->widget(2));
    // Bring the inspector tab to the front before clicking in it, as a user would have to.
    page->tabs()->setCurrentIndex(2);
    flush();
    click(in<QPushButton>(inspector, QStringLiteral("createGroupButton")));
    tickPeople({m_w2});
    acceptForm(QStringLiteral("pickPeopleDialog"));
    answer(QStringLiteral("transferActivityDialog"), true);
    // There are no free orders here, so no order picker waits for an answer and the group exists
    // right after the transfer is confirmed.
    ASSERT_EQ(inspector->groups().size(), 1);
    // The crews tab read the crew again: Beto left it.
    EXPECT_EQ(page->crews().first().members.size(), 2);
    EXPECT_EQ(m_changes, 1);
}

} // namespace

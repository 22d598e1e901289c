/*
 * Checks the crew page, its type, member and vehicle dialogs, and the administrator shell that
 * holds the page. A test seeds rows, opens the page, starts an action through a button or a page
 * method, flushes, and then compares widgets, messages, tables and the count of reported changes.
 * Rows changed by SQL or by the store while a dialog is open stand for work done elsewhere, and
 * show whether the page relies on old data. The vehicle tests build on the same fixture, adding
 * free vehicles and licensed drivers. Fixed creation times and unique worker numbers keep lists
 * and lookups predictable.
 */
#include "crews_fixture.h"
#include "widgets/theme.h"

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>

#include <functional>

namespace {

// With no type to build a crew from, the button answers with a message. The stack depth staying at
// 1 shows that nothing was opened over the page.
TEST_F(CrewsPageTest, WithoutTypesThereIsNoTypesCardAndNoCrewCanBeCreated)
{
    CrewsPage *page = showPage();
    EXPECT_EQ(in<QWidget>(page, QStringLiteral("crewTypesCard")), nullptr);
    EXPECT_EQ(texts(page, QStringLiteral("crewsEmptyText")), QStringList{QStringLiteral("AÚN NO HAY CUADRILLAS CREADAS.")});
    click(in<QPushButton>(page, QStringLiteral("newCrewButton")));
    EXPECT_EQ(snack(), QStringLiteral("CREA PRIMERO UN TIPO DE CUADRILLA."));
    EXPECT_EQ(m_stack->depth(), 1);
    // The tab texts can be compared directly because the default window is wide enough; on a
    // narrow one they may be empty and live in the tooltips.
    QStringList tabs;
    for (int i = 0; i < page->tabs()->count(); ++i)
        tabs.append(page->tabs()->tabText(i));
    EXPECT_EQ(tabs, (QStringList{QStringLiteral("CUADRILLAS"), QStringLiteral("RECORREDOR"),
                                 QStringLiteral("INSPECTOR"), QStringLiteral("APOYO A CLIENTE")}));
    // The first read does not call the shell back.
    EXPECT_EQ(m_changes, 0);
}

// The two actions keep their labels at every width: beside the heading on a
// wide page, under it on a narrow one, whole and inside the page.
TEST_F(CrewsPageTest, TheActionsKeepTheirLabelsAtEveryWidth)
{
    CrewsPage *page = showPage(QSize(520, 800));
    // One page goes through all three widths, so the layout has to change in place, not just come
    // out right when built.
    for (const QSize size : {QSize(520, 800), QSize(700, 800), QSize(1366, 800)}) {
        resizeWindow(size);
        SCOPED_TRACE(size.width());
        auto *type = in<QPushButton>(page, QStringLiteral("newTypeButton"));
        auto *crew = in<QPushButton>(page, QStringLiteral("newCrewButton"));
        ASSERT_TRUE(type && crew);
        EXPECT_EQ(type->text(), QStringLiteral("CREAR TIPO"));
        EXPECT_EQ(crew->text(), QStringLiteral("CREAR CUADRILLA"));
        EXPECT_TRUE(crew->isVisibleTo(page));
        // A button at least as wide as its size hint does not cut its label. The next check maps
        // its right edge into the page, so a button pushed past the border fails.
        EXPECT_GE(crew->width(), crew->sizeHint().width());
        EXPECT_LE(crew->mapTo(page, QPoint(crew->width(), 0)).x(), page->width());
        EXPECT_EQ(in<QToolButton>(page, QStringLiteral("addMenuButton")), nullptr);
    }
}

// Every tab stays in view without scroll arrows: where the labels do not fit
// the tabs show their icons, the label as the tooltip; wide, the labels.
TEST_F(CrewsPageTest, EveryTabStaysInView)
{
    CrewsPage *page = showPage(QSize(520, 800));
    QTabBar *bar = page->tabs()->tabBar();
    const QStringList labels = {QStringLiteral("CUADRILLAS"), QStringLiteral("RECORREDOR"),
                                QStringLiteral("INSPECTOR"), QStringLiteral("APOYO A CLIENTE")};
    for (const int width : {520, 700, 1366}) {
        resizeWindow(QSize(width, 800));
        SCOPED_TRACE(width);
        for (int i = 0; i < bar->count(); ++i) {
            // QRect::right() is left + width - 1, so a tab at 400 with a width of 120 ends at 519
            // and fits a bar of 520.
            EXPECT_LE(bar->tabRect(i).right(), bar->width()) << i;
            // Either form passes at each width, but a tab without its label must carry the full
            // label as its tooltip.
            EXPECT_TRUE(bar->tabText(i) == labels.at(i) ||
                        (bar->tabText(i).isEmpty() && bar->tabToolTip(i) == labels.at(i)))
                << i << " " << bar->tabText(i).toStdString();
        }
    }
    // The window is still 1366 wide from the last round. Here the icon form no longer passes, so a
    // bar that showed icons at every width would fail.
    QStringList shown;
    for (int i = 0; i < bar->count(); ++i)
        shown << bar->tabText(i);
    EXPECT_EQ(shown, labels);
}

TEST_F(CrewsPageTest, CardsShowTypesVehicleOpenOrdersAndMembers)
{
    const QString crew = basicCrew();
    insertType(QStringLiteral("Con HSE"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                            {QStringLiteral("WORKER"), 3, m_workerRole},
                                            {QStringLiteral("HSE"), 1, QString()}},
               true);
    // No driver is given, which is what makes the vehicle line end in SIN ASIGNAR.
    insertVehicle(QStringLiteral("ABC123"), crew);
    // The creation times are fixed a day apart so that the expected order, OT-2 before OT-1, does
    // not hang on how fast the inserts run.
    insertOrder(QStringLiteral("OT-1"), QStringLiteral("ASSIGNED"), crew, QStringLiteral("PODA"),
                QStringLiteral("2026-01-01T00:00:00.000Z"));
    insertOrder(QStringLiteral("OT-2"), QStringLiteral("IN_PROGRESS"), crew, QStringLiteral("CORTE"),
                QStringLiteral("2026-01-02T00:00:00.000Z"));
    // A closed order of the same crew must be left out: the heading says 2, not 3.
    insertOrder(QStringLiteral("OT-3"), QStringLiteral("CLOSED"), crew);
    // A crew with no vehicle and no orders, and with a SUPPORT member in place of the type's two
    // workers. It covers the card's empty states beside the busy crew's full ones.
    const QString lonely = insertCrew(m_basic, {{makeWorker(QStringLiteral("7009"), m_leaderRole, false,
                                                            QStringLiteral("Zoe Jefa")),
                                                 QStringLiteral("LEADER")},
                                                {makeWorker(QStringLiteral("7010"), m_workerRole, false,
                                                            QStringLiteral("Yuri Apoyo")),
                                                 QStringLiteral("SUPPORT")}});
    asSuperAdmin();

    CrewsPage *page = showPage();
    auto *types = in<QWidget>(page, QStringLiteral("crewTypesCard"));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(in<QToolButton>(types, QStringLiteral("crewTypesToggle"))->text(), QStringLiteral("TIPOS DE CUADRILLA (2)"));
    // The body starts folded. isHidden() reads the widget's own flag, and texts() can still read
    // the lines inside.
    EXPECT_TRUE(in<QWidget>(types, QStringLiteral("crewTypesBody"))->isHidden());
    // The people are the sum of the slot quantities: 1 + 2 = 3 for the basic type, 1 + 3 + 1 = 5
    // for the one with HSE.
    EXPECT_EQ(
        texts(types, QStringLiteral("crewTypePeople")),
        (QStringList{QStringLiteral("3 PERSONAS"), QStringLiteral("5 PERSONAS · INCLUYE HSE")}));

    QWidget *busy = card(page, crew);
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(texts(busy, QStringLiteral("crewTypeLine")), QStringList{QStringLiteral("TIPO: BÁSICA")});
    EXPECT_EQ(texts(busy, QStringLiteral("crewVehicleLine")),
              QStringList{QStringLiteral("VEHÍCULO: ABC123 · CONDUCTOR: SIN ASIGNAR")});
    EXPECT_EQ(texts(busy, QStringLiteral("crewOrdersHeading")), QStringList{QStringLiteral("OT ASIGNADAS (2)")});
    const QStringList lines = texts(busy, QStringLiteral("crewOrderLine"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("OT-2 · OT PENDIENTE · CORTE · "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("OT-1 · OT PENDIENTE · PODA · "))) << lines[1].toStdString();
    EXPECT_EQ(texts(busy, QStringLiteral("memberName")),
              (QStringList{QStringLiteral("LUIS JEFE"), QStringLiteral("ANA OBRERA"), QStringLiteral("BETO OBRERO")}));
    // The leader gets a remove button as well; the refusal to remove a leader comes only after the
    // question, as the removal test shows.
    EXPECT_EQ(busy->findChildren<QToolButton *>(QStringLiteral("removeMemberButton")).size(), 3);
    EXPECT_TRUE(in<QPushButton>(busy, QStringLiteral("transferOrderButton"))->isEnabled());

    QWidget *idle = card(page, lonely);
    ASSERT_NE(idle, nullptr);
    EXPECT_TRUE(texts(idle, QStringLiteral("crewVehicleLine")).isEmpty());
    EXPECT_TRUE(texts(idle, QStringLiteral("crewOrdersHeading")).isEmpty());
    // The role text has two lines here: the person's job role, then the kind of place held in the
    // crew.
    EXPECT_TRUE(texts(idle, QStringLiteral("memberRole")).contains(QStringLiteral("LINIERO\nPERSONAL DE APOYO")));
    // Transfer and unassign depend on the crew having open orders, while archiving stays possible
    // without them.
    EXPECT_FALSE(in<QPushButton>(idle, QStringLiteral("transferOrderButton"))->isEnabled());
    EXPECT_FALSE(in<QPushButton>(idle, QStringLiteral("unassignOrderButton"))->isEnabled());
    EXPECT_TRUE(in<QPushButton>(idle, QStringLiteral("archiveCrewButton"))->isEnabled());
}

// Goes through the refusals on one open form and then saves from that same form, so a failed
// attempt must neither close it nor spoil the later save.
TEST_F(CrewsPageTest, TypeDialogStartsFromTheRolesAndRefusesIncompleteTypes)
{
    CrewsPage *page = showPage();
    click(in<QPushButton>(page, QStringLiteral("newTypeButton")));
    auto *form = dialog<CrewTypeDialog>(QStringLiteral("crewTypeDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isDismissible());
    // Two roles are LEVEL_2A. The expected one was made first and also sorts first by name, so
    // this check does not show which of the two decides.
    EXPECT_EQ(form->leaderRoleId(), m_leaderRole);
    EXPECT_EQ(form->workerRoleId(), m_workerRole);
    EXPECT_EQ(in<QLineEdit>(form, QStringLiteral("workerCountField"))->text(), QStringLiteral("3"));
    EXPECT_FALSE(in<QCheckBox>(form, QStringLiteral("includesHseSwitch"))->isChecked());
    EXPECT_TRUE(in<QComboBox>(form, QStringLiteral("hseRoleField"))->isHidden());

    struct Case
    {
        QString name, count;
        bool hse;
        QString error;
    };
    // This text covers the missing name, the unusable counts and the missing HSE role alike. The
    // count of 51 gets a different error, with the Bad state prefix that a refusal by the store
    // carries.
    const QString incomplete = QStringLiteral("COMPLETA EL NOMBRE, LOS CARGOS Y UNA CANTIDAD VÁLIDA.");
    const QList<Case> cases = {
        {QString(), QStringLiteral("3"), false, incomplete},
        {QStringLiteral("poda"), QStringLiteral("0"), false, incomplete},
        {QStringLiteral("poda"), QStringLiteral("-2"), false, incomplete},
        {QStringLiteral("poda"), QStringLiteral("tres"), false, incomplete},
        // No role of the HSE area in the branch.
        {QStringLiteral("poda"), QStringLiteral("3"), true, incomplete},
        {QStringLiteral("poda"), QStringLiteral("51"), false,
         QStringLiteral("Bad state: LA CANTIDAD DE CADA CARGO NO PUEDE SUPERAR 50 PERSONAS.")},
    };
    // Name, count and switch are set again in every round, so no case inherits a value from the
    // one before.
    for (const Case &c : cases) {
        fill(form, {{QStringLiteral("crewTypeNameField"), c.name}, {QStringLiteral("workerCountField"), c.count}});
        in<QCheckBox>(form, QStringLiteral("includesHseSwitch"))->setChecked(c.hse);
        click(form->acceptButton());
        EXPECT_EQ(form->error(), c.error) << c.count.toStdString();
        EXPECT_TRUE(form->isVisible());
    }
    // Six refused attempts must leave no type behind, not even a partly written one.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM crew_types")).toInt(), 0);

    // Only the count and the switch are put right; the name is still the one typed in the last
    // case. One leader and 4 workers make the 5 people expected below.
    fill(form, {{QStringLiteral("workerCountField"), QStringLiteral("4")}});
    in<QCheckBox>(form, QStringLiteral("includesHseSwitch"))->setChecked(false);
    click(form->acceptButton());
    flush();
    ASSERT_EQ(page->crewTypes().size(), 1);
    EXPECT_EQ(page->crewTypes().first().name, QStringLiteral("PODA"));
    EXPECT_EQ(page->crewTypes().first().expectedPeople(), 5);
    // The refused attempts were not reported, only the one that saved.
    EXPECT_EQ(m_changes, 1);
}

TEST_F(CrewsPageTest, EditingATypeKeepsAnHseRoleOutsideTheHseArea)
{
    // The HSE slot is given a leader role, which the dialog's HSE list does not offer.
    const QString type = insertType(QStringLiteral("Mixta"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                                               {QStringLiteral("WORKER"), 2, m_workerRole},
                                                               {QStringLiteral("HSE"), 1, m_otherLeaderRole}},
                                    true);
    CrewsPage *page = showPage();
    page->editType(type);
    flush();
    auto *form = dialog<CrewTypeDialog>(QStringLiteral("crewTypeDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(in<QLabel>(form, QStringLiteral("dialogTitle"))->text(), QStringLiteral("MODIFICAR TIPO DE CUADRILLA"));
    EXPECT_EQ(in<QLineEdit>(form, QStringLiteral("workerCountField"))->text(), QStringLiteral("2"));
    EXPECT_EQ(form->hseRoleId(), m_otherLeaderRole);
    // The box has no entry for this role and so stands at -1, Qt's value for no selection, while
    // the form itself still remembers the id.
    EXPECT_EQ(in<QComboBox>(form, QStringLiteral("hseRoleField"))->currentIndex(), -1);
    // Saved untouched on purpose. If the form took the role from the box instead of its remembered
    // id, the slot would lose it here.
    click(form->acceptButton());
    flush();
    EXPECT_EQ(value(QStringLiteral("SELECT job_role_id FROM crew_type_slots WHERE crew_type_id = ? AND kind = 'HSE'"),
                    {type}).toString(),
              m_otherLeaderRole);
}

TEST_F(CrewsPageTest, RemovingAMemberAsksFirstAndTheLeaderStays)
{
    const QString crew = basicCrew();
    const QString helper = makeWorker(QStringLiteral("7011"), m_workerRole, false, QStringLiteral("Cris Apoyo"));
    asSuperAdmin();
    // The helper is added on top of the type's three places, so the crew has 4 active members. No
    // job role is named for the place, and it stays NULL.
    sql().execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, effective_from, "
                                 "changed_by, created_at) VALUES ('m-h', ?, ?, 'SUPPORT', ?, 'x', ?)"),
                  {crew, helper, LocalDatabase::now(), LocalDatabase::now()});
    CrewsPage *page = showPage();
    page->removeMember(crew, helper);
    flush();
    QDialog *question = dialog(QStringLiteral("removeMemberDialog"));
    ASSERT_NE(question, nullptr);
    // The null name gathers every label in the dialog. Joining them finds the sentence whichever
    // label holds it.
    EXPECT_TRUE(texts(question, QString()).join(QLatin1Char('|')).contains(
        QStringLiteral("¿QUITAR A CRIS APOYO DE LUIS JEFE? SU REGISTRO E HISTORIAL SE CONSERVARÁN.")));
    // Declining must change nothing: still 4 members, and no change reported.
    answer(QStringLiteral("removeMemberDialog"), false);
    EXPECT_EQ(activeMembers(crew), 4);
    EXPECT_EQ(m_changes, 0);

    page->removeMember(crew, helper);
    flush();
    answer(QStringLiteral("removeMemberDialog"), true);
    EXPECT_EQ(activeMembers(crew), 3);
    EXPECT_EQ(m_changes, 1);
    EXPECT_FALSE(texts(card(page, crew), QStringLiteral("memberName")).contains(QStringLiteral("CRIS APOYO")));

    // The page asks about the leader as about anyone else, and the refusal comes after the yes.
    // The message arrives in upper case, unlike the errors shown inside the dialogs.
    page->removeMember(crew, m_leader);
    flush();
    answer(QStringLiteral("removeMemberDialog"), true);
    EXPECT_TRUE(snack().startsWith(QStringLiteral("BAD STATE: "))) << snack().toStdString();
    // Both numbers keep the values of the successful removal, so the refused one neither ended a
    // membership nor reported a change.
    EXPECT_EQ(activeMembers(crew), 3);
    EXPECT_EQ(m_changes, 1);
}

// The same action is run on two crews, one whose leader slot names a role and one whose slot does
// not. This separates the rule by role from the rule by level.
TEST_F(CrewsPageTest, LeaderCandidatesFollowTheLeaderSlotRole)
{
    const QString crew = basicCrew();
    const QString sameRole = makeWorker(QStringLiteral("7020"), m_leaderRole, false, QStringLiteral("Gabo Jefe"));
    const QString otherRole = makeWorker(QStringLiteral("7021"), m_otherLeaderRole, false, QStringLiteral("Hilda Sup"));
    // Neither slot names a job role, so only the level is left to decide who may lead.
    const QString busyType = insertType(QStringLiteral("Libre"), {{QStringLiteral("LEADER"), 1, QString()},
                                                                   {QStringLiteral("WORKER"), 1, QString()}});
    const QString busyLeader = makeWorker(QStringLiteral("7022"), m_leaderRole, false, QStringLiteral("Iris Ocupada"));
    const QString busyWorker = makeWorker(QStringLiteral("7023"), m_workerRole, false, QStringLiteral("Juan Ocupado"));
    const QString other = insertCrew(busyType, {{busyLeader, QStringLiteral("LEADER")}, {busyWorker, QStringLiteral("WORKER")}});
    // Their places name no job role (nor does the leader's own record).
    sql().execute(QStringLiteral("UPDATE crew_memberships SET slot_job_role_id = NULL WHERE crew_id = ?"), {other});
    // Clearing the leader's own role as well leaves no role on the slot, the place or the person
    // that the candidates could be narrowed by.
    sql().execute(QStringLiteral("UPDATE users SET job_role_id = NULL WHERE id = ?"), {busyLeader});
    asSuperAdmin();
    CrewsPage *page = showPage();

    // The slot names the leader role: only free LEVEL_2A people of that role.
    page->changeLeader(crew);
    flush();
    // The LEVEL_2A person with the other role is left out, and so are the present leader and the
    // leader of the other crew. Only one id remains.
    EXPECT_EQ(choiceIds(QStringLiteral("changeLeaderDialog")), QStringList{sameRole});
    choose(QStringLiteral("changeLeaderDialog"), sameRole);
    flush();
    EXPECT_EQ(snack(), QStringLiteral("JEFE DE CUADRILLA ACTUALIZADO. EL NOMBRE Y LAS OT SE SINCRONIZARON."));
    // The crew is named after its leader, so the name in the table has to follow the change.
    EXPECT_EQ(value(QStringLiteral("SELECT name FROM crews WHERE id = ?"), {crew}).toString(), QStringLiteral("GABO JEFE"));
    EXPECT_EQ(m_changes, 1);

    // A slot without role offers every free LEVEL_2A worker outside the crew.
    page->changeLeader(other);
    flush();
    const QStringList offered = choiceIds(QStringLiteral("changeLeaderDialog"));
    EXPECT_TRUE(offered.contains(otherRole)) << offered.join(QLatin1Char(',')).toStdString() << " other="
                                             << otherRole.toStdString() << " snack=" << snack().toStdString();
    EXPECT_FALSE(offered.contains(sameRole)); // now in a crew
    EXPECT_FALSE(offered.contains(busyLeader));
    dialog(QStringLiteral("changeLeaderDialog"))->reject();
    flush();

    // The replaced leader is free again and would be offered too, so both must be inactive for the
    // list to come out empty.
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id IN (?, ?)"), {otherRole, m_leader});
    page->changeLeader(other);
    flush();
    // With nobody to offer, no empty dialog opens; the message takes its place.
    EXPECT_EQ(dialog(QStringLiteral("changeLeaderDialog")), nullptr);
    EXPECT_EQ(snack(), QStringLiteral("NO HAY PERSONAL NIVEL 2A DISPONIBLE PARA SER JEFE DE CUADRILLA."));
}

TEST_F(CrewsPageTest, BatchAssignmentKeepsHiddenTicksAndReportsEachFailure)
{
    const QString crew = basicCrew();
    CrewsPage *page = showPage();
    page->assignOrders(crew);
    flush();
    // Nothing is pending yet, so the page answers with a message and opens no dialog.
    EXPECT_EQ(snack(), QStringLiteral("NO HAY OT PENDIENTES DE PROGRAMACIÓN SIN CUADRILLA."));

    const QString a = insertOrder(QStringLiteral("OT-A"), QStringLiteral("PENDING_ASSIGNMENT"), {}, QStringLiteral("PODA NORTE"),
                                  QStringLiteral("2026-01-03T00:00:00.000Z"));
    const QString b = insertOrder(QStringLiteral("OT-B"), QStringLiteral("PENDING_ASSIGNMENT"), {}, QStringLiteral("CORTE SUR"),
                                  QStringLiteral("2026-01-02T00:00:00.000Z"));
    const QString c = insertOrder(QStringLiteral("OT-C"), QStringLiteral("PENDING_ASSIGNMENT"), {}, QStringLiteral("PODA SUR"),
                                  QStringLiteral("2026-01-01T00:00:00.000Z"));
    page->assignOrders(crew);
    flush();
    QDialog *form = dialog(QStringLiteral("assignOrdersDialog"));
    ASSERT_NE(form, nullptr);
    auto *accept = in<QPushButton>(form, QStringLiteral("dialogAccept"));
    EXPECT_FALSE(accept->isEnabled());
    // Finds the tick by order id among all of them, shown or filtered out.
    auto tick = [form](const QString &id) {
        for (QCheckBox *box : form->findChildren<QCheckBox *>(QStringLiteral("orderTick")))
            if (box->property("orderId").toString() == id)
                box->setChecked(true);
    };
    tick(a);
    tick(b);
    // The search hides the ticked ones; they stay ticked.
    in<QLineEdit>(form, QStringLiteral("orderSearch"))->setText(QStringLiteral("poda sur"));
    tick(c);
    // Only one order matches the search, yet the button counts all 3 ticks, including the two
    // hidden ones.
    EXPECT_EQ(accept->text(), QStringLiteral("ASIGNAR 3 OT"));
    in<QLineEdit>(form, QStringLiteral("orderSearch"))->setText(QStringLiteral("nada parecido"));
    EXPECT_FALSE(in<QLabel>(form, QStringLiteral("noMatchingOrders"))->isHidden());
    // One of them is taken meanwhile.
    sql().execute(QStringLiteral("UPDATE work_orders SET status = 'ASSIGNED' WHERE id = ?"), {b});
    // One order now has another status in the table while it is still ticked in the open dialog.
    // It must fail alone and not take the other two down with it.
    click(accept);
    flush();
    // Three were ticked and one was refused, so the crew holds 2.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM work_orders WHERE crew_id = ?"), {crew}).toInt(), 2);
    const QString message = snack();
    // The message names the failed order together with its reason, so the user knows which one to
    // look at again.
    EXPECT_TRUE(message.startsWith(QStringLiteral("2 OT ASIGNADA(S). 1 NO SE PUDIERON ASIGNAR: OT-B · OT PENDIENTE: BAD STATE: ")))
        << message.toStdString();
    EXPECT_EQ(page->openOrdersOf(crew).size(), 2);
    // The batch reports one change, not one for each order.
    EXPECT_EQ(m_changes, 1);
}

TEST_F(CrewsPageTest, TransferNeedsAnotherCrewAndUnassignAsksFirst)
{
    const QString crew = basicCrew();
    const QString order = insertOrder(QStringLiteral("OT-9"), QStringLiteral("PENDING_ASSIGNMENT"));
    // Assigned through the store, not written with insertOrder(), so that status and crew are
    // those of a regular assignment.
    store().crews().assignPermanentCrewToWorkOrder(crew, order);
    CrewsPage *page = showPage();
    // There is only one crew. The order is picked first, and the lack of a second crew is reported
    // after that.
    page->transferOrder(crew);
    flush();
    choose(QStringLiteral("chooseOrderDialog"), order);
    flush();
    EXPECT_EQ(snack(), QStringLiteral("DEBES CREAR OTRA CUADRILLA ANTES DE TRASLADAR LA OT."));

    page->unassignOrder(crew);
    flush();
    choose(QStringLiteral("chooseOrderDialog"), order);
    flush();
    // The order must keep its crew when the question is declined. The whole path, from the choice
    // of the order on, then has to work a second time.
    answer(QStringLiteral("unassignOrderDialog"), false);
    EXPECT_EQ(value(QStringLiteral("SELECT crew_id FROM work_orders WHERE id = ?"), {order}).toString(), crew);
    page->unassignOrder(crew);
    flush();
    choose(QStringLiteral("chooseOrderDialog"), order);
    flush();
    answer(QStringLiteral("unassignOrderDialog"), true);
    // The column must be NULL, not an empty text, since the store marks an order without a crew
    // that way.
    EXPECT_TRUE(value(QStringLiteral("SELECT crew_id FROM work_orders WHERE id = ?"), {order}).isNull());
    EXPECT_EQ(snack(), QStringLiteral("OT-9 · OT PENDIENTE VOLVIÓ A PENDIENTE DE PROGRAMACIÓN."));
    EXPECT_TRUE(page->openOrdersOf(crew).isEmpty());
}

TEST_F(CrewsPageTest, ArchivingAsksAndADueScheduledChangeShowsAtReload)
{
    const QString crew = basicCrew();
    CrewsPage *page = showPage();
    // The removal is dated tomorrow, so a reload today must still show all 3 members.
    CrewMemberChange change;
    change.action = QStringLiteral("REMOVE");
    change.crewId = crew;
    change.currentUserId = m_w1;
    store().crews().changeCrewMember(change, false, QDate::currentDate().addDays(1).toString(Qt::ISODate));
    page->reload();
    EXPECT_EQ(page->crews().first().members.size(), 3);
    // Moving the date to today stands in for waiting a day. The UPDATE needs no condition because
    // this is the only scheduled change in the table.
    sql().execute(QStringLiteral("UPDATE scheduled_crew_changes SET effective_date = ?"),
                  {QDate::currentDate().toString(Qt::ISODate)});
    page->reload();
    // The reload carries out the change that is now due: 3 - 1 = 2 members, with no action by the
    // user.
    EXPECT_EQ(page->crews().first().members.size(), 2);
    EXPECT_FALSE(texts(card(page, crew), QStringLiteral("memberName")).contains(QStringLiteral("ANA OBRERA")));

    page->archive(crew);
    flush();
    answer(QStringLiteral("archiveCrewDialog"), false);
    EXPECT_EQ(page->crews().size(), 1);
    page->archive(crew);
    flush();
    answer(QStringLiteral("archiveCrewDialog"), true);
    EXPECT_TRUE(page->crews().isEmpty());
    // The crew leaves the page, but its row stays in the table with the status ARCHIVED.
    EXPECT_EQ(value(QStringLiteral("SELECT status FROM crews WHERE id = ?"), {crew}).toString(), QStringLiteral("ARCHIVED"));
}

TEST_F(CrewsPageTest, CrewCardsAreMadeAsTheListScrolls)
{
    // This crew and the 11 from the loop make the 12 that the counts below rely on.
    basicCrew();
    for (int i = 0; i < 11; ++i)
        insertCrew(m_basic, {{makeWorker(QString::number(7100 + 2 * i), m_leaderRole, false,
                                         QStringLiteral("Jefe %1").arg(QChar(u'A' + i))),
                              QStringLiteral("LEADER")},
                             {makeWorker(QString::number(7101 + 2 * i), m_workerRole, false,
                                         QStringLiteral("Obrero %1").arg(QChar(u'A' + i))),
                              QStringLiteral("WORKER")}});
    asSuperAdmin();
    // The low window keeps the first screen short, so the cards cannot all be needed at once.
    CrewsPage *page = showPage(QSize(1280, 500));
    ASSERT_EQ(page->crews().size(), 12);
    // The first screen's cards come at once, the rest of the first batch
    // once the window has had its events.
    EXPECT_TRUE(QTest::qWaitFor([page] { return page->shownCards() == CrewsPage::kCardBatch; }))
        << page->shownCards();
    auto *scroll = in<QScrollArea>(page, QStringLiteral("crewsScroll"));
    ASSERT_NE(scroll, nullptr);
    // Scrolling to the end brings the rest, a batch at a time.
    for (int i = 0; i < 10 && page->shownCards() < 12; ++i) {
        // The maximum grows as cards are added, so it is read again in every round. The limit of
        // 10 rounds ends the loop if no more cards come.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        flush();
    }
    EXPECT_EQ(page->shownCards(), 12);
    // A reload keeps as many cards as were shown.
    page->reload();
    flush();
    EXPECT_EQ(page->shownCards(), 12);
    // Hidden cards may still be children of the page, so they are taken off the total. Exactly 12
    // must be left, with no crew shown twice.
    EXPECT_EQ(page->findChildren<QWidget *>(QStringLiteral("crewCard")).size() -
                  [&] {
                      int hidden = 0;
                      for (QWidget *card : page->findChildren<QWidget *>(QStringLiteral("crewCard")))
                          hidden += card->isHidden() ? 1 : 0;
                      return hidden;
                  }(),
              12);
}

TEST_F(CrewsPageTest, TheAdministratorShellKeepsThePageAcrossItsRebuilds)
{
    basicCrew();
    // The shell is a window of its own, held by the test, and is destroyed when the test ends,
    // before the fixture is torn down.
    auto shell = std::make_unique<AdminShell>(m_admin);
    shell->resize(1280, 800);
    shell->show();
    flush();
    shell->select(1);
    flush();
    auto *page = qobject_cast<CrewsPage *>(shell->currentPage());
    ASSERT_NE(page, nullptr);
    // The page is built by the shell and not by showPage(), so its first read has to be waited for
    // here.
    ASSERT_TRUE(waitUntil([page] { return !page->isReading(); }));
    EXPECT_EQ(page->crews().size(), 1);
    const int revision = shell->revision();
    page->reload();
    flush();
    // One reload raises the shell's revision by exactly one, yet the current page is the same
    // object as before. A page made anew would lose its state and could start another read, and
    // with it another round.
    EXPECT_EQ(shell->revision(), revision + 1);
    EXPECT_EQ(shell->currentPage(), page);
}

TEST_F(CrewsPageTest, MemberDialogOffersOutsidersAndPassesTheKind)
{
    const QString crew = basicCrew();
    const QString hseRole = makeRole(QStringLiteral("Técnico HSE"), QStringLiteral("LEVEL_2AA"));
    const QString hse = makeWorker(QStringLiteral("7030"), hseRole, false, QStringLiteral("Hugo Hse"));
    const QString plain = makeWorker(QStringLiteral("7031"), m_workerRole, false, QStringLiteral("Pia Plana"));
    asSuperAdmin();
    CrewsPage *page = showPage();
    // An empty user id asks for an additional member; a user id would open the dialog for that
    // member.
    page->changeMember(crew, QString());
    flush();
    auto *form = dialog<CrewMemberDialog>(QStringLiteral("crewMemberDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isDismissible());
    EXPECT_EQ(in<QLabel>(form, QStringLiteral("dialogTitle"))->text(), QStringLiteral("AGREGAR PERSONAL"));
    // When adding there is nobody to take out, so the tick does not exist at all, rather than
    // being hidden.
    EXPECT_EQ(in<QCheckBox>(form, QStringLiteral("removeWithoutReplacement")), nullptr);
    QStringList offered;
    for (QPushButton *row : form->findChildren<QPushButton *>(QStringLiteral("candidateRow")))
        offered.append(row->property("userId").toString());
    EXPECT_TRUE(offered.contains(hse));
    EXPECT_TRUE(offered.contains(plain));
    // People already in this crew must not be offered again.
    for (const QString &member : {m_leader, m_w1, m_w2})
        EXPECT_FALSE(offered.contains(member));

    // The form checks the person before the date, so each error has to be cleared before the next
    // one can be reached.
    click(form->acceptButton());
    EXPECT_EQ(form->error(), QStringLiteral("SELECCIONA UNA PERSONA."));
    form->selectCandidate(hse);
    // The kind follows the candidate's job role and is worked out again at each choice: HSE for
    // the HSE technician, then SUPPORT for the worker.
    EXPECT_EQ(form->roleKind(), QStringLiteral("HSE"));
    form->selectCandidate(plain);
    EXPECT_EQ(form->roleKind(), QStringLiteral("SUPPORT"));
    in<QCheckBox>(form, QStringLiteral("immediateSwitch"))->setChecked(false);
    EXPECT_FALSE(in<QPushButton>(form, QStringLiteral("effectiveDateButton"))->isHidden());
    click(form->acceptButton());
    EXPECT_EQ(form->error(), QStringLiteral("SELECCIONA LA FECHA DE APLICACIÓN."));
    const QDate tomorrow = QDate::currentDate().addDays(1);
    // The button shows the date as dd/MM/yyyy while the table keeps the ISO form, which is checked
    // further down.
    form->setEffectiveDate(tomorrow);
    EXPECT_EQ(in<QPushButton>(form, QStringLiteral("effectiveDateButton"))->text(), tomorrow.toString(QStringLiteral("dd/MM/yyyy")));
    click(form->acceptButton());
    flush();
    EXPECT_EQ(dialog(QStringLiteral("crewMemberDialog")), nullptr);
    const Row scheduled = sql().queryOne(QStringLiteral("SELECT * FROM scheduled_crew_changes"));
    EXPECT_EQ(scheduled.text(QStringLiteral("action")), QStringLiteral("ADD"));
    EXPECT_EQ(scheduled.text(QStringLiteral("proposed_user_id")), plain);
    EXPECT_EQ(scheduled.text(QStringLiteral("role_kind")), QStringLiteral("SUPPORT"));
    EXPECT_EQ(scheduled.text(QStringLiteral("effective_date")), tomorrow.toString(Qt::ISODate));
    // The new person joins only on the chosen day, so the crew still has 3 members, although the
    // scheduling itself already counts as a change.
    EXPECT_EQ(activeMembers(crew), 3);
    EXPECT_EQ(m_changes, 1);
}

// What is typed into the order search and the reason of a member change
// arrives in upper case.
TEST_F(CrewsPageTest, TypedOrderSearchAndReasonAreUpperCase)
{
    const QString crew = basicCrew();
    insertOrder(QStringLiteral("OT-A"), QStringLiteral("PENDING_ASSIGNMENT"), {},
                QStringLiteral("PODA NORTE"), QStringLiteral("2026-01-03T00:00:00.000Z"));
    asSuperAdmin();
    CrewsPage *page = showPage();
    // Each case carries the call that opens its dialog. The calls capture the page and the crew by
    // reference and so are good only within this test.
    struct Case
    {
        const char *what;
        std::function<void()> open;
        QString dialogName;
        QString fieldName;
    };
    const QList<Case> cases = {
        {"order search", [&] { page->assignOrders(crew); }, QStringLiteral("assignOrdersDialog"),
         QStringLiteral("orderSearch")},
        {"member change reason", [&] { page->changeMember(crew, QString()); },
         QStringLiteral("crewMemberDialog"), QStringLiteral("reasonField")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        flush();
        QDialog *form = dialog(c.dialogName);
        ASSERT_NE(form, nullptr);
        QWidget *field = in<QWidget>(form, c.fieldName);
        ASSERT_NE(field, nullptr);
        field->setFocus();
        // Real key presses are sent, because the rule is about typing; setting the text directly
        // might not pass through the same handling.
        QTest::keyClicks(field, QStringLiteral("poda norte"));
        // The field may be a single-line or a multi-line editor, and each has its own way to read
        // the text.
        const QString typed = qobject_cast<QLineEdit *>(field)
                                  ? qobject_cast<QLineEdit *>(field)->text()
                                  : qobject_cast<QPlainTextEdit *>(field)->toPlainText();
        EXPECT_EQ(typed, QStringLiteral("PODA NORTE"));
        // Closed before the next case opens its own dialog over the same page.
        form->reject();
        flush();
    }
}

TEST_F(CrewsPageTest, MemberDialogKeepsTheLeaderAndRemovesOthersWithoutReplacement)
{
    const QString crew = basicCrew();
    const QString helper = makeWorker(QStringLiteral("7032"), m_workerRole, false, QStringLiteral("Cris Apoyo"));
    asSuperAdmin();
    sql().execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, effective_from, "
                                 "changed_by, created_at) VALUES ('m-h', ?, ?, 'SUPPORT', ?, 'x', ?)"),
                  {crew, helper, LocalDatabase::now(), LocalDatabase::now()});
    CrewsPage *page = showPage();
    page->changeMember(crew, m_leader);
    flush();
    auto *form = dialog<CrewMemberDialog>(QStringLiteral("crewMemberDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(in<QLabel>(form, QStringLiteral("dialogTitle"))->text(), QStringLiteral("EDITAR A LUIS JEFE"));
    // A leader may only be replaced, so the way to remove without replacement is missing here, and
    // the kind stays LEADER.
    EXPECT_EQ(in<QCheckBox>(form, QStringLiteral("removeWithoutReplacement")), nullptr);
    EXPECT_EQ(form->roleKind(), QStringLiteral("LEADER"));
    click(form->cancelButton());
    flush();

    page->changeMember(crew, helper);
    flush();
    // A new dialog was opened for the helper, so the pointer is taken again; the earlier form was
    // cancelled.
    form = dialog<CrewMemberDialog>(QStringLiteral("crewMemberDialog"));
    ASSERT_NE(form, nullptr);
    auto *remove = in<QCheckBox>(form, QStringLiteral("removeWithoutReplacement"));
    ASSERT_NE(remove, nullptr);
    remove->setChecked(true);
    // The search may be hidden itself or through a parent. isHidden() sees only the first case,
    // and isVisibleTo() covers the second.
    EXPECT_TRUE(in<QLineEdit>(form, QStringLiteral("candidateSearch"))->isHidden() ||
                !in<QLineEdit>(form, QStringLiteral("candidateSearch"))->isVisibleTo(form));
    // No candidate is chosen, which the dialog refuses when adding. With the tick set it is
    // accepted, and the members go from 4 to 3.
    click(form->acceptButton());
    flush();
    EXPECT_EQ(activeMembers(crew), 3);
    EXPECT_FALSE(texts(card(page, crew), QStringLiteral("memberName")).contains(QStringLiteral("CRIS APOYO")));
}

TEST_F(CrewsPageTest, MemberDialogAsksBeforeTakingSomeoneOfAnotherCrew)
{
    const QString crew = basicCrew();
    const QString freeOne = makeWorker(QStringLiteral("7040"), m_workerRole, false, QStringLiteral("Fede Libre"));
    const QString otherLeader = makeWorker(QStringLiteral("7041"), m_leaderRole, false, QStringLiteral("Olga Jefa"));
    const QString busy = makeWorker(QStringLiteral("7042"), m_workerRole, false, QStringLiteral("Omar Ocupado"));
    const QString third = makeWorker(QStringLiteral("7043"), m_workerRole, false, QStringLiteral("Otto Tercero"));
    // The other crew fills its type, one leader and two workers, so the person asked about comes
    // from an ordinary, complete crew.
    insertCrew(m_basic, {{otherLeader, QStringLiteral("LEADER")}, {busy, QStringLiteral("WORKER")},
                         {third, QStringLiteral("WORKER")}});
    asSuperAdmin();
    CrewsPage *page = showPage();
    page->changeMember(crew, QString());
    flush();
    auto *form = dialog<CrewMemberDialog>(QStringLiteral("crewMemberDialog"));
    ASSERT_NE(form, nullptr);
    form->selectCandidate(freeOne);
    // Someone without a crew is taken at once, with no question.
    EXPECT_EQ(form->chosenUserId(), freeOne);
    form->selectCandidate(busy);
    flush();
    QDialog *question = dialog(QStringLiteral("transferWorkerDialog"));
    ASSERT_NE(question, nullptr);
    question->reject();
    flush();
    // Declining goes back to the earlier choice; it neither clears the selection nor keeps the
    // person who was asked about.
    EXPECT_EQ(form->chosenUserId(), freeOne);
    form->selectCandidate(busy);
    flush();
    answer(QStringLiteral("transferWorkerDialog"), true);
    // The yes only changes the selection in the form. Nothing has been saved at this point.
    EXPECT_EQ(form->chosenUserId(), busy);
}

TEST(CrewVehiclePlateKey, SymbolsAndCaseAreIgnored)
{
    EXPECT_EQ(CrewVehicleDialog::plateKey(QStringLiteral("abc-12")), QStringLiteral("ABC12"));
    // The space inside the plate goes as well as those at the ends, so ABC 12X and ABC12X compare
    // as equal.
    EXPECT_EQ(CrewVehicleDialog::plateKey(QStringLiteral(" ABC 12X ")), QStringLiteral("ABC12X"));
    EXPECT_EQ(CrewVehicleDialog::plateKey(QString()), QString());
}

class CrewVehicleDialogTest : public CrewsPageTest
{
protected:
    // Unlike insertVehicle(), this ties the vehicle to no crew, so it can be offered in the dialog
    // or assigned through the store later.
    QString vehicle(const QString &plate, const QString &status = QStringLiteral("AVAILABLE"))
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, status, "
                                     "created_at, created_by, updated_at, updated_by) VALUES (?, ?, 'VEHICLE', "
                                     "'CAMIONETA', ?, ?, ?, 'x', ?, 'x')"),
                      {id, m_branchId, plate, status, now, now});
        return id;
    }

    // Gives the user a licence category, which makes a crew member eligible as a driver. The
    // session is left as the super administrator.
    void licence(const QString &userId)
    {
        WorkerQualifications q;
        q.licenseCategories = {QStringLiteral("C1")};
        asSuperAdmin();
        store().crews().saveWorkerQualifications(userId, q);
    }

    // The page must have been shown first. The result is null when no vehicle dialog opened, so
    // tests check it before use.
    CrewVehicleDialog *open(CrewsPage *page, const QString &crewId)
    {
        page->assignVehicle(crewId);
        flush();
        return dialog<CrewVehicleDialog>(QStringLiteral("crewVehicleDialog"));
    }
};

TEST_F(CrewVehicleDialogTest, PlateSearchAndACrewWithoutDriver)
{
    const QString crew = basicCrew();
    const QString a = vehicle(QStringLiteral("ABC123"));
    const QString b = vehicle(QStringLiteral("ABC 12X"));
    const QString c = vehicle(QStringLiteral("XYZ987"));
    // A vehicle in maintenance, which must not appear among the three expected below.
    vehicle(QStringLiteral("MNT111"), QStringLiteral("MAINTENANCE"));
    CrewsPage *page = showPage();
    CrewVehicleDialog *form = open(page, crew);
    ASSERT_NE(form, nullptr);
    EXPECT_NE(in<QLabel>(form, QStringLiteral("noDriverNote")), nullptr);
    EXPECT_FALSE(form->acceptButton()->isEnabled());
    EXPECT_EQ(in<QPushButton>(form, QStringLiteral("removeVehicleButton")), nullptr);
    QStringList all = form->shownVehicleIds();
    // Both lists are sorted because only the set of vehicles matters here, not their order.
    std::sort(all.begin(), all.end());
    QStringList expected{a, b, c};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
    // Without a possible driver the vehicles can be looked at and searched, but not chosen.
    for (QPushButton *row : form->findChildren<QPushButton *>(QStringLiteral("vehicleRow")))
        EXPECT_FALSE(row->isEnabled());
    // The search is reduced like the plates: abc-12 becomes ABC12, which is found in ABC123 and in
    // ABC12X but not in XYZ987.
    in<QLineEdit>(form, QStringLiteral("plateSearch"))->setText(QStringLiteral("abc-12"));
    QStringList found = form->shownVehicleIds();
    std::sort(found.begin(), found.end());
    QStringList both{a, b};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(found, both);
    in<QLineEdit>(form, QStringLiteral("plateSearch"))->setText(QStringLiteral("zzz"));
    EXPECT_NE(in<QLabel>(form, QStringLiteral("noVehicles")), nullptr);
    form->reject();
}

TEST_F(CrewVehicleDialogTest, AVehicleOfAnotherCrewMovesOnlyAfterOneConfirmation)
{
    const QString crew = basicCrew();
    licence(m_w1);
    const QString otherLeader = makeWorker(QStringLiteral("7050"), m_leaderRole, false, QStringLiteral("Olga Jefa"));
    const QString otherWorker = makeWorker(QStringLiteral("7051"), m_workerRole, false, QStringLiteral("Omar Obrero"));
    const QString other = insertCrew(m_basic, {{otherLeader, QStringLiteral("LEADER")}, {otherWorker, QStringLiteral("WORKER")}});
    licence(otherWorker);
    const QString truck = vehicle(QStringLiteral("TRK001"));
    // Assigned through the store, so the vehicle and its driver are recorded as in a regular
    // assignment to the other crew.
    store().crews().assignCrewVehicle(other, truck, otherWorker, false);
    CrewsPage *page = showPage();
    CrewVehicleDialog *form = open(page, crew);
    ASSERT_NE(form, nullptr);
    // One driver: chosen at once.
    EXPECT_EQ(form->selectedDriverId(), m_w1);
    QPushButton *row = form->findChild<QPushButton *>(QStringLiteral("vehicleRow"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("subtitle").toString(), QStringLiteral("NO DISPONIBLE · ASIGNADO A OLGA JEFA"));
    // A vehicle another crew holds carries the no-entry mark, a free one a car.
    EXPECT_EQ(row->icon().name(), QStringLiteral("block"));
    form->selectVehicle(truck);
    flush();
    answer(QStringLiteral("reassignVehicleDialog"), false);
    // Nothing was selected before, so declining leaves the selection empty and the same vehicle
    // can be chosen again.
    EXPECT_TRUE(form->selectedVehicleId().isEmpty());
    form->selectVehicle(truck);
    flush();
    answer(QStringLiteral("reassignVehicleDialog"), true);
    EXPECT_EQ(form->selectedVehicleId(), truck);
    click(form->acceptButton());
    flush();
    // No second question: the move was confirmed when choosing.
    EXPECT_EQ(dialog(QStringLiteral("reassignVehicleDialog")), nullptr);
    // The vehicle changes hands in one save: this crew has it, and the other crew's column is
    // NULL, so no two crews hold it.
    EXPECT_EQ(value(QStringLiteral("SELECT vehicle_item_id FROM crews WHERE id = ?"), {crew}).toString(), truck);
    EXPECT_TRUE(value(QStringLiteral("SELECT vehicle_item_id FROM crews WHERE id = ?"), {other}).isNull());
    EXPECT_EQ(texts(card(page, crew), QStringLiteral("crewVehicleLine")),
              QStringList{QStringLiteral("VEHÍCULO: TRK001 · CONDUCTOR: ANA OBRERA")});
}

// A held vehicle reads as unavailable, never in the error colour; a row that
// cannot be chosen is drawn unlike one that can (muted text in an outline).
TEST_F(CrewVehicleDialogTest, AHeldVehicleThatCannotBeChosenIsDrawnDisabledNotRed)
{
    // No licensed member: no row can be chosen.
    const QString crew = basicCrew();
    const QString otherLeader = makeWorker(QStringLiteral("7080"), m_leaderRole, false, QStringLiteral("Olga Jefa"));
    const QString otherWorker = makeWorker(QStringLiteral("7081"), m_workerRole, false, QStringLiteral("Omar Obrero"));
    const QString other = insertCrew(m_basic, {{otherLeader, QStringLiteral("LEADER")}, {otherWorker, QStringLiteral("WORKER")}});
    licence(otherWorker);
    store().crews().assignCrewVehicle(other, vehicle(QStringLiteral("HLD002")), otherWorker, false);
    CrewsPage *page = showPage();
    CrewVehicleDialog *form = open(page, crew);
    ASSERT_NE(form, nullptr);
    QPushButton *row = form->findChild<QPushButton *>(QStringLiteral("vehicleRow"));
    ASSERT_NE(row, nullptr);
    // The row is about to be grabbed as an image, so it first needs to be on screen with a real
    // width.
    ASSERT_TRUE(QTest::qWaitFor([row] { return row->isVisible() && row->width() > 0; }));
    EXPECT_FALSE(row->isEnabled());
    EXPECT_EQ(row->property("subtitle").toString(), QStringLiteral("NO DISPONIBLE · ASIGNADO A OLGA JEFA"));
    // The differences of the three channels are added up, and 30 is the limit: 10 off in each
    // still matches, 11 off in one and 10 in the others does not. This leaves room for softened
    // edges.
    const auto near = [](QRgb pixel, const QColor &colour) {
        return qAbs(qRed(pixel) - colour.red()) + qAbs(qGreen(pixel) - colour.green())
                   + qAbs(qBlue(pixel) - colour.blue()) <= 30;
    };
    const auto count = [&near](const QImage &image, const QColor &colour) {
        int found = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                found += near(image.pixel(x, y), colour) ? 1 : 0;
        return found;
    };
    // One fixed format without transparency, so that pixels of the two grabs can be compared.
    const auto drawn = [row] { return row->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    // Its darkest ink, and whether its outline is drawn at the middle of its top edge.
    const auto darkest = [](const QImage &image) {
        int least = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                least = std::min(least, qGray(image.pixel(x, y)));
        return least;
    };
    const auto outlined = [&near](const QImage &image) {
        // Looks only at the top three pixel rows in the middle column, away from the icon and the
        // text.
        for (int y = 0; y < 3; ++y)
            if (near(image.pixel(image.width() / 2, y), theme::outlineLight))
                return true;
        return false;
    };
    const QImage disabled = drawn();
    EXPECT_EQ(count(disabled, theme::error), 0);
    EXPECT_GT(count(disabled, theme::disabledText), 0);
    // The lightest of the dark tones decides: nothing may be more than 12 grey steps darker than
    // the muted text colour, so no usual ink is left in the row.
    EXPECT_GE(darkest(disabled), qGray(theme::disabledText.rgb()) - 12);
    EXPECT_TRUE(outlined(disabled));
    // The same row is enabled just for a second picture and then set back. Text, size and icon
    // stay equal, so the two pictures differ by the state alone.
    row->setEnabled(true);
    const QImage enabled = drawn();
    row->setEnabled(false);
    EXPECT_EQ(count(enabled, theme::error), 0);
    // The enabled ink must be clearly darker, by at least 16 steps: with 120 for the disabled row,
    // 104 passes and 105 does not.
    EXPECT_LT(darkest(enabled), darkest(disabled) - 15);
    EXPECT_FALSE(outlined(enabled));
    form->reject();
}

// The holders are read again whenever the list is drawn: a vehicle taken by
// another crew while the dialog is open shows who holds it now.
TEST_F(CrewVehicleDialogTest, TheListShowsHoldersAsTheyAreWhenItIsDrawn)
{
    const QString crew = basicCrew();
    licence(m_w1);
    const QString otherLeader = makeWorker(QStringLiteral("7060"), m_leaderRole, false, QStringLiteral("Olga Jefa"));
    const QString otherWorker = makeWorker(QStringLiteral("7061"), m_workerRole, false, QStringLiteral("Omar Obrero"));
    const QString other = insertCrew(m_basic, {{otherLeader, QStringLiteral("LEADER")}, {otherWorker, QStringLiteral("WORKER")}});
    licence(otherWorker);
    const QString truck = vehicle(QStringLiteral("TRK002"));
    CrewsPage *page = showPage();
    CrewVehicleDialog *form = open(page, crew);
    ASSERT_NE(form, nullptr);
    // Looks the row up at each call, since a redraw may replace it. The test has a single vehicle,
    // so the first row is the one meant.
    const auto subtitle = [form] {
        QPushButton *row = form->findChild<QPushButton *>(QStringLiteral("vehicleRow"));
        return row ? row->property("subtitle").toString() : QString();
    };
    EXPECT_EQ(subtitle(), QStringLiteral("DISPONIBLE"));
    // Done behind the open dialog, which is told nothing. The typing that follows still matches
    // the plate and makes the list be drawn again.
    store().crews().assignCrewVehicle(other, truck, otherWorker, false);
    type(in<QLineEdit>(form, QStringLiteral("plateSearch")), QStringLiteral("trk"));
    flush();
    EXPECT_EQ(subtitle(), QStringLiteral("NO DISPONIBLE · ASIGNADO A OLGA JEFA"));
    store().crews().clearCrewVehicle(other);
    // Clearing the search causes another redraw, which must show the vehicle as free again,
    // without reopening the dialog.
    in<QLineEdit>(form, QStringLiteral("plateSearch"))->clear();
    flush();
    EXPECT_EQ(subtitle(), QStringLiteral("DISPONIBLE"));
    form->reject();
}

// The crew's own vehicle heads the list and reads as its present one (checked, in the usual
// colour, never "NO DISPONIBLE") among vehicles other crews hold; and the rows lie in the form itself, the card growing to show them: at
// 1920 x 1080 every row is in view, in a smaller window the form scrolls as
// one, never a short list cut at its foot inside the card.
TEST_F(CrewVehicleDialogTest, TheCrewsOwnVehicleReadsAsItsPresentOneAndTheRowsTakeTheRoomTheyHave)
{
    const QString crew = basicCrew();
    licence(m_w1);
    for (int i = 1; i <= 6; ++i)
        vehicle(QStringLiteral("FRE00%1").arg(i));
    // Written last, its plate last in any order.
    const QString truck = vehicle(QStringLiteral("ZOWN01"));
    store().crews().assignCrewVehicle(crew, truck, m_w1, false);
    const QString otherLeader = makeWorker(QStringLiteral("7070"), m_leaderRole, false,
                                           QStringLiteral("María Fernanda Castañeda Arbeláez Valencia Zapata"));
    const QString otherWorker = makeWorker(QStringLiteral("7071"), m_workerRole, false, QStringLiteral("Omar Obrero"));
    const QString other = insertCrew(m_basic, {{otherLeader, QStringLiteral("LEADER")}, {otherWorker, QStringLiteral("WORKER")}});
    licence(otherWorker);
    store().crews().assignCrewVehicle(other, vehicle(QStringLiteral("HLD001")), otherWorker, false);
    CrewsPage *page = showPage(QSize(1920, 1080));
    resizeWindow(QSize(1920, 1080));
    CrewVehicleDialog *form = open(page, crew);
    ASSERT_NE(form, nullptr);
    // It heads the list.
    ASSERT_FALSE(form->shownVehicleIds().isEmpty());
    // By creation and by plate it would not come first, so only being the crew's own vehicle can
    // put it there.
    EXPECT_EQ(form->shownVehicleIds().first(), truck);
    QPushButton *own = nullptr;
    for (QPushButton *row : form->findChildren<QPushButton *>(QStringLiteral("vehicleRow")))
        if (row->property("itemId").toString() == truck)
            own = row;
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->property("subtitle").toString(), CrewVehicleDialog::kCurrentVehicle);
    EXPECT_TRUE(own->isEnabled());
    EXPECT_TRUE(own->isChecked());
    EXPECT_EQ(own->icon().name(), QStringLiteral("done"));
    // The row's style must not mention the error colour's hex name, which would turn its text or
    // border red.
    EXPECT_FALSE(own->styleSheet().contains(theme::error.name()));
    auto *scroll = in<QScrollArea>(form, QStringLiteral("dialogScroll"));
    ASSERT_NE(scroll, nullptr);
    const QList<QPushButton *> rows = form->findChildren<QPushButton *>(QStringLiteral("vehicleRow"));
    // Six free vehicles, the crew's own and the one held by the other crew.
    ASSERT_EQ(rows.size(), 8);
    // One scrolling column: the form's.
    for (QPushButton *row : rows) {
        // Climbs to the nearest scroll area around the row. A list with its own scrolling would be
        // met first and fail the comparison with the form's.
        QWidget *holder = row->parentWidget();
        while (holder && !qobject_cast<QAbstractScrollArea *>(holder))
            holder = holder->parentWidget();
        EXPECT_EQ(holder, scroll->viewport()->parentWidget());
    }
    // The whole row has to lie within the visible part; a row cut at the edge does not count.
    const auto inView = [&](QPushButton *row) {
        const QRect place(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
        return scroll->viewport()->rect().contains(place);
    };
    // The card gets its final height over several layout passes, so the check is repeated until
    // all 8 rows are in view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::all_of(rows.cbegin(), rows.cend(), inView); }));
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    // A laptop's window: the card takes the window's height before the form scrolls.
    resizeWindow(QSize(1366, 700));
    // The panel must reach at least 700 - 48 - 2 = 650 pixels, so it uses nearly the whole window
    // before anything scrolls.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->panel()->height() >= 700 - 2 * 24 - 2; }))
        << form->panel()->height();
    form->reject();
}

TEST_F(CrewVehicleDialogTest, TheCrewsOwnVehicleNoLongerAvailableIsRefusedByTheStore)
{
    const QString crew = basicCrew();
    licence(m_w1);
    licence(m_w2);
    const QString truck = vehicle(QStringLiteral("OWN777"));
    store().crews().assignCrewVehicle(crew, truck, m_w1, false);
    // Only the status in the catalogue changes; the crew's row still points to the vehicle and its
    // driver.
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET status = 'ASSIGNED' WHERE id = ?"), {truck});
    CrewsPage *page = showPage();
    CrewVehicleDialog *form = open(page, crew);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->selectedVehicleId(), truck);
    EXPECT_EQ(form->selectedDriverId(), m_w1);
    // The vehicle stays selected although the list no longer offers it, so the form opens with the
    // crew's present state.
    EXPECT_FALSE(form->shownVehicleIds().contains(truck));
    // Only the driver is changed, but the save sends the vehicle along with it, and the store
    // refuses the pair.
    form->selectDriver(m_w2);
    click(form->acceptButton());
    flush();
    EXPECT_EQ(form->error(), QStringLiteral("Bad state: EL VEHÍCULO NO ESTÁ DISPONIBLE EN ESTA SECCIONAL."));
    EXPECT_TRUE(form->isVisible());
    // The refused save must leave the former driver in place.
    EXPECT_EQ(value(QStringLiteral("SELECT driver_user_id FROM crews WHERE id = ?"), {crew}).toString(), m_w1);
    // Removing it needs no question.
    click(in<QPushButton>(form, QStringLiteral("removeVehicleButton")));
    flush();
    EXPECT_TRUE(value(QStringLiteral("SELECT vehicle_item_id FROM crews WHERE id = ?"), {crew}).isNull());
}

} // namespace

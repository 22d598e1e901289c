#include "crews_fixture.h"

#include "widgets/picker_field.h"

#include "screens/crews/crew_editor_page.h"
#include "screens/geometry_check.h"

#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>

namespace {

class CrewEditorPageTest : public CrewsPageTest
{
protected:
    // Pushes the editor from the crews page: a new crew, or the crew's own.
    CrewEditorPage *openEditor(const QString &crewId = QString())
    {
        m_page = showPage();
        if (crewId.isEmpty()) {
            click(in<QPushButton>(m_page, QStringLiteral("newCrewButton")));
        } else {
            QWidget *crewCard = card(m_page, crewId);
            if (!crewCard)
                return nullptr;
            click(in<QToolButton>(crewCard, QStringLiteral("editCrewButton")));
        }
        return qobject_cast<CrewEditorPage *>(m_stack->top());
    }

    // Types into the place's search field and taps the suggestion of `userId`.
    void pick(CrewEditorPage *editor, const QString &unitKey, const QString &typed, const QString &userId)
    {
        CrewWorkerSearchCell *cell = editor->cell(unitKey);
        ASSERT_NE(cell, nullptr) << unitKey.toStdString();
        cell->field()->clear();
        type(cell->field(), typed);
        QListWidget *list = cell->suggestions();
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(Qt::UserRole).toString() == userId) {
                list->setCurrentRow(i);
                emit list->itemClicked(list->item(i));
                flush();
                return;
            }
        }
        FAIL() << "not offered: " << userId.toStdString();
    }

    QStringList unitKeys(CrewEditorPage *editor) const
    {
        QStringList keys;
        for (const CrewEditorPage::Unit &unit : editor->units())
            keys.append(unit.key);
        return keys;
    }

    QStringList slotLabels(CrewEditorPage *editor) const
    {
        QStringList labels;
        for (QLabel *label : editor->findChildren<QLabel *>(QStringLiteral("slotLabel")))
            if (!label->isHidden())
                labels.append(label->text());
        return labels;
    }

    QList<std::pair<QString, QString>> storedMembers(const QString &crewId)
    {
        QList<std::pair<QString, QString>> members;
        for (const Row &row : sql().query(QStringLiteral("SELECT user_id, role_kind FROM crew_memberships WHERE "
                                                         "crew_id = ? AND effective_until IS NULL ORDER BY user_id"),
                                          {crewId}))
            members.append({row.text(QStringLiteral("user_id")), row.text(QStringLiteral("role_kind"))});
        std::sort(members.begin(), members.end());
        return members;
    }

    int crewCount()
    {
        return value(QStringLiteral("SELECT COUNT(*) FROM crews WHERE status = 'ACTIVE'")).toInt();
    }

    CrewsPage *m_page = nullptr;
};

TEST_F(CrewEditorPageTest, ANewCrewStartsOnTheFirstTypeAndNeedsEveryPlace)
{
    insertType(QStringLiteral("Zeta"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                        {QStringLiteral("WORKER"), 1, m_workerRole}});
    insertType(QStringLiteral("Básica"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                          {QStringLiteral("WORKER"), 3, m_workerRole}});
    CrewEditorPage *editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(m_stack->depth(), 2);
    EXPECT_EQ(in<QLabel>(editor, QStringLiteral("pageTitle"))->text(), QStringLiteral("CREAR CUADRILLA"));
    ASSERT_TRUE(editor->chosenType().has_value());
    EXPECT_EQ(editor->chosenType()->name, QStringLiteral("BÁSICA"));
    EXPECT_EQ(in<QComboBox>(editor, QStringLiteral("crewTypeList"))->currentText(),
              QStringLiteral("BÁSICA · 4 PERSONAS"));
    // One place without ordinal, three with theirs.
    EXPECT_EQ(slotLabels(editor), (QStringList{QStringLiteral("JEFE DE CUADRILLA"), QStringLiteral("LINIERO 1"),
                                               QStringLiteral("LINIERO 2"), QStringLiteral("LINIERO 3")}));
    // Empty places show a dash in the three qualification columns.
    for (QLabel *q : editor->findChildren<QLabel *>(QStringLiteral("qualificationCell")))
        EXPECT_EQ(q->text(), QStringLiteral("—"));

    click(in<QPushButton>(editor, QStringLiteral("saveCrewButton")));
    EXPECT_EQ(editor->error(), QStringLiteral("COMPLETA EL TIPO Y TODAS LAS CASILLAS DE PERSONAL."));
    EXPECT_EQ(crewCount(), 0);
    EXPECT_EQ(m_stack->depth(), 2);
}

// At the widths laptops have the places fit the page: a row a place under
// whole headings where there is room, a block a place below 900 px; nothing
// scrolls sideways, no search field runs past its card, no heading or place
// name is cut (the geometry walk's rules find nothing), and a long type name
// ends in an ellipsis in its box.
TEST_F(CrewEditorPageTest, EveryPlaceFitsThePageAtEveryWidth)
{
    const QString longRole = makeRole(
        QStringLiteral(
            "Jefe de cuadrilla de mantenimiento preventivo y correctivo en líneas energizadas"),
        QStringLiteral("LEVEL_2A"));
    insertType(
        QStringLiteral("Cuadrilla de línea energizada con canasta y grúa para redes rurales"),
        {{QStringLiteral("LEADER"), 1, longRole}, {QStringLiteral("WORKER"), 3, m_workerRole}});
    CrewEditorPage *editor = openEditor();
    ASSERT_NE(editor, nullptr);
    const QList<QLineEdit *> fields =
        editor->findChildren<QLineEdit *>(QStringLiteral("workerSearchField"));
    ASSERT_EQ(fields.size(), 4);
    auto *types = in<QComboBox>(editor, QStringLiteral("crewTypeList"));
    geometryCheck::setRules(geometryCheck::Sideways | geometryCheck::CutText | geometryCheck::Reading
                            | geometryCheck::Overlap | geometryCheck::Fields);
    for (const QSize size : {QSize(520, 900), QSize(700, 900), QSize(960, 800), QSize(1366, 768),
                             QSize(1920, 1080)}) {
        resizeWindow(size);
        const bool stacked = size.width() < CrewEditorPage::kStackedWidth;
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->isStacked() == stacked && geometryCheck::settle(m_stack.get()); }))
            << size.width();
        QWidget *card = in<QWidget>(editor, QStringLiteral("compositionCard"));
        ASSERT_NE(card, nullptr);
        const QList<QLineEdit *> shown = editor->findChildren<QLineEdit *>(QStringLiteral("workerSearchField"));
        ASSERT_EQ(shown.size(), 4);
        for (QLineEdit *field : shown) {
            const QRect place(field->mapTo(card, QPoint(0, 0)), field->size());
            EXPECT_TRUE(card->rect().contains(place)) << size.width();
        }
        EXPECT_EQ(editor->findChildren<QLabel *>(QStringLiteral("slotHeader")).isEmpty(), stacked) << size.width();
        for (QAbstractScrollArea *area : editor->findChildren<QAbstractScrollArea *>())
            EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << size.width();
        const QStringList found = geometryCheck::faults(m_stack.get(), QStringLiteral("crewEditor"), size);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        if (size.width() == 520)
            EXPECT_TRUE(drawsElided(types));
    }
    geometryCheck::setRules(geometryCheck::AllRules);
}

TEST(CrewEditorSlotLabel, RoleKindAndOrdinal)
{
    struct Case
    {
        QString kind;
        qint64 quantity;
        QString roleId;
        QString roleName;
        int ordinal;
        QString expected;
    };
    const QList<Case> cases = {
        {QStringLiteral("WORKER"), 1, QStringLiteral("r"), QStringLiteral("LINIERO"), 1, QStringLiteral("LINIERO")},
        {QStringLiteral("WORKER"), 3, QStringLiteral("r"), QStringLiteral("LINIERO"), 3, QStringLiteral("LINIERO 3")},
        {QStringLiteral("LEADER"), 1, QString(), QString(), 1, QStringLiteral("JEFE / LÍDER")},
        {QStringLiteral("HSE"), 2, QString(), QString(), 2, QStringLiteral("HSE 2")},
        {QStringLiteral("WORKER"), 2, QString(), QString(), 1, QStringLiteral("TRABAJADOR 1")},
    };
    for (const Case &c : cases) {
        CrewTypeSlot slot;
        slot.kind = c.kind;
        slot.quantity = c.quantity;
        slot.jobRoleId = c.roleId;
        slot.jobRoleName = c.roleName;
        EXPECT_EQ(CrewEditorPage::slotLabel(slot, c.ordinal), c.expected) << c.expected.toStdString();
    }
    EXPECT_EQ(CrewEditorPage::workOrderStatusLabel(QStringLiteral("FIELD_FINISHED")),
              QStringLiteral("TERMINADA EN CAMPO"));
    EXPECT_EQ(CrewEditorPage::workOrderStatusLabel(QStringLiteral("ODD")), QStringLiteral("ODD"));
    EXPECT_EQ(CrewEditorPage::workOrderStatusLabel(QString()), QString());
}

TEST_F(CrewEditorPageTest, PlacesOfferTheirRoleAndACrewIsCreatedAfterItsLeader)
{
    insertType(QStringLiteral("Básica"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                          {QStringLiteral("WORKER"), 2, m_workerRole}});
    WorkerQualifications q;
    q.licenseCategories = {QStringLiteral("B1"), QStringLiteral("C1")};
    store().crews().saveWorkerQualifications(m_w1, q);
    CrewEditorPage *editor = openEditor();
    ASSERT_NE(editor, nullptr);
    const QStringList keys = unitKeys(editor);
    ASSERT_EQ(keys.size(), 3);

    // The leader's place offers only its role; the workers' only theirs.
    EXPECT_EQ(editor->optionsFor(keys[0], QString()).size(), 1);
    pick(editor, keys[0], QStringLiteral("lu"), m_leader);
    pick(editor, keys[1], QStringLiteral("a"), m_w1);
    // A person chosen in one place is offered in no other.
    QStringList offered;
    for (const Row &row : editor->optionsFor(keys[2], QString()))
        offered.append(row.text(QStringLiteral("id")));
    EXPECT_EQ(offered, QStringList{m_w2});
    pick(editor, keys[2], QStringLiteral("BETO"), m_w2);

    QStringList cells;
    for (QLabel *label : editor->findChildren<QLabel *>(QStringLiteral("qualificationCell")))
        if (label->property("unitKey").toString() == keys[1])
            cells.append(label->text());
    EXPECT_EQ(cells, (QStringList{QStringLiteral("B1, C1"), QStringLiteral("NO REGISTRADO"),
                                  QStringLiteral("NO REGISTRADO")}));
    EXPECT_EQ(editor->cell(keys[1])->field()->text(), QStringLiteral("ANA OBRERA"));

    click(in<QToolButton>(editor, QStringLiteral("saveCrewIcon")));
    EXPECT_EQ(m_stack->depth(), 1);
    EXPECT_EQ(crewCount(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT name FROM crews")).toString(), QStringLiteral("LUIS JEFE"));
    EXPECT_EQ(m_page->crews().size(), 1);
    EXPECT_EQ(m_changes, 1);
}

// The keyboard alone takes any suggestion: the arrows move the highlight
// (stopping at the ends) and Enter chooses the highlighted one.
TEST_F(CrewEditorPageTest, ArrowKeysAndEnterChooseAnySuggestion)
{
    insertType(QStringLiteral("Básica"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                          {QStringLiteral("WORKER"), 2, m_workerRole}});
    CrewEditorPage *editor = openEditor();
    ASSERT_NE(editor, nullptr);
    const QStringList keys = unitKeys(editor);
    ASSERT_EQ(keys.size(), 3);
    CrewWorkerSearchCell *cell = editor->cell(keys[1]);
    cell->field()->setFocus();
    type(cell->field(), QStringLiteral("o")); // ANA OBRERA, BETO OBRERO
    const QStringList offered = cell->offeredIds();
    ASSERT_EQ(offered.size(), 2);
    struct Step
    {
        Qt::Key key;
        int row;
    };
    for (const Step &step : {Step{Qt::Key_Down, 1}, Step{Qt::Key_Down, 1}, Step{Qt::Key_Up, 0},
                             Step{Qt::Key_Up, 0}, Step{Qt::Key_Down, 1}}) {
        QTest::keyClick(cell->field(), step.key);
        EXPECT_EQ(cell->suggestions()->currentRow(), step.row);
    }
    EXPECT_EQ(cell->field()->text(), QStringLiteral("O")); // the arrows do not edit the text
    QTest::keyClick(cell->field(), Qt::Key_Return);
    flush();
    EXPECT_EQ(editor->chosenUser(keys[1]), offered.at(1));
    EXPECT_TRUE(cell->suggestions()->isHidden());
}

// The candidates under a place's search read as the picker's entries: the
// name alone on the first line, its role and crew under it in grey, each
// entry taller than a line of text, and never a sideways bar.
TEST_F(CrewEditorPageTest, CandidatesShowTheNameOverTheRoleAndCrew)
{
    insertType(QStringLiteral("Básica"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                          {QStringLiteral("WORKER"), 2, m_workerRole}});
    CrewEditorPage *editor = openEditor();
    ASSERT_NE(editor, nullptr);
    const QStringList keys = unitKeys(editor);
    CrewWorkerSearchCell *cell = editor->cell(keys[1]);
    type(cell->field(), QStringLiteral("ana"));
    QListWidget *list = cell->suggestions();
    ASSERT_GE(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("ANA OBRERA"));
    EXPECT_TRUE(list->item(0)->data(picker::SubtitleRole).toString().endsWith(QStringLiteral(" · LIBRE")))
        << list->item(0)->data(picker::SubtitleRole).toString().toStdString();
    EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_GE(list->visualItemRect(list->item(0)).height(), 2 * list->fontMetrics().height());
}

TEST_F(CrewEditorPageTest, TypingOverAChosenNameEmptiesThePlace)
{
    const QString crew = basicCrew();
    CrewEditorPage *editor = openEditor(crew);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(in<QLabel>(editor, QStringLiteral("pageTitle"))->text(), QStringLiteral("MODIFICAR CUADRILLA"));
    const QStringList keys = unitKeys(editor);
    ASSERT_EQ(keys.size(), 3);
    EXPECT_EQ(editor->chosenUser(keys[0]), m_leader);
    CrewWorkerSearchCell *cell = editor->cell(keys[2]);
    EXPECT_EQ(cell->field()->text(), QStringLiteral("BETO OBRERO"));
    type(cell->field(), QStringLiteral("x"));
    flush();
    EXPECT_TRUE(editor->chosenUser(keys[2]).isEmpty());
    // Without a chosen person, typing only filters.
    cell->field()->clear();
    type(cell->field(), QStringLiteral("BE"));
    EXPECT_EQ(cell->offeredIds(), QStringList{m_w2});
    EXPECT_TRUE(editor->chosenUser(keys[2]).isEmpty());

    // An existing crew saves with a place left empty; the store keeps the rest.
    click(in<QPushButton>(editor, QStringLiteral("saveCrewButton")));
    EXPECT_EQ(m_stack->depth(), 1) << editor->error().toStdString();
    EXPECT_EQ(activeMembers(crew), 2);
}

TEST_F(CrewEditorPageTest, AWorkerOfAnotherCrewIsTakenOnlyAfterOneConfirmation)
{
    const QString first = basicCrew();
    const QString otherLeader = makeWorker(QStringLiteral("7011"), m_leaderRole, false, QStringLiteral("Omar Jefe"));
    const QString c1 = makeWorker(QStringLiteral("7012"), m_workerRole, false, QStringLiteral("Carla Obrera"));
    const QString c2 = makeWorker(QStringLiteral("7013"), m_workerRole, false, QStringLiteral("Dora Obrera"));
    const QString c3 = makeWorker(QStringLiteral("7014"), m_workerRole, false, QStringLiteral("Elsa Obrera"));
    const QString second = insertCrew(m_basic, {{otherLeader, QStringLiteral("LEADER")},
                                                {c1, QStringLiteral("WORKER")},
                                                {c2, QStringLiteral("WORKER")},
                                                {c3, QStringLiteral("SUPPORT")}});
    asSuperAdmin();
    CrewEditorPage *editor = openEditor(first);
    ASSERT_NE(editor, nullptr);
    const QStringList keys = unitKeys(editor);

    // Declined: the place keeps its worker and its text.
    editor->selectPerson(keys[2], c3);
    flush();
    QDialog *ask = dialog(QStringLiteral("transferWorkerDialog"));
    ASSERT_NE(ask, nullptr);
    bool explained = false;
    for (QLabel *label : ask->findChildren<QLabel *>())
        explained = explained || label->text().startsWith(QStringLiteral("ELSA OBRERA ESTÁ ASIGNADO A OMAR JEFE.\n\n"
                                                                         "¿DESEAS TRASLADARLO A ESTA CUADRILLA?"));
    EXPECT_TRUE(explained);
    answer(QStringLiteral("transferWorkerDialog"), false);
    EXPECT_EQ(editor->chosenUser(keys[2]), m_w2);
    EXPECT_EQ(editor->cell(keys[2])->field()->text(), QStringLiteral("BETO OBRERO"));
    EXPECT_TRUE(editor->confirmedSources().isEmpty());
    EXPECT_EQ(editor->revision(), 1);
    // Typed over, then declined: the place stays empty, as the typing left it.
    pick(editor, keys[2], QStringLiteral("ELSA"), c3);
    answer(QStringLiteral("transferWorkerDialog"), false);
    EXPECT_TRUE(editor->chosenUser(keys[2]).isEmpty());
    EXPECT_TRUE(editor->cell(keys[2])->field()->text().isEmpty());

    // Confirmed once; the same worker chosen again is not asked about again.
    pick(editor, keys[2], QStringLiteral("ELSA"), c3);
    answer(QStringLiteral("transferWorkerDialog"), true);
    EXPECT_EQ(editor->chosenUser(keys[2]), c3);
    EXPECT_EQ(editor->confirmedSources().value(c3), second);
    pick(editor, keys[2], QStringLiteral("BETO"), m_w2);
    pick(editor, keys[2], QStringLiteral("ELSA"), c3);
    EXPECT_EQ(dialog(QStringLiteral("transferWorkerDialog")), nullptr);
    EXPECT_EQ(editor->chosenUser(keys[2]), c3);

    click(in<QPushButton>(editor, QStringLiteral("saveCrewButton")));
    EXPECT_EQ(m_stack->depth(), 1) << editor->error().toStdString();
    EXPECT_EQ(storedMembers(first).size(), 3);
    EXPECT_EQ(activeMembers(second), 3);
    EXPECT_EQ(value(QStringLiteral("SELECT crew_id FROM crew_memberships WHERE user_id = ? AND effective_until IS NULL"),
                    {c3})
                  .toString(),
              first);
}

TEST_F(CrewEditorPageTest, ASmallerTypeKeepsTheExtraWorkerAsSupport)
{
    const QString four = insertType(QStringLiteral("Cuatro"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                                               {QStringLiteral("WORKER"), 3, m_workerRole}});
    const QString three = insertType(QStringLiteral("Tres"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                                              {QStringLiteral("WORKER"), 2, m_workerRole}});
    const QString w3 = makeWorker(QStringLiteral("7015"), m_workerRole, false, QStringLiteral("Ciro Obrero"));
    const QString crew = insertCrew(four, {{m_leader, QStringLiteral("LEADER")},
                                           {m_w1, QStringLiteral("WORKER")},
                                           {m_w2, QStringLiteral("WORKER")},
                                           {w3, QStringLiteral("WORKER")}});
    asSuperAdmin();
    CrewEditorPage *editor = openEditor(crew);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->units().size(), 4);
    EXPECT_TRUE(editor->supportMembers().isEmpty());

    editor->changeType(three);
    flush();
    ASSERT_EQ(editor->units().size(), 3);
    ASSERT_EQ(editor->supportMembers().size(), 1);
    const QString kept = editor->supportMembers().first().userId;
    const QStringList lines = [&] {
        QStringList found;
        for (QLabel *label : editor->findChildren<QLabel *>(QStringLiteral("supportLine")))
            found.append(label->text());
        return found;
    }();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("• "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\nCONDUCTOR: NO REGISTRADO · ALTURAS: NO REGISTRADO · E. CONFINADO: "
                                                 "NO REGISTRADO")));
    // A support member is offered in no place.
    for (const CrewEditorPage::Unit &unit : editor->units())
        for (const Row &row : editor->optionsFor(unit.key, QString()))
            EXPECT_NE(row.text(QStringLiteral("id")), kept);

    // The larger type is retired meanwhile, so the store cannot fit the crew back into it.
    sql().execute(QStringLiteral("UPDATE crew_types SET is_active = 0 WHERE id = ?"), {four});
    click(in<QPushButton>(editor, QStringLiteral("saveCrewButton")));
    EXPECT_EQ(m_stack->depth(), 1) << editor->error().toStdString();
    EXPECT_EQ(value(QStringLiteral("SELECT role_kind FROM crew_memberships WHERE user_id = ? AND effective_until IS NULL"),
                    {kept})
                  .toString(),
              QStringLiteral("SUPPORT"));
    EXPECT_EQ(value(QStringLiteral("SELECT crew_type_id FROM crews WHERE id = ?"), {crew}).toString(), three);
}

TEST_F(CrewEditorPageTest, ACrewOfARetiredTypeOpensOnTheFirstTypeWithTheRestAsSupport)
{
    const QString crew = basicCrew();
    sql().execute(QStringLiteral("UPDATE crew_types SET is_active = 0 WHERE id = ?"), {m_basic});
    const QString pair = insertType(QStringLiteral("Pareja"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                                               {QStringLiteral("WORKER"), 1, m_workerRole}});
    sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, title, status, crew_id, "
                                 "created_at, created_by, updated_at, updated_by) VALUES ('wo-a', ?, 'OT-77', "
                                 "'PREVENTIVE', 'PODA', 'IN_PROGRESS', ?, '2026-01-01', 'x', '2026-01-01', 'x')"),
                  {m_branchId, crew});
    asSuperAdmin();
    CrewEditorPage *editor = openEditor(crew);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->chosenType().has_value());
    EXPECT_EQ(editor->chosenType()->id, pair);
    EXPECT_EQ(editor->units().size(), 2);
    ASSERT_EQ(editor->supportMembers().size(), 1);
    EXPECT_EQ(editor->supportMembers().first().userId, m_w2);
    auto *warning = in<QLabel>(editor, QStringLiteral("activeOrderWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text(), QStringLiteral("ESTA CUADRILLA ESTÁ EN EJECUCIÓN EN OT-77. LOS CAMBIOS ACTUALIZARÁN LA OT."));
}

TEST_F(CrewEditorPageTest, MoreThanThirtyMatchesOfferTheFirstThirtyByName)
{
    insertType(QStringLiteral("Grande"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                          {QStringLiteral("WORKER"), 2, QString()}});
    for (int i = 0; i < 35; ++i)
        makeWorker(QString::number(8100 + i), m_workerRole, false,
                   QStringLiteral("Zz Persona %1").arg(i, 2, 10, QLatin1Char('0')));
    asSuperAdmin();
    CrewEditorPage *editor = openEditor();
    ASSERT_NE(editor, nullptr);
    const QStringList keys = unitKeys(editor);
    ASSERT_EQ(keys.size(), 3);
    const QList<Row> options = editor->optionsFor(keys[1], QStringLiteral("zz "));
    ASSERT_EQ(options.size(), 30);
    EXPECT_EQ(options.first().text(QStringLiteral("full_name")), QStringLiteral("ZZ PERSONA 00"));
    EXPECT_EQ(options.last().text(QStringLiteral("full_name")), QStringLiteral("ZZ PERSONA 29"));
    // A slot without a job role offers every worker, the leader role included.
    EXPECT_EQ(editor->optionsFor(keys[1], QString()).size(), 30);
    EXPECT_EQ(editor->optionsFor(keys[1], QStringLiteral("LUIS")).size(), 1);
}

TEST_F(CrewEditorPageTest, AnOversizedTypeFromAPeerShowsTheCapInsteadOfRows)
{
    const QString crew = basicCrew();
    const QString huge = insertType(QStringLiteral("Enorme"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                                               {QStringLiteral("WORKER"), 5000, m_workerRole}});
    asSuperAdmin();
    CrewEditorPage *editor = openEditor(crew);
    ASSERT_NE(editor, nullptr);
    const QString before = value(QStringLiteral("SELECT updated_at FROM crews WHERE id = ?"), {crew}).toString();
    editor->changeType(huge);
    flush();
    EXPECT_TRUE(editor->units().isEmpty());
    EXPECT_EQ(editor->error(), QStringLiteral("LA CANTIDAD DE CADA CARGO NO PUEDE SUPERAR 50 PERSONAS."));
    EXPECT_TRUE(editor->findChildren<CrewWorkerSearchCell *>().size() <= 3);
    click(in<QPushButton>(editor, QStringLiteral("saveCrewButton")));
    EXPECT_EQ(m_stack->depth(), 2);
    EXPECT_EQ(value(QStringLiteral("SELECT updated_at FROM crews WHERE id = ?"), {crew}).toString(), before);
    // Back to a sound type, every member finds a place again.
    editor->changeType(m_basic);
    flush();
    EXPECT_TRUE(editor->error().isEmpty());
    EXPECT_EQ(editor->chosenUser(unitKeys(editor).first()), m_leader);
    EXPECT_TRUE(editor->supportMembers().isEmpty());
}

TEST_F(CrewEditorPageTest, OnePersonInTwoPlacesAndStoreRefusalsKeepThePageOpen)
{
    insertType(QStringLiteral("Básica"), {{QStringLiteral("LEADER"), 1, QString()},
                                          {QStringLiteral("WORKER"), 2, QString()}});
    CrewEditorPage *editor = openEditor();
    ASSERT_NE(editor, nullptr);
    const QStringList keys = unitKeys(editor);
    editor->selectPerson(keys[0], m_leader);
    editor->selectPerson(keys[1], m_w1);
    editor->selectPerson(keys[2], m_w1);
    flush();
    click(in<QPushButton>(editor, QStringLiteral("saveCrewButton")));
    EXPECT_EQ(editor->error(), QStringLiteral("UNA PERSONA NO PUEDE OCUPAR DOS PUESTOS."));
    // The leader of another crew, confirmed: the store refuses to leave that crew
    // without its leader, in its text form.
    const QString other = insertCrew(insertType(QStringLiteral("Otra"), {{QStringLiteral("LEADER"), 1, QString()},
                                                                         {QStringLiteral("WORKER"), 1, QString()}}),
                                     {{makeWorker(QStringLiteral("7040"), m_leaderRole, false, QStringLiteral("Olga Jefa")),
                                       QStringLiteral("LEADER")},
                                      {makeWorker(QStringLiteral("7041"), m_workerRole, false, QStringLiteral("Pio Obrero")),
                                       QStringLiteral("WORKER")}});
    asSuperAdmin();
    const QString olga = value(QStringLiteral("SELECT user_id FROM crew_memberships WHERE crew_id = ? AND role_kind = "
                                              "'LEADER'"),
                               {other})
                             .toString();
    editor->selectPerson(keys[0], olga);
    flush();
    answer(QStringLiteral("transferWorkerDialog"), true);
    editor->selectPerson(keys[2], m_w2);
    flush();
    click(in<QPushButton>(editor, QStringLiteral("saveCrewButton")));
    EXPECT_TRUE(editor->error().startsWith(QStringLiteral("Bad state: "))) << editor->error().toStdString();
    EXPECT_EQ(m_stack->depth(), 2);
    EXPECT_EQ(crewCount(), 1);
    // The save can be started again.
    editor->selectPerson(keys[0], m_leader);
    editor->selectPerson(keys[2], m_w2);
    flush();
    click(in<QPushButton>(editor, QStringLiteral("saveCrewButton")));
    EXPECT_EQ(m_stack->depth(), 1) << editor->error().toStdString();
    EXPECT_EQ(crewCount(), 2);
}

TEST_F(CrewEditorPageTest, LeavingWithoutSavingChangesNothing)
{
    const QString crew = basicCrew();
    CrewEditorPage *editor = openEditor(crew);
    ASSERT_NE(editor, nullptr);
    editor->clearUnit(unitKeys(editor).at(1));
    click(in<QToolButton>(editor, QStringLiteral("backButton")));
    EXPECT_EQ(m_stack->depth(), 1);
    EXPECT_EQ(activeMembers(crew), 3);
    EXPECT_EQ(m_changes, 0);
}

} // namespace

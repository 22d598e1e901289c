/*
 * Tests the page that lists the categories and job roles of a branch, through its chips, cards,
 * dialogs and messages. The page gets a callback that raises a counter, and the tests compare that
 * counter with the database and the visible widgets to show that only real changes are announced.
 * Data written by SQL or through the store goes around the page, so it must be in place before the
 * page is built or be followed by a reload. Opening a role pushes the editor onto the page stack,
 * and leaving it brings the list back.
 */
#include "org_page_fixture.h"

#include "screens/organization/role_editor_page.h"
#include "screens/organization/roles_page.h"

namespace {

// Adds a section administrator, whom the page is built for, and a count of its notifications.
class RolesPageTest : public OrgPageTest
{
protected:
    void SetUp() override
    {
        OrgPageTest::SetUp();
        makeOrganisation();
        // The helper returns an id, which is turned into the full user the page expects. The
        // session is set afterwards, so the tests start as super admin.
        m_admin = userById(makeSectionAdmin(QStringLiteral("6001")));
        asSuperAdmin();
    }

    RolesPage *showPage(QSize size = QSize(1280, 720))
    {
        return host(new RolesPage(m_admin, [this] { ++m_changes; }), size);
    }

    // Reads only the visible labels, so a chip hidden by a rebuild is not counted.
    QStringList chips(RolesPage *page) const
    {
        QStringList names;
        for (QPushButton *label : page->findChildren<QPushButton *>(QStringLiteral("categoryChipLabel")))
            if (label->isVisible())
                names.append(label->text());
        return names;
    }

    // Look the card up again after a reload or resize, because the page may have built new ones.
    // Null means that no visible card belongs to the role.
    QWidget *roleCard(RolesPage *page, const QString &roleId) const
    {
        for (QWidget *card : page->findChildren<QWidget *>(QStringLiteral("roleCard")))
            if (card->property("roleId").toString() == roleId && card->isVisible())
                return card;
        return nullptr;
    }

    // Opens the category dialog from `trigger`, types the name and confirms.
    void nameCategory(QAbstractButton *trigger, const QString &name)
    {
        click(trigger);
        QDialog *form = dialog(QStringLiteral("categoryNameDialog"));
        ASSERT_NE(form, nullptr);
        fill(form, {{QStringLiteral("categoryNameField"), name}});
        click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    }

    AppUser m_admin;
    // A running total that is never reset within a test, so an unchanged number after a step means
    // the step sent no notification.
    int m_changes = 0;
};

// A role needs a category, so the create button answers with a message instead of opening the
// form. A stack depth of 1 shows that no editor was pushed.
TEST_F(RolesPageTest, WithoutCategoriesThereIsNoStripAndNoRoleCanBeCreated)
{
    RolesPage *page = showPage();
    EXPECT_EQ(in<QWidget>(page, QStringLiteral("categoryStrip")), nullptr);
    EXPECT_NE(in<QWidget>(page, QStringLiteral("rolesEmpty")), nullptr);
    click(in<QPushButton>(page, QStringLiteral("createRoleButton")));
    EXPECT_EQ(snack(), QStringLiteral("PRIMERO CREA UNA CATEGORÍA DE CARGOS."));
    EXPECT_EQ(m_stack->depth(), 1);
}

TEST_F(RolesPageTest, CategoriesAreCreatedRenamedAndRefused)
{
    RolesPage *page = showPage();
    // A blank name keeps the dialog open and writes nothing.
    click(in<QPushButton>(page, QStringLiteral("newCategoryButton")));
    QDialog *form = dialog(QStringLiteral("categoryNameDialog"));
    ASSERT_NE(form, nullptr);
    fill(form, {{QStringLiteral("categoryNameField"), QStringLiteral("   ")}});
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_TRUE(form->isVisible());
    // Closed by hand, because the refused blank name left this dialog open and the next step looks
    // for a dialog of the same name.
    click(in<QPushButton>(form, QStringLiteral("dialogCancel")));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM job_categories")).toInt(), 0);

    nameCategory(in<QPushButton>(page, QStringLiteral("newCategoryButton")), QStringLiteral("técnico"));
    EXPECT_EQ(chips(page), QStringList{QStringLiteral("TÉCNICO")});
    EXPECT_EQ(m_changes, 1);

    struct Case
    {
        const char *name;
        QString typed;
    };
    // Created and deleted through the store, so the page is not involved and m_changes stays at 1.
    // The deleted name still blocks a new category, as the second case below shows.
    const QString gone = store().jobStructure().createJobCategory(m_branchId, QStringLiteral("Antigua"));
    store().jobStructure().deleteJobCategory(gone);
    for (const Case &c : {Case{"existing", QStringLiteral("TÉCNICO")}, Case{"deleted", QStringLiteral("antigua")}}) {
        SCOPED_TRACE(c.name);
        nameCategory(in<QPushButton>(page, QStringLiteral("newCategoryButton")), c.typed);
        EXPECT_EQ(snack(), QStringLiteral("YA EXISTE ESA CATEGORÍA O NO SE PUDO GUARDAR."));
    }
    EXPECT_EQ(chips(page), QStringList{QStringLiteral("TÉCNICO")});
    EXPECT_EQ(m_changes, 1);

    // Clicking the chip's own label opens the same dialog to rename it. The single chip then
    // carries the new name, so the category was changed and not added.
    nameCategory(in<QPushButton>(page, QStringLiteral("categoryChipLabel")), QStringLiteral("operativo"));
    EXPECT_EQ(chips(page), QStringList{QStringLiteral("OPERATIVO")});
    EXPECT_EQ(m_changes, 2);
}

// Being inactive does not free the category; only a deleted role does. The same deletion is tried
// before and after the role is marked as deleted.
TEST_F(RolesPageTest, ACategoryHoldingAnInactiveRoleIsKept)
{
    const QString role = makeRole(QStringLiteral("Liniero"), QString());
    asSuperAdmin();
    sql().execute(QStringLiteral("UPDATE job_roles SET is_active = 0 WHERE id = ?"), {role});
    RolesPage *page = showPage();
    click(in<QToolButton>(page, QStringLiteral("categoryChipDelete")));
    click(in<QPushButton>(dialog(QStringLiteral("deleteCategoryDialog")), QStringLiteral("dialogAccept")));
    EXPECT_EQ(snack(), QStringLiteral("NO SE PUEDE ELIMINAR UNA CATEGORÍA QUE TODAVÍA TIENE CARGOS. EDITA O "
                                      "RETIRA PRIMERO ESOS CARGOS."));
    EXPECT_EQ(chips(page), QStringList{QStringLiteral("OPERATIVO")});

    // The value 'x' is no date: the role counts as deleted as soon as the column is filled.
    sql().execute(QStringLiteral("UPDATE job_roles SET deleted_at = 'x' WHERE id = ?"), {role});
    page->reload();
    click(in<QToolButton>(page, QStringLiteral("categoryChipDelete")));
    click(in<QPushButton>(dialog(QStringLiteral("deleteCategoryDialog")), QStringLiteral("dialogAccept")));
    EXPECT_TRUE(chips(page).isEmpty());
    // One notification for two attempts, so the refused deletion sent none.
    EXPECT_EQ(m_changes, 1);
}

// The line joins category, area, parent and programming, and adds the description at the end only
// when there is one. The boss has no parent and shows ADMINISTRADOR; the crew shows the name of
// its boss.
TEST_F(RolesPageTest, EachRoleCardTellsItsPlace)
{
    const QString boss = makeRole(QStringLiteral("Jefe"), QStringLiteral("LEVEL_1"));
    const QString crew = makeRole(QStringLiteral("Liniero"), QString());
    asSuperAdmin();
    sql().execute(QStringLiteral("UPDATE job_roles SET parent_role_id = ?, description = 'REDES', "
                                 "needs_programming = 0 WHERE id = ?"),
                  {boss, crew});
    RolesPage *page = showPage();
    struct Case
    {
        QString role;
        QString line;
    };
    for (const Case &c : {Case{boss, QStringLiteral("OPERATIVO · MANTENIMIENTO · DEPENDE DE ADMINISTRADOR · "
                                                      "PROGRAMACIÓN: SÍ")},
                          Case{crew, QStringLiteral("OPERATIVO · MANTENIMIENTO · DEPENDE DE JEFE · "
                                                      "PROGRAMACIÓN: NO · REDES")}}) {
        QWidget *card = roleCard(page, c.role);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(in<QLabel>(card, QStringLiteral("roleLine"))->text(), c.line);
    }
}

// The limit here is 650, not the 600 of the editor: 649 is compact, 650 is not.
TEST_F(RolesPageTest, BelowSixHundredFiftyPixelsTheButtonsAreIconsAndTheChipGoes)
{
    const QString role = makeRole(QStringLiteral("Liniero"), QString());
    RolesPage *page = showPage();
    struct Case
    {
        int width;
        bool compact;
    };
    for (const Case &c : {Case{649, true}, Case{650, false}}) {
        SCOPED_TRACE(c.width);
        resizeWindow(QSize(c.width, 720));
        EXPECT_EQ(page->isCompact(), c.compact);
        // The button keeps its object name but changes class with the width, so it is fetched as
        // QAbstractButton and the cast tells which kind is there.
        EXPECT_EQ(qobject_cast<QToolButton *>(in<QAbstractButton>(page, QStringLiteral("createRoleButton"))) != nullptr,
                  c.compact);
        EXPECT_EQ(in<QAbstractButton>(page, QStringLiteral("newCategoryButton"))->toolTip(),
                  QStringLiteral("NUEVA CATEGORÍA"));
        // In compact form the chip is missing from the card, not just hidden, so the test looks
        // for null instead of visibility.
        EXPECT_EQ(in<QLabel>(roleCard(page, role), QStringLiteral("roleStateChip")) != nullptr, !c.compact);
    }
}

// Opens the same role twice, leaving once with the back button and once by saving. Only the second
// may raise the counter and refresh the card.
TEST_F(RolesPageTest, OnlyASavedEditorReloadsAndNotifies)
{
    const QString role = makeRole(QStringLiteral("Liniero"), QString());
    RolesPage *page = showPage();
    click(in<QToolButton>(roleCard(page, role), QStringLiteral("editRoleButton")));
    auto *editor = qobject_cast<RoleEditorPage *>(m_stack->top());
    ASSERT_NE(editor, nullptr);
    click(in<QToolButton>(editor, QStringLiteral("backButton")));
    EXPECT_EQ(m_stack->top(), page);
    EXPECT_EQ(m_changes, 0);

    click(in<QToolButton>(roleCard(page, role), QStringLiteral("editRoleButton")));
    editor = qobject_cast<RoleEditorPage *>(m_stack->top());
    QLineEdit *name = in<QLineEdit>(editor, QStringLiteral("roleNameField"));
    name->clear();
    type(name, QStringLiteral("liniero mayor"));
    click(in<QPushButton>(editor, QStringLiteral("saveRoleButton")));
    EXPECT_EQ(m_stack->top(), page);
    EXPECT_EQ(m_changes, 1);
    // The card shows the new name without a call to reload() in the test, so the page refreshed
    // itself after the save.
    EXPECT_EQ(in<QLabel>(roleCard(page, role), QStringLiteral("roleName"))->text(), QStringLiteral("LINIERO MAYOR"));
}

} // namespace

/*
 * Drives the company management page through its real widgets and checks what reaches the
 * database, the dialogs and the snack bar. A test seeds an organisation, hosts the page, selects a
 * tab, opens a dialog from a button or a card's menu, and then reads back SQL values, labels or
 * the change counter. Dialogs other than the critical confirmation do not block, so a test opens
 * one, finds it by object name and clicks in it, step by step. Seeding normally comes before the
 * page is shown; rows added later need an explicit reload. Cards can be found only while their tab
 * is the current one.
 */
#include "org_page_fixture.h"

#include "screens/organization/company_management_page.h"

#include <QSet>
#include <QTabWidget>

namespace {

// Adds page-specific lookups to the shared fixture. GoogleTest builds a new instance for each
// test, so the change counter starts at zero every time.
class CompanyManagementPageTest : public OrgPageTest
{
protected:
    // The callback handed to the page increments m_changes, which is how tests see that the page
    // reported a change. host() signs in the super administrator and replaces the navigation
    // stack, so a test that needs another session must change the user after this call, and a page
    // from an earlier call must no longer be used.
    CompanyManagementPage *showPage(const QString &companyId, QSize size = QSize(1280, 720))
    {
        auto *page = host(new CompanyManagementPage(companyId, [this] { ++m_changes; }), size);
        return page;
    }

    // Matches on object name plus an id held in a dynamic property, and skips hidden cards.
    // QTabWidget hides the pages that are not current, so the card's tab has to be selected first
    // or the result is nullptr.
    QWidget *cardWith(CompanyManagementPage *page, const QString &name, const char *property,
                      const QString &id) const
    {
        for (QWidget *card : page->findChildren<QWidget *>(name))
            if (card->property(property).toString() == id && card->isVisible())
                return card;
        return nullptr;
    }

    // Reads a label whether it is a plain one or a chip. A null parent or an absent label gives an
    // empty string, so a missing card shows up as a text mismatch and not as a crash.
    static QString text(QWidget *parent, const QString &name)
    {
        auto *label = parent ? parent->findChild<QLabel *>(name) : nullptr;
        if (!label)
            return QString();
        // A chip carries its wording in the chipText property, which takes precedence over the
        // label's own text when it is set.
        const QVariant chip = label->property("chipText");
        return chip.isValid() ? chip.toString() : label->text();
    }

    // Ticks the branches of the selection dialog in the given order and applies.
    void chooseBranches(QWidget *form, const QStringList &branchIds, bool apply = true)
    {
        click(in<QPushButton>(form, QStringLiteral("branchPickerField")));
        QDialog *choice = dialog(QStringLiteral("branchSelectionDialog"));
        // This assertion leaves only the helper, not the calling test, which carries on after the
        // recorded failure.
        ASSERT_NE(choice, nullptr);
        // Whatever the dialog preselected is unticked first, so the resulting order depends on
        // branchIds alone.
        for (QCheckBox *check : choice->findChildren<QCheckBox *>(QStringLiteral("branchCheck")))
            if (check->isChecked())
                check->click();
        // With nothing ticked the choice cannot be accepted.
        EXPECT_FALSE(in<QPushButton>(choice, QStringLiteral("dialogAccept"))->isEnabled());
        // The ids form the outer loop so that the clicks follow the caller's order and not the
        // order of the check boxes: {este, sur} clicks ESTE first even if SUR is listed above it.
        for (const QString &id : branchIds) {
            for (QCheckBox *check : choice->findChildren<QCheckBox *>(QStringLiteral("branchCheck")))
                if (check->property("branchId").toString() == id)
                    check->click();
        }
        click(in<QPushButton>(choice, apply ? QStringLiteral("dialogAccept") : QStringLiteral("dialogCancel")));
    }

    // Returns one "branch:active:assigned_at" text per assignment, sorted by branch id. Because
    // the timestamp is part of the text, comparing two snapshots also reveals rows that were
    // rewritten with the same branch and state.
    QStringList assignments(const QString &userId, bool activeOnly)
    {
        return store().stringColumn(QStringLiteral("SELECT branch_id || ':' || is_active || ':' || "
                                                   "assigned_at AS a FROM branch_admins WHERE user_id = ? %1 "
                                                   "ORDER BY branch_id")
                                        .arg(activeOnly ? QStringLiteral("AND is_active = 1") : QString()),
                                    {userId}, QStringLiteral("a"));
    }

    // Number of times the page called its change callback; cancelled and refused actions must
    // leave it alone.
    int m_changes = 0;
};

TEST_F(CompanyManagementPageTest, AMissingOrDeletedCompanyShowsOnlyTheNotice)
{
    makeOrganisation();
    // Deletion is a mark on the row, so a non-null text is enough here; the company row itself
    // stays in the table.
    sql().execute(QStringLiteral("UPDATE companies SET deleted_at = 'x' WHERE id = ?"), {m_companyId});
    // The unknown id and the deleted one must look the same: the notice appears and no tab widget
    // exists.
    for (const QString &id : {QStringLiteral("no-such-company"), m_companyId}) {
        CompanyManagementPage *page = showPage(id);
        EXPECT_EQ(text(page, QStringLiteral("companyMissing")), QStringLiteral("LA EMPRESA YA NO EXISTE."));
        EXPECT_EQ(page->tabs(), nullptr);
    }
}

TEST_F(CompanyManagementPageTest, EditingTheCompanyChecksBlankFieldsAndSaves)
{
    makeOrganisation();
    CompanyManagementPage *page = showPage(m_companyId);
    ASSERT_NE(page->tabs(), nullptr);
    EXPECT_EQ(page->tabs()->tabText(0), QStringLiteral("EMPRESA"));
    EXPECT_EQ(text(page, QStringLiteral("pageSubtitle")), QStringLiteral("NIT 900"));

    click(in<QPushButton>(page, QStringLiteral("editCompanyButton")));
    QDialog *form = dialog(QStringLiteral("companyDialog"));
    ASSERT_NE(form, nullptr);
    // Two spaces count as blank, so the form must refuse them, and the stored value checked below
    // must still be SURA.
    fill(form, {{QStringLiteral("companyArlField"), QStringLiteral("  ")}});
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_EQ(in<QLabel>(form, QStringLiteral("dialogError"))->text(),
              QStringLiteral("Todos los campos marcados con * son obligatorios."));
    EXPECT_EQ(value(QStringLiteral("SELECT arl FROM companies")).toString(), QStringLiteral("SURA"));

    // Typed in lower case on purpose: the saved value is expected in capitals.
    fill(form, {{QStringLiteral("companyArlField"), QStringLiteral("positiva")}});
    in<QCheckBox>(form, QStringLiteral("companyActiveSwitch"))->setChecked(false);
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_FALSE(form->isVisible());
    // Joins both columns to check them in one query: 'POSITIVA' followed by is_active 0 reads
    // "POSITIVA0".
    EXPECT_EQ(value(QStringLiteral("SELECT arl || is_active FROM companies")).toString(),
              QStringLiteral("POSITIVA0"));
    EXPECT_EQ(m_changes, 1);
    // The page must refresh its own tiles after the save, since the test never calls reload(). A
    // tile exposes its caption and content as the properties label and value.
    bool inactiveShown = false;
    for (QWidget *tile : page->findChildren<QWidget *>(QStringLiteral("infoTile")))
        inactiveShown = inactiveShown || (tile->property("label").toString() == QStringLiteral("ESTADO") &&
                                          tile->property("value").toString() == QStringLiteral("INACTIVA"));
    EXPECT_TRUE(inactiveShown);

    // Cancelling writes nothing and does not notify.
    click(in<QPushButton>(page, QStringLiteral("editCompanyButton")));
    form = dialog(QStringLiteral("companyDialog"));
    fill(form, {{QStringLiteral("companyNameField"), QStringLiteral("otro")}});
    click(in<QPushButton>(form, QStringLiteral("dialogCancel")));
    EXPECT_EQ(value(QStringLiteral("SELECT name FROM companies")).toString(), QStringLiteral("ACME"));
    EXPECT_EQ(m_changes, 1);
}

TEST_F(CompanyManagementPageTest, BranchesAreCreatedEditedAndDeleted)
{
    makeOrganisation();
    CompanyManagementPage *page = showPage(m_companyId);
    // Index 1 is the branches tab. It must be current before its button and cards are used, and
    // flush() lets the switch take effect.
    page->tabs()->setCurrentIndex(1);
    flush();
    click(in<QPushButton>(page, QStringLiteral("createBranchButton")));
    QDialog *form = dialog(QStringLiteral("branchDialog"));
    ASSERT_NE(form, nullptr);
    // The active switch is left out when creating and appears only when editing, as used further
    // down.
    EXPECT_EQ(in<QCheckBox>(form, QStringLiteral("branchActiveSwitch")), nullptr);
    fill(form, {{QStringLiteral("branchNameField"), QStringLiteral("   ")}});
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_EQ(in<QLabel>(form, QStringLiteral("dialogError"))->text(),
              QStringLiteral("El nombre de la sucursal es obligatorio."));
    fill(form, {{QStringLiteral("branchNameField"), QStringLiteral("sur")}});
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_EQ(m_changes, 1);
    // The name was typed as "sur" but is looked up as 'SUR', because it is stored in capitals.
    const QString sur = value(QStringLiteral("SELECT id FROM branches WHERE name = 'SUR'")).toString();
    QWidget *card = cardWith(page, QStringLiteral("branchCard"), "branchId", sur);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(text(card, QStringLiteral("branchLine")),
              QStringLiteral("SIN CIUDAD · 0 ADMINISTRADORES"));

    // Edit: deactivate it; it stays listed.
    chooseFromMenu(card, QStringLiteral("branchMenuButton"), QStringLiteral("editBranchAction"));
    form = dialog(QStringLiteral("branchDialog"));
    ASSERT_NE(form, nullptr);
    in<QCheckBox>(form, QStringLiteral("branchActiveSwitch"))->setChecked(false);
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_EQ(value(QStringLiteral("SELECT is_active FROM branches WHERE id = ?"), {sur}).toInt(), 0);
    // The inactive branch must still have a visible card; only deletion takes it off the list.
    ASSERT_NE(cardWith(page, QStringLiteral("branchCard"), "branchId", sur), nullptr);

    // Delete: cancelled, then confirmed.
    card = cardWith(page, QStringLiteral("branchCard"), "branchId", sur);
    chooseFromMenu(card, QStringLiteral("branchMenuButton"), QStringLiteral("deleteBranchAction"));
    click(in<QPushButton>(dialog(QStringLiteral("deleteBranchDialog")), QStringLiteral("dialogCancel")));
    EXPECT_TRUE(value(QStringLiteral("SELECT deleted_at FROM branches WHERE id = ?"), {sur}).isNull());
    // The card is looked up again before each use so that the test does not rely on the page
    // keeping the same widget across refreshes.
    card = cardWith(page, QStringLiteral("branchCard"), "branchId", sur);
    chooseFromMenu(card, QStringLiteral("branchMenuButton"), QStringLiteral("deleteBranchAction"));
    click(in<QPushButton>(dialog(QStringLiteral("deleteBranchDialog")), QStringLiteral("dialogAccept")));
    // The row survives with deleted_at filled in, while its card disappears from the page.
    EXPECT_FALSE(value(QStringLiteral("SELECT deleted_at FROM branches WHERE id = ?"), {sur}).isNull());
    EXPECT_EQ(cardWith(page, QStringLiteral("branchCard"), "branchId", sur), nullptr);
    // One notification each for the creation, the edit and the confirmed deletion. The blank name
    // and the cancelled deletion add none.
    EXPECT_EQ(m_changes, 3);
}

TEST_F(CompanyManagementPageTest, RefusedDeletionsAndResetsShowTheStoreMessage)
{
    makeOrganisation();
    const QString admin = makeSectionAdmin(QStringLiteral("7001"));
    // Resetting sets the password to the identity number, so removing that number makes the store
    // refuse the reset.
    sql().execute(QStringLiteral("UPDATE users SET identity_number = NULL WHERE id = ?"), {admin});
    CompanyManagementPage *page = showPage(m_companyId);
    page->tabs()->setCurrentIndex(2);
    flush();

    QWidget *card = cardWith(page, QStringLiteral("adminCard"), "userId", admin);
    ASSERT_NE(card, nullptr);
    chooseFromMenu(card, QStringLiteral("adminMenuButton"), QStringLiteral("resetAdminAction"));
    click(in<QPushButton>(dialog(QStringLiteral("resetPasswordDialog")), QStringLiteral("dialogAccept")));
    EXPECT_EQ(snack(), QStringLiteral("El trabajador no tiene cédula registrada."));
    EXPECT_EQ(m_changes, 0);

    // The session is dropped only now because host() signs in the super administrator when the
    // page is shown. The page stays open with its menus, so the refusal has to come from the
    // operation itself and be passed on to the snack bar.
    store().setCurrentUser(std::nullopt);
    card = cardWith(page, QStringLiteral("adminCard"), "userId", admin);
    chooseFromMenu(card, QStringLiteral("adminMenuButton"), QStringLiteral("deleteAdminAction"));
    click(in<QPushButton>(dialog(QStringLiteral("deleteAdminDialog")), QStringLiteral("dialogAccept")));
    EXPECT_EQ(snack(), QStringLiteral("Esta acción es exclusiva del SUPER ADMINISTRADOR."));
    page->tabs()->setCurrentIndex(1);
    flush();
    card = cardWith(page, QStringLiteral("branchCard"), "branchId", m_branchId);
    chooseFromMenu(card, QStringLiteral("branchMenuButton"), QStringLiteral("deleteBranchAction"));
    click(in<QPushButton>(dialog(QStringLiteral("deleteBranchDialog")), QStringLiteral("dialogAccept")));
    EXPECT_EQ(snack(), QStringLiteral("Esta acción es exclusiva del SUPER ADMINISTRADOR."));
    // Reading the rows back proves that the refusals were more than messages: neither the branch
    // nor the administrator was marked as deleted.
    EXPECT_TRUE(value(QStringLiteral("SELECT deleted_at FROM branches WHERE id = ?"), {m_branchId}).isNull());
    EXPECT_TRUE(value(QStringLiteral("SELECT deleted_at FROM users WHERE id = ?"), {admin}).isNull());
    EXPECT_EQ(m_changes, 0);
}

TEST_F(CompanyManagementPageTest, CreatingAnAdministratorNeedsAnActiveBranchAndKeepsTheTickingOrder)
{
    makeOrganisation();
    asSuperAdmin();
    // The final false switches the branch off, leaving the company with a branch but no active
    // one, which is the case the button must refuse.
    store().organization().updateBranch(m_branchId, BranchInput{m_companyId, QStringLiteral("Norte"), QString(),
                                                                 QString(), QString(), QString(), false});
    CompanyManagementPage *page = showPage(m_companyId);
    page->tabs()->setCurrentIndex(2);
    flush();
    click(in<QPushButton>(page, QStringLiteral("createAdminButton")));
    EXPECT_EQ(snack(), QStringLiteral("PRIMERO CREA UNA SUCURSAL ACTIVA."));
    EXPECT_EQ(dialog(QStringLiteral("adminDialog")), nullptr);

    const QString sur = makeBranch(m_companyId, QStringLiteral("Sur"));
    const QString este = makeBranch(m_companyId, QStringLiteral("Este"));
    asSuperAdmin();
    // The two branches were added behind the page's back, so it has to be told to read the store
    // again before the button can open the form.
    page->reload();
    click(in<QPushButton>(page, QStringLiteral("createAdminButton")));
    QDialog *form = dialog(QStringLiteral("adminDialog"));
    ASSERT_NE(form, nullptr);
    fill(form, {{QStringLiteral("adminNameField"), QStringLiteral("marta ruiz")},
                {QStringLiteral("adminIdentityField"), QStringLiteral("8080")}});
    // Name and identity number are filled in but no branch is chosen, which isolates the branch
    // requirement.
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_EQ(in<QLabel>(form, QStringLiteral("dialogError"))->text(),
              QStringLiteral("Nombre, cédula y al menos una sucursal son obligatorios."));

    // The inactive branch is not offered; SUR ticked after ESTE comes second.
    click(in<QPushButton>(form, QStringLiteral("branchPickerField")));
    QDialog *choice = dialog(QStringLiteral("branchSelectionDialog"));
    ASSERT_NE(choice, nullptr);
    // Three branches exist by now, but only Sur and Este are active.
    EXPECT_EQ(choice->findChildren<QCheckBox *>(QStringLiteral("branchCheck")).size(), 2);
    click(in<QPushButton>(choice, QStringLiteral("dialogCancel")));
    // ESTE is ticked first although SUR was created first, so a result in creation order would
    // fail the checks below.
    chooseBranches(form, {este, sur});
    // Cancelling a later choice keeps this one.
    chooseBranches(form, {sur}, false);
    EXPECT_EQ(in<QPushButton>(form, QStringLiteral("branchPickerField"))->property("shownText").toString(),
              QStringLiteral("ESTE, SUR"));
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    // On failure the form's own error text is printed, which tells why the save was refused.
    EXPECT_FALSE(form->isVisible()) << in<QLabel>(form, QStringLiteral("dialogError"))->text().toStdString();
    const QString id = value(QStringLiteral("SELECT id FROM users WHERE username = '8080'")).toString();
    // The first branch ticked becomes the user's own branch_id: ticking {este, sur} stores este.
    EXPECT_EQ(value(QStringLiteral("SELECT branch_id FROM users WHERE id = ?"), {id}).toString(), este);
    QWidget *card = cardWith(page, QStringLiteral("adminCard"), "userId", id);
    ASSERT_NE(card, nullptr);
    // A new administrator starts with the identity number as both user name and password, and the
    // card shows both until the password changes.
    EXPECT_EQ(text(card, QStringLiteral("adminPasswordChip")), QStringLiteral("CONTRASEÑA: 8080"));
    EXPECT_EQ(text(card, QStringLiteral("adminUserChip")), QStringLiteral("USUARIO: 8080"));
}

TEST_F(CompanyManagementPageTest, ReactivatingPreselectsFormerActiveBranchesAndResetShowsTheCedula)
{
    makeOrganisation();
    const QString sur = makeBranch(m_companyId, QStringLiteral("Sur"));
    const QString admin = makeSectionAdmin(QStringLiteral("7002"));
    asSuperAdmin();
    // Two assignments are made before the account is switched off by the false below, so that
    // reactivation has more than one former branch to restore.
    store().organization().updateSectionAdminBranches({m_branchId, sur}, admin);
    store().organization().updateSectionAdmin(SectionAdminChanges{admin, QStringLiteral("Laura Gómez"),
                                                                  QStringLiteral("7002"), QString(),
                                                                  QString(), false});
    CompanyManagementPage *page = showPage(m_companyId);
    page->tabs()->setCurrentIndex(2);
    flush();
    QWidget *card = cardWith(page, QStringLiteral("adminCard"), "userId", admin);
    EXPECT_EQ(text(card, QStringLiteral("adminStateChip")), QStringLiteral("INACTIVO"));
    EXPECT_EQ(text(card, QStringLiteral("adminPasswordChip")), QStringLiteral("CONTRASEÑA: CAMBIADA POR EL USUARIO"));
    EXPECT_NE(in<QLabel>(card, QStringLiteral("adminPasswordNote")), nullptr);
    auto *menu = in<QToolButton>(card, QStringLiteral("adminMenuButton"))->menu();
    // An inactive administrator gets no reset entry at all; it is used further down, once the
    // account is active again.
    EXPECT_EQ(menu->findChild<QAction *>(QStringLiteral("resetAdminAction")), nullptr);

    chooseFromMenu(card, QStringLiteral("adminMenuButton"), QStringLiteral("editAdminAction"));
    QDialog *form = dialog(QStringLiteral("adminDialog"));
    ASSERT_NE(form, nullptr);
    // Both former branches are filled in without any choice by the test, so that switching the
    // account on and accepting is enough.
    EXPECT_EQ(in<QPushButton>(form, QStringLiteral("branchPickerField"))->property("shownText").toString(),
              QStringLiteral("NORTE, SUR"));
    in<QCheckBox>(form, QStringLiteral("adminActiveSwitch"))->setChecked(true);
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_FALSE(form->isVisible());
    // Only active rows are counted, so both assignments must have been switched on again, not
    // merely kept.
    EXPECT_EQ(assignments(admin, true).size(), 2);

    card = cardWith(page, QStringLiteral("adminCard"), "userId", admin);
    chooseFromMenu(card, QStringLiteral("adminMenuButton"), QStringLiteral("resetAdminAction"));
    click(in<QPushButton>(dialog(QStringLiteral("resetPasswordDialog")), QStringLiteral("dialogAccept")));
    EXPECT_EQ(snack(), QStringLiteral("CONTRASEÑA RESTABLECIDA A LA CÉDULA."));
    card = cardWith(page, QStringLiteral("adminCard"), "userId", admin);
    // After the reset the chip goes back to the identity number, and the note that came with a
    // user-changed password is gone.
    EXPECT_EQ(text(card, QStringLiteral("adminPasswordChip")), QStringLiteral("CONTRASEÑA: 7002"));
    EXPECT_EQ(in<QLabel>(card, QStringLiteral("adminPasswordNote")), nullptr);
}

TEST_F(CompanyManagementPageTest, ARefusedBranchChoiceLeavesTheAdministratorAsHeWas)
{
    makeOrganisation();
    const QString sur = makeBranch(m_companyId, QStringLiteral("Sur"));
    const QString admin = makeSectionAdmin(QStringLiteral("7003"));
    CompanyManagementPage *page = showPage(m_companyId);
    page->tabs()->setCurrentIndex(2);
    flush();
    // Inactive rows are included, so the later comparison also catches assignments that were
    // added, dropped or toggled.
    const QStringList before = assignments(admin, false);
    const QVariant version = value(QStringLiteral("SELECT version FROM users WHERE id = ?"), {admin});

    chooseFromMenu(cardWith(page, QStringLiteral("adminCard"), "userId", admin),
                   QStringLiteral("adminMenuButton"), QStringLiteral("editAdminAction"));
    QDialog *form = dialog(QStringLiteral("adminDialog"));
    ASSERT_NE(form, nullptr);
    // The branch is still active at this point, so the dialog offers it. It is switched off only
    // afterwards, which makes the save itself fail and not the selection.
    chooseBranches(form, {sur});
    fill(form, {{QStringLiteral("adminNameField"), QStringLiteral("laura nueva")}});
    // The chosen branch is switched off meanwhile.
    sql().execute(QStringLiteral("UPDATE branches SET is_active = 0 WHERE id = ?"), {sur});
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(in<QLabel>(form, QStringLiteral("dialogError"))->text(),
              QStringLiteral("Las sucursales seleccionadas deben pertenecer a la empresa del Administrador."));
    // Name and branches are saved as one change: the new name was valid, yet it must not be stored
    // when the branches are refused. The unchanged version shows that the user row was not touched
    // either.
    EXPECT_EQ(value(QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {admin}).toString(),
              QStringLiteral("LAURA GÓMEZ"));
    EXPECT_EQ(value(QStringLiteral("SELECT version FROM users WHERE id = ?"), {admin}), version);
    EXPECT_EQ(assignments(admin, false), before);
    EXPECT_EQ(m_changes, 0);
}

TEST_F(CompanyManagementPageTest, SavesAreRefusedWhileAPurgeRuns)
{
    makeOrganisation();
    const QString admin = makeSectionAdmin(QStringLiteral("7004"));
    // Must be set before the purge starts, so that the fake keeps it running until release().
    m_fake->hold = true;
    CompanyManagementPage *page = showPage(m_companyId);
    // Started directly on the fake and with "other" instead of this company's id, so the page must
    // refuse saves during a purge it did not start itself.
    auto pending = m_fake->purgeOperationalData(kTestSuperAdminPassword, QStringLiteral("other"));
    ASSERT_TRUE(m_fake->isPurging());

    page->tabs()->setCurrentIndex(1);
    flush();
    click(in<QPushButton>(page, QStringLiteral("createBranchButton")));
    QDialog *form = dialog(QStringLiteral("branchDialog"));
    fill(form, {{QStringLiteral("branchNameField"), QStringLiteral("oeste")}});
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_EQ(in<QLabel>(form, QStringLiteral("dialogError"))->text(),
              QStringLiteral("ESPERA A QUE TERMINE LA LIMPIEZA."));
    // The refused form stays open, so it is closed here before moving on to the next tab.
    click(in<QPushButton>(form, QStringLiteral("dialogCancel")));

    page->tabs()->setCurrentIndex(2);
    flush();
    chooseFromMenu(cardWith(page, QStringLiteral("adminCard"), "userId", admin),
                   QStringLiteral("adminMenuButton"), QStringLiteral("deleteAdminAction"));
    click(in<QPushButton>(dialog(QStringLiteral("deleteAdminDialog")), QStringLiteral("dialogAccept")));
    EXPECT_EQ(snack(), QStringLiteral("ESPERA A QUE TERMINE LA LIMPIEZA."));
    EXPECT_TRUE(value(QStringLiteral("SELECT deleted_at FROM users WHERE id = ?"), {admin}).isNull());
    // Only the seeded branch exists; "oeste" was not written.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM branches")).toInt(), 1);
    // Lets the held purge finish within the test, so that none is still running at teardown.
    m_fake->release();
    flush();
    EXPECT_FALSE(m_fake->isPurging());
}

TEST_F(CompanyManagementPageTest, BelowSixHundredPixelsTheTabsShowIconsOnly)
{
    makeOrganisation();
    struct Case
    {
        int width;
        bool compact;
    };
    CompanyManagementPage *page = showPage(m_companyId);
    // The two widths sit on either side of the limit: 599 is compact and 600 is not.
    for (const Case &c : {Case{599, true}, Case{600, false}}) {
        // Adds the width to any failure message, since both cases run the same assertions.
        SCOPED_TRACE(c.width);
        resizeWindow(QSize(c.width, 720));
        EXPECT_EQ(page->isCompact(), c.compact);
        EXPECT_EQ(page->tabs()->tabText(1).isEmpty(), c.compact);
        // The tooltip keeps the tab's name at both widths, which is what identifies it once the
        // text is gone.
        EXPECT_EQ(page->tabs()->tabToolTip(1), QStringLiteral("SUCURSALES"));
        // Looked up again after each resize and by the common base class, because the button's
        // type depends on the width: a QToolButton when compact, another kind of button otherwise.
        auto *edit = in<QAbstractButton>(page, QStringLiteral("editCompanyButton"));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(qobject_cast<QToolButton *>(edit) != nullptr, c.compact);
    }
}

TEST_F(CompanyManagementPageTest, ASecondPurgePressWhileOneRunsOpensNothing)
{
    makeOrganisation();
    m_fake->hold = true;
    CompanyManagementPage *page = showPage(m_companyId);
    // Has to be armed before purgeCompany(), which blocks in the confirmation dialog; a timer then
    // types the company's name and the password from inside that dialog's event loop.
    answerCriticalConfirmation(QStringLiteral("ACME"));
    page->purgeCompany();
    flush();
    ASSERT_TRUE(page->isPurging());
    click(in<QPushButton>(page, QStringLiteral("purgeCompanyButton")));
    // Neither a second confirmation nor a second request may result: the fake must have received
    // exactly one call.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(m_fake->count(QStringLiteral("purgeOperationalData")), 1);
    m_fake->release();
    // The page may leave the stack when the purge ends, so the order of the conditions matters:
    // the stack is checked first, and the page pointer is followed only while that page is still
    // on top.
    EXPECT_TRUE(waitUntil([this, page] { return m_stack->depth() == 0 || m_stack->top() != page || !page->isPurging(); }));
}

} // namespace

// The information tiles fill the card's width as the window changes size.
TEST_F(CompanyManagementPageTest, InformationTilesFollowTheWindowWidth)
{
    makeOrganisation();
    CompanyManagementPage *page = showPage(m_companyId, QSize(1280, 720));
    // Counts rows by collecting the distinct top edges of the visible tiles: tops of 40, 40 and 90
    // give two rows. Positions are mapped to the page so that they share one origin whatever the
    // tile's parent is.
    const auto rows = [page] {
        QSet<int> tops;
        for (QWidget *tile : page->findChildren<QWidget *>(QStringLiteral("infoTile")))
            if (tile->isVisible())
                tops.insert(tile->mapTo(page, QPoint(0, 0)).y());
        return tops.size();
    };
    EXPECT_LE(rows(), 2);
    resizeWindow(QSize(520, 900));
    // The narrow window must spread the tiles over six rows, while the widest one below must fit
    // them into a single row. Going from narrow to wide on the same page also shows that the
    // layout expands again.
    EXPECT_EQ(rows(), 6);
    resizeWindow(QSize(1920, 1080));
    EXPECT_EQ(rows(), 1);
}

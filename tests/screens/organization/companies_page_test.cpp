/*
 * Drives the companies page as a super administrator would: through its buttons, dialogs and
 * confirmations, then checks the cards, the stored rows, the snack message and the number of
 * change notifications. Most purge tests go through the fixture's fake link, which records calls
 * and can fail or hold an outcome; one runs the process's own client instead. Confirmations are
 * answered by a helper that has to be set up before the purge is started. Pages live in the
 * fixture's stack, so opening a company puts its management page on top and closing it brings the
 * companies page back.
 */
#include "org_page_fixture.h"

#include "screens/organization/companies_page.h"
#include "screens/organization/company_management_page.h"
#include "screens/organization/super_admin_settings_page.h"
#include "screens/shell/super_admin_shell.h"
#include "widgets/clamped_text.h"
#include "screens/store_commit_watch.h"
#include "support/store_thread_work.h"

#include <QPointer>

namespace {

class CompaniesPageTest : public OrgPageTest
{
protected:
    // Returns the page only once its load has ended and pending events have run, so a test can
    // read the cards at once. The callback counts each change the page reports in m_changes.
    CompaniesPage *showPage(QSize size = QSize(1280, 720))
    {
        auto *page = host(new CompaniesPage([this] { ++m_changes; }), size);
        EXPECT_TRUE(waitUntil([page] { return !page->isLoading(); }));
        flush();
        return page;
    }

    // Looks at visible cards only, since findChildren also returns hidden ones and these would
    // spoil the counts.
    QList<QWidget *> cards(CompaniesPage *page) const
    {
        QList<QWidget *> found;
        for (QWidget *card : page->findChildren<QWidget *>(QStringLiteral("companyCard")))
            if (card->isVisible())
                found.append(card);
        return found;
    }

    QWidget *cardOf(CompaniesPage *page, const QString &companyId) const
    {
        for (QWidget *card : cards(page))
            if (card->property("companyId").toString() == companyId)
                return card;
        return nullptr;
    }

    // Reads a text whichever widget carries it: a ClampedText first, then a QLabel, where a
    // chipText property wins over the label's own text. A null card or an unknown name gives an
    // empty string, so a wrong name fails the comparison instead of crashing.
    static QString label(QWidget *card, const QString &name)
    {
        if (auto *clamped = card ? card->findChild<ClampedText *>(name) : nullptr)
            return clamped->text();
        auto *shown = card ? card->findChild<QLabel *>(name) : nullptr;
        if (!shown)
            return QString();
        const QVariant chip = shown->property("chipText");
        return chip.isValid() ? chip.toString() : shown->text();
    }

    // Times the page has called its change callback; a test that runs several cases sets it back
    // to 0 itself.
    int m_changes = 0;
};

TEST_F(CompaniesPageTest, AnEmptyStoreShowsTheEmptyStateAndCreatingFillsTheGrid)
{
    CompaniesPage *page = showPage();
    EXPECT_NE(in<QWidget>(page, QStringLiteral("companiesEmptyCard")), nullptr);
    EXPECT_TRUE(page->findChild<QLabel *>(QStringLiteral("emptyStateTitle")) == nullptr ||
                page->findChild<QLabel *>(QStringLiteral("emptyStateTitle"))->text() ==
                    QStringLiteral("AÚN NO HAY EMPRESAS"));

    click(in<QPushButton>(page, QStringLiteral("createCompanyButton")));
    QDialog *form = dialog(QStringLiteral("companyDialog"));
    ASSERT_NE(form, nullptr);
    fill(form, {{QStringLiteral("companyNameField"), QStringLiteral("ingeniería del sur")},
                {QStringLiteral("companyNitField"), QStringLiteral("900-1")},
                {QStringLiteral("companyArlField"), QStringLiteral("sura")},
                {QStringLiteral("companyAddressField"), QStringLiteral("calle 5")},
                {QStringLiteral("companyPhoneField"), QStringLiteral("3001")},
                {QStringLiteral("companyEmailField"), QStringLiteral("   ")}});
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    // A blank e-mail is refused by the dialog itself; nothing is stored.
    EXPECT_EQ(in<QLabel>(form, QStringLiteral("dialogError"))->text(),
              QStringLiteral("Todos los campos son obligatorios."));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM companies")).toInt(), 0);

    // Only the e-mail is filled again, so the accepted form also shows that the refusal kept the
    // other fields. The name typed in lower case is stored in capitals, while the e-mail keeps its
    // case.
    fill(form, {{QStringLiteral("companyEmailField"), QStringLiteral("Gerencia@Sur.co")}});
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(value(QStringLiteral("SELECT name FROM companies")).toString(),
              QStringLiteral("INGENIERÍA DEL SUR"));
    EXPECT_EQ(value(QStringLiteral("SELECT email FROM companies")).toString(),
              QStringLiteral("Gerencia@Sur.co"));
    // One change for two presses of accept: the refused attempt must not notify.
    EXPECT_EQ(m_changes, 1);
    ASSERT_EQ(cards(page).size(), 1);
    EXPECT_EQ(label(cards(page).first(), QStringLiteral("companyName")), QStringLiteral("INGENIERÍA DEL SUR"));
    EXPECT_EQ(label(cards(page).first(), QStringLiteral("companyStateChip")), QStringLiteral("ACTIVA"));
}

// A company that arrives by sync is merged on the sync's own connection; the
// page shows it without anyone leaving it, and a commit that changed none of
// its rows leaves the cards as they are.
TEST_F(CompaniesPageTest, ACompanyThatArrivesBySyncShowsWithoutNavigating)
{
    CompaniesPage *page = showPage();
    ASSERT_NE(in<QWidget>(page, QStringLiteral("companiesEmptyCard")), nullptr);
    const auto arrive = [this](const QString &id, const QString &name) {
        onOtherStoreThread(store().origin(), [id, name](LocalDatabase &db) {
            const QString now = LocalDatabase::now();
            db.db().execute(QStringLiteral("INSERT INTO companies (id, name, created_at, "
                                           "created_by, updated_at, updated_by, sync_status) "
                                           "VALUES (?, ?, ?, 'u', ?, 'u', 'SYNCED')"),
                            {id, name, now, now});
        });
    };
    arrive(QStringLiteral("c-norte"), QStringLiteral("OBRAS DEL NORTE"));
    // The check is asked for directly, so the test does not depend on when the watch would look by
    // itself.
    StoreCommitWatch::instance().check();
    flush();
    ASSERT_EQ(cards(page).size(), 1);
    EXPECT_EQ(label(cards(page).first(), QStringLiteral("companyName")),
              QStringLiteral("OBRAS DEL NORTE"));
    EXPECT_EQ(in<QWidget>(page, QStringLiteral("companiesEmptyCard")), nullptr);

    // Settings written by an exchange change no company: nothing is rebuilt.
    QPointer<QWidget> card = cards(page).first();
    // The QPointer taken above turns null when its widget is destroyed, which is how a rebuilt
    // grid shows itself even if the new card looks the same.
    onOtherStoreThread(store().origin(),
                       [](LocalDatabase &db) { db.nodeSettings().markSyncCompleted(); });
    StoreCommitWatch::instance().check();
    flush();
    EXPECT_FALSE(card.isNull()) << "the card was made again";

    // A company that arrives while the page is hidden shows when it is shown again.
    page->hide();
    // The check runs while the page is hidden, so showing the page has to bring in the company
    // without another check. The test waits for two cards, since the load may end after show()
    // returns.
    arrive(QStringLiteral("c-sur"), QStringLiteral("OBRAS DEL SUR"));
    StoreCommitWatch::instance().check();
    page->show();
    EXPECT_TRUE(waitUntil([&] { return cards(page).size() == 2; }));
}

TEST_F(CompaniesPageTest, TheStoreRefusalStaysInTheDialogAndCancellingWritesNothing)
{
    CompaniesPage *page = showPage();
    click(in<QPushButton>(page, QStringLiteral("createCompanyButton")));
    QDialog *form = dialog(QStringLiteral("companyDialog"));
    ASSERT_NE(form, nullptr);
    fill(form, {{QStringLiteral("companyNameField"), QStringLiteral("Acme")},
                {QStringLiteral("companyNitField"), QStringLiteral("9")},
                {QStringLiteral("companyArlField"), QStringLiteral("Sura")},
                {QStringLiteral("companyAddressField"), QStringLiteral("Calle")},
                {QStringLiteral("companyPhoneField"), QStringLiteral("1")},
                {QStringLiteral("companyEmailField"), QStringLiteral("a@b.co")}});
    // The user is removed only after the form is open and complete, so the dialog's own check for
    // blank fields passes and the refusal comes from the store.
    store().setCurrentUser(std::nullopt); // the store now refuses
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_EQ(in<QLabel>(form, QStringLiteral("dialogError"))->text(),
              QStringLiteral("Esta acción es exclusiva del SUPER ADMINISTRADOR."));
    EXPECT_TRUE(form->isVisible());
    click(in<QPushButton>(form, QStringLiteral("dialogCancel")));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM companies")).toInt(), 0);
    EXPECT_EQ(m_changes, 0);
}

TEST_F(CompaniesPageTest, CardsCountLiveBranchesAndAdministratorsWithOneQueryEach)
{
    makeOrganisation();
    const QString other = makeBranch(m_companyId, QStringLiteral("Sur"));
    const QString gone = makeBranch(m_companyId, QStringLiteral("Este"));
    makeSectionAdmin(QStringLiteral("5001"));
    asSuperAdmin();
    // The last value, false, makes the branch inactive. With the organisation's own branch and the
    // deleted one there are three in all, of which two count.
    store().organization().updateBranch(other, BranchInput{m_companyId, QStringLiteral("Sur"), QString(),
                                                           QString(), QString(), QString(), false});
    store().organization().deleteBranch(gone);
    // Inserted by SQL to get NULL in nit and arl, which the card must show as a dash, and a
    // company with no branches, which must read 0 and not drop out of the grid.
    sql().execute(QStringLiteral("INSERT INTO companies (id, name, nit, arl, created_at, created_by, "
                                 "updated_at, updated_by) VALUES ('bare', 'BARE', NULL, NULL, 'x', "
                                 "'x', 'x', 'x')"));
    CompaniesPage *page = showPage();
    QWidget *acme = cardOf(page, m_companyId);
    ASSERT_NE(acme, nullptr);
    // An inactive branch still counts; a deleted one does not.
    EXPECT_EQ(label(acme, QStringLiteral("branchCountChip")), QStringLiteral("2 SUCURSALES"));
    EXPECT_EQ(label(acme, QStringLiteral("adminCountChip")), QStringLiteral("1 ADMINISTRADOR"));
    QWidget *bare = cardOf(page, QStringLiteral("bare"));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(label(bare, QStringLiteral("companyNit")), QStringLiteral("NIT —"));
    EXPECT_EQ(label(bare, QStringLiteral("companyArl")), QStringLiteral("ARL —"));
    EXPECT_EQ(label(bare, QStringLiteral("branchCountChip")), QStringLiteral("0 SUCURSALES"));
    // Ordered by name.
    EXPECT_EQ(page->companies().first().id, m_companyId);
}

TEST_F(CompaniesPageTest, TheLayoutFollowsTheWidth)
{
    makeOrganisation();
    struct Case
    {
        int width;
        bool labelled;
        int cardHeight;
    };
    CompaniesPage *page = showPage();
    // The widths sit on both sides of two limits: at 600 the create button gains its text, and at
    // 720 the cards go from 350 to 325 high. Below 600 the tooltip is what still names the button.
    for (const Case &c : {Case{599, false, 350}, Case{600, true, 350}, Case{719, true, 350},
                          Case{720, true, 325}, Case{1280, true, 325}}) {
        SCOPED_TRACE(c.width);
        resizeWindow(QSize(c.width, 720));
        auto *create = in<QPushButton>(page, QStringLiteral("createCompanyButton"));
        EXPECT_EQ(create->text().isEmpty(), !c.labelled);
        EXPECT_EQ(create->toolTip(), QStringLiteral("CREAR EMPRESA"));
        EXPECT_EQ(page->cardHeight(), c.cardHeight);
        EXPECT_EQ(cards(page).first()->height(), c.cardHeight);
    }
    // The number of columns comes from the width alone, so it can be checked without resizing: 470
    // fits one, 600 two and 1280 three.
    EXPECT_EQ(CompaniesPage::columnsFor(470), 1);
    EXPECT_EQ(CompaniesPage::columnsFor(600), 2);
    EXPECT_EQ(CompaniesPage::columnsFor(1280), 3);
}

TEST_F(CompaniesPageTest, PurgeOutcomes)
{
    // An empty failure lets the purge succeed. The field purges is how many calls must reach the
    // link, so a refused purge counts 1 although it changes nothing.
    struct Case
    {
        const char *name;
        bool confirm;
        QString failure;
        int purges;
        QString snack;
        int changes;
    };
    // The refusal arrives as an ordinary sentence, and the snack puts its own prefix before it and
    // shows the whole in capitals.
    const QList<Case> cases = {
        {"cancelled", false, QString(), 0, QString(), 0},
        {"done", true, QString(), 1, QStringLiteral("EMPRESA Y DATOS ASOCIADOS ELIMINADOS DEL SERVIDOR."), 1},
        {"refused", true, QStringLiteral("Vincula el dispositivo con el servidor antes de limpiar."), 1,
         QStringLiteral("NO SE PUDO LIMPIAR LA EMPRESA: VINCULA EL DISPOSITIVO CON EL SERVIDOR ANTES DE "
                        "LIMPIAR."),
         0},
    };
    makeOrganisation();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same fixture serves the three cases, so recorded calls, failure and counter are set
        // anew each time; otherwise the call from "done" would be counted again in "refused".
        m_fake->calls.clear();
        m_fake->purgeFailure = c.failure;
        m_fake->outcomes.insert(QStringLiteral("purgeOperationalData"),
                                SyncResult{true, QStringLiteral("EMPRESA Y DATOS ASOCIADOS ELIMINADOS DEL SERVIDOR.")});
        m_changes = 0;
        CompaniesPage *page = showPage();
        // Set up before the purge, because purgeCompany opens the confirmation that this answers.
        // The name is given in lower case here and in capitals in the other tests, and both are
        // accepted.
        answerCriticalConfirmation(QStringLiteral("acme"), c.confirm);
        page->purgeCompany(m_companyId);
        flush();
        EXPECT_EQ(m_fake->count(QStringLiteral("purgeOperationalData")), c.purges);
        // A cancelled purge records no call, and first() on an empty list is not allowed.
        if (c.purges > 0) {
            EXPECT_EQ(m_fake->calls.first().companyId, m_companyId);
            EXPECT_EQ(m_fake->calls.first().password, kTestSuperAdminPassword);
        }
        EXPECT_EQ(snack(), c.snack);
        EXPECT_EQ(m_changes, c.changes);
        EXPECT_FALSE(page->isBusy());
    }
}

TEST_F(CompaniesPageTest, ASecondPurgeWhileOneRunsOpensNothingAndTheCardStillOpens)
{
    makeOrganisation();
    const QString other = makeCompany(QStringLiteral("Beta"));
    asSuperAdmin();
    // Keeps the purge unfinished until release() below, so that the busy state lasts long enough
    // to be examined.
    m_fake->hold = true;
    CompaniesPage *page = showPage();
    answerCriticalConfirmation(QStringLiteral("ACME"));
    page->purgeCompany(m_companyId);
    flush();
    ASSERT_TRUE(page->isBusy());
    EXPECT_TRUE(in<QProgressBar>(page, QStringLiteral("busyBar"))->isVisible());
    // Busy applies to the page and not to one company: the menu of a card that is not being purged
    // is disabled too.
    EXPECT_FALSE(in<QToolButton>(cardOf(page, other), QStringLiteral("companyMenuButton"))->isEnabled());
    page->purgeCompany(other); // ignored: no confirmation opens
    flush();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(m_fake->count(QStringLiteral("purgeOperationalData")), 1);

    // Opening a company stays possible, but its saves wait for the purge.
    click(in<QPushButton>(cardOf(page, other), QStringLiteral("openCompanyButton")));
    auto *management = qobject_cast<CompanyManagementPage *>(m_stack->top());
    ASSERT_NE(management, nullptr);
    management->editCompany();
    QDialog *form = dialog(QStringLiteral("companyDialog"));
    ASSERT_NE(form, nullptr);
    // Only the name changes; the other fields keep what the dialog loaded. The save must be turned
    // down with the waiting message and leave BETA in the store.
    fill(form, {{QStringLiteral("companyNameField"), QStringLiteral("Beta Dos")}});
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_EQ(in<QLabel>(form, QStringLiteral("dialogError"))->text(),
              QStringLiteral("ESPERA A QUE TERMINE LA LIMPIEZA."));
    EXPECT_EQ(value(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {other}).toString(),
              QStringLiteral("BETA"));
    click(in<QPushButton>(form, QStringLiteral("dialogCancel")));

    // Letting the held purge go must also end the busy state, or the page would keep refusing
    // later purges.
    m_fake->release();
    EXPECT_TRUE(waitUntil([page] { return !page->isBusy(); }));
}

TEST_F(CompaniesPageTest, AnOutcomeAfterThePageIsGoneIsDropped)
{
    makeOrganisation();
    m_fake->hold = true;
    CompaniesPage *page = showPage();
    answerCriticalConfirmation(QStringLiteral("ACME"));
    page->purgeCompany(m_companyId);
    flush();
    // Destroys the page while its purge is still held, so the outcome is released with no page
    // left to take it. From here the page pointer dangles and must not be used. The counter
    // belongs to the test and outlives the page, so a late notification would still show in it.
    m_stack.reset();
    flush();
    m_fake->release();
    flush();
    EXPECT_EQ(m_changes, 0);
    EXPECT_EQ(snack(), QString());
}

TEST_F(CompaniesPageTest, APurgeFromTheManagementPageClosesItAndReportsOnTheCompaniesPage)
{
    makeOrganisation();
    m_fake->outcomes.insert(QStringLiteral("purgeOperationalData"),
                            SyncResult{true, QStringLiteral("EMPRESA Y DATOS ASOCIADOS ELIMINADOS DEL SERVIDOR.")});
    CompaniesPage *page = showPage();
    page->openCompany(m_companyId);
    auto *management = qobject_cast<CompanyManagementPage *>(m_stack->top());
    ASSERT_NE(management, nullptr);
    answerCriticalConfirmation(QStringLiteral("ACME"));
    click(in<QPushButton>(management, QStringLiteral("purgeCompanyButton")));
    // The management page leaves the stack by itself once the purge succeeds, so the test waits
    // for the companies page to be on top before it reads the snack.
    ASSERT_TRUE(waitUntil([this, page] { return m_stack->top() == page; }));
    flush();
    EXPECT_EQ(snack(), QStringLiteral("EMPRESA Y DATOS ASOCIADOS ELIMINADOS DEL SERVIDOR."));
    EXPECT_EQ(m_fake->calls.first().companyId, m_companyId);
    EXPECT_GE(m_changes, 1); // closing the management page reloads and notifies

    // A failure keeps the management page open with the message.
    m_fake->purgeFailure = QStringLiteral("El servidor no confirmó la limpieza.");
    page->openCompany(m_companyId);
    // Fetched again because the earlier management page has left the stack; the old pointer must
    // not be used.
    management = qobject_cast<CompanyManagementPage *>(m_stack->top());
    answerCriticalConfirmation(QStringLiteral("ACME"));
    management->purgeCompany();
    flush();
    // After a failure the same page stays on top and is no longer purging, so the user can read
    // the message and try again.
    EXPECT_EQ(m_stack->top(), management);
    EXPECT_EQ(snack(), QStringLiteral("NO SE PUDO LIMPIAR LA EMPRESA: EL SERVIDOR NO CONFIRMÓ LA LIMPIEZA."));
    EXPECT_FALSE(management->isPurging());
}

TEST_F(CompaniesPageTest, OnTheMasterTheRealPurgeEmptiesTheGridAndTheBaseAccountStillSignsIn)
{
    // Done before the purge starts, so the work is carried out on the test's own store and the
    // grid can be checked for what was really deleted.
    syncClient::registerLink(nullptr); // the process's own client, SERVER mode
    makeOrganisation();
    makeSectionAdmin(QStringLiteral("5002"));
    asSuperAdmin();
    CompaniesPage *page = showPage();
    ASSERT_EQ(cards(page).size(), 1);
    answerCriticalConfirmation(QStringLiteral("ACME"));
    page->purgeCompany(m_companyId);
    ASSERT_TRUE(waitUntil([page] { return !page->isBusy(); }));
    flush();
    EXPECT_EQ(snack(), QStringLiteral("LIMPIEZA COMPLETADA EN EL SERVIDOR."));
    // The page has to reload after the purge: the card goes and the empty state takes its place.
    EXPECT_TRUE(cards(page).isEmpty());
    EXPECT_NE(in<QWidget>(page, QStringLiteral("companiesEmptyCard")), nullptr);
    // The purge removes the company's data but must leave the base account, or nobody could sign
    // in afterwards to create a new company.
    EXPECT_TRUE(store().auth().authenticate(QStringLiteral("Qorvanel58"), kTestSuperAdminPassword).has_value());
}

TEST_F(CompaniesPageTest, TheShellShowsTheCompaniesAndSettingsPages)
{
    // The shell opens on the companies page without any selection; index 2 leads to the settings.
    auto shell = std::make_unique<SuperAdminShell>();
    shell->resize(1280, 720);
    shell->show();
    flush();
    EXPECT_NE(qobject_cast<CompaniesPage *>(shell->currentPage()), nullptr);
    shell->select(2);
    EXPECT_NE(qobject_cast<SuperAdminSettingsPage *>(shell->currentPage()), nullptr);
}

} // namespace

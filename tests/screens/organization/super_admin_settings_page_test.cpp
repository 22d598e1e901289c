/*
 * Checks the page's one destructive action, wiping the operational data, from the confirmation
 * through the call to the message shown afterwards. The tests first script m_fake and the answer
 * to the confirmation, then start the action and wait for isBusy() to end before reading the
 * recorded calls, the snack and m_changes, which the page's callback raises. One test runs a
 * cancelled, a successful and a refused wipe; the other holds the call open to look at the busy
 * state.
 */
#include "org_page_fixture.h"

#include "screens/organization/super_admin_settings_page.h"

#include <QDir>

namespace {

class SuperAdminSettingsPageTest : public OrgPageTest
{
protected:
    int m_changes = 0;
};

TEST_F(SuperAdminSettingsPageTest, CleanAllOutcomes)
{
    struct Case
    {
        const char *name;
        bool confirm;
        QString failure;
        int purges;
        QString snack;
        int changes;
    };
    const QList<Case> cases = {
        {"cancelled", false, QString(), 0, QString(), 0},
        {"done", true, QString(), 1, QStringLiteral("LIMPIEZA CONFIRMADA EN EL SERVIDOR. NO QUEDAN EMPRESAS NI "
                                                    "REGISTROS OPERATIVOS."),
         1},
        {"unlinked", true, QStringLiteral("VINCULA EL DISPOSITIVO CON EL SERVIDOR ANTES DE LIMPIAR."), 1,
         QStringLiteral("NO SE PUDO COMPLETAR LA LIMPIEZA: VINCULA EL DISPOSITIVO CON EL SERVIDOR ANTES DE "
                        "LIMPIAR."),
         0},
    };
    m_fake->outcomes.insert(QStringLiteral("purgeOperationalData"),
                            SyncResult{true, QStringLiteral("LIMPIEZA CONFIRMADA EN EL SERVIDOR. NO QUEDAN "
                                                            "EMPRESAS NI REGISTROS OPERATIVOS.")});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded calls outlive a case: without clearing them, the third case would count 2
        // purges instead of 1.
        m_fake->calls.clear();
        m_fake->purgeFailure = c.failure;
        m_changes = 0;
        auto *page = host(new SuperAdminSettingsPage([this] { ++m_changes; }));
        answerCriticalConfirmation(QStringLiteral("limpiar todo"), c.confirm);
        click(in<QPushButton>(page, QStringLiteral("cleanAllButton")));
        // A cancelled case makes no call and need not be busy while the confirmation is still
        // open, so the wait also asks for no modal window.
        ASSERT_TRUE(waitUntil([page] { return !page->isBusy() && !QApplication::activeModalWidget(); }));
        flush();
        EXPECT_EQ(m_fake->count(QStringLiteral("purgeOperationalData")), c.purges);
        if (c.purges > 0)
            EXPECT_TRUE(m_fake->calls.first().companyId.isNull());
        EXPECT_EQ(snack(), c.snack);
        EXPECT_EQ(m_changes, c.changes);
        EXPECT_TRUE(in<QPushButton>(page, QStringLiteral("cleanAllButton"))->isEnabled());
    }
}

TEST_F(SuperAdminSettingsPageTest, WhileBusyTheButtonIsOffAndTheBarShows)
{
    // Held calls stay unanswered until release(), which keeps the page busy for the checks below.
    m_fake->hold = true;
    auto *page = host(new SuperAdminSettingsPage([this] { ++m_changes; }), QSize(900, 720));
    answerCriticalConfirmation(QStringLiteral("LIMPIAR TODO"));
    page->cleanAll();
    flush();
    ASSERT_TRUE(page->isBusy());
    EXPECT_FALSE(in<QPushButton>(page, QStringLiteral("cleanAllButton"))->isEnabled());
    EXPECT_TRUE(in<QProgressBar>(page, QStringLiteral("busyBar"))->isVisible());
    QDir().mkpath(QStringLiteral("/tmp/vekaro-shots"));
    m_stack->grab().save(QStringLiteral("/tmp/vekaro-shots/settings-busy.png"));
    page->cleanAll(); // a second start while busy does nothing
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    m_fake->release();
    ASSERT_TRUE(waitUntil([page] { return !page->isBusy(); }));
    EXPECT_EQ(m_changes, 1);
    // Still 1: the second cleanAll() neither asked nor called again.
    EXPECT_EQ(m_fake->count(QStringLiteral("purgeOperationalData")), 1);
}

} // namespace

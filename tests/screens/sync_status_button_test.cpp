/*
 * Exercises a sync button in its two forms, a compact one with a badge and a chip with a text
 * label, against a store and a scripted client link. The fixture puts the button in a window of
 * its own; a test then sets the node mode, queues changes, scripts an outcome and reads back
 * label, badge, tooltip and snack bar. The contact and activity singletons feed the button too and
 * are reset around each test. Once the button exists, changes reach it through those singletons,
 * the store watch, its own exchange or an explicit refresh.
 */
#include "sync_page_fixture.h"

#include "data/node_settings_store.h"
#include "screens/store_commit_watch.h"
#include "screens/sync/sync_status_button.h"
#include "support/pending_chat.h"
#include "support/store_thread_work.h"
#include "sync/client/sync_activity.h"
#include "sync/client/sync_contact.h"
#include "widgets/snack_bar.h"

#include <QLabel>
#include <QTest>

#include <memory>

namespace {

class SyncStatusButtonTest : public SyncPageTest
{
protected:
    void SetUp() override
    {
        SyncPageTest::SetUp();
        // Both singletons outlive a test, so a lost contact or a running step left by an earlier
        // one would change the labels read here.
        SyncContact::instance().reset();
        SyncActivity::instance().reset();
    }
    void TearDown() override
    {
        // The window goes first because it holds the button, which was built on the store and the
        // fake link that belong to the base fixture.
        window.reset();
        SyncContact::instance().reset();
        SyncActivity::instance().reset();
        SyncPageTest::TearDown();
    }

    // Shows the window before returning, since isVisible() on a badge is false while a parent is
    // hidden. Assigning a new window deletes the old one with its button, so a reference from an
    // earlier call must not be used after the next call.
    SyncStatusButton &make(bool compact)
    {
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        button = new SyncStatusButton(
            store(), *fake, [this] { ++synced; }, compact, window.get());
        window->show();
        return *button;
    }

    // Gives every change an id of its own: a count of 3 queues c0, c1 and c2, and a count of 0
    // queues nothing.
    void addPending(int count)
    {
        for (int i = 0; i < count; ++i)
            store().queue(QStringLiteral("COMPANY"), QStringLiteral("c%1").arg(i),
                          QStringLiteral("UPDATE"));
    }

    // An empty string means no snack bar exists, so a comparison fails with a readable value
    // instead of a null pointer being followed.
    QString snackText()
    {
        auto *bar = window->findChild<SnackBar *>();
        return bar ? bar->message() : QString();
    }

    std::unique_ptr<QWidget> window;
    SyncStatusButton *button = nullptr;
    // Counts runs of the callback handed to the button, which stands for the shell being told.
    int synced = 0;
};

struct FormCase
{
    const char *name;
    const char *nodeMode;
    int pending;
    bool compact;
    bool badgeShown;
    const char *toolTip;
    const char *label;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormCase; without it a failing case would be printed as raw bytes.
void PrintTo(const FormCase &c, std::ostream *os)
{
    *os << c.name;
}

class SyncStatusButtonFormTest : public SyncStatusButtonTest,
                                 public ::testing::WithParamInterface<FormCase>
{
};

// Mode and queue are written before the button is made, so this checks what it reads on
// construction, with no refresh involved.
TEST_P(SyncStatusButtonFormTest, ShowsThePendingCountOrTheMaster)
{
    const FormCase &c = GetParam();
    setSetting(QStringLiteral("node_mode"), QString::fromUtf8(c.nodeMode));
    addPending(c.pending);
    SyncStatusButton &b = make(c.compact);
    EXPECT_EQ(b.objectName(), QStringLiteral("syncStatusButton"));
    EXPECT_EQ(b.badge()->isVisible(), c.badgeShown);
    if (c.badgeShown)
        EXPECT_EQ(b.badge()->text(), QString::number(c.pending));
    EXPECT_EQ(b.toolTip(), QString::fromUtf8(c.toolTip));
    EXPECT_EQ(b.text(), QString::fromUtf8(c.label));
}

// The compact form leaves its label empty and speaks through badge and tooltip, the chip does the
// reverse. compactMaster queues 3 changes and still expects no badge, so the mode wins over the
// count. The last argument turns the case names into test names, which must be unique.
INSTANTIATE_TEST_SUITE_P(
    Forms, SyncStatusButtonFormTest,
    ::testing::Values(FormCase{"compactClientWithPending", "CLIENT", 3, true, true,
                               "SINCRONIZAR AHORA · 3 PENDIENTE(S)", ""},
                      FormCase{"compactClientWithNothing", "CLIENT", 0, true, false,
                               "SINCRONIZAR AHORA · 0 PENDIENTE(S)", ""},
                      FormCase{"compactMaster", "SERVER", 3, true, false,
                               "TABLETA SERVIDOR · BASE MAESTRA LOCAL", ""},
                      FormCase{"chipClient", "CLIENT", 2, false, false, "", "2 PENDIENTE(S)"},
                      FormCase{"chipMaster", "SERVER", 0, false, false, "", "SERVIDOR LOCAL"}),
    [](const ::testing::TestParamInfo<FormCase> &info) { return std::string(info.param.name); });

TEST_F(SyncStatusButtonTest, ATapSyncsTheCountDropsToZeroAndTheShellIsTold)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    linkClient();
    addPending(3);
    // A completed exchange confirms the local changes, as the client does.
    fake->onFinished = [this](const QString &) { store().nodeSettings().markSyncCompleted(); };
    fake->outcomes[QStringLiteral("syncNow")] = {true, QStringLiteral("3 CAMBIO(S) ACEPTADO(S).")};
    // Holds the answer back until release(), which leaves time to look at the busy state and to
    // tap a second time.
    fake->hold = true;
    SyncStatusButton &b = make(true);
    ASSERT_EQ(b.badge()->text(), QStringLiteral("3"));

    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_TRUE(b.isBusy());
    EXPECT_FALSE(b.badge()->isVisible()) << "a progress ring replaces the badge while busy";
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(fake->count(QStringLiteral("syncNow")), 1) << "a second tap does nothing";

    fake->release();
    // Runs the event loop while waiting, so an answer delivered through it can arrive; after 5
    // seconds the test stops here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.isBusy(); }, 5000));
    EXPECT_EQ(b.pendingCount(), 0);
    EXPECT_FALSE(b.badge()->isVisible());
    EXPECT_EQ(b.toolTip(), QStringLiteral("SINCRONIZAR AHORA · 0 PENDIENTE(S)"));
    EXPECT_EQ(synced, 1);
    EXPECT_EQ(snackText(), QStringLiteral("3 CAMBIO(S) ACEPTADO(S)."));
    // The first recorded call also shows what the button passes along: the default timeout and the
    // wish to have a failure recorded.
    EXPECT_EQ(fake->calls.first().timeout, SyncClientLink::kDefaultSyncTimeout);
    EXPECT_TRUE(fake->calls.first().recordFailure);
}

TEST_F(SyncStatusButtonTest, AFailedExchangeShowsItsMessageInTheErrorColourOnly)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    linkClient();
    addPending(1);
    fake->outcomes[QStringLiteral("syncNow")] = {
        false, QStringLiteral("No se pudo contactar la tablet servidor a tiempo.")};
    SyncStatusButton &b = make(false);
    QTest::mouseClick(&b, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.isBusy(); }, 5000));
    EXPECT_EQ(synced, 0) << "the shell is told only of a success";
    EXPECT_EQ(snackText(), QStringLiteral("No se pudo contactar la tablet servidor a tiempo."));
    auto *bar = window->findChild<SnackBar *>();
    ASSERT_NE(bar, nullptr);
    // Hex colours may be written in either case, hence the comparison without regard to it.
    EXPECT_TRUE(bar->styleSheet().contains(QStringLiteral("#ba1a1a"), Qt::CaseInsensitive));
    // Nothing confirmed the change, so the one queued before the tap is still counted.
    EXPECT_EQ(b.text(), QStringLiteral("1 PENDIENTE(S)"));
}


TEST_F(SyncStatusButtonTest, ChatMessagesWaitingToBeSentAreCountedToo)
{
    linkClient();
    addPending(1);
    pending_chat::add(sql(), 2, 1);
    SyncStatusButton &compact = make(true);
    // One change plus two messages make 3. The attached file is listed in the tooltip but not
    // added, or the count would be 4.
    EXPECT_EQ(compact.pendingCount(), 3);
    EXPECT_EQ(compact.badge()->text(), QStringLiteral("3"));
    EXPECT_TRUE(compact.badge()->isVisible());
    EXPECT_EQ(compact.toolTip(),
              QStringLiteral("SINCRONIZAR AHORA · 3 PENDIENTE(S)\n1 CAMBIO(S) · 2 MENSAJE(S) DE "
                             "CHAT · 1 ARCHIVO(S) ADJUNTO(S)"));
    SyncStatusButton &chip = make(false);
    EXPECT_EQ(chip.text(), QStringLiteral("3 PENDIENTE(S)"));
}

// The sync's work shows on the chip once it has lasted a moment: its count
// in the label, its stage in the tooltip; work shorter than that passes
// unseen. Files waiting to go up are pending work, of this store only.
TEST_F(SyncStatusButtonTest, LastingSyncWorkShowsItsCountAndFilesWaitingUpArePending)
{
    linkClient();
    addPending(1);
    SyncActivity &activity = SyncActivity::instance();
    activity.setFilesWaitingUp(4, LocalDatabase::databasePath());
    // This report takes the place of the one before it. The chip compares its path with the open
    // store's, so it shows 1 and not 1 + 9; reporting the right path again gives 1 + 4 = 5.
    activity.setFilesWaitingUp(9, QStringLiteral("/otro/almacen/vekaro.db"));
    SyncStatusButton &chip = make(false);
    EXPECT_EQ(chip.text(), QStringLiteral("1 PENDIENTE(S)")) << "another store's files";
    activity.setFilesWaitingUp(4, LocalDatabase::databasePath());
    EXPECT_EQ(chip.text(), QStringLiteral("5 PENDIENTE(S)"));
    EXPECT_TRUE(chip.toolTip().contains(QStringLiteral("4 ARCHIVO(S) POR SUBIR")));

    const SyncActivity::Step step{QStringLiteral("SUBIENDO ARCHIVOS"), 3, 10,
                                  QStringLiteral("ARCHIVOS")};
    // With so high a threshold the step cannot count as lasting yet. It is ended before the
    // threshold drops to 0, so the second report starts afresh and shows at once.
    activity.setShowAfter(60000);
    SyncActivity::report(QStringLiteral("files-up"), step);
    EXPECT_EQ(chip.text(), QStringLiteral("5 PENDIENTE(S)")) << "not yet lasting";
    SyncActivity::end(QStringLiteral("files-up"));

    activity.setShowAfter(0);
    SyncActivity::report(QStringLiteral("files-up"), step);
    EXPECT_EQ(chip.text(), QStringLiteral("SINCRONIZANDO · 3/10 ARCHIVOS"));
    EXPECT_TRUE(chip.toolTip().contains(QStringLiteral("SUBIENDO ARCHIVOS · 3/10 ARCHIVOS")));
    // Made while the step is running, so the new button has to pick the work up from the singleton
    // and not from a later report.
    SyncStatusButton &compact = make(true);
    EXPECT_TRUE(compact.toolTip().startsWith(
        QStringLiteral("SINCRONIZANDO · 3/10 ARCHIVOS · 5 PENDIENTE(S)")))
        << compact.toolTip().toStdString();
    EXPECT_FALSE(compact.badge()->isVisible()) << "the progress ring replaces the badge";

    SyncActivity::end(QStringLiteral("files-up"));
    EXPECT_EQ(compact.badge()->text(), QStringLiteral("5"));
    EXPECT_TRUE(compact.badge()->isVisible());
}

// The badge follows the store: a change queued by a page and the sync's
// confirmation, each written on a connection of its own as the sync's worker
// does, show at the watch's next look, without the shell rebuilding.
TEST_F(SyncStatusButtonTest, TheBadgeFollowsChangesAndConfirmationsMadeElsewhere)
{
    linkClient();
    SyncStatusButton &b = make(true);
    EXPECT_FALSE(b.badge()->isVisible());
    // Taken on this thread and handed to the other one, which opens its own connection from it.
    const StoreOrigin origin = store().origin();

    onOtherStoreThread(origin, [](LocalDatabase &db) {
        db.queue(QStringLiteral("COMPANY"), QStringLiteral("c1"), QStringLiteral("UPDATE"));
    });
    // Makes the watch look now instead of at its next tick, so the badge can be read on the
    // following line.
    StoreCommitWatch::instance().check();
    EXPECT_TRUE(b.badge()->isVisible());
    EXPECT_EQ(b.badge()->text(), QStringLiteral("1"));

    onOtherStoreThread(origin, [](LocalDatabase &db) { db.nodeSettings().markSyncCompleted(); });
    StoreCommitWatch::instance().check();
    EXPECT_EQ(b.pendingCount(), 0);
    EXPECT_FALSE(b.badge()->isVisible());

    // A new change shows at once again, and the watch's own ticks find it too.
    store().queue(QStringLiteral("COMPANY"), QStringLiteral("c1"), QStringLiteral("UPDATE"));
    // No check() this time: the wait runs the event loop for up to 3 seconds, long enough for the
    // watch to tick by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.badge()->isVisible(); }, 3000));
    EXPECT_EQ(b.badge()->text(), QStringLiteral("1"));
}

TEST_F(SyncStatusButtonTest, AnUnreachableMasterIsShownWithTheLastExchangeThatWentThrough)
{
    linkClient();
    setSetting(QStringLiteral("last_server_seen_at"), QStringLiteral("2026-03-07T14:05:00.000Z"));
    addPending(2);
    SyncStatusButton &chip = make(false);
    EXPECT_EQ(chip.text(), QStringLiteral("2 PENDIENTE(S)"));
    EXPECT_FALSE(chip.showsUnreachable());

    SyncResult lost{false, QStringLiteral("La tablet servidor no está disponible.")};
    // This flag, not the failed result, is what makes the master count as unreachable; the refusal
    // noted further down fails without it.
    lost.unreachable = true;
    SyncContact::instance().note(lost);
    EXPECT_TRUE(chip.showsUnreachable());
    EXPECT_EQ(chip.text(), QStringLiteral("SIN CONEXIÓN · 2 PENDIENTE(S)"));
    // The expected time goes through the same conversion as the tooltip, so the test holds in
    // whatever time zone it runs.
    const QString when = SyncContact::localTimeText(QStringLiteral("2026-03-07T14:05:00.000Z"));
    EXPECT_EQ(chip.toolTip(), QStringLiteral("SERVIDOR NO DISPONIBLE\nÚLTIMO INTERCAMBIO EXITOSO: ")
                                  + when);

    // A master that answers but refuses is not called unreachable.
    SyncContact::instance().note({false, QStringLiteral("El código de enlace no coincide.")});
    EXPECT_FALSE(chip.showsUnreachable());
    EXPECT_EQ(chip.text(), QStringLiteral("2 PENDIENTE(S)"));
    EXPECT_TRUE(chip.toolTip().startsWith(
        QStringLiteral("LA ÚLTIMA SINCRONIZACIÓN FALLÓ: El código de enlace no coincide.")))
        << chip.toolTip().toStdString();

    // An answer dropped while the copy changed says nothing of the master.
    SyncContact::instance().note(lost);
    SyncContact::instance().note(SyncResult::dropped());
    EXPECT_TRUE(chip.showsUnreachable());

    // The button's own exchange that goes through clears it.
    fake->outcomes[QStringLiteral("syncNow")] = {true, QStringLiteral("SINCRONIZACIÓN COMPLETADA.")};
    QTest::mouseClick(&chip, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chip.isBusy(); }, 5000));
    EXPECT_FALSE(chip.showsUnreachable());
    EXPECT_EQ(chip.toolTip(), QString());
}

// The lost contact is noted before the button exists, and the server mode still decides both label
// and state.
TEST_F(SyncStatusButtonTest, TheMasterIsNeverShownUnreachable)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    SyncResult lost{false, QStringLiteral("sin red")};
    lost.unreachable = true;
    SyncContact::instance().note(lost);
    SyncStatusButton &chip = make(false);
    EXPECT_FALSE(chip.showsUnreachable());
    EXPECT_EQ(chip.text(), QStringLiteral("SERVIDOR LOCAL"));
}


// What a page says after storing an action: sent only where it is.
TEST_F(SyncStatusButtonTest, AnActionStoredOfflineSaysItWillBeSentAtTheNextSync)
{
    const QString sent = QStringLiteral("OBSERVACIÓN ENVIADA.");
    const QString stored = QStringLiteral("OBSERVACIÓN GUARDADA EN ESTE EQUIPO.");
    linkClient();
    SyncResult lost{false, QStringLiteral("sin red")};
    lost.unreachable = true;
    SyncContact::instance().note(lost);
    EXPECT_EQ(SyncContact::actionText(sent, stored),
              QStringLiteral("OBSERVACIÓN GUARDADA EN ESTE EQUIPO. SE ENVIARÁ EN LA PRÓXIMA "
                             "SINCRONIZACIÓN."));
    SyncContact::instance().note({true, QStringLiteral("SINCRONIZACIÓN COMPLETADA.")});
    EXPECT_EQ(SyncContact::actionText(sent, stored), sent);
    // Contact is lost again so that the next result can come from the server mode alone and not
    // from the success noted before.
    SyncContact::instance().note(lost);
    setSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    EXPECT_EQ(SyncContact::actionText(sent, stored), sent) << "the master keeps it at once";
}

} // namespace

// Rows the last exchange's merge refused stay in view beside the count until
// an exchange goes through without refusing any.
TEST_F(SyncStatusButtonTest, ShowsTheRowsTheLastExchangeRefused)
{
    // The last of the three counts is the refused one: 2 here, 0 in the clean exchange further
    // down.
    NodeSettingsStore node = store().nodeSettings();
    node.addSyncHistory(QStringLiteral("BIDIRECTIONAL"), QStringLiteral("1 CAMBIO(S) ACEPTADO(S)."),
                        QStringLiteral("https://maestro"), QStringLiteral("OK"), 10, 12, 2);
    addPending(1);
    SyncStatusButton &chip = make(false);
    EXPECT_EQ(chip.text(), QStringLiteral("1 PENDIENTE(S) · 2 FILA(S) RECHAZADA(S)"));
    EXPECT_EQ(chip.refusedCount(), 2);

    // A failed exchange does not hide them; a clean one does.
    node.addSyncHistory(QStringLiteral("BIDIRECTIONAL"), QStringLiteral("SIN RED"),
                        QStringLiteral("https://maestro"), QStringLiteral("ERROR"));
    // A new button reads the history on construction. The failed entry just added carries no
    // counts, so the 2 refused rows of the exchange before it still show.
    SyncStatusButton &compact = make(true);
    EXPECT_TRUE(compact.toolTip().endsWith(QStringLiteral(" · 2 FILA(S) RECHAZADA(S)")))
        << compact.toolTip().toStdString();
    node.addSyncHistory(QStringLiteral("BIDIRECTIONAL"), QStringLiteral("0 CAMBIO(S) ACEPTADO(S)."),
                        QStringLiteral("https://maestro"), QStringLiteral("OK"), 10, 12, 0);
    // Rereads the history at once instead of waiting for the watch to notice the new entry.
    compact.refresh();
    EXPECT_EQ(compact.toolTip(), QStringLiteral("SINCRONIZAR AHORA · 1 PENDIENTE(S)"));
}

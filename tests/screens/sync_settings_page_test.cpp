/*
 * Operates the sync settings page as a person would, with a scripted client in place of the
 * network and a real server service on loopback. A test writes the node's settings first and then
 * opens the page, which shows its cards, fields and state from the store. Client actions are
 * asynchronous: the fake can hold an answer back until it is released, and isBusy() covers the
 * time between. Results are checked on the page and often again in the store, the service or the
 * recorded calls. Tests that change the shared contact state, the clock or the environment put
 * them back.
 */
#include "support/tls_front.h"
#include "sync_page_fixture.h"

#include "base/clock.h"
#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/node_settings_store.h"
#include "screens/sync/sync_settings_page.h"
#include "support/event_wait.h"
#include "sync/client/auto_sync_service.h"
#include "sync/client/sync_activity.h"
#include "sync/client/sync_contact.h"
#include "sync/client/sync_failure_record.h"
#include "sync/master/linked_devices.h"
#include "widgets/form_dialog.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using Outcome = SyncSettingsPage::Outcome;

// Finds the page's children by object name, so a renamed widget shows up as a failure in these
// helpers. The page is built by open(), not by SetUp, to give each test time to write its
// settings.
class SyncSettingsPageTest : public SyncPageTest
{
protected:
    void TearDown() override
    {
        // The page holds references to the service and the fake client, so it goes before the base
        // destroys the service.
        page.reset();
        SyncPageTest::TearDown();
    }

    // Write the settings before this call. The page is really shown because isVisible() is false
    // for the children of a hidden window.
    SyncSettingsPage &open()
    {
        page = std::make_unique<SyncSettingsPage>(store(), *serverService, *fake);
        page->resize(760, 1180);
        page->show();
        return *page;
    }

    QPushButton *button(const char *name) { return child<QPushButton>(page.get(), name); }
    QLineEdit *field(const char *name) { return child<QLineEdit>(page.get(), name); }
    QString text(const char *name) { return child<QLabel>(page.get(), name)->text(); }
    QString infoValue(const char *name) { return child<SyncInfoLine>(page.get(), name)->value(); }
    // Tells whether the widget and its parents are shown. One that is scrolled out of sight still
    // counts as shown.
    bool shown(const char *name) { return child<QWidget>(page.get(), name)->isVisible(); }
    void click(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    // Sends one key event per character, so the field sees edits as from a keyboard. An empty text
    // only clears the field.
    void type(const char *name, const QString &text)
    {
        field(name)->clear();
        QTest::keyClicks(field(name), text);
    }

    // Lists the controls that must be disabled while an action runs, including those on the card
    // that is hidden at the time. A new action button belongs here too, or the busy check will not
    // cover it.
    QList<QWidget *> actionControls()
    {
        QList<QWidget *> controls;
        for (const char *name : {"modeServerButton", "modeClientButton", "toggleServerButton",
                                 "newCodeButton", "refreshIpButton", "testConnectionButton",
                                 "saveCodeButton", "linkButton", "syncNowButton"})
            controls.append(button(name));
        controls.append(child<QCheckBox>(page.get(), QStringLiteral("autoStartSwitch")));
        return controls;
    }

    std::unique_ptr<SyncSettingsPage> page;
};

TEST_F(SyncSettingsPageTest, AnUnlinkedClientSeesTheClientCardWithTheHostedAddress)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    // The address and the code are stored as empty texts, which is what makes this client an
    // unlinked one.
    setSetting(QStringLiteral("server_host"), QString());
    setSetting(QStringLiteral("client_pairing_code"), QString());
    open();

    EXPECT_EQ(text("pageTitle"), QStringLiteral("SERVIDOR Y SINCRONIZACIÓN"));
    EXPECT_EQ(text("heroTitle"), QStringLiteral("DISPOSITIVO CLIENTE"));
    EXPECT_EQ(
        text("heroLine"),
        QStringLiteral("Este equipo sincroniza por internet con el servidor piloto en la nube."));
    EXPECT_TRUE(shown("clientCard"));
    EXPECT_FALSE(shown("serverCard"));
    EXPECT_TRUE(button("modeClientButton")->isChecked());
    EXPECT_FALSE(button("modeServerButton")->isChecked());
    // Nothing to delete before typing: the example is only a placeholder.
    EXPECT_TRUE(field("hostField")->text().isEmpty());
    EXPECT_EQ(field("hostField")->placeholderText(),
              QStringLiteral("EJ. https://maestro.empresa.lan:8443/pilot-sync"));
    // Which address to type: one that serve-master prints.
    EXPECT_TRUE(text("hostHint").contains(QStringLiteral("SERVE-MASTER")));
    EXPECT_TRUE(field("codeField")->text().isEmpty());
    EXPECT_EQ(field("codeField")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(shown("saveCodeButton")) << "offered only once the node is ready offline";
    EXPECT_FALSE(shown("lastSyncLabel"));
    EXPECT_TRUE(text("offlineNoteText").startsWith(QStringLiteral("PARA HABILITAR EL MODO")));
    EXPECT_EQ(text("historyEmpty"), QStringLiteral("TODAVÍA NO HAY EVENTOS DE SINCRONIZACIÓN."));
    EXPECT_TRUE(shown("historyEmpty"));
    EXPECT_FALSE(shown("messageBox"));
}

TEST_F(SyncSettingsPageTest, ALinkedClientSeesItsAddressCodeLastSyncAndTheSaveButton)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    linkClient(QStringLiteral("https://127.0.0.1:9443/pilot-sync"), QStringLiteral("654321"));
    // Written after linkClient, which marks a sync as completed; the fixed time has to be the last
    // one stored.
    setSetting(QStringLiteral("last_sync_at"), QStringLiteral("2026-03-07T14:05:00.000Z"));
    open();
    saveShot(page.get(), QStringLiteral("sync_page_client.png"));

    EXPECT_EQ(field("hostField")->text(), QStringLiteral("https://127.0.0.1:9443/pilot-sync"));
    EXPECT_EQ(field("codeField")->text(), QStringLiteral("654321"));
    EXPECT_TRUE(shown("saveCodeButton"));
    // The expected text goes through prettyDate as well, so the test holds in any time zone.
    EXPECT_EQ(text("lastSyncLabel"),
              QStringLiteral("ÚLTIMA SINCRONIZACIÓN: ") +
                  SyncSettingsPage::prettyDate(QStringLiteral("2026-03-07T14:05:00.000Z")));
    EXPECT_TRUE(text("offlineNoteText").startsWith(QStringLiteral("MODO SIN CONEXIÓN HABILITADO")));
}

TEST_F(SyncSettingsPageTest, ChoosingServerOnAClientIsRefusedAndTheSameModeDoesNothing)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    open();
    click("modeClientButton");
    // A click on the mode already in use must leave no message at all, neither success nor
    // failure.
    EXPECT_FALSE(page->hasMessage()) << "the mode it already has changes nothing";

    click("modeServerButton");
    EXPECT_EQ(page->message(),
              QStringLiteral(
                  "En este piloto el servidor está en la nube. Deja este equipo como CLIENTE."));
    EXPECT_EQ(page->messageOutcome(), Outcome::Failure);
    EXPECT_TRUE(shown("messageBox"));
    // The refusal has to leave everything as it was: the stored mode, the checked button and the
    // stopped service.
    EXPECT_EQ(store().nodeSettings().nodeMode(), QStringLiteral("CLIENT"));
    EXPECT_TRUE(button("modeClientButton")->isChecked());
    EXPECT_FALSE(serverService->isRunning());
}

// Follows the server card through a start, a cancelled stop and a confirmed stop, checking that
// the chip, the button, the note and the message change together.
TEST_F(SyncSettingsPageTest, TheMasterStartsAndStopsItsServiceFromTheServerCard)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    removeSetting(QStringLiteral("pairing_code"));
    open();

    EXPECT_EQ(text("heroTitle"), QStringLiteral("TABLETA SERVIDOR"));
    EXPECT_TRUE(shown("serverCard"));
    EXPECT_FALSE(shown("clientCard"));
    EXPECT_EQ(infoValue("infoPairingCode"), InstallationConfig::current().fallbackLinkCode)
        << "without a stored code the configured fallback code is shown";
    // The literal backs up the comparison above, which would also pass if both sides were empty.
    EXPECT_EQ(infoValue("infoPairingCode"), QStringLiteral("481927"));
    EXPECT_EQ(infoValue("infoNodeName"), store().nodeSettings().deviceName());
    // While the service is stopped the card shows the configured port. After the start it must
    // show the one really bound, which differs because the fixture listens on port 0.
    EXPECT_EQ(infoValue("infoPort"), QString::number(store().nodeSettings().serverPort()));
    EXPECT_TRUE(text("serverStatusChip").contains(QStringLiteral("DETENIDO")));
    EXPECT_EQ(button("toggleServerButton")->text(), QStringLiteral("INICIAR SERVIDOR"));
    // Without a TLS front no address reaches this master: the line says how to get one.
    EXPECT_TRUE(infoValue("infoAddresses").startsWith(QStringLiteral("Ninguna: inicia este "
                                                                     "maestro con serve-master")))
        << infoValue("infoAddresses").toStdString();
    EXPECT_TRUE(shown("stoppedNote"));

    click("toggleServerButton");
    // The start finishes within the click, so there is nothing to wait for, unlike the stop
    // further down.
    ASSERT_TRUE(serverService->isRunning());
    EXPECT_EQ(page->message(), QStringLiteral("Servidor persistente iniciado."));
    EXPECT_EQ(page->messageOutcome(), Outcome::Success);
    EXPECT_TRUE(text("serverStatusChip").contains(QStringLiteral("ACTIVO")));
    EXPECT_EQ(button("toggleServerButton")->text(), QStringLiteral("DETENER SERVIDOR"));
    // The start writes a history row of its own. Its title joins the translated direction and the
    // peer, here with the bound port.
    const QList<QLabel *> titles = page->findChildren<QLabel *>(QStringLiteral("historyTitle"));
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_EQ(titles.first()->text(), QStringLiteral("SERVIDOR · LAN:%1").arg(server->port()));
    saveShot(page.get(), QStringLiteral("sync_page_master.png"));

    EXPECT_FALSE(shown("stoppedNote"));
    EXPECT_EQ(infoValue("infoPort"), QString::number(server->port()));

    // Stopping asks first; CANCELAR leaves the service running and says nothing.
    const auto stopDialog = [this] {
        ConfirmDialog *dialog = nullptr;
        // The dialog appears through the event loop, so events are run until it is found and
        // visible. The pointer stays null when no dialog turned up in time.
        testSupport::processEventsUntil([&] {
            dialog = page->window()->findChild<ConfirmDialog *>(QStringLiteral("stopServerDialog"));
            return dialog && dialog->isVisible();
        });
        return dialog;
    };
    click("toggleServerButton");
    ConfirmDialog *question = stopDialog();
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("dialogCancel")),
                      Qt::LeftButton);
    // Waits until the cancelled dialog is really gone. Otherwise the next stopDialog() could find
    // the old one instead of the new question.
    ASSERT_TRUE(testSupport::processEventsUntil(
        [&] { return page->window()->findChild<ConfirmDialog *>() == nullptr; }));
    EXPECT_TRUE(serverService->isRunning());
    EXPECT_EQ(page->messageOutcome(), Outcome::Success) << "the start's message stays";

    click("toggleServerButton");
    question = stopDialog();
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
    // The service stops after the confirmation has been handled by the event loop, so its state is
    // polled.
    ASSERT_TRUE(testSupport::processEventsUntil([&] { return !serverService->isRunning(); }));
    EXPECT_EQ(page->message(), QStringLiteral("Servidor detenido. Los portátiles no pueden "
                                              "sincronizar hasta que lo inicies de nuevo."));
    EXPECT_EQ(page->messageOutcome(), Outcome::Warning);
    EXPECT_TRUE(shown("stoppedNote"));
    EXPECT_TRUE(text("stoppedNoteText").contains(QStringLiteral("NO PUEDEN SINCRONIZAR")));
    EXPECT_TRUE(text("serverStatusChip").contains(QStringLiteral("DETENIDO")));
    // Stopping the service does not change the node's role: it remains the master.
    EXPECT_EQ(store().nodeSettings().nodeMode(), QStringLiteral("SERVER"));
}

// The running service's chip shows its dot and "ACTIVO" whole at every size,
// inside a pill padded on every side.
TEST_F(SyncSettingsPageTest, TheServiceChipShowsWholeAtEverySize)
{
    theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    setSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    open();
    click("toggleServerButton");
    ASSERT_TRUE(serverService->isRunning());
    auto *chip = child<QLabel>(page.get(), QStringLiteral("serverStatusChip"));
    ASSERT_NE(chip, nullptr);
    ASSERT_EQ(chip->text(), QStringLiteral("ACTIVO"));
    // A wide window, a common laptop size and a narrow one, so that the chip is checked with
    // plenty of room and with little.
    for (const QSize size : {QSize(1920, 1080), QSize(1366, 768), QSize(520, 900)}) {
        page->resize(size);
        // The text must fit its rectangle and keep its padding. On the left that is at least 4 +
        // 12 + 6 = 22 px. QRect::bottom() is the last row inside the rectangle, hence the extra 1:
        // in a chip 30 px high with text rows 3 to 26, 30 - 1 - 26 leaves 3 px below.
        const auto whole = [&] {
            const QRect text = chip->contentsRect();
            const QFontMetrics metrics = chip->fontMetrics();
            // Room for the 12 px dot and its gap left of the text, padding around.
            return chip->isVisible() && text.width() >= metrics.horizontalAdvance(chip->text()) &&
                   text.height() >= metrics.height() && text.left() >= 4 + 12 + 6 &&
                   text.top() >= 3 && chip->height() - 1 - text.bottom() >= 3 &&
                   chip->width() - 1 - text.right() >= 6;
        };
        // A resize reaches the chip through later layout events, so the condition is polled for up
        // to three seconds. The measured sizes are printed on failure.
        EXPECT_TRUE(testSupport::processEventsUntil(whole, 3000))
            << size.width() << " px: " << chip->width() << "x" << chip->height() << ", text in "
            << chip->contentsRect().left() << "," << chip->contentsRect().top() << " "
            << chip->contentsRect().width() << "x" << chip->contentsRect().height();
    }
}

// The master's card tells the truth: the port the service really listens on
// (not the stored one) and the HTTPS addresses of its TLS front.
TEST_F(SyncSettingsPageTest, TheServerCardShowsTheServicesRealPortAndTheFrontsAddresses)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    setSetting(QStringLiteral("server_port"), QStringLiteral("8765"));
    const quint16 port = freeLocalPort();
    // If the free port happened to equal the stored one, the test could not tell which of them the
    // card shows.
    ASSERT_NE(port, 8765);
    serverService->setListenAddress(QHostAddress::LocalHost, port);
    const QByteArray had = qgetenv("VEKARO_FRONT_ADDRESSES");
    // Set before the page opens. The two addresses are separated by a blank here and must come out
    // joined by a middle dot.
    qputenv("VEKARO_FRONT_ADDRESSES",
            "https://maestro.empresa.lan:8443/pilot-sync https://10.0.0.5:8443/pilot-sync");
    open();
    // Even before the start the card shows the port the service was told to bind, not the 8765 in
    // the settings.
    EXPECT_EQ(infoValue("infoPort"), QString::number(port)) << "the port its start binds";
    EXPECT_EQ(infoValue("infoAddresses"),
              QStringLiteral("https://maestro.empresa.lan:8443/pilot-sync  ·  "
                             "https://10.0.0.5:8443/pilot-sync"));
    click("toggleServerButton");
    ASSERT_TRUE(serverService->isRunning());
    EXPECT_EQ(infoValue("infoPort"), QString::number(port));
    EXPECT_EQ(infoValue("infoPort"), QString::number(server->port()));
    // qgetenv gives a null array for a variable that did not exist. In that case it is removed
    // again, since setting it to an empty text would not be the same.
    if (had.isNull())
        qunsetenv("VEKARO_FRONT_ADDRESSES");
    else
        qputenv("VEKARO_FRONT_ADDRESSES", had);
}

// In a window shorter than the page (a laptop with a short screen) the result
// of VINCULAR Y DESCARGAR is scrolled into view: the box lies below the fold
// with the page at its top, and nothing but the page's own scrolling brings it
// up (the waits fail the test when their condition never holds).
TEST_F(SyncSettingsPageTest, TheLinkResultIsScrolledIntoView)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    // Twelve history rows give the page more height, so it cannot fit in the 480 px window set
    // below.
    for (int i = 0; i < 12; ++i)
        store().nodeSettings().addSyncHistory(QStringLiteral("DOWNLOAD"), QStringLiteral("ERROR"),
                                              QStringLiteral("https://m/pilot-sync"),
                                              QStringLiteral("ERROR"));
    open();
    page->resize(1280, 480);
    QCoreApplication::processEvents();
    // The numbers after the message are counts; the second of them, 12, is the one the page
    // reports as received.
    fake->outcomes[QStringLiteral("initialDownload")] = {
        true, QStringLiteral("VINCULACIÓN INICIAL COMPLETADA."), 0, 12, 0};
    type("hostField", QStringLiteral("https://127.0.0.1:9443/pilot-sync"));
    type("codeField", QStringLiteral("777888"));
    auto *scroll = child<QScrollArea>(page.get(), QStringLiteral("syncSettingsScroll"));
    auto *box = child<QWidget>(page.get(), QStringLiteral("messageBox"));
    // Maps the box's corner into the viewport's coordinates and asks for the whole rectangle to
    // lie inside, so a box cut off at the edge does not count. A hidden box is never in view,
    // whatever its position.
    auto inView = [&] {
        if (!box->isVisible())
            return false;
        const QRect area(box->mapTo(scroll->viewport(), QPoint(0, 0)), box->size());
        return scroll->viewport()->rect().contains(area);
    };
    // Holding the answer keeps the page busy while the test scrolls, so the result arrives only
    // after the page is back at its top.
    fake->hold = true;
    click("linkButton");
    ASSERT_TRUE(page->isBusy());
    // While the download runs the person looks at the top of the page.
    QCoreApplication::processEvents();
    // The events before this line let any scrolling caused by the click happen first; otherwise it
    // could undo the move to the top.
    scroll->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    ASSERT_FALSE(inView()) << "the box lies below the fold";
    fake->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 5000));
    EXPECT_EQ(page->messageOutcome(), Outcome::Success);
    // The page may scroll some time after it stops being busy, so this is a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return inView(); }, 5000));
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "the page scrolled down to the box";
}

TEST_F(SyncSettingsPageTest, APortInUseIsShownAsAFailureToStart)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    // Keeps its port taken until the end of the test, so the service cannot bind the same address
    // and port.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    serverService->setListenAddress(QHostAddress::LocalHost, occupant.serverPort());
    open();
    click("toggleServerButton");
    EXPECT_FALSE(serverService->isRunning());
    EXPECT_TRUE(page->message().startsWith(QStringLiteral("No fue posible iniciar el servidor: ")))
        << page->message().toStdString();
    EXPECT_EQ(page->messageOutcome(), Outcome::Failure);
    // A failed start must not leave the page locked: it is idle again and the button still offers
    // the start.
    EXPECT_FALSE(page->isBusy());
    EXPECT_EQ(button("toggleServerButton")->text(), QStringLiteral("INICIAR SERVIDOR"));
}

// Goes from a running master to a client and then tries to go back. The service is started first
// to show that the change of mode also stops it.
TEST_F(SyncSettingsPageTest, TheMasterTurnsClientAndCannotComeBack)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    open();
    click("toggleServerButton");
    ASSERT_TRUE(serverService->isRunning());

    click("modeClientButton");
    EXPECT_FALSE(serverService->isRunning()) << "switching to client stops the service";
    EXPECT_EQ(store().nodeSettings().nodeMode(), QStringLiteral("CLIENT"));
    EXPECT_EQ(page->message(), QStringLiteral("Este dispositivo quedó como cliente."));
    EXPECT_EQ(page->messageOutcome(), Outcome::Success);
    EXPECT_TRUE(shown("clientCard"));
    EXPECT_FALSE(shown("serverCard"));
    EXPECT_EQ(text("heroTitle"), QStringLiteral("DISPOSITIVO CLIENTE"));
    // The client card fades in, then draws plainly again.
    auto *clientCard = child<QWidget>(page.get(), QStringLiteral("clientCard"));
    // The effect is there only while the card fades. Once it ends the card must have no effect
    // left, so a null graphicsEffect() marks the end.
    EXPECT_NE(qobject_cast<QGraphicsOpacityEffect *>(clientCard->graphicsEffect()), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clientCard->graphicsEffect() == nullptr; }, 2000));

    // The stored mode is CLIENT by now, so the same refusal applies as on a node that was a client
    // from the beginning.
    click("modeServerButton");
    EXPECT_EQ(store().nodeSettings().nodeMode(), QStringLiteral("CLIENT"));
    EXPECT_FALSE(serverService->isRunning());
    EXPECT_EQ(page->messageOutcome(), Outcome::Failure);
}

TEST_F(SyncSettingsPageTest, NewCodeAndAutoStartWriteTheSettingsAndShowThem)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    // With the setting removed the page has to fall back on its default, which is not the same as
    // a stored 0.
    removeSetting(QStringLiteral("server_auto_start"));
    open();
    auto *autoStart = child<QCheckBox>(page.get(), QStringLiteral("autoStartSwitch"));
    EXPECT_TRUE(autoStart->isChecked()) << "auto-start is on when the setting is absent";

    // A check box reacts only over its mark and its label, while a click without a position goes
    // to the widget's centre. The point 8 px from the left hits the mark even when the widget is
    // stretched.
    QTest::mouseClick(autoStart, Qt::LeftButton, {}, QPoint(8, autoStart->height() / 2));
    EXPECT_EQ(store().readSetting(QStringLiteral("server_auto_start")), QStringLiteral("0"));
    EXPECT_FALSE(autoStart->isChecked());
    QTest::mouseClick(autoStart, Qt::LeftButton, {}, QPoint(8, autoStart->height() / 2));
    EXPECT_EQ(store().readSetting(QStringLiteral("server_auto_start")), QStringLiteral("1"));

    click("newCodeButton");
    // The stored code is the reference: the message and the card must show the same six
    // characters.
    const QString code = store().readSetting(QStringLiteral("pairing_code"));
    EXPECT_EQ(code.size(), 6);
    EXPECT_EQ(page->message(), QStringLiteral("Nuevo código de enlace: ") + code);
    EXPECT_EQ(infoValue("infoPairingCode"), code);
}

// Links two devices straight in the database, then revokes one through the page, first cancelled
// and then confirmed, and finally checks the list without an administrator.
TEST_F(SyncSettingsPageTest, TheMasterListsItsLinkedDevicesAndTheSuperAdministratorRevokesOne)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    Connection &c = store().db();
    const QString keyA = linkeddevices::link(c, QStringLiteral("ID-A"), QStringLiteral("PORTATIL A"));
    const QString keyB = linkeddevices::link(c, QStringLiteral("ID-B"), QStringLiteral("<b>PORTATIL B</b>"));
    // Only A gets an exchange, so its row shows a time while B's row says NINGUNO.
    linkeddevices::touch(c, linkeddevices::identify(c, keyA)->id);
    // Copied after touch(), so that it holds the exchange time that the row is expected to show.
    const linkeddevices::Device a = *linkeddevices::identify(c, keyA);
    // The result is not used: the call is made for its effect on the current user, on whom the
    // revoke button depends.
    store().auth().getActiveUserById(QStringLiteral("local-super-admin"), true);
    open();

    // Searches the page on each call. The list changes with a refresh or a revocation, so widgets
    // kept from an earlier search could be gone.
    const auto rows = [this] {
        return page->findChildren<QFrame *>(QStringLiteral("linkedDeviceRow"));
    };
    ASSERT_EQ(rows().size(), 2);
    EXPECT_FALSE(shown("devicesEmpty"));
    // The newest link first; names are shown as plain text.
    QLabel *nameB = rows()[0]->findChild<QLabel *>(QStringLiteral("linkedDeviceName"));
    EXPECT_EQ(nameB->text(), QStringLiteral("<b>PORTATIL B</b>"));
    EXPECT_EQ(nameB->textFormat(), Qt::PlainText);
    EXPECT_TRUE(rows()[0]->findChild<QLabel *>(QStringLiteral("linkedDeviceDates"))
                    ->text()
                    .endsWith(QStringLiteral("ÚLTIMO INTERCAMBIO: NINGUNO")));
    EXPECT_EQ(rows()[1]->findChild<QLabel *>(QStringLiteral("linkedDeviceDates"))->text(),
              QStringLiteral("VINCULADO: %1 · ÚLTIMO INTERCAMBIO: %2")
                  .arg(SyncSettingsPage::prettyDate(a.linkedAt),
                       SyncSettingsPage::prettyDate(a.lastExchangeAt)));

    // Cancelled, nothing changes; confirmed, the device is revoked.
    // Laptop A's row: the last while B is the newest link.
    int rowOfA = 1;
    // Takes rowOfA by reference, so changing the variable later is enough to make it press the
    // right row. The dialog is there as soon as the click returns.
    const auto revokeA = [&] {
        QTest::mouseClick(
            rows()[rowOfA]->findChild<QPushButton *>(QStringLiteral("revokeDeviceButton")),
            Qt::LeftButton);
        return page->findChild<ConfirmDialog *>(QStringLiteral("revokeDeviceDialog"));
    };
    ConfirmDialog *question = revokeA();
    ASSERT_NE(question, nullptr);
    question->reject();
    // The rejected dialog must be gone before the next question, since both are found by the same
    // name.
    EXPECT_TRUE(testSupport::processEventsUntil(
        [&] { return !page->findChild<ConfirmDialog *>(QStringLiteral("revokeDeviceDialog")); }));
    EXPECT_FALSE(linkeddevices::identify(c, keyA)->revoked());
    // Laptop A linked again once: its new key is linked for the first, and
    // both go with it.
    const QString keyA2 =
        linkeddevices::link(c, QStringLiteral("ID-A"), QStringLiteral("PORTATIL A"), keyA);
    // The link was written behind the page's back, so the page has to be told to read the list
    // again.
    page->refresh();
    ASSERT_EQ(rows().size(), 2);
    // A now has the newest link, and the newest comes first, so its row moves from 1 to 0.
    rowOfA = 0;
    const QString codeBefore = store().readSetting(QStringLiteral("pairing_code"));
    question = revokeA();
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(testSupport::processEventsUntil([&] { return rows().size() == 1; }));
    // identify() still finds a revoked key: the device is marked, not deleted. Both of A's keys
    // are revoked while B's is untouched.
    EXPECT_TRUE(linkeddevices::identify(c, keyA)->revoked());
    EXPECT_TRUE(linkeddevices::identify(c, keyA2)->revoked());
    EXPECT_FALSE(linkeddevices::identify(c, keyB)->revoked());
    // The 1 counts the other key that went along, not both keys of the device.
    const QString done =
        QStringLiteral("EQUIPO RETIRADO: PORTATIL A, CON 1 LLAVES VINCULADAS CON ELLA.");
    EXPECT_EQ(page->message(), done);
    EXPECT_EQ(page->messageOutcome(), Outcome::Success);
    // The same step says so and offers a new code, which replaces the old.
    ConfirmDialog *offer = nullptr;
    // The offer of a new code comes as a second dialog after the revocation, so it is waited for
    // separately.
    ASSERT_TRUE(testSupport::processEventsUntil([&] {
        offer = page->findChild<ConfirmDialog *>(QStringLiteral("newCodeAfterRevokeDialog"));
        return offer != nullptr;
    }));
    EXPECT_EQ(offer->confirmButton()->text(), QStringLiteral("NUEVO CÓDIGO"));
    QTest::mouseClick(offer->confirmButton(), Qt::LeftButton);
    // The code read before the revocation serves for comparison: the wait ends only when a
    // different one has been stored.
    ASSERT_TRUE(testSupport::processEventsUntil(
        [&] { return store().readSetting(QStringLiteral("pairing_code")) != codeBefore; }));
    EXPECT_EQ(page->message(), QStringLiteral("Nuevo código de enlace: ") +
                                   store().readSetting(QStringLiteral("pairing_code")));

    // Anyone but the super administrator sees the list without the action.
    store().setCurrentUser(std::nullopt);
    page->refresh();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("revokeDeviceButton")), nullptr);
}

// Covers one link from the refused input through the held download and its progress to the final
// count.
TEST_F(SyncSettingsPageTest, LinkingChecksTheFieldsShowsProgressThenTheRecordsReceived)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    open();
    type("hostField", QStringLiteral("https://127.0.0.1:9443/pilot-sync"));
    // Three blanks count as no code, so the page asks for the fields and the client is not called.
    type("codeField", QStringLiteral("   "));
    click("linkButton");
    EXPECT_EQ(page->message(), QStringLiteral("Ingresa la IP del servidor y el código de enlace."));
    EXPECT_EQ(fake->count(QStringLiteral("initialDownload")), 0);

    // The client operation stores the link and marks the node ready offline.
    fake->outcomes[QStringLiteral("initialDownload")] = {
        true, QStringLiteral("VINCULACIÓN INICIAL COMPLETADA."), 0, 12, 0};
    // The fake runs this when an operation finishes. It stores what a real link would leave
    // behind, which the page then reads back to show the save button and the offline note.
    fake->onFinished = [this](const QString &) {
        linkClient(QStringLiteral("https://127.0.0.1:9443/pilot-sync"), QStringLiteral("777888"));
    };
    // Keeps the download unanswered, so the busy state, the disabled controls and the progress
    // lines can be checked one after another.
    fake->hold = true;
    type("codeField", QStringLiteral("777888"));
    click("linkButton");
    EXPECT_TRUE(page->isBusy());
    EXPECT_EQ(page->message(), QStringLiteral("Descargando la base del servidor en la nube…"));
    EXPECT_EQ(page->messageOutcome(), Outcome::Neutral);
    for (QWidget *control : actionControls())
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    // Both buttons are disabled by now, so the clicks have no effect and the held download remains
    // the only call.
    click("linkButton");
    click("syncNowButton");
    EXPECT_EQ(fake->calls.size(), 1) << "one action at a time";

    // The link's stages and counts, as the client reports them.
    SyncActivity::report(QStringLiteral("link"), {QStringLiteral("DESCARGANDO LA BASE DEL SERVIDOR"),
                                                  12, 40, QStringLiteral("MB")});
    EXPECT_EQ(page->message(), QStringLiteral("Descargando la base del servidor en la nube…\n"
                                              "DESCARGANDO LA BASE DEL SERVIDOR · 12/40 MB"));
    // A total of -1 means that it is not known, so only the count is shown, with a dot between the
    // thousands: 259000 becomes 259.000.
    SyncActivity::report(QStringLiteral("link"), {QStringLiteral("GUARDANDO LA BASE LOCAL"), 259000,
                                                  -1, QStringLiteral("REGISTROS RECIBIDOS")});
    EXPECT_EQ(page->message(), QStringLiteral("Descargando la base del servidor en la nube…\n"
                                              "GUARDANDO LA BASE LOCAL · 259.000 REGISTROS "
                                              "RECIBIDOS"));
    SyncActivity::end(QStringLiteral("link"));

    fake->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 5000));
    const FakeSyncClient::Call call = fake->callsOf(QStringLiteral("initialDownload")).first();
    EXPECT_EQ(call.host, QStringLiteral("https://127.0.0.1:9443/pilot-sync"));
    EXPECT_EQ(call.pairingCode, QStringLiteral("777888"));
    // The page adds the received count, 12 in the scripted result, to the client's own message.
    EXPECT_EQ(page->message(),
              QStringLiteral("VINCULACIÓN INICIAL COMPLETADA. 12 registro(s) recibidos."));
    EXPECT_EQ(page->messageOutcome(), Outcome::Success);
    EXPECT_TRUE(shown("saveCodeButton"));
    EXPECT_TRUE(text("offlineNoteText").startsWith(QStringLiteral("MODO SIN CONEXIÓN HABILITADO")));
    EXPECT_TRUE(button("linkButton")->isEnabled());
}

TEST_F(SyncSettingsPageTest, FailedClientActionsShowTheResultMessage)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    linkClient();
    const SyncResult failure{
        false,
        QStringLiteral("El código de enlace no coincide con el mostrado en la tablet servidor.")};
    // All three operations fail with the same text, so one loop can check that the page passes it
    // on unchanged.
    for (const char *operation : {"testConnection", "initialDownload", "syncNow"})
        fake->outcomes[QString::fromUtf8(operation)] = failure;
    open();
    for (const char *name : {"testConnectionButton", "linkButton", "syncNowButton"}) {
        click(name);
        // Each action must end before the next click, because a busy page takes no second action.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 5000));
        EXPECT_EQ(page->message(), failure.message) << name;
        EXPECT_EQ(page->messageOutcome(), Outcome::Failure) << name;
    }
}

TEST_F(SyncSettingsPageTest, TestingTheConnectionSendsTheFieldsAsTypedAndStoresNothing)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    fake->outcomes[QStringLiteral("testConnection")] = {true,
                                                        QStringLiteral("SERVIDOR ENCONTRADO: PC.")};
    open();
    // The blanks around the address are deliberate: a test of the connection passes them on as
    // typed, while saving trims them.
    type("hostField", QStringLiteral(" https://10.0.0.9/pilot-sync "));
    type("codeField", QStringLiteral("111222"));
    click("testConnectionButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 5000));
    const FakeSyncClient::Call call = fake->callsOf(QStringLiteral("testConnection")).first();
    EXPECT_EQ(call.host, QStringLiteral(" https://10.0.0.9/pilot-sync "));
    EXPECT_EQ(call.pairingCode, QStringLiteral("111222"));
    EXPECT_EQ(call.timeout, SyncClientLink::kDefaultTestTimeout);
    EXPECT_EQ(page->message(), QStringLiteral("SERVIDOR ENCONTRADO: PC."));
    EXPECT_EQ(page->messageOutcome(), Outcome::Success);
    // The node was never linked, so the stored address must still be empty after a successful
    // test.
    EXPECT_TRUE(store().nodeSettings().configuredServerHost().isEmpty());
}

// Goes through three rounds on one page: an empty code, a test that fails and a test that
// succeeds. Only the last may change the stored link.
TEST_F(SyncSettingsPageTest, SavingANewCodeTestsItFirstAndStoresItTrimmed)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    linkClient(QStringLiteral("https://127.0.0.1:9443/pilot-sync"), QStringLiteral("123456"));
    open();

    type("codeField", QString());
    click("saveCodeButton");
    EXPECT_EQ(page->message(),
              QStringLiteral("Ingresa la dirección HTTPS y el nuevo código de enlace."));
    // The missing code is caught by the page itself, before anything reaches the client.
    EXPECT_EQ(fake->calls.size(), 0);

    fake->outcomes[QStringLiteral("testConnection")] = {false, QStringLiteral("NO RESPONDE.")};
    type("codeField", QStringLiteral(" 999000 "));
    click("saveCodeButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 5000));
    EXPECT_EQ(page->message(), QStringLiteral("NO RESPONDE."));
    EXPECT_EQ(store().nodeSettings().configuredServerPairingCode(), QStringLiteral("123456"))
        << "a failed test stores nothing";

    fake->outcomes[QStringLiteral("testConnection")] = {true,
                                                        QStringLiteral("SERVIDOR ENCONTRADO: PC.")};
    // The code field still holds the text typed for the failed round, so only the address is
    // entered again. It has blanks and a final slash, and both must be gone from the stored value.
    type("hostField", QStringLiteral(" https://127.0.0.1:9555/pilot-sync/ "));
    click("saveCodeButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 5000));
    // The code goes to the client already trimmed, so the value that was tested is the value that
    // gets stored.
    EXPECT_EQ(fake->calls.last().pairingCode, QStringLiteral("999000"));
    EXPECT_EQ(
        page->message(),
        QStringLiteral("Código actualizado. Pulsa SINCRONIZAR AHORA para enviar tus cambios."));
    EXPECT_EQ(store().nodeSettings().configuredServerPairingCode(), QStringLiteral("999000"));
    EXPECT_EQ(store().nodeSettings().configuredServerHost(),
              QStringLiteral("https://127.0.0.1:9555/pilot-sync"));
}

TEST_F(SyncSettingsPageTest, AnAnswerAfterThePageClosedStoresNothing)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    linkClient(QStringLiteral("https://127.0.0.1:9443/pilot-sync"), QStringLiteral("123456"));
    open();
    type("codeField", QStringLiteral("555666"));
    fake->hold = true;
    click("saveCodeButton");
    // The page is destroyed while its save is still waiting for the answer to the connection test.
    page.reset();
    fake->release();
    // Gives the released answer some turns of the event loop, in which a save that outlived the
    // page would show.
    QTest::qWait(20);
    EXPECT_EQ(store().nodeSettings().configuredServerPairingCode(), QStringLiteral("123456"));
}

TEST_F(SyncSettingsPageTest, SyncingNowShowsTheRecordsSentAndReceived)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    linkClient();
    // The page adds the first two counts to its text, 5 sent and 40 received. The 3 in the message
    // is part of the scripted text.
    fake->outcomes[QStringLiteral("syncNow")] = {true, QStringLiteral("3 CAMBIO(S) ACEPTADO(S)."),
                                                 5, 40, 3};
    open();
    click("syncNowButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 5000));
    EXPECT_EQ(page->message(),
              QStringLiteral("3 CAMBIO(S) ACEPTADO(S). Enviados: 5 · Recibidos: 40."));
    const FakeSyncClient::Call call = fake->callsOf(QStringLiteral("syncNow")).first();
    EXPECT_EQ(call.timeout, SyncClientLink::kDefaultSyncTimeout);
    // A sync started by hand asks for its failure to be recorded, so that it appears in the
    // history.
    EXPECT_TRUE(call.recordFailure);
}

TEST_F(SyncSettingsPageTest, HistoryRowsShowTheirMarkDirectionPeerAndTime)
{
    NodeSettingsStore node = store().nodeSettings();
    // The message is written in small letters here and expected in capitals below, which shows
    // that the page converts it. The last argument is the received count.
    node.addSyncHistory(QStringLiteral("DOWNLOAD"), QStringLiteral("vinculación inicial"),
                        QStringLiteral("https://nube/pilot-sync"), QStringLiteral("OK"), 0, 8);
    // The empty peer leaves the title with nothing after its separator.
    node.addSyncHistory(QStringLiteral("BIDIRECTIONAL"), QStringLiteral("Tiempo agotado"),
                        QString(), QStringLiteral("ERROR"));
    open();
    EXPECT_FALSE(shown("historyEmpty"));
    const QList<QFrame *> rows = page->findChildren<QFrame *>(QStringLiteral("historyRow"));
    ASSERT_EQ(rows.size(), 2);
    // Newest first.
    EXPECT_FALSE(rows[0]->property("good").toBool()) << "an ERROR row gets the information mark";
    EXPECT_EQ(rows[0]->findChild<QLabel *>(QStringLiteral("historyTitle"))->text(),
              QStringLiteral("BIDIRECCIONAL · "));
    EXPECT_TRUE(rows[1]->property("good").toBool());
    EXPECT_EQ(rows[1]->findChild<QLabel *>(QStringLiteral("historyTitle"))->text(),
              QStringLiteral("DESCARGA · https://nube/pilot-sync"));
    // The subtitle has the message on its first line and the time below it. Only the first line is
    // compared, since the time depends on when the test runs.
    const QString subtitle =
        rows[1]->findChild<QLabel *>(QStringLiteral("historySubtitle"))->text();
    EXPECT_TRUE(subtitle.startsWith(QStringLiteral("VINCULACIÓN INICIAL\n")))
        << subtitle.toStdString();
}

// A laptop whose clock ran days ahead and was put back while the program
// runs: the rows written after the jump carry the time the clock reads and
// come first, above the rows dated ahead.
TEST_F(SyncSettingsPageTest, AfterTheClockIsPutBackTheNewRowsComeFirstWithTheirOwnTime)
{
    // The destructor puts the clock back even when an ASSERT leaves the test early; otherwise
    // later tests would run with dates 40 days ahead.
    struct ClockAhead
    {
        ~ClockAhead() { app_clock::setDaysAheadForTesting(0); }
    } restore;
    const QString peer = QStringLiteral("https://maestro:8443/pilot-sync");
    NodeSettingsStore node = store().nodeSettings();
    app_clock::setDaysAheadForTesting(40);
    // Twelve rows fill the history as far as it is read back, all of them dated 40 days after the
    // one that follows.
    for (int exchange = 0; exchange < 12; ++exchange)
        node.addSyncHistory(QStringLiteral("BIDIRECTIONAL"),
                            QStringLiteral("SINCRONIZACIÓN COMPLETADA."), peer,
                            QStringLiteral("OK"));
    const QString ahead = LocalDatabase::now();
    app_clock::setDaysAheadForTesting(0);
    node.addSyncHistory(QStringLiteral("BIDIRECTIONAL"), QStringLiteral("Tiempo agotado"), peer,
                        QStringLiteral("ERROR"));

    // Ordered by date, the new row would come last and be the one left out. It must come first, by
    // the order of writing.
    const QList<Row> history = node.getSyncHistory();
    // Thirteen rows were written and twelve come back, so the oldest one is missing.
    ASSERT_EQ(history.size(), 12);
    const QDateTime written = QDateTime::fromString(
        history.first().text(QStringLiteral("created_at")), Qt::ISODateWithMs);
    EXPECT_EQ(history.first().text(QStringLiteral("status")), QStringLiteral("ERROR"));
    // The new row must carry the present time, within a minute either way, and not a time pushed
    // behind the rows dated ahead.
    EXPECT_LT(std::abs(written.secsTo(QDateTime::currentDateTimeUtc())), 60)
        << history.first().text(QStringLiteral("created_at")).toStdString();

    open();
    const QList<QFrame *> rows = page->findChildren<QFrame *>(QStringLiteral("historyRow"));
    ASSERT_EQ(rows.size(), 12);
    EXPECT_FALSE(rows.first()->property("good").toBool());
    const QString subtitle =
        rows.first()->findChild<QLabel *>(QStringLiteral("historySubtitle"))->text();
    EXPECT_EQ(subtitle, QStringLiteral("TIEMPO AGOTADO\n") +
                            SyncContact::localTimeText(
                                history.first().text(QStringLiteral("created_at"))));
    // Ten characters are the length of a date such as 07/03/2026, so this looks for the day of the
    // wrong clock and ignores the time.
    EXPECT_FALSE(subtitle.contains(SyncContact::localTimeText(ahead).left(10)))
        << subtitle.toStdString();
}

// The sync's state at the top of a linked client's page, read on opening
// from the store (the history and the last time the master answered) and
// from what this run's exchanges learnt of the master, without pressing
// anything.
struct StateCase
{
    // Becomes part of the test's name, so it should hold only letters, digits and blanks; the
    // blanks are replaced below.
    const char *name;
    bool succeeded;                       // the master answered once (last_server_seen_at)
    QList<SyncResult> storedFailures;     // automatic failures in the history, oldest first
    std::optional<SyncResult> thisRun;    // the last exchange of this run
    QString title;
    bool failing;
    QString reason;                       // empty: no failure line
    bool since;                           // "FALLA DESDE" the first stored failure
    // The problem whose advice the page must show. None stands for an empty text and a hidden
    // label.
    SyncCertificateProblem advice;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name instead
// of its raw bytes.
void PrintTo(const StateCase &c, std::ostream *os)
{
    *os << c.name;
}

// Builds the result of an exchange that got no answer. A refusal by the master is written as a
// plain SyncResult instead, without the unreachable mark.
SyncResult unreachable(const QString &message, SyncCertificateProblem certificate)
{
    SyncResult result{false, message};
    result.unreachable = true;
    result.certificate = certificate;
    return result;
}

const QString kAway = QStringLiteral("La tablet servidor no está disponible.");
const QString kChannel =
    QStringLiteral("Error de conexión: no se pudo establecer un canal seguro con el servidor.");

// Runs the same page fixture once per StateCase, with the shared contact state cleared before and
// after.
class SyncSettingsPageStateTest : public SyncSettingsPageTest,
                                  public ::testing::WithParamInterface<StateCase>
{
protected:
    void SetUp() override
    {
        SyncSettingsPageTest::SetUp();
        SyncContact::instance().reset();
    }
    void TearDown() override
    {
        // The page is closed first, so the reset below does not reach an open one.
        SyncSettingsPageTest::TearDown();
        SyncContact::instance().reset();
    }
};

TEST_P(SyncSettingsPageStateTest, ShowsTheLastSuccessAndWhyExchangesFailWithWhatToDo)
{
    const StateCase &c = GetParam();
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    linkClient();
    const QString seen = QStringLiteral("2026-03-07T14:05:00.000Z");
    // An empty text stands for a master that has never answered.
    setSetting(QStringLiteral("last_server_seen_at"), c.succeeded ? seen : QString());
    // The success is written before the failures, so that they are newer than it in the history.
    if (c.succeeded)
        store().nodeSettings().addSyncHistory(QStringLiteral("BIDIRECTIONAL"),
                                              QStringLiteral("OK"), QString(),
                                              QStringLiteral("OK"));
    for (const SyncResult &failure : c.storedFailures)
        ASSERT_TRUE(syncfailures::recordAutomaticFailure(store(), QStringLiteral("maestro"),
                                                         failure));
    // Noted before the page opens, as if an automatic exchange had already run by then.
    if (c.thisRun)
        SyncContact::instance().note(*c.thisRun);
    open();

    EXPECT_TRUE(shown("syncStateBox"));
    EXPECT_EQ(child<QWidget>(page.get(), QStringLiteral("syncStateBox"))->property("failing"),
              QVariant(c.failing));
    EXPECT_EQ(text("syncStateTitle"), c.title);
    // This run's last answer of the master, else the stored one.
    const QString reached = SyncContact::instance().lastReachedText(c.succeeded ? seen : QString());
    EXPECT_EQ(text("syncStateLastSuccess"),
              reached.isEmpty() ? QStringLiteral("SIN INTERCAMBIOS EXITOSOS TODAVÍA")
                                : QStringLiteral("ÚLTIMO INTERCAMBIO EXITOSO: ") + reached);
    if (c.succeeded && !c.thisRun)
        EXPECT_EQ(reached, SyncSettingsPage::prettyDate(seen));
    EXPECT_EQ(shown("syncStateFailure"), !c.reason.isEmpty());
    if (!c.reason.isEmpty()) {
        QString expected = QStringLiteral("MOTIVO: ") + c.reason;
        // The start of the failures goes on a line above the reason. A case with a failure of this
        // run alone has no stored row to take that date from, so only the reason is expected.
        if (c.since) {
            const std::optional<syncfailures::FailureSpell> spell =
                syncfailures::currentSpell(store());
            ASSERT_TRUE(spell.has_value());
            expected = QStringLiteral("FALLA DESDE: ") + SyncSettingsPage::prettyDate(spell->since) +
                       QLatin1Char('\n') + expected;
        }
        EXPECT_EQ(text("syncStateFailure"), expected);
    }
    const QString advice = SyncContact::certificateAdvice(c.advice);
    // The advice label must be hidden when there is nothing to advise, and not merely empty.
    EXPECT_EQ(shown("syncStateAdvice"), !advice.isEmpty());
    EXPECT_EQ(text("syncStateAdvice"), advice);
}

// The newest failure decides. In the third case kAway is stored before kChannel with Untrusted, so
// title, reason and advice come from the second. In the fifth the stored kAway gives way to the
// Invalid certificate of this run. In the last a success of this run clears the stored failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncSettingsPageStateTest,
    ::testing::Values(
        StateCase{"up to date", true, {}, std::nullopt, QStringLiteral("SINCRONIZACIÓN AL DÍA"),
                  false, QString(), false, SyncCertificateProblem::None},
        StateCase{"never exchanged", false, {}, std::nullopt,
                  QStringLiteral("SIN INTERCAMBIOS TODAVÍA"), false, QString(), false,
                  SyncCertificateProblem::None},
        // Opened before this run's first exchange: the history says it all.
        StateCase{"an untrusted certificate in the history", true,
                  {unreachable(kAway, SyncCertificateProblem::None),
                   unreachable(kChannel, SyncCertificateProblem::Untrusted)},
                  std::nullopt, QStringLiteral("CERTIFICADO NO CONFIABLE"), true, kChannel, true,
                  SyncCertificateProblem::Untrusted},
        StateCase{"a refusal in the history", false,
                  {SyncResult{false, QStringLiteral("El código de enlace no coincide.")}},
                  std::nullopt, QStringLiteral("LA SINCRONIZACIÓN FALLA"), true,
                  QStringLiteral("El código de enlace no coincide."), true,
                  SyncCertificateProblem::None},
        // This run's exchange is the newest word on why.
        StateCase{"this run found an expired certificate", true,
                  {unreachable(kAway, SyncCertificateProblem::None)},
                  unreachable(kChannel, SyncCertificateProblem::Invalid),
                  QStringLiteral("CERTIFICADO VENCIDO O NO VÁLIDO"), true, kChannel, true,
                  SyncCertificateProblem::Invalid},
        StateCase{"this run found no master", true, {},
                  unreachable(kAway, SyncCertificateProblem::None),
                  QStringLiteral("SIN CONEXIÓN CON EL SERVIDOR"), true, kAway, false,
                  SyncCertificateProblem::None},
        StateCase{"this run went through after failures", true,
                  {unreachable(kChannel, SyncCertificateProblem::Untrusted)},
                  SyncResult{true, QStringLiteral("SINCRONIZACIÓN COMPLETADA.")},
                  QStringLiteral("SINCRONIZACIÓN AL DÍA"), false, QString(), false,
                  SyncCertificateProblem::None}),
    [](const ::testing::TestParamInfo<StateCase> &info) {
        // Test names may not contain blanks, so "up to date" becomes "up_to_date".
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

TEST_F(SyncSettingsPageTest, TheStateIsShownOnALinkedClientOnly)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    setSetting(QStringLiteral("server_host"), QString());
    open();
    EXPECT_FALSE(shown("syncStateBox")) << "an unlinked client";
    // The first page is closed before the settings change, so the second one starts from the new
    // role alone.
    page.reset();
    setSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    linkClient();
    // Written once more after linkClient, so that the mode is SERVER when the page opens, whatever
    // linking stored. The node thus has an address and a completed sync, and only its role can
    // hide the box.
    setSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    open();
    EXPECT_FALSE(shown("syncStateBox")) << "the master";
}

// An automatic exchange that fails while the page is open: the state and the
// history show it at once, one row however often it fails the same way, and
// the state turns back once an exchange goes through.
TEST_F(SyncSettingsPageTest, AnAutomaticFailureShowsOnTheOpenPageWithOneHistoryRow)
{
    using namespace std::chrono_literals;
    SyncContact::instance().reset();
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    linkClient();
    open();
    EXPECT_EQ(text("syncStateTitle"), QStringLiteral("SINCRONIZACIÓN AL DÍA"));

    AutoSyncTiming quiet;
    // With one hour on each timer, and the service never started, the exchanges here are the ones
    // the test asks for through attempt().
    quiet.firstDelay = quiet.fullInterval = quiet.chatInterval = 1h;
    AutoSyncService service(store(), fake.get(), quiet);
    fake->outcomes[QStringLiteral("syncNow")] =
        unreachable(kChannel, SyncCertificateProblem::Untrusted);
    // Three equal failures in a row: the page must show the state after the first and still have a
    // single row after the third.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QCoro::waitFor(service.attempt());
        EXPECT_EQ(text("syncStateTitle"), QStringLiteral("CERTIFICADO NO CONFIABLE"));
        EXPECT_EQ(text("syncStateAdvice"),
                  SyncContact::certificateAdvice(SyncCertificateProblem::Untrusted));
        // Looked up again on each pass, since a failure may replace the rows of the open page.
        const QList<QFrame *> rows = page->findChildren<QFrame *>(QStringLiteral("historyRow"));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_FALSE(rows.first()->property("good").toBool());
        // The subtitle begins with the certificate problem, followed by the message in capitals.
        EXPECT_TRUE(rows.first()
                        ->findChild<QLabel *>(QStringLiteral("historySubtitle"))
                        ->text()
                        .startsWith(QStringLiteral("CERTIFICADO NO CONFIABLE · ") +
                                    kChannel.toUpper()));
    }
    saveShot(page.get(), QStringLiteral("sync_page_client_failing.png"));
    const QList<Row> history = store().nodeSettings().getSyncHistory();
    // The store is checked too: the single row is not just the page hiding repeats.
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().text(QStringLiteral("status")), QStringLiteral("ERROR"));
    // The failure names the linked address as its peer, here the default one of linkClient.
    EXPECT_EQ(history.first().text(QStringLiteral("peer")),
              QStringLiteral("https://127.0.0.1:9443/pilot-sync"));

    fake->outcomes[QStringLiteral("syncNow")] = {true, QStringLiteral("SINCRONIZACIÓN COMPLETADA.")};
    // One success is enough to turn the state back, on the same open page and without a refresh by
    // the test.
    QCoro::waitFor(service.attempt());
    EXPECT_EQ(text("syncStateTitle"), QStringLiteral("SINCRONIZACIÓN AL DÍA"));
    EXPECT_FALSE(shown("syncStateFailure"));
    EXPECT_FALSE(shown("syncStateAdvice"));
    SyncContact::instance().reset();
}

TEST(SyncSettingsPageLabels, DirectionLabels)
{
    // The four known directions are translated. Another word is only put in capitals, so "lan"
    // becomes "LAN", and an empty one remains empty.
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("SERVER"), QStringLiteral("SERVIDOR")},
        {QStringLiteral("DOWNLOAD"), QStringLiteral("DESCARGA")},
        {QStringLiteral("UPLOAD"), QStringLiteral("CARGA")},
        {QStringLiteral("BIDIRECTIONAL"), QStringLiteral("BIDIRECCIONAL")},
        {QStringLiteral("lan"), QStringLiteral("LAN")},
        {QString(), QString()},
    };
    for (const auto &[direction, label] : cases)
        EXPECT_EQ(SyncSettingsPage::directionLabel(direction), label) << direction.toStdString();
}

TEST(SyncSettingsPageLabels, DatesAreShownInLocalTimeOrUnchangedWhenUnreadable)
{
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", "<-05>5"); // five hours behind UTC, no daylight saving
    // The C library has to read TZ again, or the conversions would go on using the zone the
    // process had before.
    tzset();
    // 14:05 UTC less five hours is 09:05 on the same day.
    EXPECT_EQ(SyncSettingsPage::prettyDate(QStringLiteral("2026-03-07T14:05:00.000Z")),
              QStringLiteral("07/03/2026 09:05"));
    // 02:30 UTC less five hours falls on the evening before, here in the previous year. The
    // seconds and their six decimals are dropped.
    EXPECT_EQ(SyncSettingsPage::prettyDate(QStringLiteral("2026-01-01T02:30:15.123456Z")),
              QStringLiteral("31/12/2025 21:30"));
    // A text that is not a date comes back as it was, so an odd value in the store still shows
    // something.
    EXPECT_EQ(SyncSettingsPage::prettyDate(QStringLiteral("ayer")), QStringLiteral("ayer"));
    EXPECT_EQ(SyncSettingsPage::prettyDate(QString()), QString());
    // A null value means that TZ was not set before, so it is removed instead of being left empty.
    if (previous.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previous);
    tzset();
}

TEST(SyncInfoLineLayout, LabelBesideTheValueFromFiveHundredTwentyPixels)
{
    SyncInfoLine line(QStringLiteral("Puerto"), false);
    line.setValue(QStringLiteral("8765"));
    // One pixel below the limit the label stands above the value; at 520 the two stand side by
    // side, so the limit itself belongs to the wide layout.
    line.resize(519, 60);
    line.show();
    // The arrangement may change only once the resize event is handled, hence the wait instead of
    // a direct check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !line.isSideBySide(); }, 5000));
    line.resize(520, 60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return line.isSideBySide(); }, 5000));
    // The value can be selected with the mouse, so that an address or a code can be copied from
    // the card.
    EXPECT_TRUE(line.valueLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

} // namespace

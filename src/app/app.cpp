#include "app.h"

#include "data/instance_lock.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "screens/chat/chat_registration.h"
#include "screens/login/login_page.h"
#include "screens/navigation_stack.h"
#include "screens/shell/shell_common.h"
#include "screens/startup/first_start_dialog.h"
#include "screens/sync/sync_registration.h"
#include "screens/workorders/work_order_notifications_source.h"
#include "services/app_startup_io.h"
#include "services/installation_setup.h"
#include "services/sync/persistent_server_service.h"
#include "widgets/icons.h"
#include "widgets/operation_notifications_button.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <cstdio>

VekaroApp::VekaroApp(QWidget *parent)
    : QWidget(parent)
    , m_navigation(new NavigationStack(this))
{
    setObjectName(QStringLiteral("vekaroApp"));
    setWindowTitle(QStringLiteral("VEKARO"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigation);
    m_navigation->push(new LoginPage);
}

namespace {

// Started without a screen (QT_QPA_PLATFORM=offscreen): a hosted master, or a
// start from a script. Nobody sees a window; everything is said on the
// terminal.
bool isHeadless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void say(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Why the start cannot go on: in a message box, or on the terminal when
// nobody sees a window.
void tellFailure(QWidget *parent, const QString &message)
{
    if (isHeadless()) {
        std::fputs((message + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
        return;
    }
    QMessageBox::critical(parent, QStringLiteral("vekaro"), message);
}

// The program's own start: on a first start the configuration file and the
// master question, then the store. False once the person has been told why
// the start ends; nothing this start made is left behind then.
bool openInstallation(QWidget *parent)
{
    InstallationSetup setup;
    try {
        setup.inspect();
    } catch (const std::exception &error) {
        tellFailure(parent, QStringLiteral("No se pudo preparar la configuración de la "
                                           "instalación: %1")
                                .arg(QString::fromUtf8(error.what())));
        return false;
    }
    QString nodeMode;
    if (isHeadless()) {
        if (setup.isFresh()) {
            nodeMode = InstallationSetup::headlessNodeMode();
            if (nodeMode != QLatin1String("SERVER") && nodeMode != QLatin1String("CLIENT")) {
                tellFailure(parent, QStringLiteral("VEKARO_NODE_MODE debe ser SERVER o CLIENT."));
                return false;
            }
        }
    } else if (setup.createsConfiguration() || setup.isFresh()) {
        FirstStartDialog dialog(setup.superAdminLogin(), setup.generatedPassword(),
                                setup.isFresh());
        if (dialog.exec() != QDialog::Accepted) {
            std::fputs("Primer inicio cancelado: no se guardó nada.\n", stderr);
            return false;
        }
        nodeMode = dialog.nodeMode();
    }
    try {
        setup.apply(nodeMode);
    } catch (const std::exception &error) {
        tellFailure(parent, QStringLiteral("No se pudo abrir la base local: %1")
                                .arg(QString::fromUtf8(error.what())));
        return false;
    }
    if (setup.createsConfiguration()) {
        say(QStringLiteral("Primer inicio: contraseña generada del SUPER ADMINISTRADOR "
                           "(usuario %1):")
                .arg(setup.superAdminLogin()));
        say(QStringLiteral("    ") + setup.generatedPassword());
        say(QStringLiteral("Guárdala ahora: no se vuelve a mostrar."));
    }
    if (nodeMode == QLatin1String("SERVER"))
        say(QStringLiteral("Esta instalación es el servidor maestro."));
    return true;
}

// A headless start says what it serves: the port and the link code on a
// master whose service runs.
void reportHeadlessNode()
{
    NodeSettingsStore node = LocalDatabase::instance().nodeSettings();
    if (!node.isServerNode()) {
        say(QStringLiteral("Esta instalación es un cliente: no ofrece el servicio de "
                           "sincronización."));
        return;
    }
    if (!PersistentServerService::instance().isRunning()) {
        say(QStringLiteral("El servicio de sincronización no arrancó."));
        return;
    }
    say(QStringLiteral("Servicio de sincronización en el puerto %1.")
            .arg(PersistentServerService::instance().port()));
    say(QStringLiteral("Código de enlace: %1").arg(node.pairingCode()));
}

} // namespace

QWidget *vekaroAppMain(const QStringList &arguments, QWidget *parent)
{
    Q_UNUSED(arguments);
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        if (!icons::loadFont()) {
            QMessageBox::critical(
                parent, QStringLiteral("vekaro"),
                QStringLiteral("No se encontró la fuente de iconos %1. Instala el "
                               "paquete fonts-material-design-icons-iconfont.")
                    .arg(icons::fontPath()));
            return nullptr;
        }
        theme::apply(*application);
        // The toolkit's own Spanish texts for its standard dialogs and menus.
        auto *translator = new QTranslator(application);
        if (translator->load(QLocale(QLocale::Spanish, QLocale::Colombia), QStringLiteral("qtbase"),
                             QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            application->installTranslator(translator);
        else
            delete translator;
    }
    OperationNotificationsSource::setDefaultSource(
        std::make_shared<WorkOrderNotificationsSource>());
    shellCommon::registerNotificationsButton([](const AppUser &user, QWidget *parent) -> QWidget * {
        return new OperationNotificationsButton(user, nullptr, parent);
    });

    // A second start on the same data folder ends here, before the store opens.
    if (!InstanceLock::holdForProcess(LocalDatabase::dataDirectory())) {
        QMessageBox::warning(parent, QStringLiteral("vekaro"), InstanceLock::alreadyOpenMessage());
        return nullptr;
    }
    registerSyncScreensAndServices();
    registerChatScreensAndServices();
    QCoro::waitFor(configurePlatformBeforeDatabase());
    // A host (or a test) that opened the store itself has set it up already.
    const bool ownStart = !LocalDatabase::instance().isOpen();
    if (ownStart && !openInstallation(parent))
        return nullptr;
    QCoro::waitFor(configurePlatformAfterDatabase());
    if (ownStart && isHeadless())
        reportHeadlessNode();

    auto *root = new VekaroApp(parent);
    // Runs once the event loop turns, after the host has shown the root view.
    QTimer::singleShot(0, root, [] { startPlatformBackgroundServices(); });
    return root;
}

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
#include "sync/master/persistent_server_service.h"
#include "widgets/icons.h"
#include "widgets/operation_notifications_button.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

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

// Why the start cannot go on: always on the terminal, and in a message box
// too when there is a screen.
void tellFailure(QWidget *parent, const QString &message,
                 QMessageBox::Icon icon = QMessageBox::Critical)
{
    std::fputs((message + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    if (isHeadless())
        return;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("vekaro"), message, QMessageBox::Ok, parent);
    // The sign comes from the icon font, as every icon of the program.
    box.setIconPixmap(icons::pixmap(icon == QMessageBox::Warning ? QStringLiteral("warning")
                                                                 : QStringLiteral("error"),
                                    48, theme::error, box.devicePixelRatioF()));
    box.exec();
}

// The master question's answer given by whoever started the program
// (scripts/serve-master, or a headless start): VEKARO_NODE_MODE, when set.
bool nodeModeGiven()
{
    return !qEnvironmentVariable("VEKARO_NODE_MODE").trimmed().isEmpty();
}

// Whether the master's systemd unit (vekaro-master.service, of the system or
// of this user) runs on this machine. False where systemctl is missing.
bool masterServiceRunsHere()
{
    const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (systemctl.isEmpty())
        return false;
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("is-active"), QStringLiteral("--quiet"),
                      QStringLiteral("vekaro-master.service")},
          QStringList{QStringLiteral("--user"), QStringLiteral("is-active"),
                      QStringLiteral("--quiet"), QStringLiteral("vekaro-master.service")}}) {
        QProcess check;
        check.start(systemctl, arguments);
        if (check.waitForFinished(3000) && check.exitStatus() == QProcess::NormalExit &&
            check.exitCode() == 0)
            return true;
        if (check.state() != QProcess::NotRunning) {
            check.kill();
            check.waitForFinished(1000);
        }
    }
    return false;
}

// Whether the store in `dataDirectory` is a master's (read without writing:
// the program that holds it goes on).
bool isMasterStore(const QString &dataDirectory)
{
    const QString path = QDir(dataDirectory).filePath(QStringLiteral("vekaro.db"));
    if (!QFileInfo(path).isFile())
        return false;
    sqlite3 *store = nullptr;
    bool master = false;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &store, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(store, 2000);
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(store, "SELECT value FROM app_settings WHERE key = 'node_mode'", -1,
                               &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
            master = value && std::strcmp(value, "SERVER") == 0;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(store);
    return master;
}

// A second start on a data folder another program holds. When that program
// is the master (its service, or serve-master with or without its window),
// it says so and offers the ways on; never only "already open". The window
// offers its button; a terminal gets the commands a person types there.
QString alreadyOpenText(const QString &dataDirectory, bool window)
{
    QString text = InstanceLock::alreadyOpenMessage();
    if (!isMasterStore(dataDirectory))
        return text;
    const QString folder = QDir::toNativeSeparators(dataDirectory);
    if (window) {
        text += QStringLiteral(
            "\n\nEl servidor maestro de Vekaro corre en este equipo sobre esta carpeta de datos "
            "(%1), como servicio o con serve-master. Para trabajar en este equipo:\n"
            "• En la ventana del maestro: detén el servicio (systemctl stop vekaro-master, o "
            "systemctl --user stop vekaro-master) e inícialo con serve-master "
            "(vekaro-serve-master) desde tu sesión con pantalla: sirve y muestra su ventana a la "
            "vez.\n"
            "• Como un portátil más: abre Vekaro sobre otra carpeta de datos (VEKARO_DATA_DIR, o "
            "ABRIR COMO CLIENTE), responde NO y vincúlala al maestro en el engranaje con "
            "https://localhost:8443/pilot-sync (o la dirección que muestra serve-master) y su "
            "código de enlace.")
                    .arg(folder);
        return text;
    }
    text += QStringLiteral(
        "\n\nEl servidor maestro de Vekaro corre en este equipo sobre esta carpeta de datos (%1), "
        "como servicio o con serve-master. Para trabajar en este equipo:\n"
        "• Para ver la ventana del maestro: detén el maestro (el servicio del paquete, como root: "
        "systemctl stop vekaro-master; serve-master en una terminal: Ctrl-C) e inícialo con "
        "serve-master desde tu sesión con pantalla: sirve y muestra su ventana a la vez.\n"
        "• Como un portátil más: abre Vekaro en tu sesión con pantalla sobre otra carpeta de "
        "datos, por ejemplo:\n"
        "    VEKARO_DATA_DIR=~/vekaro-cliente vekaro\n"
        "  responde NO y vincúlala al maestro en el engranaje con "
        "https://localhost:8443/pilot-sync (o la dirección que muestra serve-master) y su "
        "código de enlace.")
                .arg(folder);
    return text;
}

// The folder of the client window that joins a master served on this machine.
QString clientFolderBeside(const QString &dataDirectory)
{
    return QDir(dataDirectory).absolutePath() + QStringLiteral("-cliente");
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
    // Whether nodeMode is an answer (of the person, or given in
    // VEKARO_NODE_MODE) rather than a headless start's default.
    bool answered = false;
    // The master question is answered by VEKARO_NODE_MODE on a headless start
    // and whenever it is given; the dialog still shows a new password.
    if (setup.isFresh() && (isHeadless() || nodeModeGiven())) {
        nodeMode = InstallationSetup::headlessNodeMode();
        answered = nodeModeGiven();
        if (nodeMode != QLatin1String("SERVER") && nodeMode != QLatin1String("CLIENT")) {
            tellFailure(parent, QStringLiteral("VEKARO_NODE_MODE debe ser SERVER o CLIENT."));
            return false;
        }
    }
    // Asked once: a NO is remembered until the installation links.
    const bool ask = setup.asksMasterQuestion() && nodeMode.isEmpty();
    if (!isHeadless() && (setup.createsConfiguration() || ask)) {
        FirstStartDialog dialog(setup.superAdminLogin(), setup.generatedPassword(), ask);
        dialog.preselectMaster(setup.masterPreselected());
        if (ask && masterServiceRunsHere())
            dialog.tellMasterServiceRuns();
        if (dialog.exec() != QDialog::Accepted) {
            std::fputs("Primer inicio cancelado: no se guardó nada.\n", stderr);
            return false;
        }
        if (ask) {
            nodeMode = dialog.nodeMode();
            answered = true;
        }
    }
    try {
        setup.apply(nodeMode, answered);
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

// A headless start, or one whose node mode was given, says on the terminal
// what it serves: the port and the link code on a master whose service runs.
void reportNode()
{
    NodeSettingsStore node = LocalDatabase::instance().nodeSettings();
    if (!node.isServerNode()) {
        say(QStringLiteral("Esta instalación es un cliente: no ofrece el servicio de "
                           "sincronización."));
        return;
    }
    if (!PersistentServerService::instance().isRunning()) {
        const QString failure = serverStartFailure();
        say(failure.isEmpty() ? QStringLiteral("El servicio de sincronización no arrancó.")
                              : QStringLiteral("El servicio de sincronización no arrancó: %1")
                                    .arg(failure));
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
            tellFailure(parent, QStringLiteral("No se encontró la fuente de iconos %1. Instala el "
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
    // It says so on the terminal at once (a script that started the program
    // reads it there), then on the screen when there is one.
    if (!InstanceLock::holdForProcess(LocalDatabase::dataDirectory())) {
        const QString dataDirectory = LocalDatabase::dataDirectory();
        std::fputs((alreadyOpenText(dataDirectory, false) + QLatin1Char('\n'))
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        std::fflush(stderr);
        if (!isHeadless()) {
            const QString text = alreadyOpenText(dataDirectory, true);
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("vekaro"), text, QMessageBox::Close,
                            parent);
            box.setIconPixmap(icons::pixmap(QStringLiteral("warning"), 48, theme::error,
                                            box.devicePixelRatioF()));
            QPushButton *asClient = nullptr;
            if (text != InstanceLock::alreadyOpenMessage()) {
                asClient = box.addButton(QStringLiteral("ABRIR COMO CLIENTE"),
                                         QMessageBox::AcceptRole);
                asClient->setObjectName(QStringLiteral("openAsClientButton"));
            }
            box.exec();
            if (asClient && box.clickedButton() == asClient) {
                // The same program on a folder of its own, which the person
                // links to the master from the gear.
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("VEKARO_DATA_DIR"), clientFolderBeside(dataDirectory));
                env.insert(QStringLiteral("VEKARO_NODE_MODE"), QStringLiteral("CLIENT"));
                QProcess client;
                client.setProgram(QCoreApplication::applicationFilePath());
                client.setProcessEnvironment(env);
                if (!client.startDetached())
                    tellFailure(parent, QStringLiteral("No se pudo abrir Vekaro como cliente."));
            }
        }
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
    if (ownStart && (isHeadless() || nodeModeGiven())) {
        reportNode();
    } else if (ownStart && !serverStartFailure().isEmpty()) {
        // A master whose service could not start says why; the program goes on.
        tellFailure(parent,
                    QStringLiteral("El servicio de sincronización no arrancó: %1")
                        .arg(serverStartFailure()),
                    QMessageBox::Warning);
    }

    auto *root = new VekaroApp(parent);
    // Runs once the event loop turns, after the host has shown the root view.
    QTimer::singleShot(0, root, [] { startPlatformBackgroundServices(); });
    return root;
}

void vekaroAppShutdown()
{
    LocalDatabase &db = LocalDatabase::instance();
    if (!db.isOpen())
        return;
    try {
        // As the sync settings page stops it: the service's threads end and the
        // history says the service stopped.
        PersistentServerService &server = PersistentServerService::instance();
        if (server.isRunning())
            server.stop();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "El servicio de sincronización no se detuvo bien: %s\n",
                     error.what());
    }
    try {
        // Everything in the write-ahead log goes into vekaro.db, so that the
        // file alone holds the data once the program has ended (a copy of the
        // folder, a backup).
        db.db().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "No se pudo consolidar la base local: %s\n", error.what());
    }
    db.db().close();
}

bool vekaroCopyStore(const QString &from, const QString &to, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (!QFileInfo(from).isFile())
        return fail(QStringLiteral("No existe la base %1.").arg(from));
    if (QFileInfo::exists(to))
        return fail(QStringLiteral("Ya existe %1: no se sobrescribe.").arg(to));
    const QString partial = to + QStringLiteral(".parcial");
    QFile::remove(partial);
    sqlite3 *source = nullptr;
    sqlite3 *target = nullptr;
    QString failure;
    if (sqlite3_open_v2(QFile::encodeName(from).constData(), &source, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        failure = QStringLiteral("No se pudo abrir la base %1: %2")
                      .arg(from, QString::fromUtf8(sqlite3_errmsg(source)));
    } else if (sqlite3_open_v2(QFile::encodeName(partial).constData(), &target,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        failure = QStringLiteral("No se pudo crear %1: %2")
                      .arg(partial, QString::fromUtf8(sqlite3_errmsg(target)));
    } else {
        QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A master that writes meanwhile holds its lock for a moment only.
        sqlite3_busy_timeout(source, 10000);
        sqlite3_backup *backup = sqlite3_backup_init(target, "main", source, "main");
        if (!backup) {
            failure = QStringLiteral("No se pudo copiar la base %1: %2")
                          .arg(from, QString::fromUtf8(sqlite3_errmsg(target)));
        } else {
            int step = SQLITE_OK;
            do {
                step = sqlite3_backup_step(backup, -1);
                if (step == SQLITE_BUSY || step == SQLITE_LOCKED)
                    sqlite3_sleep(50);
            } while (step == SQLITE_OK || step == SQLITE_BUSY || step == SQLITE_LOCKED);
            sqlite3_backup_finish(backup);
            if (step != SQLITE_DONE)
                failure = QStringLiteral("No se pudo copiar la base %1: %2")
                              .arg(from, QString::fromUtf8(sqlite3_errstr(step)));
        }
    }
    // The copy stands alone in its file: no write-ahead log beside it.
    if (failure.isEmpty() && target &&
        sqlite3_exec(target, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr) != SQLITE_OK)
        failure = QStringLiteral("No se pudo cerrar la copia %1.").arg(partial);
    sqlite3_close(target);
    sqlite3_close(source);
    if (failure.isEmpty() && !QFile::rename(partial, to))
        failure = QStringLiteral("No se pudo escribir %1.").arg(to);
    if (!failure.isEmpty()) {
        QFile::remove(partial);
        return fail(failure);
    }
    return true;
}

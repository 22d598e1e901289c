#include "app.h"
#include "host_services.h"
#include "windows_host.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#ifndef VEKARO_VERSION
#define VEKARO_VERSION "0.0.0"
#endif

namespace {

const char kHelp[] =
    "Uso: vekaro [--help | --version]\n"
    "\n"
    "Vekaro: mantenimiento en campo sin conexión, con sincronización con el servidor\n"
    "maestro. Sin opciones abre la ventana del programa (necesita una pantalla).\n"
    "\n"
    "  -h, --help      muestra esta ayuda y termina\n"
    "  -v, --version   muestra la versión y termina\n"
    "\n"
    "Variables de entorno:\n"
    "  VEKARO_DATA_DIR             la carpeta de datos (por omisión ~/Documents/Vekaro)\n"
    "  VEKARO_INSTALLATION_CONFIG  la configuración de esta instalación (por omisión\n"
    "                              ~/.config/vekaro/installation.ini)\n"
    "  VEKARO_NODE_MODE            SERVER o CLIENT: responde la pregunta del servidor\n"
    "                              maestro en una instalación nueva\n"
    "  QT_QPA_PLATFORM=offscreen   modo sin pantalla: el programa no muestra ventana\n"
    "\n"
    "  --copy-store BASE COPIA   copia la base BASE en el archivo nuevo COPIA con la\n"
    "                            copia en línea de SQLite (también mientras otro\n"
    "                            programa la usa) y termina; serve-master --backup\n"
    "                            la usa\n"
    "\n"
    "Servidor maestro: serve-master (vekaro-serve-master en el paquete vekaro-master)\n"
    "sirve esta instalación tras nginx con TLS, con o sin pantalla;\n"
    "vekaro-serve-master --help lista sus opciones.\n";

const char kNoScreen[] =
    "Vekaro necesita una pantalla y este equipo no tiene ninguna (no hay DISPLAY ni\n"
    "WAYLAND_DISPLAY, por ejemplo en una sesión SSH).\n"
    "Para servir como servidor maestro sin pantalla usa serve-master\n"
    "(vekaro-serve-master en el paquete vekaro-master), que inicia el programa en el\n"
    "modo sin pantalla; o inicia el programa tú mismo en ese modo:\n"
    "  QT_QPA_PLATFORM=offscreen vekaro\n"
    "vekaro --help dice más.\n";

// The options the program answers itself, before anything else happens: no
// configuration, store or window is touched. -1: none of them (the start goes
// on); otherwise the exit status.
int answerCommandLine(int argc, char *argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], "--copy-store") == 0) {
        if (argc != 4) {
            std::fputs("Uso: vekaro --copy-store BASE COPIA\n", stderr);
            return 2;
        }
#ifdef Q_OS_UNIX
        ::umask(077);
#endif
        QString error;
        if (!vekaroCopyStore(QFile::decodeName(argv[2]), QFile::decodeName(argv[3]), &error)) {
            std::fputs((error + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
            return 1;
        }
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-v") == 0) {
            std::fputs("vekaro " VEKARO_VERSION "\n", stdout);
            return 0;
        }
    }
    return -1;
}

// Whether the program has somewhere to show its window: a platform chosen
// (QT_QPA_PLATFORM or -platform, offscreen included) or a display server to
// reach. Qt alone would abort with its own English text.
bool hasScreen(int argc, char *argv[])
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS) && !defined(Q_OS_ANDROID)
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return true;
#endif
}

} // namespace

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int g_signalSockets[2] = {-1, -1};
bool g_stopRequested = false;
bool g_inMainLoop = false;

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[1], &byte, 1);
}

// Ctrl-C, a TERM (from the script or the service manager that started the
// program) or a HUP (its terminal closed) ends it as closing its window does:
// every event loop returns and the program finishes normally. During the start
// a signal closes the dialog that waits for an answer (a first start is then
// cancelled) and the program ends as soon as the start is over.
void stopOnSignals(QApplication &application)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalSockets) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalSockets[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_signalSockets[0], &byte, 1);
        g_stopRequested = true;
        if (g_inMainLoop) {
            QCoreApplication::exit(0);
            return;
        }
        if (QWidget *dialog = QApplication::activeModalWidget())
            dialog->close();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

// Says once, on the terminal, that the window is on the screen (a master run
// by scripts/serve-master shows its window beside its service).
class ShownReporter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose) {
            auto *window = qobject_cast<QWindow *>(watched);
            if (window && window->isExposed()) {
                std::fputs("Ventana del programa abierta.\n", stdout);
                std::fflush(stdout);
                watched->removeEventFilter(this);
                deleteLater();
            }
        }
        return false;
    }
};

} // namespace
#endif

// The program a user starts: prepares the process, registers the platform
// services, creates the main window "vekaro" at (10, 10), 1280 × 720 logical
// pixels (Qt scales them for the screen), starts the application with the
// command-line arguments (without the program name) and runs the event loop.
// --help and --version are answered first, and a start without a screen ends
// with status 2 saying what to use instead, both before anything is touched.
int main(int argc, char *argv[])
{
    if (const int answered = answerCommandLine(argc, argv); answered >= 0)
        return answered;
    if (!hasScreen(argc, argv)) {
        std::fputs(kNoScreen, stderr);
        return 2;
    }
#ifdef Q_OS_UNIX
    // The data folder, the store and the archive are this user's alone.
    ::umask(077);
#endif
    windowsHost::prepareProcess();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vekaro"));
    QApplication::setApplicationVersion(QStringLiteral(VEKARO_VERSION));

    registerHostServices();
#ifdef Q_OS_UNIX
    stopOnSignals(application);
#endif

    QPointer<QMainWindow> window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("vekaro"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vekaro/vekaro.png")));
    window->setGeometry(10, 10, 1280, 720);

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    // On failure the start has said why (on the terminal, and on the screen
    // when there is one).
    QWidget *root = vekaroAppMain(arguments, window);
    if (!root) {
        delete window.data();
        vekaroAppShutdown();
        return 1;
    }
    window->setCentralWidget(root);
    windowsHost::followSystemTheme(window);
    // Shown only once the root view exists, so the window never appears empty.
#ifdef Q_OS_UNIX
    const QString platform = QGuiApplication::platformName();
    if (!g_stopRequested && platform != QLatin1String("offscreen") &&
        platform != QLatin1String("minimal")) {
        window->winId();
        if (QWindow *handle = window->windowHandle())
            handle->installEventFilter(new ShownReporter(handle));
    }
#endif
    window->show();
#ifdef Q_OS_UNIX
    g_inMainLoop = true;
    const int code = g_stopRequested ? 0 : application.exec();
    g_inMainLoop = false;
#else
    const int code = application.exec();
#endif
    // Closing the window deleted it; a signal leaves it to be deleted here.
    delete window.data();
    vekaroAppShutdown();
    windowsHost::finishProcess();
    return code;
}

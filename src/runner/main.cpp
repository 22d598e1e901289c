#include "app.h"
#include "host_services.h"
#include "windows_host.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QWindow>

#include <cstdio>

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
int main(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    // The data folder, the store and the archive are this user's alone.
    ::umask(077);
#endif
    windowsHost::prepareProcess();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vekaro"));
    QApplication::setApplicationVersion(QStringLiteral("0.0.16+2090"));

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

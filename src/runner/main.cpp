#include "app.h"
#include "host_services.h"
#include "windows_host.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalSockets[2] = {-1, -1};
bool g_stopRequested = false;

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[1], &byte, 1);
}

// Ctrl-C, or a TERM from the script that started the program, ends it as
// closing its window does: the event loop returns and the program finishes
// normally. A signal that arrives before the event loop runs ends the program
// as soon as the start is over.
void stopOnSignals(QApplication &application)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalSockets) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalSockets[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_signalSockets[0], &byte, 1);
        g_stopRequested = true;
        QApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace
#endif

// The program a user starts: prepares the process, registers the platform
// services, creates the main window "vekaro" at (10, 10), 1280 × 720 logical
// pixels (Qt scales them for the screen), starts the application with the
// command-line arguments (without the program name) and runs the event loop.
int main(int argc, char *argv[])
{
    windowsHost::prepareProcess();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vekaro"));
    QApplication::setApplicationVersion(QStringLiteral("0.0.16+2090"));

    registerHostServices();
#ifdef Q_OS_UNIX
    stopOnSignals(application);
#endif

    auto *window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("vekaro"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vekaro/vekaro.png")));
    window->setGeometry(10, 10, 1280, 720);

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    QWidget *root = vekaroAppMain(arguments, window);
    if (!root) {
        std::fputs("No se pudo crear la vista principal.\n", stderr);
        delete window;
        return 1;
    }
    window->setCentralWidget(root);
    windowsHost::followSystemTheme(window);
    // Shown only once the root view exists, so the window never appears empty.
    window->show();
#ifdef Q_OS_UNIX
    const int code = g_stopRequested ? 0 : application.exec();
#else
    const int code = application.exec();
#endif
    windowsHost::finishProcess();
    return code;
}

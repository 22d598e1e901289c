#include "app.h"
#include "host_services.h"
#include "windows_host.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>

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

    auto *window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("vekaro"));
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
    const int code = application.exec();
    windowsHost::finishProcess();
    return code;
}

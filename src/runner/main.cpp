#include "app.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vekaro"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("vekaro"));
    window.setGeometry(10, 10, 1280, 720);

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    QWidget *root = vekaroAppMain(arguments, &window);
    if (!root)
        return 1;
    window.setCentralWidget(root);
    window.show();
    return application.exec();
}

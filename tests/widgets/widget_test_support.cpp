/*
 * Gives widget tests a shared theme, screenshots, key input and ways to run the event loop. The
 * theme is applied on the first call only, and whenModalShown does its work later, from a timer.
 */
#include "widget_test_support.h"

#include "widgets/theme.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

void useAppTheme()
{
    static bool applied = false;
    if (applied)
        return;
    applied = true;
    theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
}

void saveShot(QWidget *widget, const QString &name)
{
    QDir().mkpath(QStringLiteral("/tmp/vekaro-shots"));
    widget->grab().save(QStringLiteral("/tmp/vekaro-shots/%1.png").arg(name));
}

// Call this before the blocking call, whose own event loop then fires the timer.
void whenModalShown(std::function<void(QWidget *)> action)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    int *attempts = new int(0);
    QObject::connect(timer, &QTimer::timeout, [timer, attempts, action] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            timer->stop();
            // The running lambda belongs to this timer's connection, so deletion waits for the
            // event loop.
            timer->deleteLater();
            delete attempts;
            action(modal);
            return;
        }
        // Gives up without running the action on the 2001st miss, about ten seconds at 5 ms.
        if (++(*attempts) > 2000) {
            timer->stop();
            timer->deleteLater();
            delete attempts;
        }
    });
    timer->start();
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        const auto key = Qt::Key(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Press, widget, key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, key, QString(c), Qt::NoModifier);
    }
}

#pragma once

// The HSE store's branch, order, driver and programmed vehicle, with the
// section's pages driven headless: a counted sync side, open dialogs found by
// name, snack bars read back.

#include "support/hse_page_fixture.h"

#include "widgets/snack_bar.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

class PreoperationalPageTest : public HsePageTest
{
protected:
    void TearDown() override
    {
        closeDialogs();
        settle();
        HsePageTest::TearDown();
    }

    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    static bool dialogShown(const QString &name)
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == name && w->isVisible())
                return true;
        }
        return false;
    }

    static void closeDialogs()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
                dialog->reject();
        }
    }

    // The message of the snack bar over `window`, empty when none is shown.
    static QString snack(QWidget *window)
    {
        for (SnackBar *bar : window->window()->findChildren<SnackBar *>()) {
            if (bar->isVisible())
                return bar->message();
        }
        return QString();
    }

    static void click(QAbstractButton *button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Answers every checklist item of the editor: good ones, except `issues`.
    template <typename Editor>
    static void answerAll(Editor *editor, const QMap<QString, QString> &issues = {},
                          const QString &skip = QString())
    {
        for (const VehiclePreoperationalItem &item : vehiclePreoperationalItemsByKey().items()) {
            QComboBox *box = editor->answerBox(item.key);
            ASSERT_NE(box, nullptr) << item.key.toStdString();
            if (item.key == skip) {
                box->setCurrentIndex(-1);
                continue;
            }
            const QString code =
                issues.value(item.key, item.yesNo ? QStringLiteral("SI") : QStringLiteral("B"));
            box->setCurrentIndex(box->findData(code));
        }
    }

    void associate(const QString &vehicle)
    {
        const std::optional<AppUser> before = store().currentUser();
        signInSuperAdmin();
        hse().associateAssetPreoperational(vehicle);
        store().setCurrentUser(before);
    }

};

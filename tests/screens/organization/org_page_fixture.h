#pragma once

// Pages of the organisation over a seeded store, hosted in a navigation stack
// inside a window, with a scripted sync client and helpers to drive dialogs.

#include "screens/screen_fixture.h"

#include "screens/navigation_stack.h"
#include "support/fake_sync_client.h"
#include "sync/client/sync_client_link.h"
#include "widgets/critical_confirmation_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>

class OrgPageTest : public ScreenTest
{
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        static bool themed = false;
        if (!themed) {
            theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
            themed = true;
        }
        auto fake = std::make_unique<FakeSyncClient>();
        m_fake = fake.get();
        syncClient::registerLink(std::move(fake));
        asSuperAdmin();
    }

    void TearDown() override
    {
        m_stack.reset();
        flush();
        syncClient::registerLink(nullptr);
        ScreenTest::TearDown();
    }

    // Shows `page` as the only page of a window of the given size.
    template <typename Page>
    Page *host(Page *page, QSize size = QSize(1280, 720))
    {
        asSuperAdmin();
        m_stack = std::make_unique<NavigationStack>();
        m_stack->resize(size);
        m_stack->push(page);
        m_stack->show();
        flush();
        return page;
    }

    void resizeWindow(QSize size)
    {
        m_stack->resize(size);
        flush();
    }

    // The visible dialog of that object name, or nullptr.
    template <typename T = QDialog>
    T *dialog(const QString &name) const
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == name && widget->isVisible())
                return qobject_cast<T *>(widget);
        }
        return nullptr;
    }

    template <typename T>
    static T *in(QWidget *parent, const QString &name)
    {
        return parent ? parent->findChild<T *>(name) : nullptr;
    }

    static void click(QAbstractButton *button)
    {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        flush();
    }

    // Types into a field key by key, accents included.
    static void type(QLineEdit *edit, const QString &text)
    {
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        for (const QChar c : text) {
            const auto key = Qt::Key(c.toUpper().unicode());
            QTest::sendKeyEvent(QTest::Press, edit, key, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, edit, key, QString(c), Qt::NoModifier);
        }
    }

    static void fill(QWidget *dialog, const QList<std::pair<QString, QString>> &fields)
    {
        for (const auto &[name, text] : fields) {
            auto *edit = dialog->findChild<QLineEdit *>(name);
            ASSERT_NE(edit, nullptr) << name.toStdString();
            edit->clear();
            type(edit, text);
        }
    }

    // Triggers the menu entry `action` of the card's menu button.
    static void chooseFromMenu(QWidget *card, const QString &menuButton, const QString &action)
    {
        auto *button = in<QToolButton>(card, menuButton);
        ASSERT_NE(button, nullptr);
        QAction *entry = button->menu()->findChild<QAction *>(action);
        ASSERT_NE(entry, nullptr) << action.toStdString();
        entry->trigger();
        flush();
    }

    // Runs `action` on the next modal window shown (the critical confirmation
    // blocks its caller, so the test answers it from the event loop).
    static void whenModalShown(std::function<void(QWidget *)> action)
    {
        whenModalShownOf(action, [](QWidget *modal) {
            return qobject_cast<CriticalConfirmationDialog *>(modal) != nullptr;
        });
    }

    // Runs `action` on the next modal window shown that `accepts`.
    static void whenModalShownOf(std::function<void(QWidget *)> action,
                                 std::function<bool(QWidget *)> accepts)
    {
        auto *timer = new QTimer;
        timer->setInterval(5);
        auto attempts = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [timer, attempts, action, accepts] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal->isVisible() && accepts(modal)) {
                timer->stop();
                timer->deleteLater();
                action(modal);
                return;
            }
            if (++(*attempts) > 2000) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    }

    // Answers the next critical confirmation: confirmed with the phrase and
    // the test password, or cancelled.
    void answerCriticalConfirmation(const QString &phrase, bool confirm = true)
    {
        whenModalShown([phrase, confirm](QWidget *modal) {
            if (!confirm) {
                QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("criticalConfirmationCancel")),
                                  Qt::LeftButton);
                return;
            }
            type(modal->findChild<QLineEdit *>(QStringLiteral("criticalConfirmationPhrase")), phrase);
            type(modal->findChild<QLineEdit *>(QStringLiteral("criticalConfirmationPassword")),
                 kTestSuperAdminPassword);
            QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("criticalConfirmationAction")),
                              Qt::LeftButton);
        });
    }

    // The message of the snack bar shown over the window, or an empty text.
    QString snack() const
    {
        for (QWidget *widget : QApplication::allWidgets()) {
            if (auto *bar = qobject_cast<SnackBar *>(widget); bar && bar->isVisible())
                return bar->message();
        }
        return QString();
    }

    QVariant value(const QString &sqlText, const QVariantList &args = {})
    {
        return sql().scalar(sqlText, args);
    }

    FakeSyncClient *m_fake = nullptr;
    std::unique_ptr<NavigationStack> m_stack;
};

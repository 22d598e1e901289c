#pragma once

// The fixture of the page-geometry tests: a realistic store with long texts,
// the shells of each kind of user, laid out at four window sizes and walked
// with geometryCheck.

#include "geometry_check.h"
#include "screen_fixture.h"

#include "screens/login/user_routing.h"
#include "screens/shell/admin_shell.h"
#include "screens/shell/shell_base.h"
#include "screens/shell/super_admin_shell.h"
#include "screens/shell/worker_shell.h"
#include "support/realistic_store.h"
#include "widgets/navigation_drawer.h"
#include "widgets/theme.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QSet>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

// While it lives, every dialog that opens is handed to `walk` once it is up
// (inside its own event loop when it was opened with exec()) and then
// closed as cancelled; a menu that opens is closed at once and its actions kept.
class DialogCatcher : public QObject
{
public:
    explicit DialogCatcher(std::function<void(QDialog *)> walk)
        : m_walk(std::move(walk))
    {
        qApp->installEventFilter(this);
    }
    ~DialogCatcher() override { qApp->removeEventFilter(this); }

    int caught() const { return m_caught; }
    // The actions of the menus closed since the last call.
    QList<QPointer<QAction>> takeMenuActions() { return std::exchange(m_actions, {}); }
    // What the menus shown since the last call draw in another look than the
    // theme's, told under `page`.
    void setPage(const QString &page) { m_page = page; }
    QStringList takeMenuFaults() { return std::exchange(m_menuFaults, {}); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (!widget->isWindow())
            return false;
        if (auto *menu = qobject_cast<QMenu *>(widget)) {
            m_menuFaults += geometryCheck::menuFaults(menu, m_page);
            for (QAction *action : menu->actions()) {
                if (!action->isSeparator() && action->isEnabled() && !action->menu())
                    m_actions.append(action);
            }
            QTimer::singleShot(0, menu, [menu] { menu->close(); });
            return false;
        }
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (!dialog)
            return false;
        QPointer<QDialog> guard(dialog);
        QTimer::singleShot(0, dialog, [this, guard] {
            if (!guard || !guard->isVisible())
                return;
            // One opened by the walk of another is closed unwalked.
            if (m_busy) {
                guard->done(QDialog::Rejected);
                return;
            }
            m_busy = true;
            ++m_caught;
            m_walk(guard);
            m_busy = false;
            // done() closes even a dialog that refuses reject() (one that only
            // its own cancel button closes).
            if (guard)
                guard->done(QDialog::Rejected);
        });
        return false;
    }

private:
    std::function<void(QDialog *)> m_walk;
    QList<QPointer<QAction>> m_actions;
    QString m_page;
    QStringList m_menuFaults;
    int m_caught = 0;
    bool m_busy = false;
};

// The realistic store seeded once per suite and copied for each test, the
// four window sizes, and the walks over a shell or a single page.
class GeometryFixture : public ScreenTest
{
protected:
    static inline const QList<QSize> kSizes = {QSize(1280, 720), QSize(1920, 1080),
                                               QSize(1080, 1920), QSize(520, 900)};
    // The widths at which the shells change their layout (drawer or rail,
    // bottom bar), and a small office laptop's window (960 wide, 720 high):
    // the shells' pages are walked there too (their dialogs only at the four
    // sizes).
    static inline const QList<QSize> kBreakpointSizes = {QSize(600, 900), QSize(700, 900),
                                                         QSize(920, 1000), QSize(960, 720)};
    // The laptops' heights the sizes above leave out, where the rails and
    // the programme's card tables are judged.
    static inline const QList<QSize> kLaptopSizes = {QSize(960, 800), QSize(1366, 768)};
    // The widths laptops and desktops have, where tables are judged.
    static inline const QList<QSize> kTableSizes = {QSize(520, 900), QSize(700, 900), QSize(960, 800),
                                                    QSize(1366, 768), QSize(1920, 1080)};

    // The users whose shells are walked: the super administrator, the section
    // administrator, and one person of each access level.
    static inline const QStringList kShellUsers = {
        QStringLiteral("SUPER_ADMIN"), QStringLiteral("SECTION_ADMIN"),
        QStringLiteral("LEVEL_1"),     QStringLiteral("LEVEL_1A"),
        QStringLiteral("LEVEL_1AA"),   QStringLiteral("LEVEL_1B"),
        QStringLiteral("LEVEL_1BB"),   QStringLiteral("LEVEL_2A"),
        QStringLiteral("LEVEL_2AA")};

    static inline QTemporaryDir *seededFolder = nullptr;
    static inline RealisticStore seeded;

    static void SetUpTestSuite()
    {
        useTestInstallationConfig();
        seededFolder = new QTemporaryDir;
        seeded = RealisticStore::seedTemplate(seededFolder->path());
    }

    static void TearDownTestSuite()
    {
        delete seededFolder;
        seededFolder = nullptr;
    }

    void SetUp() override
    {
        ScreenTest::SetUp();
        RealisticStore::openCopy(seededFolder->path(), dataDir());
        geometryCheck::setRules(geometryCheck::AllRules);
        store().nodeSettings().setNodeMode(QStringLiteral("SERVER"));
        // The application's look, as the other page tests that judge it apply it.
        static bool themed = false;
        if (!themed) {
            theme::apply(*qApp);
            themed = true;
        }
    }

    void TearDown() override
    {
        geometryCheck::setRules(geometryCheck::AllRules);
        delete m_stack;
        flush();
        ScreenTest::TearDown();
    }

    AppUser shellUser(const QString &who)
    {
        if (who == QLatin1String("SUPER_ADMIN")) {
            asSuperAdmin();
            return *store().currentUser();
        }
        const QString id =
            who == QLatin1String("SECTION_ADMIN") ? seeded.sectionAdminId : seeded.userOfLevel(who);
        AppUser user = userById(id);
        store().setCurrentUser(user);
        return user;
    }

    // The shell's destination labels and a way to select one by index.
    static QStringList labelsOf(QWidget *shell)
    {
        if (auto *admin = qobject_cast<AdminShell *>(shell))
            return admin->destinationLabels();
        if (auto *worker = qobject_cast<WorkerShell *>(shell))
            return worker->destinationLabels();
        if (auto *super = qobject_cast<SuperAdminShell *>(shell))
            return super->destinationLabels();
        return {};
    }

    static void select(QWidget *shell, int index)
    {
        QMetaObject::invokeMethod(shell, "select", Q_ARG(int, index));
    }

    // Runs the event loop until every shown widget stays where it was and the
    // reads pages started on workers have come back.
    void settle()
    {
        if (m_stack)
            geometryCheck::settle(m_stack);
    }

    // A page whose least size is larger than the window holds the window
    // larger than asked: what does not fit lies outside the screen. (The
    // window a page before held is first asked for the size again.)
    QStringList windowSizeFaults(const QString &page, QSize size)
    {
        if (m_stack->size() != size) {
            m_stack->resize(size);
            settle();
        }
        if (m_stack->size() == size)
            return {};
        return {QStringLiteral("%1 %2x%3 window: the page holds it at %4x%5")
                    .arg(page)
                    .arg(size.width())
                    .arg(size.height())
                    .arg(m_stack->width())
                    .arg(m_stack->height())};
    }

    // Walks the destinations of the user's shell whose labels are in `only`
    // (every one when empty) at every size (or at `sizes`, then without the
    // dialogs); the faults found.
    QStringList walkShell(const QString &who, const QStringList &only = {}, const QList<QSize> &sizes = {})
    {
        const AppUser user = shellUser(who);
        m_stack = new NavigationStack;
        m_stack->resize(kSizes.first());
        QWidget *shell = shellForUser(user);
        m_stack->push(shell);
        m_stack->show();
        settle();
        QStringList found;
        m_pressed.clear();
        m_walkedDialogs.clear();
        for (const QSize size : sizes.isEmpty() ? kSizes + kBreakpointSizes : sizes) {
            m_stack->resize(size);
            settle();
            const QStringList labels = labelsOf(shell);
            for (int i = 0; i < labels.size(); ++i) {
                if (!only.isEmpty() && !only.contains(labels.at(i)))
                    continue;
                select(shell, i);
                settle();
                const QString page = who + QLatin1Char('/') + labels.at(i);
                found += windowSizeFaults(page, size);
                found += geometryCheck::faultsOverTabs(m_stack, page, size);
            }
            found += drawerFaults(who, shell, size);
            select(shell, 0);
        }
        if (!sizes.isEmpty()) {
            delete m_stack;
            m_stack = nullptr;
            flush();
            return found;
        }
        // The dialogs last: pressing buttons may change what the pages show.
        m_stack->resize(kSizes.first());
        settle();
        const QStringList labels = labelsOf(shell);
        for (int i = 0; i < labels.size(); ++i) {
            if (!only.isEmpty() && !only.contains(labels.at(i)))
                continue;
            select(shell, i);
            settle();
            found += dialogsOfPage(who + QLatin1Char('/') + labels.at(i), shell);
        }
        delete m_stack;
        m_stack = nullptr;
        flush();
        return found;
    }

    // Lays the page out on a stack at every size; the faults found.
    QStringList walkPage(const QString &name, const std::function<QWidget *()> &create)
    {
        m_stack = new NavigationStack;
        m_stack->resize(kSizes.first());
        m_stack->push(create());
        m_stack->show();
        settle();
        QStringList found;
        m_pressed.clear();
        m_walkedDialogs.clear();
        for (const QSize size : kSizes) {
            m_stack->resize(size);
            settle();
            found += windowSizeFaults(name, size);
            found += geometryCheck::faultsOverTabs(m_stack, name, size);
            if (size == kSizes.first() && m_stack->top())
                found += dialogsOfPage(name, m_stack->top());
        }
        delete m_stack;
        m_stack = nullptr;
        flush();
        return found;
    }

    // The narrow window's drawer, opened over the shell.
    QStringList drawerFaults(const QString &who, QWidget *shell, QSize size)
    {
        auto *base = qobject_cast<ShellBase *>(shell);
        NavigationDrawer *drawer = base ? base->drawer() : nullptr;
        auto *opener = shell->findChild<QAbstractButton *>(QStringLiteral("drawerButton"));
        if (!drawer || !opener || !opener->isVisible())
            return {};
        opener->click();
        settle();
        QStringList found;
        if (!drawer->isOpen())
            found.append(who + QStringLiteral("/drawer: the menu button did not open the drawer"));
        else
            found += geometryCheck::faults(drawer, who + QStringLiteral("/drawer"), size);
        drawer->closeDrawer();
        settle();
        return found;
    }

    // A window asked for `size` with a dialog open that has `held`.
    static QString heldOpen(const QString &dialog, QSize size, QSize held)
    {
        return QStringLiteral("%1 %2x%3 window: held at %4x%5 while the dialog is open")
            .arg(dialog)
            .arg(size.width())
            .arg(size.height())
            .arg(held.width())
            .arg(held.height());
    }

    // A dialog caught open, walked with the window resized to each size while
    // it stays open, the first size again at the end.
    QStringList walkOpenDialog(const QString &name, QDialog *dialog)
    {
        QStringList found;
        QPointer<QDialog> guard(dialog);
        const QString title = name + QStringLiteral(" > ")
                              + (dialog->objectName().isEmpty()
                                     ? QString::fromLatin1(dialog->metaObject()->className())
                                     : dialog->objectName());
        const QSize before = m_stack->size();
        for (const QSize size : kSizes) {
            if (!guard)
                break;
            m_stack->resize(size);
            geometryCheck::settle(guard);
            // The open dialog fits or scrolls within the window: it never
            // holds the window wider or taller than the person made it.
            if (m_stack->size() != size)
                found.append(heldOpen(title, size, m_stack->size()));
            if (guard)
                found += geometryCheck::faultsOverTabs(guard, title, size);
        }
        m_stack->resize(before);
        settle();
        return found;
    }

    // Presses every button of the shown page that is not a choice (each kind
    // of button once: its name and text) and the entries of the menus they
    // open; every dialog that opens is walked and closed. Pages a button
    // pushes are taken off again.
    QStringList dialogsOfPage(const QString &page, QWidget *shell)
    {
        QStringList found;
        DialogCatcher catcher([&](QDialog *dialog) {
            // Each kind of dialog once per walk.
            const QString kind = QString::fromLatin1(dialog->metaObject()->className())
                                 + QLatin1Char('|') + dialog->objectName();
            if (m_walkedDialogs.contains(kind))
                return;
            m_walkedDialogs.insert(kind);
            found += walkOpenDialog(page, dialog);
        });
        catcher.setPage(page);
        auto *base = qobject_cast<ShellBase *>(shell);
        const int depth = m_stack->depth();
        const auto restore = [&] {
            while (m_stack->depth() > depth)
                m_stack->pop();
            settle();
        };
        const auto press = [&](QAbstractButton *button) {
            // The app bar's buttons once per walk, the page's once per page.
            const bool onPage = base && base->currentPage() && base->currentPage()->isAncestorOf(button);
            const QString key = (onPage ? page : QString()) + QLatin1Char('|')
                                + geometryCheck::widgetName(button) + QLatin1Char('|') + button->text();
            if (m_pressed.contains(key) || button->text().contains(QStringLiteral("CERRAR SESIÓN")))
                return;
            m_pressed.insert(key);
            button->click();
            settle();
            found += catcher.takeMenuFaults();
            for (const QPointer<QAction> &action : catcher.takeMenuActions()) {
                if (!action || action->text().contains(QStringLiteral("CERRAR SESIÓN")))
                    continue;
                action->trigger();
                settle();
                restore();
            }
            restore();
        };
        QWidget *holder = shell;
        for (int round = 0; round < 2; ++round) {
            QList<QPointer<QAbstractButton>> buttons;
            for (QAbstractButton *button : holder->findChildren<QAbstractButton *>()) {
                if (button->isVisible() && button->isEnabled() && !button->isCheckable()
                    && !button->inherits("NavigationTile")
                    && button->objectName() != QLatin1String("drawerButton"))
                    buttons.append(button);
            }
            for (const QPointer<QAbstractButton> &button : std::as_const(buttons)) {
                if (button && button->isVisible() && button->isEnabled())
                    press(button);
            }
        }
        return found;
    }

    void expectWhole(const QString &who, const QStringList &destinations)
    {
        const QStringList found = walkShell(who, destinations);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }

    NavigationStack *m_stack = nullptr;
    QSet<QString> m_pressed;
    QSet<QString> m_walkedDialogs;
};

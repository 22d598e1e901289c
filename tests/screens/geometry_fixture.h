#pragma once

// The fixture of the page-geometry tests: a realistic store with long texts,
// the shells of each kind of user, laid out at four window sizes and walked
// with geometryCheck.

#include "geometry_check.h"
#include "screen_fixture.h"

#include "screens/login/user_routing.h"
#include "screens/shell/admin_shell.h"
#include "screens/shell/super_admin_shell.h"
#include "screens/shell/worker_shell.h"
#include "support/realistic_store.h"
#include "widgets/theme.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <QTemporaryDir>

#include <functional>

// The realistic store seeded once per suite and copied for each test, the
// four window sizes, and the walks over a shell or a single page.
class GeometryFixture : public ScreenTest
{
protected:
    static inline const QList<QSize> kSizes = {QSize(1280, 720), QSize(1920, 1080),
                                               QSize(1080, 1920), QSize(520, 900)};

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

    // Runs the event loop for at least 30 ms and until two rounds in a row
    // leave every shown widget where it was: parts built at their first
    // paint, the layouts they post and the height-for-width passes after them
    // have all run, and the reads pages started on workers have come back
    // (at most 2 s).
    void settle()
    {
        QElapsedTimer timer;
        timer.start();
        QList<QRect> last;
        int stillRounds = 0;
        const auto busy = [] { return QThreadPool::globalInstance()->activeThreadCount() > 0; };
        while ((stillRounds < 2 || timer.elapsed() < 30 || busy()) && timer.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const QList<QRect> places = shownPlaces();
            stillRounds = places == last ? stillRounds + 1 : 0;
            last = places;
        }
    }

    // The place of every shown widget on the stack, in the window's coordinates.
    QList<QRect> shownPlaces() const
    {
        QList<QRect> places;
        if (!m_stack)
            return places;
        for (const QWidget *widget : m_stack->findChildren<QWidget *>()) {
            if (widget->isVisible())
                places.append(QRect(widget->mapTo(m_stack, QPoint(0, 0)), widget->size()));
        }
        return places;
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
    // (every one when empty) at every size; the faults found.
    QStringList walkShell(const QString &who, const QStringList &only = {})
    {
        const AppUser user = shellUser(who);
        m_stack = new NavigationStack;
        m_stack->resize(kSizes.first());
        QWidget *shell = shellForUser(user);
        m_stack->push(shell);
        m_stack->show();
        settle();
        QStringList found;
        for (const QSize size : kSizes) {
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
            select(shell, 0);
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
        for (const QSize size : kSizes) {
            m_stack->resize(size);
            settle();
            found += windowSizeFaults(name, size);
            found += geometryCheck::faultsOverTabs(m_stack, name, size);
        }
        delete m_stack;
        m_stack = nullptr;
        flush();
        return found;
    }

    void expectWhole(const QString &who, const QStringList &destinations)
    {
        const QStringList found = walkShell(who, destinations);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }

    NavigationStack *m_stack = nullptr;
};

/*
 * Gives the chat screen tests a seeded, signed-in store and scripted replacements for sync,
 * picture picking and file choosing. SetUp registers the scripted objects with the application and
 * keeps handles to them, so a test sets the answer first, drives a page, then reads back what was
 * asked for. Pages are shown one stack at a time and found by object name. A blocking dialog must
 * have its onModal action armed before the call that opens it. TearDown destroys the pages before
 * the services they may call are replaced.
 */
#pragma once

// A store with a company, users and chat threads, a scripted chat side of
// the sync (exchanges counted, upload progress set by the test), a scripted
// image picker and file selector, and helpers to drive the chat pages.

#include "data/chat/chat_store.h"
#include "platform/platform_services.h"
#include "screens/navigation_stack.h"
#include "support/chat_seed.h"
#include "support/event_wait.h"
#include "support/test_store.h"
#include "sync/sync_entry_points.h"
#include "widgets/clamped_text.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>

// GoogleTest finds this overload by argument lookup and uses it to print readable text when an
// assertion on strings fails.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// Shared by the test and the registered entry points, so the counters stay readable after the
// entry points are handed over.
struct ChatScript
{
    int chatSoonCalls = 0;
    int chatNowCalls = 0;
    // Keyed by message id.
    QHash<QString, ChatUploadProgress> uploads;
};

class ChatScriptedEntryPoints : public SyncEntryPoints
{
public:
    explicit ChatScriptedEntryPoints(std::shared_ptr<ChatScript> script)
        : m_script(std::move(script))
    {
        m_watchingUploads = true;
    }
    void attempt() override {}
    QCoro::Task<> syncChatSoon() override
    {
        // QCoro tasks start eagerly and this body awaits nothing, so the count is already raised
        // when the call returns.
        ++m_script->chatSoonCalls;
        co_return;
    }
    QCoro::Task<bool> syncChatNow() override
    {
        ++m_script->chatNowCalls;
        co_return true;
    }
    QHash<QString, ChatUploadProgress> chatUploads() override { return m_script->uploads; }

private:
    std::shared_ptr<ChatScript> m_script;
};

// Hands out the picture or document the test chose.
class ScriptedPicker : public ImagePicker
{
public:
    // Handed out again on each call until the test changes it; nullopt stands for a cancelled
    // pick.
    std::optional<PickedImage> next;
    QList<ImageSource> asked;
    std::optional<PickedImage> pickImage(ImageSource source, int, QWidget *) override
    {
        asked.append(source);
        return next;
    }
};

class ScriptedFiles : public FileSelector
{
public:
    QString nextOpen;
    QString nextSave;
    QString openFile(const QString &, const QStringList &) override { return nextOpen; }
    QStringList openFiles(const QString &, const QStringList &) override { return {}; }
    QString saveFile(const QString &, const QString &, const QStringList &) override
    {
        return nextSave;
    }
};

inline bool waitFor(const std::function<bool()> &condition, int milliseconds = 20000)
{
    return testSupport::processEventsUntil(condition, milliseconds);
}

// Runs `action` with the active modal window as soon as one is shown, so a
// test can drive a dialog or sheet opened by a blocking call.
inline void onModal(std::function<void(QWidget *)> action)
{
    // The timer has no parent, so both ways out below must delete it.
    auto *timer = new QTimer;
    timer->setInterval(5);
    // The lambda is not mutable, so the count lives behind a pointer it may write through.
    auto attempts = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, attempts, action] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            // Stopped before the action runs: the action may start an event loop of its own, where
            // another tick would run it again.
            timer->stop();
            timer->deleteLater();
            action(modal);
            return;
        }
        // About five seconds at 5 ms a tick. Giving up is silent, so a test must check that its
        // action ran.
        if (++(*attempts) > 1000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

class ChatPageTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_script = std::make_shared<ChatScript>();
        syncEntry::registerEntryPoints(std::make_unique<ChatScriptedEntryPoints>(m_script));
        auto picker = std::make_unique<ScriptedPicker>();
        // Taken before the move, which leaves the unique_ptr empty. The registry owns the object
        // from then on.
        m_picker = picker.get();
        platform::registerImagePicker(std::move(picker));
        auto files = std::make_unique<ScriptedFiles>();
        m_files = files.get();
        platform::registerFileSelector(std::move(files));

        using namespace chat_seed;
        Connection &c = sql();
        company(c, QStringLiteral("acme"));
        branch(c, QStringLiteral("norte"), QStringLiteral("acme"));
        const QString welder = jobRole(c, QStringLiteral("r-sold"), QStringLiteral("norte"),
                                       QStringLiteral("Soldador"));
        const QString coordinator = jobRole(c, QStringLiteral("r-coord"), QStringLiteral("norte"),
                                            QStringLiteral("Coordinador"));
        for (const auto &[id, name] : {std::pair{"ana", "Ana Pérez"}, std::pair{"beto", "Beto Ruiz"},
                                       std::pair{"caro", "Caro Gil"}, std::pair{"dani", "Dani Mora"}})
            user(c, QString::fromUtf8(id), QStringLiteral("acme"), QStringLiteral("norte"),
                 QString::fromUtf8(name), welder);
        user(c, QStringLiteral("coord"), QStringLiteral("acme"), QStringLiteral("norte"),
             QStringLiteral("Coordinadora"), coordinator);
        signIn(QStringLiteral("ana"));
    }

    void TearDown() override
    {
        delete m_stack;
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            // Plain processEvents does not deliver deferred deletions outside an event loop.
            // Several rounds catch deletions that earlier ones cause.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        syncEntry::registerEntryPoints(nullptr);
        platform::registerImagePicker(std::make_unique<DefaultImagePicker>());
        platform::registerFileSelector(std::make_unique<NoFileSelector>());
        StoreTest::TearDown();
    }

    AppUser appUser(const QString &id)
    {
        // The LEFT JOIN keeps a user without a job role, whose job then reads as empty.
        const Row row = sql().queryOne(
            QStringLiteral("SELECT u.*, jr.name AS job FROM users u LEFT JOIN job_roles jr "
                           "ON jr.id = u.job_role_id WHERE u.id = ?"),
            {id});
        AppUser user;
        user.id = id;
        user.fullName = row.text(QStringLiteral("full_name")).toUpper();
        user.role = row.text(QStringLiteral("role"));
        user.companyId = row.text(QStringLiteral("company_id"));
        user.branchId = row.text(QStringLiteral("branch_id"));
        user.jobRoleName = row.text(QStringLiteral("job")).toUpper();
        return user;
    }

    // Reads the row again each time, so changes a test made to the user take effect here.
    void signIn(const QString &id) { store().setCurrentUser(appUser(id)); }

    ChatStore chat() { return store().chat(); }

    // Shows the page as the only page of a stack in a window of the size.
    template <typename Page> Page *show(Page *page, QSize size = QSize(900, 700))
    {
        // One stack at a time: pointers to pages of the earlier stack must not be used after this.
        delete m_stack;
        m_stack = new NavigationStack;
        m_stack->resize(size);
        m_stack->push(page);
        m_stack->show();
        QCoreApplication::processEvents();
        return page;
    }

    QString snackText()
    {
        if (!m_stack)
            return QString();
        const auto bars = m_stack->window()->findChildren<SnackBar *>();
        return bars.isEmpty() ? QString() : bars.last()->message();
    }

    template <typename T = QWidget> T *child(QWidget *root, const QString &name)
    {
        return root->findChild<T *>(name);
    }

    static QString labelText(QWidget *root, const QString &name)
    {
        if (auto *label = root->findChild<QLabel *>(name))
            return label->text();
        auto *clamped = root->findChild<ClampedText *>(name);
        return clamped ? clamped->text() : QStringLiteral("<none>");
    }

    void saveShot(QWidget *widget, const QString &name)
    {
        QDir().mkpath(QStringLiteral("/tmp/vekaro-shots"));
        widget->grab().save(QStringLiteral("/tmp/vekaro-shots/%1.png").arg(name));
    }

    std::shared_ptr<ChatScript> m_script;
    ScriptedPicker *m_picker = nullptr;
    ScriptedFiles *m_files = nullptr;
    NavigationStack *m_stack = nullptr;
};

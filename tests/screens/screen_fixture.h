#pragma once

// A store with an organisation to sign into, an in-memory protected storage,
// a scripted sync side and helpers to drive the application's pages.

#include "app.h"
#include "data/auth_store.h"
#include "data/node_settings_store.h"
#include "data/organization/job_structure_store.h"
#include "data/organization/organization_store.h"
#include "data/workforce/worker_store.h"
#include "platform/platform_services.h"
#include "screens/login/login_page.h"
#include "screens/navigation_stack.h"
#include "support/event_wait.h"
#include "support/test_store.h"
#include "sync/sync_entry_points.h"
#include "widgets/fitted_combo_boxes.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// Answers of the sync side, chosen by each test; records what was asked.
struct ScriptedSync
{
    bool syncNowResult = true;
    bool internet = true;
    bool connection = true;
    int syncNowCalls = 0;
    int attempts = 0;
    int waitedAttempts = 0;
    // Runs inside an awaited attempt (a download, say).
    std::function<void()> duringAttempt;
    int autoSyncStarts = 0;
    int serverStarts = 0;
    bool failServerStart = false;
};

class ScriptedSyncEntryPoints : public SyncEntryPoints
{
public:
    explicit ScriptedSyncEntryPoints(std::shared_ptr<ScriptedSync> script)
        : m_script(std::move(script))
    {}
    QCoro::Task<> startIfConfigured() override
    {
        ++m_script->serverStarts;
        if (m_script->failServerStart)
            throw std::runtime_error("port in use");
        co_return;
    }
    void startAutoSync() override { ++m_script->autoSyncStarts; }
    void attempt() override { ++m_script->attempts; }
    QCoro::Task<> attemptAndWait() override
    {
        ++m_script->waitedAttempts;
        if (m_script->duringAttempt)
            m_script->duringAttempt();
        co_return;
    }
    QCoro::Task<bool> syncNow(int, bool) override
    {
        ++m_script->syncNowCalls;
        co_return m_script->syncNowResult;
    }
    QCoro::Task<bool> testConnection(int) override { co_return m_script->connection; }
    QCoro::Task<bool> hasInternetConnection() override { co_return m_script->internet; }

private:
    std::shared_ptr<ScriptedSync> m_script;
};

// Processes events until the condition holds or the time runs out. The limit
// is generous because a busy machine may take seconds to end a read; a
// condition that holds returns at once.
inline bool waitUntil(const std::function<bool()> &condition, int milliseconds = 20000)
{
    return testSupport::processEventsUntil(condition, milliseconds);
}

// Whether the combo box draws its current text cut short with an ellipsis:
// the shortened text fits its field, and the box draws exactly what it draws
// holding that shortened text as its item (a text cut at the field's edge
// mid-letter draws otherwise).
inline ::testing::AssertionResult drawsElided(QComboBox *box)
{
    const int index = box->currentIndex();
    const QString whole = box->currentText();
    const QString shown = fittedComboBoxes::shownText(box);
    if (index < 0 || !shown.endsWith(QChar(0x2026)) || shown.size() >= whole.size())
        return ::testing::AssertionFailure() << "not shortened: " << shown.toStdString();
    const QImage drawn = box->grab().toImage();
    box->setItemText(index, shown);
    const QImage expected = box->grab().toImage();
    box->setItemText(index, whole);
    if (drawn.isNull() || drawn != expected)
        return ::testing::AssertionFailure() << "the box does not draw " << shown.toStdString();
    return ::testing::AssertionSuccess() << shown.toStdString();
}

class ScreenTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Stands in for the system's protected storage.
        platform::registerSecureStorage(std::make_unique<InMemorySecureStorage>(true));
        m_sync = std::make_shared<ScriptedSync>();
        syncEntry::registerEntryPoints(std::make_unique<ScriptedSyncEntryPoints>(m_sync));
        store().nodeSettings().setNodeMode(QStringLiteral("SERVER"));
    }

    void TearDown() override
    {
        m_app.reset();
        flush();
        syncEntry::registerEntryPoints(nullptr);
        platform::registerSecureStorage(std::make_unique<InMemorySecureStorage>());
        StoreTest::TearDown();
    }

    static void flush()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // --- Organisation ---

    void asSuperAdmin()
    {
        AppUser user;
        user.id = QStringLiteral("local-super-admin");
        user.role = QStringLiteral("SUPER_ADMIN");
        user.fullName = QStringLiteral("SUPER ADMINISTRADOR");
        store().setCurrentUser(user);
    }

    QString makeCompany(const QString &name)
    {
        asSuperAdmin();
        const QString id = store().organization().createCompany(
            CompanyInput{name, QStringLiteral("900"), QStringLiteral("SURA"), QStringLiteral("CALLE 1"),
                         QStringLiteral("300"), QStringLiteral("a@b.co")});
        store().setCurrentUser(std::nullopt);
        return id;
    }

    QString makeBranch(const QString &companyId, const QString &name)
    {
        asSuperAdmin();
        const QString id = store().organization().createBranch(
            BranchInput{companyId, name, QStringLiteral("CALI")});
        store().setCurrentUser(std::nullopt);
        return id;
    }

    // A company "ACME" with the branch "NORTE".
    void makeOrganisation()
    {
        m_companyId = makeCompany(QStringLiteral("Acme"));
        m_branchId = makeBranch(m_companyId, QStringLiteral("Norte"));
    }

    // A section administrator of the branch whose password is the identity
    // number; with mustChange false the temporary password is already changed.
    QString makeSectionAdmin(const QString &identity, bool mustChange = false)
    {
        asSuperAdmin();
        const QString id = store().organization().createSectionAdminForBranches(
            NewSectionAdmin{{m_branchId}, m_companyId, QStringLiteral("Laura Gómez"), identity,
                            QString(), QString()});
        store().setCurrentUser(std::nullopt);
        if (!mustChange)
            sql().execute(QStringLiteral("UPDATE users SET must_change_password = 0 WHERE id = ?"), {id});
        return id;
    }

    // A job role of the branch with the access level (LEVEL_2AA when empty).
    QString makeRole(const QString &name, const QString &accessLevel,
                     const QStringList &permissionIds = {})
    {
        asSuperAdmin();
        if (m_categoryId.isEmpty())
            m_categoryId = store().jobStructure().createJobCategory(m_branchId, QStringLiteral("Operativo"));
        JobRoleInput input;
        input.categoryId = m_categoryId;
        input.areaCode = QStringLiteral("MANTENIMIENTO");
        input.name = name;
        input.colorHex = QStringLiteral("#112233");
        input.helmetFillHex = QStringLiteral("#FFFFFF");
        input.accessLevel = accessLevel.isEmpty() ? QStringLiteral("LEVEL_2AA") : accessLevel;
        input.permissionIds = permissionIds;
        const QString id = store().jobStructure().createJobRole(m_branchId, input);
        store().setCurrentUser(std::nullopt);
        return id;
    }

    QString makeWorker(const QString &identity, const QString &roleId, bool mustChange = false,
                       const QString &name = QStringLiteral("Ana Pérez"))
    {
        asSuperAdmin();
        WorkerInput input;
        input.fullName = name;
        input.identityNumber = identity;
        input.jobRoleId = roleId;
        const QString id = store().workers().createWorker(m_branchId, input);
        store().setCurrentUser(std::nullopt);
        if (!mustChange)
            sql().execute(QStringLiteral("UPDATE users SET must_change_password = 0 WHERE id = ?"), {id});
        return id;
    }

    AppUser userById(const QString &id)
    {
        std::optional<AppUser> user = store().auth().getActiveUserById(id);
        EXPECT_TRUE(user.has_value());
        return user.value_or(AppUser{});
    }

    // --- The application ---

    // Starts the root view in a window of the given size and waits for the
    // sign-in page to finish initialising (or to route a remembered user).
    VekaroApp *startApp(QSize size = QSize(1280, 720))
    {
        m_app = std::make_unique<VekaroApp>();
        m_app->resize(size);
        m_app->show();
        waitUntil([this] {
            auto *login = qobject_cast<LoginPage *>(top());
            return !login || !login->isLoading();
        });
        return m_app.get();
    }

    QWidget *top() const { return m_app ? m_app->navigation()->top() : nullptr; }
    int depth() const { return m_app ? m_app->navigation()->depth() : 0; }
    LoginPage *loginPage() const { return qobject_cast<LoginPage *>(top()); }

    template <typename T>
    T *child(const QString &name) const
    {
        return top() ? top()->findChild<T *>(name) : nullptr;
    }

    void chooseCompanyAndBranch(const QString &companyId, const QString &branchId)
    {
        auto *companies = child<QComboBox>(QStringLiteral("companySelector"));
        ASSERT_NE(companies, nullptr);
        const int companyIndex = companies->findData(companyId);
        ASSERT_GE(companyIndex, 0);
        emit companies->activated(companyIndex);
        auto *branches = child<QComboBox>(QStringLiteral("branchSelector"));
        const int branchIndex = branches->findData(branchId);
        ASSERT_GE(branchIndex, 0);
        emit branches->activated(branchIndex);
    }

    // Types the credentials, presses "INGRESAR" and waits until the sign-in ends.
    void signIn(const QString &username, const QString &password)
    {
        LoginPage *login = loginPage();
        ASSERT_NE(login, nullptr);
        auto *user = child<QLineEdit>(QStringLiteral("usernameField"));
        auto *pass = child<QLineEdit>(QStringLiteral("passwordField"));
        user->clear();
        pass->clear();
        QTest::keyClicks(user, username);
        QTest::keyClicks(pass, password);
        QTest::mouseClick(child<QPushButton>(QStringLiteral("loginButton")), Qt::LeftButton);
        waitUntil([this] {
            auto *page = loginPage();
            return !page || !page->isSigningIn();
        });
        flush();
    }

    std::optional<QString> stored(const QString &key)
    {
        return platform::secureStorage().read(key);
    }

    std::shared_ptr<ScriptedSync> m_sync;
    std::unique_ptr<VekaroApp> m_app;
    QString m_companyId;
    QString m_branchId;
    QString m_categoryId;
};

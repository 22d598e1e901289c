/*
 * Checks how the session service turns two stored text entries, a flag and a user id, into a
 * remembered user. The service is a single shared instance, so each test registers a new in-memory
 * storage first and steers or inspects the service through it. One test writes entries and reads
 * the service's answers; the other calls the service and reads the entries back.
 */
#include "models/app_user.h"
#include "platform/platform_services.h"
#include "services/session_service.h"

#include <gtest/gtest.h>

namespace {

class SessionServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The raw pointer has to be taken before the move, which leaves the unique_ptr null.
        // Ownership passes on with the move; m_storage only observes.
        auto storage = std::make_unique<InMemorySecureStorage>();
        m_storage = storage.get();
        platform::registerSecureStorage(std::move(storage));
    }
    static AppUser user(const QString &id)
    {
        AppUser u;
        u.id = id;
        return u;
    }
    InMemorySecureStorage *m_storage = nullptr;
};

TEST_F(SessionServiceTest, StoredEntriesDecideWhatIsRemembered)
{
    struct Case
    {
        const char *name;
        std::optional<QString> flag;
        std::optional<QString> userId;
        std::optional<bool> preference;
        std::optional<QString> remembered;
    };
    // Flag and id are judged apart: a blank id still gives preference true but no user. The id is
    // trimmed, " u-1 " to "u-1", and "yes" counts as a refusal.
    const QList<Case> cases = {
        {"new installation", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"remembered", QStringLiteral("1"), QStringLiteral(" u-1 "), true, QStringLiteral("u-1")},
        {"flag off with a leftover id", QStringLiteral("0"), QStringLiteral("u-1"), false, std::nullopt},
        {"odd flag value", QStringLiteral("yes"), QStringLiteral("u-1"), false, std::nullopt},
        {"blank id", QStringLiteral("1"), QStringLiteral("   "), true, std::nullopt},
        {"flag without id", QStringLiteral("1"), std::nullopt, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one storage, so without these removals "flag without id" would run with
        // the blank id of the case before it.
        m_storage->remove(QStringLiteral("velq_remember_device"));
        m_storage->remove(QStringLiteral("velq_remembered_user_id"));
        if (c.flag)
            m_storage->write(QStringLiteral("velq_remember_device"), *c.flag);
        if (c.userId)
            m_storage->write(QStringLiteral("velq_remembered_user_id"), *c.userId);
        EXPECT_EQ(SessionService::instance().rememberPreference(), c.preference);
        // An unset preference stays distinct from a refusal in rememberPreference() but becomes
        // plain false here.
        EXPECT_EQ(SessionService::instance().rememberDevice(), c.preference.value_or(false));
        EXPECT_EQ(SessionService::instance().rememberedUserId(), c.remembered);
    }
}

TEST_F(SessionServiceTest, RememberReplacesAndDisableForgets)
{
    SessionService &session = SessionService::instance();
    session.remember(user(QStringLiteral("first")));
    session.remember(user(QStringLiteral("local-super-admin")));
    EXPECT_EQ(session.rememberedUserId(), QStringLiteral("local-super-admin"));

    session.disableRemembering();
    // Disabling stores "0" instead of removing the flag, so the preference reads as refused and
    // not as never chosen.
    EXPECT_EQ(m_storage->read(QStringLiteral("velq_remember_device")), QStringLiteral("0"));
    EXPECT_FALSE(m_storage->read(QStringLiteral("velq_remembered_user_id")).has_value());
    EXPECT_EQ(session.rememberPreference(), false);
    EXPECT_FALSE(session.rememberedUserId().has_value());
}

} // namespace

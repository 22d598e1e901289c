#include "services/sync/sync_client_link.h"

namespace {

// Stands in while this build has no sync client: every exchange fails with a
// message that says so, and nothing is sent.
class NoSyncClientLink : public SyncClientLink
{
public:
    QCoro::Task<SyncClientOutcome> syncNow(std::chrono::milliseconds, bool) override
    {
        co_return unavailable();
    }
    QCoro::Task<SyncClientOutcome> syncChatNow() override { co_return unavailable(); }
    QCoro::Task<SyncClientOutcome> testConnection(const QString &, const QString &,
                                                  std::chrono::milliseconds) override
    {
        co_return unavailable();
    }
    QCoro::Task<SyncClientOutcome> initialDownload(const QString &, const QString &) override
    {
        co_return unavailable();
    }

private:
    static SyncClientOutcome unavailable()
    {
        return {false, QStringLiteral("LA SINCRONIZACIÓN NO ESTÁ DISPONIBLE EN ESTA VERSIÓN.")};
    }
};

std::unique_ptr<SyncClientLink> &registered()
{
    static std::unique_ptr<SyncClientLink> link = std::make_unique<NoSyncClientLink>();
    return link;
}

} // namespace

namespace syncClient {

SyncClientLink &link()
{
    return *registered();
}

void registerLink(std::unique_ptr<SyncClientLink> link)
{
    registered() = link ? std::move(link) : std::make_unique<NoSyncClientLink>();
}

} // namespace syncClient

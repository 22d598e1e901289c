/*
 * Holds the one BackgroundSyncPlatform of the process in a function-local static, built at first
 * use.
 */
#include "platform/background_sync_platform.h"

namespace {

std::unique_ptr<BackgroundSyncPlatform> &registered()
{
    static std::unique_ptr<BackgroundSyncPlatform> platform =
        std::make_unique<BackgroundSyncPlatform>();
    return platform;
}

} // namespace

namespace backgroundSync {

BackgroundSyncPlatform &platform()
{
    return *registered();
}

void registerPlatform(std::unique_ptr<BackgroundSyncPlatform> platform)
{
    // Assigning destroys the previous instance, so a reference taken from platform() must not
    // outlive a registration.
    registered() = platform ? std::move(platform) : std::make_unique<BackgroundSyncPlatform>();
}

} // namespace backgroundSync

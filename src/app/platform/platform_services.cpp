#include "platform/platform_services.h"

std::optional<QString> InMemorySecureStorage::read(const QString &key)
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return it.value();
}

void InMemorySecureStorage::write(const QString &key, const QString &value)
{
    m_values.insert(key, value);
}

void InMemorySecureStorage::remove(const QString &key)
{
    m_values.remove(key);
}

namespace platform {
namespace {
std::unique_ptr<SecureStorage> &storageSlot()
{
    static std::unique_ptr<SecureStorage> slot = std::make_unique<InMemorySecureStorage>();
    return slot;
}
std::unique_ptr<FileSelector> &selectorSlot()
{
    static std::unique_ptr<FileSelector> slot = std::make_unique<NoFileSelector>();
    return slot;
}
std::unique_ptr<PermissionHandler> &permissionSlot()
{
    static std::unique_ptr<PermissionHandler> slot = std::make_unique<GrantingPermissionHandler>();
    return slot;
}
} // namespace

SecureStorage &secureStorage()
{
    return *storageSlot();
}

FileSelector &fileSelector()
{
    return *selectorSlot();
}

PermissionHandler &permissionHandler()
{
    return *permissionSlot();
}

void registerSecureStorage(std::unique_ptr<SecureStorage> storage)
{
    if (storage)
        storageSlot() = std::move(storage);
}

void registerFileSelector(std::unique_ptr<FileSelector> selector)
{
    if (selector)
        selectorSlot() = std::move(selector);
}

void registerPermissionHandler(std::unique_ptr<PermissionHandler> handler)
{
    if (handler)
        permissionSlot() = std::move(handler);
}

} // namespace platform

/*
 * Keeps the remember choice and the user id as two entries in the platform's secure storage, read
 * again on each query.
 */
#include "services/session_service.h"

#include "models/app_user.h"
#include "platform/platform_services.h"

namespace {
const QString kRememberKey = QStringLiteral("velq_remember_device");
const QString kUserKey = QStringLiteral("velq_remembered_user_id");
} // namespace

SessionService &SessionService::instance()
{
    static SessionService service;
    return service;
}

std::optional<bool> SessionService::rememberPreference()
{
    const std::optional<QString> value = platform::secureStorage().read(kRememberKey);
    if (!value)
        return std::nullopt;
    // Any other stored text, "0" included, gives false rather than nothing.
    return *value == QLatin1String("1");
}

bool SessionService::rememberDevice()
{
    return rememberPreference().value_or(false);
}

std::optional<QString> SessionService::rememberedUserId()
{
    // The flag decides first, so an id still stored while it is off is not returned.
    if (!rememberDevice())
        return std::nullopt;
    const std::optional<QString> value = platform::secureStorage().read(kUserKey);
    if (!value)
        return std::nullopt;
    const QString id = value->trimmed();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

void SessionService::remember(const AppUser &user)
{
    platform::secureStorage().write(kRememberKey, QStringLiteral("1"));
    platform::secureStorage().write(kUserKey, user.id);
}

void SessionService::disableRemembering()
{
    // Writing "0" instead of removing the key lets rememberPreference() tell a refusal from no
    // choice yet.
    platform::secureStorage().write(kRememberKey, QStringLiteral("0"));
    platform::secureStorage().remove(kUserKey);
}

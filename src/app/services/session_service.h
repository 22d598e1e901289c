#pragma once

#include <QString>

#include <optional>

struct AppUser;

// Remembers, on this installation, whether the last sign-in asked to remember
// the device and which user signed in then. Only the user's id is kept, in the
// OS-protected storage; nothing is cached.
class SessionService
{
public:
    static SessionService &instance();

    // Nothing before the first sign-in or sign-out; true only for "1".
    std::optional<bool> rememberPreference();
    bool rememberDevice();
    // The remembered user's id (trimmed) while remembering is on, else nothing.
    std::optional<QString> rememberedUserId();

    void remember(const AppUser &user);
    void disableRemembering();

private:
    SessionService() = default;
};

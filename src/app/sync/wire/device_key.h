#pragma once

#include <QString>

// How a request names its sender: a device key of the laptop's own (handed
// out by the master at linking) or, from laptops that hold none, the link
// code. Laptop and master both tell one from the other by its form.
namespace linkeddevices {

// What a key looks like: this prefix, then 43 characters of URL-safe base64
// (32 random bytes). A link code never starts with it.
inline constexpr const char *kKeyPrefix = "vk1.";

// Whether a presented credential is a device key (by its form; not whether
// any device holds it).
inline bool looksLikeKey(const QString &credential)
{
    return credential.startsWith(QLatin1String(kKeyPrefix));
}

} // namespace linkeddevices

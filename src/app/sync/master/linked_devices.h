#pragma once

#include "sync/wire/device_key.h"

// The master's register of the laptops linked to it, each by a key of its own.
// Linking with the link code hands a laptop a new random key; the laptop's
// later requests carry the key instead of the code, and the master knows the
// device by it (whatever device id or name a request's body claims). Only the
// key's SHA-256 digest is kept: the key itself is high-entropy, so a digest
// without salt or stretching cannot be reversed. A revoked key stays on the
// register (so its requests are told why they are refused) but no longer
// authorises anything. A laptop that links again names its key as the
// previous one: the new key is linked for it (the register keeps which key
// each was linked for, and the family they make), and the previous key is
// replaced, authorising nothing further. Revoking a device revokes its whole
// family, and a link may not name a revoked key, nor another device's key. The
// master's own bookkeeping: never synced, never in the change log.

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

class Connection;

namespace linkeddevices {

void createSchema(Connection &c);

struct Device
{
    qint64 id = 0;
    QString deviceId;    // what the laptop said it was when it linked
    QString name;
    QString linkedAt;    // ISO-8601 UTC
    QString lastExchangeAt; // null text when it never exchanged
    QString revokedAt;      // null text until the office revoked it
    QString replacedAt;     // null text until a later link named it as previous
    qint64 linkedFor = 0;   // the device whose key the link named; 0 for none
    qint64 family = 0;      // the first device of the chain of links it is on
    bool revoked() const { return !revokedAt.isNull(); }
    bool replaced() const { return !replacedAt.isNull(); }
    // Whether its key admits requests: neither revoked nor replaced.
    bool authorises() const { return !revoked() && !replaced(); }
};

// Why a link that names a previous key is refused.
class LinkRefused : public std::runtime_error
{
public:
    enum class Reason {
        RevokedKey, // the key was revoked (with its device's family)
        OtherDevice // the key is another device's
    };
    explicit LinkRefused(Reason reason)
        : std::runtime_error("link refused")
        , reason(reason)
    {}
    Reason reason;
};

// Registers a new device and returns its key (shown to no one but the device).
// A previous key the device presents, when the register knows it, is replaced
// in the same write and the new key is linked for it (a laptop linked again
// replaces itself, and only the holder of a key can replace it); LinkRefused
// when that key was revoked or is another device's. A previous key the
// register does not know is left aside (a master whose register was lost).
QString link(Connection &c, const QString &deviceId, const QString &name,
             const QString &previousKey = QString());

// The device that holds this key, revoked or not; nothing for an unknown key.
std::optional<Device> identify(Connection &c, const QString &key);

// Notes that the device exchanged now.
void touch(Connection &c, qint64 id);

// The devices whose keys admit requests, the most recently linked first.
QList<Device> linked(Connection &c);

// Revokes a device with its whole family (every key linked for it, the keys
// it was linked for, and theirs): none authorises anything or may be named by
// a link from now on. The number of keys revoked; 0 when no linked device has
// that id.
int revoke(Connection &c, qint64 id);

} // namespace linkeddevices

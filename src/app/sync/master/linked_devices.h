#pragma once

#include "sync/wire/device_key.h"

// The master's register of the laptops linked to it, each by a key of its own.
// Linking with the link code hands a laptop a new random key; the laptop's
// later requests carry the key instead of the code, and the master knows the
// device by it (whatever device id or name a request's body claims). Only the
// key's SHA-256 digest is kept: the key itself is high-entropy, so a digest
// without salt or stretching cannot be reversed. A revoked key stays on the
// register (so its requests are told why they are refused) but no longer
// authorises anything. The master's own bookkeeping: never synced, never in
// the change log.

#include <QList>
#include <QString>

#include <optional>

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
    QString revokedAt;      // null text while it is linked
    bool revoked() const { return !revokedAt.isNull(); }
};

// Registers a new device and returns its key (shown to no one but the device).
// A previous key the device presents, when it names a device still linked,
// is retired in the same write (a laptop linked again replaces itself, and
// only the holder of a key can retire it).
QString link(Connection &c, const QString &deviceId, const QString &name,
             const QString &previousKey = QString());

// The device that holds this key, revoked or not; nothing for an unknown key.
std::optional<Device> identify(Connection &c, const QString &key);

// Notes that the device exchanged now.
void touch(Connection &c, qint64 id);

// The devices still linked, the most recently linked first.
QList<Device> linked(Connection &c);

// Revokes a device: its key authorises nothing from now on. False when no
// linked device has that id.
bool revoke(Connection &c, qint64 id);

} // namespace linkeddevices

/*
 * Keeps the register of linked devices in one SQLite table, storing the SHA-256 digest of each key
 * and handing the key itself back once, from link(). A key presented later is hashed again and
 * looked up by that digest, and the row found becomes a Device. Linking again with a previous key
 * marks the old row replaced and puts the new one in the same family, which is what revoke() uses
 * to reach the whole chain. createSchema() has to run first, since the other functions need the
 * columns it adds.
 */
#include "sync/master/linked_devices.h"

#include "data/local_database.h"
#include "data/sqlite.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>

namespace linkeddevices {

namespace {

// Has to stay a multiple of 4, because newKey() fills the key as 32-bit words: 32 bytes are 8
// words, and 43 base64url characters once the padding is dropped.
constexpr int kKeyBytes = 32;

// The digest is stored as 64 lowercase hex digits. Any change to the hash or its text form would
// leave the keys already registered unfindable.
QString digestOf(const QString &key)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString newKey()
{
    std::array<quint32, kKeyBytes / 4> words;
    // The system generator draws from the operating system's cryptographic source. Storing a bare,
    // unsalted digest relies on the key being unpredictable.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), kKeyBytes);
    return QLatin1String(kKeyPrefix) +
           QString::fromLatin1(
               bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

Device deviceFrom(const Row &row)
{
    Device device;
    device.id = row.integer(QStringLiteral("id"));
    device.deviceId = row.text(QStringLiteral("device_id"));
    device.name = row.text(QStringLiteral("name"));
    device.linkedAt = row.text(QStringLiteral("linked_at"));
    device.lastExchangeAt = row.text(QStringLiteral("last_exchange_at"));
    device.revokedAt = row.text(QStringLiteral("revoked_at"));
    device.replacedAt = row.text(QStringLiteral("replaced_at"));
    device.linkedFor = row.integer(QStringLiteral("linked_for"));
    device.family = row.integer(QStringLiteral("family"));
    return device;
}

// Has to name every column deviceFrom() reads. The digest is left out, so a Device never carries
// it.
const QString kColumns = QStringLiteral("id, device_id, name, linked_at, last_exchange_at, "
                                        "revoked_at, replaced_at, linked_for, family");

} // namespace

void createSchema(Connection &c)
{
    c.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS sync_linked_devices ("
                          "  id INTEGER PRIMARY KEY,"
                          "  key_digest TEXT NOT NULL UNIQUE,"
                          "  device_id TEXT NOT NULL,"
                          "  name TEXT NOT NULL,"
                          "  linked_at TEXT NOT NULL,"
                          "  last_exchange_at TEXT,"
                          "  revoked_at TEXT);"));
    // Registers of earlier builds knew no chains of links: each device is a
    // family of its own.
    const QStringList columns = c.columnNames(QStringLiteral("sync_linked_devices"));
    // A table just created above lacks these columns too, so new and old registers take the same
    // path. Testing one column is enough, because all three are added in one transaction.
    if (!columns.contains(QStringLiteral("family"))) {
        BookkeepingWrite bookkeeping(c);
        Transaction tx(c, !c.inTransaction());
        c.exec(QStringLiteral("ALTER TABLE sync_linked_devices ADD COLUMN replaced_at TEXT;"
                              "ALTER TABLE sync_linked_devices ADD COLUMN linked_for INTEGER;"
                              "ALTER TABLE sync_linked_devices ADD COLUMN family INTEGER;"
                              "UPDATE sync_linked_devices SET family = id;"));
        tx.commit();
    }
    // Has to follow the step above: in an older table the family column does not exist until then.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS sync_linked_devices_family "
                          "ON sync_linked_devices(family);"));
}

QString link(Connection &c, const QString &deviceId, const QString &name,
             const QString &previousKey)
{
    const QString key = newKey();
    // Neither the change log nor any cached copy of the synced rows depends
    // on this table.
    BookkeepingWrite bookkeeping(c);
    // The lookup, the replacement and the insert share one transaction, so an old key is not
    // retired without its successor being registered. When the caller already has a transaction
    // open, this one is told so.
    Transaction tx(c, !c.inTransaction());
    const QString now = LocalDatabase::now();
    std::optional<Device> previous =
        looksLikeKey(previousKey) ? identify(c, previousKey) : std::nullopt;
    if (previous) {
        // Both refusals come before the first write, so a refused link leaves the register as it
        // was.
        if (previous->revoked())
            throw LinkRefused(LinkRefused::Reason::RevokedKey);
        if (previous->deviceId != deviceId)
            throw LinkRefused(LinkRefused::Reason::OtherDevice);
        // A key that was already replaced can be named again; the condition keeps the time of its
        // first replacement.
        c.execute(QStringLiteral("UPDATE sync_linked_devices SET replaced_at = ? "
                                 "WHERE id = ? AND replaced_at IS NULL"),
                  {now, previous->id});
    }
    c.execute(QStringLiteral("INSERT INTO sync_linked_devices "
                             "(key_digest, device_id, name, linked_at, linked_for) "
                             "VALUES (?, ?, ?, ?, ?)"),
              {digestOf(key), deviceId, name, now, previous ? QVariant(previous->id) : QVariant()});
    // A first link is its own family, and its id is known only after the insert, hence the second
    // write. For example, a first link with id 7 gets family 7; a relink naming its key gets id 9,
    // linked_for 7 and family 7; the next, naming 9, gets linked_for 9 and still family 7.
    const qint64 id = c.lastInsertRowId();
    c.execute(QStringLiteral("UPDATE sync_linked_devices SET family = ? WHERE id = ?"),
              {previous ? previous->family : id, id});
    tx.commit();
    return key;
}

std::optional<Device> identify(Connection &c, const QString &key)
{
    if (!looksLikeKey(key))
        return std::nullopt;
    // Revoked and replaced rows are returned as well, so a caller has to check authorises() before
    // admitting a request.
    const Row row =
        c.queryOne(QStringLiteral("SELECT %1 FROM sync_linked_devices WHERE key_digest = ?")
                       .arg(kColumns),
                   {digestOf(key)});
    if (row.isEmpty())
        return std::nullopt;
    return deviceFrom(row);
}

void touch(Connection &c, qint64 id)
{
    BookkeepingWrite bookkeeping(c);
    c.execute(QStringLiteral("UPDATE sync_linked_devices SET last_exchange_at = ? WHERE id = ?"),
              {LocalDatabase::now(), id});
}

QList<Device> linked(Connection &c)
{
    QList<Device> devices;
    // The id settles the order of devices whose linked_at texts are equal.
    for (const Row &row : c.query(QStringLiteral("SELECT %1 FROM sync_linked_devices "
                                                 "WHERE revoked_at IS NULL AND replaced_at IS NULL "
                                                 "ORDER BY linked_at DESC, id DESC")
                                      .arg(kColumns)))
        devices.append(deviceFrom(row));
    return devices;
}

int revoke(Connection &c, qint64 id)
{
    BookkeepingWrite bookkeeping(c);
    Transaction tx(c, !c.inTransaction());
    // Only a device that still authorises can start a revocation. With the chain 7, 9, 12,
    // revoke(12) marks all three and returns 3, while revoke(7) returns 0 because 7 was replaced.
    const Row row = c.queryOne(QStringLiteral("SELECT family FROM sync_linked_devices WHERE id = ? "
                                              "AND revoked_at IS NULL AND replaced_at IS NULL"),
                               {id});
    if (row.isEmpty())
        return 0;
    // Replaced keys are revoked too, so a later link naming one of them is refused as RevokedKey
    // instead of rejoining the family.
    const int revoked = c.execute(QStringLiteral("UPDATE sync_linked_devices SET revoked_at = ? "
                                                 "WHERE family = ? AND revoked_at IS NULL"),
                                  {LocalDatabase::now(), row.integer(QStringLiteral("family"))});
    tx.commit();
    return revoked;
}

} // namespace linkeddevices

#include "sync/master/linked_devices.h"

#include "data/local_database.h"
#include "data/sqlite.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>

namespace linkeddevices {

namespace {

constexpr int kKeyBytes = 32;

QString digestOf(const QString &key)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString newKey()
{
    std::array<quint32, kKeyBytes / 4> words;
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
    return device;
}

const QString kColumns =
    QStringLiteral("id, device_id, name, linked_at, last_exchange_at, revoked_at");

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
}

QString link(Connection &c, const QString &deviceId, const QString &name,
             const QString &previousKey)
{
    const QString key = newKey();
    // Neither the change log nor any cached copy of the synced rows depends
    // on this table.
    BookkeepingWrite bookkeeping(c);
    Transaction tx(c, !c.inTransaction());
    if (looksLikeKey(previousKey))
        c.execute(QStringLiteral("DELETE FROM sync_linked_devices "
                                 "WHERE key_digest = ? AND revoked_at IS NULL"),
                  {digestOf(previousKey)});
    c.execute(QStringLiteral("INSERT INTO sync_linked_devices "
                             "(key_digest, device_id, name, linked_at) VALUES (?, ?, ?, ?)"),
              {digestOf(key), deviceId, name, LocalDatabase::now()});
    tx.commit();
    return key;
}

std::optional<Device> identify(Connection &c, const QString &key)
{
    if (!looksLikeKey(key))
        return std::nullopt;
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
    for (const Row &row :
         c.query(QStringLiteral("SELECT %1 FROM sync_linked_devices WHERE revoked_at IS NULL "
                                "ORDER BY linked_at DESC, id DESC")
                     .arg(kColumns)))
        devices.append(deviceFrom(row));
    return devices;
}

bool revoke(Connection &c, qint64 id)
{
    BookkeepingWrite bookkeeping(c);
    return c.execute(QStringLiteral("UPDATE sync_linked_devices SET revoked_at = ? "
                                    "WHERE id = ? AND revoked_at IS NULL"),
                     {LocalDatabase::now(), id}) > 0;
}

} // namespace linkeddevices

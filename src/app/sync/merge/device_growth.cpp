#include "sync/merge/device_growth.h"

#include "data/local_database.h"
#include "data/sqlite.h"
#include "sync/merge/merge_row_limits.h"

#include <QDate>

namespace devicegrowth {

namespace {

QString today()
{
    return QDate::currentDate().toString(Qt::ISODate);
}

qint64 positiveSetting(LocalDatabase &db, const QString &key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = db.readSetting(key).trimmed().toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

void createSchema(Connection &c)
{
    c.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS sync_device_growth ("
                          "  device TEXT NOT NULL,"
                          "  day TEXT NOT NULL,"
                          "  new_rows INTEGER NOT NULL DEFAULT 0,"
                          "  bytes INTEGER NOT NULL DEFAULT 0,"
                          "  stopped INTEGER NOT NULL DEFAULT 0,"
                          "  PRIMARY KEY (device, day));"));
}

Bound dailyBound(LocalDatabase &db)
{
    return {positiveSetting(db, QStringLiteral("sync_daily_new_rows"), kDefaultDailyRows),
            positiveSetting(db, QStringLiteral("sync_daily_bytes"), kDefaultDailyBytes)};
}

QString chatDevice(const QString &userId)
{
    return QStringLiteral("chat:") + userId;
}

QString senderAddress(const QByteArray &address)
{
    return address.isEmpty() ? QString() : QStringLiteral("addr:") + QString::fromLatin1(address);
}

bool stoppedToday(Connection &c, const QStringList &keys)
{
    const QString day = today();
    for (const QString &key : keys) {
        if (!key.isEmpty() && c.scalar(QStringLiteral("SELECT stopped FROM sync_device_growth WHERE device = ? "
                                    "AND day = ?"),
                     {key, day})
                .toLongLong() != 0)
            return true;
    }
    return false;
}

qint64 utf8Bytes(QStringView text)
{
    qint64 bytes = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

} // namespace devicegrowth

SyncGrowthBudget::SyncGrowthBudget(Connection &c, const QStringList &keys,
                                   devicegrowth::Bound daily)
    : m_day(devicegrowth::today())
    , m_daily(daily)
{
    for (const QString &name : keys) {
        if (name.isEmpty())
            continue;
        Key key{name, {}, false};
        const Row held = c.queryOne(QStringLiteral("SELECT new_rows, bytes, stopped FROM "
                                                   "sync_device_growth WHERE device = ? AND "
                                                   "day = ?"),
                                    {name, m_day});
        if (!held.isEmpty()) {
            if (held.value(QStringLiteral("stopped")).toLongLong() != 0) {
                m_dayExceeded = true;
                throw SyncGrowthExceeded();
            }
            key.before = {held.value(QStringLiteral("new_rows")).toLongLong(),
                          held.value(QStringLiteral("bytes")).toLongLong()};
        }
        m_keys.push_back(std::move(key));
    }
}

void SyncGrowthBudget::count(Count now)
{
    m_counted = now;
    if (now.rows > MergeRowLimits::kMaxNewRows || now.bytes > MergeRowLimits::kMaxWrittenBytes)
        throw SyncGrowthExceeded();
    for (Key &key : m_keys) {
        key.exceeded = key.before.rows + now.rows > m_daily.rows ||
                       key.before.bytes + now.bytes > m_daily.bytes;
        m_dayExceeded = m_dayExceeded || key.exceeded;
    }
    if (m_dayExceeded)
        throw SyncGrowthExceeded();
}

void SyncGrowthBudget::record(Connection &c) const
{
    if (m_counted.rows == 0 && m_counted.bytes == 0)
        return;
    for (const Key &key : m_keys)
        c.execute(QStringLiteral("INSERT INTO sync_device_growth (device, day, new_rows, bytes) "
                                 "VALUES (?, ?, ?, ?) ON CONFLICT (device, day) DO UPDATE SET "
                                 "new_rows = new_rows + excluded.new_rows, "
                                 "bytes = bytes + excluded.bytes"),
                  {key.name, m_day, m_counted.rows, m_counted.bytes});
    // Earlier days are of no use any more.
    c.execute(QStringLiteral("DELETE FROM sync_device_growth WHERE day < ?"),
              {QDate::currentDate().addDays(-7).toString(Qt::ISODate)});
}

void SyncGrowthBudget::noteUndone(Connection &c) const
{
    if (m_counted.rows == 0 && m_counted.bytes == 0 && !m_dayExceeded)
        return;
    Transaction tx(c);
    for (const Key &key : m_keys) {
        const bool stopped = key.exceeded || key.before.rows + m_counted.rows > m_daily.rows ||
                             key.before.bytes + m_counted.bytes > m_daily.bytes;
        c.execute(QStringLiteral("INSERT INTO sync_device_growth (device, day, new_rows, bytes, "
                                 "stopped) VALUES (?, ?, ?, ?, ?) ON CONFLICT (device, day) DO "
                                 "UPDATE SET new_rows = new_rows + excluded.new_rows, "
                                 "bytes = bytes + excluded.bytes, "
                                 "stopped = MAX(stopped, excluded.stopped)"),
                  {key.name, m_day, m_counted.rows, m_counted.bytes, stopped ? 1 : 0});
    }
    tx.commit();
}

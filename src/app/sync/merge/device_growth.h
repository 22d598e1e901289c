#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

class Connection;
class LocalDatabase;

// What each device added to the master's store, per day: new rows and the
// bytes of the rows it wrote (text counted in UTF-8, as stored). A device
// that reaches the day's bound is refused whole, and from then on until the
// day ends; what it added before stays. Kept in the store, so a restart
// changes nothing.
namespace devicegrowth {

void createSchema(Connection &connection);

// The day's bound: the settings sync_daily_new_rows and sync_daily_bytes,
// else 200,000 rows and 256 MB.
struct Bound
{
    qint64 rows = 0;
    qint64 bytes = 0;
};
inline constexpr qint64 kDefaultDailyRows = 200000;
inline constexpr qint64 kDefaultDailyBytes = 256LL * 1024 * 1024;
Bound dailyBound(LocalDatabase &db);

// The key the chat lane counts under for a user (the lane names no device).
QString chatDevice(const QString &userId);

// The key a request without a device key is counted under besides the
// device it names: the sender's address, which the sender cannot choose (a
// new device id at every exchange gains it nothing). Empty for no address.
QString senderAddress(const QByteArray &address);

// Whether any of the keys was refused for its bound today (a read outside
// the write lock, so a stopped device costs no wait to anyone).
bool stoppedToday(Connection &connection, const QStringList &keys);

// The bytes a text takes in UTF-8.
qint64 utf8Bytes(QStringView text);

} // namespace devicegrowth

// One request's share of a device's day. Built with the write lock held: it
// reads what the device added today (raising SyncGrowthExceeded when it was
// stopped already), counts what the merge writes, and raises
// SyncGrowthExceeded once the day's bound or one exchange's bound is passed.
// A request counted under several keys (a device and its sender's address)
// adds what it writes to each; any of them past its bound refuses it.
class SyncGrowthBudget
{
public:
    struct Count
    {
        qint64 rows = 0;
        qint64 bytes = 0;
    };

    SyncGrowthBudget(Connection &connection, const QStringList &keys, devicegrowth::Bound daily);

    // What this request has written so far; a merge tried again from a
    // savepoint goes back to the count it had there.
    Count counted() const { return m_counted; }
    void rewind(Count mark) { m_counted = mark; }
    // Sets what the request wrote; raises past a bound.
    void count(Count now);
    // Whether the last raise was for the day's bound.
    bool dayExceeded() const { return m_dayExceeded; }

    // Adds what was counted to the device's day, in the merge's transaction.
    void record(Connection &connection) const;
    // For a merge that was undone (refused past a bound, or failed): what it
    // had written by then still counts toward each key's day, else an
    // exchange just past one exchange's bound, or failing at its last row,
    // could be sent again and again, each merged that far at no cost to its
    // sender; a key this takes past its day's bound is stopped for today. In
    // a transaction of its own (the merge's was rolled back).
    void noteUndone(Connection &connection) const;

private:
    struct Key
    {
        QString name;
        Count before;
        bool exceeded = false;
    };
    std::vector<Key> m_keys;
    QString m_day;
    devicegrowth::Bound m_daily;
    Count m_counted;
    bool m_dayExceeded = false;
};

#pragma once

#include "data/sqlite.h"

#include "sync/merge/device_growth.h"

#include <QHash>
#include <QString>

#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

// The master's check of a peer's rows against what the program ever writes
// (data/row_limits.h, data/passwords.h), one plain merge at a time: numbers
// that are not finite or that no store accepts, text cells beyond the largest
// any form writes, and password digests in a form the program never writes.
//
// Stock: an entry may take out of an item no more than it ever held (the
// master's stock, all that was taken out before, and what the peer adds). An item's stock is below zero only when it was oversold
// (the store's stock is below zero, or the peer takes stock out in the same
// exchange) and no further than all that was ever taken out of it, so that
// stock oversold on two nodes still merges.
// One exchange wrote more than a peer may add at once, or more than its device
// may add in a day (see SyncGrowthBudget): the merge is undone whole.
class SyncGrowthExceeded : public std::runtime_error
{
public:
    SyncGrowthExceeded();
    QString message() const;
};

class MergeRowLimits
{
public:
    using Json = nlohmann::ordered_json;

    // What one plain merge may write: new rows, and bytes of the rows it
    // writes (new or changed; text in UTF-8, as stored), far above a laptop's
    // month offline.
    static constexpr qint64 kMaxNewRows = 50000;
    static constexpr qint64 kMaxWrittenBytes = 64LL * 1024 * 1024;
    // The most photos a catalog item's list names, as the program's forms
    // write it: a row naming more is refused.
    static constexpr qsizetype kMaxPhotosPerItem = 10;

    enum class Verdict {
        Accept,
        KeptDigest, // merged with the digest the store holds in place of the peer's
        Refuse,
    };

    // `tables` is the incoming snapshot's "tables" object, or null. What the
    // merge writes is counted in `growth` too, when given, after what it
    // counted before.
    MergeRowLimits(Connection &sql, const Json *tables, SyncGrowthBudget *growth = nullptr);

    // Checks a row about to be merged; may put back the digest the store holds.
    Verdict check(const QString &table, Row &row);
    // Rows refused or digests kept by every check of this process so far (for
    // the checks that the program's own rows never meet them).
    static qint64 refusedSoFar();
    // Digests kept by the checks run on this thread so far: a merge reads it
    // before and after to count its own (merges run one at a time per thread).
    static qint64 keptDigestsOnThisThread();

    // Counts a row the merge wrote; raises SyncGrowthExceeded past the bounds.
    void wrote(const Row &row, bool inserted);

private:
    struct Stock
    {
        bool loaded = false;
        bool held = false;   // the store holds the item
        double budget = 0;  // all an item ever held, as far as can be told
        double takenOut = 0; // everything taken out of it, here and incoming
        double spent = 0;    // taken out by the entries of this merge so far
        double here = 0;     // the stock the store holds
        double takenIncoming = 0; // taken out by the incoming entries
    };
    Verdict judge(const QString &table, Row &row);
    Stock &stock(const QString &item);
    void readIncoming();
    bool digestKept(Row &row, Verdict &verdict);

    Connection &m_sql;
    const Json *m_tables;
    bool m_incomingRead = false;
    QHash<QString, double> m_incomingAdded;   // item -> incoming positive entries
    QHash<QString, double> m_incomingTaken;   // item -> incoming negative entries (positive)
    QHash<QString, Stock> m_stock;
    qint64 m_newRows = 0;
    qint64 m_writtenBytes = 0;
    SyncGrowthBudget *m_growth = nullptr;
    SyncGrowthBudget::Count m_growthBefore;
};

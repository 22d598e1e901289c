#pragma once

// The master's rows this node refuses, kept apart from the copy check.
//
// A client's canonical merge (a first link's replace, a whole merge, a merge
// of changes) may refuse a row of the master's on its own: a signature whose
// hash does not match its content, a row no program writes, a key that breaks
// a rule of the local schema. Such a row never lands here, so the copy check
// would find the table apart at every comparison, and each of those would send
// the next exchange whole, to refuse the row once more.
//
// The merge therefore notes every row of the master's it did not take and,
// before it commits, keeps those the store now holds otherwise: the table,
// the row's key, the digest of the master's row (copydigest::rowHash) and the
// digest of what this node holds under that key, or none. The copy check
// counts each such row as the master's (count and wrapping sum), but only
// while this node still holds exactly what it held when it refused the row:
// a copy that differs in anything else still differs, and so does one whose
// master moved the row on without this node hearing of it.
//
// Local bookkeeping: never synced and never in the change log. A whole copy
// (a replace, a whole merge) starts it afresh; a copy of changes replaces the
// entries of the rows it carries (a row taken this time drops out). Rows are
// named once in the sync history (see nameInHistory).

#include "sync/merge/copy_digest.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

class Connection;
class LocalDatabase;

namespace refusedrows {

void createSchema(Connection &c);

// The rows of the master's copy a canonical merge did not write, as it goes.
class NotTaken
{
public:
    // A row object of the master's copy that the merge passed over or refused.
    void note(std::string_view table, const nlohmann::ordered_json &row);
    bool empty() const { return m_rows.empty(); }

    struct Entry
    {
        std::string table;
        std::string key;    // changelog::keyText
        quint64 master = 0; // copydigest::rowHash of the master's row
    };
    const std::vector<Entry> &rows() const { return m_rows; }

private:
    std::vector<Entry> m_rows;
};

// Called by a client's canonical merge inside its transaction, once the rows
// are written: keeps the rows not taken that the store holds otherwise, and
// forgets the others. `tables` is the copy's "tables" object; `whole` when it
// is a whole copy (every earlier entry is dropped first), else only the
// entries of the rows it carries are. Returns how many of the rows kept were
// not kept before as the master holds them now (refused anew).
qint64 settle(Connection &c, const nlohmann::ordered_json &tables, const NotTaken &notTaken,
              bool whole);

// The digests of the tables marked in `only` (in the synced tables' order),
// read in one read transaction, with every refused row that still stands as
// it was refused counted as the master holds it.
std::vector<copydigest::TableDigest> digestTables(Connection &c, const std::vector<bool> &only);

// Adds the refused rows of the tables marked in `only` to digests read in the
// caller's read transaction (see digestTables).
void countAsTheMasterHolds(Connection &c, std::vector<copydigest::TableDigest> &digests,
                           const std::vector<bool> &only);

// The history text naming the refused rows not named before ("" when none),
// marking them named. In the caller's transaction.
QString takeUnnamed(Connection &c);
// Names the refused rows not named before in one row of the sync history
// (peer: the master's address), once.
void nameInHistory(LocalDatabase &db, const QString &peer);

// How many refused rows are kept, in every table (for tests and measures).
qint64 count(Connection &c);

} // namespace refusedrows

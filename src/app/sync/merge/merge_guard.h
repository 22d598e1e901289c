#pragma once

#include <string_view>

class Connection;
class LocalDatabase;

// Rows that no merge may change, refused by the store itself while a merge
// runs on a connection, whichever path the merge takes (a matching key, a
// natural key folded into a local row, a re-keyed row):
//  - audit rows are append-only: a merge adds the rows it lacks and never
//    rewrites or removes one it holds;
//  - from a client (not the master's canonical copy), no row makes a user a
//    super administrator, and no row changes or removes a super
//    administrator's account (the built-in one above all).
// A refused write fails as a constraint, which the merge counts as a refused
// row. Outside a merge the triggers do nothing. The guard holds for the
// merges run on the calling thread while it lives.
class MergeGuard
{
public:
    MergeGuard(Connection &sql, bool fromMaster);
    ~MergeGuard();
    MergeGuard(const MergeGuard &) = delete;
    MergeGuard &operator=(const MergeGuard &) = delete;

private:
    int m_previous;
};

// Whether a trigger is one of the guard's: each only raises, before the
// write it refuses.
bool isMergeGuardTrigger(std::string_view name);

// On a client, after the master's copy was merged or replaced: this
// installation takes the master's super-administrator credentials, so that
// one password signs in on every installation of the network.
void adoptMasterSuperAdmin(LocalDatabase &db);

#pragma once

// The per-table rules that the snapshot merge runs inside its transaction:
// crews and memberships, warehouse requests and lines, daily reports and
// vehicle pre-operationals, evidence photos, daily programmes and
// announcement reads.

#include "data/warehouse/warehouse_movements.h"
#include "sync/merge/merge_support.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class LocalDatabase;

namespace changelog {
struct PartialGroups;
}

namespace syncmerge {

// --- Crews ---------------------------------------------------------------
// What a plain merge keeps as this node has it once an attempt left a crew
// without its leader or its second person: whole incoming crews (their row and
// memberships), and people whose move out of a crew gives way, each with the
// membership that keeps him in that crew.
struct CrewRefusals
{
    QSet<QString> crews;
    QMap<QString, QString> people; // person -> membership kept open
    // Incoming crews this node never held, refused whole: kept as deleted,
    // every membership closed as having given way, so that the sender learns
    // of it from this node's copy.
    QSet<QString> newCrews;
    // Of `people`, those whose move gives way so that another crew stays
    // whole (not those kept by a crew refused whole).
    QSet<QString> movers;
    int size() const { return int(crews.size() + people.size() + newCrews.size()); }
};

// The crew side of one merge attempt.
// Canonical merge (the master's copy): the memberships of every incoming crew
// are replaced whole, from the same copy as its crew row.
// Plain merge (a peer's copy): every membership is a row of its own. A closing
// beats an open copy of the same membership, of two closings the earlier end
// stays, an open copy changes an open one only with a newer crew row, and of
// two open memberships of one person the newer keeps him. The crew rule (one
// leader and a second person) is then checked on the result.
struct CrewMergeScope
{
    bool canonical = false;
    QStringList crews;       // incoming crews whose row wins (canonical: all of them)
    QSet<QString> crewSet;   // the same as a set
    CrewRefusals refused;    // what this attempt keeps as it is
    QHash<QString, Row> held; // plain: every membership held here before the merge
    QSet<QString> incomingOpen; // plain: memberships the sender holds open
    QSet<QString> settled;   // plain: closings taken before the tables
    QSet<QString> brokenBefore; // plain: ACTIVE crews already broken here
    QSet<QString> keepDeleted; // plain: crews deleted here that an incoming ACTIVE row would revive
    QSet<QString> takeDeleted; // plain: incoming deletions of crews ACTIVE here, whatever their age
    QSet<QString> incomingNew; // plain: incoming crews this node never held
    // plain: per person, the starts of his memberships held here that gave
    // way; a closing ending there was made by that move and is not taken.
    QHash<QString, QStringList> gaveWayStarts;
    int applied = 0;         // rows written by the preparation
    // Canonical: this node's moves that the master refused, for the history,
    // and the people they name (each is named once).
    QStringList refusedMoves;
    QSet<QString> namedPeople;
    // Canonical: the memberships open here before the merge, and those of them
    // closed for a membership of the copy while the tables are merged, in
    // order, each with the crew of the copy's membership.
    QSet<QString> openHere;
    QList<QPair<QString, QString>> closedForCopy;
};

// Runs before any table is merged. Canonical: deletes the local memberships of
// the crews returned whose memberships the copy carries whole (a copy of
// changes: the crews of its groups, `partial`) and clears the vehicle and
// driver of every crew returned. Plain: takes the closings the sender carries
// and puts back the people whose moves give way.
CrewMergeScope prepareCrewMerge(Connection &sql, const Json &tables, bool canonical,
                                const CrewRefusals &refused = {},
                                const changelog::PartialGroups *partial = nullptr);
enum class MembershipTake { Skip, Merge, Force };
// Whether an incoming crew row is merged: a deletion stands on every node, so
// a deleted crew is never made ACTIVE again by a copy that did not see it,
// and an incoming deletion replaces an ACTIVE row however old it is. A new
// crew refused whole arrives deleted (the row is rewritten).
MembershipTake admitCrew(const CrewMergeScope &scope, Row &row);
// Whether an incoming membership row is merged, and whether over the local
// copy; may rewrite the row (a move that gives way arrives closed).
MembershipTake admitMembership(const CrewMergeScope &scope, Row &row);
// After a plain attempt, before its crews are judged. What this node held
// open before the merge (scope.held) was accepted and stands: a change that
// arrives now and cannot stand with it gives way. A membership left open in a
// crew that is no longer ACTIVE: one held here ends now, as the deletion ended
// the crew's others (its person is free); one that arrives now was a move the
// deleting node never saw. Of two open leaders of one crew, the one held here
// stays (of two arriving, the newer). A change that gives way ends where it
// began with the reason that names it (see gaveWayReason), and its person is
// open again in the membership that move ended, if he has no other. A person
// open in a membership older than his newest, which closed since without
// giving way, is taken out of it (and back nowhere), unless scope.refused
// keeps it: where it began if it arrives now, where the newest began if it
// was held here.
void settleCrewResult(Connection &sql, const CrewMergeScope &scope);
// Whether a membership's change_reason tells that it gave way in a merge.
bool gaveWayReason(const QString &reason);
// After an attempt: true when every crew the merge reached keeps one leader
// and a second person. Otherwise adds to `refusals` what the next attempt
// keeps as it is (canonical: the broken crews; plain: the fewest earliest
// moves out of a broken crew that arrive in this merge and make it whole,
// its earliest leader first when it has none, else the broken crew, or a new
// one as deleted; a move this node had taken before never gives way) and
// answers false. Once a crew is refused, the moves chosen before are chosen
// again on the next attempt.
// Canonical, when every crew is whole: names in refusedMoves the memberships
// closed for the copy's (see nameLocalMembershipGivingWay) that stay closed.
bool settleCrewMerge(Connection &sql, CrewMergeScope &scope, CrewRefusals &refusals);
// "TRASLADO RECHAZADO: <person> SIGUE EN <crew>." for every move refused, and
// a plain merge's sentence for every other change that gave way in it.
QStringList refusedMoveTexts(Connection &sql, const CrewMergeScope &scope,
                             const CrewRefusals &refusals);
// Two open memberships of one person: the loser closes when the winner starts
// (never before its own start), as a move refused. Closes the local one when
// the incoming wins, else the incoming row.
void closeLosingMembership(Connection &sql, Row &incoming, const Row &local, bool incomingWins);
// Canonical: the local membership closed so (its crew kept as held here, its
// person open in the master's copy elsewhere) gave way to the master's copy,
// and the history names it: "TRASLADO RECHAZADO: <person> SIGUE EN <crew>."
// (the crew the master's copy holds him in), unless he is named already.
// Only a membership open here before the merge gave way (not one the merge
// wrote from the copy), and only if it stays closed once the tables are
// merged: the copy may hold it open too (a move made here while the master
// answered, which the edit guard puts after the master's rows), and then it
// is written again and stands.
void nameLocalMembershipGivingWay(CrewMergeScope &scope, const Row &incoming, const Row &local);
// The ACTIVE crews of the list that lack one leader and a second person.
QStringList brokenRebuiltCrews(Connection &sql, const QStringList &crewIds);
// Every ACTIVE crew of the list keeps one leader and at least two people;
// raises RuleError otherwise.
void checkRebuiltCrews(Connection &sql, const QStringList &crewIds);
// Crew types whose slots travel with them: the incoming types that are new or
// newer (all in a canonical merge), also when they fold into a local type of
// the same name. Their local slots are deleted; incoming slots of other types
// are not merged, since the merge never deletes a slot.
QSet<QString> prepareCrewTypeMerge(Connection &sql, const Json &tables, bool canonical);
// The newer of two open memberships of one person: true when the incoming one.
bool incomingMembershipWins(const Row &incoming, const Row &local);

// --- Warehouse ---------------------------------------------------------------
struct WarehouseMergeScope
{
    QSet<QString> keepLocalIds;
    QSet<QString> takeIncomingIds;
    // The requests whose rows the sender's copy carries.
    QSet<QString> incomingRequestIds;

    // Catalog items whose stock entries differ between the two copies, with
    // the local quantity and entries before the merge and the entries the
    // sender holds. settleWarehouseStock adds to the copy that won the
    // movements it had not seen.
    struct StockBefore
    {
        QVariant quantity;
        QVariant updatedAt;
        QHash<QString, double> entries;
        QSet<QString> senderEntries;
    };
    QHash<QString, StockBefore> stock;

    // Request lines whose dispatches and returns the merge joins: the
    // movements held here before the merge and those the sender's copy
    // carries, by line id. Lines of a sender that keeps no movements are not
    // among them and follow the line rules alone.
    QHash<QString, QList<warehouse_movements::Movement>> localMovements;
    QHash<QString, QList<warehouse_movements::Movement>> incomingMovements;
};
// Rows of a table that the merge's reading left out because the store already
// holds them byte for byte: (position, text of the row object).
using HeldSnapshotRows = std::vector<std::pair<std::size_t, std::string_view>>;
WarehouseMergeScope prepareWarehouseMerge(LocalDatabase &db, const Json &tables, bool canonical,
                                          const HeldSnapshotRows *heldStockEntries = nullptr);
// After every table is merged: each catalog item of the scope whose row the
// merge replaced gets the stock entries held here that the sender had not
// seen; each one whose local row stayed gets the entries that came in. Both
// nodes then count every receipt, removal and change of the total once.
// Every request line the sender carries then holds the movements of both
// copies, and its dispatched and returned totals are their sums.
void settleWarehouseStock(Connection &sql, const WarehouseMergeScope &scope);
// Whether an incoming request line is merged; may rewrite it in place.
bool canMergeWarehouseLine(Connection &sql, Row &line, bool canonical,
                           const WarehouseMergeScope &scope);
// An incoming line of a request whose local copy the merge keeps: what it was
// dispatched and returned stays all the same. Answers true when the local line
// took higher quantities, false when there was nothing to take, none when the
// line is new here and is merged as it comes.
std::optional<bool> keepWarehouseLineQuantities(Connection &sql, const Row &line);
// Status of every request with dispatched lines: COMPLETED or PARTIAL.
void recomputeWarehouseRequestStatus(Connection &sql);

// --- Work orders ---------------------------------------------------------------
// The insert-only rule of daily reports, revisions and signatures, and the
// merge of vehicle pre-operationals: true applied, false refused, none not decided.
std::optional<bool> mergeOperationRow(Connection &sql, const QString &table, const Row &row,
                                      bool canonical = false);
// A vehicle pre-operational already held here: the newer content wins without
// ever moving back (deleted > CLOSED > OPEN); the HSE signature comes from the
// later signing and the HSE notes of both copies are kept. True when the local
// row changed; none when the row is new here.
std::optional<bool> mergeVehiclePreoperational(Connection &sql, const Row &row, bool canonical);
// Whether an incoming evidence row replaces the local one.
bool shouldMergeEvidence(const Row &incoming, const Row &local, bool canonical);
// Acceptance of a drawn signature (decoded JSON value).
bool validSignature(const Json &value);

// --- Programmes ---------------------------------------------------------------
// Plain merge: the programmes of the snapshot that are new or newer here; the
// local entries, absences and groups of the newer ones are deleted.
QSet<QString> prepareProgramMerge(Connection &sql, const Json &tables);
// The tables of a programme's parts, which travel with its row, in the
// order they are deleted.
inline constexpr const char *kProgramPartTables[] = {
    "daily_program_entries", "daily_program_absences", "extraordinary_program_groups"};
// Deletes the entries, absences and extraordinary groups of one programme.
void deleteProgramChildren(Connection &sql, const QString &programId);
// Plain merge: job roles that are new or newer lose their local permissions.
void prepareJobRoleMerge(Connection &sql, const Json &tables);

// --- Announcements ----------------------------------------------------------
// A read of an announcement keeps the time it was first seen: the incoming
// read replaces the local one only when it is earlier, a time beating none.
bool incomingReadIsEarlier(const Row &incoming, const Row &local);

} // namespace syncmerge

/*
 * Merges crews, their memberships and their types from another node's tables into the local store,
 * keeping the rule that an ACTIVE crew has exactly one leader and at least two people.
 * prepareCrewMerge records what is held here and makes the early writes, admitMembership then
 * judges incoming rows against that scope, and settleCrewMerge checks the outcome. What settling
 * refuses goes into CrewRefusals, which prepareCrewMerge takes as input, so a further pass can
 * hold people or whole crews back. A canonical merge instead replaces the memberships of the crews
 * it takes. Crew types follow a similar path, with their slots dropped before the incoming ones
 * are written.
 */
#include "data/local_database.h"
#include "services/sync/merge_rules.h"

namespace syncmerge {

namespace {

// Data as well as wording: it is stored in change_reason, and canonicalRefusedMoves recognises a
// refused move by comparing with it. Nodes with different texts would not understand each other.
const QString kRefusedMove = QStringLiteral("TRASLADO RECHAZADO");
QString text(const Row &row, const QString &column)
{
    // Folds null into an empty, non-null string, so callers need only one test for a missing
    // value.
    const QString value = toText(row.value(column));
    return value.isNull() ? QStringLiteral("") : value;
}

QString textOf(const Json &object, const char *member)
{
    // An absent member and one that is not a string both give a null string, so a numeric id
    // counts as no id.
    const auto it = object.find(member);
    if (it == object.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}

bool isOpen(const Row &row)
{
    // An empty end counts as open just as NULL does.
    return text(row, QStringLiteral("effective_until")).isEmpty();
}

// When a membership began: its start, else its creation.
QString startOf(const Row &row)
{
    const QString from = text(row, QStringLiteral("effective_from"));
    return from.isEmpty() ? text(row, QStringLiteral("created_at")) : from;
}

// Of two closings of one membership, the earlier end stays; at the same end
// the one that tells why. Every node so keeps the same one, whatever the order.
bool incomingClosingWins(const Row &incoming, const Row &local)
{
    // The ends are compared as text, so they give time order only while written in one sortable
    // format.
    const QString a = text(incoming, QStringLiteral("effective_until"));
    const QString b = text(local, QStringLiteral("effective_until"));
    if (a != b)
        return a < b;
    const QString whyIn = text(incoming, QStringLiteral("change_reason"));
    const QString whyHere = text(local, QStringLiteral("change_reason"));
    // Reached with equal ends. If only the incoming closing has a reason, it wins; if only the
    // local one has, it loses. When both or neither have one, the local row stays.
    if (whyIn.isEmpty() != whyHere.isEmpty())
        return whyHere.isEmpty();
    return false;
}

bool sameMembership(const Row &incoming, const Row &local)
{
    // Only columns present on both sides count, so a column that this node's table lacks does not
    // make two copies differ.
    for (const QString &column : incoming.columns()) {
        if (local.contains(column) && toText(incoming.value(column)) != toText(local.value(column)))
            return false;
    }
    return true;
}

// The incoming membership objects by id (text ids only).
QHash<QString, const Json *> incomingMemberships(const Json &list)
{
    // The values point into list, which must outlive the hash and stay unchanged. When an id
    // occurs twice, the last element wins.
    QHash<QString, const Json *> rows;
    for (const Json &element : list) {
        if (!element.is_object())
            continue;
        const QString id = textOf(element, "id");
        if (!id.isEmpty())
            rows.insert(id, &element);
    }
    return rows;
}

// Writes the columns of an incoming membership that this node has over the
// local row of the same id.
void writeMembership(Connection &sql, const Json &object, const QStringList &columns)
{
    // Column names in the SQL text come from the columns argument, not from the incoming object,
    // whose values are bound. A column the object does not carry keeps its local value.
    QStringList sets;
    QVariantList values;
    for (const QString &column : columns) {
        if (column == QLatin1String("id"))
            continue;
        const auto it = object.find(column.toStdString());
        if (it == object.end())
            continue;
        sets.append(column + QStringLiteral(" = ?"));
        values.append(jsonToValue(*it));
    }
    if (sets.isEmpty())
        return;
    // at() throws when there is no id; the callers here pass objects from incomingMemberships,
    // which have a text id.
    values.append(QString::fromStdString(object.at("id").get<std::string>()));
    sql.execute(QStringLiteral("UPDATE crew_memberships SET %1 WHERE id = ?")
                    .arg(sets.join(QStringLiteral(", "))),
                values);
}

// ACTIVE crews held here without one leader and a second person, with their
// open members counted and their leaders.
struct CrewCount
{
    qint64 people = 0;
    qint64 leaders = 0;
};
QMap<QString, CrewCount> brokenActiveCrews(Connection &sql)
{
    // The LEFT JOINs keep a crew without open members in the result, as 0 people and 0 leaders. A
    // membership whose user is not in users counts for nothing: a leader plus one worker without a
    // users row gives 1 person and 1 leader, so the crew is listed as broken.
    QMap<QString, CrewCount> broken;
    Statement select(
        sql, QStringLiteral(
                 "SELECT c.id, COUNT(u.id), COALESCE(SUM(CASE WHEN u.id IS NOT NULL AND "
                 "m.role_kind = 'LEADER' THEN 1 ELSE 0 END), 0) FROM crews c "
                 "LEFT JOIN crew_memberships m ON m.crew_id = c.id AND m.effective_until IS NULL "
                 "LEFT JOIN users u ON u.id = m.user_id WHERE c.status = 'ACTIVE' GROUP BY c.id"));
    while (select.step()) {
        CrewCount count{select.column(1).toLongLong(), select.column(2).toLongLong()};
        if (count.people < 2 || count.leaders != 1)
            broken.insert(select.column(0).toString(), count);
    }
    return broken;
}

QStringList canonicalRefusedMoves(Connection &sql, const Json &list)
{
    // This node's moves that the master refused: an open membership here that
    // the master's copy closes as a move refused, or one closed here that the
    // master's copy holds open. The person stays where the master's copy
    // keeps him open.
    QStringList texts;
    // One entry per person: a later open membership in the list replaces an earlier one.
    QHash<QString, QString> openIn; // person -> crew open in the master's copy
    QList<const Json *> refused;
    QList<const Json *> keptOpen;
    for (const Json &element : list) {
        if (!element.is_object())
            continue;
        const auto until = element.find("effective_until");
        // A missing, null or empty end all mean open, in line with isOpen.
        const bool open = until == element.end() || until->is_null() ||
                          (until->is_string() && until->get<std::string>().empty());
        if (open) {
            openIn.insert(textOf(element, "user_id"), textOf(element, "crew_id"));
            keptOpen.append(&element);
        } else if (textOf(element, "change_reason") == kRefusedMove) {
            refused.append(&element);
        }
    }
    // Finds the other kind of refused move: a membership the master keeps open although this node
    // has closed it.
    Statement closedHere(sql, QStringLiteral("SELECT 1 FROM crew_memberships WHERE id = ? AND "
                                             "effective_until IS NOT NULL"));
    // Gives each person one message, even when both the refused new membership and the old one
    // kept open are in the list.
    QSet<QString> named;
    for (const Json *row : std::as_const(keptOpen)) {
        closedHere.reset();
        closedHere.bind(1, textOf(*row, "id"));
        if (closedHere.step())
            refused.append(row);
    }
    Statement local(sql, QStringLiteral("SELECT 1 FROM crew_memberships WHERE id = ? AND "
                                        "(effective_until IS NULL OR ? = 1)"));
    Statement name(sql, QStringLiteral("SELECT full_name FROM users WHERE id = ?"));
    Statement crew(sql, QStringLiteral("SELECT name FROM crews WHERE id = ?"));
    for (const Json *row : std::as_const(refused)) {
        const QString user = textOf(*row, "user_id");
        local.reset();
        local.bind(1, textOf(*row, "id"));
        // With 0 bound, a row marked as a refused move matches only while it is still open here,
        // so the refusal is not reported again once it is closed. With 1 bound, existing here is
        // enough, since the loop above has already found that row closed.
        local.bind(2, textOf(*row, "change_reason") == kRefusedMove ? 0 : 1);
        if (!local.step() || named.contains(user))
            continue;
        named.insert(user);
        name.reset();
        name.bind(1, user);
        // A person without a users row is named by id, and a crew without a crews row likewise
        // below.
        const QString person = name.step() ? name.column(0).toString() : user;
        const QString stays = openIn.value(user);
        crew.reset();
        crew.bind(1, stays);
        const QString crewName = crew.step() ? crew.column(0).toString() : stays;
        texts.append(
            stays.isEmpty()
                ? QStringLiteral("TRASLADO RECHAZADO: %1.").arg(person)
                : QStringLiteral("TRASLADO RECHAZADO: %1 SIGUE EN %2.").arg(person, crewName));
    }
    return texts;
}

} // namespace

// Must run before incoming memberships are written: it snapshots the local ones and already writes
// to the store, deleting in a canonical merge and closing or reopening in a plain one.
CrewMergeScope prepareCrewMerge(Connection &sql, const Json &tables, bool canonical,
                                const CrewRefusals &refused)
{
    CrewMergeScope scope;
    scope.canonical = canonical;
    scope.refused = refused;
    const auto crews = tables.find("crews");
    const auto memberships = tables.find("crew_memberships");
    if (!sql.tableExists(QStringLiteral("crews")) ||
        !sql.tableExists(QStringLiteral("crew_memberships")))
        return scope;
    const bool carriesCrews = crews != tables.end() && crews->is_array();
    const bool carriesMemberships = memberships != tables.end() && memberships->is_array();
    // A canonical merge deletes the local memberships of the crews it takes, so with only one of
    // the two lists nothing is taken; crews alone would end up without people.
    if (canonical && (!carriesCrews || !carriesMemberships))
        return scope;

    if (carriesCrews) {
        Statement local(sql, QStringLiteral("SELECT * FROM crews WHERE id = ?"));
        for (const Json &element : *crews) {
            if (!element.is_object())
                continue;
            const auto id = element.find("id");
            if (id == element.end() || !id->is_string())
                continue;
            const QString crewId = QString::fromStdString(id->get<std::string>());
            // Skips a repeated id and any crew refused earlier, so a refused crew never enters the
            // set that lets its rows through.
            if (scope.crewSet.contains(crewId) || refused.crews.contains(crewId))
                continue;
            // A canonical copy wins outright. Otherwise the crew is taken when unknown here or
            // when its incoming row is newer.
            bool take = canonical;
            if (!take) {
                local.reset();
                local.bind(1, crewId);
                if (!local.step())
                    take = true;
                else
                    take = incomingIsNewer(QStringLiteral("crews"), jsonObjectToRow(element),
                                           local.row());
            }
            if (take) {
                scope.crewSet.insert(crewId);
                scope.crews.append(crewId);
            }
        }
    }

    if (canonical) {
        // Compares the master's list with the local memberships, so it must come before the
        // deletion below; afterwards no refused move could be recognised for those crews.
        scope.refusedMoves = canonicalRefusedMoves(sql, *memberships);
        const QStringList crewColumns = sql.columnNames(QStringLiteral("crews"));
        const bool hasVehicle = crewColumns.contains(QStringLiteral("vehicle_item_id")) &&
                                crewColumns.contains(QStringLiteral("driver_user_id"));
        // Closed memberships go too. admitMembership then answers Force for the rows of these
        // crews, so the incoming list takes the place of the old one.
        Statement dropMembers(sql,
                              QStringLiteral("DELETE FROM crew_memberships WHERE crew_id = ?"));
        // Prepared only when both columns exist, because SQLite cannot prepare a statement that
        // names an unknown column.
        std::optional<Statement> clearVehicle;
        if (hasVehicle)
            clearVehicle.emplace(sql, QStringLiteral("UPDATE crews SET vehicle_item_id = NULL, "
                                                     "driver_user_id = NULL WHERE id = ?"));
        for (const QString &crewId : std::as_const(scope.crews)) {
            dropMembers.reset();
            dropMembers.bind(1, crewId);
            dropMembers.execute();
            if (clearVehicle) {
                clearVehicle->reset();
                clearVehicle->bind(1, crewId);
                clearVehicle->execute();
            }
        }
        return scope;
    }

    // Plain merge: what this node holds before anything is written.
    const QMap<QString, CrewCount> broken = brokenActiveCrews(sql);
    // Lets settleCrewMerge tell a crew that was broken before this merge from one that the merge
    // broke.
    for (auto it = broken.begin(); it != broken.end(); ++it)
        scope.brokenBefore.insert(it.key());
    {
        // Taken before the pins and closings below change the table. admitMembership and
        // settleCrewMerge both need the state from before the merge, which the store can no longer
        // tell them.
        Statement all(sql, QStringLiteral("SELECT * FROM crew_memberships"));
        while (all.step()) {
            Row row = all.row();
            scope.held.insert(text(row, QStringLiteral("id")), std::move(row));
        }
    }
    if (!carriesMemberships)
        return scope;
    const QStringList columns = sql.columnNames(QStringLiteral("crew_memberships"));
    const QHash<QString, const Json *> incoming = incomingMemberships(*memberships);
    // Records what the sender still holds open. settleCrewMerge uses it to find departures made
    // here that the sender had not seen.
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        if (isOpen(jsonObjectToRow(*it.value())))
            scope.incomingOpen.insert(it.key());
    }

    // People whose move gives way: the membership that keeps them is open
    // again as the sender holds it, and any other open one of theirs closes
    // as a move refused (it ends where it began).
    for (auto pin = refused.people.begin(); pin != refused.people.end(); ++pin) {
        const QString &user = pin.key();
        const QString &kept = pin.value();
        // Closing comes before reopening, so the person does not hold two open memberships in
        // between. Say a person is pinned to M1, closed here, and has M2 open: M2 first ends at
        // its own start, then M1 opens again.
        sql.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = CASE WHEN "
                                   "COALESCE(effective_from, '') = '' THEN created_at ELSE "
                                   "effective_from END, change_reason = ? WHERE user_id = ? AND "
                                   "id <> ? AND effective_until IS NULL"),
                    {kRefusedMove, user, kept});
        const auto held = scope.held.constFind(kept);
        // Reopens only a membership that was closed here and is open in the sender's copy. One
        // already open needs no write.
        if (held != scope.held.constEnd() && !isOpen(*held) && scope.incomingOpen.contains(kept))
            writeMembership(sql, *incoming.value(kept), columns);
    }

    // Closings first: a move closes the person's membership before the new
    // one is written, so the two never meet as two open memberships.
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        // Only a membership open here and closed by the sender is handled in this loop. Unknown
        // ones and those closed here already are left to admitMembership.
        const auto held = scope.held.constFind(it.key());
        if (held == scope.held.constEnd() || !isOpen(*held) ||
            scope.incomingOpen.contains(it.key()))
            continue;
        // A refusal outranks the closing: members of a refused crew stay, and so does a person in
        // the membership he is pinned to.
        if (refused.crews.contains(text(*held, QStringLiteral("crew_id"))) ||
            refused.people.value(text(*held, QStringLiteral("user_id"))) == it.key())
            continue;
        const Row row = jsonObjectToRow(*it.value());
        // A closing of another crew's or person's membership is not this one.
        if (text(row, QStringLiteral("user_id")) != text(*held, QStringLiteral("user_id")) ||
            text(row, QStringLiteral("crew_id")) != text(*held, QStringLiteral("crew_id")))
            continue;
        writeMembership(sql, *it.value(), columns);
        // Keeps admitMembership from judging this row a second time; the write is counted here
        // instead.
        scope.settled.insert(it.key());
        ++scope.applied;
    }
    return scope;
}

// The order of the tests carries the rules: canonical scope first, then refused crews, rows
// already settled, pinned people, and only then the comparison with the row held here. It may
// change row, so the caller must write the row as it comes back.
MembershipTake admitMembership(const CrewMergeScope &scope, Row &row)
{
    const QString crew = text(row, QStringLiteral("crew_id"));
    if (scope.canonical)
        return scope.crewSet.contains(crew) ? MembershipTake::Force : MembershipTake::Skip;
    if (scope.refused.crews.contains(crew))
        return MembershipTake::Skip;
    const QString id = text(row, QStringLiteral("id"));
    if (scope.settled.contains(id))
        return MembershipTake::Skip;
    // Looks in the snapshot, not the store, so rows written earlier in this merge do not count as
    // known.
    const auto held = scope.held.constFind(id);
    const bool known = held != scope.held.constEnd();
    const auto pin = scope.refused.people.constFind(text(row, QStringLiteral("user_id")));
    if (pin != scope.refused.people.constEnd()) {
        // prepareCrewMerge has already put the pinned membership in its final state; the incoming
        // copy must not undo that.
        if (pin.value() == id)
            return MembershipTake::Skip;
        if (isOpen(row)) {
            // A known membership stays as prepareCrewMerge left it, closed as a refused move if it
            // was open here.
            if (known)
                return MembershipTake::Skip;
            // The move gives way: its membership is kept as history, ending
            // where it began, so that the sender learns of it.
            row.set(QStringLiteral("effective_until"), startOf(row));
            row.set(QStringLiteral("change_reason"), kRefusedMove);
            return MembershipTake::Merge;
        }
    }
    if (!known)
        return MembershipTake::Merge;
    const bool openHere = isOpen(*held);
    // For example, a role changed from worker to leader is taken when the crew's incoming row is
    // newer, and skipped when this node has the newer crew.
    if (isOpen(row)) {
        // An open copy never reopens a closed membership; it changes an open
        // one (role, slot) only with a newer row of its crew.
        if (!openHere || !scope.crewSet.contains(crew) || sameMembership(row, *held))
            return MembershipTake::Skip;
        return MembershipTake::Force;
    }
    if (openHere)
        return MembershipTake::Force;
    // Both copies are closed, so the choice falls to the two ends and their reasons.
    return incomingClosingWins(row, *held) ? MembershipTake::Force : MembershipTake::Skip;
}

// Run after the memberships are written. It changes only refusals, not the store, and returns true
// when no crew needs a refusal. In a plain merge a false result comes with at least one new
// refusal, so a pass repeated with them starts from different input.
bool settleCrewMerge(Connection &sql, const CrewMergeScope &scope, CrewRefusals &refusals)
{
    if (scope.canonical) {
        // The master's copy is taken crew by crew, so a broken one is refused whole and no single
        // person is pinned.
        const QStringList broken = brokenRebuiltCrews(sql, scope.crews);
        for (const QString &crew : broken)
            refusals.crews.insert(crew);
        return broken.isEmpty();
    }
    if (!sql.tableExists(QStringLiteral("crews")) ||
        !sql.tableExists(QStringLiteral("crew_memberships")))
        return true;
    const QMap<QString, CrewCount> broken = brokenActiveCrews(sql);
    bool whole = true;
    // The id settles equal ends, so the order does not depend on how rows are stored. The inner
    // join drops people without a users row, whose return would not raise the count.
    Statement left(sql, QStringLiteral("SELECT m.id, m.user_id, m.role_kind, m.effective_until "
                                       "FROM crew_memberships m JOIN users u ON u.id = m.user_id "
                                       "WHERE m.crew_id = ? AND m.effective_until IS NOT NULL "
                                       "ORDER BY m.effective_until DESC, m.id DESC"));
    Statement openNow(sql, QStringLiteral("SELECT crew_id FROM crew_memberships WHERE user_id = ? "
                                          "AND effective_until IS NULL"));
    for (auto it = broken.begin(); it != broken.end(); ++it) {
        const QString &crew = it.key();
        // A crew already broken here is judged only when its incoming row wins.
        if ((scope.brokenBefore.contains(crew) && !scope.crewSet.contains(crew)) ||
            refusals.crews.contains(crew))
            continue;
        whole = false;
        // The people who left this crew in this merge, or whose leaving the
        // sender had not seen, latest first: the latest moves give way until
        // the crew is whole again, so that the earlier moves stand whatever
        // the order in which the copies arrive.
        CrewCount count = it.value();
        // Held aside until it is known whether they make the crew whole; if they do not, the crew
        // is refused instead and these pins are dropped.
        QList<QPair<QString, QString>> pins; // person -> membership
        QSet<QString> pinned;
        left.reset();
        left.bind(1, crew);
        // Stops as soon as the crew is whole. Take a leader left alone after two workers moved:
        // the count is 1 person, 1 leader. Returning the worker who left last gives 2 and 1, and
        // the worker who left earlier keeps his move.
        while (left.step() && (count.people < 2 || count.leaders != 1)) {
            const QString id = left.column(0).toString();
            const QString user = left.column(1).toString();
            const bool leader = left.column(2).toString() == QLatin1String("LEADER");
            // Skips memberships that were not held before this merge and people who are already
            // pinned, since a person can be kept in one membership only.
            const auto held = scope.held.constFind(id);
            if (held == scope.held.constEnd() || refusals.people.contains(user) ||
                pinned.contains(user))
                continue;
            // leftNow means open before this merge and closed since. unseen means the sender still
            // has it open, so the sender did not know of a departure made here earlier.
            const bool leftNow = isOpen(*held);
            const bool unseen = scope.incomingOpen.contains(id);
            if (!leftNow && !unseen)
                continue;
            // A former leader can return only while the crew has none; a second one would break
            // the rule just as a missing one does.
            if (leader ? count.leaders >= 1 : false)
                continue;
            // A move already taken here gives way only when it took the
            // person into another crew, which stays whole without him.
            if (!leftNow) {
                // Checks each crew the person is in now, because pulling him out must not break
                // that one in turn.
                openNow.reset();
                openNow.bind(1, user);
                bool spare = true;
                bool elsewhere = false;
                while (openNow.step()) {
                    const QString now = openNow.column(0).toString();
                    elsewhere = true;
                    // A crew that is itself broken does not hold the person back.
                    const auto other = broken.constFind(now);
                    if (other != broken.constEnd())
                        continue;
                    // This count includes the person himself, hence the test for more than 2
                    // below: from 3 people a worker can leave and 2 remain, from 2 he cannot.
                    const qint64 people =
                        sql.scalar(QStringLiteral(
                                       "SELECT COUNT(*) FROM crew_memberships m JOIN users u ON "
                                       "u.id = m.user_id WHERE m.crew_id = ? AND "
                                       "m.effective_until IS NULL"),
                                   {now})
                            .toLongLong();
                    const bool leads =
                        sql.scalar(
                               QStringLiteral("SELECT 1 FROM crew_memberships WHERE crew_id = ? "
                                              "AND user_id = ? AND effective_until IS NULL AND "
                                              "role_kind = 'LEADER'"),
                               {now, user})
                            .isValid();
                    const bool active =
                        sql.scalar(QStringLiteral("SELECT 1 FROM crews WHERE id = ? AND "
                                                  "status = 'ACTIVE'"),
                                   {now})
                            .isValid();
                    // One crew that cannot spare him is enough to rule him out. A crew that is not
                    // ACTIVE needs no minimum, and a leader cannot be spared from an ACTIVE one.
                    spare &= !active || (people > 2 && !leads);
                }
                // With no open membership elsewhere he left without moving to another crew, and
                // such a departure is not undone.
                if (!spare || !elsewhere)
                    continue;
            }
            pins.append({user, id});
            pinned.insert(user);
            // The store is unchanged at this point; the counts only simulate the crew with this
            // person back in it.
            ++count.people;
            count.leaders += leader ? 1 : 0;
        }
        // Returning people cannot mend everything: a crew with two leaders still has two after any
        // number of returns, so it ends in the branch below.
        if (count.people >= 2 && count.leaders == 1) {
            for (const auto &pin : std::as_const(pins))
                refusals.people.insert(pin.first, pin.second);
        } else {
            refusals.crews.insert(crew);
            // The people who left it in this merge stay in it.
            left.reset();
            left.bind(1, crew);
            while (left.step()) {
                const QString id = left.column(0).toString();
                const QString user = left.column(1).toString();
                const auto held = scope.held.constFind(id);
                // Only memberships open before the merge qualify, so older departures stand. A
                // person pinned already keeps that first pin.
                if (held != scope.held.constEnd() && isOpen(*held) &&
                    !refusals.people.contains(user))
                    refusals.people.insert(user, id);
            }
        }
    }
    return whole;
}

// Gives one message for each pinned person, naming the crew of the membership he is pinned to.
QStringList refusedMoveTexts(Connection &sql, const CrewRefusals &refusals)
{
    QStringList texts;
    if (refusals.people.isEmpty())
        return texts;
    for (auto it = refusals.people.begin(); it != refusals.people.end(); ++it) {
        // The LEFT JOINs still give a row when the user or the crew is missing, and the empty name
        // is then replaced below by the person's id or a general word for the crew.
        const Row row = sql.queryOne(
            QStringLiteral("SELECT u.full_name, c.name FROM crew_memberships m "
                           "LEFT JOIN users u ON u.id = m.user_id LEFT JOIN crews c ON "
                           "c.id = m.crew_id WHERE m.id = ?"),
            {it.value()});
        const QString person = text(row, QStringLiteral("full_name"));
        const QString crew = text(row, QStringLiteral("name"));
        texts.append(QStringLiteral("TRASLADO RECHAZADO: %1 SIGUE EN %2.")
                         .arg(person.isEmpty() ? it.key() : person,
                              crew.isEmpty() ? QStringLiteral("SU CUADRILLA") : crew));
    }
    return texts;
}

// Settles two open memberships by ending the loser where the later of the two begins, so its end
// never precedes its own start. If the winner starts at 12 and the loser at 10, the loser ends at
// 12; with the starts swapped, it still ends at 12.
void closeLosingMembership(Connection &sql, Row &incoming, const Row &local, bool incomingWins)
{
    const Row &winner = incomingWins ? incoming : local;
    const Row &loser = incomingWins ? local : incoming;
    QString end = std::max(startOf(winner), startOf(loser));
    // Neither row has a start or a creation time, and an empty end would leave the loser open.
    if (end.isEmpty())
        end = LocalDatabase::now();
    // A losing local row is closed in the store at once. A losing incoming row is only changed in
    // memory, and the caller still has to write it.
    if (incomingWins)
        sql.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ? WHERE id = ?"),
                    {end, local.value(QStringLiteral("id"))});
    else
        incoming.set(QStringLiteral("effective_until"), end);
}

// Applies the same rule as brokenActiveCrews, but only to the given ids. The answer keeps their
// order.
QStringList brokenRebuiltCrews(Connection &sql, const QStringList &crewIds)
{
    QStringList broken;
    if (crewIds.isEmpty())
        return broken;
    Statement crew(sql, QStringLiteral("SELECT status FROM crews WHERE id = ?"));
    Statement members(
        sql,
        QStringLiteral(
            "SELECT COUNT(*), COALESCE(SUM(CASE WHEN role_kind = 'LEADER' THEN 1 ELSE 0 END), 0) "
            "FROM crew_memberships m JOIN users u ON u.id = m.user_id "
            "WHERE m.crew_id = ? AND m.effective_until IS NULL"));
    for (const QString &crewId : crewIds) {
        crew.reset();
        crew.bind(1, crewId);
        // A crew that is not in the store or not ACTIVE may have any number of people.
        if (!crew.step() || crew.column(0).toString() != QLatin1String("ACTIVE"))
            continue;
        members.reset();
        members.bind(1, crewId);
        // An aggregate without GROUP BY gives one row even when nothing matches. SUM is then NULL,
        // which COALESCE turns into 0, so an empty crew reads as 0 and 0.
        members.step();
        const qint64 count = members.column(0).toLongLong();
        const qint64 leaders = members.column(1).toLongLong();
        if (count < 2 || leaders != 1)
            broken.append(crewId);
    }
    return broken;
}

// The throwing form of the check, for callers that give up on the first failure. One error stands
// for any number of broken crews and does not say which.
void checkRebuiltCrews(Connection &sql, const QStringList &crewIds)
{
    if (!brokenRebuiltCrews(sql, crewIds).isEmpty())
        throw RuleError(QStringLiteral(
            "UNA CUADRILLA DEBE CONSERVAR UN JEFE Y AL MENOS UN TRABAJADOR. PARA DISOLVERLA, "
            "USA ELIMINAR CUADRILLA."));
}

// Returns the ids of the types whose slots are to come from the incoming tables. Their local slots
// are already deleted on return, so the caller must write the incoming ones in the same piece of
// work.
QSet<QString> prepareCrewTypeMerge(Connection &sql, const Json &tables, bool canonical)
{
    QSet<QString> typeIds;
    const auto types = tables.find("crew_types");
    const auto slotList = tables.find("crew_type_slots");
    // Both lists are required: dropping slots with no incoming list to replace them would leave
    // the types empty.
    if (types == tables.end() || !types->is_array() || slotList == tables.end() ||
        !slotList->is_array())
        return typeIds;
    if (!sql.tableExists(QStringLiteral("crew_types")) ||
        !sql.tableExists(QStringLiteral("crew_type_slots")))
        return typeIds;

    Statement byId(sql, QStringLiteral("SELECT * FROM crew_types WHERE id = ?"));
    // Excluding the incoming id leaves only a type made separately under the same branch and name.
    Statement byName(sql, QStringLiteral("SELECT * FROM crew_types WHERE branch_id = ? AND "
                                         "name = ? AND id <> ?"));
    Statement dropSlots(sql, QStringLiteral("DELETE FROM crew_type_slots WHERE crew_type_id = ?"));
    const auto drop = [&](const QString &typeId) {
        dropSlots.reset();
        dropSlots.bind(1, typeId);
        dropSlots.execute();
    };
    for (const Json &element : *types) {
        if (!element.is_object())
            continue;
        const auto id = element.find("id");
        if (id == element.end() || !id->is_string())
            continue;
        const QString typeId = QString::fromStdString(id->get<std::string>());
        const Row incoming = jsonObjectToRow(element);
        byId.reset();
        byId.bind(1, typeId);
        if (byId.step()) {
            // A type that is not newer keeps its local slots, and its id stays out of the result
            // so that the incoming slots are not taken.
            if (canonical || incomingIsNewer(QStringLiteral("crew_types"), incoming, byId.row())) {
                drop(typeId);
                typeIds.insert(typeId);
            }
            continue;
        }
        // A type of the same name made on another node folds into the local
        // row: the newer of the two keeps its slots.
        byName.reset();
        byName.bindAll({incoming.value(QStringLiteral("branch_id")),
                        incoming.value(QStringLiteral("name")), typeId});
        if (byName.step()) {
            const Row local = byName.row();
            if (!canonical && !incomingIsNewer(QStringLiteral("crew_types"), incoming, local))
                continue;
            // The slots to drop hang on the local id, while the id returned below is the incoming
            // one, which the incoming type carries.
            drop(local.text(QStringLiteral("id")));
        }
        // Also reached by a type unknown here by both id and name, which has no local slots to
        // drop.
        typeIds.insert(typeId);
    }
    return typeIds;
}

// The membership created later wins, and the greater id decides a tie. Since only the two rows
// count, either node picks the same one: with equal times, id "b2" beats "a1" whichever of them is
// incoming.
bool incomingMembershipWins(const Row &incoming, const Row &local)
{
    const QString a = toText(incoming.value(QStringLiteral("created_at")));
    const QString b = toText(local.value(QStringLiteral("created_at")));
    if (a != b)
        return a > b;
    return toText(incoming.value(QStringLiteral("id"))) > toText(local.value(QStringLiteral("id")));
}

} // namespace syncmerge

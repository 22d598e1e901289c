#include "data/local_database.h"
#include "sync/merge/change_log.h"
#include "sync/merge/merge_rules.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

namespace syncmerge {

namespace {

const QString kRefusedMove = QStringLiteral("TRASLADO RECHAZADO");
// A move into a crew deleted on a node that never saw it.
const QString kIntoDeletedCrew = QStringLiteral("CUADRILLA ELIMINADA");
// The older of two leader changes made apart.
const QString kLeaderRefused = QStringLiteral("CAMBIO DE JEFE RECHAZADO");
// Why a leader change closes the replaced leader's membership: it ends his
// place in that crew, never a move of his (the new leader comes from outside
// every crew, so the change ends no membership of his).
const QString kLeaderChanged = QStringLiteral("CAMBIO DE JEFE DE CUADRILLA");

QString text(const Row &row, const QString &column)
{
    const QString value = toText(row.value(column));
    return value.isNull() ? QStringLiteral("") : value;
}

QString textOf(const Json &object, const char *member)
{
    const auto it = object.find(member);
    if (it == object.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}

// Milliseconds since the epoch of a stored time (yyyy-MM-ddTHH:mm:ss with an
// optional fraction and zone letter, read as UTC), or none.
std::optional<qint64> millisecondsOf(const QString &at)
{
    if (at.size() < 19)
        return std::nullopt;
    QDateTime time = QDateTime::fromString(at.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!time.isValid())
        return std::nullopt;
    time.setTimeZone(QTimeZone::utc());
    qint64 ms = time.toMSecsSinceEpoch();
    if (at.size() > 20 && at.at(19) == QLatin1Char('.')) {
        int scale = 100;
        for (qsizetype i = 20; i < at.size() && at.at(i).isDigit() && scale > 0; ++i, scale /= 10)
            ms += at.at(i).digitValue() * scale;
    }
    return ms;
}

// Two times of one move: the end of the membership it closed and the start of
// the one it opened. A move writes both from one clock read; copies written
// before that differ by a few milliseconds.
bool sameMove(const QString &end, const QString &start)
{
    if (end.isEmpty() || start.isEmpty())
        return false;
    if (end == start)
        return true;
    const std::optional<qint64> a = millisecondsOf(end);
    const std::optional<qint64> b = millisecondsOf(start);
    return a && b && std::abs(*a - *b) <= 1000;
}

// The end of a membership that began at `start`, at `at` or, when that is
// not later (a clock put back, copies written in one millisecond), just after
// the start: a membership held for a while never ends where it began.
QString endAfter(const QString &start, const QString &at)
{
    if (at > start)
        return at;
    const std::optional<qint64> begun = millisecondsOf(start);
    if (!begun)
        return at;
    return QDateTime::fromMSecsSinceEpoch(*begun + 1, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'"));
}

bool isOpen(const Row &row)
{
    return text(row, QStringLiteral("effective_until")).isEmpty();
}

// When a membership began: its start, else its creation.
QString startOf(const Row &row)
{
    const QString from = text(row, QStringLiteral("effective_from"));
    return from.isEmpty() ? text(row, QStringLiteral("created_at")) : from;
}

// The history's sentence for a change that gave way: who, which crew, why,
// and where the person stays (`stays` empty: in no crew).
QString gaveWaySentence(const QString &reason, const QString &person, const QString &crew,
                        const QString &stays)
{
    const QString where = stays.isEmpty() ? QStringLiteral("QUEDA SIN CUADRILLA")
                                          : QStringLiteral("SIGUE EN %1").arg(stays);
    if (reason == kIntoDeletedCrew)
        return QStringLiteral("TRASLADO RECHAZADO: %1 NO ENTRA EN %2, CUADRILLA ELIMINADA EN "
                              "OTRO EQUIPO; %3.")
            .arg(person, crew, where);
    if (reason == kLeaderRefused)
        return QStringLiteral("CAMBIO DE JEFE RECHAZADO: %1 NO QUEDA COMO JEFE DE %2, QUE YA "
                              "TIENE OTRO JEFE; %3.")
            .arg(person, crew, where);
    if (stays.isEmpty())
        return QStringLiteral("TRASLADO RECHAZADO: %1.").arg(person);
    return QStringLiteral("TRASLADO RECHAZADO: %1 SIGUE EN %2.").arg(person, stays);
}

// The history's sentence for a move out of a crew that gave way so that the
// crew keeps its leader and a second person: who, which crew, why.
QString keptInCrewSentence(const QString &person, const QString &crew)
{
    return QStringLiteral("TRASLADO RECHAZADO: %1 SIGUE EN %2; SIN ÉL, LA CUADRILLA QUEDARÍA SIN "
                          "JEFE O SIN SU SEGUNDA PERSONA.")
        .arg(person, crew);
}

// A closing ending where a move of the same person that gave way began: it
// was that move's, and the person stays where the merge kept him.
bool closedByMoveThatGaveWay(const CrewMergeScope &scope, const Row &closing)
{
    if (text(closing, QStringLiteral("change_reason")) == kLeaderChanged)
        return false;
    const auto starts = scope.gaveWayStarts.constFind(text(closing, QStringLiteral("user_id")));
    if (starts == scope.gaveWayStarts.constEnd())
        return false;
    const QString end = text(closing, QStringLiteral("effective_until"));
    for (const QString &start : *starts) {
        if (sameMove(end, start))
            return true;
    }
    return false;
}

// Of two closings of one membership, the earlier end stays; at the same end
// the one that tells why. Every node so keeps the same one, whatever the order.
bool incomingClosingWins(const Row &incoming, const Row &local)
{
    const QString a = text(incoming, QStringLiteral("effective_until"));
    const QString b = text(local, QStringLiteral("effective_until"));
    if (a != b)
        return a < b;
    const QString whyIn = text(incoming, QStringLiteral("change_reason"));
    const QString whyHere = text(local, QStringLiteral("change_reason"));
    if (whyIn.isEmpty() != whyHere.isEmpty())
        return whyHere.isEmpty();
    return false;
}

bool sameMembership(const Row &incoming, const Row &local, const QString &apart = QString())
{
    for (const QString &column : incoming.columns()) {
        if (column != apart && local.contains(column) &&
            toText(incoming.value(column)) != toText(local.value(column)))
            return false;
    }
    return true;
}

// An open membership whose blank slot role the sender filled (as a program's
// start fills it from its person's job role), nothing else changed: the fill
// is taken, so that it reaches every node instead of staying on the one that
// made it. A slot role already set here is never blanked nor replaced so.
bool fillsBlankSlotRole(const Row &incoming, const Row &local)
{
    const QString column = QStringLiteral("slot_job_role_id");
    return incoming.contains(column) && local.contains(column) &&
           text(local, column).isEmpty() && !text(incoming, column).isEmpty() &&
           sameMembership(incoming, local, column);
}

// The incoming membership objects by id (text ids only).
QHash<QString, const Json *> incomingMemberships(const Json &list)
{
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

// `openHere`: the memberships open here before the merge.
QStringList canonicalRefusedMoves(Connection &sql, const Json &list, const Json &crewList,
                                  const QSet<QString> &openHere, QSet<QString> &named)
{
    // Crews are named as the master's copy names them (a crew bears its
    // leader's name, which the same exchange may change).
    QHash<QString, QString> crewNames;
    for (const Json &element : crewList) {
        if (element.is_object())
            crewNames.insert(textOf(element, "id"), textOf(element, "name"));
    }
    // This node's changes that gave way on the master: an open membership here
    // that the master's copy closes as one that gave way, or one closed here
    // that the master's copy holds open. The person stays where the master's
    // copy keeps him open.
    QStringList texts;
    QHash<QString, QString> openIn; // person -> crew open in the master's copy
    QList<const Json *> refused;    // closed there as having given way
    QList<const Json *> keptOpen;
    for (const Json &element : list) {
        if (!element.is_object())
            continue;
        const auto until = element.find("effective_until");
        const bool open = until == element.end() || until->is_null() ||
                          (until->is_string() && until->get<std::string>().empty());
        if (open) {
            openIn.insert(textOf(element, "user_id"), textOf(element, "crew_id"));
            keptOpen.append(&element);
        } else if (gaveWayReason(textOf(element, "change_reason"))) {
            refused.append(&element);
        }
    }
    Statement closedHere(sql, QStringLiteral("SELECT 1 FROM crew_memberships WHERE id = ? AND "
                                             "effective_until IS NOT NULL"));
    Statement name(sql, QStringLiteral("SELECT full_name FROM users WHERE id = ?"));
    Statement crew(sql, QStringLiteral("SELECT name FROM crews WHERE id = ?"));
    const auto nameOf = [&crewNames, &crew](Statement &select, const QString &id) {
        if (&select == &crew && !crewNames.value(id).isEmpty())
            return crewNames.value(id);
        select.reset();
        select.bind(1, id);
        return select.step() ? select.column(0).toString() : id;
    };
    const auto stays = [&](const QString &user) {
        const QString in = openIn.value(user);
        return in.isEmpty() ? QString() : nameOf(crew, in);
    };
    // People whose leaving closed here the master's copy holds open: their
    // move out of that crew gave way so that it stays whole.
    QStringList keptBack;
    for (const Json *row : std::as_const(keptOpen)) {
        closedHere.reset();
        closedHere.bind(1, textOf(*row, "id"));
        if (closedHere.step())
            keptBack.append(textOf(*row, "user_id"));
    }
    for (const Json *row : std::as_const(refused)) {
        const QString user = textOf(*row, "user_id");
        if (!openHere.contains(textOf(*row, "id")) || named.contains(user))
            continue;
        named.insert(user);
        const QString reason = textOf(*row, "change_reason");
        if (reason == kRefusedMove && keptBack.contains(user))
            texts.append(keptInCrewSentence(nameOf(name, user), stays(user)));
        else
            texts.append(gaveWaySentence(reason, nameOf(name, user),
                                         nameOf(crew, textOf(*row, "crew_id")), stays(user)));
    }
    for (const QString &user : std::as_const(keptBack)) {
        if (named.contains(user))
            continue;
        named.insert(user);
        texts.append(keptInCrewSentence(nameOf(name, user), nameOf(crew, openIn.value(user))));
    }
    return texts;
}

// The memberships open here before a canonical merge that it closed for a
// membership of the copy and that stay closed: each named once, as staying in
// the crew of the copy's membership.
void nameMembershipsClosedForCopy(Connection &sql, CrewMergeScope &scope)
{
    if (scope.closedForCopy.isEmpty())
        return;
    Statement closed(sql, QStringLiteral("SELECT m.user_id, COALESCE(u.full_name, '') FROM "
                                         "crew_memberships m LEFT JOIN users u ON u.id = "
                                         "m.user_id WHERE m.id = ? AND m.effective_until IS "
                                         "NOT NULL"));
    Statement crew(sql, QStringLiteral("SELECT name FROM crews WHERE id = ?"));
    for (const auto &[id, stays] : std::as_const(scope.closedForCopy)) {
        closed.reset();
        closed.bind(1, id);
        if (!closed.step())
            continue;
        const QString user = closed.column(0).toString();
        if (user.isEmpty() || scope.namedPeople.contains(user))
            continue;
        scope.namedPeople.insert(user);
        const QString person = closed.column(1).toString();
        crew.reset();
        crew.bind(1, stays);
        scope.refusedMoves.append(gaveWaySentence(kRefusedMove, person.isEmpty() ? user : person,
                                                  QString(),
                                                  crew.step() ? crew.column(0).toString()
                                                              : QString()));
    }
}

} // namespace

CrewMergeScope prepareCrewMerge(Connection &sql, const Json &tables, bool canonical,
                                const CrewRefusals &refused,
                                const changelog::PartialGroups *partial)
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
            if (scope.crewSet.contains(crewId) || refused.crews.contains(crewId))
                continue;
            bool take = canonical;
            if (!take) {
                local.reset();
                local.bind(1, crewId);
                if (!local.step()) {
                    take = true;
                    scope.incomingNew.insert(crewId);
                } else {
                    const Row incoming = jsonObjectToRow(element);
                    const Row held = local.row();
                    const QString statusIn = text(incoming, QStringLiteral("status"));
                    const bool activeIn = statusIn == QLatin1String("ACTIVE");
                    const bool activeHere =
                        text(held, QStringLiteral("status")) == QLatin1String("ACTIVE");
                    if (activeHere && !activeIn && !statusIn.isEmpty())
                        scope.takeDeleted.insert(crewId);
                    else if (!activeHere && activeIn)
                        scope.keepDeleted.insert(crewId);
                    take = scope.takeDeleted.contains(crewId) ||
                           (!scope.keepDeleted.contains(crewId) &&
                            incomingIsNewer(QStringLiteral("crews"), incoming, held));
                }
            }
            if (take) {
                scope.crewSet.insert(crewId);
                scope.crews.append(crewId);
            }
        }
    }

    if (canonical) {
        {
            Statement open(sql, QStringLiteral("SELECT id FROM crew_memberships WHERE "
                                               "effective_until IS NULL"));
            while (open.step())
                scope.openHere.insert(open.column(0).toString());
        }
        scope.refusedMoves = canonicalRefusedMoves(sql, *memberships, *crews, scope.openHere,
                                                   scope.namedPeople);
        const QStringList crewColumns = sql.columnNames(QStringLiteral("crews"));
        const bool hasVehicle = crewColumns.contains(QStringLiteral("vehicle_item_id")) &&
                                crewColumns.contains(QStringLiteral("driver_user_id"));
        Statement dropMembers(sql,
                              QStringLiteral("DELETE FROM crew_memberships WHERE crew_id = ?"));
        std::optional<Statement> clearVehicle;
        if (hasVehicle)
            clearVehicle.emplace(sql, QStringLiteral("UPDATE crews SET vehicle_item_id = NULL, "
                                                     "driver_user_id = NULL WHERE id = ?"));
        // A copy of changes carries whole only the crews of its groups. A crew
        // row it carries besides is one changed here while the master answered
        // (the edit guard put it in, with the memberships changed here): the
        // memberships held here stay, and the copy's are written over them.
        std::optional<QSet<QString>> carried;
        if (partial && partial->partial) {
            carried.emplace();
            const auto group = partial->byChild.find("crew_memberships");
            if (group != partial->byChild.end()) {
                for (const std::string &id : group->second.second)
                    carried->insert(QString::fromStdString(id));
            }
        }
        for (const QString &crewId : std::as_const(scope.crews)) {
            if (!carried || carried->contains(crewId)) {
                dropMembers.reset();
                dropMembers.bind(1, crewId);
                dropMembers.execute();
            }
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
    for (auto it = broken.begin(); it != broken.end(); ++it)
        scope.brokenBefore.insert(it.key());
    {
        Statement all(sql, QStringLiteral("SELECT * FROM crew_memberships"));
        while (all.step()) {
            Row row = all.row();
            if (gaveWayReason(text(row, QStringLiteral("change_reason"))) && !isOpen(row))
                scope.gaveWayStarts[text(row, QStringLiteral("user_id"))].append(startOf(row));
            scope.held.insert(text(row, QStringLiteral("id")), std::move(row));
        }
    }
    if (!carriesMemberships)
        return scope;
    const QStringList columns = sql.columnNames(QStringLiteral("crew_memberships"));
    const QHash<QString, const Json *> incoming = incomingMemberships(*memberships);
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        const Row row = jsonObjectToRow(*it.value());
        if (isOpen(row))
            scope.incomingOpen.insert(it.key());
        // A move into a new crew refused whole gives way: the closing of the
        // membership it ended is not taken, its person stays there.
        if (isOpen(row) && refused.newCrews.contains(text(row, QStringLiteral("crew_id"))))
            scope.gaveWayStarts[text(row, QStringLiteral("user_id"))].append(startOf(row));
    }

    // People whose move gives way: the membership that keeps them is open
    // again as the sender holds it, and any other open one of theirs closes
    // as a move refused (it ends where it began).
    for (auto pin = refused.people.begin(); pin != refused.people.end(); ++pin) {
        const QString &user = pin.key();
        const QString &kept = pin.value();
        sql.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = CASE WHEN "
                                   "COALESCE(effective_from, '') = '' THEN created_at ELSE "
                                   "effective_from END, change_reason = ? WHERE user_id = ? AND "
                                   "id <> ? AND effective_until IS NULL"),
                    {kRefusedMove, user, kept});
        const auto held = scope.held.constFind(kept);
        if (held != scope.held.constEnd() && !isOpen(*held) && scope.incomingOpen.contains(kept))
            writeMembership(sql, *incoming.value(kept), columns);
    }

    // Closings first: a move closes the person's membership before the new
    // one is written, so the two never meet as two open memberships.
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        const auto held = scope.held.constFind(it.key());
        if (held == scope.held.constEnd() || !isOpen(*held) ||
            scope.incomingOpen.contains(it.key()))
            continue;
        if (refused.crews.contains(text(*held, QStringLiteral("crew_id"))) ||
            refused.people.value(text(*held, QStringLiteral("user_id"))) == it.key())
            continue;
        const Row row = jsonObjectToRow(*it.value());
        // A closing of another crew's or person's membership is not this one.
        if (text(row, QStringLiteral("user_id")) != text(*held, QStringLiteral("user_id")) ||
            text(row, QStringLiteral("crew_id")) != text(*held, QStringLiteral("crew_id")))
            continue;
        if (closedByMoveThatGaveWay(scope, row)) {
            scope.settled.insert(it.key());
            continue;
        }
        writeMembership(sql, *it.value(), columns);
        scope.settled.insert(it.key());
        ++scope.applied;
    }
    return scope;
}

MembershipTake admitMembership(const CrewMergeScope &scope, Row &row)
{
    const QString crew = text(row, QStringLiteral("crew_id"));
    if (scope.canonical)
        return scope.crewSet.contains(crew) ? MembershipTake::Force : MembershipTake::Skip;
    if (scope.refused.newCrews.contains(crew)) {
        // Its crew arrives deleted: the membership is kept as history, ending
        // where it began, so that the sender learns that it gave way.
        if (isOpen(row)) {
            row.set(QStringLiteral("effective_until"), startOf(row));
            row.set(QStringLiteral("change_reason"), kRefusedMove);
        }
        return scope.held.contains(text(row, QStringLiteral("id"))) ? MembershipTake::Skip
                                                                    : MembershipTake::Merge;
    }
    if (scope.refused.crews.contains(crew))
        return MembershipTake::Skip;
    const QString id = text(row, QStringLiteral("id"));
    if (scope.settled.contains(id))
        return MembershipTake::Skip;
    const auto held = scope.held.constFind(id);
    const bool known = held != scope.held.constEnd();
    const auto pin = scope.refused.people.constFind(text(row, QStringLiteral("user_id")));
    if (pin != scope.refused.people.constEnd()) {
        if (pin.value() == id)
            return MembershipTake::Skip;
        if (isOpen(row)) {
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
    if (isOpen(row)) {
        // An open copy never reopens a closed membership; it changes an open
        // one (role, slot) only with a newer row of its crew, or fills its
        // blank slot role.
        if (openHere && fillsBlankSlotRole(row, *held))
            return MembershipTake::Force;
        if (!openHere || !scope.crewSet.contains(crew) || sameMembership(row, *held))
            return MembershipTake::Skip;
        return MembershipTake::Force;
    }
    if (openHere)
        return closedByMoveThatGaveWay(scope, row) ? MembershipTake::Skip : MembershipTake::Force;
    return incomingClosingWins(row, *held) ? MembershipTake::Force : MembershipTake::Skip;
}

MembershipTake admitCrew(const CrewMergeScope &scope, Row &row)
{
    const QString id = text(row, QStringLiteral("id"));
    if (scope.refused.newCrews.contains(id)) {
        const QString at = text(row, QStringLiteral("updated_at"));
        row.set(QStringLiteral("status"), QStringLiteral("ARCHIVED"));
        row.set(QStringLiteral("archived_at"), at.isEmpty() ? LocalDatabase::now() : at);
        if (row.contains(QStringLiteral("vehicle_item_id")))
            row.set(QStringLiteral("vehicle_item_id"), QVariant());
        if (row.contains(QStringLiteral("driver_user_id")))
            row.set(QStringLiteral("driver_user_id"), QVariant());
        return MembershipTake::Force;
    }
    if (scope.keepDeleted.contains(id))
        return MembershipTake::Skip;
    return scope.takeDeleted.contains(id) ? MembershipTake::Force : MembershipTake::Merge;
}

bool gaveWayReason(const QString &reason)
{
    return reason == kRefusedMove || reason == kIntoDeletedCrew || reason == kLeaderRefused;
}

void settleCrewResult(Connection &sql, const CrewMergeScope &scope)
{
    const CrewRefusals &refused = scope.refused;
    // Held open here before the merge: what this node had accepted.
    const auto accepted = [&scope](const QString &id) {
        const auto held = scope.held.constFind(id);
        return held != scope.held.constEnd() && isOpen(*held);
    };
    QMultiHash<QString, QString> heldOpen; // person -> membership held open here
    for (auto it = scope.held.cbegin(); it != scope.held.cend(); ++it) {
        if (isOpen(*it))
            heldOpen.insert(text(*it, QStringLiteral("user_id")), it.key());
    }
    struct Open
    {
        QString id, user, start;
    };
    const auto openRows = [&sql](const QString &query, const QVariantList &args) {
        QList<Open> rows;
        Statement select(sql, query);
        select.bindAll(args);
        while (select.step())
            rows.append({select.column(0).toString(), select.column(1).toString(),
                         select.column(2).toString()});
        return rows;
    };
    const QString columns = QStringLiteral(
        "SELECT m.id, m.user_id, CASE WHEN COALESCE(m.effective_from, '') = '' THEN "
        "m.created_at ELSE m.effective_from END FROM crew_memberships m JOIN crews c ON "
        "c.id = m.crew_id WHERE m.effective_until IS NULL AND ");
    // The membership the move ended: the person's, in an ACTIVE crew, closed
    // by a move when this one began; the nearest such end when copies differ
    // by a few milliseconds. A closing by a leader change ended no move, and
    // one that gave way was written by a merge: a move that lost to this one
    // or to another, never where this one took the person from.
    Statement ended(sql, QStringLiteral("SELECT m.id, m.effective_until FROM crew_memberships m "
                                        "JOIN crews c ON c.id = m.crew_id WHERE m.user_id = ? "
                                        "AND m.id <> ? AND m.effective_until IS NOT NULL AND "
                                        "c.status = 'ACTIVE' AND COALESCE(m.change_reason, '') "
                                        "NOT IN (?, ?, ?, ?)"));
    Statement stillOpen(sql, QStringLiteral("SELECT 1 FROM crew_memberships WHERE user_id = ? "
                                            "AND effective_until IS NULL"));
    const auto giveWay = [&](const Open &row, const QString &reason) {
        sql.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ?, "
                                   "change_reason = ? WHERE id = ?"),
                    {row.start, reason, row.id});
        stillOpen.reset();
        stillOpen.bind(1, row.user);
        if (stillOpen.step())
            return;
        // A membership held here that this change closed (it lost to the
        // person's newer one, which gave way now) stands as it was held.
        for (const QString &id : heldOpen.values(row.user)) {
            if (id == row.id)
                continue;
            const auto held = scope.held.constFind(id);
            if (sql.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = NULL, "
                                           "change_reason = ? WHERE id = ? AND change_reason = ? "
                                           "AND crew_id IN (SELECT id FROM crews WHERE status = "
                                           "'ACTIVE')"),
                            {held->value(QStringLiteral("change_reason")), id, kRefusedMove}) > 0)
                return;
        }
        ended.reset();
        ended.bindAll({row.user, row.id, kLeaderChanged, kRefusedMove, kIntoDeletedCrew,
                       kLeaderRefused});
        QString back;
        qint64 nearest = std::numeric_limits<qint64>::max();
        const std::optional<qint64> start = millisecondsOf(row.start);
        while (ended.step()) {
            const QString end = ended.column(1).toString();
            if (!sameMove(end, row.start))
                continue;
            const std::optional<qint64> at = millisecondsOf(end);
            const qint64 gap = at && start ? std::abs(*at - *start) : 0;
            if (gap < nearest) {
                nearest = gap;
                back = ended.column(0).toString();
            }
        }
        if (!back.isEmpty())
            sql.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = NULL, "
                                       "change_reason = NULL WHERE id = ?"),
                        {back});
    };
    // A membership held here when its crew's deletion arrives ends now, as
    // the deletion ends the crew's other memberships: it keeps the days it
    // was held, and its person is free like the others.
    for (const Open &row :
         openRows(columns + QStringLiteral("c.status <> 'ACTIVE' ORDER BY m.id"), {})) {
        if (accepted(row.id))
            sql.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ? WHERE "
                                       "id = ?"),
                        {endAfter(row.start, LocalDatabase::now()), row.id});
        else
            giveWay(row, kIntoDeletedCrew);
    }
    // A person open in a membership older than his newest one, which closed
    // since (he left that crew, or it went) without giving way: the newer
    // state stands, so the older move gives way and takes him nowhere back.
    // A membership this attempt keeps (its crew cannot lose him) stays.
    const QString start = QStringLiteral(
        "CASE WHEN COALESCE(%1.effective_from, '') = '' THEN %1.created_at ELSE "
        "%1.effective_from END");
    for (const Open &row : openRows(
             columns + QStringLiteral("c.status = 'ACTIVE' AND EXISTS (SELECT 1 FROM "
                                      "crew_memberships n WHERE n.id = (SELECT l.id FROM "
                                      "crew_memberships l WHERE l.user_id = m.user_id ORDER BY "
                                      "%1 DESC, l.created_at DESC, l.id DESC LIMIT 1) AND n.id <> "
                                      "m.id AND n.effective_until IS NOT NULL AND "
                                      "COALESCE(n.change_reason, '') NOT IN (?, ?, ?)) ORDER BY "
                                      "m.id")
                           .arg(start.arg(QStringLiteral("l"))),
             {kRefusedMove, kIntoDeletedCrew, kLeaderRefused})) {
        if (refused.people.value(row.user) == row.id)
            continue;
        // One held here ends where the newer one began, keeping its days.
        QString end = row.start;
        if (accepted(row.id))
            end = endAfter(row.start,
                           sql.scalar(QStringLiteral("SELECT %1 FROM crew_memberships l WHERE "
                                                     "l.user_id = ? ORDER BY %1 DESC, "
                                                     "l.created_at DESC, l.id DESC LIMIT 1")
                                          .arg(start.arg(QStringLiteral("l"))),
                                      {row.user})
                               .toString());
        sql.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ?, "
                                   "change_reason = ? WHERE id = ?"),
                    {end, kRefusedMove, row.id});
    }
    QStringList twoLeaders;
    {
        Statement select(
            sql, QStringLiteral("SELECT m.crew_id FROM crew_memberships m JOIN crews c ON c.id = "
                                "m.crew_id WHERE m.effective_until IS NULL AND m.role_kind = "
                                "'LEADER' AND c.status = 'ACTIVE' GROUP BY m.crew_id HAVING "
                                "COUNT(*) > 1 ORDER BY m.crew_id"));
        while (select.step())
            twoLeaders.append(select.column(0).toString());
    }
    // Of two leaders, the one held here stands: a leader change that
    // arrives later gives way. Of two arriving together, the newer stands.
    for (const QString &crew : twoLeaders) {
        QList<Open> leaders =
            openRows(columns + QStringLiteral("m.crew_id = ? AND m.role_kind = 'LEADER' ORDER BY "
                                              "3 DESC, m.created_at DESC, m.id DESC"),
                     {crew});
        std::stable_partition(leaders.begin(), leaders.end(),
                              [&accepted](const Open &row) { return accepted(row.id); });
        for (qsizetype i = 1; i < leaders.size(); ++i)
            giveWay(leaders.at(i), kLeaderRefused);
        // A crew bears its leader's name: the sender's row may carry the
        // name of the leader who gave way.
        const QString name = LocalDatabase::upper(
            sql.scalar(QStringLiteral("SELECT full_name FROM users WHERE id = ?"),
                       {leaders.constFirst().user})
                .toString());
        if (!name.isEmpty())
            sql.execute(QStringLiteral("UPDATE crews SET name = ?, updated_at = ? WHERE id = ? "
                                       "AND name <> ?"),
                        {name, LocalDatabase::now(), crew, name});
    }
}

bool settleCrewMerge(Connection &sql, CrewMergeScope &scope, CrewRefusals &refusals)
{
    if (scope.canonical) {
        const QStringList broken = brokenRebuiltCrews(sql, scope.crews);
        for (const QString &crew : broken)
            refusals.crews.insert(crew);
        if (broken.isEmpty())
            nameMembershipsClosedForCopy(sql, scope);
        return broken.isEmpty();
    }
    if (!sql.tableExists(QStringLiteral("crews")) ||
        !sql.tableExists(QStringLiteral("crew_memberships")))
        return true;
    settleCrewResult(sql, scope);
    const qsizetype crewsRefusedBefore = refusals.crews.size() + refusals.newCrews.size();
    const QMap<QString, CrewCount> broken = brokenActiveCrews(sql);
    bool whole = true;
    Statement left(sql, QStringLiteral("SELECT m.id, m.user_id, m.role_kind, m.effective_until "
                                       "FROM crew_memberships m JOIN users u ON u.id = m.user_id "
                                       "WHERE m.crew_id = ? AND m.effective_until IS NOT NULL "
                                       "ORDER BY m.effective_until, m.id"));
    for (auto it = broken.begin(); it != broken.end(); ++it) {
        const QString &crew = it.key();
        // A crew already broken here is judged only when its incoming row wins.
        if ((scope.brokenBefore.contains(crew) && !scope.crewSet.contains(crew)) ||
            refusals.crews.contains(crew) || refusals.newCrews.contains(crew))
            continue;
        whole = false;
        // The people who left this crew in this merge, earliest first: what
        // the master held before it stands, so only a move that arrives now
        // gives way, until the crew is whole again. A leaving this node had
        // taken already (the sender had not seen it) never gives way. A
        // crew without its leader takes back the earliest leader who left it
        // in this merge and only then as many others as it still lacks: a
        // leader counts as its second person, so no other move gives way for
        // the place he fills.
        CrewCount count = it.value();
        const qint64 othersNeeded = std::max<qint64>(0, 2 - count.people - (count.leaders == 0));
        QList<QPair<QString, QString>> leaders, others; // person -> membership
        QSet<QString> candidates;
        left.reset();
        left.bind(1, crew);
        while (left.step() && ((count.leaders == 0 && leaders.isEmpty()) ||
                               others.size() < othersNeeded)) {
            const QString id = left.column(0).toString();
            const QString user = left.column(1).toString();
            const bool leader = left.column(2).toString() == QLatin1String("LEADER");
            const auto held = scope.held.constFind(id);
            if (held == scope.held.constEnd() || !isOpen(*held) ||
                refusals.people.contains(user) || candidates.contains(user))
                continue;
            if (leader ? count.leaders >= 1 || !leaders.isEmpty()
                       : others.size() >= othersNeeded)
                continue;
            (leader ? leaders : others).append({user, id});
            candidates.insert(user);
        }
        QList<QPair<QString, QString>> pins;
        if (count.leaders == 0 && !leaders.isEmpty()) {
            pins.append(leaders.first());
            ++count.people;
            count.leaders = 1;
        }
        for (const auto &other : std::as_const(others)) {
            if (count.people >= 2)
                break;
            pins.append(other);
            ++count.people;
        }
        if (count.people >= 2 && count.leaders == 1) {
            for (const auto &pin : std::as_const(pins)) {
                refusals.people.insert(pin.first, pin.second);
                refusals.movers.insert(pin.first);
            }
        } else if (scope.incomingNew.contains(crew)) {
            refusals.newCrews.insert(crew);
        } else {
            refusals.crews.insert(crew);
            // The people kept in it for an earlier attempt stay kept, also
            // when the moves chosen for the other crews are chosen again: a
            // refused crew is not judged any more.
            for (auto pin = refusals.people.cbegin(); pin != refusals.people.cend(); ++pin) {
                const auto held = scope.held.constFind(pin.value());
                if (held != scope.held.constEnd() && text(*held, QStringLiteral("crew_id")) == crew)
                    refusals.movers.remove(pin.key());
            }
            // The people who left it in this merge stay in it.
            left.reset();
            left.bind(1, crew);
            while (left.step()) {
                const QString id = left.column(0).toString();
                const QString user = left.column(1).toString();
                const auto held = scope.held.constFind(id);
                if (held != scope.held.constEnd() && isOpen(*held) &&
                    (!refusals.people.contains(user) || refusals.movers.contains(user))) {
                    refusals.people.insert(user, id);
                    refusals.movers.remove(user);
                }
            }
        }
    }
    // A crew refused now brings people back (those who left it, those whose
    // move into a new crew gives way), whom the moves that gave way for the
    // other crews may have stood in for: those moves are chosen again, so
    // that none gives way that the result does not need.
    if (refusals.crews.size() + refusals.newCrews.size() > crewsRefusedBefore) {
        for (const QString &person : std::as_const(refusals.movers))
            refusals.people.remove(person);
        refusals.movers.clear();
    }
    return whole;
}

QStringList refusedMoveTexts(Connection &sql, const CrewMergeScope &scope,
                             const CrewRefusals &refusals)
{
    QStringList texts;
    QSet<QString> named;
    for (auto it = refusals.people.begin(); it != refusals.people.end(); ++it) {
        const Row row = sql.queryOne(
            QStringLiteral("SELECT u.full_name, c.name FROM crew_memberships m "
                           "LEFT JOIN users u ON u.id = m.user_id LEFT JOIN crews c ON "
                           "c.id = m.crew_id WHERE m.id = ?"),
            {it.value()});
        const QString person = text(row, QStringLiteral("full_name"));
        const QString crew = text(row, QStringLiteral("name"));
        texts.append(keptInCrewSentence(person.isEmpty() ? it.key() : person,
                                        crew.isEmpty() ? QStringLiteral("SU CUADRILLA") : crew));
        named.insert(it.key());
    }
    if (scope.canonical || !sql.tableExists(QStringLiteral("crew_memberships")))
        return texts;
    // Every other membership that gave way in this merge.
    Statement gaveWay(
        sql, QStringLiteral("SELECT m.id, m.user_id, m.change_reason, u.full_name, c.name FROM "
                            "crew_memberships m LEFT JOIN users u ON u.id = m.user_id LEFT JOIN "
                            "crews c ON c.id = m.crew_id WHERE m.effective_until IS NOT NULL AND "
                            "m.change_reason IN (?, ?, ?) ORDER BY m.user_id, m.id"));
    gaveWay.bindAll({kRefusedMove, kIntoDeletedCrew, kLeaderRefused});
    Statement openNow(sql, QStringLiteral("SELECT c.name FROM crew_memberships m JOIN crews c ON "
                                          "c.id = m.crew_id WHERE m.user_id = ? AND "
                                          "m.effective_until IS NULL"));
    while (gaveWay.step()) {
        const QString id = gaveWay.column(0).toString();
        const QString user = gaveWay.column(1).toString();
        const QString reason = gaveWay.column(2).toString();
        const auto held = scope.held.constFind(id);
        if (named.contains(user) || (held != scope.held.constEnd() && !isOpen(*held) &&
                                     text(*held, QStringLiteral("change_reason")) == reason))
            continue;
        named.insert(user);
        openNow.reset();
        openNow.bind(1, user);
        const QString stays = openNow.step() ? openNow.column(0).toString() : QString();
        const QString person = gaveWay.column(3).toString();
        texts.append(gaveWaySentence(reason, person.isEmpty() ? user : person,
                                     gaveWay.column(4).toString(), stays));
    }
    return texts;
}

void closeLosingMembership(Connection &sql, Row &incoming, const Row &local, bool incomingWins)
{
    const Row &winner = incomingWins ? incoming : local;
    const Row &loser = incomingWins ? local : incoming;
    QString end = std::max(startOf(winner), startOf(loser));
    if (end.isEmpty())
        end = LocalDatabase::now();
    // The older one gave way: its reason says so, and the node that made it
    // names it when it takes the master's copy.
    if (incomingWins) {
        // The local one was held here: it keeps at least a moment.
        end = endAfter(startOf(local), end);
        sql.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ?, "
                                   "change_reason = ? WHERE id = ?"),
                    {end, kRefusedMove, local.value(QStringLiteral("id"))});
    } else {
        incoming.set(QStringLiteral("effective_until"), end);
        incoming.set(QStringLiteral("change_reason"), kRefusedMove);
    }
}

void nameLocalMembershipGivingWay(CrewMergeScope &scope, const Row &incoming, const Row &local)
{
    const QString id = text(local, QStringLiteral("id"));
    if (!scope.canonical || !scope.openHere.contains(id))
        return;
    scope.closedForCopy.append({id, text(incoming, QStringLiteral("crew_id"))});
}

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
        if (!crew.step() || crew.column(0).toString() != QLatin1String("ACTIVE"))
            continue;
        members.reset();
        members.bind(1, crewId);
        members.step();
        const qint64 count = members.column(0).toLongLong();
        const qint64 leaders = members.column(1).toLongLong();
        if (count < 2 || leaders != 1)
            broken.append(crewId);
    }
    return broken;
}

void checkRebuiltCrews(Connection &sql, const QStringList &crewIds)
{
    if (!brokenRebuiltCrews(sql, crewIds).isEmpty())
        throw RuleError(QStringLiteral(
            "UNA CUADRILLA DEBE CONSERVAR UN JEFE Y AL MENOS UN TRABAJADOR. PARA DISOLVERLA, "
            "USA ELIMINAR CUADRILLA."));
}

QSet<QString> prepareCrewTypeMerge(Connection &sql, const Json &tables, bool canonical)
{
    QSet<QString> typeIds;
    const auto types = tables.find("crew_types");
    const auto slotList = tables.find("crew_type_slots");
    if (types == tables.end() || !types->is_array() || slotList == tables.end() ||
        !slotList->is_array())
        return typeIds;
    if (!sql.tableExists(QStringLiteral("crew_types")) ||
        !sql.tableExists(QStringLiteral("crew_type_slots")))
        return typeIds;

    Statement byId(sql, QStringLiteral("SELECT * FROM crew_types WHERE id = ?"));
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
            drop(local.text(QStringLiteral("id")));
        }
        typeIds.insert(typeId);
    }
    return typeIds;
}

bool incomingMembershipWins(const Row &incoming, const Row &local)
{
    const QString a = toText(incoming.value(QStringLiteral("created_at")));
    const QString b = toText(local.value(QStringLiteral("created_at")));
    if (a != b)
        return a > b;
    return toText(incoming.value(QStringLiteral("id"))) > toText(local.value(QStringLiteral("id")));
}

} // namespace syncmerge

#include "support/sync_simulation.h"

#include "sync/merge/change_log.h"
#include "sync/merge/copy_digest.h"

#include "support/sync_simulation_world.h"

#include "base/bounded_json.h"
#include "base/clock.h"
#include "data/node_settings_store.h"
#include "support/test_store.h"
#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/files/file_archive.h"
#include "sync/master/changes_answer.h"
#include "sync/merge/canonical_replace.h"
#include "sync/merge/chat_lane_store.h"
#include "sync/merge/merge_support.h"
#include "sync/merge/purge.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace syncsim {

namespace {

// The rows of one synced table as sorted text lines, the columns that differ
// by design between master and client left out (a row's sync state: SYNCED on
// the master, PENDING or CONFIRMED elsewhere).
// A file column's marker without the entity's mark on its file name: the
// node that uploads a file, and each node that downloads it, stores it under
// the entity's mark and points its row there, while the others keep the name
// the row arrived with; both name the same stored file.
nlohmann::ordered_json unmarkedFile(const nlohmann::ordered_json &cell)
{
    if (!cell.is_string())
        return cell;
    const std::optional<SyncFileMarker> marker =
        parseSyncFileMarker(QString::fromStdString(cell.get<std::string>()));
    if (!marker || !marker->fileName.startsWith(entityPrefix(marker->id)))
        return cell;
    return formatSyncFileMarker(marker->kind, marker->id,
                                marker->fileName.mid(entityPrefix(marker->id).size()))
        .toStdString();
}

QStringList tableLines(Connection &sql, const QString &table)
{
    // A daily report opened on two nodes has one id (its order and day), and
    // no merge changes a report's header once stored: each node keeps who
    // opened it and when.
    const QSet<QString> ignored =
        table == QLatin1String("daily_work_reports")
            ? QSet<QString>{QStringLiteral("sync_status"), QStringLiteral("created_at"),
                            QStringLiteral("created_by")}
            : QSet<QString>{QStringLiteral("sync_status")};
    QStringList lines;
    Statement select(sql, QStringLiteral("SELECT * FROM %1").arg(table));
    while (select.step()) {
        // File columns as the peers see them: each node holds its own path
        // to its copy of a file, or a marker until it has one.
        const nlohmann::ordered_json row = SnapshotExport::portableSyncRow(table, select.row());
        QStringList cells;
        for (auto cell = row.begin(); cell != row.end(); ++cell) {
            const QString column = QString::fromStdString(cell.key());
            if (ignored.contains(column))
                continue;
            cells.append(column + QLatin1Char('=') +
                         QString::fromStdString(unmarkedFile(cell.value()).dump()));
        }
        lines.append(cells.join(QLatin1Char('|')));
    }
    lines.sort();
    return lines;
}

} // namespace

// --- Nodes and exchanges ------------------------------------------------------------

Simulation::Simulation(const Options &options)
    : m_options(options)
    , m_random(options.seed)
    , m_protocolRandom(options.seed * 7919u + 17u)
    , m_olderRandom(options.seed * 104729u + 31u)
{
    useTestInstallationConfig();
    for (int i = 0; i < 3; ++i) {
        auto node = std::make_unique<Node>();
        node->index = i;
        node->name = i == 0 ? QStringLiteral("MAESTRO") : QStringLiteral("CLIENTE %1").arg(i);
        node->dir = std::make_unique<QTemporaryDir>();
        LocalDatabase &opened = LocalDatabase::openForTesting(node->dir->path());
        const StoreOrigin origin = opened.origin();
        LocalDatabase::resetForTesting();
        node->db = LocalDatabase::openThreadStore(origin);
        node->db->nodeSettings().setNodeMode(i == 0 ? QStringLiteral("SERVER")
                                                    : QStringLiteral("CLIENT"));
        m_nodes.push_back(std::move(node));
    }
}

Simulation::~Simulation()
{
    app_clock::setDaysAheadForTesting(0);
}

void Simulation::fail(const QString &what)
{
    throw Broken{what};
}

void Simulation::check(bool holds, const QString &what)
{
    if (!holds)
        fail(what);
}

void Simulation::checkStore(Node &node, const QString &when)
{
    Connection &sql = node.db->db();
    const QString integrity = sql.scalar(QStringLiteral("PRAGMA integrity_check")).toString();
    check(integrity == QLatin1String("ok"),
          QStringLiteral("%1, %2: integrity_check dice %3").arg(when, node.name, integrity));
    const QList<Row> broken = sql.query(QStringLiteral("PRAGMA foreign_key_check"));
    if (!broken.isEmpty()) {
        const Row &first = broken.first();
        fail(QStringLiteral("%1, %2: %3 referencia(s) rota(s), la primera en %4 (rowid %5) hacia %6")
                 .arg(when, node.name)
                 .arg(broken.size())
                 .arg(first.values().value(0).toString(), first.values().value(1).toString(),
                      first.values().value(2).toString()));
    }
    checkNothingReopened(node, when);
    checkWarehouseLines(*this, node, when);
}

namespace {

// Records with stages that only go forward, each as a query of id and stage.
struct Staged
{
    const char *what;
    const char *table;
    const char *sql;
};
constexpr Staged kStaged[] = {
    // A vehicle checklist: open, closed, deleted.
    {"el preoperacional", "vehicle_preoperationals",
     "SELECT id, CASE WHEN deleted_at IS NOT NULL THEN 2 WHEN status = 'OPEN' THEN 0 ELSE 1 END "
     "FROM vehicle_preoperationals"},
    // Its HSE signature, once there.
    {"la firma HSE del preoperacional", "vehicle_preoperationals",
     "SELECT id, 1 FROM vehicle_preoperationals WHERE hse_signed_at IS NOT NULL"},
    // A daily report revision handed to its crew for signing.
    {"la revisión liberada del informe diario", "daily_report_revisions",
     "SELECT id, 1 FROM daily_report_revisions WHERE released_at IS NOT NULL"},
    // A person's signature on a daily report.
    {"la firma del informe diario", "daily_report_signatures",
     "SELECT id, 1 FROM daily_report_signatures"},
    // An evidence photo deleted for everyone.
    {"la evidencia borrada", "work_order_evidence",
     "SELECT id, 1 FROM work_order_evidence WHERE deleted_at IS NOT NULL"},
};

} // namespace

void Simulation::checkNothingReopened(Node &node, const QString &where)
{
    QHash<QString, int> &seen = m_stages[node.index];
    for (const Staged &staged : kStaged) {
        const QString what = QString::fromLatin1(staged.what);
        QHash<QString, int> now;
        Statement select(node.db->db(), QString::fromLatin1(staged.sql));
        while (select.step())
            now.insert(select.column(0).toString(), select.column(1).toInt());
        const QString prefix = what + QLatin1Char('/');
        for (auto it = seen.begin(); it != seen.end(); ++it) {
            if (!it.key().startsWith(prefix))
                continue;
            const QString id = it.key().mid(prefix.size());
            // A row the node no longer holds went with a purge or a lost store.
            const bool held =
                now.contains(id) ||
                node.db->db()
                    .scalar(QStringLiteral("SELECT 1 FROM %1 WHERE id = ?")
                                .arg(QString::fromLatin1(staged.table)),
                            {id})
                    .isValid();
            if (!held)
                continue;
            check(now.value(id, -1) >= it.value(),
                  QStringLiteral("%1, %2: %3 %4 volvió atrás (etapa %5, antes %6)")
                      .arg(where, node.name, what, id)
                      .arg(now.value(id, -1))
                      .arg(it.value()));
        }
        for (auto it = now.begin(); it != now.end(); ++it)
            seen.insert(prefix + it.key(), it.value());
    }
}

namespace {

const QString kRefusedMove = QStringLiteral("TRASLADO RECHAZADO");
// Why a membership gave way, as the merge writes it when it closes one.
const QString kIntoDeletedCrew = QStringLiteral("CUADRILLA ELIMINADA");
const QString kLeaderRefused = QStringLiteral("CAMBIO DE JEFE RECHAZADO");

bool gaveWay(const Membership &membership)
{
    return !membership.open() &&
           (membership.reason == kRefusedMove || membership.reason == kIntoDeletedCrew ||
            membership.reason == kLeaderRefused);
}

// Every crew membership on the node, by id.
Memberships crewMemberships(Node &node)
{
    Memberships rows;
    Statement select(node.db->db(),
                     QStringLiteral("SELECT id, user_id, crew_id, created_at, "
                                    "COALESCE(effective_until, ''), COALESCE(change_reason, ''), "
                                    "COALESCE(role_kind, ''), CASE WHEN COALESCE(effective_from, "
                                    "'') = '' THEN created_at ELSE effective_from END "
                                    "FROM crew_memberships"));
    while (select.step())
        rows.insert(select.column(0).toString(),
                    {select.column(1).toString(), select.column(2).toString(),
                     select.column(3).toString(), select.column(4).toString(),
                     select.column(5).toString(), select.column(6).toString(),
                     select.column(7).toString()});
    return rows;
}

// The crew memberships a copy carries, by id.
Memberships crewMemberships(const nlohmann::ordered_json &copy)
{
    Memberships rows;
    const auto tables = copy.find("tables");
    if (tables == copy.end() || !tables->is_object())
        return rows;
    const auto list = tables->find("crew_memberships");
    if (list == tables->end() || !list->is_array())
        return rows;
    const auto text = [](const nlohmann::ordered_json &row, const char *member) {
        const auto it = row.find(member);
        return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                  : QString();
    };
    for (const nlohmann::ordered_json &row : *list) {
        if (!row.is_object())
            continue;
        const QString from = text(row, "effective_from");
        rows.insert(text(row, "id"),
                    {text(row, "user_id"), text(row, "crew_id"), text(row, "created_at"),
                     text(row, "effective_until"), text(row, "change_reason"),
                     text(row, "role_kind"), from.isEmpty() ? text(row, "created_at") : from});
    }
    return rows;
}

} // namespace

void Simulation::checkMembershipsMerged(Node &master, const Memberships &before,
                                        const nlohmann::ordered_json &incoming,
                                        const QStringList &refusedMoves, const QString &where)
{
    // Every membership the master held or the client's copy carried is
    // judged, those closed on either side included.
    const Memberships brought = crewMemberships(incoming);
    const Memberships after = crewMemberships(master);
    QSet<QString> ids;
    for (auto it = before.begin(); it != before.end(); ++it)
        ids.insert(it.key());
    for (auto it = brought.begin(); it != brought.end(); ++it)
        ids.insert(it.key());
    // People whose move out of a crew gave way, in this merge or before;
    // those of this merge are named in its history.
    QSet<QString> refusedPeople, refusedNow;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!gaveWay(*it))
            continue;
        refusedPeople.insert(it->user);
        if (!gaveWay(before.value(it.key())))
            refusedNow.insert(it->user);
    }
    // and those whose leaving gave way (he stays in his crew), named there too.
    for (auto it = after.begin(); !refusedMoves.isEmpty() && it != after.end(); ++it) {
        const QString name =
            master.db->db()
                .scalar(QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {it->user})
                .toString();
        for (const QString &move : refusedMoves) {
            if (!name.isEmpty() && (move.contains(QStringLiteral("RECHAZADO: ") + name +
                                                  QLatin1Char(' ')) ||
                                    move.contains(QStringLiteral("RECHAZADO: ") + name +
                                                  QLatin1Char('.'))))
                refusedPeople.insert(it->user);
        }
    }
    check(refusedMoves.size() >= refusedNow.size(),
          QStringLiteral("%1, %2: %3 traslado(s) rechazado(s) sin nombrar en el historial")
              .arg(where, master.name)
              .arg(refusedNow.size()));

    QHash<QString, QString> newestLive; // person -> newest membership open in every copy
    for (const QString &id : std::as_const(ids)) {
        const auto held = before.constFind(id);
        const auto came = brought.constFind(id);
        const auto now = after.constFind(id);
        const bool closedHere = held != before.constEnd() && !held->open();
        const bool closedThere = came != brought.constEnd() && !came->open();
        if (now == after.constEnd()) {
            // Only the memberships of an incoming crew refused whole stay out.
            check(held == before.constEnd(),
                  QStringLiteral("%1, %2: la fusión borró la membresía %3").arg(where, master.name, id));
            continue;
        }
        const QString &user = now->user;
        if (closedHere || closedThere) {
            // A closed membership stays closed, ending at the earlier of the
            // ends written, unless the person's move gave way and he is back.
            QString end;
            if (closedHere)
                end = held->end;
            if (closedThere && (end.isEmpty() || came->end < end))
                end = came->end;
            if (now->open()) {
                check(refusedPeople.contains(user),
                      QStringLiteral("%1, %2: la fusión reabrió la membresía %3 de %4 (cerrada el %5)")
                          .arg(where, master.name, id, user, end));
            } else if (!gaveWay(*now)) {
                check(now->end == end,
                      QStringLiteral("%1, %2: la membresía %3 de %4 terminaba el %5 y quedó "
                                     "terminando el %6 (%7; aquí %8, en la copia %9)")
                          .arg(where, master.name, id, user, end, now->end, now->reason,
                               held == before.constEnd()
                                   ? QStringLiteral("no estaba")
                                   : held->end + QLatin1Char(' ') + held->reason,
                               came == brought.constEnd()
                                   ? QStringLiteral("no venía")
                                   : came->end + QLatin1Char(' ') + came->reason));
            }
            continue;
        }
        // Open in every copy that carried it: the newest of these keeps the person.
        const QString key = now->created + QLatin1Char('|') + id;
        const QString best = newestLive.value(user);
        if (best.isEmpty() || key > best)
            newestLive.insert(user, key);
    }
    for (auto it = newestLive.begin(); it != newestLive.end(); ++it) {
        const QString id = it.value().section(QLatin1Char('|'), 1);
        const Membership &now = after[id];
        if (refusedPeople.contains(it.key()))
            continue;
        // A crew deleted on the sender ends the memberships the master held
        // in it when the deletion arrives.
        if (!now.open() && !gaveWay(now) &&
            master.db->db()
                .scalar(QStringLiteral("SELECT 1 FROM crews WHERE id = ? AND status <> 'ACTIVE'"),
                        {now.crew})
                .isValid())
            continue;
        QString open;
        for (auto other = after.begin(); other != after.end(); ++other) {
            if (other->user == it.key() && other->open())
                open = other.key();
        }
        check(now.open(),
              QStringLiteral("%1, %2: %3 debía quedar en su cuadrilla más nueva (%4, alta %5) y "
                             "quedó %6")
                  .arg(where, master.name, it.key(), now.crew, now.created,
                       open.isEmpty() ? QStringLiteral("sin cuadrilla")
                                      : QStringLiteral("en %1 (alta %2)")
                                            .arg(after[open].crew, after[open].created)));
    }
}

void Simulation::checkAcceptedStands(Node &master, const Memberships &before,
                                     const QString &where)
{
    const Memberships after = crewMemberships(master);
    for (auto it = before.begin(); it != before.end(); ++it) {
        const auto now = after.constFind(it.key());
        if (now == after.constEnd())
            continue;
        const QString what = QStringLiteral("%1, %2: la membresía %3 de %4 en %5 (alta %6), que el "
                                            "maestro tenía %7,")
                                 .arg(where, master.name, it.key(), it->user, it->crew, it->start,
                                      it->open() ? QStringLiteral("abierta")
                                                 : QStringLiteral("cerrada el %1").arg(it->end));
        if (!it->open()) {
            check(!now->open(), what + QStringLiteral(" se reabrió: un traslado aceptado se deshizo"));
            continue;
        }
        if (now->open())
            continue;
        check(now->end != now->start,
              what + QStringLiteral(" termina donde empezó (%1)").arg(now->reason));
        if (!gaveWay(*now))
            continue;
        // It gave way: only to a newer membership of its own person that
        // stands (open, or closed since without giving way).
        bool newerOwn = false;
        for (auto other = after.begin(); other != after.end(); ++other) {
            newerOwn |= other.key() != it.key() && other->user == it->user &&
                        !gaveWay(*other) && other->start > now->start;
        }
        if (newerOwn)
            continue;
        QString his;
        for (auto other = after.begin(); other != after.end(); ++other) {
            if (other->user == it->user)
                his += QStringLiteral(" [%1 en %2, alta %3, creada %4, cierre %5 (%6)]")
                           .arg(other.key().left(8), other->crew.left(8), other->start,
                                other->created, other->end, other->reason);
        }
        fail(what + QStringLiteral(" cedió (%1, cierre %2) ante el cambio de otra persona; sus "
                                   "membresías:%3")
                        .arg(now->reason, now->end, his));
    }
}

namespace {

// Newer by start, then creation, then id: the order every node agrees on.
bool newerMembership(const QString &id, const Membership &a, const QString &otherId,
                     const Membership &b)
{
    if (a.start != b.start)
        return a.start > b.start;
    if (a.created != b.created)
        return a.created > b.created;
    return id > otherId;
}

QString personName(Node &node, const QString &user)
{
    const QString name =
        node.db->db()
            .scalar(QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {user})
            .toString();
    return name.isEmpty() ? user : name;
}

QString crewName(Node &node, const QString &crew)
{
    const Row row = node.db->db().queryOne(
        QStringLiteral("SELECT name, status FROM crews WHERE id = ?"), {crew});
    return QStringLiteral("%1 [%2, %3]")
        .arg(row.text(QStringLiteral("name")), crew.left(8), row.text(QStringLiteral("status")));
}

// The newest row of the node's sync history: what an exchange writes after it.
qint64 historyMark(Node &node)
{
    return node.db->db()
        .scalar(QStringLiteral("SELECT COALESCE(MAX(rowid), 0) FROM sync_history"))
        .toLongLong();
}

// Each crew of the node with the time it last changed.
QHash<QString, QString> crewStamps(Node &node)
{
    QHash<QString, QString> stamps;
    Statement select(node.db->db(), QStringLiteral("SELECT id, updated_at FROM crews"));
    while (select.step())
        stamps.insert(select.column(0).toString(), select.column(1).toString());
    return stamps;
}

// The node's crews as lines: each crew's status, each open membership's
// person, crew and kind.
QStringList crewLines(Node &node)
{
    QStringList lines;
    Statement select(node.db->db(),
                     QStringLiteral("SELECT 'crew|' || id || '|' || status FROM crews UNION ALL "
                                    "SELECT 'open|' || user_id || '|' || crew_id || '|' || "
                                    "role_kind FROM crew_memberships WHERE effective_until IS "
                                    "NULL"));
    while (select.step())
        lines.append(select.column(0).toString());
    lines.sort();
    return lines;
}

} // namespace

void Simulation::checkCrews(Node &node, const QString &where, const QSet<QString> &judgedLater)
{
    Connection &sql = node.db->db();
    {
        Statement crews(sql, QStringLiteral(
                                 "SELECT c.id, (SELECT COUNT(*) FROM crew_memberships m JOIN users "
                                 "u ON u.id = m.user_id WHERE m.crew_id = c.id AND "
                                 "m.effective_until IS NULL), (SELECT COUNT(*) FROM "
                                 "crew_memberships m JOIN users u ON u.id = m.user_id WHERE "
                                 "m.crew_id = c.id AND m.effective_until IS NULL AND m.role_kind "
                                 "= 'LEADER') FROM crews c WHERE c.status = 'ACTIVE' ORDER BY "
                                 "c.rowid"));
        while (crews.step()) {
            const qint64 people = crews.column(1).toLongLong();
            const qint64 leaders = crews.column(2).toLongLong();
            check((people >= 2 && leaders == 1) ||
                      (leaders == 1 && judgedLater.contains(crews.column(0).toString())),
                  QStringLiteral("%1, %2: la cuadrilla activa %3 queda con %4 persona(s) y %5 "
                                 "jefe(s)")
                      .arg(where, node.name, crewName(node, crews.column(0).toString()))
                      .arg(people)
                      .arg(leaders));
        }
    }
    const Memberships all = crewMemberships(node);
    QHash<QString, QStringList> byUser;
    QHash<QString, QString> crewStatus;
    {
        Statement crews(sql, QStringLiteral("SELECT id, status FROM crews"));
        while (crews.step())
            crewStatus.insert(crews.column(0).toString(), crews.column(1).toString());
    }
    for (auto it = all.begin(); it != all.end(); ++it) {
        byUser[it->user].append(it.key());
        check(!it->open() || crewStatus.value(it->crew) == QLatin1String("ACTIVE"),
              QStringLiteral("%1, %2: %3 sigue abierto en la cuadrilla eliminada %4")
                  .arg(where, node.name, personName(node, it->user), crewName(node, it->crew)));
    }
    const auto openPeople = [&](const QString &crew) {
        int count = 0;
        for (const Membership &membership : all)
            count += membership.crew == crew && membership.open() ? 1 : 0;
        return count;
    };
    for (auto person = byUser.begin(); person != byUser.end(); ++person) {
        QString newest, open;
        for (const QString &id : std::as_const(*person)) {
            const Membership &membership = all[id];
            if (membership.open()) {
                check(open.isEmpty(),
                      QStringLiteral("%1, %2: %3 está abierto en dos cuadrillas, %4 y %5")
                          .arg(where, node.name, personName(node, person.key()),
                               crewName(node, all[open].crew), crewName(node, membership.crew)));
                open = id;
            }
            if (newest.isEmpty() || newerMembership(id, membership, newest, all[newest]))
                newest = id;
        }
        const Membership &last = all[newest];
        if (last.open())
            continue;
        const QString who = personName(node, person.key());
        if (!gaveWay(last)) {
            // His newest membership closed since: he left, or its crew went;
            // he stays in an older one only where its crew cannot lose him.
            check(open.isEmpty() || all[open].role == QLatin1String("LEADER") ||
                      openPeople(all[open].crew) <= 2,
                  QStringLiteral("%1, %2: %3 quedó en %4 (alta %5) y su membresía más nueva, en "
                                 "%6 (alta %7), está cerrada (%8)")
                      .arg(where, node.name, who, crewName(node, all[open].crew),
                           all[open].start, crewName(node, last.crew), last.start, last.reason));
            continue;
        }
        if (!node.isMaster() || m_judgedGaveWay.contains(newest))
            continue;
        m_judgedGaveWay.insert(newest);
        const QString gave = QStringLiteral("%1, %2: la membresía más nueva de %3, en %4 (alta %5), "
                                            "cedió (%6)")
                                 .arg(where, node.name, who, crewName(node, last.crew), last.start,
                                      last.reason);
        if (last.reason == kIntoDeletedCrew) {
            check(crewStatus.value(last.crew) != QLatin1String("ACTIVE"),
                  gave + QStringLiteral(" y la cuadrilla sigue activa"));
        } else if (last.reason == kLeaderRefused) {
            // A leader change gives way to the leader its crew holds.
            bool otherLeader = false;
            for (auto other = all.begin(); other != all.end(); ++other) {
                otherLeader |= other.key() != newest && other->crew == last.crew &&
                               other->role == QLatin1String("LEADER") && other->open();
            }
            check(otherLeader, gave + QStringLiteral(" sin otro jefe en su cuadrilla"));
        } else {
            // A move that gave way leaves its person where it took him from,
            // or in a crew that cannot lose him; in none only when he came
            // from no crew or from one deleted since. A move into a crew
            // refused whole leaves him where this node holds him.
            const QString source = m_world.opened.value(newest).source;
            if (crewStatus.value(last.crew) != QLatin1String("ACTIVE")) {
            } else if (open.isEmpty()) {
                check(source.isEmpty() || !all.contains(source) ||
                          crewStatus.value(all[source].crew) != QLatin1String("ACTIVE"),
                      gave + QStringLiteral(" y quedó sin cuadrilla"));
            } else {
                const Membership &stays = all[open];
                check(open == source || stays.role == QLatin1String("LEADER") ||
                          openPeople(stays.crew) <= 2,
                      gave + QStringLiteral(" ante una más vieja: sigue en %1 (alta %2), que "
                                            "puede perderlo")
                                 .arg(crewName(node, stays.crew), stays.start));
            }
        }
    }
}

void Simulation::checkGaveWayNamed(Node &node, const Memberships &before, qint64 historyMark,
                                   const QString &where)
{
    const Memberships after = crewMemberships(node);
    QHash<QString, int> gave;       // person -> memberships made here that gave way now
    QHash<QString, QString> madeHere; // person -> which of them
    for (auto it = after.begin(); it != after.end(); ++it) {
        const auto held = before.constFind(it.key());
        if (held == before.constEnd() || !held->open() || !gaveWay(*it))
            continue;
        const auto opened = m_world.opened.constFind(it.key());
        if ((opened == m_world.opened.constEnd() ? 0 : opened->node) == node.index) {
            ++gave[it->user];
            madeHere[it->user] += QStringLiteral(" [%1 en %2, alta %3, cierre %4 (%5)]")
                                    .arg(it.key(), crewName(node, it->crew), it->start, it->end,
                                         it->reason);
        }
    }
    if (gave.isEmpty())
        return;
    QString messages;
    Statement history(node.db->db(), QStringLiteral("SELECT COALESCE(message, '') FROM "
                                                    "sync_history WHERE rowid > ? ORDER BY rowid"));
    history.bind(1, historyMark);
    while (history.step())
        messages += history.column(0).toString() + QLatin1Char('\n');
    for (auto it = gave.begin(); it != gave.end(); ++it) {
        const QString who = personName(node, it.key());
        const int named = int(messages.count(QStringLiteral("RECHAZADO: ") + who + QLatin1Char(' '))) +
                          int(messages.count(QStringLiteral("RECHAZADO: ") + who + QLatin1Char('.')));
        if (named >= 1)
            continue;
        // What tells the next reader why: the memberships that gave way, the
        // person's memberships on the master, and the rows this node refused.
        QString there;
        for (const auto &[id, held] : crewMemberships(*m_nodes[0]).asKeyValueRange()) {
            if (held.user == it.key())
                there += QStringLiteral(" [%1 en %2, alta %3, cierre %4 (%5)]")
                             .arg(id, crewName(*m_nodes[0], held.crew), held.start, held.end,
                                  held.reason);
        }
        QStringList refused;
        if (node.db->db().tableExists(QStringLiteral("sync_refused_rows"))) {
            Statement rows(node.db->db(),
                           QStringLiteral("SELECT table_name || '/' || row_key FROM "
                                          "sync_refused_rows ORDER BY refused_at DESC LIMIT 5"));
            while (rows.step())
                refused.append(rows.column(0).toString());
        }
        fail(QStringLiteral("%1, %2: %3 cambio(s) de %4 hecho(s) aquí cedieron y el historial no "
                            "lo nombra: %5 — aquí:%6; en el maestro:%7; filas rechazadas: %8")
                 .arg(where, node.name)
                 .arg(it.value())
                 .arg(who, messages.trimmed().right(600), madeHere.value(it.key()), there,
                      refused.join(QStringLiteral(", "))));
    }
}

void Simulation::checkCrewsAlike(Node &client, const QString &where, bool changesOnly)
{
    const QStringList here = crewLines(client);
    const QStringList there = crewLines(*m_nodes[0]);
    if (here == there)
        return;
    QString difference;
    for (const QString &line : here) {
        if (!there.contains(line)) {
            difference = QStringLiteral("solo en el cliente: ") + line;
            break;
        }
    }
    for (const QString &line : there) {
        if (difference.isEmpty() && !here.contains(line))
            difference = QStringLiteral("solo en el maestro: ") + line;
    }
    fail(QStringLiteral("%1: las cuadrillas de %2 difieren de las del maestro (%3; %4)")
             .arg(where, client.name, difference,
                  changesOnly ? QStringLiteral("cambios") : QStringLiteral("copia completa")));
}

void Simulation::exchangeThroughRoutes(Node &client, const QString &where)
{
    Node &master = *m_nodes[0];
    const Memberships masterBefore = crewMemberships(master);
    const Memberships clientBefore = crewMemberships(client);
    const qint64 masterMark = historyMark(master);
    const qint64 clientMark = historyMark(client);
    // Now and then whole, as a client that lost its sequence sends.
    const bool whole = m_protocolRandom() % 3 == 0;
    syncThroughRoutes(*this, client, whole, where);
    // The master merged in its own program: every membership is judged
    // there and here, and what gave way is named where it was made.
    checkStore(master, where);
    checkAcceptedStands(master, masterBefore, where);
    checkGaveWayNamed(master, masterBefore, masterMark, where);
    checkCrews(master, where);
    checkStore(client, where);
    checkGaveWayNamed(client, clientBefore, clientMark, where);
    checkCrews(client, where);
    checkCrewsAlike(client, where, !whole);
    for (Node *node : {&master, &client}) {
        const Row newest = node->db->db().queryOne(
            QStringLiteral("SELECT status, message FROM sync_history WHERE direction = "
                           "'BIDIRECTIONAL' AND rowid > ? ORDER BY rowid DESC LIMIT 1"),
            {node == &master ? masterMark : clientMark});
        check(newest.text(QStringLiteral("status")) == QLatin1String("OK"),
              QStringLiteral("%1, %2: el intercambio por las rutas no dejó su fila de historial "
                             "(%3)")
                  .arg(where, node->name, newest.text(QStringLiteral("message"))));
    }
    m_lastApplied = 1;
}

void Simulation::initialDownload(Node &client)
{
    const nlohmann::ordered_json master = SnapshotExport(*m_nodes[0]->db).exportSyncSnapshot();
    const qint64 sequence = changelog::sequence(m_nodes[0]->db->db());
    CanonicalReplace(*client.db).replaceWithCanonicalSnapshot(master);
    changelog::setMasterSequence(*client.db, sequence);
    SyncClientBackend(*client.db).markSyncCompleted();
    fetchFiles(*this, client, QStringLiteral("día %1, vinculación de %2").arg(m_day).arg(client.name));
}

namespace {

// What a node holds now of a noted edit: table/key column/key/column.
QString notedValue(Node &node, const QStringList &parts)
{
    return node.db->db()
        .scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(parts[3], parts[0], parts[1]),
                {parts[2]})
        .toString();
}

// An edit of a request line stands at the master's merge while the client
// still holds the line as edited, the master holds no newer copy of its
// request, by revision or else by time (two copies that went apart keep one
// whole), and handed no goods out under the request.
bool lineEditStands(Node &master, Node &client, const QString &line, const Edit &edit)
{
    const Row here = client.db->db().queryOne(
        QStringLiteral("SELECT i.quantity, i.request_id, r.edit_revision FROM "
                       "warehouse_request_items i JOIN warehouse_requests r ON r.id = "
                       "i.request_id WHERE i.id = ? AND i.deleted_at IS NULL"),
        {line});
    if (here.isEmpty() || here.value(QStringLiteral("quantity")).toString() != edit.value)
        return false;
    const Row request = master.db->db().queryOne(
        QStringLiteral("SELECT updated_at, edit_revision FROM warehouse_requests WHERE id = ?"),
        {here.value(QStringLiteral("request_id"))});
    if (request.value(QStringLiteral("edit_revision")).toLongLong() >
        here.value(QStringLiteral("edit_revision")).toLongLong())
        return false;
    const QString there = request.value(QStringLiteral("updated_at")).toString();
    // A request the master handed goods out under keeps the master's copy:
    // the edit made elsewhere meanwhile gives way, its goods aside.
    const bool handedOut =
        master.db->db()
            .scalar(QStringLiteral("SELECT 1 FROM warehouse_request_items WHERE request_id = ? "
                                   "AND dispatched_quantity > 0"),
                    {here.value(QStringLiteral("request_id"))})
            .isValid();
    return !(there > edit.at) && !handedOut;
}

} // namespace

void Simulation::exchange(Node &client, bool editWhileRunning)
{
    Node &master = *m_nodes[0];
    const QString where = QStringLiteral("día %1, intercambio %2 de %3")
                              .arg(m_day)
                              .arg(m_outcome.exchanges + 1)
                              .arg(client.name);
    ++m_outcome.exchanges;
    m_where = where;
    if (SyncClientBackend(*client.db).dataGeneration() !=
        SyncClientBackend(*master.db).dataGeneration()) {
        // The master was purged since: it takes nothing from the client and
        // the client takes the master's copy whole, over what it holds.
        try {
            const nlohmann::ordered_json copy = SnapshotExport(*master.db).exportSyncSnapshot();
            SyncClientBackend(*client.db).replaceWithCanonicalSnapshot(copy);
            SyncClientBackend(*client.db).markSyncCompleted();
        } catch (const std::exception &failure) {
            fail(QStringLiteral("%1: el reemplazo tras la limpieza falló: %2")
                     .arg(where, QString::fromUtf8(failure.what())));
        }
        checkStore(client, where);
        checkCrews(client, where);
        m_unsent.remove(client.index);
        fetchFiles(*this, client, where);
        return;
    }
    m_unsent.remove(client.index);
    sendFiles(*this, client, where);
    // During the week about a third of the exchanges go through the master
    // program's routes, the rest through the exchange's functions, so that
    // every check also judges what each side's merge did.
    if (!m_quiet && m_protocolRandom() % 3 == 0) {
        exchangeThroughRoutes(client, where);
        fetchFiles(*this, client, where);
        return;
    }
    // The client's newest edits of programmes and routes, which the master
    // takes as soon as it merges them.
    QHash<QString, Edit> sentEdits;
    for (auto it = m_world.newest.cbegin(); it != m_world.newest.cend(); ++it) {
        if (it->node == client.index &&
            (it.key().startsWith(QLatin1String("daily_programs/")) ||
             it.key().startsWith(QLatin1String("inspection_routes/")) ||
             it.key().startsWith(QLatin1String("warehouse_request_items/"))))
            sentEdits.insert(it.key(), *it);
    }
    // A client that knows the master's sequence mostly exchanges only what
    // changed; now and then it speaks the whole-snapshot protocol, as an older
    // program does.
    const std::optional<qint64> since = changelog::masterSequence(*client.db);
    const bool changesOnly = since && m_protocolRandom() % 4 != 0;
    try {
        // The client encodes its copy; the guard remembers every row sent.
        LocalEditGuard guard;
        SyncClientBackend backend(*client.db);
        Connection &clientSql = client.db->db();
        QByteArray body;
        qint64 sent = 0;
        qint64 logMark = 0;
        guard.bind(backend);
        if (changesOnly) {
            OutgoingChanges outgoing = encodeClientChanges(*client.db, guard, *since);
            body = QByteArray(outgoing.body.data(), qsizetype(outgoing.body.size()));
            sent = outgoing.sent;
            logMark = outgoing.logMark;
        } else {
            std::string text = "{\"snapshot\":";
            clientSql.exec(QStringLiteral("BEGIN"));
            guard.startRemembering(&text);
            logMark = changelog::lastEntry(clientSql);
            sent = SnapshotExport(*client.db).encodeSyncSnapshot(
                text, [&](const EncodedSnapshotRow &row) { guard.rememberRow(row); });
            clientSql.exec(QStringLiteral("COMMIT"));
            text += '}';
            body = QByteArray(text.data(), qsizetype(text.size()));
        }
        guard.keepSentText(body);
        guard.indexSent();
        const Memberships clientBefore = crewMemberships(client);
        const QHash<QString, QString> crewsSent = crewStamps(client);
        const qint64 clientMark = historyMark(client);
        const qint64 masterMark = historyMark(master);
        // Work done on either side while the exchange runs reaches the other
        // only with a later exchange.
        bool workedMeanwhile = false;

        // The master merges it and answers with its copy. It reads an
        // exchange of changes as its route does: the rows its merge reads at
        // their turn stay in the body's text until then.
        const std::string_view text(body.constData(), size_t(body.size()));
        const ChangesRowSieve sieve;
        std::vector<SievedTable> held;
        const nlohmann::ordered_json request =
            changesOnly ? parseBoundedJson(text, kJsonDepthLimit,
                                           size_t(syncmerge::kMaxSyncCellBytes), sieve, held)
                        : parseBoundedJson(text, kJsonDepthLimit,
                                           size_t(syncmerge::kMaxSyncCellBytes));
        const nlohmann::ordered_json &incoming = request.at("snapshot");
        const Memberships membershipsBefore = crewMemberships(master);
        // Each node merges beside its own file archive, as its program does.
        std::optional<ChangesAnswer> changes;
        const SyncMergeOutcome merged = [&] {
            ArchiveOf archive(master);
            if (changesOnly) {
                changes = mergeClientChanges(*master.db, incoming, *since, client.name,
                                             SnapshotExport::snapshotRecordCount(incoming, held),
                                             nullptr, std::nullopt, &held);
                check(!changes->whole, where + QStringLiteral(": el maestro no reconoció la "
                                                              "secuencia del cliente"));
                return changes->merged;
            }
            return mergeClientSnapshot(*master.db, incoming, {}, client.name,
                                       SnapshotExport::snapshotRecordCount(incoming));
        }();
        checkMembershipsMerged(master, membershipsBefore, incoming, merged.refusedMoves, where);
        checkAcceptedStands(master, membershipsBefore, where);
        checkGaveWayNamed(master, membershipsBefore, masterMark, where);
        checkCrews(master, where);
        m_outcome.refusedRows += merged.refused;
        checkHistory(master, merged.refused, where);
        for (auto it = sentEdits.cbegin(); it != sentEdits.cend(); ++it) {
            const QStringList parts = it.key().split(QLatin1Char('/'));
            if (parts[0] == QLatin1String("warehouse_request_items") &&
                !lineEditStands(master, client, parts[2], *it))
                continue;
            const QString stored = notedValue(master, parts);
            check(stored == it->value,
                  QStringLiteral("%1: el maestro deja %2 %3.%4 en «%5» y la edición más nueva, "
                                 "hecha en %6 (%7), dejó «%8»")
                      .arg(where, parts[0], parts[2],
                           parts[3] == programState() ? QStringLiteral("estado_y_ausencias")
                                                      : parts[3],
                           stored, client.name, it->at, it->value));
        }
        if (!m_quiet && m_random() % 4 == 0) {
            operate(master, 1);
            workedMeanwhile = true;
        }
        std::string answer;
        qint64 answerSequence = 0;
        if (changes) {
            // The answer was read with the merge: what the master did since
            // travels in the next exchange.
            answer = changesAnswerBody(*changes);
            answerSequence = changes->sequence;
        } else {
            answer = "{\"ok\":true,\"applied\":" + std::to_string(merged.applied) +
                     ",\"resetRequired\":false,\"snapshot\":";
            Connection &masterSql = master.db->db();
            masterSql.exec(QStringLiteral("BEGIN"));
            answerSequence = changelog::sequence(masterSql);
            SnapshotExport(*master.db).encodeSyncSnapshot(answer);
            masterSql.exec(QStringLiteral("COMMIT"));
            answer += '}';
        }
        checkStore(master, where);

        // A person keeps working on the client while the answer travels, and
        // now and then on the master before it answers.
        const int editAt = editWhileRunning ? int(m_random() % 2) : -1;
        workedMeanwhile = workedMeanwhile || editAt >= 0;
        QHash<QString, Edit> madeWhileWaiting;
        if (editAt == 0) {
            madeWhileWaiting = editWhileWaiting(client);
            m_unsent.insert(client.index);
        }

        // Read as the client reads it: rows returned exactly as sent are left
        // out unbuilt, and stay in the answer's text.
        const QByteArray received(answer.data(), qsizetype(answer.size()));
        answer = std::string();
        auto leftOut = std::make_shared<LeftOutRows>();
        nlohmann::ordered_json reply =
            changes ? parseBoundedJson(std::string_view(received.constData(), size_t(received.size())),
                                       kJsonDepthLimit, size_t(syncmerge::kMaxSyncCellBytes))
                    : parseBoundedJsonOrDiscarded(
                          std::string_view(received.constData(), size_t(received.size())),
                          guard.sentRowSieve(), leftOut->tables);
        check(reply.is_object(), where + QStringLiteral(": la respuesta no se pudo leer"));
        if (!leftOut->tables.empty())
            leftOut->text = received;
        nlohmann::ordered_json canonical = std::move(reply.at("snapshot"));
        CanonicalAnswer exchangeInfo;
        exchangeInfo.peer = QStringLiteral("MAESTRO");
        exchangeInfo.sent = sent;
        exchangeInfo.received = SnapshotExport::snapshotRecordCount(canonical) +
                                qint64(leftOut->count());
        exchangeInfo.accepted = merged.applied;
        exchangeInfo.masterSequence = answerSequence;
        // The crews a person changed on the client while the exchange ran (an
        // operation drawn on the master may work on this client too). The
        // master's copy may take a person out of such a crew by a move of its
        // own; the client keeps nobody open in two crews and never undoes the
        // person's change, so the crew may lack its second person until the
        // next exchange, where the master judges the change.
        QSet<QString> changedWhileRunning;
        {
            const QHash<QString, QString> now = crewStamps(client);
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                if (crewsSent.value(it.key()) != it.value())
                    changedWhileRunning.insert(it.key());
            }
        }
        const SyncMergeOutcome taken = [&] {
            ArchiveOf archive(client);
            return mergeCanonicalAnswer(
                *client.db, guard, canonical,
                leftOut->tables.empty() ? nullptr : std::shared_ptr<const LeftOutRows>(leftOut),
                exchangeInfo);
        }();
        m_outcome.refusedRows += taken.refused;
        m_lastRefused = {merged.refused, taken.refused};
        m_lastApplied = merged.applied;
        checkHistory(client, taken.refused, where);
        // The master's answer never undoes what the person did meanwhile.
        for (auto it = madeWhileWaiting.cbegin(); it != madeWhileWaiting.cend(); ++it) {
            const QStringList parts = it.key().split(QLatin1Char('/'));
            const QString stored = notedValue(client, parts);
            check(stored == it->value,
                  QStringLiteral("%1: en %2 %3 %4.%5 es «%6» tras la respuesta del maestro y se "
                                 "editó «%7» mientras esperaba")
                      .arg(where, client.name, parts[0], parts[2], parts[3], stored, it->value));
        }
        // ... or once the merge has committed, before the exchange confirms.
        if (editAt == 1) {
            editWhileWaiting(client);
            m_unsent.insert(client.index);
        }
        guard.bind(backend);
        confirmClientExchange(*client.db, guard, logMark);
        guard.release();
        checkStore(client, where);
        checkGaveWayNamed(client, clientBefore, clientMark, where);
        checkCrews(client, where, changedWhileRunning);
        // Nothing done meanwhile: the client holds the master's crews.
        if (!workedMeanwhile)
            checkCrewsAlike(client, where, changesOnly);
        // Now and then the client compares its copy with the master's, as its
        // daily check does: where they differ, it takes whole snapshots next.
        if (changesOnly && m_protocolRandom() % 5 == 0 && changelog::lastEntry(clientSql) == 0 &&
            changelog::masterSequence(*client.db) == changelog::sequence(master.db->db())) {
            const QStringList apart = copydigest::differing(
                copydigest::toJson(copydigest::digestTables(master.db->db())),
                copydigest::digestTables(clientSql));
            if (!apart.isEmpty()) {
                changelog::forgetMasterSequence(*client.db);
                if (m_options.verbose)
                    std::fprintf(stderr, "%s: la comprobación halló diferencias en %s\n",
                                 qPrintable(where), qPrintable(apart.join(QStringLiteral(", "))));
            }
        }
    } catch (const Broken &) {
        throw;
    } catch (const std::exception &failure) {
        fail(QStringLiteral("%1: el intercambio falló: %2").arg(where, QString::fromUtf8(failure.what())));
    }
    fetchFiles(*this, client, where);
    if (m_options.verbose)
        std::fprintf(stderr, "%s: %d y %d fila(s) rechazada(s)\n", qPrintable(where),
                     m_lastRefused.first, m_lastRefused.second);
}

QHash<QString, Edit> Simulation::editWhileWaiting(Node &client)
{
    // An edit of a row the master already holds, whose newest value
    // is checked at the end: the master's answer carries the older copy, and
    // only the client's guard keeps the edit from being overwritten by it. Now
    // and then something else besides.
    static const char *const kEdits[] = {"empresa.renombrar", "trabajadores.editar",
                                         "almacen.editar_item", "ot.editar_evidencia",
                                         "trabajadores.catalogo_tareas"};
    const QHash<QString, Edit> before = m_world.newest;
    performNamed(client, kEdits[m_random() % std::size(kEdits)]);
    QHash<QString, Edit> made;
    for (auto it = m_world.newest.cbegin(); it != m_world.newest.cend(); ++it) {
        const auto old = before.constFind(it.key());
        if (old == before.cend() || old->at != it->at || old->value != it->value)
            made.insert(it.key(), *it);
    }
    if (m_random() % 3 == 0) {
        operate(client, 1);
        // An edit of the same row since is not this one's to answer for, nor
        // is a row deleted since (looking it up must not note an empty edit).
        for (auto it = made.begin(); it != made.end();) {
            const auto now = m_world.newest.constFind(it.key());
            if (now == m_world.newest.cend() || now->at != it->at || now->value != it->value)
                it = made.erase(it);
            else
                ++it;
        }
    }
    return made;
}

void Simulation::checkHistory(Node &node, int refused, const QString &where)
{
    const Row newest = node.db->db().queryOne(
        QStringLiteral("SELECT status, records_refused, message FROM sync_history "
                       "WHERE direction = 'BIDIRECTIONAL' ORDER BY created_at DESC, rowid DESC "
                       "LIMIT 1"));
    check(newest.text(QStringLiteral("status")) == QLatin1String("OK"),
          QStringLiteral("%1, %2: el intercambio no dejó su fila de historial").arg(where, node.name));
    check(newest.integer(QStringLiteral("records_refused")) == refused,
          QStringLiteral("%1, %2: %3 fila(s) rechazada(s) y el historial cuenta %4")
              .arg(where, node.name)
              .arg(refused)
              .arg(newest.integer(QStringLiteral("records_refused"))));
    if (refused > 0)
        check(newest.text(QStringLiteral("message"))
                  .contains(QStringLiteral("%1 FILA(S) RECHAZADA(S)").arg(refused)),
              QStringLiteral("%1, %2: el historial no dice las filas rechazadas").arg(where, node.name));
}

void Simulation::chatLane(Node &client)
{
    Node &master = *m_nodes[0];
    const QString where =
        QStringLiteral("día %1, carril de chat de %2").arg(m_day).arg(client.name);
    // A person with messages waiting here, or anyone of the branch.
    QString user = client.db->db()
                       .scalar(QStringLiteral("SELECT sender_user_id FROM chat_messages WHERE "
                                              "sync_status = 'PENDING' ORDER BY rowid LIMIT 1"))
                       .toString();
    if (user.isEmpty()) {
        const QStringList people = m_world.leaders + m_world.workers;
        user = people.at(int(m_random() % unsigned(people.size())));
    }
    if (SyncClientBackend(*client.db).dataGeneration() !=
        SyncClientBackend(*master.db).dataGeneration())
        return; // the lane answers "reset" and waits for a full exchange
    try {
        SyncClientBackend backend(*client.db);
        const nlohmann::ordered_json tables = backend.exportChatSnapshot(user, true);
        QStringList sentIds;
        const auto messages = tables.find("chat_messages");
        if (messages != tables.end() && messages->is_array()) {
            for (const auto &message : *messages)
                if (message.is_object() && message.contains("id") && message["id"].is_string())
                    sentIds.append(QString::fromStdString(message["id"].get<std::string>()));
        }
        ChatLaneStore lane(*master.db);
        try {
            ArchiveOf archive(master);
            lane.mergeChatSnapshot(tables, false, user);
        } catch (const RuleError &) {
            // Refused whole by the master's sender rules: nothing was written
            // there, and the client's messages wait for the full exchange.
            return;
        }
        checkStore(master, where);
        const nlohmann::ordered_json answer = lane.exportChatSnapshot(user);
        {
            ArchiveOf archive(client);
            backend.mergeChatSnapshot(answer, true);
        }
        backend.markPendingChatMessagesSent(sentIds, user);
        checkStore(client, where);
    } catch (const Broken &) {
        throw;
    } catch (const std::exception &failure) {
        fail(QStringLiteral("%1: falló: %2").arg(where, QString::fromUtf8(failure.what())));
    }
    if (m_options.verbose)
        std::fprintf(stderr, "%s\n", qPrintable(where));
}

void Simulation::purgeScratchCompany()
{
    Node &master = *m_nodes[0];
    if (m_world.scratchCompany.isEmpty())
        return;
    signIn(master);
    PurgeService(*master.db).purgeCompany(m_world.scratchCompany);
    master.db->setCurrentUser(std::nullopt);
    m_world.scratchCompany.clear();
    checkStore(master, QStringLiteral("día %1, limpieza").arg(m_day));
    if (m_options.verbose)
        std::fprintf(stderr, "día %d: limpieza de la empresa de prueba\n", m_day);
}

void Simulation::loseStore(Node &client)
{
    client.db.reset();
    client.dir = std::make_unique<QTemporaryDir>();
    LocalDatabase &opened = LocalDatabase::openForTesting(client.dir->path());
    const StoreOrigin origin = opened.origin();
    LocalDatabase::resetForTesting();
    client.db = LocalDatabase::openThreadStore(origin);
    client.db->nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
    initialDownload(client);
    checkStore(client, QStringLiteral("día %1, nueva vinculación de %2").arg(m_day).arg(client.name));
    if (m_options.verbose)
        std::fprintf(stderr, "día %d: %s pierde su base y se vincula de nuevo\n", m_day,
                     qPrintable(client.name));
}

// --- The week -----------------------------------------------------------------------

namespace {

// Columns whose newest edit must win, whatever operation wrote their row: the
// row's version and time before and after every operation tell which rows it
// wrote.
struct Watched
{
    const char *table;
    const char *column;
};
constexpr Watched kWatched[] = {
    {"work_orders", "started_at"},
    {"work_order_scope_items", "description"},
    {"warehouse_catalog_items", "name"},
    // Archiving a route writes its row too, with the pipeline its node holds.
    {"inspection_routes", "gas_pipeline"},
};

QHash<QString, QString> rowStamps(Node &node, const QString &table)
{
    const bool versioned = node.db->db().columnNames(table).contains(QStringLiteral("version"));
    QHash<QString, QString> stamps;
    Statement select(node.db->db(),
                     QStringLiteral("SELECT id, %1 || '|' || COALESCE(updated_at, '') FROM %2")
                         .arg(versioned ? QStringLiteral("COALESCE(version, 0)")
                                        : QStringLiteral("''"),
                              table));
    while (select.step())
        stamps.insert(select.column(0).toString(), select.column(1).toString());
    return stamps;
}

} // namespace

void Simulation::operate(Node &node, int count)
{
    for (int i = 0; i < count; ++i)
        perform(node, pickOperation());
}

void Simulation::performNamed(Node &node, const char *name)
{
    for (const Operation &operation : operations()) {
        if (qstrcmp(operation.name, name) == 0) {
            perform(node, operation);
            return;
        }
    }
    fail(QStringLiteral("la operación %1 no existe").arg(QString::fromLatin1(name)));
}

void Simulation::perform(Node &node, const Operation &operation)
{
    // The clients an operation wrote have something to send, whichever node
    // it was drawn on (an edit made on two devices at once), even where their
    // store's queue counts none (a work week saved).
    QList<sqlite3_int64> changesBefore;
    for (const auto &each : m_nodes)
        changesBefore.append(sqlite3_total_changes64(each->db->db().handle()));
    const auto noteUnsent = qScopeGuard([&] {
        for (size_t i = 1; i < m_nodes.size(); ++i) {
            if (sqlite3_total_changes64(m_nodes[i]->db->db().handle()) != changesBefore.at(int(i)))
                m_unsent.insert(int(i));
        }
    });
    // The memberships each node holds, and whose open one each is: the
    // memberships the operation opens are noted with the one they closed.
    QList<Memberships> membershipsBefore;
    for (const auto &each : m_nodes)
        membershipsBefore.append(crewMemberships(*each));
    const auto noteOpened = qScopeGuard([&] {
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            const Memberships &held = membershipsBefore.at(int(i));
            const Memberships now = crewMemberships(*m_nodes[i]);
            for (auto it = now.begin(); it != now.end(); ++it) {
                if (held.contains(it.key()) || m_world.opened.contains(it.key()))
                    continue;
                QString source;
                for (auto was = held.begin(); was != held.end(); ++was) {
                    if (was->user == it->user && was->open())
                        source = was.key();
                }
                m_world.opened.insert(it.key(), {int(i), source});
            }
        }
    });
    {
        // Every node's rows: some operations work on two nodes at once.
        QList<QHash<QString, QString>> before;
        for (const auto &each : m_nodes) {
            for (const Watched &watched : kWatched)
                before.append(rowStamps(*each, QString::fromLatin1(watched.table)));
        }
        const auto noteWritten = [&] {
            int index = 0;
            for (const auto &each : m_nodes) {
                for (const Watched &watched : kWatched) {
                    const QString table = QString::fromLatin1(watched.table);
                    const QHash<QString, QString> after = rowStamps(*each, table);
                    const bool versioned =
                        each->db->db().columnNames(table).contains(QStringLiteral("version"));
                    for (auto it = after.cbegin(); it != after.cend(); ++it) {
                        if (before.at(index).value(it.key()) != it.value())
                            noteEdit(*each, table, it.key(), QString::fromLatin1(watched.column),
                                     versioned);
                    }
                    ++index;
                }
            }
        };
        try {
            operation.run(*this, node);
            noteWritten();
            ++m_outcome.done[operation.name];
            if (m_options.verbose)
                std::fprintf(stderr, "  %s %s\n", qPrintable(node.name), operation.name);
        } catch (const Broken &) {
            throw;
        } catch (const Refusal &) {
            // The operation found nothing to work on.
            noteWritten();
        } catch (const RuleError &refusal) {
            noteWritten();
            ++m_outcome.refused[operation.name];
            if (m_options.verbose)
                std::fprintf(stderr, "  %s %s: %s\n", qPrintable(node.name), operation.name,
                             refusal.what());
        } catch (const std::invalid_argument &refusal) {
            noteWritten();
            ++m_outcome.refused[operation.name];
            if (m_options.verbose)
                std::fprintf(stderr, "  %s %s (argumento): %s\n", qPrintable(node.name),
                             operation.name, refusal.what());
        } catch (const std::exception &failure) {
            fail(QStringLiteral("día %1, %2, operación %3: %4")
                     .arg(m_day)
                     .arg(node.name, QString::fromLatin1(operation.name),
                          QString::fromUtf8(failure.what())));
        }
        node.db->setCurrentUser(std::nullopt);
        // Many operations write today's and tomorrow's programmes
        // (preparation, absences, crews rewritten onto every programme from
        // today on, a refused approval after its absences): whatever wrote one
        // last decides its status and absences. An operation on two nodes (a
        // crew change made on both) writes both nodes' copies.
        const QDate today = app_clock::today();
        for (const QDate &day : {today, today.addDays(1)}) {
            const QString date = day.toString(Qt::ISODate);
            for (const auto &each : m_nodes) {
                if (each->db->db()
                        .scalar(QStringLiteral("SELECT 1 FROM daily_programs WHERE program_date = ?"),
                                {date})
                        .isValid())
                    noteEdit(*each, QStringLiteral("daily_programs"), date, programState(),
                             false, QStringLiteral("program_date"));
            }
        }
    }
}

const Operation &Simulation::pickOperation()
{
    const std::vector<Operation> &all = operations();
    int total = 0;
    for (const Operation &operation : all)
        total += operation.weight;
    int ticket = int(m_random() % unsigned(total));
    for (const Operation &operation : all) {
        if (ticket < operation.weight)
            return operation;
        ticket -= operation.weight;
    }
    return all.back();
}

Outcome Simulation::run()
{
    try {
        // Every day of the week lives on its own date: the stores' clock runs
        // as many days ahead as the week has gone.
        m_day = 0;
        app_clock::setDaysAheadForTesting(m_day);
        seedWorld(*this);
        seedScratchCompany(*this);
        for (int client = 1; client < 3; ++client) {
            initialDownload(*m_nodes[size_t(client)]);
            checkStore(*m_nodes[size_t(client)], QStringLiteral("vinculación"));
            checkCrews(*m_nodes[size_t(client)], QStringLiteral("vinculación"));
        }
        // One client stays offline for three days in the middle of the week.
        const int offline = 1 + int(m_random() % 2);
        const int offlineFrom = 1 + int(m_random() % unsigned(std::max(1, m_options.days - 3)));
        for (m_day = 1; m_day <= m_options.days; ++m_day) {
            app_clock::setDaysAheadForTesting(m_day);
            chooseMasterBuild(*this);
            // A client that has sent everything may lose its store and link
            // again from an empty one. Its store's own queue has the last
            // word: an operation drawn on another node may have written it
            // too (an edit made on two devices at once).
            for (int client = 1; client < 3; ++client) {
                Node &node = *m_nodes[size_t(client)];
                if (!m_unsent.contains(client) && m_random() % 12 == 0 &&
                    node.db->nodeSettings().pendingSyncCount() == 0)
                    loseStore(node);
            }
            std::vector<int> order = {0, 1, 2};
            std::shuffle(order.begin(), order.end(), m_random);
            for (int node : order) {
                operate(*m_nodes[size_t(node)], m_options.operationsPerTurn);
                if (node != 0)
                    m_unsent.insert(node);
            }
            const auto away = [&](int client) {
                return client == offline && m_day >= offlineFrom && m_day < offlineFrom + 3;
            };
            const bool fieldDay = m_random() % 5 != 0;
            if (fieldDay) {
                // The morning: the office prepares and publishes the day's
                // programme, and the devices that are in take it before they
                // go out, so that drivers find their vehicles and fill their
                // checklists on any of them.
                performNamed(*m_nodes[0], "programa.publicar_hoy");
                for (int client = 1; client < 3; ++client) {
                    if (!away(client))
                        exchange(*m_nodes[size_t(client)], false);
                }
            }
            // Field work on most days, each step on a node drawn at random:
            // the programme published, tomorrow's taken a step further and a
            // route revised, orders started and reported, daily
            // reports written and signed on two nodes, pre-operationals filled,
            // closed and signed, goods handed out and taken back.
            if (fieldDay) {
                static const char *const kFieldDay[] = {
                    "programa.aprobar", "ot.iniciar", "ot.alcance", "ot.avance",
                    "programa.manana", "ot.informe_diario", "ot.firmar_informe",
                    "ot.firmar_informe", "hse.preoperacional", "hse.preoperacional",
                    "hse.preoperacional", "hse.cerrar_en_dos", "hse.firmar", "hse.registro",
                    "hse.completar", "ot.firmar_en_dos", "cuadrillas.revisar_ruta",
                    "cuadrillas.trasladar_en_dos",
                    "almacen.editar_y_despachar_en_dos", "almacen.editar_en_dos",
                    "almacen.solicitar", "almacen.despachar", "almacen.despachar",
                    "almacen.devolver", "avisos.publicar", "avisos.leer_en_dos",
                    "chat.enviar", "chat.borrar", "programa.manana",
                    "ot.evidencia_borrada_en_dos"};
                for (const char *step : kFieldDay)
                    performNamed(*m_nodes[size_t(m_random() % 3)], step);
                // Some steps work on two nodes at once.
                m_unsent.insert(1);
                m_unsent.insert(2);
            }
            // The chat fast lane runs beside the full exchanges, on the
            // devices that reach the master.
            for (int client = 1; client < 3; ++client) {
                if (m_random() % 2 == 0 && !away(client)) {
                    try {
                        sendChat(*this, *m_nodes[size_t(client)]);
                        ++m_outcome.done[QStringLiteral("chat.carril")];
                    } catch (const Broken &) {
                        throw;
                    } catch (const Refusal &) {
                    } catch (const RuleError &) {
                        ++m_outcome.refused[QStringLiteral("chat.carril")];
                    }
                    m_nodes[size_t(client)]->db->setCurrentUser(std::nullopt);
                    chatLane(*m_nodes[size_t(client)]);
                }
            }
            // Exchanges in a random order, a client now and then twice, with
            // more work on the master between them.
            std::vector<int> clients;
            for (int client = 1; client < 3; ++client) {
                if (away(client))
                    continue;
                clients.push_back(client);
                if (m_random() % 4 == 0)
                    clients.push_back(client);
            }
            std::shuffle(clients.begin(), clients.end(), m_random);
            for (int client : clients) {
                exchange(*m_nodes[size_t(client)], m_random() % 3 == 0);
                if (m_random() % 2 == 0)
                    operate(*m_nodes[0], 1);
            }
        }
        // Last rounds with no work bring every copy to the master's: two,
        // and more while the master still takes rows in a round or a client
        // still holds rows to send. A client's start (its file pass runs it)
        // may put a row right, a missing code among them, after its last
        // exchange of a round: it reaches the master only in the next one.
        m_day = m_options.days + 1;
        app_clock::setDaysAheadForTesting(m_day);
        m_quiet = true;
        restartFileMaster(*this);
        for (int round = 0; round < 5; ++round) {
            bool taken = false;
            for (int client = 1; client < 3; ++client) {
                exchange(*m_nodes[size_t(client)], false);
                taken = taken || m_lastApplied > 0 ||
                        changelog::lastEntry(m_nodes[size_t(client)]->db->db()) != 0;
            }
            if (round >= 1 && !taken)
                break;
        }
        checkConvergence();
        checkSurvivors(*this);
        checkRecords(*this);
        checkFiles(*this);
        // Now and then the master then purges the scratch company: the next
        // exchange replaces each client's whole copy, which must end as the
        // master's again.
        if (m_random() % 2 == 0) {
            purgeScratchCompany();
            // A client's file pass after it took the copy starts its program,
            // which fills the slot role of every open membership that lacks
            // one. The master's program starts again first, so that the copy
            // the clients take already holds what a start puts right: a
            // client's own fill reaches the master only with its next
            // exchange, and this one is the last.
            restartFileMaster(*this);
            for (int client = 1; client < 3; ++client)
                exchange(*m_nodes[size_t(client)], false);
            checkConvergence();
            checkSurvivors(*this);
            checkRecords(*this);
            checkFiles(*this);
        }
    } catch (const Broken &broken) {
        m_outcome.ok = false;
        m_outcome.failure = broken.what;
    } catch (const std::exception &failure) {
        m_outcome.ok = false;
        m_outcome.failure = QStringLiteral("día %1: %2").arg(m_day).arg(QString::fromUtf8(failure.what()));
    }
    return m_outcome;
}

namespace {

// What tells why a membership differs (a slot role filled at a program's
// start, a job role changed on one node): its person's job role and its
// crew's last change on each node, and the client's changes not yet sent.
QString membershipApart(Node &master, Node &client, const QString &difference)
{
    const qsizetype at = difference.indexOf(QLatin1String("id=\""));
    if (at < 0)
        return QString();
    const QString id = difference.mid(at + 4, 36);
    QString told;
    for (Node *node : {&master, &client}) {
        const Row row = node->db->db().queryOne(
            QStringLiteral("SELECT u.job_role_id, c.updated_at FROM crew_memberships m LEFT JOIN "
                           "users u ON u.id = m.user_id LEFT JOIN crews c ON c.id = m.crew_id "
                           "WHERE m.id = ?"),
            {id});
        told += QStringLiteral("; en %1 el cargo de la persona es %2 y la cuadrilla cambió %3")
                    .arg(node->name, row.text(QStringLiteral("job_role_id")),
                         row.text(QStringLiteral("updated_at")));
    }
    told += QStringLiteral("; cambios sin enviar del cliente: %1")
                .arg(changelog::lastEntry(client.db->db()));
    return told;
}

} // namespace

void Simulation::checkConvergence()
{
    Connection &master = m_nodes[0]->db->db();
    for (const QString &table : syncTableNames()) {
        if (!master.tableExists(table))
            continue;
        const QStringList expected = tableLines(master, table);
        for (int client = 1; client < 3; ++client) {
            const QStringList actual = tableLines(m_nodes[size_t(client)]->db->db(), table);
            if (actual == expected)
                continue;
            QString difference;
            for (const QString &line : expected) {
                if (!actual.contains(line)) {
                    difference = QStringLiteral("solo en el maestro: ") + line;
                    // The client's row under the same key, when it has one.
                    const QString key = line.section(QLatin1Char('|'), 0, 0) + QLatin1Char('|');
                    for (const QString &other : actual) {
                        if (other.startsWith(key))
                            difference += QStringLiteral("; en el cliente: ") + other;
                    }
                    break;
                }
            }
            if (difference.isEmpty()) {
                for (const QString &line : actual) {
                    if (!expected.contains(line)) {
                        difference = QStringLiteral("solo en el cliente: ") + line;
                        break;
                    }
                }
            }
            if (table == QLatin1String("crew_memberships"))
                difference += membershipApart(*m_nodes[0], *m_nodes[size_t(client)], difference);
            fail(QStringLiteral("al final, %1 difiere del maestro en %2 (%3 y %4 filas); %5")
                     .arg(m_nodes[size_t(client)]->name, table)
                     .arg(actual.size())
                     .arg(expected.size())
                     .arg(difference.left(2000)));
        }
    }
}

Outcome runWorkingWeek(const Options &options)
{
    Outcome outcome;
    try {
        Simulation simulation(options);
        outcome = simulation.run();
    } catch (const std::exception &failure) {
        outcome.ok = false;
        outcome.failure = QString::fromUtf8(failure.what());
    }
    return outcome;
}

QString reproduction(unsigned seed)
{
    return QStringLiteral("%1=%2 QT_QPA_PLATFORM=offscreen build/test/tests/test_sync "
                          "--gtest_filter='SyncSimulation.*'")
        .arg(QString::fromLatin1(kSeedVariable))
        .arg(seed);
}

} // namespace syncsim

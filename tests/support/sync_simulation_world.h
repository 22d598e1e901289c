#pragma once

// The inside of the working-week simulation (sync_simulation.h): the nodes,
// the driver, and the operations it draws from.

#include "support/sync_simulation.h"

#include "data/local_database.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <random>
#include <vector>

class QTemporaryDir;

namespace syncsim {

struct Node
{
    int index = 0;
    QString name;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<LocalDatabase> db;
    bool isMaster() const { return index == 0; }
};

// One crew membership as a node or a copy holds it, by id in Memberships.
struct Membership
{
    QString user, crew, created, end, reason;
    QString role, start; // role_kind; effective_from, else created_at
    bool open() const { return end.isEmpty(); }
};
using Memberships = QHash<QString, Membership>;

// A broken property: ends the run.
struct Broken
{
    QString what;
};

// An operation that found nothing to work on (not counted).
struct Refusal
{
};

class Simulation;
// The master's file routes and the client that moves files through them.
struct FileLane;

struct Operation
{
    const char *name;
    int weight;
    void (*run)(Simulation &simulation, Node &node);
};

// The last edit of a record by the newer-row rule: version, then time.
struct Edit
{
    qint64 version = 0;
    QString at;
    QString value;
    int node = -1; // the node where it was made
    bool newerThan(const Edit &other) const
    {
        return version != other.version ? version > other.version : at > other.at;
    }
};

// What the master's first day sets up, and what the week made that must
// survive.
struct World
{
    QString company, branch, sectionAdmin, category;
    QString leaderRole, workerRole, hseRole, storeRole;
    QStringList leaders, workers, hseUsers, storekeepers;
    QStringList vehicles;

    // Records every node must hold at the end.
    QSet<QString> stockEntries, signatures, chatMessages, closedPreoperationals,
        approvedPrograms;
    // Per catalog item: the registered quantity its creation, receipts,
    // removals and manual changes add up to.
    QHash<QString, double> expectedQuantity;
    // Per request line: every quantity a node dispatched or took back, added
    // up; each one must count exactly once on every node.
    QHash<QString, double> dispatched, returned;
    // Chat messages deleted for everyone: they stay deleted everywhere.
    QSet<QString> deletedForAll;
    // Per announcement and reader ("announcement/user"): the earliest reading
    // any node recorded, which is the one that stays.
    QHash<QString, QString> firstRead;
    // Per system notice: the earliest reading any node recorded.
    QHash<QString, QString> firstNoticeRead;
    // A company of its own that the master purges now and then, with a stock
    // entry and a chat message that the clients hold when it goes.
    QString scratchCompany;
    // Newest edits by the newer-row rule: (table, id) -> edit of one column.
    QHash<QString, Edit> newest;
    // Evidence photos deleted: they stay deleted everywhere.
    QSet<QString> deletedEvidence;
    // The SHA-256 (hex) of every file saved, by "kind/entity id": every node
    // ends holding these bytes for each file its rows name.
    QHash<QString, QByteArray> fileDigests;
    // Every crew membership an operation opened, by id: the node that made
    // it and the membership of the same person it closed there (none when he
    // was in no crew). The first day's carry none.
    struct Opened
    {
        int node = 0;
        QString source;
    };
    QHash<QString, Opened> opened;
    std::shared_ptr<FileLane> files; // started with the first file to move
    // Peers of older builds on the routes: whether the master program hands
    // out device keys this week, the abilities it leaves out today (by their
    // /health flags), and the data folders of client stores whose link has
    // been through the master's link route (traded for a key, or kept the
    // code).
    bool masterOffersKeys = true;
    QStringList masterWithheld;
    QSet<QString> linkedOnRoutes;
    QSet<QString> masterFiles;       // "kind/entity id" of the files the master holds
};

class Simulation
{
public:
    explicit Simulation(const Options &options);
    ~Simulation();

    Outcome run();

    Node &master() { return *m_nodes[0]; }
    Node &node(int index) { return *m_nodes[size_t(index)]; }
    World &world() { return m_world; }
    const Options &options() const { return m_options; }
    std::mt19937 &random() { return m_random; }
    // Which peers of older builds the routed exchanges meet, drawn apart
    // from the week's operations and protocols.
    std::mt19937 &olderRandom() { return m_olderRandom; }
    int day() const { return m_day; }

    // A random element; Refusal when there is none.
    QString pick(const QStringList &items)
    {
        if (items.isEmpty())
            throw Refusal{};
        return items.at(int(m_random() % unsigned(items.size())));
    }
    bool chance(int percent) { return int(m_random() % 100) < percent; }
    int between(int low, int high) { return low + int(m_random() % unsigned(high - low + 1)); }

    [[noreturn]] void fail(const QString &what);
    void check(bool holds, const QString &what);

    // Notes the value of a column after an edit made on a node, by the row's
    // version and time as stored there. The row is found by keyColumn (its
    // id, or a natural key under which two nodes' rows fold into one).
    void noteEdit(Node &node, const QString &table, const QString &key, const QString &column,
                  bool versioned, const QString &keyColumn = QStringLiteral("id"));

private:
    void initialDownload(Node &client);
    void exchange(Node &client, bool editWhileRunning);
    // What a person does on a client while its exchange waits for the master.
    // Answers the newest edits it made.
    QHash<QString, Edit> editWhileWaiting(Node &client);
    void operate(Node &node, int count);
    // One operation, by name or as drawn, with its bookkeeping.
    void performNamed(Node &node, const char *name);
    void perform(Node &node, const Operation &operation);
    const Operation &pickOperation();
    void checkStore(Node &node, const QString &when);
    void checkHistory(Node &node, int refused, const QString &where);
    // Records that went further on a node (closed, released, signed) never
    // go back there: checked after every exchange.
    void checkNothingReopened(Node &node, const QString &where);
    // The master's merge of a client's copy, judged over every crew
    // membership either side held, closed ones included: a closed membership
    // stays closed at the earlier end written, every person open in a copy
    // ends in his newest membership (unless the copy deleted its crew), and
    // only a move refused and named in the history takes a person back.
    void checkMembershipsMerged(Node &master, const Memberships &before,
                                const nlohmann::ordered_json &incoming,
                                const QStringList &refusedMoves, const QString &where);
    // What the master held before a merge stands after it: a membership it
    // held closed is never opened again (a move it accepted is never undone),
    // one it held open ends only by the sender's own closing, by its crew's
    // deletion or by its person's newer membership (never giving way to
    // another person's move), and none of them ends where it began.
    void checkAcceptedStands(Node &master, const Memberships &before, const QString &where);
    void checkConvergence();
    // Every membership of the node: each ACTIVE crew holds one leader and a
    // second person, nobody is open in a deleted crew nor twice, and each
    // person is open in his newest membership unless it closed since (then he
    // is in no crew) or gave way. On the master, a membership that newly gave
    // way is judged once: into a deleted crew, a leader older than the crew's
    // newest, or a move whose person stays where it took him from or in a
    // crew that cannot lose him. The crews in `judgedLater` may lack their
    // second person: the client changed them while the exchange ran, and the
    // master judges that change only in the next exchange.
    void checkCrews(Node &node, const QString &where, const QSet<QString> &judgedLater = {});
    // The memberships made on `node` that it held open before an exchange
    // and holds as having given way after it are each named in the history
    // rows the exchange wrote there.
    void checkGaveWayNamed(Node &node, const Memberships &before, qint64 historyMark,
                           const QString &where);
    // The client holds the master's crews (after an exchange with nothing
    // done meanwhile).
    void checkCrewsAlike(Node &client, const QString &where, bool changesOnly);
    // An exchange of the week through the master program's routes.
    void exchangeThroughRoutes(Node &client, const QString &where);
    // The chat fast lane of one person on a client: his pending messages go
    // to the master, the master's copy of his threads comes back.
    void chatLane(Node &client);
    // The master purges the scratch company: a new data generation, and
    // every client's next exchange replaces its whole copy.
    void purgeScratchCompany();
    // A client loses its store and links again from an empty one.
    void loseStore(Node &client);

    Options m_options;
    std::mt19937 m_random;
    // Which protocol each exchange speaks, drawn apart from the week's
    // operations so that a seed works the same week whichever it draws.
    std::mt19937 m_protocolRandom;
    std::mt19937 m_olderRandom;
    std::vector<std::unique_ptr<Node>> m_nodes;
    World m_world;
    Outcome m_outcome;
    int m_day = 0;
    bool m_quiet = false; // the last rounds: exchanges only
    std::pair<int, int> m_lastRefused; // by the master and by the client, last exchange
    int m_lastApplied = 0;             // rows the master took in the last exchange
    QString m_where;
    // Clients holding work made since their last exchange completed.
    QSet<int> m_unsent;
    // Per node: how far each record watched by checkNothingReopened() went.
    QHash<QString, int> m_stages[3];
    // Memberships the master holds as having given way, judged once.
    QSet<QString> m_judgedGaveWay;
};

// Signs a users row in on the node's store (the built-in super administrator
// by default); RuleError when it is gone there.
void signIn(Node &node, const QString &userId = QStringLiteral("local-super-admin"));
// The active leader of an order on the node (empty when it has none).
QString leaderOf(Node &node, const QString &order);
// Ids the query finds on the node. Queries order by rowid, never by id (ids
// are random) nor at random, so that a seed repeats its week.
QStringList ids(Node &node, const QString &sql, const QVariantList &args = {});
// One of the rows the query finds, drawn by the simulation; an empty Row when
// there is none.
Row pickRow(Simulation &simulation, Node &node, const QString &sql, const QVariantList &args = {});

// The master's first day: company, branch, administrator, job structure,
// people, vehicles, catalog items, crew type and crews.
void seedWorld(Simulation &simulation);
// The crews, work orders and vehicle checklists of the first day.
void seedField(Simulation &simulation);
// What a programme's newest write decides, as an expression over its
// daily_programs row: its status and its absences (noted with noteEdit()).
QString programState();
// The operations of every subsystem, with their weights.
const std::vector<Operation> &operations();
std::vector<Operation> fieldOperations();
// The operations on records kept beside the field work (evidence, documents,
// reviews, support crews, covered tasks, routes, the work week).
std::vector<Operation> recordOperations();
// Every request line the node holds: none carrying goods handed out is
// deleted, and each one's totals are what its movements add up to.
void checkWarehouseLines(Simulation &simulation, Node &node, const QString &when);
// The end-of-week properties on what must survive.
void checkSurvivors(Simulation &simulation);
void checkRecords(Simulation &simulation);

// Notes the bytes of a file just saved on the node for an entity's row.
void noteFile(Simulation &simulation, Node &node, const QString &kind, const QString &id);
// A client's passes over the master's file routes: its files go up before
// an exchange, the files its rows name come down after it.
void sendFiles(Simulation &simulation, Node &client, const QString &where);
void fetchFiles(Simulation &simulation, Node &client, const QString &where);
// One exchange of the client through the master program's routes, as its
// sync runs it (files, the exchange of changes or of its whole copy when
// `whole`, the copy check when due, the chat lane); fails the run when the
// client reports a failure.
void syncThroughRoutes(Simulation &simulation, Node &client, bool whole, const QString &where);
// The master's program starts again (when it serves files).
void restartFileMaster(Simulation &simulation);
// Draws the master program of the day: now and then one of an older build
// that leaves out some later abilities (device keys for the whole week).
void chooseMasterBuild(Simulation &simulation);
// Every node holds, with the bytes saved, each file its rows name.
void checkFiles(Simulation &simulation);

// The node's data folder as the process's archive while it lives (the file
// archive is reached through the process's data folder, and the nodes share
// one process).
class ArchiveOf
{
public:
    explicit ArchiveOf(Node &node);
    ~ArchiveOf();
    ArchiveOf(const ArchiveOf &) = delete;
    ArchiveOf &operator=(const ArchiveOf &) = delete;

private:
    QByteArray m_before;
    bool m_wasSet = false;
};
// The scratch company that purgeScratchCompany() takes away, made on the
// master with a catalog item, a stock entry and a chat message.
void seedScratchCompany(Simulation &simulation);
// A chat message of someone on the node (the operation "chat.enviar").
void sendChat(Simulation &simulation, Node &node);

} // namespace syncsim

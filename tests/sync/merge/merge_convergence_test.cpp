/*
 * Checks that copies of one database, edited apart, hold equal rows once they have merged each
 * other's snapshots. Seeded random edits go into whichever store is open, so each step opens its
 * node first. Beside the rows, the edits keep a model of what must survive: the newest name of
 * each company and the ids of the warehouse requests. At the end the clients' tables are compared
 * with the master's, and the master's with that model. A fixed case then covers a stale snapshot
 * merged over a newer local row.
 */
#include "sync/sync_fixture.h"

#include "sync/merge/canonical_replace.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

#include <QSet>
#include <QTemporaryDir>

#include <random>

using namespace syncfixture;

namespace {

// Stores on their own folders, one open at a time (the store is process-wide).
class Nodes
{
public:
    explicit Nodes(int count)
    {
        for (int i = 0; i < count; ++i)
            m_dirs.push_back(std::make_unique<QTemporaryDir>());
    }
    // The body runs before m_dirs is destroyed, so the process-wide store is reset while its
    // folder still exists.
    ~Nodes() { LocalDatabase::resetForTesting(); }
    // LocalDatabase::instance() means this node until the next open, so take what is needed from
    // one node before opening another.
    LocalDatabase &open(int node) { return LocalDatabase::openForTesting(m_dirs.at(node)->path()); }
    int size() const { return int(m_dirs.size()); }

private:
    std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;
};

QString stamp(int tick)
{
    // Ticks are seconds after 10:00, so tick 75 gives 10:01:15. The zero padding makes text order
    // equal time order, which Edit::newerThan relies on; the minutes wrap at tick 3600, and the
    // longest run stops at 48.
    return QStringLiteral("2026-03-01T10:%1:%2.000Z")
        .arg(tick / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(tick % 60, 2, 10, QLatin1Char('0'));
}

// The newest edit of a company by the newer-row rule: version, then time.
struct Edit
{
    qint64 version = 0;
    QString at;
    QString name;
    bool newerThan(const Edit &other) const
    {
        // Time decides only between equal versions: version 3 at tick 6 beats version 2 at tick 9.
        return version != other.version ? version > other.version : at > other.at;
    }
};

// One offline warehouse edit: a new request of a new requester with two
// lines; an edit before the first dispatch (a new revision on the request,
// one line changed, one line added); or a dispatch in full of every line.
void warehouseEdit(std::mt19937 &random, int node, int tick, const QStringList &branches,
                   QSet<QString> &requestsMade)
{
    // The edit lands in the store the caller left open; `node` serves only to build ids.
    LocalDatabase &db = LocalDatabase::instance();
    Connection &sql = db.db();
    const QString at = stamp(tick);
    // The order makes a random index pick the same request for the same seed and rows. COMPLETED
    // requests stay in the list.
    const QStringList requests = db.stringColumn(
        QStringLiteral("SELECT id FROM warehouse_requests WHERE deleted_at IS NULL ORDER BY id"), {},
        QStringLiteral("id"));
    const int kind = int(random() % 3);
    if (kind == 0 || requests.isEmpty()) {
        const QString branch = branches.at(int(random() % branches.size()));
        const QString company =
            sql.scalar(QStringLiteral("SELECT company_id FROM branches WHERE id = ?"), {branch})
                .toString();
        // The tick grows with each edit on any node, so ids built from node and tick never clash
        // between rows made apart.
        const QString user = QStringLiteral("U-%1-%2").arg(node).arg(tick);
        put(QStringLiteral("users"), {{"id", user},
                                      {"company_id", company},
                                      {"branch_id", branch},
                                      {"full_name", user},
                                      {"username", user},
                                      {"identity_number", user},
                                      {"role", "WORKER"},
                                      {"created_at", at},
                                      {"updated_at", at}});
        const QString id = QStringLiteral("R-%1-%2").arg(node).arg(tick);
        put(QStringLiteral("warehouse_requests"), {{"id", id},
                                                   {"branch_id", branch},
                                                   {"requested_by", user},
                                                   {"status", "REQUESTED"},
                                                   {"edit_revision", 0},
                                                   {"created_at", at},
                                                   {"updated_at", at}});
        for (int l = 0; l < 2; ++l)
            put(QStringLiteral("warehouse_request_items"),
                {{"id", QStringLiteral("%1-L%2").arg(id).arg(l)},
                 {"request_id", id},
                 {"item_type", "SUPPLY"},
                 {"item_name", "GUANTES"},
                 {"quantity", 5.0},
                 {"dispatched_quantity", 0.0},
                 {"returned_quantity", 0.0},
                 {"edit_revision", 0},
                 {"updated_at", at}});
        requestsMade.insert(id);
        return;
    }
    const QString request = requests.at(int(random() % requests.size()));
    const QStringList lines = db.stringColumn(
        QStringLiteral("SELECT id FROM warehouse_request_items WHERE request_id = ? AND "
                       "deleted_at IS NULL ORDER BY id"),
        {request}, QStringLiteral("id"));
    const bool dispatched =
        sql.scalar(QStringLiteral("SELECT COUNT(*) FROM warehouse_request_items WHERE "
                                  "request_id = ? AND dispatched_quantity > 0"),
                   {request})
            .toInt() > 0;
    if (kind == 1 && !dispatched && !lines.isEmpty()) {
        // The next revision comes from this copy alone, so two nodes editing the same request
        // offline can both reach revision 1 and leave the merge to settle it.
        const qint64 revision =
            sql.scalar(QStringLiteral("SELECT edit_revision FROM warehouse_requests WHERE id = ?"),
                       {request})
                .toLongLong() + 1;
        // The request, the changed line and the added line share the new revision. With lines L0
        // and L1 at 0, an edit of L0 leaves L0 and the new line at 1 and L1 still at 0.
        change(QStringLiteral("warehouse_requests"), request,
               {{"edit_revision", revision}, {"updated_at", at}});
        change(QStringLiteral("warehouse_request_items"), lines.at(int(random() % lines.size())),
               {{"quantity", 6.0}, {"edit_revision", revision}, {"updated_at", at}});
        put(QStringLiteral("warehouse_request_items"),
            {{"id", QStringLiteral("%1-E%2-%3").arg(request).arg(node).arg(tick)},
             {"request_id", request},
             {"item_type", "SUPPLY"},
             {"item_name", "CASCO"},
             {"quantity", 2.0},
             {"dispatched_quantity", 0.0},
             {"returned_quantity", 0.0},
             {"edit_revision", revision},
             {"updated_at", at}});
        return;
    }
    // Reached by kind 2, and by kind 1 when the request is already dispatched or has no lines.
    // Dispatching leaves edit_revision alone, and repeating it on a fully dispatched request
    // changes only the times.
    for (const QString &line : lines)
        sql.execute(QStringLiteral("UPDATE warehouse_request_items SET dispatched_quantity = "
                                   "quantity, updated_at = ? WHERE id = ?"),
                    {at, line});
    change(QStringLiteral("warehouse_requests"), request,
           {{"status", "COMPLETED"}, {"updated_at", at}});
}

// One offline edit: a new company or branch, a renamed one, or a new or
// renamed covered task (whose codes collide across nodes on purpose).
void randomEdit(std::mt19937 &random, int node, int tick, QHash<QString, Edit> &newest,
                QSet<QString> &requestsMade)
{
    Connection &sql = LocalDatabase::instance().db();
    const QString at = stamp(tick);
    // Kinds 3 and 4 both mean a covered task, 5 and 6 a warehouse edit, so these come up more
    // often. A store without companies makes one whatever the kind, and one without branches makes
    // a branch for kinds 2 to 6.
    const int kind = int(random() % 7);
    const QStringList companies = LocalDatabase::instance().stringColumn(
        QStringLiteral("SELECT id FROM companies ORDER BY id"), {}, QStringLiteral("id"));
    if (kind == 0 || companies.isEmpty()) {
        const QString id = QStringLiteral("C-%1-%2").arg(node).arg(tick);
        put(QStringLiteral("companies"),
            {{"id", id}, {"name", id}, {"created_at", at}, {"updated_at", at}});
        newest.insert(id, Edit{1, at, id});
        return;
    }
    const QString company = companies.at(int(random() % companies.size()));
    if (kind == 1) {
        const QString name = QStringLiteral("N%1-%2").arg(node).arg(tick);
        const qint64 version =
            sql.scalar(QStringLiteral("SELECT version FROM companies WHERE id = ?"), {company})
                .toLongLong();
        change(QStringLiteral("companies"), company,
               {{"name", name}, {"updated_at", at}, {"version", version + 1}});
        const Edit edit{version + 1, at, name};
        // A rename on a stale copy may already be beaten. If node 1 took a company from version 1
        // to 3 and node 2, still at 1, renames it later, node 2 writes version 2 and the model
        // keeps node 1's name.
        if (edit.newerThan(newest.value(company)))
            newest.insert(company, edit);
        return;
    }
    const QStringList branches = LocalDatabase::instance().stringColumn(
        QStringLiteral("SELECT id FROM branches ORDER BY id"), {}, QStringLiteral("id"));
    if (kind >= 5 && !branches.isEmpty()) {
        warehouseEdit(random, node, tick, branches, requestsMade);
        return;
    }
    if (kind == 2 || branches.isEmpty()) {
        const QString id = QStringLiteral("B-%1-%2").arg(node).arg(tick);
        put(QStringLiteral("branches"), {{"id", id},
                                         {"company_id", company},
                                         {"name", id},
                                         {"created_at", at},
                                         {"updated_at", at}});
        return;
    }
    const QString branch = branches.at(int(random() % branches.size()));
    // Only 0001, 0002 and 0003 come out, so nodes working apart can easily give one code to
    // different tasks.
    const QString code = QStringLiteral("%1").arg(random() % 3 + 1, 4, 10, QLatin1Char('0'));
    const QVariant existing =
        sql.scalar(QStringLiteral("SELECT id FROM covered_task_catalog WHERE branch_id = ? AND "
                                  "code = ? AND deleted_at IS NULL"),
                   {branch, code});
    // Reusing the live task keeps one store from making the same code twice in a branch; the clash
    // arises between stores, as when T-1-5 and T-2-9 both hold 0002.
    if (existing.isValid()) {
        change(QStringLiteral("covered_task_catalog"), existing.toString(),
               {{"name", QStringLiteral("T%1-%2").arg(node).arg(tick)}, {"updated_at", at}});
    } else {
        put(QStringLiteral("covered_task_catalog"),
            {{"id", QStringLiteral("T-%1-%2").arg(node).arg(tick)},
             {"branch_id", branch},
             {"code", code},
             {"name", QStringLiteral("T%1-%2").arg(node).arg(tick)},
             {"created_at", at},
             {"updated_at", at}});
    }
}

} // namespace

// Nodes edit offline, then sync with the master (node 0) in random orders:
// each client posts its copy (plain merge on the master) and takes the
// master's back (canonical merge, or now and then a canonical replace). After
// a final round every copy holds the same rows, and the newest edit of every
// company survives.
TEST(MergeConvergence, CopiesConvergeAfterRandomOfflineEdits)
{
    useTestInstallationConfig();
    for (unsigned seed : {7u, 21u, 1234u}) {
        std::mt19937 random(seed);
        // Odd seeds give three nodes and even ones two, so only 1234 runs with a single client.
        const int nodes = 2 + int(seed % 2);
        Nodes copies(nodes);
        // Shared by all nodes and rounds of a run, so no two edits have the same time and the
        // newer-row rule never meets a tie.
        int tick = 0;
        QHash<QString, Edit> newest;
        QSet<QString> requestsMade;
        for (int round = 0; round < 4; ++round) {
            for (int node = 0; node < nodes; ++node) {
                copies.open(node);
                for (int edit = 0; edit < 4; ++edit)
                    randomEdit(random, node, ++tick, newest, requestsMade);
            }
            std::vector<int> order;
            for (int node = 1; node < nodes; ++node)
                order.push_back(node);
            // A client early in the order goes home without the rows of those after it, and gets
            // them in the next round or in the final merge.
            std::shuffle(order.begin(), order.end(), random);
            for (int client : order) {
                const Json upload = SnapshotExport(copies.open(client)).exportSyncSnapshot();
                ASSERT_NO_THROW(SnapshotMerge(copies.open(0)).mergeRemoteSnapshot(upload))
                    << "seed " << seed;
                const Json canonical =
                    SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
                LocalDatabase &clientStore = copies.open(client);
                // The upload has to come before this choice: the client's edits are merged into
                // the master by now, so the master's copy can replace the client's.
                if (random() % 3 == 0)
                    ASSERT_NO_THROW(
                        CanonicalReplace(clientStore).replaceWithCanonicalSnapshot(canonical));
                else
                    ASSERT_NO_THROW(
                        SnapshotMerge(clientStore).mergeRemoteSnapshot(canonical, true));
            }
        }
        // A last round without edits brings every client to the master's copy.
        const Json master = SnapshotExport(copies.open(0)).exportSyncSnapshot();
        const QStringList ignored = {QStringLiteral("sync_status")};
        const auto expected = contentsOf(LocalDatabase::instance(), ignored);
        for (int client = 1; client < nodes; ++client) {
            SnapshotMerge(copies.open(client)).mergeRemoteSnapshot(master, true);
            const auto actual = contentsOf(LocalDatabase::instance(), ignored);
            for (auto it = expected.begin(); it != expected.end(); ++it)
                EXPECT_EQ(actual.value(it.key()), it.value())
                    << "seed " << seed << " table " << it.key().toStdString();
        }
        // Nothing created anywhere was lost, and every company holds its newest edit.
        copies.open(0);
        // Company ids never repeat and no edit deletes one, so a smaller count means a lost row
        // and a larger one a duplicate.
        EXPECT_EQ(count(QStringLiteral("companies")), newest.size());
        // Every warehouse request made on any node reached the master.
        EXPECT_FALSE(requestsMade.isEmpty()) << "seed " << seed;
        // The check above keeps this one from passing as 0 against 0 in a run that made no
        // request.
        EXPECT_EQ(count(QStringLiteral("warehouse_requests")), requestsMade.size())
            << "seed " << seed;
        // Each name is built from the node and tick that wrote it, so comparing names shows which
        // edit won.
        for (auto it = newest.begin(); it != newest.end(); ++it)
            EXPECT_EQ(rowById(QStringLiteral("companies"), it.key()).value("name").toString(),
                      it.value().name)
                << "seed " << seed << " company " << it.key().toStdString();
    }
}

// A change made locally after the peer's copy of the row is kept by a plain
// merge of that peer's older copy.
TEST(MergeConvergence, ANewerLocalChangeIsNeverLost)
{
    useTestInstallationConfig();
    Nodes copies(2);
    copies.open(0);
    seedOrganization();
    const Json older = SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
    change(QStringLiteral("companies"), QStringLiteral("C1"),
           {{"name", "CAMBIO LOCAL"}, {"updated_at", kT2}, {"version", 2}});
    // Without the second argument this is the merge the master applies to a client's upload; the
    // canonical merges above pass true.
    SnapshotMerge(LocalDatabase::instance()).mergeRemoteSnapshot(older);
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1")).value("name"),
              "CAMBIO LOCAL");
}

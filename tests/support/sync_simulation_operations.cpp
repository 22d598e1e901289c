// The ordinary work of the simulated week: each operation picks what it works
// on from the node's own copy, signs in the person who would do it there and
// calls the store's operation, as the pages do.

#include "support/sync_simulation_world.h"

#include "base/clock.h"
#include "data/announcements/announcement_store.h"
#include "data/auth_store.h"
#include "data/chat/chat_store.h"
#include "data/crews/crew_change_store.h"
#include "data/crews/crew_store.h"
#include "data/crews/personnel_activity_store.h"
#include "data/hse/hse_store.h"
#include "data/organization/job_structure_store.h"
#include "data/organization/organization_store.h"
#include "data/programming/programming_store.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_equipment_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "data/workforce/worker_store.h"
#include "data/workorders/daily_report_store.h"
#include "data/workorders/deliverable_store.h"
#include "data/workorders/work_order_store.h"
#include "models/crew_summary.h"
#include "models/daily_report_person.h"
#include "models/daily_report_revision.h"
#include "models/worker_qualifications.h"


#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include <cmath>

namespace syncsim {

// Throws RuleError when this node's copy does not hold the person as active, so an operation stops
// before it touches the store. Callers read currentUser() straight afterwards, so this must come
// before the store calls made in that person's name. Calls without an id use the default from the
// declaration.
void signIn(Node &node, const QString &userId)
{
    if (!node.db->auth().getActiveUserById(userId, true))
        throw RuleError(QStringLiteral("EL USUARIO YA NO ESTÁ ACTIVO."));
}

// Collects the first column as text, in the order the SELECT gives, with the arguments bound to
// its placeholders. No match gives an empty list.
QStringList ids(Node &node, const QString &sql, const QVariantList &args)
{
    QStringList found;
    Statement select(node.db->db(), sql);
    select.bindAll(args);
    while (select.step())
        found.append(select.column(0).toString());
    return found;
}

// Draws one row by taking a random number modulo the row count: with 5 rows, a draw of 13 takes
// index 3. An empty result returns an empty Row without drawing, and callers turn that into a
// Refusal. The queries passed in carry an ORDER BY, so a given draw means a definite row.
Row pickRow(Simulation &simulation, Node &node, const QString &sql, const QVariantList &args)
{
    const QList<Row> rows = node.db->db().query(sql, args);
    if (rows.isEmpty())
        return Row();
    return rows.at(int(simulation.random()() % unsigned(rows.size())));
}

// Reads back what the store has just written, so it must run after the operation on the same node.
// The table and column names are spliced into the SQL text and just the key is bound, so those
// names have to come from code and not from data.
void Simulation::noteEdit(Node &node, const QString &table, const QString &key,
                          const QString &column, bool versioned, const QString &keyColumn)
{
    const Row row = node.db->db().queryOne(
        QStringLiteral("SELECT %1 AS value, updated_at%2 FROM %3 WHERE %4 = ?")
            .arg(column, versioned ? QStringLiteral(", version") : QString(), table, keyColumn),
        {key});
    // A table without a version column is noted with version 0, and the SELECT above leaves the
    // column out for it, as naming a missing column would make the query fail.
    Edit edit{versioned ? row.integer(QStringLiteral("version")) : 0,
              row.text(QStringLiteral("updated_at")), row.text(QStringLiteral("value")),
              node.index};
    // The note is filed under table/keyColumn/key/column, for example companies/id/ followed by
    // the company's id and /name. checkSurvivors splits this name at the slashes and rebuilds the
    // SELECT from the four parts, so none of them may contain a slash and their order must stay
    // the same.
    const QString name = QStringList{table, keyColumn, key, column}.join(QLatin1Char('/'));
    if (m_options.verbose)
        std::fprintf(stderr, "  %s %s = %s (%lld, %s)\n", qPrintable(node.name), qPrintable(name),
                     qPrintable(edit.value), edit.version, qPrintable(edit.at));
    // An older edit does not replace a newer one already noted. Nodes work apart, so the edit made
    // last in the run need not be the one that wins by newerThan.
    if (!m_world.newest.contains(name) || edit.newerThan(m_world.newest.value(name)))
        m_world.newest.insert(name, edit);
}

namespace {

// Takes the date from app_clock, the application's own clock, and not from the system directly.
QString today()
{
    return app_clock::todayText();
}

// Joins the node index and the day, then a dash and a random number below 100000: node 1 on day 3
// with a draw of 223456 gives 13-23456. The node and day in front keep texts written on different
// nodes apart, while two draws on one node and day may still coincide.
QString tag(Simulation &s, Node &node)
{
    return QStringLiteral("%1%2-%3").arg(node.index).arg(s.day()).arg(s.random()() % 100000);
}

// Builds a list holding one stroke of [x, y] points, with x running from 0.10 to 0.76 and y
// switching between two heights. With a shift of 0.05 the first two points are (0.10, 0.25) and
// (0.16, 0.55). The largest shift, 0.19, puts y at 0.69, so both coordinates stay below 1.
nlohmann::ordered_json signature(Simulation &s)
{
    // A stroke of twelve points across the pad, a little different each time.
    const double shift = double(s.random()() % 20) / 100.0;
    nlohmann::ordered_json stroke = nlohmann::ordered_json::array();
    for (int i = 0; i < 12; ++i)
        stroke.push_back(nlohmann::ordered_json::array({0.1 + 0.06 * i, 0.2 + shift + (i % 2) * 0.3}));
    return nlohmann::ordered_json::array({stroke});
}

// Asks the node's actual schema, so that a caller of noteEdit need not assume that the table has a
// version column.
bool hasVersion(Node &node, const QString &table)
{
    return node.db->db().columnNames(table).contains(QStringLiteral("version"));
}

// A NULL is_custom counts as not custom, so those permissions are included. The seeds give this
// whole list to the roles they create.
QStringList catalogPermissions(Node &node)
{
    return ids(node, QStringLiteral("SELECT id FROM permission_catalog WHERE "
                                    "COALESCE(is_custom, 0) = 0 ORDER BY rowid"));
}

// Narrows the candidates to those this node's own copy holds as active and not deleted, then draws
// one. The world's lists cover the three nodes together, so a person created on another node may
// be absent here and is left out.
QString activeWorker(Simulation &s, Node &node, const QStringList &among)
{
    QStringList active;
    for (const QString &id : among) {
        if (node.db->db()
                .scalar(QStringLiteral("SELECT 1 FROM users WHERE id = ? AND is_active = 1 AND "
                                       "deleted_at IS NULL"),
                        {id})
                .isValid())
            active.append(id);
    }
    return s.pick(active);
}

// --- Organisation, workers and job roles -------------------------------------------

void renameCompany(Simulation &s, Node &node)
{
    signIn(node);
    const QString company = s.world().company;
    const auto current = node.db->organization().getCompanyById(company);
    if (!current)
        throw Refusal{};
    CompanyInput input{QStringLiteral("CONTRATISTA ") + tag(s, node), current->nit, current->arl,
                       current->address, current->phone, current->email};
    node.db->organization().updateCompany(company, input);
    s.noteEdit(node, QStringLiteral("companies"), company, QStringLiteral("name"), true);
}

// Hires a worker under the section administrator and adds the id to the world's list once the
// store has returned it, so a failed creation leaves no unknown id there for later operations to
// draw.
void createWorker(Simulation &s, Node &node)
{
    signIn(node, s.world().sectionAdmin);
    WorkerInput input;
    QString t = tag(s, node);
    input.fullName = QStringLiteral("TRABAJADOR ") + t;
    // remove() changes t itself, so the full name has to be built before this line. A tag of
    // 13-23456 gives the identity number 91323456. The leading 9 keeps it apart from the seeded
    // numbers, which begin with 1.
    input.identityNumber = QStringLiteral("9") + t.remove(QLatin1Char('-'));
    input.jobRoleId = s.world().workerRole;
    input.phone = QStringLiteral("300");
    s.world().workers.append(node.db->workers().createWorker(s.world().branch, input));
}

// Draws from the active workers in this node's table and not from the world's list, so workers
// created here or already received are candidates. The current name, identity number and role go
// back with the new address, and the address is the value followed to the end of the week.
void updateWorker(Simulation &s, Node &node)
{
    signIn(node, s.world().sectionAdmin);
    const QString id = s.pick(ids(node, QStringLiteral("SELECT id FROM users WHERE role = 'WORKER' "
                                                       "AND is_active = 1 ORDER BY rowid")));
    const Row row = node.db->db().queryOne(
        QStringLiteral("SELECT full_name, identity_number, job_role_id FROM users WHERE id = ?"),
        {id});
    WorkerInput input;
    input.fullName = row.text(QStringLiteral("full_name"));
    input.identityNumber = row.text(QStringLiteral("identity_number"));
    input.jobRoleId = row.text(QStringLiteral("job_role_id"));
    input.address = QStringLiteral("CALLE ") + tag(s, node);
    node.db->workers().updateWorker(id, input);
    s.noteEdit(node, QStringLiteral("users"), id, QStringLiteral("address"), true);
}

// Edits one of the four seeded roles by sending back what the node holds with a new description.
// The role is looked up by id in the branch's list, and a node that does not have it refuses.
void updateJobRole(Simulation &s, Node &node)
{
    signIn(node, s.world().sectionAdmin);
    const QString roleId =
        s.pick({s.world().leaderRole, s.world().workerRole, s.world().hseRole, s.world().storeRole});
    const QList<JobRole> roles = node.db->jobStructure().getJobRoles(s.world().branch);
    for (const JobRole &role : roles) {
        if (role.id != roleId)
            continue;
        JobRoleInput input;
        input.categoryId = role.categoryId;
        input.areaCode = role.areaCode;
        input.name = role.name;
        input.colorHex = role.colorHex;
        // A role stored without a helmet colour is sent with white instead of an empty text.
        input.helmetFillHex = role.helmetFillHex.isEmpty() ? QStringLiteral("#FFFFFF")
                                                           : role.helmetFillHex;
        input.accessLevel = role.accessLevel;
        input.needsProgramming = role.needsProgramming;
        input.description = QStringLiteral("REVISADO ") + tag(s, node);
        // The grants stay whole: every operation of the week needs them.
        input.permissionIds = node.db->auth().getRolePermissionIds(role.id).values();
        // Sorting gives the same grants in the same order, however the store's collection happens
        // to list them.
        input.permissionIds.sort();
        node.db->jobStructure().updateJobRole(role.id, input);
        return;
    }
    throw Refusal{};
}

// Adds a role with a single permission. Its id is not kept in the world, so updateJobRole, which
// picks among the four seeded roles, does not choose it.
void createJobRole(Simulation &s, Node &node)
{
    signIn(node, s.world().sectionAdmin);
    JobRoleInput input;
    input.categoryId = s.world().category;
    input.areaCode = QStringLiteral("MANTENIMIENTO");
    input.name = QStringLiteral("AUXILIAR ") + tag(s, node);
    input.colorHex = QStringLiteral("#336699");
    input.helmetFillHex = QStringLiteral("#FFFFFF");
    input.accessLevel = QStringLiteral("LEVEL_2AA");
    input.permissionIds = {QStringLiteral("MANTENIMIENTO.OT.VIEW")};
    node.db->jobStructure().createJobRole(s.world().branch, input);
}

// --- Warehouse ---------------------------------------------------------------------

QString storekeeper(Simulation &s, Node &node)
{
    const QString id = activeWorker(s, node, s.world().storekeepers);
    signIn(node, id);
    return id;
}

// Covers supplies and tools that are not deleted. Other item types, such as the equipment and
// vehicles from the seed, stay out, so the quantity bookkeeping of stockIn, stockOut and editItem
// does not reach them.
QStringList supplies(Node &node, const QString &branch)
{
    return ids(node, QStringLiteral("SELECT id FROM warehouse_catalog_items WHERE branch_id = ? "
                                    "AND type IN ('SUPPLY', 'TOOL') AND deleted_at IS NULL "
                                    "ORDER BY rowid"),
               {branch});
}

// An item that the node does not hold reads as 0, because an invalid value converts to zero.
double quantityOf(Node &node, const QString &item)
{
    return node.db->db()
        .scalar(QStringLiteral("SELECT quantity FROM warehouse_catalog_items WHERE id = ?"), {item})
        .toDouble();
}

// The opening quantity starts the item's expected total. The later entries, removals and
// corrections are added to it, and checkSurvivors compares the sum with what each node stores.
void createItem(Simulation &s, Node &node)
{
    storekeeper(s, node);
    const double quantity = double(s.between(0, 20));
    const QString id = node.db->warehouseCatalog().createWarehouseCatalogItem(
        s.world().branch, QString(), QStringLiteral("INSUMO ") + tag(s, node), QString(),
        QStringLiteral("AVAILABLE"), quantity, s.chance(70) ? QStringLiteral("SUPPLY")
                                                            : QStringLiteral("TOOL"),
        QStringLiteral("UND"));
    s.world().expectedQuantity.insert(id, quantity);
}

// Adds stock and finds the id of the new entry by comparing the table before and after the call.
// The first listing therefore has to be taken before addWarehouseStock.
void stockIn(Simulation &s, Node &node)
{
    storekeeper(s, node);
    const QString item = s.pick(supplies(node, s.world().branch));
    const QStringList entries = ids(node, QStringLiteral("SELECT id FROM warehouse_stock_entries"));
    const QSet<QString> before(entries.begin(), entries.end());
    const double quantity = double(s.between(1, 9));
    node.db->warehouseCatalog().addWarehouseStock(item, QString(), QStringLiteral("FACTURA"),
                                                  quantity);
    // Each id that was not there before is kept, and checkSurvivors looks for it on the three
    // nodes. An entry lost while copies were merged would show up there.
    for (const QString &entry : ids(node, QStringLiteral("SELECT id FROM warehouse_stock_entries"))) {
        if (!before.contains(entry))
            s.world().stockEntries.insert(entry);
    }
    // The expected total moves after the store call returns, so a refusal thrown by the store
    // leaves it unchanged.
    s.world().expectedQuantity[item] += quantity;
}

// Takes out a small quantity. When the store throws because it will not allow the removal, the
// subtraction below is not reached and the expected total still matches the stock.
void stockOut(Simulation &s, Node &node)
{
    storekeeper(s, node);
    const QString item = s.pick(supplies(node, s.world().branch));
    const double quantity = double(s.between(1, 3));
    node.db->warehouseCatalog().removeWarehouseStock(item, quantity);
    s.world().expectedQuantity[item] -= quantity;
}

// Sends the item back as the node shows it, with a new name and, in about three cases of ten, a
// quantity raised by hand.
void editItem(Simulation &s, Node &node)
{
    storekeeper(s, node);
    const QString item = s.pick(supplies(node, s.world().branch));
    const Row row = node.db->db().queryOne(
        QStringLiteral("SELECT code, name, notes, status, quantity, type, unit FROM "
                       "warehouse_catalog_items WHERE id = ?"),
        {item});
    // A rename at the quantity shown, or a count corrected by hand.
    const double shown = row.value(QStringLiteral("quantity")).toDouble();
    const double quantity = s.chance(70) ? shown : shown + double(s.between(1, 4));
    node.db->warehouseCatalog().updateWarehouseCatalogItem(
        row.text(QStringLiteral("code")), item, QStringLiteral("INSUMO ") + tag(s, node),
        row.text(QStringLiteral("notes")), row.text(QStringLiteral("status")), quantity,
        row.text(QStringLiteral("type")), row.text(QStringLiteral("unit")));
    // The correction counts as a difference and not as a new absolute quantity, because this node
    // may not have seen movements made elsewhere. If 20 is shown here while another node has taken
    // out 2, the expected total is 18, and a correction to 23 adds 3 and makes it 21.
    s.world().expectedQuantity[item] += quantity - shown;
    s.noteEdit(node, QStringLiteral("warehouse_catalog_items"), item, QStringLiteral("name"),
               hasVersion(node, QStringLiteral("warehouse_catalog_items")));
}

// Orders of the branch that are neither deleted nor finished, as this node's copy has them. An
// order closed on another node still counts as open here until that change arrives.
QStringList openOrders(Node &node, const QString &branch)
{
    return ids(node, QStringLiteral("SELECT id FROM work_orders WHERE branch_id = ? AND "
                                    "deleted_at IS NULL AND status NOT IN ('COMPLETED', "
                                    "'CANCELLED', 'CLOSED') ORDER BY rowid"),
               {branch});
}

// The leader of an order's primary crew on this node, signed in.
QString signInLeaderOf(Simulation &s, Node &node, const QString &order)
{
    const QString leader =
        node.db->db()
            .scalar(QStringLiteral("SELECT user_id FROM work_order_members WHERE work_order_id = ? "
                                   "AND is_leader = 1 AND is_active = 1 LIMIT 1"),
                    {order})
            .toString();
    if (leader.isEmpty())
        throw Refusal{};
    signIn(node, leader);
    return leader;
}

// The leader is signed in before the request is made, since it is created in his name. One request
// may name the same item on two lines, because the items are drawn independently.
void requestMaterials(Simulation &s, Node &node)
{
    const QString order = s.pick(openOrders(node, s.world().branch));
    signInLeaderOf(s, node, order);
    QList<WarehouseOrderLine> lines;
    const QStringList items = supplies(node, s.world().branch);
    // The number of lines is drawn once, in the loop's first part. Drawing it in the condition
    // would change the limit, and use up a random number, on each turn.
    for (int i = 0, n = s.between(1, 3); i < n; ++i)
        lines.append({s.pick(items), double(s.between(1, 4)), QString()});
    node.db->warehouseRequests().createWarehouseRequest(s.world().branch, lines,
                                                        QStringLiteral("PARA LA OBRA"), order);
}

// The condition is joined to the SQL as text, so it has to be a fixed string from the code. The
// table has no alias, and subqueries inside the condition refer to the outer row as
// warehouse_requests.id.
QStringList requests(Node &node, const QString &branch, const QString &where)
{
    return ids(node, QStringLiteral("SELECT id FROM warehouse_requests WHERE branch_id = ? AND "
                                    "deleted_at IS NULL AND ") +
                         where + QStringLiteral(" ORDER BY rowid"),
               {branch});
}

// Requests the node's leader may still edit: nothing handed out under them.
QStringList editableRequests(Simulation &s, Node &node)
{
    return requests(node, s.world().branch,
                    QStringLiteral("work_order_id IS NOT NULL AND status = 'REQUESTED' AND NOT "
                                   "EXISTS (SELECT 1 FROM warehouse_request_items l WHERE "
                                   "l.request_id = warehouse_requests.id AND "
                                   "l.dispatched_quantity > 0)"));
}

// The order's leader edits the request on the node as the order page does:
// quantities changed, now and then a line dropped or one added. Answers the
// line dropped, if any.
QString editLines(Simulation &s, Node &node, const QString &request)
{
    const Row row = node.db->db().queryOne(
        QStringLiteral("SELECT work_order_id, updated_at, notes FROM warehouse_requests WHERE id = ?"),
        {request});
    signInLeaderOf(s, node, row.text(QStringLiteral("work_order_id")));
    QList<WarehouseOrderLine> lines;
    QStringList lineIds;
    for (const WarehouseRequestItem &line :
         node.db->warehouseRequests().getWarehouseRequestItems(request)) {
        // Lines that name no catalog item are left out of both lists, so lines and lineIds keep
        // matching positions. The drop below relies on that to find the id of the line it removes.
        if (line.catalogItemId.isEmpty())
            continue;
        lines.append({line.catalogItemId, line.quantity + (s.chance(50) ? 1 : 0), line.notes});
        lineIds.append(line.id);
    }
    QStringList others = supplies(node, s.world().branch);
    // The items already asked for leave the candidates before a line is dropped. The added line
    // therefore neither repeats an item still in the request nor brings back the one that has just
    // been dropped.
    for (const WarehouseOrderLine &line : lines)
        others.removeAll(line.catalogItemId);
    QString dropped;
    if (!lines.isEmpty() && s.chance(40)) {
        const int at = int(s.random()() % unsigned(lines.size()));
        dropped = lineIds.at(at);
        lines.removeAt(at);
    }
    // When the drop has emptied the request, a line is added without a draw, provided there is
    // another item to add. A request whose one line is dropped thus becomes a request for a
    // different item.
    if (!others.isEmpty() && (lines.isEmpty() || s.chance(50)))
        lines.append({s.pick(others), 1, QString()});
    node.db->warehouseRequests().editWarehouseOrder(row.text(QStringLiteral("updated_at")), lines,
                                                    QStringLiteral("CORREGIDA"), request);
    // What the edit left each live line asking for, as of the request's
    // revision and time.
    Connection &sql = node.db->db();
    for (const Row &line :
         sql.query(QStringLiteral("SELECT l.id, r.edit_revision AS revision, r.updated_at AS at, "
                                  "l.quantity FROM warehouse_request_items l "
                                  "JOIN warehouse_requests r ON r.id = l.request_id WHERE "
                                  "l.request_id = ? AND l.deleted_at IS NULL"),
                   {request})) {
        // The version noted for a line is the request's edit_revision, since the request is edited
        // as a whole and its lines follow it. The name has the same four parts that noteEdit uses,
        // which lets checkSurvivors recognise these entries by their table and pass over them.
        const Edit edit{line.integer(QStringLiteral("revision")), line.text(QStringLiteral("at")),
                        line.value(QStringLiteral("quantity")).toString(), node.index};
        const QString name =
            QStringLiteral("warehouse_request_items/id/%1/quantity").arg(line.text(QStringLiteral("id")));
        QHash<QString, Edit> &newest = s.world().newest;
        if (!newest.contains(name) || edit.newerThan(newest.value(name)))
            newest.insert(name, edit);
    }
    // Stays empty when no line was dropped, which recordOn takes as having no particular line to
    // serve.
    return dropped;
}

// The plain edit on one node, where the id of the dropped line is of no further use.
void editRequest(Simulation &s, Node &node)
{
    editLines(s, node, s.pick(editableRequests(s, node)));
}

// The warehouse hands out goods under the request's lines (or takes them
// back), the given line among them when it is live there; every quantity is
// noted as acknowledged.
void recordOn(Simulation &s, Node &node, const QString &request, bool returning,
              const QString &line = QString())
{
    storekeeper(s, node);
    QHash<QString, double> totals;
    QHash<QString, double> before;
    for (const WarehouseRequestItem &item :
         node.db->warehouseRequests().getWarehouseRequestItems(request)) {
        // The given line is kept without a draw, and the others then have an even chance. With no
        // given line they are all considered. Lines without a catalog item are skipped in both
        // cases.
        if (item.catalogItemId.isEmpty() || (item.id != line && !line.isEmpty() && s.chance(50)))
            continue;
        const double now = returning ? item.returnedQuantity : item.dispatchedQuantity;
        const double limit = returning ? item.dispatchedQuantity : item.quantity;
        if (now < limit) {
            // The new total stops at what was requested, or for a return at what was dispatched.
            // With 4 requested, 2 already out and a draw of 3, the total becomes 4 and not 5. The
            // starting value is kept beside it to work out the step afterwards.
            totals.insert(item.id, std::min(limit, now + double(s.between(1, 3))));
            before.insert(item.id, now);
        }
    }
    // Nothing is left to hand out or take back on the chosen lines, so the operation is refused
    // before the store is called.
    if (totals.isEmpty())
        throw Refusal{};
    // A dispatch carries a drawn signature as JSON text, and a return passes an empty text in its
    // place.
    node.db->warehouseRequests().recordWarehouseQuantities(
        request, totals, returning ? QString() : QString::fromStdString(signature(s).dump()),
        QString(), returning);
    QHash<QString, double> &acknowledged = returning ? s.world().returned : s.world().dispatched;
    // Adds the steps and not the totals: going from 2 to 4 adds 2. Two nodes that each hand out 2
    // from a copy showing 0 thus add up to 4, which is the sum checkSurvivors expects after the
    // copies have met. It runs after the store call, so a refused movement is not counted.
    for (auto it = totals.begin(); it != totals.end(); ++it)
        acknowledged[it.key()] += it.value() - before.value(it.key());
}

// Chooses a request where the movement can make sense on this node: a return needs a line with
// more dispatched than returned, and a dispatch needs a request that is not cancelled, closed or
// completed. recordOn may still refuse when no line has room left.
void recordQuantities(Simulation &s, Node &node, bool returning)
{
    const QString request = s.pick(requests(
        node, s.world().branch,
        returning ? QStringLiteral("EXISTS (SELECT 1 FROM warehouse_request_items l WHERE "
                                   "l.request_id = warehouse_requests.id AND "
                                   "l.dispatched_quantity > l.returned_quantity)")
                  : QStringLiteral("status NOT IN ('CANCELLED', 'CLOSED', 'COMPLETED')")));
    recordOn(s, node, request, returning);
}

// A request the node may edit that another node holds as it is here (the same
// last change) and may still dispatch under; the other node is drawn with it.
QString sharedEditableRequest(Simulation &s, Node &node, Node *&other)
{
    QStringList shared;
    QList<Node *> holders;
    for (const QString &id : editableRequests(s, node)) {
        const QString here =
            node.db->db()
                .scalar(QStringLiteral("SELECT updated_at FROM warehouse_requests WHERE id = ?"), {id})
                .toString();
        // Visits the two other nodes of the three: from node 2 the steps lead to nodes 0 and 1. A
        // request that both of them hold is listed twice, once with each holder, and the two lists
        // stay in step so one index picks the request and its node.
        for (int step = 1; step < 3; ++step) {
            Node &there = s.node((node.index + step) % 3);
            if (there.db->db()
                    .scalar(QStringLiteral("SELECT 1 FROM warehouse_requests WHERE id = ? AND "
                                           "updated_at = ? AND status = 'REQUESTED'"),
                            {id, here})
                    .isValid()) {
                shared.append(id);
                holders.append(&there);
            }
        }
    }
    if (shared.isEmpty())
        throw Refusal{};
    const int at = int(s.random()() % unsigned(shared.size()));
    other = holders.at(at);
    return shared.at(at);
}

// The office edits a request on one device (a line dropped, quantities
// changed) while the warehouse, on another device that has not seen the edit,
// hands out goods under it, under the dropped line when there is one. Goods
// that went out stay on a live line, whichever copy of the request stays.
void editWhileDispatchedElsewhere(Simulation &s, Node &node)
{
    Node *other = nullptr;
    const QString request = sharedEditableRequest(s, node, other);
    const QString dropped = editLines(s, node, request);
    node.db->setCurrentUser(std::nullopt);
    try {
        // Passing the dropped line makes recordOn consider it without a draw, so goods go out
        // under a line that the edit has just removed on the first node, if the line still has
        // room.
        recordOn(s, *other, request, false, dropped);
    } catch (...) {
        // The operation was called for node, so the sign-in that recordOn made on the other device
        // is ended here, both when it fails and when it succeeds. The failure itself is passed on.
        other->db->setCurrentUser(std::nullopt);
        throw;
    }
    other->db->setCurrentUser(std::nullopt);
}

// Two devices edit the same copy of a request while apart, and the first (the
// master's office when it is one of them) hands out goods under its edit
// before the second edits: both copies carry the same revision, the second
// the later lines. The goods stay counted once.
void editOnTwoNodesThenDispatch(Simulation &s, Node &node)
{
    Node *other = nullptr;
    const QString request = sharedEditableRequest(s, node, other);
    // sharedEditableRequest checks the status on the other node but not whether goods are out
    // under its lines. This second edit needs the stricter rule, so it is tested here.
    if (!editableRequests(s, *other).contains(request))
        throw Refusal{};
    // If the other node is the master it goes first. Otherwise the calling node does, whether it
    // is the master or neither of them is.
    Node &first = other->isMaster() ? *other : node;
    Node &second = other->isMaster() ? node : *other;
    editLines(s, first, request);
    // No line is named, so each line with a catalog item and room left receives goods. The second
    // node does not see them when it edits.
    recordOn(s, first, request, false);
    first.db->setCurrentUser(std::nullopt);
    try {
        editLines(s, second, request);
    } catch (...) {
        second.db->setCurrentUser(std::nullopt);
        throw;
    }
    second.db->setCurrentUser(std::nullopt);
}

// Fixes the direction, so that the operation table can hold it as a function of just the
// simulation and the node. takeBack does the same for returns.
void dispatch(Simulation &s, Node &node)
{
    recordQuantities(s, node, false);
}

void takeBack(Simulation &s, Node &node)
{
    recordQuantities(s, node, true);
}

void createEquipmentType(Simulation &s, Node &node)
{
    storekeeper(s, node);
    node.db->warehouseEquipment().createEquipmentType(s.world().branch,
                                                      QStringLiteral("EQUIPO ") + tag(s, node));
}

// Equipment is requested by the name of its type and not by an id, which is why the query selects
// names. The order's leader makes the request.
void requestEquipment(Simulation &s, Node &node)
{
    const QString order = s.pick(openOrders(node, s.world().branch));
    signInLeaderOf(s, node, order);
    const QString type = s.pick(ids(node, QStringLiteral("SELECT name FROM warehouse_equipment_types "
                                                         "WHERE branch_id = ? ORDER BY name"),
                                    {s.world().branch}));
    node.db->warehouseEquipment().createEquipmentTypeRequest(s.world().branch, order, type,
                                                             s.between(1, 2));
}

// Finds a live line that asks for a type of equipment and gives it one free unit. A line asking
// for two units needs a second run, since a single unit is assigned at a time.
void assignEquipment(Simulation &s, Node &node)
{
    storekeeper(s, node);
    const Row line = pickRow(s, node,
        QStringLiteral("SELECT l.id, l.item_name FROM warehouse_request_items l JOIN "
                       "warehouse_requests r ON r.id = l.request_id WHERE r.branch_id = ? AND "
                       "l.item_type = 'EQUIPMENT_TYPE' AND l.deleted_at IS NULL AND "
                       "r.status NOT IN ('CANCELLED', 'CLOSED') ORDER BY l.rowid"),
        {s.world().branch});
    if (line.isEmpty())
        throw Refusal{};
    QStringList units;
    for (const Row &unit : node.db->warehouseRequests().getAvailableEquipmentForType(
             s.world().branch, line.text(QStringLiteral("item_name"))))
        units.append(unit.text(QStringLiteral("id")));
    // Without a free unit of that type on this node there is nothing to assign, and the operation
    // refuses.
    if (units.isEmpty())
        throw Refusal{};
    node.db->warehouseRequests().assignEquipmentUnits({units.first()},
                                                      line.text(QStringLiteral("id")));
}

// The person named on the pending receipt signs in and answers it himself, with both checks
// passed. Without a pending receipt on this node the operation refuses.
void receiveEquipment(Simulation &s, Node &node)
{
    const Row receipt = pickRow(s, node, QStringLiteral(
        "SELECT id, receiver_id FROM warehouse_equipment_receipts WHERE status = 'PENDING' "
        "ORDER BY rowid"));
    if (receipt.isEmpty())
        throw Refusal{};
    signIn(node, receipt.text(QStringLiteral("receiver_id")));
    EquipmentReceiptAnswers answers;
    answers.clean = true;
    answers.functionTested = true;
    node.db->warehouseEquipment().completeEquipmentReceipt(receipt.text(QStringLiteral("id")),
                                                           answers);
}

// A leader asks the warehouse to add an item to the catalog for his order.
void askCatalogItem(Simulation &s, Node &node)
{
    const QString order = s.pick(openOrders(node, s.world().branch));
    signInLeaderOf(s, node, order);
    node.db->warehouseRequests().createWarehouseCatalogRequest(
        QStringLiteral("ELEMENTO ") + tag(s, node), QStringLiteral("PARA LA OBRA"), order);
}

// A leader hands the order's warehouse requests to a member of its crew.
void delegateWarehouse(Simulation &s, Node &node)
{
    const QString order = s.pick(openOrders(node, s.world().branch));
    const QString leader = signInLeaderOf(s, node, order);
    QStringList members =
        ids(node, QStringLiteral("SELECT user_id FROM work_order_members WHERE work_order_id = ? "
                                 "AND is_active = 1 ORDER BY rowid"),
            {order});
    // The leader is a member of the crew too, so he is taken out of the list before the draw.
    // Otherwise he could be chosen as his own delegate.
    members.removeAll(leader);
    node.db->warehouseRequests().setWarehouseDelegation(s.pick(members), order);
}

// --- HSE records and observations ----------------------------------------------------

void createHseRecord(Simulation &s, Node &node)
{
    signIn(node, s.pick(s.world().hseUsers));
    HseRecordInput input;
    input.branchId = s.world().branch;
    input.recordType = QStringLiteral("TALK");
    input.title = QStringLiteral("CHARLA ") + tag(s, node);
    const QStringList orders = openOrders(node, s.world().branch);
    if (!orders.isEmpty() && s.chance(50))
        input.workOrderId = s.pick(orders);
    input.assigneeIds = {activeWorker(s, node, s.world().workers),
                         activeWorker(s, node, s.world().leaders)};
    node.db->hse().createHseRecord(input);
}

// Signs in the person who holds the pending assignment, so it is completed in his own name.
// Assignments of deleted records are not drawn.
void completeHseRecord(Simulation &s, Node &node)
{
    const Row assignment = pickRow(s, node, QStringLiteral(
        "SELECT a.record_id, a.user_id FROM hse_record_assignments a JOIN hse_records r ON "
        "r.id = a.record_id WHERE a.status = 'PENDING' AND r.deleted_at IS NULL ORDER BY a.rowid"));
    if (assignment.isEmpty())
        throw Refusal{};
    signIn(node, assignment.text(QStringLiteral("user_id")));
    node.db->hse().completeHseAssignment(assignment.text(QStringLiteral("record_id")),
                                         assignment.text(QStringLiteral("user_id")));
}

void observeWorker(Simulation &s, Node &node)
{
    signIn(node, s.world().sectionAdmin);
    node.db->workers().addWorkerObservation(activeWorker(s, node, s.world().workers),
                                            QStringLiteral("LLEGÓ TARDE ") + tag(s, node));
}

// --- Chat and announcements ----------------------------------------------------------

QStringList everyone(Simulation &s)
{
    return s.world().leaders + s.world().workers + s.world().hseUsers + s.world().storekeepers;
}

// Writes in an order's chat or in a private one. The thread is ensured first because the message
// needs its id, and the message's id is kept so that checkSurvivors can look for it on each node.
void sendMessage(Simulation &s, Node &node)
{
    QString thread;
    const QStringList orders = openOrders(node, s.world().branch);
    if (s.chance(40) && !orders.isEmpty()) {
        // The order's leader writes in its chat.
        const QString order = s.pick(orders);
        signInLeaderOf(s, node, order);
        thread = node.db->chat().ensureWorkOrderThread(order);
    } else {
        const QString from = activeWorker(s, node, everyone(s));
        const QString to = activeWorker(s, node, everyone(s));
        // Sender and receiver are drawn from the same list and may coincide. A private thread
        // needs two people, so that draw is refused.
        if (from == to)
            throw Refusal{};
        signIn(node, from);
        thread = node.db->chat().ensurePrivateThread(from, to);
    }
    s.world().chatMessages.insert(
        node.db->chat().sendChatMessage(thread, QStringLiteral("MENSAJE ") + tag(s, node)));
}

// The sender deletes his own message. Limiting senders to the world's branch keeps the message of
// the scratch company's storekeeper out. The id also stays among the sent messages, so the final
// check expects the row to remain and to be marked as deleted.
void deleteMessage(Simulation &s, Node &node)
{
    const Row message = pickRow(s, node, QStringLiteral(
        "SELECT m.id, m.sender_user_id FROM chat_messages m JOIN users u ON u.id = "
        "m.sender_user_id WHERE m.deleted_for_all_at IS NULL AND u.branch_id = ? ORDER BY "
        "m.rowid"), {s.world().branch});
    if (message.isEmpty())
        throw Refusal{};
    signIn(node, message.text(QStringLiteral("sender_user_id")));
    node.db->chat().deleteChatMessageForAll(message.text(QStringLiteral("id")));
    s.world().deletedForAll.insert(message.text(QStringLiteral("id")));
}

// Opens a thread as one of its members and marks as read exactly the messages that this node's
// copy returned. Messages that have not arrived here are not included.
void readMessages(Simulation &s, Node &node)
{
    const Row member =
        pickRow(s, node, QStringLiteral("SELECT thread_id, user_id FROM chat_members ORDER BY rowid"));
    if (member.isEmpty())
        throw Refusal{};
    const QString user = member.text(QStringLiteral("user_id"));
    signIn(node, user);
    const QString thread = member.text(QStringLiteral("thread_id"));
    QStringList shown;
    for (const ChatMessage &message : node.db->chat().getChatMessages(thread, 50, user))
        shown.append(message.id);
    node.db->chat().markChatThreadRead(thread, user, shown);
}

// The same person opens the same announcement on two devices while they are
// apart: the first reading is the one that stays.
void readOnTwoNodes(Simulation &s, Node &node)
{
    // Adds 1 or 2 to the index, modulo 3, so the other node differs from this one: from node 2 a
    // draw of 0 gives node 0 and a draw of 1 gives node 1.
    Node &other = s.node((node.index + 1 + int(s.random()() % 2)) % 3);
    const QString user = activeWorker(s, node, everyone(s));
    signIn(node, user);
    signIn(other, user);
    QStringList shared;
    const QList<Announcement> there =
        other.db->announcements().getAnnouncementsForUser(*other.db->currentUser());
    for (const Announcement &announcement :
         node.db->announcements().getAnnouncementsForUser(*node.db->currentUser())) {
        // Keeps the announcements that both nodes show to this person, matched by id. One
        // published on a single node and not yet received by the other cannot be read on both.
        for (const Announcement &same : there)
            if (same.id == announcement.id)
                shared.append(announcement.id);
    }
    // The other node needed a signed-in person just to list his announcements. The reading below
    // names the user by id, so the session can end here.
    other.db->setCurrentUser(std::nullopt);
    const QString announcement = s.pick(shared);
    for (Node *reader : {&node, &other}) {
        reader->db->announcements().markAnnouncementRead(announcement, user);
        // The time is read back from the table and not taken from the clock, so what is noted is
        // what the store kept, which may be an earlier reading.
        const QString readAt =
            reader->db->db()
                .scalar(QStringLiteral("SELECT read_at FROM announcement_reads WHERE "
                                       "announcement_id = ? AND user_id = ?"),
                        {announcement, user})
                .toString();
        QString &first = s.world().firstRead[announcement + QLatin1Char('/') + user];
        // The times are compared as text, which relies on read_at being written in a form that
        // sorts by time. An empty entry means that no reading has been noted yet for this
        // announcement and person.
        if (first.isEmpty() || readAt < first)
            first = readAt;
    }
}

void publishAnnouncement(Simulation &s, Node &node)
{
    signIn(node, s.world().sectionAdmin);
    node.db->announcements().createAnnouncement(s.world().branch,
                                                QStringLiteral("AVISO ") + tag(s, node),
                                                QStringLiteral("REUNIÓN DE SEGURIDAD"),
                                                QStringLiteral("BRANCH"), QString());
}

// A person reads one of his notices (a transfer, an assignment, ...) on the
// node he works on; the earliest reading any node records stays everywhere.
void readNotice(Simulation &s, Node &node)
{
    // The random offset from 0 to 7 picks among the unread notices of active people. With three
    // unread notices an offset of 5 finds no row, and the operation is refused below, so a short
    // list leads to more refusals.
    const Row notice = node.db->db().queryOne(
        QStringLiteral("SELECT n.id, n.user_id FROM system_notifications n JOIN users u ON u.id = "
                       "n.user_id WHERE n.read_at IS NULL AND u.is_active = 1 AND u.deleted_at IS "
                       "NULL ORDER BY n.rowid LIMIT 1 OFFSET ?"),
        {qint64(s.random()() % 8)});
    if (notice.isEmpty())
        throw Refusal{};
    const QString id = notice.text(QStringLiteral("id"));
    signIn(node, notice.text(QStringLiteral("user_id")));
    node.db->workOrders().markSystemNotificationRead(id);
    const QString readAt =
        node.db->db()
            .scalar(QStringLiteral("SELECT read_at FROM system_notifications WHERE id = ?"), {id})
            .toString();
    QString &first = s.world().firstNoticeRead[id];
    // Keeps the earliest reading seen on the nodes, compared as text like the announcements'
    // times. checkSurvivors expects this value wherever the notice still exists.
    if (first.isEmpty() || readAt < first)
        first = readAt;
}

// Reads an announcement on one node. The result goes under the same announcement/user key as in
// readOnTwoNodes, so readings from both operations compete for the earliest time.
void readAnnouncement(Simulation &s, Node &node)
{
    const QString user = activeWorker(s, node, everyone(s));
    signIn(node, user);
    const QList<Announcement> announcements =
        node.db->announcements().getAnnouncementsForUser(*node.db->currentUser());
    if (announcements.isEmpty())
        throw Refusal{};
    const QString announcement =
        announcements.at(int(s.random()() % unsigned(announcements.size()))).id;
    node.db->announcements().markAnnouncementRead(announcement, user);
    const QString readAt =
        node.db->db()
            .scalar(QStringLiteral("SELECT read_at FROM announcement_reads WHERE "
                                   "announcement_id = ? AND user_id = ?"),
                    {announcement, user})
            .toString();
    QString &first = s.world().firstRead[announcement + QLatin1Char('/') + user];
    if (first.isEmpty() || readAt < first)
        first = readAt;
}

} // namespace

// Gives code outside this file a way to sendMessage, which is local to it through the unnamed
// namespace.
void sendChat(Simulation &s, Node &node)
{
    sendMessage(s, node);
}

// --- The first day --------------------------------------------------------------------

void seedScratchCompany(Simulation &s)
{
    Node &node = s.master();
    LocalDatabase &db = *node.db;
    signIn(node);
    const QString company = db.organization().createCompany(
        CompanyInput{QStringLiteral("CONTRATISTA DE PASO"), QStringLiteral("900999"),
                     QStringLiteral("SURA"), QStringLiteral("CALLE 9"), QStringLiteral("300"),
                     QStringLiteral("paso@b.co")});
    const QString branch = db.organization().createBranch(
        BranchInput{company, QStringLiteral("PASO"), QStringLiteral("PALMIRA")});
    const QString admin = db.organization().createSectionAdminForBranches(
        NewSectionAdmin{{branch}, company, QStringLiteral("ADMINISTRADOR PASO"),
                        QStringLiteral("7000099"), QStringLiteral("paso-adm@b.co"), QString()});
    // The steps depend on one another: the administrator creates the category, the role needs the
    // category, and the storekeeper needs the role. Each sign-in replaces the person in whose name
    // the next steps are done.
    signIn(node, admin);
    const QString category = db.jobStructure().createJobCategory(branch, QStringLiteral("PASO"));
    JobRoleInput input;
    input.categoryId = category;
    input.areaCode = QStringLiteral("ALMACEN");
    input.name = QStringLiteral("ALMACENISTA DE PASO");
    input.colorHex = QStringLiteral("#445566");
    input.helmetFillHex = QStringLiteral("#FFFFFF");
    input.accessLevel = QStringLiteral("LEVEL_2A");
    input.permissionIds = catalogPermissions(node);
    const QString role = db.jobStructure().createJobRole(branch, input);
    WorkerInput worker;
    worker.fullName = QStringLiteral("ALMACENISTA DE PASO");
    worker.identityNumber = QStringLiteral("5550001");
    worker.jobRoleId = role;
    const QString keeper = db.workers().createWorker(branch, worker);
    signIn(node, keeper);
    const QString item = db.warehouseCatalog().createWarehouseCatalogItem(
        branch, QString(), QStringLiteral("CONO"), QString(), QStringLiteral("AVAILABLE"), 5,
        QStringLiteral("SUPPLY"), QStringLiteral("UND"));
    // The item starts at 5 and this entry adds 2, which leaves it with a stock movement behind it
    // as well as an opening quantity.
    db.warehouseCatalog().addWarehouseStock(item, QString(), QStringLiteral("FACTURA"), 2);
    const QString thread = db.chat().ensurePrivateThread(keeper, admin);
    db.chat().sendChatMessage(thread, QStringLiteral("LLEGARON LOS CONOS"));
    // Ends the storekeeper's session on the master, so that what runs next does not work in his
    // name.
    db.setCurrentUser(std::nullopt);
    s.world().scratchCompany = company;
}

// --- The first day --------------------------------------------------------------------

void seedWorld(Simulation &s)
{
    Node &node = s.master();
    World &w = s.world();
    LocalDatabase &db = *node.db;
    signIn(node);
    w.company = db.organization().createCompany(
        CompanyInput{QStringLiteral("CONTRATISTA"), QStringLiteral("900123"),
                     QStringLiteral("SURA"), QStringLiteral("CALLE 1"), QStringLiteral("300"),
                     QStringLiteral("a@b.co")});
    w.branch = db.organization().createBranch(
        BranchInput{w.company, QStringLiteral("NORTE"), QStringLiteral("CALI")});
    w.sectionAdmin = db.organization().createSectionAdminForBranches(
        NewSectionAdmin{{w.branch}, w.company, QStringLiteral("ADMINISTRADOR NORTE"),
                        QStringLiteral("7000001"), QStringLiteral("adm@b.co"), QString()});
    signIn(node, w.sectionAdmin);
    w.category = db.jobStructure().createJobCategory(w.branch, QStringLiteral("OPERATIVO"));
    const QStringList grants = catalogPermissions(node);
    // The four roles share the category, the colours and the full set of grants. They differ in
    // name, area and access level.
    const auto role = [&](const QString &name, const QString &area, const QString &level) {
        JobRoleInput input;
        input.categoryId = w.category;
        input.areaCode = area;
        input.name = name;
        input.colorHex = QStringLiteral("#112233");
        input.helmetFillHex = QStringLiteral("#FFFFFF");
        input.accessLevel = level;
        input.permissionIds = grants;
        return db.jobStructure().createJobRole(w.branch, input);
    };
    w.leaderRole = role(QStringLiteral("JEFE DE CUADRILLA"), QStringLiteral("MANTENIMIENTO"),
                        QStringLiteral("LEVEL_2A"));
    w.workerRole = role(QStringLiteral("LINIERO"), QStringLiteral("MANTENIMIENTO"),
                        QStringLiteral("LEVEL_2AA"));
    w.hseRole = role(QStringLiteral("TÉCNICO HSE"), QStringLiteral("HSE"), QStringLiteral("LEVEL_1B"));
    w.storeRole = role(QStringLiteral("ALMACENISTA"), QStringLiteral("ALMACEN"),
                       QStringLiteral("LEVEL_2A"));
    int identity = 1000;
    // The counter is raised before use, so the first person gets 1001 and the eighteenth and last
    // gets 1018. Each person therefore has a different identity number.
    const auto person = [&](const QString &name, const QString &roleId) {
        WorkerInput input;
        input.fullName = name;
        input.identityNumber = QString::number(++identity);
        input.jobRoleId = roleId;
        return db.workers().createWorker(w.branch, input);
    };
    // Three leaders and six workers form the first day's crews; the others
    // are free for new crews and new leaders.
    for (int i = 1; i <= 6; ++i)
        w.leaders.append(person(QStringLiteral("JEFE %1").arg(i), w.leaderRole));
    for (int i = 1; i <= 10; ++i)
        w.workers.append(person(QStringLiteral("LINIERO %1").arg(i), w.workerRole));
    w.hseUsers.append(person(QStringLiteral("INSPECTOR HSE"), w.hseRole));
    w.storekeepers.append(person(QStringLiteral("ALMACENISTA"), w.storeRole));
    // Everyone in the field may drive.
    for (const QString &id : w.leaders + w.workers)
        db.crews().saveWorkerQualifications(id, WorkerQualifications{{QStringLiteral("C1")}, {}, {}});

    signIn(node, w.storekeepers.first());
    for (int i = 1; i <= 4; ++i) {
        const double quantity = 20;
        const QString id = db.warehouseCatalog().createWarehouseCatalogItem(
            w.branch, QString(), QStringLiteral("GUANTES %1").arg(i), QString(),
            QStringLiteral("AVAILABLE"), quantity, QStringLiteral("SUPPLY"), QStringLiteral("UND"));
        // The opening quantity is entered as the item's expected total. Without it, the later
        // movements would add up from zero and the final check would be off by 20.
        w.expectedQuantity.insert(id, quantity);
    }
    // The type is created before its units, and each unit's groupName repeats this name letter for
    // letter. assignEquipment later looks for free units by the type name on the request line.
    db.warehouseEquipment().createEquipmentType(w.branch, QStringLiteral("PLANTA ELÉCTRICA"));
    for (int i = 1; i <= 3; ++i) {
        WarehouseItemInput unit;
        unit.kind = QStringLiteral("EQUIPMENT");
        unit.name = QStringLiteral("PLANTA %1").arg(i);
        unit.quantity = 1;
        unit.groupName = QStringLiteral("PLANTA ELÉCTRICA");
        db.warehouseCatalog().createDetailedWarehouseItem(w.branch, unit);
    }
    for (int i = 1; i <= 2; ++i) {
        WarehouseItemInput vehicle;
        vehicle.kind = QStringLiteral("VEHICLE");
        vehicle.name = QStringLiteral("CAMIONETA %1").arg(i);
        // Gives the codes ABC101 and ABC102, so the two vehicles can be told apart.
        vehicle.code = QStringLiteral("ABC%1").arg(100 + i);
        vehicle.quantity = 1;
        vehicle.vehicleMake = QStringLiteral("TOYOTA");
        w.vehicles.append(db.warehouseCatalog().createDetailedWarehouseItem(w.branch, vehicle));
    }
    // Comes last, when the people, items and vehicles above are already in the world.
    seedField(s);
}

// Returns a table built on the first call and kept for the rest of the program, so the reference
// stays valid. Each entry ties a name to a function that takes the simulation and the node it runs
// on.
const std::vector<Operation> &operations()
{
    static const std::vector<Operation> all = {
        {"empresa.renombrar", 2, renameCompany},
        {"trabajadores.crear", 2, createWorker},
        {"trabajadores.editar", 3, updateWorker},
        {"cargos.crear", 1, createJobRole},
        {"cargos.editar", 2, updateJobRole},
        {"almacen.crear_item", 2, createItem},
        {"almacen.entrada", 4, stockIn},
        {"almacen.salida", 3, stockOut},
        {"almacen.editar_item", 3, editItem},
        {"almacen.solicitar", 4, requestMaterials},
        {"almacen.editar_solicitud", 2, editRequest},
        {"almacen.editar_y_despachar_en_dos", 2, editWhileDispatchedElsewhere},
        {"almacen.editar_en_dos", 2, editOnTwoNodesThenDispatch},
        {"almacen.despachar", 4, dispatch},
        {"almacen.devolver", 2, takeBack},
        {"almacen.tipo_equipo", 1, createEquipmentType},
        {"almacen.solicitar_equipo", 2, requestEquipment},
        {"almacen.asignar_equipo", 2, assignEquipment},
        {"almacen.recibir_equipo", 2, receiveEquipment},
        {"almacen.pedir_catalogo", 1, askCatalogItem},
        {"almacen.delegar", 1, delegateWarehouse},
        {"hse.registro", 2, createHseRecord},
        {"hse.completar", 2, completeHseRecord},
        {"trabajadores.observacion", 1, observeWorker},
        {"chat.enviar", 6, sendMessage},
        {"chat.borrar", 1, deleteMessage},
        {"chat.leer", 3, readMessages},
        {"avisos.publicar", 1, publishAnnouncement},
        {"avisos.leer", 2, readAnnouncement},
        {"avisos.leer_en_dos", 1, readOnTwoNodes},
        {"avisos.leer_notificacion", 2, readNotice},
    };
    // Copies the list above and appends the field operations and then the record operations. The
    // lambda needs no capture because the first list is static, and that list has to be declared
    // before this one.
    static const std::vector<Operation> every = [] {
        std::vector<Operation> kept = all;
        const std::vector<Operation> field = fieldOperations();
        kept.insert(kept.end(), field.begin(), field.end());
        const std::vector<Operation> records = recordOperations();
        kept.insert(kept.end(), records.begin(), records.end());
        return kept;
    }();
    return every;
}

// Checks one node's request lines for agreement within themselves: totals, movements and deletion
// mark. It can be asked at different moments, and the text in when opens the messages so that a
// failure tells at which one. Deleted lines are read too, since the first check is about them.
void checkWarehouseLines(Simulation &s, Node &node, const QString &when)
{
    Statement lines(node.db->db(),
                    QStringLiteral("SELECT id, deleted_at, dispatched_quantity, returned_quantity, "
                                   "quantity_movements_json FROM warehouse_request_items WHERE "
                                   "quantity_movements_json IS NOT NULL OR "
                                   "dispatched_quantity > 0 OR returned_quantity > 0"));
    while (lines.step()) {
        const QString id = lines.column(0).toString();
        const double dispatched = lines.column(2).toDouble();
        const double returned = lines.column(3).toDouble();
        // Goods handed out under a line keep it live: an edit made on
        // another device without them does not remove it.
        s.check(lines.column(1).isNull() || !(dispatched > 0),
                QStringLiteral("%1, %2: la línea %3 está borrada y lleva despachado %4")
                    .arg(when, node.name, id)
                    .arg(dispatched));
        // Its totals are what its dispatches and returns add up to.
        const QString text = lines.column(4).toString();
        // A line can have totals without a movement list. There is then nothing to add up, and
        // just the check above applies to it.
        if (text.isEmpty())
            continue;
        double out = 0;
        double back = 0;
        for (const QJsonValue &movement : QJsonDocument::fromJson(text.toUtf8()).array()) {
            const QJsonObject object = movement.toObject();
            (object.value(QStringLiteral("kind")).toString() == QLatin1String("RETURN") ? back
                                                                                        : out) +=
                object.value(QStringLiteral("quantity")).toDouble();
        }
        // Returns recorded apart on two nodes may exceed what went out. With 2 out and 2 taken
        // back on each node the sum is 4, and the line should show 2.
        back = std::min(back, out);
        // The totals are sums of floating-point numbers, so they are compared within a small
        // margin and not for equality.
        s.check(std::abs(dispatched - out) < 1e-6 && std::abs(returned - back) < 1e-6,
                QStringLiteral("%1, %2: la línea %3 tiene despachado %4 y devuelto %5, y sus "
                               "movimientos suman %6 y %7")
                    .arg(when, node.name, id)
                    .arg(dispatched)
                    .arg(returned)
                    .arg(out)
                    .arg(back));
    }
}

// Compares what each of the three nodes holds with what the operations noted in the world as they
// ran. It expects the nodes to have exchanged everything, since a change still on its way would be
// reported as lost.
void checkSurvivors(Simulation &s)
{
    World &w = s.world();
    for (int index = 0; index < 3; ++index) {
        Node &node = s.node(index);
        Connection &sql = node.db->db();
        // Looks up each noted id in a table and reports those that are missing. The table name is
        // spliced into the SQL, so it has to be a fixed name from the code. The last argument is
        // the wording for the message.
        const auto present = [&](const QString &table, const QSet<QString> &wanted,
                                 const QString &what) {
            for (const QString &id : wanted) {
                s.check(sql.scalar(QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(table), {id})
                            .isValid(),
                        QStringLiteral("al final, %1 no tiene %2 %3").arg(node.name, what, id));
            }
        };
        present(QStringLiteral("warehouse_stock_entries"), w.stockEntries,
                QStringLiteral("la entrada de almacén"));
        present(QStringLiteral("daily_report_signatures"), w.signatures, QStringLiteral("la firma"));
        present(QStringLiteral("chat_messages"), w.chatMessages, QStringLiteral("el mensaje"));
        for (const QString &id : w.closedPreoperationals) {
            const QString status =
                sql.scalar(QStringLiteral("SELECT status FROM vehicle_preoperationals WHERE id = ?"),
                           {id})
                    .toString();
            // A missing row gives an empty status, so a closed record that disappeared fails here
            // just like one that was reopened.
            s.check(status == QLatin1String("CLOSED"),
                    QStringLiteral("al final, en %1 el preoperacional cerrado %2 está en «%3»")
                        .arg(node.name, id, status));
        }
        // An approved programme keeps its approval unless a newer edit (a
        // new preparation) replaced it: checked with the newest edits below.
        for (auto it = w.dispatched.begin(); it != w.dispatched.end(); ++it) {
            const Row line = sql.queryOne(
                QStringLiteral("SELECT dispatched_quantity, returned_quantity, deleted_at FROM "
                               "warehouse_request_items WHERE id = ?"),
                {it.key()});
            // A missing line and a deleted one both fail: goods handed out must stay on a line
            // that is live on each node.
            s.check(!line.isEmpty() && line.isNull(QStringLiteral("deleted_at")),
                    QStringLiteral("al final, en %1 la línea %2 con despachos registrados no "
                                   "está viva")
                        .arg(node.name, it.key()));
            s.check(std::abs(line.value(QStringLiteral("dispatched_quantity")).toDouble() -
                             it.value()) < 1e-6,
                    QStringLiteral("al final, en %1 la línea %2 tiene despachado %3 y los "
                                   "despachos registrados suman %4")
                        .arg(node.name, it.key())
                        .arg(line.value(QStringLiteral("dispatched_quantity")).toDouble())
                        .arg(it.value()));
        }
        for (auto it = w.returned.begin(); it != w.returned.end(); ++it) {
            const double stored =
                sql.scalar(QStringLiteral("SELECT returned_quantity FROM warehouse_request_items "
                                          "WHERE id = ?"),
                           {it.key()})
                    .toDouble();
            // Two devices that each take back what they saw out may together
            // take back more than went out: a line never returns more than
            // was dispatched under it.
            const double expected = std::min(it.value(), w.dispatched.value(it.key()));
            s.check(std::abs(stored - expected) < 1e-6,
                    QStringLiteral("al final, en %1 la línea %2 tiene devuelto %3 y las "
                                   "devoluciones registradas suman %4 (a lo sumo lo despachado)")
                        .arg(node.name, it.key())
                        .arg(stored)
                        .arg(expected));
        }
        for (const QString &id : w.deletedForAll) {
            const QVariant deleted = sql.scalar(
                QStringLiteral("SELECT deleted_for_all_at FROM chat_messages WHERE id = ?"), {id});
            // Three cases count as not deleted: the row is missing, the column is NULL, or its
            // text is empty.
            s.check(deleted.isValid() && !deleted.isNull() && !deleted.toString().isEmpty(),
                    QStringLiteral("al final, en %1 el mensaje %2 borrado para todos no está "
                                   "borrado")
                        .arg(node.name, id));
        }
        for (auto it = w.firstRead.begin(); it != w.firstRead.end(); ++it) {
            // The key is announcement/user, as the reading operations wrote it. The part before
            // the first slash is the announcement, and the rest is the user.
            const QString announcement = it.key().section(QLatin1Char('/'), 0, 0);
            const QString user = it.key().section(QLatin1Char('/'), 1);
            const QString stored =
                sql.scalar(QStringLiteral("SELECT read_at FROM announcement_reads WHERE "
                                          "announcement_id = ? AND user_id = ?"),
                           {announcement, user})
                    .toString();
            s.check(stored == it.value(),
                    QStringLiteral("al final, en %1 la lectura del aviso %2 por %3 es «%4» y "
                                   "la primera fue «%5»")
                        .arg(node.name, announcement, user, stored, it.value()));
        }
        for (auto it = w.firstNoticeRead.begin(); it != w.firstNoticeRead.end(); ++it) {
            const QVariant stored = sql.scalar(
                QStringLiteral("SELECT read_at FROM system_notifications WHERE id = ?"), {it.key()});
            // A notice a purge took away is gone on every node.
            if (!stored.isValid())
                continue;
            s.check(stored.toString() == it.value(),
                    QStringLiteral("al final, en %1 la lectura de la notificación %2 es «%3» y la "
                                   "primera fue «%4»")
                        .arg(node.name, it.key(), stored.toString(), it.value()));
        }
        // A request with goods handed out shows what its lines say: complete
        // when every live line is, else partial.
        const Row wrong = sql.queryOne(QStringLiteral(
            "SELECT r.id, r.status FROM warehouse_requests r WHERE r.deleted_at IS NULL AND "
            "r.status NOT IN ('CANCELLED', 'CLOSED', 'RETURN_DELETE_PENDING', 'DRAFT') AND "
            "EXISTS (SELECT 1 FROM warehouse_request_items i WHERE i.request_id = r.id AND "
            "i.dispatched_quantity > 0) AND r.status <> CASE WHEN "
            "(SELECT COALESCE(SUM(i.quantity), 0) FROM warehouse_request_items i WHERE "
            "i.request_id = r.id AND i.deleted_at IS NULL) <= (SELECT "
            "COALESCE(SUM(i.dispatched_quantity), 0) FROM warehouse_request_items i WHERE "
            "i.request_id = r.id AND i.deleted_at IS NULL) + 0.0000001 THEN 'COMPLETED' ELSE "
            "'PARTIAL' END ORDER BY r.rowid LIMIT 1"));
        s.check(wrong.isEmpty(),
                QStringLiteral("al final, en %1 el pedido %2 está en «%3» y sus líneas dicen "
                               "otra cosa")
                    .arg(node.name, wrong.text(QStringLiteral("id")),
                         wrong.text(QStringLiteral("status"))));
        for (auto it = w.newest.begin(); it != w.newest.end(); ++it) {
            // A request line follows the copy of its request that won, which
            // the master's merge checks as it takes the edit.
            if (it.key().startsWith(QLatin1String("warehouse_request_items/")))
                continue;
            // Undoes the name that noteEdit built: table, key column, key and column. The same
            // column is then read as text, so it can be compared directly with the text that was
            // noted.
            const QStringList parts = it.key().split(QLatin1Char('/'));
            const QString stored =
                sql.scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                               .arg(parts[3], parts[0], parts[1]),
                           {parts[2]})
                    .toString();
            s.check(stored == it.value().value,
                    QStringLiteral("al final, en %1 %2 %3.%4 es «%5» y la edición más nueva "
                                   "(versión %6, %7) dejó «%8»")
                        .arg(node.name, parts[0], parts[2],
                             parts[3] == programState() ? QStringLiteral("estado_y_ausencias")
                                                        : parts[3],
                             stored)
                        .arg(it.value().version)
                        .arg(it.value().at, it.value().value));
        }
        // Each total is the opening quantity plus the entries, minus the removals, plus the
        // corrections, taken from the three nodes together. It holds on a node once each movement
        // has been applied there exactly once: one lost or applied twice shows as a difference.
        for (auto it = w.expectedQuantity.begin(); it != w.expectedQuantity.end(); ++it) {
            const double stored = quantityOf(node, it.key());
            s.check(std::abs(stored - it.value()) < 1e-6,
                    QStringLiteral("al final, en %1 el ítem %2 registra %3 y sus entradas, "
                                   "salidas y ajustes suman %4")
                        .arg(node.name, it.key())
                        .arg(stored)
                        .arg(it.value()));
        }
    }
}

} // namespace syncsim

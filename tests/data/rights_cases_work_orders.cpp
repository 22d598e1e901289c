// Rows of the rights table: work orders, their people and their tasks.

#include "rights_world.h"

#include "data/crews/crew_change_store.h"
#include "data/workforce/covered_task_store.h"
#include "data/workorders/deliverable_store.h"
#include "data/workorders/work_order_store.h"

#include <QDate>

namespace {

// Builds the rights table's rows for work orders and for the deliverables, crew changes and
// required tasks tied to them. Each row prepares its data in the world and returns the one call
// under test, next to the actors who may run it. Management writes start from a plain order, while
// field work starts from an order led by the LEVEL_2A actor, which a shared helper sets up. Where
// a call needs an earlier step, such as a saved scope, the preparation signs that leader in and
// takes the step through the store. Rows of a store other than WorkOrderStore have to pass its
// name last.
WriteCase row(const char *operation, const char *variant,
              std::function<std::function<void()>(RightsWorld &, Actor)> prepare, QSet<Actor> allowed,
              const char *store = "WorkOrderStore")
{
    // The variant tells apart rows on the same operation, such as the two for addSupportCrew. The
    // coverage test does not look at it: it goes by store and operation, so both rows count as one
    // method there.
    return WriteCase{QString::fromLatin1(store), QString::fromLatin1(operation),
                     QString::fromUtf8(variant), std::move(prepare), std::move(allowed)};
}

WorkOrderStore orders()
{
    return LocalDatabase::instance().workOrders();
}

// An order of Norte whose primary crew is led by the LEVEL_2A worker, in
// the given status.
QString ledOrder(RightsWorld &w, const QString &status)
{
    const QString order = w.addOrder(w.norte, status);
    // Leadership is written on the order itself, as an active member row with is_leader 1; no row
    // of crews is made. The user is the Level2A actor, which is why the field rows below allow
    // that actor alone.
    w.sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                   "is_leader, is_active, assigned_at, assigned_by) "
                                   "VALUES (?, ?, ?, 1, 1, ?, 'seed')"),
                    {LocalDatabase::newId(), order, w.userOf(Level2A), LocalDatabase::now()});
    return order;
}

// Today's published programme of Norte, with a line for the leader on the order.
void programToday(RightsWorld &w, const QString &order)
{
    // The date is kept as yyyy-MM-dd text. The lookup and the insert use the same value, so a
    // programme written by one call is found by a later one on the same day.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    QString program = w.sql()
                          .scalar(QStringLiteral("SELECT id FROM daily_programs WHERE "
                                                 "branch_id = ? AND program_date = ?"),
                                  {w.norte, today})
                          .toString();
    // An empty id means that the branch has no programme for today yet. When there is one it is
    // reused, so a second order prepared on the same day adds an entry to it and not a second
    // programme.
    if (program.isEmpty()) {
        program = LocalDatabase::newId();
        w.sql().execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, "
                                       "status, created_by, created_by_name, created_at) "
                                       "VALUES (?, ?, ?, 'PUBLISHED', 'seed', 'SEED', ?)"),
                        {program, w.norte, today, LocalDatabase::now()});
    }
    // The entry names the Level2A user, the same one ledOrder makes the leader, so this helper
    // belongs with an order that came from there.
    w.sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                   "work_order_id, user_id, crew_type, crew_name, created_at) "
                                   "VALUES (?, ?, ?, ?, 'PRIMARY', 'CUADRILLA PRINCIPAL', ?)"),
                    {LocalDatabase::newId(), program, order, w.userOf(Level2A),
                     LocalDatabase::now()});
}

QList<QVariantMap> wholeScope()
{
    // A single item carries the whole 100 percent, so the weights add up without a second line.
    // The progress row also relies on there being one item when it reads back the first.
    return {QVariantMap{{QStringLiteral("description"), QStringLiteral("todo")},
                        {QStringLiteral("weight_percent"), 100}}};
}

} // namespace

QList<WriteCase> RightsWorld::workOrderCases()
{
    // Nothing is written to the database while this list is built; each preparation runs later,
    // against the world it is given.
    return {
        row("createWorkOrder", "", [](RightsWorld &w, Actor) {
            // The number is drawn in the preparation and captured by value, so it is settled
            // before the actor's call begins.
            const QString number = w.unique(QStringLiteral("NUEVA-"));
            return [&w, number] {
                orders().createWorkOrder(w.norte, number, QStringLiteral("PREVENTIVE"),
                                         QStringLiteral("cambio"), QString(), QString(), QString(),
                                         QString(), QString(), QString(), QString());
            };
        }, managersOfNorte()),
        row("updateWorkOrder", "", [](RightsWorld &w, Actor) {
            const QString id = w.addOrder(w.norte);
            return [id] {
                orders().updateWorkOrder(id, QString(), QStringLiteral("CORRECTIVE"),
                                         QStringLiteral("nuevo título"), QString(), QString(),
                                         QStringLiteral("PENDING_ASSIGNMENT"), QString(), QString(),
                                         QString(), QString(), QString(), QString());
            };
        }, managersOfNorte()),
        // Giving an order of Norte to a crew of Sur needs both branches, as
        // the crews page's assignment does.
        row("updateWorkOrder", "crew of another branch", [](RightsWorld &w, Actor) {
            const QString id = w.addOrder(w.norte);
            // The leader and the member are both new workers of Sur, so the crew as a whole
            // belongs to the other branch and the order is the only part from Norte.
            const QString crew = w.addCrew(w.sur, w.addWorker(w.sur, QStringLiteral("LEVEL_2A")),
                                           {w.addWorker(w.sur)});
            return [id, crew] {
                // Apart from the title, this differs from the plain update above only in the last
                // argument, which carries the crew id. That one value narrows the allowed set from
                // managersOfNorte() to SuperAdmin.
                orders().updateWorkOrder(id, QString(), QStringLiteral("CORRECTIVE"),
                                         QStringLiteral("ot"), QString(), QString(),
                                         QStringLiteral("PENDING_ASSIGNMENT"), QString(), QString(),
                                         QString(), QString(), QString(), crew);
            };
        }, {SuperAdmin}),
        row("deleteWorkOrder", "", [](RightsWorld &w, Actor) {
            const QString id = w.addOrder(w.norte);
            return [id] { orders().deleteWorkOrder(id); };
        }, managersOfNorte()),
        row("replaceWorkOrderFromPdfImport", "", [](RightsWorld &w, Actor) {
            const QString id = w.addOrder(w.norte);
            return [id] {
                // The file name is just a text argument: the preparation makes no such file, and
                // the order to be replaced has to exist beforehand.
                orders().replaceWorkOrderFromPdfImport(
                    id, QString(), QStringLiteral("CORRECTIVE"), QStringLiteral("desde pdf"),
                    QString(), QStringLiteral("ot.pdf"), QString(), QString(), QString(),
                    QString());
            };
        }, managersOfNorte()),
        row("addSupportCrew", "", [](RightsWorld &w, Actor) {
            const QString id = w.addOrder(w.norte, QStringLiteral("IN_PROGRESS"));
            // The leader and the member both come from Norte, the branch of the order, so the
            // managers of that one branch are enough.
            const QString leader = w.addWorker(w.norte, QStringLiteral("LEVEL_2A"));
            const QString member = w.addWorker(w.norte);
            return [id, leader, member] {
                orders().addSupportCrew(id, QStringLiteral("apoyo"), leader, {member});
            };
        }, managersOfNorte()),
        // People of Sur lent to an order of Norte: both branches consent.
        row("addSupportCrew", "people of another branch", [](RightsWorld &w, Actor) {
            const QString id = w.addOrder(w.norte, QStringLiteral("IN_PROGRESS"));
            // Only the leader is from Sur and the member list stays empty, so one lent person is
            // enough to bring in the second branch.
            const QString leader = w.addWorker(w.sur, QStringLiteral("LEVEL_2A"));
            return [id, leader] {
                orders().addSupportCrew(id, QStringLiteral("apoyo"), leader, {});
            };
        }, {SuperAdmin}),
        row("removeSupportCrew", "", [](RightsWorld &w, Actor) {
            const QString id = w.addOrder(w.norte, QStringLiteral("IN_PROGRESS"));
            // The crew is put in place by the world's helper and not by the store's
            // addSupportCrew, so the row needs no sign-in of its own before the removal.
            const QString crew = w.addSupportCrew(id, w.addWorker(w.norte, QStringLiteral("LEVEL_2A")));
            return [crew] { orders().removeSupportCrew(crew); };
        }, managersOfNorte()),
        // A notification is marked read only by the user it was sent to.
        row("markSystemNotificationRead", "own", [](RightsWorld &w, Actor) {
            QHash<QString, QString> byUser;
            // Each actor gets a notification, because the preparation does not look at which actor
            // will run the call. The loop casts 0 up to kActorCount - 1 to Actor, so the enum has
            // to stay without gaps from zero.
            for (int a = 0; a < kActorCount; ++a)
                byUser.insert(w.userOf(Actor(a)), w.addNotification(w.userOf(Actor(a))));
            return [byUser] {
                // The user is looked up when the call runs, not when it is prepared, so the id
                // picked belongs to whoever is signed in by then. The result is dereferenced
                // directly, so somebody must be signed in.
                const QString me = LocalDatabase::instance().currentUser()->id;
                orders().markSystemNotificationRead(byUser.value(me));
            };
        }, everybody()),
        row("markSystemNotificationRead", "another user's", [](RightsWorld &w, Actor) {
            // The notification goes to a worker created here, who is none of the actors, so the
            // right answer is nobody().
            const QString id = w.addNotification(w.addWorker(w.norte));
            return [id] { orders().markSystemNotificationRead(id); };
        }, nobody()),
        // The field work of an order is its leader's alone.
        row("startWorkOrder", "", [](RightsWorld &w, Actor) {
            // The order is ASSIGNED, not IN_PROGRESS as in the other field rows, because starting
            // it is the very step under test.
            const QString order = ledOrder(w, QStringLiteral("ASSIGNED"));
            // The programme entry points at the order, so it comes second. Of the rows here, this
            // is the one that puts the order in today's programme.
            programToday(w, order);
            return [order] { orders().startWorkOrder(order); };
        }, {Level2A}),
        row("saveWorkOrderScope", "", [](RightsWorld &w, Actor) {
            const QString order = ledOrder(w, QStringLiteral("IN_PROGRESS"));
            return [order] { orders().saveWorkOrderScope(wholeScope(), order); };
        }, {Level2A}),
        row("reportWorkOrderScopeProgress", "", [](RightsWorld &w, Actor) {
            const QString order = ledOrder(w, QStringLiteral("IN_PROGRESS"));
            // Saving the scope is allowed to the leader alone, as the row above states, so the
            // preparation has to sign in as him before the next call.
            w.signIn(Level2A);
            orders().saveWorkOrderScope(wholeScope(), order);
            // The scope was saved without ids, so the item's id is read back. wholeScope() saves
            // one item, and that is the one at position 0; had nothing been saved, value(0) would
            // give an empty map and the id would be empty.
            const QString item = orders().getWorkOrderScopeItems(order)
                                     .value(0)
                                     .value(QStringLiteral("id"))
                                     .toString();
            // Progress is passed as pairs of item id and figure, here 50 for the only item, with
            // the order id after them.
            return [order, item] { orders().reportWorkOrderScopeProgress({{item, 50}}, order); };
        }, {Level2A}),
        row("createWorkOrderDeliverable", "", [](RightsWorld &w, Actor) {
            const QString order = ledOrder(w, QStringLiteral("IN_PROGRESS"));
            return [order] {
                LocalDatabase::instance().deliverables().createWorkOrderDeliverable(
                    order, QStringLiteral("ACTA"), QStringLiteral("nota"));
            };
        }, {Level2A}, "DeliverableStore"),
        // The leader asks for a change of his crew; the branch's
        // administrators and coordinators answer.
        row("createValidatedCrewChange", "", [](RightsWorld &w, Actor) {
            const QString order = ledOrder(w, QStringLiteral("IN_PROGRESS"));
            const QString member = w.addWorker(w.norte);
            // The person to be replaced has to be on the order already, as an active member who
            // does not lead it. The replacement is created next and is left off the order.
            w.sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, "
                                           "user_id, is_leader, is_active, assigned_at, "
                                           "assigned_by) VALUES (?, ?, ?, 0, 1, ?, 'seed')"),
                            {LocalDatabase::newId(), order, member, LocalDatabase::now()});
            const QString replacement = w.addWorker(w.norte);
            return [order, member, replacement] {
                // The outgoing member comes first and the replacement second. Both are plain ids,
                // so the compiler would not notice them swapped.
                LocalDatabase::instance().crewChanges().createValidatedCrewChange(
                    member, replacement, QStringLiteral("INCAPACIDAD"), order);
            };
        }, {Level2A}, "CrewChangeStore"),
        row("respondValidatedCrewChange", "", [](RightsWorld &w, Actor) {
            const QString order = ledOrder(w, QStringLiteral("IN_PROGRESS"));
            const QString member = w.addWorker(w.norte);
            w.sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, "
                                           "user_id, is_leader, is_active, assigned_at, "
                                           "assigned_by) VALUES (?, ?, ?, 0, 1, ?, 'seed')"),
                            {LocalDatabase::newId(), order, member, LocalDatabase::now()});
            // Only the leader may ask for the change, so he is signed in to create the request.
            // The answer belongs to others, AdminHere and Level1, so the actor under test must be
            // signed in after this.
            w.signIn(Level2A);
            const QString request =
                LocalDatabase::instance().crewChanges().createValidatedCrewChange(
                    member, w.addWorker(w.norte), QStringLiteral("INCAPACIDAD"), order);
            return [request] {
                // The answer is false, a refusal with its reason, so the row does not depend on
                // the replacement being fit to join the order.
                LocalDatabase::instance().crewChanges().respondValidatedCrewChange(
                    false, request, QStringLiteral("NO"));
            };
        }, {AdminHere, Level1}, "CrewChangeStore"),
        row("saveWorkOrderRequiredTasks", "", [](RightsWorld &w, Actor) {
            // The order and the task are both made in w.norte, the branch the call also names, so
            // one branch's managers cover all of it.
            const QString id = w.addOrder(w.norte);
            const QString task = w.addTask(w.norte);
            return [&w, id, task] {
                LocalDatabase::instance().coveredTasks().saveWorkOrderRequiredTasks(
                    w.norte, QStringLiteral("MANUAL"), {task}, id);
            };
        }, managersOfNorte(), "CoveredTaskStore"),
    };
}

// Rows of the rights table: personnel activity groups and inspection routes.

#include "rights_world.h"

#include "data/crews/personnel_activity_store.h"
#include "data/hse/inspection_route_store.h"

namespace {

// Builds one row of the table. `prepare` works in two stages: calling it creates the records the
// write needs, and the closure it returns holds the tested write alone, so a refusal there cannot
// be mixed up with a failure in the setup. The variant stays empty because no operation of this
// file has a second row. The rows leave the Actor parameter unnamed: the setup is the same whoever
// is about to act.
WriteCase row(const char *store, const char *operation,
              std::function<std::function<void()>(RightsWorld &, Actor)> prepare,
              QSet<Actor> allowed)
{
    return WriteCase{QString::fromLatin1(store), QString::fromLatin1(operation), QString(),
                     std::move(prepare), std::move(allowed)};
}

// Fetches the store at the moment of the call. The closures call this when they run, so they carry
// ids and names but no store object made during the setup.
PersonnelActivityStore activities()
{
    return LocalDatabase::instance().personnelActivities();
}

InspectionRouteStore routes()
{
    return LocalDatabase::instance().inspectionRoutes();
}

// An active group of Norte of the type with one worker, on a live order.
QString group(RightsWorld &w, const QString &type = QStringLiteral("RECORREDOR"))
{
    // The worker, the name and the order are made inside one argument list, where C++ leaves the
    // order of evaluation open. That works because none of them uses the result of another; a
    // helper that did would have to move out into a local first.
    return activities().createPersonnelActivityGroup(
        w.norte, type, {w.addWorker(w.norte)}, {}, w.unique(QStringLiteral("GRUPO ")),
        w.addOrder(w.norte, QStringLiteral("ASSIGNED")));
}

// A weekly route of Norte on a new order of its own. Two calls give two routes on two orders,
// which the replacement row relies on.
QString route(RightsWorld &w)
{
    return routes().createInspectionRoute(w.norte, w.addOrder(w.norte, QStringLiteral("ASSIGNED")),
                                          w.unique(QStringLiteral("GASODUCTO ")),
                                          QStringLiteral("WEEKLY"));
}

} // namespace

QList<WriteCase> RightsWorld::activityCases()
{
    const char *kActivities = "PersonnelActivityStore";
    const char *kRoutes = "InspectionRouteStore";
    return {
        row(kActivities, "createPersonnelActivityGroup", [](RightsWorld &w, Actor) {
            // Worker, order and name are made during the setup, so that creating the group is the
            // one write left for the closure.
            const QString worker = w.addWorker(w.norte);
            const QString order = w.addOrder(w.norte, QStringLiteral("ASSIGNED"));
            const QString name = w.unique(QStringLiteral("GRUPO NUEVO "));
            // The ids and the name are copied because they are locals of the setup, gone by the
            // time the closure runs. `w` is captured by reference to read `w.norte` then, so the
            // world must outlive the closure.
            return [&w, worker, order, name] {
                activities().createPersonnelActivityGroup(w.norte, QStringLiteral("INSPECTOR"),
                                                          {worker}, {}, name, order);
            };
        }, managersOfNorte()),
        row(kActivities, "addPersonnelActivityMember", [](RightsWorld &w, Actor) {
            const QString id = group(w, QStringLiteral("APOYO_CLIENTE"));
            // group() already put one worker in the group; a second, new one keeps the addition
            // from being a duplicate.
            const QString worker = w.addWorker(w.norte);
            return [id, worker] { activities().addPersonnelActivityMember(id, worker); };
        }, managersOfNorte()),
        row(kActivities, "removePersonnelActivityMember", [](RightsWorld &w, Actor) {
            const QString id = group(w, QStringLiteral("APOYO_CLIENTE"));
            const QString worker = w.addWorker(w.norte);
            // The setup takes the group from one member to two and the closure takes out the
            // second, so the removal does not empty the group.
            activities().addPersonnelActivityMember(id, worker);
            return [id, worker] { activities().removePersonnelActivityMember(id, worker); };
        }, managersOfNorte()),
        row(kActivities, "archivePersonnelActivityGroup", [](RightsWorld &w, Actor) {
            const QString id = group(w);
            return [id] { activities().archivePersonnelActivityGroup(id); };
        }, managersOfNorte()),
        row(kActivities, "assignPersonnelActivityWorkOrder", [](RightsWorld &w, Actor) {
            const QString id = group(w, QStringLiteral("INSPECTOR"));
            // group() already gave the group an order, so the write here moves it to a different
            // one and does not repeat the link it has.
            const QString order = w.addOrder(w.norte, QStringLiteral("ASSIGNED"));
            return [id, order] { activities().assignPersonnelActivityWorkOrder(id, order); };
        }, managersOfNorte()),
        row(kActivities, "clearPersonnelActivityWorkOrder", [](RightsWorld &w, Actor) {
            // No order has to be added here: group() links one, and that link is what the closure
            // clears.
            const QString id = group(w, QStringLiteral("INSPECTOR"));
            return [id] { activities().clearPersonnelActivityWorkOrder(id); };
        }, managersOfNorte()),

        row(kRoutes, "createInspectionRoute", [](RightsWorld &w, Actor) {
            const QString order = w.addOrder(w.norte, QStringLiteral("ASSIGNED"));
            const QString pipeline = w.unique(QStringLiteral("GASODUCTO NUEVO "));
            return [&w, order, pipeline] {
                routes().createInspectionRoute(w.norte, order, pipeline, QStringLiteral("DAILY"));
            };
        }, managersOfNorte()),
        row(kRoutes, "updateInspectionRoute", [](RightsWorld &w, Actor) {
            // The route starts as WEEKLY with an order and a pipeline of its own; the update
            // changes all three, ending as MONTHLY.
            const QString id = route(w);
            const QString order = w.addOrder(w.norte, QStringLiteral("ASSIGNED"));
            const QString pipeline = w.unique(QStringLiteral("GASODUCTO EDITADO "));
            return [id, order, pipeline] {
                routes().updateInspectionRoute(id, order, pipeline, QStringLiteral("MONTHLY"));
            };
        }, managersOfNorte()),
        row(kRoutes, "archiveInspectionRoute", [](RightsWorld &w, Actor) {
            const QString id = route(w);
            return [id] { routes().archiveInspectionRoute(id); };
        }, managersOfNorte()),
        row(kRoutes, "assignInspectionRoute", [](RightsWorld &w, Actor) {
            // The group and the route come from separate helpers and so stand on two different
            // orders of Norte; the assignment joins them by id alone.
            const QString groupId = group(w);
            const QString id = route(w);
            return [groupId, id] { routes().assignInspectionRoute(groupId, id); };
        }, managersOfNorte()),
        row(kRoutes, "replaceInspectionRouteAssignment", [](RightsWorld &w, Actor) {
            const QString groupId = group(w);
            routes().assignInspectionRoute(groupId, route(w));
            // The replacement takes the id of the assignment, not of the group or the route, so it
            // is read back from the table. The group is new and was assigned once, so its id
            // together with the empty removed_at singles out that row.
            const QString assignment =
                w.sql()
                    .scalar(QStringLiteral("SELECT id FROM inspection_route_assignments WHERE "
                                           "personnel_group_id = ? AND removed_at IS NULL"),
                            {groupId})
                    .toString();
            // A second route, different from the one assigned above, so that the replacement
            // really changes the assignment.
            const QString other = route(w);
            return [assignment, other] {
                routes().replaceInspectionRouteAssignment(assignment, other);
            };
        }, managersOfNorte()),
        row(kRoutes, "removeInspectionRouteAssignment", [](RightsWorld &w, Actor) {
            // Same start as the replacement row: a new group with one live assignment, whose id
            // the removal needs. It is looked up here so the closure holds no query.
            const QString groupId = group(w);
            routes().assignInspectionRoute(groupId, route(w));
            const QString assignment =
                w.sql()
                    .scalar(QStringLiteral("SELECT id FROM inspection_route_assignments WHERE "
                                           "personnel_group_id = ? AND removed_at IS NULL"),
                            {groupId})
                    .toString();
            return [assignment] { routes().removeInspectionRouteAssignment(assignment); };
        }, managersOfNorte()),
    };
}

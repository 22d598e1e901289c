// Rows of the rights table: crews and their work orders.

#include "rights_world.h"

#include "data/crews/crew_store.h"
#include "models/worker_qualifications.h"

namespace {

// The store is fixed, as these rows all write through CrewStore, and the variant is a parameter
// instead, because an operation can have several rows: assignPermanentCrewToWorkOrder appears with
// an empty variant and again with "crew of another branch". Operation and variant together must
// stay distinct, or two rows could not be told apart.
WriteCase row(const char *operation, const char *variant,
              std::function<std::function<void()>(RightsWorld &, Actor)> prepare, QSet<Actor> allowed)
{
    return WriteCase{QStringLiteral("CrewStore"), QString::fromLatin1(operation),
                     QString::fromUtf8(variant), std::move(prepare), std::move(allowed)};
}

CrewStore crews()
{
    return LocalDatabase::instance().crews();
}

// A crew of the branch with a leader and one worker.
QString smallCrew(RightsWorld &w, const QString &branch)
{
    // The leader is asked for as LEVEL_2A while the other worker takes the default level of
    // addWorker. Both belong to the branch passed in, so smallCrew(w, w.sur) gives a crew with
    // nobody from Norte in it.
    return w.addCrew(branch, w.addWorker(branch, QStringLiteral("LEVEL_2A")), {w.addWorker(branch)});
}

} // namespace

QList<WriteCase> RightsWorld::crewCases()
{
    return {
        row("assignPermanentCrewToWorkOrder", "", [](RightsWorld &w, Actor) {
            const QString crew = smallCrew(w, w.norte);
            // The order is added without a crew, so the assignment is its first.
            const QString order = w.addOrder(w.norte);
            return [crew, order] { crews().assignPermanentCrewToWorkOrder(crew, order); };
        }, managersOfNorte()),
        row("assignPermanentCrewToWorkOrder", "crew of another branch", [](RightsWorld &w, Actor) {
            // The crew is of Sur and the order of Norte, so the write spans two branches. That
            // alone narrows the allowed set from the managers of Norte to the super administrator;
            // the rest matches the row above.
            const QString crew = smallCrew(w, w.sur);
            const QString order = w.addOrder(w.norte);
            return [crew, order] { crews().assignPermanentCrewToWorkOrder(crew, order); };
        }, {SuperAdmin}),
        // The order's branch takes its order back from a borrowed crew alone.
        row("unassignPermanentCrewFromWorkOrder", "crew of another branch", [](RightsWorld &w, Actor) {
            const QString crew = smallCrew(w, w.sur);
            // Handing the crew to addOrder links the two in the setup, so this row does not depend
            // on assignPermanentCrewToWorkOrder. The allowed set is wider than for assigning the
            // same pair: giving the order back needs rights over Norte, not over the crew's
            // branch.
            const QString order = w.addOrder(w.norte, QStringLiteral("ASSIGNED"), crew);
            return [crew, order] { crews().unassignPermanentCrewFromWorkOrder(crew, order); };
        }, managersOfNorte()),
        row("unassignPermanentCrewFromWorkOrder", "", [](RightsWorld &w, Actor) {
            const QString crew = smallCrew(w, w.norte);
            const QString order = w.addOrder(w.norte, QStringLiteral("ASSIGNED"), crew);
            return [crew, order] { crews().unassignPermanentCrewFromWorkOrder(crew, order); };
        }, managersOfNorte()),
        row("createCrewType", "", [](RightsWorld &w, Actor) {
            const QString name = w.unique(QStringLiteral("TIPO NUEVO "));
            // `w` is held by reference for `w.norte`, so it must still exist when the closure
            // runs; the name is copied.
            return [&w, name] {
                crews().createCrewType(w.norte, false, name,
                                       {CrewTypeSlotDraft{QStringLiteral("LEADER"), 1, QString()},
                                        CrewTypeSlotDraft{QStringLiteral("WORKER"), 1, QString()}});
            };
        }, managersOfNorte()),
        row("updateCrewType", "", [](RightsWorld &w, Actor) {
            // The type starts with one LEADER and one WORKER slot. The update renames it and
            // raises the WORKER slot from 1 to 2, so both the name and the slots differ from what
            // is stored.
            const QString type = crews().createCrewType(
                w.norte, false, w.unique(QStringLiteral("TIPO ")),
                {CrewTypeSlotDraft{QStringLiteral("LEADER"), 1, QString()},
                 CrewTypeSlotDraft{QStringLiteral("WORKER"), 1, QString()}});
            const QString name = w.unique(QStringLiteral("TIPO EDITADO "));
            return [type, name] {
                crews().updateCrewType(type, false, name,
                                       {CrewTypeSlotDraft{QStringLiteral("LEADER"), 1, QString()},
                                        CrewTypeSlotDraft{QStringLiteral("WORKER"), 2, QString()}});
            };
        }, managersOfNorte()),
        row("createCrew", "", [](RightsWorld &w, Actor) {
            const QString type = crews().createCrewType(
                w.norte, false, w.unique(QStringLiteral("TIPO ")),
                {CrewTypeSlotDraft{QStringLiteral("LEADER"), 1, QString()},
                 CrewTypeSlotDraft{QStringLiteral("WORKER"), 1, QString()}});
            // The members have to fit the type made just above: one LEADER and one WORKER slot,
            // filled by exactly one person each. Changing the slots means changing this list too.
            const QList<CrewMemberDraft> members{
                {w.addWorker(w.norte, QStringLiteral("LEVEL_2A")), QStringLiteral("LEADER"), QString()},
                {w.addWorker(w.norte), QStringLiteral("WORKER"), QString()}};
            return [&w, type, members] { crews().createCrew(w.norte, {}, type, members); };
        }, managersOfNorte()),
        row("updateCrewComposition", "", [](RightsWorld &w, Actor) {
            const QString type = crews().createCrewType(
                w.norte, false, w.unique(QStringLiteral("TIPO ")),
                {CrewTypeSlotDraft{QStringLiteral("LEADER"), 1, QString()},
                 CrewTypeSlotDraft{QStringLiteral("WORKER"), 1, QString()}});
            // Kept in a local because the same leader goes into the crew as created and into its
            // new composition.
            const QString leader = w.addWorker(w.norte, QStringLiteral("LEVEL_2A"));
            const QString crew = crews().createCrew(
                w.norte, {}, type,
                {{leader, QStringLiteral("LEADER"), QString()},
                 {w.addWorker(w.norte), QStringLiteral("WORKER"), QString()}});
            // The leader stays and the WORKER is a different, newly added person, so the write is
            // a real change while the list still fills the type's one slot of each role.
            const QList<CrewMemberDraft> members{
                {leader, QStringLiteral("LEADER"), QString()},
                {w.addWorker(w.norte), QStringLiteral("WORKER"), QString()}};
            return [crew, type, members] { crews().updateCrewComposition({}, crew, type, members); };
        }, managersOfNorte()),
        row("archiveCrew", "", [](RightsWorld &w, Actor) {
            const QString crew = smallCrew(w, w.norte);
            return [crew] { crews().archiveCrew(crew); };
        }, managersOfNorte()),
        row("changeCrewMember", "", [](RightsWorld &w, Actor) {
            CrewMemberChange change;
            change.action = QStringLiteral("ADD");
            change.crewId = smallCrew(w, w.norte);
            // The person proposed is new and not one of the two smallCrew put in the crew, so ADD
            // brings in a third member.
            change.proposedUserId = w.addWorker(w.norte);
            return [change] { crews().changeCrewMember(change, true); };
        }, managersOfNorte()),
        row("changeCrewLeader", "", [](RightsWorld &w, Actor) {
            const QString crew = smallCrew(w, w.norte);
            // The new leader comes from outside the crew and has LEVEL_2A, the level smallCrew
            // gives the leader being replaced.
            const QString leader = w.addWorker(w.norte, QStringLiteral("LEVEL_2A"));
            return [crew, leader] { crews().changeCrewLeader(crew, leader); };
        }, managersOfNorte()),
        row("transferWorkOrderAssignment", "", [](RightsWorld &w, Actor) {
            // Both crews are of Norte, so this is a transfer within one branch. The closure passes
            // the receiving crew and the order; the giving crew is known just through the link
            // addOrder makes with `from`.
            const QString from = smallCrew(w, w.norte);
            const QString to = smallCrew(w, w.norte);
            const QString order = w.addOrder(w.norte, QStringLiteral("ASSIGNED"), from);
            return [to, order] { crews().transferWorkOrderAssignment(to, order); };
        }, managersOfNorte()),
        row("addPrebuiltSupportCrew", "", [](RightsWorld &w, Actor) {
            const QString crew = smallCrew(w, w.norte);
            // Support joins work under way, so the order is IN_PROGRESS here, where the assignment
            // rows take the default status of addOrder.
            const QString order = w.addOrder(w.norte, QStringLiteral("IN_PROGRESS"));
            return [crew, order] { crews().addPrebuiltSupportCrew(crew, order); };
        }, managersOfNorte()),
        row("addPrebuiltSupportCrew", "crew of another branch", [](RightsWorld &w, Actor) {
            // As with the permanent assignment, a crew of Sur on an order of Norte leaves the
            // super administrator alone in the allowed set.
            const QString crew = smallCrew(w, w.sur);
            const QString order = w.addOrder(w.norte, QStringLiteral("IN_PROGRESS"));
            return [crew, order] { crews().addPrebuiltSupportCrew(crew, order); };
        }, {SuperAdmin}),
        row("saveWorkerQualifications", "", [](RightsWorld &w, Actor) {
            const QString worker = w.addWorker(w.norte);
            WorkerQualifications qualifications;
            // One licence category is filled in and the other fields keep their defaults. The
            // closure copies the struct, so nothing refers back to this local.
            qualifications.licenseCategories = {QStringLiteral("C1")};
            return [worker, qualifications] {
                crews().saveWorkerQualifications(worker, qualifications);
            };
        }, managersOfNorte()),
        row("clearCrewVehicle", "", [](RightsWorld &w, Actor) {
            const QString crew = smallCrew(w, w.norte);
            // The vehicle is written straight into the crew's row so there is something to clear,
            // without going through assignCrewVehicle, which also wants a driver. Just the vehicle
            // column is set.
            w.sql().execute(QStringLiteral("UPDATE crews SET vehicle_item_id = ? WHERE id = ?"),
                            {w.addItem(w.norte, QStringLiteral("VEHICLE")), crew});
            return [crew] { crews().clearCrewVehicle(crew); };
        }, managersOfNorte()),
        row("applyCrewChange", "", [](RightsWorld &w, Actor) {
            // The same ADD as in the changeCrewMember row, sent through the other method that
            // takes a CrewMemberChange. A change to how one of the two is prepared probably
            // belongs in both.
            CrewMemberChange change;
            change.action = QStringLiteral("ADD");
            change.crewId = smallCrew(w, w.norte);
            change.proposedUserId = w.addWorker(w.norte);
            return [change] { crews().applyCrewChange(change); };
        }, managersOfNorte()),
    };
}

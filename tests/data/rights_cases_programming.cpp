// Rows of the rights table: the daily programme.

#include "rights_world.h"

#include "data/programming/programming_store.h"

namespace {

// Takes no store name, unlike the helpers of the other tables, because it fills in
// ProgrammingStore itself. The first text is therefore the operation and the second the variant.
WriteCase row(const char *operation, const char *variant,
              std::function<std::function<void()>(RightsWorld &, Actor)> prepare, QSet<Actor> allowed)
{
    return WriteCase{QStringLiteral("ProgrammingStore"), QString::fromLatin1(operation),
                     QString::fromUtf8(variant), std::move(prepare), std::move(allowed)};
}

// Returns the store by value; programmes are followed from one call to the next by their ids.
ProgrammingStore programming()
{
    return LocalDatabase::instance().programming();
}

// A draft programme of Norte for a day of its own.
QString draft(RightsWorld &w)
{
    // A day from w.freshDay() keeps this draft apart from programmes that earlier preparations
    // made for the same branch.
    return programming().prepareDailyProgram(w.norte, w.freshDay());
}

// An order of Norte in the programme with a line for one worker, as its
// primary crew's.
QString programmedOrder(RightsWorld &w, const QString &programId, QString *workerId = nullptr)
{
    // Order and worker both belong to Norte, as the programmes made by draft() do, so the line
    // inserted below joins records of one branch.
    const QString order = w.addOrder(w.norte, QStringLiteral("ASSIGNED"));
    const QString worker = w.addWorker(w.norte);
    // Inserted with SQL, so no right to edit the programme is needed. The literals PRIMARY and
    // CUADRILLA X are what the removeCrewGroupFromDailyProgram row passes to find this line;
    // change them in both places.
    w.sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                   "work_order_id, user_id, crew_type, crew_name, created_at) "
                                   "VALUES (?, ?, ?, ?, 'PRIMARY', 'CUADRILLA X', ?)"),
                    {LocalDatabase::newId(), programId, order, worker, LocalDatabase::now()});
    // The worker's id is an optional second result: with the default null pointer it is simply not
    // reported.
    if (workerId)
        *workerId = worker;
    return order;
}

} // namespace

QList<WriteCase> RightsWorld::programmingCases()
{
    return {
        row("prepareDailyProgram", "", [](RightsWorld &w, Actor) {
            // The day is chosen beforehand and captured, so the call creates the programme of that
            // day instead of meeting an existing one.
            const QString day = w.freshDay();
            return [&w, day] { programming().prepareDailyProgram(w.norte, day); };
        }, managersOfNorte()),
        row("copyDailyProgram", "", [](RightsWorld &w, Actor) {
            // The source gets one order with one worker, so there is a line to copy. The target is
            // a second fresh day, distinct from the source's.
            const QString source = draft(w);
            programmedOrder(w, source);
            const QString day = w.freshDay();
            return [&w, source, day] { programming().copyDailyProgram(w.norte, source, day); };
        }, managersOfNorte()),
        row("clearDailyProgramDraft", "", [](RightsWorld &w, Actor) {
            // The programme has not been submitted, so it is still a draft when the call tries to
            // clear it.
            const QString id = draft(w);
            return [id] { programming().clearDailyProgramDraft(id); };
        }, managersOfNorte()),
        row("createExtraordinaryProgramGroup", "", [](RightsWorld &w, Actor) {
            const QString day = w.freshDay();
            // The leader is assigned before the member list because the list reads leaderUserId.
            // The group thus has two members, the leader at LEVEL_2A and one more worker.
            ExtraordinaryProgramDraft group;
            group.workOrderId = w.addOrder(w.norte, QStringLiteral("ASSIGNED"));
            group.name = QStringLiteral("GRUPO");
            group.reason = QStringLiteral("URGENCIA");
            group.leaderUserId = w.addWorker(w.norte, QStringLiteral("LEVEL_2A"));
            group.memberUserIds = {group.leaderUserId, w.addWorker(w.norte)};
            return [&w, day, group] {
                programming().createExtraordinaryProgramGroup(w.norte, day, group);
            };
        }, managersOfNorte()),
        row("finishExtraordinaryProgramGroup", "", [](RightsWorld &w, Actor) {
            // The group is created in full during preparation, since finishing it needs its id.
            // The creation uses the store, so that step needs a user whom the previous operation
            // accepts.
            ExtraordinaryProgramDraft group;
            group.workOrderId = w.addOrder(w.norte, QStringLiteral("ASSIGNED"));
            group.name = QStringLiteral("GRUPO");
            group.reason = QStringLiteral("URGENCIA");
            group.leaderUserId = w.addWorker(w.norte, QStringLiteral("LEVEL_2A"));
            group.memberUserIds = {group.leaderUserId, w.addWorker(w.norte)};
            const QString id =
                programming().createExtraordinaryProgramGroup(w.norte, w.freshDay(), group);
            return [id] { programming().finishExtraordinaryProgramGroup(id); };
        }, managersOfNorte()),
        row("registerProgramAbsence", "", [](RightsWorld &w, Actor) {
            // The worker has no line in the programme; he just belongs to the same branch, so the
            // absence is recorded without any crew being affected.
            const QString id = draft(w);
            const QString worker = w.addWorker(w.norte);
            return [id, worker] {
                programming().registerProgramAbsence(id, worker, QStringLiteral("INCAPACIDAD"),
                                                     QString());
            };
        }, managersOfNorte()),
        row("submitDailyProgram", "", [](RightsWorld &w, Actor) {
            // Submits a draft without lines, so the row expects an empty programme to be accepted
            // from those who manage Norte.
            const QString id = draft(w);
            return [id] { programming().submitDailyProgram(id); };
        }, managersOfNorte()),
        // Only administrators publish a programme.
        row("approveDailyProgram", "", [](RightsWorld &w, Actor) {
            const QString id = draft(w);
            // Submission is part of the preparation because approval follows it. Managers outside
            // this row's set may submit but not approve, so the two steps must not share one
            // tested call.
            programming().submitDailyProgram(id);
            return [id] { programming().approveDailyProgram(id); };
        }, {SuperAdmin, AdminHere}),
        row("removeCrewGroupFromDailyProgram", "", [](RightsWorld &w, Actor) {
            // The order is kept because the call takes a list of orders as well as the crew. The
            // crew name comes before its type in the arguments, the reverse of the column order in
            // programmedOrder.
            const QString id = draft(w);
            const QString order = programmedOrder(w, id);
            return [id, order] {
                programming().removeCrewGroupFromDailyProgram(
                    QStringLiteral("ADMIN"), QStringLiteral("CUADRILLA X"),
                    QStringLiteral("PRIMARY"), id, {order});
            };
        }, managersOfNorte()),
    };
}

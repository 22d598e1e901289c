// Rows of the rights table: the field work of one order (its driver's vehicle
// pre-operational and HSE's review of it, the daily report, the photos, the
// warehouse requests of its crew) and the vehicle a crew drives. Each row
// makes a fresh order (RightsWorld::fieldOrder), so its crew's leader and
// member and a worker of another crew act besides the desk users.

#include "rights_world.h"

#include "data/crews/crew_store.h"
#include "data/hse/hse_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "data/workorders/daily_report_store.h"
#include "data/workorders/evidence_store.h"
#include "models/vehicle_preoperational_template.h"
#include "models/worker_qualifications.h"

#include <QDate>

#include <nlohmann/json.hpp>

namespace {

// Takes the store and the variant as parameters, since this table covers several stores and
// repeats some operations. The field flag is set by name after the row is built, because the
// initialiser stops at the allowed set; a WriteCase built directly, such as the assignCrewVehicle
// row at the end, keeps the flag's default.
WriteCase fieldRow(const char *store, const char *operation, const char *variant,
                   std::function<std::function<void()>(RightsWorld &, Actor)> prepare,
                   QSet<Actor> allowed)
{
    WriteCase writeCase{QString::fromLatin1(store), QString::fromLatin1(operation),
                        QString::fromUtf8(variant), std::move(prepare), std::move(allowed)};
    writeCase.field = true;
    return writeCase;
}

LocalDatabase &db()
{
    return LocalDatabase::instance();
}

// The local date as ISO text, in the form yyyy-MM-dd. It is read anew at each call: the setup and
// the closure ask separately, so they name the same day as long as both run within it.
QString today()
{
    return QDate::currentDate().toString(Qt::ISODate);
}

// One stroke of four points, nested as strokes, then points, then a pair of numbers from 0 to 1.
// It is kept as text because closeWarehouseRemission takes the signature as a string, while the
// other signing calls take it parsed, from strokes().
const char *kSignature = "[[[0.1,0.1],[0.3,0.4],[0.5,0.5],[0.9,0.2]]]";

// Parses the text again at each call, so the caller gets a value of its own. parse() throws on
// malformed JSON, so an edit of kSignature that breaks the brackets fails here, before the store
// is reached.
nlohmann::ordered_json strokes()
{
    return nlohmann::ordered_json::parse(kSignature);
}

// Runs `work` as the given user, back as the super administrator after.
template<typename Work>
auto as(RightsWorld &w, Actor actor, Work work)
{
    // The result waits in a local so that the super administrator is signed in again before it is
    // returned. `work` therefore has to return a value, as `auto` cannot hold void; a caller with
    // nothing to give back returns a dummy, like the 0 in the delegation row.
    w.signIn(actor);
    auto result = work();
    w.signInSuper();
    return result;
}

// --- Vehicle pre-operational ---------------------------------------------------------

PreoperationalChecks goodChecks()
{
    // Walks the vehicle template and answers each item by its kind: SI for a yes/no item, B for
    // the others. As the answers follow the template, an item added there gets one here without a
    // change to this function.
    PreoperationalChecks checks;
    for (const VehiclePreoperationalItem &item : vehiclePreoperationalItemsByKey().items())
        checks.insert(item.key, item.yesNo ? QStringLiteral("SI") : QStringLiteral("B"));
    return checks;
}

// A field order whose crew member holds a licence and drives a vehicle on
// today's published line of the order. Returns the order and the vehicle.
std::pair<QString, QString> drivenOrder(RightsWorld &w)
{
    // Order, licence, vehicle and programme line are made while the setup user is still signed in;
    // callers switch to the crew member afterwards, if at all. None of this writes the
    // pre-operational itself, so the row that tests its creation can start from here.
    const QString order = w.fieldOrder();
    const QString driver = w.userOf(FieldMember);
    WorkerQualifications licence;
    licence.licenseCategories = {QStringLiteral("C1")};
    db().crews().saveWorkerQualifications(driver, licence);
    const QString vehicle = w.addItem(w.norte, QStringLiteral("VEHICLE"));
    // The line goes straight into its table. Seven values are bound and the two crew columns are
    // literals. The driver is bound twice, as the person of the line and as the driver of its
    // vehicle, which makes the crew member the one programmed with it.
    w.sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                   "work_order_id, user_id, crew_type, crew_name, created_at, "
                                   "vehicle_item_id, vehicle_driver_user_id) VALUES (?, ?, ?, ?, "
                                   "'PRIMARY', 'CUADRILLA PRINCIPAL', ?, ?, ?)"),
                    {LocalDatabase::newId(), w.todaysProgram(), order, driver, LocalDatabase::now(),
                     vehicle, driver});
    return {order, vehicle};
}

// The crew member's record of today, open or closed.
QString preoperational(RightsWorld &w, bool closed)
{
    const auto [order, vehicle] = drivenOrder(w);
    // Opening and closing are allowed to FieldMember alone, so the setup has to sign in as that
    // user; the super administrator is not in those sets. `order = order` and its twin copy the
    // structured bindings by name, since C++17 does not let a lambda capture a structured binding
    // directly.
    return as(w, FieldMember, [&, order = order, vehicle = vehicle] {
        const QString id = db().hse().saveVehiclePreoperational(order, vehicle, today(), 100,
                                                                goodChecks(), {}, QString());
        // Closing takes the id just returned and runs inside the same sign-in. The record opens
        // with 100 and closes with 150, keeping the closing figure above the opening one.
        if (closed)
            db().hse().closeVehiclePreoperational(id, 150, strokes(), QStringLiteral("sin novedad"));
        return id;
    });
}

// --- Daily report ----------------------------------------------------------------------

struct Report
{
    QString id;
    // The revision read right after saving. Both the release and the signature name it along with
    // the report's id.
    QString revision;
    // Token of the crew member's line in the report, read after the release when there is one. It
    // stays empty if the member is not among the people.
    QString memberToken;
};

// Today's report of a field order saved by its leader, released when asked.
Report savedReport(RightsWorld &w, bool released)
{
    const QString order = w.fieldOrder();
    // Saving and releasing are open to FieldLeader alone, so the whole sequence runs as the
    // leader: save, read the revision, release it if asked, then read the people.
    return as(w, FieldLeader, [&] {
        DailyReportStore reports = db().dailyReports();
        Report report;
        // The people are those the store itself proposes for this order and day, passed back
        // unchanged, so the report matches the order's crew without a list kept by hand.
        report.id = reports.saveDailyReport(today(), QString(), QStringLiteral("sin novedad"),
                                            reports.getReportParticipants(order, today()), order);
        // saveDailyReport gives back the report's id alone, so the revision is fetched separately.
        // The result is dereferenced without a check, on the ground that the report was saved one
        // statement before.
        const DailyReportRevision latest = *reports.getLatestDailyReport(report.id);
        report.revision = latest.id;
        if (released)
            reports.releaseDailyReport(report.id, report.revision);
        // Read a second time because a release may have happened in between, and the member's
        // token should come from the report as it stands now. report.revision is left as read
        // before the release.
        const DailyReportRevision current = *reports.getLatestDailyReport(report.id);
        for (const DailyReportPerson &person : current.people)
            if (person.userId == w.userOf(FieldMember))
                report.memberToken = person.token;
        return report;
    });
}

// --- Evidence --------------------------------------------------------------------------

EvidenceStamp stampFor(const QString &phase)
{
    // The phase given here should equal the one passed to the evidence call beside it: BEFORE with
    // BEFORE, DURING with DURING. Label and activity are fixed text and are not taken from the
    // order.
    EvidenceStamp stamp;
    stamp.phase = phase;
    stamp.orderLabel = QStringLiteral("OT 1");
    stamp.activity = QStringLiteral("MANTENIMIENTO");
    return stamp;
}

// A photo of a field order taken by its leader: its id and update time.
std::pair<QString, QString> leadersPhoto(RightsWorld &w)
{
    const QString order = w.fieldOrder();
    // Taken as the leader, the one actor allowed to create photos, so the record belongs to the
    // user who later edits or deletes it.
    const QString id = as(w, FieldLeader, [&] {
        return db().evidence().createWorkOrderEvidence(order, QStringLiteral("BEFORE"),
                                                       QStringLiteral("/tmp/foto.jpg"), QString(),
                                                       QString(), 0, stampFor("BEFORE"));
    });
    // Creating the photo returns its id alone, yet updating and deleting also take the time of its
    // last change, so that is read back exactly as stored.
    return {id, w.sql()
                    .scalar(QStringLiteral("SELECT updated_at FROM work_order_evidence WHERE id = ?"),
                            {id})
                    .toString()};
}

// --- Warehouse requests ----------------------------------------------------------------

struct Request
{
    QString order;
    QString id;
    // Id of the request's single item line, by which quantities and equipment units are recorded.
    QString line;
    // The time written to the request, handed back by the edit row as the version it started from.
    QString updatedAt;
};

// A request of the field order's leader with one line of a material (or of
// an equipment type), written straight into its tables.
Request leadersRequest(RightsWorld &w, const QString &status, double dispatched = 0,
                       const QString &evidence = QString(), bool byType = false)
{
    // Writing the tables directly lets a row start from the status it needs, for example CLOSED,
    // without first running the submission, the dispatch and the closing that other rows test. The
    // status, the dispatched amount and the evidence path are not checked against each other here,
    // so the caller has to pass a combination that makes sense.
    Request request;
    request.order = w.fieldOrder();
    request.id = LocalDatabase::newId();
    // A single reading of the clock serves the creation time, the update time and the line, so
    // they agree to the character and the struct's copy equals the stored one.
    request.updatedAt = LocalDatabase::now();
    // The leader is stored as the requester, which is what ties the request to him, while the
    // created and updated columns carry 'seed'. An empty evidence path is bound as a null QVariant
    // and so is stored as NULL, not as an empty string.
    w.sql().execute(QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, "
                                   "requested_by, status, delivery_evidence_path, created_at, "
                                   "created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, ?, ?, "
                                   "?, 'seed', ?, 'seed')"),
                    {request.id, w.norte, request.order, w.userOf(FieldLeader), status,
                     evidence.isEmpty() ? QVariant() : QVariant(evidence), request.updatedAt,
                     request.updatedAt});
    request.line = LocalDatabase::newId();
    // A line by type names a kind of equipment and has no catalogue item; the concrete unit is
    // chosen later by assignEquipmentUnits. `dispatched` is not used on this path: the line is
    // stored with quantity 1 and 0 dispatched.
    if (byType) {
        w.sql().execute(QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, "
                                       "item_type, item_name, quantity, dispatched_quantity, "
                                       "returned_quantity, updated_at) VALUES (?, ?, "
                                       "'EQUIPMENT_TYPE', ?, 1, 0, 0, ?)"),
                        {request.line, request.id, w.unique(QStringLiteral("GENERADOR ")),
                         request.updatedAt});
        return request;
    }
    const QString item = w.addItem(w.norte, QStringLiteral("SUPPLY"));
    // The line asks for 2 with nothing returned. With the default `dispatched` of 0 it is still
    // wholly to be delivered; with 2 it is fully delivered, which the rows starting from COMPLETED
    // or later use.
    w.sql().execute(QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, "
                                   "catalog_item_id, item_type, item_name, unit, quantity, "
                                   "dispatched_quantity, returned_quantity, updated_at) "
                                   "VALUES (?, ?, ?, 'SUPPLY', 'CABLE', 'M', 2, ?, 0, ?)"),
                    {request.line, request.id, item, dispatched, request.updatedAt});
    return request;
}

// One line of 2 of a newly added supply item of Norte. Each call adds an item, so the rows call it
// in the setup and keep the catalogue write out of the closure.
QList<WarehouseOrderLine> materialLines(RightsWorld &w)
{
    return {WarehouseOrderLine{w.addItem(w.norte, QStringLiteral("SUPPLY")), 2, QString()}};
}

WarehouseRequestStore requests()
{
    return db().warehouseRequests();
}

} // namespace

QList<WriteCase> RightsWorld::fieldCases()
{
    const char *kHse = "HseStore";
    const char *kReports = "DailyReportStore";
    const char *kEvidence = "EvidenceStore";
    const char *kRequests = "WarehouseRequestStore";
    // The branch's warehouse: who dispatches and receives returns (the
    // administrators only look).
    const QSet<Actor> warehouse{Level1, Level1A, Level1AA};
    return {
        // The driver programmed with the vehicle opens its record, and only
        // he edits, closes or deletes it.
        fieldRow(kHse, "saveVehiclePreoperational", "", [](RightsWorld &w, Actor) {
            // drivenOrder stops short of the record, so opening it is the tested write. The other
            // pre-operational rows start from preoperational(), where the record already exists.
            const auto [order, vehicle] = drivenOrder(w);
            return [order = order, vehicle = vehicle] {
                db().hse().saveVehiclePreoperational(order, vehicle, today(), 100, goodChecks(),
                                                     {}, QString());
            };
        }, {FieldMember}),
        fieldRow(kHse, "updateVehiclePreoperational", "", [](RightsWorld &w, Actor) {
            // The record is left open, as it is meant to be corrected. The opening figure goes
            // from 100 to 110 and a note is added, so the update differs from what is stored.
            const QString id = preoperational(w, false);
            return [id] {
                db().hse().updateVehiclePreoperational(id, 110, std::nullopt, goodChecks(), {},
                                                       QStringLiteral("corregido"));
            };
        }, {FieldMember}),
        fieldRow(kHse, "closeVehiclePreoperational", "", [](RightsWorld &w, Actor) {
            // Opened with 100 during the setup and closed here with 180; passing false is what
            // leaves the closing to the tested write.
            const QString id = preoperational(w, false);
            return [id] {
                db().hse().closeVehiclePreoperational(id, 180, strokes(), QString());
            };
        }, {FieldMember}),
        fieldRow(kHse, "deleteVehiclePreoperational", "", [](RightsWorld &w, Actor) {
            const QString id = preoperational(w, false);
            return [id] { db().hse().deleteVehiclePreoperational(id); };
        }, {FieldMember}),
        // HSE of the branch and its administration review a closed record.
        fieldRow(kHse, "signVehiclePreoperationalAsHse", "", [](RightsWorld &w, Actor) {
            // Passing true has the driver close and sign the record first, because the review
            // follows the closing. The setup does this as the crew member, and the reviewer then
            // adds a signature to the same record.
            const QString id = preoperational(w, true);
            return [id] { db().hse().signVehiclePreoperationalAsHse(id, strokes()); };
        }, hseReviewersOfNorte()),
        fieldRow(kHse, "addVehiclePreoperationalHseObservation", "", [](RightsWorld &w, Actor) {
            // Starts from a record closed by its driver but not signed by HSE, so this row does
            // not lean on the signature row above.
            const QString id = preoperational(w, true);
            return [id] {
                db().hse().addVehiclePreoperationalHseObservation(
                    id, QStringLiteral("revisar llantas"), QStringLiteral("LEADER"));
            };
        }, hseReviewersOfNorte()),

        // The leader of the primary crew prepares and releases the report;
        // each person signs his own line, or the leader collects it in person.
        fieldRow(kReports, "saveDailyReport", "", [](RightsWorld &w, Actor) {
            const QString order = w.fieldOrder();
            // The participants are read in the setup and copied into the closure, so an actor is
            // tested on saving the report and not on reading who takes part.
            const QList<DailyReportPerson> people =
                db().dailyReports().getReportParticipants(order, today());
            return [order, people] {
                db().dailyReports().saveDailyReport(today(), QString(),
                                                    QStringLiteral("sin novedad"), people, order);
            };
        }, {FieldLeader}),
        fieldRow(kReports, "releaseDailyReport", "", [](RightsWorld &w, Actor) {
            // Saved but not released, which leaves the release for the closure. It names the
            // revision that savedReport read after saving.
            const Report report = savedReport(w, false);
            return [report] { db().dailyReports().releaseDailyReport(report.id, report.revision); };
        }, {FieldLeader}),
        fieldRow(kReports, "signDailyReport", "the crew member's line", [](RightsWorld &w, Actor) {
            // The report is released first, since people sign a released one. Token and member id
            // both point to the crew member's line whoever acts, so the row covers two cases: the
            // member signing for himself and the leader collecting that signature.
            const Report report = savedReport(w, true);
            const QString member = w.userOf(FieldMember);
            return [report, member] {
                db().dailyReports().signDailyReport(report.id, report.revision, strokes(),
                                                    report.memberToken, member);
            };
        }, {FieldLeader, FieldMember}),

        // Photos: the people of the order's crew holding the photo rights
        // (a LEVEL_2AA worker only looks at them).
        fieldRow(kEvidence, "createWorkOrderEvidence", "", [](RightsWorld &w, Actor) {
            // Just the order is prepared; DURING goes both into the call and into the stamp so the
            // two agree.
            const QString order = w.fieldOrder();
            return [order] {
                db().evidence().createWorkOrderEvidence(order, QStringLiteral("DURING"),
                                                        QStringLiteral("/tmp/foto.jpg"), QString(),
                                                        QString(), 0, stampFor("DURING"));
            };
        }, {FieldLeader}),
        fieldRow(kEvidence, "updateWorkOrderEvidence", "", [](RightsWorld &w, Actor) {
            // The stored update time travels with the id, so the edit is made against the photo as
            // it was read. The file and the note change, while the stamp keeps BEFORE, the phase
            // the photo was created with.
            const auto [id, updatedAt] = leadersPhoto(w);
            return [id = id, updatedAt = updatedAt] {
                db().evidence().updateWorkOrderEvidence(id, updatedAt,
                                                        QStringLiteral("/tmp/foto2.jpg"), QString(),
                                                        QStringLiteral("girada"), 1,
                                                        stampFor("BEFORE"));
            };
        }, {FieldLeader}),
        fieldRow(kEvidence, "deleteWorkOrderEvidence", "", [](RightsWorld &w, Actor) {
            // Deleting also takes the update time, so both values come from the same freshly
            // created photo.
            const auto [id, updatedAt] = leadersPhoto(w);
            return [id = id, updatedAt = updatedAt] {
                db().evidence().deleteWorkOrderEvidence(id, updatedAt);
            };
        }, {FieldLeader}),

        // Warehouse requests of an order: its leader (or whom he delegates)
        // and, for direct requests, holders of the order right in the branch.
        fieldRow(kRequests, "createWarehouseRemissionDraft", "", [](RightsWorld &w, Actor) {
            // A remission draft is the leader's own: the desk users allowed to make a direct
            // request in the createWarehouseRequest row are absent from this set.
            const QString order = w.fieldOrder();
            const QList<WarehouseOrderLine> lines = materialLines(w);
            return [&w, order, lines] {
                requests().createWarehouseRemissionDraft(w.norte, lines, order);
            };
        }, {FieldLeader}),
        fieldRow(kRequests, "createWarehouseRemissionDraft", "member holding the delegation",
                 [](RightsWorld &w, Actor) {
            const QString order = w.fieldOrder();
            const QString member = w.userOf(FieldMember);
            // The delegation is given as the leader, because setWarehouseDelegation is allowed to
            // FieldLeader alone. The 0 is there because as() must have a value to return. After
            // it, the write is the same as in the row above, and the delegation is what adds
            // FieldMember to the set.
            as(w, FieldLeader, [&] {
                requests().setWarehouseDelegation(member, order);
                return 0;
            });
            const QList<WarehouseOrderLine> lines = materialLines(w);
            return [&w, order, lines] {
                requests().createWarehouseRemissionDraft(w.norte, lines, order);
            };
        }, {FieldLeader, FieldMember}),
        fieldRow(kRequests, "createWarehouseRequest", "", [](RightsWorld &w, Actor) {
            // The same order and lines as the draft row, but sent as a direct request. That opens
            // it to the administrator, Level1 and Level2A desk users besides the leader.
            const QString order = w.fieldOrder();
            const QList<WarehouseOrderLine> lines = materialLines(w);
            return [&w, order, lines] {
                requests().createWarehouseRequest(w.norte, lines, QString(), order);
            };
        }, {AdminHere, Level1, Level2A, FieldLeader}),
        fieldRow(kRequests, "editWarehouseOrder", "", [](RightsWorld &w, Actor) {
            const Request request = leadersRequest(w, QStringLiteral("REQUESTED"));
            // These lines carry a newly added supply item, so the edit replaces what
            // leadersRequest stored. The update time passed with them is the one written to the
            // request, taken from the struct and not read again.
            const QList<WarehouseOrderLine> lines = materialLines(w);
            return [request, lines] {
                requests().editWarehouseOrder(request.updatedAt, lines, QString(), request.id);
            };
        }, {AdminHere, Level1, Level2A, FieldLeader}),
        fieldRow(kRequests, "submitWarehouseRemission", "", [](RightsWorld &w, Actor) {
            // Submitting is the step out of DRAFT, so the request has to start there and not at
            // REQUESTED as in the edit row.
            const Request request = leadersRequest(w, QStringLiteral("DRAFT"));
            return [request] { requests().submitWarehouseRemission(request.id); };
        }, {FieldLeader}),
        fieldRow(kRequests, "updateWarehouseRemissionObservation", "", [](RightsWorld &w, Actor) {
            const Request request = leadersRequest(w, QStringLiteral("REQUESTED"));
            return [request] {
                requests().updateWarehouseRemissionObservation(request.id,
                                                               QStringLiteral("urgente"));
            };
        }, {FieldLeader}),
        fieldRow(kRequests, "recordWarehouseQuantities", "dispatch", [](RightsWorld &w, Actor) {
            // Nothing is dispatched yet of the 2 asked for, so recording 1 is a partial dispatch
            // within the quantity.
            const Request request = leadersRequest(w, QStringLiteral("REQUESTED"));
            return [request] {
                requests().recordWarehouseQuantities(request.id, {{request.line, 1}});
            };
        }, warehouse),
        fieldRow(kRequests, "recordWarehouseQuantities", "return", [](RightsWorld &w, Actor) {
            // Both units count as dispatched, so 1 can come back and leave 1 out. The final `true`
            // marks the quantities as a return; without it this would be the call of the dispatch
            // row.
            const Request request = leadersRequest(w, QStringLiteral("COMPLETED"), 2);
            return [request] {
                requests().recordWarehouseQuantities(request.id, {{request.line, 1}}, QString(),
                                                     QString(), true);
            };
        }, warehouse),
        // Only who asked signs the receipt and closes the remission.
        fieldRow(kRequests, "closeWarehouseRemission", "", [](RightsWorld &w, Actor) {
            // Seeded as fully delivered, 2 of 2, and with a delivery photo path, so that what
            // remains is the requester's signature. That goes as the raw JSON text, not through
            // strokes().
            const Request request = leadersRequest(w, QStringLiteral("COMPLETED"), 2,
                                                   QStringLiteral("/tmp/entrega.jpg"));
            return [request] {
                requests().closeWarehouseRemission(request.id, QString::fromLatin1(kSignature));
            };
        }, {FieldLeader}),
        fieldRow(kRequests, "requestClosedMaterialRemissionDeletion", "", [](RightsWorld &w, Actor) {
            // The deletion of a closed remission takes two steps by two sides: the leader asks for
            // it here, and the warehouse confirms it in the next row.
            const Request request = leadersRequest(w, QStringLiteral("CLOSED"), 2,
                                                   QStringLiteral("/tmp/entrega.jpg"));
            return [request] { requests().requestClosedMaterialRemissionDeletion(request.id); };
        }, {FieldLeader}),
        fieldRow(kRequests, "confirmClosedMaterialRemissionDeletion", "", [](RightsWorld &w, Actor) {
            // Seeded directly in the pending state, so the confirmation is tested without running
            // the leader's request first.
            const Request request = leadersRequest(w, QStringLiteral("RETURN_DELETE_PENDING"), 2,
                                                   QStringLiteral("/tmp/entrega.jpg"));
            return [request] { requests().confirmClosedMaterialRemissionDeletion(request.id); };
        }, warehouse),
        fieldRow(kRequests, "assignEquipmentUnits", "", [](RightsWorld &w, Actor) {
            // The request is by type, so its line names equipment without a unit; 0 and the empty
            // path just fill the parameters before `byType`.
            const Request request = leadersRequest(w, QStringLiteral("REQUESTED"), 0, QString(),
                                                   true);
            const QString unit = w.addItem(w.norte, QStringLiteral("EQUIPMENT"));
            // A unit suits the line when its group carries the name of the type asked for. That
            // name is generated inside leadersRequest and is not in the struct, so the update
            // copies it from the line: a line asking for one GENERADOR name gives the unit that
            // very name as its group.
            w.sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET group_name = "
                                           "(SELECT item_name FROM warehouse_request_items "
                                           "WHERE id = ?) WHERE id = ?"),
                            {request.line, unit});
            return [request, unit] { requests().assignEquipmentUnits({unit}, request.line); };
        }, warehouse),
        // The leader of the primary crew hands the right to one of its members.
        fieldRow(kRequests, "setWarehouseDelegation", "", [](RightsWorld &w, Actor) {
            // The delegation goes to the member of the order's own crew, the case that should
            // succeed for the leader.
            const QString order = w.fieldOrder();
            const QString member = w.userOf(FieldMember);
            return [order, member] { requests().setWarehouseDelegation(member, order); };
        }, {FieldLeader}),
        fieldRow(kRequests, "setWarehouseDelegation", "to a worker of another crew",
                 [](RightsWorld &w, Actor) {
            const QString order = w.fieldOrder();
            // The same call with a person from another crew. The set is empty, so even the leader,
            // who may delegate to his own member, is expected to be refused.
            const QString outsider = w.userOf(FieldOutsider);
            return [order, outsider] { requests().setWarehouseDelegation(outsider, order); };
        }, nobody()),
        fieldRow(kRequests, "createWarehouseCatalogRequest", "", [](RightsWorld &w, Actor) {
            // The request is for an article described in words, so the setup needs no catalogue
            // item, just the order it is made for.
            const QString order = w.fieldOrder();
            return [order] {
                requests().createWarehouseCatalogRequest(QStringLiteral("pinza especial"),
                                                         QString(), order);
            };
        }, {AdminHere, Level1, Level2A, FieldLeader}),

        // The crew's vehicle and driver: those who manage the branch's crews.
        [] {
            // Built by hand inside a lambda that is called on the spot, because fieldRow would set
            // the field flag. Here the flag keeps its default and the allowed set holds the
            // managers of Norte, as in the crew table.
            WriteCase writeCase{QStringLiteral("CrewStore"), QStringLiteral("assignCrewVehicle"),
                                QString(), [](RightsWorld &w, Actor) {
                // The order of the steps matters: the driver must exist before the licence can be
                // saved and before the crew can list him as a member. He ends up with a C1 licence
                // and a place in the crew, so that neither is missing when the vehicle is
                // assigned.
                const QString driver = w.addWorker(w.norte);
                WorkerQualifications licence;
                licence.licenseCategories = {QStringLiteral("C1")};
                db().crews().saveWorkerQualifications(driver, licence);
                const QString crew =
                    w.addCrew(w.norte, w.addWorker(w.norte, QStringLiteral("LEVEL_2A")), {driver});
                const QString vehicle = w.addItem(w.norte, QStringLiteral("VEHICLE"));
                return [crew, vehicle, driver] {
                    db().crews().assignCrewVehicle(crew, vehicle, driver, false);
                };
            }, managersOfNorte()};
            return writeCase;
        }(),
    };
}

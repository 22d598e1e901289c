// Rows of the rights table: the organisation, its workforce and job structure.

#include "rights_world.h"

#include "data/auth_store.h"
#include "data/organization/job_structure_store.h"
#include "data/organization/organization_store.h"
#include "data/warehouse/admin_review_store.h"
#include "data/workforce/covered_task_store.h"
#include "data/workforce/work_schedule_store.h"
#include "data/workforce/worker_store.h"

namespace {

// Pairs a store operation with the actors allowed to perform it. The work is in two stages:
// prepare receives the world and the actor, sets up whatever the operation needs, and returns a
// second function holding just the call whose permission is in question. Setup belongs in the
// outer lambda, because a refusal there would be mistaken for a refusal of the operation. The
// names are copied into QStrings, so the pointers need not outlive this call; prepare and allowed
// are taken by value and moved into the row.
WriteCase row(const char *store, const char *operation, const char *variant,
              std::function<std::function<void()>(RightsWorld &, Actor)> prepare, QSet<Actor> allowed)
{
    return WriteCase{QString::fromLatin1(store), QString::fromLatin1(operation),
                     QString::fromUtf8(variant), std::move(prepare), std::move(allowed)};
}

// Shortens access to the single LocalDatabase instance. It returns a reference, so preparation and
// tested call work on the same database and the same signed-in user.
LocalDatabase &db()
{
    return LocalDatabase::instance();
}

// A one-element set: an actor missing from a row's set is expected to be refused, so here even the
// branch's own administrator counts as refused.
QSet<Actor> superOnly()
{
    return {SuperAdmin};
}

// A live observation of a worker of Norte about his own data.
QString addObservation(RightsWorld &w)
{
    // The id is generated here rather than by the database so that it can be both inserted and
    // returned to the row.
    const QString id = LocalDatabase::newId();
    // Written with plain SQL, so no store operation has to accept the current user for this setup.
    // Four placeholders take the id, a newly added worker, Norte and the time; the message and the
    // PENDING status are literals. The worker and the observation must share the branch, since the
    // rows using this expect Norte's managers to be accepted.
    w.sql().execute(QStringLiteral("INSERT INTO worker_observations (id, user_id, branch_id, "
                                   "message, status, created_at) VALUES (?, ?, ?, 'DATO', "
                                   "'PENDING', ?)"),
                    {id, w.addWorker(w.norte), w.norte, LocalDatabase::now()});
    return id;
}

// A live category of Norte with no roles.
QString addCategory(RightsWorld &w)
{
    // Goes through the store, unlike addObservation, so whatever createJobCategory demands of the
    // signed-in user has to hold while a row is being prepared, including for actors that the row
    // expects to be refused.
    return db().jobStructure().createJobCategory(w.norte, w.unique(QStringLiteral("CATEGORIA ")));
}

// Builds a complete role for the given category. The name comes from w.unique at each call, so two
// calls for one category, as in the updateJobRole row, do not rely on a fixed name that the first
// role already took.
JobRoleInput roleInput(RightsWorld &w, const QString &category)
{
    JobRoleInput input;
    input.categoryId = category;
    input.areaCode = QStringLiteral("MANTENIMIENTO");
    input.name = w.unique(QStringLiteral("CARGO NUEVO "));
    input.colorHex = QStringLiteral("#112233");
    input.helmetFillHex = QStringLiteral("#FFFFFF");
    input.accessLevel = QStringLiteral("LEVEL_2AA");
    return input;
}

} // namespace

QList<WriteCase> RightsWorld::organizationCases()
{
    // These short names are just labels for the table. The store actually exercised is the one
    // called inside the returned lambda, so the label, the operation text and the call have to be
    // kept in step by hand.
    const char *kOrganization = "OrganizationStore";
    const char *kWorkers = "WorkerStore";
    const char *kJobs = "JobStructureStore";
    const char *kTasks = "CoveredTaskStore";
    // Building the list stores the lambdas without running them, while the allowed sets are
    // computed at once. The rows aim at Norte or at its company, which is what makes sets such as
    // managersOfNorte() the right expectation; a row moved to another branch would need another
    // set.
    return {
        row(kOrganization, "createCompany", "", [](RightsWorld &w, Actor) {
            // The name is captured by value because this local is gone once prepare returns and
            // the call runs later.
            const QString name = w.unique(QStringLiteral("EMPRESA "));
            return [name] {
                // The fields are filled by position and are passed as plain strings, so swapping
                // two of them would still compile.
                db().organization().createCompany(
                    CompanyInput{name, QStringLiteral("901"), QStringLiteral("sura"),
                                 QStringLiteral("calle 3"), QStringLiteral("301"),
                                 QStringLiteral("c@d.co")});
            };
        }, superOnly()),
        row(kOrganization, "updateCompany", "", [](RightsWorld &w, Actor) {
            // Capturing the world by reference means it must outlive the returned function. The
            // update hits the shared company with fixed values, so running the row for one actor
            // after another writes the same data again.
            return [&w] {
                CompanyInput input{QStringLiteral("Acme"), QStringLiteral("900"),
                                   QStringLiteral("sura"), QStringLiteral("calle 2"),
                                   QStringLiteral("300"), QStringLiteral("a@b.co")};
                db().organization().updateCompany(w.company, input);
            };
        }, superOnly()),
        row(kOrganization, "createBranch", "", [](RightsWorld &w, Actor) {
            // The name is fixed during preparation, while w.company is read through the reference
            // when the call runs.
            const QString name = w.unique(QStringLiteral("SECCIONAL "));
            return [&w, name] {
                db().organization().createBranch(BranchInput{w.company, name, QStringLiteral("cali")});
            };
        }, superOnly()),
        row(kOrganization, "updateBranch", "", [](RightsWorld &w, Actor) {
            // Norte keeps its company and gets the same name on each run, so rows that use w.norte
            // afterwards still find the branch they expect.
            return [&w] {
                db().organization().updateBranch(
                    w.norte, BranchInput{w.company, QStringLiteral("Norte"), QStringLiteral("palmira")});
            };
        }, superOnly()),
        row(kOrganization, "deleteBranch", "", [](RightsWorld &w, Actor) {
            // A disposable branch is created first and its id captured. Deleting w.norte instead
            // would take away the branch on which nearly the whole table depends.
            const QString branch = db().organization().createBranch(
                BranchInput{w.company, w.unique(QStringLiteral("BORRAR ")), QStringLiteral("cali")});
            return [branch] { db().organization().deleteBranch(branch); };
        }, superOnly()),
        row(kOrganization, "createSectionAdminForBranches", "", [](RightsWorld &w, Actor) {
            // The whole input is assembled beforehand and copied into the lambda, so the tested
            // call needs nothing more from the world. The identity number is drawn from w.unique
            // because the row may create an administrator more than once.
            NewSectionAdmin input;
            input.branchIds = {w.norte};
            input.companyId = w.company;
            input.fullName = QStringLiteral("NUEVO ADMIN");
            input.identityNumber = w.unique(QStringLiteral("77"));
            return [input] { db().organization().createSectionAdminForBranches(input); };
        }, superOnly()),
        row(kOrganization, "updateSectionAdmin", "", [](RightsWorld &w, Actor) {
            // The target is the account of AdminHere, one of the actors. When AdminHere is the one
            // acting, he would be editing himself, and superOnly() says that this too is refused.
            SectionAdminChanges input;
            input.userId = w.userOf(AdminHere);
            input.fullName = QStringLiteral("ADMIN NORTE");
            input.identityNumber = QStringLiteral("admin-norte");
            return [input] { db().organization().updateSectionAdmin(input); };
        }, superOnly()),
        row(kOrganization, "updateSectionAdminBranches", "", [](RightsWorld &w, Actor) {
            // The list holds Norte again. A different branch would reassign AdminHere, whom other
            // rows name among those allowed to work on Norte.
            return [&w] {
                db().organization().updateSectionAdminBranches({w.norte}, w.userOf(AdminHere));
            };
        }, superOnly()),
        row(kOrganization, "saveSectionAdmin", "", [](RightsWorld &w, Actor) {
            // Covers the call that takes the personal data and the branch list together. Both
            // carry the values used by the two preceding rows, so a successful run leaves
            // AdminHere as those rows would.
            SectionAdminChanges input;
            input.userId = w.userOf(AdminHere);
            input.fullName = QStringLiteral("ADMIN NORTE");
            input.identityNumber = QStringLiteral("admin-norte");
            return [&w, input] { db().organization().saveSectionAdmin(input, {w.norte}); };
        }, superOnly()),
        row(kOrganization, "deleteSectionAdmin", "", [](RightsWorld &w, Actor) {
            // Creates an administrator just to be removed. Using w.userOf(AdminHere) would delete
            // an actor that the other rows sign in or refer to.
            NewSectionAdmin input;
            input.branchIds = {w.norte};
            input.companyId = w.company;
            input.fullName = QStringLiteral("ADMIN A BORRAR");
            input.identityNumber = w.unique(QStringLiteral("88"));
            const QString id = db().organization().createSectionAdminForBranches(input);
            return [id] { db().organization().deleteSectionAdmin(id); };
        }, superOnly()),

        row(kWorkers, "createWorker", "", [](RightsWorld &w, Actor) {
            // The role is looked up for the same branch that receives the worker. A role of
            // another branch could cause a refusal that has nothing to do with the actor's rights.
            WorkerInput input;
            input.fullName = QStringLiteral("Nueva Persona");
            input.identityNumber = w.unique(QStringLiteral("31"));
            input.jobRoleId = w.roleOf(QStringLiteral("LEVEL_2AA"), w.norte);
            return [&w, input] { db().workers().createWorker(w.norte, input); };
        }, managersOfNorte()),
        row(kWorkers, "updateWorker", "", [](RightsWorld &w, Actor) {
            // The worker is added during preparation, so an actor who is refused the update still
            // has an existing person to aim at. The changes carry a new identity number and a role
            // of the same branch.
            const QString id = w.addWorker(w.norte);
            WorkerInput input;
            input.fullName = QStringLiteral("Persona Editada");
            input.identityNumber = w.unique(QStringLiteral("32"));
            input.jobRoleId = w.roleOf(QStringLiteral("LEVEL_2AA"), w.norte);
            return [id, input] { db().workers().updateWorker(id, input); };
        }, managersOfNorte()),
        row(kWorkers, "createQuickWorker", "", [](RightsWorld &w, Actor) {
            // This input carries a job title as text instead of a role id, so no role has to be
            // looked up first.
            QuickWorkerInput input;
            input.fullName = QStringLiteral("Rápida Persona");
            input.identityNumber = w.unique(QStringLiteral("33"));
            input.jobTitle = QStringLiteral("AYUDANTE");
            return [&w, input] { db().workers().createQuickWorker(w.norte, input); };
        }, managersOfNorte()),
        row(kWorkers, "retireWorker", "", [](RightsWorld &w, Actor) {
            // A new worker for each preparation: retiring someone shared would change the starting
            // point of whoever runs next.
            const QString id = w.addWorker(w.norte);
            return [id] { db().workers().retireWorker(id, QStringLiteral("RENUNCIA")); };
        }, managersOfNorte()),
        row(kWorkers, "addWorkerDocument", "", [](RightsWorld &w, Actor) {
            // The worker exists before the call, so the id is valid for refused and accepted
            // actors alike. The path is passed as text, and the row creates no file.
            const QString id = w.addWorker(w.norte);
            return [id] {
                db().workers().addWorkerDocument(id, QStringLiteral("CEDULA"),
                                                 QStringLiteral("documentos/cedula.pdf"));
            };
        }, managersOfNorte()),
        row(kWorkers, "deleteWorkerDocument", "", [](RightsWorld &w, Actor) {
            // The nested addWorker runs first, then the document is attached, and the id kept is
            // the document's, not the worker's. Both are QStrings, so mixing them up would not be
            // caught by the compiler.
            const QString id = db().workers().addWorkerDocument(
                w.addWorker(w.norte), QStringLiteral("CEDULA"), QStringLiteral("documentos/c.pdf"));
            return [id] { db().workers().deleteWorkerDocument(id); };
        }, managersOfNorte()),
        // Anyone with a users row reports an observation about his own data;
        // the built-in super administrator has none.
        row(kWorkers, "addWorkerObservation", "about oneself", [](RightsWorld &, Actor) {
            return [] {
                // The user is looked up when the call runs, not during preparation, so the
                // observation concerns whoever is signed in at that moment. Someone must be signed
                // in, because the optional is dereferenced directly.
                LocalDatabase &store = db();
                store.workers().addWorkerObservation(store.currentUser()->id,
                                                     QStringLiteral("MI TELÉFONO CAMBIÓ"));
            };
        }, allBut({SuperAdmin})),
        row(kWorkers, "addWorkerObservation", "about another worker", [](RightsWorld &w, Actor) {
            // A worker added here is none of the actors, so the exception for one's own data
            // cannot apply. That is why the same operation drops from nearly everybody to the
            // managers of Norte.
            const QString id = w.addWorker(w.norte);
            return [id] { db().workers().addWorkerObservation(id, QStringLiteral("DATO")); };
        }, managersOfNorte()),
        row(kWorkers, "attendWorkerObservation", "", [](RightsWorld &w, Actor) {
            // The observation starts as PENDING, so it is still waiting to be attended when the
            // call comes.
            const QString id = addObservation(w);
            return [id] { db().workers().attendWorkerObservation(id, QStringLiteral("LISTO")); };
        }, managersOfNorte()),

        row(kJobs, "createJobCategory", "", [](RightsWorld &w, Actor) {
            // Calls the store directly instead of using addCategory, because here the creation
            // itself is what the actor must be entitled to.
            const QString name = w.unique(QStringLiteral("CATEGORIA NUEVA "));
            return [&w, name] { db().jobStructure().createJobCategory(w.norte, name); };
        }, managersOfNorte()),
        row(kJobs, "updateJobCategory", "", [](RightsWorld &w, Actor) {
            // Both the id and the replacement name are ready before the call, which leaves the
            // update as the single step under test.
            const QString id = addCategory(w);
            const QString name = w.unique(QStringLiteral("CATEGORIA EDITADA "));
            return [id, name] { db().jobStructure().updateJobCategory(id, name); };
        }, managersOfNorte()),
        row(kJobs, "deleteJobCategory", "", [](RightsWorld &w, Actor) {
            // An empty category keeps the outcome about rights: with roles inside, a refusal could
            // come from the data instead.
            const QString id = addCategory(w);
            return [id] { db().jobStructure().deleteJobCategory(id); };
        }, managersOfNorte()),
        row(kJobs, "createJobRole", "", [](RightsWorld &w, Actor) {
            // The role needs an existing category of the same branch, so addCategory runs first
            // and its id goes into the input.
            const JobRoleInput input = roleInput(w, addCategory(w));
            return [&w, input] { db().jobStructure().createJobRole(w.norte, input); };
        }, managersOfNorte()),
        row(kJobs, "updateJobRole", "", [](RightsWorld &w, Actor) {
            // The category is kept in a variable so that the role and its replacement data share
            // it. The second roleInput differs from the first in its name, which makes the update
            // a rename within one category.
            const QString category = addCategory(w);
            const QString id = db().jobStructure().createJobRole(w.norte, roleInput(w, category));
            const JobRoleInput input = roleInput(w, category);
            return [id, input] { db().jobStructure().updateJobRole(id, input); };
        }, managersOfNorte()),
        row(kJobs, "createCustomPermission", "", [](RightsWorld &w, Actor) {
            const QString action = w.unique(QStringLiteral("ACCION "));
            return [&w, action] {
                // The branch is the second argument here, after the area, while createJobCategory
                // and createJobRole take it first. These are strings, so the wrong order would
                // compile.
                db().jobStructure().createCustomPermission(QStringLiteral("MANTENIMIENTO"), w.norte,
                                                           QStringLiteral("MODULO"), action);
            };
        }, managersOfNorte()),

        row(kTasks, "createCoveredTaskCatalogItem", "", [](RightsWorld &w, Actor) {
            // The code comes from w.unique, so an earlier run that succeeded does not leave behind
            // the code this one uses.
            const QString code = w.unique(QStringLiteral("9"));
            return [&w, code] {
                db().coveredTasks().createCoveredTaskCatalogItem(
                    w.norte, code, QStringLiteral("TAREA"), QString(), QString(), QString());
            };
        }, managersOfNorte()),
        row(kTasks, "updateCoveredTaskCatalogItem", "", [](RightsWorld &w, Actor) {
            // Takes an existing task of Norte and gives it a new code; the branch is not passed,
            // so the store has to work out from the id whose task it is.
            const QString id = w.addTask(w.norte);
            const QString code = w.unique(QStringLiteral("8"));
            return [id, code] {
                db().coveredTasks().updateCoveredTaskCatalogItem(id, code, QStringLiteral("TAREA"),
                                                                 QString(), QString(), QString());
            };
        }, managersOfNorte()),
        row(kTasks, "deleteCoveredTaskCatalogItem", "", [](RightsWorld &w, Actor) {
            // The task is newly added and assigned to nobody by this row, so the deletion does not
            // touch a worker's saved tasks.
            const QString id = w.addTask(w.norte);
            return [id] { db().coveredTasks().deleteCoveredTaskCatalogItem(id); };
        }, managersOfNorte()),
        row(kTasks, "upsertCoveredTaskCatalogItem", "", [](RightsWorld &w, Actor) {
            // The optional texts are std::nullopt here, where create and update receive empty
            // strings. No task is added beforehand, so the row asks for the right to insert
            // through this operation, not to change an existing item.
            const QString code = w.unique(QStringLiteral("7"));
            return [&w, code] {
                db().coveredTasks().upsertCoveredTaskCatalogItem(w.norte, code,
                                                                 QStringLiteral("TAREA"),
                                                                 std::nullopt, std::nullopt,
                                                                 std::nullopt);
            };
        }, managersOfNorte()),
        row(kTasks, "saveWorkerCoveredTasks", "", [](RightsWorld &w, Actor) {
            // Worker and task both belong to Norte, the branch passed to the call, so neither of
            // them gives a reason for refusal. The list of tasks comes before the worker.
            const QString worker = w.addWorker(w.norte);
            const QString task = w.addTask(w.norte);
            return [&w, worker, task] {
                db().coveredTasks().saveWorkerCoveredTasks(w.norte, {task}, worker);
            };
        }, managersOfNorte()),

        row("WorkScheduleStore", "saveBranchWorkDay", "", [](RightsWorld &w, Actor) {
            // Needs no preparation beyond the branch. The values are constant, so a repeated run
            // saves the same day again.
            return [&w] {
                db().workSchedule().saveBranchWorkDay(w.norte, 1, true, QStringLiteral("07:00"),
                                                       QStringLiteral("17:00"), QString(),
                                                       QString());
            };
        }, managersOfNorte()),
        row("AdminReviewStore", "setAdminReview", "", [](RightsWorld &w, Actor) {
            // The request is inserted with SQL and its id kept for the review. Five placeholders
            // take the id, the branch, the requester and the stamp twice, so created_at and
            // updated_at are equal. Level2A is the requester whichever actor is being tested, and
            // the branch matches the one given to setAdminReview.
            const QString request = LocalDatabase::newId();
            const QString stamp = LocalDatabase::now();
            w.sql().execute(QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, "
                                           "requested_by, status, created_at, created_by, "
                                           "updated_at, updated_by) "
                                           "VALUES (?, ?, ?, 'REQUESTED', ?, 'seed', ?, 'seed')"),
                            {request, w.norte, w.userOf(Level2A), stamp, stamp});
            return [&w, request] {
                db().adminReviews().setAdminReview(w.norte, request, QStringLiteral("APPROVED"),
                                                   QStringLiteral("BIEN"));
            };
        }, managersOfNorte()),

        // A password is changed only by its owner (the built-in super
        // administrator's lives in the installation's configuration); a
        // worker's is reset by those who manage his branch.
        row("AuthStore", "changePassword", "own", [](RightsWorld &, Actor) {
            return [] {
                // The id is read from the session at call time, which is what makes this the
                // owner's case. The new password is the first argument and the user id the second.
                LocalDatabase &store = db();
                store.auth().changePassword(QStringLiteral("NuevaClave#1"), store.currentUser()->id);
            };
        }, allBut({SuperAdmin})),
        row("AuthStore", "changePassword", "another user's", [](RightsWorld &w, Actor) {
            // The target is a new worker, so no actor can be its owner. Even the managers of Norte
            // are refused here, although the next row lets them reset the same kind of account.
            const QString id = w.addWorker(w.norte);
            return [id] { db().auth().changePassword(QStringLiteral("NuevaClave#1"), id); };
        }, nobody()),
        row("AuthStore", "resetWorkerPassword", "", [](RightsWorld &w, Actor) {
            // No password is passed, unlike in changePassword: the caller names just the worker.
            // This is the managers' route to a worker's account.
            const QString id = w.addWorker(w.norte);
            return [id] { db().auth().resetWorkerPassword(id); };
        }, managersOfNorte()),
    };
}

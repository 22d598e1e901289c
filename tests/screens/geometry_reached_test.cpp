// The pages a tap opens over the shells, laid out at the four window sizes
// on the realistic store and walked widget by widget.

#include "geometry_fixture.h"

#include "data/announcements/announcement_store.h"
#include "data/chat/chat_store.h"
#include "data/crews/crew_store.h"
#include "data/organization/job_structure_store.h"
#include "data/organization/organization_store.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "data/workforce/covered_task_store.h"
#include "data/workforce/worker_store.h"
#include "data/workorders/daily_report_store.h"
#include "data/workorders/work_order_store.h"
#include "models/work_order_evidence.h"
#include "screens/announcements/announcement_form_page.h"
#include "screens/chat/chat_conversation_page.h"
#include "screens/chat/chat_message_edit_dialog.h"
#include "screens/crews/crew_editor_page.h"
#include "screens/crews/crew_member_dialog.h"
#include "screens/crews/crew_type_dialog.h"
#include "screens/hse/hse_records_page.h"
#include "screens/hse/vehicle_preoperational_close_dialog.h"
#include "screens/hse/vehicle_preoperational_editor_dialog.h"
#include "screens/hse/vehicle_preoperational_view_dialog.h"
#include "screens/login/change_password_page.h"
#include "screens/login/login_page.h"
#include "screens/organization/company_form_dialog.h"
#include "screens/organization/company_management_page.h"
#include "screens/organization/role_editor_page.h"
#include "screens/programming/extraordinary_program_dialog.h"
#include "screens/programming/programme_dialogs.h"
#include "screens/startup/first_start_dialog.h"
#include "screens/sync/sync_settings_page.h"
#include "screens/warehouse/catalog_dialogs.h"
#include "screens/warehouse/detailed_item_dialog.h"
#include "screens/warehouse/equipment_assignment_dialog.h"
#include "screens/warehouse/equipment_receipt_dialog.h"
#include "screens/warehouse/warehouse_catalog_dialog.h"
#include "screens/warehouse/warehouse_order_dialogs.h"
#include "screens/warehouse/warehouse_quantities_dialog.h"
#include "screens/worker/activity_scope_dialogs.h"
#include "screens/worker/worker_home_page.h"
#include "screens/worker/worker_profile_page.h"
#include "screens/worker/worker_programming_page.h"
#include "screens/worker/worker_temporary_function_page.h"
#include "screens/worker/worker_work_order_dialogs.h"
#include "screens/worker/worker_work_order_page.h"
#include "screens/workforce/covered_task_dialog.h"
#include "screens/workforce/work_day_schedule_dialog.h"
#include "screens/workforce/worker_form_page.h"
#include "screens/workorders/admin_work_order_detail_page.h"
#include "screens/workorders/daily_report_page.h"
#include "screens/workorders/evidence_editor_page.h"
#include "screens/workorders/work_order_evidence_section.h"
#include "screens/workorders/work_order_form_page.h"
#include "screens/workorders/work_order_import_review_dialog.h"
#include "screens/workorders/work_order_pdf_viewer_page.h"
#include "screens/workorders/work_order_tasks_dialog.h"
#include "support/fake_sync_client.h"
#include "sync/master/local_sync_server.h"
#include "sync/master/persistent_server_service.h"
#include "widgets/bottom_sheet.h"
#include "widgets/crew_change_dialog.h"
#include "widgets/crew_vehicle_dialog.h"
#include "widgets/critical_confirmation_dialog.h"
#include "widgets/deliverable_dialog.h"
#include "widgets/digital_signature.h"
#include "widgets/form_dialog.h"
#include "widgets/operation_notifications_button.h"

#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Holds two catalogues, one of pages and one of dialogs, where each entry pairs a name and a user
// code with a function that builds the widget. Building a catalogue opens nothing: the tests at
// the end loop over the entries, sign in the user through shellUser and then let walkPage or
// walkDialog call the function. To cover another screen, add an entry; the loops need no change.
class GeometryReachedTest : public GeometryFixture
{
protected:
    // The pages a tap opens over the shells, each with the user it is opened for.
    struct Reached
    {
        QString name;
        QString who;
        // Called after shellUser has returned the user passed in, so the body may query the store
        // as that user. It returns a bare pointer made with new, or by a page's own factory
        // function, and hands it to walkPage.
        std::function<QWidget *(const AppUser &)> create;
    };

    // Runs in a fixed order: stop listening, let the base fixture tear down, then release the
    // service and the server. In a test that never reached the sync settings page both pointers
    // are null, which is why m_server is tested before it is asked anything; resetting a null
    // unique_ptr does nothing.
    void TearDown() override
    {
        // A service the walk started (stopping asks first, and the walk never
        // confirms) stops while its store is still open.
        if (m_server && m_server->isListening())
            m_server->stop();
        GeometryFixture::TearDown();
        // The service was constructed over a reference to *m_server, so it goes first; the other
        // way round it would for a moment refer to a destroyed server.
        m_serverService.reset();
        m_server.reset();
    }

    // Returns the list by value, with lambdas that outlive this call. Locals such as order and the
    // small helper lambdas are therefore captured by copy; a capture by reference would dangle as
    // soon as the function returned. Lambdas with an empty capture list can still use seeded
    // because it has static storage.
    QList<Reached> reachedPages()
    {
        // One seeded order, the first, serves the order pages below, so they are laid out with the
        // same title, location and people. value(0) yields an empty id rather than failing on an
        // empty list.
        const QString order = seeded.workOrderIds.value(0);
        // Reads the order at the moment a page is created, not when the list is built, so a page
        // sees whatever earlier entries have written. Precondition: the id names an order in the
        // store, because the optional is unwrapped directly.
        const auto workOrder = [](const QString &id) {
            return *LocalDatabase::instance().workOrders().getWorkOrderById(id);
        };
        // Picks the photo with the longest notes, the hardest case for the viewer and the editor.
        // Under DESC, SQLite puts rows whose notes are NULL last, so one of those is chosen just
        // when the order has no photo with notes.
        const auto evidence = [](const QString &orderId) {
            return WorkOrderEvidence::fromRow(LocalDatabase::instance().db().queryOne(
                QStringLiteral("SELECT * FROM work_order_evidence WHERE work_order_id = ? "
                               "ORDER BY length(notes) DESC LIMIT 1"),
                {orderId}));
        };
        // The worker with the longest name, as the form shows him.
        const auto longestNamed = [] {
            // Starts as an empty record with a name of length 0, and is replaced only by a
            // strictly longer name. Among equals the first worker listed stays: for lengths 12,
            // 30, 30 the second is returned. A branch without workers gives the empty record back.
            WorkerDetails longest;
            for (const WorkerDetails &worker :
                 LocalDatabase::instance().workers().getWorkers(seeded.branchId, false)) {
                if (worker.fullName.size() > longest.fullName.size())
                    longest = worker;
            }
            return longest;
        };
        return {
            {QStringLiteral("chatConversation"), QStringLiteral("LEVEL_2AA"),
             [](const AppUser &user) {
                 // Takes the first thread listed for the signed-in user, so that user has to
                 // belong to a seeded conversation for the page to show one. With no thread,
                 // value(0) gives a default summary and the page would be measured without a
                 // conversation.
                 const ChatThreadSummary thread =
                     LocalDatabase::instance().chat().getChatThreadsForUser(user.id).value(0);
                 return new ChatConversationPage(user, thread.id, thread.title);
             }},
            {QStringLiteral("workerWorkOrder"), QStringLiteral("LEVEL_2A"),
             [order](const AppUser &user) { return new WorkerWorkOrderPage(user, order); }},
            {QStringLiteral("adminWorkOrderDetail"), QStringLiteral("SECTION_ADMIN"),
             [order, workOrder](const AppUser &user) {
                 return new AdminWorkOrderDetailPage(user, workOrder(order));
             }},
            {QStringLiteral("companyManagement"), QStringLiteral("SUPER_ADMIN"),
             [](const AppUser &) { return new CompanyManagementPage(seeded.companyId); }},
            {QStringLiteral("crewEditor"), QStringLiteral("SECTION_ADMIN"),
             [](const AppUser &) {
                 CrewStore crews = LocalDatabase::instance().crews();
                 // Types and crew come from the same branch as the page's first argument. The crew
                 // lookup result is handed over as it is, unlike the crew helper of the dialogs
                 // further down, which unwraps it.
                 return new CrewEditorPage(seeded.branchId, crews.getCrewTypes(seeded.branchId),
                                           crews.getCrewById(seeded.crewIds.value(0)));
             }},
            {QStringLiteral("newWorkerForm"), QStringLiteral("SECTION_ADMIN"),
             [](const AppUser &) { return new WorkerFormPage(seeded.branchId, std::nullopt); }},
            {QStringLiteral("workerForm"), QStringLiteral("SECTION_ADMIN"),
             [longestNamed](const AppUser &) {
                 // The same page class as the entry before it, which passes nullopt: the pair
                 // covers the form without a worker and the form filled with the widest name in
                 // the branch.
                 return new WorkerFormPage(seeded.branchId, longestNamed());
             }},
            {QStringLiteral("roleEditor"), QStringLiteral("SECTION_ADMIN"),
             [](const AppUser &) {
                 return new RoleEditorPage(seeded.branchId, LocalDatabase::instance()
                                                                .jobStructure()
                                                                .getJobRoles(seeded.branchId)
                                                                .value(0));
             }},
            {QStringLiteral("newWorkOrderForm"), QStringLiteral("SECTION_ADMIN"),
             [](const AppUser &user) { return new WorkOrderFormPage(user, std::nullopt); }},
            {QStringLiteral("workOrderForm"), QStringLiteral("SECTION_ADMIN"),
             [order, workOrder](const AppUser &user) {
                 return new WorkOrderFormPage(user, workOrder(order));
             }},
            {QStringLiteral("workOrderPdf"), QStringLiteral("SECTION_ADMIN"),
             [order, workOrder](const AppUser &) {
                 // This page comes from a static factory that takes the order, not from a
                 // constructor call like its neighbours.
                 return WorkOrderPdfViewerPage::forOrder(workOrder(order));
             }},
            {QStringLiteral("dailyReport"), QStringLiteral("LEVEL_2A"),
             [order, workOrder](const AppUser &user) {
                 return new DailyReportPage(workOrder(order), user);
             }},
            {QStringLiteral("evidenceViewer"), QStringLiteral("LEVEL_2A"),
             [order, workOrder, evidence](const AppUser &) {
                 return new EvidenceViewerPage(workOrder(order), evidence(order).id, true);
             }},
            {QStringLiteral("evidenceEditor"), QStringLiteral("LEVEL_2A"),
             [order, workOrder, evidence](const AppUser &) {
                 // Opens on an existing photo, the same one the viewer entry shows, so the editor
                 // is measured with long notes already in its field.
                 return new EvidenceEditorPage(workOrder(order), QStringLiteral("BEFORE"),
                                               evidence(order));
             }},
            // "VER TODAS LAS FOTOS" shows past six photos of a phase: ten more
            // before-photos by the leader himself, with long notes.
            {QStringLiteral("allPhotos"), QStringLiteral("LEVEL_2A"),
             [order, workOrder](const AppUser &user) {
                 // The rows are written when the page is created, so entries earlier in the list
                 // are walked before these photos exist. Each gets a new id and its own path,
                 // todas-0.jpg to todas-9.jpg, plus 600 characters of notes from seeds 250 to 259.
                 // The signed-in user is stored as creator and updater, which makes the photos his
                 // own.
                 for (int i = 0; i < 10; ++i) {
                     LocalDatabase::instance().db().execute(
                         QStringLiteral("INSERT INTO work_order_evidence (id, work_order_id, day_date, "
                                        "phase, file_path, notes, created_at, created_by, updated_at, "
                                        "updated_by) VALUES (?, ?, date('now'), 'BEFORE', ?, ?, "
                                        "datetime('now'), ?, datetime('now'), ?)"),
                         {LocalDatabase::newId(), order,
                          QStringLiteral("evidencias/todas-%1.jpg").arg(i), longText(600, 250 + i),
                          user.id, user.id});
                 }
                 WorkOrderEvidenceSection::Options options;
                 // Adding is switched on, so the page is laid out with the options of someone who
                 // may add photos; the other options keep their defaults.
                 options.canAdd = true;
                 return WorkOrderEvidenceSection::allPhotosPage(workOrder(order), user, options);
             }},
            {QStringLiteral("programmingManagement"), QStringLiteral("LEVEL_1A"),
             [](const AppUser &user) { return new ProgrammingManagementPage(user); }},
            {QStringLiteral("announcementHistory"), QStringLiteral("LEVEL_2AA"),
             [](const AppUser &user) {
                 // The page takes a ready list and not a query, so the announcements are fetched
                 // here for the same user that the page is given.
                 return new AnnouncementHistoryPage(
                     user,
                     LocalDatabase::instance().announcements().getAnnouncementsForUser(user, true));
             }},
            {QStringLiteral("announcementForm"), QStringLiteral("SECTION_ADMIN"),
             [](const AppUser &user) { return new AnnouncementFormPage(user); }},
            // A chosen file's name takes the attachment button's place: a long
            // one without spaces is broken to the form's width.
            {QStringLiteral("announcementFormWithFile"), QStringLiteral("SECTION_ADMIN"),
             [this](const AppUser &user) {
                 // The name is 14 times the 8 characters of "informe_" plus ".pdf", 116 in all.
                 // That is far wider than the form and has no space to break at, yet stays below
                 // the 255-character limit common to file systems. The file lives in the test's
                 // data directory.
                 const QString path = dataDir() + QLatin1Char('/') +
                                      QStringLiteral("informe_").repeated(14) + QStringLiteral(".pdf");
                 QFile file(path);
                 if (file.open(QIODevice::WriteOnly))
                     file.write("%PDF-1.4 informe");
                 // Closed before the form is given the path, so the few bytes have left QFile's
                 // buffer and anything that looks at the file finds its full content.
                 file.close();
                 auto *form = new AnnouncementFormPage(user);
                 form->useAttachment(path);
                 // Guards the walk itself: had the form refused the file, it would still show the
                 // plain attachment button and the layout check would pass without ever having
                 // measured the long name.
                 EXPECT_EQ(form->attachmentPath(), path);
                 return form;
             }},
            // A route walker's temporary function, its routes with long names.
            {QStringLiteral("temporaryFunction"), QStringLiteral("LEVEL_2AA"),
             [](const AppUser &) {
                 // The function arrives as a set of named values. This variant carries a group_id
                 // and no work order, while the next entry does the reverse, so the two cover both
                 // shapes the page is given here.
                 return new WorkerTemporaryFunctionPage(
                     {{QStringLiteral("activity_type"), QStringLiteral("RECORREDOR")},
                      {QStringLiteral("activity_name"), QStringLiteral("RECORREDOR")},
                      {QStringLiteral("program_date"), QDate::currentDate().toString(Qt::ISODate)},
                      {QStringLiteral("group_id"), seeded.walkerGroupId}});
             }},
            {QStringLiteral("temporaryFunctionOrder"), QStringLiteral("LEVEL_2AA"),
             [order](const AppUser &) {
                 // Read once into a local copy, since title, location and official number below
                 // must describe the same order as work_order_id.
                 const WorkOrder shown = *LocalDatabase::instance().workOrders().getWorkOrderById(order);
                 return new WorkerTemporaryFunctionPage(
                     {{QStringLiteral("activity_type"), QStringLiteral("INSPECTOR")},
                      {QStringLiteral("activity_name"), RealisticStore::text(90, 2000)},
                      {QStringLiteral("program_date"), QDate::currentDate().toString(Qt::ISODate)},
                      {QStringLiteral("work_order_id"), order},
                      {QStringLiteral("work_order_title"), shown.title},
                      {QStringLiteral("work_order_location"), shown.location},
                      {QStringLiteral("work_order_official_number"), shown.officialNumber}});
             }},
            {QStringLiteral("changePassword"), QStringLiteral("LEVEL_2AA"),
             [](const AppUser &user) { return new ChangePasswordPage(user); }},
            {QStringLiteral("login"), QStringLiteral("SUPER_ADMIN"),
             [](const AppUser &) { return new LoginPage; }},
            {QStringLiteral("syncSettings"), QStringLiteral("SUPER_ADMIN"),
             [this](const AppUser &) {
                 // The server is made before the service because the service keeps working on
                 // *m_server. Both are stored in the fixture and not in the lambda: the page uses
                 // them for as long as it is open, and TearDown needs them afterwards.
                 m_server = std::make_unique<LocalSyncServer>(LocalDatabase::instance());
                 m_serverService = std::make_unique<PersistentServerService>(store(), *m_server);
                 // Loopback with port 0 asks the system for any free port. Should the walk start
                 // the service, it neither collides with another process on a fixed port nor
                 // listens on the network.
                 m_serverService->setListenAddress(QHostAddress::LocalHost, 0);
                 return new SyncSettingsPage(store(), *m_serverService, m_syncClient);
             }},
        };
    }

    // A dialog over a window of each size, as the pages open it, and then
    // kept open while the window is resized to each size. The faults found.
    QStringList walkDialog(const QString &name, const std::function<QDialog *(QWidget *)> &create)
    {
        // Faults are gathered across all sizes and both passes, then returned together, so one run
        // reports every broken size of a dialog instead of stopping at the first.
        QStringList found;
        auto host = std::make_unique<QWidget>();
        host->setObjectName(QStringLiteral("dialogHost"));
        host->resize(kSizes.first());
        host->show();
        // A QPointer turns null when the dialog is destroyed. A dialog may close and delete itself
        // while events are processed, so the pointer is tested again before each use, and a dialog
        // that is gone ends the loops without a fault.
        QPointer<QDialog> dialog(create(host.get()));
        for (const QSize size : kSizes) {
            if (!dialog)
                break;
            // First pass: the dialog is hidden while its window changes size, then shown again, so
            // whatever it works out on being shown is worked out for the new window. Resizing with
            // the dialog visible would test the other case, which the second pass covers.
            dialog->hide();
            host->resize(size);
            dialog->show();
            // Lets the layout come to rest before measuring. Events run here, which is why the
            // dialog is checked for null once more on the next line.
            geometryCheck::settle(dialog);
            if (dialog)
                found += geometryCheck::faultsOverTabs(dialog, name, size);
        }
        // Second pass, with no hide and show between sizes: the dialog has to follow its window
        // while open. It begins with the first size again although the window is at the last one,
        // so the return jump is exercised as well.
        for (const QSize size : kSizes) {
            if (!dialog)
                break;
            host->resize(size);
            geometryCheck::settle(dialog);
            // The window can end up larger than asked when something inside it demands a bigger
            // minimum size. That is recorded as a fault of its own, because the measurements that
            // follow would then be taken at a size other than the one they are reported under.
            if (host->size() != size)
                found.append(heldOpen(name, size, host->size()));
            // The suffix on the name tells in a failure message which pass found the fault, as
            // both passes report the same sizes.
            if (dialog)
                found += geometryCheck::faultsOverTabs(dialog, name + QStringLiteral(" (resized open)"),
                                                       size);
        }
        // The dialog goes before its host. A deleted child removes itself from its parent, so the
        // host does not delete it a second time, and if the dialog has already destroyed itself
        // the pointer is null and delete does nothing. The flush then clears what is still pending
        // before the next dialog is built.
        delete dialog.data();
        host.reset();
        flush();
        return found;
    }

    // The dialogs the pages open, each built with content from the realistic
    // store (or as long as the store's texts where a page composes it).
    struct Shown
    {
        QString name;
        QString who;
        // Receives the host window as anchor and returns a new dialog without showing it:
        // walkDialog does the showing and the deleting.
        std::function<QDialog *(QWidget *)> create;
    };

    // Shorthand for the store's text generator, length first and seed second. It is static so that
    // lambdas with an empty capture list, receiptRow and the nested LongRequestSource can call it
    // without a fixture object.
    static QString longText(int length, int seed) { return RealisticStore::text(length, seed); }

    static Row firstRow(const QString &query, const QVariantList &args = {})
    {
        return LocalDatabase::instance().db().queryOne(query, args);
    }

    // Built like reachedPages: the helpers and the creators capture by copy and query the store
    // only when a dialog is created. Some creators unwrap currentUser(), so a user must be signed
    // in before walkDialog runs them, though not before this list is built.
    QList<Shown> shownDialogs()
    {
        const QString order = seeded.workOrderIds.value(0);
        // Returns a pointer because the helpers below want to chain calls on the singleton; it
        // owns nothing and is cheap to copy into each lambda.
        const auto db = [] { return &LocalDatabase::instance(); };
        const auto catalog = [db] {
            return db()->warehouseCatalog().getWarehouseCatalogItems(seeded.branchId);
        };
        const auto members = [db, order] { return db()->workOrders().getWorkOrderMembers(order); };
        const auto crew = [db] { return *db()->crews().getCrewById(seeded.crewIds.value(0)); };
        const auto workers = [db] { return db()->workers().getWorkers(seeded.branchId, false); };
        const auto preoperational = [] {
            // Adds two columns to the stored row: the odometer again under the name
            // odometer_initial, and a constant status OPEN. The closing dialog and the view dialog
            // thus both receive an open check, whatever the row itself holds. Ordering by id keeps
            // the choice the same from run to run.
            return firstRow(
                QStringLiteral("SELECT p.*, p.odometer AS odometer_initial, 'OPEN' AS status "
                               "FROM vehicle_preoperationals p ORDER BY p.id LIMIT 1"));
        };
        const auto vehicle = [] {
            // The inner join leaves out crews without a vehicle, so the result is the catalogue
            // item assigned to the first crew, by name, that has one.
            return firstRow(QStringLiteral("SELECT i.* FROM crews c JOIN warehouse_catalog_items i "
                                           "ON i.id = c.vehicle_item_id ORDER BY c.name LIMIT 1"));
        };
        const auto units = [] {
            // The code is selected twice, the second time as serial_number, so each unit has a
            // serial number to display without one being stored for the test.
            return LocalDatabase::instance().db().query(QStringLiteral(
                "SELECT id, code, name, code AS serial_number FROM warehouse_catalog_items "
                "WHERE type = 'EQUIPMENT' ORDER BY code"));
        };
        // Eight activities of 12.5 percent add up to exactly 100. Completion runs from 0 to 70 in
        // steps of 10, so the weighted total is 280 x 0.125 = 35 percent: the dialogs get
        // untouched and partly finished rows together. Changing the count means changing the
        // weight.
        const auto scope = [] {
            QList<QVariantMap> items;
            for (int i = 0; i < 8; ++i)
                items.append({{QStringLiteral("id"), QStringLiteral("scope-%1").arg(i)},
                              {QStringLiteral("description"), longText(90, 700 + i)},
                              {QStringLiteral("weight_percent"), 12.5},
                              {QStringLiteral("completion_percent"), 10 * i}});
            return items;
        };
        const QString signature =
            QStringLiteral("CONFIRMO LAS CANTIDADES ENTREGADAS Y LA EVIDENCIA "
                           "FOTOGRÁFICA DE ESTA REMISIÓN.");
        return {
            {QStringLiteral("formDialog"), QStringLiteral("SECTION_ADMIN"),
             [](QWidget *anchor) -> QDialog * {
                 auto *form =
                     new FormDialog(anchor, longText(90, 1), 520, QStringLiteral("GUARDAR"),
                                    QStringLiteral("formDialog"));
                 // Value, label and the third text of each field are drawn from separate seed
                 // ranges (2, 10 and 20 upwards), so the three are not fed the same text and a
                 // fault can be traced to one of them.
                 for (int i = 0; i < 3; ++i) {
                     auto *field = new QLineEdit(longText(80, 2 + i));
                     field->setObjectName(QStringLiteral("field%1").arg(i));
                     form->addField(longText(60, 10 + i), field, longText(120, 20 + i));
                 }
                 form->addReadOnly(QStringLiteral("ORDEN"), longText(95, 30));
                 // The error is set together with the fields and the read-only row, so the form is
                 // measured in its tallest state and not only as it first opens.
                 form->setError(longText(200, 31));
                 return form;
             }},
            {QStringLiteral("confirmDialog"), QStringLiteral("SECTION_ADMIN"),
             [](QWidget *anchor) -> QDialog * {
                 return new ConfirmDialog(anchor, longText(90, 40), longText(600, 41),
                                          QStringLiteral("ELIMINAR"), true,
                                          QStringLiteral("confirmDialog"));
             }},
            {QStringLiteral("criticalConfirmation"), QStringLiteral("SUPER_ADMIN"),
             [](QWidget *anchor) -> QDialog * {
                 return new CriticalConfirmationDialog(longText(90, 42), longText(600, 43),
                                                       QStringLiteral("ELIMINAR DATOS OPERATIVOS"),
                                                       QStringLiteral("ELIMINAR"), anchor);
             }},
            {QStringLiteral("bottomSheet"), QStringLiteral("SECTION_ADMIN"),
             [](QWidget *anchor) -> QDialog * {
                 auto *sheet = new BottomSheet(anchor, 0.72);
                 // Twelve long paragraphs make the content taller than a small window can show, so
                 // the sheet has to cope with more than fits.
                 for (int i = 0; i < 12; ++i) {
                     auto *label = new QLabel(longText(95, 50 + i));
                     // QLabel guesses the format by default and could take generated text for
                     // markup; plain text makes it show the characters as they are.
                     label->setTextFormat(Qt::PlainText);
                     // Without wrapping, a label asks for the width of its whole 95-character line
                     // and would force the sheet wider than the window.
                     label->setWordWrap(true);
                     sheet->contentLayout()->addWidget(label);
                 }
                 return sheet;
             }},
            {QStringLiteral("signature"), QStringLiteral("LEVEL_1AA"),
             [signature](QWidget *anchor) -> QDialog * {
                 return new DigitalSignatureDialog(
                     longText(95, 60), QStringLiteral("DESPACHO DE ") + longText(90, 61),
                     QStringLiteral("FIRMAR DESPACHO DE ALMACÉN"), signature, anchor);
             }},
            {QStringLiteral("crewVehicle"), QStringLiteral("SECTION_ADMIN"),
             [crew](QWidget *anchor) -> QDialog * {
                 return new CrewVehicleDialog(anchor, crew());
             }},
            {QStringLiteral("crewMember"), QStringLiteral("SECTION_ADMIN"),
             [crew](QWidget *anchor) -> QDialog * {
                 return new CrewMemberDialog(anchor, seeded.branchId, crew(), std::nullopt);
             }},
            {QStringLiteral("crewType"), QStringLiteral("SECTION_ADMIN"),
             [db](QWidget *anchor) -> QDialog * {
                 return new CrewTypeDialog(anchor, seeded.branchId,
                                           db()->crews().getCrewTypes(seeded.branchId).value(0));
             }},
            {QStringLiteral("crewChange"), QStringLiteral("LEVEL_2A"),
             [members, workers](QWidget *anchor) -> QDialog * {
                 // The last argument maps an id to a text; here it answers with the same 60
                 // characters for any worker, so each row carries a long second text without
                 // further queries.
                 return new CrewChangeDialog(anchor, members(), workers(),
                                             [](const QString &) { return longText(60, 70); });
             }},
            {QStringLiteral("personnelSearch"), QStringLiteral("LEVEL_2A"),
             [workers](QWidget *anchor) -> QDialog * {
                 return new PersonnelSearchDialog(anchor, workers(),
                                                  [](const QString &) { return longText(60, 71); });
             }},
            {QStringLiteral("crewChangeApproval"), QStringLiteral("SECTION_ADMIN"),
             [order](QWidget *anchor) -> QDialog * {
                 // The id must be the one LongRequestSource puts in its answer, so both use
                 // m_requestId. The source is handed over in a shared_ptr, which keeps it alive
                 // for the dialog after this lambda returns.
                 return new CrewChangeApprovalDialog(m_requestId,
                                                     std::make_shared<LongRequestSource>(), anchor);
             }},
            {QStringLiteral("operationNotifications"), QStringLiteral("LEVEL_2A"),
             [](QWidget *anchor) -> QDialog * {
                 QList<OperationNotification> feed;
                 // Twelve notices with distinct ids, system:0 to system:11, each with a
                 // 90-character and a 300-character text: enough rows to overflow the list and
                 // enough words to wrap in each.
                 for (int i = 0; i < 12; ++i)
                     feed.append({QStringLiteral("system:%1").arg(i), QStringLiteral("NOTICE"),
                                  QString(), longText(90, 80 + i), longText(300, 100 + i),
                                  QString::number(i)});
                 return new OperationNotificationsListDialog(feed, anchor);
             }},
            {QStringLiteral("deliverable"), QStringLiteral("LEVEL_2A"),
             [](QWidget *anchor) -> QDialog * { return new DeliverableDialog(anchor); }},
            {QStringLiteral("chatMessageEdit"), QStringLiteral("LEVEL_2AA"),
             [](QWidget *anchor) -> QDialog * {
                 return new ChatMessageEditDialog(seeded.longMessage, anchor);
             }},
            {QStringLiteral("firstStart"), QStringLiteral("SUPER_ADMIN"),
             [](QWidget *anchor) -> QDialog * {
                 return new FirstStartDialog(QStringLiteral("superadmin"),
                                             QStringLiteral("clave-temporal-1234"), true, anchor);
             }},
            {QStringLiteral("observation"), QStringLiteral("LEVEL_2AA"),
             [](QWidget *anchor) -> QDialog * { return new ObservationDialog(anchor); }},
            {QStringLiteral("announcement"), QStringLiteral("LEVEL_2AA"),
             [db](QWidget *anchor) -> QDialog * {
                 // Needs a signed-in user, because currentUser() is unwrapped here; the test loop
                 // provides one before the dialog is created. The first announcement listed for
                 // that user is shown.
                 return new AnnouncementDialog(
                     anchor, db()->announcements()
                                 .getAnnouncementsForUser(*db()->currentUser(), true)
                                 .value(0));
             }},
            {QStringLiteral("activityScope"), QStringLiteral("LEVEL_2A"),
             [scope](QWidget *anchor) -> QDialog * {
                 return new ActivityScopeDialog(anchor, scope());
             }},
            {QStringLiteral("activityProgress"), QStringLiteral("LEVEL_2A"),
             [scope](QWidget *anchor) -> QDialog * {
                 return new ActivityProgressDialog(anchor, scope());
             }},
            {QStringLiteral("warehouseDelegation"), QStringLiteral("LEVEL_2A"),
             [members](QWidget *anchor) -> QDialog * {
                 return new WarehouseDelegationDialog(anchor, members());
             }},
            {QStringLiteral("supportCrews"), QStringLiteral("LEVEL_2A"),
             [members](QWidget *anchor) -> QDialog * {
                 // Two support crews with different long names share one member list; what matters
                 // here is the repeated layout, not who is in which crew.
                 return new SupportCrewsDialog(
                     anchor, {{longText(90, 90), members()}, {longText(90, 91), members()}});
             }},
            {QStringLiteral("registeredInventory"), QStringLiteral("LEVEL_2A"),
             [catalog](QWidget *anchor) -> QDialog * {
                 return new RegisteredInventoryDialog(anchor, catalog());
             }},
            {QStringLiteral("catalogRequest"), QStringLiteral("LEVEL_2A"),
             [](QWidget *anchor) -> QDialog * { return new CatalogRequestDialog(anchor); }},
            {QStringLiteral("warehouseOrder"), QStringLiteral("LEVEL_2A"),
             [db, catalog, order](QWidget *anchor) -> QDialog * {
                 // The request is read first because its id selects the lines for the dialog, so
                 // the order is laid out with real catalogue items and real request lines next to
                 // a 300-character note.
                 const WarehouseRequest request =
                     db()->warehouseRequests().getWarehouseRequests(seeded.branchId).value(0);
                 return new WarehouseOrderDialog(
                     anchor, catalog(),
                     db()->warehouseRequests().getWarehouseRequestItems(request.id),
                     longText(300, 92), true);
             }},
            {QStringLiteral("warehouseSingleItem"), QStringLiteral("LEVEL_2A"),
             [catalog](QWidget *anchor) -> QDialog * {
                 return new WarehouseSingleItemDialog(anchor, catalog());
             }},
            {QStringLiteral("equipmentTypeRequest"), QStringLiteral("LEVEL_2A"),
             [](QWidget *anchor) -> QDialog * {
                 // The count is the constant 3 for each row, not a tally. Only its place in the
                 // layout matters, and a constant keeps the query free of grouping.
                 return new EquipmentTypeRequestDialog(
                     anchor, LocalDatabase::instance().db().query(QStringLiteral(
                                 "SELECT name, 3 AS equipment_count FROM warehouse_catalog_items "
                                 "WHERE type = 'EQUIPMENT' ORDER BY name")));
             }},
            {QStringLiteral("warehouseQuantities"), QStringLiteral("LEVEL_1AA"),
             [db](QWidget *anchor) -> QDialog * {
                 return new WarehouseQuantitiesDialog(
                     anchor,
                     db()->warehouseRequests().getWarehouseRequests(seeded.branchId).value(0));
             }},
            {QStringLiteral("equipmentAssignment"), QStringLiteral("LEVEL_1AA"),
             [units](QWidget *anchor) -> QDialog * {
                 return new EquipmentAssignmentDialog(anchor, longText(90, 93), units(), 2);
             }},
            {QStringLiteral("equipmentReceipt"), QStringLiteral("LEVEL_2A"),
             [](QWidget *anchor) -> QDialog * {
                 // Ten checks of 90 characters make the receipt longer than the smaller windows,
                 // so its scrolling part is measured along with its fixed parts.
                 QStringList checklist;
                 for (int i = 0; i < 10; ++i)
                     checklist.append(longText(90, 110 + i));
                 return new EquipmentReceiptDialog(anchor, receiptRow(), checklist);
             }},
            {QStringLiteral("equipmentReceiptView"), QStringLiteral("LEVEL_2A"),
             [](QWidget *anchor) -> QDialog * {
                 return new EquipmentReceiptViewDialog(anchor, receiptRow());
             }},
            {QStringLiteral("stock"), QStringLiteral("LEVEL_1AA"),
             [](QWidget *anchor) -> QDialog * {
                 return new StockDialog(anchor, longText(100, 120));
             }},
            {QStringLiteral("removeQuantity"), QStringLiteral("LEVEL_1AA"),
             [](QWidget *anchor) -> QDialog * {
                 return new RemoveQuantityDialog(anchor, longText(100, 121), 42);
             }},
            {QStringLiteral("catalogInfo"), QStringLiteral("LEVEL_1AA"),
             [](QWidget *anchor) -> QDialog * {
                 auto *info = new CatalogInfoDialog(
                     anchor, QStringLiteral("CHECK LIST · ") + longText(90, 122),
                     QStringLiteral("checklistViewDialog"));
                 // Ten entries are placed in the dialog's own body layout, plain and wrapped for
                 // the same reasons as the labels of the bottom sheet.
                 for (int i = 0; i < 10; ++i) {
                     auto *entry = new QLabel(longText(95, 123 + i));
                     entry->setTextFormat(Qt::PlainText);
                     entry->setWordWrap(true);
                     info->body()->addWidget(entry);
                 }
                 return info;
             }},
            {QStringLiteral("equipmentTypes"), QStringLiteral("LEVEL_1AA"),
             [](QWidget *anchor) -> QDialog * {
                 return new EquipmentTypesDialog(anchor, seeded.branchId);
             }},
            {QStringLiteral("checklistEditor"), QStringLiteral("LEVEL_1AA"),
             [](QWidget *anchor) -> QDialog * {
                 QStringList entries;
                 for (int i = 0; i < 10; ++i)
                     entries.append(longText(90, 140 + i));
                 return new ChecklistEditorDialog(anchor, entries);
             }},
            {QStringLiteral("detailedItem"), QStringLiteral("LEVEL_1AA"),
             [](QWidget *anchor) -> QDialog * {
                 // An existing unit is passed, the first equipment item by code, together with two
                 // long texts in the final list, so the fields open filled instead of blank.
                 return new DetailedItemDialog(
                     anchor, QStringLiteral("EQUIPMENT"),
                     firstRow(QStringLiteral(
                         "SELECT * FROM warehouse_catalog_items WHERE type = 'EQUIPMENT' "
                         "ORDER BY code LIMIT 1")),
                     {longText(80, 150), longText(80, 151)});
             }},
            {QStringLiteral("warehouseCatalog"), QStringLiteral("LEVEL_1AA"),
             [catalog](QWidget *anchor) -> QDialog * {
                 return new WarehouseCatalogDialog(anchor, catalog().value(0));
             }},
            {QStringLiteral("workDaySchedule"), QStringLiteral("SECTION_ADMIN"),
             [](QWidget *anchor) -> QDialog * {
                 // A Row takes its column names and its values as two parallel lists matched by
                 // position: start 07:00, end 17:00, break 12:00 to 13:00. Reordering one list
                 // without the other would silently swap the times.
                 return new WorkDayScheduleDialog(
                     anchor, Row({QStringLiteral("start_time"), QStringLiteral("end_time"),
                                  QStringLiteral("break_start"), QStringLiteral("break_end")},
                                 {QStringLiteral("07:00"), QStringLiteral("17:00"),
                                  QStringLiteral("12:00"), QStringLiteral("13:00")}));
             }},
            {QStringLiteral("timePicker"), QStringLiteral("SECTION_ADMIN"),
             [](QWidget *anchor) -> QDialog * {
                 return new TimePickerDialog(anchor, longText(90, 160), QTime(7, 30));
             }},
            {QStringLiteral("coveredTask"), QStringLiteral("SECTION_ADMIN"),
             [db](QWidget *anchor) -> QDialog * {
                 return new CoveredTaskDialog(
                     anchor, db()->coveredTasks().getCoveredTaskCatalog(seeded.branchId).value(0),
                     std::nullopt, longText(200, 161));
             }},
            {QStringLiteral("workOrderTasks"), QStringLiteral("SECTION_ADMIN"),
             [db](QWidget *anchor) -> QDialog * {
                 const auto tasks = db()->coveredTasks().getCoveredTaskCatalog(seeded.branchId);
                 // The first task is preselected so that ticked and unticked rows both appear. The
                 // empty check is needed because first() must not be called on an empty list.
                 return new WorkOrderTasksDialog(anchor, tasks,
                                                 tasks.isEmpty() ? QSet<QString>()
                                                                 : QSet<QString>{tasks.first().id});
             }},
            {QStringLiteral("companyForm"), QStringLiteral("SUPER_ADMIN"),
             [db](QWidget *anchor) -> QDialog * {
                 // The dialog is given a pointer, and it stays open long after this lambda has
                 // returned, so the company needs static storage: a local would leave the pointer
                 // dangling. Declaration and assignment are kept apart because a static
                 // initialiser runs once, whereas the assignment rereads the company on each call.
                 static Company company;
                 company = *db()->organization().getCompanyById(seeded.companyId);
                 return new CompanyFormDialog(anchor, &company);
             }},
            {QStringLiteral("extraordinaryProgram"), QStringLiteral("SECTION_ADMIN"),
             [db](QWidget *anchor) -> QDialog * {
                 return new ExtraordinaryProgramDialog(anchor, *db()->currentUser(),
                                                       QDate::currentDate().toString(Qt::ISODate));
             }},
            {QStringLiteral("programAbsence"), QStringLiteral("SECTION_ADMIN"),
             [](QWidget *anchor) -> QDialog * {
                 return new ProgramAbsenceDialog(anchor, longText(95, 170));
             }},
            {QStringLiteral("workOrderImportReview"), QStringLiteral("SECTION_ADMIN"),
             [db, order](QWidget *anchor) -> QDialog * {
                 QList<PdfImportItem> items;
                 for (int i = 0; i < 6; ++i) {
                     PdfImportItem item;
                     item.fileName = longText(80, 180 + i) + QStringLiteral(".pdf");
                     // The remainder picks one of three kinds of row. Items 0 and 3 are drafts
                     // without a match, 1 and 4 are drafts that also carry an existing order, 2
                     // and 5 failed to parse and have an error in place of a draft. Six items
                     // therefore show each kind twice.
                     if (i % 3 == 2) {
                         item.error = longText(200, 190 + i);
                     } else {
                         WorkOrderPdfDraft draft;
                         // Numbered from the index, so the drafts get OT-4000123, OT-4000124,
                         // OT-4000126 and OT-4000127; the gaps at 125 and 128 are the failed
                         // items.
                         draft.officialNumber = QStringLiteral("OT-%1").arg(4000123 + i);
                         draft.title = longText(95, 200 + i);
                         draft.location = longText(90, 210 + i);
                         item.parsed = draft;
                         if (i % 3 == 1)
                             item.existing = db()->workOrders().getWorkOrderById(order);
                     }
                     items.append(item);
                 }
                 return new WorkOrderImportReviewDialog(anchor, items);
             }},
            {QStringLiteral("workTime"), QStringLiteral("LEVEL_2A"),
             [workers](QWidget *anchor) -> QDialog * {
                 // Identity and id are those of a stored worker, so the person can be matched to a
                 // real one, while name and role are replaced by long texts to strain the layout.
                 const WorkerDetails worker = workers().value(0);
                 DailyReportPerson person;
                 person.userId = worker.id;
                 person.name = longText(95, 220);
                 person.identity = worker.identityNumber;
                 person.role = longText(80, 221);
                 person.start = QStringLiteral("07:00");
                 person.end = QStringLiteral("17:00");
                 person.breakMinutes = 60;
                 return new WorkTimeDialog(anchor, person);
             }},
            {QStringLiteral("hseRecord"), QStringLiteral("LEVEL_1B"),
             [](QWidget *anchor) -> QDialog * {
                 return new HseRecordDialog(anchor, QStringLiteral("CHARLAS"), seeded.branchId);
             }},
            {QStringLiteral("vehicleClose"), QStringLiteral("LEVEL_2A"),
             [preoperational](QWidget *anchor) -> QDialog * {
                 return new VehicleCloseDialog(anchor, preoperational());
             }},
            {QStringLiteral("vehiclePreoperationalEditor"), QStringLiteral("LEVEL_2A"),
             [vehicle](QWidget *anchor) -> QDialog * {
                 return new VehiclePreoperationalEditorDialog(anchor, vehicle(), std::nullopt);
             }},
            {QStringLiteral("vehiclePreoperationalView"), QStringLiteral("LEVEL_1B"),
             [preoperational](QWidget *anchor) -> QDialog * {
                 return new VehiclePreoperationalViewDialog(anchor, preoperational());
             }},
        };
    }

    // A receipt of an equipment unit with long names, as the equipment area lists it.
    static Row receiptRow()
    {
        // Names and values are parallel lists of six, matched by position. No receipt is stored:
        // the row is composed here and used by both the receiving dialog and the read-only one, so
        // the two are measured on identical content.
        return Row({QStringLiteral("id"), QStringLiteral("status"),
                    QStringLiteral("equipment_code"), QStringLiteral("equipment_name"),
                    QStringLiteral("requested_type"), QStringLiteral("notes")},
                   {QStringLiteral("receipt-1"), QStringLiteral("PENDING"), QStringLiteral("E0003"),
                    longText(95, 230), longText(80, 231), longText(300, 232)});
    }

    // Answers the crew-change request with long names and reason.
    struct LongRequestSource : EmptyOperationNotificationsSource
    {
        // The argument is left unnamed because it does not matter: one pending request comes back
        // whatever is asked for. Its id has to equal the one given to the approval dialog, or the
        // dialog would not find its request in the answer.
        QList<QVariantMap> getCrewChangeRequests(const QString &) override
        {
            return {{{QStringLiteral("id"), m_requestId},
                     {QStringLiteral("status"), QStringLiteral("PENDING")},
                     {QStringLiteral("current_name"), longText(95, 240)},
                     {QStringLiteral("proposed_name"), longText(95, 241)},
                     {QStringLiteral("requester_name"), longText(95, 242)},
                     {QStringLiteral("reason"), longText(600, 243)}}};
        }
    };
    // Shared by the approval dialog, LongRequestSource and the row the dialog test inserts. It is
    // static because the nested struct has no fixture object to read it from, and inline so that
    // it can be initialised within the class.
    static inline const QString m_requestId = QStringLiteral("crew-change-1");

    // The sync settings page's server and client, never started here.
    FakeSyncClient m_syncClient;
    // Declared before the service on purpose to keep: members are destroyed in reverse order, so
    // even without TearDown the service would go before the server it refers to.
    std::unique_ptr<LocalSyncServer> m_server;
    std::unique_ptr<PersistentServerService> m_serverService;
};

TEST_F(GeometryReachedTest, PagesATapOpensReadWholeAtEverySize)
{
    for (const Reached &page : reachedPages()) {
        // Comes before the walk because the creators need the user, and some of the store's
        // answers depend on who asks.
        const AppUser user = shellUser(page.who);
        // The lambda captures page and user by reference, which holds because walkPage has
        // finished with it before the loop moves on to the next entry.
        const QStringList found = walkPage(page.name, [&] { return page.create(user); });
        // EXPECT and not ASSERT, so a page with faults does not stop the remaining pages from
        // being walked. The message lists one fault per line.
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(GeometryReachedTest, DialogsReadWholeAtEverySize)
{
    // Stores a crew-change request under the same id that LongRequestSource answers with, tied to
    // a seeded order and requester. Its reason is a mere 'X': the long texts come from the source,
    // not from this row. It is inserted once, ahead of the loop, since a second insert would reuse
    // the id.
    sql().execute(
        QStringLiteral("INSERT INTO crew_change_requests (id, work_order_id, requested_by, reason, "
                       "created_at, updated_at) VALUES (?, ?, ?, 'X', '2026-01-01', '2026-01-01')"),
        {m_requestId, seeded.workOrderIds.value(0), seeded.sectionAdminId});
    for (const Shown &dialog : shownDialogs()) {
        // Called for signing in; the returned user is not needed, as the creators ask the store
        // for currentUser() where they want it. It must stay ahead of walkDialog for that reason.
        shellUser(dialog.who);
        const QStringList found = walkDialog(dialog.name, dialog.create);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace

namespace {

// The visible dialog of that name under `root` (one closed before may linger
// hidden until it is deleted).
QDialog *shownDialog(QWidget *root, const QString &name)
{
    // The search goes through the whole tree below root. isVisible() is also false when an
    // ancestor is hidden, so the root has to be on screen already, and a null return can mean
    // hidden as well as absent; callers check for it.
    for (QDialog *dialog : root->findChildren<QDialog *>(name)) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Adds nothing to the base fixture; it gives the test below a suite name of its own, separate from
// the walks above.
class GeometryAdministratorFormTest : public GeometryFixture
{};

// CREAR ADMINISTRADOR with the branch of the long name chosen, at every size:
// the branch choice it opens reads whole, and once chosen the picker shows
// the name within the card, every field with it.
TEST_F(GeometryAdministratorFormTest, ALongBranchChosenStaysInsideTheCard)
{
    shellUser(QStringLiteral("SUPER_ADMIN"));
    m_stack = new NavigationStack;
    // The stack starts at the first size and the page is pushed before it is shown, so the first
    // layout happens with its content in place. One stack and one page serve all sizes; the form
    // and the choice are opened anew for each.
    m_stack->resize(kSizes.first());
    m_stack->push(new CompanyManagementPage(seeded.companyId));
    m_stack->show();
    QStringList found;
    for (const QSize size : kSizes) {
        m_stack->resize(size);
        // Each settle() lets the events of the step before it run. The lookups that follow depend
        // on it: a dialog still waiting to be shown would not count as visible and shownDialog
        // would return null.
        settle();
        auto *create = m_stack->findChild<QAbstractButton *>(QStringLiteral("createAdminButton"));
        // ASSERT leaves the test at once, which is wanted here: the next line uses the pointer,
        // and no later step makes sense without it.
        ASSERT_NE(create, nullptr);
        create->click();
        settle();
        QDialog *form = shownDialog(m_stack, QStringLiteral("adminDialog"));
        ASSERT_NE(form, nullptr);
        auto *picker = form->findChild<QAbstractButton *>(QStringLiteral("branchPickerField"));
        ASSERT_NE(picker, nullptr);
        picker->click();
        settle();
        // Searched from the stack and not from the form, so it is found wherever below the stack
        // it is parented. The form stays open behind it, which keeps picker usable after the
        // choice has closed.
        QDialog *choice = shownDialog(m_stack, QStringLiteral("branchSelectionDialog"));
        ASSERT_NE(choice, nullptr);
        // Clicks each check in the dialog without looking at its branch, so the test does not
        // depend on the order or the number of seeded branches.
        for (QAbstractButton *check : choice->findChildren<QAbstractButton *>(QStringLiteral("branchCheck")))
            check->click();
        // Measured after the clicks and before accepting, so the choice is judged in its selected
        // state; once accepted it is no longer on screen.
        found += geometryCheck::faultsOverTabs(choice, QStringLiteral("branchSelection"), size);
        choice->findChild<QAbstractButton *>(QStringLiteral("dialogAccept"))->click();
        settle();
        // Shows that the choice reached the picker before the form is measured. Only the start of
        // the text is compared, which leaves room for a shortened end. A property that is not set
        // converts to an empty string and fails the check.
        EXPECT_TRUE(picker->property("shownText").toString().startsWith(QStringLiteral("SECCIONAL ")));
        found += geometryCheck::faultsOverTabs(form, QStringLiteral("adminDialog"), size);
        // Cancelling closes the form without submitting it, so the next size starts from the page
        // again with a fresh form. The closed one may still exist then, which is why dialogs are
        // looked up by visibility.
        form->findChild<QAbstractButton *>(QStringLiteral("dialogCancel"))->click();
        settle();
    }
    // Checked once after the loop, so the message holds the faults of all sizes, for the choice
    // and the form alike.
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

} // namespace

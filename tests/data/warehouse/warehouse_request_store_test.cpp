/*
 * Checks the rules for changing warehouse requests: who may create, edit, submit, dispatch,
 * return, close or delete them, and what each step writes. A typical test signs in a user, calls
 * the request store, then reads the rows, the audit trail, the sync queue or the available stock.
 * A request starts as DRAFT or REQUESTED, moves to PARTIAL or COMPLETED as goods go out, and is
 * CLOSED by its requester; a total return passes through RETURN_DELETE_PENDING. Refusal tests take
 * a snapshot before the call and compare it afterwards. Rights depend on the signed-in user, so
 * the order of signIn() calls matters.
 */
#include "data/warehouse/warehouse_equipment_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "warehouse_fixture.h"

#include <QDateTime>

#include <cmath>
#include <limits>

namespace {

// Three coordinate pairs in nested arrays. Dispatch and closing accept this text, while both
// refuse an empty array.
const QString kSignature = QStringLiteral("[[[0.1,0.1],[0.5,0.5],[0.9,0.2]]]");
// Drafts and direct requests refuse with this same text, so both tests share it.
const QString kNoCreateRight =
    QStringLiteral("NO TIENES PERMISO PARA CREAR PEDIDOS DE ALMACÉN EN ESTA OT.");
const QString kClosed = QStringLiteral("LA REMISIÓN YA ESTÁ CERRADA.");

// A branch with a work order led by "lider" (with "peon" in its primary crew),
// a warehouse keeper who dispatches and receives returns, and a few items.
class WarehouseRequestStoreTest : public WarehouseTest
{
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        // The leader and the crew member hold no permission ids, so whatever they may do comes
        // from their place in the crew.
        addUser(QStringLiteral("lider"), QStringLiteral("WORKER"), branchId);
        addUser(QStringLiteral("peon"), QStringLiteral("WORKER"), branchId);
        // May create direct requests through this permission, but is still refused a remission
        // draft, which goes by leadership or delegation.
        addUser(QStringLiteral("jefe"), QStringLiteral("WORKER"), branchId,
                {QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER")});
        addUser(QStringLiteral("bodega"), QStringLiteral("WORKER"), branchId,
                {QStringLiteral("ALMACEN.DESPACHOS.CREATE"),
                 QStringLiteral("ALMACEN.DEVOLUCIONES.CREATE")});
        // This user and the next hold one side of the warehouse work each, which shows that
        // dispatching does not grant returning, nor the reverse. The second one has the EDIT right
        // rather than CREATE, and that is enough for returns.
        addUser(QStringLiteral("despacho"), QStringLiteral("WORKER"), branchId,
                {QStringLiteral("ALMACEN.DESPACHOS.CREATE")});
        addUser(QStringLiteral("devolucion"), QStringLiteral("WORKER"), branchId,
                {QStringLiteral("ALMACEN.DEVOLUCIONES.EDIT")});
        // An administrator without any permission ids, used to show that the role does not stand
        // in for the branch's warehouse.
        addUser(QStringLiteral("admin"), QStringLiteral("SECTION_ADMIN"), branchId);
        // Has the right permissions in the wrong branch, so a refusal can come from the branch
        // alone.
        addUser(QStringLiteral("lejos"), QStringLiteral("WORKER"), otherBranchId,
                {QStringLiteral("ALMACEN.DESPACHOS.CREATE"),
                 QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER")});
        order = addWorkOrder(branchId, QStringLiteral("INT-1"), QStringLiteral("77"));
        // Blanks and lower case are deliberate: a draft must store the title as "PODA NORTE" in
        // its activity name.
        sql().execute(QStringLiteral("UPDATE work_orders SET title = ' poda norte ' WHERE id = ?"),
                      {order});
        addMember(order, QStringLiteral("lider"), true);
        addMember(order, QStringLiteral("peon"), false);
        // The stock is 10 cement, 4 sand, 2 drills and 1 truck. The availability checks calculate
        // from these numbers, so changing one means recalculating them.
        cement = addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"),
                         QStringLiteral("M-0001"), 10);
        sand = addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("ARENA"),
                       QStringLiteral("M-0002"), 4);
        drill = addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("TALADRO"),
                        QStringLiteral("H-0001"), 2);
        truck = addItem(branchId, QStringLiteral("VEHICLE"), QStringLiteral("NPR"),
                        QStringLiteral("XYZ987"), 1);
    }

    WarehouseRequestStore requests() { return store().warehouseRequests(); }

    // A REQUESTED remission of the leader with the given lines (item, quantity).
    QString requested(const QList<std::pair<QString, double>> &lines)
    {
        // The leader stays signed in after this helper returns. A caller that acts as somebody
        // else must sign in after calling it, not before.
        signIn(QStringLiteral("lider"));
        QList<WarehouseOrderLine> given;
        for (const auto &[item, quantity] : lines)
            given.append({item, quantity, QString()});
        // Goes through the store rather than a direct insert, so the request takes the real path
        // from DRAFT to REQUESTED and already has audit and queue entries when the test begins.
        const QString id = requests().createWarehouseRemissionDraft(branchId, given, order);
        requests().submitWarehouseRemission(id);
        return id;
    }

    // Ordering by rowid gives the lines in the order they were inserted, so index 0 is the first
    // line a test passed in. Deleted lines are left out, which shifts the indexes after an edit.
    QStringList lineIds(const QString &requestId)
    {
        return store().stringColumn(
            QStringLiteral("SELECT id FROM warehouse_request_items WHERE request_id = ? "
                           "AND deleted_at IS NULL ORDER BY rowid"),
            {requestId}, QStringLiteral("id"));
    }
    // Deleted requests are returned too, which the total return test needs to see the deletion
    // stamp.
    Row requestRow(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM warehouse_requests WHERE id = ?"), {id});
    }
    Row lineRow(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM warehouse_request_items WHERE id = ?"),
                              {id});
    }
    // The numbers are running totals per line, not increments: 3 followed by 5 sends out two more.
    // The helper leaves the warehouse keeper signed in, and its photo path has blanks around it so
    // that trimming is tested.
    void dispatch(const QString &requestId, const QHash<QString, double> &totals,
                  const QString &signature = kSignature)
    {
        signIn(QStringLiteral("bodega"));
        requests().recordWarehouseQuantities(requestId, totals, signature,
                                             QStringLiteral(" /f/entrega.jpg "));
    }
    // 0 <= returned <= dispatched <= requested on every line.
    void expectQuantitiesInOrder()
    {
        // Looks at the lines of the whole table, so a call that disturbed another request would
        // fail here as well.
        for (const Row &line : sql().query(QStringLiteral("SELECT * FROM warehouse_request_items"))) {
            const double quantity = line.value(QStringLiteral("quantity")).toDouble();
            const double dispatched = line.value(QStringLiteral("dispatched_quantity")).toDouble();
            const double returned = line.value(QStringLiteral("returned_quantity")).toDouble();
            EXPECT_LE(0, returned);
            EXPECT_LE(returned, dispatched);
            EXPECT_LE(dispatched, quantity);
        }
    }
    // Reads the figure that the inventory list shows, which takes account of goods out on
    // requests: 10 in stock with 4 out gives 6.
    double available(const QString &itemId)
    {
        return rowOf(catalog().getWarehouseInventoryRows(branchId), itemId)
            .value(QStringLiteral("available_quantity"))
            .toDouble();
    }

    QString order, cement, sand, drill, truck;
};

// --- Creating ---------------------------------------------------------------------

TEST_F(WarehouseRequestStoreTest, TheLeaderDraftsARemissionOfTheValidLines)
{
    signIn(QStringLiteral("lider"));
    // Of the five lines given, three are dropped: a blank item id, a quantity of 0 and a NaN. The
    // two cement lines are kept apart rather than merged, so two lines are expected.
    const QString id = requests().createWarehouseRemissionDraft(
        branchId,
        {{cement, 2, QStringLiteral(" urgente ")}, {QStringLiteral("  "), 3, {}}, {sand, 0, {}},
         {sand, std::nan(""), {}}, {cement, 1, {}}},
        order);
    const Row request = requestRow(id);
    EXPECT_EQ(request.text(QStringLiteral("status")), QStringLiteral("DRAFT"));
    EXPECT_EQ(request.text(QStringLiteral("requested_by")), QStringLiteral("lider"));
    EXPECT_EQ(request.text(QStringLiteral("activity_name")), QStringLiteral("PODA NORTE"));
    // The expected date is the local one, not UTC, so near midnight it can differ from the day in
    // a UTC stamp.
    EXPECT_EQ(request.text(QStringLiteral("request_date")),
              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_EQ(request.text(QStringLiteral("request_time")).size(), 5);
    EXPECT_TRUE(request.isNull(QStringLiteral("notes")));
    const QStringList lines = lineIds(id);
    ASSERT_EQ(lines.size(), 2);
    const Row first = lineRow(lines[0]);
    EXPECT_EQ(first.text(QStringLiteral("item_name")), QStringLiteral("CEMENTO"));
    EXPECT_EQ(first.text(QStringLiteral("item_type")), QStringLiteral("SUPPLY"));
    // A line's note is trimmed but keeps its case, unlike the activity name.
    EXPECT_EQ(first.text(QStringLiteral("notes")), QStringLiteral("urgente"));
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("CREÓ BORRADOR DE REMISIÓN DE MATERIALES CON 2 ELEMENTO(S)."));
    // Creating the draft queues a single entry under the request's id, with none added for its
    // lines.
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("WAREHOUSE_REQUEST CREATE")});
}

TEST_F(WarehouseRequestStoreTest, DraftRefusalsWriteNothing)
{
    const QString gone = addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("X"));
    setItem(gone, QStringLiteral("deleted_at"), LocalDatabase::now());
    // The leader leads this order too, so its deletion is the one reason left for the refusal.
    const QString deletedOrder = addWorkOrder(branchId, QStringLiteral("INT-2"));
    addMember(deletedOrder, QStringLiteral("lider"), true);
    sql().execute(QStringLiteral("UPDATE work_orders SET deleted_at = ? WHERE id = ?"),
                  {LocalDatabase::now(), deletedOrder});
    // The argument flag says which kind of failure is expected: bad input when true, a broken rule
    // when false. The two are caught by different helpers, so a right message thrown as the wrong
    // kind still fails.
    struct Case
    {
        const char *user;
        QList<WarehouseOrderLine> lines;
        QString workOrder;
        bool argument;
        QString message;
    };
    // An empty list and a list whose lines are all dropped give different messages. In the last
    // case one valid cement line does not rescue the draft: the deleted item refuses it as a
    // whole.
    const QList<Case> cases = {
        {"lider", {}, order, true, QStringLiteral("AGREGA AL MENOS UN MATERIAL AL PEDIDO.")},
        {"peon", {{cement, 1, {}}}, order, false, kNoCreateRight},
        {"jefe", {{cement, 1, {}}}, order, false, kNoCreateRight},
        {"lejos", {{cement, 1, {}}}, order, false, kNoCreateRight},
        {"lider", {{cement, 1, {}}}, deletedOrder, false,
         QStringLiteral("TODO PEDIDO DE ALMACÉN DEBE ESTAR ASOCIADO A UNA OT VÁLIDA.")},
        {"lider", {{cement, 0, {}}, {QString(), 2, {}}}, order, true,
         QStringLiteral("EL PEDIDO NO CONTIENE CANTIDADES VÁLIDAS.")},
        {"lider", {{cement, 1, {}}, {gone, 1, {}}}, order, false,
         QStringLiteral("UNO DE LOS MATERIALES YA NO ESTÁ REGISTRADO EN ALMACÉN.")},
    };
    for (const Case &c : cases) {
        signIn(QString::fromUtf8(c.user));
        // Taken after signing in, so the comparison covers the refused call and nothing else.
        const QString before = warehouseSnapshot();
        auto act = [&] { requests().createWarehouseRemissionDraft(branchId, c.lines, c.workOrder); };
        EXPECT_EQ(c.argument ? argumentFailure(act) : ruleFailure(act), c.message) << c.user;
        EXPECT_EQ(warehouseSnapshot(), before) << c.user;
    }
}

TEST_F(WarehouseRequestStoreTest, DirectRequestsNeedTheOrderRightLeadershipOrADelegation)
{
    addUser(QStringLiteral("delegado"), QStringLiteral("WORKER"), branchId);
    addUser(QStringLiteral("vencido"), QStringLiteral("WORKER"), branchId);
    addUser(QStringLiteral("inactivo"), QStringLiteral("WORKER"), branchId,
            {QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER")});
    // signIn() copies no active flag into the session, so the refusal of this user, who does hold
    // the permission, has to come from the users row.
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = 'inactivo'"));
    // A null end leaves the delegation open, so "delegado" may create requests; an end in 2020 has
    // passed, so "vencido" may not, although both rows are otherwise alike.
    for (const auto &[user, until] :
         {std::pair{"delegado", QVariant()}, std::pair{"vencido", QVariant("2020-01-01T00:00:00Z")}})
        sql().execute(QStringLiteral("INSERT INTO crew_delegations (id, work_order_id, "
                                     "delegated_user_id, permission_code, effective_from, "
                                     "effective_until, created_at, created_by) VALUES (?, ?, ?, "
                                     "'WAREHOUSE_REQUEST', '2020-01-01', ?, '2020-01-01', 'seed')"),
                      {LocalDatabase::newId(), order, QString::fromUtf8(user), until});
    struct Case
    {
        const char *user;
        bool allowed;
    };
    for (const Case &c : {Case{"jefe", true}, Case{"lider", true}, Case{"delegado", true},
                          Case{"vencido", false}, Case{"peon", false}, Case{"lejos", false},
                          Case{"inactivo", false}}) {
        signIn(QString::fromUtf8(c.user));
        // This check answers for leadership and delegation alone. It is false for "jefe", whose
        // permission still lets the creation below go through, so false here does not mean that
        // every kind of request is refused.
        EXPECT_EQ(requests().canCreateWarehouseRequestForOrder(order, QString::fromUtf8(c.user)),
                  QString::fromUtf8(c.user) == QLatin1String("lider") ||
                      QString::fromUtf8(c.user) == QLatin1String("delegado"))
            << c.user;
        const QString before = warehouseSnapshot();
        const QString failure = ruleFailure([&] {
            requests().createWarehouseRequest(branchId, {{drill, 1, {}}}, QStringLiteral(" nota "),
                                              order);
        });
        // An empty failure text stands for a call that went through, which is why allowed users
        // are compared with an empty string.
        EXPECT_EQ(failure, c.allowed ? QString() : kNoCreateRight) << c.user;
        if (!c.allowed)
            EXPECT_EQ(warehouseSnapshot(), before) << c.user;
    }
    signIn(QStringLiteral("jefe"));
    EXPECT_EQ(argumentFailure([&] {
                  requests().createWarehouseRequest(branchId, {{drill, 0, {}}}, {}, order);
              }),
              QStringLiteral("El pedido no contiene cantidades válidas."));
    // Repeated items are accepted here and stay as two lines, whereas an edit refuses them.
    const QString id = requests().createWarehouseRequest(branchId, {{drill, 1, {}}, {drill, 1, {}}},
                                                         QStringLiteral(" nota "), order);
    // A direct request skips DRAFT and is ready for the warehouse at once.
    EXPECT_EQ(requestRow(id).text(QStringLiteral("status")), QStringLiteral("REQUESTED"));
    EXPECT_EQ(requestRow(id).text(QStringLiteral("notes")), QStringLiteral("nota"));
    EXPECT_EQ(lineIds(id).size(), 2);
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("Creó un pedido de Almacén con 2 elemento(s)."));
}

// --- Editing, submitting, annotating ----------------------------------------------

TEST_F(WarehouseRequestStoreTest, AnEditRewritesTheLinesUnderANewRevision)
{
    signIn(QStringLiteral("lider"));
    const QString id = requests().createWarehouseRemissionDraft(
        branchId, {{cement, 2, {}}, {sand, 1, {}}, {cement, 3, {}}}, order);
    const QStringList before = lineIds(id);
    // The updated_at read just before the call acts as a token: the edit goes through only if the
    // request has not changed since. It has to be read again for each edit, because the edit
    // itself moves it.
    requests().editWarehouseOrder(requestRow(id).text(QStringLiteral("updated_at")),
                                  {{cement, 5, QStringLiteral(" x ")}, {drill, 1, {}}},
                                  QStringLiteral(" notas "), id);
    QStringList after = lineIds(id);
    ASSERT_EQ(after.size(), 2);
    // The first cement line keeps its id and takes quantity 5. The sand line and the second cement
    // line are soft-deleted, and the drill gets a new line, which leaves two live ones.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_DOUBLE_EQ(lineRow(before[0]).value(QStringLiteral("quantity")).toDouble(), 5);
    EXPECT_FALSE(lineRow(before[1]).isNull(QStringLiteral("deleted_at")));
    EXPECT_FALSE(lineRow(before[2]).isNull(QStringLiteral("deleted_at")));
    EXPECT_EQ(requestRow(id).integer(QStringLiteral("edit_revision")), 1);
    EXPECT_EQ(requestRow(id).text(QStringLiteral("notes")), QStringLiteral("notas"));

    // Sand comes back under a new line; both edits stamp every live line.
    requests().editWarehouseOrder(requestRow(id).text(QStringLiteral("updated_at")),
                                  {{cement, 5, {}}, {drill, 1, {}}, {sand, 2, {}}}, {}, id);
    after = lineIds(id);
    ASSERT_EQ(after.size(), 3);
    // The deleted sand line is not revived; the item returns under an id that was not there
    // before.
    EXPECT_FALSE(before.contains(after[2]));
    EXPECT_EQ(requestRow(id).integer(QStringLiteral("edit_revision")), 2);
    // Lines whose quantity did not change carry the new revision as well, so the live lines share
    // the request's number.
    for (const QString &line : after)
        EXPECT_EQ(lineRow(line).integer(QStringLiteral("edit_revision")), 2);
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("EDITÓ UN PEDIDO ANTES DE SU PRIMER DESPACHO."));

    struct Case
    {
        QString updatedAt;
        QList<WarehouseOrderLine> lines;
        bool argument;
        QString message;
    };
    // Read once for the cases below. The refusals write nothing, so it stays current, and the
    // first case alone passes a stale value.
    const QString current = requestRow(id).text(QStringLiteral("updated_at"));
    // The last case names a vehicle that exists in the catalog and is not deleted, yet it is
    // refused like an unregistered article. In the third case both quantities are valid and the
    // repeated item is the fault.
    const QList<Case> cases = {
        {QStringLiteral("2020-01-01"), {{cement, 1, {}}}, false,
         QStringLiteral("EL PEDIDO CAMBIÓ. ACTUALIZA ANTES DE EDITAR.")},
        {current, {}, true, QStringLiteral("AGREGA AL MENOS UN ELEMENTO AL PEDIDO.")},
        {current, {{cement, 1, {}}, {cement, 2, {}}}, true,
         QStringLiteral("REVISA LAS CANTIDADES Y LOS ARTÍCULOS REPETIDOS.")},
        {current, {{cement, 0, {}}}, true,
         QStringLiteral("REVISA LAS CANTIDADES Y LOS ARTÍCULOS REPETIDOS.")},
        {current, {{cement, 1, {}}, {truck, 1, {}}}, false,
         QStringLiteral("UNO DE LOS ARTÍCULOS YA NO ESTÁ REGISTRADO.")},
    };
    for (const Case &c : cases) {
        const QString snapshot = warehouseSnapshot();
        auto act = [&] { requests().editWarehouseOrder(c.updatedAt, c.lines, {}, id); };
        EXPECT_EQ(c.argument ? argumentFailure(act) : ruleFailure(act), c.message);
        EXPECT_EQ(warehouseSnapshot(), snapshot);
    }
}

TEST_F(WarehouseRequestStoreTest, NobodyEditsOnceSomethingIsDispatchedNorARequestByType)
{
    // Neither leads the crew nor made the request, so being able to edit comes from this
    // permission.
    addUser(QStringLiteral("editor"), QStringLiteral("WORKER"), branchId,
            {QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.EDIT_ORDER")});
    const QString id = requested({{cement, 5}});
    signIn(QStringLiteral("editor"));
    EXPECT_TRUE(requests().canEditWarehouseOrder(id));
    signIn(QStringLiteral("peon"));
    EXPECT_FALSE(requests().canEditWarehouseOrder(id));
    // One unit of five is enough to end editing. dispatch() also changes the signed-in user, so
    // the loop below signs in again.
    dispatch(id, {{lineIds(id)[0], 1}});
    // Both ways to the edit right, permission and leadership, are cut off by the dispatch.
    for (const char *user : {"editor", "lider"}) {
        signIn(QString::fromUtf8(user));
        EXPECT_FALSE(requests().canEditWarehouseOrder(id)) << user;
        EXPECT_EQ(ruleFailure([&] {
                      requests().editWarehouseOrder(requestRow(id).text(QStringLiteral("updated_at")),
                                                    {{cement, 5, {}}}, {}, id);
                  }),
                  QStringLiteral("EL PEDIDO YA FUE DESPACHADO O NO TIENES PERMISO PARA EDITARLO."));
    }

    // Nothing has been dispatched here, so it is the line by equipment type, which has no catalog
    // item, or the review status it brings, that keeps the editor out.
    const QString byType = addRequest(branchId, QStringLiteral("lider"), QStringLiteral("IN_REVIEW"), order);
    addLine(byType, QString(), 2, 0, 0, false, QStringLiteral("EQUIPMENT_TYPE"), QStringLiteral("GENERADOR"));
    signIn(QStringLiteral("editor"));
    EXPECT_FALSE(requests().canEditWarehouseOrder(byType));
}

TEST_F(WarehouseRequestStoreTest, SubmittingAndAnnotatingFollowTheRequesterSide)
{
    signIn(QStringLiteral("lider"));
    const QString id = requests().createWarehouseRemissionDraft(branchId, {{cement, 2, {}}}, order);
    // An unknown id gets the same refusal as a request the user may not send, so the message does
    // not tell the two apart.
    EXPECT_EQ(ruleFailure([&] { requests().submitWarehouseRemission(QStringLiteral("nope")); }),
              QStringLiteral("NO TIENES PERMISO PARA ENVIAR ESTE PEDIDO."));
    signIn(QStringLiteral("peon"));
    EXPECT_EQ(ruleFailure([&] { requests().submitWarehouseRemission(id); }),
              QStringLiteral("NO TIENES PERMISO PARA ENVIAR ESTE PEDIDO."));
    signIn(QStringLiteral("lider"));
    // A request counts as empty when no live line is left. The stamp 'x' is not a date, since
    // being non-null is what matters, and the lines are restored straight afterwards.
    sql().execute(QStringLiteral("UPDATE warehouse_request_items SET deleted_at = 'x' WHERE request_id = ?"),
                  {id});
    EXPECT_EQ(ruleFailure([&] { requests().submitWarehouseRemission(id); }),
              QStringLiteral("AGREGA AL MENOS UN MATERIAL ANTES DE ENVIAR."));
    sql().execute(QStringLiteral("UPDATE warehouse_request_items SET deleted_at = NULL WHERE request_id = ?"),
                  {id});
    requests().submitWarehouseRemission(id);
    EXPECT_EQ(requestRow(id).text(QStringLiteral("status")), QStringLiteral("REQUESTED"));
    EXPECT_FALSE(requestRow(id).isNull(QStringLiteral("submitted_at")));
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("ENVIÓ LA REMISIÓN DE MATERIALES A ALMACÉN."));
    // Submitting is a one-time step from DRAFT; repeating it is refused rather than ignored.
    EXPECT_EQ(ruleFailure([&] { requests().submitWarehouseRemission(id); }),
              QStringLiteral("ESTE PEDIDO YA FUE ENVIADO A ALMACÉN."));

    const qint64 audits = auditFor(id).size();
    // A blank observation is stored as NULL. The change goes to the sync queue but adds no audit
    // entry, so the audit count stays the same.
    requests().updateWarehouseRemissionObservation(id, QStringLiteral("  "));
    EXPECT_TRUE(requestRow(id).isNull(QStringLiteral("notes")));
    EXPECT_EQ(auditFor(id).size(), audits);
    EXPECT_EQ(queueFor(id).last(), QStringLiteral("WAREHOUSE_REQUEST UPDATE"));
    sql().execute(QStringLiteral("UPDATE warehouse_requests SET status = 'CLOSED' WHERE id = ?"), {id});
    EXPECT_EQ(ruleFailure([&] { requests().updateWarehouseRemissionObservation(id, QStringLiteral("x")); }),
              QStringLiteral("UNA REMISIÓN CERRADA O CANCELADA NO SE PUEDE MODIFICAR."));

    // The requester side: active, of the request's branch, requester or leader.
    signIn(QStringLiteral("lider"));
    // The request is CLOSED by now and this still holds: the check is about who the user is, while
    // the status is tested by the operations themselves.
    EXPECT_TRUE(requests().canManageWarehouseRemission(id));
    // There is no new sign-in after this change, so the answer has to come from the current users
    // row rather than from the session.
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = 'lider'"));
    EXPECT_FALSE(requests().canManageWarehouseRemission(id));
    sql().execute(QStringLiteral("UPDATE users SET is_active = 1, branch_id = ? WHERE id = 'lider'"),
                  {otherBranchId});
    // The session carries its own branch id, so the user signs in again to take on the new branch
    // before the check.
    signIn(QStringLiteral("lider"));
    EXPECT_FALSE(requests().canManageWarehouseRemission(id));
}

// --- Dispatch and returns ---------------------------------------------------------

TEST_F(WarehouseRequestStoreTest, DispatchesMoveTheStatusAndTheStock)
{
    // Stock starts at 10 cement. Sending 3 of the 5 requested leaves 7 available, and since 3 is
    // less than 5 the status becomes PARTIAL.
    const QString id = requested({{cement, 5}});
    const QString line = lineIds(id)[0];
    dispatch(id, {{line, 3}});
    Row request = requestRow(id);
    EXPECT_EQ(request.text(QStringLiteral("status")), QStringLiteral("PARTIAL"));
    EXPECT_EQ(request.text(QStringLiteral("dispatched_by")), QStringLiteral("bodega"));
    EXPECT_EQ(request.text(QStringLiteral("dispatcher_signature_json")), kSignature);
    EXPECT_EQ(request.text(QStringLiteral("delivery_evidence_path")), QStringLiteral("/f/entrega.jpg"));
    EXPECT_DOUBLE_EQ(available(cement), 7);
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("REGISTRÓ DESPACHO DE 1 ELEMENTO(S). CANTIDADES: 3."));
    // Short of 5 by 0.00000001, which counts as complete. The later 4.9999 is short by 0.0001 and
    // stays PARTIAL, so the tolerance lies between the two.
    dispatch(id, {{line, 4.99999999}});
    EXPECT_EQ(requestRow(id).text(QStringLiteral("status")), QStringLiteral("COMPLETED"));
    expectQuantitiesInOrder();

    // Returns leave the status and give the stock back.
    signIn(QStringLiteral("bodega"));
    // A return is also a running total and needs neither signature nor photo. With 5 out and 2
    // back, 10 - 5 + 2 gives 7 available.
    requests().recordWarehouseQuantities(id, {{line, 2}}, {}, {}, true);
    EXPECT_EQ(requestRow(id).text(QStringLiteral("status")), QStringLiteral("COMPLETED"));
    // The dispatch of 4.99999999 was stored rounded: 5 out, 2 back.
    EXPECT_DOUBLE_EQ(available(cement), 7);
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("RECIBIÓ DEVOLUCIÓN DE 1 ELEMENTO(S). CANTIDADES: 2."));
    expectQuantitiesInOrder();

    const QString other = requested({{cement, 5}});
    dispatch(other, {{lineIds(other)[0], 4.9999}});
    EXPECT_EQ(requestRow(other).text(QStringLiteral("status")), QStringLiteral("PARTIAL"));
}

TEST_F(WarehouseRequestStoreTest, QuantityRefusalsNameTheRangeAndWriteNothing)
{
    const QString id = requested({{cement, 5}, {sand, 3}});
    const QStringList lines = lineIds(id);
    // With 3 of 5 cement out, a later dispatch total may range from 3 to 5 and a return total from
    // 0 to 3. The messages below quote those bounds.
    dispatch(id, {{lines[0], 3}});
    const QString byType = addRequest(branchId, QStringLiteral("lider"), QStringLiteral("REQUESTED"), order);
    const QString typeLine = addLine(byType, QString(), 2, 0, 0, false,
                                     QStringLiteral("EQUIPMENT_TYPE"), QStringLiteral("GENERADOR"));
    // A line of another request, to show that a valid line id is not enough. The helper signs in
    // the leader, which is why the loop signs in the keeper again.
    const QString foreign = lineIds(requested({{drill, 1}}))[0];
    const double nan = std::nan("");
    struct Case
    {
        const char *name;
        QString request;
        QHash<QString, double> totals;
        bool returning;
        QString signature;
        bool argument;
        QString message;
    };
    // NaN compares false with everything, so a test written as "below minimum or above maximum"
    // would let it through; it must be refused like a number out of range. In "return above", 3.5
    // is within the 5 requested but over the 3 dispatched, and the latter is the limit.
    const QList<Case> cases = {
        {"lower", id, {{lines[0], 2}}, false, kSignature, true,
         QStringLiteral("CEMENTO: INDICA UN TOTAL ENTRE 3 Y 5.")},
        {"above", id, {{lines[1], 3.5}}, false, kSignature, true,
         QStringLiteral("ARENA: INDICA UN TOTAL ENTRE 0 Y 3.")},
        {"nan", id, {{lines[1], nan}}, false, kSignature, true,
         QStringLiteral("ARENA: INDICA UN TOTAL ENTRE 0 Y 3.")},
        {"return above", id, {{lines[0], 3.5}}, true, {}, true,
         QStringLiteral("CEMENTO: INDICA UN TOTAL ENTRE 0 Y 3.")},
        {"foreign line", id, {{foreign, 1}}, false, kSignature, true,
         QStringLiteral("EL ELEMENTO NO PERTENECE AL PEDIDO.")},
        {"type line", byType, {{typeLine, 1}}, false, kSignature, false,
         QStringLiteral("EL ELEMENTO NO TIENE UN ARTÍCULO DE CATÁLOGO ASOCIADO.")},
        {"bad signature", id, {{lines[1], 1}}, false, QStringLiteral("[]"), false,
         QStringLiteral("LA FIRMA DE DESPACHO NO ES VÁLIDA.")},
    };
    for (const Case &c : cases) {
        signIn(QStringLiteral("bodega"));
        const QString before = warehouseSnapshot();
        auto act = [&] {
            requests().recordWarehouseQuantities(c.request, c.totals, c.signature, {}, c.returning);
        };
        EXPECT_EQ(c.argument ? argumentFailure(act) : ruleFailure(act), c.message) << c.name;
        EXPECT_EQ(warehouseSnapshot(), before) << c.name;
    }

    // A call that changes nothing writes nothing, signature and photo given or not.
    const QString before = warehouseSnapshot();
    // These totals equal the stored ones, 3 and 0. The call is accepted, yet it must not even
    // touch updated_at, although dispatch() passes a signature and a photo path.
    dispatch(id, {{lines[0], 3}, {lines[1], 0}});
    EXPECT_EQ(warehouseSnapshot(), before);
    expectQuantitiesInOrder();
}

TEST_F(WarehouseRequestStoreTest, StockIsTestedPerItemAcrossLinesAndStatus)
{
    // Two lines of one item: 3 + 2 of 4 sand units is too much together.
    const QString id = requested({{sand, 3}, {sand, 2}});
    const QStringList lines = lineIds(id);
    const QString before = warehouseSnapshot();
    signIn(QStringLiteral("bodega"));
    EXPECT_EQ(ruleFailure([&] {
                  // Taken alone, either line would fit into 4 units. The sum of 5 is what has to
                  // be compared, and neither line may be written.
                  requests().recordWarehouseQuantities(id, {{lines[0], 3}, {lines[1], 2}}, kSignature);
              }),
              QStringLiteral("NO HAY EXISTENCIAS DISPONIBLES PARA COMPLETAR EL DESPACHO."));
    EXPECT_EQ(warehouseSnapshot(), before);
    // The total exceeds 4 by 0.0000000001, which rounding absorbs, so the dispatch passes and
    // about nothing is left.
    dispatch(id, {{lines[0], 3}, {lines[1], 1.0000000001}});
    EXPECT_NEAR(available(sand), 0, 1e-6);

    const QString tools = requested({{drill, 1}});
    // Two drills are in stock, so the quantity would suffice. The repair status alone blocks the
    // dispatch, and the message is the one for missing stock.
    setItem(drill, QStringLiteral("status"), QStringLiteral("REPAIR"));
    signIn(QStringLiteral("bodega"));
    EXPECT_EQ(ruleFailure([&] {
                  requests().recordWarehouseQuantities(tools, {{lineIds(tools)[0], 1}}, kSignature);
              }),
              QStringLiteral("NO HAY EXISTENCIAS DISPONIBLES PARA COMPLETAR EL DESPACHO."));
}

TEST_F(WarehouseRequestStoreTest, OnlyTheBranchWarehouseWithTheRightPermissionActs)
{
    const QString id = requested({{cement, 5}});
    const QString line = lineIds(id)[0];
    struct Case
    {
        const char *user;
        bool returning;
        QString message;
    };
    const QString warehouseOnly = QStringLiteral("ESTA ACCIÓN CORRESPONDE A ALMACÉN DE LA SECCIONAL.");
    const QString noRight = QStringLiteral("NO TIENES PERMISO PARA ESTA OPERACIÓN DE ALMACÉN.");
    // Two refusals are told apart. The first is for users who do not belong to the branch's
    // warehouse side, such as an administrator or someone from another branch, even with
    // permissions; the second is for branch workers who lack the right for this direction.
    const QList<Case> cases = {
        {"admin", false, warehouseOnly}, {"admin", true, warehouseOnly},
        {"lejos", false, warehouseOnly}, {"lider", false, noRight},
        {"devolucion", false, noRight},  {"despacho", true, noRight},
    };
    for (const Case &c : cases) {
        signIn(QString::fromUtf8(c.user));
        // A total of 0 would change nothing, yet it is refused: the rights are tested before the
        // shortcut for calls without changes.
        EXPECT_EQ(ruleFailure([&] {
                      requests().recordWarehouseQuantities(id, {{line, 0}}, {}, {}, c.returning);
                  }),
                  c.message)
            << c.user << c.returning;
    }
    // With nobody signed in, the answer is the same refusal as for an outsider.
    store().setCurrentUser(std::nullopt);
    EXPECT_EQ(ruleFailure([&] { requests().recordWarehouseQuantities(id, {{line, 1}}); }),
              warehouseOnly);
    signIn(QStringLiteral("despacho"));
    // The signature can be left out at dispatch. One that is given must be valid, as the quantity
    // refusals show.
    requests().recordWarehouseQuantities(id, {{line, 1}});
    signIn(QStringLiteral("devolucion"));
    requests().recordWarehouseQuantities(id, {{line, 1}}, {}, {}, true);
    EXPECT_DOUBLE_EQ(lineRow(line).value(QStringLiteral("returned_quantity")).toDouble(), 1);
}

TEST_F(WarehouseRequestStoreTest, StatusGatesOfDispatchAndReturn)
{
    signIn(QStringLiteral("lider"));
    const QString draft = requests().createWarehouseRemissionDraft(branchId, {{cement, 2, {}}}, order);
    signIn(QStringLiteral("bodega"));
    // The keeper has the right to dispatch, so what stops this is the DRAFT status.
    EXPECT_EQ(ruleFailure([&] {
                  requests().recordWarehouseQuantities(draft, {{lineIds(draft)[0], 1}});
              }),
              QStringLiteral("EL PEDIDO TODAVÍA NO HA SIDO ENVIADO A ALMACÉN."));
    const QString id = requested({{cement, 5}});
    const QString line = lineIds(id)[0];
    dispatch(id, {{line, 2}});
    // The second text is the refusal of a dispatch and the third that of a return. The empty one
    // in the last row means the return goes through: while a total return is pending, goods may
    // come back but not go out.
    for (const auto &[status, dispatching, returning] :
         {std::tuple{"CANCELLED", "EL PEDIDO ESTÁ CANCELADO.", "EL PEDIDO ESTÁ CANCELADO."},
          std::tuple{"CLOSED", "LA REMISIÓN YA ESTÁ CERRADA.", "LA REMISIÓN YA ESTÁ CERRADA."},
          std::tuple{"RETURN_DELETE_PENDING", "LA REMISIÓN YA ESTÁ CERRADA.", ""}}) {
        // The status is planted directly, so the line keeps its 2 dispatched units in each round
        // and the return total of 1 stays within range.
        sql().execute(QStringLiteral("UPDATE warehouse_requests SET status = ? WHERE id = ?"),
                      {QString::fromUtf8(status), id});
        signIn(QStringLiteral("bodega"));
        EXPECT_EQ(ruleFailure([&] { requests().recordWarehouseQuantities(id, {{line, 3}}); }),
                  QString::fromUtf8(dispatching))
            << status;
        EXPECT_EQ(ruleFailure([&] {
                      requests().recordWarehouseQuantities(id, {{line, 1}}, {}, {}, true);
                  }),
                  QString::fromUtf8(returning))
            << status;
    }
    // The pending total return survives the return taken meanwhile.
    EXPECT_EQ(requestRow(id).text(QStringLiteral("status")), QStringLiteral("RETURN_DELETE_PENDING"));
}

// --- Closing and total return -----------------------------------------------------

TEST_F(WarehouseRequestStoreTest, TheRequesterClosesAfterTheWarehouseRecordedTheDelivery)
{
    const QString id = requested({{cement, 5}});
    const QString line = lineIds(id)[0];
    signIn(QStringLiteral("lider"));
    // The steps below remove one obstacle at a time: first the quantities, then the photo, then a
    // valid signature. Each refusal therefore shows the next requirement.
    EXPECT_EQ(ruleFailure([&] { requests().closeWarehouseRemission(id, kSignature); }),
              QStringLiteral("ALMACÉN DEBE REGISTRAR PRIMERO LAS CANTIDADES ENTREGADAS."));
    signIn(QStringLiteral("bodega"));
    // Everything is delivered and signed for but no photo is passed, so closing still fails.
    requests().recordWarehouseQuantities(id, {{line, 5}}, kSignature);
    signIn(QStringLiteral("lider"));
    EXPECT_EQ(ruleFailure([&] { requests().closeWarehouseRemission(id, kSignature); }),
              QStringLiteral("ALMACÉN DEBE REGISTRAR LA EVIDENCIA FOTOGRÁFICA DEL DESPACHO."));
    // The path is planted with blanks around it; closing is expected to store it trimmed.
    sql().execute(QStringLiteral("UPDATE warehouse_requests SET delivery_evidence_path = ' /f/x.jpg ' WHERE id = ?"),
                  {id});
    for (const QString &bad : {QStringLiteral("[]"), QStringLiteral("no es json")})
        EXPECT_EQ(ruleFailure([&] { requests().closeWarehouseRemission(id, bad); }),
                  QStringLiteral("LA FIRMA DEL SOLICITANTE NO ES VÁLIDA."));
    // Being in the order's crew is not enough. The request was made by "lider", so that is who
    // signs and closes it.
    signIn(QStringLiteral("peon"));
    EXPECT_EQ(ruleFailure([&] { requests().closeWarehouseRemission(id, kSignature); }),
              QStringLiteral("SOLO EL SOLICITANTE ORIGINAL PUEDE FIRMAR Y CERRAR ESTA REMISIÓN."));
    signIn(QStringLiteral("lider"));
    requests().closeWarehouseRemission(id, kSignature);
    const Row closed = requestRow(id);
    EXPECT_EQ(closed.text(QStringLiteral("status")), QStringLiteral("CLOSED"));
    EXPECT_EQ(closed.text(QStringLiteral("delivery_evidence_path")), QStringLiteral("/f/x.jpg"));
    EXPECT_EQ(closed.text(QStringLiteral("requester_signature_json")), kSignature);
    EXPECT_EQ(closed.text(QStringLiteral("closed_by")), QStringLiteral("lider"));
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("action")), QStringLiteral("CLOSE"));
}

TEST_F(WarehouseRequestStoreTest, ATotalReturnGivesTheStockBackAndDeletesTheRemission)
{
    // Requested by the boss, asked for deletion by the order's leader.
    signIn(QStringLiteral("jefe"));
    const QString id = requests().createWarehouseRequest(branchId, {{cement, 5, {}}}, {}, order);
    const QString line = lineIds(id)[0];
    dispatch(id, {{line, 4}});
    // Setting the status directly skips the signatures and the photo, which this test is not
    // about.
    sql().execute(QStringLiteral("UPDATE warehouse_requests SET status = 'CLOSED' WHERE id = ?"), {id});
    EXPECT_DOUBLE_EQ(available(cement), 6);

    signIn(QStringLiteral("bodega"));
    // Confirming is the second of two steps and is refused while the request is merely CLOSED,
    // even for a user with the return right.
    EXPECT_EQ(ruleFailure([&] { requests().confirmClosedMaterialRemissionDeletion(id); }),
              QStringLiteral("ESTA REMISIÓN NO TIENE UNA DEVOLUCIÓN TOTAL PENDIENTE DE CONFIRMACIÓN."));
    signIn(QStringLiteral("peon"));
    EXPECT_EQ(ruleFailure([&] { requests().requestClosedMaterialRemissionDeletion(id); }),
              QStringLiteral("SOLO SE PUEDE ELIMINAR UNA REMISIÓN DE MATERIALES CERRADA QUE TE PERTENEZCA."));
    signIn(QStringLiteral("lider"));
    EXPECT_TRUE(requests().canRequestClosedMaterialRemissionDeletion(id));
    // This first step moves the status alone. The stock comes back when the warehouse confirms.
    requests().requestClosedMaterialRemissionDeletion(id);
    EXPECT_EQ(requestRow(id).text(QStringLiteral("status")), QStringLiteral("RETURN_DELETE_PENDING"));

    signIn(QStringLiteral("despacho"));
    EXPECT_EQ(ruleFailure([&] { requests().confirmClosedMaterialRemissionDeletion(id); }),
              QStringLiteral("NO TIENES PERMISO PARA ESTA OPERACIÓN DE ALMACÉN."));
    signIn(QStringLiteral("devolucion"));
    // Confirming raises the returned quantity to the 4 dispatched, soft-deletes the request and
    // queues a DELETE. Availability goes from 6 back to 10.
    requests().confirmClosedMaterialRemissionDeletion(id);
    EXPECT_DOUBLE_EQ(lineRow(line).value(QStringLiteral("returned_quantity")).toDouble(), 4);
    EXPECT_FALSE(requestRow(id).isNull(QStringLiteral("deleted_at")));
    EXPECT_TRUE(requests().getWarehouseRequestsForWorkOrder(order).isEmpty());
    EXPECT_EQ(queueFor(id).last(), QStringLiteral("WAREHOUSE_REQUEST DELETE"));
    EXPECT_DOUBLE_EQ(available(cement), 10);

    // A closed request with a tool line is not a material remission.
    signIn(QStringLiteral("jefe"));
    const QString tools = requests().createWarehouseRequest(branchId, {{drill, 1, {}}}, {}, order);
    sql().execute(QStringLiteral("UPDATE warehouse_requests SET status = 'CLOSED' WHERE id = ?"), {tools});
    EXPECT_FALSE(requests().canRequestClosedMaterialRemissionDeletion(tools));
    // Forces the status past the first step, so that the confirmation's own test of the line types
    // is reached instead of the one for a pending return.
    sql().execute(QStringLiteral("UPDATE warehouse_requests SET status = 'RETURN_DELETE_PENDING' WHERE id = ?"),
                  {tools});
    signIn(QStringLiteral("bodega"));
    EXPECT_EQ(ruleFailure([&] { requests().confirmClosedMaterialRemissionDeletion(tools); }),
              QStringLiteral("LA ELIMINACIÓN CON DEVOLUCIÓN TOTAL APLICA SOLO A REMISIONES DE MATERIALES."));
}

// --- Equipment units --------------------------------------------------------------

TEST_F(WarehouseRequestStoreTest, UnitsAreAssignedAllOrNothingWithinTheRequestedCount)
{
    // The units keep addItem()'s default quantity of 0 and are still expected in the list, so
    // availability of equipment does not rest on that column here.
    auto unit = [&](const QString &name, const QString &group) {
        const QString id = addItem(branchId, QStringLiteral("EQUIPMENT"), name, name);
        setItem(id, QStringLiteral("group_name"), group);
        return id;
    };
    // Blanks and lower case in the group must not keep this unit out of the type GENERADOR.
    const QString g1 = unit(QStringLiteral("G1"), QStringLiteral(" generador "));
    const QString g2 = unit(QStringLiteral("G2"), QStringLiteral("GENERADOR"));
    const QString g3 = unit(QStringLiteral("G3"), QStringLiteral("GENERADOR"));
    const QString g4 = unit(QStringLiteral("G4"), QStringLiteral("GENERADOR"));
    const QString pump = unit(QStringLiteral("B1"), QStringLiteral("BOMBA"));
    const QString request = addRequest(branchId, QStringLiteral("lider"), QStringLiteral("REQUESTED"), order);
    const QString line = addLine(request, QString(), 3, 0, 0, false,
                                 QStringLiteral("EQUIPMENT_TYPE"), QStringLiteral("GENERADOR"));
    // G4 is out on another request's line and not listed.
    const QString out = requested({{cement, 1}});
    // Dispatched 1 and returned 0 means the unit is still out, although its own status is
    // AVAILABLE.
    addLine(out, g4, 1, 1, 0);

    auto codes = [](const QList<Row> &rows) {
        QStringList list;
        for (const Row &row : rows)
            list.append(row.text(QStringLiteral("code")));
        return list;
    };
    // The type is asked for in lower case with a leading blank. The pump belongs to another group
    // and G4 is out, which leaves three units.
    EXPECT_EQ(codes(requests().getAvailableEquipmentForType(branchId, QStringLiteral(" generador"))),
              (QStringList{"G1", "G2", "G3"}));

    signIn(QStringLiteral("lider"));
    EXPECT_EQ(ruleFailure([&] { requests().assignEquipmentUnits({g1}, line); }),
              QStringLiteral("NO TIENES PERMISO PARA ESTA OPERACIÓN DE ALMACÉN."));
    signIn(QStringLiteral("bodega"));
    EXPECT_EQ(argumentFailure([&] { requests().assignEquipmentUnits({}, line); }),
              QStringLiteral("SELECCIONA AL MENOS UN EQUIPO."));
    EXPECT_EQ(ruleFailure([&] { requests().assignEquipmentUnits({g1}, lineIds(out)[0]); }),
              QStringLiteral("ESTA LÍNEA NO ES UN PEDIDO POR TIPO DE EQUIPO."));
    // Four units for three places. G4 is also unavailable, but the message is about the number, so
    // the count is tested before the single units.
    EXPECT_EQ(ruleFailure([&] { requests().assignEquipmentUnits({g1, g2, g3, g4}, line); }),
              QStringLiteral("ESTÁS ASIGNANDO MÁS UNIDADES DE LAS SOLICITADAS."));
    // The second unit is of another type: neither is assigned.
    const QString before = warehouseSnapshot();
    EXPECT_EQ(ruleFailure([&] { requests().assignEquipmentUnits({g1, pump}, line); }),
              QStringLiteral("EL EQUIPO NO PERTENECE AL TIPO SOLICITADO."));
    EXPECT_EQ(warehouseSnapshot(), before);

    // The same unit given twice counts once: one receipt is written, and the request moves from
    // REQUESTED to IN_REVIEW.
    requests().assignEquipmentUnits({g1, g1}, line);
    EXPECT_EQ(count(QStringLiteral("warehouse_equipment_receipts")), 1);
    EXPECT_EQ(requestRow(request).text(QStringLiteral("status")), QStringLiteral("IN_REVIEW"));
    const Row receipt = sql().queryOne(QStringLiteral("SELECT * FROM warehouse_equipment_receipts"));
    // The receiver is the user who made the request, while the signed-in keeper is recorded as the
    // one who assigned.
    EXPECT_EQ(receipt.text(QStringLiteral("receiver_id")), QStringLiteral("lider"));
    EXPECT_EQ(receipt.text(QStringLiteral("assigned_by")), QStringLiteral("bodega"));
    EXPECT_EQ(queueFor(receipt.text(QStringLiteral("id"))),
              QStringList{QStringLiteral("WAREHOUSE_EQUIPMENT_RECEIPT CREATE")});
    // G2 comes first and is free, but G1 already has a receipt. The count of 1 below shows that
    // nothing was kept for G2.
    EXPECT_EQ(ruleFailure([&] { requests().assignEquipmentUnits({g2, g1}, line); }),
              QStringLiteral("UNO DE LOS EQUIPOS YA FUE ASIGNADO."));
    EXPECT_EQ(count(QStringLiteral("warehouse_equipment_receipts")), 1);
    setItem(g3, QStringLiteral("status"), QStringLiteral("REPAIR"));
    EXPECT_EQ(ruleFailure([&] { requests().assignEquipmentUnits({g3}, line); }),
              QStringLiteral("UNO DE LOS EQUIPOS YA NO ESTÁ DISPONIBLE."));

    // A received and a cancelled unit keep their places; a change request frees one.
    sql().execute(QStringLiteral("UPDATE warehouse_equipment_receipts SET status = 'RECEIVED'"));
    addReceipt(request, line, g2, QStringLiteral("lider"), QStringLiteral("CANCELLED"));
    addReceipt(request, line, g3, QStringLiteral("lider"), QStringLiteral("CHANGE_REQUESTED"));
    setItem(g3, QStringLiteral("status"), QStringLiteral("AVAILABLE"));
    // G1 is received and G2 cancelled, which takes 2 of the 3 places, and the change request on G3
    // takes none. Two more units would make 4 and are refused, while one makes 3 and passes, even
    // though G3 had a receipt before.
    EXPECT_EQ(ruleFailure([&] { requests().assignEquipmentUnits({g2, g3}, line); }),
              QStringLiteral("ESTÁS ASIGNANDO MÁS UNIDADES DE LAS SOLICITADAS."));
    requests().assignEquipmentUnits({g3}, line);
    sql().execute(QStringLiteral("UPDATE warehouse_requests SET status = 'CANCELLED' WHERE id = ?"),
                  {request});
    EXPECT_EQ(ruleFailure([&] { requests().assignEquipmentUnits({g2}, line); }),
              QStringLiteral("EL PEDIDO ESTÁ CANCELADO."));
}

// A type named with letters beyond ASCII lists the same units that may be
// assigned to it, whatever the case their group was typed in.
TEST_F(WarehouseRequestStoreTest, UnitsOfAnAccentedTypeAreListedAndAssignedAlike)
{
    const QString unit = addItem(branchId, QStringLiteral("EQUIPMENT"), QStringLiteral("M1"), QStringLiteral("M1"));
    // SQLite's built-in upper() changes ASCII letters alone, so "á" would stay lower case and miss
    // the type's "Á". The listing has to fold case the same way as the assignment does.
    setItem(unit, QStringLiteral("group_name"), QStringLiteral(" máquina eléctrica "));
    const QString other = addItem(branchId, QStringLiteral("EQUIPMENT"), QStringLiteral("M2"), QStringLiteral("M2"));
    // Without its accents this is a different type, so the unit must not be listed: ignoring case
    // does not mean ignoring accents.
    setItem(other, QStringLiteral("group_name"), QStringLiteral("MAQUINA ELECTRICA"));
    const QString type = QStringLiteral("MÁQUINA ELÉCTRICA");
    const QList<Row> listed = requests().getAvailableEquipmentForType(branchId, QStringLiteral("máquina eléctrica"));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().text(QStringLiteral("id")), unit);
    sql().execute(QStringLiteral("INSERT INTO warehouse_equipment_types (id, branch_id, name, created_at, "
                                 "created_by, updated_at, updated_by) VALUES ('type-1', ?, ?, 'x', 'x', 'x', 'x')"),
                  {branchId, type});
    // The type list counts its units by the same matching; a result of 0 would mean the accented
    // group was missed, and 2 that the unaccented one was taken in.
    const QList<Row> types = store().warehouseEquipment().getEquipmentTypes(branchId);
    ASSERT_EQ(types.size(), 1);
    EXPECT_EQ(types.first().value(QStringLiteral("equipment_count")).toInt(), 1);

    const QString request = addRequest(branchId, QStringLiteral("lider"), QStringLiteral("REQUESTED"), order);
    const QString line = addLine(request, QString(), 1, 0, 0, false, QStringLiteral("EQUIPMENT_TYPE"), type);
    signIn(QStringLiteral("bodega"));
    // Completes the comparison: the unit that the list offered must also pass the type test of the
    // assignment.
    requests().assignEquipmentUnits({unit}, line);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT equipment_id FROM warehouse_equipment_receipts")).toString(), unit);
}

// --- Delegation and catalog requests ----------------------------------------------

TEST_F(WarehouseRequestStoreTest, OnlyThePrimaryLeaderDelegatesToAnActiveMember)
{
    // An active worker of the branch who is in no crew of the order, used as a delegate who must
    // be refused.
    addUser(QStringLiteral("ajeno"), QStringLiteral("WORKER"), branchId);
    // The order has no members at all, yet the expected refusal is that it does not exist, so
    // existence is tested before leadership.
    const QString deleted = addWorkOrder(branchId, QStringLiteral("INT-9"));
    sql().execute(QStringLiteral("UPDATE work_orders SET deleted_at = 'x' WHERE id = ?"), {deleted});
    const QString onlyLeaders = QStringLiteral(
        "SOLO EL LÍDER DE LA CUADRILLA PRINCIPAL PUEDE DELEGAR PEDIDOS A SUS INTEGRANTES.");
    struct Case
    {
        const char *actor;
        const char *delegate;
        QString workOrder;
        QString message;
    };
    // The first two actors do not lead the crew, and the permission held by "jefe" does not help.
    // The leader cannot delegate to himself or to someone outside the crew.
    const QList<Case> cases = {
        {"peon", "peon", order, onlyLeaders},
        {"jefe", "peon", order, onlyLeaders},
        {"lider", "lider", order, onlyLeaders},
        {"lider", "ajeno", order, onlyLeaders},
        {"lider", "peon", deleted, QStringLiteral("LA OT NO EXISTE.")},
    };
    for (const Case &c : cases) {
        signIn(QString::fromUtf8(c.actor));
        const QString before = warehouseSnapshot();
        EXPECT_EQ(ruleFailure([&] {
                      requests().setWarehouseDelegation(QString::fromUtf8(c.delegate), c.workOrder);
                  }),
                  c.message)
            << c.actor << ' ' << c.delegate;
        EXPECT_EQ(warehouseSnapshot(), before);
    }
    signIn(QStringLiteral("lider"));
    EXPECT_FALSE(requests().canCreateWarehouseRequestForOrder(order, QStringLiteral("peon")));
    requests().setWarehouseDelegation(QStringLiteral("peon"), order);
    // Repeating a delegation keeps a single row, but the member is notified again, hence two
    // notices below.
    requests().setWarehouseDelegation(QStringLiteral("peon"), order);
    EXPECT_EQ(count(QStringLiteral("crew_delegations")), 1);
    // The same question was false before the delegation, so the row written here is what turned it
    // to true.
    EXPECT_TRUE(requests().canCreateWarehouseRequestForOrder(order, QStringLiteral("peon")));
    const QList<Row> notices = sql().query(
        QStringLiteral("SELECT * FROM system_notifications WHERE user_id = 'peon'"));
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0].text(QStringLiteral("title")), QStringLiteral("PEDIDOS DE ALMACÉN HABILITADOS"));
    EXPECT_EQ(notices[0].text(QStringLiteral("body")),
              QStringLiteral("EL LÍDER TE AUTORIZÓ A CREAR PEDIDOS PARA ESTA OT."));
}

TEST_F(WarehouseRequestStoreTest, CatalogRequestsNeedTheRequestRightInTheOrdersBranch)
{
    // This right is separate from the one to create orders. The leader, who may draft remissions
    // for this order, is refused below because he lacks it.
    addUser(QStringLiteral("pide"), QStringLiteral("WORKER"), branchId,
            {QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.REQUEST")});
    signIn(QStringLiteral("lider"));
    EXPECT_EQ(ruleFailure([&] {
                  requests().createWarehouseCatalogRequest(QStringLiteral("tubo"), {}, order);
              }),
              QStringLiteral("NO TIENES PERMISO PARA SOLICITAR ARTÍCULOS A ALMACÉN EN ESTA OT."));
    signIn(QStringLiteral("pide"));
    EXPECT_EQ(ruleFailure([&] {
                  requests().createWarehouseCatalogRequest(QStringLiteral("tubo"), {},
                                                           QStringLiteral("nope"));
              }),
              QStringLiteral("LA OT NO EXISTE."));
    // A name of blanks alone counts as missing and is reported as bad input, not as a broken rule.
    EXPECT_EQ(argumentFailure([&] {
                  requests().createWarehouseCatalogRequest(QStringLiteral("   "), {}, order);
              }),
              QStringLiteral("INDICA QUÉ ELEMENTO NECESITAS SOLICITAR."));
    // The name is trimmed and put in upper case, while a note of one blank is stored as NULL.
    const QString id =
        requests().createWarehouseCatalogRequest(QStringLiteral(" tubo pvc "), QStringLiteral(" "), order);
    const Row row = requests().getWarehouseCatalogRequests(branchId).first();
    EXPECT_EQ(row.text(QStringLiteral("id")), id);
    EXPECT_EQ(row.text(QStringLiteral("item_name")), QStringLiteral("TUBO PVC"));
    EXPECT_TRUE(row.isNull(QStringLiteral("notes")));
    EXPECT_EQ(row.text(QStringLiteral("status")), QStringLiteral("PENDING"));
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("SOLICITÓ REGISTRAR EN ALMACÉN TUBO PVC PARA UNA OT."));
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("WAREHOUSE_CATALOG_REQUEST CREATE")});
}

} // namespace

/*
 * Runs the warehouse equipment store against a test database and checks equipment types, requests
 * by type and the receipts of single units. A fixture seeds the users and one work order. The
 * tests then sign in as one of those users, call the store, and read back the rows, audit entries
 * and queue entries it left. Refusals are compared by their exact message, and several are wrapped
 * in two warehouse snapshots to show that nothing was written. Sign-in order matters, because the
 * same call succeeds or fails depending on who is signed in.
 */
#include "data/warehouse/warehouse_equipment_store.h"
#include "warehouse_fixture.h"

namespace {

// The seeded users differ in one respect at a time, so a refusal can be traced to its cause: lider
// leads the order but has no rights, peon is a plain member, and jefe has the right to request but
// is not a member. The almacen users hold the catalog rights, one in each branch.
class WarehouseEquipmentStoreTest : public WarehouseTest
{
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        // The empty braces give this user no rights, so whatever lider may do comes from leading
        // the order. The full name is set because the receipt listing is later expected to show it
        // as the receiver's name.
        addUser(QStringLiteral("lider"), QStringLiteral("WORKER"), branchId, {},
                QStringLiteral("LIDER UNO"));
        addUser(QStringLiteral("peon"), QStringLiteral("WORKER"), branchId);
        addUser(QStringLiteral("jefe"), QStringLiteral("WORKER"), branchId,
                {QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER")});
        order = addWorkOrder(branchId, QStringLiteral("INT-1"), QStringLiteral("77"));
        addMember(order, QStringLiteral("lider"), true);
        addMember(order, QStringLiteral("peon"), false);
        // Equipment types belong to the catalog: its keepers write them.
        for (const auto &[id, branch] : {std::pair{"almacen", branchId},
                                         std::pair{"almacen-sur", otherBranchId}})
            addUser(QString::fromLatin1(id), QStringLiteral("WORKER"), branch,
                    {QStringLiteral("ALMACEN.EQUIPOS.CREATE"), QStringLiteral("ALMACEN.EQUIPOS.EDIT")});
    }
    // Returns the store by value, so each call in a test works on a temporary that ends with its
    // statement.
    WarehouseEquipmentStore equipment() { return store().warehouseEquipment(); }

    // Adds one catalog item of kind EQUIPMENT and then sets its group name. That group text ties a
    // unit to an equipment type, so the default makes the unit count as a GENERADOR.
    QString unit(const QString &code, const QString &group = QStringLiteral("GENERADOR"))
    {
        const QString id = addItem(branchId, QStringLiteral("EQUIPMENT"), code, code);
        setItem(id, QStringLiteral("group_name"), group);
        return id;
    }
    // A request by type of the leader for n units, with receipts in the given states.
    QString requestWithUnits(int units, const QStringList &states, QStringList *receipts = nullptr)
    {
        const QString request =
            addRequest(branchId, QStringLiteral("lider"), QStringLiteral("IN_REVIEW"), order);
        // The empty item id leaves the line without a concrete catalog item; it asks for a type by
        // name. The number of units asked for is independent of how many receipts are added below.
        const QString line = addLine(request, QString(), units, 0, 0, false,
                                     QStringLiteral("EQUIPMENT_TYPE"), QStringLiteral("GENERADOR"));
        // The index is used as the last digit of the seconds, so the receipts get increasing
        // times. This gives a well-formed time for at most ten states.
        for (int i = 0; i < states.size(); ++i) {
            const QString id = addReceipt(request, line, unit(QStringLiteral("U-%1-%2").arg(request.left(4)).arg(i)),
                                          QStringLiteral("lider"), states[i],
                                          QStringLiteral("2026-01-01T00:00:0%1.000Z").arg(i));
            // Ids are appended in the order of the states, so receipts[1] belongs to states[1].
            if (receipts)
                receipts->append(id);
        }
        return request;
    }
    QString status(const QString &request)
    {
        return sql().scalar(QStringLiteral("SELECT status FROM warehouse_requests WHERE id = ?"),
                            {request})
            .toString();
    }
    QString receiptStatus(const QString &receipt)
    {
        return sql()
            .scalar(QStringLiteral("SELECT status FROM warehouse_equipment_receipts WHERE id = ?"),
                    {receipt})
            .toString();
    }
    QString order;
};

TEST_F(WarehouseEquipmentStoreTest, TypesAreUniquePerBranchAndCountTheirUnits)
{
    // Without the catalog's rights nobody writes a type.
    signIn(QStringLiteral("jefe"));
    // jefe has a right, but one for requesting and not for the catalog, so this shows that the
    // specific right is checked.
    EXPECT_EQ(ruleFailure([&] { equipment().createEquipmentType(branchId, QStringLiteral("X")); }),
              QStringLiteral("NO TIENES PERMISO PARA MODIFICAR ESTE INVENTARIO."));
    signIn(QStringLiteral("almacen"));
    // The blanks and lower case are deliberate: the audit text below shows the name stored trimmed
    // and in capitals.
    const QString id = equipment().createEquipmentType(branchId, QStringLiteral("  generador "));
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("Creó tipo de equipo GENERADOR."));
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("WAREHOUSE_EQUIPMENT_TYPE CREATE")});
    // This group is written with blanks and in lower case, yet it must count with G2 under
    // GENERADOR, giving 2. The count therefore cannot rest on a plain text match.
    unit(QStringLiteral("G1"), QStringLiteral(" generador "));
    unit(QStringLiteral("G2"));
    const QList<Row> types = equipment().getEquipmentTypes(branchId);
    // An assertion that stops the test here, since the next line would otherwise read the first
    // element of an empty list.
    ASSERT_EQ(types.size(), 1);
    EXPECT_EQ(types[0].integer(QStringLiteral("equipment_count")), 2);

    EXPECT_EQ(argumentFailure([&] { equipment().createEquipmentType(branchId, QStringLiteral(" ")); }),
              QStringLiteral("ESCRIBE EL TIPO DE EQUIPO."));
    EXPECT_EQ(ruleFailure([&] { equipment().createEquipmentType(branchId, QStringLiteral("Generador")); }),
              QStringLiteral("EL TIPO DE EQUIPO YA EXISTE."));
    EXPECT_EQ(ruleFailure([&] { equipment().deleteEquipmentType(id); }),
              QStringLiteral("NO PUEDES ELIMINAR ESTE TIPO PORQUE TIENE EQUIPOS ASOCIADOS."));
    // Marks every catalog item as deleted, whatever its type. Units deleted this way no longer
    // hold the type back, so the same delete that was refused above now goes through.
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET deleted_at = 'x'"));
    equipment().deleteEquipmentType(id);
    // Deleting a type twice, or deleting an unknown id, must pass quietly: an exception from
    // either call would fail the test.
    equipment().deleteEquipmentType(id);
    equipment().deleteEquipmentType(QStringLiteral("nope"));
    EXPECT_TRUE(equipment().getEquipmentTypes(branchId).isEmpty());
    EXPECT_EQ(queueFor(id).last(), QStringLiteral("WAREHOUSE_EQUIPMENT_TYPE DELETE"));
    // A deleted name stays taken.
    EXPECT_EQ(ruleFailure([&] { equipment().createEquipmentType(branchId, QStringLiteral("GENERADOR")); }),
              QStringLiteral("EL TIPO DE EQUIPO YA EXISTE."));
    // almacen holds the catalog rights but belongs to the first branch. The refusal shows that the
    // rights do not reach into another branch.
    EXPECT_EQ(ruleFailure([&] { equipment().createEquipmentType(otherBranchId, QStringLiteral("GENERADOR")); }),
              QStringLiteral("NO TIENES PERMISO PARA MODIFICAR ESTE INVENTARIO."));
    signIn(QStringLiteral("almacen-sur"));
    // The name is taken in the first branch, even though deleted there, but is free here because
    // uniqueness is kept per branch.
    EXPECT_FALSE(equipment().createEquipmentType(otherBranchId, QStringLiteral("GENERADOR")).isEmpty());
}

TEST_F(WarehouseEquipmentStoreTest, RequestsByTypeNeedALiveTypeAndTheRightToRequest)
{
    signIn(QStringLiteral("almacen"));
    equipment().createEquipmentType(branchId, QStringLiteral("GENERADOR"));
    const QString gone = equipment().createEquipmentType(branchId, QStringLiteral("BOMBA"));
    equipment().deleteEquipmentType(gone);
    signIn(QStringLiteral("jefe"));
    // Taken before the refused calls and compared after the last of them, so one comparison covers
    // them together. Users are added in between, so the comparison depends on user rows not being
    // part of the snapshot.
    const QString before = warehouseSnapshot();
    // Both arguments are bad here: the quantity is 0 and NADA was never created. The expected
    // message is the one about the quantity, which fixes that check as coming before the lookup of
    // the type.
    EXPECT_EQ(argumentFailure([&] {
                  equipment().createEquipmentTypeRequest(branchId, order, QStringLiteral("NADA"), 0);
              }),
              QStringLiteral("LA CANTIDAD DEBE SER MAYOR QUE CERO."));
    EXPECT_EQ(ruleFailure([&] {
                  equipment().createEquipmentTypeRequest(branchId, order, QStringLiteral("bomba"), 1);
              }),
              QStringLiteral("EL TIPO DE EQUIPO YA NO ESTÁ REGISTRADO."));
    // Without the right, from another branch, or no longer active: refused.
    const QStringList right{QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER")};
    addUser(QStringLiteral("lejos"), QStringLiteral("WORKER"), otherBranchId, right);
    addUser(QStringLiteral("baja"), QStringLiteral("WORKER"), branchId, right);
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = 'baja'"));
    // Three separate reasons for one message: peon is a member without the right, lejos has the
    // right in the other branch, and baja has it in this branch but is inactive.
    for (const char *user : {"peon", "lejos", "baja"}) {
        signIn(QString::fromUtf8(user));
        EXPECT_EQ(ruleFailure([&] {
                      equipment().createEquipmentTypeRequest(branchId, order,
                                                             QStringLiteral("GENERADOR"), 1);
                  }),
                  QStringLiteral("NO TIENES PERMISO PARA CREAR PEDIDOS DE ALMACÉN EN ESTA OT."))
            << user;
    }
    EXPECT_EQ(warehouseSnapshot(), before);

    // The two accepted ways to request: lider leads the order without holding the right, and jefe
    // holds the right without being a member.
    for (const char *user : {"lider", "jefe"}) {
        signIn(QString::fromUtf8(user));
        const QString id =
            equipment().createEquipmentTypeRequest(branchId, order, QStringLiteral(" generador "), 2);
        const Row request =
            sql().queryOne(QStringLiteral("SELECT * FROM warehouse_requests WHERE id = ?"), {id});
        EXPECT_EQ(request.text(QStringLiteral("status")), QStringLiteral("REQUESTED"));
        EXPECT_EQ(request.text(QStringLiteral("notes")), QStringLiteral("PEDIDO DE EQUIPO POR TIPO"));
        EXPECT_EQ(request.text(QStringLiteral("requested_by")), QString::fromUtf8(user));
        const Row line = sql().queryOne(
            QStringLiteral("SELECT * FROM warehouse_request_items WHERE request_id = ?"), {id});
        EXPECT_EQ(line.text(QStringLiteral("item_name")), QStringLiteral("GENERADOR"));
        EXPECT_EQ(line.value(QStringLiteral("quantity")).toDouble(), 2.0);
        // No concrete unit is chosen at this point, so the line carries the type's name and leaves
        // the catalog item null.
        EXPECT_TRUE(line.isNull(QStringLiteral("catalog_item_id")));
        EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
                  QStringLiteral("Solicitó 2 equipo(s) tipo GENERADOR."));
    }
}

TEST_F(WarehouseEquipmentStoreTest, ReceivingAUnitStoresTheAnswersAndItsFindings)
{
    QStringList receipts;
    const QString request =
        requestWithUnits(3, {"PENDING", "PENDING", "PENDING"}, &receipts);
    // The two fields for abnormal findings and blocked operation are left at their defaults, which
    // the stored JSON below shows as false.
    EquipmentReceiptAnswers clean;
    clean.clean = true;
    clean.functionTested = true;
    clean.checklist = {{QStringLiteral("DISCO"), true}, {QStringLiteral("GUARDA"), true}};
    // The second comment is blank and must be dropped, so the stored JSON holds just the one for
    // clean.
    clean.comments = {{QStringLiteral("clean"), QStringLiteral("ok")}, {QStringLiteral("abnormal"), QStringLiteral(" ")}};

    signIn(QStringLiteral("peon"));
    // peon belongs to the order, but the receipt names lider as receiver, and membership is not
    // enough to fill it in.
    EXPECT_EQ(ruleFailure([&] { equipment().completeEquipmentReceipt(receipts[0], clean); }),
              QStringLiteral("SOLO EL RECEPTOR DEL EQUIPO PUEDE DILIGENCIAR ESTE RECIBIDO."));
    signIn(QStringLiteral("lider"));
    EXPECT_EQ(ruleFailure([&] { equipment().completeEquipmentReceipt(QStringLiteral("x"), clean); }),
              QStringLiteral("EL RECIBIDO NO EXISTE."));
    equipment().completeEquipmentReceipt(receipts[0], clean);
    const Row row = sql().queryOne(
        QStringLiteral("SELECT * FROM warehouse_equipment_receipts WHERE id = ?"), {receipts[0]});
    EXPECT_EQ(row.text(QStringLiteral("status")), QStringLiteral("RECEIVED"));
    // Compared as text, so the order of the keys and the lack of spaces are part of what is
    // checked.
    EXPECT_EQ(row.text(QStringLiteral("responses_json")),
              QStringLiteral("{\"clean\":true,\"function_tested\":true,\"abnormal_reported\":false,"
                             "\"blocks_operation\":false}"));
    EXPECT_EQ(row.text(QStringLiteral("checklist_json")),
              QStringLiteral("{\"DISCO\":true,\"GUARDA\":true}"));
    EXPECT_EQ(row.text(QStringLiteral("comments_json")), QStringLiteral("{\"clean\":\"ok\"}"));
    EXPECT_EQ(row.text(QStringLiteral("result_message")), QStringLiteral("EQUIPO RECIBIDO A CONFORMIDAD."));
    EXPECT_EQ(row.text(QStringLiteral("completed_by")), QStringLiteral("lider"));
    EXPECT_EQ(auditFor(receipts[0]).last().text(QStringLiteral("action")),
              QStringLiteral("EQUIPMENT_RECEIPT"));
    EXPECT_EQ(queueFor(receipts[0]), QStringList{QStringLiteral("WAREHOUSE_EQUIPMENT_RECEIPT UPDATE")});
    // One of three units is received and two are still pending, so the request is partly
    // fulfilled.
    EXPECT_EQ(status(request), QStringLiteral("PARTIAL"));
    EXPECT_EQ(ruleFailure([&] { equipment().completeEquipmentReceipt(receipts[0], clean); }),
              QStringLiteral("ESTE RECIBIDO YA FUE RESUELTO."));

    EquipmentReceiptAnswers missing = clean;
    // Turns GUARDA to false. One failed checklist entry counts as a finding even though the unit
    // is still marked clean and tested.
    missing.checklist[1].second = false;
    const QString before = warehouseSnapshot();
    EXPECT_EQ(ruleFailure([&] { equipment().completeEquipmentReceipt(receipts[1], missing); }),
              QStringLiteral("HAY HALLAZGOS. CONFIRMA RECIBIR DE TODOS MODOS O SOLICITA CAMBIO."));
    EquipmentReceiptAnswers blocking = clean;
    // The confirmation is set as well, to show that it does not override findings that block
    // operation. Confirmation helps just with findings that leave the unit working.
    blocking.blocksOperation = true;
    blocking.confirmedWithFindings = true;
    EXPECT_EQ(ruleFailure([&] { equipment().completeEquipmentReceipt(receipts[1], blocking); }),
              QStringLiteral("EL EQUIPO NO PUEDE SER RECIBIDO PORQUE LOS HALLAZGOS IMPIDEN SU "
                             "FUNCIONAMIENTO. SOLICITA CAMBIO O CANCELA ESTA UNIDAD."));
    EXPECT_EQ(warehouseSnapshot(), before);
    // The same answers that were refused above are accepted once confirmed, and the result message
    // records that there were findings.
    missing.confirmedWithFindings = true;
    equipment().completeEquipmentReceipt(receipts[1], missing);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT result_message FROM warehouse_equipment_receipts "
                                          "WHERE id = ?"),
                           {receipts[1]})
                  .toString(),
              QStringLiteral("EQUIPO RECIBIDO CON HALLAZGOS. SE DEJAN ANOTADOS COMO EVIDENCIA."));

    const QList<Row> listed = equipment().getEquipmentReceiptsForRequest(request);
    ASSERT_EQ(listed.size(), 3);
    // The three receipts share receiver and type, so these checks hold whatever order the listing
    // uses.
    EXPECT_EQ(listed[0].text(QStringLiteral("receiver_name")), QStringLiteral("LIDER UNO"));
    EXPECT_EQ(listed[0].text(QStringLiteral("requested_type")), QStringLiteral("GENERADOR"));
}

TEST_F(WarehouseEquipmentStoreTest, TheRequestStatusFollowsItsUnits)
{
    struct Case
    {
        QStringList states;
        QString expected;
    };
    // States before the last unit is settled, and the request status expected afterwards. In the
    // first row the last unit is cancelled, leaving one received and one pending, so PARTIAL. In
    // the second, one received and two cancelled leave nothing open, so COMPLETED. In the last,
    // both units await a change and none is received, so IN_REVIEW.
    const QList<Case> cases = {
        {{"RECEIVED", "PENDING", "PENDING"}, QStringLiteral("PARTIAL")},
        {{"RECEIVED", "CANCELLED", "PENDING"}, QStringLiteral("COMPLETED")},
        {{"CANCELLED", "CANCELLED", "PENDING"}, QStringLiteral("CANCELLED")},
        {{"RECEIVED", "RECEIVED", "PENDING"}, QStringLiteral("COMPLETED")},
        {{"RECEIVED", "CHANGE_REQUESTED", "PENDING"}, QStringLiteral("PARTIAL")},
        {{"CHANGE_REQUESTED", "PENDING"}, QStringLiteral("IN_REVIEW")},
    };
    signIn(QStringLiteral("lider"));
    for (const Case &c : cases) {
        QStringList receipts;
        // Three units are requested in every case, including the last one, which has just two
        // receipts.
        const QString request = requestWithUnits(3, c.states, &receipts);
        // The last unit is settled: cancelled, or a change asked for two units only.
        if (c.states.size() == 3)
            equipment().cancelEquipmentUnit(receipts.last());
        else
            equipment().requestEquipmentChange(receipts.last());
        EXPECT_EQ(status(request), c.expected) << c.states.join(',').toStdString();
        EXPECT_EQ(queueFor(receipts.last()),
                  QStringList{QStringLiteral("WAREHOUSE_EQUIPMENT_RECEIPT UPDATE")});
        // Settling a unit this way queues an update but writes no audit entry for the receipt,
        // unlike receiving it.
        EXPECT_TRUE(auditFor(receipts.last()).isEmpty());
        // A unit can be settled once. This holds after a cancellation and equally after a
        // requested change.
        EXPECT_EQ(ruleFailure([&] { equipment().cancelEquipmentUnit(receipts.last()); }),
                  QStringLiteral("ESTA UNIDAD YA FUE RESUELTA."));
    }
    QStringList receipts;
    requestWithUnits(1, {"PENDING"}, &receipts);
    signIn(QStringLiteral("peon"));
    EXPECT_EQ(ruleFailure([&] { equipment().requestEquipmentChange(receipts[0]); }),
              QStringLiteral("SOLO EL RECEPTOR PUEDE RESOLVER ESTA UNIDAD."));
}

TEST_F(WarehouseEquipmentStoreTest, CancellingARequestByTypeCancelsItsPendingUnits)
{
    QStringList receipts;
    const QString request = requestWithUnits(3, {"RECEIVED", "PENDING", "PENDING"}, &receipts);
    signIn(QStringLiteral("peon"));
    EXPECT_EQ(ruleFailure([&] { equipment().cancelEquipmentRequest(request); }),
              QStringLiteral("SOLO QUIEN HIZO EL PEDIDO PUEDE CANCELARLO."));
    signIn(QStringLiteral("lider"));
    equipment().cancelEquipmentRequest(request);
    EXPECT_EQ(status(request), QStringLiteral("CANCELLED"));
    // A unit already received keeps its state; the cancellation touches the two pending ones. The
    // request still ends as CANCELLED, whereas cancelling those same two units one by one would
    // leave it COMPLETED, as the second case of the status test shows.
    EXPECT_EQ(receiptStatus(receipts[0]), QStringLiteral("RECEIVED"));
    EXPECT_EQ(receiptStatus(receipts[1]), QStringLiteral("CANCELLED"));
    EXPECT_EQ(receiptStatus(receipts[2]), QStringLiteral("CANCELLED"));
    // One queue entry is expected under the request's own id, although two receipts changed along
    // with it.
    EXPECT_EQ(queueFor(request), QStringList{QStringLiteral("WAREHOUSE_REQUEST UPDATE")});

    // Cancelled, closed and material requests are refused, and nothing changes.
    const QString closed = requestWithUnits(1, {"PENDING"});
    // The status is written straight to the table because the helper creates requests in review.
    sql().execute(QStringLiteral("UPDATE warehouse_requests SET status = 'CLOSED' WHERE id = ?"), {closed});
    // Requested by lider, who is still signed in, so the refusal comes from the kind of line and
    // not from who asks. Its line names a concrete supply item instead of an equipment type.
    const QString remission = addRequest(branchId, QStringLiteral("lider"), QStringLiteral("PARTIAL"), order);
    addLine(remission, addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("ARENA")), 2, 2);
    struct Case
    {
        QString request;
        QString message;
    };
    for (const Case &c : {Case{request, QStringLiteral("EL PEDIDO ESTÁ CANCELADO.")},
                          Case{closed, QStringLiteral("LA REMISIÓN YA ESTÁ CERRADA.")},
                          Case{remission, QStringLiteral("ESTA LÍNEA NO ES UN PEDIDO POR TIPO DE EQUIPO.")},
                          Case{QStringLiteral("nope"), QStringLiteral("EL PEDIDO NO EXISTE.")}}) {
        // Taken anew for each case, so a change is reported against the request that caused it.
        const QString before = warehouseSnapshot();
        EXPECT_EQ(ruleFailure([&] { equipment().cancelEquipmentRequest(c.request); }), c.message);
        EXPECT_EQ(warehouseSnapshot(), before);
    }
}

} // namespace

/*
 * Checks the work order store by running it against a database and reading the stored rows back,
 * along with the return values and the refusal messages. The fixture supplies the store as
 * orders(), direct SQL as sql(), the signed-in user, and helpers that build orders, crews and
 * programmes. A test arranges state through the store or by raw SQL, which leaves version and
 * sync_status as they are unless it sets them. It then signs in the user whose rights matter,
 * makes the call, and compares rows, audit entries and queued changes. Sign-in is shared state, so
 * who is signed in when a call is made decides its outcome.
 */
#include "work_order_fixture.h"

#include "data/store_support.h"

namespace {

using WorkOrderStoreTest = WorkOrderTest;

// Read from the clock at each call, so the expected codes follow the year in which the test runs.
QString year()
{
    return QString::number(QDate::currentDate().year());
}

// Pads n with zeros to six digits in base 10, so code(7) ends in 000007. The codes are compared as
// exact text, which makes the padding part of the check.
QString code(int n)
{
    return QStringLiteral("OTP-%1-%2").arg(year()).arg(n, 6, 10, QLatin1Char('0'));
}

// --- The one row write ---

TEST_F(WorkOrderStoreTest, RowWriteStampsEveryChangeForTheMerge)
{
    // A fresh order is already PENDING at version 1, as the creation test shows, so the update
    // below first moves it to SYNCED at version 4. Otherwise the check on sync_status would hold
    // even if the write did not touch it.
    const QString id = makeOrder();
    sql().execute(QStringLiteral("UPDATE work_orders SET sync_status = 'SYNCED', version = 4 "
                                 "WHERE id = ?"),
                  {id});
    // Signed in after the order is created, so that updated_by can be told apart from the creator.
    // This test grants worker1 no right, and the write still goes through: the permission rules
    // are applied by the methods above this one.
    signInWorker(worker1);
    // The map holds the columns to change, and the last two arguments add a condition with its
    // bound values. The return value is the number of rows written, which lets a caller tell a
    // stale status (0) from a successful change (1).
    EXPECT_EQ(orders().writeWorkOrderRow(id, {{QStringLiteral("status"),
                                               QStringLiteral("STANDBY")}},
                                         QString(), QStringLiteral("status = ?"),
                                         {QStringLiteral("PENDING_ASSIGNMENT")}),
              1);
    const Row row = orderRow(id);
    EXPECT_EQ(row.text("status"), QStringLiteral("STANDBY"));
    // The row write raises the version itself: 4 stored, one write, 5 expected.
    EXPECT_EQ(row.integer("version"), 5);
    EXPECT_EQ(row.text("sync_status"), QStringLiteral("PENDING"));
    EXPECT_EQ(row.text("updated_by"), worker1);
    // The narrowing condition leaves rows that do not match alone.
    EXPECT_EQ(orders().writeWorkOrderRow(id, {{QStringLiteral("status"),
                                               QStringLiteral("ASSIGNED")}},
                                         QString(), QStringLiteral("status = 'IN_PROGRESS'")),
              0);
    // Still 5, because a write that matches no row must not raise the version either.
    EXPECT_EQ(orderRow(id).integer("version"), 5);
    // An unknown id, even with no columns to set, is reported as 0 rows and not as an error.
    EXPECT_EQ(orders().writeWorkOrderRow(QStringLiteral("nope"), {}), 0);
    // The version is stamped by the row write, so a caller that tries to set it is refused with an
    // exception.
    EXPECT_THROW(orders().writeWorkOrderRow(id, {{QStringLiteral("version"), 1}}),
                 std::invalid_argument);
    // Column names cannot be bound as SQL parameters, so a key that carries more than a plain
    // column name has to be rejected before it reaches the statement.
    EXPECT_THROW(orders().writeWorkOrderRow(id, {{QStringLiteral("status = 'X', title"), 1}}),
                 std::invalid_argument);
}

// --- Notifications ---

TEST_F(WorkOrderStoreTest, NotificationIsUpperCasedAndBornByNodeMode)
{
    // Notifications must leave no trace in the sync queue or the audit log. The combined size of
    // both is taken here and compared again after the loop.
    const qint64 trail = count(QStringLiteral("sync_queue")) + count(QStringLiteral("audit_logs"));
    const struct
    {
        const char *mode;
        const char *expected;
    } cases[] = {{nullptr, "PENDING"}, {"CLIENT", "PENDING"}, {"SERVER", "SYNCED"}};
    // The order of the cases matters: the nullptr case has to run before node_mode is written,
    // since the setting stays in place for the later rounds. It shows that a missing setting
    // behaves like CLIENT.
    for (const auto &c : cases) {
        if (c.mode)
            store().writeSetting(QStringLiteral("node_mode"), QString::fromLatin1(c.mode));
        orders().notifyUser(worker1, QStringLiteral("DELEGATION"),
                            QStringLiteral(" Pedidos de almacén habilitados "),
                            QStringLiteral("El líder te autorizó a crear pedidos para esta OT."),
                            QStringLiteral("wo-1"), QStringLiteral("WORK_ORDER"));
        // The rows of earlier rounds are still in the table, so the highest rowid picks the one
        // just inserted.
        const Row row = sql().queryOne(QStringLiteral(
            "SELECT * FROM system_notifications ORDER BY rowid DESC LIMIT 1"));
        EXPECT_EQ(row.text("sync_status"), QString::fromLatin1(c.expected));
        // The text is trimmed and upper-cased including the accented letter. SQLite's built-in
        // UPPER changes ASCII letters only by default, so it would leave the é as it is.
        EXPECT_EQ(row.text("title"), QStringLiteral("PEDIDOS DE ALMACÉN HABILITADOS"));
        EXPECT_EQ(row.text("body"),
                  QStringLiteral("EL LÍDER TE AUTORIZÓ A CREAR PEDIDOS PARA ESTA OT."));
        EXPECT_EQ(row.text("entity_type"), QStringLiteral("WORK_ORDER"));
        // A notice is born unread, and a null read_at is what marks it so.
        EXPECT_TRUE(row.isNull("read_at"));
    }
    EXPECT_EQ(count(QStringLiteral("sync_queue")) + count(QStringLiteral("audit_logs")), trail);
}

TEST_F(WorkOrderStoreTest, NotificationJoinsTheSendersTransaction)
{
    {
        // No commit follows, so leaving the block rolls the transaction back. The notice must go
        // with it, which would fail if notifyUser committed on its own.
        Transaction tx(sql());
        orders().notifyUser(worker1, QStringLiteral("X"), QStringLiteral("t"), QStringLiteral("b"));
        // rolled back with the sender
    }
    EXPECT_EQ(count(QStringLiteral("system_notifications")), 0);
    // An unknown addressee breaks the foreign key and the sender's change with it.
    EXPECT_THROW(
        {
            Transaction tx(sql());
            orders().notifyUser(QStringLiteral("nobody"), QStringLiteral("X"), QStringLiteral("t"),
                                QStringLiteral("b"));
            tx.commit();
        },
        SqlError);
    // The failed notice leaves no row, so the sender's transaction can be dropped as a whole.
    EXPECT_EQ(count(QStringLiteral("system_notifications")), 0);
}

TEST_F(WorkOrderStoreTest, MarkReadKeepsTheFirstTimeAndHidesTheNotice)
{
    orders().notifyUser(worker1, QStringLiteral("X"), QStringLiteral("t"), QStringLiteral("b"));
    // The list is read per addressee, so a notice for worker1 does not show up for worker2.
    EXPECT_TRUE(orders().getSystemNotifications(worker2).isEmpty());
    const QList<QVariantMap> unread = orders().getSystemNotifications(worker1);
    ASSERT_EQ(unread.size(), 1);
    const QString id = unread.first().value("id").toString();
    // Only the user the notice was sent to marks it read.
    signInWorker(worker2);
    EXPECT_EQ(ruleFailure([&] { orders().markSystemNotificationRead(id); }),
              QStringLiteral("Solo puedes marcar como leídas tus propias notificaciones."));
    // The refused attempt must not have touched read_at, so the notice is still listed for its
    // addressee.
    EXPECT_EQ(orders().getSystemNotifications(worker1).size(), 1);
    signInWorker(worker1);
    orders().markSystemNotificationRead(id);
    // This test creates a single notice, so the query needs no condition to find its row.
    const QString first =
        sql().scalar(QStringLiteral("SELECT read_at FROM system_notifications")).toString();
    // Marking a second time is accepted but must not move read_at, which keeps the moment of the
    // first reading. An unknown id is ignored without a rule failure.
    orders().markSystemNotificationRead(id);
    orders().markSystemNotificationRead(QStringLiteral("unknown"));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT read_at FROM system_notifications")).toString(),
              first);
    // The list returns unread notices, so the notice disappears from it although its row is still
    // in the table.
    EXPECT_TRUE(orders().getSystemNotifications(worker1).isEmpty());
}

// --- Creation ---

TEST_F(WorkOrderStoreTest, CreationTakesTheFirstFreeCodeOfTheYear)
{
    // The blanks around the number are there to show that it is trimmed before it is stored.
    const QString first = makeOrder(QStringLiteral(" 4500 "));
    const Row row = orderRow(first);
    EXPECT_EQ(row.text("internal_code"), code(1));
    EXPECT_EQ(row.text("official_number"), QStringLiteral("4500"));
    EXPECT_EQ(row.text("title"), QStringLiteral("CAMBIO"));
    EXPECT_EQ(row.text("status"), QStringLiteral("PENDING_ASSIGNMENT"));
    EXPECT_EQ(row.integer("version"), 1);
    EXPECT_EQ(row.text("sync_status"), QStringLiteral("PENDING"));
    EXPECT_TRUE(row.isNull("leader_user_id"));
    // Creation writes exactly one audit entry and queues exactly one change, so a second write
    // hidden in the creation path would show up here.
    ASSERT_EQ(auditFor(first).size(), 1);
    // The audit text names the order by its official number. The count is 0 because the order is
    // created without a crew.
    EXPECT_EQ(auditFor(first).first().text("description"),
              QStringLiteral("Creó OT 4500 y la asignó a 0 integrante(s)."));
    EXPECT_EQ(queueFor(first), QStringList{QStringLiteral("WORK_ORDER CREATE")});

    // Deleted orders keep their code; codes that came from elsewhere leave gaps.
    orders().deleteWorkOrder(first);
    // The deleted order still holds code 1, so the next one gets 2 and a code is not handed out
    // twice.
    EXPECT_EQ(orderRow(makeOrder()).text("internal_code"), code(2));
    // Turns code 2 into code 4, which opens a gap below the highest code of the year.
    sql().execute(QStringLiteral("UPDATE work_orders SET internal_code = ? WHERE internal_code = ?"),
                  {code(4), code(2)});
    // Moves code 1 to another year. Its sequence number is the same, but it must no longer block
    // code 1 of the current year.
    sql().execute(
        QStringLiteral("UPDATE work_orders SET internal_code = 'OTP-1999-000001' "
                       "WHERE internal_code = ?"),
        {code(1)});
    // Codes held now: 4 of this year and one of 1999.
    EXPECT_EQ(orderRow(makeOrder()).text("internal_code"), code(1));
    EXPECT_EQ(orderRow(makeOrder()).text("internal_code"), code(2));
    EXPECT_EQ(orderRow(makeOrder()).text("internal_code"), code(3));
    // With 1, 2 and 3 filled and 4 already held, the search steps over 4 and takes 5. Highest plus
    // one would have given 5 on the first of these four creations, and the number of codes held
    // this year plus one would have given 2.
    EXPECT_EQ(orderRow(makeOrder()).text("internal_code"), code(5));
}

TEST_F(WorkOrderStoreTest, OfficialNumbersAreUniqueAmongLiveOrdersOfABranch)
{
    const QString a = makeOrder(QStringLiteral("77"));
    // Numbers are compared after trimming, so a leading blank does not get a duplicate past the
    // check.
    EXPECT_EQ(ruleFailure([&] { makeOrder(QStringLiteral(" 77")); }),
              QStringLiteral("Ya existe una OT con ese número en la seccional."));
    // The same number is free in another branch, because uniqueness is scoped to the branch.
    EXPECT_NO_THROW(makeOrder(QStringLiteral("77"), otherBranchId));
    // A blank number counts as no number. This order and the next one, whose number is null, live
    // side by side in the same branch without clashing.
    EXPECT_NO_THROW(makeOrder(QStringLiteral("  ")));
    EXPECT_NO_THROW(makeOrder(QString()));
    // Deletion frees the official number for reuse, unlike the internal code, which a deleted
    // order keeps.
    orders().deleteWorkOrder(a);
    EXPECT_NO_THROW(makeOrder(QStringLiteral("77")));
}

// --- Rights of a signed-in user ---

TEST_F(WorkOrderStoreTest, WritesNeedTheWorkOrderRights)
{
    const QString id = makeOrder();
    const QString create = QStringLiteral("No tienes permiso para crear órdenes de trabajo.");
    const QString edit = QStringLiteral("No tienes permiso para modificar órdenes de trabajo.");
    const QString remove = QStringLiteral("No tienes permiso para eliminar órdenes de trabajo.");
    // Passes the status the order already has, so the call tests the edit right alone. A change of
    // status would bring in a second rule, covered in FullEditRefusals.
    auto update = [&] {
        orders().updateWorkOrder(id, QString(), QStringLiteral("PREVENTIVE"),
                                 QStringLiteral("x"), QString(), QString(),
                                 QStringLiteral("PENDING_ASSIGNMENT"), QString(), QString(),
                                 QString(), QString(), QString(), QString());
    };
    // Makes sure the permission is in the catalogue, then gives it to the user with allowed = 1.
    // The catalogue insert ignores a row that is already there, so the helper also works for a
    // permission known beforehand.
    auto grant = [&](const QString &userId, const QString &permission) {
        sql().execute(QStringLiteral("INSERT OR IGNORE INTO permission_catalog (id, area_code, "
                                     "module_code, module_name, action_code, action_name) "
                                     "VALUES (?, 'MANTENIMIENTO', 'OT', 'OT', 'X', 'X')"),
                      {permission});
        sql().execute(QStringLiteral("INSERT INTO individual_permissions (user_id, "
                                     "permission_id, allowed, updated_at, updated_by) "
                                     "VALUES (?, ?, 1, '', '')"),
                      {userId, permission});
    };
    signInWorker(worker1);
    // Taken after the sign-in, so that nothing but the three refused calls lies between the two
    // snapshots. Equal snapshots show that each refusal comes before any write.
    const QString snapshotBefore = snapshot();
    EXPECT_EQ(ruleFailure([&] { makeOrder(); }), create);
    EXPECT_EQ(ruleFailure(update), edit);
    EXPECT_EQ(ruleFailure([&] { orders().deleteWorkOrder(id); }), remove);
    EXPECT_EQ(snapshot(), snapshotBefore);

    // The ASSIGN right is enough for a full edit but does not extend to creation. An empty string
    // from ruleFailure means that no rule was broken.
    grant(worker1, QStringLiteral("MANTENIMIENTO.OT.ASSIGN"));
    EXPECT_EQ(ruleFailure(update), QString());
    EXPECT_EQ(ruleFailure([&] { makeOrder(); }), create);
    // The DELETE right is separate: the same call was refused above for the same worker on the
    // same order.
    grant(worker1, QStringLiteral("MANTENIMIENTO.OT.DELETE"));
    EXPECT_EQ(ruleFailure([&] { orders().deleteWorkOrder(id); }), QString());

    // An administrator writes the orders of his own branch, not another's.
    signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranchId);
    // The role would allow creation. What refuses it is the branch, since the order would belong
    // to branchId while this administrator belongs to otherBranchId.
    EXPECT_EQ(ruleFailure([&] { makeOrder(); }),
              QStringLiteral("No tienes permiso sobre las órdenes de trabajo de esta seccional."));
    // Creates and deletes inside one check, so an empty result proves both rights in the
    // administrator's own branch.
    EXPECT_EQ(ruleFailure([&] { orders().deleteWorkOrder(makeOrder(QString(), otherBranchId)); }),
              QString());
    signInAs(QStringLiteral("admin-norte"), QStringLiteral("SECTION_ADMIN"), branchId);
    EXPECT_EQ(ruleFailure([&] { makeOrder(); }), QString());
}

// --- Full edit ---

TEST_F(WorkOrderStoreTest, FullEditAlignsTheMembersWithTheCrew)
{
    const QString id = makeOrder(QStringLiteral("10"));
    // Gives the order a PDF path and a start date. The edit below passes blanks for both, and the
    // two are expected to behave differently.
    sql().execute(QStringLiteral("UPDATE work_orders SET pdf_path = '/a.pdf', start_date = "
                                 "'2025-01-01' WHERE id = ?"),
                  {id});
    // Two starting points for the alignment: worker3 is active but not in the new crew, so he has
    // to leave, while worker2 has an inactive row and belongs to the crew, so he has to come back.
    addMember(id, worker3, false);
    addMember(id, worker2, false, false);
    const QString crew = makeCrew(leader, {worker1, worker2});
    // After the id come number, type, title, description, location, status, PDF path, start and
    // end date, start and end time, and crew. With most of them plain strings, a swapped pair
    // would still compile, so keep the order in mind when adding a case.
    orders().updateWorkOrder(id, QStringLiteral(" 11 "), QStringLiteral("CORRECTIVE"),
                             QStringLiteral(" nuevo "), QStringLiteral("  "),
                             QStringLiteral(" patio "), QStringLiteral("PENDING_ASSIGNMENT"),
                             QStringLiteral("  "), QStringLiteral(" "), QString(),
                             QStringLiteral("07:00"), QString(), crew);
    const Row row = orderRow(id);
    EXPECT_EQ(row.text("official_number"), QStringLiteral("11"));
    EXPECT_EQ(row.text("title"), QStringLiteral("NUEVO"));
    EXPECT_EQ(row.text("location"), QStringLiteral("PATIO"));
    // A description made of blanks is stored as null, not as an empty text.
    EXPECT_TRUE(row.isNull("description"));
    EXPECT_EQ(row.text("pdf_path"), QStringLiteral("/a.pdf")); // a blank path keeps the stored one
    EXPECT_TRUE(row.isNull("start_date"));                   // blank dates clear
    EXPECT_EQ(row.text("start_time"), QStringLiteral("07:00"));
    EXPECT_EQ(row.text("crew_id"), crew);
    // The caller passes only the crew. The leader of the order is taken from it.
    EXPECT_EQ(row.text("leader_user_id"), leader);
    // The whole edit, with the crew and its members, counts as one change: version 1 becomes 2.
    EXPECT_EQ(row.integer("version"), 2);

    const QList<WorkOrderMember> members = orders().getWorkOrderMembers(id);
    // The leader, worker1 and worker2. The old inactive row of worker2 must not produce a second
    // entry for him.
    ASSERT_EQ(members.size(), 3);
    // The leader comes first, whatever his name. The other two follow in the order of their names.
    EXPECT_EQ(members[0].userId, leader);
    EXPECT_TRUE(members[0].isLeader);
    EXPECT_EQ(members[1].fullName, QStringLiteral("ANA UNO"));
    EXPECT_EQ(members[2].fullName, QStringLiteral("BETO DOS"));
    EXPECT_EQ(members[2].crewName, QStringLiteral("CUADRILLA PRINCIPAL"));
    const QList<Row> history =
        sql().query(QStringLiteral("SELECT * FROM work_order_member_history"));
    // Just one departure is recorded, that of worker3. Bringing worker2 back is not a departure
    // and adds no history.
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].text("user_id"), worker3);
    EXPECT_EQ(history[0].text("crew_name"), QStringLiteral("CUADRILLA PRINCIPAL"));
    EXPECT_EQ(auditFor(id).last().text("description"),
              QStringLiteral("Modificó completamente OT 11, conservando el historial de personal."));

    // Without a crew, everyone leaves into the history.
    orders().updateWorkOrder(id, QString(), QStringLiteral("CORRECTIVE"), QStringLiteral("x"),
                             QString(), QString(), QStringLiteral("PENDING_ASSIGNMENT"),
                             QString(), QString(), QString(), QString(), QString(), QString());
    EXPECT_TRUE(orders().getWorkOrderMembers(id).isEmpty());
    // The one entry from before plus the three members who leave now: 1 + 3 = 4.
    EXPECT_EQ(count(QStringLiteral("work_order_member_history")), 4);
    // The leader came from the crew, so he goes with it and the order is left without one.
    EXPECT_TRUE(orderRow(id).isNull("leader_user_id"));
}

TEST_F(WorkOrderStoreTest, FullEditRefusals)
{
    const QString id = makeOrder(QStringLiteral("1"));
    makeOrder(QStringLiteral("2"));
    const QString deleted = makeOrder();
    orders().deleteWorkOrder(deleted);
    // Builds an edit that runs later, when the failure helper calls it. The arguments are copied
    // into the inner lambda, so it does not depend on the temporaries passed here, and this is
    // captured to reach orders().
    auto edit = [&](const QString &orderId, const QString &number, const QString &status,
                    const QString &crew) {
        return [=, this] {
            orders().updateWorkOrder(orderId, number, QStringLiteral("PREVENTIVE"),
                                     QStringLiteral("t"), QString(), QString(), status, QString(),
                                     QString(), QString(), QString(), QString(), crew);
        };
    };
    // Covers the four refusals below. The deleted, invalid, duplicate and unknown-crew cases must
    // all leave the stored data as it was.
    const QString before = snapshot();
    // A deleted order is treated as one that does not exist, although its row is still in the
    // table.
    EXPECT_EQ(ruleFailure(edit(deleted, {}, "PENDING_ASSIGNMENT", {})),
              QStringLiteral("La OT no existe."));
    // A status outside the accepted set is reported as an invalid argument, not as a broken rule,
    // hence the other helper. The interface would have to offer a wrong value for this to happen,
    // whereas a rule can fail on ordinary input.
    EXPECT_EQ(argumentFailure(edit(id, {}, "FINALIZED", {})),
              QStringLiteral("Estado de OT no válido."));
    EXPECT_EQ(ruleFailure(edit(id, QStringLiteral("2"), "PENDING_ASSIGNMENT", {})),
              QStringLiteral("Ya existe otra OT con ese número en la seccional."));
    // An unknown crew is refused with a message of its own, not left to surface as a database
    // error.
    EXPECT_EQ(ruleFailure(edit(id, {}, "PENDING_ASSIGNMENT", QStringLiteral("ghost"))),
              QStringLiteral("La cuadrilla seleccionada no existe."));
    EXPECT_EQ(snapshot(), before);
    // A status change needs the operational-state right; the same status does not.
    sql().execute(QStringLiteral("INSERT OR IGNORE INTO permission_catalog (id, area_code, "
                                 "module_code, module_name, action_code, action_name) "
                                 "VALUES ('MANTENIMIENTO.OT.EDIT', 'MANTENIMIENTO', 'OT', 'OT', "
                                 "'EDIT', 'E')"));
    signInWorker(worker1);
    sql().execute(QStringLiteral("INSERT INTO individual_permissions (user_id, permission_id, "
                                 "allowed, updated_at, updated_by) "
                                 "VALUES (?, 'MANTENIMIENTO.OT.EDIT', 1, '', '')"),
                  {worker1});
    // The EDIT right lets the worker in, so the refusal comes from the separate rule on status
    // changes.
    EXPECT_EQ(ruleFailure(edit(id, {}, "CLOSED", {})),
              QStringLiteral(
                  "Solo el Administrador o un cargo Nivel 1 puede cambiar el estado de la OT."));
    // The same worker and the same right, but the status is unchanged, so the edit goes through.
    EXPECT_EQ(ruleFailure(edit(id, {}, "PENDING_ASSIGNMENT", {})), QString());
    signInAs(QStringLiteral("admin-norte"), QStringLiteral("SECTION_ADMIN"), branchId);
    EXPECT_EQ(ruleFailure(edit(id, {}, "CLOSED", {})), QString());
    EXPECT_EQ(orderRow(id).text("status"), QStringLiteral("CLOSED"));
}

// --- Deletion and replacement ---

TEST_F(WorkOrderStoreTest, DeletionIsRefusedInExecutionAndRaisesTheVersion)
{
    // The two statuses of an order under way refuse deletion. The other four allow it.
    const struct
    {
        const char *status;
        bool refused;
    } cases[] = {{"IN_PROGRESS", true}, {"PAUSED", true},  {"ASSIGNED", false},
                 {"STANDBY", false},    {"CLOSED", false}, {"PENDING_ASSIGNMENT", false}};
    for (const auto &c : cases) {
        const QString id = makeOrder();
        setStatus(id, QString::fromLatin1(c.status));
        // Gives the order an active member, so that the check on is_active below has a row to look
        // at.
        addMember(id, worker1, false);
        const QString message = ruleFailure([&] { orders().deleteWorkOrder(id); });
        // An empty message means the deletion went through, so it has to be the opposite of
        // refused.
        EXPECT_EQ(message.isEmpty(), !c.refused) << c.status;
        // Reads the stored row directly, because the store's own reads no longer return a deleted
        // order.
        const Row row = orderRow(id);
        if (c.refused) {
            EXPECT_EQ(message, QStringLiteral("Una OT en ejecución o en pausa no se puede "
                                              "eliminar. Edítala o finalízala primero."));
            EXPECT_TRUE(row.isNull("deleted_at"));
            continue;
        }
        EXPECT_FALSE(row.isNull("deleted_at"));
        // Creation stores version 1 and setStatus does not raise it, so the deletion accounts for
        // the 2.
        EXPECT_EQ(row.integer("version"), 2);
        EXPECT_EQ(row.text("sync_status"), QStringLiteral("PENDING"));
        // The member row is kept and only switched off.
        EXPECT_EQ(sql().scalar(QStringLiteral("SELECT is_active FROM work_order_members "
                                              "WHERE work_order_id = ?"),
                               {id})
                      .toInt(),
                  0);
        // A deleted order has to be hidden from the lookup by id as well as from the branch list.
        // Each is a separate query that could miss the condition.
        EXPECT_FALSE(orders().getWorkOrderById(id).has_value());
        EXPECT_FALSE(ids(orders().getWorkOrders(branchId)).contains(id));
        EXPECT_EQ(queueFor(id).last(), QStringLiteral("WORK_ORDER DELETE"));
    }
    // Deleting an unknown id does nothing and raises no error, in contrast to the edit, which
    // refuses an order it cannot find.
    EXPECT_NO_THROW(orders().deleteWorkOrder(QStringLiteral("unknown")));
}

TEST_F(WorkOrderStoreTest, PdfReplacementKeepsBlankValuesAndClearsTheDescription)
{
    // Fills every field the import can replace, plus the location, so that a value kept, replaced
    // or cleared can be told apart afterwards.
    const QString id = orders().createWorkOrder(
        branchId, QStringLiteral("5"), QStringLiteral("PREVENTIVE"), QStringLiteral("t"),
        QStringLiteral("desc"), QStringLiteral("sitio"), QStringLiteral("/old.pdf"),
        QStringLiteral("2025-01-01"), QStringLiteral("2025-01-02"), QStringLiteral("07:00"),
        QStringLiteral("17:00"));
    // Holds number 6 in the same branch, so that the import below runs into it.
    makeOrder(QStringLiteral("6"));
    EXPECT_EQ(ruleFailure([&] {
                  orders().replaceWorkOrderFromPdfImport(
                      id, QStringLiteral("6"), "CORRECTIVE", "n", {}, "/new.pdf", {}, {}, {}, {});
              }),
              QStringLiteral("YA EXISTE OTRA OT CON EL NÚMERO 6 EN ESTA SECCIONAL."));
    EXPECT_EQ(ruleFailure([&] {
                  orders().replaceWorkOrderFromPdfImport(QStringLiteral("x"), {}, "C", "n", {},
                                                         "/n.pdf", {}, {}, {}, {});
              }),
              QStringLiteral("LA OT QUE DESEAS REEMPLAZAR NO EXISTE."));
    // Mixes blank and new values on purpose: number, start date and both times come in blank,
    // while type, title, PDF path and end date are new.
    orders().replaceWorkOrderFromPdfImport(id, QStringLiteral(" "), QStringLiteral("CORRECTIVE"),
                                           QStringLiteral("nuevo"), QStringLiteral(" "),
                                           QStringLiteral("/new.pdf"), QStringLiteral(""),
                                           QStringLiteral("2025-02-02"), QString(), QString());
    const Row row = orderRow(id);
    // The blank number keeps the stored 5, and the same holds for the start date and the start
    // time below. The full edit differs here, as it clears a blank start date.
    EXPECT_EQ(row.text("official_number"), QStringLiteral("5"));
    EXPECT_EQ(row.text("type"), QStringLiteral("CORRECTIVE"));
    EXPECT_EQ(row.text("title"), QStringLiteral("NUEVO"));
    // The description is the exception among the blank values: it is cleared, so the text of the
    // old document does not stay next to the new PDF.
    EXPECT_TRUE(row.isNull("description"));
    // The import has no location argument, so the value given at creation survives. It is in
    // capitals because creation stored it so.
    EXPECT_EQ(row.text("location"), QStringLiteral("SITIO"));
    EXPECT_EQ(row.text("pdf_path"), QStringLiteral("/new.pdf"));
    EXPECT_EQ(row.text("start_date"), QStringLiteral("2025-01-01"));
    EXPECT_EQ(row.text("end_date"), QStringLiteral("2025-02-02"));
    EXPECT_EQ(row.text("start_time"), QStringLiteral("07:00"));
    // The two refused imports did not count, so the version went up once.
    EXPECT_EQ(row.integer("version"), 2);
    EXPECT_EQ(auditFor(id).last().text("description"),
              QStringLiteral("Reemplazó los datos documentales y el PDF de la OT 5 mediante "
                             "importación masiva, conservando su operación e historial."));
}

// --- Queries ---

TEST_F(WorkOrderStoreTest, ExecutingOrdersAreAssignedOrInProgressLastChangedFirst)
{
    const QString a = makeOrder();
    const QString b = makeOrder();
    const QString c = makeOrder();
    const QString d = makeOrder(QString(), otherBranchId);
    // Has a status the list accepts, so its branch is the one thing that keeps it out.
    setStatus(d, QStringLiteral("ASSIGNED"));
    // These three go through the row write, and their order is what is being tested: a changes
    // first, then c, then b. The list of executing orders must therefore start with b, and c drops
    // out because it is closed.
    orders().writeWorkOrderRow(a, {{QStringLiteral("status"), QStringLiteral("IN_PROGRESS")}});
    orders().writeWorkOrderRow(c, {{QStringLiteral("status"), QStringLiteral("CLOSED")}});
    orders().writeWorkOrderRow(b, {{QStringLiteral("status"), QStringLiteral("ASSIGNED")}});
    addMember(b, worker1, false);
    const QList<WorkOrder> list = orders().getExecutingWorkOrders(branchId);
    EXPECT_EQ(ids(list), (QStringList{b, a}));
    EXPECT_EQ(list.first().memberCount, 1);
    // The full list goes by creation, newest first, so it gives c, b, a whatever the order of the
    // changes. It includes the closed order.
    EXPECT_EQ(ids(orders().getWorkOrders(branchId)), (QStringList{c, b, a}));
}

// Each participation source, with the visibility rule, as getUserWorkOrders
// and getWorkOrderUserCrewInfo see it.
TEST_F(WorkOrderStoreTest, ParticipationAndVisibilityOfAUsersOrders)
{
    // The expectation has two independent parts: whether the order is listed for the user, and
    // which place he holds in it. The first case shows why: the member has a place in an order
    // that is not listed for him yet.
    struct Case
    {
        const char *name;
        // Receives a new order and a new user, and adds whatever connects the two.
        std::function<void(const QString &order, const QString &user)> arrange;
        const char *status;
        bool listed;
        const char *crewType; // nullptr: no place
        // Compared only when a place is expected. For cases without one the value has no meaning.
        int isLeader;
    };
    // Together the cases spell out the rule for members: an order in execution is listed as it is,
    // while an assigned one also needs a programme entry. A programme from a past day is enough,
    // but one created with the status APPROVED is not.
    const QList<Case> cases = {
        {"assigned member, not programmed",
         [&](auto o, auto u) { addMember(o, u, false); }, "ASSIGNED", false, "PRIMARY", 0},
        {"assigned member, programmed another day",
         [&](auto o, auto u) {
             addMember(o, u, true);
             programEntry(program(dayOffset(-3)), o, u);
         },
         "ASSIGNED", true, "PRIMARY", 1},
        {"member of a draft programme",
         [&](auto o, auto u) {
             addMember(o, u, false);
             programEntry(program(dayOffset(5), QStringLiteral("APPROVED")), o, u);
         },
         "ASSIGNED", false, "PRIMARY", 0},
        {"member in execution", [&](auto o, auto u) { addMember(o, u, false); }, "IN_PROGRESS",
         true, "PRIMARY", 0},
        {"inactive member", [&](auto o, auto u) { addMember(o, u, false, false); },
         "IN_PROGRESS", false, nullptr, 0},
        {"support crew member",
         [&](auto o, auto u) {
             // The user also has an inactive row among the main members. It must be passed over,
             // so that the support crew gives the place.
             addMember(o, u, false, false);
             orders().addSupportCrew(o, QStringLiteral("apoyo"), QString(), {u});
         },
         "STANDBY", true, "SUPPORT", 0},
        {"removed support crew",
         [&](auto o, auto u) {
             // The inner call runs first and returns the id of the crew, which is then removed.
             // The user was its leader, and not even that keeps a place.
             orders().removeSupportCrew(
                 orders().addSupportCrew(o, QStringLiteral("apoyo"), u, {}));
         },
         "IN_PROGRESS", false, nullptr, 0},
        {"leader of today's extraordinary group",
         [&](auto o, auto u) {
             // The group is an argument of programEntry, so it is created before the entry that
             // refers to it. This order is listed while still PENDING_ASSIGNMENT, since the place
             // does not depend on a main crew.
             const QString p = program(today());
             programEntry(p, o, u, QStringLiteral("EXTRAORDINARY"), QStringLiteral("GRUPO X"),
                          extraordinaryGroup(p, o, u));
         },
         "PENDING_ASSIGNMENT", true, "EXTRAORDINARY", 1},
        {"yesterday's extraordinary group",
         [&](auto o, auto u) {
             // An extraordinary group counts for its own date. One day later the place is gone,
             // even though the order is in execution.
             const QString p = program(dayOffset(-1));
             programEntry(p, o, u, QStringLiteral("EXTRAORDINARY"), QStringLiteral("GRUPO X"),
                          extraordinaryGroup(p, o, u));
         },
         "IN_PROGRESS", false, nullptr, 0},
        {"inspector of an active group, programmed long ago",
         [&](auto o, auto u) {
             // For an inspector the state of the group decides and not the date: an entry from
             // twenty days ago still counts while the group is active.
             activityGroup(QStringLiteral("INSPECTOR"), o, {u});
             programEntry(program(dayOffset(-20)), o, u, QStringLiteral("INSPECTOR"),
                          QStringLiteral("INSPECCIÓN"));
         },
         "ASSIGNED", true, "INSPECTOR", 0},
        {"inspector of an archived group",
         [&](auto o, auto u) {
             // Differs from the case before in the archived group and the order's status. The old
             // programme entry alone gives no place.
             activityGroup(QStringLiteral("INSPECTOR"), o, {u}, QStringLiteral("ARCHIVED"));
             programEntry(program(dayOffset(-20)), o, u, QStringLiteral("INSPECTOR"),
                          QStringLiteral("INSPECCIÓN"));
         },
         "IN_PROGRESS", false, nullptr, 0},
        {"route walker on a route of the order",
         [&](auto o, auto u) {
             // The walkers' group is created without an order and reaches this one through the
             // route. The programme entry is for a different order, which shows that having been
             // programmed as a walker at all is enough.
             inspectionRoute(o, activityGroup(QStringLiteral("RECORREDOR"), QString(), {u}));
             const QString other = makeOrder();
             programEntry(program(dayOffset(-9)), other, u, QStringLiteral("RECORREDOR"),
                          QStringLiteral("RECORRIDO"));
         },
         "ASSIGNED", true, "RECORREDOR", 0},
        {"route walker never programmed",
         [&](auto o, auto u) {
             // The route is there but no programme entry is, so there is no place, not even in an
             // order under way.
             inspectionRoute(o, activityGroup(QStringLiteral("RECORREDOR"), QString(), {u}));
         },
         "IN_PROGRESS", false, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case may leave anything behind, so each round starts again as super administrator
        // before it creates a user and an order.
        signInSuperAdmin();
        // A new user for each case keeps the places of earlier cases out of the result. The part
        // of a fresh id makes the third argument differ from one user to the next.
        const QString user = makeWorker(branchId, roleId, LocalDatabase::newId().left(12),
                                        QStringLiteral("Persona"));
        const QString order = makeOrder();
        setStatus(order, QString::fromLatin1(c.status));
        c.arrange(order, user);
        // Checks for the one order and not for the full list, because the route walker case also
        // creates a second order.
        EXPECT_EQ(ids(orders().getUserWorkOrders(user)).contains(order), c.listed);
        const std::optional<WorkOrderPlace> place = orders().getWorkOrderUserCrewInfo(order, user);
        // The places of all the user's orders at once give the same answer.
        const QHash<QString, WorkOrderPlace> all = orders().getUserWorkOrderPlaces(user);
        // Two ways to the same answer: one order at a time and all orders of the user at once.
        // They have to agree on whether there is a place at all, and then on its contents.
        EXPECT_EQ(all.contains(order), place.has_value());
        // Values are compared when both sides have a place. If one is missing, the check above has
        // already failed, and reading the optional here would be invalid.
        if (place && all.contains(order)) {
            EXPECT_EQ(all.value(order).crewType, place->crewType);
            EXPECT_EQ(all.value(order).crewName, place->crewName);
            EXPECT_EQ(all.value(order).isLeader, place->isLeader);
        }
        if (!c.crewType) {
            EXPECT_FALSE(place.has_value());
            continue;
        }
        ASSERT_TRUE(place.has_value());
        EXPECT_EQ(place->crewType, QString::fromLatin1(c.crewType));
        EXPECT_EQ(place->isLeader, c.isLeader);
    }
}

TEST_F(WorkOrderStoreTest, FirstPlaceSourceWinsAndDeletedOrdersAreNotListed)
{
    const QString order = makeOrder();
    setStatus(order, QStringLiteral("IN_PROGRESS"));
    // worker1 is a plain member and, from the lines below, also leads today's extraordinary group
    // on the same order. Two sources offer a place, and the main membership has to win.
    addMember(order, worker1, false);
    const QString p = program(today());
    programEntry(p, order, worker1, QStringLiteral("EXTRAORDINARY"), QStringLiteral("GRUPO X"),
                 extraordinaryGroup(p, order, worker1));
    const std::optional<WorkOrderPlace> place = orders().getWorkOrderUserCrewInfo(order, worker1);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->crewType, QStringLiteral("PRIMARY"));
    // The winning source is taken whole: leading the extraordinary group does not turn the plain
    // membership into a leading one.
    EXPECT_EQ(place->isLeader, 0);
    EXPECT_EQ(place->toMap().value("crew_name").toString(), QStringLiteral("CUADRILLA PRINCIPAL"));

    // The latest programme date names a personnel-activity place.
    const QString order2 = makeOrder();
    activityGroup(QStringLiteral("APOYO_CLIENTE"), order2, {worker2});
    programEntry(program(dayOffset(-5)), order2, worker2, QStringLiteral("APOYO_CLIENTE"),
                 QStringLiteral("VIEJO"));
    programEntry(program(dayOffset(-1)), order2, worker2, QStringLiteral("APOYO_CLIENTE"),
                 QStringLiteral("NUEVO"));
    EXPECT_EQ(orders().getWorkOrderUserCrewInfo(order2, worker2)->crewName,
              QStringLiteral("NUEVO"));
    EXPECT_EQ(orders().getUserWorkOrderPlaces(worker1).value(order).crewType, QStringLiteral("PRIMARY"));
    EXPECT_EQ(orders().getUserWorkOrderPlaces(worker2).value(order2).crewName, QStringLiteral("NUEVO"));
    // This query looks at the entries of one date and ignores the wider rule for listing. worker1
    // has an entry today, worker2 had one yesterday.
    EXPECT_EQ(orders().getProgrammedWorkOrderIdsForDate(worker1, today()), QSet<QString>{order});
    EXPECT_TRUE(orders().getProgrammedWorkOrderIdsForDate(worker2, today()).isEmpty());
    EXPECT_EQ(orders().getProgrammedWorkOrderIdsForDate(worker2, dayOffset(-1)), QSet<QString>{order2});

    // Closing an order does not take it off the user's list. Deleting it, two lines below, does.
    setStatus(order, QStringLiteral("CLOSED"));
    EXPECT_TRUE(ids(orders().getUserWorkOrders(worker1)).contains(order));
    orders().deleteWorkOrder(order);
    EXPECT_FALSE(ids(orders().getUserWorkOrders(worker1)).contains(order));
}

// --- Support crews ---

TEST_F(WorkOrderStoreTest, SupportCrewsListAndRemove)
{
    const QString order = makeOrder();
    // The leader is passed both on his own and among the members. He must end up in the crew once,
    // so the count expected below is 3 and not 4.
    const QString crew = orders().addSupportCrew(order, QStringLiteral(" apoyo norte "), leader,
                                                 {worker1, leader, worker2});
    // The audit entry is filed under the id of the support crew, not that of the order. Nothing is
    // queued under that id.
    EXPECT_EQ(auditFor(crew).first().text("description"),
              QStringLiteral("Agregó la cuadrilla de apoyo APOYO NORTE a una OT."));
    EXPECT_TRUE(queueFor(crew).isEmpty());
    const QList<QVariantMap> crews = orders().getSupportCrews(order);
    ASSERT_EQ(crews.size(), 1);
    EXPECT_EQ(crews[0].value("member_count").toInt(), 3);
    EXPECT_EQ(crews[0].value("leader_name").toString(), QStringLiteral("LUIS LÍDER"));
    const QList<WorkOrderMember> members = orders().getSupportCrewMembers(crew);
    ASSERT_EQ(members.size(), 3);
    // The leader is sorted to the front, although he was second in the list of members passed in.
    EXPECT_TRUE(members[0].isLeader);
    EXPECT_EQ(members[0].crewName, QStringLiteral("APOYO NORTE"));
    EXPECT_FALSE(members[1].isLeader);

    // Removal hides the crew and its members from the reads, while the count below shows that all
    // three member rows are kept.
    orders().removeSupportCrew(crew);
    EXPECT_TRUE(orders().getSupportCrews(order).isEmpty());
    EXPECT_TRUE(orders().getSupportCrewMembers(crew).isEmpty());
    // An unknown crew id gives an empty list and no error.
    EXPECT_EQ(orders().getSupportCrewMembers(QStringLiteral("x")).size(), 0);
    EXPECT_EQ(count(QStringLiteral("work_order_support_members")), 3);

    // A failed insert (unknown user) leaves nothing.
    EXPECT_THROW(orders().addSupportCrew(order, QStringLiteral("b"), QString(),
                                         {QStringLiteral("ghost")}),
                 SqlError);
    // The one row is the crew removed earlier. The crew row of the failed call must be undone
    // together with its member, or the count would be 2.
    EXPECT_EQ(count(QStringLiteral("work_order_support_crews")), 1);
}

TEST_F(WorkOrderStoreTest, LendingACrewHoldsItsOtherOrdersInExecution)
{
    const QString crew = makeCrew(leader, {worker1});
    // Four relations to the lent crew: helped receives it, own is its own order under way,
    // lentBefore already has it as support, and idle is its own order that has not started.
    const QString helped = makeOrder();
    const QString own = makeOrder(QStringLiteral("700"));
    const QString lentBefore = makeOrder();
    const QString idle = makeOrder();
    for (const QString &id : {helped, own, lentBefore})
        setStatus(id, QStringLiteral("IN_PROGRESS"));
    // Assigned by SQL so that the crew is set without the other effects of a full edit. lentBefore
    // is left out, as it is tied to the crew by its support crew alone.
    sql().execute(QStringLiteral("UPDATE work_orders SET crew_id = ? WHERE id IN (?, ?, ?)"),
                  {crew, helped, own, idle});
    const QString support = orders().addSupportCrew(lentBefore, QStringLiteral("c"), leader, {});
    // The addSupportCrew call names no source crew, so the link that leads from lentBefore to the
    // lent crew is set here by hand.
    sql().execute(QStringLiteral("UPDATE work_order_support_crews SET source_crew_id = ? "
                                 "WHERE id = ?"),
                  {crew, support});
    // Puts the crew's other orders in execution on STANDBY and returns their ids. The second
    // argument names the order that must go on running.
    const QStringList held = orders().holdLentCrewOrders(crew, helped);
    // own is found through its crew and lentBefore through the support crew. helped is spared as
    // the order being helped, and idle because it is not in execution.
    EXPECT_EQ(held, (QStringList{own, lentBefore}));
    for (const QString &id : held) {
        EXPECT_EQ(orderRow(id).text("status"), QStringLiteral("STANDBY"));
        // Each held order goes through a stamped write once: version 1 becomes 2.
        EXPECT_EQ(orderRow(id).integer("version"), 2);
    }
    EXPECT_EQ(orderRow(helped).text("status"), QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(orderRow(idle).text("status"), QStringLiteral("PENDING_ASSIGNMENT"));
    // One notice per held order goes to the leader of the crew, which makes two.
    const QList<QVariantMap> notices = orders().getSystemNotifications(leader);
    ASSERT_EQ(notices.size(), 2);
    // The texts are collected first so that the check does not depend on the order in which the
    // notices come back.
    QStringList bodies;
    for (const QVariantMap &notice : notices)
        bodies.append(notice.value("body").toString());
    EXPECT_TRUE(bodies.contains(QStringLiteral(
        "LA OT 700 QUEDÓ EN ESPERA PORQUE TU CUADRILLA FUE SOLICITADA COMO APOYO.")));
}

// --- Start ---

TEST_F(WorkOrderStoreTest, StartRefusals)
{
    const QString order = makeOrder();
    // Two people with a claim to lead: leader heads the main crew, while worker1 is a plain member
    // who also leads today's extraordinary group.
    addMember(order, leader, true);
    addMember(order, worker1, false);
    const QString p = program(today());
    programEntry(p, order, worker1, QStringLiteral("EXTRAORDINARY"), QStringLiteral("GRUPO X"),
                 extraordinaryGroup(p, order, worker1));
    const QString onlyLeader = QStringLiteral("SOLO EL LÍDER DE LA CUADRILLA PRINCIPAL O DEL "
                                              "GRUPO EXTRAORDINARIO ACTIVO PUEDE INICIAR LA OT.");
    const QString mustBeAssigned = QStringLiteral("La OT debe estar asignada antes de iniciarla.");
    const QString notProgrammed =
        QStringLiteral("La programación de hoy debe estar aprobada antes de iniciar la OT.");
    // The users and messages are held by pointer, as the same few strings serve several cases.
    // They outlive the loop, so the pointers stay valid.
    const struct
    {
        const char *status;
        const QString *as;
        bool programmed;
        const QString *expected;
    } cases[] = {
        {"ASSIGNED", &worker1, true, &onlyLeader}, // non-leader member leading today's group
        {"ASSIGNED", &worker2, true, &onlyLeader},
        {"ASSIGNED", &leader, false, &notProgrammed},
        {"PENDING_ASSIGNMENT", &leader, false, &mustBeAssigned},
        {"IN_PROGRESS", &leader, true, &mustBeAssigned},
        {"STANDBY", &leader, true, &mustBeAssigned},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        signInSuperAdmin();
        setStatus(order, QString::fromLatin1(c.status));
        // Removes the leader's entry left by an earlier round, so that programmed describes the
        // current case alone. The extraordinary entry of worker1 has another crew type and stays.
        sql().execute(QStringLiteral("DELETE FROM daily_program_entries WHERE user_id = ? "
                                     "AND crew_type = 'PRIMARY'"),
                      {leader});
        // The entry belongs to the main leader, whoever tries to start the order in this round.
        if (c.programmed)
            programEntry(p, order, leader);
        signInWorker(*c.as);
        // The checks run in a fixed order, which decides the message. The fourth case breaks two
        // rules, pending and not programmed, and must report the status.
        EXPECT_EQ(ruleFailure([&] { orders().startWorkOrder(order); }), *c.expected);
    }
    // With nobody signed in there is no one to test for leadership, so the call stops with a
    // message of its own.
    store().setCurrentUser(std::nullopt);
    EXPECT_EQ(ruleFailure([&] { orders().startWorkOrder(order); }),
              QStringLiteral("No se pudo identificar la OT o el usuario."));
}

TEST_F(WorkOrderStoreTest, ExtraordinaryLeaderStartsAPendingOrderAndTheVersionRises)
{
    const QString order = makeOrder(QStringLiteral("900"));
    const QString p = program(today());
    programEntry(p, order, worker2, QStringLiteral("EXTRAORDINARY"), QStringLiteral("GRUPO X"),
                 extraordinaryGroup(p, order, worker2));
    signInWorker(worker2);
    // The order is still PENDING_ASSIGNMENT. The main leader is refused in that status, as the
    // test above shows, but the leader of today's extraordinary group may start it.
    orders().startWorkOrder(order);
    const Row row = orderRow(order);
    EXPECT_EQ(row.text("status"), QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(row.text("started_by"), worker2);
    // Start and change carry the same time, so one timestamp has to serve both columns. Reading
    // the clock twice could make them differ.
    EXPECT_EQ(row.text("started_at"), row.text("updated_at"));
    EXPECT_EQ(row.integer("version"), 2);
    EXPECT_EQ(auditFor(order).last().text("description"),
              QStringLiteral("El líder inició la ejecución de OT 900."));
    EXPECT_EQ(queueFor(order).last(), QStringLiteral("WORK_ORDER UPDATE"));

    const QList<WorkOrderMember> extra =
        orders().getExtraordinaryWorkOrderMembersForDate(order, today());
    ASSERT_EQ(extra.size(), 1);
    EXPECT_TRUE(extra[0].isLeader);
    EXPECT_EQ(extra[0].crewName, QStringLiteral("GRUPO X"));
    // The group belongs to today's programme, so the same order has no extraordinary members
    // tomorrow.
    EXPECT_TRUE(orders().getExtraordinaryWorkOrderMembersForDate(order, dayOffset(1)).isEmpty());
}

// --- Scope and progress ---

TEST_F(WorkOrderStoreTest, ProgressIsTheWeightedSumRoundedHalfAway)
{
    // Progress is the sum of weight times completion over 100, rounded once at the end. In the
    // first case 30 × 15 / 100 = 4.5 becomes 5. In the third, 16.5 + 16.5 + 17 = 50, whereas
    // rounding each part first would give 17 + 17 + 17 = 51.
    const struct
    {
        QList<int> weights;
        QList<int> completions;
        int progress;
        const char *summary;
    } cases[] = {
        {{30, 70}, {15, 0}, 5, "A: 15% EJECUTADO · APORTA 4.5% | B: 0% EJECUTADO · APORTA 0%"},
        {{50, 50}, {100, 0}, 50, "A: 100% EJECUTADO · APORTA 50% | B: 0% EJECUTADO · APORTA 0%"},
        {{33, 33, 34},
         {50, 50, 50},
         50,
         "A: 50% EJECUTADO · APORTA 16.5% | B: 50% EJECUTADO · APORTA 16.5% | "
         "C: 50% EJECUTADO · APORTA 17%"},
        {{99, 1}, {11, 0}, 11, "A: 11% EJECUTADO · APORTA 10.9% | B: 0% EJECUTADO · APORTA 0%"},
    };
    for (const auto &c : cases) {
        const QString order = startedOrder();
        QList<QVariantMap> items;
        // Names the items a, b, c by position. The summaries expect capitals, so the upper-casing
        // is checked along the way.
        for (int i = 0; i < c.weights.size(); ++i)
            items.append({{"description", QString(QChar('a' + i))},
                          {"weight_percent", c.weights[i]}});
        orders().saveWorkOrderScope(items, order);
        // The ids are given out on saving, so the items are read back to get them. Completions are
        // matched by position, which relies on the items coming back in the order they were saved.
        const QList<QVariantMap> stored = orders().getWorkOrderScopeItems(order);
        QMap<QString, int> completion;
        for (int i = 0; i < stored.size(); ++i)
            completion.insert(stored[i].value("id").toString(), c.completions[i]);
        // The returned percentage and the one stored in the order have to agree.
        EXPECT_EQ(orders().reportWorkOrderScopeProgress(completion, order), c.progress);
        EXPECT_EQ(orderRow(order).integer("progress_percent"), c.progress);
        const QList<QVariantMap> entries = orders().getWorkOrderProgress(order);
        ASSERT_EQ(entries.size(), 1);
        // Contributions are shown with at most one decimal and no trailing zero: 99 × 11 / 100 =
        // 10.89 appears as 10.9%, and a zero as 0%.
        EXPECT_EQ(entries[0].value("scope_text").toString(), QString::fromUtf8(c.summary));
        EXPECT_EQ(entries[0].value("created_by_name").toString(), QStringLiteral("LUIS LÍDER"));
        // Looks at the last three entries, because starting the order and saving the scope have
        // queued others before. The progress record comes first, then the scope, then the order
        // itself.
        EXPECT_EQ(queueFor(order).mid(queueFor(order).size() - 3),
                  (QStringList{"WORK_ORDER_PROGRESS CREATE", "WORK_ORDER_SCOPE UPDATE",
                               "WORK_ORDER UPDATE"}));
    }
}

TEST_F(WorkOrderStoreTest, ScopeRefusalsAndWeights)
{
    const QString order = startedOrder();
    // All cases run on the same order. The refused ones must store nothing, and the last one, with
    // an empty message, is the one that saves and supplies the two items used below.
    const struct
    {
        QList<QVariantMap> items;
        const char *expected;
    } cases[] = {
        {{}, "AGREGA AL MENOS UNA ACTIVIDAD AL ALCANCE."},
        {{{{"description", " "}, {"weight_percent", 100}}},
         "TODOS LOS ÍTEMS DEL ALCANCE DEBEN TENER UNA DESCRIPCIÓN."},
        {{{{"description", "a"}, {"weight_percent", "40.5"}}},
         "CADA PORCENTAJE DEL ALCANCE DEBE ESTAR ENTRE 1% Y 100%."},
        {{{{"description", "a"}, {"weight_percent", 0}}},
         "CADA PORCENTAJE DEL ALCANCE DEBE ESTAR ENTRE 1% Y 100%."},
        {{{{"description", "a"}}}, "CADA PORCENTAJE DEL ALCANCE DEBE ESTAR ENTRE 1% Y 100%."},
        {{{{"description", "a"}, {"weight_percent", 50}}, {{"description", "b"}, {"weight_percent", 49}}},
         "EL ALCANCE DEBE SUMAR EXACTAMENTE 100%. ACTUALMENTE SUMA 99%."},
        {{{{"description", "a"}, {"weight_percent", 50}}, {{"description", "b"}, {"weight_percent", 51}}},
         "EL ALCANCE DEBE SUMAR EXACTAMENTE 100%. ACTUALMENTE SUMA 101%."},
        {{{{"description", "a"}, {"weight_percent", "40"}},
          {{"description", "b"}, {"weight_percent", 60.9}}},
         ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ruleFailure([&] { orders().saveWorkOrderScope(c.items, order); }),
                  QString::fromUtf8(c.expected));
    const QList<QVariantMap> items = orders().getWorkOrderScopeItems(order);
    ASSERT_EQ(items.size(), 2);
    // The number 60.9 is cut to 60, and with the text "40" the total is exactly 100. Rounding to
    // 61 would give 101 and a refusal. The text "40.5", in contrast, is refused as out of range.
    EXPECT_EQ(items[1].value("weight_percent").toInt(), 60);

    // Not the leader; an order not in execution.
    signInWorker(worker1);
    EXPECT_EQ(ruleFailure([&] { orders().saveWorkOrderScope(items, order); }),
              QStringLiteral("SOLO EL LÍDER DE LA CUADRILLA PRINCIPAL O DEL GRUPO EXTRAORDINARIO "
                             "ACTIVO PUEDE DEFINIR EL ALCANCE."));
    // Being super administrator does not replace leading the crew: progress is reported by a
    // leader.
    signInSuperAdmin();
    EXPECT_EQ(ruleFailure([&] { orders().reportWorkOrderScopeProgress({}, order); }),
              QStringLiteral("SOLO EL LÍDER DE LA CUADRILLA PRINCIPAL O DEL GRUPO EXTRAORDINARIO "
                             "ACTIVO PUEDE INFORMAR EL AVANCE."));
    // Now the right person asks but the order is not in execution, so the refusal is about the
    // status and differs between the two calls.
    setStatus(order, QStringLiteral("STANDBY"));
    signInWorker(leader);
    EXPECT_EQ(ruleFailure([&] { orders().saveWorkOrderScope(items, order); }),
              QStringLiteral("EL ALCANCE DE LA ACTIVIDAD SE DEFINE CUANDO LA OT ESTÁ EN "
                             "EJECUCIÓN."));
    EXPECT_EQ(ruleFailure([&] { orders().reportWorkOrderScopeProgress({}, order); }),
              QStringLiteral("LA OT DEBE ESTAR EN EJECUCIÓN PARA INFORMAR AVANCE."));
    setStatus(order, QStringLiteral("IN_PROGRESS"));
    const QString first = items[0].value("id").toString();
    // Two items are stored and one is reported. A partial report is refused, so an item left out
    // is not silently taken as unchanged or as 0.
    EXPECT_EQ(ruleFailure([&] { orders().reportWorkOrderScopeProgress({{first, 10}}, order); }),
              QStringLiteral("INDICA EL PORCENTAJE EJECUTADO DE CADA ACTIVIDAD."));
    EXPECT_EQ(ruleFailure([&] {
                  // Both items are present this time, so the value 101 is what breaks the rule.
                  orders().reportWorkOrderScopeProgress(
                      {{first, 10}, {items[1].value("id").toString(), 101}}, order);
              }),
              QStringLiteral("EL PORCENTAJE EJECUTADO DE CADA ACTIVIDAD DEBE ESTAR ENTRE 0% Y "
                             "100%."));
}

TEST_F(WorkOrderStoreTest, ARevivedItemKeepsItsCompletion)
{
    const QString order = startedOrder();
    orders().saveWorkOrderScope({{{"description", "a"}, {"weight_percent", 40}},
                                 {{"description", "b"}, {"weight_percent", 60}}},
                                order);
    // The items were sent without ids. They are read back because the id, not the text, is what
    // later ties an item to its completion.
    QList<QVariantMap> items = orders().getWorkOrderScopeItems(order);
    const QString a = items[0].value("id").toString();
    const QString b = items[1].value("id").toString();
    orders().reportWorkOrderScopeProgress({{a, 50}, {b, 100}}, order);
    // 40 × 50 / 100 + 60 × 100 / 100 = 20 + 60 = 80.
    EXPECT_EQ(orderRow(order).integer("progress_percent"), 80);

    // Dropping b (same text, no id) adds a new item that starts at 0.
    orders().saveWorkOrderScope({{{"id", a}, {"description", "a"}, {"weight_percent", 40}},
                                 {{"description", "b"}, {"weight_percent", 60}}},
                                order);
    // Saving the scope recalculates the progress at once: a still gives 20 and the new item gives
    // 0.
    EXPECT_EQ(orderRow(order).integer("progress_percent"), 20);
    // With true, the list also holds the dropped items: a, the old b and the new b.
    EXPECT_EQ(orders().getWorkOrderScopeItems(order, true).size(), 3);
    // Sending b's id again brings it back with its completion.
    orders().saveWorkOrderScope({{{"id", a}, {"description", "a"}, {"weight_percent", 40}},
                                 {{"id", b}, {"description", "b"}, {"weight_percent", 60}}},
                                order);
    // The new b is dropped in its turn and the old one counts again with its 100%, so the sum is
    // back at 20 + 60 = 80.
    EXPECT_EQ(orderRow(order).integer("progress_percent"), 80);
    EXPECT_EQ(auditFor(order).last().text("description"),
              QStringLiteral("DEFINIÓ/MODIFICÓ EL ALCANCE PONDERADO DE LA OT. AVANCE "
                             "RECALCULADO: 80%."));
}

// --- The branch lists ---

// The lists read only the columns an order shows, straight from the
// statement; they must give what the earlier select of every column, read
// row by row, gave: orders of both lists' statuses and others, a deleted one,
// another branch's, a lower-case title and location, blank and missing
// numbers, a leader with active and removed members, a progress kept as a
// real.
TEST_F(WorkOrderStoreTest, BranchListsGiveWhatTheFullRowSelectGave)
{
    QStringList ids;
    // Odd positions get a number (501, 503, 505) and even ones have none, so both kinds appear in
    // the comparison.
    for (int i = 0; i < 7; ++i)
        ids.append(makeOrder(i % 2 ? QString::number(500 + i) : QString()));
    const QString foreign = makeOrder(QStringLiteral("900"), otherBranchId);
    const QStringList statuses{QStringLiteral("ASSIGNED"),    QStringLiteral("IN_PROGRESS"),
                               QStringLiteral("PAUSED"),      QStringLiteral("ASSIGNED"),
                               QStringLiteral("IN_PROGRESS"), QStringLiteral("CLOSED"),
                               QStringLiteral("ASSIGNED")};
    // Creation times rise with i while change times fall. The two lists sort by different columns,
    // so sorting by the wrong one would reverse the result. With seven orders the day stays a
    // single digit, as the pattern requires.
    for (int i = 0; i < ids.size(); ++i)
        sql().execute(QStringLiteral("UPDATE work_orders SET status = ?, created_at = ?, "
                                     "updated_at = ? WHERE id = ?"),
                      {statuses.at(i), QStringLiteral("2026-01-0%1T08:00:00.000Z").arg(i + 1),
                       QStringLiteral("2026-02-0%1T08:00:00.000Z").arg(7 - i), ids.at(i)});
    // Written by SQL to bypass the store, which would turn the title into capitals. The number
    // becomes an empty text, not a null, and the progress gets a fraction.
    sql().execute(QStringLiteral("UPDATE work_orders SET title = 'poste caído', location = 'vía "
                                 "norte', official_number = '', leader_user_id = ?, "
                                 "progress_percent = 37.5, started_at = '2026-01-02T07:00:00Z', "
                                 "start_date = '2026-01-02', end_time = '17:30' WHERE id = ?"),
                  {leader, ids.at(1)});
    // A leader without a member row: the name has to come from the user, and the member count must
    // stay 0.
    sql().execute(QStringLiteral("UPDATE work_orders SET leader_user_id = ? WHERE id = ?"),
                  {worker3, ids.at(3)});
    sql().execute(QStringLiteral("UPDATE work_orders SET deleted_at = '2026-03-01T00:00:00Z' "
                                 "WHERE id = ?"),
                  {ids.at(6)});
    // Given a status that the executing list accepts, so that the branch condition alone has to
    // keep this order out.
    sql().execute(QStringLiteral("UPDATE work_orders SET status = 'ASSIGNED' WHERE id = ?"),
                  {foreign});
    // Two active members and one removed, so a count that ignored is_active would give 3 where 2
    // is expected.
    for (const auto &[user, active] :
         {std::pair{leader, 1}, std::pair{worker1, 1}, std::pair{worker2, 0}})
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                     "is_leader, is_active, assigned_at, assigned_by) "
                                     "VALUES (?, ?, ?, 0, ?, '2026-01-01T00:00:00Z', 'x')"),
                      {LocalDatabase::newId(), ids.at(1), user, active});

    // Turns each order into one line of text, so that a difference shows up as readable strings. A
    // null and an empty text look the same once joined, which is why the last two fields record
    // isNull separately.
    const auto described = [](const QList<WorkOrder> &orders) {
        QStringList lines;
        for (const WorkOrder &o : orders)
            lines.append(QStringList{o.id,
                                     o.branchId,
                                     o.internalCode,
                                     o.officialNumber,
                                     o.type,
                                     o.title,
                                     o.description,
                                     o.location,
                                     o.status,
                                     o.pdfPath,
                                     o.leaderUserId,
                                     o.leaderName,
                                     o.startDate,
                                     o.endDate,
                                     o.startTime,
                                     o.endTime,
                                     QString::number(o.memberCount),
                                     o.createdAt,
                                     o.crewId,
                                     QString::number(o.progressPercent),
                                     o.startedAt,
                                     QString::number(o.officialNumber.isNull()),
                                     QString::number(o.leaderName.isNull())}
                             .join(QLatin1Char('|')));
        return lines;
    };
    // The reference query: every column of the order, with the leader's name joined in and the
    // active members counted. The two checks below add the condition and the sort order of their
    // list.
    const QString everyColumn =
        QStringLiteral("SELECT w.*, lu.full_name AS leader_name, "
                       "(SELECT COUNT(*) FROM work_order_members mc WHERE mc.work_order_id = w.id "
                       "AND mc.is_active = 1) AS member_count "
                       "FROM work_orders w LEFT JOIN users lu ON lu.id = w.leader_user_id");
    const QList<WorkOrder> all = orders().getWorkOrders(branchId);
    // Seven orders in the branch minus the deleted one.
    EXPECT_EQ(all.size(), 6);
    EXPECT_EQ(described(all),
              described(store_support::recordsFromRows<WorkOrder>(sql().query(
                  everyColumn + QStringLiteral(" WHERE w.branch_id = ? AND w.deleted_at IS NULL "
                                               "ORDER BY w.created_at DESC"),
                  {branchId}))));
    const QList<WorkOrder> executing = orders().getExecutingWorkOrders(branchId);
    // Positions 0, 1, 3 and 4. Position 2 is paused, 5 is closed, and 6 is assigned but deleted.
    EXPECT_EQ(executing.size(), 4);
    EXPECT_EQ(
        described(executing),
        described(store_support::recordsFromRows<WorkOrder>(sql().query(
            everyColumn + QStringLiteral(" WHERE w.branch_id = ? AND w.status IN ('ASSIGNED', "
                                         "'IN_PROGRESS') AND w.deleted_at IS NULL "
                                         "ORDER BY w.updated_at DESC, w.created_at DESC"),
            {branchId}))));
    // Newest first and without the deleted order, the list runs through positions 5, 4, 3, 2, 1,
    // 0, so index 4 is the order changed by hand above. The lookup by id must read it the same
    // way.
    EXPECT_EQ(described({*orders().getWorkOrderById(ids.at(1))}), described({all.at(4)}));
    EXPECT_EQ(all.at(4).memberCount, 2);
    // The stored 37.5 is cut to 37 on reading, not rounded to 38.
    EXPECT_EQ(all.at(4).progressPercent, 37);
    // The stored title is in lower case, so the capitals, with the accented Í, are made while
    // reading.
    EXPECT_EQ(all.at(4).title, QStringLiteral("POSTE CAÍDO"));
}

} // namespace

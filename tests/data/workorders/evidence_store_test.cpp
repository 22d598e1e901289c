/*
 * Runs the evidence and deliverable stores against one work order and checks both what they return
 * and the rows they leave in the tables. Every test starts from the same order, with leader and
 * worker1 as members and worker3 in a support crew, all three granted the right to create
 * evidence. Helpers that sign a user in leave that user signed in, so each store call acts for
 * whoever signed in last. Refusals are compared by their exact text, so rewording a message breaks
 * these tests.
 */
#include "work_order_fixture.h"

#include "data/workorders/deliverable_store.h"
#include "data/workorders/evidence_store.h"

namespace {

class EvidenceTest : public WorkOrderTest
{
protected:
    void SetUp() override
    {
        // Must come first: it creates the branch and workers used below and leaves the super
        // administrator signed in, in whose session the order and support crew are created.
        WorkOrderTest::SetUp();
        order = makeOrder(QStringLiteral("77"));
        addMember(order, leader, true);
        addMember(order, worker1, false);
        // worker3 joins through the support crew alone and gets no member row, which lets tests
        // separate holding a permission from belonging to the main crew.
        orders().addSupportCrew(order, QStringLiteral("apoyo"), QString(), {worker3});
        for (const QString &user : {leader, worker1, worker3})
            grant(user, QStringLiteral("MANTENIMIENTO.EVIDENCIAS.CREATE"));
    }

    EvidenceStore evidence() { return store().evidence(); }

    EvidenceStamp stamp(const QString &phase = QStringLiteral("BEFORE"))
    {
        EvidenceStamp s;
        s.phase = phase;
        s.capturedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30));
        s.orderLabel = QStringLiteral("OT 77");
        s.activity = QStringLiteral("CAMBIO");
        return s;
    }

    // Leaves the user signed in. The padded path, padded note and turn count of -1 are there to be
    // normalised; the first test checks the results.
    QString photoBy(const QString &user)
    {
        signInWorker(user);
        return evidence().createWorkOrderEvidence(order, QStringLiteral("BEFORE"),
                                                  QStringLiteral("/a/stamped.png"),
                                                  QStringLiteral(" /a/original.jpg "),
                                                  QStringLiteral(" nota "), -1, stamp());
    }

    // Reads the table directly, so columns appear under their stored names, such as
    // photo_order_label where the store's listing says order_label.
    Row row(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM work_order_evidence WHERE id = ?"),
                              {id});
    }

    QString order;
};

TEST_F(EvidenceTest, CreationStoresTheStampAndTurns)
{
    const QString id = photoBy(leader);
    const Row r = row(id);
    // Turns are kept within 0 to 3: the -1 sent by photoBy becomes 3, and the 5 sent in the
    // restamp test becomes 1.
    EXPECT_EQ(r.integer("quarter_turns"), 3);
    EXPECT_EQ(r.integer("stamp_version"), 1);
    EXPECT_EQ(r.text("original_file_path"), QStringLiteral("/a/original.jpg"));
    EXPECT_FALSE(r.isNull("original_asset_id"));
    // The day comes from the stamp's capturedAt, fixed at 2026-03-01 09:30, so the result does not
    // depend on when the test runs.
    EXPECT_EQ(r.text("day_date"), QStringLiteral("2026-03-01"));
    EXPECT_EQ(r.text("notes"), QStringLiteral("nota"));
    EXPECT_EQ(r.text("photo_order_label"), QStringLiteral("OT 77"));
    EXPECT_EQ(auditFor(id).first().text("description"),
              QStringLiteral("CARGÓ EVIDENCIA ANTES DE LA OT."));
    const QList<QVariantMap> listed = evidence().getWorkOrderEvidence(order);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].value("order_label").toString(), QStringLiteral("OT 77"));
    // The optional day filters the list: the same photo is found without it and drops out for the
    // following day.
    EXPECT_TRUE(evidence().getWorkOrderEvidence(order, QStringLiteral("2026-03-02")).isEmpty());

    // Validation and the right to create.
    EvidenceStamp partial = stamp();
    partial.location.latitude = 4.6;
    // LATER also differs from the stamp's BEFORE, yet the first message is expected, so an unknown
    // phase is reported ahead of a mismatch. The third row has a valid phase that disagrees with
    // its stamp, and the last has a latitude without a longitude.
    const struct
    {
        const char *phase;
        const char *path;
        EvidenceStamp stamp;
        const char *expected;
    } cases[] = {
        {"LATER", "/a.png", stamp(), "REVISA LA FOTO Y LA ETAPA DE LA EVIDENCIA."},
        {"BEFORE", "  ", stamp(), "REVISA LA FOTO Y LA ETAPA DE LA EVIDENCIA."},
        {"AFTER", "/a.png", stamp(), "LA ETAPA NO COINCIDE CON EL RÓTULO."},
        {"BEFORE", "/a.png", partial, "LA UBICACIÓN RECIBIDA NO ES VÁLIDA."},
    };
    // The leader from photoBy is still signed in and may create evidence, so these failures come
    // from the arguments and not from missing rights.
    for (const auto &c : cases)
        EXPECT_EQ(argumentFailure([&] {
                      evidence().createWorkOrderEvidence(order, QString::fromLatin1(c.phase),
                                                         QString::fromLatin1(c.path), QString(),
                                                         QString(), 0, c.stamp);
                  }),
                  QString::fromUtf8(c.expected));
    // worker3 was granted CREATE in SetUp, so this refusal shows that the permission alone is not
    // enough for support crew at this level.
    signInWorker(worker3); // support crew, level LEVEL_2A
    EXPECT_EQ(ruleFailure([&] {
                  evidence().createWorkOrderEvidence(order, "BEFORE", "/a.png", {}, {}, 0, stamp());
              }),
              QStringLiteral("NO TIENES PERMISO PARA CREAR EVIDENCIAS DE ESTA OT."));
}

// The cases share two photos and one database, and grants made by a signIn step stay in force for
// later cases. Their order therefore matters: worker1 must be tried with create only before the
// case that grants EDIT.
TEST_F(EvidenceTest, RightsToEditAndRemove)
{
    const QString own = photoBy(worker1);
    const QString colleagues = photoBy(leader);
    struct Case
    {
        const char *name;
        std::function<void()> signIn;
        const char *evidence; // "own" or "other"
        bool edit;
        bool remove;
    };
    const QList<Case> cases = {
        {"member with create only, own photo", [&] { signInWorker(worker1); }, "own", true, true},
        {"member with create only, colleague's photo", [&] { signInWorker(worker1); }, "other",
         false, false},
        {"member with edit", [&] {
             grant(worker1, QStringLiteral("MANTENIMIENTO.EVIDENCIAS.EDIT"));
             signInWorker(worker1);
         },
         "other", true, false},
        {"support member", [&] { signInWorker(worker3); }, "other", false, false},
        {"support member of LEVEL_1BB", [&] {
             grant(worker3, QStringLiteral("MANTENIMIENTO.EVIDENCIAS.DELETE"));
             signInWorker(worker3);
             // signInWorker sets LEVEL_2A, so the level has to be changed after it, on a copy of
             // the current user that is then set again.
             AppUser user = *store().currentUser();
             user.accessLevel = QStringLiteral("LEVEL_1BB");
             store().setCurrentUser(user);
         },
         "other", false, true},
        {"section administrator", [&] {
             signInAs(QStringLiteral("adm"), QStringLiteral("SECTION_ADMIN"), branchId);
         },
         "own", false, false},
        {"super administrator", [&] { signInSuperAdmin(); }, "own", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.signIn();
        // "own" means worker1's photo whoever is signed in, so for both administrators it is still
        // someone else's.
        const QString id = QString::fromLatin1(c.evidence) == QLatin1String("own") ? own
                                                                                   : colleagues;
        EXPECT_EQ(evidence().canEditWorkOrderEvidence(id), c.edit);
        // Passing true asks about removing instead of editing; the EDIT and DELETE cases show that
        // neither right brings the other.
        EXPECT_EQ(evidence().canEditWorkOrderEvidence(id, true), c.remove);
    }
    // A photo of a deleted order is still listed but no longer editable.
    signInSuperAdmin();
    setStatus(order, QStringLiteral("ASSIGNED"));
    orders().deleteWorkOrder(order);
    signInWorker(worker1);
    // worker1 could edit this same photo in the first case, so the refusal comes from the order's
    // deletion.
    EXPECT_FALSE(evidence().canEditWorkOrderEvidence(own));
    EXPECT_EQ(evidence().getWorkOrderEvidence(order).size(), 2);
}

// Edits and removals carry the updated_at the caller last read. A different value means the caller
// holds an old copy, so the call is refused.
TEST_F(EvidenceTest, RestampKeepsTheOriginalAndRefusesStaleCopies)
{
    const QString id = photoBy(worker1);
    const Row before = row(id);
    const QString token = before.text("updated_at");
    EvidenceStamp after = stamp(QStringLiteral("AFTER"));
    // Taken before the two refused calls and compared after them, to show that a refusal writes
    // nothing.
    const QString stale = snapshot();
    EXPECT_EQ(ruleFailure([&] {
                  evidence().updateWorkOrderEvidence(id, QStringLiteral("old"), "/b.png", {}, {},
                                                     1, after);
              }),
              QStringLiteral("LA EVIDENCIA CAMBIÓ. VUELVE A ABRIRLA ANTES DE EDITAR."));
    EXPECT_EQ(ruleFailure([&] { evidence().deleteWorkOrderEvidence(id, QStringLiteral("old")); }),
              QStringLiteral("LA EVIDENCIA CAMBIÓ. VUELVE A ABRIRLA."));
    EXPECT_EQ(snapshot(), stale);

    // The new original path must be ignored: only the stamped picture gets a new asset. The empty
    // note is stored as null, replacing the earlier text.
    evidence().updateWorkOrderEvidence(id, token, QStringLiteral("/b.png"),
                                       QStringLiteral("/other-original.jpg"), QString(), 5, after);
    const Row restamped = row(id);
    EXPECT_EQ(restamped.text("original_file_path"), before.text("original_file_path"));
    EXPECT_EQ(restamped.text("original_asset_id"), before.text("original_asset_id"));
    EXPECT_NE(restamped.text("asset_id"), before.text("asset_id"));
    EXPECT_EQ(restamped.integer("quarter_turns"), 1);
    EXPECT_EQ(restamped.text("phase"), QStringLiteral("AFTER"));
    EXPECT_TRUE(restamped.isNull("notes"));
    // Uses the updated_at read after the edit, because the first token describes the row before
    // it.
    evidence().deleteWorkOrderEvidence(id, restamped.text("updated_at"));
    EXPECT_TRUE(evidence().getWorkOrderEvidence(order).isEmpty());
    // Removing the photo again gives the permission message, not the one about a changed copy,
    // even with an empty token.
    EXPECT_EQ(ruleFailure([&] { evidence().deleteWorkOrderEvidence(id, QString()); }),
              QStringLiteral("NO TIENES PERMISO PARA BORRAR ESTA EVIDENCIA."));
}

// --- Deliverables ---

TEST_F(EvidenceTest, DeliverablesByTheMainCrewWithThePermission)
{
    DeliverableStore deliverables = store().deliverables();
    // Two conditions are tested apart: worker1 has both crew membership and permission, worker3
    // only the permission, and leader only the membership.
    grant(worker1, QStringLiteral("MANTENIMIENTO.ENTREGABLES.CREATE"));
    grant(worker3, QStringLiteral("MANTENIMIENTO.ENTREGABLES.CREATE"));
    signInWorker(worker1); // a member, not the leader
    const QString ats = deliverables.createWorkOrderDeliverable(order, QStringLiteral(" ats "),
                                                                QStringLiteral("  "));
    const QString permit = deliverables.createWorkOrderDeliverable(order, QStringLiteral("otro"),
                                                                   QStringLiteral(" altura "));
    // The class name is required here: the variable being declared is also called today and hides
    // the function within its own initialiser.
    const QList<QVariantMap> today = deliverables.getWorkOrderDeliverables(order, WorkOrderTest::today());
    ASSERT_EQ(today.size(), 2);
    // The deliverable created second is expected first in the list. Its type " otro" style input
    // comes back in capitals, while its title is a separate text.
    EXPECT_EQ(today[0].value("id").toString(), permit);
    EXPECT_EQ(today[0].value("type").toString(), QStringLiteral("OTRO"));
    EXPECT_EQ(today[0].value("title").toString(), QStringLiteral("PERMISO DE TRABAJO"));
    EXPECT_EQ(today[0].value("notes").toString(), QStringLiteral("altura"));
    EXPECT_EQ(today[1].value("title").toString(), QStringLiteral("ATS"));
    EXPECT_TRUE(today[1].value("notes").isNull());
    EXPECT_EQ(today[0].value("created_by_name").toString(), QStringLiteral("ANA UNO"));
    EXPECT_TRUE(deliverables.getWorkOrderDeliverables(order, dayOffset(1)).isEmpty());
    // Comparing the whole list also proves that creation queued exactly one entry.
    EXPECT_EQ(queueFor(ats), QStringList{QStringLiteral("WORK_ORDER_DELIVERABLE CREATE")});

    signInWorker(worker3); // support crew
    EXPECT_EQ(ruleFailure([&] { deliverables.createWorkOrderDeliverable(order, "ATS"); }),
              QStringLiteral("SOLO LA CUADRILLA PRINCIPAL O EL GRUPO EXTRAORDINARIO ACTIVO "
                             "PUEDEN CREAR LOS ENTREGABLES PRINCIPALES."));
    signInWorker(leader); // in the crew, without the permission
    EXPECT_EQ(ruleFailure([&] { deliverables.createWorkOrderDeliverable(order, "ATS"); }),
              QStringLiteral("NO TIENES PERMISO PARA CREAR ENTREGABLES DE ESTA OT."));
}

} // namespace

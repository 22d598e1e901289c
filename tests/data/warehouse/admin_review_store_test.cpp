/*
 * Exercises the decisions an administrator takes on a warehouse request: comment, return or
 * approve. A decision goes in through setAdminReview and leaves a review row, a history comment
 * when there is text, an audit entry and a sync queue entry. The tests read these back both
 * through the store's getters and by plain SQL. Refused or failed decisions are checked by
 * comparing a text snapshot of the four tables taken before and after. The outcome depends on who
 * is signed in at the moment of the call, so the order of sign-ins and decisions matters.
 */
#include "data/warehouse/admin_review_store.h"
#include "warehouse_fixture.h"

#include <stdexcept>

namespace {

// Gives each test one request by Ana, tied to a work order, with Laura, the branch's
// administrator, signed in. Tests that need another actor sign one in themselves.
class AdminReviewStoreTest : public WarehouseTest
{
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        addUser(QStringLiteral("ana"), QStringLiteral("WORKER"), branchId, {},
                QStringLiteral("Ana Ríos"));
        order = addWorkOrder(branchId, QStringLiteral("INT-1"), QStringLiteral("4521"));
        request = addRequest(branchId, QStringLiteral("ana"), QStringLiteral("REQUESTED"), order);
        addUser(QStringLiteral("laura"), QStringLiteral("SECTION_ADMIN"), branchId, {},
                QStringLiteral("Laura Gómez"));
        signInAs(QStringLiteral("laura"), QStringLiteral("SECTION_ADMIN"), branchId);
    }
    AdminReviewStore reviews() { return store().adminReviews(); }

    Row reviewRow()
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM admin_reviews WHERE entity_id = ?"),
                              {request});
    }
    // Ordered by rowid, so entries come in the order they were inserted even when two of them
    // share a timestamp.
    QStringList auditActions()
    {
        return store().stringColumn(
            QStringLiteral("SELECT action FROM audit_logs WHERE entity_type = 'WAREHOUSE_REQUEST' "
                           "AND entity_id = ? ORDER BY rowid"),
            {request}, QStringLiteral("action"));
    }
    // The review rows, comments, audit and queue as text, to show a refusal wrote nothing.
    QString reviewSnapshot()
    {
        QString text;
        // The tables a decision writes to. One added to that write must be added here too, or a
        // refusal that left rows in it would go unnoticed.
        for (const QString &table : {QStringLiteral("admin_reviews"), QStringLiteral("admin_review_comments"),
                                     QStringLiteral("audit_logs"), QStringLiteral("sync_queue")}) {
            // Every column is taken, so even a changed timestamp shows. The table name is put into
            // the text because SQL cannot bind a name as a parameter.
            for (const Row &row : sql().query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table))) {
                QStringList values;
                // An invalid variant is written as <null> to keep it apart from empty text: the
                // values a, null and empty give "a|<null>|".
                for (const QVariant &value : row.values())
                    values.append(value.isValid() ? value.toString() : QStringLiteral("<null>"));
                text += table + QLatin1Char(':') + values.join(QLatin1Char('|')) + QLatin1Char('\n');
            }
        }
        return text;
    }

    // Ids of the work order and of the request most tests decide on; SetUp fills them again for
    // each test.
    QString order, request;
};

TEST_F(AdminReviewStoreTest, AFirstCommentOpensAPendingReviewWithItsHistory)
{
    EXPECT_FALSE(reviews().getAdminReview(request).has_value());
    EXPECT_TRUE(reviews().getAdminReviewComments(request).isEmpty());

    // The spaces around the text are deliberate: both the review and the history must hold it
    // trimmed, with its lower case untouched.
    reviews().setAdminReview(branchId, request, QStringLiteral("PENDING"), QStringLiteral("  faltan firmas "));

    const std::optional<AdminReview> review = reviews().getAdminReview(request);
    ASSERT_TRUE(review.has_value());
    EXPECT_EQ(review->status, QStringLiteral("PENDING"));
    EXPECT_EQ(review->latestComment, QStringLiteral("faltan firmas"));
    const Row row = reviewRow();
    EXPECT_EQ(row.text(QStringLiteral("branch_id")), branchId);
    EXPECT_EQ(row.text(QStringLiteral("module_code")), QStringLiteral("ALMACEN"));
    EXPECT_EQ(row.text(QStringLiteral("entity_type")), QStringLiteral("WAREHOUSE_REQUEST"));
    EXPECT_EQ(row.text(QStringLiteral("reviewed_by")), QStringLiteral("laura"));
    // A first decision stamps the row with a single time: created, updated and reviewed agree, and
    // the history comment below carries the same one.
    EXPECT_EQ(row.text(QStringLiteral("created_at")), row.text(QStringLiteral("updated_at")));
    EXPECT_EQ(row.text(QStringLiteral("reviewed_at")), row.text(QStringLiteral("updated_at")));

    const QList<AdminReviewComment> comments = reviews().getAdminReviewComments(request);
    ASSERT_EQ(comments.size(), 1);
    EXPECT_EQ(comments[0].comment, QStringLiteral("faltan firmas"));
    // The name expected here is not the "Laura Gómez" that SetUp passes to addUser.
    EXPECT_EQ(comments[0].authorName, QStringLiteral("USUARIO LAURA"));
    EXPECT_EQ(comments[0].createdAt, row.text(QStringLiteral("updated_at")));

    // The audit action follows the status: PENDING is logged as COMMENT, RETURNED as RETURN and
    // APPROVED as APPROVE.
    EXPECT_EQ(auditActions(), QStringList{QStringLiteral("COMMENT")});
    EXPECT_EQ(sql().queryOne(QStringLiteral("SELECT description FROM audit_logs WHERE entity_id = ?"),
                             {request}).text(QStringLiteral("description")),
              QStringLiteral("Comentó un registro de ALMACEN."));
    // The queue entry points at the review row's own id, not the request's, and says UPDATE even
    // though the row has just been created.
    const Row queued = sql().queryOne(
        QStringLiteral("SELECT entity_id, operation FROM sync_queue WHERE entity_type = 'ADMIN_REVIEW'"));
    EXPECT_EQ(queued.text(QStringLiteral("entity_id")), row.text(QStringLiteral("id")));
    EXPECT_EQ(queued.text(QStringLiteral("operation")), QStringLiteral("UPDATE"));
}

TEST_F(AdminReviewStoreTest, ApprovalClearsTheLatestCommentAndTheHistoryKeepsTheReason)
{
    reviews().setAdminReview(branchId, request, QStringLiteral("RETURNED"), QStringLiteral("CANTIDADES ERRADAS"));
    EXPECT_EQ(reviews().getAdminReview(request)->status, QStringLiteral("RETURNED"));
    const QString created = reviewRow().text(QStringLiteral("created_at"));

    // A null comment and one of blanks only must act alike: the approval goes through and adds
    // nothing to the history.
    reviews().setAdminReview(branchId, request, QStringLiteral("APPROVED"), QString());
    const Row first = reviewRow();
    reviews().setAdminReview(branchId, request, QStringLiteral("APPROVED"), QStringLiteral("   "));
    const Row second = reviewRow();

    const std::optional<AdminReview> review = reviews().getAdminReview(request);
    EXPECT_EQ(review->status, QStringLiteral("APPROVED"));
    // Null, not merely empty: the approval removes the earlier reason from the review, which from
    // then on is found only in the history.
    EXPECT_TRUE(review->latestComment.isNull());
    EXPECT_EQ(second.text(QStringLiteral("created_at")), created);
    EXPECT_EQ(second.text(QStringLiteral("id")), first.text(QStringLiteral("id")));
    // Greater or equal, because two quick decisions may carry the same time.
    EXPECT_GE(second.text(QStringLiteral("updated_at")), first.text(QStringLiteral("updated_at")));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM admin_reviews")).toInt(), 1);
    // Approving again changes the same row, yet is audited and queued like any other decision:
    // three calls, three entries in each.
    EXPECT_EQ(auditActions(), (QStringList{QStringLiteral("RETURN"), QStringLiteral("APPROVE"),
                                           QStringLiteral("APPROVE")}));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'ADMIN_REVIEW'")).toInt(), 3);

    const QList<AdminReviewComment> comments = reviews().getAdminReviewComments(request);
    ASSERT_EQ(comments.size(), 1);
    EXPECT_EQ(comments[0].comment, QStringLiteral("CANTIDADES ERRADAS"));

    reviews().setAdminReview(branchId, request, QStringLiteral("APPROVED"), QStringLiteral("OK"));
    const QList<AdminReviewComment> later = reviews().getAdminReviewComments(request);
    ASSERT_EQ(later.size(), 2);
    EXPECT_EQ(later[0].comment, QStringLiteral("OK")); // newest first
}

// Malformed input raises std::invalid_argument, while the refusals over permission or a missing
// request in the next test are RuleError.
TEST_F(AdminReviewStoreTest, MalformedDecisionsAreRefusedWithoutWriting)
{
    const QString before = reviewSnapshot();
    struct Case
    {
        const char *status;
        const char *comment;
        const char *message;
    };
    // Statuses are matched exactly, so lower-case "approved" is unknown. A return needs a reason,
    // and blanks do not count as one.
    for (const Case &c : {Case{"DONE", "x", "Estado de revisión no válido."},
                          Case{"approved", "", "Estado de revisión no válido."},
                          Case{"RETURNED", "", "Para devolver un registro debes indicar el motivo."},
                          Case{"RETURNED", "   ", "Para devolver un registro debes indicar el motivo."}}) {
        try {
            reviews().setAdminReview(branchId, request, QString::fromUtf8(c.status),
                                     QString::fromUtf8(c.comment));
            ADD_FAILURE() << c.status;
        } catch (const std::invalid_argument &error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), QString::fromUtf8(c.message)) << c.status;
        }
    }
    EXPECT_EQ(reviewSnapshot(), before);
}

TEST_F(AdminReviewStoreTest, OnlyTheBranchsAdministratorsAndTheSuperAdministratorDecide)
{
    addUser(QStringLiteral("pedro"), QStringLiteral("SECTION_ADMIN"), otherBranchId);
    // The keeper holds warehouse permissions in the right branch, to show that these alone do not
    // allow deciding on a request.
    addUser(QStringLiteral("keeper"), QStringLiteral("WORKER"), branchId,
            {QStringLiteral("ALMACEN.PEDIDOS.VIEW"), QStringLiteral("ALMACEN.DESPACHOS.EDIT")});
    struct Case
    {
        const char *id;
        const char *role;
        QString branch;
        const char *level;
        bool allowed;
    };
    // Pedro has Laura's role but in the other branch. Among workers the level decides: LEVEL_1 may
    // review, LEVEL_1A and LEVEL_2AA may not.
    const QList<Case> cases = {
        {"local-super-admin", "SUPER_ADMIN", QString(), "", true},
        {"laura", "SECTION_ADMIN", branchId, "", true},
        {"jefe", "WORKER", branchId, "LEVEL_1", true},
        {"pedro", "SECTION_ADMIN", otherBranchId, "", false},
        {"keeper", "WORKER", branchId, "LEVEL_1A", false},
        {"ana", "WORKER", branchId, "LEVEL_2AA", false},
    };
    for (const Case &c : cases) {
        signInAs(QString::fromUtf8(c.id), QString::fromUtf8(c.role), c.branch, QString::fromUtf8(c.level));
        // Taken anew for each case, after the sign-in, because the allowed cases before it have
        // written rows.
        const QString before = reviewSnapshot();
        try {
            // Each user passes their own branch, so Pedro is refused although the branch he names
            // is his; the super administrator passes a null one.
            reviews().setAdminReview(c.branch, request, QStringLiteral("PENDING"), QStringLiteral("VISTO"));
            EXPECT_TRUE(c.allowed) << c.id;
        } catch (const RuleError &error) {
            EXPECT_FALSE(c.allowed) << c.id;
            EXPECT_EQ(QString::fromUtf8(error.what()),
                      QStringLiteral("NO TIENES PERMISO PARA ESTA OPERACIÓN DE ALMACÉN."));
            EXPECT_EQ(reviewSnapshot(), before) << c.id;
        }
    }
    store().setCurrentUser(std::nullopt);
    EXPECT_THROW(reviews().setAdminReview(branchId, request, QStringLiteral("APPROVED"), QString()),
                 RuleError);
    // The super administrator has no branch: the review is filed under the request's.
    EXPECT_EQ(reviewRow().text(QStringLiteral("branch_id")), branchId);

    // Someone allowed to decide is signed in again, so that the missing request is what gets
    // refused and not the user.
    signInAs(QStringLiteral("laura"), QStringLiteral("SECTION_ADMIN"), branchId);
    try {
        reviews().setAdminReview(branchId, QStringLiteral("nope"), QStringLiteral("APPROVED"), QString());
        ADD_FAILURE();
    } catch (const RuleError &error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("EL PEDIDO NO EXISTE."));
    }
}

TEST_F(AdminReviewStoreTest, AFailureInsideTheWriteLeavesTheReviewAsItWas)
{
    reviews().setAdminReview(branchId, request, QStringLiteral("RETURNED"), QStringLiteral("MOTIVO"));
    const QString before = reviewSnapshot();
    // Created after the first decision, which needs the queue. ABORT undoes only the failing
    // insert, so the review, comment and audit rows stay unchanged only if the store rolls back
    // its whole transaction.
    sql().exec(QStringLiteral("CREATE TRIGGER refuse_queue BEFORE INSERT ON sync_queue "
                              "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END;"));
    EXPECT_THROW(reviews().setAdminReview(branchId, request, QStringLiteral("APPROVED"),
                                          QStringLiteral("NUEVO")),
                 std::exception);
    sql().exec(QStringLiteral("DROP TRIGGER refuse_queue;"));
    EXPECT_EQ(reviewSnapshot(), before);
    EXPECT_EQ(reviews().getAdminReview(request)->status, QStringLiteral("RETURNED"));
}

TEST_F(AdminReviewStoreTest, TheBranchsReviewsComeKeyedByRequest)
{
    // Three requests that must stay out of the branch's list, each for its own reason: no review,
    // deleted after its review, and belonging to another branch.
    const QString loose = addRequest(branchId, QStringLiteral("ana"));
    const QString gone = addRequest(branchId, QStringLiteral("ana"));
    const QString elsewhere = addRequest(otherBranchId, QStringLiteral("ana"));
    reviews().setAdminReview(branchId, request, QStringLiteral("APPROVED"), QString());
    reviews().setAdminReview(branchId, gone, QStringLiteral("RETURNED"), QStringLiteral("X"));
    sql().execute(QStringLiteral("UPDATE warehouse_requests SET deleted_at = ? WHERE id = ?"),
                  {LocalDatabase::now(), gone});
    // Laura may not decide for the other branch, so the super administrator does.
    signInSuperAdmin();
    reviews().setAdminReview(otherBranchId, elsewhere, QStringLiteral("APPROVED"), QString());

    const QHash<QString, AdminReview> shown = reviews().getAdminReviewsForBranch(branchId);
    // Three reviews exist by now, but only the one of the branch's live request is listed.
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.value(request).status, QStringLiteral("APPROVED"));
    EXPECT_FALSE(shown.contains(loose));
    // A deleted request keeps its review.
    EXPECT_EQ(reviews().getAdminReview(gone)->status, QStringLiteral("RETURNED"));
    EXPECT_TRUE(reviews().getAdminReviewComments(loose).isEmpty());

    // The reviews of chosen requests: those that have one, whatever their branch.
    const QHash<QString, AdminReview> chosen =
        reviews().getAdminReviewsFor({request, loose, elsewhere, QStringLiteral("nope")});
    // Four ids give two entries: the request without a review and the unknown id are left out
    // without an error.
    EXPECT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen.value(request).status, QStringLiteral("APPROVED"));
    EXPECT_EQ(chosen.value(elsewhere).status, QStringLiteral("APPROVED"));
    EXPECT_TRUE(reviews().getAdminReviewsFor({}).isEmpty());
}

} // namespace

#include "work_order_page_fixture.h"

#include "data/sqlite.h"
#include "screens/organization/organization_ui.h"
#include "screens/workorders/admin_work_order_detail_page.h"
#include "screens/workorders/work_order_form_page.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

class AdminWorkOrderDetailTest : public WorkOrderPageTest
{
protected:
    void SetUp() override
    {
        WorkOrderPageTest::SetUp();
        m_roleId = makeRole(QStringLiteral("Técnico"), QString());
        m_leader = makeWorker(QStringLiteral("801"), m_roleId, false, QStringLiteral("Luis Líder"));
        m_worker = makeWorker(QStringLiteral("802"), m_roleId, false, QStringLiteral("Ana Uno"));
        m_other = makeWorker(QStringLiteral("803"), m_roleId, false, QStringLiteral("Beto Otro"));
    }

    AdminWorkOrderDetailPage *open(const QString &orderId)
    {
        const WorkOrder order = *store().workOrders().getWorkOrderById(orderId);
        host(new QWidget);
        actAs(admin());
        auto *page = new AdminWorkOrderDetailPage(admin(), order);
        m_stack->push(page);
        flush();
        return page;
    }

    QString makeCrew(const QString &leaderId, const QStringList &workerIds)
    {
        const QString now = LocalDatabase::now();
        const QString typeId = LocalDatabase::newId();
        sql().execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, created_by, "
                                     "updated_at, updated_by) VALUES (?, ?, ?, ?, 'x', ?, 'x')"),
                      {typeId, m_branchId, QStringLiteral("TIPO ") + typeId.left(6), now, now});
        const QString crewId = LocalDatabase::newId();
        const QString name = value(QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {leaderId}).toString();
        sql().execute(QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, created_at, created_by, "
                                     "updated_at, updated_by) VALUES (?, ?, ?, ?, ?, 'x', ?, 'x')"),
                      {crewId, m_branchId, typeId, name.toUpper(), now, now});
        auto member = [&](const QString &userId, const QString &kind) {
            sql().execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                                         "effective_from, changed_by, created_at) VALUES (?, ?, ?, ?, ?, 'x', ?)"),
                          {LocalDatabase::newId(), crewId, userId, kind,
                           QDate::currentDate().toString(Qt::ISODate), now});
        };
        member(leaderId, QStringLiteral("LEADER"));
        for (const QString &id : workerIds)
            member(id, QStringLiteral("WORKER"));
        return crewId;
    }

    // An order in execution held by a crew of the leader and the worker.
    QString runningOrder()
    {
        const QString id = makeOrder(QStringLiteral("90001"), QStringLiteral("MANTENIMIENTO DE RED"),
                                     QStringLiteral("IN_PROGRESS"));
        m_crew = makeCrew(m_leader, {m_worker});
        sql().execute(QStringLiteral("UPDATE work_orders SET crew_id = ?, leader_user_id = ? WHERE id = ?"),
                      {m_crew, m_leader, id});
        addMember(id, m_leader, true);
        addMember(id, m_worker, false);
        return id;
    }

    QString pendingRequest(const QString &orderId)
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO crew_change_requests (id, work_order_id, requested_by, "
                                     "current_user_id, proposed_user_id, reason, status, created_at, updated_at) "
                                     "VALUES (?, ?, ?, ?, ?, 'ENFERMO', 'PENDING', ?, ?)"),
                      {id, orderId, m_leader, m_worker, m_other, now, now});
        return id;
    }

    QString requestStatus(const QString &id)
    {
        return value(QStringLiteral("SELECT status FROM crew_change_requests WHERE id = ?"), {id}).toString();
    }

    template <typename T = QWidget> T *visible(AdminWorkOrderDetailPage *page, const QString &name)
    {
        for (T *widget : page->findChildren<T *>(name)) {
            if (widget->isVisibleTo(page))
                return widget;
        }
        return nullptr;
    }

    QString m_roleId;
    QString m_leader;
    QString m_worker;
    QString m_other;
    QString m_crew;
};

TEST_F(AdminWorkOrderDetailTest, OrderCardWithoutPdfAndLeader)
{
    const QString id = makeOrder(QStringLiteral("90002"), QStringLiteral("PODA"), QStringLiteral("ASSIGNED"));
    AdminWorkOrderDetailPage *page = open(id);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("leaderValue"))->text(), QStringLiteral("SIN ASIGNAR"));
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("scheduleValue"))->text(), QStringLiteral("--:--–--:--"));
    EXPECT_EQ(visible(page, QStringLiteral("viewPdfButton")), nullptr);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("noCrew"))->text(), QStringLiteral("SIN PERSONAL ASIGNADO."));
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("supportSubtitle"))->text(),
              QStringLiteral("NO HAY CUADRILLAS DE APOYO ASIGNADAS."));
    EXPECT_NE(visible(page, QStringLiteral("addSupportButton")), nullptr);
    EXPECT_EQ(visible(page, QStringLiteral("requestsCard")), nullptr);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("noEvidence"))->text(), QStringLiteral("AÚN NO HAY EVIDENCIAS CARGADAS."));

    sql().execute(QStringLiteral("UPDATE work_orders SET pdf_path = 'velq-file://work_order/x/ot.pdf' WHERE id = ?"),
                  {id});
    page->refresh();
    EXPECT_NE(visible(page, QStringLiteral("viewPdfButton")), nullptr);
}

TEST_F(AdminWorkOrderDetailTest, ADeletedOrderStaysShownAndTheSectionSurvivesRefreshes)
{
    const QString id = runningOrder();
    AdminWorkOrderDetailPage *page = open(id);
    click(visible<QPushButton>(page, QStringLiteral("sectionButton2")));
    EXPECT_EQ(page->section(), 2);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("noProgress"))->text(),
              QStringLiteral("EL LÍDER AÚN NO HA INFORMADO EL ALCANCE DE LA ACTIVIDAD."));
    sql().execute(QStringLiteral("UPDATE work_orders SET deleted_at = ? WHERE id = ?"), {LocalDatabase::now(), id});
    page->refresh();
    EXPECT_EQ(page->shownOrder().title, QStringLiteral("MANTENIMIENTO DE RED"));
    EXPECT_EQ(page->section(), 2);
    EXPECT_NE(visible(page, QStringLiteral("progressSection")), nullptr);
}

TEST_F(AdminWorkOrderDetailTest, TheSectionSurvivesTheFormsReturn)
{
    const QString id = runningOrder();
    AdminWorkOrderDetailPage *page = open(id);
    click(visible<QPushButton>(page, QStringLiteral("sectionButton1")));
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("noOrders"))->text(), QStringLiteral("NO HAY PEDIDOS ASOCIADOS A ESTA OT."));
    click(visible<QPushButton>(page, QStringLiteral("editOrderButton")));
    auto *form = qobject_cast<WorkOrderFormPage *>(m_stack->top());
    ASSERT_NE(form, nullptr);
    auto *title = form->findChild<QLineEdit *>(QStringLiteral("titleField"));
    title->clear();
    type(title, QStringLiteral("red nueva"));
    click(form->findChild<QPushButton *>(QStringLiteral("saveButton")));
    flush();
    ASSERT_EQ(m_stack->top(), page);
    EXPECT_EQ(page->section(), 1);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("orderTitle"))->text(), QStringLiteral("RED NUEVA"));
    // The order kept its execution state and crew through the edit.
    EXPECT_EQ(orderRow(id).text(QStringLiteral("status")), QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(orderRow(id).text(QStringLiteral("crew_id")), m_crew);
}

TEST_F(AdminWorkOrderDetailTest, SupportCrewsAreAddedAndRemoved)
{
    const QString id = runningOrder();
    AdminWorkOrderDetailPage *page = open(id);
    click(visible<QPushButton>(page, QStringLiteral("addSupportButton")));
    EXPECT_EQ(snack(), QStringLiteral("NO HAY OTRA CUADRILLA CREADA PARA ASIGNAR COMO APOYO."));

    const QString lent = makeCrew(m_other, {});
    actAs(admin());
    click(visible<QPushButton>(page, QStringLiteral("addSupportButton")));
    QWidget *choose = waitDialog(QStringLiteral("supportDialog"));
    ASSERT_NE(choose, nullptr);
    const QList<QPushButton *> rows = choose->findChildren<QPushButton *>(QStringLiteral("supportCandidate"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()->property("crewId").toString(), lent);
    EXPECT_TRUE(rows.first()->text().endsWith(QStringLiteral("1 PERSONA(S) · LIBRE")));
    click(rows.first());
    flush();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM work_order_support_crews WHERE work_order_id = ? "
                                   "AND is_active = 1"),
                    {id})
                  .toInt(),
              1);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("supportTitle"))->text(), QStringLiteral("CUADRILLAS DE APOYO (1)"));

    click(visible<QToolButton>(page, QStringLiteral("supportToggle")));
    auto *remove = visible<QToolButton>(page, QStringLiteral("removeSupportButton"));
    ASSERT_NE(remove, nullptr);
    click(remove);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM work_order_support_crews WHERE work_order_id = ? "
                                   "AND is_active = 1"),
                    {id})
                  .toInt(),
              0);
}

TEST_F(AdminWorkOrderDetailTest, ReturningNeedsAReasonAndCancelChangesNothing)
{
    const QString id = runningOrder();
    const QString request = pendingRequest(id);
    AdminWorkOrderDetailPage *page = open(id);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("requestTitle"))->text(), QStringLiteral("ANA UNO → BETO OTRO"));

    click(visible<QToolButton>(page, QStringLiteral("returnButton")));
    QWidget *reason = waitDialog(QStringLiteral("reasonDialog"));
    ASSERT_NE(reason, nullptr);
    click(qobject_cast<FormDialog *>(reason)->acceptButton());
    EXPECT_EQ(qobject_cast<FormDialog *>(reason)->error(), QStringLiteral("ESCRIBE EL MOTIVO."));
    EXPECT_TRUE(reason->isVisible());
    click(qobject_cast<FormDialog *>(reason)->cancelButton());
    flush();
    EXPECT_EQ(requestStatus(request), QStringLiteral("PENDING"));

    click(visible<QToolButton>(page, QStringLiteral("returnButton")));
    reason = waitDialog(QStringLiteral("reasonDialog"));
    ASSERT_NE(reason, nullptr);
    auto *text = in<QPlainTextEdit>(reason, QStringLiteral("reasonField"));
    text->setPlainText(QStringLiteral("falta soporte"));
    click(qobject_cast<FormDialog *>(reason)->acceptButton());
    waitUntil([&] { return requestStatus(request) != QLatin1String("PENDING"); });
    EXPECT_NE(requestStatus(request), QStringLiteral("PENDING"));
    EXPECT_EQ(value(QStringLiteral("SELECT response FROM crew_change_requests WHERE id = ?"), {request}).toString(),
              QStringLiteral("FALTA SOPORTE"));
    flush();
    EXPECT_EQ(visible(page, QStringLiteral("returnButton")), nullptr);
    EXPECT_NE(visible(page, QStringLiteral("requestItem")), nullptr);
}

TEST_F(AdminWorkOrderDetailTest, ApprovingOnTheMasterSwapsThePersonAtOnce)
{
    const QString id = runningOrder();
    const QString request = pendingRequest(id);
    AdminWorkOrderDetailPage *page = open(id);
    click(visible<QToolButton>(page, QStringLiteral("approveButton")));
    // The master decides locally, without a round trip.
    ASSERT_TRUE(waitUntil([&] { return requestStatus(request) != QLatin1String("PENDING"); }));
    EXPECT_EQ(requestStatus(request), QStringLiteral("APPROVED"));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM crew_memberships WHERE crew_id = ? AND user_id = ? AND "
                                   "effective_until IS NULL"),
                    {m_crew, m_other})
                  .toInt(),
              1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM crew_memberships WHERE crew_id = ? AND user_id = ? AND "
                                   "effective_until IS NULL"),
                    {m_crew, m_worker})
                  .toInt(),
              0);
    flush();
    EXPECT_EQ(visible(page, QStringLiteral("approveButton")), nullptr);
}

TEST_F(AdminWorkOrderDetailTest, RefreshFailuresAreShownAndAnIdleTickDrawsNothing)
{
    const QString id = runningOrder();
    AdminWorkOrderDetailPage *page = open(id);
    const int builds = page->buildCount();
    page->refresh();
    page->refresh();
    EXPECT_EQ(page->buildCount(), builds);
    sql().execute(QStringLiteral("ALTER TABLE work_order_support_crews RENAME TO away"));
    page->refresh();
    EXPECT_TRUE(page->errorText().startsWith(QStringLiteral("NO SE PUDO ACTUALIZAR LA OT: ")));
    sql().execute(QStringLiteral("ALTER TABLE away RENAME TO work_order_support_crews"));
    page->refresh();
    EXPECT_TRUE(page->errorText().isEmpty());
}

} // namespace

// The extraordinary-group dialog of the programming page: its opening state,
// the leader and driver rules, the save rules, and the group it creates.

#include "../organization/org_page_fixture.h"

#include "data/programming_store.h"
#include "screens/programming/admin_programming_page.h"
#include "screens/programming/extraordinary_program_dialog.h"

#include <QComboBox>
#include <QDate>
#include <QListWidget>
#include <QTimeEdit>

namespace {

class ExtraordinaryDialogTest : public OrgPageTest
{
protected:
    void SetUp() override
    {
        OrgPageTest::SetUp();
        makeOrganisation();
        admin = userById(makeSectionAdmin(QStringLiteral("7007")));
        role = makeRole(QStringLiteral("Liniero"), QString());
        ana = makeWorker(QStringLiteral("2001"), role, false, QStringLiteral("Ana Ruiz"));
        beto = makeWorker(QStringLiteral("2002"), role, false, QStringLiteral("Beto Díaz"));
        const QString now = LocalDatabase::now();
        order = LocalDatabase::newId();
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                     "official_number, type, title, status, start_time, end_time, "
                                     "created_at, created_by, updated_at, updated_by) VALUES (?, ?, "
                                     "'INT-1', '700', 'PREVENTIVE', 'PODA', 'ASSIGNED', '08:00', "
                                     "'12:00', ?, 'x', ?, 'x')"),
                      {order, m_branchId, now, now});
        store().setCurrentUser(admin);
    }

    static QString dayOf(int weekday)
    {
        QDate date = QDate::currentDate().addDays(1);
        while (date.dayOfWeek() != weekday)
            date = date.addDays(1);
        return date.toString(Qt::ISODate);
    }

    AppUser admin;
    QString role, ana, beto, order;
};

TEST_F(ExtraordinaryDialogTest, OpeningStateFollowsTheWorkWeek)
{
    host(new QWidget);
    store().setCurrentUser(admin);
    ExtraordinaryProgramDialog working(nullptr, admin, dayOf(2));
    EXPECT_EQ(working.findChild<QComboBox *>(QStringLiteral("extraReason"))->currentData().toString(),
              QStringLiteral("EMERGENCIA"));
    EXPECT_EQ(working.findChild<QLineEdit *>(QStringLiteral("extraName"))->text(),
              QStringLiteral("EXTRAORDINARIA · EMERGENCIA"));
    EXPECT_EQ(working.findChild<QTimeEdit *>(QStringLiteral("extraStart"))->time(), QTime(7, 0));
    EXPECT_EQ(working.findChild<QTimeEdit *>(QStringLiteral("extraEnd"))->time(), QTime(16, 30));
    ExtraordinaryProgramDialog sunday(nullptr, admin, dayOf(7));
    auto *reason = sunday.findChild<QComboBox *>(QStringLiteral("extraReason"));
    EXPECT_EQ(reason->currentData().toString(), QStringLiteral("DOMINGO_FESTIVO"));
    auto *name = sunday.findChild<QLineEdit *>(QStringLiteral("extraName"));
    EXPECT_EQ(name->text(), QStringLiteral("EXTRAORDINARIA · DOMINGO / FESTIVO"));
    // The default name follows the reason; a typed one stays.
    reason->setCurrentIndex(reason->findData(QStringLiteral("APOYO")));
    EXPECT_EQ(name->text(), QStringLiteral("EXTRAORDINARIA · APOYO"));
    name->setText(QStringLiteral("CUADRILLA NOCHE"));
    reason->setCurrentIndex(reason->findData(QStringLiteral("OTRO")));
    EXPECT_EQ(name->text(), QStringLiteral("CUADRILLA NOCHE"));
}

TEST_F(ExtraordinaryDialogTest, LeaderDriverAndSaveRules)
{
    host(new QWidget);
    store().setCurrentUser(admin);
    ExtraordinaryProgramDialog dialog(nullptr, admin, dayOf(2));
    const auto error = [&] {
        dialog.tryAccept();
        return dialog.error();
    };
    EXPECT_EQ(error(), QStringLiteral("SELECCIONA LA OT ASOCIADA A LA PROGRAMACIÓN EXTRAORDINARIA."));
    dialog.selectOrder(order);
    EXPECT_EQ(dialog.findChild<QTimeEdit *>(QStringLiteral("extraStart"))->time(), QTime(8, 0));
    EXPECT_EQ(error(), QStringLiteral("SELECCIONA AL MENOS UNA PERSONA."));
    dialog.toggleWorker(beto, true);
    dialog.toggleWorker(ana, true);
    EXPECT_EQ(dialog.leader(), beto) << "the first ticked person leads";
    dialog.toggleWorker(beto, false);
    EXPECT_EQ(dialog.leader(), ana);
    dialog.toggleWorker(ana, false);
    EXPECT_EQ(dialog.leader(), QString());
    dialog.toggleWorker(ana, true);
    dialog.findChild<QTimeEdit *>(QStringLiteral("extraEnd"))->setTime(QTime(8, 0));
    EXPECT_EQ(error(), QStringLiteral("LA HORA FINAL DEBE SER POSTERIOR A LA HORA DE INICIO."));
    dialog.findChild<QTimeEdit *>(QStringLiteral("extraEnd"))->setTime(QTime(12, 0));
    // A vehicle without a licensed person: no driver to choose, rule 5 stops.
    const QString now = LocalDatabase::now();
    Q_UNUSED(now);
    auto *vehicle = dialog.findChild<QComboBox *>(QStringLiteral("extraVehicle"));
    if (vehicle->count() > 1) {
        vehicle->setCurrentIndex(1);
        EXPECT_EQ(error(), QStringLiteral("SI TOMAS UN VEHÍCULO TEMPORALMENTE, SELECCIONA SU "
                                          "CONDUCTOR PARA ESTA ACTIVIDAD."));
        vehicle->setCurrentIndex(0);
    }
    dialog.tryAccept();
    EXPECT_EQ(dialog.error(), QString());
    const ExtraordinaryProgramDraft draft = dialog.draft();
    EXPECT_EQ(draft.workOrderId, order);
    EXPECT_EQ(draft.reason, QStringLiteral("EMERGENCIA"));
    EXPECT_EQ(draft.name, QStringLiteral("EXTRAORDINARIA · EMERGENCIA"));
    EXPECT_EQ(draft.leaderUserId, ana);
    EXPECT_EQ(draft.startTime, QStringLiteral("08:00"));
    EXPECT_EQ(draft.endTime, QStringLiteral("12:00"));
    EXPECT_TRUE(draft.notes.isEmpty());
}

TEST_F(ExtraordinaryDialogTest, ThePageCreatesTheGroup)
{
    auto *page = host(new AdminProgrammingPage(admin, [] {}));
    store().setCurrentUser(admin);
    page->createExtraordinary();
    auto *dialog = qobject_cast<ExtraordinaryProgramDialog *>(
        this->dialog(QStringLiteral("extraordinaryDialog")));
    ASSERT_NE(dialog, nullptr);
    dialog->selectOrder(order);
    dialog->toggleWorker(beto, true);
    dialog->tryAccept();
    EXPECT_EQ(page->statusLine(),
              QStringLiteral("PROGRAMACIÓN EXTRAORDINARIA CREADA. EL TRASLADO DE PERSONAL Y "
                             "RECURSOS ES SOLO PARA %1 Y NO MODIFICA LAS CUADRILLAS PERMANENTES.")
                  .arg(page->selectedDay()));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM extraordinary_program_groups")).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT leader_user_id FROM extraordinary_program_groups"))
                  .toString(),
              beto);
}

} // namespace

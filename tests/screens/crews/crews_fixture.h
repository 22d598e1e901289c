/*
 * Gives the crew page tests their data and their hands on the page. Rows go in by plain SQL, so a
 * test can set up states without passing through the store's own checks. The usual path is to
 * insert rows, call showPage(), which returns once the first read is over, start an action on the
 * page, and then meet its dialog with choose() or answer(). Results are read back from widgets
 * with card() and texts(), and from the tables with value().
 */
#pragma once

// Crew pages over a seeded branch: a section administrator, three roles, a
// leader and two workers, with helpers that write types, crews, orders and
// vehicles straight into the store and drive the pages' dialogs.

#include "data/crews/crew_store.h"
#include "screens/crews/crew_member_dialog.h"
#include "screens/crews/crew_type_dialog.h"
#include "screens/crews/crews_page.h"
#include "screens/organization/org_page_fixture.h"
#include "screens/shell/admin_shell.h"
#include "widgets/clamped_text.h"
#include "widgets/crew_vehicle_dialog.h"
#include <QComboBox>
#include <QDate>
#include <QTabWidget>

class CrewsPageTest : public OrgPageTest
{
protected:
    // Roles come before workers because makeWorker() takes a role id. Two roles share LEVEL_2A, so
    // a test can tell a match by role from a match by level.
    void SetUp() override
    {
        OrgPageTest::SetUp();
        makeOrganisation();
        m_admin = userById(makeSectionAdmin(QStringLiteral("6001")));
        m_leaderRole = makeRole(QStringLiteral("Jefe de cuadrilla"), QStringLiteral("LEVEL_2A"));
        m_workerRole = makeRole(QStringLiteral("Liniero"), QStringLiteral("LEVEL_2AA"));
        m_otherLeaderRole = makeRole(QStringLiteral("Supervisor"), QStringLiteral("LEVEL_2A"));
        m_leader = makeWorker(QStringLiteral("7001"), m_leaderRole, false, QStringLiteral("Luis Jefe"));
        m_w1 = makeWorker(QStringLiteral("7002"), m_workerRole, false, QStringLiteral("Ana Obrera"));
        m_w2 = makeWorker(QStringLiteral("7003"), m_workerRole, false, QStringLiteral("Beto Obrero"));
        asSuperAdmin();
    }

    // Each slot is kind, quantity and job role id; an empty role id is stored as NULL, a slot open
    // to no particular role. The hse flag only sets includes_hse, so a caller wanting an HSE place
    // must list that slot too.
    QString insertType(const QString &name, const QList<std::tuple<QString, int, QString>> &slotList,
                       bool hse = false)
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, includes_hse, created_at, "
                                     "created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, ?, 'x', ?, 'x')"),
                      {id, m_branchId, name.toUpper(), hse ? 1 : 0, now, now});
        // Slots get the type's id plus -s1, -s2 and so on, in list order, which keeps them unique
        // across types.
        int n = 0;
        for (const auto &[kind, quantity, role] : slotList)
            sql().execute(QStringLiteral("INSERT INTO crew_type_slots (id, crew_type_id, kind, job_role_id, "
                                         "quantity, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                          {id + QStringLiteral("-s") + QString::number(++n), id, kind,
                           role.isEmpty() ? QVariant() : QVariant(role), quantity, now});
        return id;
    }

    // Members are not checked against the type's slots, so a crew may be short of people or hold a
    // SUPPORT member. The crew takes its leader's name in upper case, or SIN JEFE when the list
    // has no LEADER.
    QString insertCrew(const QString &typeId, const QList<std::pair<QString, QString>> &members)
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        QString name = QStringLiteral("SIN JEFE");
        for (const auto &[user, kind] : members)
            if (kind == QLatin1String("LEADER"))
                name = value(QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {user}).toString().toUpper();
        // updated_at is a fixed past moment, older than created_at, so a later write stamped with
        // the current time can be told apart.
        sql().execute(QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, created_at, created_by, "
                                     "updated_at, updated_by) VALUES (?, ?, ?, ?, ?, 'x', '2020-01-01T00:00:00.000Z', 'x')"),
                      {id, m_branchId, typeId, name, now});
        // The place's job role is copied from the user's present one, and no end is written, so
        // activeMembers() counts the row.
        for (const auto &[user, kind] : members)
            sql().execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                                         "slot_job_role_id, effective_from, changed_by, created_at) VALUES "
                                         "(?, ?, ?, ?, (SELECT job_role_id FROM users WHERE id = ?), ?, 'x', ?)"),
                          {LocalDatabase::newId(), id, user, kind, user, now, now});
        return id;
    }

    // The id is wo- plus the code, so a code can be used once per test. Pass a creation time when
    // the order of the list matters: cards show the newest order first. Status and crew are
    // written as given, even when they don't agree.
    QString insertOrder(const QString &code, const QString &status, const QString &crewId = QString(),
                        const QString &title = QStringLiteral("TRABAJO"), const QString &created = QString())
    {
        const QString id = QStringLiteral("wo-") + code;
        const QString now = created.isEmpty() ? LocalDatabase::now() : created;
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, title, status, "
                                     "crew_id, created_at, created_by, updated_at, updated_by) VALUES "
                                     "(?, ?, ?, 'PREVENTIVE', ?, ?, ?, ?, 'x', ?, 'x')"),
                      {id, m_branchId, code, title, status, crewId.isEmpty() ? QVariant() : QVariant(crewId), now, now});
        return id;
    }

    // The crew must already exist, since the vehicle is tied to it by an UPDATE that would
    // otherwise touch no row. Without a driver the column stays NULL, which the card shows as SIN
    // ASIGNAR.
    QString insertVehicle(const QString &plate, const QString &crewId, const QString &driver = QString())
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, status, "
                                     "created_at, created_by, updated_at, updated_by) VALUES (?, ?, 'VEHICLE', "
                                     "'CAMIONETA', ?, 'ASSIGNED', ?, 'x', ?, 'x')"),
                      {id, m_branchId, plate, now, now});
        sql().execute(QStringLiteral("UPDATE crews SET vehicle_item_id = ?, driver_user_id = ? WHERE id = ?"),
                      {id, driver.isEmpty() ? QVariant() : QVariant(driver), crewId});
        return id;
    }

    // A basic type (leader and two workers) and the crew of the three people.
    QString basicCrew()
    {
        // The type id stays in m_basic so that a test can add a second crew of the same type. It
        // expects 1 + 2 = 3 people.
        m_basic = insertType(QStringLiteral("Básica"), {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                                         {QStringLiteral("WORKER"), 2, m_workerRole}});
        return insertCrew(m_basic, {{m_leader, QStringLiteral("LEADER")},
                                    {m_w1, QStringLiteral("WORKER")},
                                    {m_w2, QStringLiteral("WORKER")}});
    }

    CrewsPage *showPage(QSize size = QSize(1280, 900))
    {
        // The callback counts the changes the page reports. It captures the fixture, so the page
        // must not outlive the test object.
        CrewsPage *page = host(new CrewsPage(m_admin, [this] { ++m_changes; }), size);
        // The lists are read on the store's worker.
        waitUntil([page] { return !page->isReading(); });
        return page;
    }

    // Hidden cards with the same id are passed over. Tests call this again after a change instead
    // of keeping the old pointer.
    QWidget *card(CrewsPage *page, const QString &crewId) const
    {
        for (QWidget *card : page->findChildren<QWidget *>(QStringLiteral("crewCard")))
            if (card->property("crewId").toString() == crewId && card->isVisible())
                return card;
        return nullptr;
    }

    // Reads labels and clamped texts, also inside hidden parents such as a folded card body. A
    // null name matches every descendant, and a null parent gives an empty list.
    static QStringList texts(QWidget *parent, const QString &name)
    {
        QStringList found;
        if (!parent)
            return found;
        for (QWidget *widget : parent->findChildren<QWidget *>(name)) {
            if (auto *label = qobject_cast<QLabel *>(widget))
                found.append(label->text());
            else if (auto *clamped = qobject_cast<ClampedText *>(widget))
                found.append(clamped->text());
        }
        return found;
    }

    // Clicks the entry of the open choice dialog whose id is `id`.
    void choose(const QString &dialogName, const QString &id)
    {
        // A failed ASSERT leaves only this helper, not the test that called it.
        QDialog *open = dialog(dialogName);
        ASSERT_NE(open, nullptr) << dialogName.toStdString();
        for (QPushButton *entry : open->findChildren<QPushButton *>(QStringLiteral("choiceEntry")))
            if (entry->property("choiceId").toString() == id) {
                // The click may close the dialog, so the loop ends here instead of touching its
                // entries again.
                click(entry);
                return;
            }
        FAIL() << "no entry " << id.toStdString();
    }

    QStringList choiceIds(const QString &dialogName)
    {
        QStringList ids;
        if (QDialog *open = dialog(dialogName))
            for (QPushButton *entry : open->findChildren<QPushButton *>(QStringLiteral("choiceEntry")))
                if (!entry->isHidden())
                    ids.append(entry->property("choiceId").toString());
        return ids;
    }

    // The dialog must already be open, and must be a ConfirmDialog when the answer is yes. The
    // flush at the end lets the caller check the store straight away.
    void answer(const QString &dialogName, bool yes)
    {
        QDialog *open = dialog(dialogName);
        ASSERT_NE(open, nullptr) << dialogName.toStdString();
        if (yes)
            click(qobject_cast<ConfirmDialog *>(open)->confirmButton());
        else
            open->reject();
        flush();
    }

    // Only memberships without an end count; a change that is merely scheduled does not alter the
    // number.
    int activeMembers(const QString &crewId)
    {
        return value(QStringLiteral("SELECT COUNT(*) FROM crew_memberships WHERE crew_id = ? AND effective_until IS NULL"),
                     {crewId}).toInt();
    }

    AppUser m_admin;
    QString m_leaderRole, m_workerRole, m_otherLeaderRole;
    QString m_leader, m_w1, m_w2, m_basic;
    // Stays 0 through the first read, then grows by one for each change the page reports.
    int m_changes = 0;
};

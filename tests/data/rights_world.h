#pragma once

// The organisation the rights table runs in: a company with the branches
// Norte (where every row of the table lives) and Sur, a section administrator
// of each, the built-in super administrator, one worker of Norte for every
// access level and a warehouse coordinator of Sur (who holds the warehouse
// rights, so only the branch check refuses him). The cases of the table are
// listed by store in rights_cases_*.cpp.

#include "data/organization/organization_fixture.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <string>

enum Actor {
    SuperAdmin,
    AdminHere,  // section administrator of Norte, the row's branch
    AdminOther, // section administrator of Sur
    Level1,     // coordinator
    Level1A,    // logistics and warehouse coordination
    Level1AA,   // warehouse keeper
    Level1B,    // HSE coordination
    Level1BB,   // HSE technician
    Level2A,    // crew leader
    Level2AA,   // maintenance worker
    Level1AOther, // warehouse coordination of Sur: holds the rights, not the branch
    // The people of one order's field work, made fresh for each field row
    // (see RightsWorld::fieldOrder); only field rows run them.
    FieldLeader,   // leads the order's primary crew (LEVEL_2A)
    FieldMember,   // works in that crew (LEVEL_2AA), drives its vehicle
    FieldOutsider, // works in another crew of Norte, on another order (LEVEL_2AA)
    kActorCount
};

inline bool isFieldActor(Actor actor)
{
    return actor >= FieldLeader && actor < kActorCount;
}

std::string actorName(Actor actor);

class RightsWorld;

// One row of the table: a write, how to make fresh rows for it (run as the
// super administrator; returns the call to make as each actor), and who may.
struct WriteCase
{
    QString store;
    QString operation;
    QString variant; // tells two rows of one write apart, may be empty
    std::function<std::function<void()>(RightsWorld &, Actor)> prepare;
    QSet<Actor> allowed;
    // A write of an order's field work: its crew's leader and member and a
    // worker of another crew act besides the users above.
    bool field = false;

    std::string label() const
    {
        return (store + QStringLiteral("::") + operation +
                (variant.isEmpty() ? QString() : QStringLiteral(" (") + variant + QLatin1Char(')')))
            .toStdString();
    }
};

// A public method of a store that is not a write of the signed-in user, with why.
struct NotAWrite
{
    QString store;
    QString operation;
    QString why;
};

class RightsWorld : public OrganizationTest
{
public:
    void SetUp() override;
    using StoreTest::sql;

    // --- Who acts ---
    QString userOf(Actor actor) const { return m_users.value(actor); }
    void signIn(Actor actor);
    void signInSuper() { signIn(SuperAdmin); }

    // --- Rows made fresh for a case (direct inserts, Norte unless told) ---
    QString norte;
    QString sur;
    QString company;
    QString roleOf(const QString &accessLevel, const QString &branch);
    QString addWorker(const QString &branch, const QString &accessLevel = QStringLiteral("LEVEL_2AA"));
    QString addOrder(const QString &branch, const QString &status = QStringLiteral("PENDING_ASSIGNMENT"),
                     const QString &crewId = QString());
    QString addCrew(const QString &branch, const QString &leaderId = QString(),
                    const QStringList &workerIds = {});
    QString addItem(const QString &branch, const QString &type,
                    const QString &status = QStringLiteral("AVAILABLE"), double quantity = 10);
    QString addEquipmentType(const QString &branch);
    QString addTask(const QString &branch);
    QString addNotification(const QString &userId);
    QString addAnnouncement(const QString &branch);
    QString addSupportCrew(const QString &orderId, const QString &leaderId);
    QString unique(const QString &prefix);
    // A live order of Norte in the given status whose primary crew is led by
    // a fresh LEVEL_2A worker with a fresh LEVEL_2AA member, and another
    // order of Norte with a crew of its own; the field actors stand for these
    // three people from now on. Returns the order.
    QString fieldOrder(const QString &status = QStringLiteral("IN_PROGRESS"));
    // Today's published programme of Norte, made on first use.
    QString todaysProgram();

    // The table: every write of the stores with who may run it, and the
    // public methods that are not writes of the signed-in user.
    static QList<WriteCase> writeCases();
    static QList<NotAWrite> notWrites();

    // Cases by store (rights_cases_*.cpp).
    static QList<WriteCase> workOrderCases();
    static QList<WriteCase> crewCases();
    static QList<WriteCase> warehouseCases();
    static QList<WriteCase> otherCases();
    static QList<WriteCase> programmingCases();
    static QList<WriteCase> activityCases();
    static QList<WriteCase> hseCases();
    static QList<WriteCase> fieldCases();
    // A day of its own for each programme a case makes.
    QString freshDay();
    static QList<WriteCase> organizationCases();

private:
    QHash<Actor, QString> m_users;
    QHash<QString, QString> m_roles;
    QString m_category[2];
    int m_serial = 0;
};

// Shorthands for the usual sets of allowed users.
inline QSet<Actor> managersOfNorte()
{
    return {SuperAdmin, AdminHere, Level1};
}
inline QSet<Actor> nobody()
{
    return {};
}
inline QSet<Actor> everybody()
{
    QSet<Actor> all;
    for (int a = 0; a < kActorCount; ++a)
        all.insert(Actor(a));
    return all;
}
// Who reviews the HSE work of Norte: HSE and the administration of the
// branch, and the super administrator.
inline QSet<Actor> hseReviewersOfNorte()
{
    return {SuperAdmin, AdminHere, Level1B, Level1BB};
}
inline QSet<Actor> allBut(const QSet<Actor> &left)
{
    QSet<Actor> all = everybody();
    all.subtract(left);
    return all;
}
// Those whose catalog rights let them edit Norte's warehouse items: users of
// the branch holding the warehouse permissions (administrators only view).
inline QSet<Actor> warehouseOfNorte()
{
    return {Level1, Level1A, Level1AA};
}

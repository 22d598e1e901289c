#pragma once

#include "models/app_user.h"

#include <QString>

class LocalDatabase;

// Validated crew-change requests: the leader of an order's primary crew asks
// to replace one of its members, and an approver of the branch approves or
// returns the request.
class CrewChangeStore
{
public:
    explicit CrewChangeStore(LocalDatabase &db)
        : m_db(db)
    {}

    // An enabled user of the branch who is a section administrator, the super
    // administrator or of access level LEVEL_1.
    static bool isCrewChangeApprover(const AppUser &user, const QString &branchId);

    QString createValidatedCrewChange(const QString &currentUserId, const QString &proposedUserId,
                                      const QString &reason, const QString &workOrderId);
    // Approves (true) or returns (false) a pending request, for the signed-in user.
    void respondValidatedCrewChange(bool approve, const QString &requestId,
                                    const QString &response);

private:
    // Touches, reconciles and re-copies a crew whose membership changed, and
    // queues it; joins the caller's transaction.
    void settleCrew(const QString &crewId, const QString &now);
    // The crew side of an approval on an order held by a permanent crew: the
    // replacement leaves his former crew (when it can spare him) and takes the
    // replaced person's membership in the order's crew.
    void moveCrewMembership(const QString &orderCrewId, const QString &orderLabel,
                            const QString &current, const QString &proposed,
                            const QString &reason, const QString &now);

    LocalDatabase &m_db;
};

#pragma once

#include "data/passwords.h"
#include "models/app_user.h"
#include "models/permission_item.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class LocalDatabase;

// Sign-in, passwords, the signed-in user and the permission questions the
// pages and operations ask. Reached through LocalDatabase::auth(); keeps no
// state of its own (the signed-in user lives in the core).
class AuthStore
{
public:
    explicit AuthStore(LocalDatabase &db);

    // --- Sign-in and the signed-in user ---

    // The user whose user name matches (trimmed, ASCII letters without regard
    // to case) and whose password digest matches the password exactly as
    // typed; that user becomes the signed-in user. None when the user is
    // missing, deleted, inactive, retired, belongs to a retired or deleted
    // company or branch, has no stored password, or the password is wrong; a
    // refusal changes nothing.
    std::optional<AppUser> authenticate(const QString &username, const QString &password);
    // The user with that id when present, active, not retired and not deleted
    // (and, unless super administrator, of a company and branch still in
    // service). With setCurrentUser the user found becomes the signed-in user.
    std::optional<AppUser> getActiveUserById(const QString &userId, bool setCurrentUser = false);
    // Clears the signed-in user and the background chat user.
    void logout();

    // --- Passwords ---

    // Replaces the password of the signed-in user (who must be userId) with
    // newPassword exactly as typed. Raises std::invalid_argument when it has
    // fewer than 6 characters once trimmed, RuleError when the user is no
    // longer active or is not the signed-in user.
    void changePassword(const QString &newPassword, const QString &userId);
    // Sets a user's password back to the identity number and asks for a change
    // at the next sign-in. The super administrator may reset anyone; a section
    // administrator or a level-1 coordinator only workers of the branches they
    // run. Unknown ids are ignored.
    void resetWorkerPassword(const QString &userId);
    // Whether the password is the built-in super administrator's current one,
    // whoever is signed in.
    bool verifySuperAdminPassword(const QString &password);

    // A new digest of a password a person chose, in the slow stored form.
    static QString hashPassword(const QString &password, const QString &salt);
    static QString newSalt();

    // --- Effective permissions ---

    // Every permission id the user holds: all catalog ids for SUPER_ADMIN and
    // SECTION_ADMIN; otherwise the ids of the job role's access level, plus the
    // job role's grants, then the user's own grants and removals.
    QSet<QString> getEffectivePermissionIds(const QString &userId);
    // The ids the job role grants (allowed = 1).
    QSet<QString> getRolePermissionIds(const QString &jobRoleId);
    // The ids an access level implies; unknown or null codes give the LEVEL_2AA set.
    QSet<QString> getAccessLevelPermissionIds(const QString &accessLevel);
    // Whether the signed-in user may change the operational state of a work
    // order: super administrator, section administrator or access level LEVEL_1.
    bool canChangeOperationalState();
    // The global entries of an area and the custom ones of the branch, in the
    // order the job-role editor shows them.
    QList<PermissionItem> getPermissionsForArea(const QString &areaCode, const QString &branchId);

private:
    std::optional<AppUser> findUser(const QString &whereClause, const QVariantList &args,
                                    bool checkPassword, const QString &password);
    QSet<QString> allCatalogIds();
    bool configuredSuperAdminMatches(const QString &password);
    bool linkedToMaster();
    void upgradeStoredPassword(const QString &userId, const QString &password,
                               passwords::Cost cost);

    LocalDatabase &m_db;
};

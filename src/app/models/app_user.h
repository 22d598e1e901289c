/*
 * Carries one user's identity, placement and role as plain values. fromRow fills the fields, and
 * the role tests compare the role text exactly, letter case included.
 */
#pragma once

#include <QString>

class Row;

// A signed-in or listed user. Null QStrings stand for "none".
struct AppUser
{
    QString id;
    QString fullName;
    QString username;
    // Holds the username when the row has no identity number.
    QString identityNumber;
    QString role;
    QString companyId;
    QString companyName;
    QString branchId;
    QString branchName;
    QString email;
    QString phone;
    QString address;
    QString birthDate;
    QString sex;
    QString bloodType;
    QString hireDate;
    QString contractType;
    QString eps;
    QString arl;
    QString emergencyName;
    QString emergencyPhone;
    QString jobRoleId;
    // Holds the manual title when the row names no job role, so it may equal manualJobTitle.
    QString jobRoleName;
    QString manualJobTitle;
    QString roleColorHex;
    QString roleHelmetBackgroundHex;
    QString roleHelmetFillHex;
    QString areaCode;
    QString areaName;
    QString accessLevel;
    bool mustChangePassword = false;
    bool isActive = true;

    bool isSuperAdmin() const { return role == QLatin1String("SUPER_ADMIN"); }
    // Accepts two role values but not SUPER_ADMIN; code that admits both kinds of administrator
    // must call both tests.
    bool isSectionAdmin() const
    {
        return role == QLatin1String("SECTION_ADMIN") || role == QLatin1String("ADMIN_GENERAL");
    }

    // Raises TypeError when `id` is missing or not text.
    static AppUser fromRow(const Row &row);
};

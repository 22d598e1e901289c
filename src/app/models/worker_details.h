#pragma once

#include <QString>

#include <optional>

class Row;

// A worker's record as the worker list and record page show it. Null QStrings
// stand for "none".
struct WorkerDetails
{
    QString id;
    QString fullName;
    QString identityNumber;
    QString branchId;
    QString branchName;
    QString companyName;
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
    QString jobRoleName;
    QString manualJobTitle;
    QString roleColorHex;
    QString roleHelmetBackgroundHex;
    QString roleHelmetFillHex;
    QString areaCode;
    QString areaName;
    bool isActive = true;
    std::optional<qint64> mustChangePassword; // 1 = must change
    QString accessLevel;

    // Every listed key must be present in the row, except the two helmet
    // colours and access_level; raises TypeError otherwise.
    static WorkerDetails fromRow(const Row &row);
};

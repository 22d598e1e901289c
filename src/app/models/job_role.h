#pragma once

#include <QString>

class Row;

// A branch's job role with its category, area, parent role, colours, access
// level and programming flag. Null QStrings stand for "none".
struct JobRole
{
    QString id;
    QString branchId;
    QString name;
    QString categoryId;
    QString categoryName;
    QString areaCode;
    QString areaName;
    QString parentRoleId;
    QString parentRoleName;
    QString description;
    bool isActive = true;
    QString colorHex;
    QString helmetBackgroundHex;
    QString helmetFillHex;
    QString accessLevel;
    bool needsProgramming = true;

    static JobRole fromRow(const Row &row);
};

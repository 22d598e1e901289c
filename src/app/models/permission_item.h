#pragma once

#include <QString>

class Row;

// One entry of the permission catalog (AREA.MODULE.ACTION).
struct PermissionItem
{
    QString id;
    QString areaCode;
    QString moduleCode;
    QString moduleName;
    QString actionCode;
    QString actionName;

    // Raises TypeError when any of the six columns is missing or not text.
    static PermissionItem fromRow(const Row &row);
};

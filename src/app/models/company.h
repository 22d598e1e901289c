#pragma once

#include <QString>

class Row;

// A company (empresa): the top level of the organisation. Null QStrings stand for "none".
struct Company
{
    QString id;
    QString name;
    QString nit;
    QString address;
    QString phone;
    QString email;
    QString logoPath;
    QString arl;
    bool isActive = true;
    QString createdAt;

    // Raises TypeError when id, name, is_active or created_at is missing.
    static Company fromRow(const Row &row);
};

#pragma once

#include <QString>

class Row;

// A branch (sucursal / seccional) of a company, as the branch list shows it.
struct Branch
{
    QString id;
    QString companyId;
    QString companyName;
    QString name;
    QString city;
    QString address;
    QString phone;
    QString email;
    int adminCount = 0; // active administrator links
    bool isActive = true;

    // Raises TypeError when id, company_id, company_name, name or is_active is missing.
    static Branch fromRow(const Row &row);
};

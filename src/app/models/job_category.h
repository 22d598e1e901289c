#pragma once

#include <QString>

class Row;

// A branch's job category: a group of job roles.
struct JobCategory
{
    QString id;
    QString branchId;
    QString name;
    bool isActive = true;

    static JobCategory fromRow(const Row &row);
};

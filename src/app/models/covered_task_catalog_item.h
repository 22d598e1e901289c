#pragma once

#include <QString>

class Row;

// An entry of a branch's covered-task catalog. Every text is empty when none.
struct CoveredTaskCatalogItem
{
    QString id;
    QString code;        // upper case, not trimmed
    QString name;        // upper case, not trimmed
    QString description; // trimmed
    QString procedures;  // trimmed
    QString knowledge;   // trimmed

    // Raises TypeError when id or branch_id is missing or not text, or when an
    // optional column holds something other than text.
    static CoveredTaskCatalogItem fromRow(const Row &row);
};

#pragma once

#include <QString>

class Row;

// One audit row as the audit page shows it.
struct AuditLog
{
    QString action;
    QString description;
    QString actorName;
    QString createdAt;

    static AuditLog fromRow(const Row &row);
};

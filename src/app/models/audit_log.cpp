/*
 * Builds one audit entry from a row, passing four required texts in the order the struct declares
 * its fields.
 */
#include "models/audit_log.h"

#include "models/record_support.h"

AuditLog AuditLog::fromRow(const Row &row)
{
    return AuditLog{requiredText(row, QStringLiteral("action")),
                    requiredText(row, QStringLiteral("description")),
                    requiredText(row, QStringLiteral("actor_name")),
                    requiredText(row, QStringLiteral("created_at"))};
}

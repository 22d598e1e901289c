#pragma once

// Spanish upper-case words for the English codes stored in the database.

#include <QString>
#include <QVariant>

// Label of a status code: trimmed and upper-cased first; an unknown code comes
// back with its underscores turned into blanks; none or blank is "SIN ESTADO".
QString spanishStatus(const QVariant &value);

// Label of an HSE record type, by the same rule; none or blank is "REGISTRO".
QString spanishRecordType(const QVariant &value);

// Label of a user's role (SUPER_ADMIN, SECTION_ADMIN, ADMIN_GENERAL, WORKER), by
// the same rule; none or blank is "SIN CARGO".
QString spanishUserRole(const QVariant &value);

// Label of an audit action (CREATE, UPDATE, SAVE, SEED, ...), by the same
// rule; none or blank is "SIN ACCIÓN".
QString spanishAuditAction(const QVariant &value);

// Label of an announcement's audience kind (BRANCH, AREA, WORK_ORDER, USER), by
// the same rule; none or blank is "SIN DESTINATARIOS".
QString spanishAudience(const QVariant &value);

#pragma once

#include <QStringList>
#include <QVariant>

// A worker's driving-licence categories, work-at-heights roles and
// confined-space roles, each in the order chosen.
struct WorkerQualifications
{
    QStringList licenseCategories;
    QStringList heightRoles;
    QStringList confinedRoles;

    // The form with three empty lists.
    static WorkerQualifications empty() { return {}; }

    // Reads one stored JSON column: the distinct strings of a JSON array, in
    // array order. Anything else (NULL, not text, empty, not JSON, not an
    // array) gives an empty list; never raises.
    static QStringList decode(const QVariant &value);
};

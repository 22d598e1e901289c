#pragma once

#include <QString>
#include <QStringList>

// The access levels a job role carries (job_roles.access_level). Not
// instantiated: it only holds the static helpers below.
class AccessLevel
{
public:
    AccessLevel() = delete;

    // The seven codes, in the order the job-role editor offers them.
    static const QStringList &codes();
    // The Spanish label of a code; any other value, a null one included, gets
    // the LEVEL_2AA label. Codes are compared exactly, letter case included.
    static QString label(const QString &code);
    // True for the logistics and warehouse levels LEVEL_1A and LEVEL_1AA.
    static bool isLogistics(const QString &code);
};

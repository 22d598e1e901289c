#pragma once

// A store filled as a branch looks after a few weeks of use: every kind of
// user the shells serve, long names and titles, long messages and notes,
// today's programme with many groups, crews with vehicles, work orders with
// evidence, warehouse requests, chat threads, announcements, HSE records and
// audit rows. Pages and benchmarks lay themselves out over it.

#include <QString>
#include <QStringList>

class LocalDatabase;

struct RealisticStore
{
    // How much to write: 1 gives the counts a page test needs (9+ programme
    // groups, 30+ rows a table, 600-character texts); larger values multiply
    // the people, orders, messages and rows.
    struct Options
    {
        int scale = 1;
    };

    QString companyId;
    QString branchId;
    QString sectionAdminId;
    // One signed-in user per access level, by code: LEVEL_1 (coordinator, the
    // administrator shell), LEVEL_1A and LEVEL_1AA (logistics), LEVEL_1B
    // (HSE), LEVEL_1BB (HSE technician), LEVEL_2A (crew leader), LEVEL_2AA
    // (field worker). Every person's user name and password are his identity
    // number, already changed from temporary.
    QString userOfLevel(const QString &level) const;
    QStringList levels;
    QStringList levelUserIds;
    QStringList workerIds;    // every worker of the branch
    QStringList workOrderIds; // newest last
    QStringList crewIds;
    QStringList threadIds;    // chat threads the field worker belongs to
    QString longMessage;      // a 600-character chat message body
    QString walkerId;         // a field person walking inspection routes
    QString walkerGroupId;    // his route walkers' group

    // Seeds the open store. The super administrator's session is set while it
    // writes and cleared at the end.
    static RealisticStore seed(LocalDatabase &db, Options options);
    static RealisticStore seed(LocalDatabase &db) { return seed(db, Options{}); }

    // Seeds a store once in `templateDir` (closing it afterwards) so tests can
    // start from a copy instead of seeding again.
    static RealisticStore seedTemplate(const QString &templateDir, Options options);
    static RealisticStore seedTemplate(const QString &templateDir)
    {
        return seedTemplate(templateDir, Options{});
    }
    // Copies the database seeded in `templateDir` into `dataDir` and opens it.
    static void openCopy(const QString &templateDir, const QString &dataDir);

    // A text of exactly `length` characters built from realistic Spanish words
    // (upper case, accents), different for each `seed`.
    static QString text(int length, int seed);
};

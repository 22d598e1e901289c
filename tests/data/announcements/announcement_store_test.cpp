/*
 * Drives the announcement store through a test database and checks who may publish, whom an
 * announcement reaches, when it drops out of the lists and how readings are counted. The fixture
 * first builds one company with two branches, a set of workers and a work order; the tests then
 * call the store and compare its answers with rows read by plain SQL. The signed-in user is state
 * shared through store(): SetUp leaves the super administrator there, and a test about rights or
 * readings must replace that user before the call it checks.
 */
#include "data/announcements/announcement_store.h"
#include "data/organization/organization_fixture.h"

namespace {

// One fixed stamp fills the created, assigned, removed and deleted columns, so those rows do not
// depend on the clock.
const QString kT0 = QStringLiteral("2026-01-01T08:00:00.000Z");

class AnnouncementStoreTest : public OrganizationTest
{
protected:
    // The order follows the ids: branches need the company, roles need the branch and its
    // category, and workers need a branch and a role. The work order rows come after the workers
    // because they refer to them.
    void SetUp() override
    {
        OrganizationTest::SetUp();
        companyId = makeCompany();
        branchId = makeBranch(companyId, QStringLiteral("Norte"));
        otherBranchId = makeBranch(companyId, QStringLiteral("Sur"));
        const QString category = makeCategory(branchId);
        const QString fieldRole = makeRole(branchId, category, QStringLiteral("Soldador"));
        const QString hseRole = makeRole(branchId, category, QStringLiteral("Técnico HSE"),
                                         QString(), QStringLiteral("HSE"));
        hseUser = makeWorker(branchId, hseRole, QStringLiteral("101"), QStringLiteral("Hugo"));
        plainUser = makeWorker(branchId, fieldRole, QStringLiteral("102"), QStringLiteral("Pía"));
        crewUser = makeWorker(branchId, fieldRole, QStringLiteral("103"), QStringLiteral("Carl"));
        removedUser = makeWorker(branchId, fieldRole, QStringLiteral("104"), QStringLiteral("Rut"));
        supportUser = makeWorker(branchId, fieldRole, QStringLiteral("105"), QStringLiteral("Sol"));
        // An HSE job role does not make an HSE area user: only the users row counts.
        noAreaUser = makeWorker(branchId, hseRole, QStringLiteral("106"), QStringLiteral("Noa"));
        // Clears the area on the user's own row while the HSE job role stays. This user therefore
        // tells apart the two places an area could be read from.
        sql().execute(QStringLiteral("UPDATE users SET area_code = NULL WHERE id = ?"),
                      {noAreaUser});

        // W1 belongs to the first branch, the same one publish() uses, so a WORK_ORDER
        // announcement and its people share a branch.
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, "
                                     "title, created_at, created_by, updated_at, updated_by) "
                                     "VALUES ('W1', ?, 'OT-1', 'MANTENIMIENTO', 'PODA', ?, 'x', "
                                     "?, 'x')"),
                      {branchId, kT0, kT0});
        // M1 is a current member and M2 an inactive one with a removal date. The audience test
        // expects both to receive what is published for W1.
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                     "is_active, assigned_at, assigned_by, removed_at) VALUES "
                                     "('M1', 'W1', ?, 1, ?, 'x', NULL), "
                                     "('M2', 'W1', ?, 0, ?, 'x', ?)"),
                      {crewUser, kT0, removedUser, kT0, kT0});
        // The support crew itself is inactive, and so is its one member below. Together they show
        // that neither flag keeps a person out of the work order's audience.
        sql().execute(QStringLiteral("INSERT INTO work_order_support_crews (id, work_order_id, "
                                     "name, is_active, created_at, created_by, updated_at, "
                                     "updated_by) VALUES ('S1', 'W1', 'APOYO', 0, ?, 'x', ?, 'x')"),
                      {kT0, kT0});
        sql().execute(QStringLiteral("INSERT INTO work_order_support_members (id, "
                                     "support_crew_id, user_id, is_active, assigned_at, "
                                     "assigned_by) VALUES ('SM1', 'S1', ?, 0, ?, 'x')"),
                      {supportUser, kT0});
        // Publishing needs somebody signed in with the right to do it. The super administrator may
        // publish in both branches, so tests that are not about rights need no further set-up.
        signInSuperAdmin();
    }

    AnnouncementStore announcements() { return store().announcements(); }

    // Publishes in the first branch with a fixed body and returns the new id. A test that needs
    // another branch, body or attachment calls createAnnouncement itself. The empty default value
    // suits BRANCH, which names no particular target.
    QString publish(const QString &title, const QString &audience, const QString &value = {})
    {
        return announcements().createAnnouncement(branchId, title, QStringLiteral("texto"),
                                                  audience, value);
    }

    // Fills in just the id and the branch. Area, role and crew membership are left out on purpose
    // of the lookups: the store has to find them in the database from the id.
    AppUser userOf(const QString &id)
    {
        AppUser user;
        user.id = id;
        user.branchId = branchId;
        return user;
    }

    // Keeps the titles in the order the store returns them, so comparing the result with a list
    // checks the order as well as the content.
    QStringList titlesFor(const QString &userId, bool includeExpired = false)
    {
        QStringList titles;
        for (const Announcement &a :
             announcements().getAnnouncementsForUser(userOf(userId), includeExpired))
            titles.append(a.title);
        return titles;
    }

    QString companyId, branchId, otherBranchId;
    QString hseUser, plainUser, crewUser, removedUser, supportUser, noAreaUser;
};

// Follows one publication from its raw arguments to the stored row, then to the audit trail. The
// title is trimmed and put in upper case; the body is trimmed but keeps its case.
TEST_F(AnnouncementStoreTest, PublishingStoresTheRowWithSevenDaysAndOneAuditRow)
{
    // The last two arguments are the attachment path and type, one made of blanks and the other
    // null. Both must end up as NULL columns, not as empty text.
    const QString id = announcements().createAnnouncement(
        branchId, QStringLiteral("  corte de agua "), QStringLiteral("  Mañana a las 8  "),
        QStringLiteral("AREA"), QStringLiteral("HSE"), QStringLiteral("  "), QString());

    const Row row =
        sql().queryOne(QStringLiteral("SELECT * FROM announcements WHERE id = ?"), {id});
    EXPECT_EQ(row.text(QStringLiteral("company_id")), companyId);
    EXPECT_EQ(row.text(QStringLiteral("title")), QStringLiteral("CORTE DE AGUA"));
    EXPECT_EQ(row.text(QStringLiteral("body")), QStringLiteral("Mañana a las 8"));
    EXPECT_EQ(row.text(QStringLiteral("audience_value")), QStringLiteral("HSE"));
    EXPECT_TRUE(row.value(QStringLiteral("attachment_path")).isNull());
    EXPECT_TRUE(row.value(QStringLiteral("attachment_type")).isNull());
    EXPECT_EQ(row.text(QStringLiteral("created_by")), QStringLiteral("local-super-admin"));
    EXPECT_EQ(row.text(QStringLiteral("created_by_name")), QStringLiteral("SUPER ADMINISTRADOR"));
    const QDateTime published =
        QDateTime::fromString(row.text(QStringLiteral("published_at")), Qt::ISODateWithMs);
    const QDateTime expires =
        QDateTime::fromString(row.text(QStringLiteral("expires_at")), Qt::ISODateWithMs);
    // Seven days are 7 x 24 x 3600 = 604800 seconds, times 1000 for milliseconds. Both ends come
    // from the stored row, so the difference is exact however long the call took.
    EXPECT_EQ(published.msecsTo(expires), 604800LL * 1000);

    const QList<Row> audit = auditFor(id);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].text(QStringLiteral("entity_type")), QStringLiteral("ANNOUNCEMENT"));
    // The description carries the title as stored, in upper case, and the audience kind AREA, not
    // the audience value HSE.
    EXPECT_EQ(audit[0].text(QStringLiteral("description")),
              QStringLiteral("Publicó el comunicado CORTE DE AGUA para AREA."));
    // Publishing leaves its trace in the audit rows but puts nothing in the queue under this id.
    EXPECT_TRUE(queueFor(id).isEmpty());
}

// Takes a snapshot after the fixture's rows are in place and expects the same one after three
// refusals. A refusal that had already written part of its work would show up as a difference.
TEST_F(AnnouncementStoreTest, RefusedPublicationsWriteNothing)
{
    const QString before = snapshot();
    // Blank text is reported as an argument error and a missing branch as a rule error. The two
    // helpers keep these kinds apart, so a change of exception type breaks the test even if the
    // message stays the same.
    EXPECT_EQ(argumentFailure([&] { publish(QStringLiteral("   "), QStringLiteral("BRANCH")); }),
              QStringLiteral("Título y contenido son obligatorios."));
    EXPECT_EQ(argumentFailure([&] {
                  announcements().createAnnouncement(branchId, QStringLiteral("T"),
                                                     QStringLiteral(" "),
                                                     QStringLiteral("BRANCH"), QString());
              }),
              QStringLiteral("Título y contenido son obligatorios."));
    // The super administrator is still signed in, so a missing right cannot be the cause here; the
    // unknown branch is.
    EXPECT_EQ(ruleFailure([&] {
                  announcements().createAnnouncement(QStringLiteral("nope"), QStringLiteral("T"),
                                                     QStringLiteral("B"),
                                                     QStringLiteral("BRANCH"), QString());
              }),
              QStringLiteral("La sucursal no existe."));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(count(QStringLiteral("announcements")), 0);
}

// Tries to publish in the first branch as different users. Most rights appear twice, once for that
// branch and once for the other, to show that the right ends at the user's own branch.
TEST_F(AnnouncementStoreTest, PublishingIsReservedToManagersLevel1bAndCoordinatorsOfTheBranch)
{
    struct Case
    {
        const char *name;
        QString role, branch, accessLevel, jobRole;
        bool allowed;
    };
    // The last three rows share the access level LEVEL_2AA, so the level cannot explain their
    // results. "Coordinador de obra" may publish and "SOLDADOR" may not, which leaves the job role
    // name as the deciding value, and the mixed-case spelling counts too.
    const QList<Case> cases = {
        {"super administrator", QStringLiteral("SUPER_ADMIN"), QString(), QString(), QString(),
         true},
        {"section admin of the branch", QStringLiteral("SECTION_ADMIN"), branchId, QString(),
         QString(), true},
        {"section admin of another branch", QStringLiteral("SECTION_ADMIN"), otherBranchId,
         QString(), QString(), false},
        {"LEVEL_1 worker of the branch", QStringLiteral("WORKER"), branchId,
         QStringLiteral("LEVEL_1"), QString(), true},
        {"LEVEL_1B worker of the branch", QStringLiteral("WORKER"), branchId,
         QStringLiteral("LEVEL_1B"), QString(), true},
        {"LEVEL_1B worker of another branch", QStringLiteral("WORKER"), otherBranchId,
         QStringLiteral("LEVEL_1B"), QString(), false},
        {"coordinator of the branch", QStringLiteral("WORKER"), branchId,
         QStringLiteral("LEVEL_2AA"), QStringLiteral("Coordinador de obra"), true},
        {"coordinator of another branch", QStringLiteral("WORKER"), otherBranchId,
         QStringLiteral("LEVEL_2AA"), QStringLiteral("COORDINADOR HSE"), false},
        {"plain worker of the branch", QStringLiteral("WORKER"), branchId,
         QStringLiteral("LEVEL_2AA"), QStringLiteral("SOLDADOR"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The user is built in memory under the id of a plain worker whose row never changes. The
        // allowed cases thus show that the rights are taken from the signed-in AppUser and not
        // from the users table.
        AppUser user;
        user.id = plainUser;
        user.fullName = QStringLiteral("pía");
        user.role = c.role;
        user.branchId = c.branch;
        user.accessLevel = c.accessLevel;
        user.jobRoleName = c.jobRole;
        store().setCurrentUser(user);
        // ruleFailure yields an empty text when nothing is refused, and a null QString compares
        // equal to an empty one. That is how an allowed case passes.
        const QString failure = ruleFailure([&] { publish(QStringLiteral("T"), "BRANCH"); });
        EXPECT_EQ(failure, c.allowed ? QString()
                                     : QStringLiteral("NO TIENES PERMISO PARA PUBLICAR "
                                                      "COMUNICADOS EN ESTA SECCIONAL."));
    }
    store().setCurrentUser(std::nullopt);
    // With nobody signed in the test asks for some refusal and leaves its wording open.
    EXPECT_FALSE(ruleFailure([&] { publish(QStringLiteral("T"), "BRANCH"); }).isEmpty());
}

// Publishes one announcement for each kind of audience and then reads the list as different
// people. The order of the publications matters, because the expected lists run from newest to
// oldest.
TEST_F(AnnouncementStoreTest, EachAudienceReachesItsPeople)
{
    publish(QStringLiteral("todos"), QStringLiteral("BRANCH"));
    publish(QStringLiteral("hse"), QStringLiteral("AREA"), QStringLiteral("HSE"));
    publish(QStringLiteral("ot"), QStringLiteral("WORK_ORDER"), QStringLiteral("W1"));
    publish(QStringLiteral("pia"), QStringLiteral("USER"), plainUser);
    // An audience kind the store does not know is accepted but reaches nobody, not even the user
    // whose id it carries. It appears in the branch list alone.
    publish(QStringLiteral("raro"), QStringLiteral("OTRO"), plainUser);
    // Belongs to the other branch, so SUR must be missing from each list checked below.
    announcements().createAnnouncement(otherBranchId, QStringLiteral("sur"),
                                       QStringLiteral("x"), QStringLiteral("BRANCH"), QString());

    struct Case
    {
        const char *name;
        QString user;
        QStringList titles; // newest first
    };
    const QList<Case> cases = {
        {"area by the users row", hseUser, {"HSE", "TODOS"}},
        {"area code NULL whatever the job role", noAreaUser, {"TODOS"}},
        {"one user", plainUser, {"PIA", "TODOS"}},
        {"active crew member", crewUser, {"OT", "TODOS"}},
        {"removed crew member", removedUser, {"OT", "TODOS"}},
        {"inactive support member", supportUser, {"OT", "TODOS"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titlesFor(c.user), c.titles);
    }

    // Without a branch the list is empty, even for the worker whom PIA names by id. The branch is
    // a condition for the other audiences too, not just for BRANCH.
    AppUser noBranch = userOf(plainUser);
    noBranch.branchId = QString();
    EXPECT_TRUE(announcements().getAnnouncementsForUser(noBranch).isEmpty());

    QStringList branchTitles;
    for (const Announcement &a : announcements().getAnnouncementsForBranch(branchId))
        branchTitles.append(a.title);
    // The branch list applies no audience filter: all five publications of the branch are there,
    // RARO included, newest first.
    EXPECT_EQ(branchTitles, (QStringList{"RARO", "PIA", "OT", "HSE", "TODOS"}));
}

// Publishes three announcements, then makes one expired and one deleted. The two states differ: an
// expired one can be asked for again, a deleted one stays out in both modes.
TEST_F(AnnouncementStoreTest, ExpiredAndDeletedAnnouncementsLeaveTheDefaultList)
{
    const QString past = publish(QStringLiteral("vencido"), QStringLiteral("BRANCH"));
    const QString gone = publish(QStringLiteral("borrado"), QStringLiteral("BRANCH"));
    publish(QStringLiteral("vigente"), QStringLiteral("BRANCH"));
    // formatTimestamp is given microseconds, hence the factor of 1000 on the milliseconds since
    // the epoch.
    const QString oneSecondAgo = LocalDatabase::formatTimestamp(
        QDateTime::currentDateTimeUtc().addSecs(-1).toMSecsSinceEpoch() * 1000);
    // The store sets the expiry seven days ahead by itself, so the test moves it into the past
    // with SQL.
    sql().execute(QStringLiteral("UPDATE announcements SET expires_at = ? WHERE id = ?"),
                  {oneSecondAgo, past});
    sql().execute(QStringLiteral("UPDATE announcements SET deleted_at = ? WHERE id = ?"),
                  {kT0, gone});

    EXPECT_EQ(titlesFor(plainUser), QStringList{"VIGENTE"});
    // Asking for expired ones brings back VENCIDO behind the newer VIGENTE, while BORRADO is still
    // missing.
    EXPECT_EQ(titlesFor(plainUser, true), (QStringList{"VIGENTE", "VENCIDO"}));
    const QList<Announcement> branch = announcements().getAnnouncementsForBranch(branchId);
    // The branch list includes expired announcements without being asked, so two of the three
    // remain. The assertion also guards the two index accesses that follow.
    ASSERT_EQ(branch.size(), 2);
    EXPECT_TRUE(branch[1].expired());
    EXPECT_FALSE(branch[0].expired());
}

// Two people read the same announcement and one of them reads it twice. The count must follow
// people, not calls, and the second reading must leave the first time untouched.
TEST_F(AnnouncementStoreTest, ReadsCountEachReaderOnceAndKeepTheFirstTime)
{
    const QString id = publish(QStringLiteral("aviso"), QStringLiteral("BRANCH"));
    // Each reader marks his own reading; nobody marks one in another's name.
    store().setCurrentUser(userOf(plainUser));
    EXPECT_EQ(ruleFailure([&] { announcements().markAnnouncementRead(id, hseUser); }),
              QStringLiteral("Solo puedes marcar como leídos tus propios comunicados."));
    // The refusal has to come before the write: no reading may exist for either user.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM announcement_reads")).toInt(), 0);
    announcements().markAnnouncementRead(id, plainUser);
    // Remembers the time of the first reading, to be compared after the repeated call.
    const QString first = sql().scalar(QStringLiteral("SELECT read_at FROM announcement_reads "
                                                      "WHERE user_id = ?"),
                                       {plainUser})
                              .toString();
    announcements().markAnnouncementRead(id, plainUser);
    store().setCurrentUser(userOf(hseUser));
    announcements().markAnnouncementRead(id, hseUser);

    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT read_at FROM announcement_reads "
                                          "WHERE user_id = ?"),
                           {plainUser})
                  .toString(),
              first);
    const QList<Announcement> mine = announcements().getAnnouncementsForUser(userOf(plainUser));
    ASSERT_EQ(mine.size(), 1);
    // Three successful calls from two people give a count of 2.
    EXPECT_EQ(mine[0].readCount, 2);
    EXPECT_TRUE(mine[0].isRead);
    // readCount is the same for whoever asks, while isRead belongs to the user the list is made
    // for. The crew member has not read it, so the flag is false for him.
    EXPECT_FALSE(announcements().getAnnouncementsForUser(userOf(crewUser))[0].isRead);
    EXPECT_EQ(announcements().getAnnouncementsForBranch(branchId)[0].readCount, 2);
    EXPECT_TRUE(queueFor(id).isEmpty());
    // The one audit row is that of the publication; readings add none and queue nothing.
    EXPECT_EQ(auditFor(id).size(), 1);

    const QList<QVariantMap> readers = announcements().getAnnouncementReaders(id);
    ASSERT_EQ(readers.size(), 2);
    // Hugo read after Pía but is listed first, so the list does not run from the earliest reading
    // to the latest.
    EXPECT_EQ(readers[0].value(QStringLiteral("full_name")).toString(), QStringLiteral("HUGO"));
    EXPECT_EQ(readers[1].value(QStringLiteral("full_name")).toString(), QStringLiteral("PÍA"));
    EXPECT_EQ(readers[1].value(QStringLiteral("read_at")).toString(), first);

    // Signs Pía in again so that the rule about one's own readings is met. The unknown
    // announcement then gets as far as the database, which answers with SqlError instead of a rule
    // error.
    store().setCurrentUser(userOf(plainUser));
    EXPECT_THROW(announcements().markAnnouncementRead(QStringLiteral("missing"), plainUser),
                 SqlError);
}

// Closes the database under the fixture and calls the store's operations on the closed instance,
// to see which check answers first.
TEST_F(AnnouncementStoreTest, EveryOperationNeedsAnOpenStore)
{
    LocalDatabase::resetForTesting();
    AnnouncementStore closed(LocalDatabase::instance());
    // The texts are checked before the database: a blank title is reported as such even when the
    // store is closed.
    EXPECT_EQ(argumentFailure([&] {
                  closed.createAnnouncement(branchId, QStringLiteral(" "), QStringLiteral("b"),
                                            QStringLiteral("BRANCH"), QString());
              }),
              QStringLiteral("Título y contenido son obligatorios."));
    const QString closedMessage = QStringLiteral("La base local no ha sido inicializada.");
    // With valid texts the same call reaches the check for an open store.
    EXPECT_EQ(ruleFailure([&] {
                  closed.createAnnouncement(branchId, QStringLiteral("t"), QStringLiteral("b"),
                                            QStringLiteral("BRANCH"), QString());
              }),
              closedMessage);
    EXPECT_EQ(ruleFailure([&] { closed.getAnnouncementsForBranch(branchId); }), closedMessage);
    // Neither the announcement nor the signed-in user matters here, because the closed store is
    // reported before either is looked at.
    EXPECT_EQ(ruleFailure([&] { closed.markAnnouncementRead(QStringLiteral("a"), plainUser); }),
              closedMessage);
    EXPECT_EQ(ruleFailure([&] { closed.getAnnouncementReaders(QStringLiteral("a")); }),
              closedMessage);
    // Opens the store again on the same directory, so that whatever runs after the test body finds
    // it open as after the other tests.
    LocalDatabase::openForTesting(dataDir());
}

} // namespace

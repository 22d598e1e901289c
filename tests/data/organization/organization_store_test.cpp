/*
 * Checks the organisation store against a real database: companies, branches and section
 * administrators, with their links, audit rows and queue entries. A typical test builds its data
 * with the make helpers, calls one store operation, and then reads the tables directly, because
 * the store's own lists hide deleted rows. Refusals are checked by comparing the text of the store
 * before and after the call. Two kinds of link run side by side: a branch_admins row is switched
 * off and on again, while employment_links keeps a closed row and gains a new one. Many tests also
 * follow the version column, which moves with each edit or deletion they check.
 */
#include "data/passwords.h"
#include "organization_fixture.h"

namespace {

// Works on its own copy of the list. Branch ids are not known in advance, so an expected list
// built from them must be sorted before it can match links(), which orders by branch id.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// One shared text, since every reserved write is expected to refuse with the same message.
const QString kSuperAdminOnly = QStringLiteral("Esta acción es exclusiva del SUPER ADMINISTRADOR.");

// Adds row readers that bypass the store, so a test can look at columns the store does not return
// and at rows it leaves out.
class OrganizationStoreTest : public OrganizationTest
{
protected:
    // No filter on deleted_at: tests use this to inspect users after their deletion.
    Row userRow(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM users WHERE id = ?"), {id});
    }

    Row branchRow(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM branches WHERE id = ?"), {id});
    }

    QString makeAdmin(const QStringList &branchIds, const QString &companyId,
                      const QString &identity, const QString &name = QStringLiteral("Luis Gómez"))
    {
        signInSuperAdmin();
        return organization().createSectionAdminForBranches(NewSectionAdmin{
            branchIds, companyId, name, identity, QStringLiteral(" l@x.co "), QStringLiteral(" ")});
    }

    // Active branch links of a user as "branch:is_active".
    QStringList links(const QString &userId)
    {
        // Closed links are returned as well, with the ending ":0", so a test sees a link that was
        // switched off and not merely its absence.
        QStringList result;
        for (const Row &row : sql().query(QStringLiteral("SELECT branch_id, is_active FROM "
                                                         "branch_admins WHERE user_id = ? "
                                                         "ORDER BY branch_id"),
                                          {userId}))
            result.append(row.text(QStringLiteral("branch_id")) + QLatin1Char(':') +
                          QString::number(row.integer(QStringLiteral("is_active"))));
        return result;
    }

    // Employment links of a user as "branch:status", oldest first.
    QStringList employment(const QString &userId)
    {
        // Insertion order matters here: a branch that was left and taken up again appears twice,
        // first as RETIRED and later as ACTIVE.
        QStringList result;
        for (const Row &row : sql().query(QStringLiteral("SELECT branch_id, status FROM "
                                                         "employment_links WHERE user_id = ? "
                                                         "ORDER BY rowid"),
                                          {userId}))
            result.append(row.text(QStringLiteral("branch_id")) + QLatin1Char(':') +
                          row.text(QStringLiteral("status")));
        return result;
    }
};

// Covers how each field is normalised and which traces a creation leaves.
TEST_F(OrganizationStoreTest, CreateCompanyStoresUpperCaseAndWritesAuditAndQueue)
{
    signInSuperAdmin();
    // All six values carry outer spaces, so each check below also proves the trimming.
    const QString id = organization().createCompany(
        CompanyInput{QStringLiteral(" acme andina "), QStringLiteral(" 900-1a "),
                     QStringLiteral(" sura "), QStringLiteral(" calle 5 # 3 "),
                     QStringLiteral(" 300 555 "), QStringLiteral(" Info@Acme.co ")});
    const Row row = sql().queryOne(QStringLiteral("SELECT * FROM companies WHERE id = ?"), {id});
    EXPECT_EQ(row.text(QStringLiteral("name")), QStringLiteral("ACME ANDINA"));
    EXPECT_EQ(row.text(QStringLiteral("nit")), QStringLiteral("900-1A"));
    EXPECT_EQ(row.text(QStringLiteral("arl")), QStringLiteral("SURA"));
    EXPECT_EQ(row.text(QStringLiteral("address")), QStringLiteral("CALLE 5 # 3"));
    // The phone is only trimmed; its inner space stays.
    EXPECT_EQ(row.text(QStringLiteral("phone")), QStringLiteral("300 555"));
    // The e-mail keeps its capitals, unlike name, NIT, ARL and address, which are stored in upper
    // case.
    EXPECT_EQ(row.text(QStringLiteral("email")), QStringLiteral("Info@Acme.co"));
    // No logo was given, and that is stored as NULL and not as an empty text.
    EXPECT_TRUE(row.isNull(QStringLiteral("logo_path")));
    EXPECT_EQ(row.integer(QStringLiteral("is_active")), 1);
    EXPECT_EQ(row.integer(QStringLiteral("version")), 1);
    EXPECT_EQ(row.text(QStringLiteral("created_by")), QStringLiteral("local-super-admin"));

    const QList<Row> audit = auditFor(id);
    // Asserted, not just expected, because the next lines index into the list.
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].text(QStringLiteral("action")), QStringLiteral("CREATE"));
    EXPECT_EQ(audit[0].text(QStringLiteral("entity_type")), QStringLiteral("COMPANY"));
    EXPECT_EQ(audit[0].text(QStringLiteral("description")),
              QStringLiteral("Creó la empresa ACME ANDINA."));
    EXPECT_EQ(audit[0].text(QStringLiteral("new_value")), QStringLiteral("ACME ANDINA"));
    // Comparing the whole list also shows that one creation queues exactly one change.
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("COMPANY CREATE")});

    // Names need not be unique.
    const QString twin = makeCompany(QStringLiteral("Acme Andina"));
    EXPECT_NE(twin, id);
    EXPECT_EQ(organization().getCompanies().size(), 2);
}

// Blanks one field per round and tries both creation and update with it, twelve refused calls in
// total.
TEST_F(OrganizationStoreTest, CompanyNeedsAllSixFields)
{
    // The order has to match the pointer array in the loop, because the position of a name in this
    // list selects the member to blank.
    const QStringList fields = {QStringLiteral("name"),  QStringLiteral("nit"),
                                QStringLiteral("arl"),   QStringLiteral("address"),
                                QStringLiteral("phone"), QStringLiteral("email")};
    const QString existing = makeCompany();
    const QString before = snapshot();
    // Spaces are used in place of an empty text, so a check made without trimming would let the
    // field through.
    for (const QString &blank : fields) {
        SCOPED_TRACE(blank.toStdString());
        CompanyInput input{QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("B"),
                           QStringLiteral("C"), QStringLiteral("2"), QStringLiteral("d@e")};
        QString *field[] = {&input.name,    &input.nit,   &input.arl,
                            &input.address, &input.phone, &input.email};
        *field[fields.indexOf(blank)] = QStringLiteral("   ");
        const QString message =
            QStringLiteral("Nombre, NIT, ARL, dirección, teléfono y correo son obligatorios.");
        // Blank fields raise std::invalid_argument, not a rule failure, and the message lists all
        // six fields whichever one is blank.
        EXPECT_EQ(argumentFailure([&] { organization().createCompany(input); }), message);
        // The id belongs to an existing company, so the refusal comes from the blank field alone.
        EXPECT_EQ(argumentFailure([&] { organization().updateCompany(existing, input); }), message);
    }
    EXPECT_EQ(snapshot(), before);
}

// Runs nine writes under four sign-in states, 36 calls that must all refuse with the same text.
TEST_F(OrganizationStoreTest, EveryWriteIsReservedToTheSuperAdministrator)
{
    // Built while the super administrator is signed in, before the loop changes the user.
    const QString companyId = makeCompany();
    const QString branchId = makeBranch(companyId);
    const QString adminId = makeAdmin({branchId}, companyId, QStringLiteral("111"));
    const CompanyInput company{QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("B"),
                               QStringLiteral("C"), QStringLiteral("2"), QStringLiteral("d@e")};
    // Every call gets ids that exist and fields that are filled in, so nothing but the role can
    // cause the refusal. The lambdas hold references to the locals above and must not outlive this
    // test.
    const std::vector<std::pair<const char *, std::function<void()>>> writes = {
        {"createCompany", [&] { organization().createCompany(company); }},
        {"updateCompany", [&] { organization().updateCompany(companyId, company); }},
        {"createBranch",
         [&] {
             organization().createBranch(BranchInput{companyId, "X"});
         }},
        {"updateBranch",
         [&] {
             organization().updateBranch(branchId, BranchInput{companyId, "X"});
         }},
        {"deleteBranch", [&] { organization().deleteBranch(branchId); }},
        {"createSectionAdminForBranches",
         [&] {
             organization().createSectionAdminForBranches(
                 NewSectionAdmin{{branchId}, companyId, "B", "222"});
         }},
        {"updateSectionAdmin",
         [&] {
             organization().updateSectionAdmin(SectionAdminChanges{adminId, "B", "111"});
         }},
        {"updateSectionAdminBranches",
         [&] { organization().updateSectionAdminBranches({branchId}, adminId); }},
        {"deleteSectionAdmin", [&] { organization().deleteSectionAdmin(adminId); }},
    };
    // Taken after the set-up and before the first refused call; one comparison at the end covers
    // all rounds.
    const QString before = snapshot();
    // The null text stands for nobody signed in. It is told apart with isNull because it has no
    // role to pass to signInAs.
    for (const QString &role : {QString(), QStringLiteral("SECTION_ADMIN"),
                                QStringLiteral("ADMIN_GENERAL"), QStringLiteral("WORKER")}) {
        if (role.isNull())
            store().setCurrentUser(std::nullopt);
        else
            signInAs(role);
        for (const auto &[name, write] : writes) {
            SCOPED_TRACE(std::string(name) + " as " + role.toStdString());
            // With nobody signed in the outcome is the same rule failure, not a different error.
            EXPECT_EQ(ruleFailure(write), kSuperAdminOnly);
        }
    }
    EXPECT_EQ(snapshot(), before);
}

// Separates the two ways a company can go away: is_active = 0 keeps it in the lists, deleted_at
// takes it out of them.
TEST_F(OrganizationStoreTest, UpdateCompanyRetiresThroughItsFlagAndKeepsDeletedRows)
{
    const QString id = makeCompany(QStringLiteral("Acme"));
    const QString branchId = makeBranch(id);
    signInSuperAdmin();
    // The last two values are a blank logo path and the inactive flag.
    organization().updateCompany(id, CompanyInput{QStringLiteral("acme sas"), QStringLiteral("901"),
                                                  QStringLiteral("axa"), QStringLiteral("cra 1"),
                                                  QStringLiteral("1"), QStringLiteral("x@y"),
                                                  QStringLiteral("  "), false});
    const Row row = sql().queryOne(QStringLiteral("SELECT * FROM companies WHERE id = ?"), {id});
    // Creation wrote version 1, and one edit makes it 2.
    EXPECT_EQ(row.integer(QStringLiteral("version")), 2);
    EXPECT_EQ(row.integer(QStringLiteral("is_active")), 0);
    // A logo path of spaces counts as no logo and becomes NULL.
    EXPECT_TRUE(row.isNull(QStringLiteral("logo_path")));
    const std::optional<Company> read = organization().getCompanyById(id);
    // The optional is read through a pointer next, so the test has to stop here if it is empty.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->nit, QStringLiteral("901"));
    EXPECT_EQ(read->arl, QStringLiteral("AXA"));
    EXPECT_EQ(read->address, QStringLiteral("CRA 1"));
    const QList<Company> companies = organization().getCompanies();
    // The retired company is still returned, with its flag off.
    ASSERT_EQ(companies.size(), 1);
    EXPECT_FALSE(companies[0].isActive);
    EXPECT_EQ(companies[0].name, QStringLiteral("ACME SAS"));
    // Retiring a company leaves its branches as they were.
    EXPECT_EQ(branchRow(branchId).integer(QStringLiteral("is_active")), 1);
    EXPECT_EQ(organization().getBranches(id).size(), 1);

    const QList<Row> audit = auditFor(id);
    ASSERT_EQ(audit.size(), 2);
    EXPECT_EQ(audit[1].text(QStringLiteral("description")),
              QStringLiteral("Modificó la empresa ACME SAS."));
    // The audit keeps the old and the new name; changes to the other fields are not spelled out in
    // these two columns.
    EXPECT_EQ(audit[1].text(QStringLiteral("previous_value")), QStringLiteral("ACME"));
    EXPECT_EQ(audit[1].text(QStringLiteral("new_value")), QStringLiteral("ACME SAS"));
    EXPECT_EQ(queueFor(id).last(), QStringLiteral("COMPANY UPDATE"));

    // A deleted company can still be edited, and stays out of the lists.
    sql().execute(QStringLiteral("UPDATE companies SET deleted_at = 'x' WHERE id = ?"), {id});
    // Logo and active flag are left at their defaults here.
    organization().updateCompany(id, CompanyInput{"B", "1", "C", "D", "2", "e@f"});
    // The edit must not clear the mark. Any text that is not NULL counts as deleted, so 'x' is
    // enough.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT deleted_at FROM companies WHERE id = ?"), {id}),
              QVariant(QStringLiteral("x")));
    EXPECT_TRUE(organization().getCompanies().isEmpty());
    EXPECT_FALSE(organization().getCompanyById(id).has_value());
    // The branch row itself was not touched; its listing depends on the company not being deleted.
    EXPECT_TRUE(organization().getBranches(id).isEmpty());

    const QString before = snapshot();
    // An unknown id is a rule failure, because only the stored data can tell that the id is wrong.
    EXPECT_EQ(ruleFailure([&] {
                  organization().updateCompany(QStringLiteral("nope"),
                                               CompanyInput{"B", "1", "C", "D", "2", "e@f"});
              }),
              QStringLiteral("La empresa no existe."));
    EXPECT_EQ(snapshot(), before);
}

// Four branches in different states, so that one listing shows order, flags and administrator
// counts together.
TEST_F(OrganizationStoreTest, BranchesListInactiveOmitDeletedAndCountActiveAdmins)
{
    const QString companyId = makeCompany();
    const QString north = makeBranch(companyId, QStringLiteral("norte"));
    const QString south = makeBranch(companyId, QStringLiteral("Sur"));
    const QString gone = makeBranch(companyId, QStringLiteral("Este"));
    signInSuperAdmin();
    // Created last but expected first in the listing, which shows that the order follows the name
    // and not the creation.
    const QString id = organization().createBranch(
        BranchInput{companyId, QStringLiteral(" centro "), QStringLiteral(" bogotá "),
                    QStringLiteral(" av 1 "), QStringLiteral(" 601 "), QStringLiteral(" C@x.co ")});
    const Row row = branchRow(id);
    EXPECT_EQ(row.text(QStringLiteral("name")), QStringLiteral("CENTRO"));
    EXPECT_EQ(row.text(QStringLiteral("city")), QStringLiteral("BOGOTÁ"));
    EXPECT_EQ(row.text(QStringLiteral("address")), QStringLiteral("AV 1"));
    // As for a company, the e-mail keeps its case while the other texts go to upper case.
    EXPECT_EQ(row.text(QStringLiteral("email")), QStringLiteral("C@x.co"));
    EXPECT_EQ(auditFor(id).at(0).text(QStringLiteral("description")),
              QStringLiteral("Creó la seccional CENTRO."));
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("BRANCH CREATE")});

    // The administrators have to exist before Sur is switched off, because linking to an inactive
    // branch is refused.
    const QString admin = makeAdmin({north, south}, companyId, QStringLiteral("5"));
    makeAdmin({north}, companyId, QStringLiteral("6"));
    organization().updateBranch(south, BranchInput{companyId, QStringLiteral("sur"), QString(),
                                                   QString(), QString(), QString(), false});
    organization().deleteBranch(gone);
    // Closes one of the two links to Norte directly in the table, so its count must drop from 2 to
    // 1.
    sql().execute(QStringLiteral("UPDATE branch_admins SET is_active = 0 WHERE user_id = ? "
                                 "AND branch_id = ?"),
                  {admin, north});

    // Read as text in the form name:administrators:active. Norte gives NORTE:1:1, and Sur gives
    // SUR:1:0 because an inactive branch keeps its place and its count. Este was deleted and is
    // missing.
    const QList<Branch> branches = organization().getBranches(companyId);
    QStringList names;
    for (const Branch &branch : branches)
        names.append(QStringLiteral("%1:%2:%3")
                         .arg(branch.name)
                         .arg(branch.adminCount)
                         .arg(branch.isActive ? 1 : 0));
    EXPECT_EQ(names, (QStringList{QStringLiteral("CENTRO:0:1"), QStringLiteral("NORTE:1:1"),
                                  QStringLiteral("SUR:1:0")}));
    EXPECT_EQ(branches[0].companyName, QStringLiteral("ACME"));
}

// Creation and update refuse an unknown id in different ways: one fails in the database, the other
// on a rule.
TEST_F(OrganizationStoreTest, BranchWritesRefuseUnknownIds)
{
    const QString companyId = makeCompany();
    const QString branchId = makeBranch(companyId, QStringLiteral("Norte"));
    signInSuperAdmin();
    const QString before = snapshot();
    // The foreign key refuses an unknown company, and the audit goes with it.
    EXPECT_THROW(organization().createBranch(BranchInput{QStringLiteral("nope"), "X"}), SqlError);
    // The company id is valid here, so the failure is about the branch.
    EXPECT_EQ(ruleFailure([&] {
                  organization().updateBranch(QStringLiteral("nope"),
                                              BranchInput{companyId, QStringLiteral("x")});
              }),
              QStringLiteral("La seccional no existe."));
    EXPECT_EQ(snapshot(), before);

    // Comes after the comparison of snapshots because this write is meant to succeed.
    organization().updateBranch(branchId, BranchInput{companyId, QStringLiteral("norte 2")});
    const QList<Row> audit = auditFor(branchId);
    ASSERT_EQ(audit.size(), 2);
    EXPECT_EQ(audit[1].text(QStringLiteral("description")),
              QStringLiteral("Modificó la seccional NORTE 2."));
    // The previous value is the name as stored, in upper case, not as it was typed.
    EXPECT_EQ(audit[1].text(QStringLiteral("previous_value")), QStringLiteral("NORTE"));
    EXPECT_EQ(branchRow(branchId).integer(QStringLiteral("version")), 2);
    EXPECT_EQ(queueFor(branchId).last(), QStringLiteral("BRANCH UPDATE"));
}

// Deleting a branch closes it and its users without removing a row. The set-up places one person
// in each situation the operation has to tell apart.
TEST_F(OrganizationStoreTest, DeleteBranchSwitchesOffItsPeopleAndKeepsEveryRow)
{
    const QString companyId = makeCompany();
    const QString branchId = makeBranch(companyId, QStringLiteral("Norte"));
    const QString other = makeBranch(companyId, QStringLiteral("Sur"));
    const QString category = makeCategory(branchId);
    const QString role = makeRole(branchId, category, QStringLiteral("Soldador"));
    const QString worker = makeWorker(branchId, role, QStringLiteral("10"));
    // Belongs to the other branch and serves as the control: he must stay active.
    const QString otherWorker = makeWorker(other, makeRole(other, makeCategory(other), "X"), "11");
    // Norte comes first and so is his own branch, while Sur is a second link that has to survive.
    const QString admin = makeAdmin({branchId, other}, companyId, QStringLiteral("12"));
    // Already marked as deleted before the branch goes, to show that such users are switched off
    // too.
    const QString deletedUser = makeWorker(branchId, role, QStringLiteral("13"));
    sql().execute(QStringLiteral("UPDATE users SET deleted_at = 'x' WHERE id = ?"), {deletedUser});
    // Gives the link a closing date while leaving it active, so the test can see whether the
    // deletion overwrites an existing date.
    sql().execute(QStringLiteral("UPDATE branch_admins SET removed_at = 'earlier' "
                                 "WHERE user_id = ? AND branch_id = ?"),
                  {admin, branchId});
    // Read from the table and not assumed, so the check below holds whatever version the creation
    // of a worker leaves.
    const qint64 workerVersion = userRow(worker).integer(QStringLiteral("version"));

    signInSuperAdmin();
    organization().deleteBranch(branchId);

    const Row branch = branchRow(branchId);
    EXPECT_EQ(branch.integer(QStringLiteral("is_active")), 0);
    EXPECT_FALSE(branch.isNull(QStringLiteral("deleted_at")));
    // The version moves on, so the deletion wins over older peer edits.
    EXPECT_EQ(branch.integer(QStringLiteral("version")), 2);
    // All three lose access, yet their employment status stays ACTIVE: closing a branch does not
    // end anyone's employment.
    for (const QString &id : {worker, deletedUser, admin}) {
        EXPECT_EQ(userRow(id).integer(QStringLiteral("is_active")), 0);
        EXPECT_EQ(userRow(id).text(QStringLiteral("employment_status")), QStringLiteral("ACTIVE"));
    }
    // The worker's version moves as well, by one.
    EXPECT_EQ(userRow(worker).integer(QStringLiteral("version")), workerVersion + 1);
    EXPECT_EQ(userRow(otherWorker).integer(QStringLiteral("is_active")), 1);
    // The administrator keeps his other branch; the closed link keeps its date.
    EXPECT_EQ(links(admin), sorted({branchId + ":0", other + ":1"}));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT removed_at FROM branch_admins "
                                          "WHERE user_id = ? AND branch_id = ?"),
                           {admin, branchId}),
              QVariant(QStringLiteral("earlier")));
    // The employment link also stays open, in line with the status on the user row.
    EXPECT_EQ(employment(worker), QStringList{branchId + ":ACTIVE"});
    // The job structure of a deleted branch can still be read.
    EXPECT_EQ(jobs().getJobCategories(branchId).size(), 1);
    // In Qt a null text equals an empty one, so this comparison accepts both; the next test checks
    // for null itself.
    EXPECT_EQ(organization().getCompanyArlForBranch(branchId), QString());
    EXPECT_EQ(organization().getCompanyArlForBranch(other), QStringLiteral("SURA"));

    const QList<Row> audit = auditFor(branchId);
    EXPECT_EQ(audit.last().text(QStringLiteral("action")), QStringLiteral("DELETE"));
    EXPECT_EQ(audit.last().text(QStringLiteral("description")),
              QStringLiteral("Eliminó la seccional NORTE conservando su historial."));
    EXPECT_EQ(queueFor(branchId).last(), QStringLiteral("BRANCH DELETE"));

    // Deleting again, or deleting an id that does not exist, raises nothing and leaves neither an
    // audit row nor a queue entry.
    const QString before = snapshot();
    organization().deleteBranch(branchId);
    organization().deleteBranch(QStringLiteral("nope"));
    EXPECT_EQ(snapshot(), before);
}

// Walks one branch through the states of its company's ARL by changing the table directly.
TEST_F(OrganizationStoreTest, CompanyArlForBranch)
{
    const QString withArl = makeCompany(QStringLiteral("A"), QStringLiteral("sura"));
    const QString branch = makeBranch(withArl);
    // Written in lower case, past the store, to show that the reader returns the value as stored
    // and does not convert it.
    sql().execute(QStringLiteral("UPDATE companies SET arl = 'positiva' WHERE id = ?"), {withArl});
    EXPECT_EQ(organization().getCompanyArlForBranch(branch), QStringLiteral("positiva"));
    sql().execute(QStringLiteral("UPDATE companies SET arl = NULL WHERE id = ?"), {withArl});
    // Checked with isNull, because an equality test could not tell a missing value from an empty
    // one.
    EXPECT_TRUE(organization().getCompanyArlForBranch(branch).isNull());
    // The ARL has a value again, so the null result can only come from the company being deleted.
    sql().execute(QStringLiteral("UPDATE companies SET arl = 'x', deleted_at = 'y' WHERE id = ?"),
                  {withArl});
    EXPECT_TRUE(organization().getCompanyArlForBranch(branch).isNull());
    // An unknown branch gives the same null result and raises nothing.
    EXPECT_TRUE(organization().getCompanyArlForBranch(QStringLiteral("nope")).isNull());
}

// Each person who must be left out fails for a different reason: the excluded id, retirement,
// deletion, or another company.
TEST_F(OrganizationStoreTest, CompanyPeopleSkipTheExcludedInactiveAndDeleted)
{
    const QString companyId = makeCompany();
    const QString north = makeBranch(companyId, QStringLiteral("Norte"));
    const QString south = makeBranch(companyId, QStringLiteral("Sur"));
    const QString role = makeRole(north, makeCategory(north), QStringLiteral("Soldador"));
    const QString southRole = makeRole(south, makeCategory(south), QStringLiteral("Pintor"));
    // Active and in the right company, so only the id passed as excluded keeps him out.
    const QString me = makeWorker(north, role, "1", QStringLiteral("carlos"));
    const QString zoe = makeWorker(south, southRole, "2", QStringLiteral("zoe"));
    const QString ana = makeWorker(north, role, "3", QStringLiteral("ana"));
    const QString retired = makeWorker(north, role, "4", QStringLiteral("bea"));
    const QString deleted = makeWorker(north, role, "5", QStringLiteral("dora"));
    // An administrator counts among the people of the company, next to the workers.
    const QString admin = makeAdmin({south}, companyId, "6", QStringLiteral("beto"));
    workers().retireWorker(retired, QString());
    // Only deleted_at is set; the user stays active, which separates this case from the retired
    // one.
    sql().execute(QStringLiteral("UPDATE users SET deleted_at = 'x' WHERE id = ?"), {deleted});
    const QString otherCompany = makeCompany(QStringLiteral("Otra"));
    const QString otherBranch = makeBranch(otherCompany);
    makeWorker(otherBranch, makeRole(otherBranch, makeCategory(otherBranch), "X"), "7");

    const QList<AppUser> people = organization().getCompanyPeople(companyId, me);
    QStringList ids;
    for (const AppUser &user : people)
        ids.append(user.id);
    // Sorted by name across both branches: ANA, BETO, ZOE. They were created in the order zoe,
    // ana, beto, so creation order would not pass.
    EXPECT_EQ(ids, (QStringList{ana, admin, zoe}));
    EXPECT_EQ(people[0].companyName, QStringLiteral("ACME"));
    EXPECT_EQ(people[0].branchName, QStringLiteral("NORTE"));
    // Role name, colour and area are filled in from the worker's job role, not from columns set on
    // the user by this test.
    EXPECT_EQ(people[0].jobRoleName, QStringLiteral("SOLDADOR"));
    EXPECT_EQ(people[0].roleColorHex, QStringLiteral("#112233"));
    EXPECT_EQ(people[0].areaName, QStringLiteral("MANTENIMIENTO"));
    // The job role was created with an access level, but this listing leaves the field null.
    EXPECT_TRUE(people[0].accessLevel.isNull());
}

// Follows one creation through the user row, both kinds of link, the audit and the queue.
TEST_F(OrganizationStoreTest, CreateSectionAdminLinksEveryDistinctBranch)
{
    const QString companyId = makeCompany();
    const QString north = makeBranch(companyId, QStringLiteral("Norte"));
    const QString south = makeBranch(companyId, QStringLiteral("Sur"));
    // Sur is given twice and first: it must be linked once and still become the own branch.
    const QString id = makeAdmin({south, north, south}, companyId, QStringLiteral(" 7788 "),
                                 QStringLiteral(" luis gómez "));

    const Row user = userRow(id);
    EXPECT_EQ(user.text(QStringLiteral("role")), QStringLiteral("SECTION_ADMIN"));
    // The first id in the list is stored on the user row itself.
    EXPECT_EQ(user.text(QStringLiteral("branch_id")), south);
    EXPECT_EQ(user.text(QStringLiteral("company_id")), companyId);
    EXPECT_EQ(user.text(QStringLiteral("full_name")), QStringLiteral("LUIS GÓMEZ"));
    // The trimmed identity number serves as user name too, which is why a clash of either is
    // refused elsewhere.
    EXPECT_EQ(user.text(QStringLiteral("username")), QStringLiteral("7788"));
    EXPECT_EQ(user.text(QStringLiteral("identity_number")), QStringLiteral("7788"));
    EXPECT_EQ(user.text(QStringLiteral("email")), QStringLiteral("l@x.co"));
    EXPECT_TRUE(user.isNull(QStringLiteral("phone")));
    EXPECT_TRUE(user.isNull(QStringLiteral("job_role_id")));
    // The initial password is the identity number, so the user is made to change it.
    EXPECT_EQ(user.integer(QStringLiteral("must_change_password")), 1);
    EXPECT_EQ(user.text(QStringLiteral("employment_status")), QStringLiteral("ACTIVE"));
    // Checked through the stored salt and hash, as the password itself is not kept in the columns
    // read here. The trimmed "7788" has to match, not the padded input.
    EXPECT_TRUE(passwords::matches(user.text(QStringLiteral("password_salt")),
                                   QStringLiteral("7788"),
                                   user.text(QStringLiteral("password_hash"))));
    EXPECT_EQ(links(id), sorted({north + ":1", south + ":1"}));
    // Not sorted on purpose: employment links are written in the chosen order, Sur before Norte.
    EXPECT_EQ(employment(id), (QStringList{south + ":ACTIVE", north + ":ACTIVE"}));
    // The first ten characters of the current time are its date part, the form in which the start
    // date is stored.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT start_date FROM employment_links "
                                          "WHERE user_id = ? LIMIT 1"),
                           {id}),
              QVariant(LocalDatabase::now().left(10)));
    // Two and not three, because the repeated id was dropped.
    EXPECT_EQ(organization().getAdminBranchIds(id).size(), 2);

    const QList<Row> audit = auditFor(id);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].text(QStringLiteral("entity_type")), QStringLiteral("SECTION_ADMIN"));
    // The number in the text counts distinct branches as well.
    EXPECT_EQ(audit[0].text(QStringLiteral("description")),
              QStringLiteral("Creó a LUIS GÓMEZ como Administrador de 2 sucursal(es)."));
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("USER CREATE")});
}

// A table of inputs, each with one thing wrong, all checked against the same untouched store.
TEST_F(OrganizationStoreTest, CreateSectionAdminRefusals)
{
    const QString companyId = makeCompany();
    const QString north = makeBranch(companyId, QStringLiteral("Norte"));
    const QString inactive = makeBranch(companyId, QStringLiteral("Inactiva"));
    const QString deleted = makeBranch(companyId, QStringLiteral("Borrada"));
    // Active and existing, but owned by another company, so only the ownership check can refuse
    // it.
    const QString foreign = makeBranch(makeCompany(QStringLiteral("Otra")));
    signInSuperAdmin();
    // Braces stand for the fields left empty; the last value switches the branch off.
    organization().updateBranch(inactive,
                                BranchInput{companyId, "Inactiva", {}, {}, {}, {}, false});
    organization().deleteBranch(deleted);
    makeAdmin({north}, companyId, QStringLiteral("AbC1"));
    // Created and deleted at once, so that his identity number is held only by a deleted user.
    const QString gone = makeAdmin({north}, companyId, QStringLiteral("999"));
    organization().deleteSectionAdmin(gone);

    const QString ofCompany =
        QStringLiteral("Todas las sucursales deben pertenecer a la empresa seleccionada.");
    const QString taken = QStringLiteral("Ya existe un usuario con esa cédula.");
    // The flag argument says which kind of exception is expected: true for bad input, false for a
    // rule on stored data.
    struct Case
    {
        const char *what;
        QStringList branches;
        QString identity;
        bool argument;
        QString message;
    };
    // Lists that mix a good branch with a bad one show that every id is checked, not only the
    // first. "abc1" clashes with "AbC1", so case is ignored, and " 999 " clashes after trimming
    // although its holder is deleted.
    const QList<Case> cases = {
        {"no branch", {}, "1", true, QStringLiteral("Selecciona al menos una sucursal.")},
        {"inactive branch", {north, inactive}, "1", false, ofCompany},
        {"deleted branch", {deleted}, "1", false, ofCompany},
        {"missing branch", {north, "nope"}, "1", false, ofCompany},
        {"branch of another company", {foreign}, "1", false, ofCompany},
        {"blank identity", {north}, "  ", true, QStringLiteral("La cédula es obligatoria.")},
        {"user name in other case", {north}, "abc1", false, taken},
        {"identity of a deleted user", {north}, " 999 ", false, taken},
    };
    const QString before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto create = [&] {
            organization().createSectionAdminForBranches(
                NewSectionAdmin{c.branches, companyId, QStringLiteral("X"), c.identity});
        };
        // The helper catches only the expected type, so a case that fails with the other kind
        // breaks the test and does not pass by its text.
        EXPECT_EQ(c.argument ? argumentFailure(create) : ruleFailure(create), c.message);
    }
    EXPECT_EQ(snapshot(), before);
}

// Takes one administrator through three edits: before he chose a password, after he chose one
// while being retired, and back to active.
TEST_F(OrganizationStoreTest, UpdateSectionAdminResetsOnlyAnUnchangedInitialPassword)
{
    const QString companyId = makeCompany();
    const QString north = makeBranch(companyId, QStringLiteral("Norte"));
    const QString south = makeBranch(companyId, QStringLiteral("Sur"));
    const QString id = makeAdmin({north, south}, companyId, QStringLiteral("100"));
    // These columns are not part of the edit's input; they are filled to show what an edit does to
    // them.
    sql().execute(
        QStringLiteral("UPDATE users SET address = 'x', eps = 'y', sex = 'M' WHERE id = ?"), {id});

    // New identity with spaces, an empty e-mail and an active flag.
    organization().updateSectionAdmin(
        SectionAdminChanges{id, QStringLiteral("luis nuevo"), QStringLiteral(" 200 "),
                            QStringLiteral(""), QStringLiteral(" 310 "), true});
    Row user = userRow(id);
    EXPECT_EQ(user.text(QStringLiteral("full_name")), QStringLiteral("LUIS NUEVO"));
    EXPECT_EQ(user.text(QStringLiteral("username")), QStringLiteral("200"));
    EXPECT_EQ(user.text(QStringLiteral("identity_number")), QStringLiteral("200"));
    EXPECT_TRUE(user.isNull(QStringLiteral("email")));
    EXPECT_EQ(user.text(QStringLiteral("phone")), QStringLiteral("310"));
    // An edit clears these columns. Code that wants to keep them cannot rely on this operation.
    for (const char *column : {"address", "eps", "sex"})
        EXPECT_TRUE(user.isNull(QString::fromLatin1(column))) << column;
    EXPECT_EQ(user.integer(QStringLiteral("version")), 2);
    // The flag to change the password was still set, so the password follows the identity number
    // from 100 to 200.
    EXPECT_TRUE(passwords::matches(user.text(QStringLiteral("password_salt")),
                                   QStringLiteral("200"),
                                   user.text(QStringLiteral("password_hash"))));
    EXPECT_EQ(user.integer(QStringLiteral("must_change_password")), 1);
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("Modificó al Administrador LUIS NUEVO."));
    EXPECT_EQ(queueFor(id).last(), QStringLiteral("USER UPDATE"));

    // Once he chose his own password, a new identity number leaves it alone.
    const QString salt = passwords::newSalt();
    // Stands in for the user choosing his own password: new salt and hash, and the flag cleared.
    sql().execute(QStringLiteral("UPDATE users SET password_salt = ?, password_hash = ?, "
                                 "must_change_password = 0 WHERE id = ?"),
                  {salt, passwords::hash(salt, QStringLiteral("secreta")), id});
    // Changes the identity number again and, with the last value false, retires him in the same
    // edit.
    organization().updateSectionAdmin(
        SectionAdminChanges{id, QStringLiteral("luis"), QStringLiteral("300"), {}, {}, false});
    user = userRow(id);
    // An unchanged salt shows that the password was not written again.
    EXPECT_EQ(user.text(QStringLiteral("password_salt")), salt);
    EXPECT_EQ(user.integer(QStringLiteral("must_change_password")), 0);
    EXPECT_EQ(user.integer(QStringLiteral("is_active")), 0);
    // This edit does move the employment status, unlike the deletion of a branch, which only
    // switches the user off.
    EXPECT_EQ(user.text(QStringLiteral("employment_status")), QStringLiteral("RETIRED"));
    EXPECT_EQ(links(id), sorted({north + ":0", south + ":0"}));
    // Both links also received a closing date, not just the flag.
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT COUNT(*) FROM branch_admins "
                                         "WHERE user_id = ? AND removed_at IS NOT NULL"),
                          {id})
                  .toLongLong(),
              2);
    // Employment links are not touched by the edit.
    EXPECT_EQ(employment(id), (QStringList{north + ":ACTIVE", south + ":ACTIVE"}));

    // The same data with the active flag on: the existing links are opened again and no branch
    // list is needed.
    organization().updateSectionAdmin(
        SectionAdminChanges{id, QStringLiteral("luis"), QStringLiteral("300"), {}, {}, true});
    EXPECT_EQ(links(id), sorted({north + ":1", south + ":1"}));
    // Opening a link clears its closing date; a date left in place would contradict the active
    // flag.
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT COUNT(*) FROM branch_admins "
                                         "WHERE user_id = ? AND removed_at IS NULL"),
                          {id})
                  .toLongLong(),
              2);
}

// Refused edits must leave no change, and a number that is his own must not count as taken.
TEST_F(OrganizationStoreTest, UpdateSectionAdminRefusals)
{
    const QString companyId = makeCompany();
    const QString north = makeBranch(companyId, QStringLiteral("Norte"));
    const QString id = makeAdmin({north}, companyId, QStringLiteral("100"));
    makeAdmin({north}, companyId, QStringLiteral("Abc"));
    // A real row in users, but not a section administrator.
    const QString worker =
        makeWorker(north, makeRole(north, makeCategory(north), QStringLiteral("X")), "55");
    signInSuperAdmin();
    const QString before = snapshot();
    struct Case
    {
        const char *what;
        QString userId;
        QString identity;
        QString message;
    };
    // "ABC" clashes with "Abc" whatever the case. The worker is passed with his own number 55, so
    // his refusal comes from his role, and it reads the same as for an unknown id.
    const QList<Case> cases = {
        {"identity of another user", id, "ABC", "Ya existe otro usuario con esa cédula."},
        {"unknown id", "nope", "1", "El Administrador no existe."},
        {"a worker's id", worker, "55", "El Administrador no existe."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ruleFailure([&] {
                      organization().updateSectionAdmin(
                          SectionAdminChanges{c.userId, QStringLiteral("X"), c.identity});
                  }),
                  c.message);
    }
    EXPECT_EQ(snapshot(), before);
    // Keeping his own identity number is allowed.
    organization().updateSectionAdmin(SectionAdminChanges{id, QStringLiteral("X"), "100"});
}

// The user row and the branch links are written by one operation. If the second part fails, the
// first has to be undone.
TEST_F(OrganizationStoreTest, UpdateSectionAdminIsAllOrNothing)
{
    const QString companyId = makeCompany();
    const QString north = makeBranch(companyId, QStringLiteral("Norte"));
    const QString id = makeAdmin({north}, companyId, QStringLiteral("100"));
    // A failure on the branch links, after the user row was written.
    sql().exec(QStringLiteral("CREATE TRIGGER fail_links BEFORE UPDATE ON branch_admins "
                              "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END;"));
    // The trigger is already in place at this point. RAISE(ABORT) undoes only the failing
    // statement and leaves the transaction open, so undoing the user row is up to the store.
    const QString before = snapshot();
    // The flag false is essential: retiring the administrator is what updates the links and so
    // sets off the trigger.
    EXPECT_THROW(organization().updateSectionAdmin(
                     SectionAdminChanges{id, QStringLiteral("otro"), "200", {}, {}, false}),
                 SqlError);
    EXPECT_EQ(snapshot(), before);
    // A transaction left open would swallow the writes that follow, so the failure must also end
    // it.
    EXPECT_FALSE(sql().inTransaction());
}

// Compares how the two kinds of link treat a branch that is dropped and later taken back.
TEST_F(OrganizationStoreTest, ReassigningBranchesClosesAndReopensLinks)
{
    const QString companyId = makeCompany();
    const QString a = makeBranch(companyId, QStringLiteral("A"));
    const QString b = makeBranch(companyId, QStringLiteral("B"));
    const QString c = makeBranch(companyId, QStringLiteral("C"));
    const QString id = makeAdmin({a, b}, companyId, QStringLiteral("100"));
    const qint64 version = userRow(id).integer(QStringLiteral("version"));

    // Drops A, keeps B and adds C, with C first, so C becomes the own branch.
    organization().updateSectionAdminBranches({c, b}, id);
    EXPECT_EQ(userRow(id).text(QStringLiteral("branch_id")), c);
    // The whole change counts as a single step of the version, however many links it touches.
    EXPECT_EQ(userRow(id).integer(QStringLiteral("version")), version + 1);
    EXPECT_EQ(links(id), sorted({a + ":0", b + ":1", c + ":1"}));
    // A is closed, B keeps its row and C gets a new one at the end.
    EXPECT_EQ(employment(id), (QStringList{a + ":RETIRED", b + ":ACTIVE", c + ":ACTIVE"}));
    // The dropped branch ends on the day of the change.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT end_date FROM employment_links "
                                          "WHERE user_id = ? AND branch_id = ?"),
                           {id, a}),
              QVariant(LocalDatabase::now().left(10)));
    // The links keep the order in which they were chosen.
    EXPECT_EQ(organization().getAdminBranchIds(id), (QStringList{c, b}));
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("Actualizó las sucursales administradas."));
    EXPECT_EQ(queueFor(id).last(), QStringLiteral("USER UPDATE"));

    // Adding A back re-activates its old link and opens a new employment link.
    organization().updateSectionAdminBranches({a, b, c}, id);
    EXPECT_EQ(links(id), sorted({a + ":1", b + ":1", c + ":1"}));
    // Still three rows: the link to A was switched on again, not added a second time.
    EXPECT_EQ(count(QStringLiteral("branch_admins")), 3);
    // Here A has two rows, so the period that ended stays on record next to the new one.
    EXPECT_EQ(employment(id),
              (QStringList{a + ":RETIRED", b + ":ACTIVE", c + ":ACTIVE", a + ":ACTIVE"}));
    EXPECT_EQ(organization().getAdminBranchIds(id, true).size(), 3);
}

// The edit dialog preselects getAdminBranchIds and saves what it shows; an
// unchanged save must keep the administrator's own branch (the first chosen),
// whatever the branch ids, and also over links that share one time, as older
// stores and peers hold them.
TEST_F(OrganizationStoreTest, AnUnchangedSaveKeepsTheOwnBranchAndTheChosenOrder)
{
    const QString companyId = makeCompany();
    // Sorted so that the order of the ids is known before a different order is chosen.
    const QStringList ids = sorted({makeBranch(companyId, QStringLiteral("A")),
                                    makeBranch(companyId, QStringLiteral("B")),
                                    makeBranch(companyId, QStringLiteral("C"))});
    // Chosen against the order of the ids.
    const QStringList chosen = {ids.at(2), ids.at(0), ids.at(1)};
    // The chosen positions are 2, 0, 1, which is neither ascending nor descending, so a listing
    // sorted by id cannot pass by chance.
    const QString id = makeAdmin(chosen, companyId, QStringLiteral("100"));
    EXPECT_EQ(userRow(id).text(QStringLiteral("branch_id")), chosen.first());
    EXPECT_EQ(organization().getAdminBranchIds(id, true), chosen);

    // The first round uses the times the store wrote itself. The second sets them all equal, so
    // time alone can no longer tell which link came first.
    for (const bool sharedTime : {false, true}) {
        if (sharedTime)
            sql().execute(QStringLiteral("UPDATE branch_admins SET assigned_at = "
                                         "'2024-01-01T00:00:00.000001Z' WHERE user_id = ?"),
                          {id});
        // Saved twice, because the second save reads back the order that the first one wrote; a
        // slip in the first would show in the second.
        for (int save = 0; save < 2; ++save) {
            organization().saveSectionAdmin(SectionAdminChanges{id, QStringLiteral("Luis Gómez"),
                                                                "100", {}, {}, true},
                                            organization().getAdminBranchIds(id, true));
            // The round and the save are printed on failure, since both loops run through the same
            // line.
            EXPECT_EQ(userRow(id).text(QStringLiteral("branch_id")), chosen.first())
                << "shared time " << sharedTime << ", save " << save;
            // Within the loop only the first place is checked, the one that decides the own
            // branch.
            EXPECT_EQ(organization().getAdminBranchIds(id, true).first(), chosen.first());
        }
    }
    // Choosing another first branch makes it his own.
    organization().updateSectionAdminBranches({chosen.at(1), chosen.at(0)}, id);
    // A deliberate change still takes effect, so keeping the own branch is not simply a matter of
    // never writing it.
    EXPECT_EQ(userRow(id).text(QStringLiteral("branch_id")), chosen.at(1));
    EXPECT_EQ(organization().getAdminBranchIds(id), (QStringList{chosen.at(1), chosen.at(0)}));
}

// Every case passes either a wrong administrator or a wrong branch, never both, so the message
// shows which check refused it.
TEST_F(OrganizationStoreTest, ReassigningBranchesRefusals)
{
    const QString companyId = makeCompany();
    const QString a = makeBranch(companyId, QStringLiteral("A"));
    const QString inactive = makeBranch(companyId, QStringLiteral("I"));
    const QString foreign = makeBranch(makeCompany(QStringLiteral("Otra")));
    const QString id = makeAdmin({a}, companyId, QStringLiteral("100"));
    const QString deleted = makeAdmin({a}, companyId, QStringLiteral("101"));
    const QString noCompany = makeAdmin({a}, companyId, QStringLiteral("102"));
    signInSuperAdmin();
    organization().updateBranch(inactive, BranchInput{companyId, "I", {}, {}, {}, {}, false});
    organization().deleteSectionAdmin(deleted);
    // Set directly in the table to get an administrator without a company.
    sql().execute(QStringLiteral("UPDATE users SET company_id = NULL WHERE id = ?"), {noCompany});
    const QString ofAdmin =
        QStringLiteral("Las sucursales seleccionadas deben pertenecer a la empresa del "
                       "Administrador.");
    struct Case
    {
        const char *what;
        QStringList branches;
        QString userId;
        QString message;
    };
    // Branch A is valid in itself. It is refused for the administrator without a company because
    // there is no company it could belong to. The inactive branch follows a good one, so each id
    // has to be checked.
    const QList<Case> cases = {
        {"unknown administrator", {a}, "nope", "El Administrador no existe."},
        {"deleted administrator", {a}, deleted, "El Administrador no existe."},
        {"inactive branch", {a, inactive}, id, ofAdmin},
        {"branch of another company", {foreign}, id, ofAdmin},
        {"administrator without company", {a}, noCompany, ofAdmin},
    };
    const QString before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            ruleFailure([&] { organization().updateSectionAdminBranches(c.branches, c.userId); }),
            c.message);
    }
    // Kept out of the table because an empty list is an argument error and the table expects rule
    // failures.
    EXPECT_EQ(argumentFailure([&] { organization().updateSectionAdminBranches({}, id); }),
              QStringLiteral("Selecciona al menos una sucursal."));
    EXPECT_EQ(snapshot(), before);
}

// One link is closed before the deletion and one is still open, so both paths are covered.
TEST_F(OrganizationStoreTest, DeleteSectionAdminRetiresLinksAndKeepsHistory)
{
    const QString companyId = makeCompany();
    const QString a = makeBranch(companyId, QStringLiteral("A"));
    const QString b = makeBranch(companyId, QStringLiteral("B"));
    const QString id = makeAdmin({a, b}, companyId, QStringLiteral("100"), QStringLiteral("eva"));
    // Drops A first, which gives its link a closing date of its own.
    organization().updateSectionAdminBranches({b}, id);
    // Remembered so that the deletion can be shown to leave this earlier date alone.
    const QVariant closedEnd = sql().scalar(
        QStringLiteral("SELECT removed_at FROM branch_admins WHERE user_id = ? AND branch_id = ?"),
        {id, a});
    const qint64 version = userRow(id).integer(QStringLiteral("version"));

    organization().deleteSectionAdmin(id);
    const Row user = userRow(id);
    EXPECT_EQ(user.integer(QStringLiteral("is_active")), 0);
    EXPECT_FALSE(user.isNull(QStringLiteral("deleted_at")));
    EXPECT_EQ(user.integer(QStringLiteral("version")), version + 1);
    // The status on the user row stays ACTIVE even though both employment links end up RETIRED.
    // Code reading the status alone cannot tell that he was deleted.
    EXPECT_EQ(user.text(QStringLiteral("employment_status")), QStringLiteral("ACTIVE"));
    EXPECT_EQ(links(id), sorted({a + ":0", b + ":0"}));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT removed_at FROM branch_admins "
                                          "WHERE user_id = ? AND branch_id = ?"),
                           {id, a}),
              closedEnd);
    // B was still open and is closed by the deletion; A was closed already by the reassignment.
    EXPECT_EQ(employment(id), (QStringList{a + ":RETIRED", b + ":RETIRED"}));
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("Eliminó al Administrador EVA conservando su historial."));
    EXPECT_EQ(queueFor(id).last(), QStringLiteral("USER DELETE"));
    // The row is still in the table, as read above, but the list leaves it out.
    EXPECT_TRUE(organization().getSectionAdmins(companyId).isEmpty());

    // A worker's id, or an unknown one, changes nothing.
    const QString worker = makeWorker(a, makeRole(a, makeCategory(a), QStringLiteral("X")), "7");
    signInSuperAdmin();
    const QString before = snapshot();
    // Refused silently: no exception, no audit row and no queue entry, just as when a branch is
    // deleted twice.
    organization().deleteSectionAdmin(worker);
    organization().deleteSectionAdmin(QStringLiteral("nope"));
    EXPECT_EQ(snapshot(), before);
}

// Names and states are set against each other, so that sorting by name alone would give the wrong
// order.
TEST_F(OrganizationStoreTest, SectionAdminsListActiveFirstWithEveryLinkedBranchName)
{
    const QString companyId = makeCompany();
    const QString a = makeBranch(companyId, QStringLiteral("Alfa"));
    const QString b = makeBranch(companyId, QStringLiteral("Beta"));
    const QString gone = makeBranch(companyId, QStringLiteral("Gamma"));
    // Comes first by name but is made inactive below, so he must be listed second.
    const QString inactive = makeAdmin({a, b, gone}, companyId, "1", QStringLiteral("aaron"));
    const QString active = makeAdmin({a}, companyId, "2", QStringLiteral("zulema"));
    const QString otherCompany = makeCompany(QStringLiteral("Otra"));
    // Belongs to another company and must not appear in the list.
    makeAdmin({makeBranch(otherCompany)}, otherCompany, "3");
    // Closes his links to Beta and Gamma while he is still active.
    organization().updateSectionAdminBranches({a}, inactive);
    organization().updateSectionAdmin(SectionAdminChanges{inactive, "aaron", "1", {}, {}, false});
    // Gamma now differs from Beta in one point only: its branch is deleted.
    organization().deleteBranch(gone);

    const QList<AppUser> admins = organization().getSectionAdmins(companyId);
    ASSERT_EQ(admins.size(), 2);
    EXPECT_EQ(admins[0].id, active);
    EXPECT_EQ(admins[0].branchName, QStringLiteral("ALFA"));
    EXPECT_EQ(admins[1].id, inactive);
    EXPECT_FALSE(admins[1].isActive);
    // The names arrive as one text joined by commas. They are split and sorted because the test
    // does not fix their order.
    QStringList names = admins[1].branchName.split(QStringLiteral(", "));
    names.sort();
    // Beta is named although its link is closed, so closed links count. Gamma is missing because
    // its branch was deleted.
    EXPECT_EQ(names, (QStringList{QStringLiteral("ALFA"), QStringLiteral("BETA")}));
    EXPECT_EQ(admins[1].companyName, QStringLiteral("ACME"));
    EXPECT_TRUE(admins[1].mustChangePassword);
}

} // namespace

namespace {

// Covers the joint save of data and branches, in which a refusal of one part must hold back the
// other.
TEST_F(OrganizationStoreTest, SavingAnAdministratorWithARefusedBranchChoiceChangesNothing)
{
    const QString companyId = makeCompany();
    const QString north = makeBranch(companyId, QStringLiteral("Norte"));
    const QString south = makeBranch(companyId, QStringLiteral("Sur"));
    const QString id = makeAdmin({north}, companyId, QStringLiteral("100"));
    // Switched off directly in the table, so no audit row or queue entry is added by the set-up.
    sql().execute(QStringLiteral("UPDATE branches SET is_active = 0 WHERE id = ?"), {south});
    const QString before = snapshot();
    // Name and identity number are acceptable here, so only the branch choice can cause the
    // refusal.
    try {
        organization().saveSectionAdmin(
            SectionAdminChanges{id, QStringLiteral("otro nombre"), QStringLiteral("200"), {}, {}, true},
            {south});
        // Ends the test when nothing is raised; without it an accepted save would pass this block
        // unnoticed.
        FAIL() << "the inactive branch was accepted";
    } catch (const RuleError &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Las sucursales seleccionadas deben pertenecer a la empresa del Administrador."));
    }
    // The new name and number must not have reached the user row, although nothing was wrong with
    // them.
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(sql().inTransaction());

    // Accepted: the data and the branches land together.
    organization().saveSectionAdmin(
        SectionAdminChanges{id, QStringLiteral("otro nombre"), QStringLiteral("200"), {}, {}, true},
        {north});
    EXPECT_EQ(userRow(id).text(QStringLiteral("full_name")), QStringLiteral("OTRO NOMBRE"));
    // Inactive: no branch choice is needed nor written.
    organization().saveSectionAdmin(
        SectionAdminChanges{id, QStringLiteral("otro nombre"), QStringLiteral("200"), {}, {}, false}, {});
    // An empty list is accepted for an inactive administrator, while updateSectionAdminBranches
    // refuses it. His link to Norte is closed, not removed.
    EXPECT_EQ(links(id), QStringList{north + ":0"});
}

// A deletion here is a change to a row, so the version has to rise for it to count as newer than
// the state before.
TEST_F(OrganizationStoreTest, DeletionsMoveTheVersionOfEveryRowTheyRetire)
{
    const QString companyId = makeCompany();
    const QString north = makeBranch(companyId, QStringLiteral("Norte"));
    const QString south = makeBranch(companyId, QStringLiteral("Sur"));
    const QString onNorth = makeAdmin({north}, companyId, QStringLiteral("100"));
    const QString onSouth = makeAdmin({south}, companyId, QStringLiteral("200"), QStringLiteral("Ana"));
    // Read before the deletions, so the checks measure a step of one and do not depend on the
    // starting value.
    const qint64 branchVersion = branchRow(north).integer(QStringLiteral("version"));
    const qint64 northUser = userRow(onNorth).integer(QStringLiteral("version"));
    const qint64 southUser = userRow(onSouth).integer(QStringLiteral("version"));

    organization().deleteBranch(north);
    EXPECT_EQ(branchRow(north).integer(QStringLiteral("version")), branchVersion + 1);
    // Deleting the branch also moves the version of the user it switched off.
    EXPECT_EQ(userRow(onNorth).integer(QStringLiteral("version")), northUser + 1);
    organization().deleteSectionAdmin(onSouth);
    EXPECT_EQ(userRow(onSouth).integer(QStringLiteral("version")), southUser + 1);
}

// Two branches and two administrators are created and one of each is deleted, so both counts must
// be 1.
TEST_F(OrganizationStoreTest, CountsPerCompanyLeaveDeletedRowsOut)
{
    const QString companyId = makeCompany();
    const QString north = makeBranch(companyId, QStringLiteral("Norte"));
    const QString south = makeBranch(companyId, QStringLiteral("Sur"));
    makeAdmin({north}, companyId, QStringLiteral("100"));
    const QString gone = makeAdmin({south}, companyId, QStringLiteral("200"), QStringLiteral("Ana"));
    // The administrator goes before his branch, so his absence from the count comes from his own
    // deletion.
    organization().deleteSectionAdmin(gone);
    organization().deleteBranch(south);
    // A company missing from the result would read as 0 through value(), so a wrong key fails this
    // check too.
    EXPECT_EQ(organization().getBranchCountsByCompany().value(companyId), 1);
    EXPECT_EQ(organization().getSectionAdminCountsByCompany().value(companyId), 1);
    // Asked with contains, because value() would return a default and hide whether an entry
    // exists.
    EXPECT_FALSE(organization().getBranchCountsByCompany().contains(QStringLiteral("other")));
}

} // namespace

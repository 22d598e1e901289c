/*
 * Exercises the worker store from creation through editing, listing and retirement, together with
 * the documents and observations attached to a worker. A worker lives in a users row plus an
 * employment link, and a successful write also leaves audit and queue entries, so the tests follow
 * the returned id through those tables. Tests of refused calls compare a snapshot of the database
 * from before and after, to show that nothing was half written. The outcome of a write also
 * depends on who is signed in at that moment, so the order of sign-ins and calls matters, above
 * all in the last two tests.
 */
#include "data/organization/organization_fixture.h"
#include "data/passwords.h"

namespace {

class WorkerStoreTest : public OrganizationTest
{
protected:
    // The company's padded, lower-case " sura " is the value that quickly added workers later show
    // as SURA. The role in the other branch exists so that tests can pair a real role with the
    // wrong branch.
    void SetUp() override
    {
        OrganizationTest::SetUp();
        companyId = makeCompany(QStringLiteral("Acme"), QStringLiteral(" sura "));
        branchId = makeBranch(companyId, QStringLiteral("Norte"));
        otherBranchId = makeBranch(companyId, QStringLiteral("Sur"));
        categoryId = makeCategory(branchId);
        roleId = makeRole(branchId, categoryId, QStringLiteral("Soldador"));
        hseRoleId = makeRole(branchId, categoryId, QStringLiteral("Técnico HSE"), QString(),
                             QStringLiteral("HSE"));
        otherRoleId = makeRole(otherBranchId, makeCategory(otherBranchId), QStringLiteral("X"));
        signInSuperAdmin();
    }

    Row userRow(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM users WHERE id = ?"), {id});
    }

    // Ordering by rowid lists the links as they were inserted, so index 0 is the worker's first
    // link.
    QList<Row> employment(const QString &userId)
    {
        return sql().query(QStringLiteral("SELECT * FROM employment_links WHERE user_id = ? "
                                          "ORDER BY rowid"),
                           {userId});
    }

    // Takes the date from the database layer's own clock; the first ten characters are the
    // yyyy-MM-dd part that the date columns hold.
    QString today() const { return LocalDatabase::now().left(10); }

    // Adds a worker with a job title typed as text instead of a role id. Name and sex are fixed in
    // lower case, the latter padded, so callers can see how they are normalised; without a hire
    // date the store has to choose one.
    QString quick(const QString &identity, const QString &title, const QString &hireDate = {})
    {
        QuickWorkerInput input;
        input.fullName = QStringLiteral("quique");
        input.identityNumber = identity;
        input.jobTitle = title;
        input.hireDate = hireDate;
        input.sex = QStringLiteral(" m ");
        return workers().createQuickWorker(branchId, input);
    }

    QString companyId, branchId, otherBranchId, categoryId, roleId, hseRoleId, otherRoleId;
};

TEST_F(WorkerStoreTest, CreateWorkerStoresTheRecordLinkAndInitialPassword)
{
    WorkerInput input;
    // The values are padded or in mixed case so that the expected row below reveals how each field
    // is cleaned.
    input.fullName = QStringLiteral("  maría  josé ");
    input.identityNumber = QStringLiteral(" 1017 ");
    input.jobRoleId = roleId;
    input.email = QStringLiteral(" Maria@X.co ");
    input.phone = QStringLiteral(" ");
    input.address = QStringLiteral(" calle ñ ");
    input.birthDate = QStringLiteral("1990-02-03");
    input.sex = QStringLiteral(" f ");
    input.bloodType = QStringLiteral("o+");
    input.contractType = QStringLiteral("fijo");
    input.eps = QStringLiteral("sanitas");
    input.arl = QStringLiteral("sura");
    input.emergencyName = QStringLiteral("pedro");
    input.emergencyPhone = QStringLiteral(" 311 ");
    const QString id = workers().createWorker(branchId, input);

    const Row user = userRow(id);
    // Cleaning differs by field. Name, address and blood type become upper case, the email keeps
    // its case, and sex is just trimmed, so " f " stays f. The double space inside the name
    // survives. A blank phone becomes NULL, as does the hire date that was not given, even though
    // the employment link gets a start date. The area code comes from the role.
    const QList<std::pair<const char *, QVariant>> expected = {
        {"role", QStringLiteral("WORKER")},
        {"company_id", companyId},
        {"branch_id", branchId},
        {"full_name", QStringLiteral("MARÍA  JOSÉ")},
        {"username", QStringLiteral("1017")},
        {"identity_number", QStringLiteral("1017")},
        {"email", QStringLiteral("Maria@X.co")},
        {"phone", QVariant()},
        {"address", QStringLiteral("CALLE Ñ")},
        {"birth_date", QStringLiteral("1990-02-03")},
        {"sex", QStringLiteral("f")},
        {"blood_type", QStringLiteral("O+")},
        {"hire_date", QVariant()},
        {"contract_type", QStringLiteral("FIJO")},
        {"eps", QStringLiteral("SANITAS")},
        {"arl", QStringLiteral("SURA")},
        {"emergency_name", QStringLiteral("PEDRO")},
        {"emergency_phone", QStringLiteral("311")},
        {"job_role_id", roleId},
        {"manual_job_title", QVariant()},
        {"area_code", QStringLiteral("MANTENIMIENTO")},
        {"employment_status", QStringLiteral("ACTIVE")},
        {"is_active", qint64(1)},
        {"must_change_password", qint64(1)},
        {"version", qint64(1)},
        {"created_by", QStringLiteral("local-super-admin")},
    };
    for (const auto &[column, value] : expected)
        EXPECT_EQ(user.value(QString::fromLatin1(column)), value) << column;
    // The first password is the trimmed identity number, checked against the salt and hash in the
    // same row; the typed " 1017 " with its spaces would not match.
    EXPECT_TRUE(passwords::matches(user.text(QStringLiteral("password_salt")),
                                   QStringLiteral("1017"),
                                   user.text(QStringLiteral("password_hash"))));

    // No hire date: the link starts today.
    const QList<Row> links = employment(id);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].text(QStringLiteral("status")), QStringLiteral("ACTIVE"));
    EXPECT_EQ(links[0].text(QStringLiteral("start_date")), today());
    EXPECT_EQ(links[0].text(QStringLiteral("job_role_id")), roleId);
    EXPECT_EQ(links[0].text(QStringLiteral("company_id")), companyId);

    const QList<Row> audit = auditFor(id);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].text(QStringLiteral("entity_type")), QStringLiteral("WORKER"));
    EXPECT_EQ(
        audit[0].text(QStringLiteral("description")),
        QStringLiteral("Creó al trabajador MARÍA  JOSÉ con usuario inicial igual a su cédula."));
    // Comparing the whole list also proves that creating a worker queues one entry under his id,
    // with no extra update.
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("USER CREATE")});

    // A hire date opens the link on that day.
    WorkerInput hired;
    hired.fullName = QStringLiteral("b");
    hired.identityNumber = QStringLiteral("2");
    // A role from another area shows that the area code follows the role and is not a constant.
    hired.jobRoleId = hseRoleId;
    hired.hireDate = QStringLiteral(" 2024-05-06 ");
    const QString second = workers().createWorker(branchId, hired);
    EXPECT_EQ(userRow(second).text(QStringLiteral("hire_date")), QStringLiteral("2024-05-06"));
    EXPECT_EQ(userRow(second).text(QStringLiteral("area_code")), QStringLiteral("HSE"));
    EXPECT_EQ(employment(second)[0].text(QStringLiteral("start_date")),
              QStringLiteral("2024-05-06"));
}

TEST_F(WorkerStoreTest, CreateWorkerRefusals)
{
    makeWorker(branchId, roleId, QStringLiteral("Abc"));
    const QString retired = makeWorker(branchId, roleId, QStringLiteral("500"));
    workers().retireWorker(retired, QString());
    const QString deleted = makeWorker(branchId, roleId, QStringLiteral("600"));
    // The deletion mark is set by SQL; for these checks it just has to be something other than
    // NULL.
    sql().execute(QStringLiteral("UPDATE users SET deleted_at = 'x' WHERE id = ?"), {deleted});
    const QString invalid = QStringLiteral("La seccional o el cargo no son válidos.");
    const QString taken = QStringLiteral("Ya existe un usuario con esa cédula.");
    struct Case
    {
        const char *what;
        QString branch;
        QString role;
        QString identity;
        bool argument;
        QString message;
    };
    // An identity number stays taken whatever the letter case, the branch, or the state of its
    // holder: 600 belongs to a deleted worker of the first branch and is refused in the second,
    // leading space included. A role that exists but belongs to another branch gets the same
    // message as one that does not exist.
    const QList<Case> cases = {
        {"blank identity", branchId, roleId, " ", true, "La cédula es obligatoria."},
        {"user name in other case", branchId, roleId, "aBC", false, taken},
        {"identity of a retired worker", branchId, roleId, "500", false, taken},
        {"identity of a deleted worker", otherBranchId, otherRoleId, " 600", false, taken},
        {"missing branch", "nope", roleId, "1", false, invalid},
        {"role of another branch", branchId, otherRoleId, "1", false, invalid},
        {"missing role", branchId, "nope", "1", false, invalid},
    };
    // Taken once, after the preparation, and compared after the last case, so a write by any of
    // the refused calls would show.
    const QString before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorkerInput input;
        input.fullName = QStringLiteral("x");
        input.identityNumber = c.identity;
        input.jobRoleId = c.role;
        auto create = [&] { workers().createWorker(c.branch, input); };
        // A blank identity is reported as a bad argument, the other cases as broken rules; the
        // flag picks the helper that catches the matching kind.
        EXPECT_EQ(c.argument ? argumentFailure(create) : ruleFailure(create), c.message);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(WorkerStoreTest, UpdateWorkerRewritesTheRecordAndMovesActiveLinks)
{
    // This worker starts with a free title and no role, which lets the update show that choosing a
    // role clears the title.
    const QString id = quick(QStringLiteral("100"), QStringLiteral("ayudante"));
    // Kept for comparison: the user name is about to change from 100 to 101, and that must not
    // reset the password.
    const QString salt = userRow(id).text(QStringLiteral("password_salt"));
    WorkerInput input;
    input.fullName = QStringLiteral(" nuevo nombre ");
    input.identityNumber = QStringLiteral(" 101 ");
    input.jobRoleId = hseRoleId;
    input.eps = QStringLiteral(" nueva eps ");
    workers().updateWorker(id, input);

    const Row user = userRow(id);
    EXPECT_EQ(user.text(QStringLiteral("full_name")), QStringLiteral("NUEVO NOMBRE"));
    EXPECT_EQ(user.text(QStringLiteral("username")), QStringLiteral("101"));
    EXPECT_EQ(user.text(QStringLiteral("identity_number")), QStringLiteral("101"));
    EXPECT_EQ(user.text(QStringLiteral("eps")), QStringLiteral("NUEVA EPS"));
    // The update writes the whole record, not just the fields that were filled in. Sex was stored
    // as M and is absent from the input, so it becomes NULL; a caller has to pass back the values
    // it wants to keep.
    EXPECT_TRUE(user.isNull(QStringLiteral("sex")));
    EXPECT_TRUE(user.isNull(QStringLiteral("manual_job_title")));
    EXPECT_EQ(user.text(QStringLiteral("job_role_id")), hseRoleId);
    EXPECT_EQ(user.text(QStringLiteral("area_code")), QStringLiteral("HSE"));
    EXPECT_EQ(user.integer(QStringLiteral("version")), 2);
    // The password stays the one he has.
    EXPECT_EQ(user.text(QStringLiteral("password_salt")), salt);
    // The link is still active, so it follows the worker to his new role.
    EXPECT_EQ(employment(id)[0].text(QStringLiteral("job_role_id")), hseRoleId);
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("Modificó la ficha de NUEVO NOMBRE."));
    EXPECT_EQ(queueFor(id).last(), QStringLiteral("USER UPDATE"));

    // A retired link keeps the role it had.
    workers().retireWorker(id, QString());
    // After retirement the two rows part: the user row takes the new role, while the closed link
    // goes on recording the one he held.
    input.jobRoleId = roleId;
    workers().updateWorker(id, input); // his own identity number is no conflict
    EXPECT_EQ(employment(id)[0].text(QStringLiteral("job_role_id")), hseRoleId);
    EXPECT_EQ(userRow(id).text(QStringLiteral("job_role_id")), roleId);
}

TEST_F(WorkerStoreTest, UpdateWorkerRefusals)
{
    const QString id = makeWorker(branchId, roleId, QStringLiteral("100"));
    makeWorker(branchId, roleId, QStringLiteral("Xy"));
    struct Case
    {
        const char *what;
        QString userId;
        QString identity;
        QString role;
        QString message;
    };
    // Each case leaves a single reason to refuse. The unknown worker, for instance, comes with a
    // free identity number and a real role.
    const QList<Case> cases = {
        {"identity of another user", id, "xY", roleId, "Ya existe otro usuario con esa cédula."},
        {"missing role", id, "100", "nope", "El cargo seleccionado no existe."},
        {"unknown worker", "nope", "777", roleId, "El trabajador no existe."},
    };
    const QString before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorkerInput input;
        input.fullName = QStringLiteral("x");
        input.identityNumber = c.identity;
        input.jobRoleId = c.role;
        EXPECT_EQ(ruleFailure([&] { workers().updateWorker(c.userId, input); }), c.message);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(WorkerStoreTest, UpdateWorkerIsAllOrNothing)
{
    const QString id = makeWorker(branchId, roleId, QStringLiteral("100"));
    // A failure on the employment links, after the user row was written.
    sql().exec(QStringLiteral("CREATE TRIGGER fail_links BEFORE UPDATE ON employment_links "
                              "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END;"));
    // Name, identity number and role all differ from the stored ones, so a user row left half
    // updated would show up in the snapshot.
    WorkerInput input;
    input.fullName = QStringLiteral("otro");
    input.identityNumber = QStringLiteral("200");
    input.jobRoleId = hseRoleId;
    const QString before = snapshot();
    // The trigger's abort must reach the caller as the database error it is, not as a rule
    // message.
    EXPECT_THROW(workers().updateWorker(id, input), SqlError);
    EXPECT_EQ(snapshot(), before);
    // The transaction has to be closed as well as undone; if it stayed open, later writes would
    // land inside it.
    EXPECT_FALSE(sql().inTransaction());
}

TEST_F(WorkerStoreTest, QuickWorkerTakesAnActiveRoleByNameOrKeepsAFreeTitle)
{
    JobRoleInput inactive;
    inactive.categoryId = categoryId;
    inactive.areaCode = QStringLiteral("ALMACEN");
    inactive.name = QStringLiteral("Bodeguero");
    inactive.colorHex = QStringLiteral("#112233");
    inactive.helmetFillHex = QStringLiteral("#FFFFFF");
    inactive.accessLevel = QStringLiteral("LEVEL_1AA");
    inactive.isActive = false;
    const QString inactiveRole = jobs().createJobRole(branchId, inactive);
    // The same input, with isActive set to false, is applied again as an update, so the role is
    // inactive before any title is matched against it.
    jobs().updateJobRole(inactiveRole, inactive);

    struct Case
    {
        const char *what;
        QString title;
        QVariant role;
        QString area;
        QVariant manualTitle;
    };
    // Titles are matched without regard to case or outer spaces, accents included. An inactive
    // role does not match: "bodeguero" is kept as the free title BODEGUERO, and the area is
    // MANTENIMIENTO, not that role's ALMACEN. A blank title leaves both the role and the free
    // title NULL.
    const QList<Case> cases = {
        {"active role typed in lower case", " soldador ", roleId, "MANTENIMIENTO", QVariant()},
        {"accented role", "técnico hse", hseRoleId, "HSE", QVariant()},
        {"inactive role", "bodeguero", QVariant(), "MANTENIMIENTO", QStringLiteral("BODEGUERO")},
        {"no such role", "pintor", QVariant(), "MANTENIMIENTO", QStringLiteral("PINTOR")},
        {"blank title", "  ", QVariant(), "MANTENIMIENTO", QVariant()},
    };
    // Identity numbers are unique, so each case takes the next one.
    int identity = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = quick(QString::number(identity++), c.title);
        const Row user = userRow(id);
        EXPECT_EQ(user.value(QStringLiteral("job_role_id")), c.role);
        EXPECT_EQ(user.text(QStringLiteral("area_code")), c.area);
        EXPECT_EQ(user.value(QStringLiteral("manual_job_title")), c.manualTitle);
        // The employment link mirrors the user row: the same role when one matched, NULL when the
        // title stayed free text.
        EXPECT_EQ(employment(id)[0].value(QStringLiteral("job_role_id")), c.role);
    }
}

TEST_F(WorkerStoreTest, QuickWorkerFillsHireDateSexAndCompanyArl)
{
    const QString id = quick(QStringLiteral(" 900 "), QString());
    const Row user = userRow(id);
    EXPECT_EQ(user.text(QStringLiteral("full_name")), QStringLiteral("QUIQUE"));
    EXPECT_EQ(user.text(QStringLiteral("username")), QStringLiteral("900"));
    // Quick entry turns " m " into M, whereas full creation just trims the value.
    EXPECT_EQ(user.text(QStringLiteral("sex")), QStringLiteral("M"));
    // The quick input carried no such value, so this one was taken from the worker's company.
    EXPECT_EQ(user.text(QStringLiteral("arl")), QStringLiteral("SURA"));
    // Without a date, quick entry puts today on the user row as well as on the link; full creation
    // leaves the user row's hire date NULL.
    EXPECT_EQ(user.text(QStringLiteral("hire_date")), today());
    EXPECT_EQ(user.integer(QStringLiteral("must_change_password")), 1);
    EXPECT_TRUE(passwords::matches(user.text(QStringLiteral("password_salt")),
                                   QStringLiteral("900"),
                                   user.text(QStringLiteral("password_hash"))));
    EXPECT_EQ(employment(id)[0].text(QStringLiteral("start_date")), today());
    EXPECT_EQ(auditFor(id).at(0).text(QStringLiteral("description")),
              QStringLiteral("INGRESO RÁPIDO DE QUIQUE. USUARIO Y CONTRASEÑA INICIAL: CÉDULA."));
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("USER CREATE")});

    const QString dated = quick(QStringLiteral("901"), QString(), QStringLiteral(" 2023-01-02 "));
    EXPECT_EQ(userRow(dated).text(QStringLiteral("hire_date")), QStringLiteral("2023-01-02"));
    EXPECT_EQ(employment(dated)[0].text(QStringLiteral("start_date")),
              QStringLiteral("2023-01-02"));

    // Workers created earlier keep their copy. The next one finds nothing on the company and must
    // get NULL, not an empty string.
    sql().execute(QStringLiteral("UPDATE companies SET arl = NULL WHERE id = ?"), {companyId});
    EXPECT_TRUE(userRow(quick(QStringLiteral("902"), QString())).isNull(QStringLiteral("arl")));
}

TEST_F(WorkerStoreTest, QuickWorkerRefusals)
{
    makeWorker(branchId, roleId, QStringLiteral("Abc"));
    struct Case
    {
        const char *what;
        QString branch;
        QString name;
        QString identity;
        bool argument;
        QString message;
    };
    // Either blank field gives the same message, so the caller cannot tell from it which one is
    // missing. Uniqueness ignores case here too: ABC collides with the stored Abc.
    const QList<Case> cases = {
        {"blank name", branchId, " ", "1", true, "NOMBRE Y CÉDULA SON OBLIGATORIOS."},
        {"blank identity", branchId, "x", " ", true, "NOMBRE Y CÉDULA SON OBLIGATORIOS."},
        {"identity taken", branchId, "x", "ABC", false, "YA EXISTE UN USUARIO CON ESA CÉDULA."},
        {"missing branch", "nope", "x", "1", false, "LA SUCURSAL NO EXISTE."},
    };
    const QString before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QuickWorkerInput input;
        input.fullName = c.name;
        input.identityNumber = c.identity;
        auto create = [&] { workers().createQuickWorker(c.branch, input); };
        EXPECT_EQ(c.argument ? argumentFailure(create) : ruleFailure(create), c.message);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(WorkerStoreTest, RetireWorkerClosesLinksAndKeepsTheRow)
{
    const QString id = makeWorker(branchId, roleId, QStringLiteral("100"), QStringLiteral("ana"));
    workers().retireWorker(id, QStringLiteral("  renuncia  "));
    const Row user = userRow(id);
    EXPECT_EQ(user.integer(QStringLiteral("is_active")), 0);
    EXPECT_EQ(user.text(QStringLiteral("employment_status")), QStringLiteral("RETIRED"));
    EXPECT_EQ(user.integer(QStringLiteral("version")), 2);
    // Retiring is not deleting: the row stays without a deletion mark, which is why retired
    // workers can still be listed on request.
    EXPECT_TRUE(user.isNull(QStringLiteral("deleted_at")));
    const QList<Row> links = employment(id);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].text(QStringLiteral("status")), QStringLiteral("RETIRED"));
    EXPECT_EQ(links[0].text(QStringLiteral("end_date")), today());
    // The reason is trimmed before it is stored on the link, and the audit row repeats it as the
    // new value.
    EXPECT_EQ(links[0].text(QStringLiteral("reason")), QStringLiteral("renuncia"));
    const QList<Row> audit = auditFor(id);
    // Index 0 is the creation and index 1 the retirement.
    ASSERT_EQ(audit.size(), 2);
    EXPECT_EQ(audit[1].text(QStringLiteral("action")), QStringLiteral("RETIRE"));
    EXPECT_EQ(audit[1].text(QStringLiteral("description")),
              QStringLiteral("Retiró a ANA de la seccional."));
    EXPECT_EQ(audit[1].text(QStringLiteral("new_value")), QStringLiteral("renuncia"));
    EXPECT_EQ(queueFor(id).last(), QStringLiteral("USER UPDATE"));
    // His identity number stays taken.
    EXPECT_EQ(ruleFailure([&] { makeWorker(branchId, roleId, QStringLiteral("100")); }),
              QStringLiteral("Ya existe un usuario con esa cédula."));

    // Again: one more version and audit row, the closed link untouched.
    workers().retireWorker(id, QStringLiteral(" "));
    EXPECT_EQ(userRow(id).integer(QStringLiteral("version")), 3);
    EXPECT_EQ(auditFor(id).size(), 3);
    // The blank reason becomes NULL in the new audit row and must not replace "renuncia" on the
    // link that was closed earlier.
    EXPECT_TRUE(auditFor(id).last().isNull(QStringLiteral("new_value")));
    EXPECT_EQ(employment(id)[0].text(QStringLiteral("reason")), QStringLiteral("renuncia"));

    // An unknown id is ignored silently, unlike in an update, where it is refused; a caller gets
    // no sign that nobody was retired.
    const QString before = snapshot();
    workers().retireWorker(QStringLiteral("nope"), QStringLiteral("x"));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(WorkerStoreTest, WorkersListActiveFirstAndRetiredOnlyOnRequest)
{
    // The names are created out of alphabetical order and in mixed case, so neither insertion
    // order nor the typed case can produce the expected list by luck.
    const QString zoe = makeWorker(branchId, roleId, "1", QStringLiteral("zoe"));
    const QString ana = makeWorker(branchId, hseRoleId, "2", QStringLiteral("Ana"));
    const QString bea = makeWorker(branchId, roleId, "3", QStringLiteral("bea"));
    const QString free = quick(QStringLiteral("4"), QStringLiteral("pintor"));
    // Three kinds of user must stay out of both lists: this one once marked as deleted, the worker
    // of the other branch, and the section administrator of this branch.
    const QString deleted = makeWorker(branchId, roleId, "5", QStringLiteral("dora"));
    makeWorker(otherBranchId, otherRoleId, "6");
    signInSuperAdmin();
    organization().createSectionAdminForBranches(
        NewSectionAdmin{{branchId}, companyId, QStringLiteral("jefe"), QStringLiteral("7")});
    workers().retireWorker(ana, QString());
    sql().execute(QStringLiteral("UPDATE users SET deleted_at = 'x' WHERE id = ?"), {deleted});
    // Gives the role a background colour of its own, so the listing can be seen to read it from
    // the role.
    sql().execute(QStringLiteral("UPDATE job_roles SET helmet_background_hex = '#000000' "
                                 "WHERE id = ?"),
                  {roleId});

    // Reducing the list to ids lets one comparison check membership and order together.
    auto ids = [](const QList<WorkerDetails> &list) {
        QStringList result;
        for (const WorkerDetails &worker : list)
            result.append(worker.id);
        return result;
    };
    // By stored name the order is BEA, QUIQUE, ZOE; the worker with the free title sorts under the
    // fixed name that quick() gives him.
    EXPECT_EQ(ids(workers().getWorkers(branchId, false)), (QStringList{bea, free, zoe}));
    const QList<WorkerDetails> all = workers().getWorkers(branchId, true);
    // ANA would come first by name, but retired workers follow the active ones.
    EXPECT_EQ(ids(all), (QStringList{bea, free, zoe, ana}));
    const WorkerDetails &first = all[0];
    EXPECT_EQ(first.fullName, QStringLiteral("BEA"));
    EXPECT_EQ(first.branchName, QStringLiteral("NORTE"));
    EXPECT_EQ(first.companyName, QStringLiteral("ACME"));
    EXPECT_EQ(first.jobRoleName, QStringLiteral("SOLDADOR"));
    EXPECT_EQ(first.roleColorHex, QStringLiteral("#112233"));
    EXPECT_EQ(first.roleHelmetBackgroundHex, QStringLiteral("#000000"));
    EXPECT_EQ(first.roleHelmetFillHex, QStringLiteral("#FFFFFF"));
    EXPECT_EQ(first.accessLevel, QStringLiteral("LEVEL_2AA"));
    EXPECT_EQ(first.areaName, QStringLiteral("MANTENIMIENTO"));
    EXPECT_EQ(first.mustChangePassword, std::optional<qint64>(1));
    EXPECT_TRUE(first.isActive);
    // Without a role, the free title is shown as the role name while the role id stays null; code
    // that needs a real role has to test the id, not the name.
    EXPECT_EQ(all[1].jobRoleName, QStringLiteral("PINTOR"));
    EXPECT_EQ(all[1].manualJobTitle, QStringLiteral("PINTOR"));
    EXPECT_TRUE(all[1].jobRoleId.isNull());
    EXPECT_EQ(all[3].areaName, QStringLiteral("HSE"));
    EXPECT_FALSE(all[3].isActive);
}

TEST_F(WorkerStoreTest, DocumentsAcceptOnlyPdfPaths)
{
    const QString worker = makeWorker(branchId, roleId, QStringLiteral("100"));
    struct Case
    {
        QString path;
        bool accepted;
    };
    // The path's ending decides, in either case: ".pdf" passes without a base name, while "pdf"
    // lacks the dot and "cv.pdf.exe" ends in something else. The test creates none of these files,
    // so acceptance does not depend on the file being there.
    const QList<Case> cases = {
        {"C:/docs/HOJA.PDF", true},
        {"/a/b/cv.pdf", true},
        {".pdf", true},
        {"/a/b/cv.pdf.exe", false},
        {"pdf", false},
        {"/a/b/cv.pdfx", false},
        {"", false},
        {QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Taken anew for each case, because the accepted ones add rows.
        const QString before = snapshot();
        const QString message = argumentFailure(
            [&] { workers().addWorkerDocument(worker, QStringLiteral("HOJA_VIDA"), c.path); });
        if (c.accepted) {
            EXPECT_EQ(message, QString());
        } else {
            EXPECT_EQ(message, QStringLiteral("Solo se permiten archivos PDF."));
            EXPECT_EQ(snapshot(), before);
        }
    }
    // The foreign key refuses a document of nobody.
    EXPECT_THROW(workers().addWorkerDocument(QStringLiteral("nope"), QStringLiteral("X"),
                                             QStringLiteral("a.pdf")),
                 SqlError);
}

TEST_F(WorkerStoreTest, DocumentsAreListedByTypeNewestFirstAndWithdrawn)
{
    const QString worker = makeWorker(branchId, roleId, QStringLiteral("100"));
    // The documents are added in the order licence, CV, newer licence, heights certificate, which
    // differs from the order in which they must be listed.
    const QString licence = workers().addWorkerDocument(
        worker, QStringLiteral("CONDUCTOR"), QStringLiteral("/f/old.pdf"), QStringLiteral(" B1 "),
        QStringLiteral(" Categorías B1 "));
    const QString cv = workers().addWorkerDocument(worker, QStringLiteral("HOJA_VIDA"),
                                                   QStringLiteral("/f/cv.pdf"));
    const QString newer =
        workers().addWorkerDocument(worker, QStringLiteral("CONDUCTOR"),
                                    QStringLiteral("/f/new.pdf"), QStringLiteral("  "), QString());
    const QString other =
        workers().addWorkerDocument(worker, QStringLiteral("ALTURAS"), QStringLiteral("/f/h.pdf"));

    QList<WorkerDocument> documents = workers().getWorkerDocuments(worker);
    QStringList ids;
    for (const WorkerDocument &document : documents)
        ids.append(document.id);
    // Types sort as ALTURAS, CONDUCTOR, HOJA_VIDA. Within CONDUCTOR the later document precedes
    // the earlier one, so newer stands before licence.
    EXPECT_EQ(ids, (QStringList{other, newer, licence, cv}));
    const WorkerDocument &stored = documents[2];
    EXPECT_EQ(stored.userId, worker);
    EXPECT_EQ(stored.documentNumber, QStringLiteral("B1"));
    EXPECT_EQ(stored.notes, QStringLiteral("Categorías B1"));
    EXPECT_EQ(stored.filePath, QStringLiteral("/f/old.pdf"));
    EXPECT_TRUE(stored.issuer.isNull());
    EXPECT_EQ(stored.isActive, std::optional<qint64>(1));
    // Index 1 is the newer licence; its number was two spaces, which is stored as no number at
    // all.
    EXPECT_TRUE(documents[1].documentNumber.isNull());
    const QList<Row> audit = auditFor(licence);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].text(QStringLiteral("action")), QStringLiteral("UPLOAD"));
    EXPECT_EQ(audit[0].text(QStringLiteral("entity_type")), QStringLiteral("WORKER_DOCUMENT"));
    EXPECT_EQ(audit[0].text(QStringLiteral("description")),
              QStringLiteral("Agregó un documento CONDUCTOR al trabajador."));
    EXPECT_EQ(queueFor(licence), QStringList{QStringLiteral("WORKER_DOCUMENT CREATE")});

    // Withdrawing keeps the row and clears its active flag, which takes it out of the listing.
    // With newer gone, licence moves up from index 2 to index 1.
    workers().deleteWorkerDocument(newer);
    documents = workers().getWorkerDocuments(worker);
    EXPECT_EQ(documents.size(), 3);
    EXPECT_EQ(documents[1].id, licence);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT is_active FROM worker_documents WHERE id = ?"),
                           {newer}),
              QVariant(qint64(0)));
    EXPECT_EQ(auditFor(newer).last().text(QStringLiteral("description")),
              QStringLiteral("Retiró un documento de la ficha del trabajador."));
    // The queue entry says DELETE even though the row itself is still in the table.
    EXPECT_EQ(queueFor(newer).last(), QStringLiteral("WORKER_DOCUMENT DELETE"));

    // An id that names no document is refused, with no audit or queue row.
    const QString before = snapshot();
    EXPECT_EQ(ruleFailure([&] { workers().deleteWorkerDocument(QStringLiteral("nope")); }),
              QStringLiteral("El documento no existe."));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(WorkerStoreTest, ObservationsAreStoredListedAndAttended)
{
    const QString ana = makeWorker(branchId, roleId, QStringLiteral("1"), QStringLiteral("ana"));
    const QString bea = makeWorker(branchId, roleId, QStringLiteral("2"), QStringLiteral("bea"));
    // The report about the second worker is made between the two about the first, so that sorting
    // by state and sorting by time give different results further down.
    const QString first = workers().addWorkerObservation(ana, QStringLiteral("  mi eps cambió "));
    const QString second = workers().addWorkerObservation(bea, QStringLiteral("teléfono"));
    const QString third = workers().addWorkerObservation(ana, QStringLiteral("dirección"));
    // Belongs to the other branch and must not appear in this branch's list.
    workers().addWorkerObservation(makeWorker(otherBranchId, otherRoleId, "3"), "otra");

    const Row row =
        sql().queryOne(QStringLiteral("SELECT * FROM worker_observations WHERE id = ?"), {first});
    EXPECT_EQ(row.text(QStringLiteral("message")), QStringLiteral("mi eps cambió"));
    // The call names no branch; it is taken from the worker's own record.
    EXPECT_EQ(row.text(QStringLiteral("branch_id")), branchId);
    EXPECT_EQ(row.text(QStringLiteral("status")), QStringLiteral("PENDING"));
    // The audit row is filed under the worker, whereas the queue entry is filed under the
    // observation, so the two are looked up with different ids.
    const QList<Row> audit = auditFor(ana);
    EXPECT_EQ(audit.last().text(QStringLiteral("action")), QStringLiteral("OBSERVATION"));
    EXPECT_EQ(audit.last().text(QStringLiteral("description")),
              QStringLiteral("El trabajador reportó una observación sobre su información."));
    EXPECT_EQ(queueFor(first), QStringList{QStringLiteral("WORKER_OBSERVATION CREATE")});

    signInSuperAdmin();
    workers().attendWorkerObservation(second, QStringLiteral("  corregido  "));
    const Row attended =
        sql().queryOne(QStringLiteral("SELECT * FROM worker_observations WHERE id = ?"), {second});
    EXPECT_EQ(attended.text(QStringLiteral("status")), QStringLiteral("ATTENDED"));
    EXPECT_EQ(attended.text(QStringLiteral("response")), QStringLiteral("corregido"));
    // The answer is credited to whoever is signed in, here the super administrator.
    EXPECT_EQ(attended.text(QStringLiteral("attended_by")), QStringLiteral("local-super-admin"));
    EXPECT_EQ(auditFor(bea).last().text(QStringLiteral("description")),
              QStringLiteral("Atendió una observación del trabajador."));
    EXPECT_EQ(auditFor(bea).last().text(QStringLiteral("action")), QStringLiteral("ATTEND"));
    EXPECT_EQ(queueFor(second).last(), QStringLiteral("WORKER_OBSERVATION UPDATE"));

    auto ids = [](const QList<WorkerObservation> &list) {
        QStringList result;
        for (const WorkerObservation &observation : list)
            result.append(observation.id);
        return result;
    };
    // Pending observations come first, newest first among themselves. The attended one goes last
    // although it was made after the first. Passing false leaves attended ones out.
    EXPECT_EQ(ids(workers().getWorkerObservations(branchId)), (QStringList{third, first, second}));
    EXPECT_EQ(ids(workers().getWorkerObservations(branchId, false)), (QStringList{third, first}));
    const QList<WorkerObservation> all = workers().getWorkerObservations(branchId);
    EXPECT_EQ(all[0].workerName, QStringLiteral("ANA"));
    EXPECT_TRUE(all[0].isPending());
    EXPECT_FALSE(all[2].isPending());
    EXPECT_EQ(all[2].response, QStringLiteral("corregido"));

    // Attending again replaces the answer; a blank one is stored as none.
    workers().attendWorkerObservation(second, QStringLiteral("  "));
    EXPECT_TRUE(sql()
                    .queryOne(QStringLiteral("SELECT response FROM worker_observations "
                                             "WHERE id = ?"),
                              {second})
                    .isNull(QStringLiteral("response")));
    const QString before = snapshot();
    // As with retirement, an unknown id changes nothing and raises no error.
    workers().attendWorkerObservation(QStringLiteral("nope"), QStringLiteral("x"));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(WorkerStoreTest, ObservationRefusals)
{
    const QString worker = makeWorker(branchId, roleId, QStringLiteral("1"));
    const QString deleted = makeWorker(branchId, roleId, QStringLiteral("2"));
    sql().execute(QStringLiteral("UPDATE users SET deleted_at = 'x' WHERE id = ?"), {deleted});
    // This worker exists and is not deleted but has no branch, so an observation about him would
    // have no branch to be filed under.
    const QString homeless = makeWorker(branchId, roleId, QStringLiteral("3"));
    sql().execute(QStringLiteral("UPDATE users SET branch_id = NULL WHERE id = ?"), {homeless});
    const QString noBranch = QStringLiteral("El trabajador no tiene una sucursal activa.");
    const QString before = snapshot();
    // The worker is valid here, so the blank text alone causes the refusal, and it is reported as
    // a bad argument.
    EXPECT_EQ(argumentFailure([&] { workers().addWorkerObservation(worker, QStringLiteral(" ")); }),
              QStringLiteral("Escribe la observación."));
    // A deleted worker, one without a branch and an unknown id give the same message, so the
    // caller cannot tell them apart.
    for (const QString &id : {deleted, homeless, QStringLiteral("nope")}) {
        EXPECT_EQ(ruleFailure([&] { workers().addWorkerObservation(id, QStringLiteral("x")); }),
                  noBranch);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(WorkerStoreTest, PersonnelIsManagedOnlyByThoseWhoManageTheBranch)
{
    const QString worker = makeWorker(branchId, roleId, QStringLiteral("100"));
    const QString document =
        workers().addWorkerDocument(worker, QStringLiteral("HOJA_VIDA"), QStringLiteral("a.pdf"));
    // The document and the observation are made beforehand so that each actor below has existing
    // records to withdraw and to attend.
    const QString observation = workers().addWorkerObservation(worker, QStringLiteral("x"));
    // Administrators whose own branch is the other one: one also runs this
    // branch, the other ran it once.
    const QString linked = organization().createSectionAdminForBranches(
        NewSectionAdmin{{otherBranchId, branchId}, companyId, QStringLiteral("a"), "A1"});
    const QString unlinked = organization().createSectionAdminForBranches(
        NewSectionAdmin{{otherBranchId, branchId}, companyId, QStringLiteral("b"), "B1"});
    // Takes this branch away from the second administrator again; having run it in the past must
    // not be enough.
    organization().updateSectionAdminBranches({otherBranchId}, unlinked);

    // A null id stands for nobody being signed in.
    struct Actor
    {
        const char *what;
        QString id;
        QString role;
        QString branch;
        QString level;
        bool allowed;
    };
    // Neither level nor branch is enough alone: LEVEL_1 is refused from another branch, and
    // LEVEL_2A is refused inside this one. For a section administrator the link to the branch
    // decides, not the branch in his own row. Refused actors come first, while the worker is still
    // active and the document not yet withdrawn.
    const QList<Actor> actors = {
        {"nobody", {}, {}, {}, {}, false},
        {"worker of the branch", "w9", "WORKER", branchId, "LEVEL_2A", false},
        {"LEVEL_1 of another branch", "w8", "WORKER", otherBranchId, "LEVEL_1", false},
        {"administrator who no longer runs it",
         unlinked,
         "SECTION_ADMIN",
         otherBranchId,
         {},
         false},
        {"LEVEL_1 of the branch", "w7", "WORKER", branchId, "LEVEL_1", true},
        {"administrator linked to the branch", linked, "SECTION_ADMIN", otherBranchId, {}, true},
        {"general administrator of the branch", "g1", "ADMIN_GENERAL", branchId, {}, true},
    };
    const QString notAllowed =
        QStringLiteral("NO TIENES PERMISO PARA GESTIONAR EL PERSONAL DE ESTA SUCURSAL.");
    WorkerInput input;
    input.fullName = QStringLiteral("x");
    input.jobRoleId = roleId;
    // Permitted actors really create workers, so each actor needs a fresh number.
    int identity = 1000;
    for (const Actor &actor : actors) {
        SCOPED_TRACE(actor.what);
        if (actor.id.isNull())
            store().setCurrentUser(std::nullopt);
        else
            signInAs(actor.id, actor.role, actor.branch, actor.level);
        input.identityNumber = QString::number(identity++);
        // The calls are kept as functions and run later, under the user signed in above.
        // Retirement stands last, so for the first permitted actor the other writes meet a worker
        // who is still active.
        const std::vector<std::function<void()>> writes = {
            [&] { workers().createWorker(branchId, input); },
            [&] {
                // The prefix keeps this number apart from the one the full creation has just used:
                // 1000 there, q1000 here.
                workers().createQuickWorker(branchId,
                                            QuickWorkerInput{"y", "q" + input.identityNumber});
            },
            [&] {
                // The worker keeps his own number 100, so a refusal can only come from missing
                // rights, not from a clash.
                WorkerInput same = input;
                same.identityNumber = QStringLiteral("100");
                workers().updateWorker(worker, same);
            },
            [&] {
                workers().addWorkerDocument(worker, QStringLiteral("X"), QStringLiteral("b.pdf"));
            },
            [&] { workers().addWorkerObservation(worker, QStringLiteral("y")); },
            [&] { workers().attendWorkerObservation(observation, QStringLiteral("ok")); },
            [&] { workers().deleteWorkerDocument(document); },
            [&] { workers().retireWorker(worker, QString()); },
        };
        const QString before = snapshot();
        // Later permitted actors repeat the writes on a worker already retired and a document
        // already withdrawn, and these must still be accepted.
        for (const auto &write : writes)
            EXPECT_EQ(ruleFailure(write), actor.allowed ? QString() : notAllowed);
        if (!actor.allowed)
            EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(WorkerStoreTest, BranchAdministratorsActOnWorkersOnlyAndWorkersReportAboutThemselves)
{
    // Both administrators run the same branch, so the refusals below come from the target being an
    // administrator and not from the branch.
    const QString admin = organization().createSectionAdminForBranches(
        NewSectionAdmin{{branchId}, companyId, QStringLiteral("a"), QStringLiteral("A1")});
    const QString peer = organization().createSectionAdminForBranches(
        NewSectionAdmin{{branchId}, companyId, QStringLiteral("b"), QStringLiteral("B1")});
    const QString worker = makeWorker(branchId, roleId, QStringLiteral("100"));
    const QString other = makeWorker(branchId, roleId, QStringLiteral("101"));
    const QString notAllowed =
        QStringLiteral("NO TIENES PERMISO PARA GESTIONAR EL PERSONAL DE ESTA SUCURSAL.");

    signInAs(admin, QStringLiteral("SECTION_ADMIN"), branchId);
    WorkerInput input;
    input.fullName = QStringLiteral("b");
    // The other administrator's own number is used, which rules out a clash as the reason for the
    // refusal.
    input.identityNumber = QStringLiteral("B1");
    input.jobRoleId = roleId;
    const QString before = snapshot();
    EXPECT_EQ(ruleFailure([&] { workers().updateWorker(peer, input); }), notAllowed);
    EXPECT_EQ(ruleFailure([&] { workers().retireWorker(peer, QString()); }), notAllowed);
    EXPECT_EQ(snapshot(), before);

    // At this level the worker manages nobody. He may still report about himself, but not about a
    // colleague of the same branch.
    signInAs(worker, QStringLiteral("WORKER"), branchId, QStringLiteral("LEVEL_2AA"));
    const QString own = workers().addWorkerObservation(worker, QStringLiteral("mi eps"));
    EXPECT_EQ(auditFor(worker).last().text(QStringLiteral("action")),
              QStringLiteral("OBSERVATION"));
    EXPECT_FALSE(own.isEmpty());
    EXPECT_EQ(ruleFailure([&] { workers().addWorkerObservation(other, QStringLiteral("x")); }),
              notAllowed);
}

} // namespace

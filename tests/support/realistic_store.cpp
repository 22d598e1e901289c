/*
 * Fills a local store with one invented company and branch, its people, orders, crews, warehouse,
 * HSE records, chats and audit rows, with many texts near the lengths that strain a layout. The
 * words come from arithmetic on a seed number, so a rerun repeats them, while dates follow the
 * current day. seed() works in order of dependence: roles before workers, workers and orders
 * before crews, crews before the programme and the requests, and the id lists gathered on the way
 * feed the later sections. Store operations run as whichever user is current, so the user is
 * switched between sections; other rows are inserted directly with SQL. seedTemplate() seeds a
 * folder and closes it, and openCopy() opens a copy of its database file elsewhere.
 */
#include "support/realistic_store.h"

#include "data/announcements/announcement_store.h"
#include "data/auth_store.h"
#include "data/chat/chat_store.h"
#include "data/local_database.h"
#include "data/organization/job_structure_store.h"
#include "data/organization/organization_store.h"
#include "data/workforce/worker_store.h"
#include "data/workorders/daily_report_store.h"
#include "data/workorders/work_order_store.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <tuple>

namespace {

// The generators pick by index modulo the list's size, so adding, removing or moving a word
// changes nearly all generated texts. Some texts are pasted unescaped into JSON strings further
// down, so a word must not contain a quote or a backslash.
const QStringList kWords = {
    QStringLiteral("MANTENIMIENTO"), QStringLiteral("PREVENTIVO"),   QStringLiteral("CORRECTIVO"),
    QStringLiteral("SUBESTACIÓN"),   QStringLiteral("TRANSFORMADOR"), QStringLiteral("RED"),
    QStringLiteral("DISTRIBUCIÓN"),  QStringLiteral("CIRCUITO"),     QStringLiteral("POSTE"),
    QStringLiteral("CRUCETA"),       QStringLiteral("AISLADOR"),     QStringLiteral("SECCIONADOR"),
    QStringLiteral("REVISIÓN"),      QStringLiteral("TÉRMICA"),      QStringLiteral("CABLEADO"),
    QStringLiteral("ACOMETIDA"),     QStringLiteral("MEDIDOR"),      QStringLiteral("VEREDA"),
    QStringLiteral("KILÓMETRO"),     QStringLiteral("CAMIÓN"),       QStringLiteral("GRÚA"),
    QStringLiteral("CANASTA"),       QStringLiteral("ALTURAS"),      QStringLiteral("CONFINADO"),
    QStringLiteral("PODA"),          QStringLiteral("ÁRBOLES"),      QStringLiteral("SEÑALIZACIÓN"),
    QStringLiteral("VÍA"),           QStringLiteral("CLIENTE"),      QStringLiteral("ENTREGA"),
    QStringLiteral("DE"),            QStringLiteral("DEL"),          QStringLiteral("EN"),
    QStringLiteral("LA"),            QStringLiteral("Y"),            QStringLiteral("CON"),
    QStringLiteral("PARA"),          QStringLiteral("NORTE"),        QStringLiteral("ORIENTE"),
    QStringLiteral("ÑUSTA"),         QStringLiteral("FOTOGRÁFICA"),  QStringLiteral("EVIDENCIA"),
};

// The 8 given names and 12 surnames are combined by remainder, so the short names repeat after 72
// numbers: 1 and 73 give the same name. People are told apart by identity number, not by name.
const QStringList kGivenNames = {
    QStringLiteral("MARÍA FERNANDA"), QStringLiteral("JUAN SEBASTIÁN"), QStringLiteral("ANA LUCÍA"),
    QStringLiteral("JOSÉ ÁNGEL"),     QStringLiteral("LUZ ESTELLA"),    QStringLiteral("CARLOS ANDRÉS"),
    QStringLiteral("ÍÑIGO"),          QStringLiteral("SOFÍA VALENTINA"),
};
const QStringList kSurnames = {
    QStringLiteral("PÉREZ"),    QStringLiteral("GÓMEZ"),     QStringLiteral("RODRÍGUEZ"),
    QStringLiteral("MUÑOZ"),    QStringLiteral("CASTAÑEDA"), QStringLiteral("VALENCIA"),
    QStringLiteral("ZAPATA"),   QStringLiteral("OSPINA"),    QStringLiteral("BETANCOURT"),
    QStringLiteral("QUIÑONES"), QStringLiteral("ARBELÁEZ"),  QStringLiteral("MONTOYA"),
};

// A person's name: short for most, 80 to 100 characters for every fourth.
QString personName(int n)
{
    // For n = 1 this takes given name 1, surname 1 and, from 1 / 3 + 5, surname 5. Dividing by
    // three makes the second surname move more slowly than the first, which gives more
    // combinations.
    QString name = kGivenNames.at(n % kGivenNames.size()) + QLatin1Char(' ')
                   + kSurnames.at(n % kSurnames.size()) + QLatin1Char(' ')
                   + kSurnames.at((n / 3 + 5) % kSurnames.size());
    // The target length is 80 + n % 20, so n = 4 asks for 84 characters. Surnames are appended,
    // starting after the one at n, until the target is reached, and then the name is cut. The cut
    // may fall right after a space; trimming it leaves the name one character shorter.
    if (n % 4 == 0) {
        int k = n;
        while (name.size() < 80 + n % 20)
            name += QLatin1Char(' ') + kSurnames.at(++k % kSurnames.size());
        name = name.left(80 + n % 20).trimmed();
    }
    return name;
}

// One word of exactly `length` characters with no place to break it: a file
// name, a code or an address as people type them.
QString unbrokenWord(int length, int seed)
{
    // Words are joined with underscores and cut at the length, so the last one may be partial.
    // With seed 0, n starts at 5 and gives "red"; the next n is 5 * 31 + 17 = 172, which is 4
    // modulo 42, so the text goes on as "red_transformador".
    QString word;
    int n = seed * 11 + 5;
    while (word.size() < length) {
        if (!word.isEmpty())
            word += QLatin1Char('_');
        word += kWords.at(n % kWords.size()).toLower();
        // The modulus keeps n below 100003, so the next product stays near 3.1 million and cannot
        // overflow an int however long the word is.
        n = (n * 31 + 17) % 100003;
    }
    return word.left(length);
}

QString day(int offset)
{
    // Dates are relative to the day of seeding: day(-1) is yesterday and day(0) is today. A
    // template seeded on one day and opened on a later one therefore no longer has its programme
    // on the current date.
    return QDate::currentDate().addDays(offset).toString(Qt::ISODate);
}

void asSuperAdmin(LocalDatabase &db)
{
    // The user is built in memory and not looked up, so this works before any person has been
    // created. Only the id, role and name are filled in.
    AppUser user;
    user.id = QStringLiteral("local-super-admin");
    user.role = QStringLiteral("SUPER_ADMIN");
    user.fullName = QStringLiteral("SUPER ADMINISTRADOR");
    db.setCurrentUser(user);
}

void asUser(LocalDatabase &db, const QString &id)
{
    // When the lookup finds nobody, the current user stays as it was, and the operations that
    // follow run as the previous user without any error.
    if (std::optional<AppUser> user = db.auth().getActiveUserById(id))
        db.setCurrentUser(*user);
}

} // namespace

QString RealisticStore::text(int length, int seed)
{
    QString out;
    // The text depends only on length and seed, and two lengths with the same seed share their
    // beginning. With seed 1, n runs 10, 327, 10154, which modulo 42 is 10, 33 and 32, so the text
    // starts "AISLADOR LA EN".
    int n = seed * 7 + 3;
    while (out.size() < length) {
        if (!out.isEmpty())
            out += QLatin1Char(' ');
        out += kWords.at(n % kWords.size());
        n = n * 31 + 17;
        n %= 100003;
    }
    // Cutting gives exactly the asked length, though the last word may be partial. A space left at
    // the end becomes a full stop, because a trailing space would be lost wherever the text is
    // trimmed and the length would then be one short.
    out = out.left(length);
    if (out.endsWith(QLatin1Char(' ')))
        out[out.size() - 1] = QLatin1Char('.');
    return out;
}

QString RealisticStore::userOfLevel(const QString &level) const
{
    // The two lists run in parallel: position i of one belongs to position i of the other, and
    // seed() appends to both in the same step. An unknown level gives a null string, which a
    // caller could bind into SQL unnoticed, so the level names here and in seed() must agree.
    const qsizetype i = levels.indexOf(level);
    return i < 0 ? QString() : levelUserIds.at(i);
}

RealisticStore RealisticStore::seed(LocalDatabase &db, Options options)
{
    // Zero and negative scales count as 1. Most amounts grow in proportion to it; scale 1 makes 47
    // workers, 32 orders and 10 crews, the figures used in the examples below.
    const int scale = qMax(1, options.scale);
    RealisticStore s;
    Connection &c = db.db();
    const QString now = LocalDatabase::now();
    // The organisation, the roles, the workers and the orders are created through store operations
    // with this user as the current one. It stays in place until the announcements switch to the
    // section administrator.
    asSuperAdmin(db);

    // --- Organisation, roles and people ---
    s.companyId = db.organization().createCompany(CompanyInput{
        text(92, 1), QStringLiteral("900123456-7"), QStringLiteral("ARL SURA"),
        QStringLiteral("CALLE 10 # 20-30 BODEGA 4 PARQUE INDUSTRIAL"), QStringLiteral("3001234567"),
        QStringLiteral("coordinacion.operaciones.mantenimiento.redes@empresa-de-energia.com.co")});
    s.branchId = db.organization().createBranch(
        BranchInput{s.companyId, QStringLiteral("SECCIONAL ") + text(70, 2), QStringLiteral("CALI")});
    // personName(0) is also written as the author and approver of the programmes and as the actor
    // of the audit rows, next to this user's id. Changing the name here means changing it there
    // too.
    s.sectionAdminId = db.organization().createSectionAdminForBranches(
        NewSectionAdmin{{s.branchId}, s.companyId, personName(0), QStringLiteral("1000000"),
                        QString(), QString()});

    const QString category =
        db.jobStructure().createJobCategory(s.branchId, QStringLiteral("OPERATIVO DE CAMPO"));
    const QList<std::pair<QString, QString>> roleNames = {
        {QStringLiteral("LEVEL_1"),
         QStringLiteral("COORDINADOR DE MANTENIMIENTO DE REDES DE DISTRIBUCIÓN ELÉCTRICA Y SUBESTACIONES")},
        {QStringLiteral("LEVEL_1A"), QStringLiteral("COORDINADORA DE LOGÍSTICA, ALMACÉN Y FLOTA")},
        {QStringLiteral("LEVEL_1AA"), QStringLiteral("ALMACENISTA")},
        {QStringLiteral("LEVEL_1B"), QStringLiteral("COORDINADOR HSE")},
        {QStringLiteral("LEVEL_1BB"), QStringLiteral("TÉCNICO HSE DE CAMPO")},
        {QStringLiteral("LEVEL_2A"),
         QStringLiteral("JEFE DE CUADRILLA DE MANTENIMIENTO PREVENTIVO Y CORRECTIVO EN LÍNEAS ENERGIZADAS")},
        {QStringLiteral("LEVEL_2AA"), QStringLiteral("LINIERO")},
    };
    // Maps each access level to the id of its role. The workers take their role from it, and so do
    // the crew type's slots, so a level missing from the list above would give them an empty role
    // id.
    QHash<QString, QString> roleOf;
    for (const auto &[level, name] : roleNames) {
        JobRoleInput input;
        input.categoryId = category;
        input.areaCode = QStringLiteral("MANTENIMIENTO");
        input.name = name;
        input.colorHex = QStringLiteral("#1F6FB2");
        input.helmetFillHex = QStringLiteral("#FFFFFF");
        input.accessLevel = level;
        roleOf.insert(level, db.jobStructure().createJobRole(s.branchId, input));
    }

    // The section administrator has 1000000, so the workers start one above it. The number goes up
    // with each call of worker(), which keeps the identities distinct even where names repeat.
    int identity = 1000001;
    // Creates one person through the worker store, notes the id in workerIds and returns it. n
    // varies the person: one in four gets a long e-mail address, odd numbers are "F" and even ones
    // "M". The emergency contact takes its name from n + 40.
    auto worker = [&](const QString &level, int n) {
        WorkerInput input;
        input.fullName = personName(n);
        input.identityNumber = QString::number(identity++);
        input.jobRoleId = roleOf.value(level);
        input.email = n % 4 == 1
                          ? QStringLiteral("coordinacion.mantenimiento.redes.persona%1@empresa-de-energia.com.co").arg(n)
                          : QStringLiteral("persona%1@empresa.co").arg(n);
        // Adding n to a seven-digit base keeps the number at ten digits: n = 1 gives 3101000001.
        input.phone = QStringLiteral("310%1").arg(1000000 + n);
        input.address = QStringLiteral("CARRERA %1 # %2-%3 ").arg(n).arg(n + 4).arg(n + 11) + text(40, n);
        input.sex = n % 2 ? QStringLiteral("F") : QStringLiteral("M");
        input.bloodType = QStringLiteral("O+");
        input.eps = QStringLiteral("EPS SURA");
        input.emergencyName = personName(n + 40);
        input.emergencyPhone = QStringLiteral("320%1").arg(2000000 + n);
        const QString id = db.workers().createWorker(s.branchId, input);
        s.workerIds.append(id);
        return id;
    };
    // Numbering starts at 1 because 0 names the section administrator. The seven level users take
    // 1 to 7, in the order of roleNames, and the field people continue from 8.
    int person = 1;
    for (const auto &[level, name] : roleNames) {
        s.levels.append(level);
        s.levelUserIds.append(worker(level, person++));
    }
    const int fieldPeople = 40 * scale;
    QStringList leaders, members;
    // One in four leads, so 40 people split into 10 leaders and 30 members. The crews below need
    // three members for each leader, and this ratio supplies them.
    for (int i = 0; i < fieldPeople; ++i) {
        const bool leads = i % 4 == 0;
        (leads ? leaders : members).append(worker(leads ? QStringLiteral("LEVEL_2A") : QStringLiteral("LEVEL_2AA"), person++));
    }
    // There is no WHERE, so this covers the section administrator and the workers made so far. It
    // has to stay after the last worker() call, or later people would keep whatever value they
    // were created with.
    c.exec(QStringLiteral("UPDATE users SET must_change_password = 0"));

    // --- Work orders ---
    const int orderCount = 32 * scale;
    // Titles run from 80 to 100 characters, as i % 21 goes from 0 to 20. One order in five has a
    // 60-character unbreakable word in the middle of its description, 300 + 1 + 60 + 1 + 239 = 601
    // characters in all. The dates run from yesterday to six days ahead, so today lies inside each
    // order's period.
    for (int i = 0; i < orderCount; ++i) {
        s.workOrderIds.append(db.workOrders().createWorkOrder(
            s.branchId, QString::number(400100000 + i),
            i % 3 ? QStringLiteral("PREVENTIVE") : QStringLiteral("CORRECTIVE"), text(80 + i % 21, 10 + i),
            i % 5 == 0 ? text(300, 30 + i) + QLatin1Char(' ') + unbrokenWord(60, 100 + i).toUpper()
                             + QLatin1Char(' ') + text(239, 60 + i)
                       : text(600, 30 + i),
            text(90, 50 + i), QString(), day(-1), day(6), QStringLiteral("07:00"),
            QStringLiteral("17:00")));
    }

    // --- Crews with vehicles, holding orders ---
    const QString crewType = LocalDatabase::newId();
    c.execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, created_by, "
                             "updated_at, updated_by) VALUES (?, ?, ?, ?, 'seed', ?, 'seed')"),
              {crewType, s.branchId, QStringLiteral("CUADRILLA DE LÍNEA ENERGIZADA CON CANASTA"), now, now});
    // One leader and three workers, the same make-up that the crew loop below gives each crew.
    // Change the quantity and that loop together.
    c.execute(QStringLiteral("INSERT INTO crew_type_slots (id, crew_type_id, kind, job_role_id, quantity, "
                             "created_at) VALUES (?, ?, 'LEADER', ?, 1, ?), (?, ?, 'WORKER', ?, 3, ?)"),
              {LocalDatabase::newId(), crewType, roleOf.value(QStringLiteral("LEVEL_2A")), now,
               LocalDatabase::newId(), crewType, roleOf.value(QStringLiteral("LEVEL_2AA")), now});
    // The level users of the leader and the field worker lead and join the first crew.
    leaders.prepend(s.userOfLevel(QStringLiteral("LEVEL_2A")));
    // Putting these two first is what places them in crew 0: it takes leader 0 and members 0 to 2.
    // Later sections rely on it when they use the level users as people who hold orders and
    // requests.
    members.prepend(s.userOfLevel(QStringLiteral("LEVEL_2AA")));
    // The scarcer side decides. With the two added there are 11 leaders and 31 members, so min(11,
    // 31 / 3) = 10 crews. One leader and one member are left without a crew, and that last member
    // becomes the route walker.
    const int crewCount = qMin<int>(leaders.size(), members.size() / 3);
    for (int k = 0; k < crewCount; ++k) {
        const QString crew = LocalDatabase::newId();
        const QString vehicle = LocalDatabase::newId();
        c.execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                                 "status, created_at, created_by, updated_at, updated_by) VALUES "
                                 "(?, ?, 'VEHICLE', ?, ?, 'AVAILABLE', ?, 'seed', ?, 'seed')"),
                  {vehicle, s.branchId, QStringLiteral("CAMIONETA DOBLE CABINA 4X4 CON CANASTA ") + text(30, k),
                   QStringLiteral("KLM%1").arg(100 + k), now, now});
        const QString leader = leaders.at(k);
        const QString leaderName =
            c.scalar(QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {leader}).toString();
        // The crew carries its leader's name in capitals, and the leader is also the driver. The
        // vehicle is inserted first because the crew row refers to it.
        c.execute(QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, vehicle_item_id, "
                                 "driver_user_id, created_at, created_by, updated_at, updated_by) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, 'seed', ?, 'seed')"),
                  {crew, s.branchId, crewType, leaderName.toUpper(), vehicle, leader, now, now});
        // The leader must stay at position 0: both membership loops below take m == 0 to mean the
        // leader. Crew k then takes members 3k to 3k + 2, so no member is in two crews.
        QStringList crewPeople = {leader};
        for (int m = 0; m < 3; ++m)
            crewPeople.append(members.at(k * 3 + m));
        // The slot's role is read from the person's own user row, so it matches the job the worker
        // was created with.
        for (int m = 0; m < crewPeople.size(); ++m)
            c.execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                                     "slot_job_role_id, effective_from, changed_by, created_at) VALUES "
                                     "(?, ?, ?, ?, (SELECT job_role_id FROM users WHERE id = ?), ?, 'seed', ?)"),
                      {LocalDatabase::newId(), crew, crewPeople.at(m),
                       m == 0 ? QStringLiteral("LEADER") : QStringLiteral("WORKER"), crewPeople.at(m), now,
                       now});
        s.crewIds.append(crew);

        // Orders k and k + crewCount go to the crew.
        for (int o = k; o < s.workOrderIds.size(); o += crewCount) {
            // Stepping by crewCount gives each order exactly one crew. With 32 orders and 10
            // crews, crew 0 holds orders 0, 10, 20 and 30, while crew 2 holds 2, 12 and 22.
            const QString order = s.workOrderIds.at(o);
            static const QStringList statuses = {QStringLiteral("IN_PROGRESS"), QStringLiteral("PROGRAMMED"),
                                                 QStringLiteral("ASSIGNED"), QStringLiteral("PAUSED")};
            // The status follows the order's index, not the crew, so one crew can hold orders in
            // different states: for crew 0, orders 0 and 20 are IN_PROGRESS and orders 10 and 30
            // are ASSIGNED.
            c.execute(QStringLiteral("UPDATE work_orders SET crew_id = ?, leader_user_id = ?, status = ? "
                                     "WHERE id = ?"),
                      {crew, leader, statuses.at(o % statuses.size()), order});
            for (int m = 0; m < crewPeople.size(); ++m)
                c.execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                         "is_leader, assigned_at, assigned_by) VALUES (?, ?, ?, ?, ?, 'seed')"),
                          {LocalDatabase::newId(), order, crewPeople.at(m), m == 0 ? 1 : 0, now});
        }
    }

    // --- Today's and tomorrow's published programme: one group per order ---
    for (int offset : {0, 1}) {
        // The programme row comes first, as its entries carry its id. The section administrator is
        // both author and approver, and all timestamps are the same moment.
        const QString program = LocalDatabase::newId();
        c.execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, "
                                 "created_by, created_by_name, created_at, submitted_at, approved_by, "
                                 "approved_by_name, approved_at) VALUES (?, ?, ?, 'PUBLISHED', ?, ?, ?, ?, "
                                 "?, ?, ?)"),
                  {program, s.branchId, day(offset), s.sectionAdminId, personName(0), now, now,
                   s.sectionAdminId, personName(0), now});
        // One entry is written per order and member, so 32 orders of four people make 128 entries
        // a day, and a person appears once for each order of the crew. The inner join on crews
        // would leave out an order without a crew, which is why the crews are seeded first.
        for (const Row &row : c.query(QStringLiteral(
                 "SELECT m.work_order_id, m.user_id, c.name AS crew_name, c.vehicle_item_id, "
                 "c.driver_user_id FROM work_order_members m JOIN work_orders w ON w.id = m.work_order_id "
                 "JOIN crews c ON c.id = w.crew_id WHERE w.branch_id = ?"), {s.branchId}))
            c.execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, work_order_id, "
                                     "user_id, crew_type, crew_name, vehicle_item_id, vehicle_driver_user_id, "
                                     "created_at) VALUES (?, ?, ?, ?, 'PRIMARY', ?, ?, ?, ?)"),
                      {LocalDatabase::newId(), program, row.value(QStringLiteral("work_order_id")),
                       row.value(QStringLiteral("user_id")), row.value(QStringLiteral("crew_name")),
                       row.value(QStringLiteral("vehicle_item_id")),
                       row.value(QStringLiteral("driver_user_id")), now});
    }

    // --- Evidence with long notes ---
    for (int o = 0; o < s.workOrderIds.size(); ++o) {
        // Each order gets one row per phase, all dated today. The seed o * 3 + e differs for each
        // pair of order and phase, so the notes differ as well. Only a path is stored; no picture
        // is written to disk here.
        for (int e = 0; e < 3; ++e) {
            static const QStringList phases = {QStringLiteral("BEFORE"), QStringLiteral("DURING"),
                                               QStringLiteral("AFTER")};
            c.execute(QStringLiteral("INSERT INTO work_order_evidence (id, work_order_id, day_date, phase, "
                                     "file_path, notes, created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                      {LocalDatabase::newId(), s.workOrderIds.at(o), day(0), phases.at(e),
                       QStringLiteral("evidencias/%1_%2_%3.jpg").arg(unbrokenWord(60, o * 3 + e)).arg(o).arg(e),
                       o % 4 == 0 ? text(200, 200 + o * 3 + e) + QLatin1Char(' ') + unbrokenWord(60, 50 + o)
                                      + QLatin1Char(' ') + text(339, 300 + o * 3 + e)
                                  : text(600, 200 + o * 3 + e),
                       now, leaders.value(0), now, leaders.value(0)});
        }
    }

    // --- Warehouse: catalogue and requests ---
    QStringList supplies;
    // The type follows i % 3, so 32 items give 11 supplies, 11 tools and 10 equipment items. The
    // code is the type's first letter and a four-digit number: i = 2 is E0003.
    for (int i = 0; i < 32 * scale; ++i) {
        static const QStringList types = {QStringLiteral("SUPPLY"), QStringLiteral("TOOL"),
                                          QStringLiteral("EQUIPMENT")};
        const QString id = LocalDatabase::newId();
        const QString type = types.at(i % types.size());
        c.execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                                 "quantity, unit, status, notes, created_at, created_by, updated_at, "
                                 "updated_by) VALUES (?, ?, ?, ?, ?, ?, 'UND', 'AVAILABLE', ?, ?, 'seed', ?, "
                                 "'seed')"),
                  {id, s.branchId, type, text(80 + i % 21, 300 + i),
                   QStringLiteral("%1%2").arg(type.left(1)).arg(i + 1, 4, 10, QLatin1Char('0')), 10 + i,
                   text(200, 400 + i), now, now});
        // Only supplies are collected, since the request lines below choose from this list.
        if (type == QLatin1String("SUPPLY"))
            supplies.append(id);
    }
    // Request r belongs to order r, as there are as many of one as of the other. Order r is held
    // by crew r % crewCount, so the requester chosen by that index is the leader of the crew that
    // holds the order.
    for (int r = 0; r < 32 * scale; ++r) {
        static const QStringList statuses = {QStringLiteral("IN_REVIEW"), QStringLiteral("DRAFT"),
                                             QStringLiteral("PARTIAL"), QStringLiteral("COMPLETED")};
        const QString id = LocalDatabase::newId();
        c.execute(QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, requested_by, "
                                 "status, notes, created_at, created_by, updated_at, updated_by) VALUES "
                                 "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {id, s.branchId, s.workOrderIds.at(r % s.workOrderIds.size()), leaders.value(r % crewCount),
                   statuses.at(r % statuses.size()), text(600, 500 + r), now, leaders.value(r % crewCount), now,
                   leaders.value(r % crewCount)});
        for (int l = 0; l < 3; ++l) {
            // The three lines use neighbouring supplies and wrap at the end: with 11 supplies,
            // request 10 takes numbers 10, 0 and 1. The lines of one request are therefore
            // distinct as long as there are at least three supplies.
            const QString item = supplies.at((r + l) % supplies.size());
            // The type and name are copied from the catalogue row by the SELECT, so a line agrees
            // with its item. If the id matched nothing, no line would be inserted and no error
            // raised.
            c.execute(QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, item_type, item_name, "
                                     "quantity, notes, catalog_item_id) SELECT ?, ?, type, name, ?, ?, id "
                                     "FROM warehouse_catalog_items WHERE id = ?"),
                      {LocalDatabase::newId(), id, 2 + l, text(120, 600 + r + l), item});
        }
    }

    // --- HSE records ---
    const QStringList recordTypes = {
        QStringLiteral("WORK_ORDER_HSE"), QStringLiteral("INFORMATION_REQUEST"), QStringLiteral("FORMAT"),
        QStringLiteral("TALK"), QStringLiteral("TRAINING"), QStringLiteral("EQUIPMENT_REPORT"),
        QStringLiteral("DOCUMENT_RETURN"), QStringLiteral("EXAM")};
    // 32 records over eight types make four of each. The scheduled days run from today to four
    // days ahead. The content is JSON put together by text replacement, without escaping.
    for (int i = 0; i < 32 * scale; ++i) {
        const QString id = LocalDatabase::newId();
        c.execute(QStringLiteral("INSERT INTO hse_records (id, branch_id, work_order_id, record_type, title, "
                                 "content_json, status, scheduled_at, created_at, created_by, updated_at, "
                                 "updated_by) VALUES (?, ?, ?, ?, ?, ?, 'PUBLISHED', ?, ?, ?, ?, ?)"),
                  {id, s.branchId, s.workOrderIds.at(i % s.workOrderIds.size()),
                   recordTypes.at(i % recordTypes.size()), text(80 + i % 21, 700 + i),
                   QStringLiteral("{\"descripcion\":\"%1\"}").arg(text(600, 800 + i)), day(i % 5), now,
                   s.userOfLevel(QStringLiteral("LEVEL_1B")), now, s.userOfLevel(QStringLiteral("LEVEL_1B"))});
        // Each record is assigned to the HSE technician, the field worker and the leader among the
        // level users, so these three see all of the records.
        for (const QString &level : {QStringLiteral("LEVEL_1BB"), QStringLiteral("LEVEL_2AA"), QStringLiteral("LEVEL_2A")})
            c.execute(QStringLiteral("INSERT INTO hse_record_assignments (id, record_id, user_id, assigned_at) "
                                     "VALUES (?, ?, ?, ?)"),
                      {LocalDatabase::newId(), id, s.userOfLevel(level), now});
    }
    // Pre-operationals of the crews' vehicles today.
    for (int k = 0; k < crewCount; ++k) {
        // The join needs a vehicle and an order for the crew. LIMIT 1 without an ORDER BY leaves
        // it to the database which of the crew's orders is used, so a test should not count on a
        // particular one.
        const Row crew = c.query(QStringLiteral("SELECT c.vehicle_item_id, c.driver_user_id, i.code, w.id AS order_id "
                                                "FROM crews c JOIN warehouse_catalog_items i ON i.id = c.vehicle_item_id "
                                                "JOIN work_orders w ON w.crew_id = c.id WHERE c.id = ? LIMIT 1"),
                                 {s.crewIds.at(k)})
                             .value(0);
        // value(0) of an empty result is an empty row, which means the crew has no order or no
        // vehicle, and it is passed over.
        if (crew.isEmpty())
            continue;
        // One crew in three reports issues: k = 0, 3, 6 and 9 among ten crews. The label shown for
        // the vehicle is its catalogue code.
        c.execute(QStringLiteral("INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, driver_id, "
                                 "day_date, vehicle_label, checks_json, odometer, notes, result, created_at) "
                                 "VALUES (?, ?, ?, ?, ?, ?, '{}', 12345, ?, ?, ?)"),
                  {LocalDatabase::newId(), crew.value(QStringLiteral("order_id")),
                   crew.value(QStringLiteral("vehicle_item_id")), crew.value(QStringLiteral("driver_user_id")),
                   day(0), crew.value(QStringLiteral("code")), text(600, 900 + k),
                   k % 3 ? QStringLiteral("OK") : QStringLiteral("WITH_ISSUES"), now});
    }

    // --- Announcements, published by the section administrator ---
    asUser(db, s.sectionAdminId);
    // The call names no author, so the current user has to be set before this loop.
    for (int i = 0; i < 9 * scale; ++i)
        db.announcements().createAnnouncement(s.branchId, text(80 + i % 21, 1000 + i), text(600, 1100 + i),
                                              QStringLiteral("BRANCH"), QString());

    // --- Chat: private threads and work-order threads with long messages ---
    s.longMessage = text(600, 1200);
    // This person takes part in all private threads below, so signing in as the LEVEL_2AA user
    // shows the fullest chat list.
    const QString field = s.userOfLevel(QStringLiteral("LEVEL_2AA"));
    QStringList partners = {s.sectionAdminId, s.userOfLevel(QStringLiteral("LEVEL_2A")),
                            s.userOfLevel(QStringLiteral("LEVEL_1")), s.userOfLevel(QStringLiteral("LEVEL_1A")),
                            s.userOfLevel(QStringLiteral("LEVEL_1B")), s.userOfLevel(QStringLiteral("LEVEL_1BB"))};
    // Scale 1 adds nobody and scale 2 adds members 3, 4 and 5. Starting at 3 skips the first crew,
    // whose member 0 is the field worker himself and would otherwise be paired with himself.
    for (int i = 0; i < 3 * (scale - 1); ++i)
        partners.append(members.value(3 + i));
    const int messages = 12 * scale;
    for (const QString &other : std::as_const(partners)) {
        asUser(db, field);
        const QString thread = db.chat().ensurePrivateThread(field, other);
        s.threadIds.append(thread);
        for (int m = 0; m < messages; ++m) {
            // sendChatMessage takes no sender, so the user is switched before each message. Even
            // messages come from the field worker and odd ones from the partner, which gives both
            // sides of the conversation.
            asUser(db, m % 2 ? other : field);
            // Messages 0, 3, 6 and 9 of twelve are the 600-character one; the others grow with m,
            // from 49 characters at m = 1 to 139 at m = 11.
            db.chat().sendChatMessage(thread, m % 3 == 0 ? s.longMessage : text(40 + m * 9, 1300 + m));
        }
    }
    // A document with a long name, not yet on this device.
    c.execute(QStringLiteral("UPDATE chat_messages SET attachment_path = 'sync-file://chat/acta.pdf', "
                             "attachment_type = 'DOCUMENT', attachment_name = ?, attachment_size = 123456 "
                             "WHERE id = (SELECT id FROM chat_messages WHERE thread_id = ? ORDER BY created_at "
                             "DESC LIMIT 1)"),
              {QStringLiteral("ACTA DE ENTREGA ") + text(84, 1250) + QStringLiteral(".PDF"), s.threadIds.value(0)});
    asUser(db, s.sectionAdminId);
    // The section administrator sends everything in these threads, as the user is not switched
    // inside the loop. Their ids follow those of the private threads in threadIds, so position 0
    // is still the thread with the section administrator.
    for (int o = 0; o < qMin<int>(3, s.workOrderIds.size()); ++o) {
        const QString thread = db.chat().ensureWorkOrderThread(s.workOrderIds.at(o));
        s.threadIds.append(thread);
        for (int m = 0; m < messages; ++m)
            db.chat().sendChatMessage(thread, m % 2 ? s.longMessage : text(60 + m * 7, 1400 + m));
    }

    // --- Audit rows with long descriptions besides those the operations wrote ---
    for (int i = 0; i < 30 * scale; ++i)
        c.execute(QStringLiteral("INSERT INTO audit_logs (id, actor_user_id, actor_name, action, entity_type, "
                                 "entity_id, description, previous_value, new_value, created_at) VALUES "
                                 "(?, ?, ?, 'UPDATE', 'work_orders', ?, ?, ?, ?, ?)"),
                  {LocalDatabase::newId(), s.sectionAdminId, personName(0), s.workOrderIds.at(i % s.workOrderIds.size()),
                   text(600, 1500 + i), text(200, 1600 + i), text(200, 1700 + i), LocalDatabase::now()});

    // --- Rows for every other list a page shows ---
    const QString leader = s.userOfLevel(QStringLiteral("LEVEL_2A"));
    const QString firstOrder = s.workOrderIds.value(0);
    for (int o = 0; o < qMin<int>(8, s.workOrderIds.size()); ++o) {
        // Four items of 25 percent add up to the full weight. Their completion is 0, 20, 40 and 60
        // percent, so each of these orders stands at 30 percent by weight.
        for (int k = 0; k < 4; ++k)
            c.execute(QStringLiteral("INSERT INTO work_order_scope_items (id, work_order_id, description, "
                                     "weight_percent, completion_percent, sort_order, created_at, created_by, "
                                     "updated_at, updated_by) VALUES (?, ?, ?, 25, ?, ?, ?, 'seed', ?, 'seed')"),
                      {LocalDatabase::newId(), s.workOrderIds.at(o), text(90, 1800 + o * 4 + k), 20 * k, k, now,
                       now});
        // Both deliverables are dated today and left as drafts in the leader's name, also on
        // orders that other crews hold.
        for (const QString &type : {QStringLiteral("ATS"), QStringLiteral("PERMISO")})
            c.execute(QStringLiteral("INSERT INTO work_order_deliverables (id, work_order_id, day_date, type, "
                                     "title, notes, status, created_at, created_by, updated_at) VALUES "
                                     "(?, ?, ?, ?, ?, ?, 'DRAFT', ?, ?, ?)"),
                      {LocalDatabase::newId(), s.workOrderIds.at(o), day(0), type,
                       type == QLatin1String("ATS") ? QStringLiteral("ATS") : QStringLiteral("PERMISO DE TRABAJO"),
                       text(200, 1850 + o), now, leader, now});
    }
    // A route walkers' group with routes, led by a field person outside the crews.
    const QString walker = members.value(members.size() - 1);
    // The walker taken just above is the last member. Ten crews use members 0 to 29 of 31, so
    // position 30 is the one person they leave over; another crew size or ratio of leaders would
    // break this.
    const QString group = LocalDatabase::newId();
    c.execute(QStringLiteral("INSERT INTO personnel_activity_groups (id, branch_id, activity_type, name, "
                             "work_order_id, created_at, created_by, updated_at, updated_by) VALUES "
                             "(?, ?, 'RECORREDOR', ?, NULL, ?, 'seed', ?, 'seed')"),
              {group, s.branchId, QStringLiteral("RECORREDORES ") + text(70, 1900), now, now});
    c.execute(QStringLiteral("INSERT INTO personnel_activity_members (id, group_id, user_id, assigned_at, "
                             "assigned_by) VALUES (?, ?, ?, ?, 'seed')"),
              {LocalDatabase::newId(), group, walker, now});
    s.walkerId = walker;
    s.walkerGroupId = group;
    // An inspector and a client-support group on orders, one person each.
    for (const auto &[type, person, order] :
         {std::tuple{QStringLiteral("INSPECTOR"), members.value(members.size() - 4), s.workOrderIds.value(1)},
          std::tuple{QStringLiteral("APOYO_CLIENTE"), members.value(members.size() - 5), s.workOrderIds.value(2)}}) {
        // Unlike the walker, these two people also belong to crews: positions 27 and 26 of 31 are
        // in the last crew and the one before it. Each group is tied to an order, where the
        // walkers' group has none.
        const QString other = LocalDatabase::newId();
        c.execute(QStringLiteral("INSERT INTO personnel_activity_groups (id, branch_id, activity_type, name, "
                                 "work_order_id, created_at, created_by, updated_at, updated_by) VALUES "
                                 "(?, ?, ?, ?, ?, ?, 'seed', ?, 'seed')"),
                  {other, s.branchId, type, type + QLatin1Char(' ') + text(60, 1905), order, now, now});
        c.execute(QStringLiteral("INSERT INTO personnel_activity_members (id, group_id, user_id, assigned_at, "
                                 "assigned_by) VALUES (?, ?, ?, ?, 'seed')"),
                  {LocalDatabase::newId(), other, person, now});
    }
    // The routes use orders 0 to 3, and at() needs them to exist; the smallest scale already makes
    // 32. All four are assigned to the walkers' group, so its row must be there first.
    for (int r = 0; r < 4; ++r) {
        const QString route = LocalDatabase::newId();
        c.execute(QStringLiteral("INSERT INTO inspection_routes (id, branch_id, work_order_id, gas_pipeline, "
                                 "frequency, created_at, created_by, updated_at, updated_by) VALUES "
                                 "(?, ?, ?, ?, 'WEEKLY', ?, 'seed', ?, 'seed')"),
                  {route, s.branchId, s.workOrderIds.at(r), QStringLiteral("GASODUCTO ") + text(80, 1910 + r), now,
                   now});
        c.execute(QStringLiteral("INSERT INTO inspection_route_assignments (id, route_id, personnel_group_id, "
                                 "assigned_at, assigned_by, updated_at, updated_by) VALUES "
                                 "(?, ?, ?, ?, 'seed', ?, 'seed')"),
                  {LocalDatabase::newId(), route, group, now, now});
    }
    // Equipment types and a receipt waiting for the leader.
    for (int t = 0; t < 4; ++t)
        c.execute(QStringLiteral("INSERT INTO warehouse_equipment_types (id, branch_id, name, created_at, "
                                 "created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, 'seed', ?, 'seed')"),
                  {LocalDatabase::newId(), s.branchId, text(60 + t * 10, 1950 + t), now, now});
    // The requests were all written with the same created_at, so in practice the item id decides
    // which line comes first. The leader has requests because he leads crew 0.
    const Row requestItem = c.queryOne(QStringLiteral(
        "SELECT i.id, i.request_id FROM warehouse_request_items i JOIN warehouse_requests r ON r.id = i.request_id "
        "WHERE r.requested_by = ? ORDER BY r.created_at, i.id LIMIT 1"), {leader});
    const QVariant equipment = c.scalar(QStringLiteral(
        "SELECT id FROM warehouse_catalog_items WHERE type = 'EQUIPMENT' ORDER BY code LIMIT 1"));
    // The receipt refers to both rows, so it is left out when either was not found. The checklist
    // is a JSON array of two texts of 90 characters.
    if (!requestItem.isEmpty() && equipment.isValid())
        c.execute(QStringLiteral("INSERT INTO warehouse_equipment_receipts (id, request_id, request_item_id, "
                                 "equipment_id, receiver_id, status, checklist_json, assigned_at, assigned_by, "
                                 "updated_at) VALUES (?, ?, ?, ?, ?, 'PENDING', ?, ?, 'seed', ?)"),
                  {LocalDatabase::newId(), requestItem.value(QStringLiteral("request_id")),
                   requestItem.value(QStringLiteral("id")), equipment, leader,
                   QStringLiteral("[\"%1\", \"%2\"]").arg(text(90, 1960), text(90, 1961)), now, now});
    // Today's programme: an absence and an extraordinary group.
    const QString today = c.scalar(QStringLiteral("SELECT id FROM daily_programs WHERE program_date = ?"),
                                   {day(0)})
                              .toString();
    // The absent person is the last but one member, who belongs to the last crew and so also has
    // entries in today's programme. The row below gives the group a leader, but no vehicle, driver
    // or further members, on the last order.
    if (!today.isEmpty()) {
        c.execute(QStringLiteral("INSERT INTO daily_program_absences (id, program_id, user_id, reason, notes, "
                                 "created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, 'seed')"),
                  {LocalDatabase::newId(), today, members.value(members.size() - 2), text(60, 1970),
                   text(200, 1971), now});
        c.execute(QStringLiteral("INSERT INTO extraordinary_program_groups (id, program_id, work_order_id, "
                                 "name, reason, start_time, end_time, vehicle_item_id, leader_user_id, "
                                 "driver_user_id, member_user_ids_json, notes, status, created_at, created_by, "
                                 "updated_at) VALUES (?, ?, ?, ?, ?, '07:00', '17:00', NULL, ?, NULL, '[]', ?, "
                                 "'ACTIVE', ?, 'seed', ?)"),
                  {LocalDatabase::newId(), today, s.workOrderIds.value(s.workOrderIds.size() - 1),
                   QStringLiteral("GRUPO EXTRAORDINARIO ") + text(60, 1980), text(120, 1981),
                   members.value(members.size() - 3), text(200, 1982), now, now});
    }
    // A daily report of the first order, prepared by its leader.
    asUser(db, leader);
    QList<DailyReportPerson> people;
    // Order 0 belongs to crew 0, so this yields the current user and three workers. Sorting by
    // is_leader in descending order puts the leader first in the report.
    for (const Row &member : c.query(QStringLiteral("SELECT u.id, u.full_name, u.identity_number, m.is_leader "
                                                    "FROM work_order_members m JOIN users u ON u.id = m.user_id "
                                                    "WHERE m.work_order_id = ? ORDER BY m.is_leader DESC"),
                                     {firstOrder})) {
        DailyReportPerson person;
        person.userId = member.text(QStringLiteral("id"));
        person.name = member.text(QStringLiteral("full_name"));
        person.identity = member.text(QStringLiteral("identity_number"));
        person.role = QStringLiteral("LINIERO");
        person.start = QStringLiteral("07:00");
        person.end = QStringLiteral("17:00");
        // From 07:00 to 17:00 less 60 minutes makes nine hours for each person.
        person.breakMinutes = 60;
        person.isLeader = member.value(QStringLiteral("is_leader")).toInt() == 1;
        people.append(person);
    }
    try {
        // This goes through the store's own operation, which may refuse the report by throwing.
        // The refusal is caught so that the rest of the store can still be used, but a test that
        // needs the report has to look for the warning.
        db.dailyReports().saveDailyReport(day(0), QString(), text(300, 1990), people, firstOrder);
    } catch (const std::exception &error) {
        qWarning("The seeded daily report was refused: %s", error.what());
    }

    // The caller starts with nobody signed in and chooses its own user. An exception thrown
    // earlier in seed() skips this line and leaves the last user in place.
    db.setCurrentUser(std::nullopt);
    return s;
}

RealisticStore RealisticStore::seedTemplate(const QString &templateDir, Options options)
{
    LocalDatabase &db = LocalDatabase::openForTesting(templateDir);
    // The returned ids are plain values, so they stay usable after the store is closed, and they
    // hold for the copies too, since these contain the same rows.
    RealisticStore seeded = seed(db, options);
    // Closing folds the write-ahead log into the file, so one file is the copy.
    LocalDatabase::resetForTesting();
    return seeded;
}

void RealisticStore::openCopy(const QString &templateDir, const QString &dataDir)
{
    // The open store is closed first, so that no connection still holds the file that is about to
    // be replaced.
    LocalDatabase::resetForTesting();
    const QString source = QDir(templateDir).filePath(QStringLiteral("vekaro.db"));
    const QString target = QDir(dataDir).filePath(QStringLiteral("vekaro.db"));
    // QFile::copy does not overwrite, so a database left in the folder by an earlier run has to go
    // first, or the test would open that one. Only the database file is copied, so files its rows
    // point to are not in the new folder.
    QFile::remove(target);
    QFile::copy(source, target);
    LocalDatabase::openForTesting(dataDir);
}

/*
 * Fills a local store with linked, dated rows and hands back the ids a benchmark needs to open it.
 * openYearStore asks for a cached copy under a key made of version, span and date, with seedYear
 * as the function that fills it, and then yearStoreIds reads the ids from the store's settings.
 * seedYear first creates the company, branch and named people through the stores, then writes the
 * volume in one transaction. Rows refer to each other through ids computed from their index, so
 * the helpers in detail and the lambdas in seedYear must give the same answer in every table that
 * uses them.
 */
#pragma once

// A year of one branch, as the window benchmarks open it: 200 workers in 30
// crews, 5,000 work orders, 10,000 daily reports with their revisions and
// signatures (drawn and hashed as the daily-report store signs, so that a
// client takes them), 50,000 evidence rows, 100,000 audit rows, 2,000 warehouse
// requests with their lines, 500 catalog items, a programme for every day,
// 200 chat threads with 20,000 messages and a year of pre-operationals. Dates
// run back a year from today. A store of several years holds the same people,
// crews and catalog, and every dated volume that many times over, its dates
// spread back that many years. The people who open the shells (a section
// administrator, a crew leader, a logistics worker and an HSE coordinator)
// are made through the stores, as the pages would; the volume goes in through
// prepared inserts in one transaction.

#include "bench_data_set.h"
#include "bench_support.h"
#include "bench_warehouse_seed.h"
#include "data/organization/job_structure_store.h"
#include "data/organization/organization_store.h"
#include "data/workforce/worker_store.h"
#include "models/daily_report_person.h"
#include "models/daily_report_revision.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cmath>

namespace bench_year {

// Bump when the seed below changes: the cached store is keyed by it.
inline const QString kSeedVersion = QStringLiteral("year-2");

// The stores hand out these ids while seeding, so they cannot be worked out from an index like the
// other rows' ids. They reach the benchmarks through the settings table.
struct YearStore
{
    QString companyId;
    QString branchId;
    QString sectionAdminId;
    QString leaderId;
    QString logisticsId;
    QString hseId;
};

namespace detail {

// Counts back from the local calendar date, so 0 is today and a larger number is an older day.
inline QString day(int daysAgo)
{
    return QDate::currentDate().addDays(-daysAgo).toString(Qt::ISODate);
}

// The hour wraps within the same day and never moves the date: at(3, 26) is 02:00 three days ago.
// Callers that want the next day must lower daysAgo. The hour is padded to two digits, which keeps
// the texts sortable by time.
inline QString at(int daysAgo, int hour)
{
    return day(daysAgo) + QStringLiteral("T%1:00:00.000000Z").arg(hour % 24, 2, 10, QLatin1Char('0'));
}

// Wraps at 197, the number of workers seedYear inserts, so any non-negative index names an
// existing person: worker(200) is yw-3. A change to that number has to be made in both places.
inline QString worker(int i)
{
    return QStringLiteral("yw-%1").arg(i % 197);
}

// A drawn signature as the signature pad hands it to the daily-report store:
// two strokes of points given as fractions of the pad's 620 x 248 pixels,
// varied by `seed`, in the compact JSON text the store keeps.
inline QString drawnSignature(int seed)
{
    nlohmann::ordered_json strokes = nlohmann::ordered_json::array();
    for (int stroke = 0; stroke < 2; ++stroke) {
        nlohmann::ordered_json points = nlohmann::ordered_json::array();
        // The ranges keep the strokes on the pad. x starts between 60 and 239 and grows by 17 * 17
        // = 289 at the last point, so it ends at 528 at most, under 620. The middle lies between
        // 90 and 149, and with a swing of 40 and the second stroke's 12 more, y stays between 50
        // and 201, under 248. Seed 0 starts its strokes at x 60 and 91.
        const int left = 60 + (seed * 37 + stroke * 211) % 180;
        const int middle = 90 + (seed * 13 + stroke * 29) % 60;
        for (int i = 0; i < 18; ++i) {
            const int x = left + i * 17;
            const int y =
                middle + int(std::lround(40 * std::sin((i + seed % 7) * 0.7))) + stroke * 12;
            points.push_back(nlohmann::ordered_json::array({x / 620.0, y / 248.0}));
        }
        strokes.push_back(std::move(points));
    }
    return QString::fromStdString(compactJson(strokes));
}

// The row hash a daily-report store writes for the line `slot` of a
// revision's content, as the merge checks it.
inline QString signedLineHash(const QString &reportId, const QString &contentJson, int slot)
{
    // The line is parsed back from the stored text and passed through DailyReportPerson, so the
    // hash is taken from the content as the revision holds it and not from the values that built
    // it. A slot beyond the people list makes at() throw.
    const nlohmann::ordered_json content = nlohmann::ordered_json::parse(contentJson.toStdString());
    const DailyReportPerson line = DailyReportPerson::fromJson(content.at("people").at(slot));
    // The report id and the four heading fields go into the hash along with the line, so a
    // signature belongs to one report and one wording of it.
    return dailyPersonHash(reportId, content.at("order_label"), content.at("activity"),
                           content.at("location"), content.at("notes"), line.content());
}

// The dated volumes of a store of `years` years.
struct Span
{
    int years = 1;
    // Years count as 365 days flat, without leap days.
    int days() const { return 365 * years; }
    int orders() const { return 5000 * years; }
    // Wraps at the number of orders, so an index past the end names an existing order: in a store
    // of one year, order(5003) is yo-3. Callers whose index grows with age must clamp it first, or
    // the oldest rows would land on the newest orders.
    QString order(int i) const { return QStringLiteral("yo-%1").arg(i % orders()); }
    // Order i started i / 14 days ago (every year holds 5,000 of them).
    int orderAge(int i) const { return (i % orders()) * days() / orders(); }
};

} // namespace detail

// The ids of the people and places the benchmarks need, read back from a
// seeded store.
inline YearStore yearStoreIds(LocalDatabase &db)
{
    // The keys must match those seedYear writes, letter for letter.
    auto setting = [&](const char *key) { return db.readSetting(QString::fromLatin1(key)); };
    YearStore ids;
    ids.companyId = setting("bench_year_company");
    ids.branchId = setting("bench_year_branch");
    ids.sectionAdminId = setting("bench_year_section_admin");
    ids.leaderId = setting("bench_year_leader");
    ids.logisticsId = setting("bench_year_logistics");
    ids.hseId = setting("bench_year_hse");
    return ids;
}

// Works in two stages: the named people through the stores under an administrator's session, then
// the volume through prepared inserts. The generated row ids are fixed by their index, so it is
// meant for a store not yet seeded; a second pass would write the same ids again.
inline void seedYear(LocalDatabase &db, int years = 1)
{
    using namespace detail;
    const Span span{years};
    const int days = span.days();
    const int orders = span.orders();
    auto order = [&](int i) { return span.order(i); };
    auto orderAge = [&](int i) { return span.orderAge(i); };
    using bench_data::insertMany;
    // The stores below create the company, roles and people with this user as the current one. It
    // exists only in memory here.
    AppUser admin;
    admin.id = QStringLiteral("local-super-admin");
    admin.fullName = QStringLiteral("SUPER ADMINISTRADOR");
    admin.role = QStringLiteral("SUPER_ADMIN");
    db.setCurrentUser(admin);

    YearStore ids;
    ids.companyId = db.organization().createCompany(
        CompanyInput{QStringLiteral("Servicios Eléctricos del Valle"), QStringLiteral("900123456"),
                     QStringLiteral("SURA"), QStringLiteral("Calle 5 # 38-25"),
                     QStringLiteral("3001234567"), QStringLiteral("contacto@sev.co")});
    ids.branchId = db.organization().createBranch(
        BranchInput{ids.companyId, QStringLiteral("Seccional Norte"), QStringLiteral("Cali")});
    ids.sectionAdminId = db.organization().createSectionAdminForBranches(
        NewSectionAdmin{{ids.branchId}, ids.companyId, QStringLiteral("Laura Gómez Restrepo"),
                        QStringLiteral("1010"), QString(), QString()});
    const QString category =
        db.jobStructure().createJobCategory(ids.branchId, QStringLiteral("Operativo"));
    // Creates a job role and returns its id. Only the name and the access level vary; the
    // category, the area and the colours are shared by all four roles.
    auto role = [&](const QString &name, const QString &level) {
        JobRoleInput input;
        input.categoryId = category;
        input.areaCode = QStringLiteral("MANTENIMIENTO");
        input.name = name;
        input.colorHex = QStringLiteral("#356F9F");
        input.helmetFillHex = QStringLiteral("#FFFFFF");
        input.accessLevel = level;
        return db.jobStructure().createJobRole(ids.branchId, input);
    };
    const QString lineman = role(QStringLiteral("Liniero"), QStringLiteral("LEVEL_2AA"));
    const QString leaderRole = role(QStringLiteral("Jefe de cuadrilla"), QStringLiteral("LEVEL_2A"));
    const QString storeRole = role(QStringLiteral("Almacenista"), QStringLiteral("LEVEL_1A"));
    const QString hseRole = role(QStringLiteral("Coordinador HSE"), QStringLiteral("LEVEL_1B"));
    // Creates one of the named workers and returns the id. Their identity numbers 2020, 3030 and
    // 4040, like the administrator's 1010, stay clear of the bulk workers' numbers, which begin
    // with 80.
    auto person = [&](const QString &name, const QString &identity, const QString &roleId) {
        WorkerInput input;
        input.fullName = name;
        input.identityNumber = identity;
        input.jobRoleId = roleId;
        return db.workers().createWorker(ids.branchId, input);
    };
    ids.leaderId = person(QStringLiteral("Carlos Andrés Muñoz"), QStringLiteral("2020"), leaderRole);
    ids.logisticsId = person(QStringLiteral("Diana Patricia Ríos"), QStringLiteral("3030"), storeRole);
    ids.hseId = person(QStringLiteral("Jorge Iván Cárdenas"), QStringLiteral("4040"), hseRole);
    // Ends the administrator's session before the bulk inserts, which name their authors in their
    // own columns.
    db.setCurrentUser(std::nullopt);

    Connection &c = db.db();
    // Everything from here to the commit is one transaction, which spares the large inserts a
    // commit per row and puts the ids in the settings together with the data they point to.
    Transaction tx(c);
    db.writeSetting(QStringLiteral("bench_year_company"), ids.companyId);
    db.writeSetting(QStringLiteral("bench_year_branch"), ids.branchId);
    db.writeSetting(QStringLiteral("bench_year_section_admin"), ids.sectionAdminId);
    db.writeSetting(QStringLiteral("bench_year_leader"), ids.leaderId);
    db.writeSetting(QStringLiteral("bench_year_logistics"), ids.logisticsId);
    db.writeSetting(QStringLiteral("bench_year_hse"), ids.hseId);
    // Runs before the bulk workers are inserted, so it changes only the people made through the
    // stores; they can then open their shells without first being asked for a new password.
    c.execute(QStringLiteral("UPDATE users SET must_change_password = 0"));
    const QString branch = ids.branchId;
    const QString leader = ids.leaderId;

    // 197 more workers: with the three above and the administrator, 200 people.
    {
        bench_support::WorkerInsert workers(c, ids.companyId);
        for (int i = 0; i < 197; ++i)
            workers.add(worker(i), branch,
                        QStringLiteral("TRABAJADOR DE CAMPO %1 PÉREZ RODRÍGUEZ").arg(i),
                        QStringLiteral("yw%1").arg(i), at(days, 7));
        // SQL's substr counts from 1, so position 4 is the first character after 'yw-': yw-12 gets
        // the identity number 8012. The update also gives these workers the lineman role in a
        // single statement.
        c.execute(QStringLiteral("UPDATE users SET job_role_id = ?, identity_number = "
                                 "'80' || substr(id, 4) WHERE id LIKE 'yw-%'"),
                  {lineman});
    }
    // 30 crews of six; the leader heads the first.
    bench_support::insertCrewType(c, QStringLiteral("yct-1"), branch,
                                  QStringLiteral("CUADRILLA DE LÍNEA"), at(days, 7));
    {
        bench_support::CrewInsert crews(c, QStringLiteral("yct-1"));
        for (int i = 0; i < 30; ++i)
            crews.add(QStringLiteral("ycr-%1").arg(i), branch,
                      QStringLiteral("CUADRILLA %1").arg(i + 1), at(days, 7));
    }
    insertMany(c,
               QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                              "effective_from, changed_by, created_at) VALUES (?, ?, ?, ?, ?, "
                              "'x', ?)"),
               180, [&](int i) -> QVariantList {
                   // Six consecutive rows form a crew and the first of them is its leader. Row 0
                   // goes to the named leader in place of yw-0, and rows 1 to 179 take the worker
                   // of the same number, so nobody is in two crews.
                   const int crew = i / 6;
                   const QString who = crew == 0 && i % 6 == 0 ? leader : worker(i);
                   return {QStringLiteral("ycm-%1").arg(i), QStringLiteral("ycr-%1").arg(crew), who,
                           i % 6 == 0 ? QStringLiteral("LEADER") : QStringLiteral("MEMBER"),
                           day(days), at(days, 7)};
               });

    // 5,000 work orders over the year; the last few weeks' are still open.
    // The leader heads one in thirty.
    auto leaderOf = [&](int i) { return i % 30 == 0 ? leader : worker(i * 7); };
    insertMany(c,
               QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                              "official_number, type, title, description, status, "
                              "leader_user_id, progress_percent, created_at, created_by, "
                              "updated_at, updated_by, start_date) VALUES (?, ?, ?, ?, "
                              "'CORRECTIVO', ?, ?, ?, ?, ?, ?, 'x', ?, 'x', ?)"),
               orders, [&](int i) -> QVariantList {
                   // Order 0 is the newest and age grows with the index. Orders up to 20 days old,
                   // which are numbers 0 to 287, cycle through the three open states; from order
                   // 288, aged 21 days, they are completed with 100 percent progress.
                   const int age = orderAge(i);
                   static const char *open[] = {"PENDING_ASSIGNMENT", "ASSIGNED", "IN_PROGRESS"};
                   const QString status = age > 20 ? QStringLiteral("COMPLETED")
                                                   : QString::fromLatin1(open[i % 3]);
                   return {order(i),
                           branch,
                           QStringLiteral("OT-%1").arg(i + 1, 5, 10, QLatin1Char('0')),
                           QString::number(7000000 + i),
                           QStringLiteral("MANTENIMIENTO CORRECTIVO DE RED DE MEDIA TENSIÓN "
                                          "CIRCUITO %1")
                               .arg(i % 97),
                           QStringLiteral("CAMBIO DE AISLADORES, PODA DE ÁRBOLES Y REVISIÓN DE "
                                          "CRUCETAS EN EL TRAMO %1.")
                               .arg(i),
                           status,
                           leaderOf(i),
                           status == QLatin1String("COMPLETED") ? 100 : (i * 13) % 100,
                           at(age, 7),
                           at(age, 8),
                           day(age)};
               });
    insertMany(c,
               QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                              "is_leader, assigned_at, assigned_by) VALUES (?, ?, ?, ?, ?, 'x')"),
               3 * orders, [&](int i) -> QVariantList {
                   // Row 7 is order 2, slot 1, and so worker(15). Slot 0 repeats leaderOf, which
                   // keeps the member marked as leader the same person as the order's
                   // leader_user_id; the other two slots take the workers numbered just after o *
                   // 7.
                   const int o = i / 3;
                   const int slot = i % 3;
                   return {QStringLiteral("yom-%1").arg(i), order(o),
                           slot == 0 ? leaderOf(o) : worker(o * 7 + slot), slot == 0 ? 1 : 0,
                           at(orderAge(o), 7)};
               });

    // 10,000 daily reports: two days of every order. One report in four has a
    // second revision; every line of a report older than a week is signed.
    auto reportOrder = [](int r) { return r / 2; };
    // Reports 2k and 2k + 1 belong to order k and differ by one day, so an order never has two
    // reports for the same date.
    auto reportAge = [&](int r) { return orderAge(reportOrder(r)) + r % 2; };
    // Gives the same text each time for the same report and revision. The signing step relies on
    // this: it calls the function again instead of reading the stored revision back.
    auto content = [&](int r, int revision) {
        const int o = reportOrder(r);
        QStringList people;
        for (int slot = 0; slot < 3; ++slot) {
            // The same three people as in work_order_members, in the same slots; the signatures
            // below pick their worker by this rule too, so the three places must change together.
            const QString who = slot == 0 ? leaderOf(o) : worker(o * 7 + slot);
            people << QStringLiteral(
                          "{\"user_id\":\"%1\",\"name\":\"TRABAJADOR %2\",\"identity\":\"80%2\","
                          "\"role\":\"LINIERO\",\"start\":\"07:00\",\"end\":\"16:00\","
                          "\"break_minutes\":60,\"is_leader\":%3,\"crew\":\"CUADRILLA %4\","
                          "\"token\":\"ytk-%5-%6-%7\"}")
                          .arg(who)
                          .arg(o * 7 + slot)
                          .arg(slot == 0 ? QStringLiteral("true") : QStringLiteral("false"))
                          .arg(o % 30 + 1)
                          .arg(r)
                          .arg(revision)
                          .arg(slot);
        }
        // The label uses 7000000 + o, the official number given to that order above. The people
        // are filled in last, as one joined list of JSON objects.
        return QStringLiteral("{\"order_label\":\"OT %1\",\"activity\":\"CAMBIO DE AISLADORES Y "
                              "PODA EN EL TRAMO %2\",\"location\":\"VEREDA LA ESPERANZA, KM %3\","
                              "\"notes\":\"SIN NOVEDAD. SE DEJA EL CIRCUITO ENERGIZADO.\","
                              "\"people\":[%4]}")
            .arg(7000000 + o)
            .arg(o)
            .arg(o % 40)
            .arg(people.join(QLatin1Char(',')));
    };
    insertMany(c,
               QStringLiteral("INSERT INTO daily_work_reports (id, work_order_id, day_date, "
                              "created_at, created_by) VALUES (?, ?, ?, ?, ?)"),
               2 * orders, [&](int r) -> QVariantList {
                   return {QStringLiteral("yrp-%1").arg(r), order(reportOrder(r)),
                           day(reportAge(r)), at(reportAge(r), 17), leaderOf(reportOrder(r))};
               });
    {
        bench_support::Insert revisions(
            c, QStringLiteral("INSERT INTO daily_report_revisions (id, report_id, revision, "
                              "previous_revision_id, content_json, created_at, created_by, "
                              "released_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        // Signed as the daily-report store signs: the hash of the line as
        // the latest revision holds it and a drawn signature, collected by
        // the order's leader (his own line in his session, the others' on his
        // device).
        bench_support::Insert signatures(
            c, QStringLiteral("INSERT INTO daily_report_signatures (id, report_id, revision_id, "
                              "worker_id, row_hash, signature_json, signed_at, collected_by, "
                              "source) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int r = 0; r < 2 * orders; ++r) {
            const int o = reportOrder(r);
            // Reports 0, 4, 8 and so on get two revisions, which makes 12,500 revisions for the
            // 10,000 reports of one year.
            const int revisionsOfReport = r % 4 == 0 ? 2 : 1;
            const QString report = QStringLiteral("yrp-%1").arg(r);
            for (int revision = 1; revision <= revisionsOfReport; ++revision) {
                const QString id = QStringLiteral("yrv-%1-%2").arg(r).arg(revision);
                // A first revision binds an empty QVariant, stored as NULL, for its predecessor; a
                // second one points at revision 1 of the same report. Each is released an hour
                // after it was created: 18:00 and 19:00 for the first, 19:00 and 20:00 for the
                // second.
                revisions({id, report, revision,
                           revision > 1 ? QVariant(QStringLiteral("yrv-%1-1").arg(r)) : QVariant(),
                           content(r, revision), at(reportAge(r), 17 + revision), leaderOf(o),
                           at(reportAge(r), 18 + revision)});
            }
            // Reports aged 0 to 7 days keep their revisions but get no signatures, so the store
            // holds both signed and unsigned reports.
            if (reportAge(r) <= 7)
                continue;
            const QString latest = QStringLiteral("yrv-%1-%2").arg(r).arg(revisionsOfReport);
            // The hash must be taken from the latest revision, because the revision number is part
            // of each line's token and so of the text. Signing revision 1's text where a revision
            // 2 exists would not match the revision named in the row.
            const QString signedContent = content(r, revisionsOfReport);
            for (int slot = 0; slot < 3; ++slot) {
                const QString who = slot == 0 ? leaderOf(o) : worker(o * 7 + slot);
                // The signature's id equals the token that content() wrote into the same line:
                // report 8, revision 2, slot 1 is ytk-8-2-1 in both places. It is dated 07:00 on
                // the day after the report. Slot 0 is the leader signing on his own device.
                signatures(
                    {QStringLiteral("ytk-%1-%2-%3").arg(r).arg(revisionsOfReport).arg(slot), report,
                     latest, who, signedLineHash(report, signedContent, slot),
                     drawnSignature(r * 3 + slot), at(reportAge(r) - 1, 7), leaderOf(o),
                     slot == 0 ? QStringLiteral("OWN_DEVICE") : QStringLiteral("LEADER_DEVICE")});
            }
        }
    }

    // Ten photographs of every order.
    insertMany(c,
               QStringLiteral("INSERT INTO work_order_evidence (id, work_order_id, day_date, "
                              "phase, file_path, notes, created_at, created_by, asset_id, "
                              "captured_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
               10 * orders, [&](int i) -> QVariantList {
                   static const char *phases[] = {"ANTES", "DURANTE", "DESPUES"};
                   // Rows 10k to 10k + 9 belong to order k. The phase cycles over the row number,
                   // so each order has three or four photographs of each phase.
                   const int o = i / 10;
                   const QString id = QStringLiteral("yev-%1").arg(i);
                   // The evidence id is also the asset id and part of the file path, so the three
                   // must stay equal. The rows only name a photograph; no image file is written
                   // here.
                   return {id,
                           order(o),
                           day(orderAge(o)),
                           QString::fromLatin1(phases[i % 3]),
                           QStringLiteral("velq-file://work_order_evidence/%1/foto.jpg").arg(id),
                           QStringLiteral("POSTE %1 ANTES DEL CAMBIO DE AISLADORES").arg(i),
                           at(orderAge(o), 9 + i % 8),
                           leaderOf(o),
                           id,
                           at(orderAge(o), 9 + i % 8),
                           at(orderAge(o), 9 + i % 8)};
               });
    insertMany(c,
               QStringLiteral("INSERT INTO audit_logs (id, actor_user_id, actor_name, action, "
                              "entity_type, entity_id, description, created_at, sync_status) "
                              "VALUES (?, ?, 'TRABAJADOR DE CAMPO', ?, 'WORK_ORDER', ?, ?, ?, "
                              "'SYNCED')"),
               20 * orders, [&](int i) -> QVariantList {
                   // Spreads 100,000 rows over each 365 days, newest first: row 50,000 is 182 days
                   // old. With more years the row number runs on past 100,000 and the age with it.
                   // The order id wraps, which gives every order 20 entries.
                   const int age = i * 365 / 100000;
                   return {QStringLiteral("yau-%1").arg(i), worker(i),
                           i % 5 ? QStringLiteral("UPDATE") : QStringLiteral("CREATE"),
                           order(i),
                           QStringLiteral("Actualizó el avance de la orden de trabajo %1.").arg(i % orders),
                           at(age, i % 24)};
               });

    // The warehouse: 500 catalog items (a tenth of them vehicles), 2,000
    // requests of three lines.
    {
        bench_support::CatalogItemInsert items(c);
        // A cycle of ten with the vehicle last, so the vehicles are items 9, 19, 29 and so on up
        // to 499. The pre-operationals below compute their vehicle ids from this position, so
        // moving the entry would point them at other goods.
        static const char *kinds[] = {"SUPPLY", "TOOL", "EQUIPMENT", "SUPPLY", "TOOL",
                                      "SUPPLY", "EQUIPMENT", "SUPPLY", "TOOL", "VEHICLE"};
        for (int i = 0; i < 500; ++i) {
            const QString kind = QString::fromLatin1(kinds[i % 10]);
            // The item code is the first letter of the kind and the item's number from 1, padded
            // to four digits: item 0 is S-0001 and item 9 is V-0010.
            items.add(QStringLiteral("yci-%1").arg(i), branch, kind,
                      kind == QLatin1String("VEHICLE")
                          ? QStringLiteral("CAMIONETA DOBLE CABINA PLACA XYZ%1").arg(i)
                          : QStringLiteral("AISLADOR DE SUSPENSIÓN POLIMÉRICO 15 KV REF %1").arg(i),
                      QStringLiteral("%1-%2").arg(kind.left(1)).arg(i + 1, 4, 10, QLatin1Char('0')),
                      40 + i % 60, at(days, 8), QStringLiteral("GRUPO %1").arg(i % 12));
        }
        bench_support::RequestRows requests(c);
        static const char *states[] = {"COMPLETED", "CLOSED", "COMPLETED", "PARTIAL",
                                       "IN_REVIEW", "REQUESTED", "DRAFT"};
        for (int i = 0; i < 2 * orders / 5; ++i) {
            // Spreads the requests over all the orders, two for every five: requests 0 to 4 belong
            // to orders 0, 2, 5, 7 and 10. A request takes its age from its order, and past 20
            // days it is completed, like the order.
            const int o = i * 5 / 2;
            const int age = orderAge(o);
            const QString status =
                age > 20 ? QStringLiteral("COMPLETED") : QString::fromLatin1(states[i % 7]);
            const QString id = QStringLiteral("yrq-%1").arg(i);
            requests.addRequest(id, branch, leaderOf(o), status, at(age, 10), order(o),
                                QStringLiteral("MATERIAL PARA EL TRAMO %1").arg(o));
            for (int line = 0; line < 3; ++line) {
                // Walks through the catalog three items at a time and wraps at 500, so the lines
                // of one request name three different items that exist.
                const int item = (i * 3 + line) % 500;
                // Lines of completed and closed requests carry the full quantity of 4 as
                // dispatched, and those in any other state carry 0.
                const bool dispatched = status == QLatin1String("COMPLETED")
                                        || status == QLatin1String("CLOSED");
                requests.addLine(QStringLiteral("yrl-%1-%2").arg(i).arg(line), id,
                                 QStringLiteral("SUPPLY"),
                                 QStringLiteral("AISLADOR DE SUSPENSIÓN REF %1").arg(item), 4,
                                 QStringLiteral("yci-%1").arg(item), dispatched ? 4 : 0, 0,
                                 at(age, 10));
            }
        }
    }

    // A published programme every day of the year, ten people each.
    insertMany(c,
               QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, "
                              "created_by, created_by_name, created_at, updated_at) VALUES (?, ?, "
                              "?, 'PUBLISHED', ?, 'LAURA GÓMEZ RESTREPO', ?, ?)"),
               days + 1, [&](int d) -> QVariantList {
                   // Programme d is for the day d days ago and was made at 18:00 the evening
                   // before. The count is days + 1 because both today and the oldest day are
                   // included.
                   return {QStringLiteral("ydp-%1").arg(d), branch, day(d), ids.sectionAdminId,
                           at(d + 1, 18), at(d + 1, 18)};
               });
    insertMany(c,
               QStringLiteral("INSERT INTO daily_program_entries (id, program_id, work_order_id, "
                              "user_id, crew_type, crew_name, created_at) VALUES (?, ?, ?, ?, "
                              "'CUADRILLA DE LÍNEA', ?, ?)"),
               10 * (days + 1), [&](int i) -> QVariantList {
                   const int d = i / 10;
                   // Turns the age formula round to find orders that started about that day: 100
                   // days ago gives orders 1369 to 1378. At d = 365 in a store of one year the sum
                   // reaches 5000, and without the clamp order() would wrap to the newest orders.
                   const int o = qMin(orders - 1, d * 5000 / 365 + i % 10);
                   const QString who = i % 10 == 0 ? leader : worker(i);
                   return {QStringLiteral("yde-%1").arg(i), QStringLiteral("ydp-%1").arg(d),
                           order(o), who, QStringLiteral("CUADRILLA %1").arg(i % 30 + 1),
                           at(d + 1, 18)};
               });

    // Chat: 200 threads a year of its work orders with six members (the four people of the
    // shells in every fifth), 20,000 messages a year.
    const int threads = 200 * years;
    insertMany(c,
               QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, "
                              "work_order_id, created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, "
                              "?)"),
               threads, [&](int t) -> QVariantList {
                   // Every 25th order gets a thread, and 200 threads times 25 is exactly a year's
                   // 5,000 orders, so no order has two. Thread 0 is the oldest. The title carries
                   // the official number of its order.
                   return {QStringLiteral("yth-%1").arg(t), ids.companyId,
                           QStringLiteral("WORK_ORDER"),
                           QStringLiteral("OT %1").arg(7000000 + t * 25), order(t * 25),
                           at(days - t, 8), ids.sectionAdminId};
               });
    {
        const QStringList shellPeople = {ids.sectionAdminId, leader, ids.logisticsId, ids.hseId};
        bench_support::Insert members(c, QStringLiteral("INSERT INTO chat_members (thread_id, "
                                                        "user_id, joined_at) VALUES (?, ?, ?)"));
        for (int t = 0; t < threads; ++t) {
            const QString thread = QStringLiteral("yth-%1").arg(t);
            // Six consecutive worker numbers, so the members of a thread are six different people.
            // The message senders below are chosen with the same t * 6 base.
            for (int m = 0; m < 6; ++m)
                members({thread, worker(t * 6 + m), at(days - t, 8)});
            // Thread 0 and every fifth after it also take the four shell users, which gives each
            // of them 40 threads to see per year of data.
            if (t % 5 == 0) {
                for (const QString &who : shellPeople)
                    members({thread, who, at(days - t, 8)});
            }
        }
    }
    insertMany(c,
               QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, "
                              "sender_name, body, created_at, received_at, updated_at) VALUES "
                              "(?, ?, ?, 'TRABAJADOR DE CAMPO', ?, ?, ?, ?)"),
               100 * threads, [&](int i) -> QVariantList {
                   // Messages go round the threads in turn, 100 to each. The sender is one of the
                   // thread's six workers, because i % 6 added to t * 6 falls on a row the member
                   // loop wrote.
                   const int t = i % threads;
                   // Here the age falls as the number grows: in one year message 0 is 365 days old
                   // and message 19,999 is from today. Later numbers are thus never on an earlier
                   // day.
                   const int age = (100 * threads - i) * days / (100 * threads);
                   return {QStringLiteral("ymsg-%1").arg(i), QStringLiteral("yth-%1").arg(t),
                           worker(t * 6 + i % 6),
                           QStringLiteral("BUENOS DÍAS, YA LLEGAMOS AL TRAMO %1 Y EMPEZAMOS CON "
                                          "LA PODA.")
                               .arg(i),
                           at(age, 6 + i % 12), at(age, 6 + i % 12), at(age, 6 + i % 12)};
               });

    // Every day of the year, a pre-operational for each of five vehicles.
    insertMany(c,
               QStringLiteral("INSERT INTO vehicle_preoperationals (id, work_order_id, "
                              "vehicle_id, driver_id, day_date, vehicle_label, checks_json, "
                              "notes, result, created_at, updated_at, template_code, "
                              "odometer_initial, odometer_final, findings_json, status) VALUES "
                              "(?, ?, ?, ?, ?, ?, '{\"frenos\":\"OK\",\"luces\":\"OK\"}', "
                              "'SIN NOVEDAD', 'NO_FINDINGS', ?, ?, 'VEHICLE_WEEKLY_V1', ?, ?, "
                              "'[]', 'CLOSED')"),
               5 * (days + 1), [&](int i) -> QVariantList {
                   const int d = i / 5;
                   // Gives items 9, 19, 29, 39 and 49, which are vehicles by the catalog's cycle
                   // of ten. Each day has one row for each of the five.
                   const int vehicle = 9 + 10 * (i % 5);
                   // The order is found from the day as in the programme entries, with the same
                   // clamp for the oldest day. The final odometer reading is 30 above the initial
                   // one.
                   return {QStringLiteral("ypo-%1").arg(i),
                           order(qMin(orders - 1, d * 5000 / 365)),
                           QStringLiteral("yci-%1").arg(vehicle),
                           worker(i),
                           day(d),
                           QStringLiteral("XYZ%1").arg(vehicle),
                           at(d, 6),
                           at(d, 17),
                           10000.0 + i * 37,
                           10030.0 + i * 37};
               });
    // The HSE records of the year and a few unread notices for each person.
    insertMany(c,
               QStringLiteral("INSERT INTO hse_records (id, branch_id, work_order_id, "
                              "record_type, title, status, created_at, created_by, updated_at, "
                              "updated_by) VALUES (?, ?, ?, ?, ?, 'PUBLISHED', ?, ?, ?, ?)"),
               1200 * years, [&](int i) -> QVariantList {
                   static const char *types[] = {"WORK_ORDER_HSE", "INFORMATION_REQUEST", "FORMAT",
                                                 "TALK", "TRAINING", "EQUIPMENT_REPORT"};
                   // Spreads 1,200 records over each 365 days, newest first, so record 600 is 182
                   // days old. Taking every fourth order uses 4,800 of a year's 5,000, so no two
                   // records share an order.
                   const int age = i * 365 / 1200;
                   return {QStringLiteral("yhr-%1").arg(i), branch, order(i * 4),
                           QString::fromLatin1(types[i % 6]),
                           QStringLiteral("CHARLA DE SEGURIDAD SOBRE TRABAJO EN ALTURAS %1").arg(i),
                           at(age, 7), ids.hseId, at(age, 7), ids.hseId};
               });
    {
        const QStringList people = {ids.sectionAdminId, leader, ids.logisticsId, ids.hseId};
        insertMany(c,
                   QStringLiteral("INSERT INTO system_notifications (id, user_id, type, title, "
                                  "body, entity_type, entity_id, created_at) VALUES (?, ?, "
                                  "'WORK_ORDER_ASSIGNED', ?, ?, 'WORK_ORDER', ?, ?)"),
                   20, [&](int i) -> QVariantList {
                       // Twenty notices over four people give each of them five, dated from today
                       // back to 19 days ago. The number in the text is the official number of the
                       // order the notice points to.
                       return {QStringLiteral("ysn-%1").arg(i), people.at(i % 4),
                               QStringLiteral("NUEVA OT ASIGNADA"),
                               QStringLiteral("TE ASIGNARON LA OT %1.").arg(7000000 + i),
                               order(i), at(i, 9)};
                   });
    }
    tx.commit();
    // Runs after the commit, so the statistics the query planner uses are gathered from the full
    // tables and the benchmarks do not run on plans made for empty ones.
    c.exec(QStringLiteral("ANALYZE;"));
}

// The year's store, opened in `folder` from a copy of the seeded file kept
// under the system's temporary folder (seeded once a day and per version); with
// `years`, a store of that many years (kept apart from the one year's).
inline YearStore openYearStore(const QString &folder, int years = 1)
{
    // The key joins the version, the span and the date, as in year-2-x3-2026-03-01 for three
    // years; a single year has no x part. The date belongs in it because the rows are dated back
    // from the day of seeding, and a copy from another day would have moved out of the pages'
    // current windows.
    QString key = kSeedVersion;
    if (years != 1)
        key += QStringLiteral("-x%1").arg(years);
    LocalDatabase &db = bench_support::openCachedStore(
        key + QLatin1Char('-') + QDate::currentDate().toString(Qt::ISODate), folder,
        [years](LocalDatabase &store) { seedYear(store, years); });
    // The ids are read from the opened store and not passed out of seedYear, because with a cached
    // copy seedYear does not run.
    return yearStoreIds(db);
}

} // namespace bench_year

/*
 * Fills a database with rows whose ids, dates and statuses are computed from the row index, so a
 * given id has the same content in every run. DataSet holds the sizes; populate turns them into
 * totals and hands insertMany one SQL text and one value function per table. Tables refer to each
 * other by recomputing ids such as br-7 or wo-2, so nothing is read back. Parents are filled
 * before the tables that name them, and the whole load sits in one transaction that populate opens
 * and commits.
 */
#pragma once

// The realistic data set of the benchmark programs: 20 branches, 10,000 users,
// 20,000 work orders with 60,000 members, audit and queue rows, warehouse
// requests, evidence, 1,200 published programmes with their entries and chat.

#include "data/local_database.h"
#include "data/passwords.h"

#include <QString>
#include <QVariantList>

#include <functional>

namespace bench_data {

// The per-branch and per-order sizes are multiplied up in populate. The branch, user and order
// totals must stay above zero, because populate takes indexes modulo them even for tables with
// sizes of their own, such as the audit rows.
struct DataSet
{
    int companies = 4;
    int branchesPerCompany = 5;
    int usersPerBranch = 500;       // 10,000 users
    int workOrdersPerBranch = 1000; // 20,000 work orders
    int membersPerWorkOrder = 3;    // 60,000 members
    // A total for the whole set, not per branch: 80,000 rows over 20,000 orders give each order
    // four audit rows.
    int auditRows = 80000;
    int queueRows = 40000;
    int requestsPerBranch = 250;     // 5,000 requests
    int linesPerRequest = 3;         // 15,000 lines
    int catalogItemsPerBranch = 150; // 3,000 items
    int evidencePerWorkOrder = 1;    // 20,000 photos
    int programDaysPerBranch = 60;   // 1,200 programmes
    int entriesPerProgram = 10;      // 12,000 entries
    int chatMessages = 20000;
};

// Builds a UTC time from an index. The day stops at 28, so the date is valid in every month:
// stamp(30) is 2026-07-03T06:00:00.000Z. Values repeat every 168 indexes, so a stamp is neither
// unique nor in index order; callers take left(10) when they need only the date.
inline QString stamp(int n)
{
    return QStringLiteral("2026-%1-%2T%3:00:00.000Z")
        .arg(1 + n % 12, 2, 10, QLatin1Char('0'))
        .arg(1 + n % 28, 2, 10, QLatin1Char('0'))
        .arg(n % 24, 2, 10, QLatin1Char('0'));
}

// Prepares the statement once and reuses it for indexes 0 to count - 1; a count of zero inserts
// nothing. The value function must return its values in the order of the question marks in the
// SQL. It opens no transaction of its own, so the caller should hold one around large loads.
inline void insertMany(Connection &c, const QString &sql, int count,
                const std::function<QVariantList(int)> &values)
{
    Statement statement(c, sql);
    for (int i = 0; i < count; ++i) {
        statement.bindAll(values(i));
        statement.execute();
        // The statement has to be reset after it ran before the next row can be bound to it.
        statement.reset();
    }
}

inline void populate(Connection &c, const DataSet &d)
{
    Transaction tx(c);
    const int branches = d.companies * d.branchesPerCompany;
    const int users = branches * d.usersPerBranch;
    const int orders = branches * d.workOrdersPerBranch;
    const QString salt = passwords::newSalt();
    // Hashed once and shared by all users: a password hash is slow by design, and one per user
    // would mean 10,000 of them during set-up.
    const QString digest = passwords::hash(salt, QStringLiteral("123456"), passwords::Cost::Initial);
    // The three helpers wrap around their totals, so any non-negative index gives the id of a row
    // that exists: with 10,000 users, userOf(10007) is us-7.
    auto branchOf = [&](int i) { return QStringLiteral("br-%1").arg(i % branches); };
    auto userOf = [&](int i) { return QStringLiteral("us-%1").arg(i % users); };
    auto orderOf = [&](int i) { return QStringLiteral("wo-%1").arg(i % orders); };

    insertMany(
        c,
        QStringLiteral(
            "INSERT INTO companies (id, name, nit, created_at, created_by, updated_at, updated_by) "
            "VALUES (?, ?, ?, ?, 'local-super-admin', ?, 'local-super-admin')"),
        d.companies, [&](int i) -> QVariantList {
            return {QStringLiteral("co-%1").arg(i), QStringLiteral("EMPRESA %1").arg(i),
                    QStringLiteral("900%1").arg(i), stamp(i), stamp(i)};
        });
    insertMany(
        c,
        QStringLiteral(
            "INSERT INTO branches (id, company_id, name, city, created_at, created_by, updated_at, "
            "updated_by) VALUES (?, ?, ?, 'BOGOTÁ', ?, 'local-super-admin', ?, "
            "'local-super-admin')"),
        branches, [&](int i) -> QVariantList {
            // Branches are dealt to companies in turn: br-7 belongs to co-3 when there are four
            // companies.
            return {QStringLiteral("br-%1").arg(i), QStringLiteral("co-%1").arg(i % d.companies),
                    QStringLiteral("SEDE %1").arg(i), stamp(i), stamp(i)};
        });
    insertMany(
        c,
        QStringLiteral(
            "INSERT INTO users (id, company_id, branch_id, full_name, username, role, created_at, "
            "created_by, updated_at, updated_by, identity_number, password_hash, password_salt, "
            "must_change_password) VALUES (?, ?, ?, ?, ?, 'WORKER', ?, 'x', ?, 'x', ?, ?, ?, 0)"),
        users, [&](int i) -> QVariantList {
            // The company is derived from the branch with the same formula as in the branches
            // insert, so a user's company and branch agree: us-27 is in br-7 and so in co-3.
            const int branch = i % branches;
            return {userOf(i),
                    QStringLiteral("co-%1").arg(branch % d.companies),
                    branchOf(i),
                    QStringLiteral("TRABAJADOR %1").arg(i),
                    QStringLiteral("w%1").arg(i),
                    stamp(i),
                    stamp(i),
                    QString::number(10000000 + i),
                    digest,
                    salt};
        });
    insertMany(
        c,
        QStringLiteral(
            "INSERT INTO work_orders (id, branch_id, internal_code, official_number, type, title, "
            "status, leader_user_id, created_at, created_by, updated_at, updated_by, start_date) "
            "VALUES (?, ?, ?, ?, 'CORRECTIVO', ?, ?, ?, ?, 'x', ?, 'x', ?)"),
        orders, [&](int i) -> QVariantList {
            static const char *statuses[] = {"PENDING_ASSIGNMENT", "ASSIGNED", "IN_PROGRESS",
                                             "COMPLETED"};
            // The user total is a multiple of the branch total, so the leader belongs to the
            // order's branch even after wrapping: wo-10007 is in br-7 and is led by us-7, also in
            // br-7. wo-2 gets the third status, IN_PROGRESS.
            return {orderOf(i),
                    branchOf(i),
                    QStringLiteral("OT-%1").arg(i),
                    QString::number(500000 + i),
                    QStringLiteral("MANTENIMIENTO PREVENTIVO %1").arg(i),
                    QString::fromLatin1(statuses[i % 4]),
                    userOf(i),
                    stamp(i),
                    stamp(i),
                    stamp(i).left(10)};
        });
    insertMany(
        c,
        QStringLiteral(
            "INSERT INTO work_order_members (id, work_order_id, user_id, is_leader, assigned_at, "
            "assigned_by) VALUES (?, ?, ?, ?, ?, 'x')"),
        orders * d.membersPerWorkOrder, [&](int i) -> QVariantList {
            // Consecutive rows form one order's crew, and slot 0 is marked as its leader. The
            // users are neighbours, so they differ within an order: rows 6 to 8 give wo-2 the
            // members us-14, us-15 and us-16. Changing the factor 7 moves these members, and
            // bench_hse_section.cpp counts on us-15 being in wo-2.
            const int order = i / d.membersPerWorkOrder;
            const int slot = i % d.membersPerWorkOrder;
            return {QStringLiteral("wm-%1").arg(i), orderOf(order), userOf(order * 7 + slot),
                    slot == 0 ? 1 : 0, stamp(i)};
        });
    insertMany(c,
               QStringLiteral(
                   "INSERT INTO audit_logs (id, actor_user_id, actor_name, action, entity_type, "
                   "entity_id, description, created_at, sync_status) "
                   "VALUES (?, ?, 'TRABAJADOR', 'UPDATE', 'WORK_ORDER', ?, 'Actualizó la orden.', "
                   "?, 'SYNCED')"),
               d.auditRows, [&](int i) -> QVariantList {
                   return {QStringLiteral("au-%1").arg(i), userOf(i), orderOf(i), stamp(i)};
               });
    insertMany(
        c,
        QStringLiteral(
            "INSERT INTO sync_queue (id, entity_type, entity_id, operation, status, created_at) "
            "VALUES (?, 'WORK_ORDER', ?, 'UPDATE', ?, ?)"),
        d.queueRows, [&](int i) -> QVariantList {
            // One row in ten is left PENDING, which makes 4,000 of the default 40,000.
            return {QStringLiteral("sq-%1").arg(i), orderOf(i),
                    i % 10 ? QStringLiteral("SYNCED") : QStringLiteral("PENDING"), stamp(i)};
        });
    insertMany(
        c,
        QStringLiteral(
            "INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, quantity, "
            "created_at, created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, ?, 50, ?, 'x', ?, "
            "'x')"),
        branches * d.catalogItemsPerBranch, [&](int i) -> QVariantList {
            static const char *types[] = {"SUPPLY", "TOOL", "EQUIPMENT"};
            static const char *prefixes[] = {"M", "H", "E"};
            const int branch = i % branches;
            // Position of the item within its branch. It cycles through the three types, and the
            // code number rises after each full cycle, so a code is unique within its branch: item
            // 85 is in br-5 with n = 4, a TOOL with code H-0002.
            const int n = i / branches;
            return {QStringLiteral("ci-%1").arg(i),
                    QStringLiteral("br-%1").arg(branch),
                    QString::fromLatin1(types[n % 3]),
                    QStringLiteral("ARTÍCULO %1").arg(i),
                    QStringLiteral("%1-%2")
                        .arg(QString::fromLatin1(prefixes[n % 3]))
                        .arg(n / 3 + 1, 4, 10, QLatin1Char('0')),
                    stamp(i),
                    stamp(i)};
        });
    const int requests = branches * d.requestsPerBranch;
    insertMany(
        c,
        QStringLiteral(
            "INSERT INTO warehouse_requests (id, branch_id, work_order_id, requested_by, status, "
            "created_at, created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, ?, ?, 'x', ?, "
            "'x')"),
        requests, [&](int i) -> QVariantList {
            // The same index picks branch, order and user, so all three agree on the branch: wr-27
            // is for wo-27, asked by us-27, in br-27 % 20, that is br-7.
            return {QStringLiteral("wr-%1").arg(i),
                    branchOf(i),
                    orderOf(i),
                    userOf(i),
                    i % 2 ? QStringLiteral("COMPLETED") : QStringLiteral("REQUESTED"),
                    stamp(i),
                    stamp(i)};
        });
    insertMany(
        c,
        QStringLiteral(
            "INSERT INTO warehouse_request_items (id, request_id, item_type, item_name, quantity, "
            "catalog_item_id, dispatched_quantity) VALUES (?, ?, 'SUPPLY', ?, 4, ?, ?)"),
        requests * d.linesPerRequest, [&](int i) -> QVariantList {
            const int request = i / d.linesPerRequest;
            // The dispatched quantity follows the request's status: odd requests are COMPLETED and
            // have all 4 units dispatched, even ones are REQUESTED and have none. The 3000 equals
            // the default catalog size, 20 branches by 150 items, and has to follow it if those
            // sizes change.
            return {QStringLiteral("wl-%1").arg(i), QStringLiteral("wr-%1").arg(request),
                    QStringLiteral("ARTÍCULO %1").arg(i), QStringLiteral("ci-%1").arg(i % 3000),
                    request % 2 ? 4.0 : 0.0};
        });
    insertMany(
        c,
        QStringLiteral(
            "INSERT INTO work_order_evidence (id, work_order_id, day_date, phase, file_path, "
            "created_at, created_by, asset_id, captured_at, updated_at) "
            "VALUES (?, ?, ?, 'ANTES', ?, ?, ?, ?, ?, ?)"),
        orders * d.evidencePerWorkOrder, [&](int i) -> QVariantList {
            // The evidence id also serves as asset id and as the folder in the file path. Only the
            // path is stored; no image is written.
            const QString id = QStringLiteral("ev-%1").arg(i);
            return {id,
                    orderOf(i),
                    stamp(i).left(10),
                    QStringLiteral("velq-file://work_order_evidence/%1/f.png").arg(id),
                    stamp(i),
                    userOf(i),
                    id,
                    stamp(i),
                    stamp(i)};
        });
    const int programs = branches * d.programDaysPerBranch;
    insertMany(c,
               QStringLiteral(
                   "INSERT INTO daily_programs (id, branch_id, program_date, status, created_by, "
                   "created_by_name, created_at, updated_at) VALUES (?, ?, ?, 'PUBLISHED', 'x', "
                   "'X', ?, ?)"),
               programs, [&](int i) -> QVariantList {
                   // The date comes from the day number and not from stamp(), which would repeat a
                   // branch's date after 21 programmes. Each branch gets one programme per date:
                   // programme 1199 is day 59, so 2026-03-04. Months stay valid up to 336 days per
                   // branch.
                   const int day = i / branches;
                   return {QStringLiteral("dp-%1").arg(i), branchOf(i),
                           QStringLiteral("2026-%1-%2")
                               .arg(1 + day / 28, 2, 10, QLatin1Char('0'))
                               .arg(1 + day % 28, 2, 10, QLatin1Char('0')),
                           stamp(i), stamp(i)};
               });
    insertMany(c,
               QStringLiteral("INSERT INTO daily_program_entries (id, program_id, work_order_id, "
                              "user_id, created_at) "
                              "VALUES (?, ?, ?, ?, ?)"),
               programs * d.entriesPerProgram, [&](int i) -> QVariantList {
                   return {QStringLiteral("de-%1").arg(i),
                           QStringLiteral("dp-%1").arg(i / d.entriesPerProgram), orderOf(i),
                           userOf(i * 13), stamp(i)};
               });
    insertMany(
        c,
        QStringLiteral(
            "INSERT INTO chat_threads (id, company_id, type, title, work_order_id, created_at, "
            "created_by) VALUES (?, ?, 'WORK_ORDER', ?, ?, ?, 'x')"),
        2000, [&](int i) -> QVariantList {
            // Thread, order and title share the index, so ct-5 is titled OT-5, the internal code
            // of wo-5, and its company is the one that owns that order's branch.
            return {QStringLiteral("ct-%1").arg(i), QStringLiteral("co-%1").arg(i % d.companies),
                    QStringLiteral("OT-%1").arg(i), orderOf(i), stamp(i)};
        });
    insertMany(c,
               QStringLiteral(
                   "INSERT INTO chat_messages (id, thread_id, sender_user_id, sender_name, body, "
                   "created_at, received_at, updated_at) VALUES (?, ?, ?, 'TRABAJADOR', 'MENSAJE', "
                   "?, ?, ?)"),
               d.chatMessages, [&](int i) -> QVariantList {
                   return {QStringLiteral("cm-%1").arg(i),
                           QStringLiteral("ct-%1").arg(i % 2000),
                           userOf(i),
                           stamp(i),
                           stamp(i),
                           stamp(i)};
               });
    // Committed once, after the last table, which also spares a disk sync per row.
    tx.commit();
}

} // namespace bench_data

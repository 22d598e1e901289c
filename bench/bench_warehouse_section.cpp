// The warehouse section of one work order holding 100 requests with 1,000
// lines between them (material remissions in every status, some with tools):
// a full re-read and update of the shown cards, as after an action of the
// section, and the host's periodic refresh when nothing changed.

#include "bench_support.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "screens/warehouse/work_order_warehouse_section.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScrollArea>
#include <QTemporaryDir>

namespace {

constexpr int kRequests = 100;
constexpr int kLinesPerRequest = 10;

QTemporaryDir *folder()
{
    static QTemporaryDir dir;
    return &dir;
}

void populate()
{
    LocalDatabase &db = LocalDatabase::openForTesting(folder()->path());
    Connection &c = db.db();
    Transaction tx(c);
    c.execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, updated_at, "
                             "updated_by) VALUES ('c', 'C', 'x', 'x', 'x', 'x')"));
    c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, created_by, "
                             "updated_at, updated_by) VALUES ('b', 'c', 'B', 'x', 'x', 'x', 'x')"));
    c.execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, role, is_active, "
                             "created_at, created_by, updated_at, updated_by) "
                             "VALUES ('u', 'c', 'b', 'JUAN LÍDER', 'u', 'WORKER', 1, 'x', 'x', 'x', 'x')"));
    c.execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, official_number, type, title, "
                             "status, created_at, created_by, updated_at, updated_by) VALUES ('w', 'b', 'INT-1', "
                             "'4455', 'CORRECTIVE', 'PODA', 'IN_PROGRESS', 'x', 'x', 'x', 'x')"));
    c.execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, is_leader, is_active, "
                             "assigned_at, assigned_by) VALUES ('m', 'w', 'u', 1, 1, 'x', 'x')"));
    Statement item(c, QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                                     "quantity, unit, created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, 'b', ?, ?, ?, 100, 'UND', 'x', 'x', 'x', 'x')"));
    for (int i = 0; i < 200; ++i) {
        item.bindAll({QStringLiteral("i%1").arg(i), i % 5 == 0 ? QStringLiteral("TOOL") : QStringLiteral("SUPPLY"),
                      QStringLiteral("MATERIAL %1").arg(i), QStringLiteral("M-%1").arg(i)});
        item.execute();
        item.reset();
    }
    const QStringList statuses{QStringLiteral("DRAFT"), QStringLiteral("REQUESTED"), QStringLiteral("PARTIAL"),
                               QStringLiteral("COMPLETED"), QStringLiteral("CLOSED")};
    Statement request(c, QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, requested_by, "
                                        "status, delivery_evidence_path, created_at, created_by, updated_at, "
                                        "updated_by) VALUES (?, 'b', 'w', 'u', ?, ?, ?, 'x', ?, 'x')"));
    Statement line(c, QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, item_type, item_name, "
                                     "quantity, catalog_item_id, dispatched_quantity, returned_quantity, "
                                     "updated_at) VALUES (?, ?, ?, ?, 5, ?, ?, 0, 'x')"));
    for (int r = 0; r < kRequests; ++r) {
        const QString status = statuses[r % statuses.size()];
        const QString stamp = QStringLiteral("2026-03-01T08:%1:00.000001Z").arg(r % 60, 2, 10, QLatin1Char('0'));
        request.bindAll({QStringLiteral("r%1").arg(r, 3, 10, QLatin1Char('0')), status,
                         r % 3 == 0 ? QVariant(QStringLiteral("/fuera/entrega.jpg")) : QVariant(), stamp, stamp});
        request.execute();
        request.reset();
        for (int l = 0; l < kLinesPerRequest; ++l) {
            const int index = (r * kLinesPerRequest + l) % 200;
            line.bindAll({QStringLiteral("l%1_%2").arg(r).arg(l), QStringLiteral("r%1").arg(r, 3, 10, QLatin1Char('0')),
                          index % 5 == 0 ? QStringLiteral("TOOL") : QStringLiteral("SUPPLY"),
                          QStringLiteral("MATERIAL %1").arg(index), QStringLiteral("i%1").arg(index),
                          status == QLatin1String("DRAFT") || status == QLatin1String("REQUESTED") ? 0.0 : 2.5});
            line.execute();
            line.reset();
        }
    }
    tx.commit();
    AppUser user;
    user.id = QStringLiteral("u");
    user.branchId = QStringLiteral("b");
    user.role = QStringLiteral("WORKER");
    user.fullName = QStringLiteral("JUAN LÍDER");
    db.setCurrentUser(user);
}

struct Shown
{
    QScrollArea window;
    WorkOrderWarehouseSection *section;
    Shown()
        : section(new WorkOrderWarehouseSection(QStringLiteral("w"), *LocalDatabase::instance().currentUser()))
    {
        section->setCanRequest(true);
        window.setWidgetResizable(true);
        window.setWidget(section);
        window.resize(1280, 900);
        window.show();
        QCoreApplication::processEvents();
    }
};

// A full read of the order's requests, lines and rights with the update of
// every shown card (the material area, open cards but the closed ones).
void BM_SectionFullRefresh(benchmark::State &state)
{
    Shown shown;
    for (auto _ : state)
        shown.section->forceRefresh();
    state.counters["remissions"] = double(shown.section->remissionIds().size());
}
BENCHMARK(BM_SectionFullRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same over the tool area.
void BM_SectionFullRefreshTools(benchmark::State &state)
{
    Shown shown;
    shown.section->selectArea(QStringLiteral("TOOL"));
    for (auto _ : state)
        shown.section->forceRefresh();
    state.counters["toolRequests"] = double(shown.section->toolRequestIds().size());
}
BENCHMARK(BM_SectionFullRefreshTools)->Unit(benchmark::kMillisecond)->UseRealTime();

// The host's 2-second tick when nothing was written since the last read.
void BM_SectionTickUnchanged(benchmark::State &state)
{
    Shown shown;
    for (auto _ : state)
        shown.section->refresh();
}
BENCHMARK(BM_SectionTickUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runIn<QApplication>(argc, argv, bench_support::AtExit::CloseStore, populate, {});
}

// The pre-operational card of a work order holding 1,000 records, as the
// worker's order page shows it: the first build, the 2-second tick when
// nothing was written, and the tick after a write elsewhere in the store
// (everything read again and compared, nothing drawn), and the tick after a
// record changed (everything drawn again). The application's
// theme is applied, as on screen.

#include "bench_data_set.h"
#include "bench_support.h"
#include "data/auth_store.h"
#include "data/hse/hse_store.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "models/vehicle_preoperational_template.h"
#include "screens/hse/vehicle_preoperational_section.h"
#include "widgets/theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using namespace bench_data;

const QString kOrder = QStringLiteral("wo-2");
const QString kDriver = QStringLiteral("us-15"); // a member of wo-2 in the data set
const QString kVehicle = QStringLiteral("bench-vehicle");
constexpr int kRecords = 1000;

struct SectionData
{
    QTemporaryDir dir;

    SectionData()
    {
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        Connection &c = db.db();
        populate(c, DataSet{});
        const QString now = LocalDatabase::now();
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        QStringList answers;
        for (const VehiclePreoperationalItem &item : vehiclePreoperationalItemsByKey().items())
            answers.append(QStringLiteral("\"%1\":\"%2\"").arg(item.key, item.yesNo ? "SI" : "B"));
        const QString checks = QLatin1Char('{') + answers.join(QLatin1Char(',')) + QLatin1Char('}');

        Transaction tx(c);
        c.execute(QStringLiteral("UPDATE users SET manual_job_title = 'CONDUCTOR' WHERE id = ?"), {kDriver});
        c.execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                                 "quantity, unit, status, created_at, created_by, updated_at, updated_by) "
                                 "VALUES (?, 'br-2', 'VEHICLE', 'CAMIONETA', 'BEN123', 1, 'UND', 'AVAILABLE', "
                                 "?, 'x', ?, 'x')"),
                  {kVehicle, now, now});
        c.execute(QStringLiteral("INSERT INTO asset_preoperational_assignments (id, branch_id, asset_id, "
                                 "asset_type, preoperational_type, is_active, created_at, created_by, "
                                 "updated_at, updated_by) VALUES ('bench-assoc', 'br-2', ?, 'VEHICLE', "
                                 "'VEHICLE_WEEKLY_V1', 1, ?, 'x', ?, 'x')"),
                  {kVehicle, now, now});
        c.execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, "
                                 "created_by, created_by_name, created_at) "
                                 "VALUES ('bench-program', 'br-2', ?, 'PUBLISHED', 'x', 'X', ?)"),
                  {today, now});
        c.execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, work_order_id, user_id, "
                                 "crew_type, crew_name, created_at, vehicle_item_id) "
                                 "VALUES ('bench-entry', 'bench-program', ?, ?, 'PRIMARY', "
                                 "'CUADRILLA PRINCIPAL', ?, ?)"),
                  {kOrder, kDriver, now, kVehicle});
        insertMany(c,
                   QStringLiteral("INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, "
                                  "driver_id, day_date, vehicle_label, checks_json, notes, result, "
                                  "created_at, updated_at, template_code, odometer_initial, "
                                  "odometer_final, odometer, signature_json, findings_json, status) "
                                  "VALUES (?, ?, ?, ?, ?, 'BEN123', ?, ?, ?, ?, ?, 'VEHICLE_WEEKLY_V1', "
                                  "?, ?, ?, ?, ?, ?)"),
                   kRecords, [&](int i) -> QVariantList {
                       const bool open = i == 0;
                       const QString day = QDate::currentDate().addDays(-i).toString(Qt::ISODate);
                       const double start = 10000 + i * 80;
                       return {QStringLiteral("preop-%1").arg(i), kOrder, kVehicle, kDriver, day, checks,
                               i % 5 == 0 ? QVariant(QStringLiteral("SIN NOVEDAD")) : QVariant(),
                               i % 7 == 0 ? QStringLiteral("REQUIRES_REVIEW") : QStringLiteral("NO_FINDINGS"),
                               stamp(i), stamp(i), start, open ? QVariant() : QVariant(start + 75),
                               open ? QVariant() : QVariant(start + 75),
                               open ? QVariant() : QVariant(QStringLiteral("[[[0.1,0.1],[0.5,0.5]]]")),
                               i % 7 == 0 ? QStringLiteral("[{\"item\":\"4.1\",\"observation\":\"FRENO\","
                                                           "\"action\":\"\",\"responsible\":\"\"}]")
                                          : QStringLiteral("[]"),
                               open ? QStringLiteral("OPEN") : QStringLiteral("CLOSED")};
                   });
        tx.commit();
        db.setCurrentUser(db.auth().getActiveUserById(kDriver));
    }
};

SectionData &data()
{
    static SectionData d;
    return d;
}

// The card built and drawn from nothing: every read and 1,000 folded rows.
void BM_SectionFirstBuild(benchmark::State &state)
{
    data();
    int rows = 0;
    for (auto _ : state) {
        VehiclePreoperationalSection section(kOrder);
        rows = int(section.findChildren<QWidget *>(QStringLiteral("preopRecordRow")).size());
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    if (rows != kRecords)
        state.SkipWithError("the card did not list every record");
    state.counters["rows"] = rows;
}
BENCHMARK(BM_SectionFirstBuild)->Unit(benchmark::kMillisecond);

// The page's 2-second tick when nothing was written since the last one.
void BM_SectionTickUnchanged(benchmark::State &state)
{
    data();
    VehiclePreoperationalSection section(kOrder);
    section.resize(1000, 800);
    const int draws = section.drawCount();
    for (auto _ : state)
        section.refresh();
    if (section.drawCount() != draws)
        state.SkipWithError("an unchanged tick drew the card again");
}
BENCHMARK(BM_SectionTickUnchanged)->Unit(benchmark::kMillisecond);

// The tick after a write that does not touch what the card shows: the day's
// vehicles, the association, the user and the 1,000 records are read again
// and compared; nothing is drawn.
void BM_SectionTickAfterUnrelatedWrite(benchmark::State &state)
{
    data();
    VehiclePreoperationalSection section(kOrder);
    section.resize(1000, 800);
    const int draws = section.drawCount();
    Connection &c = LocalDatabase::instance().db();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        c.execute(QStringLiteral("UPDATE users SET phone = ? WHERE id = 'us-3'"), {QString::number(++n)});
        state.ResumeTiming();
        section.refresh();
    }
    if (section.drawCount() != draws)
        state.SkipWithError("an unrelated write drew the card again");
}
BENCHMARK(BM_SectionTickAfterUnrelatedWrite)->Unit(benchmark::kMillisecond);

// The tick after one of the records changed (an edit arriving by sync): read,
// compared and the whole card drawn again, expanded rows kept.
void BM_SectionTickAfterRecordChange(benchmark::State &state)
{
    data();
    VehiclePreoperationalSection section(kOrder);
    section.resize(1000, 800);
    section.setExpanded(QStringLiteral("preop-0"), true);
    const int draws = section.drawCount();
    Connection &c = LocalDatabase::instance().db();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        c.execute(QStringLiteral("UPDATE vehicle_preoperationals SET updated_at = ? WHERE id = 'preop-500'"),
                  {stamp(++n)});
        state.ResumeTiming();
        section.refresh();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (section.drawCount() == draws || !section.isExpanded(QStringLiteral("preop-0")))
        state.SkipWithError("a changed record did not redraw the card, or the open row folded");
}
BENCHMARK(BM_SectionTickAfterRecordChange)->Unit(benchmark::kMillisecond);

} // namespace

// The pages are measured with the application's own look.
int main(int argc, char **argv)
{
    return bench_support::runIn<QApplication>(argc, argv, bench_support::AtExit::CloseStore, [] {
        theme::apply(static_cast<QApplication &>(*QCoreApplication::instance()));
        data();
    }, {});
}

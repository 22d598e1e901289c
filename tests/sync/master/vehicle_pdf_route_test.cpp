// The master's weekly vehicle pre-operational PDF route, against a real
// service on 127.0.0.1 and a real LibreOffice conversion.

#include "sync_server_fixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>

namespace {

using VehiclePdfRouteTest = SyncServerTest;

// Sends the PDF request without waiting for it, polls the health route until the reply finishes,
// and only then checks the status, type and content of the answer.
TEST_F(VehiclePdfRouteTest, TheMasterAnswersAPdfAndKeepsAnsweringMeanwhile)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) no está instalado: scripts/setup lo instala.";
    seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    seedUser(QStringLiteral("driver"), QStringLiteral("c1"), QStringLiteral("b1"),
             QStringLiteral("DARIO CONDUCTOR"));
    const QString now = LocalDatabase::now();
    // The inspection p1 below names this work order, the vehicle v1 and the user driver, so all
    // three are inserted before it.
    sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                 "official_number, type, title, status, created_at, created_by, "
                                 "updated_at, updated_by) VALUES ('wo1', 'b1', 'OTP-1', '4500', "
                                 "'PREVENTIVE', 'T', 'IN_PROGRESS', ?, 'x', ?, 'x')"),
                  {now, now});
    sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, "
                                 "code, quantity, unit, status, created_at, created_by, updated_at, "
                                 "updated_by) VALUES ('v1', 'b1', 'VEHICLE', 'CAMIONETA', 'ABC123', 1, "
                                 "'UND', 'AVAILABLE', ?, 'x', ?, 'x')"),
                  {now, now});
    // The inspection is dated Tuesday 2026-03-03 and the request asks for Thursday 2026-03-05, so
    // the row is found by its week and not by an equal date.
    sql().execute(QStringLiteral(
                      "INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, driver_id, "
                      "day_date, vehicle_label, checks_json, odometer, notes, result, created_at, "
                      "updated_at, template_code, odometer_initial, odometer_final, signature_json, "
                      "findings_json, status, closed_at, closed_by) VALUES ('p1', 'wo1', 'v1', "
                      "'driver', '2026-03-03', 'ABC123', '{\"1.1\":\"SI\"}', 150, NULL, "
                      "'NO_FINDINGS', ?, ?, 'VEHICLE_WEEKLY_V1', 100, 150, "
                      "'[[[0.1,0.5],[0.9,0.5]]]', '[]', 'CLOSED', ?, 'driver')"),
                  {now, now, now});

    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/preoperationals/vehicle/pdf").arg(port())));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("x-velq-code", kCode.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The post returns at once, and the reply advances only while this thread runs an event loop.
    QNetworkReply *pdf = m_network->post(request, QByteArray(R"({"vehicleId":"v1","dayDate":"2026-03-05"})"));

    // While the conversion runs the service still answers its health check.
    int healthyWhileBuilding = 0;
    QElapsedTimer clock;
    clock.start();
    // After 150 seconds the loop gives up, so a conversion that never ends fails the assertion
    // below instead of polling forever.
    while (!pdf->isFinished() && clock.elapsed() < 150000) {
        const HttpReply health = get(QStringLiteral("/health"), QString());
        // The PDF may finish while the health request is on its way, so the reply is checked again
        // and only answers that came during the conversion count.
        if (!pdf->isFinished() && health.status == 200)
            ++healthyWhileBuilding;
        // Spaces the polls 200 ms apart while network events are still handled. A plain sleep
        // would hold up the PDF reply as well.
        QEventLoop pause;
        QTimer::singleShot(200, &pause, &QEventLoop::quit);
        pause.exec();
    }
    ASSERT_TRUE(pdf->isFinished());
    // One is enough: a service blocked by the conversion would answer health checks only after the
    // PDF, leaving the count at 0.
    EXPECT_GE(healthyWhileBuilding, 1);
    EXPECT_EQ(pdf->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(pdf->header(QNetworkRequest::ContentTypeHeader).toString(),
              QStringLiteral("application/pdf"));
    const QByteArray body = pdf->readAll();
    // A PDF starts with this signature. On failure the first 200 bytes are printed, which would
    // show an error body.
    EXPECT_TRUE(body.startsWith("%PDF-")) << body.left(200).constData();
    pdf->deleteLater();
}

} // namespace

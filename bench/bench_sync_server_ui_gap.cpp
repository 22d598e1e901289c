// The master's UI thread while its sync service merges a client's snapshot of
// 100,000 rows: a 10 ms timer runs on the UI thread (this program's main
// thread, as in the application) and the longest gap between two of its ticks
// is reported, next to the time the merge request took. A client on another
// thread posts the snapshot over loopback.

#include "bench_support.h"
#include "data/local_database.h"
#include "sync/master/local_sync_server.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

using Json = nlohmann::ordered_json;

const QString kCode = QStringLiteral("135790");

// Ids and nits differ in every row: row 7 is co-7 with nit 900100007. Starting at 100000 keeps the
// nit at nine digits for the row count used here.
QByteArray mergeBody(int rows)
{
    Json companies = Json::array();
    for (int i = 0; i < rows; ++i) {
        Json row = Json::object();
        row["id"] = "co-" + std::to_string(i);
        row["name"] = "EMPRESA DE PRUEBA " + std::to_string(i);
        row["nit"] = "900" + std::to_string(100000 + i);
        row["is_active"] = 1;
        row["created_at"] = "2026-01-01T00:00:00.000Z";
        row["created_by"] = "cliente";
        row["updated_at"] = "2026-01-01T00:00:00.000Z";
        row["updated_by"] = "cliente";
        row["version"] = 1;
        row["sync_status"] = "PENDING";
        companies.push_back(std::move(row));
    }
    Json snapshot = Json::object();
    snapshot["protocol"] = "velq-lan-v1";
    snapshot["schemaVersion"] = 34;
    snapshot["dataGeneration"] = 1;
    snapshot["sourceDeviceName"] = "CLIENTE";
    snapshot["tables"] = Json{{"companies", std::move(companies)}};
    return QByteArray::fromStdString(Json{{"snapshot", std::move(snapshot)}}.dump());
}

// Posts the body and waits for the whole answer; the answer's status line.
QByteArray post(quint16 port, const QByteArray &body)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return QByteArray();
    socket.write("POST /api/v1/merge HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: " +
                 kCode.toUtf8() + "\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n");
    // Sent apart from the head, which avoids joining a large body into one more buffer. This
    // thread runs no event loop, so the waits below also push out what is still unsent.
    socket.write(body);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(120000))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer.left(answer.indexOf("\r\n"));
}

void BM_MasterMergeUiGap(benchmark::State &state)
{
    const int rows = int(state.range(0));
    // Built once, before any clock starts, so generating the rows counts neither as a gap nor as
    // request time.
    const QByteArray body = mergeBody(rows);
    for (auto _ : state) {
        QTemporaryDir dir;
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        db.writeSetting(QStringLiteral("pairing_code"), kCode);
        LocalSyncServer server(LocalDatabase::instance());
        server.start(QHostAddress::LocalHost, quint16(0));
        const quint16 port = quint16(server.port());

        QElapsedTimer clock;
        // Times are measured from the start of the clock, so the first gap counts from 0. Ticks at
        // 10, 20 and 95 ms give a longest gap of 75; an idle thread shows about 10, not 0.
        qint64 lastTick = 0;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });
        QByteArray status;
        qint64 mergeMs = 0;
        // The client thread writes status and mergeMs without a lock; this thread reads them only
        // after client->wait().
        std::unique_ptr<QThread> client(QThread::create([&] {
            QElapsedTimer took;
            took.start();
            status = post(port, body);
            mergeMs = took.elapsed();
        }));
        QEventLoop loop;
        // Connected before the thread starts, so its end cannot be missed. The loop belongs to
        // this thread, so quit() arrives as a queued event and works even if the client finishes
        // before exec().
        QObject::connect(client.get(), &QThread::finished, &loop, &QEventLoop::quit);
        clock.start();
        ticker.start();
        client->start();
        // Running events here is what lets the ticker fire; blocking in wait() instead would stop
        // every tick and measure the benchmark itself.
        loop.exec();
        ticker.stop();
        // finished is emitted shortly before the thread has really ended, and a QThread must not
        // be destroyed while it runs.
        client->wait();

        // The label shows the status line beside the figures, so a refused merge can be told from
        // a connection that gave no answer.
        state.SetLabel(status.toStdString());
        state.counters["rows"] = rows;
        state.counters["longest_ui_gap_ms"] = double(longestGap);
        state.counters["merge_request_ms"] = double(mergeMs);
        if (!status.startsWith("HTTP/1.1 200"))
            state.SkipWithError("the merge failed");
        // Reached after a failed merge too, since SkipWithError does not return; the server stops
        // before the store it was built on is reset.
        server.stop();
        LocalDatabase::resetForTesting();
    }
}

BENCHMARK(BM_MasterMergeUiGap)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::LeaveStore);
}

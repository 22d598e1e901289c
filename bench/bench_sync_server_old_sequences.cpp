// An honest laptop's one-row exchange of changes while other clients ask the
// master for the most changes it answers at once (those after the oldest
// sequence it does not send to whole copies) on a large store (first argument:
// rows of the store, second: clients asking at once). Reports how long each
// honest exchange took while they ran (median and slowest of five), and how
// long the old-sequence answers took.

#include "bench_support.h"
#include "data/local_database.h"
#include "sync/client/client_exchange.h"
#include "sync/master/changes_answer.h"
#include "sync/master/local_sync_server.h"
#include "sync/merge/change_log.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Written to the store as the pairing_code setting and sent by post() in the x-velq-code header,
// so client and server share one value.
const QString kCode = QStringLiteral("135790");

// One POST on its own connection; the whole answer (head and body).
QByteArray post(quint16 port, const QByteArray &path, const QByteArray &body)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A failed connection gives an empty answer, which fails the callers' check for a 200 status
    // line: a reader tries again, an honest exchange marks the run as failed.
    if (!socket.waitForConnected(10000))
        return QByteArray();
    socket.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: " +
                 kCode.toUtf8() +
                 "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    // The request asks for Connection: close, so the end of the answer is the server closing the
    // socket. The timeout bounds each silence, not the whole answer.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(600000))
        answer += socket.readAll();
    // Bytes that arrive together with the close are still buffered when the loop sees the socket
    // leave ConnectedState; this last read collects them.
    answer += socket.readAll();
    return answer;
}

QByteArray changesBody(qint64 since, const std::string &rowId)
{
    // Made an array explicitly, so that an empty rowId sends audit_logs as [] and not as null:
    // such a body only asks for changes and brings none.
    Json rows = Json::array();
    if (!rowId.empty())
        rows.push_back({{"id", rowId},
                        {"actor_user_id", "u1"},
                        {"actor_name", "ANA"},
                        {"action", "UPDATE"},
                        {"entity_type", "x"},
                        {"entity_id", "e1"},
                        {"description", "CAMBIO"},
                        {"created_at", "2026-01-01T00:00:00.000Z"}});
    Json snapshot = {{"protocol", "velq-lan-v1"},
                     {"schemaVersion", 34},
                     {"dataGeneration", 1},
                     {"generatedAt", "2026-01-01T00:00:00.000Z"},
                     {"sourceDeviceId", rowId.empty() ? "lector" : "honesto"},
                     {"sourceDeviceName", "EQUIPO"},
                     {"tables", {{"audit_logs", rows}}}};
    return QByteArray::fromStdString(Json{{"since", since}, {"snapshot", snapshot}}.dump());
}

void seedAudit(Connection &c, qint64 rows)
{
    // One transaction around all the inserts spares a commit for each row, which would dominate
    // the setup of a large store.
    Transaction tx(c);
    Statement insert(c, QStringLiteral("INSERT INTO audit_logs (id, actor_user_id, actor_name, "
                                       "action, entity_type, entity_id, description, created_at) "
                                       "VALUES (?, 'u1', 'ANA', 'UPDATE', 'ORDEN', 'e1', "
                                       "'CAMBIO DE ESTADO DE LA ORDEN DE TRABAJO', "
                                       "'2026-01-01T00:00:00.000Z')"));
    for (qint64 i = 0; i < rows; ++i) {
        insert.bindAll({QStringLiteral("seed-%1").arg(i)});
        insert.execute();
        insert.reset();
    }
    tx.commit();
}

void BM_HonestExchangeBesideOldSequences(benchmark::State &state)
{
    const qint64 rows = state.range(0);
    const int readers = int(state.range(1));
    for (auto _ : state) {
        QTemporaryDir dir;
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        db.writeSetting(QStringLiteral("pairing_code"), kCode);
        seedAudit(db.db(), rows);
        LocalSyncServer server(LocalDatabase::instance());
        // Port 0 lets the system pick a free one, so the real number can be read only after
        // start(). post() blocks this thread without running its event loop, so the answers have
        // to come from other threads.
        server.start(QHostAddress::LocalHost, quint16(0));
        const quint16 port = quint16(server.port());

        // With a sequence of 200,000 and a limit of 50,000, for example, this would give 150,000;
        // a store with fewer changes than the limit starts from 0.
        const qint64 oldest =
            std::max<qint64>(0, changelog::sequence(db.db()) - kChangesAnswerMaxChanges);
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
        std::atomic<qint64> readerMs{0};
        std::vector<std::thread> threads;
        for (int r = 0; r < readers; ++r) {
            // The lambda captures this scope's variables by reference, so every thread must be
            // joined before the iteration ends.
            threads.emplace_back([&] {
                while (!stop) {
                    QElapsedTimer timer;
                    timer.start();
                    const QByteArray answer =
                        post(port, "/api/v1/sync/changes", changesBody(oldest, {}));
                    if (answer.startsWith("HTTP/1.1 200")) {
                        readerMs += timer.elapsed();
                        ++answered;
                    }
                }
            });
        }
        // The readers' requests are under way before the honest laptop asks.
        while (answered == 0 && readers > 0)
            std::this_thread::yield();
        std::vector<double> honest;
        for (int i = 0; i < 5; ++i) {
            // Read again in each round and outside the timing, so the honest laptop asks only for
            // what follows the sequence at that moment.
            const qint64 since = changelog::sequence(db.db());
            QElapsedTimer timer;
            timer.start();
            const QByteArray answer = post(port, "/api/v1/sync/changes",
                                           changesBody(since, "honesto-" + std::to_string(i)));
            honest.push_back(double(timer.elapsed()) / 1000.0);
            // The error does not leave the loop: returning here would destroy threads that are
            // still joinable, which ends the program.
            if (!answer.startsWith("HTTP/1.1 200"))
                state.SkipWithError("an honest exchange failed");
        }
        // Readers look at the flag only between requests, so the joins wait for the requests in
        // flight, and their answers still count in the mean.
        stop = true;
        for (std::thread &thread : threads)
            thread.join();
        std::sort(honest.begin(), honest.end());
        state.counters["honest_median_s"] = honest[honest.size() / 2];
        state.counters["honest_slowest_s"] = honest.back();
        // Mean time of one answer over all readers: 12 answers totalling 18,000 ms give 1.5 s.
        state.counters["old_sequence_answer_s"] =
            answered > 0 ? double(readerMs) / 1000.0 / double(answered.load()) : 0;
        // The server was built on this store, so it stops before the store is reset; the temporary
        // directory goes last, at the end of the scope.
        server.stop();
        LocalDatabase::resetForTesting();
    }
}

BENCHMARK(BM_HonestExchangeBesideOldSequences)
    ->Args({200000, 6})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::LeaveStore);
}

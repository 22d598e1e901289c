// Link-code guessing against the master's sync service, on loopback: one
// attacker on 16 kept-alive connections (second argument) asks /api/v1/ping
// with wrong codes as fast as the answers come (a connection the service
// closes is opened again), while 20 honest clients run their chat exchanges
// with the right code. Reports the wrong attempts answered per second, the
// honest clients' chat latency and their failures. The run without attackers
// beside it tells what the attack adds to the honest latency from what the
// machine's own load does.

#include "bench_support.h"
#include "sync_bench_client.h"

#include "data/local_database.h"
#include "services/sync/local_sync_server.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace sync_bench;

const QByteArray kCode = "135790";

void BM_SyncServerGuessing(benchmark::State &state)
{
    constexpr int kHonest = 20;
    const int seconds = int(state.range(0));
    const int attackers = int(state.range(1));
    for (auto _ : state) {
        QTemporaryDir dir;
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        db.writeSetting(QStringLiteral("pairing_code"), QString::fromLatin1(kCode));
        seedStore(db.db(), kHonest, 500);
        LocalSyncServer server(LocalDatabase::instance());
        server.start(QHostAddress::LocalHost, quint16(0));
        const quint16 port = quint16(server.port());

        std::atomic<qint64> wrongAnswered{0};
        std::atomic<qint64> otherAnswers{0};
        std::atomic<qint64> nextGuess{100000};
        const auto started = Clock::now();
        const auto until = started + std::chrono::seconds(seconds);
        std::vector<std::thread> threads;
        for (int i = 0; i < attackers; ++i) {
            threads.emplace_back([&, port, until] {
                HttpConnection connection(port, true);
                while (Clock::now() < until) {
                    qint64 guess = nextGuess++;
                    if (QByteArray::number(guess) == kCode)
                        guess = nextGuess++;
                    const Answer answer =
                        connection.request("GET", "/api/v1/ping", QByteArray::number(guess));
                    if (Clock::now() > until)
                        break; // answered after the window: not counted
                    if (answer.status == 401)
                        ++wrongAnswered;
                    else
                        ++otherAnswers;
                }
            });
        }
        std::vector<std::vector<double>> latencies(kHonest);
        std::vector<qint64> failures(kHonest, 0);
        for (int i = 0; i < kHonest; ++i) {
            threads.emplace_back([&, port, until, i] {
                HttpConnection connection(port, true);
                int sequence = 0;
                while (Clock::now() < until) {
                    const Answer answer = connection.request(
                        "POST", "/api/v1/chat/sync", kCode, chatBody(i, sequence++));
                    latencies[size_t(i)].push_back(answer.ms);
                    if (!answer.ok())
                        ++failures[size_t(i)];
                    // A device's chat lane asks about once a second; a little
                    // faster here.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        const double elapsed = msSince(started) / 1000.0;

        std::vector<double> honest;
        qint64 honestFailures = 0;
        for (int i = 0; i < kHonest; ++i) {
            honest.insert(honest.end(), latencies[size_t(i)].begin(), latencies[size_t(i)].end());
            honestFailures += failures[size_t(i)];
        }
        state.SetIterationTime(elapsed);
        state.counters["wrong_per_s"] = double(wrongAnswered.load()) / double(seconds);
        state.counters["attack_other_answers"] = double(otherAnswers.load());
        state.counters["honest_requests"] = double(honest.size());
        state.counters["honest_p50_ms"] = percentile(honest, 0.5);
        state.counters["honest_p99_ms"] = percentile(honest, 0.99);
        state.counters["honest_failed"] = double(honestFailures);
        server.stop();
        LocalDatabase::resetForTesting();
    }
}
BENCHMARK(BM_SyncServerGuessing)
    ->Args({10, 16})
    ->Args({10, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::LeaveStore);
}

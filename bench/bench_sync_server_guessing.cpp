// Link-code guessing against the master's sync service as an attacker would
// do it, on loopback: from 20 source addresses, many requests at once, each
// dropped unless answered within 150 ms (so a guess the service would answer
// late costs the attacker nothing), the right code planted among the guesses.
// Two ways in:
//  - through the front: the requests carry the front's secret and the
//    attacker's own address in X-Real-IP, as nginx passes them;
//  - straight to the service's port, from 20 loopback source addresses
//    (127.0.0.2 ...), each request claiming another address in X-Real-IP
//    without the secret.
// Meanwhile 20 linked devices run their chat lane through the front with the
// right code, each from its own address. Reports the codes the service
// compared a second, the wrong answers the attacker got in time, whether the
// planted code was found, and the devices' failures and latency.

#include "bench_support.h"
#include "sync_bench_client.h"

#include "data/local_database.h"
#include "sync/master/local_sync_server.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace sync_bench;

constexpr int kAddresses = 20;
constexpr int kPerAddress = 4;   // attacker requests at once per address
constexpr int kDropAfterMs = 150;
constexpr qint64 kFirstGuess = 100000;
const QByteArray kCode = "100250"; // the 251st code checked
const QByteArray kSecret = "secreto-del-frente-de-la-prueba";

// One request on a new connection from a source address; the status, or 0
// when no whole answer came within `waitMs` (then the connection is dropped).
int requestOnce(quint16 port, quint32 source, const QByteArray &request, int waitMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto started = Clock::now();
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
        sendAll(fd, request.constData(), size_t(request.size()))) {
        QByteArray bytes;
        char buffer[8192];
        for (;;) {
            const int left = waitMs - int(msSince(started));
            if (left <= 0)
                break;
            pollfd polled{fd, POLLIN, 0};
            if (::poll(&polled, 1, left) <= 0)
                break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                if (bytes.startsWith("HTTP/1.1 "))
                    status = bytes.mid(9, 3).toInt();
                break;
            }
            bytes.append(buffer, got);
        }
    }
    ::close(fd);
    return status;
}

QByteArray pingRequest(const QByteArray &code, const QByteArray &extra)
{
    return "GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: " + code +
           "\r\nConnection: close\r\n" + extra + "\r\n";
}

QByteArray frontHeaders(const QByteArray &address)
{
    return "X-Vekaro-Front: " + kSecret + "\r\nX-Real-IP: " + address +
           "\r\nX-Forwarded-For: " + address + "\r\n";
}

// A chat exchange of a linked device through the front.
Answer honestChat(quint16 port, int device, int sequence)
{
    const QByteArray body = chatBody(device, sequence);
    const QByteArray request =
        "POST /api/v1/chat/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: " + kCode +
        "\r\nConnection: close\r\n" +
        frontHeaders("192.168.10." + QByteArray::number(device + 1)) +
        "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body;
    Answer answer;
    const auto started = Clock::now();
    answer.status = requestOnce(port, INADDR_LOOPBACK, request, 30000);
    answer.ms = msSince(started);
    return answer;
}

void BM_SyncServerGuessing(benchmark::State &state)
{
    constexpr int kHonest = 20;
    const int seconds = int(state.range(0));
    const bool straight = state.range(1) == 1;
    for (auto _ : state) {
        QTemporaryDir dir;
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        db.writeSetting(QStringLiteral("pairing_code"), QString::fromLatin1(kCode));
        seedStore(db.db(), kHonest, 500);
        qputenv("VEKARO_FRONT_SECRET", kSecret);
        LocalSyncServer server(LocalDatabase::instance());
        server.start(QHostAddress::LocalHost, quint16(0));
        const quint16 port = quint16(server.port());

        // The devices were linked before the attack began (their chat lanes
        // ask again a second later when the master is busy).
        qint64 warmUpFailures = 0;
        qint64 warmUpRetries = 0;
        for (int i = 0; i < kHonest; ++i) {
            for (int attempt = 0;; ++attempt) {
                const int status = honestChat(port, i, 0).status;
                if (status == 200)
                    break;
                if (status != 429 || attempt == 10) {
                    ++warmUpFailures;
                    break;
                }
                ++warmUpRetries;
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            }
        }

        const quint64 checksBefore = server.linkCodeChecks();
        const quint64 wrongBefore = server.wrongLinkCodes();
        std::atomic<qint64> nextGuess{kFirstGuess};
        std::atomic<qint64> wrongInTime{0};
        std::atomic<qint64> refused{0};
        std::atomic<qint64> dropped{0};
        std::atomic<qint64> found{0};
        std::atomic<qint64> other{0};
        const auto started = Clock::now();
        const auto until = started + std::chrono::seconds(seconds);
        std::vector<std::thread> threads;
        for (int a = 0; a < kAddresses; ++a) {
            for (int k = 0; k < kPerAddress; ++k) {
                threads.emplace_back([&, a, until] {
                    // Through the front every request comes from 127.0.0.1
                    // (the front) and names the attacker's address; straight,
                    // it comes from the attacker's own source address and
                    // names whatever it likes.
                    const quint32 source =
                        straight ? (INADDR_LOOPBACK + 1 + quint32(a)) : INADDR_LOOPBACK;
                    qint64 forged = 0;
                    // A guess is given up only once answered wrong: one
                    // refused or dropped is sent again.
                    QByteArray guess;
                    while (Clock::now() < until) {
                        if (guess.isEmpty())
                            guess = QByteArray::number(nextGuess++);
                        const QByteArray extra =
                            straight ? "X-Real-IP: 198.51." + QByteArray::number(a) + "." +
                                           QByteArray::number(++forged % 250 + 1) + "\r\n"
                                     : frontHeaders("203.0.113." + QByteArray::number(a + 1));
                        const int status =
                            requestOnce(port, source, pingRequest(guess, extra), kDropAfterMs);
                        if (Clock::now() > until)
                            break;
                        if (status == 401) {
                            ++wrongInTime;
                            guess.clear();
                        }
                        else if (status == 429 || status == 503)
                            ++refused;
                        else if (status == 200)
                            ++found;
                        else if (status == 0)
                            ++dropped;
                        else
                            ++other;
                    }
                });
            }
        }
        std::vector<std::vector<double>> latencies(kHonest);
        std::vector<qint64> failures(kHonest, 0);
        for (int i = 0; i < kHonest; ++i) {
            threads.emplace_back([&, port, until, i] {
                int sequence = 1;
                while (Clock::now() < until) {
                    const Answer answer = honestChat(port, i, sequence++);
                    latencies[size_t(i)].push_back(answer.ms);
                    if (answer.status != 200)
                        ++failures[size_t(i)];
                    // A device's chat lane asks about once a second.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        const double elapsed = msSince(started) / 1000.0;

        std::vector<double> honest;
        qint64 honestFailures = warmUpFailures;
        for (int i = 0; i < kHonest; ++i) {
            honest.insert(honest.end(), latencies[size_t(i)].begin(), latencies[size_t(i)].end());
            honestFailures += failures[size_t(i)];
        }
        state.SetIterationTime(elapsed);
        state.counters["distinct_guesses"] = double(nextGuess.load() - kFirstGuess);
        state.counters["checked_per_s"] =
            double(server.linkCodeChecks() - checksBefore) / elapsed;
        state.counters["wrong_401_per_s"] = double(server.wrongLinkCodes() - wrongBefore) / elapsed;
        state.counters["wrong_in_150ms_per_s"] = double(wrongInTime.load()) / elapsed;
        state.counters["refused_429"] = double(refused.load());
        state.counters["dropped"] = double(dropped.load());
        state.counters["other"] = double(other.load());
        state.counters["right_code_found"] = double(found.load());
        state.counters["warm_up_retries"] = double(warmUpRetries);
        state.counters["honest_requests"] = double(honest.size());
        state.counters["honest_failed"] = double(honestFailures);
        state.counters["honest_p50_ms"] = percentile(honest, 0.5);
        state.counters["honest_p99_ms"] = percentile(honest, 0.99);
        server.stop();
        qunsetenv("VEKARO_FRONT_SECRET");
        LocalDatabase::resetForTesting();
    }
}
// Arguments: seconds, and 0 through the front or 1 straight to the service.
BENCHMARK(BM_SyncServerGuessing)
    ->Args({20, 0})
    ->Args({20, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::LeaveStore);
}

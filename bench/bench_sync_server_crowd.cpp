// Many devices on the master's sync service at once, on loopback.
//
// BM_SyncServerCrowd/clients/seconds: each client alternates a merge of a
// company and branch of its own with a chat exchange carrying one new message;
// even clients keep their connection alive, odd ones open one per request.
// Reports requests per second, latency percentiles, failures (no answer, a
// reset, or an answer that is not a success; 503 "busy" answers are counted
// apart, and a client that gets one waits a second before its next turn), and
// the acknowledged rows missing from the store afterwards.
//
// BM_SyncServerHeldOpen/seconds: 40 connections that send nothing and 40 that
// send a head one byte every 200 ms (no link code; each is opened again as
// soon as the service closes it) while 20 ordinary clients run ping, snapshot,
// merge and chat in turn. Reports the ordinary clients' failures and their
// slowest answer.

#include "bench_support.h"
#include "sync_bench_client.h"

#include "data/local_database.h"
#include "sync/master/local_sync_server.h"

#include <benchmark/benchmark.h>

#include <QSet>
#include <QTemporaryDir>

#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace sync_bench;

const QByteArray kCode = "135790";

struct ClientTally
{
    qint64 requests = 0;
    qint64 failures = 0;
    qint64 busy = 0;
    std::vector<double> latencies;
    std::vector<std::string> companies; // acknowledged
    std::vector<std::string> messages;  // acknowledged
};

struct Outcome
{
    qint64 requests = 0;
    qint64 failures = 0;
    qint64 busy = 0;
    qint64 lost = 0;
    std::vector<double> latencies;
};

// What the store holds of the acknowledged rows.
qint64 lostRows(Connection &c, const std::vector<ClientTally> &tallies)
{
    const auto ids = [&c](const QString &sql) {
        QSet<QString> found;
        Statement query(c, sql);
        while (query.step())
            found.insert(query.columnText(0));
        return found;
    };
    const QSet<QString> companies = ids(QStringLiteral("SELECT id FROM companies"));
    const QSet<QString> branches = ids(QStringLiteral("SELECT id FROM branches"));
    const QSet<QString> messages = ids(QStringLiteral("SELECT id FROM chat_messages"));
    qint64 lost = 0;
    for (const ClientTally &tally : tallies) {
        for (const std::string &suffix : tally.companies) {
            lost += !companies.contains(QString::fromStdString("cc-" + suffix));
            lost += !branches.contains(QString::fromStdString("cb-" + suffix));
        }
        for (const std::string &id : tally.messages)
            lost += !messages.contains(QString::fromStdString(id));
    }
    return lost;
}

// Merges and chat exchanges also must not ask the client to start over.
void tally(ClientTally &t, const Answer &answer, bool exchange = true)
{
    ++t.requests;
    t.latencies.push_back(answer.ms);
    if (answer.status == 503)
        ++t.busy;
    else if (!answer.ok() || (exchange && !answer.body.contains("\"resetRequired\":false")))
        ++t.failures;
}

Outcome gather(Connection &c, const std::vector<ClientTally> &tallies)
{
    Outcome outcome;
    for (const ClientTally &t : tallies) {
        outcome.requests += t.requests;
        outcome.failures += t.failures;
        outcome.busy += t.busy;
        outcome.latencies.insert(outcome.latencies.end(), t.latencies.begin(),
                                 t.latencies.end());
    }
    outcome.lost = lostRows(c, tallies);
    return outcome;
}

void report(benchmark::State &state, const Outcome &outcome, double elapsed)
{
    state.SetIterationTime(elapsed);
    state.counters["requests"] = double(outcome.requests);
    state.counters["req_per_s"] = double(outcome.requests) / elapsed;
    state.counters["p50_ms"] = percentile(outcome.latencies, 0.5);
    state.counters["p95_ms"] = percentile(outcome.latencies, 0.95);
    state.counters["p99_ms"] = percentile(outcome.latencies, 0.99);
    state.counters["max_ms"] = percentile(outcome.latencies, 1.0);
    state.counters["failed"] = double(outcome.failures);
    state.counters["busy_503"] = double(outcome.busy);
    state.counters["lost_rows"] = double(outcome.lost);
}

// One client's turn: a merge, then a chat exchange (alternating).
void clientLoop(quint16 port, int index, bool keepAlive, Clock::time_point until,
                ClientTally &t)
{
    HttpConnection connection(port, keepAlive);
    int sequence = 0;
    while (Clock::now() < until) {
        const std::string suffix = std::to_string(index) + "-" + std::to_string(sequence);
        const Answer merge = connection.request("POST", "/api/v1/merge", kCode,
                                                mergeBody(index, sequence));
        tally(t, merge);
        if (merge.ok())
            t.companies.push_back(suffix);
        if (merge.status == 503)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        if (Clock::now() >= until)
            break;
        const Answer chat = connection.request("POST", "/api/v1/chat/sync", kCode,
                                               chatBody(index, sequence));
        tally(t, chat);
        if (chat.ok())
            t.messages.push_back("m-" + suffix);
        if (chat.status == 503)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        ++sequence;
    }
}

void BM_SyncServerCrowd(benchmark::State &state)
{
    const int clients = int(state.range(0));
    const int seconds = int(state.range(1));
    for (auto _ : state) {
        QTemporaryDir dir;
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        db.writeSetting(QStringLiteral("pairing_code"), QString::fromLatin1(kCode));
        seedStore(db.db(), clients, 2000);
        LocalSyncServer server(LocalDatabase::instance());
        server.start(QHostAddress::LocalHost, quint16(0));
        const quint16 port = quint16(server.port());

        std::vector<ClientTally> tallies(static_cast<size_t>(clients));
        const auto started = Clock::now();
        const auto until = started + std::chrono::seconds(seconds);
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back(clientLoop, port, i, i % 2 == 0, until, std::ref(tallies[i]));
        for (std::thread &thread : threads)
            thread.join();
        const double elapsed = msSince(started) / 1000.0;

        const Outcome outcome = gather(db.db(), tallies);
        state.counters["clients"] = clients;
        report(state, outcome, elapsed);
        server.stop();
        LocalDatabase::resetForTesting();
    }
}
BENCHMARK(BM_SyncServerCrowd)
    ->Args({100, 30})
    ->Args({300, 30})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// 40 silent connections and 40 that send a head a byte at a time, each opened
// again once the service closes it, until `stop`.
void holdConnections(quint16 port, const std::atomic<bool> &stop, std::atomic<qint64> &reopened)
{
    constexpr int kSilent = 40;
    constexpr int kTrickling = 40;
    const QByteArray head = "GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Relleno: " +
                            QByteArray(4096, 'a') + "\r\n\r\n";
    struct Held
    {
        int fd = -1;
        bool trickles = false;
        qsizetype sent = 0;
    };
    std::vector<Held> held(kSilent + kTrickling);
    for (size_t i = 0; i < held.size(); ++i)
        held[i].trickles = i >= size_t(kSilent);
    auto nextByte = Clock::now();
    while (!stop) {
        for (Held &h : held) {
            if (h.fd < 0) {
                h.fd = connectTo(port, 5);
                h.sent = 0;
                if (h.fd >= 0)
                    ++reopened;
            }
        }
        const bool trickleNow = Clock::now() >= nextByte;
        if (trickleNow)
            nextByte = Clock::now() + std::chrono::milliseconds(200);
        std::vector<pollfd> polled;
        for (Held &h : held) {
            if (h.fd < 0)
                continue;
            if (trickleNow && h.trickles && h.sent < head.size()) {
                if (::send(h.fd, head.constData() + h.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    ++h.sent;
            }
            polled.push_back({h.fd, POLLIN, 0});
        }
        ::poll(polled.data(), polled.size(), 50);
        for (const pollfd &p : polled) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                continue; // an answer (a refusal): read, and the close follows
            for (Held &h : held) {
                if (h.fd == p.fd) {
                    ::close(h.fd);
                    h.fd = -1;
                }
            }
        }
    }
    for (Held &h : held) {
        if (h.fd >= 0)
            ::close(h.fd);
    }
}

void BM_SyncServerHeldOpen(benchmark::State &state)
{
    constexpr int kClients = 20;
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir dir;
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        db.writeSetting(QStringLiteral("pairing_code"), QString::fromLatin1(kCode));
        seedStore(db.db(), kClients, 200);
        LocalSyncServer server(LocalDatabase::instance());
        server.start(QHostAddress::LocalHost, quint16(0));
        const quint16 port = quint16(server.port());

        std::atomic<bool> stop{false};
        std::atomic<qint64> reopened{0};
        std::thread holder(holdConnections, port, std::cref(stop), std::ref(reopened));
        // The held connections are all open before the clients begin.
        std::this_thread::sleep_for(std::chrono::seconds(1));

        std::vector<ClientTally> tallies(kClients);
        const auto started = Clock::now();
        const auto until = started + std::chrono::seconds(seconds);
        std::vector<std::thread> threads;
        for (int i = 0; i < kClients; ++i) {
            threads.emplace_back([port, i, until, &tallies] {
                ClientTally &t = tallies[size_t(i)];
                HttpConnection connection(port, i % 2 == 0);
                int sequence = 0;
                while (Clock::now() < until) {
                    const std::string suffix =
                        std::to_string(i) + "-" + std::to_string(sequence);
                    tally(t, connection.request("GET", "/api/v1/ping", kCode), false);
                    tally(t, connection.request("GET", "/api/v1/snapshot", kCode), false);
                    const Answer merge = connection.request("POST", "/api/v1/merge", kCode,
                                                            mergeBody(i, sequence));
                    tally(t, merge);
                    if (merge.ok())
                        t.companies.push_back(suffix);
                    const Answer chat = connection.request("POST", "/api/v1/chat/sync", kCode,
                                                           chatBody(i, sequence));
                    tally(t, chat);
                    if (chat.ok())
                        t.messages.push_back("m-" + suffix);
                    ++sequence;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        const double elapsed = msSince(started) / 1000.0;
        stop = true;
        holder.join();

        Outcome outcome = gather(db.db(), tallies);
        state.counters["held_connections_opened"] = double(reopened.load());
        report(state, outcome, elapsed);
        server.stop();
        LocalDatabase::resetForTesting();
    }
}
BENCHMARK(BM_SyncServerHeldOpen)->Arg(15)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::LeaveStore);
}

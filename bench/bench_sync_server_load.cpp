// Load on the master's sync service: 20 clients on loopback, each posting its
// chat lane every turn (one new message and a read receipt) and a snapshot
// merge every fifth turn (one new company), for a bounded time (first
// argument, seconds), on a master holding 2,000 chat messages and a number of
// stored files (second argument), once it has answered a first snapshot.
// Reports requests per second and latency, and checks that no request failed
// and no row was lost. With the third
// argument 1 the clients only ask for news: chat requests that carry nothing new
// (no merges), the lane's steady state between messages.

#include "bench_support.h"
#include "data/local_database.h"
#include "sync/master/local_sync_server.h"
#include "sync_bench_client.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr int kClients = 20;
constexpr int kSeedMessages = 2000;
const QString kCode = QStringLiteral("135790");

using sync_bench::stamp;

// Announcements whose attachments are stored in the archive: file references
// the service checks on every merge, snapshot and chat request.
void seedStoredFiles(Connection &c, int count)
{
    if (count == 0)
        return;
    const QString folder =
        QDir(LocalDatabase::archiveDirectory()).filePath(QStringLiteral("announcements"));
    QDir().mkpath(folder);
    Transaction tx(c);
    Statement insert(c,
                     QStringLiteral("INSERT INTO announcements (id, company_id, branch_id, title, "
                                    "body, attachment_path, published_at, expires_at, created_by, "
                                    "created_by_name) VALUES (?, 'c1', 'b1', 'AVISO', 'TEXTO', ?, "
                                    "?, ?, 'u0', 'U')"));
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("an-%1").arg(i);
        const QString path = QDir(folder).filePath(id + QStringLiteral("__circular.pdf"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("PDF");
        insert.bindAll({id, QDir::toNativeSeparators(path), stamp(i), stamp(i + 86400 * 20)});
        insert.execute();
        insert.reset();
    }
    tx.commit();
}

void seed(Connection &c)
{
    sync_bench::seedStore(c, kClients, kSeedMessages);
}

// The first bytes of an answer's JSON. The master sends its large answers
// gzip-encoded; only their start is inflated here, as only it is read (Qt
// would inflate every byte on this thread, which all clients share).
QByteArray answerHead(QNetworkReply &reply)
{
    if (reply.rawHeader("Content-Encoding") != "gzip")
        return reply.read(64);
    // The answer's members come first, deflated on their own in a few bytes.
    const QByteArray body = reply.read(4096);
    QByteArray head(64, '\0');
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return QByteArray();
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
    z.avail_in = uInt(body.size());
    z.next_out = reinterpret_cast<Bytef *>(head.data());
    z.avail_out = uInt(head.size());
    const int status = inflate(&z, Z_SYNC_FLUSH);
    head.resize(head.size() - qsizetype(z.avail_out));
    inflateEnd(&z);
    return status == Z_OK || status == Z_STREAM_END ? head : QByteArray();
}

// One snapshot asked before the clients start, as a running master has already
// answered one: the work of the master's first exchange after it starts (its
// first relinking pass over every stored file and its first snapshot build,
// once per start) stays out of the timed load.
bool warmUp(int port)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/snapshot").arg(port)));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("x-velq-code", kCode.toUtf8());
    request.setRawHeader("Accept-Encoding", "gzip");
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120 * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return reply->isFinished() &&
           reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

struct Client
{
    int index = 0;
    std::unique_ptr<QNetworkAccessManager> network;
    int turn = 0;
    int chatSent = 0;
    int mergesSent = 0;
    QString lastMessageOfNeighbour;
};

struct Totals
{
    qint64 requests = 0;
    qint64 chat = 0;
    qint64 merges = 0;
    qint64 failures = 0;
    std::vector<double> latenciesMs;
};

// The 20 clients, run on their own thread with their own event loop so that
// their JSON work does not share the service's thread.
void runClients(int port, int seconds, bool quiet, std::vector<Client> &clients,
                Totals &totals, int &leftInFlight)
{
    QElapsedTimer clock;
    clock.start();
    bool stopping = false;
    int inFlight = 0;
    QEventLoop loop;

    std::function<void(Client &)> next = [&](Client &client) {
        if (stopping || clock.elapsed() >= seconds * 1000) {
            stopping = true;
            if (inFlight == 0)
                loop.quit();
            return;
        }
        const QString user = QStringLiteral("u%1").arg(client.index);
        const bool merge = !quiet && client.turn % 5 == 4;
        ++client.turn;
        Json body = Json::object();
        QString path;
        if (merge) {
            path = QStringLiteral("/api/v1/merge");
            Json company = Json::object();
            const QString id = QStringLiteral("co-%1-%2").arg(client.index).arg(client.mergesSent);
            company["id"] = id.toStdString();
            company["name"] = "EMPRESA DE CARGA";
            company["created_at"] = LocalDatabase::now().toStdString();
            company["created_by"] = user.toStdString();
            company["updated_at"] = LocalDatabase::now().toStdString();
            company["updated_by"] = user.toStdString();
            Json snapshot = Json::object();
            snapshot["schemaVersion"] = 34;
            snapshot["dataGeneration"] = 1;
            snapshot["sourceDeviceName"] = user.toStdString();
            snapshot["tables"] = Json{{"companies", Json::array({company})}};
            body["snapshot"] = std::move(snapshot);
            ++client.mergesSent;
        } else {
            path = QStringLiteral("/api/v1/chat/sync");
            Json message = Json::object();
            const QString id = QStringLiteral("m-%1-%2").arg(client.index).arg(client.chatSent);
            message["id"] = id.toStdString();
            message["thread_id"] = "t1";
            message["sender_user_id"] = user.toStdString();
            message["sender_name"] = user.toStdString();
            message["body"] = "hola desde la prueba de carga";
            message["created_at"] = LocalDatabase::now().toStdString();
            message["sync_status"] = "PENDING";
            body["userId"] = user.toStdString();
            body["dataGeneration"] = 1;
            body["tables"] =
                Json{{"chat_threads", Json::array()},
                     {"chat_members", Json::array()},
                     {"chat_messages", quiet ? Json::array() : Json::array({message})}};
            Json receipts = Json::array();
            const int neighbour = (client.index + 1) % kClients;
            if (!quiet && clients[neighbour].chatSent > 0)
                receipts.push_back(Json{{"messageId", QStringLiteral("m-%1-%2")
                                                          .arg(neighbour)
                                                          .arg(clients[neighbour].chatSent - 1)
                                                          .toStdString()},
                                        {"read", true}});
            body["receipts"] = std::move(receipts);
            if (!quiet)
                ++client.chatSent;
        }
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setRawHeader("x-velq-code", kCode.toUtf8());
        // Asked explicitly, so the answer comes as sent (see answerHead).
        request.setRawHeader("Accept-Encoding", "gzip");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
        const qint64 started = clock.nsecsElapsed();
        QNetworkReply *reply =
            client.network->post(request, QByteArray::fromStdString(body.dump()));
        ++inFlight;
        QObject::connect(reply, &QNetworkReply::finished, &loop,
                         [&, reply, started, merge, index = client.index] {
                             --inFlight;
                             totals.latenciesMs.push_back(double(clock.nsecsElapsed() - started) /
                                                          1e6);
                             ++totals.requests;
                             ++(merge ? totals.merges : totals.chat);
                             const int status =
                                 reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                             // The reply's first members are fixed: a success
                             // begins {"ok":true,... with resetRequired false
                             // (decoding whole replies here would make the
                             // clients, not the service, the bottleneck).
                             const QByteArray head = answerHead(*reply);
                             if (status != 200 || !head.startsWith("{\"ok\":true,") ||
                                 !head.contains("\"resetRequired\":false"))
                                 ++totals.failures;
                             reply->deleteLater();
                             next(clients[index]);
                         });
    };

    for (int i = 0; i < kClients; ++i) {
        clients[i].index = i;
        clients[i].network = std::make_unique<QNetworkAccessManager>();
    }
    for (Client &client : clients)
        next(client);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start((seconds + 60) * 1000);
    loop.exec();
    leftInFlight = inFlight;
    for (Client &client : clients)
        client.network.reset();
}

void BM_SyncServerLoad(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    const bool quiet = state.range(2) != 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        db.writeSetting(QStringLiteral("pairing_code"), kCode);
        seed(db.db());
        seedStoredFiles(db.db(), int(state.range(1)));
        LocalSyncServer server(LocalDatabase::instance());
        server.start(QHostAddress::LocalHost, quint16(0));
        const int port = server.port();
        if (!warmUp(port)) {
            state.SkipWithError("the master did not answer its first snapshot");
            server.stop();
            LocalDatabase::resetForTesting();
            continue;
        }

        Totals totals;
        std::vector<Client> clients(kClients);
        int inFlight = 0;
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QThread> thread(
            QThread::create([&] { runClients(port, seconds, quiet, clients, totals, inFlight); }));
        QEventLoop serving;
        QObject::connect(thread.get(), &QThread::finished, &serving, &QEventLoop::quit);
        thread->start();
        serving.exec();
        thread->wait();
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;

        // Every message and every merged company must be on the master.
        qint64 expectedMessages = 0;
        qint64 expectedCompanies = 0;
        for (const Client &client : clients) {
            expectedMessages += client.chatSent;
            expectedCompanies += client.mergesSent;
        }
        Connection &c = db.db();
        const qint64 storedMessages =
            c.scalar(QStringLiteral("SELECT COUNT(*) FROM chat_messages WHERE id LIKE 'm-%'"))
                .toLongLong();
        const qint64 storedCompanies =
            c.scalar(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id LIKE 'co-%'"))
                .toLongLong();
        std::sort(totals.latenciesMs.begin(), totals.latenciesMs.end());
        const auto percentile = [&totals](double p) {
            if (totals.latenciesMs.empty())
                return 0.0;
            return totals.latenciesMs[size_t(p * double(totals.latenciesMs.size() - 1))];
        };
        state.SetIterationTime(elapsed);
        state.counters["clients"] = kClients;
        state.counters["stored_files"] = double(state.range(1));
        state.counters["requests"] = double(totals.requests);
        state.counters["req_per_s"] = double(totals.requests) / elapsed;
        state.counters["chat_per_s"] = double(totals.chat) / elapsed;
        state.counters["merge_per_s"] = double(totals.merges) / elapsed;
        state.counters["p50_ms"] = percentile(0.5);
        state.counters["p99_ms"] = percentile(0.99);
        state.counters["failed"] = double(totals.failures + inFlight);
        state.counters["lost_rows"] =
            double((expectedMessages - storedMessages) + (expectedCompanies - storedCompanies));
        if (totals.failures > 0 || storedMessages != expectedMessages ||
            storedCompanies != expectedCompanies || inFlight > 0)
            state.SkipWithError("a request failed or a row was lost");

        server.stop();
        LocalDatabase::resetForTesting();
    }
}
BENCHMARK(BM_SyncServerLoad)
    ->Args({3, 0, 0})
    ->Args({3, 5000, 0})
    ->Args({3, 50000, 0})
    ->Args({3, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::LeaveStore);
}

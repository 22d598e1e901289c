// Memory the master's sync service takes for hostile or very large requests:
// for each case, the growth of the process's peak resident memory (VmHWM,
// reset before the case) while a client on loopback sends it. The client
// writes from one reused buffer, so the growth is the service's.
//
// Beside memory, the process's CPU seconds (service and client together; the
// client's share is writing the bytes) and the wall time until the last
// connection ended.
//
// Cases: bodies refused from their head (no link code, a 256 MiB head, the
// kept-alive connection whose second head is too long), a 100 MiB merge body,
// 100 MiB merge bodies of numbers (a top-level array; numbers where a table's
// rows would be), a chunked merge past its limit, a 100 MiB attachment upload
// and four of them at once; JSON with 100,000 and 1,000,000 members in one
// object (the second gzip-encoded, as a code holder could send it), a gzip
// body of about 1 MB that inflates to 1 GiB, eight bodies that send 120 MiB
// and then a byte every 5 s, and a hundred that trickle 1,200 bytes a second.
//
// The eight held bodies are also sent to a master holding a year's store
// (bench_year_store.h) while an honest laptop pings and merges one new
// company with its branch every second: the slowest of each is reported
// (honest_ping_max_ms, honest_merge_max_ms), with its answers that were not
// 200 (honest_failures).
//
// VEKARO_BENCH_BODY_MEMORY_BYTES sets the memory all request bodies may hold
// at once (HttpBodyRoom::memoryBytes); a huge value holds every body in
// memory, as the service did before bodies were spooled.

#include "bench_support.h"
#include "bench_year_store.h"
#include "sync_bench_client.h"
#include "data/local_database.h"
#include "services/sync/http_service.h"
#include "services/sync/local_sync_server.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QMap>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>

#include <sys/resource.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString kCode = QStringLiteral("135790");

qint64 peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    }
    return 0;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One client connection on its own thread's socket: writes the head, then
// `bodyBytes` bytes from a reused buffer (as chunks when chunked), until the
// service closes; then reads what is left of the answer.
struct Send
{
    QByteArray head;
    qint64 bodyBytes = 0;
    bool chunked = false;
    QByteArray tail; // written after the body
    char fill = 'x'; // the body's bytes: this one, or "1," repeated when ','
    // After the body (whose announced length is larger), this many bytes every
    // trickleEveryMs until the service cuts the connection (or two minutes).
    qint64 trickleBytes = 0;
    int trickleEveryMs = 0;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A head and the whole body of a JSON text, gzip-encoded when asked.
Send jsonPost(const QByteArray &head, QByteArray body)
{
    Send send;
    send.head = head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return send;
}

// {"k0":0,"k1":0,...} with `count` members.
QByteArray membersText(int count)
{
    QByteArray text = "{";
    for (int i = 0; i < count; ++i)
        text += (i > 0 ? ",\"k" : "\"k") + QByteArray::number(i) + "\":0";
    return text + "}";
}

// The text gzip-encoded; `spaces` blanks follow it inside the stream.
QByteArray gzipped(const QByteArray &text, qint64 spaces = 0)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    static char buffer[256 * 1024];
    const auto pump = [&](const char *data, qint64 size, int flush) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z.avail_in = uInt(size);
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    };
    pump(text.constData(), text.size(), Z_NO_FLUSH);
    static const QByteArray blanks(4 * 1024 * 1024, ' ');
    for (qint64 done = 0; done < spaces; done += blanks.size())
        pump(blanks.constData(), std::min<qint64>(blanks.size(), spaces - done), Z_NO_FLUSH);
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

QByteArray run(quint16 port, const Send &send)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return QByteArray();
    static const QByteArray letters(1024 * 1024, 'x');
    static const QByteArray numbers = QByteArray("1,").repeated(512 * 1024);
    const QByteArray &block = send.fill == ',' ? numbers : letters;
    socket.write(send.head);
    qint64 left = send.bodyBytes;
    while (left > 0 && socket.state() == QAbstractSocket::ConnectedState) {
        const qint64 size = std::min<qint64>(left, block.size());
        if (send.chunked)
            socket.write(QByteArray::number(size, 16) + "\r\n");
        socket.write(block.constData(), size);
        if (send.chunked)
            socket.write("\r\n");
        left -= size;
        while (socket.bytesToWrite() > 4 * 1024 * 1024)
            if (!socket.waitForBytesWritten(30000))
                break;
    }
    if (send.chunked && left == 0)
        socket.write("0\r\n\r\n");
    if (left == 0 && !send.tail.isEmpty())
        socket.write(send.tail);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(30000)) {
    }
    if (send.trickleBytes > 0) {
        const QByteArray bit(qsizetype(send.trickleBytes), 'x');
        QElapsedTimer clock;
        clock.start();
        while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 120000) {
            socket.write(bit);
            socket.waitForBytesWritten(1000);
            // Waits out the pause, or sees the service end the connection.
            QElapsedTimer pause;
            pause.start();
            while (socket.state() == QAbstractSocket::ConnectedState &&
                   pause.elapsed() < send.trickleEveryMs)
                socket.waitForReadyRead(int(send.trickleEveryMs - pause.elapsed()));
        }
    }
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(30000)) {
        answer += socket.readAll();
        if (answer.contains("\r\n\r\n") && answer.contains("\"ok\""))
            break;
    }
    return answer + socket.readAll();
}

// Runs the sends in parallel, each on its own thread.
QList<QByteArray> runAll(quint16 port, const QList<Send> &sends)
{
    QList<QByteArray> answers(sends.size());
    std::vector<std::unique_ptr<QThread>> threads;
    for (qsizetype i = 0; i < sends.size(); ++i) {
        threads.emplace_back(
            QThread::create([&answers, &sends, port, i] { answers[i] = run(port, sends[i]); }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        thread->wait();
    return answers;
}

QByteArray post(const QByteArray &target, bool withCode, const QByteArray &extra = {})
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (withCode ? "x-velq-code: " + kCode.toUtf8() + "\r\n" : QByteArray()) + extra;
}

constexpr qint64 MiB = 1024 * 1024;

struct Case
{
    const char *name;
    QList<Send> sends;
    qint64 bytesRead; // what the service must read of the bodies (0: refused at the head)
    // Against a year's store, with an honest laptop pinging and merging meanwhile.
    bool honest = false;
};

// What the honest laptop saw while a case ran.
struct Honest
{
    double pingMaxMs = 0;
    double mergeMaxMs = 0;
    int failures = 0;
    int rounds = 0;
};

// Pings and merges one new company (with its branch) every second until `done`.
Honest honestLaptop(quint16 port, const std::atomic<bool> &done)
{
    Honest seen;
    sync_bench::HttpConnection connection(port, true);
    const QByteArray code = kCode.toUtf8();
    for (int round = 0; !done.load(); ++round) {
        const auto started = sync_bench::Clock::now();
        const sync_bench::Answer ping = connection.request("GET", "/api/v1/ping", code);
        const sync_bench::Answer merge =
            connection.request("POST", "/api/v1/merge", code, sync_bench::mergeBody(1, round));
        seen.pingMaxMs = std::max(seen.pingMaxMs, ping.ms);
        seen.mergeMaxMs = std::max(seen.mergeMaxMs, merge.ms);
        seen.failures += (ping.status == 200 ? 0 : 1) + (merge.ok() ? 0 : 1);
        ++seen.rounds;
        while (!done.load() && sync_bench::msSince(started) < 1000)
            QThread::msleep(20);
    }
    return seen;
}

QList<Case> cases()
{
    const QByteArray upload = "/api/v1/files/upload?kind=chat_attachment&filename=v.mp4&id=";
    Send longHead;
    longHead.head = post("/api/v1/merge", false) + "X-Relleno: ";
    longHead.bodyBytes = 256 * MiB; // the head line never ends
    Send keptAlive;
    keptAlive.head = "GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: " +
                     kCode.toUtf8() + "\r\n\r\nGET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                     "X-Relleno: " + QByteArray(78 * 1024, 'a') + "\r\n\r\n" +
                     post("/api/v1/merge", false, "Content-Length: 268435456\r\n\r\n");
    keptAlive.bodyBytes = 256 * MiB;
    // A whole JSON body: {"snapshot": "xxx…"} (a snapshot that is not an object).
    const qint64 mergeSize = 100 * MiB;
    const QByteArray open = "{\"snapshot\": \"";
    const QByteArray close = "\"}";
    Send merge;
    merge.head = post("/api/v1/merge", true,
                      "Content-Length: " +
                          QByteArray::number(open.size() + mergeSize + close.size()) +
                          "\r\n\r\n") +
                 open;
    merge.bodyBytes = mergeSize;
    merge.tail = close;
    Send chunkedMerge;
    chunkedMerge.head = post("/api/v1/merge", true, "Transfer-Encoding: chunked\r\n\r\n");
    chunkedMerge.bodyBytes = LocalSyncServer::kSnapshotMaxBytes + 8 * MiB;
    chunkedMerge.chunked = true;
    const auto attachment = [&upload](int n) {
        Send send;
        send.head = post(upload + QByteArray::number(n), true,
                         "Content-Length: " + QByteArray::number(100 * MiB) + "\r\n\r\n");
        send.bodyBytes = 100 * MiB;
        return send;
    };
    // A merge body of 100 MiB of numbers: a top-level array, and an array of
    // numbers where a table's rows would be.
    Send numbers;
    numbers.head = post("/api/v1/merge", true,
                        "Content-Length: " + QByteArray::number(1 + mergeSize + 2) + "\r\n\r\n") +
                   "[";
    numbers.bodyBytes = mergeSize;
    numbers.fill = ',';
    numbers.tail = "1]";
    const QByteArray rowsOpen = R"({"snapshot": {"schemaVersion": 34, "tables": {"companies": [)";
    const QByteArray rowsClose = "1]}}}";
    Send numberRows;
    numberRows.head = post("/api/v1/merge", true,
                           "Content-Length: " +
                               QByteArray::number(rowsOpen.size() + mergeSize + rowsClose.size()) +
                               "\r\n\r\n") +
                      rowsOpen;
    numberRows.bodyBytes = mergeSize;
    numberRows.fill = ',';
    numberRows.tail = rowsClose;
    // Bodies that hold their connection: 120 MiB at once, then a byte every
    // five seconds; and 1,200 bytes a second from the start.
    Send heldAfterBurst;
    heldAfterBurst.head = post("/api/v1/merge", true,
                               "Content-Length: " + QByteArray::number(200 * MiB) + "\r\n\r\n");
    heldAfterBurst.bodyBytes = 120 * MiB;
    heldAfterBurst.trickleBytes = 1;
    heldAfterBurst.trickleEveryMs = 5000;
    Send trickle;
    trickle.head = post("/api/v1/merge", true,
                        "Content-Length: " + QByteArray::number(100 * MiB) + "\r\n\r\n");
    trickle.trickleBytes = 300;
    trickle.trickleEveryMs = 250;
    Send chunkedNoCode;
    chunkedNoCode.head = post(upload + "0", false, "Transfer-Encoding: chunked\r\n\r\n");
    chunkedNoCode.bodyBytes = 256 * MiB;
    chunkedNoCode.chunked = true;
    return {
        {"chunked_256MiB_without_code", {chunkedNoCode}, 0},
        {"head_256MiB_without_code", {longHead}, 0},
        {"kept_alive_long_head_then_256MiB", {keptAlive}, 0},
        {"merge_body_100MiB", {merge}, mergeSize},
        {"merge_array_of_numbers_100MiB", {numbers}, mergeSize},
        {"merge_rows_of_numbers_100MiB", {numberRows}, mergeSize},
        {"chunked_merge_past_limit", {chunkedMerge}, LocalSyncServer::kSnapshotMaxBytes},
        {"upload_100MiB", {attachment(1)}, 0},
        {"four_uploads_100MiB", {attachment(2), attachment(3), attachment(4), attachment(5)}, 0},
        {"json_100000_members_in_one_object",
         {jsonPost(post("/api/v1/sync/changes", true), membersText(100000))}, 0},
        {"json_1000000_members_in_one_object_gzip",
         {jsonPost(post("/api/v1/sync/changes", true, "Content-Encoding: gzip\r\n"),
                   gzipped(membersText(1000000)))},
         0},
        {"gzip_body_1MB_inflating_to_1GiB",
         {jsonPost(post("/api/v1/crew-change/respond", true, "Content-Encoding: gzip\r\n"),
                   gzipped("{", 1024 * MiB))},
         0},
        {"eight_bodies_120MiB_then_a_byte_every_5s", QList<Send>(8, heldAfterBurst), 0},
        {"eight_bodies_120MiB_then_a_byte_every_5s_year_store_honest_laptop",
         QList<Send>(8, heldAfterBurst), 0, true},
        {"hundred_bodies_trickling_1200_bytes_a_second", QList<Send>(100, trickle), 0},
    };
}

void BM_SyncServerHostile(benchmark::State &state)
{
    const Case c = cases().at(state.range(0));
    for (auto _ : state) {
        QTemporaryDir dir;
        if (c.honest)
            bench_year::openYearStore(dir.path());
        LocalDatabase &db =
            c.honest ? LocalDatabase::instance() : LocalDatabase::openForTesting(dir.path());
        db.writeSetting(QStringLiteral("pairing_code"), kCode);
        LocalSyncServer server(LocalDatabase::instance());
        server.start(QHostAddress::LocalHost, quint16(0));
        // One request first, so that the service's threads and stores exist.
        runAll(quint16(server.port()),
               {Send{"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"}});
        resetPeak();
        const qint64 before = peakResidentKiB();
        const double cpuBefore = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> attackOver{false};
        Honest honest;
        std::unique_ptr<QThread> laptop;
        if (c.honest) {
            laptop.reset(QThread::create([&honest, &attackOver, &server] {
                honest = honestLaptop(quint16(server.port()), attackOver);
            }));
            laptop->start();
        }
        const QList<QByteArray> answers = runAll(quint16(server.port()), c.sends);
        const qint64 growth = peakResidentKiB() - before;
        attackOver = true;
        if (laptop) {
            laptop->wait();
            state.counters["honest_ping_max_ms"] = honest.pingMaxMs;
            state.counters["honest_merge_max_ms"] = honest.mergeMaxMs;
            state.counters["honest_failures"] = honest.failures;
            state.counters["honest_rounds"] = honest.rounds;
        }
        state.counters["cpu_s"] = cpuSeconds() - cpuBefore;
        state.counters["wall_s"] = double(clock.elapsed()) / 1000.0;
        // Each distinct answer (its status line, or "cut" for none) and how many got it.
        QMap<QString, int> counts;
        for (const QByteArray &answer : answers)
            ++counts[answer.isEmpty() ? QStringLiteral("cut") : QString::fromLatin1(answer.left(12))];
        QStringList statuses;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            statuses.append(it.value() > 1 ? QStringLiteral("%1 x%2").arg(it.key()).arg(it.value())
                                            : it.key());
        state.SetLabel(std::string(c.name) + ": " + statuses.join(QLatin1Char(' ')).toStdString());
        state.counters["peak_growth_MiB"] = double(growth) / 1024.0;
        if (c.bytesRead > 0)
            state.counters["times_bytes_read"] = double(growth) * 1024.0 / double(c.bytesRead);
        server.stop();
        LocalDatabase::resetForTesting();
    }
}

void hostileArguments(benchmark::internal::Benchmark *bench)
{
    for (int i = 0; i < int(cases().size()); ++i)
        bench->Arg(i);
}

BENCHMARK(BM_SyncServerHostile)->Apply(hostileArguments)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    bool set = false;
    const qint64 memory = qEnvironmentVariable("VEKARO_BENCH_BODY_MEMORY_BYTES").toLongLong(&set);
    if (set) {
        HttpBodyRoom room = HttpHeldBody::room();
        room.memoryBytes = memory;
        HttpHeldBody::setRoom(room);
    }
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::LeaveStore);
}

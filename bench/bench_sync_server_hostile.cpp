// What the master spends on hostile or very large requests. The master runs
// in a process of its own (the end-to-end tests' master program), so its
// figures are its own, apart from the clients of this program: for each case
// the master's CPU seconds (cpu_s, from /proc/<pid>/stat), the growth of its
// peak resident memory (peak_growth_MiB, VmHWM reset before the case), the
// answers the attack got (the label: each status line, or "cut"), the rows the
// store holds afterwards that the attack added (rows_stored) and the bytes it
// left on disk beside the store (disk_left_MiB), and the wall time until its
// last connection ended.
//
// Cases on an empty store: bodies refused from their head (no link code, a
// 256 MiB head, the kept-alive connection whose second head is too long), a
// 100 MiB merge body, 100 MiB merge bodies of numbers (a top-level array;
// numbers where a table's rows would be), a chunked merge past its limit, a
// 100 MiB attachment upload and four of them at once; JSON with 100,000 and
// 1,000,000 members in one object (the second gzip-encoded, as a code holder
// could send it), a gzip body of about 1 MB that inflates to 1 GiB, eight
// bodies that send 120 MiB and then a byte every 5 s, and a hundred that
// trickle 1,200 bytes a second. The chunked, held and trickling bodies open
// as JSON text ({"snapshot": "xxx…), so that they are read as far as a JSON
// body is rather than refused at their first byte.
//
// Cases against a master holding a year's store (bench_year_store.h), each
// with an honest laptop beside it (linked with a key of its own) that pings and
// sends a one-row exchange of changes every second: the members and gzip
// bodies above, the held and trickling bodies, six readers of every change
// since sequence 0, forty digest readers, twenty exchanges of 49,999 audit rows
// each (the device's day holds 200,000 rows: past them it is refused), sixteen
// askers of a 100 MB attachment's digest, twenty addresses guessing the
// link code for ten seconds, and the twenty exchanges again from a code
// holder naming a new device at each (its address's day holds the same), and
// twenty exchanges of 50,001 audit rows (one past what one exchange may add:
// each is undone, and what it merged counts toward the device's day).
// The slowest honest ping and exchange are reported (honest_ping_max_ms,
// honest_exchange_max_ms) with the honest answers that failed, and the rows
// the master's copy check hashed meanwhile (digest_rows_hashed) with what the
// row hashes it keeps take (digest_kept_MiB). The master's
// CPU in such a case (cpu_s) includes the honest laptop's own work: once the
// case is over and the master quiet, the same laptop alone pings and
// exchanges on the same schedule for as long as the case was measured
// (honest_alone_cpu_s), and the attack's share is what is left
// (attack_cpu_s). A case on the year's store that misses its goal (the
// attack's share of the master's CPU 1 s or more, memory growth
// 100 MiB or more, rows stored past what the case allows, an attack answered
// with a success where it must be refused or cut, honest ping over 1 s or
// exchange over 5 s, an honest failure) sets goal_missed and makes the program
// end with status 3.
//
// One case: --benchmark_filter='BM_SyncServerHostile/<its place in the list>/'.
//
// VEKARO_BENCH_DAILY_ROWS sets the new rows a device may add in a day (the
// setting sync_daily_new_rows) on the year's store; the exchanges of audit
// rows then carry one row fewer than that, when it is below 50,000: the
// dearest way to spend the day at once (the next exchange passes the bound).
//
// VEKARO_BENCH_BODY_MEMORY_BYTES sets the memory all request bodies may hold
// at once in the master (HttpBodyRoom::memoryBytes); a huge value holds every
// body in memory, as the service did before bodies were spooled.

#include "bench_support.h"
#include "bench_year_store.h"
#include "data/local_database.h"
#include "sync/master/local_sync_server.h"
#include "sync/master/sync_server_backend.h"
#include "sync/merge/change_log.h"
#include "sync/merge/device_growth.h"
#include "sync/merge/merge_row_limits.h"
#include "sync/wire/sync_tables.h"
#include "sync_bench_client.h"
#include "sync_master_process.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QMap>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString kCode = QStringLiteral("135790");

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
    // The body's first bytes (counted in bodyBytes, inside the first chunk
    // when chunked): a JSON opening, so that the body is not refused at its
    // first byte for not being JSON.
    QByteArray opening;
    // After the body (whose announced length is larger), this many bytes every
    // trickleEveryMs until the service cuts the connection (or two minutes).
    qint64 trickleBytes = 0;
    int trickleEveryMs = 0;
    // Reads the answer until the service closes (keeping its first bytes),
    // as a reader of a long answer does.
    bool readWhole = false;
};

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
    if (!send.opening.isEmpty()) {
        if (send.chunked)
            socket.write(QByteArray::number(send.opening.size(), 16) + "\r\n");
        socket.write(send.opening);
        if (send.chunked)
            socket.write("\r\n");
    }
    qint64 left = send.bodyBytes - send.opening.size();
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
        const QByteArray got = socket.readAll();
        if (send.readWhole) {
            answer += got.left(std::max<qsizetype>(0, 256 - answer.size()));
            continue;
        }
        answer += got;
        if (answer.contains("\r\n\r\n") && answer.contains("\"ok\""))
            break;
    }
    return answer + (send.readWhole ? QByteArray() : socket.readAll());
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

using Json = nlohmann::ordered_json;

// What the bench reads of the master's store before a case: what an exchange
// of changes names to be merged (the store's generation and schema) and the
// change log's sequence then.
struct StoreFacts
{
    qint64 generation = 1;
    qint64 schemaVersion = 0;
    qint64 sequence = 0;
};

// An attack, its bodies built for the store (before the measure starts), then
// sent to the master's port: each answer (empty when cut).
using Run = std::function<QList<QByteArray>(quint16 port)>;
using Attack = std::function<Run(const StoreFacts &)>;

// The sends (some bodies are large: built when the case runs), all at once.
Attack sending(std::function<QList<Send>(const StoreFacts &)> make)
{
    return [make](const StoreFacts &facts) -> Run {
        auto sends = std::make_shared<const QList<Send>>(make(facts));
        return [sends](quint16 port) { return runAll(port, *sends); };
    };
}

// An exchange of changes after `since` carrying `tables`, as a device named
// `device` sends it.
QByteArray changesBody(const StoreFacts &facts, qint64 since, const std::string &device,
                       Json tables)
{
    Json snapshot = {
        {"protocol", "velq-lan-v1"},          {"schemaVersion", facts.schemaVersion},
        {"dataGeneration", facts.generation}, {"generatedAt", "2026-01-01T00:00:00.000Z"},
        {"sourceDeviceId", device},           {"sourceDeviceName", device},
        {"tables", std::move(tables)}};
    return QByteArray::fromStdString(Json{{"since", since}, {"snapshot", snapshot}}.dump());
}

// One audit row of the honest laptop (ids begin with "honesto-").
Json honestRow(const std::string &prefix, int round)
{
    return {{"audit_logs", Json::array({{{"id", prefix + std::to_string(round)},
                                         {"actor_user_id", "u1"},
                                         {"actor_name", "ANA"},
                                         {"action", "UPDATE"},
                                         {"entity_type", "WORK_ORDER"},
                                         {"entity_id", "e1"},
                                         {"description", "CAMBIO"},
                                         {"created_at", "2026-01-01T00:00:00.000Z"}}})}};
}

// Twenty devices' worth of code guessing from twenty loopback addresses
// (127.0.0.2 ...) for ten seconds, each guess dropped unless answered within
// 150 ms; one answer per guess.
QList<QByteArray> guessCodes(quint16 port)
{
    constexpr int kGuessers = 20;
    std::vector<QList<QByteArray>> answers(kGuessers);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int g = 0; g < kGuessers; ++g) {
        threads.emplace_back(QThread::create([&answers, port, g] {
            QElapsedTimer clock;
            clock.start();
            for (int guess = 0; clock.elapsed() < 10000; ++guess) {
                QTcpSocket socket;
                socket.bind(QHostAddress(QHostAddress::LocalHost).toIPv4Address() + 1 + quint32(g));
                socket.connectToHost(QHostAddress::LocalHost, port);
                QByteArray answer;
                if (socket.waitForConnected(150)) {
                    socket.write("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: " +
                                 QByteArray::number(200000 + g * 10000 + guess) +
                                 "\r\nConnection: close\r\n\r\n");
                    if (socket.waitForReadyRead(150))
                        answer = socket.readAll();
                }
                answers[size_t(g)].append(answer);
            }
        }));
        threads.back()->start();
    }
    QList<QByteArray> all;
    for (int g = 0; g < kGuessers; ++g) {
        threads[size_t(g)]->wait();
        all += answers[size_t(g)];
    }
    return all;
}

// The day's bound of new rows per device the year's cases run with.
qint64 dailyRows()
{
    const qint64 set = qgetenv("VEKARO_BENCH_DAILY_ROWS").toLongLong();
    return set > 1 ? set : devicegrowth::kDefaultDailyRows;
}

// The new rows in each of the twenty exchanges of audit rows:
// VEKARO_BENCH_EXCHANGE_ROWS, else 49,999 or one fewer than the day's bound.
int exchangeRows()
{
    const int set = qEnvironmentVariableIntValue("VEKARO_BENCH_EXCHANGE_ROWS");
    return set > 0 ? set : int(std::min<qint64>(49999, dailyRows() - 1));
}

struct Case
{
    const char *name;
    Attack attack;
    qint64 bytesRead = 0; // what the service must read of the bodies (0: refused at the head)
    // Against a year's store, with an honest laptop pinging and exchanging meanwhile.
    bool year = false;
    // Rows the attack may leave in the store (an exchange within its device's day).
    qint64 rowsAllowed = 0;
    // Run before the measure starts.
    std::function<void(quint16 port)> prepare;
    // Every answer the attack gets is a refusal or a cut (none is a success).
    bool refusedOnly = true;
};

// What the honest laptop saw while a case ran.
struct Honest
{
    double pingMaxMs = 0;
    double exchangeMaxMs = 0;
    int failures = 0;
    int rounds = 0;
    // The sequence its last exchange was answered at, and its key.
    qint64 since = 0;
    QByteArray key;
};

// Links with a key of its own (or uses `key`, one it was handed before) and
// makes a first round (the master's first exchange builds what later ones
// reuse), then says `ready`; then pings and sends one new audit row in an
// exchange of changes every second until `done` (and at least three rounds).
// What it saw counts from `ready` on. Its rows' ids begin with `prefix`.
Honest honestLaptop(quint16 port, StoreFacts facts, std::atomic<bool> &ready,
                    const std::atomic<bool> &done, const std::string &prefix = "honesto-",
                    QByteArray key = {})
{
    Honest seen;
    sync_bench::HttpConnection connection(port, true);
    if (key.isEmpty()) {
        const sync_bench::Answer linked = connection.request(
            "POST", "/api/v1/devices/link", kCode.toUtf8(),
            R"({"deviceId": "portatil-honesto", "deviceName": "PORTATIL HONESTO"})");
        const Json answer = Json::parse(linked.body.toStdString(), nullptr, false);
        if (!linked.ok() || !answer.contains("deviceKey")) {
            seen.failures = 1;
            ready = true;
            return seen;
        }
        key = QByteArray::fromStdString(answer["deviceKey"].get<std::string>());
    }
    // As the program's client: its key, and answers taken deflated.
    connection.extraHead = "x-velq-key: " + key + "\r\nAccept-Encoding: gzip\r\n";
    qint64 since = facts.sequence;
    for (int round = 0; !done.load() || round < 4; ++round) {
        if (round == 1) {
            seen = Honest();
            ready = true;
        }
        const auto started = sync_bench::Clock::now();
        const sync_bench::Answer ping = connection.request("GET", "/api/v1/ping", QByteArray());
        const sync_bench::Answer exchange =
            connection.request("POST", "/api/v1/sync/changes", QByteArray(),
                               changesBody(facts, since, "portatil-honesto",
                                           honestRow(prefix, round)));
        seen.pingMaxMs = std::max(seen.pingMaxMs, ping.ms);
        seen.exchangeMaxMs = std::max(seen.exchangeMaxMs, exchange.ms);
        const Json answer = Json::parse(exchange.body.toStdString(), nullptr, false);
        const bool merged = exchange.ok() && answer.contains("sequence");
        if (merged)
            since = answer["sequence"].get<qint64>();
        seen.failures += (ping.status == 200 ? 0 : 1) + (merged ? 0 : 1);
        ++seen.rounds;
        seen.since = since;
        seen.key = key;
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
    chunkedMerge.opening = open;
    const auto attachment = [upload](const QByteArray &id, qint64 bytes) {
        Send send;
        send.head =
            post(upload + id, true, "Content-Length: " + QByteArray::number(bytes) + "\r\n\r\n");
        send.bodyBytes = bytes;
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
    heldAfterBurst.opening = open;
    Send trickle;
    trickle.head = post("/api/v1/merge", true,
                        "Content-Length: " + QByteArray::number(100 * MiB) + "\r\n\r\n");
    trickle.trickleBytes = 300;
    trickle.trickleEveryMs = 250;
    trickle.opening = open;
    Send chunkedNoCode;
    chunkedNoCode.head = post(upload + "0", false, "Transfer-Encoding: chunked\r\n\r\n");
    chunkedNoCode.bodyBytes = 256 * MiB;
    chunkedNoCode.chunked = true;
    const auto many = [](int count, const Send &send) {
        return sending([count, send](const StoreFacts &) { return QList<Send>(count, send); });
    };
    const Attack members100k = sending([](const StoreFacts &) {
        return QList<Send>{jsonPost(post("/api/v1/sync/changes", true), membersText(100000))};
    });
    const Attack members1mGzip = sending([](const StoreFacts &) {
        return QList<Send>{
            jsonPost(post("/api/v1/sync/changes", true, "Content-Encoding: gzip\r\n"),
                     gzipped(membersText(1000000)))};
    });
    const Attack gzipBomb = sending([](const StoreFacts &) {
        return QList<Send>{
            jsonPost(post("/api/v1/crew-change/respond", true, "Content-Encoding: gzip\r\n"),
                     gzipped("{", 1024 * MiB))};
    });
    // Readers of every change since sequence 0, and of the copy's digest.
    const Attack oldSequenceReaders = sending([](const StoreFacts &facts) {
        Send reader = jsonPost(post("/api/v1/sync/changes", true, "Connection: close\r\n"),
                               changesBody(facts, 0, "lector", Json::object()));
        reader.readWhole = true;
        return QList<Send>(6, reader);
    });
    Send digestReader{"GET /api/v1/sync/digest HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: " +
                      kCode.toUtf8() + "\r\nConnection: close\r\n\r\n"};
    digestReader.readWhole = true;
    // Twenty exchanges of 49,999 new audit rows from one device, one after
    // another, each after the sequence the one before was answered at (an
    // exchange far behind would be told to take whole copies); or from a code
    // holder that names a new device at every exchange.
    // With `pastOneExchange`, each carries one row more than one exchange may
    // add (each is merged up to that row and undone).
    const auto auditExchanges = [](bool newDeviceEach, bool pastOneExchange = false) -> Attack {
        return [newDeviceEach, pastOneExchange](const StoreFacts &facts) -> Run {
            auto snapshots = std::make_shared<std::vector<std::string>>();
            const int count =
                pastOneExchange ? int(MergeRowLimits::kMaxNewRows) + 1 : exchangeRows();
            for (int i = 0; i < 20; ++i) {
                Json rows = bench_support::auditRowsSnapshot("atacante-" + std::to_string(i) + "-",
                                                             count, "SYNCED")["tables"];
                const std::string device =
                    newDeviceEach ? "atacante-" + std::to_string(i) : std::string("atacante");
                const QByteArray body = changesBody(facts, 0, device, std::move(rows));
                // {"since":0,"snapshot":{...}}: the snapshot's text.
                snapshots->push_back(
                    body.mid(body.indexOf("\"snapshot\":") + 11).chopped(1).toStdString());
            }
            return [snapshots, since = facts.sequence](quint16 port) mutable {
                QList<QByteArray> answers;
                for (const std::string &snapshot : *snapshots) {
                    const QByteArray body = "{\"since\":" + QByteArray::number(since) +
                                            ",\"snapshot\":" + QByteArray::fromStdString(snapshot) +
                                            "}";
                    answers.append(run(port, jsonPost(post("/api/v1/sync/changes", true), body)));
                    const qsizetype at = answers.back().indexOf("\"sequence\":");
                    if (at >= 0)
                        since = answers.back().mid(at + 11, 20).split(',').first().toLongLong();
                }
                return answers;
            };
        };
    };
    constexpr qint64 kAttachmentBytes = 100000000;
    Send digestAsker{"GET /api/v1/files/status?kind=chat_attachment&id=adjunto-grande&size=" +
                     QByteArray::number(kAttachmentBytes) + "&sha256=00 HTTP/1.1\r\n" +
                     "Host: 127.0.0.1\r\nx-velq-code: " + kCode.toUtf8() +
                     "\r\nConnection: close\r\n\r\n"};
    digestAsker.readWhole = true;
    const Send bigAttachment = attachment("adjunto-grande", kAttachmentBytes);
    const auto uploadFirst = [bigAttachment](quint16 port) { run(port, bigAttachment); };
    return {
        {"chunked_256MiB_without_code", many(1, chunkedNoCode)},
        {"head_256MiB_without_code", many(1, longHead)},
        {"kept_alive_long_head_then_256MiB", many(1, keptAlive)},
        {"merge_body_100MiB", many(1, merge), mergeSize},
        {"merge_array_of_numbers_100MiB", many(1, numbers), mergeSize},
        {"merge_rows_of_numbers_100MiB", many(1, numberRows), mergeSize},
        {"chunked_merge_past_limit", many(1, chunkedMerge), LocalSyncServer::kSnapshotMaxBytes},
        {"upload_100MiB", many(1, attachment("1", 100 * MiB))},
        {"four_uploads_100MiB", sending([attachment](const StoreFacts &) {
             return QList<Send>{attachment("2", 100 * MiB), attachment("3", 100 * MiB),
                                attachment("4", 100 * MiB), attachment("5", 100 * MiB)};
         })},
        {"json_100000_members_in_one_object", members100k},
        {"json_1000000_members_in_one_object_gzip", members1mGzip},
        {"gzip_body_1MB_inflating_to_1GiB", gzipBomb},
        {"eight_bodies_120MiB_then_a_byte_every_5s", many(8, heldAfterBurst)},
        {"hundred_bodies_trickling_1200_bytes_a_second", many(100, trickle)},
        // Against a year's store, an honest laptop beside.
        {"year_json_100000_members_in_one_object", members100k, 0, true},
        {"year_json_1000000_members_in_one_object_gzip", members1mGzip, 0, true},
        {"year_gzip_body_1MB_inflating_to_1GiB", gzipBomb, 0, true},
        {"year_six_readers_since_0", oldSequenceReaders, 0, true, 0, {}, false},
        {"year_forty_digest_readers", many(40, digestReader), 0, true, 0, {}, false},
        {"year_twenty_exchanges_of_49999_audit_rows",
         auditExchanges(false),
         0,
         true,
         dailyRows(),
         {},
         false},
        {"year_hundred_bodies_trickling_1200_bytes_a_second", many(100, trickle), 0, true},
        {"year_eight_bodies_120MiB_then_a_byte_every_5s", many(8, heldAfterBurst), 0, true},
        {"year_sixteen_digest_askers_of_a_100MB_attachment", many(16, digestAsker), 0, true, 0,
         uploadFirst, false},
        {"year_twenty_addresses_guessing_the_code",
         [](const StoreFacts &) { return Run(guessCodes); }, 0, true},
        {"year_twenty_exchanges_of_49999_audit_rows_a_new_device_each",
         auditExchanges(true),
         0,
         true,
         dailyRows(),
         {},
         false},
        {"year_twenty_exchanges_of_50001_audit_rows", auditExchanges(false, true), 0, true},
    };
}

// The rows of the copied tables.
qint64 syncedRows(Connection &c)
{
    qint64 rows = 0;
    for (const QString &table : syncTableNames()) {
        Statement count(c, QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table));
        if (count.step())
            rows += count.columnInteger(0);
    }
    return rows;
}

qint64 honestRows(Connection &c)
{
    Statement count(c, QStringLiteral("SELECT COUNT(*) FROM audit_logs WHERE id LIKE 'honesto-%'"));
    return count.step() ? count.columnInteger(0) : 0;
}

std::atomic<bool> goalMissed{false};

// Waits (at most `limit` ms) until the master's CPU time stands still for a second.
void waitForQuiet(sync_bench::MasterProcess &master, qint64 limit)
{
    QElapsedTimer waited;
    waited.start();
    for (double cpu = master.cpuSeconds(); waited.elapsed() < limit;) {
        QThread::msleep(1000);
        const double now = master.cpuSeconds();
        if (now - cpu < 0.02)
            break;
        cpu = now;
    }
}

// The master's CPU seconds while the honest laptop alone pings and exchanges
// for `seconds` (after its first round, as in a case), with the key and from
// the sequence the laptop of the case (`before`) ended with.
double honestAlone(sync_bench::MasterProcess &master, StoreFacts facts, const Honest &before,
                   double seconds, Honest &seen)
{
    facts.sequence = before.since;
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    const quint16 port = master.port();
    std::unique_ptr<QThread> laptop(QThread::create([&] {
        seen = honestLaptop(port, facts, ready, done, "honesto-solo-", before.key);
    }));
    laptop->start();
    while (!ready.load())
        QThread::msleep(10);
    const double cpuBefore = master.cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    while (double(clock.elapsed()) < seconds * 1000.0)
        QThread::msleep(10);
    done = true;
    laptop->wait();
    return master.cpuSeconds() - cpuBefore;
}

void BM_SyncServerHostile(benchmark::State &state)
{
    const Case c = cases().at(state.range(0));
    for (auto _ : state) {
        QTemporaryDir dir;
        if (c.year)
            bench_year::openYearStore(dir.path());
        LocalDatabase &db =
            c.year ? LocalDatabase::instance() : LocalDatabase::openForTesting(dir.path());
        StoreFacts facts;
        facts.generation = SyncServerBackend(db).dataGeneration();
        facts.schemaVersion = db.db().schemaVersion();
        facts.sequence = changelog::sequence(db.db());
        const qint64 rowsBefore = syncedRows(db.db());
        if (c.year && dailyRows() != devicegrowth::kDefaultDailyRows)
            db.writeSetting(QStringLiteral("sync_daily_new_rows"), QString::number(dailyRows()));
        LocalDatabase::resetForTesting();

        sync_bench::MasterProcess master;
        if (!master.start(dir.path(), QStringLiteral(VEKARO_BENCH_INSTALLATION_CONFIG), kCode)) {
            state.SkipWithError("the master did not start");
            return;
        }
        const QByteArray memory = qgetenv("VEKARO_BENCH_BODY_MEMORY_BYTES");
        if (!memory.isEmpty() && master.command("body-memory " + memory) != "OK") {
            state.SkipWithError("the master took no body memory");
            return;
        }
        const quint16 port = master.port();
        // The master reads its copy digests on a thread of its own once it
        // starts: that reading is over before a case is measured (a master
        // that does not read them is waited for a minute, then measured).
        if (c.year) {
            QElapsedTimer waited;
            waited.start();
            while (master.command("digest-reads").toLongLong() < qint64(syncTableNames().size()) &&
                   waited.elapsed() < 60000)
                QThread::msleep(100);
            // And whatever else it does on its own after a start is over: its
            // CPU time stands still for a second (at most a minute more).
            waitForQuiet(master, 60000);
        }
        // One request first, so that the service's threads and stores exist.
        runAll(port,
               {Send{"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"}});
        if (c.prepare)
            c.prepare(port);
        const qint64 diskBefore = sync_bench::filesBytesBesideStore(dir.path());
        const Run attack = c.attack(facts);

        std::atomic<bool> attackOver{false};
        std::atomic<bool> laptopReady{!c.year};
        Honest honest;
        std::unique_ptr<QThread> laptop;
        if (c.year) {
            laptop.reset(QThread::create([&honest, &laptopReady, &attackOver, port, facts] {
                honest = honestLaptop(port, facts, laptopReady, attackOver);
            }));
            laptop->start();
        }
        while (!laptopReady.load())
            QThread::msleep(10);
        const double digestRowsBefore =
            master.command("digest-kept").split(' ').first().toDouble();
        master.resetPeak();
        const qint64 before = master.peakKiB();
        const double cpuBefore = master.cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        const QList<QByteArray> answers = attack(port);
        const double wall = double(clock.elapsed()) / 1000.0;
        attackOver = true;
        if (laptop)
            laptop->wait();
        const double cpu = master.cpuSeconds() - cpuBefore;
        const double measured = double(clock.elapsed()) / 1000.0;
        const qint64 growth = master.peakKiB() - before;
        // The rows the copy check hashed during the case, and what the row
        // hashes it keeps take then.
        const QList<QByteArray> digestKept = master.command("digest-kept").split(' ');
        // The honest laptop's own share: the same laptop alone, as long, on
        // the same master, once what the attack left running is over.
        double baseline = 0;
        Honest alone;
        if (c.year) {
            waitForQuiet(master, 60000);
            baseline = honestAlone(master, facts, honest, measured, alone);
        }
        const double attackCpu = cpu - baseline;
        const double diskLeftMiB =
            double(sync_bench::filesBytesBesideStore(dir.path()) - diskBefore) / double(MiB);
        master.stop();

        LocalDatabase &after = LocalDatabase::openForTesting(dir.path());
        const qint64 stored = syncedRows(after.db()) - rowsBefore - honestRows(after.db());
        LocalDatabase::resetForTesting();

        if (c.year) {
            state.counters["honest_ping_max_ms"] = honest.pingMaxMs;
            state.counters["honest_exchange_max_ms"] = honest.exchangeMaxMs;
            state.counters["honest_failures"] = honest.failures;
            state.counters["honest_rounds"] = honest.rounds;
        }
        state.counters["cpu_s"] = cpu;
        if (c.year && digestKept.size() == 2) {
            state.counters["digest_rows_hashed"] = digestKept[0].toDouble() - digestRowsBefore;
            state.counters["digest_kept_MiB"] = digestKept[1].toDouble() / double(MiB);
        }
        if (c.year) {
            state.counters["honest_alone_cpu_s"] = baseline;
            state.counters["honest_alone_rounds"] = alone.rounds;
            state.counters["honest_alone_failures"] = alone.failures;
            state.counters["attack_cpu_s"] = attackCpu;
        }
        state.counters["wall_s"] = wall;
        state.counters["peak_growth_MiB"] = double(growth) / 1024.0;
        state.counters["rows_stored"] = double(stored);
        state.counters["disk_left_MiB"] = diskLeftMiB;
        if (c.bytesRead > 0)
            state.counters["times_bytes_read"] = double(growth) * 1024.0 / double(c.bytesRead);
        const qint64 successes =
            std::count_if(answers.cbegin(), answers.cend(),
                          [](const QByteArray &a) { return a.startsWith("HTTP/1.1 2"); });
        state.counters["successes"] = double(successes);
        // The goals are those of an attack on a year's store.
        const bool missed =
            c.year && (attackCpu >= 1.0 || growth >= 100 * 1024 || stored > c.rowsAllowed ||
                       (c.refusedOnly && successes > 0) || honest.pingMaxMs > 1000 ||
                       honest.exchangeMaxMs > 5000 || honest.failures > 0);
        if (c.year)
            state.counters["goal_missed"] = missed ? 1 : 0;
        if (missed)
            goalMissed = true;
        // Each distinct answer (its status line, or "cut" for none) and how many got it.
        QMap<QString, int> counts;
        for (const QByteArray &answer : answers)
            ++counts[answer.isEmpty() ? QStringLiteral("cut") : QString::fromLatin1(answer.left(12))];
        QStringList statuses;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            statuses.append(it.value() > 1 ? QStringLiteral("%1 x%2").arg(it.key()).arg(it.value())
                                            : it.key());
        state.SetLabel(std::string(c.name) + ": " + statuses.join(QLatin1Char(' ')).toStdString());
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
    const int status = bench_support::runBenchmarks(argc, argv, bench_support::AtExit::LeaveStore);
    return status != 0 ? status : (goalMissed ? 3 : 0);
}

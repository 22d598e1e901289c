// Memory the master's sync service takes for hostile or very large requests:
// for each case, the growth of the process's peak resident memory (VmHWM,
// reset before the case) while a client on loopback sends it. The client
// writes from one reused buffer, so the growth is the service's.
//
// Cases: bodies refused from their head (no link code, a 256 MiB head, the
// kept-alive connection whose second head is too long), a 100 MiB merge body,
// 100 MiB merge bodies of numbers (a top-level array; numbers where a table's
// rows would be), a chunked merge past its limit, a 100 MiB attachment upload
// and four of them at once.

#include "bench_support.h"
#include "data/local_database.h"
#include "services/sync/local_sync_server.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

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
};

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
};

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
    };
}

void BM_SyncServerHostile(benchmark::State &state)
{
    const Case c = cases().at(state.range(0));
    for (auto _ : state) {
        QTemporaryDir dir;
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        db.writeSetting(QStringLiteral("pairing_code"), kCode);
        LocalSyncServer server(LocalDatabase::instance());
        server.start(QHostAddress::LocalHost, quint16(0));
        // One request first, so that the service's threads and stores exist.
        runAll(quint16(server.port()),
               {Send{"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"}});
        resetPeak();
        const qint64 before = peakResidentKiB();
        const QList<QByteArray> answers = runAll(quint16(server.port()), c.sends);
        const qint64 growth = peakResidentKiB() - before;
        QStringList statuses;
        for (const QByteArray &answer : answers)
            statuses.append(QString::fromLatin1(answer.left(12)));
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
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::LeaveStore);
}

#include "support/tls_front.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

bool runOpenssl(const QStringList &arguments, QString *error)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    // A program that could not be started ends up here too, as waitForFinished() then returns
    // false.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl: ") +
                     QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace

std::optional<TestCertificate> makeTestCertificate(const QString &folder, const QString &name,
                                                   bool expired, QString *error)
{
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        if (error)
            *error = QStringLiteral("openssl no está instalado");
        return std::nullopt;
    }
    QDir().mkpath(folder);
    const QString key = QDir(folder).filePath(name + QStringLiteral(".key"));
    const QString fresh = QDir(folder).filePath(name + QStringLiteral(".fresh.pem"));
    const QString certificate = QDir(folder).filePath(name + QStringLiteral(".pem"));
    // Clients that check an IP address look for it in subjectAltName, so the common name alone
    // would not do. -nodes leaves the key without a passphrase, which nobody could type for nginx
    // here. An expired certificate takes two steps: this one writes the .fresh.pem file, and the
    // next signs it again into the .pem file.
    if (!runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                     QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                     QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                     QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                     QStringLiteral("-keyout"), key, QStringLiteral("-out"),
                     expired ? fresh : certificate},
                    error))
        return std::nullopt;
    // Re-signed with a validity that ended a day ago.
    if (expired && !runOpenssl({QStringLiteral("x509"), QStringLiteral("-in"), fresh,
                                QStringLiteral("-signkey"), key, QStringLiteral("-days"),
                                QStringLiteral("-1"), QStringLiteral("-out"), certificate},
                               error))
        return std::nullopt;
    // Reading the file back proves that it parses; nginx gets the two paths, while Qt code can use
    // the parsed object.
    const QList<QSslCertificate> parsed = QSslCertificate::fromPath(certificate);
    if (parsed.isEmpty()) {
        if (error)
            *error = QStringLiteral("certificado ilegible");
        return std::nullopt;
    }
    return TestCertificate{certificate, key, parsed.first()};
}

// The first of the ports the system hands out to outgoing connections
// (Linux: 32768 unless configured otherwise).
static int firstOutgoingPort()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        // The file holds the lowest and highest port parted by white space. simplified() turns a
        // tab and the final newline into plain separators, so "32768<tab>60999" yields 32768 as
        // the first element. Text that is not a number leaves ok false and falls through to the
        // default.
        const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
        bool ok = false;
        const int low = bounds.value(0).toInt(&ok);
        if (ok && low > 0)
            return low;
    }
    return 32768;
}

quint16 freeLocalPort()
{
    // A port below the range of outgoing connections: a server the test stops
    // and starts again on the same port must find it free, and a port of that
    // range may meanwhile become the source of another test's connection (and
    // stay taken for a minute after it closes).
    const int low = 10000;
    // With the usual 32768 this gives 10000 to 32767, 22768 ports to draw from.
    const int high = firstOutgoingPort() - 1;
    // A system whose outgoing range starts low, say at 10500, leaves too few ports below it, and
    // the choice then goes to the system further down.
    if (high - low >= 1000) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            // bounded() excludes its upper limit, hence high + 1. The probe gives the port up
            // again on return, so the port is known to be free but is not reserved; launch() draws
            // another one if nginx does not come up on it.
            const auto port = quint16(QRandomGenerator::global()->bounded(low, high + 1));
            QTcpServer probe;
            if (probe.listen(QHostAddress::LocalHost, port))
                return port;
        }
    }
    // Listening on port 0 lets the system choose; a result of 0 tells the caller that no port was
    // found.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

TlsFront::~TlsFront()
{
    stop();
}

QString TlsFront::nginxProgram()
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    // The sbin folders are often absent from an ordinary user's PATH, so they are searched
    // separately.
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                                 {QStringLiteral("/usr/sbin"),
                                                  QStringLiteral("/usr/local/sbin"),
                                                  QStringLiteral("/usr/local/nginx/sbin")});
    return program;
}

bool TlsFront::start(const QString &folder, const TestCertificate &certificate,
                     const QList<QPair<QString, quint16>> &routes, QString *error)
{
    stop();
    m_folder = folder;
    m_certificate = certificate;
    m_routes = routes;
    // Zero makes launch() choose a new port; restart() leaves the old one in place.
    m_port = 0;
    return launch(error);
}

bool TlsFront::restart(QString *error)
{
    stop();
    return launch(error);
}

bool TlsFront::launch(QString *error)
{
    const QString &folder = m_folder;
    const TestCertificate &certificate = m_certificate;
    const QList<QPair<QString, quint16>> &routes = m_routes;
    // Read before the loop, because the first attempt fills in m_port. A non-zero value here means
    // that the port must be kept, and all attempts then use it.
    const bool samePort = m_port != 0;
    const QString program = nginxProgram();
    if (program.isEmpty()) {
        if (error)
            *error = QStringLiteral("nginx no está instalado");
        return false;
    }
    QDir root(folder);
    root.mkpath(QStringLiteral("."));
    // nginx does not create the logs folder itself, and its built-in places for temporary files
    // usually need more rights than a test has.
    for (const char *sub : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi", "logs"})
        root.mkpath(QString::fromLatin1(sub));

    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!samePort)
            m_port = freeLocalPort();
        QString locations;
        // The slash after the port in proxy_pass makes nginx replace the matched prefix: with the
        // route "/a/", a request for /a/x reaches the server as /x. Buffering is off both ways, so
        // the server and the client see slow or broken transfers as they happen. X-Real-IP and
        // X-Vekaro-Front replace whatever the client sent under those names, while X-Forwarded-For
        // is appended to.
        for (const auto &route : routes) {
            locations += QStringLiteral("    location %1 {\n"
                                        "      proxy_pass http://127.0.0.1:%2/;\n"
                                        "      proxy_request_buffering off;\n"
                                        "      proxy_buffering off;\n"
                                        "      proxy_http_version 1.1;\n"
                                        "      proxy_set_header X-Real-IP $remote_addr;\n"
                                        "      proxy_set_header X-Forwarded-For "
                                        "$proxy_add_x_forwarded_for;\n"
                                        "      proxy_set_header X-Vekaro-Front %3;\n"
                                        "      proxy_read_timeout 120s;\n"
                                        "      proxy_send_timeout 120s;\n"
                                        "    }\n")
                             .arg(route.first)
                             .arg(route.second)
                             .arg(QString::fromLatin1(kTestFrontSecret));
        }
        // "daemon off" and "master_process off" keep nginx in the one process that QProcess
        // started, so killing it leaves no worker behind holding the port. transferred() and
        // connections() read the log_format fields by position, so a change of their order must be
        // made there as well.
        const QString configuration =
            QStringLiteral("daemon off;\n"
                           "master_process off;\n"
                           "worker_processes 1;\n"
                           "pid %1/nginx.pid;\n"
                           "error_log %1/logs/error.log warn;\n"
                           "events { worker_connections 1024; }\n"
                           "http {\n"
                           // Bytes each way per request, its status and time, for
                           // the benchmarks; the connection it came on, its
                           // place on it and whether the TLS session was
                           // resumed, for counting connections and handshakes.
                           "  log_format bytes '$request_length $bytes_sent $uri $status "
                           "$request_time $connection $connection_requests "
                           "$ssl_session_reused';\n"
                           "  access_log %1/logs/bytes.log bytes;\n"
                           // Kept connections and resumed TLS sessions, as the
                           // master's front keeps them.
                           "  keepalive_timeout 30s;\n"
                           "  keepalive_requests 10000;\n"
                           "  ssl_session_cache shared:vekaro_tls:1m;\n"
                           "  ssl_session_timeout 1h;\n"
                           "  ssl_session_tickets off;\n"
                           "  client_body_temp_path %1/client_body;\n"
                           "  proxy_temp_path %1/proxy;\n"
                           "  fastcgi_temp_path %1/fastcgi;\n"
                           "  uwsgi_temp_path %1/uwsgi;\n"
                           "  scgi_temp_path %1/scgi;\n"
                           "  client_max_body_size 200m;\n"
                           // As the hosted master's front: a body silent this
                           // long is cut.
                           "  client_body_timeout 15s;\n"
                           "  server {\n"
                           "    listen 127.0.0.1:%2 ssl;\n"
                           "    ssl_certificate %3;\n"
                           "    ssl_certificate_key %4;\n"
                           "%5"
                           "  }\n"
                           "}\n")
                .arg(root.absolutePath())
                .arg(m_port)
                .arg(certificate.certificatePath, certificate.keyPath, locations);
        QFile file(root.filePath(QStringLiteral("nginx.conf")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            if (error)
                *error = QStringLiteral("no se pudo escribir nginx.conf");
            return false;
        }
        file.write(configuration.toUtf8());
        // Closing flushes the text, which nginx must find complete when it starts.
        file.close();

        m_process = std::make_unique<QProcess>();
        // nginx reports start-up errors on its error channel; merging the two lets readAll() below
        // pick them up.
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // -e names the error log used before the configuration has been read, which would
        // otherwise be the built-in path.
        m_process->start(program,
                         {QStringLiteral("-p"), root.absolutePath() + QLatin1Char('/'),
                          QStringLiteral("-e"), root.filePath(QStringLiteral("logs/error.log")),
                          QStringLiteral("-c"), file.fileName()});
        // No further attempt here: a program that cannot be run would not run on another port
        // either.
        if (!m_process->waitForStarted(5000)) {
            if (error)
                *error = QStringLiteral("nginx no arrancó");
            m_process.reset();
            return false;
        }
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
            // An accepted TCP connection is the sign that nginx listens; no TLS handshake is made.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(200))
                return true;
            QThread::msleep(50);
        }
        // Has to be read before stop(), which destroys the process object. The reason is stored
        // even if a later attempt succeeds, so callers must go by the return value and not by an
        // empty error text.
        const QString output = QString::fromLocal8Bit(m_process->readAll());
        stop();
        if (error)
            *error = QStringLiteral("nginx no escucha: ") + output;
    }
    return false;
}

// Leaves the folder, the logs and m_port alone, so the counts can still be read afterwards and
// restart() finds its port.
void TlsFront::stop()
{
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }
}

QString TlsFront::address(const QString &path) const
{
    // The path is appended as it is and needs its own leading slash: "/a" on port 12000 ends in
    // ":12000/a".
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QPair<qint64, qint64> TlsFront::transferred(const QString &uriPart) const
{
    // nginx appends to this log, so the sums also cover earlier runs in the same folder; the cost
    // of one step is the difference between two calls. A request appears only once it has ended.
    QFile log(QDir(m_folder).filePath(QStringLiteral("logs/bytes.log")));
    qint64 received = 0;
    qint64 sent = 0;
    if (!log.open(QIODevice::ReadOnly))
        return {0, 0};
    while (!log.atEnd()) {
        const QList<QByteArray> fields = log.readLine().trimmed().split(' ');
        if (fields.size() < 2)
            continue;
        // The path is the client's, still with the route's prefix and without the query. Given
        // lines starting "300 1200 /a/x" and "100 800 /b/y", "/a/" returns 300 and 1200, and an
        // empty uriPart returns 400 and 2000.
        if (!uriPart.isEmpty() &&
            (fields.size() < 3 || !QString::fromUtf8(fields[2]).contains(uriPart)))
            continue;
        received += fields[0].toLongLong();
        sent += fields[1].toLongLong();
    }
    return {received, sent};
}

TlsFront::Connections TlsFront::connections(const QString &uriPart) const
{
    Connections counted;
    QFile log(QDir(m_folder).filePath(QStringLiteral("logs/bytes.log")));
    if (!log.open(QIODevice::ReadOnly))
        return counted;
    while (!log.atEnd()) {
        const QList<QByteArray> fields = log.readLine().trimmed().split(' ');
        // Field 7, the last one used below, needs eight fields; splitting at spaces also means
        // that the requested paths must hold none.
        if (fields.size() < 8)
            continue;
        if (!uriPart.isEmpty() && !QString::fromUtf8(fields[2]).contains(uriPart))
            continue;
        ++counted.requests;
        // A connection's first request is the one that opened it (the
        // connections' numbers start again with a restarted front).
        if (fields[6] == "1") {
            ++counted.opened;
            // nginx repeats this mark on every request of a connection, so it is looked at only on
            // the first. Three requests on one resumed connection count as requests 3, opened 1
            // and resumed 1. With a uriPart, a connection whose first request went elsewhere adds
            // to requests but not to opened.
            if (fields[7] == "r")
                ++counted.resumed;
        }
    }
    return counted;
}

/*
 * Runs a local TLS server that reads one HTTP request per connection, records it and answers with
 * whatever the handler returns, or with an empty JSON object when no handler is set. start() must
 * succeed before port() and address() are useful; each accepted socket then goes to serve(), whose
 * lambda gathers bytes until the request is complete. Answers can be immediate, late, split
 * between head and body, or withheld, and counters record how connections ended.
 */
#include "support/scripted_https_server.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <memory>

ScriptedHttpsServer::ScriptedHttpsServer(QObject *parent)
    : QObject(parent)
{}

ScriptedHttpsServer::~ScriptedHttpsServer() = default;

bool ScriptedHttpsServer::start(const TestCertificate &certificate)
{
    QFile keyFile(certificate.keyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return false;
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate.certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server = new QSslServer(this);
    m_server->setSslConfiguration(configuration);
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (m_server->hasPendingConnections()) {
            if (auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection()))
                serve(socket);
        }
    });
    // Port 0 lets the system pick a free port, which port() reports afterwards.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 ScriptedHttpsServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString ScriptedHttpsServer::address(const QString &path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path);
}

void ScriptedHttpsServer::serve(QSslSocket *socket)
{
    // Shared pointers, because connect() stores a copy of the lambda and both copies must see the
    // same bytes and flag.
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    auto handle = [this, socket, buffer, answered] {
        if (*answered)
            return;
        buffer->append(socket->readAll());
        const int headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        ScriptedRequest request;
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        // Names are lower-cased so the lookup below works in whatever case the client sent;
        // trimming drops the '\r' left by the split.
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        const qint64 length = request.headers.value("content-length", "0").toLongLong();
        // With headEnd 50 and a declared length of 10, 64 bytes are needed; at 60 only 6 body
        // bytes are in, so it waits for the next readyRead.
        if (buffer->size() - headEnd - 4 < length)
            return;
        request.body = buffer->mid(headEnd + 4, length);
        *answered = true;
        requests.append(request);
        const ScriptedResponse response = handler ? handler(request) : ScriptedResponse::json("{}");
        // The socket stays open without an answer until the other side closes it.
        if (response.hang)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
        for (const auto &header : response.headers)
            out += header.first + ": " + header.second + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (response.bodyAfterMs > 0) {
            socket->write(out);
            socket->flush();
            // Set just before the body is written, so only a disconnect during the delay counts as
            // a cut answer.
            auto sent = std::make_shared<bool>(false);
            connect(socket, &QSslSocket::disconnected, this, [this, sent] {
                if (!*sent)
                    ++cutAnswers;
            });
            QTimer::singleShot(response.bodyAfterMs, socket, [socket, sent, body = response.body] {
                *sent = true;
                socket->write(body);
                socket->disconnectFromHost();
            });
            return;
        }
        out += response.body;
        if (response.answerAfterMs > 0) {
            QTimer::singleShot(response.answerAfterMs, socket, [socket, out] {
                socket->write(out);
                socket->disconnectFromHost();
            });
            return;
        }
        socket->write(out);
        socket->disconnectFromHost();
    };
    connect(socket, &QSslSocket::readyRead, this, handle);
    connect(socket, &QSslSocket::disconnected, this, [this] { ++closedConnections; });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes may have arrived before readyRead was connected, so the buffer is checked once at
    // once.
    handle();
}

#pragma once

#include "support/tls_front.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>

#include <functional>

class QSslServer;
class QSslSocket;

// One request as the scripted server received it.
struct ScriptedRequest
{
    QByteArray method;
    QByteArray target;                     // path and query as sent
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray path() const
    {
        return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    }
};

// The answer the script gives; `hang` keeps the connection open without answering.
struct ScriptedResponse
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool hang = false;
    // When positive, the head goes out at once and the body this many
    // milliseconds later (unless the client has closed the connection by then).
    int bodyAfterMs = 0;
    // When positive, nothing goes out for this many milliseconds, then the
    // whole answer: a master working before its first byte.
    int answerAfterMs = 0;

    static ScriptedResponse json(const QByteArray &body, int status = 200)
    {
        return {status, body, {{"Content-Type", "application/json; charset=utf-8"}}, false};
    }
};

// A small HTTPS server on 127.0.0.1 whose answers a test scripts, for the
// client's behaviour against replies a real master never gives (missing
// capability flags, lower data generations, non-JSON bodies, silence).
class ScriptedHttpsServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<ScriptedResponse(const ScriptedRequest &)>;

    explicit ScriptedHttpsServer(QObject *parent = nullptr);
    ~ScriptedHttpsServer() override;

    bool start(const TestCertificate &certificate);
    quint16 port() const;
    // "https://127.0.0.1:<port>" followed by the path.
    QString address(const QString &path = QStringLiteral("/pilot-sync")) const;

    Handler handler;
    QList<ScriptedRequest> requests;
    // Connections ended, and of those the ones the client closed before the
    // whole answer was sent.
    int closedConnections = 0;
    int cutAnswers = 0;

private:
    void serve(QSslSocket *socket);

    QSslServer *m_server = nullptr;
};

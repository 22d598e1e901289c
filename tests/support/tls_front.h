#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QString>

#include <memory>
#include <optional>

// A self-signed certificate for 127.0.0.1 made with openssl in a folder.
struct TestCertificate
{
    QString certificatePath;
    QString keyPath;
    QSslCertificate certificate;
};

// Makes a certificate for IP 127.0.0.1 valid for two days, or one that expired
// yesterday. Nothing (and a reason in `error`) when openssl is missing or fails.
std::optional<TestCertificate> makeTestCertificate(const QString &folder, const QString &name,
                                                   bool expired, QString *error = nullptr);

// A free TCP port on 127.0.0.1 at the time of the call, outside the range the
// system gives outgoing connections, so that it stays free between a stop and
// a start of the test's server.
quint16 freeLocalPort();

// The secret the test front proves itself with to the masters behind it, as a
// hosted master's front does: sent in X-Vekaro-Front with every request, and
// given to the master in VEKARO_FRONT_SECRET (TestMaster does so).
inline const QByteArray kTestFrontSecret = QByteArrayLiteral("pruebas-frente-7f3a9c1e5b");

// A real nginx on 127.0.0.1 terminating TLS in front of masters: each route
// prefix ("/pilot-sync/") is passed to http://127.0.0.1:<port>/ with the
// client's address (X-Real-IP, X-Forwarded-For) and the front's secret. Its
// configuration, logs and temporary files live in the given folder; the process
// is ended when the front is stopped or destroyed.
class TlsFront
{
public:
    TlsFront() = default;
    ~TlsFront();
    TlsFront(const TlsFront &) = delete;
    TlsFront &operator=(const TlsFront &) = delete;

    // The nginx program, or an empty text when it is not installed.
    static QString nginxProgram();

    bool start(const QString &folder, const TestCertificate &certificate,
               const QList<QPair<QString, quint16>> &routes, QString *error = nullptr);
    // Starts again with the same folder, certificate, routes and port.
    bool restart(QString *error = nullptr);
    void stop();
    // Bytes the front took from clients and sent them so far (requests with
    // their heads, answers with theirs), from its access log; with uriPart,
    // only those of requests whose path holds it.
    QPair<qint64, qint64> transferred(const QString &uriPart = QString()) const;

    // Requests the front answered and connections they came on, from its
    // access log (with uriPart, only requests whose path holds it, and the
    // connections such a request opened): a connection counts as opened by
    // its first request, and as resumed when that request's TLS session was
    // (a short handshake).
    struct Connections
    {
        int requests = 0;
        int opened = 0;
        int resumed = 0;
    };
    Connections connections(const QString &uriPart = QString()) const;

    quint16 port() const { return m_port; }
    // "https://127.0.0.1:<port>" followed by the path.
    QString address(const QString &path = QStringLiteral("/pilot-sync")) const;

private:
    bool launch(QString *error);

    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_folder;
    TestCertificate m_certificate;
    QList<QPair<QString, quint16>> m_routes;
};

#pragma once

// The HTTP client each lane of the sync client (data, files, chat) keeps for
// the session, and one request over it: its reply and waits, let go when the
// request ends whatever way it ends. Used on whichever thread runs the lane.

#include "sync/client/reply_wait.h"
#include "sync/client/sync_client_failure.h"
#include "sync/wire/device_key.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace syncclient {

using Duration = std::chrono::milliseconds;

inline QString sslProblem(const QSslError &error)
{
    switch (error.error()) {
    case QSslError::CertificateExpired:
        return QStringLiteral("el certificado del servidor está vencido");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("el certificado del servidor aún no es válido");
    case QSslError::HostNameMismatch:
        return QStringLiteral("el certificado no corresponde a la dirección del servidor");
    case QSslError::CertificateRevoked:
        return QStringLiteral("el certificado del servidor fue revocado");
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("el certificado del servidor no es de confianza");
    default:
        return QStringLiteral("el certificado del servidor no es válido");
    }
}

// What the person must mend, from the errors of a failed handshake: a
// mismatched name first, then a certificate that is not valid (expired, ...),
// then one nobody here trusts (each of the first two also reads as untrusted).
inline SyncCertificateProblem certificateProblem(const QList<QSslError> &errors)
{
    SyncCertificateProblem found = SyncCertificateProblem::None;
    for (const QSslError &error : errors) {
        switch (error.error()) {
        case QSslError::HostNameMismatch:
            return SyncCertificateProblem::NameMismatch;
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
            if (found == SyncCertificateProblem::None)
                found = SyncCertificateProblem::Untrusted;
            break;
        default:
            found = SyncCertificateProblem::Invalid;
            break;
        }
    }
    return found;
}

// A lane's HTTP client, kept for the session: made at its first request on
// the thread that makes it, which is the only one to use it. Its requests to
// one master go over kept connections (keep-alive), so an exchange after the
// first opens no TCP connection and makes no TLS handshake; a kept connection
// the front has closed meanwhile is opened again by the client as the request
// goes (and HttpCall sends a request again once when it finds it closed before
// any answer). A change of the certificates trusted drops the kept connections.
class HttpLane
{
public:
    HttpLane() = default;
    HttpLane(const HttpLane &) = delete;
    HttpLane &operator=(const HttpLane &) = delete;

    QNetworkAccessManager &client(const QList<QSslCertificate> &trusted)
    {
        if (!m_client) {
            m_client = std::make_unique<QNetworkAccessManager>();
            // Only a connection's first request makes a handshake.
            QObject::connect(m_client.get(), &QNetworkAccessManager::encrypted, m_client.get(),
                             [] { s_handshakes.fetch_add(1, std::memory_order_relaxed); });
        } else if (trusted != m_trusted) {
            m_client->clearConnectionCache();
        }
        m_trusted = trusted;
        s_requests.fetch_add(1, std::memory_order_relaxed);
        return *m_client;
    }
    // Closes the kept connections (the next request opens one again).
    void forget()
    {
        if (m_client)
            m_client->clearConnectionCache();
    }

    // The TLS handshakes (one per connection opened) and the requests the
    // lanes of this process have made so far, for measurements.
    static quint64 handshakes() { return s_handshakes.load(std::memory_order_relaxed); }
    static quint64 requests() { return s_requests.load(std::memory_order_relaxed); }

private:
    std::unique_ptr<QNetworkAccessManager> m_client;
    QList<QSslCertificate> m_trusted;
    static inline std::atomic<quint64> s_handshakes{0};
    static inline std::atomic<quint64> s_requests{0};
};

// One request over a lane's client: its reply and waits, let go when the
// request ends, whatever way it ends (the lane's connection stays).
class HttpCall
{
public:
    HttpCall(QNetworkAccessManager &client, Duration timeout)
        : m_nam(&client)
        , m_wait(new ReplyWait(timeout))
    {}
    ~HttpCall()
    {
        if (m_reply) {
            QObject::disconnect(m_reply, nullptr, m_wait, nullptr);
            if (!m_reply->isFinished())
                m_reply->abort();
            m_reply->deleteLater();
        }
        m_wait->deleteLater();
    }
    HttpCall(const HttpCall &) = delete;
    HttpCall &operator=(const HttpCall &) = delete;

    QNetworkAccessManager *nam() { return m_nam; }
    QNetworkReply *reply() { return m_reply; }
    ReplyWait *wait() { return m_wait; }

    void start(QNetworkReply *reply, const QUrl &address)
    {
        m_reply = reply;
        m_address = address;
        m_wait->watch(reply, &QNetworkReply::metaDataChanged);
        m_wait->watch(reply, &QNetworkReply::finished);
        m_wait->watch(reply, &QNetworkReply::readyRead);
        m_wait->watch(reply, &QNetworkReply::uploadProgress);
        // Bytes moving either way: the exchange is alive, however long it
        // takes as a whole (a large body on a slow network).
        QObject::connect(reply, &QNetworkReply::uploadProgress, m_wait, [this] { ++m_moved; });
        QObject::connect(reply, &QNetworkReply::downloadProgress, m_wait, [this] { ++m_moved; });
        QObject::connect(reply, &QNetworkReply::sslErrors, m_wait,
                         [this](const QList<QSslError> &errors) { m_sslErrors += errors; });
        if (m_collect)
            QObject::connect(reply, &QNetworkReply::readyRead, m_wait, [this] { drain(); });
        if (m_afterSent)
            QObject::connect(reply, &QNetworkReply::uploadProgress, m_wait,
                             [this](qint64 sent, qint64 total) {
                                 if (total >= 0 && sent >= total)
                                     m_wait->setTimeout(*m_afterSent);
                             });
    }

    // Once the request's body has gone whole, the master is there and at
    // work: from then on the wait runs out after `silence` (call before
    // start(); the time-out given until then).
    void afterSent(Duration silence) { m_afterSent = silence; }

    // The body is taken chunk by chunk as it arrives (call before start()):
    // reading a large answer whole once it has finished copied every byte into
    // one fresh buffer on this thread.
    void collectBody() { m_collect = true; }

    // The chunks of the body received so far and whatever is still buffered;
    // bodySize() is their total.
    QList<QByteArray> takeBody()
    {
        drain();
        return std::exchange(m_body, {});
    }

    qint64 bodySize() const { return m_bodySize; }

    bool headArrived() const
    {
        return m_reply->isFinished() ||
               m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }
    int status() const
    {
        return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Waits until the predicate holds; the deadline restarts at every call
    // and whenever bytes have moved since: the time-out ends a request that
    // stands still, not one that takes long.
    template <typename Ready> QCoro::Task<void> until(Ready ready, QString what)
    {
        m_wait->restartDeadline();
        quint64 moved = m_moved;
        while (!ready()) {
            co_await m_wait->next();
            if (m_moved != moved) {
                moved = m_moved;
                m_wait->restartDeadline();
                continue;
            }
            if (!ready() && m_wait->timedOut()) {
                QObject::disconnect(m_reply, nullptr, m_wait, nullptr);
                m_reply->abort();
                throw SyncTimeoutFailure(
                    QStringLiteral("el servidor no respondió a tiempo (%1) [%2]")
                        .arg(what, m_address.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
            }
        }
    }

    QCoro::Task<void> head()
    {
        return until([this] { return headArrived(); }, QStringLiteral("respuesta"));
    }
    QCoro::Task<void> finished()
    {
        return until([this] { return m_reply->isFinished(); }, QStringLiteral("contenido"));
    }

    // The connection was found closed before any answer came: a kept
    // connection the other end let go of just as the request went. Sending
    // the request again opens a new one.
    bool closedBeforeAnswer() const
    {
        return m_reply && m_reply->isFinished() &&
               !m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
               m_reply->error() == QNetworkReply::RemoteHostClosedError && m_bodySize == 0;
    }

    // A failure of the network layer (no HTTP answer at all) becomes a
    // SyncNetworkFailure whose text the user messages recognise.
    void throwIfNetworkFailure() const
    {
        if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return;
        QString text;
        SyncCertificateProblem certificate = SyncCertificateProblem::None;
        switch (m_reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
            text = QStringLiteral("el servidor rechazó la conexión (Connection refused).");
            break;
        case QNetworkReply::HostNotFoundError:
            text = QStringLiteral("no se encontró el servidor (Failed host lookup).");
            break;
        case QNetworkReply::TimeoutError:
            text = QStringLiteral("la conexión tardó demasiado (timed out).");
            break;
        case QNetworkReply::SslHandshakeFailedError: {
            QStringList problems;
            for (const QSslError &error : m_sslErrors) {
                const QString problem = sslProblem(error);
                if (!problems.contains(problem))
                    problems.append(problem);
            }
            // An expired or mismatched certificate is also reported as not
            // trusted; the precise reason is the one worth showing.
            const QString untrusted =
                QStringLiteral("el certificado del servidor no es de confianza");
            if (problems.size() > 1)
                problems.removeAll(untrusted);
            certificate = certificateProblem(m_sslErrors);
            text = QStringLiteral("no se pudo establecer un canal seguro con el servidor: %1.")
                       .arg(problems.isEmpty()
                                ? QStringLiteral("el servidor no aceptó la conexión segura")
                                : problems.join(QStringLiteral("; ")));
            break;
        }
        case QNetworkReply::RemoteHostClosedError:
            text = QStringLiteral("el servidor cerró la conexión antes de responder.");
            break;
        default:
            text = QStringLiteral("falló la conexión con el servidor (%1).")
                       .arg(m_reply->errorString());
            break;
        }
        throw SyncNetworkFailure(text, certificate);
    }

private:
    void drain()
    {
        if (!m_reply)
            return;
        while (m_reply->bytesAvailable() > 0) {
            // Asking for exactly what is buffered hands over a block received
            // whole without copying it (readAll() copies every time: for a
            // large answer megabytes per call on this thread).
            QByteArray chunk = m_reply->read(m_reply->bytesAvailable());
            if (chunk.isEmpty())
                break;
            m_bodySize += chunk.size();
            m_body.append(std::move(chunk));
        }
    }

    QNetworkAccessManager *m_nam;
    ReplyWait *m_wait;
    QPointer<QNetworkReply> m_reply;
    QUrl m_address;
    quint64 m_moved = 0; // progress reports of either direction so far
    QList<QSslError> m_sslErrors;
    bool m_collect = false;
    std::optional<Duration> m_afterSent;
    QList<QByteArray> m_body;
    qint64 m_bodySize = 0;
};

// The credential a request carries: a device key in its own header, a link
// code as every master takes it; nothing when empty.
inline void setCredential(QNetworkRequest &request, const QString &credential)
{
    const QString value = credential.trimmed();
    if (value.isEmpty())
        return;
    request.setRawHeader(linkeddevices::looksLikeKey(value) ? "x-velq-key" : "x-velq-code",
                         value.toUtf8());
}

// The settings every request of the client carries: no HTTP/2, no redirect
// followed, no cache, the transfer ended after `timeout` without a byte
// moving, the certificates trusted for the master (the system's when empty),
// and the credential: a device key (X-Velq-Key) or the link code.
inline void prepareRequest(QNetworkRequest &request, Duration timeout,
                           const QList<QSslCertificate> &trusted, const QString &code)
{
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(int(timeout.count()));
    // A master that keeps a change sequence tells, with a snapshot, the
    // sequence it holds every change up to; others ignore the header.
    request.setRawHeader("x-velq-sequence", "1");
    if (!trusted.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(trusted);
        request.setSslConfiguration(configuration);
    }
    setCredential(request, code);
}

// The address of a route at the master `host` ("https://name[:port][/path]").
// RuleError "No hay servidor configurado." for an empty host; FormatError "El
// piloto en la nube requiere HTTPS." for any scheme but https; FormatError
// "Dirección de servidor inválida." for no host, user information, query or
// fragment.
QUrl routeAddress(const QString &route, const QString &host);

} // namespace syncclient

/*
 * Turns the exceptions of a sync operation into text and into the result its caller returns.
 * failureText puts a kind prefix before the message, which the sync history stores. friendlyError
 * works from the failure's type and from markers searched for in that same text, so rewording a
 * message elsewhere can change what the person reads. failedResult joins that message with the
 * unreachable flag and the certificate problem.
 */
#include "sync/client/sync_client_failure.h"

#include "base/errors.h"
#include "sync/client/sync_client_backend.h"

#include <QRegularExpression>

// User name and password are stripped from the address because failureText writes it into the text
// form. what() carries the message alone, without address or status.
SyncHttpFailure::SyncHttpFailure(const QString &message, const QUrl &address, int status)
    : std::runtime_error(message.toStdString())
    , m_message(message)
    , m_address(address.toString(QUrl::RemoveUserInfo))
    , m_status(status)
{}

SyncTimeoutFailure::SyncTimeoutFailure(const QString &message)
    : std::runtime_error(message.toStdString())
{}

SyncNetworkFailure::SyncNetworkFailure(const QString &message, SyncCertificateProblem certificate)
    : std::runtime_error(message.toStdString())
    , m_certificate(certificate)
{}

namespace syncclient {

namespace {

// U+2011 is the non-breaking hyphen: the word is not split at the end of a line.
const QString kWifi = QStringLiteral("Wi\u2011Fi");

QString unavailableMessage()
{
    return QStringLiteral("La tablet servidor no está disponible. Verifica que Modo Servidor "
                          "esté activo y que ambos equipos estén en la misma red %1.")
        .arg(kWifi);
}

QString timeoutMessage()
{
    return QStringLiteral("No se pudo contactar la tablet servidor a tiempo. Revisa la IP, %1 y "
                          "el puerto.")
        .arg(kWifi);
}

} // namespace

QString httpFailurePrefix()
{
    return SyncClientBackend::httpFailurePrefix();
}

QString failureText(const std::exception &failure)
{
    // The three sync classes derive separately from std::runtime_error, so at most one of these
    // casts matches; the rest gets the store's wording.
    if (const auto *http = dynamic_cast<const SyncHttpFailure *>(&failure))
        return httpFailurePrefix() + http->message() + QStringLiteral(" [") + http->address() +
               QLatin1Char(']');
    if (const auto *timeout = dynamic_cast<const SyncTimeoutFailure *>(&failure))
        return QStringLiteral("Tiempo de espera agotado: ") + timeout->message();
    if (const auto *network = dynamic_cast<const SyncNetworkFailure *>(&failure))
        return QStringLiteral("Error de conexión: ") + network->message();
    return SyncClientBackend::storeFailureText(failure);
}

QString compactFailureText(const QString &textForm)
{
    QString text = textForm;
    // The prefix is looked for anywhere in the text, and only its first occurrence goes.
    const int prefixAt = text.indexOf(httpFailurePrefix());
    if (prefixAt >= 0)
        text.remove(prefixAt, httpFailurePrefix().size());
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    text = text.replace(blanks, QStringLiteral(" ")).trimmed();
    // The dots count towards the limit: 240 characters stay whole, 241 become 237 plus three dots.
    if (text.size() > 240)
        text = text.left(237) + QStringLiteral("...");
    return text;
}

bool isUnreachable(const std::exception &failure)
{
    return dynamic_cast<const SyncNetworkFailure *>(&failure) != nullptr
        || dynamic_cast<const SyncTimeoutFailure *>(&failure) != nullptr;
}

SyncResult failedResult(const std::exception &failure)
{
    SyncResult result{false, friendlyError(failure)};
    result.unreachable = isUnreachable(failure);
    // Only a network failure brings a certificate problem; for the others the field stays as
    // SyncResult initialises it.
    if (const auto *network = dynamic_cast<const SyncNetworkFailure *>(&failure))
        result.certificate = network->certificate();
    return result;
}

QString serverBusyMessage()
{
    return QStringLiteral("El servidor está ocupado en este momento. La sincronización se "
                          "intentará de nuevo en el próximo turno.");
}

// The first matching rule wins, so specific rules must stay above general ones.
QString friendlyError(const std::exception &failure)
{
    // Decided by status before any text is searched, so a marker inside the master's own 503
    // message cannot pick another answer.
    if (const auto *http = dynamic_cast<const SyncHttpFailure *>(&failure);
        http && http->status() == 503)
        return serverBusyMessage();
    const QString text = failureText(failure);
    if (text.contains(QLatin1String("Connection refused")))
        return unavailableMessage();
    if (text.contains(QLatin1String("timed out")))
        return timeoutMessage();
    // Catches the waits whose message lacks the English marker; the prefix failureText adds to
    // them is Spanish.
    if (dynamic_cast<const SyncTimeoutFailure *>(&failure))
        return timeoutMessage();
    if (text.contains(QStringLiteral("Código de enlace")))
        return QStringLiteral("El código de enlace no coincide con el mostrado en la tablet "
                              "servidor.");
    if (text.contains(QLatin1String("Failed host lookup")))
        return QStringLiteral("No se pudo encontrar la dirección del servidor.");
    // Has to come before the SqlError rule, which would give such a failure its general message.
    if (text.contains(QLatin1String("UNIQUE constraint failed: daily_program_entries")))
        return QStringLiteral("La programación cambió en otro dispositivo. Vuelve a "
                              "sincronizar; Vekaro conservará la asignación más reciente sin "
                              "duplicarla.");
    if (dynamic_cast<const SqlError *>(&failure))
        return QStringLiteral("No se pudo completar la sincronización de datos. La aplicación "
                              "seguirá funcionando y puedes reintentar desde el botón de "
                              "sincronización.");
    // An HTTP failure that matched no rule ends here as its message followed by the address in
    // brackets, without the prefix.
    return compactFailureText(text);
}

} // namespace syncclient

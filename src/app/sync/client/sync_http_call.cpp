/*
 * Builds the URL of a master's route from the configured host text, throwing when that text is
 * empty, unparsable, not HTTPS, or carries more than host, port and path.
 */
#include "sync/client/sync_http_call.h"

#include "base/errors.h"

namespace syncclient {

QUrl routeAddress(const QString &route, const QString &host)
{
    QString text = host;
    text = text.trimmed();
    if (text.isEmpty())
        throw RuleError(QStringLiteral("No hay servidor configurado."));
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        text.prepend(QLatin1String("http://"));
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw FormatError(
            QStringLiteral("No se pudo leer la dirección del servidor: %1").arg(url.errorString()));
    if (url.scheme() != QLatin1String("https"))
        throw FormatError(QStringLiteral("El piloto en la nube requiere HTTPS."));
    if (url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        throw FormatError(QStringLiteral("Dirección de servidor inválida."));
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + route);
    return url;
}


} // namespace syncclient

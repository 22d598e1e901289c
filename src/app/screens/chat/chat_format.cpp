#include "screens/chat/chat_format.h"
#include "models/display_format.h"

#include "models/iso_time.h"

#include <QDateTime>

#include <algorithm>

namespace chatFormat {

QString countText(int count)
{
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

bool isPending(const ChatMessage &message)
{
    return message.syncStatus == QLatin1String("PENDING")
           || message.deliveryStatus == QLatin1String("PENDING");
}

QString messageStatus(const ChatMessage &message)
{
    if (isPending(message))
        return QStringLiteral("PENDIENTE");
    const qint64 recipients = message.recipientCount;
    if (recipients > 0 && message.readCount == recipients)
        return QStringLiteral("LEÍDO");
    if (message.readCount > 0)
        return QStringLiteral("LEÍDO %1/%2").arg(message.readCount).arg(recipients);
    if (recipients > 0 && message.deliveredCount == recipients)
        return QStringLiteral("RECIBIDO");
    if (message.deliveredCount < 1)
        return QStringLiteral("ENVIADO");
    return QStringLiteral("RECIBIDO %1/%2").arg(message.deliveredCount).arg(recipients);
}

QString friendlyTime(const QString &stored)
{
    const std::optional<QDateTime> moment = parseIsoDateTime(stored);
    if (!moment || !moment->isValid())
        return stored;
    return display_format::momentText(*moment);
}

QString friendlySize(std::optional<qint64> bytes)
{
    const qint64 size = bytes.value_or(0);
    if (size >= 1'048'576)
        return QStringLiteral("%1 MB").arg(double(size) / 1'048'576.0, 0, 'f', 1);
    if (size < 1024)
        return QStringLiteral("%1 B").arg(size);
    return QStringLiteral("%1 KB").arg(double(size) / 1024.0, 0, 'f', 1);
}

QString uploadStatus(const ChatMessage &message, const std::optional<ChatUploadProgress> &progress)
{
    const bool running = progress && (progress->stage == ChatUploadStage::Uploading
                                      || progress->stage == ChatUploadStage::Confirming);
    if (message.syncStatus != QLatin1String("PENDING") && !running)
        return QString();
    if (!progress)
        return QStringLiteral("ARCHIVO PENDIENTE DE SUBIDA");
    switch (progress->stage) {
    case ChatUploadStage::Checking:
        return QStringLiteral("COMPROBANDO ARCHIVO…");
    case ChatUploadStage::Uploading:
        // Whole bytes, so 29 of 100 reads 29 % and not 28 % by rounding.
        return QStringLiteral("SUBIENDO ARCHIVO · %1 %")
            .arg(progress->totalBytes > 0
                     ? std::clamp<qint64>(progress->sentBytes * 100 / progress->totalBytes, 0, 100)
                     : 0);
    case ChatUploadStage::Confirming:
        return QStringLiteral("VERIFICANDO SUBIDA…");
    case ChatUploadStage::Uploaded:
        return QStringLiteral("ARCHIVO SUBIDO · ENVIANDO MENSAJE…");
    case ChatUploadStage::Failed:
        return QStringLiteral("NO SE PUDO SUBIR EL ARCHIVO");
    }
    return QString();
}

QString quickButtonToolTip(int count)
{
    if (count <= 0)
        return QStringLiteral("CHAT");
    return QStringLiteral("CHAT · ") + display_format::countText(count,
                                                                 QStringLiteral("MENSAJE NUEVO"),
                                                                 QStringLiteral("MENSAJES NUEVOS"));
}

} // namespace chatFormat

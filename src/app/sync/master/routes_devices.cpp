#include "sync/master/service_private.h"

// The link code, device keys and POST /api/v1/devices/link.

bool LocalSyncServer::Exchange::authorized()
{
    const QString expected = m_backend.pairingCode().trimmed();
    if (expected.isEmpty())
        return false;
    QStringList presented;
    for (const QByteArray &value : m_head.headerValues("x-velq-code"))
        presented.append(QString::fromUtf8(value).trimmed());
    if (presented.isEmpty())
        presented.append(query(QStringLiteral("code")).trimmed());
    // A header repeated with several values authorises only when every
    // value is the code.
    bool all = true;
    for (const QString &code : presented)
        all = passwords::constantTimeEquals(expected, code) && all;
    return all;
}

std::optional<HttpReply> LocalSyncServer::Exchange::keyRefusal()
{
    const QList<QByteArray> values = m_head.headerValues("x-velq-key");
    if (values.isEmpty() || !m_server.deviceKeys)
        return std::nullopt;
    const QString key = QString::fromUtf8(values.first()).trimmed();
    // A header repeated with several values names no device.
    for (const QByteArray &value : values) {
        if (QString::fromUtf8(value).trimmed() != key)
            return wrongKey();
    }
    const std::optional<linkeddevices::Device> device = linkeddevices::identify(m_db.db(), key);
    if (!device)
        return wrongKey();
    if (device->revoked())
        return failureReply(403, kRevokedDevice);
    if (device->replaced())
        return failureReply(401, kReplacedKey);
    m_device = device;
    m_deviceKey = key;
    return std::nullopt;
}

HttpReply LocalSyncServer::Exchange::wrongKey()
{
    // Counted against the address as a wrong code is; the first of a burst
    // (from any address) is written to the sync history, the rest are not.
    if (m_server.keyGuesses.failed(m_head.clientAddress)) {
        const QString address = QString::fromLatin1(m_head.clientAddress);
        try {
            const std::lock_guard<std::mutex> writing(m_server.writes);
            m_backend.addSyncHistory(QStringLiteral("SERVER"), kWrongKeysLogged.arg(address),
                                     address, QStringLiteral("ERROR"));
        } catch (const std::exception &) {
            // The refusal goes out whether or not the line was written.
        }
    }
    return failureReply(401, kUnknownDevice);
}

void LocalSyncServer::Exchange::noteDeviceExchange(Exchange &writer)
{
    if (!m_device)
        return;
    const std::optional<linkeddevices::Device> now =
        linkeddevices::identify(writer.m_db.db(), m_deviceKey);
    if (!now || now->revoked())
        throw ReplyFailure{403, kRevokedDevice};
    if (now->replaced())
        throw ReplyFailure{401, kReplacedKey};
    linkeddevices::touch(writer.m_db.db(), now->id);
}

HttpReply LocalSyncServer::Exchange::linkDevice(const QByteArray &raw)
{
    Json body;
    try {
        body = decodeBody(raw, jsonMembersAllowed(m_head.path));
    } catch (const FormatError &) {
        throw ReplyFailure{400, kInvalidLink};
    }
    if (!body.is_object())
        throw ReplyFailure{400, kInvalidLink};
    const std::optional<QString> deviceId = stringMember(body, "deviceId");
    const std::optional<QString> name = stringMember(body, "deviceName");
    const std::optional<QString> previous = stringMember(body, "previousKey");
    constexpr qsizetype kLongest = 200;
    if (!deviceId || !name || name->trimmed().isEmpty() || deviceId->size() > kLongest ||
        name->size() > kLongest || (previous && previous->size() > kLongest))
        throw ReplyFailure{400, kInvalidLink};
    QString key;
    {
        const std::lock_guard<std::mutex> writing(m_server.writes);
        try {
            key = linkeddevices::link(m_db.db(), deviceId->trimmed(), name->trimmed().toUpper(),
                                      previous.value_or(QString()));
        } catch (const linkeddevices::LinkRefused &refused) {
            // 409: the code was right, the previous key may not be named; a
            // laptop then links again without it, as a device of its own.
            throw ReplyFailure{409, refused.reason == linkeddevices::LinkRefused::Reason::RevokedKey
                                        ? kPreviousKeyRevoked
                                        : kPreviousKeyOfOther};
        }
    }
    Json members = replyObject();
    members["ok"] = true;
    members["deviceKey"] = text(key);
    return jsonReply(200, members);
}

#include "sync/master/service_private.h"

// GET /health and GET /api/v1/ping: who this master is and what it offers.

void LocalSyncServer::Exchange::addCapabilities(Json &body)
{
    for (const char *flag : kCapabilityFlags) {
        const std::atomic<bool> *offered = m_server.abilitySwitch(flag);
        if (!offered || *offered)
            body[flag] = 1;
    }
    // Linking trades the link code for a device key (POST
    // /api/v1/devices/link); keyed requests carry it in X-Velq-Key.
    if (m_server.deviceKeys)
        body["deviceKeyProtocol"] = 1;
}

HttpReply LocalSyncServer::Exchange::health()
{
    Json body = replyObject();
    body["ok"] = true;
    body["service"] = kServiceName;
    body["protocol"] = kProtocol;
    addCapabilities(body);
    body["deviceName"] = text(m_backend.deviceName());
    body["deviceId"] = text(m_backend.deviceId());
    body["port"] = int(m_server.http.port());
    return jsonReply(200, body);
}

Json LocalSyncServer::Exchange::identity()
{
    Json body = Json::object();
    body["deviceName"] = text(m_backend.deviceName());
    body["deviceId"] = text(m_backend.deviceId());
    body["protocol"] = kProtocol;
    addCapabilities(body);
    return body;
}

HttpReply LocalSyncServer::Exchange::ping()
{
    Json body = replyObject();
    body["ok"] = true;
    Json told = identity();
    for (auto &[name, value] : told.items())
        body[name] = std::move(value);
    return jsonReply(200, body);
}

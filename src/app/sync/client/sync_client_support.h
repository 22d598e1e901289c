#pragma once

// What the lanes of the sync client (local_sync_client.cpp, the transport,
// files and remote operations; sync_data_lane.cpp, the data exchange;
// sync_chat_lane.cpp, the chat lane) share: reading the master's
// JSON answers, the busy flags, the store worker.

#include "data/local_database.h"
#include "data/thread_store.h"

#include <QStringList>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace syncclient::support {

using Json = nlohmann::ordered_json;

// The methods and the routes more than one lane calls.
inline const QString kGet = QStringLiteral("GET");
inline const QString kPost = QStringLiteral("POST");
inline const QString kPingRoute = QStringLiteral("/api/v1/ping");
inline const QString kMergeRoute = QStringLiteral("/api/v1/merge");
inline const QString kChangesRoute = QStringLiteral("/api/v1/sync/changes");
inline const QString kSnapshotRoute = QStringLiteral("/api/v1/snapshot");

// Once the master has answered the ping, it may work this long on an
// exchange without a byte moving before the exchange gives up: a busy master
// reads, merges and encodes before its first byte, and a short automatic
// time-out would end exchanges whose answer is on its way. The ping itself
// keeps the caller's time-out, so a master that is not there is found at once.
constexpr std::chrono::milliseconds kMasterWorkSilence = std::chrono::seconds(30);

inline QString jsonText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

inline bool isTrue(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

inline bool isNumberOne(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number() && found->get<double>() == 1.0;
}

// An integer member (a real cut to an integer), or none.
inline std::optional<qint64> integerMember(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    if (found->is_number_integer())
        return found->get<qint64>();
    if (found->is_number_float())
        return qint64(found->get<double>());
    return std::nullopt;
}

// Only an integer proper: "dataGeneration" of the chat reply.
inline std::optional<qint64> strictInteger(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<qint64>();
}

inline QStringList chatMessageIds(const Json &tables)
{
    QStringList ids;
    if (!tables.is_object())
        return ids;
    const auto messages = tables.find("chat_messages");
    if (messages == tables.end() || !messages->is_array())
        return ids;
    for (const Json &row : *messages) {
        if (row.is_object() && row.contains("id") && !row["id"].is_null())
            ids.append(jsonText(row["id"]));
    }
    return ids;
}

// Resets a busy flag on every path out of an operation.
class FlagHold
{
public:
    explicit FlagHold(bool &flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~FlagHold() { m_flag = false; }
    FlagHold(const FlagHold &) = delete;
    FlagHold &operator=(const FlagHold &) = delete;

private:
    bool &m_flag;
};

// Starts store work on the client's worker, over a store of its own opened on
// the application store's file. Callers keep the future in a named value
// before awaiting it (see data/thread_store.h).
template <typename Work> auto startStoreWork(QThreadPool *worker, Work work)
{
    return runOnThreadStore(LocalDatabase::instance().origin(), std::move(work), worker);
}

} // namespace syncclient::support

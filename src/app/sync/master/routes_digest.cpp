/*
 * Answers with a row count and digest per synced table, read in one transaction, so that a client
 * can compare its copy. With "since", tables whose latest logged change is past that sequence are
 * listed by name under "changed" and get no digest. The server-wide cache carries work between
 * requests: a finished body is sent again while the sequence and the tables' change counts match,
 * otherwise the digests are asked of the kept ones. Change counts are taken before the transaction
 * opens, and the cache is marked usable only once the read has finished.
 */
#include "sync/master/service_private.h"

// The check of a client's copy (GET /api/v1/sync/digest).

HttpReply LocalSyncServer::Exchange::digest()
{
    // Left empty when the query has no "since", which is not the same as 0: only a given value
    // produces the "changed" list, and 0 is accepted.
    std::optional<qint64> since;
    const QString sinceText = query(QStringLiteral("since"));
    if (!sinceText.isNull()) {
        bool ok = false;
        const qint64 given = sinceText.toLongLong(&ok);
        if (!ok || given < 0)
            throw ReplyFailure{400, kInvalidSequence};
        since = given;
    }
    Connection &connection = m_db.db();
    // Held until the function returns, because the cache reached through the reference below is
    // read, replaced and filled throughout.
    const std::lock_guard<std::mutex> reading(m_server.digestLock);
    TableDigestsCache &cache = m_server.digests;
    const StoreState state = m_server.storeState(connection);
    // Read before the read begins: each digest read holds at least the
    // commits counted here, which is what it is kept under.
    const bool counted = tableChangesCounted();
    std::vector<quint64> before;
    if (counted) {
        before.reserve(kSyncTables.size());
        for (const std::string_view table : kSyncTables)
            before.push_back(committedTableChangeCount(std::string(table).c_str()));
    }
    ReadTransaction read(connection);
    const qint64 schema = connection.schemaVersion();
    const qint64 sequence = changelog::sequence(connection);
    std::vector<quint64> settled;
    // The settled counts are asked for last, so they are filled only when the other conditions
    // hold; further down they are indexed only when reuse is true.
    const bool reuse = counted && cache.valid && cache.schema == schema &&
                       cache.outside == state.outside &&
                       settledTableChangeCounts(kSyncTables, settled);
    if (!reuse) {
        TableDigestsCache fresh;
        // The log's reading holds while nothing was logged and no commit
        // came from outside.
        if (cache.outside == state.outside && cache.schema == schema) {
            fresh.logSequence = cache.logSequence;
            fresh.latestChange = std::move(cache.latestChange);
        }
        cache = std::move(fresh);
    }
    if (reuse) {
        for (const TableDigestsCache::Answer &answer : cache.answers) {
            if (answer.since == since && answer.sequence == sequence && answer.settled == settled)
                return reply(200, kJsonType, answer.body);
        }
    }
    QSet<QString> changed;
    if (since) {
        if (cache.logSequence != sequence) {
            cache.latestChange = changelog::latestChangeByTable(connection);
            cache.logSequence = sequence;
        }
        // With since 40, a table last changed at 40 still gets its digest, while one last changed
        // at 41 goes to the changed list.
        for (auto it = cache.latestChange.cbegin(); it != cache.latestChange.cend(); ++it) {
            if (it.value() > *since)
                changed.insert(it.key());
        }
    }
    Json tables = Json::object();
    const quint64 tablesRead = cache.kept.tablesRead();
    const quint64 rowsHashed = cache.kept.rowsHashed();
    for (size_t i = 0; i < kSyncTables.size(); ++i) {
        const std::string name(kSyncTables[i]);
        if (changed.contains(QString::fromStdString(name)))
            continue;
        const copydigest::TableDigest digest =
            cache.kept.digest(connection, i, counted ? before[i] : 0,
                              reuse ? std::optional<quint64>(settled[i]) : std::nullopt);
        tables[name] = {{"rows", digest.rows},
                        {"digest", QString::number(digest.sum, 16).toStdString()}};
    }
    m_server.digestTableReads.fetch_add(cache.kept.tablesRead() - tablesRead,
                                        std::memory_order_relaxed);
    m_server.digestRowsHashed.fetch_add(cache.kept.rowsHashed() - rowsHashed,
                                        std::memory_order_relaxed);
    m_server.digestBytesKept.store(cache.kept.bytesKept(), std::memory_order_relaxed);
    read.finish();
    // Without change counts nothing ties the kept digests to the tables' state, so the next
    // request starts from a fresh cache.
    cache.valid = counted;
    cache.schema = schema;
    cache.outside = state.outside;

    Json members = replyObject();
    members["ok"] = true;
    members["sequence"] = sequence;
    members["tables"] = std::move(tables);
    if (since) {
        QStringList names(changed.begin(), changed.end());
        names.sort();
        Json list = Json::array();
        for (const QString &name : names)
            list.push_back(name.toStdString());
        members["changed"] = std::move(list);
    }
    const QByteArray body = toBytes(members);
    m_server.digestAnswersBuilt.fetch_add(1, std::memory_order_relaxed);
    if (counted) {
        // Kept for the few "since" asked lately; the oldest is let go.
        constexpr size_t kAnswersKept = 8;
        // Kept under the change counts read before this read began: any
        // commit since, seen or not by this read, tells the answer apart.
        std::erase_if(cache.answers, [&](const TableDigestsCache::Answer &answer) {
            // What stays shares this sequence and these counts and differs only in since, so the
            // limit below counts distinct since values.
            return answer.since == since || answer.sequence != sequence || answer.settled != before;
        });
        if (cache.answers.size() >= kAnswersKept)
            cache.answers.erase(cache.answers.begin());
        cache.answers.push_back({since, sequence, before, body});
    }
    return reply(200, kJsonType, body);
}

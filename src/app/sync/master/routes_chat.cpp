/*
 * Answers a chat exchange in two steps: what the sender carries is merged under a write turn, then
 * the reply is read back from the store. A request with nothing to merge skips the turn and only
 * has its generation and sender checked. The reply carries either the changes since the client's
 * sequence or the whole tables, which come from a cache shared between requests, as does the
 * receipts' text. Both caches sit behind cacheLock and are matched against store state read before
 * the data, so an entry may hold more than its label says, but not less.
 */
#include "sync/master/service_private.h"

// The chat lane (POST /api/v1/chat/sync).

std::shared_ptr<const EncodedChatSnapshot::Chunks>
LocalSyncServer::Exchange::chatTables(ChatLaneStore &chat, const QString &userId, qint64 *sequence)
{
    // Taken before the lock: an entry another thread finishes meanwhile is then at least as new as
    // these values, which is why covers compares with "at least" and not with equality.
    const StoreState now = m_server.storeState(m_db.db());
    const bool counted = tableChangesCounted();
    const std::array<quint64, 3> changes = chatTableChanges();
    const QString key = chat.chatThreadKey(userId);
    const auto covers = [&](const ChatTablesCache &cached) {
        if (!cached.valid || cached.state.outside < now.outside)
            return false;
        // Without per-table counts on both sides, a row commit to any table makes the entry stale.
        if (!counted || !cached.counted)
            return cached.state.schema == now.schema && cached.state.rowCommits >= now.rowCommits;
        if (cached.schema != now.schema)
            return false;
        // With changes {4, 2, 9}, an entry at {4, 2, 10} serves and one at {4, 1, 12} does not:
        // each count must have been reached.
        for (size_t i = 0; i < changes.size(); ++i) {
            if (cached.changes[i] < changes[i])
                return false;
        }
        return true;
    };
    std::shared_ptr<EncodedChatSnapshot> previous;
    {
        // One thread builds a key's export while the others wait for it. The entry is looked up
        // again on each pass, since the lock is released during the wait and the map may have
        // changed.
        std::unique_lock<std::mutex> hold(m_server.cacheLock);
        for (;;) {
            ChatTablesCache &cached = m_server.chatTables[key];
            if (covers(cached)) {
                if (sequence)
                    *sequence = cached.sequence;
                return cached.text;
            }
            if (!cached.building) {
                cached.building = true;
                // The rows move to this builder, which reuses them for the new export. The entry's
                // text stays, so a request whose state it still covers can be answered during the
                // build.
                previous = std::move(cached.rows);
                // Messages changed from outside are not among those
                // counted: the export starts afresh.
                if (cached.state.outside != now.outside)
                    previous.reset();
                break;
            }
            m_server.chatTablesBuilt.wait(hold);
        }
    }
    // Runs on an exception too, else the waiters on this key would sleep for good. It takes
    // cacheLock itself, which works because the lock taken further down is declared later and so
    // released first.
    const auto done = qScopeGuard([this, &key] {
        {
            const std::lock_guard<std::mutex> hold(m_server.cacheLock);
            m_server.chatTables[key].building = false;
        }
        m_server.chatTablesBuilt.notify_all();
    });
    m_server.chatTablesBuilds.fetch_add(1, std::memory_order_relaxed);
    // Read again just before the export, so that the entry is labelled with the newest state its
    // text surely includes.
    const StoreState state = m_server.storeState(m_db.db());
    quint64 encoded = 0;
    std::shared_ptr<EncodedChatSnapshot> built =
        chat.encodeChatSnapshotFrom(userId, std::move(previous), &encoded);
    m_server.chatMessageEncodes.fetch_add(encoded, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> hold(m_server.cacheLock);
    // Entries of an older state are of no use to anyone: dropped together
    // (but for those being built).
    if (m_server.chatTables.size() > 256) {
        // An entry being built keeps its flag; erasing it would let a second thread start the same
        // build.
        for (auto it = m_server.chatTables.begin(); it != m_server.chatTables.end();)
            it = it->building ? std::next(it) : m_server.chatTables.erase(it);
    }
    // Kept under the threads the export was read with: the user's
    // memberships may have changed since the key was read.
    ChatTablesCache &stored = m_server.chatTables[built->threadKey];
    stored.valid = true;
    stored.state = state;
    stored.counted = built->counted;
    stored.schema = built->schema;
    stored.changes = built->changes;
    stored.text = built->text;
    stored.sequence = built->sequence;
    stored.rows = built;
    if (sequence)
        *sequence = built->sequence;
    return built->text;
}

// The text is made outside the lock, so two requests may build the same one at once; the later
// insert simply replaces the earlier. The result is returned by value and outlives a clearing of
// the cache.
ChatReceiptsCache LocalSyncServer::Exchange::chatReceipts(ChatLaneStore &chat,
                                                          const QString &userId)
{
    const StoreState now = m_server.storeState(m_db.db());
    // Read before the receipts are: the text holds at least these commits.
    const bool counted = tableChangesCounted();
    const std::array<quint64, 3> changes = receiptTableChanges();
    {
        const std::lock_guard<std::mutex> hold(m_server.cacheLock);
        const auto found = m_server.chatReceipts.constFind(userId);
        if (found != m_server.chatReceipts.constEnd()) {
            // When both sides are counted, rowCommits is left out, so commits to other tables keep
            // the entry good. Otherwise the whole state must match.
            const bool same = counted && found->counted ? found->state.schema == now.schema &&
                                                              found->state.outside == now.outside &&
                                                              found->changes == changes
                                                        : found->state == now;
            if (same)
                return found.value();
        }
    }
    ChatReceiptsCache fresh;
    fresh.state = now;
    fresh.counted = counted;
    fresh.changes = changes;
    fresh.text =
        chat.chatReceiptsForSender(userId).dump(-1, ' ', false, Json::error_handler_t::replace);
    // Hashed over the exact text that is sent, so equal digests stand for the same receipts in the
    // same order.
    fresh.digest = QCryptographicHash::hash(
                       QByteArray::fromRawData(fresh.text.data(), qsizetype(fresh.text.size())),
                       QCryptographicHash::Sha1)
                       .toHex()
                       .toStdString();
    const std::lock_guard<std::mutex> hold(m_server.cacheLock);
    if (m_server.chatReceipts.size() > 256)
        m_server.chatReceipts.clear();
    m_server.chatReceipts.insert(userId, fresh);
    return fresh;
}

// Only objects count as rows: a missing table, an empty list or a list such as [null, 3] is
// nothing to merge, and the exchange then takes no write turn.
bool LocalSyncServer::Exchange::carriesNothingToMerge(const Json &tables, const Json *receipts)
{
    for (const char *table : {"chat_threads", "chat_members", "chat_messages"}) {
        const auto rows = tables.find(table);
        if (rows == tables.end() || !rows->is_array())
            continue;
        for (const Json &row : *rows) {
            if (row.is_object())
                return false;
        }
    }
    if (receipts && receipts->is_array()) {
        for (const Json &receipt : *receipts) {
            if (receipt.is_object())
                return false;
        }
    }
    return true;
}

// Counts list entries of whatever kind, so it may exceed what the merge stores: 2 threads, 3
// members and 10 messages give 15. Receipts are not included.
qint64 LocalSyncServer::Exchange::carriedChatRows(const Json &tables)
{
    qint64 rows = 0;
    for (const char *table : {"chat_threads", "chat_members", "chat_messages"}) {
        const auto list = tables.find(table);
        if (list != tables.end() && list->is_array())
            rows += qint64(list->size());
    }
    return rows;
}

HttpReply LocalSyncServer::Exchange::chatSync(const QByteArray &raw)
{
    const Json body = decodeBody(raw, jsonMembersAllowed(m_head.path));
    if (!body.is_object())
        throw FormatError(kInvalidChat);
    const auto tables = body.find("tables");
    const std::optional<QString> userId = stringMember(body, "userId");
    if (tables == body.end() || !tables->is_object() || !userId)
        throw FormatError(kInvalidChat);

    const auto generation = body.find("dataGeneration");
    // An absent generation stays empty, which differs from any stored number and so leads to a
    // reset.
    const std::optional<qint64> clientGeneration =
        generation == body.end() ? std::nullopt : jsonInteger(*generation);
    const auto sinceMember = body.find("since");
    // The member's presence alone marks a client that follows changes. If its value gives no
    // integer, since stays empty and the client gets whole tables, still with a sequence and a
    // digest.
    const bool followsChanges = m_server.chatChanges && sinceMember != body.end();
    const std::optional<qint64> since = followsChanges ? jsonInteger(*sinceMember) : std::nullopt;
    const auto receipts = body.find("receipts");

    ChatLaneStore chat(m_db);
    Json acknowledged = Json::array();
    bool resetRequired = false;
    if (carriesNothingToMerge(*tables, receipts == body.end() ? nullptr : &*receipts)) {
        resetRequired = clientGeneration != m_backend.dataGeneration();
        if (!resetRequired)
            chat.checkChatSender(*userId);
    } else {
        const QStringList device = senderCounts(devicegrowth::chatDevice(*userId));
        refuseStoppedDevice(device);
        // More rows than one exchange may add are refused before the
        // write lock is waited for.
        const qint64 carried = carriedChatRows(*tables);
        if (carried > MergeRowLimits::kMaxNewRows)
            throw SyncGrowthExceeded();
        // The work must go through writer and its store, not this exchange's own: write builds a
        // separate Exchange for the turn. Results come back through acknowledged and
        // resetRequired.
        m_server.write(m_head, WriteTurn{carried, device}, [&](Exchange &writer) {
            noteDeviceExchange(writer);
            ChatLaneStore written(writer.m_db);
            // Compared inside the turn, as the generation may have changed while the request
            // waited for it. On a mismatch nothing is merged and no receipt is accepted.
            const bool reset = clientGeneration != writer.m_backend.dataGeneration();
            if (!reset) {
                writer.countedMerge(device, [&](SyncGrowthBudget *growth) {
                    written.mergeChatSnapshot(*tables, false, *userId, growth);
                });
                writer.relinkStoredFiles();
                acknowledged = written.acceptChatReceipts(
                    *userId, receipts == body.end() ? Json(nullptr) : *receipts);
            }
            resetRequired = reset || clientGeneration != writer.m_backend.dataGeneration();
        });
    }

    Json members = replyObject();
    members["ok"] = true;
    members["resetRequired"] = resetRequired;
    members["dataGeneration"] = m_backend.dataGeneration();
    // The client's copy belongs to another generation, so it gets empty lists and the current
    // generation, and no chat rows are read.
    if (resetRequired) {
        members["tables"] = Json::object();
        members["acknowledgedReceipts"] = Json::array();
        members["receipts"] = Json::array();
        return jsonReply(200, members);
    }
    std::shared_ptr<const EncodedChatSnapshot::Chunks> answerTables;
    std::shared_ptr<const std::string> changedTables;
    if (since) {
        // An empty result means the changes cannot be told from that sequence; the whole tables
        // are sent instead.
        if (std::optional<ChatChanges> changed = chat.encodeChatChangesSince(*userId, *since)) {
            members["sequence"] = changed->sequence;
            changedTables = std::make_shared<const std::string>(std::move(changed->text));
        }
    }
    if (!changedTables) {
        qint64 sequence = 0;
        answerTables = chatTables(chat, *userId, &sequence);
        if (followsChanges)
            members["sequence"] = sequence;
    }
    // Read after the rows, as they always were. A client that follows
    // changes and merged this same text whole is answered none.
    const ChatReceiptsCache senderReceipts = chatReceipts(chat, *userId);
    bool receiptsHeld = false;
    if (followsChanges) {
        members["receiptsDigest"] = senderReceipts.digest;
        const std::optional<QString> held = stringMember(body, "receiptsDigest");
        // The digest is sent either way; on a match the receipts go as an empty list, which the
        // client must read as "unchanged", not as "none".
        receiptsHeld = held && held->toStdString() == senderReceipts.digest;
    }
    // The reply is joined from text: the closing brace is cut here, the tables follow as an
    // already encoded member, and rest adds the last members and the brace. The comma before
    // "tables" relies on members not being empty.
    std::string head = members.dump(-1, ' ', false, Json::error_handler_t::replace);
    head.pop_back();
    auto rest = std::make_shared<std::string>(",\"acknowledgedReceipts\":");
    rest->append(acknowledged.dump(-1, ' ', false, Json::error_handler_t::replace));
    rest->append(",\"receipts\":");
    rest->append(receiptsHeld ? std::string("[]") : senderReceipts.text);
    rest->push_back('}');
    QByteArray bytes;
    // The 16 spare bytes cover the 10 of the tables member's name, so the append needs no second
    // allocation.
    bytes.reserve(qsizetype(head.size() + 16));
    bytes.append(head.data(), qsizetype(head.size()));
    bytes.append(",\"tables\":");
    // The tables' text is sent from the shared export in place, never copied.
    HttpReply answer = reply(200, kJsonType, std::move(bytes));
    if (changedTables) {
        answer.tail.emplace_back(*changedTables);
        // The tail refers to text it does not own; keep holds the owner until the reply is sent,
        // even if the cache drops its entry meanwhile.
        answer.keep.push_back(changedTables);
    } else {
        answer.tail.reserve(answerTables->size() + 1);
        for (const std::shared_ptr<const std::string> &chunk : *answerTables)
            answer.tail.emplace_back(*chunk);
        answer.keep.push_back(answerTables);
    }
    answer.tail.emplace_back(*rest);
    answer.keep.push_back(rest);
    return answer;
}

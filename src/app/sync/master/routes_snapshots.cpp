#include "sync/master/service_private.h"

// The master's whole snapshot (GET /api/v1/snapshot) and the plain merge of a
// client's (POST /api/v1/merge).

MasterSnapshot LocalSyncServer::Exchange::masterSnapshot()
{
    // Read before the export begins: the export sees at least this state.
    const StoreState now = m_server.storeState(m_db.db());
    // A snapshot of this state or a later one answers. Requests that need
    // one at once share a single export: one waits for the export under
    // way when it began late enough, else for it to end and then starts
    // (or joins) the next, which covers every commit made before it.
    const auto covers = [&now](const StoreState &state) {
        return state.schema == now.schema && state.outside >= now.outside &&
               state.rowCommits >= now.rowCommits;
    };
    SnapshotCache cached;
    SnapshotCache previous;
    {
        std::unique_lock<std::mutex> hold(m_server.cacheLock);
        for (;;) {
            if (m_server.snapshot.valid && covers(m_server.snapshot.state)) {
                cached = m_server.snapshot;
                break;
            }
            if (!m_server.snapshotBuilding) {
                m_server.snapshotBuilding = true;
                previous = m_server.snapshot;
                break;
            }
            m_server.snapshotBuilt.wait(hold);
        }
    }
    if (!cached.valid) {
        const auto done = qScopeGuard([this] {
            {
                const std::lock_guard<std::mutex> hold(m_server.cacheLock);
                m_server.snapshotBuilding = false;
            }
            m_server.snapshotBuilt.notify_all();
        });
        m_server.snapshotBuilds.fetch_add(1, std::memory_order_relaxed);
        cached = buildSnapshot(previous);
        const std::lock_guard<std::mutex> hold(m_server.cacheLock);
        m_server.snapshot = cached;
    }
    Json head = cached.head;
    if (head.contains("generatedAt"))
        head["generatedAt"] = LocalDatabase::now().toStdString();
    MasterSnapshot answer;
    answer.head = head.dump(-1, ' ', false, Json::error_handler_t::replace);
    answer.head.pop_back(); // the closing brace: the tables follow as the last member
    answer.tables = std::move(cached.tables);
    answer.records = cached.records;
    answer.sequence = cached.sequence;
    return answer;
}

SnapshotCache LocalSyncServer::Exchange::buildSnapshot(const SnapshotCache &previous)
{
    SnapshotCache built;
    built.state = m_server.storeState(m_db.db());
    // Read before the read begins: each table's text holds at least the
    // commits counted here, which is what it is kept under.
    built.counted = tableChangesCounted();
    std::vector<quint64> before;
    if (built.counted) {
        before.reserve(kSyncTables.size());
        for (const std::string_view table : kSyncTables)
            before.push_back(committedTableChangeCount(std::string(table).c_str()));
    }
    Connection &connection = m_db.db();
    ReadTransaction read(connection);
    // The read's first statement: what it sees is fixed from here on.
    built.schema = connection.schemaVersion();
    built.sequence = changelog::sequence(connection);
    std::vector<quint64> settled;
    // After a commit from outside, no kept table can be trusted.
    const bool reuse = built.counted && previous.valid && previous.counted && previous.tables &&
                       previous.schema == built.schema &&
                       previous.state.outside == built.state.outside &&
                       settledTableChangeCounts(kSyncTables, settled);
    auto tables = std::make_shared<EncodedTables>(kSyncTables.size());
    std::vector<std::shared_ptr<const StoredTableRows>> indexes(kSyncTables.size());
    bool anyIndexed = false;
    for (size_t i = 0; i < kSyncTables.size(); ++i) {
        EncodedTable &table = (*tables)[i];
        const EncodedTable *kept = previous.tables ? &(*previous.tables)[i] : nullptr;
        if (reuse && kept->text && kept->changes == settled[i]) {
            table = *kept;
        } else {
            auto text = std::make_shared<std::string>();
            if (kept && kept->text)
                text->reserve(kept->text->size() + kept->text->size() / 8 + 64);
            auto index = std::make_shared<StoredTableRows>(connection, i, text);
            table.rows = m_backend.encodeSyncTable(
                i, *text, [&index](const EncodedSnapshotRow &row) { index->add(row); });
            index->seal();
            table.changes = built.counted ? before[i] : 0;
            table.text = std::move(text);
            table.deflated = std::make_shared<EncodedTable::Deflated>();
            if (index->size() > 0)
                table.index = std::move(index);
            m_server.snapshotTableEncodes.fetch_add(1, std::memory_order_relaxed);
        }
        built.records += table.rows;
        indexes[i] = table.index;
        anyIndexed = anyIndexed || table.index;
    }
    built.head = Json::parse(m_backend.encodeSyncSnapshotHead(built.records));
    read.finish();
    if (anyIndexed)
        built.rows = std::make_shared<StoredRowIndex>(std::move(indexes));
    built.tables = std::move(tables);
    built.valid = true;
    return built;
}

HttpReply LocalSyncServer::Exchange::withSnapshot(const Json &given,
                                                  const MasterSnapshot &snapshot) const
{
    // A client that exchanges changes asks which sequence the snapshot
    // holds every change up to; others get the answer as it always was.
    Json withSequence;
    const bool asked =
        m_server.changeSequences && !m_head.headerValues("x-velq-sequence").isEmpty();
    if (asked) {
        withSequence = given;
        withSequence["sequence"] = snapshot.sequence;
    }
    const Json &members = asked ? withSequence : given;
    std::string head = members.dump(-1, ' ', false, Json::error_handler_t::replace);
    head.pop_back();
    head.append(",\"snapshot\":");
    head.append(snapshot.head);
    head.append(snapshot.head.size() > 1 ? ",\"tables\":" : "\"tables\":");
    const std::string_view closing = snapshot.tables->empty() ? "{}}}" : "}}}";
    const std::vector<std::string> &openings = tableOpenings();
    size_t size = head.size() + closing.size();
    for (size_t i = 0; i < snapshot.tables->size(); ++i)
        size += openings[i].size() + (*snapshot.tables)[i].text->size();
    if (size >= kGzipFromBytes && gzip::accepted(m_head.headerValues("accept-encoding")))
        return gzipSnapshot(head, snapshot, closing);

    HttpReply answer = reply(200, kJsonType, QByteArray(head.data(), qsizetype(head.size())));
    answer.tail.reserve(snapshot.tables->size() * 2 + 1);
    for (size_t i = 0; i < snapshot.tables->size(); ++i) {
        answer.tail.push_back(openings[i]);
        answer.tail.push_back(*(*snapshot.tables)[i].text);
    }
    answer.tail.push_back(closing);
    answer.keep.push_back(snapshot.tables);
    return answer;
}

HttpReply LocalSyncServer::Exchange::gzipSnapshot(const std::string &head,
                                                  const MasterSnapshot &snapshot,
                                                  std::string_view closing)
{
    gzip::Deflater deflater;
    gzip::Check check;
    const gzip::Segment members = deflater.segment({head});
    check.add(members);
    QByteArray body;
    body.reserve(qsizetype(gzip::header().size() + members.bytes.size()));
    body.append(gzip::header().data(), qsizetype(gzip::header().size()));
    body.append(members.bytes.data(), qsizetype(members.bytes.size()));
    HttpReply answer = reply(200, kJsonType, std::move(body),
                             {{QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")},
                              {QByteArrayLiteral("Vary"), QByteArrayLiteral("Accept-Encoding")}});
    const std::vector<std::string> &openings = tableOpenings();
    answer.tail.reserve(snapshot.tables->size() + 1);
    for (size_t i = 0; i < snapshot.tables->size(); ++i) {
        const EncodedTable &table = (*snapshot.tables)[i];
        EncodedTable::Deflated &deflated = *table.deflated;
        std::call_once(deflated.once, [&] {
            deflated.segment = deflater.segment({openings[i], *table.text});
        });
        check.add(deflated.segment);
        answer.tail.push_back(deflated.segment.bytes);
    }
    auto last =
        std::make_shared<const std::string>(deflater.finish(closing, check.crc(), check.length()));
    answer.tail.push_back(*last);
    answer.keep.push_back(snapshot.tables);
    answer.keep.push_back(std::move(last));
    return answer;
}

std::pair<std::shared_ptr<const StoredRowIndex>, StoreState> LocalSyncServer::Exchange::storedRows()
{
    const StoreState now = m_server.storeState(m_db.db());
    const std::lock_guard<std::mutex> hold(m_server.cacheLock);
    if (!m_server.snapshot.valid || !m_server.snapshot.rows || !(m_server.snapshot.state == now))
        return {};
    return {m_server.snapshot.rows, now};
}

Json LocalSyncServer::Exchange::bodyObject(const QByteArray &raw, const QString &notObjectMessage,
                                           const RowSieve *sieve, std::vector<SievedTable> *leftOut)
{
    Json body = decodeBody(raw, jsonMembersAllowed(m_head.path), sieve, leftOut);
    if (!body.is_object())
        throw FormatError(notObjectMessage);
    return body;
}

HttpReply LocalSyncServer::Exchange::snapshot()
{
    m_server.write(m_head, [](Exchange &writer) { writer.relinkStoredFiles(); });
    Json members = replyObject();
    members["ok"] = true;
    return withSnapshot(members, masterSnapshot());
}

const Json &LocalSyncServer::Exchange::clientSnapshot(const Json &body)
{
    const auto found = body.find("snapshot");
    if (found == body.end() || !found->is_object())
        throw FormatError(kMissingSnapshot);
    const auto version = found->find("schemaVersion");
    const qint64 schemaVersion = version == found->end() ? 0 : jsonInteger(*version).value_or(0);
    if (schemaVersion < kMinimumSchemaVersion)
        throw RuleError(kOldSchema);
    return *found;
}

std::optional<qint64> LocalSyncServer::Exchange::snapshotGeneration(const Json &snapshot)
{
    const auto generation = snapshot.find("dataGeneration");
    if (generation == snapshot.end() || generation->is_null())
        return 1;
    return jsonInteger(*generation);
}

QString LocalSyncServer::Exchange::firstNamed(const Json &snapshot,
                                              std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto found = snapshot.find(key);
        if (found == snapshot.end() || found->is_null())
            continue;
        const QString name =
            found->is_string() ? qtext(*found) : QString::fromStdString(found->dump());
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("CLIENTE");
}

QString LocalSyncServer::Exchange::peerName(const Json &snapshot) const
{
    if (m_device)
        return m_device->name;
    return firstNamed(snapshot, {"sourceDeviceName", "sourceDeviceId"});
}

QStringList LocalSyncServer::Exchange::growthKeys(const Json &snapshot) const
{
    if (m_device)
        return {QStringLiteral("key:%1").arg(m_device->id)};
    return senderCounts(firstNamed(snapshot, {"sourceDeviceId", "sourceDeviceName"}));
}

QStringList LocalSyncServer::Exchange::senderCounts(const QString &key) const
{
    QStringList keys{key};
    if (!m_device) {
        const QString address = devicegrowth::senderAddress(m_head.clientAddress);
        if (!address.isEmpty())
            keys.append(address);
    }
    return keys;
}

QStringList LocalSyncServer::Exchange::headGrowthKeys() const
{
    if (m_device && m_head.path != QLatin1String("/api/v1/chat/sync"))
        return {QStringLiteral("key:%1").arg(m_device->id)};
    if (!m_device)
        return {devicegrowth::senderAddress(m_head.clientAddress)};
    return {};
}

HttpReply LocalSyncServer::Exchange::merge(const QByteArray &raw)
{
    // Rows the master holds byte for byte as they arrive are left out of
    // the reading unbuilt; the merge passes over them while the store is
    // still as it was when they were compared (see SnapshotMerge::HeldRows).
    const auto [stored, storedState] = storedRows();
    auto held = std::make_shared<std::vector<SievedTable>>();
    checkSnapshotBody(raw, kInvalidJsonPackage);
    // The request's tree (as large as the snapshot it holds) is freed once
    // the merge has read it.
    auto parsed = std::make_shared<const Json>(
        bodyObject(raw, kInvalidJsonPackage, stored.get(), held.get()));
    const Json &body = *parsed;
    const Json &incoming = clientSnapshot(body);

    const QString peer = peerName(incoming);
    const QStringList device = growthKeys(incoming);
    refuseStoppedDevice(device);
    const qint64 received = SnapshotExport::snapshotRecordCount(incoming, *held);
    const std::optional<qint64> incomingGeneration = snapshotGeneration(incoming);

    bool reset = false;
    int applied = 0;
    SyncMergeOutcome merged;
    m_server.write(m_head, WriteTurn{received, device}, [&](Exchange &writer) {
        LocalDatabase &db = writer.m_db;
        noteDeviceExchange(writer);
        reset = incomingGeneration != writer.m_backend.dataGeneration();
        if (!reset) {
            SnapshotMerge::HeldRows rows;
            if (!held->empty()) {
                rows.tables = held.get();
                const StoreState state = storedState;
                // Asked with the write lock held: once every other connection
                // is seen between calls, no commit is left uncounted.
                rows.unchanged = [&db, state, &server = m_server] {
                    return db.db().othersAtRest() && server.storeState(db.db()) == state;
                };
            }
            // The merge, its history row and the device's day commit together.
            writer.countedMerge(device, [&](SyncGrowthBudget *growth) {
                merged = mergeClientSnapshot(db, incoming, rows, peer, received, growth);
                applied = merged.applied;
            });
        }
        writer.relinkStoredFiles();
        writer.m_backend.confirmLocalSync();
    });
    // The client's copy is no longer read: it is freed on another thread
    // while the answer is built, so that a large copy and the master's own
    // snapshot are not held at once, and the heap it held goes back to
    // the system.
    releaseLater(parsed, held);
    // The answer's snapshot is built outside the write lock, once for all
    // the merges that committed meanwhile.
    const MasterSnapshot master = masterSnapshot();
    if (reset) {
        m_server.write(m_head, [&](Exchange &writer) {
            writer.m_backend.addSyncHistory(
                QStringLiteral("BIDIRECTIONAL"),
                QStringLiteral("%1 REGISTRO(S) INCORPORADO(S) AL NODO MAESTRO.").arg(applied), peer,
                QStringLiteral("OK"), master.records, received);
        });
    }

    Json members = replyObject();
    members["ok"] = true;
    members["applied"] = applied;
    // Rows refused, and digests kept in place of the peer's, are said too.
    members["refused"] = merged.refused;
    if (merged.keptDigests > 0) {
        members["keptDigests"] = merged.keptDigests;
        members["notice"] = text(keptDigestsText(merged.keptDigests));
    }
    members["resetRequired"] = reset;
    return withSnapshot(members, master);
}

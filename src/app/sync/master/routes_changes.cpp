#include "sync/master/service_private.h"

// Exchanges of the rows changed since a sequence (POST /api/v1/sync/changes).

HttpReply LocalSyncServer::Exchange::changes(const QByteArray &raw)
{
    checkSnapshotBody(raw, kInvalidJsonPackage);
    // The rows the merge reads at their turn stay text until then (see
    // ChangesRowSieve); the others are built now. The client's copy is
    // let go once merged, before the answer is read.
    const ChangesRowSieve sieve;
    auto held = std::make_shared<std::vector<SievedTable>>();
    auto parsed =
        std::make_shared<const Json>(bodyObject(raw, kInvalidJsonPackage, &sieve, held.get()));
    // Without rows left as text, the text is not read again: let go
    // before the merge, which holds the parsed rows and writes the store.
    if (m_dropBody && held->empty())
        m_dropBody();
    const Json &body = *parsed;
    const Json &incoming = clientSnapshot(body);
    const auto sinceMember = body.find("since");
    const std::optional<qint64> since =
        sinceMember == body.end() ? std::nullopt : jsonInteger(*sinceMember);
    const QString peer = peerName(incoming);
    const QStringList device = growthKeys(incoming);
    const qint64 received = SnapshotExport::snapshotRecordCount(incoming, *held);
    const std::optional<qint64> incomingGeneration = snapshotGeneration(incoming);

    bool reset = false;
    bool whole = !since;
    ChangesAnswer answer;
    if (since) {
        refuseStoppedDevice(device);
        m_server.write(m_head, WriteTurn{received, device}, [&](Exchange &writer) {
            noteDeviceExchange(writer);
            reset = incomingGeneration != writer.m_backend.dataGeneration();
            if (reset)
                return;
            // A sequence this master never handed out (its store was
            // restored from an older copy): whole copies first.
            writer.countedMerge(device, [&](SyncGrowthBudget *growth) {
                answer = mergeClientChanges(writer.m_db, incoming, *since, peer, received, growth,
                                            kChangesReadInMerge, held.get());
            });
            whole = answer.whole;
            if (!whole)
                writer.relinkStoredFiles();
        });
    }
    // Freed on the pool's thread, its heap given back to the system, while
    // the answer is read and encoded.
    releaseLater(parsed, held);

    // What the ping tells goes with the answer, to a client that then asks
    // no ping before its next exchange.
    const std::atomic<bool> *tellsIdentity = m_server.abilitySwitch("changesIdentityProtocol");
    const bool identified = tellsIdentity && *tellsIdentity;
    if (reset || whole) {
        Json members = replyObject();
        if (identified)
            members["master"] = identity();
        members["ok"] = true;
        members["applied"] = 0;
        members["resetRequired"] = reset;
        members["fullRequired"] = whole;
        return jsonReply(200, members);
    }
    if (identified)
        answer.identity = "\"master\":" + identity().dump() + ",";
    const bool takesGzip = gzip::accepted(m_head.headerValues("accept-encoding"));
    if (answer.deferred) {
        // Many rows: to a client that takes gzip they are deflated as
        // they are read, never held whole as text.
        readChangesAnswer(m_db, *since, answer, takesGzip);
        // The count is noted after the answer is sent: the answer never
        // waits for the write turn again (a big merge may have begun).
        ChangesAnswer sent;
        sent.merged.historyId = answer.merged.historyId;
        sent.rows = answer.rows;
        m_server.writer.post([&server = m_server, sent = std::move(sent)] {
            const std::lock_guard<std::mutex> writing(server.writes);
            noteChangesAnswerSent(server.threadStore(), sent);
        });
    }
    if (answer.gzipBody) {
        HttpReply sent = reply(200, kJsonType, QByteArray(),
                               {{QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")},
                                {QByteArrayLiteral("Vary"), QByteArrayLiteral("Accept-Encoding")}});
        for (const std::string &run : *answer.gzipBody)
            sent.tail.emplace_back(run);
        sent.keep.push_back(std::move(answer.gzipBody));
        return sent;
    }
    // The snapshot's text is sent (or deflated) where it was encoded,
    // never copied into one body with its head.
    const std::string head = changesAnswerHead(answer);
    auto text = std::make_shared<const std::string>(std::move(answer.text));
    if (head.size() + text->size() + 1 >= kGzipFromBytes && takesGzip) {
        gzip::Deflater deflater;
        gzip::Check check;
        const gzip::Segment first = deflater.segment({head, *text});
        check.add(first);
        const std::string last = deflater.finish("}", check.crc(), check.length());
        QByteArray bytes;
        bytes.reserve(qsizetype(gzip::header().size() + first.bytes.size() + last.size()));
        bytes.append(gzip::header().data(), qsizetype(gzip::header().size()));
        bytes.append(first.bytes.data(), qsizetype(first.bytes.size()));
        bytes.append(last.data(), qsizetype(last.size()));
        return reply(200, kJsonType, std::move(bytes),
                     {{QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")},
                      {QByteArrayLiteral("Vary"), QByteArrayLiteral("Accept-Encoding")}});
    }
    HttpReply sent = reply(200, kJsonType, QByteArray(head.data(), qsizetype(head.size())));
    sent.tail.emplace_back(*text);
    sent.tail.emplace_back("}");
    sent.keep.push_back(text);
    return sent;
}

#include "sync/master/service_private.h"

// Files up (PUT), down and their status; stored files relinked to their rows.

// An upload, written to a temporary file of the archive as it arrives and put
// in place only when whole, hashed as it is written: /files/status answers its
// digest without reading the file again. Dropped unfinished (a failure, a cut
// connection), the temporary file is removed.
class LocalSyncServer::UploadBody : public HttpBodyReceiver
{
public:
    UploadBody(LocalSyncServer::Private &server, HttpRequestHead head, QString kind, QString id,
               qint64 limit, const QString &fileName)
        : m_server(server)
        , m_head(std::move(head))
        , m_kind(std::move(kind))
        , m_id(std::move(id))
        , m_limit(limit)
        , m_incoming(m_id, m_kind, limit, fileName)
    {}

    qint64 bodyLimit() const override { return m_limit; }
    HttpReply tooLarge() override
    {
        m_incoming.abort();
        return failureReply(413, kFileTooLarge);
    }
    void receive(const char *data, std::size_t size) override
    {
        if (m_failure)
            return;
        try {
            const QByteArray chunk = QByteArray::fromRawData(data, qsizetype(size));
            m_incoming.write(chunk);
            m_digest.addData(chunk);
        } catch (...) {
            m_failure = std::current_exception();
            m_incoming.abort();
        }
    }
    HttpReply finish() override
    {
        m_server.owner.requestArrived(m_head.method, m_head.path);
        return Exchange::guarded([&] {
            QString stored;
            Exchange exchange(m_server, m_head);
            qint64 replaced = 0;
            try {
                if (m_failure)
                    std::rethrow_exception(m_failure);
                if (m_incoming.size() > 0) {
                    // The same name stored again replaces its file in place.
                    const QFileInfo before(m_incoming.finalPath());
                    replaced = before.isFile() ? before.size() : 0;
                    exchange.checkRoom(m_kind, m_id, m_incoming.size() - replaced);
                }
                const std::uint64_t written = FileDigestCache::inodeOf(m_incoming.temporaryPath());
                stored = m_incoming.finish();
                m_server.fileDigests.remember(
                    stored, QString::fromLatin1(m_digest.result().toHex()), written);
            } catch (const SyncFileTooLargeException &) {
                throw ReplyFailure{413, kFileTooLarge};
            } catch (const SyncFileEmptyException &) {
                throw ReplyFailure{400, kFileEmpty};
            } catch (...) {
                m_incoming.abort();
                throw;
            }
            return exchange.finishUpload(m_kind, m_id, stored, replaced);
        });
    }

private:
    LocalSyncServer::Private &m_server;
    HttpRequestHead m_head;
    QString m_kind;
    QString m_id;
    qint64 m_limit;
    IncomingSyncFile m_incoming;
    QCryptographicHash m_digest{QCryptographicHash::Sha256};
    std::exception_ptr m_failure;
};

std::pair<QString, QString> LocalSyncServer::Exchange::fileTarget()
{
    const QString kind = query(QStringLiteral("kind"));
    const QString id = query(QStringLiteral("id"));
    if (!isSyncFileKind(kind) || id.isEmpty())
        throw ReplyFailure{400, kUnsupportedFile};
    return {kind, id};
}

std::optional<ResolvedFile> LocalSyncServer::Exchange::resolved(const QString &path)
{
    const QString inside = archivedFilePath(path);
    if (inside.isEmpty())
        return std::nullopt;
    const QFileInfo info(inside);
    return ResolvedFile{inside, info.fileName(), info.size()};
}

std::optional<ResolvedFile> LocalSyncServer::Exchange::resolveServerFile(const QString &kind,
                                                                         const QString &id)
{
    if (!isSyncFileKind(kind) || id.trimmed().isEmpty())
        return std::nullopt;
    const std::optional<QString> held = m_backend.getSyncFilePath(kind, id);
    if (held && !isSyncFileMarker(*held)) {
        if (auto file = resolved(*held))
            return file;
    }
    std::optional<QString> stored;
    if (held && !held->trimmed().isEmpty() && kind.startsWith(QLatin1String("work_order_evidence")))
        stored = findStoredSyncFile(id, kind, fileNameFromSyncMarker(held->trimmed()));
    if (!stored)
        stored = findStoredSyncFile(id, kind, QString(),
                                    m_server.archiveFolders.files(syncFolderDirectory(kind)).get());
    if (!stored)
        return std::nullopt;
    {
        const std::lock_guard<std::mutex> writing(m_server.writes);
        m_backend.setSyncFilePath(kind, id, *stored);
    }
    return resolved(*stored);
}

HttpReply LocalSyncServer::Exchange::fileStatus()
{
    const auto [kind, id] = fileTarget();
    const std::optional<ResolvedFile> file = resolveServerFile(kind, id);
    bool sizeOk = false;
    const qint64 claimedSize = query(QStringLiteral("size")).toLongLong(&sizeOk);
    const QString claimedHash = query(QStringLiteral("sha256"));
    const qint64 length = file ? file->size : 0;
    QString hash;
    if (file && !claimedHash.isEmpty() && sizeOk && claimedSize == length) {
        hash = m_server.fileDigests.sha256(file->path);
        if (hash.isEmpty())
            throw std::runtime_error("No se pudo leer el archivo del servidor.");
    }
    Json body = replyObject();
    body["ok"] = true;
    body["exists"] = file.has_value();
    body["sameSize"] = file.has_value() && sizeOk && claimedSize == length;
    body["sameHash"] = file.has_value() && !claimedHash.isEmpty() && claimedHash == hash;
    body["size"] = length;
    body["sha256"] = text(hash);
    body["filename"] = file ? Json(text(file->name)) : Json(nullptr);
    return jsonReply(200, body);
}

HttpReply LocalSyncServer::Exchange::fileDownload()
{
    const auto [kind, id] = fileTarget();
    const std::optional<ResolvedFile> file = resolveServerFile(kind, id);
    if (!file)
        throw ReplyFailure{404, kFileMissing};
    QFile input(file->path);
    if (!input.open(QIODevice::ReadOnly))
        throw ReplyFailure{404, kFileMissing};
    const qint64 length = input.size();
    HttpReply answer = reply(200, contentTypeForFile(file->name), QByteArray(),
                             {{QByteArrayLiteral("x-velq-filename"), headerValue(file->name)}});
    // Sent from the file as the connection drains; never read whole.
    answer.filePath = file->path;
    answer.fileLength = length;
    return answer;
}

void LocalSyncServer::Exchange::relinkStoredFiles()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Read before the rows are: a commit after this is read by the next pass.
    const quint64 outside = m_server.outside.seen();
    const qint64 schema = m_db.db().schemaVersion();
    QHash<QString, quint64> writes;
    QStringList tables;
    // Each table's change count, read before its rows are, and the one the
    // pass that last read it read: a table read before is read again only
    // in the rows changed since, when their ids are kept.
    const bool counted = tableChangesCounted();
    QHash<QString, quint64> changes;
    QHash<QString, quint64> since;
    // The files seen present so far, shared with the service's copy and
    // never changed here (changing it would copy every entry, and the
    // archive holds tens of thousands of files); this pass's new sightings
    // go apart and join the service's copy at the end.
    std::optional<QHash<QString, qint64>> seen;
    QHash<QString, qint64> found;
    {
        const std::lock_guard<std::mutex> hold(m_server.presenceLock);
        const bool whole = !m_server.relinked || m_server.relinkedSchema != schema ||
                           m_server.outsideAtRelink != outside;
        for (const QString &table : SnapshotExport::syncFileTables()) {
            const quint64 count = committedTableWriteCount(table.toLatin1().constData());
            writes.insert(table, count);
            const auto read = m_server.relinkedTables.constFind(table);
            if (whole || read == m_server.relinkedTables.constEnd() || read.value() != count)
                tables.append(table);
        }
        if (tables.isEmpty())
            return;
        for (const QString &table : tables) {
            const QByteArray name = table.toLatin1();
            keepChangedRowIds(name.constData());
            if (!counted)
                continue;
            changes.insert(table, committedTableChangeCount(name.constData()));
            const auto last = m_server.relinkedChanges.constFind(table);
            if (!whole && last != m_server.relinkedChanges.constEnd())
                since.insert(table, last.value());
        }
        seen = m_server.presentFiles;
    }
    QStringList roots;
    for (const QString &root : {QDir::cleanPath(LocalDatabase::archiveDirectory()),
                                QFileInfo(LocalDatabase::archiveDirectory()).canonicalFilePath()}) {
        if (!root.isEmpty() && !roots.contains(root + QLatin1Char('/')))
            roots.append(root + QLatin1Char('/'));
    }
    const auto seenLately = [&](const QString &cleaned) {
        const auto known = seen->constFind(cleaned);
        return (known != seen->constEnd() && now - known.value() < kPresenceMemoryMs) ||
               found.contains(cleaned);
    };
    const QList<SyncFileReference> references = m_backend.getSyncFileReferences(tables, since);
    m_server.relinkedReferences.fetch_add(quint64(references.size()), std::memory_order_relaxed);
    // Each reference's path cleaned when it names a file under the archive
    // folder (null for markers and paths outside it), and how many of them
    // each folder holds that must be looked at.
    std::vector<QString> paths(size_t(references.size()));
    QHash<QString, int> toLookAt;
    for (qsizetype i = 0; i < references.size(); ++i) {
        const SyncFileReference &reference = references[i];
        if (!isSyncFileKind(reference.kind) || reference.id.isEmpty() ||
            isSyncFileMarker(reference.path))
            continue;
        QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(reference.path.trimmed()));
        bool inside = false;
        for (const QString &root : roots)
            inside = inside || cleaned.startsWith(root);
        if (!inside)
            continue;
        if (!seenLately(cleaned))
            ++toLookAt[cleaned.left(cleaned.lastIndexOf(QLatin1Char('/')))];
        paths[size_t(i)] = std::move(cleaned);
    }
    // A folder with many files to look at is read once instead (a master
    // holds tens of thousands of files, and after a start or a change of
    // schema every reference is looked at).
    std::map<QString, std::shared_ptr<const ArchiveFolderFiles>> folders;
    for (auto it = toLookAt.cbegin(); it != toLookAt.cend(); ++it) {
        if (it.value() >= kReadFolderFrom)
            folders.emplace(it.key(), m_server.archiveFolders.files(it.key()));
    }
    const auto presentInArchive = [&](const QString &cleaned) {
        if (cleaned.isNull())
            return false;
        if (seenLately(cleaned))
            return true;
        const qsizetype slash = cleaned.lastIndexOf(QLatin1Char('/'));
        const auto folder = folders.find(cleaned.left(slash));
        const bool present = folder != folders.end() ? folder->second->holds(cleaned.mid(slash + 1))
                                                     : QFileInfo(cleaned).isFile();
        if (present)
            found.insert(cleaned, now);
        return present;
    };
    // The kind folders where missing files are looked for, each read once.
    std::map<QString, std::shared_ptr<const ArchiveFolderFiles>> kindFolders;
    for (qsizetype i = 0; i < references.size(); ++i) {
        const SyncFileReference &reference = references[i];
        if (!isSyncFileKind(reference.kind) || reference.id.isEmpty())
            continue;
        if (presentInArchive(paths[size_t(i)]))
            continue;
        QString expected;
        if (reference.kind.startsWith(QLatin1String("work_order_evidence")))
            expected = fileNameFromSyncMarker(reference.path);
        const ArchiveFolderFiles *kindFolder = nullptr;
        if (expected.isEmpty()) {
            const QString folder = syncFolderDirectory(reference.kind);
            auto &read = kindFolders[folder];
            if (!read)
                read = m_server.archiveFolders.files(folder);
            kindFolder = read.get();
        }
        const std::optional<QString> stored =
            findStoredSyncFile(reference.id, reference.kind, expected, kindFolder);
        if (stored && *stored != reference.path)
            m_backend.setSyncFilePath(reference.kind, reference.id, *stored);
    }
    seen.reset(); // the service's copy is changed in place, not copied
    const std::lock_guard<std::mutex> hold(m_server.presenceLock);
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        m_server.presentFiles.insert(it.key(), it.value());
    // Files seen too long ago are dropped now and then, not on every pass.
    if (now - m_server.presenceSwept >= kPresenceMemoryMs) {
        m_server.presentFiles.removeIf([now](const QHash<QString, qint64>::iterator known) {
            return now - known.value() >= kPresenceMemoryMs;
        });
        m_server.presenceSwept = now;
    }
    m_server.relinkedTables = std::move(writes);
    for (const QString &table : tables) {
        if (counted)
            m_server.relinkedChanges.insert(table, changes.value(table));
        else
            m_server.relinkedChanges.remove(table);
    }
    m_server.relinkedSchema = schema;
    m_server.outsideAtRelink = outside;
    m_server.relinked = true;
}

HttpRequestHandler::Start LocalSyncServer::Exchange::fileUpload()
{
    const auto [kind, id] = fileTarget();
    // A catalog item's photo is "<item id>:<index>": an index past the most
    // a row may name is refused before a byte of it is stored.
    if (kind == QLatin1String("warehouse_photo")) {
        const qsizetype mark = id.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const qint64 index = mark <= 0 ? -1 : id.mid(mark + 1).toLongLong(&ok);
        if (!ok || index < 0 || index >= SyncServerBackend::kMaxPhotosPerItem)
            throw ReplyFailure{400, kPhotoIndexPastLimit};
    }
    QString fileName = query(QStringLiteral("filename"));
    if (fileName.isNull())
        fileName = QStringLiteral("archivo");
    // Refused before a byte is read when the length announced does not fit.
    const QList<QByteArray> lengths = m_head.headerValues("content-length");
    bool announcedOk = false;
    const qint64 announced =
        lengths.isEmpty() ? 0 : lengths.first().trimmed().toLongLong(&announcedOk);
    // A length past the kind's limit is answered 413 by the body's receiver.
    const qint64 limit = maxFileBytes(kind);
    if (!announcedOk || announced <= limit)
        checkRoom(kind, id, announcedOk ? std::max<qint64>(0, announced) : 0);
    return std::make_unique<UploadBody>(m_server, m_head, kind, id, limit, fileName);
}

void LocalSyncServer::Exchange::checkRoom(const QString &kind, const QString &id, qint64 bytes)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_server.archive.awaitingDue(now)) {
        m_server.archive.recountAwaiting(
            [this](const QString &heldKind, const QString &heldId) {
                return m_backend.holdsSyncFileEntity(heldKind, heldId);
            },
            m_backend.getSyncFileReferences(), now, m_server.writes);
    }
    const qint64 quota = Private::archiveQuota(m_db);
    if (m_server.archive.used() + bytes > quota)
        throw ReplyFailure{507, kArchiveFull};
    if (m_backend.holdsSyncFileEntity(kind, id))
        return;
    const bool fits = m_server.archive.awaitingFits(
        kind, id, bytes, quota, [this](const QString &heldKind, const QString &heldId) {
            return m_backend.holdsSyncFileEntity(heldKind, heldId);
        });
    if (!fits)
        throw ReplyFailure{507, kTooManyAwaiting};
}

HttpReply LocalSyncServer::Exchange::finishUpload(const QString &kind, const QString &id,
                                                  const QString &stored, qint64 replaced)
{
    qint64 freed = 0;
    const QString folder = syncFolderDirectory(kind);
    const QString prefix = entityPrefix(id);
    const QString keptName = QFileInfo(stored).fileName();
    // The folder is read only when the entity may hold another file (kept
    // names, see StoredUploads), never for a new entity or the same name.
    const bool others = m_server.storedUploads.othersBeside(folder, prefix, keptName);
    {
        const std::lock_guard<std::mutex> writing(m_server.writes);
        m_backend.setSyncFilePath(kind, id, stored);
        // One stored file per entity: an upload under another name replaces
        // the one before rather than piling up beside it.
        if (others)
            freed = removeOtherStoredSyncFiles(id, kind, stored);
    }
    m_server.storedUploads.stored(folder, prefix, keptName);
    const QFileInfo info(stored);
    m_server.archive.changed(info.size() - replaced - freed);
    m_server.archive.await(kind, id, m_backend.holdsSyncFileEntity(kind, id) ? 0 : info.size());
    Json body = replyObject();
    body["ok"] = true;
    body["size"] = info.size();
    body["filename"] = text(info.fileName());
    return jsonReply(200, body);
}

#pragma once

// Shared by the sources of the master's sync service (local_sync_server.h): included
// only by them, and they use its names unqualified.

#include "sync/master/admission.h"
#include "sync/master/answer_caches.h"
#include "sync/master/archive_room.h"
#include "sync/master/local_sync_server.h"
#include "sync/master/reply_support.h"
#include "sync/master/service_state.h"
#include "sync/master/store_writer.h"

struct LocalSyncServer::Private : public HttpRequestHandler
{
    explicit Private(LocalSyncServer &owner)
        : owner(owner)
        , http(*this)
    {}

    LocalSyncServer &owner;
    HttpService http;
    StoreOrigin origin;
    quint64 start = 0;

    // Store writes of requests run one at a time, as a whole: a merge, a chat
    // merge with its receipts, a purge or a decision never interleaves with
    // another. Reads (exports) run side by side.
    std::mutex writes;
    // Where merges and chat exchanges write (see write()).
    StoreWriter writer;
    // Where the service's stores have their checkpoints run.
    Checkpointer checkpointer;

    std::mutex presenceLock;
    // Archive files seen present by relinking, with when they were seen.
    QHash<QString, qint64> presentFiles;
    // Archive folders as last read, while they stay as they were.
    ArchiveFolderCache archiveFolders;
    // When files seen too long ago were last dropped from it.
    qint64 presenceSwept = 0;
    // The write count of each table holding file references, and the schema,
    // as the last relinking pass read them (see relinkStoredFiles).
    QHash<QString, quint64> relinkedTables;
    // The change count of each table as the last pass that read it read it
    // (see committedTableChangeCount), for reading only the rows changed since.
    QHash<QString, quint64> relinkedChanges;
    qint64 relinkedSchema = -1;
    bool relinked = false;

    GuessGuard guesses;
    // Wrong device keys, by address (see GuessGuard).
    GuessGuard keyGuesses;
    // How long a refused guess waits before its answer (see HttpReply::holdMs).
    std::atomic<int> guessHoldMs{1000};
    // Whether devices are offered keys of their own, and whether the later
    // abilities below are announced and served (tests turn them off to stand
    // in for a master of an older build).
    std::atomic<bool> deviceKeys{true};
    std::atomic<bool> changeSequences{true};
    std::atomic<bool> gzipBodies{true};
    std::atomic<bool> chatChanges{true};
    std::atomic<bool> changesIdentity{true};
    // The switch of an ability flag of /health, or none for one always served.
    std::atomic<bool> *abilitySwitch(std::string_view flag)
    {
        if (flag == "deviceKeyProtocol")
            return &deviceKeys;
        if (flag == "changeSequenceProtocol")
            return &changeSequences;
        if (flag == "gzipRequestProtocol")
            return &gzipBodies;
        if (flag == "chatChangesProtocol")
            return &chatChanges;
        if (flag == "changesIdentityProtocol")
            return &changesIdentity;
        return nullptr;
    }
    // Super-administrator passwords of purge requests: each check costs a slow
    // digest, so far fewer are compared than link codes.
    GuessGuard purgeGuesses{GuessGuard::Allowance{3, 20, 2}};
    ConversionLine conversions;
    ArchiveRoom archive;
    StoredUploads storedUploads;
    // What /files/status hashed and what uploads were hashed as they arrived,
    // reused while the file stays as it was.
    FileDigestCache fileDigests;
    // Where request bodies past the memory they may hold are spooled.
    QString bodySpool;
    // The LibreOffice program for the vehicle PDFs (empty: the one on the PATH).
    QString pdfConverter;
    // The large bodies each sender has being read.
    LargeBodies largeBodies;

    // The archive's quota: the setting archive_quota_bytes, else 8 GiB.
    static qint64 archiveQuota(LocalDatabase &db)
    {
        bool ok = false;
        const qint64 quota =
            db.readSetting(QStringLiteral("archive_quota_bytes")).trimmed().toLongLong(&ok);
        return ok && quota > 0 ? quota : ArchiveRoom::kDefaultQuota;
    }

    // Commits made to the store by other processes.
    OutsideCommits outside;
    std::atomic<quint64> outsideAtRelink{0};

    // The state the caches key on, read before a read begins.
    StoreState storeState(Connection &connection)
    {
        StoreState state;
        state.outside = outside.seen();
        state.rowCommits = committedRowChangeCount();
        state.schema = connection.schemaVersion();
        return state;
    }

    std::mutex cacheLock;
    // The copy check's digests; the lock is held while they are read, so
    // that checks arriving together read each table once.
    std::mutex digestLock;
    TableDigestsCache digests;
    SnapshotCache snapshot;
    // An export of the master's snapshot is under way (see masterSnapshot).
    bool snapshotBuilding = false;
    std::condition_variable snapshotBuilt;
    std::atomic<quint64> snapshotBuilds{0};
    std::atomic<quint64> snapshotTableEncodes{0};
    std::atomic<quint64> digestTableReads{0};
    std::atomic<quint64> digestRowsHashed{0};
    std::atomic<quint64> digestBytesKept{0};
    std::atomic<quint64> digestAnswersBuilt{0};
    // Whether the copy check's digests are read when the service starts (see
    // LocalSyncServer::setDigestsWarmedAtStart), and the thread reading them.
    std::atomic<bool> warmDigests{true};
    std::thread digestWarmer;
    void joinDigestWarmer()
    {
        if (digestWarmer.joinable())
            digestWarmer.join();
    }
    std::atomic<quint64> relinkedReferences{0};
    // By the key of the thread set (ChatLaneStore::chatThreadKey).
    QHash<QString, ChatTablesCache> chatTables;
    std::condition_variable chatTablesBuilt;
    std::atomic<quint64> chatTablesBuilds{0};
    std::atomic<quint64> chatMessageEncodes{0};
    // By user.
    QHash<QString, ChatReceiptsCache> chatReceipts;

    std::mutex storeOpenLock;
    LocalDatabase &threadStore()
    {
        if (!t_store.store || t_store.start != start) {
            t_store.store.reset();
            // One worker opens its store at a time: opened together, as the
            // first burst of requests spread over the workers would, they
            // spend most of their time waiting for one another in SQLite's
            // allocator (dearly on a quiet machine, where they do run at
            // once), for no store sooner.
            const std::lock_guard<std::mutex> opening(storeOpenLock);
            t_store.store = LocalDatabase::openThreadStore(origin);
            // Every request runs the same few statements again.
            t_store.store->db().keepPreparedStatements(kKeptStatementBytes);
            t_store.store->db().deferCheckpoints([this] { checkpointer.request(); });
            t_store.start = start;
        }
        return *t_store.store;
    }

    // Runs work(exchange) on the writer's thread with the write lock held,
    // exchange being the request's exchange over that thread's store, in the
    // turn `turn` gives it (see StoreWriter).
    void write(const HttpRequestHead &head, const WriteTurn &turn,
               const std::function<void(Exchange &)> &work);
    void write(const HttpRequestHead &head, const std::function<void(Exchange &)> &work)
    {
        write(head, WriteTurn(), work);
    }
    // Called on the writer's thread as each write begins, with its rows (tests).
    std::function<void(qint64 rows)> writeBegun;

    Start begin(const HttpRequestHead &head) override;
    std::optional<HttpReply> screen(const HttpRequestHead &head) override;
    // Whether the request carries a device key (and keys are offered).
    bool keyed(const HttpRequestHead &head) const
    {
        return deviceKeys && !head.headerValues("x-velq-key").isEmpty();
    }
    // Whether the request's route takes a body (read once its head is admitted).
    bool carriesBody(const HttpRequestHead &head) const
    {
        const QString &path = head.path;
        return head.method == "POST" &&
               (path == QLatin1String("/api/v1/files/upload") ||
                path == QLatin1String("/api/v1/preoperationals/vehicle/pdf") ||
                path == QLatin1String("/api/v1/chat/sync") ||
                path == QLatin1String("/api/v1/crew-change/respond") ||
                path == QLatin1String("/api/v1/admin/purge") ||
                path == QLatin1String("/api/v1/merge") ||
                (path == QLatin1String("/api/v1/sync/changes") && changeSequences) ||
                (path == kLinkRoute && deviceKeys));
    }
    HttpReply refused(int status) override
    {
        return failureReply(status, status == 431   ? kHeadTooLarge
                                    : status == 503 ? kServerBusy
                                                    : kBadRequest);
    }
};

// One request being answered, on a service thread, over that thread's store.
class LocalSyncServer::Exchange
{
public:
    Exchange(LocalSyncServer::Private &server, const HttpRequestHead &head)
        : m_server(server)
        , m_head(head)
        , m_db(server.threadStore())
        , m_backend(m_db)
    {}

    // Runs an answer under the failure guard: fixed failures keep their status,
    // a body that cannot be read (malformed or too deeply nested JSON, in the
    // body or in a JSON text it carries) is 400, any other is 500 with the
    // failure's text form.
    template <typename Answer> static HttpReply guarded(Answer &&answer)
    {
        try {
            return answer();
        } catch (const ReplyFailure &failure) {
            return failureReply(failure.status, failure.message);
        } catch (const SyncGrowthExceeded &failure) {
            return failureReply(413, failure.message());
        } catch (const FormatError &failure) {
            return failureReply(400, syncfailure::textForm(failure));
        } catch (const JsonInputError &) {
            return failureReply(400, kBadJsonBody);
        } catch (const std::exception &failure) {
            return failureReply(500, syncfailure::textForm(failure));
        }
    }

    // The head has arrived: answer the routes without a body, or take the
    // body of the others. A request the link code admits reaches it only
    // once the guess guard let its code be compared (see Private::begin).
    HttpRequestHandler::Start begin();
    // Reads every synced table's digest into the copy check's cache, as a
    // check would, so that the first checks find them read.
    void warmDigests() { digest(); }
    // The whole JSON body of a POST route has arrived.
    HttpReply answerJson(const QByteArray &body);
    // Set by the body's holder: lets the body's bytes go (memory or mapped
    // spool), leaving the text answerJson was given empty. A route calls it
    // once the body is parsed and before its long work.
    std::function<void()> m_dropBody;
    // The route of a request whose credential was accepted.
    HttpRequestHandler::Start admittedRoute(bool withBody);
    HttpRequestHandler::Start routeFor(bool withBody);
    // Raises 507 when a file of that size does not fit in the archive's quota,
    // or, for an entity this node does not hold yet, beside the files already
    // awaiting their rows.
    void checkRoom(const QString &kind, const QString &id, qint64 bytes);
    // replaced: the bytes of the file the upload was stored over (same name).
    HttpReply finishUpload(const QString &kind, const QString &id, const QString &stored,
                           qint64 replaced);

private:
    bool isGet() const { return m_head.method == "GET"; }
    bool isPost() const { return m_head.method == "POST"; }
    // The routes whose merges are counted in a device's day.
    bool addsRows() const;

    QString query(const QString &key) const { return m_head.queryValue(key); }

    // --- Link code ---

    bool authorized();

    // --- Device keys ---

    // For a request that carries a device key (and a master that offers
    // them): the refusal when the key names no linked device, else nothing,
    // with the device kept for the request. A key is checked by its digest
    // alone and never counts against the link code's allowance, so a device's
    // requests are never refused for the sake of the link code's guessers;
    // wrong keys are counted by an allowance of their own.
    std::optional<HttpReply> keyRefusal();

    bool keyed() const { return m_server.keyed(m_head); }

    // The refusal of a key the register does not know, counted against the
    // request's address (see GuessGuard).
    HttpReply wrongKey();

    // Inside a write: a device revoked since its request was admitted stores
    // nothing; else its exchange is noted.
    void noteDeviceExchange(Exchange &writer);

    // The link code traded for a key of the device's own.
    HttpReply linkDevice(const QByteArray &raw);

    // --- Identity ---

    void addCapabilities(Json &body);
    // Who this master is and what it offers, as its ping tells it.
    Json identity();

    HttpReply health();

    HttpReply ping();

    // --- Files ---

    // kind and id of a file route; 400 for a kind outside the twelve or an empty id.
    std::pair<QString, QString> fileTarget();

    std::optional<ResolvedFile> resolved(const QString &path);

    // The entity's file on this node: the row's path when it names a file of
    // the archive, else for an evidence photo or its original the file the
    // row's marker names (as relinking finds it), else the newest stored copy
    // (the row is pointed at it).
    std::optional<ResolvedFile> resolveServerFile(const QString &kind, const QString &id);

    HttpReply fileStatus();

    HttpRequestHandler::Start fileUpload();

    HttpReply fileDownload();

    // --- Relinking ---

    // Points rows whose file is not in the archive at the copy a client
    // uploaded before the row arrived. Runs on every merge, snapshot and chat
    // request (the chat lane of every client, every second), so it must cost
    // next to nothing while the rows holding files stay as they are: only the
    // tables a commit has inserted or updated rows in since the last pass are
    // read again, and of those only the rows changed since the pass that last
    // read them when the store kept their ids (a table of tens of thousands of
    // files is not read whole for one new row; a reference needs linking only
    // once written: an upload points its existing row itself, and whatever is
    // served is still resolved and checked in full). Within them, a reference
    // whose file is present is passed over when its cleaned path lies under the
    // archive folder and is a file, and a file seen present is not looked up
    // again for a few seconds.
    // Runs under the write lock.
    void relinkStoredFiles();

    // --- Snapshots ---

    // The master's snapshot and its row count. Built again only when a commit
    // may have changed a row or the schema since it was last built (the sync
    // history it writes after every exchange does not); generatedAt is always
    // the time of this answer.
    MasterSnapshot masterSnapshot();

    // Reads the master's snapshot in one read transaction. A table no commit
    // has changed since the previous build (its change count, read once the
    // read has begun and no commit is half counted, is the one its text was
    // read at, under the same schema) keeps its text and rows by key; the
    // others are read and encoded again. The bytes are those of a whole
    // export (encodeSyncSnapshot) at the read's instant.
    SnapshotCache buildSnapshot(const SnapshotCache &previous);

    // A reply object whose last member is the master's snapshot. The tables'
    // text is sent from the shared snapshot in place, never copied; to a
    // client that takes gzip, a large answer goes deflated (see gzipSnapshot).
    HttpReply withSnapshot(const Json &given, const MasterSnapshot &snapshot) const;

    // The same answer gzip-encoded: the members before the tables deflated
    // for this answer, each table as deflated once for every answer while it
    // is unchanged, and the closing braces ending the stream. Inflated, it is
    // byte for byte the plain answer.
    static HttpReply gzipSnapshot(const std::string &head, const MasterSnapshot &snapshot,
                                  std::string_view closing);

    // The master's own rows by key and the state they were read in, while the
    // built snapshot is that of the store as it is.
    std::pair<std::shared_ptr<const StoredRowIndex>, StoreState> storedRows();

    Json bodyObject(const QByteArray &raw, const QString &notObjectMessage,
                    const RowSieve *sieve = nullptr, std::vector<SievedTable> *leftOut = nullptr);

    HttpReply snapshot();

    // The client's snapshot a body carries, of a schema this master merges.
    static const Json &clientSnapshot(const Json &body);

    // A snapshot's data generation (1 when it names none).
    static std::optional<qint64> snapshotGeneration(const Json &snapshot);

    // The first of the snapshot's members that names something, as text.
    static QString firstNamed(const Json &snapshot, std::initializer_list<const char *> keys);

    // The device a request is recorded under: a keyed device by the name it
    // linked with, whatever its body claims; else what the body names.
    QString peerName(const Json &snapshot) const;

    // What a copy's day's growth is counted under: a keyed device by its key,
    // whatever its body claims; a request without a key by the device it
    // names and by its sender's address (see senderCounts).
    QStringList growthKeys(const Json &snapshot) const;

    // The key a request is counted under, with its sender's address when it
    // carries no device key: an older laptop could name a new device at every
    // exchange, never its address (the front's, when it is believed).
    QStringList senderCounts(const QString &key) const;

    // What a route that adds rows is counted under as far as its head tells:
    // the device key, else the sender's address (the chat lane counts users,
    // named in the body).
    QStringList headGrowthKeys() const;

    // A device stopped for the day is refused before it waits for the write
    // lock or makes anyone wait.
    void refuseStoppedDevice(const QStringList &keys)
    {
        if (devicegrowth::stoppedToday(m_db.db(), keys))
            throw SyncGrowthExceeded();
    }

    // Runs a merge counted in the device's day, with the write lock held; a
    // merge that passes the day's bound is undone and stops the device for
    // the rest of the day. What an undone merge had written counts all the
    // same (see SyncGrowthBudget::noteUndone).
    template <typename Merge> void countedMerge(const QStringList &keys, Merge &&merge)
    {
        SyncGrowthBudget budget(m_db.db(), keys, devicegrowth::dailyBound(m_db));
        try {
            merge(&budget);
        } catch (...) {
            try {
                budget.noteUndone(m_db.db());
            } catch (const std::exception &) {
                // The merge's own failure is the one answered.
            }
            throw;
        }
    }

    HttpReply merge(const QByteArray &raw);

    // Frees a large request's tree on the pool's thread (destroying it takes
    // a while) and returns the freed heap to the system.
    template <typename... Held> static void releaseLater(Held &...held)
    {
        QThreadPool::globalInstance()->start([... doomed = std::move(held)]() mutable {
            (doomed.reset(), ...);
            malloc_trim(0);
        });
    }

    // --- Check of a client's copy ---

    // Every synced table's row count and digest, with the sequence they were
    // read at, in one read: a client holding every change up to it compares
    // its own and takes whole snapshots again where they differ. Asked with
    // "since" (the sequence the client's copy holds every change up to), the
    // tables changed after it are named in "changed" and not read: they
    // cannot be compared with that copy, and the others can, however far the
    // master moved on meanwhile. A table unchanged since the last check is not
    // read again, and a large one that changed only in the rows changed.
    HttpReply digest();

    // --- Changes since a sequence ---

    // A client's rows changed since the master last confirmed it, with the
    // groups the merge judges whole, merged as a whole snapshot's rows are;
    // the answer carries the master's rows changed since the sequence the
    // client last merged and its own copy of every row the client sent (so a
    // row the merge refused comes back as the master holds it), with their
    // groups, and the sequence it was read at. A few changes are read in the
    // merge's transaction; the many after an old sequence are read once the
    // merge has committed, in a read transaction of this thread's connection,
    // so no exchange waits on the write lock while they are encoded. Either
    // way the answer holds this merge and nothing half done.
    HttpReply changes(const QByteArray &raw);

    // --- Chat lane ---

    // The user's chat tables as JSON text (exportChatSnapshot's), of the
    // store as it is or later. Users with memberships in the same threads
    // share one export, and requests that need one at once share a single
    // export, as for the master's snapshot (see masterSnapshot). An export
    // starts from the one before for the same threads and reads again only
    // the messages changed since, so a lane that gains a message a second
    // does not encode its whole history for every answer.
    // sequence, when given, receives the change log's sequence the text was
    // read at (it holds every chat change up to it).
    std::shared_ptr<const EncodedChatSnapshot::Chunks>
    chatTables(ChatLaneStore &chat, const QString &userId, qint64 *sequence = nullptr);

    // The receipts of the user's messages as JSON text with its digest, read
    // again only when a commit may have changed the tables they are read from
    // (any row, when the tables' changes are not counted) or the schema since.
    ChatReceiptsCache chatReceipts(ChatLaneStore &chat, const QString &userId);

    // Whether a chat request's tables and receipts hold nothing a merge would
    // take: no row object in any chat table, no receipt object.
    static bool carriesNothingToMerge(const Json &tables, const Json *receipts);

    // The rows a chat request carries in the lane's tables.
    static qint64 carriedChatRows(const Json &tables);

    // The chat lane: merges the user's rows and receipts, then answers his
    // chat. A request that carries nothing to merge never waits for the
    // write queue: its checks are reads. A client that sends "since" (the
    // sequence it last merged, or null) is answered the rows changed since
    // (whole when it has none or this store never handed it out) and the
    // sequence they were read at; any other request gets the whole answer
    // as it always has.
    HttpReply chatSync(const QByteArray &raw);

    // --- Decisions taken on the master ---

    HttpReply crewChange(const QByteArray &raw);

    HttpReply purge(const QByteArray &raw);

    HttpReply vehiclePdf(const QByteArray &raw);

    LocalSyncServer::Private &m_server;
    const HttpRequestHead &m_head;
    LocalDatabase &m_db;
    SyncServerBackend m_backend;
    // The device whose key admitted the request (none for the link code).
    std::optional<linkeddevices::Device> m_device;
    QString m_deviceKey;
};

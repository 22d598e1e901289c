// The files of the simulated week. The master node's data folder is served
// by the test master program behind the TLS front of the end-to-end tests,
// and a client's files go up and come down through the sync client's own
// upload and download passes over the real file routes, this process acting
// for the client while a pass runs (the file archive belongs to the process's
// store). The rows travel with the snapshot exchanges as before.

#include "support/run_task.h"
#include "support/sync_simulation_world.h"

#include "data/node_settings_store.h"
#include "support/test_master.h"
#include "support/tls_front.h"
#include "sync/client/local_sync_client.h"
#include "sync/files/file_archive.h"
#include "sync/merge/change_log.h"
#include "sync/wire/snapshot_export.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace syncsim {

using namespace std::chrono_literals;

struct FileLane
{
    TestMaster master;
    LocalSyncClient client;
    QString address;
    QHash<int, QSet<QString>> sent; // by client: "kind/id/path" of the files sent
};

namespace {

const QString kLinkCode = QStringLiteral("246810");

// The abilities of later builds that a peer of an older build lacks, by
// their /health flags; device keys apart.
const QStringList kLaterAbilities = {QStringLiteral("changeSequenceProtocol"),
                                     QStringLiteral("gzipRequestProtocol"),
                                     QStringLiteral("chatChangesProtocol")};
const QString kDeviceKeys = QStringLiteral("deviceKeyProtocol");

// Some of the later abilities, at least one, drawn.
QStringList someLaterAbilities(Simulation &s)
{
    QStringList drawn;
    while (drawn.isEmpty()) {
        for (const QString &ability : kLaterAbilities) {
            if (s.olderRandom()() % 2 == 0)
                drawn.append(ability);
        }
    }
    return drawn;
}

// One TLS front for every week this process runs, in front of the port each
// week's master takes in turn.
struct Front
{
    QTemporaryDir folder;
    std::optional<TestCertificate> certificate;
    TlsFront front;
    quint16 masterPort = 0;
};

Front &front(Simulation &s)
{
    static Front made;
    if (!made.certificate) {
        QString error;
        made.certificate = makeTestCertificate(made.folder.path(), QStringLiteral("simulacion"),
                                               false, &error);
        if (!made.certificate)
            s.fail(QStringLiteral("no se pudo crear el certificado del frente TLS: ") + error);
        made.masterPort = freeLocalPort();
        if (!made.front.start(QDir(made.folder.path()).filePath(QStringLiteral("frente")),
                              *made.certificate, {{QStringLiteral("/pilot-sync/"), made.masterPort}},
                              &error)) {
            made.certificate.reset();
            s.fail(QStringLiteral("el frente TLS no arrancó: ") + error);
        }
    }
    return made;
}

// The master's file routes, started the first time a client has files to
// move.
FileLane &lane(Simulation &s)
{
    std::shared_ptr<FileLane> &files = s.world().files;
    if (files)
        return *files;
    if (TlsFront::nginxProgram().isEmpty())
        s.fail(QStringLiteral("nginx no está instalado: los archivos de la semana viajan por el "
                              "frente TLS (scripts/setup lo instala)"));
    Front &tls = front(s);
    auto started = std::make_shared<FileLane>();
    started->master.withhold(s.world().masterWithheld);
    QString error;
    if (!started->master.start(s.master().dir->path(), kLinkCode, tls.masterPort, &error))
        s.fail(QStringLiteral("el maestro de archivos no arrancó: ") + error);
    started->client.setTrustedCertificates({tls.certificate->certificate});
    started->address = tls.front.address();
    files = started;
    return *files;
}

// Whether a client fetches the files it lacks after this exchange: after
// about half of the exchanges of the week (the rest stay pending, as when the
// line is cut), after every one of the last rounds. A client sends its own
// files before every exchange, as its sync does.
bool fetchesFilesNow(Simulation &s)
{
    return s.day() > s.options().days || s.chance(50);
}

// This process's store is the client's while a pass runs: the sync client
// reads and writes the process's store and archive.
class ActingFor
{
public:
    explicit ActingFor(Node &node) { LocalDatabase::openForTesting(node.dir->path()); }
    ~ActingFor() { LocalDatabase::resetForTesting(); }
};

template <typename T> T finish(QCoro::Task<T> task)
{
    return testSupport::runTask(std::move(task));
}

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(&file);
    return digest.result().toHex();
}

QString fileKey(const QString &kind, const QString &id)
{
    return kind + QLatin1Char('/') + id;
}

} // namespace

void noteFile(Simulation &s, Node &node, const QString &kind, const QString &id)
{
    const std::optional<QString> path = SnapshotExport(*node.db).getSyncFilePath(kind, id);
    if (!path || path->isEmpty() || isSyncFileMarker(*path))
        s.fail(QStringLiteral("en %1 el archivo %2 recién guardado no está en su fila")
                   .arg(node.name, fileKey(kind, id)));
    const QByteArray digest = digestOf(*path);
    s.check(!digest.isEmpty(), QStringLiteral("en %1 no se pudo leer el archivo recién guardado %2")
                                   .arg(node.name, *path));
    s.world().fileDigests.insert(fileKey(kind, id), digest);
    if (node.isMaster())
        s.world().masterFiles.insert(fileKey(kind, id));
}

void sendFiles(Simulation &s, Node &client, const QString &where)
{

    // The files the client holds that it has not sent yet (the client itself
    // asks the master about every one it holds, each time).
    QSet<QString> local;
    QSet<QString> entities;
    for (const SyncFileReference &reference : SnapshotExport(*client.db).getSyncFileReferences()) {
        if (isSyncFileMarker(reference.path))
            continue;
        local.insert(fileKey(reference.kind, reference.id) + QLatin1Char('/') + reference.path);
        entities.insert(fileKey(reference.kind, reference.id));
    }
    std::shared_ptr<FileLane> &started = s.world().files;
    if (local.isEmpty() || (started && started->sent[client.index].contains(local)))
        return;
    FileLane &files = lane(s);
    int uploaded = 0;
    try {
        ActingFor acting(client);
        uploaded = finish(files.client.uploadLocalFiles(files.address, kLinkCode, 20s));
        files.sent[client.index].unite(local);
        s.world().masterFiles.unite(entities);
    } catch (const std::exception &failure) {
        s.fail(QStringLiteral("%1: la subida de archivos falló: %2")
                   .arg(where, QString::fromUtf8(failure.what())));
    }
    if (s.options().verbose)
        std::fprintf(stderr, "%s: %d archivo(s) subido(s)\n", qPrintable(where), uploaded);
}

void fetchFiles(Simulation &s, Node &client, const QString &where)
{

    // A file the client lacks and the master holds.
    bool missing = false;
    {
        ArchiveOf archive(client);
        for (const SyncFileReference &reference :
             SnapshotExport(*client.db).getSyncFileReferences())
            missing = missing ||
                      (s.world().masterFiles.contains(fileKey(reference.kind, reference.id)) &&
                       (isSyncFileMarker(reference.path) ||
                        archivedFilePath(reference.path).isEmpty()));
    }
    if (!missing || !fetchesFilesNow(s))
        return;
    FileLane &files = lane(s);
    FileSyncStats stats;
    try {
        ActingFor acting(client);
        stats = finish(files.client.relinkAndDownloadFiles(files.address, kLinkCode, 20s));
    } catch (const std::exception &failure) {
        s.fail(QStringLiteral("%1: la descarga de archivos falló: %2")
                   .arg(where, QString::fromUtf8(failure.what())));
    }
    if (s.options().verbose)
        std::fprintf(stderr, "%s: %d archivo(s) bajado(s), %d pendiente(s)\n", qPrintable(where),
                     stats.downloaded, stats.pending);
}

void chooseMasterBuild(Simulation &s)
{
    World &world = s.world();
    // Device keys came with a later build: a week's master either hands them
    // out all week or not at all (a laptop keyed by one is refused by an
    // older one, which only takes the link code).
    if (s.day() == 1)
        world.masterOffersKeys = s.olderRandom()() % 3 != 0;
    // About a day in three the master's program is one of an older build.
    QStringList withheld;
    if (s.olderRandom()() % 3 == 0)
        withheld = someLaterAbilities(s);
    if (!world.masterOffersKeys)
        withheld.append(kDeviceKeys);
    world.masterWithheld = withheld;
    if (world.files && !world.files->master.withhold(withheld))
        s.fail(QStringLiteral("día %1: el maestro no aceptó dejar fuera %2")
                   .arg(s.day())
                   .arg(withheld.join(QStringLiteral(", "))));
    if (s.options().verbose && !withheld.isEmpty())
        std::fprintf(stderr, "día %d: el maestro es de una versión anterior, sin %s\n", s.day(),
                     qPrintable(withheld.join(QStringLiteral(", "))));
}

void syncThroughRoutes(Simulation &s, Node &client, bool whole, const QString &where)
{
    FileLane &files = lane(s);
    // About one routed exchange in four comes from a laptop of an older
    // build, which leaves some later abilities unused even when offered.
    QStringList ignored;
    if (s.olderRandom()() % 4 == 0) {
        ignored = someLaterAbilities(s);
        if (s.olderRandom()() % 2 == 0)
            ignored.append(kDeviceKeys);
    }
    files.client.setAbilitiesIgnored(QSet<QString>(ignored.begin(), ignored.end()));
    const auto modern = qScopeGuard([&files] { files.client.setAbilitiesIgnored({}); });
    SyncResult exchanged;
    SyncResult chat;
    QString credential;
    try {
        ActingFor acting(client);
        LocalDatabase &db = LocalDatabase::instance();
        db.nodeSettings().configureClientServer(files.address, kLinkCode);
        // A store's first exchange over the routes links it as its program
        // does: the link code traded for a key of the device's own where the
        // master hands them out and the laptop asks for one, else kept; later
        // exchanges carry what it got.
        if (!s.world().linkedOnRoutes.contains(client.dir->path())) {
            credential = finish(files.client.linkedCredential(files.address, kLinkCode));
            db.nodeSettings().setClientDeviceKey(credential == kLinkCode ? QString() : credential);
            s.world().linkedOnRoutes.insert(client.dir->path());
        }
        // A client that lost its sequence sends its whole copy, as an older
        // program does.
        if (whole)
            changelog::forgetMasterSequence(db);
        exchanged = finish(files.client.syncNow(40s));
        if (exchanged.ok)
            chat = finish(files.client.syncChatNow());
    } catch (const std::exception &failure) {
        s.fail(QStringLiteral("%1: la sincronización por las rutas falló: %2")
                   .arg(where, QString::fromUtf8(failure.what())));
    }
    s.check(exchanged.ok, QStringLiteral("%1: la sincronización por las rutas falló: %2")
                              .arg(where, exchanged.message));
    s.check(chat.ok || chat.skipped,
            QStringLiteral("%1: el carril de chat por las rutas falló: %2").arg(where, chat.message));
    if (s.options().verbose)
        std::fprintf(stderr, "%s: por las rutas (%s%s%s%s): %s\n", qPrintable(where),
                     whole ? "copia completa" : "cambios",
                     ignored.isEmpty() ? "" : "; cliente anterior, sin ",
                     qPrintable(ignored.join(QStringLiteral(", "))),
                     credential.isEmpty() ? ""
                     : credential == kLinkCode ? "; vinculado con el código"
                                               : "; vinculado con llave",
                     qPrintable(exchanged.message));
}

void restartFileMaster(Simulation &s)
{
    // The clients' file passes run their program's start each time; the
    // master's program starts again too, so that what a start puts right on
    // a node (codes, slot roles) is put right on both sides.
    std::shared_ptr<FileLane> &files = s.world().files;
    QString error;
    if (files && !files->master.restart(&error))
        s.fail(QStringLiteral("el maestro de archivos no arrancó de nuevo: ") + error);
}

void checkFiles(Simulation &s)
{
    const QHash<QString, QByteArray> &digests = s.world().fileDigests;
    for (int index = 0; index < 3; ++index) {
        Node &node = s.node(index);
        ArchiveOf archive(node);
        for (const SyncFileReference &reference :
             SnapshotExport(*node.db).getSyncFileReferences()) {
            const auto expected = digests.constFind(fileKey(reference.kind, reference.id));
            if (expected == digests.constEnd())
                continue;
            // The master serves a file uploaded before its row arrived from
            // the stored copy of its entity, as its file routes find it.
            QString path = archivedFilePath(reference.path);
            if (path.isEmpty() && node.isMaster()) {
                const QString name =
                    reference.kind.startsWith(QLatin1String("work_order_evidence"))
                        ? fileNameFromSyncMarker(reference.path)
                        : QString();
                path = findStoredSyncFile(reference.id, reference.kind, name).value_or(QString());
            }
            s.check(!path.isEmpty(),
                    QStringLiteral("al final, %1 no tiene el archivo %2 que su fila nombra (%3)")
                        .arg(node.name, fileKey(reference.kind, reference.id), reference.path));
            s.check(digestOf(path) == *expected,
                    QStringLiteral("al final, en %1 el archivo %2 (%3) no tiene los bytes que se "
                                   "guardaron")
                        .arg(node.name, fileKey(reference.kind, reference.id), path));
        }
    }
}

} // namespace syncsim

#include "sync/master/local_sync_server.h"

#include "base/bounded_json.h"
#include "base/errors.h"
#include "data/commit_count.h"
#include "data/commit_observer.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/passwords.h"
#include "sync/files/file_archive.h"
#include "sync/files/file_digest_cache.h"
#include "sync/files/unclaimed_files.h"
#include "sync/master/changes_answer.h"
#include "sync/master/http_service.h"
#include "sync/master/linked_devices.h"
#include "sync/master/stored_row_index.h"
#include "sync/master/sync_server_backend.h"
#include "sync/merge/change_log.h"
#include "sync/merge/chat_lane_store.h"
#include "sync/merge/copy_digest.h"
#include "sync/merge/device_growth.h"
#include "sync/merge/merge_row_limits.h"
#include "sync/merge/merge_support.h"
#include "sync/wire/gzip_segments.h"
#include "sync/wire/sync_failure.h"
#include "sync/wire/sync_tables.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStringDecoder>
#include <QThreadPool>

#include <malloc.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;
using HeaderPairs = HttpHeaders;

const QString kWrongCode = QStringLiteral("Código de enlace incorrecto.");
const QString kRevokedDevice =
    QStringLiteral("ESTE EQUIPO FUE RETIRADO DEL SERVIDOR. PARA VOLVER A SINCRONIZAR, VINCÚLALO "
                   "DE NUEVO CON EL CÓDIGO DE ENLACE.");
const QString kUnknownDevice =
    QStringLiteral("EL SERVIDOR NO RECONOCE LA LLAVE DE ESTE EQUIPO. VINCÚLALO DE NUEVO CON EL "
                   "CÓDIGO DE ENLACE.");
const QString kInvalidLink = QStringLiteral("SOLICITUD DE VINCULACIÓN NO VÁLIDA.");
// The route that trades the link code for a device key.
const QString kLinkRoute = QStringLiteral("/api/v1/devices/link");
const QString kNoRoute = QStringLiteral("RUTA NO ENCONTRADA.");
const QString kTooManyGuesses = QStringLiteral(
    "DEMASIADOS INTENTOS CON UN CÓDIGO DE ENLACE INCORRECTO. INTENTA DE NUEVO MÁS TARDE.");
const QString kLockedOut =
    QStringLiteral("DEMASIADOS INTENTOS CON UN CÓDIGO DE ENLACE INCORRECTO. ESTE EQUIPO QUEDA "
                   "BLOQUEADO DURANTE 15 MINUTOS.");
const QString kGuessesBusy = QStringLiteral(
    "EL SERVIDOR RECIBE DEMASIADOS INTENTOS DE ENLACE. INTENTA DE NUEVO EN UNOS SEGUNDOS.");
const QString kUnsupportedFile = QStringLiteral("Archivo o entidad no soportada.");
const QString kFileTooLarge =
    QStringLiteral("EL ARCHIVO SUPERA EL LÍMITE PERMITIDO PARA SINCRONIZACIÓN.");
const QString kFileEmpty = QStringLiteral("EL ARCHIVO ESTÁ VACÍO.");
const QString kArchiveFull =
    QStringLiteral("EL ARCHIVO DEL SERVIDOR ALCANZÓ SU LÍMITE DE ESPACIO. LIBERA ESPACIO EN EL "
                   "SERVIDOR O AUMENTA SU LÍMITE ANTES DE ENVIAR MÁS ARCHIVOS.");
const QString kTooManyAwaiting =
    QStringLiteral("DEMASIADOS ARCHIVOS ESPERAN SU REGISTRO EN EL SERVIDOR. SINCRONIZA Y VUELVE A "
                   "INTENTAR.");
const QString kPdfBusy = QStringLiteral(
    "EL SERVIDOR ESTÁ GENERANDO OTROS PDF. INTENTA DE NUEVO EN UNOS MINUTOS.");
const QString kBodyTooLarge =
    QStringLiteral("LA SOLICITUD SUPERA EL LÍMITE PERMITIDO PARA SINCRONIZACIÓN.");
const QString kHeadTooLarge =
    QStringLiteral("LOS ENCABEZADOS DE LA SOLICITUD SUPERAN EL LÍMITE PERMITIDO.");
const QString kBadRequest = QStringLiteral("SOLICITUD HTTP MAL FORMADA.");
const QString kNoRoomForBody = QStringLiteral(
    "EL SERVIDOR NO TIENE ESPACIO PARA RECIBIR LA SOLICITUD EN ESTE MOMENTO. INTENTA DE NUEVO EN "
    "UNOS MINUTOS.");
const QString kBadGzipBody =
    QStringLiteral("EL CUERPO COMPRIMIDO DE LA SOLICITUD ESTÁ INCOMPLETO O DAÑADO.");
// The largest text a gzip-encoded JSON body may inflate to, on the routes that
// carry whole copies; on the others, no more than the route takes
// uncompressed. Past kInflatedJsonFreeBytes the text may grow only to
// kInflatedJsonMaxRatio times the compressed bytes so far (honest JSON
// deflates to a tenth or so; a bomb, a thousandfold).
constexpr qint64 kInflatedJsonMaxBytes = qint64(1024) * 1024 * 1024;
constexpr qint64 kInflatedJsonFreeBytes = qint64(16) * 1024 * 1024;
constexpr qint64 kInflatedJsonMaxRatio = 64;
const QString kTooManyJsonMembers = QStringLiteral(
    "LA SOLICITUD TIENE DEMASIADOS CAMPOS (MÁS DE %1 EN UN OBJETO O DE %2 EN TOTAL).");
const QString kServerBusy =
    QStringLiteral("EL SERVIDOR ESTÁ OCUPADO. INTENTA DE NUEVO EN UNOS SEGUNDOS.");
const QString kTooManyLargeBodies = QStringLiteral(
    "EL SERVIDOR YA ESTÁ RECIBIENDO OTROS ENVÍOS GRANDES DE ESTE EQUIPO. INTENTA DE NUEVO EN UNOS "
    "MINUTOS.");
const QString kFileMissing = QStringLiteral("El archivo aún no está disponible en el servidor.");
const QString kInvalidPurge = QStringLiteral("SOLICITUD DE LIMPIEZA INVÁLIDA.");
const QString kPurgeForbidden =
    QStringLiteral("LA LIMPIEZA REQUIERE LA CONTRASEÑA VIGENTE DEL SUPER ADMINISTRADOR.");
const QString kTooManyPurgeGuesses =
    QStringLiteral("DEMASIADOS INTENTOS CON UNA CONTRASEÑA INCORRECTA DEL SUPER ADMINISTRADOR. "
                   "INTENTA DE NUEVO MÁS TARDE.");
const QString kPurgeStale = QStringLiteral(
    "LOS DATOS CAMBIARON. SINCRONIZA EL DISPOSITIVO Y CONFIRMA DE NUEVO LA LIMPIEZA.");
const QString kInvalidJsonPackage = QStringLiteral("Paquete JSON inválido.");
const QString kInvalidSequence = QStringLiteral("SECUENCIA DE CAMBIOS INVÁLIDA.");
const QString kBadJsonBody =
    QStringLiteral("LA SOLICITUD CONTIENE JSON MAL FORMADO O ANIDADO EN EXCESO.");
const QString kMissingSnapshot = QStringLiteral("Falta snapshot.");
const QString kOldSchema = QStringLiteral("ACTUALIZA ESTE DISPOSITIVO A BUILD 33 ANTES DE "
                                          "SINCRONIZAR CUADRILLA/PERSONAL Y PROGRAMACIÓN.");
const QString kInvalidChat = QStringLiteral("Paquete de chat inválido.");
const QString kInvalidCrewChange = QStringLiteral("SOLICITUD DE APROBACIÓN NO VÁLIDA.");
const QString kInactiveUser = QStringLiteral("EL USUARIO NO ESTÁ ACTIVO.");
const QString kInvalidPendingCopy = QStringLiteral("COPIA PENDIENTE DE LIMPIEZA INVÁLIDA.");
const QString kInvalidPreoperational = QStringLiteral("SOLICITUD DE PREOPERACIONAL INVÁLIDA.");
const QString kNotUtf8 = QStringLiteral("El cuerpo de la solicitud no es texto UTF-8 válido.");
const QString kNotJsonNumber =
    QStringLiteral("El cuerpo de la solicitud no es JSON válido (número fuera de rango).");
const QString kNotJsonTooDeep = QStringLiteral(
    "El cuerpo de la solicitud no es JSON válido (anidamiento de más de %1 niveles).");
const QString kNotJson =
    QStringLiteral("El cuerpo de la solicitud no es JSON válido (error en el byte %1).");

constexpr int kMinimumSchemaVersion = 19;
// The memory each service thread's store may hold in statements kept prepared.
constexpr qint64 kKeptStatementBytes = 4 * 1024 * 1024;
// How long a file seen present in the archive is taken as present by relinking.
constexpr qint64 kPresenceMemoryMs = 10 * 1000;
// Relinking reads a folder whole rather than look at this many of its files.
constexpr int kReadFolderFrom = 32;
// Answers carrying the master's snapshot are sent gzip-encoded from this size
// on, to clients that take it.
constexpr size_t kGzipFromBytes = 64 * 1024;
// An exchange of changes whose answer follows more changes than this has it
// read after its merge commits, outside the write lock.
constexpr qint64 kChangesReadInMerge = 1000;

const char *const kCapabilityFlags[] = {
    "purgeProtocol",
    "evidenceAssetProtocol",
    "workOrderOperationsProtocol",
    "build29Protocol",
    "build31Protocol",
    "build32Protocol",
    "build33Protocol",
    "build74Protocol",
    "build77Protocol",
    "build83Protocol",
    "vehiclePreoperationalExcelPdfProtocol",
    "helmetIconProtocol",
    // Exchanges of the rows changed since the sequence a client last merged
    // (POST /api/v1/sync/changes); whole snapshots stay for every other peer.
    "changeSequenceProtocol",
    // JSON bodies may come gzip-encoded (Content-Encoding: gzip).
    "gzipRequestProtocol",
    // The chat lane answers the user's chat rows changed since the sequence a
    // client sends ("since"), with the sequence they were read at.
    "chatChangesProtocol",
};

// A failure answered with a fixed status and message instead of 500.
struct ReplyFailure
{
    int status;
    QString message;
};

// An empty object with room for a reply's members: adding them never copies the
// members already in place (an ordered object copies, not moves, its pairs
// when it grows, which would copy a whole snapshot).
Json replyObject()
{
    Json object = Json::object();
    static_cast<std::vector<std::pair<const std::string, Json>> &>(
        object.get_ref<Json::object_t &>())
        .reserve(24);
    return object;
}

QByteArray toBytes(const Json &value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json failureBody(const QString &message)
{
    Json body = replyObject();
    body["ok"] = false;
    body["error"] = message.toStdString();
    return body;
}

std::string text(const QString &value)
{
    return value.toStdString();
}

QString qtext(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// A JSON number as an integer (a real cut toward zero, clamped); nothing for
// any other value.
std::optional<qint64> jsonInteger(const Json &value)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<quint64>();
        return number > quint64(std::numeric_limits<qint64>::max())
                   ? std::numeric_limits<qint64>::max()
                   : qint64(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            return std::nullopt;
        if (number >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (number <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return qint64(number);
    }
    return std::nullopt;
}

// A member that is a JSON string, as text; nothing otherwise.
std::optional<QString> stringMember(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return qtext(*found);
}

bool isValidUtf8(const QByteArray &bytes)
{
    // Checked a slice at a time, so a large body is never copied whole; a
    // slice never ends inside a character (it stops before continuation bytes).
    constexpr qsizetype kSlice = 64 * 1024;
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        qsizetype end = std::min(offset + kSlice, bytes.size());
        while (end < bytes.size() && end > offset + kSlice - 4 &&
               (uchar(bytes.at(end)) & 0xC0) == 0x80)
            --end;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString part = decoder.decode(QByteArrayView(bytes).sliced(offset, end - offset));
        Q_UNUSED(part);
        if (decoder.hasError())
            return false;
        offset = end;
    }
    return true;
}

// The members a route's body may hold in all its objects together: whole
// copies (a year's rows of a large store), a chat lane's batch, a few fields.
std::size_t jsonMembersAllowed(const QString &path)
{
    if (path == QLatin1String("/api/v1/merge") || path == QLatin1String("/api/v1/admin/purge") ||
        path == QLatin1String("/api/v1/sync/changes"))
        return 32'000'000;
    if (path == QLatin1String("/api/v1/chat/sync"))
        return 2'000'000;
    return 50'000;
}

// The request body decoded as JSON: malformed UTF-8 or JSON, or nesting deeper
// than the JSON depth limit, is a format failure. (The parser accepts only
// valid UTF-8, so the text is checked apart only to name the fault.) With a
// sieve, the snapshot rows it drops are left out into leftOut.
//
// The members of all its objects together may not pass what the route's
// bodies ever carry (jsonMembersAllowed): past it, or past the members one
// object may hold, the body is refused with 413 as soon as the reading counts
// one too many.
Json decodeBody(const QByteArray &body, std::size_t maxMembers, const RowSieve *sieve = nullptr,
                std::vector<SievedTable> *leftOut = nullptr)
{
    try {
        const std::string_view text(body.constData(), size_t(body.size()));
        if (sieve && leftOut)
            return parseBoundedJson(text, kJsonDepthLimit, size_t(syncmerge::kMaxSyncCellBytes),
                                    *sieve, *leftOut, maxMembers);
        return parseBoundedJson(text, kJsonDepthLimit, size_t(syncmerge::kMaxSyncCellBytes),
                                maxMembers);
    } catch (const JsonInputError &error) {
        if (error.reason() == JsonInputError::Reason::TooManyMembers)
            throw ReplyFailure{413, kTooManyJsonMembers.arg(qulonglong(kJsonObjectMemberLimit))
                                        .arg(qulonglong(maxMembers))};
        if (!isValidUtf8(body))
            throw FormatError(kNotUtf8);
        switch (error.reason()) {
        case JsonInputError::Reason::TooManyMembers:
        case JsonInputError::Reason::TooDeep:
            throw FormatError(kNotJsonTooDeep.arg(kJsonDepthLimit));
        case JsonInputError::Reason::NumberOutOfRange:
            throw FormatError(kNotJsonNumber);
        case JsonInputError::Reason::Malformed:
            break;
        }
        throw FormatError(kNotJson.arg(qulonglong(error.byte())));
    }
}

// A body carrying a whole snapshot (a merge, a purge's pending copy) is checked
// before any value is built from it: its first byte that is not white space
// must open an object, and one larger than a small request must hold nothing
// a snapshot cannot (see jsonRefusedAsSnapshotBody), so that a body's memory
// stays near its size. Refused bodies throw FormatError(refusal).
void checkSnapshotBody(const QByteArray &body, const QString &refusal)
{
    constexpr qsizetype kCheckedFrom = 1024 * 1024;
    const std::string_view text(body.constData(), size_t(body.size()));
    // Nesting past the limit is the reading's to answer, as it does before
    // building any value.
    const auto tooDeep = [&text] { return jsonDepthExceededAt(text) != 0; };
    qsizetype first = 0;
    if (body.startsWith("\xEF\xBB\xBF"))
        first = 3; // a byte order mark, read as the parser reads it
    while (first < body.size() && (body.at(first) == ' ' || body.at(first) == '\t' ||
                                   body.at(first) == '\n' || body.at(first) == '\r'))
        ++first;
    // A body that opens any other JSON value is refused at once; one that
    // opens nothing JSON at all fails its reading at that byte, with the
    // reading's own answer.
    if (first < body.size() && body.at(first) != '{' && body.at(first) != '\0' &&
        std::strchr("[\"-0123456789tfn", body.at(first)) && !tooDeep())
        throw FormatError(refusal);
    if (body.size() > kCheckedFrom && !tooDeep() &&
        jsonRefusedAsSnapshotBody(text, size_t(syncmerge::kMaxSyncCellBytes),
                                  size_t(syncmerge::kMaxSyncCellBytes)))
        throw FormatError(refusal);
}

QByteArray contentTypeForFile(const QString &fileName)
{
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".pdf")))
        return QByteArrayLiteral("application/pdf");
    if (lower.endsWith(QLatin1String(".png")))
        return QByteArrayLiteral("image/png");
    if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg")))
        return QByteArrayLiteral("image/jpeg");
    return QByteArrayLiteral("application/octet-stream");
}

// A header value that cannot break the reply: control characters become "_".
QByteArray headerValue(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    for (char &c : bytes) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            c = '_';
    }
    return bytes;
}

const QByteArray kJsonType = QByteArrayLiteral("application/json; charset=utf-8");

// Every reply carries these headers, before any other.
HttpReply reply(int status, const QByteArray &contentType, QByteArray body,
                const HeaderPairs &extra = {})
{
    HttpReply answer;
    answer.status = status;
    answer.headers = {
        {QByteArrayLiteral("content-type"), contentType},
        {QByteArrayLiteral("Access-Control-Allow-Origin"), QByteArrayLiteral("*")},
        {QByteArrayLiteral("Access-Control-Allow-Headers"),
         QByteArrayLiteral("Content-Type, X-VELQ-Code, X-VELQ-Key")},
        {QByteArrayLiteral("Access-Control-Expose-Headers"),
         QByteArrayLiteral("X-VELQ-Filename, Content-Length")},
        {QByteArrayLiteral("Access-Control-Allow-Methods"),
         QByteArrayLiteral("GET, POST, OPTIONS")},
        {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")},
    };
    answer.headers.append(extra);
    answer.body = std::move(body);
    return answer;
}

HttpReply jsonReply(int status, const Json &body)
{
    return reply(status, kJsonType, toBytes(body));
}

HttpReply failureReply(int status, const QString &message)
{
    return jsonReply(status, failureBody(message));
}

// The store's signed-in user for the span of one call, restored afterwards
// (also on failure).
class SignedInAs
{
public:
    SignedInAs(LocalDatabase &db, const AppUser &user)
        : m_db(db)
        , m_previous(db.currentUser())
    {
        m_db.setCurrentUser(user);
    }
    ~SignedInAs() { m_db.setCurrentUser(m_previous); }
    SignedInAs(const SignedInAs &) = delete;
    SignedInAs &operator=(const SignedInAs &) = delete;

private:
    LocalDatabase &m_db;
    std::optional<AppUser> m_previous;
};

struct ResolvedFile
{
    QString path;
    QString name;
    qint64 size = 0;
};

} // namespace

// --- The service's shared state ----------------------------------------------

namespace {

// Gives every start of any service its own number, so that a thread's store
// opened for an earlier start (another file, in tests) is not reused.
std::atomic<quint64> g_serviceStarts{0};

struct ThreadStore
{
    quint64 start = 0;
    std::unique_ptr<LocalDatabase> store;
};
// The store of the service thread running this code: opened on first use and
// closed when the thread ends (a connection's thread ends with the connection;
// stopping the service ends them all).
thread_local ThreadStore t_store;

// The state of the store a cached answer was read from: the commits that
// changed rows and the schema, both read before the read began. A commit that
// changed no row (an UPDATE that matched nothing) or only wrote the sync
// history leaves it as it was.
// `outside` counts the times commits made outside this process were seen (see
// OutsideCommits): a text kept from before one of them may be stale in any
// table, since no count of this process moved for it.
struct StoreState
{
    quint64 rowCommits = 0;
    qint64 schema = -1;
    quint64 outside = 0;

    bool operator==(const StoreState &) const = default;
};

// Notices commits made to the store's file by another process (a tool, a
// second program): the store's own counts move only with this process's
// commits. A connection of its own that never writes reads PRAGMA
// data_version, which moves with every commit of any other connection; this
// process's commits are told to it as they happen (see CommitObserver), so
// each is taken in as it lands, with the file's write lock held just before
// it, and what moves the version besides them came from outside.
class OutsideCommits final : public CommitObserver
{
public:
    ~OutsideCommits() { close(); }

    void open(const StoreOrigin &origin)
    {
        close();
        std::unique_ptr<LocalDatabase> watcher = LocalDatabase::openThreadStore(origin);
        const char *file = sqlite3_db_filename(watcher->db().handle(), "main");
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_watcher = std::move(watcher);
            m_file = QByteArray(file ? file : "");
            m_version = readVersion();
        }
        addCommitObserver(this);
    }

    void close()
    {
        removeCommitObserver(this);
        const std::lock_guard<std::mutex> hold(m_lock);
        m_watcher.reset();
        m_file.clear();
    }

    // How many times outside commits were seen, with any landed by now
    // counted (a commit of this process seen before it was told counts too:
    // it only costs a rebuild).
    quint64 seen()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        takeIn(true);
        return m_seen;
    }

    void beforeCommit(const char *file) override
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (ours(file))
            takeIn(true);
    }

    void afterCommit(const char *file) override
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (ours(file))
            takeIn(false);
    }

private:
    bool ours(const char *file) const { return m_watcher && m_file == file; }

    qint64 readVersion()
    {
        try {
            return m_watcher ? m_watcher->db().scalar(QStringLiteral("PRAGMA data_version"))
                                   .toLongLong()
                             : -1;
        } catch (const std::exception &) {
            return -1; // unknown: taken as moved
        }
    }

    // Under m_lock. With `outside`, a moved version is counted as outside
    // commits; without, it is this process's commit just made.
    void takeIn(bool outside)
    {
        if (!m_watcher)
            return;
        const qint64 version = readVersion();
        if (outside && (version != m_version || version < 0))
            ++m_seen;
        m_version = version;
    }

    std::mutex m_lock;
    std::unique_ptr<LocalDatabase> m_watcher;
    QByteArray m_file;
    qint64 m_version = -1;
    quint64 m_seen = 0;
};

// One synced table of the master's snapshot as last built: its rows as the
// JSON array the snapshot holds (shared, never copied while kept), their count,
// those the merges may read against (null when none), and the table's
// committedTableChangeCount read before they were read. Kept from one build to
// the next while no commit changes the table.
struct EncodedTable
{
    quint64 changes = 0;
    std::shared_ptr<const std::string> text;
    qint64 rows = 0;
    std::shared_ptr<const StoredTableRows> index;
    // The table's opening in the tables object and its text, deflated for
    // gzip answers when one first needs them, and kept as long as the text.
    struct Deflated
    {
        std::once_flag once;
        gzip::Segment segment;
    };
    std::shared_ptr<Deflated> deflated;
};
using EncodedTables = std::vector<EncodedTable>;

// The master's snapshot as last built: its members but the tables, the tables
// in the snapshot's order with the schema they were read under, and the count
// of rows, valid while the store stays in the state it was read from.
struct SnapshotCache
{
    bool valid = false;
    StoreState state;
    // Its rows by key, for reading merges against.
    std::shared_ptr<const StoredRowIndex> rows;
    Json head;
    std::shared_ptr<const EncodedTables> tables;
    qint64 schema = -1;
    // Whether each table's change count was read (see tableChangesCounted).
    bool counted = false;
    qint64 records = 0;
    // The change log's sequence in the same read: the snapshot holds every
    // change up to it.
    qint64 sequence = 0;
};

// The master's snapshot as one answer sends it: the members before the tables
// (with this answer's generatedAt) as JSON text without the closing brace,
// then the tables.
struct MasterSnapshot
{
    std::string head;
    std::shared_ptr<const EncodedTables> tables;
    qint64 records = 0;
    qint64 sequence = 0;
};

// What comes before each table's rows in the snapshot's tables object:
// "{\"areas\":", ",\"permission_catalog\":", ...
const std::vector<std::string> &tableOpenings()
{
    static const std::vector<std::string> openings = [] {
        std::vector<std::string> list;
        for (size_t i = 0; i < kSyncTables.size(); ++i) {
            std::string opening(i == 0 ? "{" : ",");
            SnapshotExport::appendStringText(opening, kSyncTables[i]);
            opening.push_back(':');
            list.push_back(std::move(opening));
        }
        return list;
    }();
    return openings;
}

// Link-code guesses are refused without a worker ever waiting: a code is
// compared or refused at once, and a refusal (429) goes out after a hold of
// about a second during which its connection sits suspended (see
// HttpReply::holdMs), so a guesser that asks again as soon as it is answered
// makes one guess a second. An address gets kFreeFailures wrong codes; past
// them it must wait before its code is looked at again (twice as long after
// each further failure), and after kLockOutFailures it is locked out for
// kLockOut. While it waits, its requests are answered 429 without their code
// being compared, so a right code is not recognised either. Across all
// addresses at most kChecksPerSecond codes are compared a second; an address
// that presented the right code lately (a linked device) is held only to its
// own allowance, not to that budget, so guessing from elsewhere never locks
// the devices out. Failures are forgotten kForgetAfter after the last one, and
// the right code forgives them.
class GuessGuard
{
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // The allowance: wrong guesses an address makes freely, the failures that
    // lock it out, and the checks a second across all addresses.
    struct Allowance
    {
        int freeFailures = 10;
        int lockOutFailures = 50;
        int checksPerSecond = 10;
    };
    static constexpr auto kLockOut = std::chrono::minutes(15);
    static constexpr auto kForgetAfter = std::chrono::minutes(15);
    static constexpr auto kLongestWait = std::chrono::minutes(5);
    static constexpr auto kTrustedFor = std::chrono::hours(12);

    GuessGuard() = default;
    explicit GuessGuard(Allowance allowance)
        : kFreeFailures(allowance.freeFailures)
        , kLockOutFailures(allowance.lockOutFailures)
        , kChecksPerSecond(allowance.checksPerSecond)
        , m_budget(double(allowance.checksPerSecond))
    {}

    enum class Verdict { Check, Waiting, LockedOut, Busy };
    struct Decision
    {
        Verdict verdict = Verdict::Check;
        int retryAfterSeconds = 0;
    };

    void setClock(Now now)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_now = std::move(now);
        m_budget = double(kChecksPerSecond);
        m_budgetAt = {};
        m_addresses.clear();
    }

    // Whether a code from this address may be compared now; a check taken
    // is counted against the budget.
    Decision admit(const QByteArray &address)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const Clock::time_point now = this->now();
        const auto found = m_addresses.find(address);
        const bool known = found != m_addresses.end();
        if (known && found->failures > 0 && now - found->lastFailure >= kForgetAfter) {
            found->failures = 0;
            found->waitUntil = {};
        }
        if (known && found->waitUntil > now) {
            const int seconds = int(std::chrono::ceil<std::chrono::seconds>(found->waitUntil - now)
                                        .count());
            return {found->failures >= kLockOutFailures ? Verdict::LockedOut : Verdict::Waiting,
                    std::max(1, seconds)};
        }
        if (known && found->trustedUntil > now)
            return {Verdict::Check, 0};
        refill(now);
        if (m_budget < 1.0)
            return {Verdict::Busy, 1};
        m_budget -= 1.0;
        ++m_checked;
        return {Verdict::Check, 0};
    }

    void succeeded(const QByteArray &address)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        Entry &entry = entryFor(address);
        entry.failures = 0;
        entry.waitUntil = {};
        entry.trustedUntil = now() + kTrustedFor;
    }

    void failed(const QByteArray &address)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const Clock::time_point now = this->now();
        Entry &entry = entryFor(address);
        ++entry.failures;
        ++m_wrong;
        entry.lastFailure = now;
        if (entry.failures >= kLockOutFailures) {
            entry.waitUntil = now + kLockOut;
        } else if (entry.failures > kFreeFailures) {
            const int doublings = std::min(entry.failures - kFreeFailures - 1, 16);
            entry.waitUntil = now + std::min<Clock::duration>(std::chrono::seconds(1) * (1 << doublings),
                                                              kLongestWait);
        }
    }

    // Codes compared so far by the budget's count, and wrong codes answered.
    quint64 checked() const { return m_checked.load(); }
    quint64 wrong() const { return m_wrong.load(); }

private:
    struct Entry
    {
        int failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point waitUntil;
        Clock::time_point trustedUntil;
    };

    Clock::time_point now() const { return m_now ? m_now() : Clock::now(); }

    void refill(Clock::time_point now)
    {
        if (m_budgetAt == Clock::time_point{}) {
            m_budgetAt = now;
            return;
        }
        const double seconds = std::chrono::duration<double>(now - m_budgetAt).count();
        if (seconds > 0) {
            m_budget = std::min(double(kChecksPerSecond), m_budget + seconds * kChecksPerSecond);
            m_budgetAt = now;
        }
    }

    // The address's entry; a table grown past its bound first drops the
    // entries that hold nothing any longer (no failure, wait or trust in
    // force), then, if still full, those that only hold trust or old failures.
    Entry &entryFor(const QByteArray &address)
    {
        if (m_addresses.size() >= kAddressesKept && !m_addresses.contains(address)) {
            const Clock::time_point now = this->now();
            m_addresses.removeIf([&](const QHash<QByteArray, Entry>::iterator it) {
                return it->waitUntil <= now && it->trustedUntil <= now &&
                       (it->failures == 0 || now - it->lastFailure >= kForgetAfter);
            });
            if (m_addresses.size() >= kAddressesKept)
                m_addresses.removeIf([&](const QHash<QByteArray, Entry>::iterator it) {
                    return it->waitUntil <= now;
                });
        }
        return m_addresses[address];
    }

    static constexpr qsizetype kAddressesKept = 100000;

    const int kFreeFailures = 10;
    const int kLockOutFailures = 50;
    const int kChecksPerSecond = 10;
    std::mutex m_lock;
    Now m_now;
    double m_budget = double(kChecksPerSecond);
    Clock::time_point m_budgetAt{};
    QHash<QByteArray, Entry> m_addresses;
    std::atomic<quint64> m_checked{0};
    std::atomic<quint64> m_wrong{0};
};

// The large request bodies (past kLargeBytes, or of unknown length) being
// read at once per sender: at most kPerSender, so that one sender cannot have
// the master read and spool many of them side by side. A body is counted from
// its head until its reply has gone out (or its connection dropped).
class LargeBodies
{
public:
    static constexpr qint64 kLargeBytes = 8 * 1024 * 1024;
    static constexpr int kPerSender = 2;

    // A place for one more large body of the sender, held while the returned
    // token lives; none when the sender has all its places taken.
    std::shared_ptr<const void> take(const QByteArray &sender)
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            int &count = m_counts[sender];
            if (count >= kPerSender)
                return nullptr;
            ++count;
        }
        // Points at this registry only to be non-null: the place is what it holds.
        return std::shared_ptr<const void>(this, [this, sender](const void *) {
            const std::lock_guard<std::mutex> hold(m_lock);
            const auto found = m_counts.find(sender);
            if (found != m_counts.end() && --found.value() <= 0)
                m_counts.erase(found);
        });
    }

private:
    std::mutex m_lock;
    QHash<QByteArray, int> m_counts;
};

// A body receiver that holds its sender's place among the large bodies for
// as long as it lives, and otherwise does what the one it wraps does.
class PlacedBody final : public HttpBodyReceiver
{
public:
    PlacedBody(std::unique_ptr<HttpBodyReceiver> body, std::shared_ptr<const void> place)
        : m_body(std::move(body))
        , m_place(std::move(place))
    {}
    qint64 bodyLimit() const override { return m_body->bodyLimit(); }
    HttpReply tooLarge() override { return m_body->tooLarge(); }
    void receive(const char *data, std::size_t size) override { m_body->receive(data, size); }
    std::optional<HttpReply> cutShort() override { return m_body->cutShort(); }
    HttpReply finish() override { return m_body->finish(); }

private:
    std::unique_ptr<HttpBodyReceiver> m_body;
    std::shared_ptr<const void> m_place;
};

// At most kRunning conversions at once (each a LibreOffice process of its
// own); up to kWaiting more wait their turn on their worker, and the rest are
// refused at once.
class ConversionLine
{
public:
    static constexpr int kRunning = 2;
    static constexpr int kWaiting = 4;

    bool enter()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_running < kRunning) {
            ++m_running;
            return true;
        }
        if (m_waiting >= kWaiting)
            return false;
        ++m_waiting;
        m_free.wait(hold, [this] { return m_running < kRunning; });
        --m_waiting;
        ++m_running;
        return true;
    }

    void leave()
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            --m_running;
        }
        m_free.notify_one();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_free;
    int m_running = 0;
    int m_waiting = 0;
};

// What the archive holds, for its quota (the setting archive_quota_bytes):
// counted once by reading the archive and then kept up to date with every
// upload, and counted again a minute later (the node's own files are stored
// outside the service). Uploads for entities this node does not hold yet
// (a client sends files before the rows naming them) may take at most a
// quarter of the quota, and kAwaitingBytes: they are counted from the archive
// at the first upload after a start and every hour (see unclaimed_files.h),
// and one that no row claimed within kUnclaimedMs is removed then.
class ArchiveRoom
{
public:
    static constexpr qint64 kDefaultQuota = 8LL * 1024 * 1024 * 1024;
    static constexpr qint64 kAwaitingBytes = 1024LL * 1024 * 1024;
    static constexpr qint64 kRecountMs = 60 * 1000;
    static constexpr qint64 kAwaitingRecountMs = 60 * 60 * 1000;
    static constexpr qint64 kUnclaimedMs = 24 * 60 * 60 * 1000;

    void clear()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_used = -1;
        m_awaiting.clear();
        m_awaitingCountedAt = 0;
    }

    // Whether the files awaiting their rows are to be counted from the archive.
    bool awaitingDue(qint64 now)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_awaitingCountedAt == 0 || now - m_awaitingCountedAt >= kAwaitingRecountMs;
    }

    // Counts the files awaiting their rows from the archive, removing those
    // older than kUnclaimedMs (`now` on the same clock as file times). Run
    // with the store's writes held, so that no row claims a file meanwhile.
    void recountAwaiting(const HeldEntity &held, const QList<SyncFileReference> &references,
                         qint64 now)
    {
        QHash<QPair<QString, QString>, qint64> awaiting;
        qint64 freed = 0;
        for (const UnclaimedFile &file : unclaimedSyncFiles(held, references)) {
            if (now - file.modifiedMs >= kUnclaimedMs) {
                if (QFile::remove(file.path))
                    freed += file.bytes;
                continue;
            }
            awaiting[{file.kind, file.id}] += file.bytes;
        }
        const std::lock_guard<std::mutex> hold(m_lock);
        m_awaiting = std::move(awaiting);
        m_awaitingCountedAt = now;
        if (m_used >= 0)
            m_used = std::max<qint64>(0, m_used - freed);
    }

    qint64 used()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (m_used >= 0 && now - m_countedAt < kRecountMs)
                return m_used;
        }
        const qint64 counted = archiveBytesUsed();
        const std::lock_guard<std::mutex> hold(m_lock);
        m_used = counted;
        m_countedAt = now;
        return m_used;
    }

    void changed(qint64 bytes)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_used >= 0)
            m_used = std::max<qint64>(0, m_used + bytes);
    }

    // Whether `bytes` more for an entity not held fit beside the files
    // awaiting their rows (the entity's own earlier upload left out). Those
    // whose rows arrived meanwhile are let go, looked up only when the room
    // seems short.
    bool awaitingFits(const QString &kind, const QString &id, qint64 bytes, qint64 quota,
                      const std::function<bool(const QString &kind, const QString &id)> &held)
    {
        const qint64 room = std::min(kAwaitingBytes, quota / 4);
        const std::lock_guard<std::mutex> hold(m_lock);
        const QPair<QString, QString> own{kind, id};
        const auto total = [&] {
            qint64 sum = 0;
            for (auto it = m_awaiting.cbegin(); it != m_awaiting.cend(); ++it)
                sum += it.key() == own ? 0 : it.value();
            return sum;
        };
        if (total() + bytes <= room)
            return true;
        m_awaiting.removeIf([&](const QHash<QPair<QString, QString>, qint64>::iterator it) {
            return it.key() != own && held(it.key().first, it.key().second);
        });
        return total() + bytes <= room;
    }

    void await(const QString &kind, const QString &id, qint64 bytes)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (bytes > 0)
            m_awaiting.insert({kind, id}, bytes);
        else
            m_awaiting.remove({kind, id});
    }

private:
    std::mutex m_lock;
    qint64 m_used = -1;
    qint64 m_countedAt = 0;
    QHash<QPair<QString, QString>, qint64> m_awaiting;
    qint64 m_awaitingCountedAt = 0;
};

// A thread of the service's own that waits on m_wake: started once, stopped
// by setting m_stopping and joining it. Holders stop it in their destructors,
// before the members its loop reads are gone.
class ServiceThread
{
public:
    void stop()
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (!m_thread.joinable())
                return;
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
        m_thread = std::thread();
    }

protected:
    ~ServiceThread() = default;

    // Runs loop on a new thread unless one runs; reset, under the lock, first.
    template <typename Loop, typename Reset> void launch(Loop &&loop, Reset &&reset)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_thread.joinable())
            return;
        m_stopping = false;
        reset();
        m_thread = std::thread(std::forward<Loop>(loop));
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

// Runs the checkpoints the service's commits hand over (see
// Connection::deferCheckpoints) on a thread and store of its own: a checkpoint
// in place stalls the single writer, and every request behind it, for tens of
// milliseconds. A passive checkpoint here holds up neither writers nor readers.
class Checkpointer : public ServiceThread
{
public:
    ~Checkpointer() { stop(); }

    void start(const StoreOrigin &origin)
    {
        launch([this, origin] { loop(origin); }, [this] { m_wanted = false; });
    }

    // Asks for a checkpoint; requests made while one runs are answered by
    // the next one.
    void request()
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_wanted = true;
        }
        m_wake.notify_one();
    }

private:
    void loop(const StoreOrigin &origin)
    {
        std::unique_ptr<LocalDatabase> store;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [this] { return m_stopping || m_wanted; });
                if (m_stopping)
                    return;
                m_wanted = false;
            }
            try {
                if (!store)
                    store = LocalDatabase::openThreadStore(origin);
                sqlite3_wal_checkpoint_v2(store->db().handle(), nullptr,
                                          SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            } catch (...) {
                // Tried again at the next request.
                store.reset();
            }
        }
    }

    bool m_wanted = false;
};

// Which turn a store write takes: the rows the request brings and the keys
// its sender is counted under (see growthKeys).
struct WriteTurn
{
    qint64 rows = 0;
    QStringList senders;
};

// Raises a connection's page cache for one big write, and puts it back (the
// pages past the usual size freed) once the write is done.
class BigWriteCache
{
public:
    explicit BigWriteCache(Connection &connection)
        : m_connection(connection)
        , m_usual(connection.scalar(QStringLiteral("PRAGMA cache_size")).toLongLong())
    {
        m_connection.exec(QStringLiteral("PRAGMA cache_size = -131072;"));
    }
    ~BigWriteCache()
    {
        try {
            m_connection.exec(QStringLiteral("PRAGMA cache_size = %1;").arg(m_usual));
        } catch (...) {
        }
    }
    BigWriteCache(const BigWriteCache &) = delete;
    BigWriteCache &operator=(const BigWriteCache &) = delete;

private:
    Connection &m_connection;
    qint64 m_usual;
};

// Runs the store writes of requests one at a time on a thread of its own (so
// over that thread's store). No other connection writes between them, so that
// store keeps its page cache from one write to the next, where a worker's store
// finds its cache stale after every commit made elsewhere and reads the pages
// again.
//
// Small writes go before big ones (kBigWriteRows rows or more), so that a
// laptop's exchange of a few rows waits at most for the big one under way,
// never for a queue of them; a big one is passed by at most
// kSmallWritesAheadOfBig small ones in a row, so it is never starved. A sender
// holds at most one place among the big ones: its next big write joins the
// queue once the one before is done, behind the big ones of others that came
// meanwhile.
class StoreWriter : public ServiceThread
{
public:
    static constexpr qint64 kBigWriteRows = 1000;
    static constexpr int kSmallWritesAheadOfBig = 8;

    ~StoreWriter() { stop(); }

    void start()
    {
        launch([this] { loop(); }, [this] { m_smallsAhead = 0; });
    }

    // stop() ends the thread once the writes already asked for are done.

    // Runs work on the writer's thread, in the turn `turn` gives it, and
    // hands back its result, or raises what it raised.
    template <typename Work> auto run(Work &&work, const WriteTurn &turn = {}) -> decltype(work())
    {
        using Result = decltype(work());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
        std::future<Result> result = task->get_future();
        const bool big = turn.rows >= kBigWriteRows;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            if (big) {
                ++m_awaitingPlace;
                m_wake.wait(hold, [&] { return m_stopping || !holdsPlace(turn.senders); });
                --m_awaitingPlace;
            }
            if (!m_thread.joinable() || m_stopping)
                throw std::runtime_error("El servicio de sincronización se está deteniendo.");
            Write write{[task] { (*task)(); }, QStringList()};
            if (big) {
                write.senders = turn.senders;
                for (const QString &sender : turn.senders)
                    m_placed.insert(sender);
                m_big.push_back(std::move(write));
            } else {
                m_small.push_back(std::move(write));
            }
        }
        m_wake.notify_all();
        return result.get();
    }

    // Queues a small write without waiting for it; what it raises is dropped.
    void post(std::function<void()> work)
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (!m_thread.joinable() || m_stopping)
                return;
            m_small.push_back(Write{[work = std::move(work)] {
                                        try {
                                            work();
                                        } catch (...) {
                                        }
                                    },
                                    QStringList()});
        }
        m_wake.notify_all();
    }

    // Writes asked for and not begun, with big ones waiting for their
    // sender's place.
    int waiting()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return int(m_small.size() + m_big.size()) + m_awaitingPlace;
    }

private:
    struct Write
    {
        std::function<void()> work;
        // A big write's senders, whose place it holds until done.
        QStringList senders;
    };

    bool holdsPlace(const QStringList &senders) const
    {
        for (const QString &sender : senders) {
            if (m_placed.contains(sender))
                return true;
        }
        return false;
    }

    void loop()
    {
        for (;;) {
            Write next;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold,
                            [this] { return m_stopping || !m_small.empty() || !m_big.empty(); });
                if (m_small.empty() && m_big.empty())
                    return;
                std::deque<Write> &from =
                    !m_big.empty() && (m_small.empty() || m_smallsAhead >= kSmallWritesAheadOfBig)
                        ? m_big
                        : m_small;
                m_smallsAhead = &from == &m_big || m_big.empty() ? 0 : m_smallsAhead + 1;
                next = std::move(from.front());
                from.pop_front();
            }
            next.work();
            if (!next.senders.isEmpty()) {
                {
                    const std::lock_guard<std::mutex> hold(m_lock);
                    for (const QString &sender : next.senders)
                        m_placed.remove(sender);
                }
                m_wake.notify_all();
            }
        }
    }

    std::deque<Write> m_small;
    std::deque<Write> m_big;
    // Small writes run in a row while a big one waited.
    int m_smallsAhead = 0;
    // Senders with a big write queued or under way.
    QSet<QString> m_placed;
    int m_awaitingPlace = 0;
};

// committedTableChangeCount of the chat tables the chat lane answers, in the
// order EncodedChatSnapshot::changes keeps them.
std::array<quint64, 3> chatTableChanges()
{
    return {committedTableChangeCount("chat_threads"), committedTableChangeCount("chat_members"),
            committedTableChangeCount("chat_messages")};
}

// committedTableChangeCount of the tables a sender's receipts are read from.
std::array<quint64, 3> receiptTableChanges()
{
    return {committedTableChangeCount("chat_local_receipts"),
            committedTableChangeCount("chat_messages"), committedTableChangeCount("chat_members")};
}

// Each synced table's digest as the copy check last read it, kept current
// from the rows commits changed since (see copydigest::KeptDigests), valid
// under the same schema while no commit came from outside (as the master's
// snapshot keeps its tables).
struct TableDigestsCache
{
    bool valid = false;
    qint64 schema = -1;
    quint64 outside = 0;
    copydigest::KeptDigests kept;
    // Each table's latest entry in the change log, read at `logSequence`
    // (the log's sequence then; -1 before any read): the tables changed after
    // any sequence are told from it without reading the log again while no
    // change is logged.
    qint64 logSequence = -1;
    QHash<QString, qint64> latestChange;
    // The answers last built from these digests, as sent, one per "since"
    // asked (none: every table as it is now): sent again as they are while
    // the log's sequence and every table's change count are those they were
    // built at (`settled`: the counts read before their read began).
    struct Answer
    {
        std::optional<qint64> since;
        qint64 sequence = -1;
        std::vector<quint64> settled;
        QByteArray body;
    };
    std::vector<Answer> answers;
};

// The chat tables the chat lane answers, as last built for one set of threads
// (every user with memberships in exactly those threads gets the same text),
// valid for the store state it was read from and any later one: with the
// chat tables' change counts kept, any state in which no chat table changed
// since.
struct ChatTablesCache
{
    bool valid = false;
    // An export for this set of threads is under way (see chatTables).
    bool building = false;
    StoreState state;
    bool counted = false;
    qint64 schema = -1;
    std::array<quint64, 3> changes{};
    std::shared_ptr<const EncodedChatSnapshot::Chunks> text;
    // The change log's sequence the text was read at.
    qint64 sequence = 0;
    // What the next export for these threads starts from (taken by it).
    std::shared_ptr<EncodedChatSnapshot> rows;
};

// The receipts of one user's messages, as last read.
struct ChatReceiptsCache
{
    StoreState state;
    // Whether `changes` holds the counts of the tables the receipts are read
    // from (see receiptTableChanges), read before they were.
    bool counted = false;
    std::array<quint64, 3> changes{};
    std::string text;
    // The text's SHA-1 in hex: a client that merged this text whole sends it
    // back and is answered no receipts while it stands.
    std::string digest;
};

} // namespace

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
    // How long a refused guess waits before its answer (see HttpReply::holdMs).
    std::atomic<int> guessHoldMs{1000};
    // Whether devices are offered keys of their own, and whether the later
    // abilities below are announced and served (tests turn them off to stand
    // in for a master of an older build).
    std::atomic<bool> deviceKeys{true};
    std::atomic<bool> changeSequences{true};
    std::atomic<bool> gzipBodies{true};
    std::atomic<bool> chatChanges{true};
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
        return nullptr;
    }
    // Super-administrator passwords of purge requests: each check costs a slow
    // digest, so far fewer are compared than link codes.
    GuessGuard purgeGuesses{GuessGuard::Allowance{3, 20, 2}};
    ConversionLine conversions;
    ArchiveRoom archive;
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
    bool addsRows() const
    {
        return isPost() && (m_head.path == QLatin1String("/api/v1/merge") ||
                            m_head.path == QLatin1String("/api/v1/sync/changes") ||
                            m_head.path == QLatin1String("/api/v1/chat/sync"));
    }

    QString query(const QString &key) const { return m_head.queryValue(key); }

    // --- Link code ---

    bool authorized()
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

    // --- Device keys ---

    // For a request that carries a device key (and a master that offers
    // them): the refusal when the key names no linked device, else nothing,
    // with the device kept for the request. A key is checked by its digest
    // alone: no one guesses a 32-byte key, so keyed requests never count
    // against the link code's allowance, and a device's requests are never
    // refused for the sake of the link code's guessers.
    std::optional<HttpReply> keyRefusal()
    {
        const QList<QByteArray> values = m_head.headerValues("x-velq-key");
        if (values.isEmpty() || !m_server.deviceKeys)
            return std::nullopt;
        const QString key = QString::fromUtf8(values.first()).trimmed();
        // A header repeated with several values names no device.
        for (const QByteArray &value : values) {
            if (QString::fromUtf8(value).trimmed() != key)
                return failureReply(401, kUnknownDevice);
        }
        const std::optional<linkeddevices::Device> device = linkeddevices::identify(m_db.db(), key);
        if (!device)
            return failureReply(401, kUnknownDevice);
        if (device->revoked())
            return failureReply(403, kRevokedDevice);
        m_device = device;
        m_deviceKey = key;
        return std::nullopt;
    }

    bool keyed() const { return m_server.keyed(m_head); }

    // Inside a write: a device revoked since its request was admitted stores
    // nothing; else its exchange is noted.
    void noteDeviceExchange(Exchange &writer)
    {
        if (!m_device)
            return;
        const std::optional<linkeddevices::Device> now =
            linkeddevices::identify(writer.m_db.db(), m_deviceKey);
        if (!now || now->revoked())
            throw ReplyFailure{403, kRevokedDevice};
        linkeddevices::touch(writer.m_db.db(), now->id);
    }

    // The link code traded for a key of the device's own.
    HttpReply linkDevice(const QByteArray &raw)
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
        if (!deviceId || !name || name->trimmed().isEmpty() ||
            deviceId->size() > kLongest || name->size() > kLongest ||
            (previous && previous->size() > kLongest))
            throw ReplyFailure{400, kInvalidLink};
        QString key;
        {
            const std::lock_guard<std::mutex> writing(m_server.writes);
            key = linkeddevices::link(m_db.db(), deviceId->trimmed(), name->trimmed().toUpper(),
                                      previous.value_or(QString()));
        }
        Json members = replyObject();
        members["ok"] = true;
        members["deviceKey"] = text(key);
        return jsonReply(200, members);
    }

    // --- Identity ---

    void addCapabilities(Json &body)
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

    HttpReply health()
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

    HttpReply ping()
    {
        Json body = replyObject();
        body["ok"] = true;
        body["deviceName"] = text(m_backend.deviceName());
        body["deviceId"] = text(m_backend.deviceId());
        body["protocol"] = kProtocol;
        addCapabilities(body);
        return jsonReply(200, body);
    }

    // --- Files ---

    // kind and id of a file route; 400 for a kind outside the twelve or an empty id.
    std::pair<QString, QString> fileTarget()
    {
        const QString kind = query(QStringLiteral("kind"));
        const QString id = query(QStringLiteral("id"));
        if (!isSyncFileKind(kind) || id.isEmpty())
            throw ReplyFailure{400, kUnsupportedFile};
        return {kind, id};
    }

    std::optional<ResolvedFile> resolved(const QString &path)
    {
        const QString inside = archivedFilePath(path);
        if (inside.isEmpty())
            return std::nullopt;
        const QFileInfo info(inside);
        return ResolvedFile{inside, info.fileName(), info.size()};
    }

    // The entity's file on this node: the row's path when it names a file of
    // the archive, else for an evidence photo or its original the file the
    // row's marker names (as relinking finds it), else the newest stored copy
    // (the row is pointed at it).
    std::optional<ResolvedFile> resolveServerFile(const QString &kind, const QString &id)
    {
        if (!isSyncFileKind(kind) || id.trimmed().isEmpty())
            return std::nullopt;
        const std::optional<QString> held = m_backend.getSyncFilePath(kind, id);
        if (held && !isSyncFileMarker(*held)) {
            if (auto file = resolved(*held))
                return file;
        }
        std::optional<QString> stored;
        if (held && !held->trimmed().isEmpty() &&
            kind.startsWith(QLatin1String("work_order_evidence")))
            stored = findStoredSyncFile(id, kind, fileNameFromSyncMarker(held->trimmed()));
        if (!stored)
            stored = findStoredSyncFile(
                id, kind, QString(),
                m_server.archiveFolders.files(syncFolderDirectory(kind)).get());
        if (!stored)
            return std::nullopt;
        {
            const std::lock_guard<std::mutex> writing(m_server.writes);
            m_backend.setSyncFilePath(kind, id, *stored);
        }
        return resolved(*stored);
    }

    HttpReply fileStatus()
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

    HttpRequestHandler::Start fileUpload();

    HttpReply fileDownload()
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
    void relinkStoredFiles()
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
        for (const QString &root :
             {QDir::cleanPath(LocalDatabase::archiveDirectory()),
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
        m_server.relinkedReferences.fetch_add(quint64(references.size()),
                                              std::memory_order_relaxed);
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
            const bool present = folder != folders.end()
                                     ? folder->second->holds(cleaned.mid(slash + 1))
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

    // --- Snapshots ---

    // The master's snapshot and its row count. Built again only when a commit
    // may have changed a row or the schema since it was last built (the sync
    // history it writes after every exchange does not); generatedAt is always
    // the time of this answer.
    MasterSnapshot masterSnapshot()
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

    // Reads the master's snapshot in one read transaction. A table no commit
    // has changed since the previous build (its change count, read once the
    // read has begun and no commit is half counted, is the one its text was
    // read at, under the same schema) keeps its text and rows by key; the
    // others are read and encoded again. The bytes are those of a whole
    // export (encodeSyncSnapshot) at the read's instant.
    SnapshotCache buildSnapshot(const SnapshotCache &previous)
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

    // A reply object whose last member is the master's snapshot. The tables'
    // text is sent from the shared snapshot in place, never copied; to a
    // client that takes gzip, a large answer goes deflated (see gzipSnapshot).
    HttpReply withSnapshot(const Json &given, const MasterSnapshot &snapshot) const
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

    // The same answer gzip-encoded: the members before the tables deflated
    // for this answer, each table as deflated once for every answer while it
    // is unchanged, and the closing braces ending the stream. Inflated, it is
    // byte for byte the plain answer.
    static HttpReply gzipSnapshot(const std::string &head, const MasterSnapshot &snapshot,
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
        auto last = std::make_shared<const std::string>(
            deflater.finish(closing, check.crc(), check.length()));
        answer.tail.push_back(*last);
        answer.keep.push_back(snapshot.tables);
        answer.keep.push_back(std::move(last));
        return answer;
    }

    // The master's own rows by key and the state they were read in, while the
    // built snapshot is that of the store as it is.
    std::pair<std::shared_ptr<const StoredRowIndex>, StoreState> storedRows()
    {
        const StoreState now = m_server.storeState(m_db.db());
        const std::lock_guard<std::mutex> hold(m_server.cacheLock);
        if (!m_server.snapshot.valid || !m_server.snapshot.rows || !(m_server.snapshot.state == now))
            return {};
        return {m_server.snapshot.rows, now};
    }

    Json bodyObject(const QByteArray &raw, const QString &notObjectMessage,
                    const RowSieve *sieve = nullptr, std::vector<SievedTable> *leftOut = nullptr)
    {
        Json body = decodeBody(raw, jsonMembersAllowed(m_head.path), sieve, leftOut);
        if (!body.is_object())
            throw FormatError(notObjectMessage);
        return body;
    }

    HttpReply snapshot()
    {
        m_server.write(m_head, [](Exchange &writer) { writer.relinkStoredFiles(); });
        Json members = replyObject();
        members["ok"] = true;
        return withSnapshot(members, masterSnapshot());
    }

    // The client's snapshot a body carries, of a schema this master merges.
    static const Json &clientSnapshot(const Json &body)
    {
        const auto found = body.find("snapshot");
        if (found == body.end() || !found->is_object())
            throw FormatError(kMissingSnapshot);
        const auto version = found->find("schemaVersion");
        const qint64 schemaVersion =
            version == found->end() ? 0 : jsonInteger(*version).value_or(0);
        if (schemaVersion < kMinimumSchemaVersion)
            throw RuleError(kOldSchema);
        return *found;
    }

    // A snapshot's data generation (1 when it names none).
    static std::optional<qint64> snapshotGeneration(const Json &snapshot)
    {
        const auto generation = snapshot.find("dataGeneration");
        if (generation == snapshot.end() || generation->is_null())
            return 1;
        return jsonInteger(*generation);
    }

    // The first of the snapshot's members that names something, as text.
    static QString firstNamed(const Json &snapshot, std::initializer_list<const char *> keys)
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

    // The device a request is recorded under: a keyed device by the name it
    // linked with, whatever its body claims; else what the body names.
    QString peerName(const Json &snapshot) const
    {
        if (m_device)
            return m_device->name;
        return firstNamed(snapshot, {"sourceDeviceName", "sourceDeviceId"});
    }

    // What a copy's day's growth is counted under: a keyed device by its key,
    // whatever its body claims; a request without a key by the device it
    // names and by its sender's address (see senderCounts).
    QStringList growthKeys(const Json &snapshot) const
    {
        if (m_device)
            return {QStringLiteral("key:%1").arg(m_device->id)};
        return senderCounts(firstNamed(snapshot, {"sourceDeviceId", "sourceDeviceName"}));
    }

    // The key a request is counted under, with its sender's address when it
    // carries no device key: an older laptop could name a new device at every
    // exchange, never its address (the front's, when it is believed).
    QStringList senderCounts(const QString &key) const
    {
        QStringList keys{key};
        if (!m_device) {
            const QString address = devicegrowth::senderAddress(m_head.clientAddress);
            if (!address.isEmpty())
                keys.append(address);
        }
        return keys;
    }

    // What a route that adds rows is counted under as far as its head tells:
    // the device key, else the sender's address (the chat lane counts users,
    // named in the body).
    QStringList headGrowthKeys() const
    {
        if (m_device && m_head.path != QLatin1String("/api/v1/chat/sync"))
            return {QStringLiteral("key:%1").arg(m_device->id)};
        if (!m_device)
            return {devicegrowth::senderAddress(m_head.clientAddress)};
        return {};
    }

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

    HttpReply merge(const QByteArray &raw)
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
                    applied = mergeClientSnapshot(db, incoming, rows, peer, received, growth).applied;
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
                    QStringLiteral("%1 REGISTRO(S) INCORPORADO(S) AL NODO MAESTRO.").arg(applied),
                    peer, QStringLiteral("OK"), master.records, received);
            });
        }

        Json members = replyObject();
        members["ok"] = true;
        members["applied"] = applied;
        members["resetRequired"] = reset;
        return withSnapshot(members, master);
    }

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
    HttpReply digest()
    {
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
                if (answer.since == since && answer.sequence == sequence &&
                    answer.settled == settled)
                    return reply(200, kJsonType, answer.body);
            }
        }
        QSet<QString> changed;
        if (since) {
            if (cache.logSequence != sequence) {
                cache.latestChange = changelog::latestChangeByTable(connection);
                cache.logSequence = sequence;
            }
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
                return answer.since == since || answer.sequence != sequence ||
                       answer.settled != before;
            });
            if (cache.answers.size() >= kAnswersKept)
                cache.answers.erase(cache.answers.begin());
            cache.answers.push_back({since, sequence, before, body});
        }
        return reply(200, kJsonType, body);
    }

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
    HttpReply changes(const QByteArray &raw)
    {
        checkSnapshotBody(raw, kInvalidJsonPackage);
        // The rows the merge reads at their turn stay text until then (see
        // ChangesRowSieve); the others are built now. The client's copy is
        // let go once merged, before the answer is read.
        const ChangesRowSieve sieve;
        auto held = std::make_shared<std::vector<SievedTable>>();
        auto parsed = std::make_shared<const Json>(
            bodyObject(raw, kInvalidJsonPackage, &sieve, held.get()));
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
                    answer = mergeClientChanges(writer.m_db, incoming, *since, peer, received,
                                                growth, kChangesReadInMerge, held.get());
                });
                whole = answer.whole;
                if (!whole)
                    writer.relinkStoredFiles();
            });
        }
        // Freed on the pool's thread, its heap given back to the system, while
        // the answer is read and encoded.
        releaseLater(parsed, held);

        if (reset || whole) {
            Json members = replyObject();
            members["ok"] = true;
            members["applied"] = 0;
            members["resetRequired"] = reset;
            members["fullRequired"] = whole;
            return jsonReply(200, members);
        }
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
    chatTables(ChatLaneStore &chat, const QString &userId, qint64 *sequence = nullptr)
    {
        const StoreState now = m_server.storeState(m_db.db());
        const bool counted = tableChangesCounted();
        const std::array<quint64, 3> changes = chatTableChanges();
        const QString key = chat.chatThreadKey(userId);
        const auto covers = [&](const ChatTablesCache &cached) {
            if (!cached.valid || cached.state.outside < now.outside)
                return false;
            if (!counted || !cached.counted)
                return cached.state.schema == now.schema &&
                       cached.state.rowCommits >= now.rowCommits;
            if (cached.schema != now.schema)
                return false;
            for (size_t i = 0; i < changes.size(); ++i) {
                if (cached.changes[i] < changes[i])
                    return false;
            }
            return true;
        };
        std::shared_ptr<EncodedChatSnapshot> previous;
        {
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
        const auto done = qScopeGuard([this, &key] {
            {
                const std::lock_guard<std::mutex> hold(m_server.cacheLock);
                m_server.chatTables[key].building = false;
            }
            m_server.chatTablesBuilt.notify_all();
        });
        m_server.chatTablesBuilds.fetch_add(1, std::memory_order_relaxed);
        const StoreState state = m_server.storeState(m_db.db());
        quint64 encoded = 0;
        std::shared_ptr<EncodedChatSnapshot> built =
            chat.encodeChatSnapshotFrom(userId, std::move(previous), &encoded);
        m_server.chatMessageEncodes.fetch_add(encoded, std::memory_order_relaxed);
        const std::lock_guard<std::mutex> hold(m_server.cacheLock);
        // Entries of an older state are of no use to anyone: dropped together
        // (but for those being built).
        if (m_server.chatTables.size() > 256) {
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

    // The receipts of the user's messages as JSON text with its digest, read
    // again only when a commit may have changed the tables they are read from
    // (any row, when the tables' changes are not counted) or the schema since.
    ChatReceiptsCache chatReceipts(ChatLaneStore &chat, const QString &userId)
    {
        const StoreState now = m_server.storeState(m_db.db());
        // Read before the receipts are: the text holds at least these commits.
        const bool counted = tableChangesCounted();
        const std::array<quint64, 3> changes = receiptTableChanges();
        {
            const std::lock_guard<std::mutex> hold(m_server.cacheLock);
            const auto found = m_server.chatReceipts.constFind(userId);
            if (found != m_server.chatReceipts.constEnd()) {
                const bool same =
                    counted && found->counted
                        ? found->state.schema == now.schema &&
                              found->state.outside == now.outside && found->changes == changes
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
        fresh.digest = QCryptographicHash::hash(QByteArray::fromRawData(fresh.text.data(),
                                                                        qsizetype(fresh.text.size())),
                                                QCryptographicHash::Sha1)
                           .toHex()
                           .toStdString();
        const std::lock_guard<std::mutex> hold(m_server.cacheLock);
        if (m_server.chatReceipts.size() > 256)
            m_server.chatReceipts.clear();
        m_server.chatReceipts.insert(userId, fresh);
        return fresh;
    }

    // Whether a chat request's tables and receipts hold nothing a merge would
    // take: no row object in any chat table, no receipt object.
    static bool carriesNothingToMerge(const Json &tables, const Json *receipts)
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

    // The rows a chat request carries in the lane's tables.
    static qint64 carriedChatRows(const Json &tables)
    {
        qint64 rows = 0;
        for (const char *table : {"chat_threads", "chat_members", "chat_messages"}) {
            const auto list = tables.find(table);
            if (list != tables.end() && list->is_array())
                rows += qint64(list->size());
        }
        return rows;
    }

    // The chat lane: merges the user's rows and receipts, then answers his
    // chat. A request that carries nothing to merge never waits for the
    // write queue: its checks are reads. A client that sends "since" (the
    // sequence it last merged, or null) is answered the rows changed since
    // (whole when it has none or this store never handed it out) and the
    // sequence they were read at; any other request gets the whole answer
    // as it always has.
    HttpReply chatSync(const QByteArray &raw)
    {
        const Json body = decodeBody(raw, jsonMembersAllowed(m_head.path));
        if (!body.is_object())
            throw FormatError(kInvalidChat);
        const auto tables = body.find("tables");
        const std::optional<QString> userId = stringMember(body, "userId");
        if (tables == body.end() || !tables->is_object() || !userId)
            throw FormatError(kInvalidChat);

        const auto generation = body.find("dataGeneration");
        const std::optional<qint64> clientGeneration =
            generation == body.end() ? std::nullopt : jsonInteger(*generation);
        const auto sinceMember = body.find("since");
        const bool followsChanges = m_server.chatChanges && sinceMember != body.end();
        const std::optional<qint64> since =
            followsChanges ? jsonInteger(*sinceMember) : std::nullopt;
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
            m_server.write(m_head, WriteTurn{carried, device}, [&](Exchange &writer) {
                noteDeviceExchange(writer);
                ChatLaneStore written(writer.m_db);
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
        if (resetRequired) {
            members["tables"] = Json::object();
            members["acknowledgedReceipts"] = Json::array();
            members["receipts"] = Json::array();
            return jsonReply(200, members);
        }
        std::shared_ptr<const EncodedChatSnapshot::Chunks> answerTables;
        std::shared_ptr<const std::string> changedTables;
        if (since) {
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
            receiptsHeld = held && held->toStdString() == senderReceipts.digest;
        }
        std::string head = members.dump(-1, ' ', false, Json::error_handler_t::replace);
        head.pop_back();
        auto rest = std::make_shared<std::string>(",\"acknowledgedReceipts\":");
        rest->append(acknowledged.dump(-1, ' ', false, Json::error_handler_t::replace));
        rest->append(",\"receipts\":");
        rest->append(receiptsHeld ? std::string("[]") : senderReceipts.text);
        rest->push_back('}');
        QByteArray bytes;
        bytes.reserve(qsizetype(head.size() + 16));
        bytes.append(head.data(), qsizetype(head.size()));
        bytes.append(",\"tables\":");
        // The tables' text is sent from the shared export in place, never copied.
        HttpReply answer = reply(200, kJsonType, std::move(bytes));
        if (changedTables) {
            answer.tail.emplace_back(*changedTables);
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

    // --- Decisions taken on the master ---

    HttpReply crewChange(const QByteArray &raw)
    {
        const Json body = decodeBody(raw, jsonMembersAllowed(m_head.path));
        if (!body.is_object())
            throw FormatError(kInvalidCrewChange);
        const std::optional<QString> userId = stringMember(body, "userId");
        const std::optional<QString> requestId = stringMember(body, "requestId");
        const auto approve = body.find("approve");
        if (!userId || !requestId || approve == body.end() || !approve->is_boolean())
            throw FormatError(kInvalidCrewChange);
        const std::optional<AppUser> user = m_backend.getActiveUserById(*userId);
        if (!user)
            throw RuleError(kInactiveUser);
        QString response;
        const auto given = body.find("response");
        if (given != body.end() && !given->is_null()) {
            if (!given->is_string())
                throw FormatError(kInvalidCrewChange);
            response = qtext(*given);
        }
        {
            const std::lock_guard<std::mutex> writing(m_server.writes);
            SignedInAs signedIn(m_db, *user);
            m_backend.respondValidatedCrewChange(approve->get<bool>(), *requestId, response);
        }
        Json members = replyObject();
        members["ok"] = true;
        return withSnapshot(members, masterSnapshot());
    }

    HttpReply purge(const QByteArray &raw)
    {
        Json body;
        try {
            checkSnapshotBody(raw, kInvalidPurge);
            body = decodeBody(raw, jsonMembersAllowed(m_head.path));
        } catch (const FormatError &) {
            throw ReplyFailure{400, kInvalidPurge};
        }
        static const QRegularExpression requestPattern(
            QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9-]{16,80}")));
        if (!body.is_object())
            throw ReplyFailure{400, kInvalidPurge};
        const std::optional<QString> requestId = stringMember(body, "requestId");
        const std::optional<QString> userId = stringMember(body, "userId");
        const std::optional<QString> password = stringMember(body, "password");
        const std::optional<QString> scope = stringMember(body, "scope");
        const auto generation = body.find("dataGeneration");
        if (!requestId || !requestPattern.match(*requestId).hasMatch() || !userId || !password ||
            generation == body.end() || !generation->is_number_integer() || !scope ||
            (*scope != QLatin1String("COMPANY") && *scope != QLatin1String("ALL")))
            throw ReplyFailure{400, kInvalidPurge};
        QString companyId;
        const auto company = body.find("companyId");
        if (*scope == QLatin1String("COMPANY")) {
            if (company == body.end() || !company->is_string() ||
                company->get<std::string>().empty())
                throw ReplyFailure{400, kInvalidPurge};
            companyId = qtext(*company);
        } else if (company != body.end() && !company->is_null()) {
            throw ReplyFailure{400, kInvalidPurge};
        }

        const std::optional<AppUser> user = m_backend.getActiveUserById(*userId);
        if (!user || user->role != QLatin1String("SUPER_ADMIN"))
            throw ReplyFailure{403, kPurgeForbidden};
        // Passwords are throttled as link codes are: refused at once past the
        // allowance, without being compared.
        const GuessGuard::Decision admitted = m_server.purgeGuesses.admit(m_head.clientAddress);
        if (admitted.verdict != GuessGuard::Verdict::Check) {
            HttpReply refusal = failureReply(429, kTooManyPurgeGuesses);
            refusal.headers.append({QByteArrayLiteral("Retry-After"),
                                    QByteArray::number(admitted.retryAfterSeconds)});
            return refusal;
        }
        if (!m_backend.verifySuperAdminPassword(*password)) {
            m_server.purgeGuesses.failed(m_head.clientAddress);
            throw ReplyFailure{403, kPurgeForbidden};
        }
        m_server.purgeGuesses.succeeded(m_head.clientAddress);

        std::optional<qint64> done;
        {
            const std::lock_guard<std::mutex> writing(m_server.writes);
            done = m_backend.completedPurgeGeneration(*requestId, companyId);
            if (!done) {
                if (jsonInteger(*generation) != m_backend.dataGeneration())
                    throw ReplyFailure{409, kPurgeStale};
                SignedInAs signedIn(m_db, *user);
                if (*scope == QLatin1String("ALL")) {
                    m_backend.purgeAllOperationalData(*requestId);
                } else {
                    const auto pending = body.find("snapshot");
                    if (pending != body.end() && pending->is_object()) {
                        const auto copyGeneration = pending->find("dataGeneration");
                        const auto copyVersion = pending->find("schemaVersion");
                        const std::optional<qint64> copyGenerationValue =
                            copyGeneration == pending->end() ? std::nullopt
                                                             : jsonInteger(*copyGeneration);
                        const qint64 copyVersionValue =
                            copyVersion == pending->end() ? 0
                                                          : jsonInteger(*copyVersion).value_or(0);
                        if (copyGenerationValue != m_backend.dataGeneration() ||
                            copyVersionValue < kMinimumSchemaVersion)
                            throw FormatError(kInvalidPendingCopy);
                        m_backend.mergeRemoteSnapshot(*pending, false);
                    }
                    m_backend.purgeCompany(companyId, *requestId);
                }
            }
        }
        Json members = replyObject();
        members["ok"] = true;
        members["requestId"] = text(*requestId);
        members["alreadyApplied"] = done.has_value();
        return withSnapshot(members, masterSnapshot());
    }

    HttpReply vehiclePdf(const QByteArray &raw)
    {
        const Json body = decodeBody(raw, jsonMembersAllowed(m_head.path));
        if (!body.is_object())
            throw FormatError(kInvalidPreoperational);
        const std::optional<QString> vehicleId = stringMember(body, "vehicleId");
        const std::optional<QString> dayDate = stringMember(body, "dayDate");
        if (!vehicleId || !dayDate)
            throw FormatError(kInvalidPreoperational);
        if (!m_server.conversions.enter())
            throw ReplyFailure{503, kPdfBusy};
        const auto leave = qScopeGuard([this] { m_server.conversions.leave(); });
        const QByteArray pdf = m_backend.buildVehiclePreoperationalWeekPdfBytes(
            *dayDate, *vehicleId, m_server.pdfConverter);
        return reply(200, QByteArrayLiteral("application/pdf"), pdf,
                     {{QByteArrayLiteral("Content-Disposition"),
                       QByteArrayLiteral("attachment; filename=\"preoperacional_vehiculo.pdf\"")}});
    }

    LocalSyncServer::Private &m_server;
    const HttpRequestHead &m_head;
    LocalDatabase &m_db;
    SyncServerBackend m_backend;
    // The device whose key admitted the request (none for the link code).
    std::optional<linkeddevices::Device> m_device;
    QString m_deviceKey;
};

// The body of a JSON route, held as every request body is (in memory within
// the process's budget, else spooled to a file of the data folder) up to the
// route's limit. With no room left for it, it is cut with 503.
class LocalSyncServer::JsonBody : public HttpBodyReceiver
{
public:
    JsonBody(LocalSyncServer::Private &server, HttpRequestHead head, qint64 limit)
        : m_server(server)
        , m_head(std::move(head))
        , m_limit(limit)
        , m_body(std::in_place, server.bodySpool,
                 gzipEncoded(server, m_head) ? -1 : announcedLength(m_head, limit))
    {
        // A body sent gzip-encoded is inflated as it arrives: the limit counts
        // the bytes that arrive, the inflated text has a bound of its own.
        if (gzipEncoded(server, m_head))
            m_inflater = std::make_unique<gzip::Inflater>();
    }

    qint64 bodyLimit() const override { return m_limit; }
    HttpReply tooLarge() override { return failureReply(413, kBodyTooLarge); }
    void receive(const char *data, std::size_t size) override
    {
        if (m_noRoom || m_notJson)
            return;
        if (!m_inflater) {
            if (!lookAtStart(data, size))
                return;
            m_noRoom = !m_body->append(data, size);
            return;
        }
        m_compressed += qint64(size);
        // Inflated a few compressed bytes at a time, so that the text
        // between the inflater and the held body stays small.
        constexpr std::size_t kSlice = 4096;
        thread_local QByteArray inflated;
        for (std::size_t at = 0; at < size && !m_noRoom; at += kSlice) {
            inflated.resize(0);
            m_inflater->add(data + at, std::min(kSlice, size - at), inflated,
                            inflatedLimit() - m_body->size());
            if (!lookAtStart(inflated.constData(), std::size_t(inflated.size())))
                break;
            m_noRoom = !m_body->append(inflated.constData(), std::size_t(inflated.size()));
            if (m_inflater->state() != gzip::Inflater::State::More)
                break;
        }
        if (inflated.capacity() > 1024 * 1024)
            inflated = QByteArray();
    }
    std::optional<HttpReply> cutShort() override
    {
        if (m_notJson)
            return failureReply(400, syncfailure::textForm(FormatError(kNotJson.arg(m_start))));
        if (!m_noRoom)
            return std::nullopt;
        HttpReply refusal = failureReply(503, kNoRoomForBody);
        refusal.headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("30")});
        return refusal;
    }
    HttpReply finish() override
    {
        if (m_inflater && m_inflater->state() == gzip::Inflater::State::TooLarge)
            return failureReply(413, kBodyTooLarge);
        if (m_inflater && m_inflater->state() != gzip::Inflater::State::Done)
            return failureReply(400, kBadGzipBody);
        m_server.owner.requestArrived(m_head.method, m_head.path);
        return Exchange::guarded([&] {
            Exchange exchange(m_server, m_head);
            QByteArray raw = m_body->bytes();
            exchange.m_dropBody = [&] {
                raw = QByteArray();
                m_body.reset();
            };
            return exchange.answerJson(raw);
        });
    }

private:
    LocalSyncServer::Private &m_server;
    HttpRequestHead m_head;
    qint64 m_limit;
    // Let go once a route has parsed it (see Exchange::m_dropBody).
    std::optional<HttpHeldBody> m_body;
    std::unique_ptr<gzip::Inflater> m_inflater;
    qint64 m_compressed = 0;
    bool m_noRoom = false;
    // Whether the text's first byte past blanks was seen, and whether it
    // cannot begin any JSON value (the body is then refused at once, unread).
    bool m_begun = false;
    bool m_notJson = false;
    qulonglong m_start = 0; // the first byte past blanks, counted from 1

    // Looks at the text's first bytes: false once they cannot begin JSON.
    bool lookAtStart(const char *data, std::size_t size)
    {
        for (std::size_t i = 0; i < size && !m_begun; ++i) {
            const char c = data[i];
            ++m_start;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            m_begun = true;
            // An ASCII byte that begins no JSON value (each route tells which
            // values it takes); any other is left to the parse, which tells
            // text that is not UTF-8 apart.
            m_notJson = uchar(c) < 0x80 && (c == 0 || !std::strchr("{[\"-0123456789tfn", c));
        }
        return !m_notJson;
    }

    static bool gzipEncoded(const LocalSyncServer::Private &server, const HttpRequestHead &head)
    {
        if (!server.gzipBodies)
            return false;
        for (const QByteArray &encoding : head.headerValues("content-encoding")) {
            if (encoding.trimmed().compare("gzip", Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    // The Content-Length when it fits the limit, else -1.
    static qint64 announcedLength(const HttpRequestHead &head, qint64 limit)
    {
        const QList<QByteArray> lengths = head.headerValues("content-length");
        bool ok = false;
        const qint64 announced = lengths.isEmpty() ? -1 : lengths.first().trimmed().toLongLong(&ok);
        return ok && announced > 0 && announced <= limit ? announced : -1;
    }

    // How far the text inflated so far may grow (see kInflatedJsonMaxBytes):
    // a small body that inflates a thousandfold is refused at once, counted
    // while it inflates, before it takes the memory.
    qint64 inflatedLimit() const
    {
        const qint64 cap =
            m_limit < LocalSyncServer::kSnapshotMaxBytes ? m_limit : kInflatedJsonMaxBytes;
        return std::min(cap, std::max(kInflatedJsonFreeBytes, m_compressed * kInflatedJsonMaxRatio));
    }
};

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

HttpRequestHandler::Start LocalSyncServer::Exchange::fileUpload()
{
    const auto [kind, id] = fileTarget();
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
        const std::lock_guard<std::mutex> writing(m_server.writes);
        m_server.archive.recountAwaiting(
            [this](const QString &heldKind, const QString &heldId) {
                return m_backend.holdsSyncFileEntity(heldKind, heldId);
            },
            m_backend.getSyncFileReferences(), now);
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
    {
        const std::lock_guard<std::mutex> writing(m_server.writes);
        m_backend.setSyncFilePath(kind, id, stored);
        // One stored file per entity: an upload under another name replaces
        // the one before rather than piling up beside it.
        freed = removeOtherStoredSyncFiles(id, kind, stored);
    }
    const QFileInfo info(stored);
    m_server.archive.changed(info.size() - replaced - freed);
    m_server.archive.await(kind, id, m_backend.holdsSyncFileEntity(kind, id) ? 0 : info.size());
    Json body = replyObject();
    body["ok"] = true;
    body["size"] = info.size();
    body["filename"] = text(info.fileName());
    return jsonReply(200, body);
}

HttpRequestHandler::Start LocalSyncServer::Exchange::begin()
{
    const QString &path = m_head.path;
    const bool withBody = m_server.carriesBody(m_head);
    if (!withBody)
        m_server.owner.requestArrived(m_head.method, path);
    try {
        if (isGet() && path == QLatin1String("/health"))
            return health();
        // A device key admits every route but the one that hands keys out,
        // which takes the link code alone.
        if (keyed() && path != kLinkRoute) {
            if (std::optional<HttpReply> refusal = keyRefusal())
                return std::move(*refusal);
            return admittedRoute(withBody);
        }
        if (!authorized()) {
            m_server.guesses.failed(m_head.clientAddress);
            return failureReply(401, kWrongCode);
        }
        m_server.guesses.succeeded(m_head.clientAddress);
        return admittedRoute(withBody);
    } catch (const ReplyFailure &failure) {
        return failureReply(failure.status, failure.message);
    } catch (const std::exception &failure) {
        return failureReply(500, syncfailure::textForm(failure));
    }
}

HttpRequestHandler::Start LocalSyncServer::Exchange::admittedRoute(bool withBody)
{
    if (!withBody)
        return routeFor(false);
    // A large body takes one of its sender's places (the device, by its key;
    // else the client's address) before a byte of it is read.
    bool sized = false;
    const QList<QByteArray> lengths = m_head.headerValues("content-length");
    const qint64 announced = lengths.isEmpty() ? -1 : lengths.first().trimmed().toLongLong(&sized);
    const bool chunked = !m_head.headerValues("transfer-encoding").isEmpty();
    if (!chunked && sized && announced <= LargeBodies::kLargeBytes)
        return routeFor(true);
    const QByteArray sender =
        m_device ? "key:" + QByteArray::number(m_device->id) : "address:" + m_head.clientAddress;
    std::shared_ptr<const void> place = m_server.largeBodies.take(sender);
    if (!place) {
        HttpReply refusal = failureReply(429, kTooManyLargeBodies);
        refusal.headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("60")});
        return refusal;
    }
    HttpRequestHandler::Start start = routeFor(true);
    if (auto *body = std::get_if<std::unique_ptr<HttpBodyReceiver>>(&start))
        return std::make_unique<PlacedBody>(std::move(*body), std::move(place));
    return start;
}

HttpRequestHandler::Start LocalSyncServer::Exchange::routeFor(bool withBody)
{
    const QString &path = m_head.path;
    try {
        if (isGet() && path == QLatin1String("/api/v1/ping"))
            return ping();
        if (isGet() && path == QLatin1String("/api/v1/files/status"))
            return fileStatus();
        if (isPost() && path == QLatin1String("/api/v1/files/upload"))
            return fileUpload();
        if (isGet() && path == QLatin1String("/api/v1/files/download"))
            return fileDownload();
        if (withBody) {
            // A sender stopped for the day is refused before its body is read.
            if (addsRows() && devicegrowth::stoppedToday(m_db.db(), headGrowthKeys()))
                return failureReply(413, SyncGrowthExceeded().message());
            return std::make_unique<JsonBody>(m_server, m_head, maxJsonBytes(path));
        }
        if (isGet() && path == QLatin1String("/api/v1/snapshot"))
            return snapshot();
        if (isGet() && path == QLatin1String("/api/v1/sync/digest") && m_server.changeSequences)
            return digest();
        throw ReplyFailure{404, kNoRoute};
    } catch (const ReplyFailure &failure) {
        return failureReply(failure.status, failure.message);
    } catch (const std::exception &failure) {
        return failureReply(500, syncfailure::textForm(failure));
    }
}

HttpReply LocalSyncServer::Exchange::answerJson(const QByteArray &body)
{
    const QString &path = m_head.path;
    if (path == kLinkRoute)
        return linkDevice(body);
    // The key is looked at again once the body is in: a device revoked
    // meanwhile has nothing of it stored.
    if (keyed()) {
        if (std::optional<HttpReply> refusal = keyRefusal())
            return std::move(*refusal);
    }
    if (path == QLatin1String("/api/v1/preoperationals/vehicle/pdf"))
        return vehiclePdf(body);
    if (path == QLatin1String("/api/v1/chat/sync"))
        return chatSync(body);
    if (path == QLatin1String("/api/v1/crew-change/respond"))
        return crewChange(body);
    if (path == QLatin1String("/api/v1/admin/purge"))
        return purge(body);
    if (path == QLatin1String("/api/v1/sync/changes"))
        return changes(body);
    return merge(body);
}

void LocalSyncServer::Private::write(const HttpRequestHead &head, const WriteTurn &turn,
                                     const std::function<void(Exchange &)> &work)
{
    writer.run(
        [this, &head, &work, rows = turn.rows] {
            if (writeBegun)
                writeBegun(rows);
            const std::lock_guard<std::mutex> writing(writes);
            Exchange exchange(*this, head);
            // A big merge's changed pages stay in the cache until it commits,
            // instead of being written to the log and written again as the
            // merge changes them further.
            std::optional<BigWriteCache> cache;
            if (rows >= StoreWriter::kBigWriteRows)
                cache.emplace(threadStore().db());
            work(exchange);
        },
        turn);
}

// A request the link code admits (every one without a device key, and the
// link itself) passes the guess guard first, on the thread that reads its
// connection. One refused by it costs no store, nor a worker: a guesser's
// connections, spread over every worker, would otherwise have each worker
// open its store for them, and each handed to a worker and back costs
// wake-ups a quiet machine pays dearly for.
std::optional<HttpReply> LocalSyncServer::Private::screen(const HttpRequestHead &head)
{
    if (head.method == "OPTIONS")
        return std::nullopt;
    if (head.path != QLatin1String("/health") && (!keyed(head) || head.path == kLinkRoute)) {
        const GuessGuard::Decision admitted = guesses.admit(head.clientAddress);
        if (admitted.verdict != GuessGuard::Verdict::Check) {
            if (!carriesBody(head))
                owner.requestArrived(head.method, head.path);
            const QString message = admitted.verdict == GuessGuard::Verdict::LockedOut
                                        ? kLockedOut
                                    : admitted.verdict == GuessGuard::Verdict::Waiting
                                        ? kTooManyGuesses
                                        : kGuessesBusy;
            HttpReply refusal = failureReply(429, message);
            refusal.headers.append({QByteArrayLiteral("Retry-After"),
                                    QByteArray::number(admitted.retryAfterSeconds)});
            // Answered late: a guesser that asks again as soon as it is
            // answered makes one guess per hold, and costs the master next to
            // nothing meanwhile.
            refusal.holdMs = guessHoldMs.load();
            return refusal;
        }
    }
    return std::nullopt;
}

HttpRequestHandler::Start LocalSyncServer::Private::begin(const HttpRequestHead &head)
{
    if (head.method == "OPTIONS")
        return reply(204, kJsonType, QByteArray());
    try {
        Exchange exchange(*this, head);
        return exchange.begin();
    } catch (const std::exception &failure) {
        // The thread's store could not be opened.
        return failureReply(500, syncfailure::textForm(failure));
    }
}

// --- LocalSyncServer ----------------------------------------------------------

LocalSyncServer::LocalSyncServer(LocalDatabase &db, QObject *parent)
    : QObject(parent)
    , m_db(db)
    , d(std::make_unique<Private>(*this))
{}

LocalSyncServer::~LocalSyncServer()
{
    d->joinDigestWarmer();
    d->http.stop();
    d->writer.stop();
    d->checkpointer.stop();
}

void LocalSyncServer::requestArrived(const QByteArray &, const QString &) {}

void LocalSyncServer::start(const QHostAddress &address, std::optional<quint16> port)
{
    if (isListening())
        return;
    LocalDatabase &db = m_db;
    SyncServerBackend backend(db);
    if (backend.nodeMode() != QLatin1String("SERVER"))
        backend.setNodeMode(QStringLiteral("SERVER"));
    const quint16 wanted = port ? *port : quint16(backend.serverPort());

    // Uploads cut by an earlier end of the process left their temporary files.
    removeStaleIncomingFiles();
    d->bodySpool = QDir(LocalDatabase::dataDirectory()).filePath(QStringLiteral("incoming_bodies"));
    HttpHeldBody::sweepSpool(d->bodySpool);

    d->origin = db.origin();
    d->origin.currentUser.reset(); // the service acts as the installation itself
    d->start = ++g_serviceStarts;
    {
        const std::lock_guard<std::mutex> hold(d->cacheLock);
        d->snapshot = SnapshotCache();
        d->chatTables.clear();
        d->chatReceipts.clear();
    }
    {
        const std::lock_guard<std::mutex> hold(d->presenceLock);
        d->presentFiles.clear();
        d->relinkedTables.clear();
        d->relinkedChanges.clear();
        d->relinked = false;
    }
    d->archiveFolders.clear();
    d->archive.clear();
    const QString host = address == QHostAddress::AnyIPv4 || address == QHostAddress::Any
                             ? QStringLiteral("0.0.0.0")
                             : address.toString();
    d->writer.start();
    d->checkpointer.start(d->origin);
    // The TLS front in front of a hosted master proves itself with this
    // secret; without it, no forwarded client address is believed.
    d->http.setFrontSecret(qgetenv("VEKARO_FRONT_SECRET").trimmed());
    try {
        d->outside.open(d->origin);
        d->http.start(host, wanted);
    } catch (...) {
        d->writer.stop();
        d->checkpointer.stop();
        d->outside.close();
        throw;
    }

    // The copy check's first digests are the store's size to read: read on
    // a thread of their own now (in a read transaction, never holding the
    // writes back), not by the first client that asks.
    if (d->warmDigests) {
        d->joinDigestWarmer();
        d->digestWarmer = std::thread([this] {
            try {
                HttpRequestHead head;
                head.method = "GET";
                Exchange(*d, head).warmDigests();
            } catch (const std::exception &) {
                // The first check reads them instead.
            }
        });
    }

    backend.confirmLocalSync();
    backend.addSyncHistory(QStringLiteral("SERVER"), QStringLiteral("SERVIDOR LOCAL INICIADO."),
                           QStringLiteral("LAN:%1").arg(d->http.port()), QStringLiteral("STARTED"));
}

void LocalSyncServer::stop()
{
    // Open connections are dropped, not drained; their threads (and stores)
    // end before this returns.
    d->joinDigestWarmer();
    d->http.stop();
    d->writer.stop();
    d->checkpointer.stop();
    d->outside.close();
    {
        const std::lock_guard<std::mutex> hold(d->presenceLock);
        d->presentFiles.clear();
        d->relinkedTables.clear();
        d->relinkedChanges.clear();
        d->relinked = false;
    }
    d->archiveFolders.clear();
    SyncServerBackend(m_db)
        .addSyncHistory(QStringLiteral("SERVER"), QStringLiteral("SERVIDOR LOCAL DETENIDO."),
                        QStringLiteral("LAN"), QStringLiteral("STOPPED"));
}

quint64 LocalSyncServer::snapshotBuildCount() const
{
    return d->snapshotBuilds.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::snapshotTableEncodeCount() const
{
    return d->snapshotTableEncodes.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::relinkedReferenceCount() const
{
    return d->relinkedReferences.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::digestTableReadCount() const
{
    return d->digestTableReads.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::digestRowHashCount() const
{
    return d->digestRowsHashed.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::digestBytesKept() const
{
    return d->digestBytesKept.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::digestAnswerBuildCount() const
{
    return d->digestAnswersBuilt.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::fileHashCount() const
{
    return d->fileDigests.hashings();
}

quint64 LocalSyncServer::chatMessageEncodeCount() const
{
    return d->chatMessageEncodes.load(std::memory_order_relaxed);
}

quint64 LocalSyncServer::linkCodeChecks() const
{
    return d->guesses.checked();
}

quint64 LocalSyncServer::wrongLinkCodes() const
{
    return d->guesses.wrong();
}

void LocalSyncServer::setPdfConverter(const QString &program)
{
    d->pdfConverter = program;
}

void LocalSyncServer::setDigestsWarmedAtStart(bool warmed)
{
    d->warmDigests = warmed;
}

void LocalSyncServer::setWriteBegunHook(std::function<void(qint64 rows)> hook)
{
    d->writeBegun = std::move(hook);
}

int LocalSyncServer::waitingWrites() const
{
    return d->writer.waiting();
}

void LocalSyncServer::setDeviceKeysOffered(bool offered)
{
    d->deviceKeys = offered;
}

bool LocalSyncServer::setAbilityOffered(const QString &flag, bool offered)
{
    std::atomic<bool> *ability = d->abilitySwitch(flag.toStdString());
    if (!ability)
        return false;
    *ability = offered;
    return true;
}

void LocalSyncServer::setGuessClock(std::function<std::chrono::steady_clock::time_point()> now)
{
    d->purgeGuesses.setClock(now);
    d->guesses.setClock(std::move(now));
}

void LocalSyncServer::setGuessRefusalHold(std::chrono::milliseconds hold)
{
    d->guessHoldMs = int(std::max<qint64>(0, hold.count()));
}

bool LocalSyncServer::isListening() const
{
    return d->http.isRunning();
}

int LocalSyncServer::port()
{
    if (isListening())
        return d->http.port();
    return SyncServerBackend(m_db).serverPort();
}

SyncServerStatus LocalSyncServer::status()
{
    return SyncServerStatus{isListening(), localIpv4Addresses()};
}

qint64 LocalSyncServer::maxFileBytes(const QString &kind)
{
    return filelimits::maxFileBytes(kind);
}

qint64 LocalSyncServer::maxJsonBytes(const QString &path)
{
    // Whole snapshots travel in merges and in a purge's pending copy; the
    // other routes carry a few rows or fields.
    if (path == QLatin1String("/api/v1/merge") || path == QLatin1String("/api/v1/admin/purge") ||
        path == QLatin1String("/api/v1/sync/changes"))
        return kSnapshotMaxBytes;
    if (path == QLatin1String("/api/v1/chat/sync"))
        return kChatMaxBytes;
    return kSmallJsonMaxBytes;
}

QStringList LocalSyncServer::localIpv4Addresses()
{
    QStringList addresses;
    QSet<QString> seen;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() ||
                address.isLinkLocal())
                continue;
            const QString text = address.toString();
            if (!seen.contains(text)) {
                seen.insert(text);
                addresses.append(text);
            }
        }
    }
    return sortIpv4Addresses(addresses);
}

QStringList LocalSyncServer::sortIpv4Addresses(const QStringList &addresses)
{
    const auto group = [](const QString &address) {
        if (address.startsWith(QLatin1String("192.168.")))
            return 0;
        if (address.startsWith(QLatin1String("10.")))
            return 1;
        if (address.startsWith(QLatin1String("172.")))
            return 2;
        return 3;
    };
    QStringList sorted = addresses;
    std::stable_sort(sorted.begin(), sorted.end(), [&group](const QString &a, const QString &b) {
        const int ga = group(a);
        const int gb = group(b);
        return ga != gb ? ga < gb : a < b;
    });
    return sorted;
}

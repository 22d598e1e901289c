#pragma once

// Shared by the sources of the master's sync service (local_sync_server.h): included
// only by them, and they use its names unqualified.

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

// What every route shares: the fixed refusals, reading a JSON body within its
// bounds, and building answers.

namespace syncmaster {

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
const QString kReplacedKey =
    QStringLiteral("LA LLAVE DE ESTE EQUIPO FUE REEMPLAZADA AL VINCULARLO DE NUEVO. VINCÚLALO DE "
                   "NUEVO CON EL CÓDIGO DE ENLACE.");
const QString kPreviousKeyRevoked =
    QStringLiteral("LA LLAVE ANTERIOR DE ESTE EQUIPO FUE RETIRADA DEL SERVIDOR: NO SIRVE PARA "
                   "VINCULARLO DE NUEVO.");
const QString kPreviousKeyOfOther =
    QStringLiteral("LA LLAVE ANTERIOR QUE PRESENTA ESTE EQUIPO PERTENECE A OTRO EQUIPO.");
const QString kTooManyKeyGuesses = QStringLiteral(
    "DEMASIADAS SOLICITUDES CON UNA LLAVE DE EQUIPO DESCONOCIDA. INTENTA DE NUEVO MÁS TARDE.");
const QString kWrongKeysLogged =
    QStringLiteral("SE RECHAZAN SOLICITUDES CON LLAVES DE EQUIPO DESCONOCIDAS (LA PRIMERA DESDE "
                   "%1). LAS QUE SIGAN SE FRENAN COMO LOS INTENTOS CON UN CÓDIGO INCORRECTO.");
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
const QString kPhotoIndexPastLimit = QStringLiteral(
    "LA FOTO NO CORRESPONDE A NINGUNA DE LAS 10 QUE ADMITE UN ARTÍCULO DEL CATÁLOGO.");
const QString kPdfBusy =
    QStringLiteral("EL SERVIDOR ESTÁ GENERANDO OTROS PDF. INTENTA DE NUEVO EN UNOS MINUTOS.");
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
    // The answer of an exchange of changes carries what the ping tells (the
    // master's identity and abilities, as "master"), so a client that knows
    // this master sends it no ping before an exchange.
    "changesIdentityProtocol",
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
inline Json replyObject()
{
    Json object = Json::object();
    static_cast<std::vector<std::pair<const std::string, Json>> &>(
        object.get_ref<Json::object_t &>())
        .reserve(24);
    return object;
}

inline QByteArray toBytes(const Json &value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

inline Json failureBody(const QString &message)
{
    Json body = replyObject();
    body["ok"] = false;
    body["error"] = message.toStdString();
    return body;
}

inline std::string text(const QString &value)
{
    return value.toStdString();
}

inline QString qtext(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// A JSON number as an integer (a real cut toward zero, clamped); nothing for
// any other value.
inline std::optional<qint64> jsonInteger(const Json &value)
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
inline std::optional<QString> stringMember(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return qtext(*found);
}

inline bool isValidUtf8(const QByteArray &bytes)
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
inline std::size_t jsonMembersAllowed(const QString &path)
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
inline Json decodeBody(const QByteArray &body, std::size_t maxMembers,
                       const RowSieve *sieve = nullptr, std::vector<SievedTable> *leftOut = nullptr)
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
inline void checkSnapshotBody(const QByteArray &body, const QString &refusal)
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

inline QByteArray contentTypeForFile(const QString &fileName)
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
inline QByteArray headerValue(const QString &value)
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
inline HttpReply reply(int status, const QByteArray &contentType, QByteArray body,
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

inline HttpReply jsonReply(int status, const Json &body)
{
    return reply(status, kJsonType, toBytes(body));
}

inline HttpReply failureReply(int status, const QString &message)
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

} // namespace syncmaster

using namespace syncmaster;

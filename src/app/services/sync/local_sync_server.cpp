#include "services/sync/local_sync_server.h"

#include "data/errors.h"
#include "data/local_database.h"
#include "data/passwords.h"
#include "services/sync/chat_lane_store.h"
#include "services/sync/file_archive.h"
#include "services/sync/sync_failure.h"
#include "services/sync/sync_server_backend.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;
using StatusCode = QHttpServerResponder::StatusCode;
using HeaderPairs = QList<QPair<QByteArray, QByteArray>>;

const QString kWrongCode = QStringLiteral("Código de enlace incorrecto.");
const QString kNoRoute = QStringLiteral("RUTA NO ENCONTRADA.");
const QString kUnsupportedFile = QStringLiteral("Archivo o entidad no soportada.");
const QString kFileTooLarge =
    QStringLiteral("EL ARCHIVO SUPERA EL LÍMITE PERMITIDO PARA SINCRONIZACIÓN.");
const QString kFileEmpty = QStringLiteral("EL ARCHIVO ESTÁ VACÍO.");
const QString kFileMissing = QStringLiteral("El archivo aún no está disponible en el servidor.");
const QString kInvalidPurge = QStringLiteral("SOLICITUD DE LIMPIEZA INVÁLIDA.");
const QString kPurgeForbidden =
    QStringLiteral("LA LIMPIEZA REQUIERE LA CONTRASEÑA VIGENTE DEL SUPER ADMINISTRADOR.");
const QString kPurgeStale = QStringLiteral(
    "LOS DATOS CAMBIARON. SINCRONIZA EL DISPOSITIVO Y CONFIRMA DE NUEVO LA LIMPIEZA.");
const QString kInvalidJsonPackage = QStringLiteral("Paquete JSON inválido.");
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
const QString kNotJson =
    QStringLiteral("El cuerpo de la solicitud no es JSON válido (error en el byte %1).");

constexpr int kMinimumSchemaVersion = 19;
constexpr qint64 kStreamChunk = 256 * 1024;
constexpr qint64 kStreamHighWater = 1024 * 1024;
// How long a file seen present in the archive is taken as present by relinking.
constexpr qint64 kPresenceMemoryMs = 10 * 1000;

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

// The request body decoded as JSON: malformed UTF-8 or JSON is a format failure.
Json decodeBody(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(body);
    if (decoder.hasError())
        throw FormatError(kNotUtf8);
    Q_UNUSED(decoded);
    try {
        return Json::parse(body.constData(), body.constData() + body.size());
    } catch (const Json::parse_error &error) {
        throw FormatError(kNotJson.arg(qulonglong(error.byte)));
    } catch (const Json::exception &) {
        // A number beyond what JSON values can hold here.
        throw FormatError(kNotJsonNumber);
    }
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

void writeHead(QHttpServerResponder &responder, int status, const QByteArray &contentType,
               const HeaderPairs &extra)
{
    responder.writeStatusLine(StatusCode(status));
    responder.writeHeader(QByteArrayLiteral("content-type"), contentType);
    responder.writeHeader(QByteArrayLiteral("Access-Control-Allow-Origin"), QByteArrayLiteral("*"));
    responder.writeHeader(QByteArrayLiteral("Access-Control-Allow-Headers"),
                          QByteArrayLiteral("Content-Type, X-VELQ-Code"));
    responder.writeHeader(QByteArrayLiteral("Access-Control-Expose-Headers"),
                          QByteArrayLiteral("X-VELQ-Filename, Content-Length"));
    responder.writeHeader(QByteArrayLiteral("Access-Control-Allow-Methods"),
                          QByteArrayLiteral("GET, POST, OPTIONS"));
    responder.writeHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    for (const auto &header : extra)
        responder.writeHeader(header.first, header.second);
}

const QByteArray kJsonType = QByteArrayLiteral("application/json; charset=utf-8");

void sendBytes(QHttpServerResponder &responder, int status, const QByteArray &contentType,
               const QByteArray &body, HeaderPairs extra = {})
{
    extra.append({QByteArrayLiteral("content-length"), QByteArray::number(body.size())});
    writeHead(responder, status, contentType, extra);
    responder.writeBody(body);
}

void sendJson(QHttpServerResponder &responder, int status, const Json &body)
{
    sendBytes(responder, status, kJsonType, toBytes(body));
}

// Sends an open file over the socket in chunks as the socket drains, so a
// large file never sits whole in memory. Owned by the socket: a dropped
// connection ends it. A file that ends before its announced length closes the
// connection (the status line is already out, no error reply can follow).
class FileStream : public QObject
{
public:
    FileStream(QTcpSocket *socket, std::unique_ptr<QFile> file, qint64 length)
        : QObject(socket)
        , m_socket(socket)
        , m_file(std::move(file))
        , m_remaining(length)
    {
        connect(socket, &QTcpSocket::bytesWritten, this, &FileStream::pump);
        pump();
    }

private:
    void pump()
    {
        while (m_remaining > 0 && m_socket->bytesToWrite() < kStreamHighWater) {
            const QByteArray chunk = m_file->read(qMin(kStreamChunk, m_remaining));
            if (chunk.isEmpty()) {
                m_socket->abort();
                return;
            }
            m_socket->write(chunk);
            m_remaining -= chunk.size();
        }
        if (m_remaining <= 0) {
            disconnect(m_socket, nullptr, this, nullptr);
            deleteLater();
        }
    }

    QTcpSocket *m_socket;
    std::unique_ptr<QFile> m_file;
    qint64 m_remaining;
};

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

// Qt's HTTP server reads a request's whole body into memory before the
// request is handed over. A body announced larger than any route accepts is
// answered 413 at once, from its head, and the connection closed, so that no
// peer can make the service hold gigabytes. The guard follows request
// boundaries through the announced lengths; a body without a length (chunked)
// is left to the server.
class BodySizeGuard : public QObject
{
public:
    BodySizeGuard(QTcpSocket *socket, qint64 limit)
        : QObject(socket)
        , m_socket(socket)
        , m_limit(limit)
    {
        connect(socket, &QTcpSocket::readyRead, this, &BodySizeGuard::inspect);
    }

private:
    void inspect()
    {
        const qint64 available = m_socket->bytesAvailable();
        qint64 position = 0;
        while (position < available && !m_blind) {
            if (m_bodyLeft > 0) {
                const qint64 step = qMin(m_bodyLeft, available - position);
                m_bodyLeft -= step;
                position += step;
                continue;
            }
            const QByteArray fresh =
                m_socket->peek(qMin(available, kHeadLimit + position)).mid(position);
            const QByteArray head = m_head + fresh;
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0) {
                m_head = head;
                if (m_head.size() > kHeadLimit)
                    m_blind = true; // Qt refuses such a head itself
                return;
            }
            const std::optional<qint64> length = contentLength(head.left(end));
            position += end + 4 - m_head.size();
            m_head.clear();
            if (!length) {
                m_blind = true;
                return;
            }
            if (*length > m_limit) {
                refuse();
                return;
            }
            m_bodyLeft = *length;
        }
    }

    static std::optional<qint64> contentLength(const QByteArray &head)
    {
        qint64 length = 0;
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "transfer-encoding")
                return std::nullopt;
            if (name == "content-length") {
                bool ok = false;
                length = value.toLongLong(&ok);
                if (!ok || length < 0)
                    return std::numeric_limits<qint64>::max();
            }
        }
        return length;
    }

    void refuse()
    {
        // Nothing more of this connection reaches the HTTP server.
        disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        const QByteArray body = toBytes(failureBody(kFileTooLarge));
        QByteArray reply = "HTTP/1.1 413 Request Entity Too Large\r\n"
                           "content-type: application/json; charset=utf-8\r\n"
                           "Access-Control-Allow-Origin: *\r\n"
                           "Access-Control-Allow-Headers: Content-Type, X-VELQ-Code\r\n"
                           "Access-Control-Expose-Headers: X-VELQ-Filename, Content-Length\r\n"
                           "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                           "Cache-Control: no-store\r\n"
                           "Connection: close\r\n"
                           "content-length: ";
        reply += QByteArray::number(body.size()) + "\r\n\r\n" + body;
        m_socket->write(reply);
        m_socket->disconnectFromHost();
    }

    static constexpr qint64 kHeadLimit = 64 * 1024;
    QTcpSocket *m_socket;
    qint64 m_limit;
    qint64 m_bodyLeft = 0;
    QByteArray m_head;
    bool m_blind = false;
};

// The listener: every accepted connection gets its body-size guard before the
// HTTP server sees its first byte.
class GuardedListener : public QTcpServer
{
public:
    explicit GuardedListener(QObject *parent)
        : QTcpServer(parent)
    {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        new BodySizeGuard(socket, kLargestBody);
        addPendingConnection(socket);
    }

private:
    // The largest upload limit and room for a head.
    static constexpr qint64 kLargestBody = LocalSyncServer::kChatAttachmentMaxBytes + 1024 * 1024;
};

} // namespace

// One request being answered.
class LocalSyncServer::Exchange
{
public:
    Exchange(LocalSyncServer &server, const QHttpServerRequest &request, QTcpSocket *socket,
             QHttpServerResponder &responder)
        : m_server(server)
        , m_request(request)
        , m_socket(socket)
        , m_responder(responder)
        , m_db(LocalDatabase::instance())
        , m_backend(m_db)
    {}

    void answer()
    {
        if (m_request.method() == QHttpServerRequest::Method::Options) {
            writeHead(m_responder, 204, kJsonType, {});
            m_responder.writeBody(QByteArray());
            return;
        }
        try {
            route();
        } catch (const ReplyFailure &failure) {
            sendJson(m_responder, failure.status, failureBody(failure.message));
        } catch (const std::exception &failure) {
            sendJson(m_responder, 500, failureBody(syncfailure::textForm(failure)));
        }
    }

private:
    bool isGet() const { return m_request.method() == QHttpServerRequest::Method::Get; }
    bool isPost() const { return m_request.method() == QHttpServerRequest::Method::Post; }

    void route()
    {
        const QString path = m_request.url().path();
        if (isGet() && path == QLatin1String("/health"))
            return health();
        if (!authorized())
            throw ReplyFailure{401, kWrongCode};
        if (isGet() && path == QLatin1String("/api/v1/ping"))
            return ping();
        if (isGet() && path == QLatin1String("/api/v1/files/status"))
            return fileStatus();
        if (isPost() && path == QLatin1String("/api/v1/files/upload"))
            return fileUpload();
        if (isGet() && path == QLatin1String("/api/v1/files/download"))
            return fileDownload();
        if (isPost() && path == QLatin1String("/api/v1/preoperationals/vehicle/pdf"))
            return vehiclePdf();
        if (isPost() && path == QLatin1String("/api/v1/chat/sync"))
            return chatSync();
        if (isPost() && path == QLatin1String("/api/v1/crew-change/respond"))
            return crewChange();
        if (isPost() && path == QLatin1String("/api/v1/admin/purge"))
            return purge();
        if (isGet() && path == QLatin1String("/api/v1/snapshot"))
            return snapshot();
        if (isPost() && path == QLatin1String("/api/v1/merge"))
            return merge();
        throw ReplyFailure{404, kNoRoute};
    }

    // --- Link code ---

    bool authorized()
    {
        const QString expected = m_backend.pairingCode().trimmed();
        if (expected.isEmpty())
            return false;
        QStringList presented;
        for (const auto &header : m_request.headers()) {
            if (header.first.compare("x-velq-code", Qt::CaseInsensitive) == 0)
                presented.append(QString::fromUtf8(header.second).trimmed());
        }
        if (presented.isEmpty())
            presented.append(query(QStringLiteral("code")).trimmed());
        // A header repeated with several values authorises only when every
        // value is the code.
        bool all = true;
        for (const QString &code : presented)
            all = passwords::constantTimeEquals(expected, code) && all;
        return all;
    }

    QString query(const QString &key) const
    {
        const QUrlQuery items = m_request.query();
        if (!items.hasQueryItem(key))
            return QString();
        return items.queryItemValue(key, QUrl::FullyDecoded);
    }

    // --- Identity ---

    void addCapabilities(Json &body)
    {
        for (const char *flag : kCapabilityFlags)
            body[flag] = 1;
    }

    void health()
    {
        Json body = replyObject();
        body["ok"] = true;
        body["service"] = kServiceName;
        body["protocol"] = kProtocol;
        addCapabilities(body);
        body["deviceName"] = text(m_backend.deviceName());
        body["deviceId"] = text(m_backend.deviceId());
        body["port"] = m_server.port();
        sendJson(m_responder, 200, body);
    }

    void ping()
    {
        Json body = replyObject();
        body["ok"] = true;
        body["deviceName"] = text(m_backend.deviceName());
        body["deviceId"] = text(m_backend.deviceId());
        body["protocol"] = kProtocol;
        addCapabilities(body);
        sendJson(m_responder, 200, body);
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
    // the archive, else the newest stored copy (the row is pointed at it).
    std::optional<ResolvedFile> resolveServerFile(const QString &kind, const QString &id)
    {
        if (!isSyncFileKind(kind) || id.trimmed().isEmpty())
            return std::nullopt;
        const std::optional<QString> held = m_backend.getSyncFilePath(kind, id);
        if (held && !isSyncFileMarker(*held)) {
            if (auto file = resolved(*held))
                return file;
        }
        const std::optional<QString> stored = findStoredSyncFile(id, kind);
        if (!stored)
            return std::nullopt;
        m_backend.setSyncFilePath(kind, id, *stored);
        return resolved(*stored);
    }

    void fileStatus()
    {
        const auto [kind, id] = fileTarget();
        const std::optional<ResolvedFile> file = resolveServerFile(kind, id);
        bool sizeOk = false;
        const qint64 claimedSize = query(QStringLiteral("size")).toLongLong(&sizeOk);
        const QString claimedHash = query(QStringLiteral("sha256"));
        const qint64 length = file ? file->size : 0;
        QString hash;
        if (file && !claimedHash.isEmpty() && sizeOk && claimedSize == length) {
            QFile input(file->path);
            if (!input.open(QIODevice::ReadOnly))
                throw std::runtime_error("No se pudo leer el archivo del servidor.");
            QCryptographicHash digest(QCryptographicHash::Sha256);
            if (!digest.addData(&input))
                throw std::runtime_error("No se pudo leer el archivo del servidor.");
            hash = QString::fromLatin1(digest.result().toHex());
        }
        Json body = replyObject();
        body["ok"] = true;
        body["exists"] = file.has_value();
        body["sameSize"] = file.has_value() && sizeOk && claimedSize == length;
        body["sameHash"] = file.has_value() && !claimedHash.isEmpty() && claimedHash == hash;
        body["size"] = length;
        body["sha256"] = text(hash);
        body["filename"] = file ? Json(text(file->name)) : Json(nullptr);
        sendJson(m_responder, 200, body);
    }

    void fileUpload()
    {
        const auto [kind, id] = fileTarget();
        QString fileName = query(QStringLiteral("filename"));
        if (fileName.isNull())
            fileName = QStringLiteral("archivo");
        const qint64 limit = maxFileBytes(kind);
        const QByteArray body = m_request.body();
        if (body.size() > limit)
            throw ReplyFailure{413, kFileTooLarge};
        if (body.isEmpty())
            throw ReplyFailure{400, kFileEmpty};
        QString stored;
        try {
            stored = storeSyncedFileStream(id, kind, limit, fileName, body);
        } catch (const SyncFileTooLargeException &) {
            throw ReplyFailure{413, kFileTooLarge};
        } catch (const SyncFileEmptyException &) {
            throw ReplyFailure{400, kFileEmpty};
        }
        m_backend.setSyncFilePath(kind, id, stored);
        const QFileInfo info(stored);
        Json reply = replyObject();
        reply["ok"] = true;
        reply["size"] = info.size();
        reply["filename"] = text(info.fileName());
        sendJson(m_responder, 200, reply);
    }

    void fileDownload()
    {
        const auto [kind, id] = fileTarget();
        const std::optional<ResolvedFile> file = resolveServerFile(kind, id);
        if (!file)
            throw ReplyFailure{404, kFileMissing};
        auto input = std::make_unique<QFile>(file->path);
        if (!input->open(QIODevice::ReadOnly))
            throw ReplyFailure{404, kFileMissing};
        const qint64 length = input->size();
        writeHead(m_responder, 200, contentTypeForFile(file->name),
                  {{QByteArrayLiteral("x-velq-filename"), headerValue(file->name)},
                   {QByteArrayLiteral("content-length"), QByteArray::number(length)}});
        m_responder.writeBody(QByteArray());
        if (length > 0)
            new FileStream(m_socket, std::move(input), length);
    }

    // --- Relinking ---

    // Points rows whose file is not in the archive at the copy a client
    // uploaded before the row arrived. Runs on every merge, snapshot and chat
    // request (the chat lane of every client, every second), so a reference
    // whose file is present must cost next to nothing: its cleaned path must
    // lie under the archive folder and be a file, and a file seen present is
    // not looked up again for a few seconds. (Whatever is served is still
    // resolved and checked in full.)
    void relinkStoredFiles()
    {
        QStringList roots;
        for (const QString &root :
             {QDir::cleanPath(LocalDatabase::archiveDirectory()),
              QFileInfo(LocalDatabase::archiveDirectory()).canonicalFilePath()}) {
            if (!root.isEmpty() && !roots.contains(root + QLatin1Char('/')))
                roots.append(root + QLatin1Char('/'));
        }
        QHash<QString, qint64> &seen = m_server.m_presentFiles;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto presentInArchive = [&](const QString &path) {
            const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(path.trimmed()));
            bool inside = false;
            for (const QString &root : roots)
                inside = inside || cleaned.startsWith(root);
            if (!inside)
                return false;
            const auto known = seen.constFind(cleaned);
            if (known != seen.constEnd() && now - known.value() < kPresenceMemoryMs)
                return true;
            if (!QFileInfo(cleaned).isFile()) {
                seen.remove(cleaned);
                return false;
            }
            seen.insert(cleaned, now);
            return true;
        };
        const QList<SyncFileReference> references = m_backend.getSyncFileReferences();
        if (seen.size() > 4 * references.size() + 1024)
            seen.clear();
        for (const SyncFileReference &reference : references) {
            if (!isSyncFileKind(reference.kind) || reference.id.isEmpty())
                continue;
            if (!isSyncFileMarker(reference.path) && presentInArchive(reference.path))
                continue;
            QString expected;
            if (reference.kind.startsWith(QLatin1String("work_order_evidence")))
                expected = fileNameFromSyncMarker(reference.path);
            const std::optional<QString> stored =
                findStoredSyncFile(reference.id, reference.kind, expected);
            if (stored && *stored != reference.path)
                m_backend.setSyncFilePath(reference.kind, reference.id, *stored);
        }
    }

    // --- Snapshots ---

    Json bodyObject(const QString &notObjectMessage)
    {
        Json body = decodeBody(m_request.body());
        if (!body.is_object())
            throw FormatError(notObjectMessage);
        return body;
    }

    void snapshot()
    {
        relinkStoredFiles();
        Json reply = replyObject();
        reply["ok"] = true;
        reply["snapshot"] = m_backend.exportSyncSnapshot();
        sendJson(m_responder, 200, reply);
    }

    static QString peerName(const Json &snapshot)
    {
        for (const char *key : {"sourceDeviceName", "sourceDeviceId"}) {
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

    void merge()
    {
        const Json body = bodyObject(kInvalidJsonPackage);
        const auto found = body.find("snapshot");
        if (found == body.end() || !found->is_object())
            throw FormatError(kMissingSnapshot);
        const Json &incoming = *found;

        const auto version = incoming.find("schemaVersion");
        const qint64 schemaVersion =
            version == incoming.end() ? 0 : jsonInteger(*version).value_or(0);
        if (schemaVersion < kMinimumSchemaVersion)
            throw RuleError(kOldSchema);

        const QString peer = peerName(incoming);
        const qint64 received = SyncServerBackend::snapshotRecordCount(incoming);
        const auto generation = incoming.find("dataGeneration");
        std::optional<qint64> incomingGeneration = 1;
        if (generation != incoming.end() && !generation->is_null())
            incomingGeneration = jsonInteger(*generation);
        const bool reset = incomingGeneration != m_backend.dataGeneration();

        const int applied = reset ? 0 : m_backend.mergeRemoteSnapshot(incoming, false);
        relinkStoredFiles();
        m_backend.confirmLocalSync();
        Json master = m_backend.exportSyncSnapshot();
        const qint64 sent = SyncServerBackend::snapshotRecordCount(master);
        m_backend.addSyncHistory(
            QStringLiteral("BIDIRECTIONAL"),
            QStringLiteral("%1 REGISTRO(S) INCORPORADO(S) AL NODO MAESTRO.").arg(applied), peer,
            QStringLiteral("OK"), sent, received);

        Json reply = replyObject();
        reply["ok"] = true;
        reply["applied"] = applied;
        reply["resetRequired"] = reset;
        reply["snapshot"] = std::move(master);
        sendJson(m_responder, 200, reply);
    }

    // --- Chat lane ---

    void chatSync()
    {
        const Json body = decodeBody(m_request.body());
        if (!body.is_object())
            throw FormatError(kInvalidChat);
        const auto tables = body.find("tables");
        const std::optional<QString> userId = stringMember(body, "userId");
        if (tables == body.end() || !tables->is_object() || !userId)
            throw FormatError(kInvalidChat);

        const auto generation = body.find("dataGeneration");
        const std::optional<qint64> clientGeneration =
            generation == body.end() ? std::nullopt : jsonInteger(*generation);
        const bool reset = clientGeneration != m_backend.dataGeneration();

        ChatLaneStore chat(m_db);
        Json acknowledged = Json::array();
        if (!reset) {
            chat.mergeChatSnapshot(*tables, false, *userId);
            relinkStoredFiles();
            const auto receipts = body.find("receipts");
            acknowledged = chat.acceptChatReceipts(*userId, receipts == body.end() ? Json(nullptr)
                                                                                   : *receipts);
        }
        const bool resetRequired = reset || clientGeneration != m_backend.dataGeneration();

        Json reply = replyObject();
        reply["ok"] = true;
        reply["resetRequired"] = resetRequired;
        reply["dataGeneration"] = m_backend.dataGeneration();
        if (resetRequired) {
            reply["tables"] = Json::object();
            reply["acknowledgedReceipts"] = Json::array();
            reply["receipts"] = Json::array();
        } else {
            reply["tables"] = chat.exportChatSnapshot(*userId);
            reply["acknowledgedReceipts"] = std::move(acknowledged);
            reply["receipts"] = chat.chatReceiptsForSender(*userId);
        }
        sendJson(m_responder, 200, reply);
    }

    // --- Decisions taken on the master ---

    void crewChange()
    {
        const Json body = decodeBody(m_request.body());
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
            SignedInAs signedIn(m_db, *user);
            m_backend.respondValidatedCrewChange(approve->get<bool>(), *requestId, response);
        }
        Json reply = replyObject();
        reply["ok"] = true;
        reply["snapshot"] = m_backend.exportSyncSnapshot();
        sendJson(m_responder, 200, reply);
    }

    void purge()
    {
        Json body;
        try {
            body = decodeBody(m_request.body());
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
        if (!user || user->role != QLatin1String("SUPER_ADMIN") ||
            !m_backend.verifySuperAdminPassword(*password))
            throw ReplyFailure{403, kPurgeForbidden};

        const std::optional<qint64> done =
            m_backend.completedPurgeGeneration(*requestId, companyId);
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
                        copyVersion == pending->end() ? 0 : jsonInteger(*copyVersion).value_or(0);
                    if (copyGenerationValue != m_backend.dataGeneration() ||
                        copyVersionValue < kMinimumSchemaVersion)
                        throw FormatError(kInvalidPendingCopy);
                    m_backend.mergeRemoteSnapshot(*pending, false);
                }
                m_backend.purgeCompany(companyId, *requestId);
            }
        }
        Json reply = replyObject();
        reply["ok"] = true;
        reply["requestId"] = text(*requestId);
        reply["alreadyApplied"] = done.has_value();
        reply["snapshot"] = m_backend.exportSyncSnapshot();
        sendJson(m_responder, 200, reply);
    }

    void vehiclePdf()
    {
        const Json body = decodeBody(m_request.body());
        if (!body.is_object())
            throw FormatError(kInvalidPreoperational);
        const std::optional<QString> vehicleId = stringMember(body, "vehicleId");
        const std::optional<QString> dayDate = stringMember(body, "dayDate");
        if (!vehicleId || !dayDate)
            throw FormatError(kInvalidPreoperational);
        const QByteArray pdf =
            m_backend.buildVehiclePreoperationalWeekPdfFromExcelBytes(*dayDate, *vehicleId);
        sendBytes(m_responder, 200, QByteArrayLiteral("application/pdf"), pdf,
                  {{QByteArrayLiteral("Content-Disposition"),
                    QByteArrayLiteral("attachment; filename=\"preoperacional_vehiculo.pdf\"")}});
    }

    LocalSyncServer &m_server;
    const QHttpServerRequest &m_request;
    QTcpSocket *m_socket;
    QHttpServerResponder &m_responder;
    LocalDatabase &m_db;
    SyncServerBackend m_backend;
};

// --- LocalSyncServer ----------------------------------------------------------

LocalSyncServer &LocalSyncServer::instance()
{
    static LocalSyncServer *server = new LocalSyncServer();
    return *server;
}

LocalSyncServer::LocalSyncServer(QObject *parent)
    : QAbstractHttpServer(parent)
{}

LocalSyncServer::~LocalSyncServer() = default;

void LocalSyncServer::start(const QHostAddress &address, std::optional<quint16> port)
{
    if (isListening())
        return;
    SyncServerBackend backend(LocalDatabase::instance());
    if (backend.nodeMode() != QLatin1String("SERVER"))
        backend.setNodeMode(QStringLiteral("SERVER"));
    const quint16 wanted = port ? *port : quint16(backend.serverPort());

    auto *listener = new GuardedListener(this);
    if (!listener->listen(address, wanted)) {
        const QString reason = listener->errorString();
        delete listener;
        throw std::runtime_error(
            QStringLiteral("No se pudo iniciar el servidor local en el puerto %1: %2")
                .arg(wanted)
                .arg(reason)
                .toStdString());
    }
    bind(listener);
    m_listener = listener;

    backend.confirmLocalSync();
    backend.addSyncHistory(QStringLiteral("SERVER"), QStringLiteral("SERVIDOR LOCAL INICIADO."),
                           QStringLiteral("LAN:%1").arg(listener->serverPort()),
                           QStringLiteral("STARTED"));
}

void LocalSyncServer::stop()
{
    m_presentFiles.clear();
    if (QTcpServer *listener = m_listener.data()) {
        m_listener = nullptr;
        listener->close();
        // Open connections are dropped, not drained.
        for (QTcpSocket *socket : listener->findChildren<QTcpSocket *>())
            socket->abort();
        listener->deleteLater();
    }
    SyncServerBackend(LocalDatabase::instance())
        .addSyncHistory(QStringLiteral("SERVER"), QStringLiteral("SERVIDOR LOCAL DETENIDO."),
                        QStringLiteral("LAN"), QStringLiteral("STOPPED"));
}

bool LocalSyncServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

int LocalSyncServer::port()
{
    if (isListening())
        return m_listener->serverPort();
    return SyncServerBackend(LocalDatabase::instance()).serverPort();
}

SyncServerStatus LocalSyncServer::status()
{
    return SyncServerStatus{isListening(), localIpv4Addresses()};
}

qint64 LocalSyncServer::maxFileBytes(const QString &kind)
{
    if (kind == QLatin1String("announcement"))
        return kAnnouncementMaxBytes;
    if (kind == QLatin1String("chat_attachment"))
        return kChatAttachmentMaxBytes;
    return kDefaultMaxBytes;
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

bool LocalSyncServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    Exchange exchange(*this, request, socket, responder);
    exchange.answer();
    return true;
}

void LocalSyncServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    sendJson(responder, 404, failureBody(kNoRoute));
}

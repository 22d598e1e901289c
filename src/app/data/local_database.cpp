#include "data/local_database.h"
#include "base/clock.h"
#include "data/commit_count.h"

#include "data/schema/schema_chain.h"
#include "models/audit_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

#include <chrono>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
const QString kNotInitialized = QStringLiteral("La base local no ha sido inicializada.");
const QString kSuperAdminId = QStringLiteral("local-super-admin");
const QString kSuperAdminName = QStringLiteral("SUPER ADMINISTRADOR");

QString &dataDirOverride()
{
    static QString dir;
    return dir;
}
} // namespace

LocalDatabase &LocalDatabase::instance()
{
    static LocalDatabase database;
    return database;
}

QString LocalDatabase::dataDirectory()
{
    if (!dataDirOverride().isEmpty())
        return dataDirOverride();
    const QString fromEnv = qEnvironmentVariable("VEKARO_DATA_DIR");
    if (!fromEnv.trimmed().isEmpty())
        return QDir(fromEnv).absolutePath();
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    return QDir(documents).filePath(QStringLiteral("Vekaro"));
}

QString LocalDatabase::archiveDirectory()
{
    return QDir(dataDirectory()).filePath(QStringLiteral("files"));
}

QString LocalDatabase::databasePath()
{
    return QDir(dataDirectory()).filePath(QStringLiteral("vekaro.db"));
}

namespace {
// SQLite frees a statement's journal when the statement ends. With glibc's
// default settings that memory sits at the top of the heap, is handed back to
// the kernel and taken again by the next statement; inside one large write
// (a crew change rewriting every order it holds) those round trips, each
// flushing the TLB of every core, cost several times the work itself. A pad
// kept at the top of the heap ends the churn. Setting it fixes glibc's mmap
// threshold, so it is put where the dynamic threshold would end (32 MiB).
void keepHeapTopForWrites()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_TOP_PAD, 16 * 1024 * 1024);
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    });
#endif
}

// How long a write waits for another connection's write to end before it
// gives up (SQLite's busy time-out). The window's connection waits longer
// than those of workers (the sync's exchanges, the master's requests), and
// longer than their longest write: when a person saves while the sync is
// writing, the save waits for the sync's transaction to end instead of being
// refused, and a worker that gives up tries again on its next turn. The
// window's own writes are short, so a worker seldom waits for them.
constexpr int kWindowWriteWaitMs = 20000;
constexpr int kWorkerWriteWaitMs = 5000;

void configureConnection(Connection &connection, int writeWaitMs)
{
    keepHeapTopForWrites();
    connection.setWriteWait(writeWaitMs);
    connection.exec(QStringLiteral("PRAGMA foreign_keys = ON;"));
    connection.exec(QStringLiteral("PRAGMA journal_mode = WAL;"));
    connection.exec(QStringLiteral("PRAGMA synchronous = NORMAL;"));
    // The pages re-read the same lists every one or two seconds. With SQLite's
    // default 2 MiB page cache a large branch's orders no longer fit, and every
    // refresh read them again from the file, one system call a page. The
    // cache is filled only as pages are read.
    connection.exec(QStringLiteral("PRAGMA cache_size = -16384;"));
}
} // namespace

LocalDatabase::~LocalDatabase() = default;

void LocalDatabase::initialize()
{
    if (m_connection.isOpen())
        return;
    const QString dir = dataDirectory();
    if (!QDir().mkpath(dir))
        throw std::runtime_error(
            QStringLiteral("No se pudo crear la carpeta de datos %1.").arg(dir).toStdString());
    m_connection.open(databasePath());
    configureConnection(m_connection, kWindowWriteWaitMs);
    runSchemaChain();
    m_connection.exec(QStringLiteral("PRAGMA user_version = 32;"));
}

StoreOrigin LocalDatabase::origin() const
{
    if (!m_connection.isOpen())
        throw RuleError(kNotInitialized);
    return StoreOrigin{m_connection.path(), m_currentUser};
}

std::unique_ptr<LocalDatabase> LocalDatabase::openThreadStore(const StoreOrigin &origin)
{
    if (origin.databasePath.isEmpty() || !QFileInfo::exists(origin.databasePath))
        throw RuleError(kNotInitialized);
    std::unique_ptr<LocalDatabase> store(new LocalDatabase());
    store->m_connection.open(origin.databasePath);
    configureConnection(store->m_connection, kWorkerWriteWaitMs);
    store->m_currentUser = origin.currentUser;
    return store;
}

void LocalDatabase::runSchemaChain()
{
    schema::runChain(*this);
}

Connection &LocalDatabase::db()
{
    if (!m_connection.isOpen())
        throw RuleError(kNotInitialized);
    return m_connection;
}

quint64 committedWriteCount(LocalDatabase &store)
{
    // Both only grow, so their sum moves whenever either does. The count is
    // read first: a commit counted after it is also seen by the pragma or by
    // the next call.
    const quint64 writes = committedWriteCount();
    try {
        const QVariant version = store.db().scalar(QStringLiteral("PRAGMA data_version"));
        return writes + quint64(version.toLongLong());
    } catch (const std::exception &) {
        return writes;
    }
}

LocalDatabase &LocalDatabase::openForTesting(const QString &dataDir)
{
    resetForTesting();
    dataDirOverride() = dataDir;
    instance().initialize();
    return instance();
}

void LocalDatabase::resetForTesting()
{
    LocalDatabase &database = instance();
    database.m_connection.close();
    database.m_currentUser.reset();
    dataDirOverride().clear();
}

QString LocalDatabase::actorId() const
{
    return m_currentUser ? m_currentUser->id : kSuperAdminId;
}

QString LocalDatabase::actorName() const
{
    return m_currentUser ? m_currentUser->fullName : kSuperAdminName;
}

QString LocalDatabase::formatTimestamp(qint64 microsSinceEpoch)
{
    const qint64 millis = microsSinceEpoch / 1000;
    const int subMillis = int(microsSinceEpoch % 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC)
                       .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (subMillis != 0)
        text += QStringLiteral("%1").arg(subMillis, 3, 10, QLatin1Char('0'));
    text += QLatin1Char('Z');
    return text;
}

QString LocalDatabase::now()
{
    // Stored times are compared as text. A value without its microsecond digits
    // ("...123Z") sorts after every value of the same millisecond that has them
    // ("...123456Z"), so this clock never hands out a time whose microsecond part
    // is zero, and never the same time twice: within one process every value is
    // strictly later, as text too, than the one before.
    // Stores on other threads take times from the same clock. A test that
    // puts the clock back to fewer days ahead starts the sequence again.
    static std::mutex lock;
    static qint64 last = 0;
    static int lastDaysAhead = 0;
    const std::lock_guard<std::mutex> hold(lock);
    const int daysAhead = app_clock::daysAhead();
    if (daysAhead < lastDaysAhead)
        last = 0;
    lastDaysAhead = daysAhead;
    qint64 micros = app_clock::epochMicros();
    if (micros <= last)
        micros = last + 1;
    if (micros % 1000 == 0)
        ++micros;
    last = micros;
    return formatTimestamp(micros);
}

QString LocalDatabase::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString LocalDatabase::upper(const QString &text)
{
    return text.trimmed().toUpper();
}

QString LocalDatabase::nullIfBlank(const QString &text)
{
    if (text.isNull())
        return QString();
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QString() : trimmed;
}

QString LocalDatabase::upperOrNull(const QString &text)
{
    const QString value = nullIfBlank(text);
    return value.isNull() ? QString() : value.toUpper();
}

QStringList LocalDatabase::stringColumn(const QString &sql, const QVariantList &args,
                                        const QString &column)
{
    Statement statement(db(), sql);
    statement.bindAll(args);
    QStringList values;
    int index = -1;
    while (statement.step()) {
        if (index < 0) {
            for (int i = 0; i < statement.columnCount(); ++i) {
                if (statement.columnName(i) == column) {
                    index = i;
                    break;
                }
            }
            if (index < 0)
                return values;
        }
        const QVariant value = statement.column(index);
        if (value.typeId() == QMetaType::QString)
            values.append(value.toString());
    }
    return values;
}

void LocalDatabase::ensureColumn(const QString &table, const QString &definition)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QString name = definition.trimmed().section(whitespace, 0, 0);
    Statement info(db(), QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (info.step()) {
        if (info.row().text(QStringLiteral("name")) == name)
            return;
    }
    db().exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2;").arg(table, definition));
}

QString LocalDatabase::readSetting(const QString &key)
{
    const QVariant value =
        db().scalar(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {key});
    if (!value.isValid())
        return QString();
    QString text = value.toString();
    if (text.isNull())
        text = QStringLiteral("");
    return text;
}

void LocalDatabase::writeSetting(const QString &key, const QString &value)
{
    db().execute(QStringLiteral("INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?) "
                                "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                                "updated_at = excluded.updated_at"),
                 {key, value.isNull() ? QStringLiteral("") : value, now()});
}

bool LocalDatabase::isMasterNode()
{
    QString mode = readSetting(QStringLiteral("node_mode"));
    if (mode.isNull())
        mode = QStringLiteral("CLIENT");
    return mode == QLatin1String("SERVER");
}

void LocalDatabase::audit(const QString &action, const QString &description,
                          const QString &entityId, const QString &entityType,
                          const QString &previousValue, const QString &newValue)
{
    const bool master = isMasterNode();
    db().execute(
        QStringLiteral("INSERT INTO audit_logs (id, actor_user_id, actor_name, action, entity_type, "
                       "entity_id, description, previous_value, new_value, created_at, sync_status) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {newId(), actorId(), actorName(), action.toUpper(), entityType.toUpper(), entityId,
         description, previousValue, newValue, now(),
         master ? QStringLiteral("SYNCED") : QStringLiteral("PENDING")});
}

void LocalDatabase::queue(const QString &entityType, const QString &entityId,
                          const QString &operation)
{
    const bool master = isMasterNode();
    const QString created = now();
    db().execute(QStringLiteral("INSERT INTO sync_queue (id, entity_type, entity_id, operation, "
                                "payload, status, created_at, last_attempt_at) "
                                "VALUES (?, ?, ?, ?, NULL, ?, ?, ?)"),
                 {newId(), entityType, entityId, operation,
                  master ? QStringLiteral("SYNCED") : QStringLiteral("PENDING"), created,
                  master ? now() : QVariant()});
}

QList<AuditLog> LocalDatabase::getAuditLogs(const QString &branchId)
{
    QList<Row> rows;
    if (branchId.isNull()) {
        rows = db().query(QStringLiteral("SELECT action, description, actor_name, created_at "
                                         "FROM audit_logs ORDER BY created_at DESC LIMIT 250"));
    } else {
        rows = db().query(
            QStringLiteral("SELECT a.action, a.description, a.actor_name, a.created_at "
                           "FROM audit_logs a JOIN users u ON u.id = a.actor_user_id "
                           "WHERE u.branch_id = ? ORDER BY a.created_at DESC LIMIT 250"),
            {branchId});
    }
    QList<AuditLog> logs;
    logs.reserve(rows.size());
    for (const Row &row : rows)
        logs.append(AuditLog::fromRow(row));
    return logs;
}

bool isInsideArchive(const QString &path)
{
    if (path.trimmed().isEmpty())
        return false;
    const QString archive = QFileInfo(LocalDatabase::archiveDirectory()).canonicalFilePath();
    if (archive.isEmpty())
        return false;
    QFileInfo info(path);
    // Resolve links and "..": an existing file by its canonical path, a missing
    // one by its cleaned absolute path below the canonical parent.
    QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty()) {
        const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (parent.isEmpty())
            return false;
        resolved = QDir::cleanPath(parent + QLatin1Char('/') + info.fileName());
    }
    return resolved.startsWith(archive + QLatin1Char('/'));
}

void deleteOwnedVekaroFile(const QString &path)
{
    try {
        const QString trimmed = path.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("velq-file://")))
            return;
        QString normalized = trimmed;
        normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QFileInfo info(normalized);
        if (!info.exists() || !info.isFile())
            return;
        if (!isInsideArchive(normalized))
            return;
        QFile::remove(info.canonicalFilePath());
    } catch (...) {
    }
}

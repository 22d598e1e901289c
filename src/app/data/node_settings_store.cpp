/*
 * Reads and writes the settings that make a device a master ("SERVER") or a client of one, and
 * keeps the record of its exchanges. Values live as text in the settings table behind
 * LocalDatabase, so the getters read the stored value on each call and supply a default when it is
 * missing or unusable. Changes that touch several settings run in one transaction, and a mode or
 * link is not seen half written. A completed exchange goes through markSyncCompleted, which also
 * marks the pending rows as synced through confirmLocalSync. The sync history is written apart
 * from that, as bookkeeping, and read back in row order.
 */
#include "data/node_settings_store.h"

#include "base/clock.h"
#include "data/installation_config.h"
#include "data/kept_statements.h"
#include "data/local_database.h"

#include <QRandomGenerator>
#include <QSysInfo>

#include <optional>
#include <stdexcept>

namespace {

const QString kServer = QStringLiteral("SERVER");
const QString kClient = QStringLiteral("CLIENT");
// configuredServerHost compares the stored host with these two parts joined, so a change to either
// one stops it from recognising addresses already stored in the short form.
const QString kHostedMasterHost = QStringLiteral("sync.vekaro.app");
const QString kHostedMasterPath = QStringLiteral("/pilot-sync");
constexpr int kDefaultPort = 8765;
// What the first start stores as the device's name.
const QString kSeededDeviceName = QStringLiteral("PC Windows");

// A decimal integer with an optional sign, blanks around it allowed.
std::optional<qint64> parseDecimal(const QString &text)
{
    // Gives no value for blank text, a stray character or a number beyond 64 bits, so each caller
    // picks its own default. " +42 " gives 42; "4 2" gives none.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        // A sign counts only in the first place. A lone "-" passes this loop and is turned down by
        // toLongLong below.
        const bool sign = i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+'));
        if (!sign && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

// LocalDatabase cannot be copied, so the returned store works on this very database and must not
// outlive it.
NodeSettingsStore LocalDatabase::nodeSettings()
{
    return NodeSettingsStore(*this);
}

NodeSettingsStore::NodeSettingsStore(LocalDatabase &db)
    : m_db(db)
{}

QString NodeSettingsStore::hostedMasterAddress()
{
    return QStringLiteral("https://") + hostedMasterAddressWithoutScheme();
}

QString NodeSettingsStore::hostedMasterAddressWithoutScheme()
{
    return kHostedMasterHost + kHostedMasterPath;
}

// A null result means the key has no row; a stored blank comes back empty but not null. The
// getters that test isNull() therefore keep a stored blank, while those that test isEmpty() treat
// both alike.
QString NodeSettingsStore::setting(const QString &key)
{
    return m_db.readSetting(key);
}

QString NodeSettingsStore::nodeMode()
{
    const QString mode = setting(QStringLiteral("node_mode"));
    return mode.isNull() ? kClient : mode;
}

bool NodeSettingsStore::isServerNode()
{
    return nodeMode() == kServer;
}

// A master holds the data itself and is ready whatever the setting says; a client is ready only
// once "1" has been stored by a link or a completed sync.
bool NodeSettingsStore::offlineReady()
{
    if (isServerNode())
        return true;
    return setting(QStringLiteral("offline_ready")) == QLatin1String("1");
}

// A stored code wins, even a blank one. Without a row the installation's fallback code is used,
// and a configuration that cannot be read gives an empty code instead of an exception.
QString NodeSettingsStore::pairingCode()
{
    const QString code = setting(QStringLiteral("pairing_code"));
    if (!code.isNull())
        return code;
    try {
        return InstallationConfig::current().fallbackLinkCode;
    } catch (const std::exception &) {
        return QString(QStringLiteral(""));
    }
}

QString NodeSettingsStore::configuredServerHost()
{
    const QString host = setting(QStringLiteral("server_host"));
    if (host.isNull())
        return QStringLiteral("");
    if (host == hostedMasterAddressWithoutScheme())
        return hostedMasterAddress();
    return host;
}

QString NodeSettingsStore::configuredServerPairingCode()
{
    const QString code = setting(QStringLiteral("client_pairing_code"));
    return code.isNull() ? QStringLiteral("") : code;
}

QString NodeSettingsStore::clientDeviceKey()
{
    const QString key = setting(QStringLiteral("client_device_key")).trimmed();
    return key.isNull() ? QStringLiteral("") : key;
}

// The device's own key takes precedence; the pairing code serves only until there is a key. This
// is why configureClientServer clears the key when the host changes.
QString NodeSettingsStore::serverCredential()
{
    const QString key = clientDeviceKey();
    return key.isEmpty() ? configuredServerPairingCode() : key;
}

void NodeSettingsStore::setClientDeviceKey(const QString &key)
{
    m_db.writeSetting(QStringLiteral("client_device_key"), key.trimmed());
}

int NodeSettingsStore::serverPort()
{
    const std::optional<qint64> port = parseDecimal(setting(QStringLiteral("server_port")));
    // A number that no socket can bind counts as unreadable too.
    if (!port || *port < 1 || *port > 65535)
        return kDefaultPort;
    return int(*port);
}

QString NodeSettingsStore::deviceId()
{
    const QString id = setting(QStringLiteral("device_id"));
    return id.isNull() ? QStringLiteral("") : id;
}

QString NodeSettingsStore::deviceName()
{
    // The first start stores a stand-in name that no one chose; the machine's
    // own host name says which device this is.
    const QString name = setting(QStringLiteral("device_name")).trimmed();
    if (!name.isEmpty() && name != kSeededDeviceName)
        return name;
    return machineDeviceName();
}

QString NodeSettingsStore::machineDeviceName()
{
    const QString host = QSysInfo::machineHostName().trimmed();
    return host.isEmpty() ? QStringLiteral("EQUIPO SIN NOMBRE") : host.toUpper();
}

qint64 NodeSettingsStore::dataGeneration()
{
    QString text = setting(QStringLiteral("data_generation"));
    if (text.isNull())
        text = QStringLiteral("1");
    // A missing or unreadable value counts as generation 1.
    return parseDecimal(text).value_or(1);
}

QString NodeSettingsStore::lastSyncAt()
{
    const QString value = setting(QStringLiteral("last_sync_at"));
    return value.isEmpty() ? QString() : value;
}

bool NodeSettingsStore::serverAutoStart()
{
    // Only a stored "0" turns this off, so a device that never saved the setting starts the
    // server.
    return setting(QStringLiteral("server_auto_start")) != QLatin1String("0");
}

QString NodeSettingsStore::backgroundChatUserId()
{
    const QString value = setting(QStringLiteral("background_chat_user_id")).trimmed();
    return value.isEmpty() ? QString() : value;
}

void NodeSettingsStore::setNodeMode(const QString &mode)
{
    if (mode != kServer && mode != kClient)
        throw std::invalid_argument(QStringLiteral("Modo de nodo no válido.").toStdString());
    Connection &c = m_db.db();
    {
        // The flag is true only when no transaction is open on the connection, so these writes can
        // also run inside a caller's transaction.
        Transaction tx(c, !c.inTransaction());
        m_db.writeSetting(QStringLiteral("node_mode"), mode);
        if (mode == kServer) {
            // A master is ready at once. A client loses the mark when its host or pairing code is
            // blank; with both present the earlier value stays as it was.
            m_db.writeSetting(QStringLiteral("offline_ready"), QStringLiteral("1"));
        } else if (configuredServerHost().isEmpty() || configuredServerPairingCode().isEmpty()) {
            m_db.writeSetting(QStringLiteral("offline_ready"), QStringLiteral("0"));
        }
        tx.commit();
    }
    // Runs after the block so that the mode is already committed when this call opens its own
    // transaction. Rows left pending from the time as a client have no other master to wait for.
    if (mode == kServer)
        confirmLocalSync();
}

void NodeSettingsStore::configureClientServer(const QString &address, const QString &pairingCode)
{
    QString host = address.trimmed();
    // One trailing slash is dropped, so "servidor/" and "servidor" are the same host below. A lone
    // "/" becomes empty and is refused.
    if (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    if (host.isEmpty())
        throw std::invalid_argument(
            QStringLiteral("Ingresa la IP o dirección del servidor.").toStdString());
    Connection &c = m_db.db();
    Transaction tx(c, !c.inTransaction());
    // Compared with the raw stored text, before server_host is overwritten; after that write the
    // two would always match and the old key would stay. Another spelling of the same address
    // counts as a new host.
    if (host != setting(QStringLiteral("server_host")))
        m_db.writeSetting(QStringLiteral("client_device_key"), QStringLiteral(""));
    m_db.writeSetting(QStringLiteral("server_host"), host);
    m_db.writeSetting(QStringLiteral("client_pairing_code"), pairingCode.trimmed());
    m_db.writeSetting(QStringLiteral("node_mode"), kClient);
    tx.commit();
}

QString NodeSettingsStore::regeneratePairingCode()
{
    // Raises when the store is closed, before a code is drawn.
    m_db.db();
    // bounded(900000) gives 0 to 899999, so the code runs from 100000 to 999999: six digits, with
    // no leading zero to lose.
    const QString code = QString::number(100000 + QRandomGenerator::system()->bounded(900000));
    m_db.writeSetting(QStringLiteral("pairing_code"), code);
    return code;
}

void NodeSettingsStore::setServerAutoStart(bool enabled)
{
    m_db.writeSetting(QStringLiteral("server_auto_start"),
                      enabled ? QStringLiteral("1") : QStringLiteral("0"));
}

void NodeSettingsStore::markDeviceLinkedForOffline()
{
    Connection &c = m_db.db();
    const QString at = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    m_db.writeSetting(QStringLiteral("offline_ready"), QStringLiteral("1"));
    // The first link time is kept; later calls move only last_server_seen_at.
    if (setting(QStringLiteral("offline_linked_at")).isEmpty())
        m_db.writeSetting(QStringLiteral("offline_linked_at"), at);
    m_db.writeSetting(QStringLiteral("last_server_seen_at"), at);
    tx.commit();
}

void NodeSettingsStore::markSyncCompleted()
{
    Connection &c = m_db.db();
    const QString at = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    m_db.writeSetting(QStringLiteral("last_sync_at"), at);
    m_db.writeSetting(QStringLiteral("last_server_seen_at"), at);
    m_db.writeSetting(QStringLiteral("offline_ready"), QStringLiteral("1"));
    if (setting(QStringLiteral("offline_linked_at")).isEmpty())
        m_db.writeSetting(QStringLiteral("offline_linked_at"), at);
    // Called with the transaction still open, so the times and the synced marks are committed
    // together.
    confirmLocalSync();
    tx.commit();
}

// Selects rows by their pending status alone, not by what an exchange carried, so call it only
// when everything pending may count as delivered. Chat messages are not touched and stay in
// pendingWork.
void NodeSettingsStore::confirmLocalSync()
{
    Connection &c = m_db.db();
    // One write for all the tables (the master confirms after every exchange).
    Transaction tx(c, !c.inTransaction());
    const QString at = LocalDatabase::now();
    // Kept prepared: the master runs these after every merge, and the pending
    // rows are found through partial indexes, so preparing them would cost
    // more than running them.
    executeKept(c,
                QStringLiteral("UPDATE sync_queue SET status = 'SYNCED', last_attempt_at = ?, "
                               "error_message = NULL WHERE status = 'PENDING'"),
                {at});
    executeKept(c, QStringLiteral(
                       "UPDATE audit_logs SET sync_status = 'SYNCED' WHERE sync_status = 'PENDING'"));
    // The names come from this fixed list, so each table adds just one SQL text to the kept
    // statements.
    for (const char *table :
         {"companies", "branches", "users", "work_orders", "warehouse_requests"}) {
        try {
            executeKept(c, QStringLiteral("UPDATE %1 SET sync_status = 'SYNCED' "
                                          "WHERE sync_status = 'PENDING'")
                               .arg(QLatin1String(table)));
        } catch (const SqlError &) {
            // A table that cannot take the update is left as it is; the rest go on.
        }
    }
    tx.commit();
}

int NodeSettingsStore::pendingSyncCount()
{
    return int(
        m_db.db()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE status = 'PENDING'"))
            .toLongLong());
}

PendingSyncWork NodeSettingsStore::pendingWork()
{
    // Each count is answered from a partial index of the pending rows.
    const Row row = m_db.db().queryOne(QStringLiteral(
        "SELECT (SELECT COUNT(*) FROM sync_queue WHERE status = 'PENDING') AS changes, "
        "(SELECT COUNT(*) FROM chat_messages WHERE sync_status = 'PENDING') AS messages, "
        "(SELECT COUNT(*) FROM chat_messages WHERE sync_status = 'PENDING' "
        "  AND TRIM(COALESCE(attachment_path, '')) <> '' "
        "  AND substr(attachment_path, 1, 12) <> 'velq-file://') AS files"));
    PendingSyncWork work;
    work.changes = int(row.integer(QStringLiteral("changes")));
    work.chatMessages = int(row.integer(QStringLiteral("messages")));
    work.chatFiles = int(row.integer(QStringLiteral("files")));
    return work;
}

QString NodeSettingsStore::lastServerSeenAt()
{
    const QString value = setting(QStringLiteral("last_server_seen_at"));
    return value.isEmpty() ? QString() : value;
}

// Stores a blank, which backgroundChatUserId reads back as null, the same as no setting.
void NodeSettingsStore::setBackgroundChatUser()
{
    m_db.writeSetting(QStringLiteral("background_chat_user_id"), QStringLiteral(""));
}

QString NodeSettingsStore::addSyncHistory(const QString &direction, const QString &message,
                                          const QString &peer, const QString &status,
                                          qint64 recordsSent, qint64 recordsReceived,
                                          qint64 recordsRefused)
{
    // No synced row and no cached answer of the master depends on the history.
    BookkeepingWrite bookkeeping(m_db.db());
    const QString id = LocalDatabase::newId();
    // The time the clock reads now, also when it was put back while the
    // program runs: LocalDatabase::now() never goes back within a process,
    // and would date every row after the jump at the time before it. The
    // history's order is the order of its rows, not of these times. A time
    // keeps its microsecond digits, as now()'s, so that it sorts as text.
    qint64 micros = app_clock::epochMicros();
    // A whole millisecond would be stored without its last three digits: .005000 becomes .005001
    // here and is written "005001Z", not "005Z".
    if (micros % 1000 == 0)
        ++micros;
    m_db.db().execute(
        QStringLiteral("INSERT INTO sync_history (id, direction, peer, status, records_sent, "
                       "records_received, records_refused, message, created_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {id, direction, peer, status, recordsSent, recordsReceived, recordsRefused, message,
         LocalDatabase::formatTimestamp(micros)});
    // The caller keeps this id to replace the row's message later through completeSyncHistory.
    return id;
}

void NodeSettingsStore::completeSyncHistory(const QString &id, const QString &message)
{
    BookkeepingWrite bookkeeping(m_db.db());
    // Only the message changes; an id with no row updates nothing and raises no error.
    m_db.db().execute(QStringLiteral("UPDATE sync_history SET message = ? WHERE id = ?"),
                      {message, id});
}

qint64 NodeSettingsStore::lastExchangeRefusedRows()
{
    // Failed exchanges and other directions are passed over, so the answer can come from an older
    // row than the newest one. With no matching row the result is 0.
    return m_db.db()
        .scalar(QStringLiteral("SELECT records_refused FROM sync_history "
                               "WHERE direction = 'BIDIRECTIONAL' AND status = 'OK' "
                               "ORDER BY rowid DESC LIMIT 1"))
        .toLongLong();
}

QList<Row> NodeSettingsStore::getSyncHistory()
{
    // Newest written first: a clock put back leaves the stored times out of
    // order.
    return m_db.db().query(
        QStringLiteral("SELECT id, direction, peer, status, records_sent, records_received, "
                       "message, created_at FROM sync_history "
                       "ORDER BY rowid DESC LIMIT 12"));
}

// scripts/serve-master as a person runs it: the real program, headless, as the
// master of a fresh data folder behind the script's nginx on free local ports.
// A client links through the HTTPS address and link code the script prints,
// trusting the certificate it made, exchanges a snapshot and a chat message,
// and Ctrl-C (SIGINT to the script) ends the script and everything it started.
// With a (virtual) screen the master shows its window beside its service, and
// a second start on its data folder ends at once saying why. The program on
// its own: owner-only files, a clean stop on Ctrl-C and TERM, and a second
// start that ends at once with or without a screen.

#include "data/auth_store.h"
#include "data/chat/chat_store.h"
#include "data/local_database.h"
#include "data/organization/organization_store.h"
#include "data/workforce/worker_store.h"
#include "support/run_task.h"
#include "support/test_store.h"
#include "support/tls_front.h"
#include "sync/client/local_sync_client.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <cerrno>
#include <cstdio>
#include <csignal>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

template <typename T> T run(QCoro::Task<T> task)
{
    return testSupport::runTask(std::move(task));
}

// Every process below `pid`, read from /proc.
QList<qint64> descendants(qint64 pid)
{
    QList<qint64> found;
    QList<qint64> parents{pid};
    while (!parents.isEmpty()) {
        const qint64 parent = parents.takeFirst();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint64 child = entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields.at(1).toLongLong() == parent) {
                found.append(child);
                parents.append(child);
            }
        }
    }
    return found;
}

bool gone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The environment of a running process of this user, read from /proc.
QStringList environmentOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList entries;
    for (const QByteArray &entry : file.readAll().split('\0'))
        if (!entry.isEmpty())
            entries.append(QString::fromLocal8Bit(entry));
    return entries;
}

// The programs (VEKARO_PROGRAM) running on a data folder, read from /proc.
QList<qint64> programsOn(const QString &dataFolder)
{
    QList<qint64> found;
    const QString wanted = QStringLiteral("VEKARO_DATA_DIR=") + dataFolder;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() !=
            QFileInfo(QStringLiteral(VEKARO_PROGRAM)).canonicalFilePath())
            continue;
        if (environmentOf(pid).contains(wanted))
            found.append(pid);
    }
    return found;
}

bool waitUntilGone(qint64 pid, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!gone(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

QFile::Permissions ownerOnly(bool folder)
{
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                     QFile::WriteUser;
    if (folder)
        permissions |= QFile::ExeOwner | QFile::ExeUser;
    return permissions;
}

// One HTTP/1.1 request through TLS, trusting `certificate` alone: the reply's
// head and body, or an empty text when TLS or the connection failed.
QByteArray httpsGet(quint16 port, const QString &path, const QSslCertificate &certificate,
                    QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater)
{
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({certificate});
    configuration.setProtocol(protocol);
    socket.setSslConfiguration(configuration);
    socket.setPeerVerifyName(QStringLiteral("127.0.0.1"));
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForEncrypted(10000))
        return {};
    socket.write("GET " + path.toUtf8() +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (!socket.waitForReadyRead(200) && socket.state() != QAbstractSocket::ConnectedState)
            break;
        reply += socket.readAll();
    }
    reply += socket.readAll();
    return reply;
}

class ServeMasterTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        LocalDatabase::resetForTesting();
        if (m_script.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_script.processId()), SIGTERM);
            m_script.waitForFinished(15000);
        }
    }

    QString path(const QString &name) const { return QDir(m_root.path()).filePath(name); }

    // The script's environment: the built program, configuration and
    // temporary folders of this test, free local ports, no screen.
    QProcessEnvironment scriptEnvironment(const QString &dataFolder)
    {
        QDir().mkpath(path(QStringLiteral("tmp")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VEKARO_INSTALLATION_CONFIG"));
        env.remove(QStringLiteral("VEKARO_NODE_MODE"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("VEKARO_PROGRAM"), QStringLiteral(VEKARO_PROGRAM));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        env.insert(QStringLiteral("VEKARO_DATA_DIR"), dataFolder);
        env.insert(QStringLiteral("VEKARO_LISTEN"), QStringLiteral("127.0.0.1"));
        env.insert(QStringLiteral("VEKARO_HTTPS_PORT"), QString::number(freeLocalPort()));
        env.insert(QStringLiteral("VEKARO_SERVICE_PORT"), QString::number(freeLocalPort()));
        return env;
    }

    // The installation's own configuration made beforehand (from the test
    // fixture), so that no first-start dialog waits on a screen.
    void prepareConfiguration()
    {
        QDir().mkpath(path(QStringLiteral("config/vekaro")));
        QFile::copy(fixturePath(QStringLiteral("installation.ini")),
                    path(QStringLiteral("config/vekaro/installation.ini")));
    }

    // Reads the script's output until `line` has been printed.
    bool waitForOutput(const QString &line, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_output.contains(line)) {
            if (deadline.hasExpired() || m_script.state() == QProcess::NotRunning)
                return false;
            m_script.waitForReadyRead(100);
            m_output += QString::fromUtf8(m_script.readAllStandardOutput());
        }
        return true;
    }

    QString printed(const QString &pattern) const
    {
        return QRegularExpression(pattern, QRegularExpression::MultilineOption)
            .match(m_output)
            .captured(1);
    }

    QVariant onMaster(const QString &query, const QVariantList &args = {})
    {
        Connection master;
        master.open(path(QStringLiteral("master/vekaro.db")));
        master.exec(QStringLiteral("PRAGMA busy_timeout = 5000;"));
        return master.scalar(query, args);
    }

    QTemporaryDir m_root;
    QProcess m_script;
    QString m_output;
};

TEST_F(ServeMasterTest, ServesAFreshInstallationBehindTlsAndStopsOnCtrlC)
{
    if (TlsFront::nginxProgram().isEmpty())
        GTEST_SKIP() << "nginx no está instalado (scripts/setup lo instala).";
    ASSERT_TRUE(m_root.isValid());
    const QProcessEnvironment env = scriptEnvironment(path(QStringLiteral("master")));
    m_script.setProcessEnvironment(env);
    m_script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_script.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"), {});
    ASSERT_TRUE(waitForOutput(QStringLiteral("Ctrl-C detiene el servidor."), 90000))
        << m_output.toStdString();

    // The first start made the installation's own configuration and said its password once.
    EXPECT_TRUE(m_output.contains(QStringLiteral("Primer inicio: contraseña generada del SUPER "
                                                 "ADMINISTRADOR")));
    EXPECT_TRUE(m_output.contains(QStringLiteral("Esta instalación es el servidor maestro.")));
    EXPECT_EQ(QFileInfo(path(QStringLiteral("config/vekaro/installation.ini"))).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    const QString address = printed(QStringLiteral("^  Dirección HTTPS:\\s+(\\S+)$"));
    const QString code = printed(QStringLiteral("^  Código de enlace: (\\d{6})$"));
    const QString certificatePath = printed(QStringLiteral("^  Certificado:\\s+(\\S+)$"));
    const QString authorityPath = printed(QStringLiteral("^  Autoridad:\\s+(\\S+)$"));
    EXPECT_EQ(address, QStringLiteral("https://127.0.0.1:%1/pilot-sync")
                           .arg(env.value(QStringLiteral("VEKARO_HTTPS_PORT"))));
    ASSERT_FALSE(code.isEmpty()) << m_output.toStdString();
    EXPECT_TRUE(m_output.contains(QStringLiteral("update-ca-certificates")));
    const QList<QSslCertificate> served = QSslCertificate::fromPath(certificatePath);
    ASSERT_EQ(served.size(), 1) << certificatePath.toStdString();
    // The office's authority, which the laptops trust: a file every user may
    // read, named for this authority alone (two masters on one machine give
    // two names), that may sign server certificates only.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(authorityPath);
    ASSERT_EQ(certificates.size(), 1) << m_output.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^vekaro-oficina-[0-9a-f]{12}\\.crt$"))
                    .match(QFileInfo(authorityPath).fileName())
                    .hasMatch())
        << authorityPath.toStdString();
    EXPECT_TRUE(QFileInfo(authorityPath).permissions() & QFile::ReadOther);
    EXPECT_EQ(served.first().issuerDisplayName(), certificates.first().subjectDisplayName());
    bool authority = false;
    for (const QSslCertificateExtension &extension : certificates.first().extensions())
        if (extension.name() == QLatin1String("basicConstraints"))
            authority = extension.value().toMap().value(QStringLiteral("ca")) == QVariant(true);
    EXPECT_TRUE(authority);
    // A server certificate that cannot sign others, with names that do not
    // change with the addresses of the day.
    const auto names = served.first().subjectAlternativeNames();
    EXPECT_TRUE(names.values(QSsl::DnsEntry).contains(QHostInfo::localHostName()));
    EXPECT_TRUE(names.values(QSsl::DnsEntry).contains(QStringLiteral("localhost")));
    EXPECT_TRUE(names.values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));
    bool leaf = false;
    for (const QSslCertificateExtension &extension : served.first().extensions())
        if (extension.name() == QLatin1String("basicConstraints"))
            leaf = extension.isCritical() &&
                   extension.value().toMap().value(QStringLiteral("ca")) == QVariant(false);
    EXPECT_TRUE(leaf) << "the certificate must be CA:FALSE";
    EXPECT_TRUE(m_output.contains(QStringLiteral("/usr/local/share/ca-certificates/") +
                                  QFileInfo(authorityPath).fileName()));

    // The data folder and the store are the user's alone.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("master"))).permissions(), ownerOnly(true));
    EXPECT_EQ(QFileInfo(path(QStringLiteral("master/vekaro.db"))).permissions(), ownerOnly(false));

    // The front: its configuration (with the secret it shares with the
    // service) is the user's alone, and the program was given that secret.
    const QStringList runs = QDir(path(QStringLiteral("tmp")))
                                 .entryList({QStringLiteral("vekaro-master.*")}, QDir::Dirs);
    ASSERT_EQ(runs.size(), 1);
    const QString nginxConfig = path(QStringLiteral("tmp/%1/nginx.conf").arg(runs.first()));
    EXPECT_EQ(QFileInfo(nginxConfig).permissions(), ownerOnly(false));
    QFile configFile(nginxConfig);
    ASSERT_TRUE(configFile.open(QIODevice::ReadOnly));
    const QString config = QString::fromUtf8(configFile.readAll());
    const QString secret =
        QRegularExpression(QStringLiteral("proxy_set_header X-Vekaro-Front ([0-9a-f]{64});"))
            .match(config)
            .captured(1);
    ASSERT_FALSE(secret.isEmpty()) << config.toStdString();
    const QList<qint64> programs = programsOn(path(QStringLiteral("master")));
    ASSERT_EQ(programs.size(), 1);
    EXPECT_TRUE(environmentOf(programs.first()).contains(QStringLiteral("VEKARO_FRONT_SECRET=") + secret));
    // TLS 1.3 is offered, TLS 1.2 too; replies name no version.
    const quint16 httpsPort = quint16(env.value(QStringLiteral("VEKARO_HTTPS_PORT")).toUInt());
    for (const QSsl::SslProtocol protocol : {QSsl::TlsV1_3, QSsl::TlsV1_2}) {
        const QByteArray reply =
            httpsGet(httpsPort, QStringLiteral("/pilot-sync/health"), certificates.first(), protocol);
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 200")) << int(protocol) << reply.left(200).toStdString();
        EXPECT_TRUE(reply.contains("\r\nServer: nginx\r\n")) << reply.left(300).toStdString();
    }

    // A client links (the master's snapshot comes down), makes its organisation,
    // exchanges it and sends a chat message through the chat lane.
    useTestInstallationConfig();
    QDir().mkpath(path(QStringLiteral("client")));
    LocalDatabase &client = LocalDatabase::openForTesting(path(QStringLiteral("client")));
    LocalSyncClient sync;
    sync.setTrustedCertificates(certificates);
    const SyncResult linked = run(sync.initialDownload(address, code));
    ASSERT_TRUE(linked.ok) << linked.message.toStdString();

    client.auth().getActiveUserById(QStringLiteral("local-super-admin"), true);
    CompanyInput company;
    company.name = QStringLiteral("ACME");
    company.nit = QStringLiteral("900123456");
    company.arl = QStringLiteral("SURA");
    company.address = QStringLiteral("CALLE 1");
    company.phone = QStringLiteral("3001234567");
    company.email = QStringLiteral("a@acme.co");
    const QString companyId = client.organization().createCompany(company);
    const QString branch = client.organization().createBranch(
        BranchInput{companyId, QStringLiteral("NORTE"), QStringLiteral("CALI")});
    QStringList users;
    for (const auto &[name, identity] :
         {std::pair{"ana pérez", "1001"}, std::pair{"luis gómez", "1002"}}) {
        QuickWorkerInput worker;
        worker.fullName = QString::fromUtf8(name);
        worker.identityNumber = QString::fromUtf8(identity);
        users.append(client.workers().createQuickWorker(branch, worker));
    }
    const SyncResult exchanged = run(sync.syncNow(20s));
    ASSERT_TRUE(exchanged.ok) << exchanged.message.toStdString();
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {companyId}).toString(),
        QStringLiteral("ACME"));

    ASSERT_TRUE(client.auth().getActiveUserById(users[0], true).has_value());
    const QString thread = client.chat().ensurePrivateThread(users[0], users[1]);
    const QString message =
        client.chat().sendChatMessage(thread, QStringLiteral("HOLA DESDE EL CLIENTE"));
    const SyncResult chat = run(sync.syncChatNow());
    ASSERT_TRUE(chat.ok) << chat.message.toStdString();
    EXPECT_EQ(onMaster(QStringLiteral("SELECT body FROM chat_messages WHERE id = ?"), {message})
                  .toString(),
              QStringLiteral("HOLA DESDE EL CLIENTE"));

    // Ctrl-C: the script stops the program and nginx, then ends.
    const QList<qint64> started = descendants(m_script.processId());
    ASSERT_GE(started.size(), 2);
    ::kill(pid_t(m_script.processId()), SIGINT);
    // The script gives each process 10 s to end before killing it; a loaded
    // machine can take longer to get there.
    ASSERT_TRUE(m_script.waitForFinished(60000));
    EXPECT_EQ(m_script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_script.exitCode(), 0);
    const QDeadlineTimer deadline(5000);
    QList<qint64> alive = started;
    while (!alive.isEmpty() && !deadline.hasExpired()) {
        alive.removeIf(gone);
        QThread::msleep(20);
    }
    EXPECT_TRUE(alive.isEmpty()) << alive.size() << " procesos siguen vivos";
    // The run folder (nginx's configuration and logs) went too.
    EXPECT_TRUE(QDir(path(QStringLiteral("tmp")))
                    .entryList({QStringLiteral("vekaro-master.*")}, QDir::AllEntries)
                    .isEmpty());
    // The program stopped as its window's closing does: the store is whole in
    // vekaro.db and the history says the service stopped.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("master/vekaro.db-wal"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("master/vekaro.db-shm"))));
    EXPECT_EQ(onMaster(QStringLiteral("SELECT status FROM sync_history WHERE direction = 'SERVER' "
                                      "ORDER BY rowid DESC LIMIT 1"))
                  .toString(),
              QStringLiteral("STOPPED"));
}

// Without options nginx listens on every address and the addresses to type
// are the certificate's names: the host's full name (with a dot) first, the
// bare host name, which a laptop reaches only where short names resolve, last.
TEST_F(ServeMasterTest, WithoutOptionsTheFullHostNameIsListedFirstAndTheBareOneLast)
{
    if (TlsFront::nginxProgram().isEmpty())
        GTEST_SKIP() << "nginx no está instalado (scripts/setup lo instala).";
    ASSERT_TRUE(m_root.isValid());
    // The machine's names as the script reads them.
    QDir().mkpath(path(QStringLiteral("bin")));
    QFile hostname(path(QStringLiteral("bin/hostname")));
    ASSERT_TRUE(hostname.open(QIODevice::WriteOnly));
    hostname.write("#!/bin/sh\n"
                   "if [ \"$1\" = -f ]; then echo maestro.oficina.lan; else echo maestro; fi\n");
    hostname.close();
    hostname.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = scriptEnvironment(path(QStringLiteral("master")));
    env.remove(QStringLiteral("VEKARO_LISTEN"));
    env.insert(QStringLiteral("PATH"),
               path(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    m_script.setProcessEnvironment(env);
    m_script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_script.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"), {});
    ASSERT_TRUE(waitForOutput(QStringLiteral("Ctrl-C detiene el servidor."), 90000))
        << m_output.toStdString();

    const QString port = env.value(QStringLiteral("VEKARO_HTTPS_PORT"));
    const QRegularExpression listed(QStringLiteral("^  (?:Dirección HTTPS|También):\\s+(\\S+)$"),
                                    QRegularExpression::MultilineOption);
    QStringList addresses;
    for (auto match = listed.globalMatch(m_output); match.hasNext();)
        addresses.append(match.next().captured(1));
    EXPECT_EQ(addresses.join(QLatin1Char(' ')).toStdString(),
              QStringLiteral("https://maestro.oficina.lan:%1/pilot-sync https://maestro:%1/pilot-sync")
                  .arg(port)
                  .toStdString());

    ::kill(pid_t(m_script.processId()), SIGINT);
    ASSERT_TRUE(m_script.waitForFinished(60000));
    EXPECT_EQ(m_script.exitCode(), 0);
}

// Runs serve-master to its end with `arguments`; its status, its output in `said`.
int runScript(const QProcessEnvironment &env, const QStringList &arguments, QString *said)
{
    QProcess script;
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"), arguments);
    if (!script.waitForFinished(60000)) {
        script.kill();
        script.waitForFinished(5000);
        return -1;
    }
    *said = QString::fromUtf8(script.readAll());
    return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
}

// --help answers in Spanish with every option the script takes, and ends
// before it reads or makes anything: no data folder, no configuration.
TEST_F(ServeMasterTest, HelpListsEveryOptionInSpanishAndTouchesNothing)
{
    ASSERT_TRUE(m_root.isValid());
    const QString data = path(QStringLiteral("master"));
    QString said;
    ASSERT_EQ(runScript(scriptEnvironment(data), {QStringLiteral("--help")}, &said), 0)
        << said.toStdString();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Uso: serve-master [opciones]\n"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Sirve esta instalación de Vekaro como servidor maestro")));
    EXPECT_TRUE(said.contains(QStringLiteral("muestra esta ayuda y termina")));
    // Every option of the script's own parser is described.
    QFile script(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QString source = QString::fromUtf8(script.readAll());
    QStringList options;
    QRegularExpressionMatchIterator arms =
        QRegularExpression(QStringLiteral("^\\s+(?:-h\\|)?(--[a-z-]+)\\)"),
                           QRegularExpression::MultilineOption)
            .globalMatch(source);
    while (arms.hasNext())
        options.append(arms.next().captured(1));
    EXPECT_GE(options.size(), 13) << options.join(u' ').toStdString();
    for (const QString &option : options)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("(?:^|[\\s,])%1(?=[\\s,])")
                                           .arg(QRegularExpression::escape(option)),
                                       QRegularExpression::MultilineOption)
                        .match(said)
                        .hasMatch())
            << option.toStdString() << " no aparece en la ayuda";
    // None of the English words of the script's comments.
    for (const char *english : {"default", "where ", "the installation", "Runs this"})
        EXPECT_FALSE(said.contains(QLatin1String(english), Qt::CaseInsensitive)) << english;
    EXPECT_FALSE(QFileInfo::exists(data));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("config"))));
}

QByteArray contentsOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file and folder under `root` (itself included) that its group or
// others may read, write or enter.
QStringList openToOthers(const QString &root)
{
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QStringList open;
    if (QFileInfo(root).permissions() & others)
        open.append(root);
    QDirIterator entries(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        if (QFileInfo(entry).permissions() & others)
            open.append(entry);
    }
    return open;
}

TEST_F(ServeMasterTest, ABackupTakenWhileTheMasterRunsRestoresOnANewAccountThatTheLaptopSyncsWith)
{
    if (TlsFront::nginxProgram().isEmpty())
        GTEST_SKIP() << "nginx no está instalado (scripts/setup lo instala).";
    ASSERT_TRUE(m_root.isValid());
    const QProcessEnvironment env = scriptEnvironment(path(QStringLiteral("master")));
    m_script.setProcessEnvironment(env);
    m_script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_script.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"), {});
    ASSERT_TRUE(waitForOutput(QStringLiteral("Ctrl-C detiene el servidor."), 90000))
        << m_output.toStdString();
    const QString address = printed(QStringLiteral("^  Dirección HTTPS:\\s+(\\S+)$"));
    const QString code = printed(QStringLiteral("^  Código de enlace: (\\d{6})$"));
    const QString authorityPath = printed(QStringLiteral("^  Autoridad:\\s+(\\S+)$"));
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(authorityPath);
    ASSERT_EQ(certificates.size(), 1) << m_output.toStdString();
    const QByteArray authority = contentsOf(path(QStringLiteral("master/tls/authority.crt")));
    const QByteArray authorityKey = contentsOf(path(QStringLiteral("master/tls/authority.key")));
    ASSERT_FALSE(authorityKey.isEmpty());
    const QByteArray configuration = contentsOf(path(QStringLiteral("config/vekaro/installation.ini")));
    ASSERT_FALSE(configuration.isEmpty());

    // A laptop links and sends its organisation.
    useTestInstallationConfig();
    QDir().mkpath(path(QStringLiteral("client")));
    LocalDatabase &client = LocalDatabase::openForTesting(path(QStringLiteral("client")));
    LocalSyncClient sync;
    sync.setTrustedCertificates(certificates);
    const SyncResult linked = run(sync.initialDownload(address, code));
    ASSERT_TRUE(linked.ok) << linked.message.toStdString();
    client.auth().getActiveUserById(QStringLiteral("local-super-admin"), true);
    CompanyInput company;
    company.name = QStringLiteral("ACME");
    company.nit = QStringLiteral("900123456");
    company.arl = QStringLiteral("SURA");
    company.address = QStringLiteral("CALLE 1");
    company.phone = QStringLiteral("3001234567");
    company.email = QStringLiteral("a@acme.co");
    const QString companyId = client.organization().createCompany(company);
    const SyncResult sent = run(sync.syncNow(20s));
    ASSERT_TRUE(sent.ok) << sent.message.toStdString();

    // The backup, taken while the master serves: owner-only throughout.
    QString said;
    const QString backup = path(QStringLiteral("backups/today"));
    ASSERT_EQ(runScript(env, {QStringLiteral("--backup"), backup}, &said), 0) << said.toStdString();
    EXPECT_TRUE(openToOthers(path(QStringLiteral("backups/today"))).isEmpty())
        << openToOthers(backup).join(u' ').toStdString();
    EXPECT_EQ(contentsOf(backup + QStringLiteral("/installation.ini")), configuration);
    EXPECT_EQ(contentsOf(backup + QStringLiteral("/tls/authority.crt")), authority);
    EXPECT_EQ(contentsOf(backup + QStringLiteral("/tls/authority.key")), authorityKey);
    // It says what it copied, and no archive when there is none.
    EXPECT_TRUE(said.contains(QStringLiteral("la autoridad de la oficina"))) << said.toStdString();
    EXPECT_EQ(said.contains(QStringLiteral("files/")),
              QFileInfo::exists(backup + QStringLiteral("/files")))
        << said.toStdString();
    EXPECT_FALSE(QFileInfo::exists(backup + QStringLiteral("/vekaro.db-wal")));
    {
        Connection copy;
        copy.open(backup + QStringLiteral("/vekaro.db"));
        EXPECT_EQ(copy.scalar(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {companyId})
                      .toString(),
                  QStringLiteral("ACME"));
    }
    // A second backup into the same folder is refused.
    EXPECT_NE(runScript(env, {QStringLiteral("--backup"), backup}, &said), 0);
    EXPECT_TRUE(said.contains(QStringLiteral("no está vacía"))) << said.toStdString();

    ::kill(pid_t(m_script.processId()), SIGINT);
    ASSERT_TRUE(m_script.waitForFinished(60000));

    // Restored on a new account (data folder and configuration).
    QProcessEnvironment restored = env;
    const QString data = path(QStringLiteral("restored"));
    restored.insert(QStringLiteral("VEKARO_DATA_DIR"), data);
    restored.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config2")));
    restored.insert(QStringLiteral("VEKARO_SERVICE_PORT"), QString::number(freeLocalPort()));
    ASSERT_EQ(runScript(restored, {QStringLiteral("--restore"), backup}, &said), 0)
        << said.toStdString();
    EXPECT_EQ(contentsOf(path(QStringLiteral("config2/vekaro/installation.ini"))), configuration);
    EXPECT_TRUE(openToOthers(data).isEmpty()) << openToOthers(data).join(u' ').toStdString();
    EXPECT_EQ(QFileInfo(path(QStringLiteral("config2/vekaro/installation.ini"))).permissions(),
              ownerOnly(false));
    EXPECT_NE(runScript(restored, {QStringLiteral("--restore"), backup}, &said), 0);
    EXPECT_TRUE(said.contains(QStringLiteral("Ya hay una base"))) << said.toStdString();

    // The restored master, on the same HTTPS port and given a name the first
    // did not have (a machine of another name): the same link code and
    // authority, a new server certificate from it, and the laptop, which
    // trusts the authority alone, syncs on without a step.
    m_output.clear();
    m_script.setProcessEnvironment(restored);
    m_script.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"),
                   {QStringLiteral("--name"), QStringLiteral("maestro-nuevo.oficina.lan")});
    ASSERT_TRUE(waitForOutput(QStringLiteral("Ctrl-C detiene el servidor."), 90000))
        << m_output.toStdString();
    EXPECT_FALSE(m_output.contains(QStringLiteral("Primer inicio")));
    EXPECT_FALSE(m_output.contains(QStringLiteral("Autoridad de la oficina nueva")));
    EXPECT_TRUE(m_output.contains(QStringLiteral("Certificado nuevo del servidor")));
    EXPECT_EQ(printed(QStringLiteral("^  Código de enlace: (\\d{6})$")), code);
    EXPECT_EQ(contentsOf(data + QStringLiteral("/tls/authority.crt")), authority);
    EXPECT_EQ(contentsOf(printed(QStringLiteral("^  Autoridad:\\s+(\\S+)$"))), authority);
    EXPECT_TRUE(QFileInfo(printed(QStringLiteral("^  Autoridad:\\s+(\\S+)$"))).permissions() &
                QFile::ReadOther);
    const QString branch = client.organization().createBranch(
        BranchInput{companyId, QStringLiteral("NORTE"), QStringLiteral("CALI")});
    const SyncResult again = run(sync.syncNow(20s));
    ASSERT_TRUE(again.ok) << again.message.toStdString();
    Connection store;
    store.open(data + QStringLiteral("/vekaro.db"));
    store.exec(QStringLiteral("PRAGMA busy_timeout = 5000;"));
    EXPECT_EQ(store.scalar(QStringLiteral("SELECT name FROM branches WHERE id = ?"), {branch}).toString(),
              QStringLiteral("NORTE"));
    store.close();
    ::kill(pid_t(m_script.processId()), SIGINT);
    ASSERT_TRUE(m_script.waitForFinished(60000));
    EXPECT_EQ(m_script.exitCode(), 0);
}

// Every file under `root` with its contents and time of change.
QMap<QString, QByteArray> filesUnder(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        files.insert(entry,
                     contentsOf(entry) + '@' +
                         QByteArray::number(QFileInfo(entry).lastModified().toMSecsSinceEpoch()));
    }
    return files;
}

// The office's authority is made once and outlives everything that replaces
// the server certificate: other names, a renewal before the end (a
// certificate lasting one day, as a clock past its end finds it), a clock put
// back right (a certificate whose time has not begun). The names
// given again in another order, or none (a reinstall whose options file is
// empty again), keep the certificate, and a name once in it stays in the next
// ones, so a laptop that uses it is never cut off. A client that trusts the
// authority alone connects after each. A master that had only its old
// self-signed certificate goes on serving it until that is removed, and a
// refused second start writes nothing.
TEST_F(ServeMasterTest, TheOfficeAuthorityOutlivesNewNamesRenewalsAndTheOldCertificate)
{
    if (TlsFront::nginxProgram().isEmpty())
        GTEST_SKIP() << "nginx no está instalado (scripts/setup lo instala).";
    ASSERT_TRUE(m_root.isValid());
    prepareConfiguration();
    const QString data = path(QStringLiteral("master"));
    const QString tls = data + QStringLiteral("/tls/");
    const QProcessEnvironment env = scriptEnvironment(data);
    const quint16 httpsPort = quint16(env.value(QStringLiteral("VEKARO_HTTPS_PORT")).toUInt());
    const auto serve = [&](const QStringList &arguments, const QString &days) {
        QProcessEnvironment startEnv = env;
        if (!days.isEmpty())
            startEnv.insert(QStringLiteral("VEKARO_TLS_DAYS"), days);
        m_output.clear();
        m_script.setProcessEnvironment(startEnv);
        m_script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_script.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"), arguments);
        return waitForOutput(QStringLiteral("Ctrl-C detiene el servidor."), 90000);
    };
    const auto stop = [&] {
        ::kill(pid_t(m_script.processId()), SIGINT);
        return m_script.waitForFinished(60000) && m_script.exitCode() == 0;
    };

    // The old self-signed certificate of a master set up before it kept an
    // authority, in its data folder.
    QDir().mkpath(tls);
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("400"), QStringLiteral("-subj"), QStringLiteral("/CN=antiguo"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), tls + QStringLiteral("vekaro-master-antiguo.key"),
                   QStringLiteral("-out"), tls + QStringLiteral("vekaro-master-antiguo.crt")});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    const QList<QSslCertificate> old =
        QSslCertificate::fromPath(tls + QStringLiteral("vekaro-master-antiguo.crt"));
    ASSERT_EQ(old.size(), 1);

    ASSERT_TRUE(serve({}, {})) << m_output.toStdString();
    EXPECT_EQ(printed(QStringLiteral("^  Certificado:\\s+(\\S+)$")),
              tls + QStringLiteral("vekaro-master-antiguo.crt"));
    EXPECT_TRUE(httpsGet(httpsPort, QStringLiteral("/pilot-sync/health"), old.first())
                    .startsWith("HTTP/1.1 200"));
    // The authority is made meanwhile, so that the laptops can trust it first.
    const QByteArray authority = contentsOf(tls + QStringLiteral("authority.crt"));
    ASSERT_FALSE(authority.isEmpty()) << m_output.toStdString();
    EXPECT_EQ(contentsOf(printed(QStringLiteral("^  Autoridad:\\s+(\\S+)$"))), authority);
    EXPECT_TRUE(m_output.contains(QStringLiteral("rm %1vekaro-master-*").arg(tls)))
        << m_output.toStdString();
    const QSslCertificate trusted(authority);

    // A second start with other names, refused: not one file changed.
    const QMap<QString, QByteArray> before = filesUnder(tls);
    QProcessEnvironment secondEnv = env;
    secondEnv.insert(QStringLiteral("VEKARO_HTTPS_PORT"), QString::number(freeLocalPort()));
    secondEnv.insert(QStringLiteral("VEKARO_SERVICE_PORT"), QString::number(freeLocalPort()));
    QString said;
    EXPECT_NE(
        runScript(secondEnv, {QStringLiteral("--name"), QStringLiteral("otro.oficina.lan")}, &said),
        0);
    EXPECT_TRUE(said.contains(QStringLiteral("Otro programa ya usa la carpeta de datos")))
        << said.toStdString();
    EXPECT_TRUE(filesUnder(tls) == before) << "a refused start wrote in tls/";
    ASSERT_TRUE(stop());

    // The administrator moves on: the old certificate removed, as the master
    // said. Then each start below issues a new server certificate from the
    // same authority, with the same key.
    for (const QString &suffix : {QStringLiteral(".crt"), QStringLiteral(".key")})
        ASSERT_TRUE(QFile::remove(tls + QStringLiteral("vekaro-master-antiguo") + suffix));
    struct Start
    {
        const char *what;
        QStringList arguments;
        QString days;
        bool issues;        // a new server certificate, else the one served before
        QStringList carries; // names the served certificate carries
    };
    const QStringList names{QStringLiteral("--name"), QStringLiteral("maestro.oficina.lan"),
                            QStringLiteral("--name"), QStringLiteral("10.0.0.5")};
    const QStringList reordered{QStringLiteral("--name"), QStringLiteral("10.0.0.5"),
                                QStringLiteral("--name"), QStringLiteral("maestro.oficina.lan")};
    const QStringList other{QStringLiteral("--name"), QStringLiteral("nuevo.oficina.lan")};
    QByteArray previous = contentsOf(tls + QStringLiteral("server.crt"));
    QByteArray key;
    const QString office = QStringLiteral("maestro.oficina.lan");
    const QString renamed = QStringLiteral("nuevo.oficina.lan");
    for (const Start &start :
         {Start{"moved on", names, {}, true, {office}},
          Start{"another order", reordered, {}, false, {office}},
          Start{"no names, as after a reinstall", {}, {}, false, {office}},
          Start{"other names", other, QStringLiteral("1"), true, {renamed, office}},
          Start{"renewal", other, QStringLiteral("1"), true, {renamed, office}}}) {
        SCOPED_TRACE(start.what);
        ASSERT_TRUE(serve(start.arguments, start.days)) << m_output.toStdString();
        EXPECT_EQ(m_output.contains(QStringLiteral("Certificado nuevo del servidor")), start.issues)
            << m_output.toStdString();
        EXPECT_FALSE(m_output.contains(QStringLiteral("Autoridad de la oficina nueva")));
        EXPECT_EQ(contentsOf(tls + QStringLiteral("authority.crt")), authority);
        const QByteArray served = contentsOf(tls + QStringLiteral("server.crt"));
        EXPECT_EQ(served != previous, start.issues);
        previous = served;
        if (!key.isEmpty())
            EXPECT_EQ(contentsOf(tls + QStringLiteral("server.key")), key);
        key = contentsOf(tls + QStringLiteral("server.key"));
        const QSslCertificate certificate(served);
        for (const QString &name : start.carries)
            EXPECT_TRUE(
                certificate.subjectAlternativeNames().values(QSsl::DnsEntry).contains(name))
                << name.toStdString();
        // The names kept from earlier starts are told, with how to drop them.
        EXPECT_EQ(m_output.contains(QStringLiteral("de inicios anteriores")),
                  !start.arguments.contains(office))
            << m_output.toStdString();
        EXPECT_TRUE(httpsGet(httpsPort, QStringLiteral("/pilot-sync/health"), trusted)
                        .startsWith("HTTP/1.1 200"))
            << "a client that trusts the authority alone connects";
        ASSERT_TRUE(stop());
    }

    // A certificate of the authority whose time has not begun, as a clock
    // that was ahead and was put right finds it: the next start issues one
    // that has.
    const QString issued = path(QStringLiteral("issued"));
    QDir().mkpath(issued);
    QFile index(issued + QStringLiteral("/index.txt"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.close();
    QFile config(issued + QStringLiteral("/ca.cnf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[ca]\ndefault_ca = office\n[office]\ndatabase = index.txt\n"
                 "new_certs_dir = .\nserial = serial\ndefault_md = sha256\npolicy = any\n"
                 "[any]\ncommonName = supplied\n");
    config.close();
    const auto runOpenssl = [&](const QStringList &arguments) {
        QProcess tool;
        tool.setWorkingDirectory(issued);
        tool.start(QStringLiteral("openssl"), arguments);
        return tool.waitForFinished(60000) && tool.exitCode() == 0;
    };
    ASSERT_TRUE(runOpenssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"),
                            tls + QStringLiteral("server.key"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=adelantado"), QStringLiteral("-out"),
                            QStringLiteral("server.csr")}));
    ASSERT_TRUE(runOpenssl(
        {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"),
         QStringLiteral("ca.cnf"), QStringLiteral("-create_serial"), QStringLiteral("-cert"),
         tls + QStringLiteral("authority.crt"), QStringLiteral("-keyfile"),
         tls + QStringLiteral("authority.key"), QStringLiteral("-in"), QStringLiteral("server.csr"),
         QStringLiteral("-startdate"), QStringLiteral("20991201000000Z"), QStringLiteral("-enddate"),
         QStringLiteral("21001201000000Z"), QStringLiteral("-notext"), QStringLiteral("-out"),
         tls + QStringLiteral("server.crt")}));
    ASSERT_GT(QSslCertificate(contentsOf(tls + QStringLiteral("server.crt"))).effectiveDate(),
              QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(serve(other, {})) << m_output.toStdString();
    EXPECT_TRUE(m_output.contains(QStringLiteral("Certificado nuevo del servidor")))
        << m_output.toStdString();
    EXPECT_LE(QSslCertificate(contentsOf(tls + QStringLiteral("server.crt"))).effectiveDate(),
              QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(httpsGet(httpsPort, QStringLiteral("/pilot-sync/health"), trusted)
                    .startsWith("HTTP/1.1 200"));
    ASSERT_TRUE(stop());
}

// What an administrator reads about the office authority: the current one
// under a fixed name beside its own, older ones moved aside; a new authority
// on a master that had data is said in one line naming the file every laptop
// must trust; a start after the certificate was removed names the names it
// left out.
TEST_F(ServeMasterTest, TheCurrentAuthorityHasAFixedNameAndANewOneOrDroppedNamesAreSaid)
{
    if (TlsFront::nginxProgram().isEmpty())
        GTEST_SKIP() << "nginx no está instalado (scripts/setup lo instala).";
    ASSERT_TRUE(m_root.isValid());
    prepareConfiguration();
    const QString tls = path(QStringLiteral("master/tls/"));
    const QProcessEnvironment env = scriptEnvironment(path(QStringLiteral("master")));
    const auto serve = [&](const QStringList &arguments) {
        m_output.clear();
        m_script.setProcessEnvironment(env);
        m_script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_script.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"), arguments);
        return waitForOutput(QStringLiteral("Ctrl-C detiene el servidor."), 90000);
    };
    const auto stop = [&] {
        ::kill(pid_t(m_script.processId()), SIGINT);
        return m_script.waitForFinished(60000) && m_script.exitCode() == 0;
    };
    const QString current = tls + QStringLiteral("vekaro-oficina-actual.crt");
    const auto lines = [&](const QString &start) {
        return int(m_output.split(QLatin1Char('\n')).filter(QRegularExpression(
                                                             QStringLiteral("^") + start))
                       .size());
    };

    ASSERT_TRUE(serve({QStringLiteral("--name"), QStringLiteral("uno.oficina.lan"),
                       QStringLiteral("--name"), QStringLiteral("dos.oficina.lan")}))
        << m_output.toStdString();
    const QString first = printed(QStringLiteral("^  Autoridad:\\s+(\\S+)$"));
    ASSERT_TRUE(first.startsWith(tls)) << m_output.toStdString();
    EXPECT_EQ(contentsOf(first), contentsOf(tls + QStringLiteral("authority.crt")));
    EXPECT_EQ(contentsOf(current), contentsOf(first));
    EXPECT_TRUE(QFileInfo(current).permissions() & QFile::ReadOther);
    EXPECT_TRUE(m_output.contains(QStringLiteral("(la misma: %1)").arg(current)));
    // A first start has no laptop yet: the authority is new, and how to
    // trust it follows.
    EXPECT_EQ(lines(QStringLiteral("Autoridad de la oficina nueva: ") + first), 1)
        << m_output.toStdString();
    EXPECT_FALSE(m_output.contains(QStringLiteral("Nombres quitados")));
    ASSERT_TRUE(stop());

    // The certificate removed to leave a name out: the next start says which.
    ASSERT_TRUE(QFile::remove(tls + QStringLiteral("server.crt")));
    ASSERT_TRUE(serve({QStringLiteral("--name"), QStringLiteral("uno.oficina.lan")}))
        << m_output.toStdString();
    EXPECT_EQ(lines(QStringLiteral("Nombres quitados del certificado: DNS:dos\\.oficina\\.lan ")),
              1)
        << m_output.toStdString();
    EXPECT_FALSE(m_output.contains(QStringLiteral("Autoridad de la oficina nueva")));
    EXPECT_FALSE(QSslCertificate(contentsOf(tls + QStringLiteral("server.crt")))
                     .subjectAlternativeNames()
                     .values(QSsl::DnsEntry)
                     .contains(QStringLiteral("dos.oficina.lan")));
    ASSERT_TRUE(stop());

    // The authority lost and not restored on a master that has data: a new
    // one, said plainly; the old file moves to anteriores/.
    ASSERT_TRUE(QFile::remove(tls + QStringLiteral("authority.crt")));
    ASSERT_TRUE(QFile::remove(tls + QStringLiteral("authority.key")));
    ASSERT_TRUE(serve({QStringLiteral("--name"), QStringLiteral("uno.oficina.lan")}))
        << m_output.toStdString();
    const QString second = printed(QStringLiteral("^  Autoridad:\\s+(\\S+)$"));
    ASSERT_NE(second, first);
    EXPECT_EQ(lines(QStringLiteral("Autoridad de la oficina nueva \\(no había una en %1\\): cada "
                                   "portátil debe confiar en el archivo nuevo %2 antes de volver "
                                   "a sincronizar\\.$")
                        .arg(QRegularExpression::escape(path(QStringLiteral("master/tls"))),
                             QRegularExpression::escape(second))),
              1)
        << m_output.toStdString();
    EXPECT_EQ(contentsOf(current), contentsOf(tls + QStringLiteral("authority.crt")));
    EXPECT_EQ(contentsOf(second), contentsOf(current));
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(tls + QStringLiteral("anteriores/") +
                                  QFileInfo(first).fileName()));
    QStringList offered = QDir(tls).entryList({QStringLiteral("vekaro-oficina-*.crt")}, QDir::Files);
    QStringList expected{QFileInfo(current).fileName(), QFileInfo(second).fileName()};
    offered.sort();
    expected.sort();
    EXPECT_EQ(offered, expected);
    ASSERT_TRUE(stop());
}

// The certificate the front serves now, read through a TLS handshake
// (verification off: what is served, not whether it is trusted).
QSslCertificate servedCertificate(quint16 port)
{
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForEncrypted(10000))
        return QSslCertificate();
    return socket.peerCertificate();
}

// A master left running into its certificate's last 30 days renews it: the
// check that runs while it serves (every second here, a day by default)
// issues a new certificate from the same authority and nginx takes it with a
// reload, not a restart; a laptop that trusts the authority exchanges before
// and after without a step. From 60 days before the end, a check that cannot
// renew (the authority's key gone) says so in the journal. The master's clock
// cannot be moved from here: the served file is swapped for one of the same
// authority that ends sooner, which is what a clock gone that far finds.
TEST_F(ServeMasterTest, RenewsItsCertificateWhileItRunsAndWarnsWhenItCannot)
{
    if (TlsFront::nginxProgram().isEmpty())
        GTEST_SKIP() << "nginx no está instalado (scripts/setup lo instala).";
    ASSERT_TRUE(m_root.isValid());
    prepareConfiguration();
    const QString tls = path(QStringLiteral("master/tls/"));
    QProcessEnvironment env = scriptEnvironment(path(QStringLiteral("master")));
    env.insert(QStringLiteral("VEKARO_TLS_CHECK_SECONDS"), QStringLiteral("1"));
    const quint16 httpsPort = quint16(env.value(QStringLiteral("VEKARO_HTTPS_PORT")).toUInt());
    m_script.setProcessEnvironment(env);
    // The warnings go to standard error: read with the rest.
    m_script.setProcessChannelMode(QProcess::MergedChannels);
    m_script.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"), {});
    ASSERT_TRUE(waitForOutput(QStringLiteral("Ctrl-C detiene el servidor."), 90000))
        << m_output.toStdString();
    const QString address = printed(QStringLiteral("^  Dirección HTTPS:\\s+(\\S+)$"));
    const QString code = printed(QStringLiteral("^  Código de enlace: (\\d{6})$"));
    const QSslCertificate authority(contentsOf(tls + QStringLiteral("authority.crt")));
    ASSERT_FALSE(authority.isNull()) << m_output.toStdString();
    const QStringList runs = QDir(path(QStringLiteral("tmp")))
                                 .entryList({QStringLiteral("vekaro-master.*")}, QDir::Dirs);
    ASSERT_EQ(runs.size(), 1);
    const QByteArray nginxPid =
        contentsOf(path(QStringLiteral("tmp/%1/nginx.pid").arg(runs.first()))).trimmed();
    ASSERT_FALSE(nginxPid.isEmpty());

    useTestInstallationConfig();
    QDir().mkpath(path(QStringLiteral("client")));
    LocalDatabase::openForTesting(path(QStringLiteral("client")));
    LocalSyncClient laptop;
    laptop.setTrustedCertificates({authority});
    const SyncResult linked = run(laptop.initialDownload(address, code));
    ASSERT_TRUE(linked.ok) << linked.message.toStdString();

    // The served file replaced (atomically, as the script writes it) by one
    // of the same authority and key that ends in `days`.
    const auto serveEndingIn = [&](int days) {
        QProcess openssl;
        openssl.setWorkingDirectory(m_root.path());
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"),
                       tls + QStringLiteral("server.key"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=pronto"), QStringLiteral("-out"),
                       QStringLiteral("pronto.csr")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return false;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                       QStringLiteral("pronto.csr"), QStringLiteral("-CA"),
                       tls + QStringLiteral("authority.crt"), QStringLiteral("-CAkey"),
                       path(QStringLiteral("authority.key")), QStringLiteral("-set_serial"),
                       QString::number(days), QStringLiteral("-days"), QString::number(days),
                       QStringLiteral("-out"), QStringLiteral("pronto.crt")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return false;
        return ::rename(path(QStringLiteral("pronto.crt")).toLocal8Bit().constData(),
                        (tls + QStringLiteral("server.crt")).toLocal8Bit().constData()) == 0;
    };
    const QSslCertificate first = servedCertificate(httpsPort);
    ASSERT_FALSE(first.isNull());

    // 45 days left, the authority's key gone: a warning at each check, and
    // the front goes on with what it serves.
    ASSERT_TRUE(QFile::copy(tls + QStringLiteral("authority.key"),
                            path(QStringLiteral("authority.key"))));
    ASSERT_TRUE(serveEndingIn(45));
    ASSERT_TRUE(QFile::remove(tls + QStringLiteral("authority.key")));
    ASSERT_TRUE(waitForOutput(QStringLiteral("no se puede renovar: falta la clave de la "
                                             "autoridad de la oficina (%1)")
                                  .arg(tls + QStringLiteral("authority.key")),
                              30000))
        << m_output.toStdString();
    EXPECT_TRUE(m_output.contains(
        QStringLiteral("AVISO: el certificado del servidor vence el %1")
            .arg(QDateTime::currentDateTimeUtc().addDays(45).date().toString(Qt::ISODate))))
        << m_output.toStdString();
    EXPECT_FALSE(m_output.contains(QStringLiteral("renovado")));
    EXPECT_EQ(servedCertificate(httpsPort), first);

    // The key back and 10 days left: the next check renews and the front
    // serves the new certificate, the same nginx, the laptop on as before.
    ASSERT_TRUE(QFile::copy(path(QStringLiteral("authority.key")),
                            tls + QStringLiteral("authority.key")));
    ASSERT_TRUE(serveEndingIn(10));
    ASSERT_TRUE(waitForOutput(QStringLiteral("Certificado del servidor renovado por la autoridad "
                                             "de la oficina hasta el %1")
                                  .arg(QDateTime::currentDateTimeUtc()
                                           .addDays(825)
                                           .date()
                                           .toString(Qt::ISODate)),
                              30000))
        << m_output.toStdString();
    const QSslCertificate renewed(contentsOf(tls + QStringLiteral("server.crt")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return servedCertificate(httpsPort) == renewed; }, 10000));
    EXPECT_NE(renewed, first);
    EXPECT_EQ(renewed.issuerDisplayName(), authority.subjectDisplayName());
    EXPECT_GT(renewed.expiryDate(), QDateTime::currentDateTimeUtc().addDays(800));
    EXPECT_EQ(m_script.state(), QProcess::Running);
    EXPECT_EQ(contentsOf(path(QStringLiteral("tmp/%1/nginx.pid").arg(runs.first()))).trimmed(),
              nginxPid)
        << "the front was reloaded, not started again";
    const SyncResult after = run(laptop.syncNow(20s));
    EXPECT_TRUE(after.ok) << after.message.toStdString();

    ::kill(pid_t(m_script.processId()), SIGINT);
    ASSERT_TRUE(m_script.waitForFinished(60000));
    EXPECT_EQ(m_script.exitCode(), 0);
}

// A virtual screen (Xvfb) for the tests that show windows; nothing when Xvfb
// is not installed.
class VirtualScreen
{
public:
    ~VirtualScreen()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(10000);
        }
    }

    bool start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return false;
        // Xvfb picks a free display and writes its number on the given file
        // descriptor (its standard output) once it accepts clients.
        m_process.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                               QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1600x900x24")});
        const QDeadlineTimer deadline(20000);
        while (!m_display.contains('\n') && !deadline.hasExpired() &&
               m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            m_display += m_process.readAllStandardOutput();
        }
        return m_display.contains('\n');
    }

    QString display() const { return QStringLiteral(":") + QString::fromLatin1(m_display.trimmed()); }

private:
    QProcess m_process;
    QByteArray m_display;
};

TEST_F(ServeMasterTest, ShowsTheMastersWindowBesideItsServiceAndRefusesASecondStartAtOnce)
{
    if (TlsFront::nginxProgram().isEmpty())
        GTEST_SKIP() << "nginx no está instalado (scripts/setup lo instala).";
    VirtualScreen screen;
    if (!screen.start())
        GTEST_SKIP() << "Xvfb no está instalado (scripts/setup lo instala).";
    ASSERT_TRUE(m_root.isValid());
    prepareConfiguration();
    const QString data = path(QStringLiteral("master"));
    QProcessEnvironment env = scriptEnvironment(data);
    env.insert(QStringLiteral("DISPLAY"), screen.display());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_script.setProcessEnvironment(env);
    m_script.setProcessChannelMode(QProcess::MergedChannels);
    m_script.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"), {});
    ASSERT_TRUE(waitForOutput(QStringLiteral("Ctrl-C detiene el servidor."), 90000))
        << m_output.toStdString();
    // The window is on the screen, and the service answers through the front.
    ASSERT_TRUE(waitForOutput(QStringLiteral("Ventana del programa abierta."), 30000))
        << m_output.toStdString();
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromPath(printed(QStringLiteral("^  Autoridad:\\s+(\\S+)$")));
    ASSERT_EQ(certificates.size(), 1);
    const QByteArray health =
        httpsGet(quint16(env.value(QStringLiteral("VEKARO_HTTPS_PORT")).toUInt()),
                 QStringLiteral("/pilot-sync/health"), certificates.first());
    EXPECT_TRUE(health.startsWith("HTTP/1.1 200")) << health.left(200).toStdString();
    const QList<qint64> master = programsOn(data);
    ASSERT_EQ(master.size(), 1);

    // A second serve-master on the folder ends at once, saying why; the
    // program it started shows the same words on the screen.
    QProcess second;
    QProcessEnvironment secondEnv = env;
    secondEnv.insert(QStringLiteral("VEKARO_HTTPS_PORT"), QString::number(freeLocalPort()));
    secondEnv.insert(QStringLiteral("VEKARO_SERVICE_PORT"), QString::number(freeLocalPort()));
    second.setProcessEnvironment(secondEnv);
    second.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    second.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"), {});
    ASSERT_TRUE(second.waitForFinished(30000));
    const QString said = QString::fromUtf8(second.readAll());
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(said.contains(QStringLiteral("VEKARO YA ESTÁ ABIERTO EN ESTE EQUIPO."))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Otro programa ya usa la carpeta de datos"))) << said.toStdString();

    // That program waits for its message to be closed, and ends on TERM
    // without touching the store.
    QList<qint64> shown;
    const QDeadlineTimer found(10000);
    while (shown.isEmpty() && !found.hasExpired()) {
        shown = programsOn(data);
        shown.removeAll(master.first());
        QThread::msleep(20);
    }
    ASSERT_EQ(shown.size(), 1);
    ::kill(pid_t(shown.first()), SIGTERM);
    EXPECT_TRUE(waitUntilGone(shown.first(), 15000));

    // Ctrl-C ends the master, window and all.
    ::kill(pid_t(m_script.processId()), SIGINT);
    ASSERT_TRUE(m_script.waitForFinished(60000));
    EXPECT_EQ(m_script.exitCode(), 0);
    EXPECT_TRUE(waitUntilGone(master.first(), 5000));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("master/vekaro.db-wal"))));
}

TEST_F(ServeMasterTest, InstallsAUnitThatRunsTheMasterAtBootOnceItWasSetUp)
{
    ASSERT_TRUE(m_root.isValid());
    const QString data = path(QStringLiteral("master"));
    QProcessEnvironment env = scriptEnvironment(data);
    env.insert(QStringLiteral("VEKARO_SYSTEMD_DIR"), path(QStringLiteral("units")));
    const QString unitPath = path(QStringLiteral("units/vekaro-master.service"));
    const QStringList arguments{QStringLiteral("--install-service"), QStringLiteral("--name"),
                                QStringLiteral("master.example.lan"), QStringLiteral("--name"),
                                QStringLiteral("10.0.0.5")};
    auto install = [&](QString *said) {
        QProcess script;
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"), arguments);
        if (!script.waitForFinished(30000))
            return -1;
        *said = QString::fromUtf8(script.readAll());
        return script.exitCode();
    };

    // Run by root, the unit runs as the user who called sudo, never as root.
    QString said;
    if (::geteuid() == 0) {
        env.remove(QStringLiteral("SUDO_USER"));
        EXPECT_NE(install(&said), 0);
        EXPECT_TRUE(said.contains(QStringLiteral("El servidor maestro no corre como root")))
            << said.toStdString();
        EXPECT_FALSE(QFileInfo::exists(unitPath));
        env.insert(QStringLiteral("SUDO_USER"), QStringLiteral("nobody"));
    }

    // Before the first start by hand (which shows the password) it refuses.
    EXPECT_NE(install(&said), 0);
    EXPECT_TRUE(said.contains(QStringLiteral("Inicia primero el servidor maestro una vez a mano")))
        << said.toStdString();
    EXPECT_FALSE(QFileInfo::exists(unitPath));
    EXPECT_FALSE(QFileInfo::exists(data));

    prepareConfiguration();
    QDir().mkpath(data);
    QFile store(data + QStringLiteral("/vekaro.db"));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.close();
    ASSERT_EQ(install(&said), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("systemctl"))) << said.toStdString();
    QFile unit(unitPath);
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(unit.readAll());
    EXPECT_TRUE(text.contains(
        QStringLiteral("ExecStart=\"%1\" --data \"%2\" --https-port %3 --service-port %4 --listen "
                       "\"127.0.0.1\" --name \"master.example.lan\" --name \"10.0.0.5\"\n")
            .arg(QFileInfo(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master")).absoluteFilePath(),
                 data, env.value(QStringLiteral("VEKARO_HTTPS_PORT")),
                 env.value(QStringLiteral("VEKARO_SERVICE_PORT")))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Environment=\"VEKARO_PROGRAM=%1\"\n")
                                  .arg(QFileInfo(QStringLiteral(VEKARO_PROGRAM)).absoluteFilePath())))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("KillMode=mixed\n")));
    if (::geteuid() == 0)
        EXPECT_TRUE(text.contains(QStringLiteral("User=nobody\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("User=root")));
    EXPECT_TRUE(text.contains(QStringLiteral("WantedBy=")));
}

// The program alone, as the script or a service manager starts it.
class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        QDir().mkpath(path(QStringLiteral("config/vekaro")));
        QFile::copy(fixturePath(QStringLiteral("installation.ini")),
                    path(QStringLiteral("config/vekaro/installation.ini")));
    }

    QString path(const QString &name) const { return QDir(m_root.path()).filePath(name); }

    QProcessEnvironment environment(const QString &data, quint16 port) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VEKARO_INSTALLATION_CONFIG"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("VEKARO_DATA_DIR"), data);
        env.insert(QStringLiteral("VEKARO_NODE_MODE"), QStringLiteral("SERVER"));
        env.insert(QStringLiteral("VEKARO_SERVER_ADDRESS"), QStringLiteral("127.0.0.1"));
        env.insert(QStringLiteral("VEKARO_SERVER_PORT"), QString::number(port));
        return env;
    }

    // Starts the program and reads its output until `line` or its end.
    static bool startUntil(QProcess &program, const QProcessEnvironment &env, const QString &line,
                           QString *output)
    {
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(VEKARO_PROGRAM), {});
        const QDeadlineTimer deadline(60000);
        while (!output->contains(line)) {
            if (deadline.hasExpired() || program.state() == QProcess::NotRunning)
                break;
            program.waitForReadyRead(100);
            *output += QString::fromUtf8(program.readAll());
        }
        *output += QString::fromUtf8(program.readAll());
        return output->contains(line);
    }

    QTemporaryDir m_root;
};

TEST_F(ProgramTest, MakesItsFilesOwnerOnlyRefusesASecondStartAndStopsCleanlyOnEachSignal)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const QString data = path(QStringLiteral("data-%1").arg(signal));
        const quint16 port = freeLocalPort();
        const QProcessEnvironment env = environment(data, port);
        QProcess master;
        QString output;
        ASSERT_TRUE(startUntil(master, env, QStringLiteral("Código de enlace: "), &output))
            << output.toStdString();
        EXPECT_EQ(QFileInfo(data).permissions(), ownerOnly(true));
        EXPECT_EQ(QFileInfo(data + QStringLiteral("/vekaro.db")).permissions(), ownerOnly(false));
        for (const QFileInfo &entry :
             QDir(data).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
            EXPECT_EQ(entry.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                             QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
                      QFile::Permissions())
                << entry.fileName().toStdString();

        // A second start on the folder ends at once with its message and a
        // failure status; the first goes on serving.
        QProcess second;
        QString said;
        EXPECT_FALSE(startUntil(second, environment(data, freeLocalPort()),
                                QStringLiteral("Código de enlace: "), &said));
        ASSERT_TRUE(second.state() == QProcess::NotRunning || second.waitForFinished(20000));
        EXPECT_NE(second.exitCode(), 0);
        EXPECT_TRUE(said.contains(QStringLiteral("VEKARO YA ESTÁ ABIERTO EN ESTE EQUIPO.")))
            << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("No se pudo crear la vista principal.")));
        // Not a dead end: it says the master holds the folder and the ways on.
        EXPECT_TRUE(said.contains(QStringLiteral("El servidor maestro de Vekaro corre en este "
                                                 "equipo sobre esta carpeta de datos")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("Como un portátil más")));
        // On a terminal: what a person types there, the package's system unit,
        // no window's button and no user unit.
        EXPECT_TRUE(said.contains(QStringLiteral("como root: systemctl stop vekaro-master")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("VEKARO_DATA_DIR=~/vekaro-cliente vekaro")));
        EXPECT_FALSE(said.contains(QStringLiteral("ABRIR COMO CLIENTE")));
        EXPECT_FALSE(said.contains(QStringLiteral("--user")));
        EXPECT_EQ(master.state(), QProcess::Running);
        // A master without a screen has nobody signing in: its journal says
        // nothing of a keychain.
        output += QString::fromUtf8(master.readAll());
        EXPECT_FALSE(output.contains(QStringLiteral("llavero"))) << output.toStdString();

        // A master on another folder cannot take the port, and says why.
        if (signal == SIGTERM) {
            QProcess other;
            QString otherSaid;
            EXPECT_TRUE(startUntil(other, environment(path(QStringLiteral("other")), port),
                                   QStringLiteral("El servicio de sincronización no arrancó: "),
                                   &otherSaid))
                << otherSaid.toStdString();
            EXPECT_TRUE(otherSaid.contains(QString::number(port))) << otherSaid.toStdString();
            ::kill(pid_t(other.processId()), SIGTERM);
            EXPECT_TRUE(other.waitForFinished(30000));
        }

        ::kill(pid_t(master.processId()), signal);
        ASSERT_TRUE(master.waitForFinished(30000));
        EXPECT_EQ(master.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(master.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/vekaro.db-wal")));
        EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/vekaro.db-shm")));
        EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/vekaro.lock")));
        Connection store;
        store.open(data + QStringLiteral("/vekaro.db"));
        EXPECT_EQ(store.scalar(QStringLiteral("SELECT message || ' ' || status FROM sync_history "
                                              "WHERE direction = 'SERVER' ORDER BY rowid DESC LIMIT 1"))
                      .toString(),
                  QStringLiteral("SERVIDOR LOCAL DETENIDO. STOPPED"));
        store.close();
    }
}

} // namespace

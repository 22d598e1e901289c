// scripts/serve-master as a person runs it: the real program, headless, as the
// master of a fresh data folder behind the script's nginx on free local ports.
// A client links through the HTTPS address and link code the script prints,
// trusting the certificate it made, exchanges a snapshot and a chat message,
// and Ctrl-C (SIGINT to the script) ends the script and everything it started.

#include "data/auth_store.h"
#include "data/chat_store.h"
#include "data/local_database.h"
#include "data/organization_store.h"
#include "data/worker_store.h"
#include "services/sync/local_sync_client.h"
#include "support/test_store.h"
#include "support/tls_front.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <cerrno>
#include <csignal>

using namespace std::chrono_literals;

namespace {

// Runs a task to its end from ordinary code while the event loop keeps turning. The result goes
// through a local variable, so T needs a default value. The coroutine's captures live in the
// lambda object, which is why body is a named variable that outlasts the wait.
template <typename T> T run(QCoro::Task<T> task)
{
    T value{};
    auto body = [&]() -> QCoro::Task<void> { value = co_await task; };
    QCoro::waitFor(body());
    return value;
}

// Every process below `pid`, read from /proc.
QList<qint64> descendants(qint64 pid)
{
    QList<qint64> found;
    // A queue of processes whose children are still to be found. Each child found is queued in
    // turn, so grandchildren such as a server's own workers are reached too. /proc is read afresh
    // for each parent, and pid itself is not in the result.
    QList<qint64> parents{pid};
    while (!parents.isEmpty()) {
        const qint64 parent = parents.takeFirst();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint64 child = entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            // A process can end between the listing and this open, so a missing file is passed
            // over.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            // The name in brackets may itself hold spaces or brackets, so the split starts after
            // the last one. From "812 (a b) S 700 ..." this leaves "S 700 ...", where field 0 is
            // the state and field 1 the parent, 700.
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
    // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH counts as
    // gone, since a refusal for lack of permission means the process is still there. An ended
    // process that its parent has not yet collected also still exists.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

class ServeMasterTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        LocalDatabase::resetForTesting();
        // Reached with the script running only when a check failed before Ctrl-C. SIGTERM and the
        // wait of up to 15 s let the script end by itself before QProcess is destroyed.
        if (m_script.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_script.processId()), SIGTERM);
            m_script.waitForFinished(15000);
        }
    }

    QString path(const QString &name) const { return QDir(m_root.path()).filePath(name); }

    // Reads the script's output until `line` has been printed.
    bool waitForOutput(const QString &line, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        // Searches all the output so far, so a line that arrives in two pieces is still found. The
        // text stays in m_output, where printed() looks for its values later.
        while (!m_output.contains(line)) {
            if (deadline.hasExpired() || m_script.state() == QProcess::NotRunning)
                return false;
            // Short waits let the loop notice the deadline, or a script that has ended, within
            // about 100 ms.
            m_script.waitForReadyRead(100);
            m_output += QString::fromUtf8(m_script.readAllStandardOutput());
        }
        return true;
    }

    QString printed(const QString &pattern) const
    {
        // The multiline option lets ^ and $ match at each printed line. Without a match the
        // captured text is empty, so a line that was never printed shows up as an empty string.
        return QRegularExpression(pattern, QRegularExpression::MultilineOption)
            .match(m_output)
            .captured(1);
    }

    QVariant onMaster(const QString &query, const QVariantList &args = {})
    {
        // Reads the running master's database file directly through a connection of its own. The
        // master may be writing at that moment, so the query waits up to 5 s for the lock.
        Connection master;
        master.open(path(QStringLiteral("master/vekaro.db")));
        master.exec(QStringLiteral("PRAGMA busy_timeout = 5000;"));
        return master.scalar(query, args);
    }

    // Declared before the process, so it is destroyed after it and the folder outlasts the script
    // that works in it.
    QTemporaryDir m_root;
    QProcess m_script;
    QString m_output;
};

TEST_F(ServeMasterTest, ServesAFreshInstallationBehindTlsAndStopsOnCtrlC)
{
    if (TlsFront::nginxProgram().isEmpty())
        GTEST_SKIP() << "nginx no está instalado (scripts/setup lo instala).";
    ASSERT_TRUE(m_root.isValid());
    QDir().mkpath(path(QStringLiteral("tmp")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings of the person running the tests must not reach the script. With these removed and
    // the folders below moved under m_root, the start is that of a new installation.
    env.remove(QStringLiteral("VEKARO_INSTALLATION_CONFIG"));
    env.remove(QStringLiteral("VEKARO_NODE_MODE"));
    env.insert(QStringLiteral("VEKARO_PROGRAM"), QStringLiteral(VEKARO_PROGRAM));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    // Gives the script a temporary folder of its own, so the last check can tell whether the run
    // folder was removed.
    env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    env.insert(QStringLiteral("VEKARO_DATA_DIR"), path(QStringLiteral("master")));
    env.insert(QStringLiteral("VEKARO_LISTEN"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("VEKARO_HTTPS_PORT"), QString::number(freeLocalPort()));
    env.insert(QStringLiteral("VEKARO_SERVICE_PORT"), QString::number(freeLocalPort()));
    m_script.setProcessEnvironment(env);
    // Only standard output is gathered in m_output. Errors go straight to the test's own error
    // output, where they show even when a wait fails.
    m_script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_script.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/serve-master"), {});
    // The values read below are looked up in what has arrived by the time this line is seen, so
    // the script has to print them before it.
    ASSERT_TRUE(waitForOutput(QStringLiteral("Ctrl-C detiene el servidor."), 90000))
        << m_output.toStdString();

    // The first start made the installation's own configuration and said its password once.
    EXPECT_TRUE(m_output.contains(QStringLiteral("Primer inicio: contraseña generada del SUPER "
                                                 "ADMINISTRADOR")));
    EXPECT_TRUE(m_output.contains(QStringLiteral("Esta instalación es el servidor maestro.")));
    // Qt reports the owner's rights twice, once as the owner and once as the current user. An
    // exact match therefore means read and write for the owner and nothing for the group or
    // others.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("config/vekaro/installation.ini"))).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    const QString address = printed(QStringLiteral("^  Dirección HTTPS:\\s+(\\S+)$"));
    const QString code = printed(QStringLiteral("^  Código de enlace: (\\d{6})$"));
    const QString certificatePath = printed(QStringLiteral("^  Certificado:\\s+(\\S+)$"));
    // The address has to carry the HTTPS port where nginx listens, not the service port behind it.
    EXPECT_EQ(address, QStringLiteral("https://127.0.0.1:%1/pilot-sync")
                           .arg(env.value(QStringLiteral("VEKARO_HTTPS_PORT"))));
    ASSERT_FALSE(code.isEmpty()) << m_output.toStdString();
    EXPECT_TRUE(m_output.contains(QStringLiteral("update-ca-certificates")));
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath);
    ASSERT_EQ(certificates.size(), 1) << certificatePath.toStdString();
    const auto names = certificates.first().subjectAlternativeNames();
    EXPECT_TRUE(names.values(QSsl::DnsEntry).contains(QHostInfo::localHostName()));
    EXPECT_TRUE(names.values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));

    // A client links (the master's snapshot comes down), makes its organisation,
    // exchanges it and sends a chat message through the chat lane.
    useTestInstallationConfig();
    QDir().mkpath(path(QStringLiteral("client")));
    // The master runs in another process, so the process-wide store in this one can belong to the
    // client.
    LocalDatabase &client = LocalDatabase::openForTesting(path(QStringLiteral("client")));
    LocalSyncClient sync;
    // Has to come before the first connection: the script made this certificate itself, so the
    // client has no other ground to trust it.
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
        // The names are plain char strings with accents, so they are read as UTF-8.
        worker.identityNumber = QString::fromUtf8(identity);
        users.append(client.workers().createQuickWorker(branch, worker));
    }
    const SyncResult exchanged = run(sync.syncNow(20s));
    ASSERT_TRUE(exchanged.ok) << exchanged.message.toStdString();
    // Rows keep their ids across the exchange, so the id made on the client finds the company on
    // the master.
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {companyId}).toString(),
        QStringLiteral("ACME"));

    // Both users reached the master with the exchange above, so the chat lane only has to carry
    // the thread and its message.
    const QString thread = client.chat().ensurePrivateThread(users[0], users[1]);
    // The message names no sender, so the first user has to be the current one before it is sent.
    ASSERT_TRUE(client.auth().getActiveUserById(users[0], true).has_value());
    const QString message =
        client.chat().sendChatMessage(thread, QStringLiteral("HOLA DESDE EL CLIENTE"));
    const SyncResult chat = run(sync.syncChatNow());
    ASSERT_TRUE(chat.ok) << chat.message.toStdString();
    EXPECT_EQ(onMaster(QStringLiteral("SELECT body FROM chat_messages WHERE id = ?"), {message})
                  .toString(),
              QStringLiteral("HOLA DESDE EL CLIENTE"));

    // Ctrl-C: the script stops the program and nginx, then ends.
    const QList<qint64> started = descendants(m_script.processId());
    // At least the program and nginx. Nginx's own worker processes can make it more.
    ASSERT_GE(started.size(), 2);
    ::kill(pid_t(m_script.processId()), SIGINT);
    // The script gives each process 10 s to end before killing it; a loaded
    // machine can take longer to get there.
    ASSERT_TRUE(m_script.waitForFinished(60000));
    // A script killed by the signal itself would count as a crash, so this shows that it handled
    // Ctrl-C and then ended with code 0.
    EXPECT_EQ(m_script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_script.exitCode(), 0);
    const QDeadlineTimer deadline(5000);
    QList<qint64> alive = started;
    // Processes may take a moment to vanish after the script has ended, so the list is checked
    // every 20 ms for up to 5 s. It empties early when all are gone.
    while (!alive.isEmpty() && !deadline.hasExpired()) {
        alive.removeIf(gone);
        QThread::msleep(20);
    }
    EXPECT_TRUE(alive.isEmpty()) << alive.size() << " procesos siguen vivos";
    // The run folder (nginx's configuration and logs) went too.
    EXPECT_TRUE(QDir(path(QStringLiteral("tmp")))
                    .entryList({QStringLiteral("vekaro-master.*")}, QDir::AllEntries)
                    .isEmpty());
}

} // namespace

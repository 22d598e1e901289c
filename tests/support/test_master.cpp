/*
 * Runs a master node as a child process and talks to it over its standard input and output, one
 * line per command or answer. start() records the folder, code and port; restart() launches the
 * program from them and waits for its READY line, so a later restart() comes back on the same
 * port. Output passes through nextLine(), which queues complete lines in m_lines. command(),
 * waitForLine() and waitForHeldMerge() consume that queue, so a line skipped by one is gone for
 * the others.
 */
#include "support/test_master.h"

#include "support/test_store.h"
#include "support/tls_front.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>

TestMaster::~TestMaster()
{
    kill();
}

bool TestMaster::start(const QString &dataDir, const QString &code, quint16 port, QString *error)
{
    m_dataDir = dataDir;
    m_code = code;
    m_port = port ? port : freeLocalPort();
    return restart(error);
}

bool TestMaster::restart(QString *error)
{
    kill();
    // Lines left from the previous process would otherwise be taken for the new one's READY line.
    m_lines.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The test front's secret, given as a hosted master gets it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VEKARO_FRONT_SECRET"), QString::fromLatin1(kTestFrontSecret));
    environment.insert(QStringLiteral("VEKARO_MASTER_WITHHOLD"), m_withheld.join(QLatin1Char(',')));
    m_process->setProcessEnvironment(environment);
    m_process->start(QStringLiteral(VEKARO_TEST_MASTER),
                     {m_dataDir, fixturePath(QStringLiteral("installation.ini")),
                      QString::number(m_port), m_code});
    if (!m_process->waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("vekaro_test_master no arrancó: ") + m_process->errorString();
        return false;
    }
    const QString ready = nextLine(20000);
    if (ready != QStringLiteral("READY %1").arg(m_port)) {
        if (error)
            *error = QStringLiteral("vekaro_test_master no quedó listo: ") + ready;
        kill();
        return false;
    }
    return true;
}

void TestMaster::kill()
{
    if (!m_process)
        return;
    // Only a live process is signalled: processId() is 0 once it has ended, and ::kill() with 0
    // would signal the test's own process group.
    if (m_process->state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process->processId()), SIGCONT);
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

void TestMaster::pause()
{
    if (isRunning())
        ::kill(pid_t(m_process->processId()), SIGSTOP);
}

void TestMaster::resume()
{
    if (isRunning())
        ::kill(pid_t(m_process->processId()), SIGCONT);
}

bool TestMaster::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString TestMaster::databasePath() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("vekaro.db"));
}

QString TestMaster::nextLine(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_lines.isEmpty()) {
        if (!m_process || deadline.hasExpired())
            return QString();
        // canReadLine() holds back a partial line until its newline arrives.
        while (m_process->canReadLine())
            m_lines.append(QString::fromUtf8(m_process->readLine()).trimmed());
        if (!m_lines.isEmpty())
            break;
        // Checked after reading, so that the last lines of a process that has just ended are still
        // delivered.
        if (m_process->state() == QProcess::NotRunning)
            return QString();
        // Keeps the test's own timers and sockets going during the wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_process->waitForReadyRead(10);
    }
    return m_lines.takeFirst();
}

QString TestMaster::command(const QString &line, int timeoutMs)
{
    if (!isRunning())
        return QString();
    m_process->write(line.toUtf8() + '\n');
    m_process->waitForBytesWritten(5000);
    const QDeadlineTimer deadline(timeoutMs);
    // Other output that comes before the answer is read and dropped; an ERR line is returned
    // whole, with its reason.
    while (!deadline.hasExpired()) {
        const QString answer = nextLine(int(deadline.remainingTime()));
        if (answer == QLatin1String("OK") || answer.startsWith(QLatin1String("ERR")))
            return answer;
        if (answer.isEmpty())
            break;
    }
    return QString();
}

bool TestMaster::withhold(const QStringList &flags)
{
    // Stored even when nothing runs, because restart() passes the flags on in the environment.
    m_withheld = flags;
    if (!isRunning())
        return true;
    QString line = QStringLiteral("withhold");
    if (!flags.isEmpty())
        line += QLatin1Char(' ') + flags.join(QLatin1Char(','));
    return command(line) == QLatin1String("OK");
}

bool TestMaster::exec(const QString &sql, QString *error)
{
    // A command ends at its newline, so the SQL must fit on one line; a "--" comment in it would
    // swallow all that follows.
    QString flat = sql;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString answer = command(QStringLiteral("exec ") + flat);
    if (answer == QLatin1String("OK"))
        return true;
    if (error)
        *error = answer;
    return false;
}

bool TestMaster::waitForLine(const QString &line, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QString next = nextLine(int(deadline.remainingTime()));
        if (next == line)
            return true;
        if (next.isEmpty() && !isRunning())
            return false;
    }
    return false;
}

bool TestMaster::waitForHeldMerge(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    if (!waitForLine(QStringLiteral("MERGE-HELD"), timeoutMs))
        return false;
    // The line is printed just before the process stops itself.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process->processId()));
    // A SIGCONT sent before the process has really stopped would be lost, and the process would
    // then stay stopped, hence the wait for state T.
    while (!deadline.hasExpired()) {
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            stat.close();
            // The program name stands in parentheses and may itself hold spaces or ")", so the
            // state is looked up after the last one: "412 (master) T 1" gives "T".
            const int end = text.lastIndexOf(')');
            if (end > 0 && text.mid(end + 2, 1) == "T")
                return true;
        }
        QThread::msleep(5);
    }
    return false;
}

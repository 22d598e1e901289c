#pragma once

// The master's sync service in a process of its own (the end-to-end tests'
// master program, tests/support/master), so that a benchmark reads what the
// master spent apart from its own clients: CPU seconds from /proc/<pid>/stat
// and resident memory from /proc/<pid>/status (the peak reset through
// /proc/<pid>/clear_refs before a case).

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace sync_bench {

class MasterProcess
{
public:
    MasterProcess() = default;
    MasterProcess(const MasterProcess &) = delete;
    MasterProcess &operator=(const MasterProcess &) = delete;
    ~MasterProcess() { stop(); }

    // Opens the data folder as a master answering `code`; false when the
    // program did not say it was listening within a minute.
    bool start(const QString &folder, const QString &installationConfig, const QString &code)
    {
        m_process.setProgram(QStringLiteral(VEKARO_TEST_MASTER));
        m_process.setArguments({folder, installationConfig, QStringLiteral("0"), code});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(30000))
            return false;
        const QByteArray ready = line(60000);
        if (!ready.startsWith("READY "))
            return false;
        m_port = quint16(ready.mid(6).trimmed().toUInt());
        return m_port != 0;
    }

    quint16 port() const { return m_port; }

    // One command of the master program; its one-line answer.
    QByteArray command(const QByteArray &text)
    {
        m_process.write(text + '\n');
        m_process.waitForBytesWritten(10000);
        return line(600000);
    }

    // User and system CPU seconds the master has spent so far.
    double cpuSeconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(m_process.processId()) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The fields after the command name (which may hold blanks) in parentheses.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        unsigned long long user = 0;
        unsigned long long system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                user = std::stoull(field);
            else if (i == 15)
                system = std::stoull(field);
        }
        return double(user + system) / double(::sysconf(_SC_CLK_TCK));
    }

    // VmHWM (peak) or VmRSS (now) of the master, in KiB.
    qint64 peakKiB() const { return statusKiB("VmHWM:"); }
    qint64 residentKiB() const { return statusKiB("VmRSS:"); }
    void resetPeak() const
    {
        std::ofstream("/proc/" + std::to_string(m_process.processId()) + "/clear_refs") << "5";
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    QByteArray line(int waitMs)
    {
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(waitMs))
                return QByteArray();
        }
        return m_process.readLine().trimmed();
    }

    qint64 statusKiB(const char *name) const
    {
        std::ifstream status("/proc/" + std::to_string(m_process.processId()) + "/status");
        std::string text;
        while (std::getline(status, text)) {
            if (text.rfind(name, 0) == 0)
                return std::stoll(text.substr(std::string(name).size()));
        }
        return 0;
    }

    QProcess m_process;
    quint16 m_port = 0;
};

// The bytes of the files under a data folder, its store's files apart: what
// requests left on disk (spooled bodies, uploads).
inline qint64 filesBytesBesideStore(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        if (!file.fileName().startsWith(QLatin1String("vekaro.db")))
            bytes += file.size();
    }
    return bytes;
}

} // namespace sync_bench

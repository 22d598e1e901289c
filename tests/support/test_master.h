#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// A master node in its own process (vekaro_test_master) serving a data folder
// on 127.0.0.1. The test drives it with line commands and reads its store file
// directly. The process is killed when the object goes away.
class TestMaster
{
public:
    TestMaster() = default;
    ~TestMaster();
    TestMaster(const TestMaster &) = delete;
    TestMaster &operator=(const TestMaster &) = delete;

    // Starts on the folder with the link code; port 0 picks a free one (kept
    // for restarts). False (with a reason) when the program does not come up.
    bool start(const QString &dataDir, const QString &code, quint16 port = 0,
               QString *error = nullptr);
    // Starts again on the same folder, code and port.
    bool restart(QString *error = nullptr);
    // Ends the process at once (SIGKILL) and waits for it.
    void kill();
    void pause();  // SIGSTOP
    void resume(); // SIGCONT
    bool isRunning() const;

    // Sends one command line and returns the answer line ("" on time-out).
    QString command(const QString &line, int timeoutMs = 15000);
    // Runs statements on the master's store; false with the error on failure.
    bool exec(const QString &sql, QString *error = nullptr);
    // Waits (running the event loop) for an output line equal to `line`.
    bool waitForLine(const QString &line, int timeoutMs = 15000);
    // After "hold-merge": waits until a merge request has arrived and the
    // process has stopped itself, so that resume() lets it answer.
    bool waitForHeldMerge(int timeoutMs = 15000);

    // Answers from now on, and after every start, as a master of an older
    // build without the abilities named by their /health flags (none: every
    // ability offered). False when the running program refuses them.
    bool withhold(const QStringList &flags);
    QStringList withheld() const { return m_withheld; }

    quint16 port() const { return m_port; }
    QString code() const { return m_code; }
    QString dataDir() const { return m_dataDir; }
    QString databasePath() const;
    // The running program's process id (0 when it is not running).
    qint64 processId() const { return m_process ? m_process->processId() : 0; }

private:
    QString nextLine(int timeoutMs);

    std::unique_ptr<QProcess> m_process;
    QString m_dataDir;
    QString m_code;
    quint16 m_port = 0;
    QStringList m_lines;
    QStringList m_withheld;
};

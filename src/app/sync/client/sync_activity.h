#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

// What the sync is doing now, for the window: the stage of a link or of an
// exchange ("DESCARGANDO ARCHIVOS"), how far it is (done of total, in a unit
// such as "ARCHIVOS" or "REGISTROS"), and how many of this node's files still
// wait to go up to the master. The lanes of the client report here from
// whichever thread runs them; the record lives on the application's thread
// and says changed() there.
class SyncActivity : public QObject
{
    Q_OBJECT

public:
    // Work that lasts at least this long is shown by the status controls;
    // shorter work passes unseen, as an idle exchange should.
    static constexpr int kShowAfterMs = 2000;

    struct Step
    {
        QString stage;     // upper-case Spanish, without the counts
        qint64 done = -1;  // -1: no count yet
        qint64 total = -1; // -1: not known
        QString unit;      // what is counted ("ARCHIVOS", "REGISTROS", "MB")

        // "DESCARGANDO ARCHIVOS · 12/50 ARCHIVOS", or the stage alone.
        QString text() const;
        // "12/50 ARCHIVOS", or empty without a count.
        QString countText() const;
        bool operator==(const Step &) const = default;
    };

    static SyncActivity &instance();
    explicit SyncActivity(QObject *parent = nullptr);

    // From any thread: the work `owner` names ("data", "files", "link") is
    // at this step now; end() says it stopped. The last step of any owner
    // still at work is the one shown.
    static void report(const QString &owner, const Step &step);
    static void end(const QString &owner);
    // From any thread: the files of the store at storePath that wait to go up.
    static void setFilesWaitingUp(int count, const QString &storePath);

    // On the application's thread.
    bool busy() const { return !m_steps.isEmpty(); }
    // Whether the work has lasted long enough to be shown.
    bool shown() const;
    // The step shown (the last reported of the work still running).
    Step current() const;
    // The files of the application's store that wait to go up, as the file
    // lane last counted them (0 for a store it has not counted).
    int filesWaitingUp() const;
    // How long work lasts before it is shown (kShowAfterMs unless changed).
    void setShowAfter(int ms) { m_showAfterMs = ms; }

    // Forgets everything (tests, a new store).
    void reset();

signals:
    void changed();

private:
    void apply(const QString &owner, const Step &step);
    void finish(const QString &owner);
    void applyWaiting(int count, const QString &storePath);

    QList<QPair<QString, Step>> m_steps; // in the order the work started
    QElapsedTimer m_since;               // since the first work of this run began
    QTimer m_showTimer;
    int m_filesWaitingUp = 0;
    QString m_waitingStore;
    int m_showAfterMs = kShowAfterMs;
};

/*
 * Keeps one list of running work, one entry per owner, and tells listeners through changed() when
 * it alters. The static calls hand a copy of their arguments to the record's own thread, where
 * apply(), finish() and applyWaiting() alter the fields, so these need no lock. The clock and the
 * show timer run from the first work after an idle spell until the last owner ends, and the
 * getters read the fields directly, so they belong on that same thread.
 */
#include "sync/client/sync_activity.h"

#include "data/local_database.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace {

QString numberText(qint64 value)
{
    return QLocale(QLocale::Spanish, QLocale::Colombia).toString(value);
}

// Runs `apply` on the record's own thread (at once when already there).
template <typename Apply> void onRecordThread(Apply apply)
{
    // Calls posted from one worker thread run in the order they were made, so an end() cannot
    // overtake the report() before it.
    SyncActivity &record = SyncActivity::instance();
    if (QThread::currentThread() == record.thread())
        apply(record);
    else
        QMetaObject::invokeMethod(
            &record, [apply = std::move(apply)]() mutable { apply(SyncActivity::instance()); },
            Qt::QueuedConnection);
}

} // namespace

QString SyncActivity::Step::countText() const
{
    // A negative done hides the total and unit too. With done 12 and unit "MB", a total of -1
    // gives "12 MB", and a total of 1234567 gives "12/1.234.567 MB".
    if (done < 0)
        return QString();
    QString count = numberText(done);
    if (total >= 0)
        count += QLatin1Char('/') + numberText(total);
    if (!unit.isEmpty())
        count += QLatin1Char(' ') + unit;
    return count;
}

QString SyncActivity::Step::text() const
{
    const QString count = countText();
    if (count.isEmpty())
        return stage;
    return stage.isEmpty() ? count : stage + QStringLiteral(" · ") + count;
}

SyncActivity &SyncActivity::instance()
{
    static SyncActivity *record = [] {
        auto *made = new SyncActivity;
        // Made on whichever thread asks first: it belongs to the application's.
        if (QCoreApplication *application = QCoreApplication::instance())
            made->moveToThread(application->thread());
        return made;
    }();
    return *record;
}

SyncActivity::SyncActivity(QObject *parent)
    : QObject(parent)
    , m_showTimer(this) // a child: it moves with the record to the application's thread
{
    m_showTimer.setSingleShot(true);
    // Passing the threshold changes shown() without any new report, so the timer gives listeners a
    // reason to ask again.
    connect(&m_showTimer, &QTimer::timeout, this, &SyncActivity::changed);
}

void SyncActivity::report(const QString &owner, const Step &step)
{
    onRecordThread([owner, step](SyncActivity &record) { record.apply(owner, step); });
}

void SyncActivity::end(const QString &owner)
{
    onRecordThread([owner](SyncActivity &record) { record.finish(owner); });
}

void SyncActivity::setFilesWaitingUp(int count, const QString &storePath)
{
    onRecordThread(
        [count, storePath](SyncActivity &record) { record.applyWaiting(count, storePath); });
}

int SyncActivity::filesWaitingUp() const
{
    // A count taken for another store reads as 0 once the application's database path differs.
    return m_waitingStore == LocalDatabase::databasePath() ? m_filesWaitingUp : 0;
}

bool SyncActivity::shown() const
{
    return busy() && m_since.isValid() && m_since.elapsed() >= m_showAfterMs;
}

SyncActivity::Step SyncActivity::current() const
{
    return m_steps.isEmpty() ? Step() : m_steps.last().second;
}

void SyncActivity::reset()
{
    m_steps.clear();
    m_since.invalidate();
    m_showTimer.stop();
    m_filesWaitingUp = 0;
    m_waitingStore.clear();
    m_showAfterMs = kShowAfterMs;
    emit changed();
}

void SyncActivity::apply(const QString &owner, const Step &step)
{
    // Read before the append, so that a second owner joining does not restart the clock: "data"
    // begins at 0 ms, "files" at 1500, "data" ends at 1800, and the work still counts from 0.
    const bool wasBusy = busy();
    for (qsizetype i = 0; i < m_steps.size(); ++i) {
        if (m_steps[i].first != owner)
            continue;
        // A repeated step emits nothing and keeps its place in the list, so it does not displace
        // what current() returns.
        if (m_steps[i].second == step)
            return;
        // The newest report is the one shown.
        m_steps.removeAt(i);
        m_steps.append({owner, step});
        emit changed();
        return;
    }
    m_steps.append({owner, step});
    if (!wasBusy) {
        m_since.start();
        m_showTimer.start(std::max(0, m_showAfterMs));
    }
    emit changed();
}

void SyncActivity::finish(const QString &owner)
{
    for (qsizetype i = 0; i < m_steps.size(); ++i) {
        if (m_steps[i].first == owner) {
            m_steps.removeAt(i);
            if (m_steps.isEmpty()) {
                m_since.invalidate();
                m_showTimer.stop();
            }
            emit changed();
            return;
        }
    }
}

void SyncActivity::applyWaiting(int count, const QString &storePath)
{
    count = std::max(0, count);
    if (count == m_filesWaitingUp && storePath == m_waitingStore)
        return;
    m_filesWaitingUp = count;
    m_waitingStore = storePath;
    emit changed();
}

#pragma once

#include "screens/commit_gated_read.h"

#include <QObject>
#include <QString>

#include <optional>

// The unread chat count of a user, as the shells show it on their CHAT entry
// and the quick chat button on its badge. The count is read on a worker with
// a store of its own, and only when something was committed since the last
// read. countChanged() follows when a read finds another number.
class UnreadChatWatch : public QObject
{
    Q_OBJECT
public:
    explicit UnreadChatWatch(const QString &userId, QObject *parent = nullptr);

    // Another user: the next poll reads at once.
    void setUserId(const QString &userId);
    // Starts a read when the store's commit count moved since the last one
    // (or while none was made yet); a commit during a read brings one more.
    void poll();
    // The last count read; -1 before the first read ends.
    int count() const { return m_count; }
    bool isReading() const { return m_read.isReading(); }
    // The reads started so far.
    int readCount() const { return m_reads; }

signals:
    void countChanged(int count);

private:
    QString m_userId;
    int m_count = -1;
    CommitGatedRead m_read;
    int m_reads = 0;
};

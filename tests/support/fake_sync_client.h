#pragma once

#include "sync/client/sync_client_link.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>

#include <functional>

// A sync client that answers from the test: it records every call, answers
// each operation with a chosen outcome and, while `hold` is set, keeps its
// calls waiting until release().
class FakeSyncClient : public QObject, public SyncClientLink
{
    Q_OBJECT

public:
    struct Call
    {
        QString operation; // "syncNow", "syncChatNow", "testConnection", "initialDownload",
                           // "purgeOperationalData"
        std::chrono::milliseconds timeout{0};
        bool recordFailure = false;
        QString host;
        QString pairingCode;
        QString password;  // purgeOperationalData
        QString companyId; // purgeOperationalData; null for everything
        qint64 atMs = 0; // milliseconds since the fake was made
    };

    FakeSyncClient();

    QCoro::Task<SyncResult> syncNow(std::chrono::milliseconds timeout,
                                           bool recordFailure) override;
    QCoro::Task<SyncResult> syncChatNow() override;
    QCoro::Task<SyncResult> testConnection(const QString &host, const QString &pairingCode,
                                                  std::chrono::milliseconds timeout) override;
    QCoro::Task<SyncResult> initialDownload(const QString &host,
                                                   const QString &pairingCode) override;
    // Answers from `outcomes` like the others, or raises RuleError with
    // `purgeFailure` when that is set; purging while the call waits.
    QCoro::Task<SyncResult> purgeOperationalData(const QString &password,
                                                 const QString &companyId) override;
    bool isPurging() const override { return m_purging > 0; }

    int count(const QString &operation) const;
    QList<Call> callsOf(const QString &operation) const;
    // Lets every waiting call finish.
    void release();
    int waiting() const { return m_waiting; }

    // Outcome per operation; a successful "OK" when none was set.
    QHash<QString, SyncResult> outcomes;
    // Runs when a call finishes, before its outcome is returned.
    std::function<void(const QString &operation)> onFinished;
    bool hold = false;
    QList<Call> calls;
    // When set, purgeOperationalData raises RuleError with this message.
    QString purgeFailure;

signals:
    void released();

private:
    QCoro::Task<SyncResult> answer(Call call);

    QElapsedTimer m_clock;
    int m_waiting = 0;
    int m_purging = 0;
};

/*
 * Runs the client's five operations through one coroutine, answer(). Each operation only packs its
 * arguments into a Call; answer() stamps and stores it, waits if asked to, and looks up the
 * outcome under the operation's name. That name is therefore the key shared by the recorded calls
 * and the chosen outcomes.
 */
#include "support/fake_sync_client.h"

#include "base/errors.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

FakeSyncClient::FakeSyncClient()
{
    m_clock.start();
}

QCoro::Task<SyncResult> FakeSyncClient::answer(Call call)
{
    call.atMs = m_clock.elapsed();
    calls.append(call);
    // The call is already in the list here, so a test can see it while it waits. The flag is read
    // once per call: clearing it does not wake a waiting call, only the released signal does.
    if (hold) {
        ++m_waiting;
        co_await qCoro(this, &FakeSyncClient::released);
        --m_waiting;
    }
    if (onFinished)
        onFinished(call.operation);
    // The lookup comes after onFinished, so that callback can still set the outcome of this very
    // call.
    co_return outcomes.value(call.operation, SyncResult{true, QStringLiteral("OK")});
}

QCoro::Task<SyncResult> FakeSyncClient::syncNow(std::chrono::milliseconds timeout,
                                                       bool recordFailure)
{
    Call call;
    call.operation = QStringLiteral("syncNow");
    call.timeout = timeout;
    call.recordFailure = recordFailure;
    co_return co_await answer(call);
}

QCoro::Task<SyncResult> FakeSyncClient::syncChatNow()
{
    Call call;
    call.operation = QStringLiteral("syncChatNow");
    co_return co_await answer(call);
}

QCoro::Task<SyncResult> FakeSyncClient::testConnection(const QString &host,
                                                              const QString &pairingCode,
                                                              std::chrono::milliseconds timeout)
{
    Call call;
    call.operation = QStringLiteral("testConnection");
    call.host = host;
    call.pairingCode = pairingCode;
    call.timeout = timeout;
    co_return co_await answer(call);
}

QCoro::Task<SyncResult> FakeSyncClient::initialDownload(const QString &host,
                                                               const QString &pairingCode)
{
    Call call;
    call.operation = QStringLiteral("initialDownload");
    call.host = host;
    call.pairingCode = pairingCode;
    co_return co_await answer(call);
}

QCoro::Task<SyncResult> FakeSyncClient::purgeOperationalData(const QString &password,
                                                             const QString &companyId)
{
    Call call;
    call.operation = QStringLiteral("purgeOperationalData");
    call.password = password;
    call.companyId = companyId;
    ++m_purging;
    SyncResult result;
    // onFinished may throw out of answer(); without the catch the count would stay up and
    // isPurging() would remain true.
    try {
        result = co_await answer(call);
    } catch (...) {
        --m_purging;
        throw;
    }
    --m_purging;
    // A null message means no failure, while an empty but non-null one still raises. By now the
    // call is recorded and the purge count is down again.
    if (!purgeFailure.isNull())
        throw RuleError(purgeFailure);
    co_return result;
}

int FakeSyncClient::count(const QString &operation) const
{
    return callsOf(operation).size();
}

QList<FakeSyncClient::Call> FakeSyncClient::callsOf(const QString &operation) const
{
    QList<Call> found;
    for (const Call &call : calls) {
        if (call.operation == operation)
            found.append(call);
    }
    return found;
}

void FakeSyncClient::release()
{
    emit released();
}

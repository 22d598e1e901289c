#pragma once

#include "sync/client/sync_result.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <stdexcept>

// Failures raised by the sync client's requests, besides the store's own
// (RuleError, FormatError, SqlError, ...). Each has a text form: a prefix that
// names its kind and the message. The text form is what the sync history
// stores and what the user message is worked out from.

// The master answered with a status outside 200..299.
class SyncHttpFailure : public std::runtime_error
{
public:
    SyncHttpFailure(const QString &message, const QUrl &address, int status);
    QString message() const { return m_message; }
    QString address() const { return m_address; }
    int status() const { return m_status; }

private:
    QString m_message;
    QString m_address;
    int m_status;
};

// One of the client's waits (connection and answer head, answer body, upload)
// ran out of time.
class SyncTimeoutFailure : public std::runtime_error
{
public:
    explicit SyncTimeoutFailure(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The network layer failed: refused, host name not found, secure channel,
// connection cut. The message keeps the markers the user messages look for
// ("Connection refused", "timed out", "Failed host lookup").
class SyncNetworkFailure : public std::runtime_error
{
public:
    explicit SyncNetworkFailure(const QString &message,
                                SyncCertificateProblem certificate = SyncCertificateProblem::None);
    QString message() const { return QString::fromUtf8(what()); }
    SyncCertificateProblem certificate() const { return m_certificate; }

private:
    SyncCertificateProblem m_certificate;
};

namespace syncclient {

// Prefix of the text form of a SyncHttpFailure; the user message removes it.
QString httpFailurePrefix();

// The text form of any failure: kind prefix and message (an HTTP failure also
// carries the request address).
QString failureText(const std::exception &failure);

// The Spanish message shown to the person for a failure of a sync operation.
QString friendlyError(const std::exception &failure);
// Whether the failure means the master was not reached: the network layer
// failed or a wait ran out of time. An answer of the master, even a refusal,
// means it was reached.
bool isUnreachable(const std::exception &failure);
// The failed result of an operation: friendlyError's message, and whether
// the master was not reached.
SyncResult failedResult(const std::exception &failure);
// What friendlyError shows for a master that answered 503: busy, tried again
// at the next turn.
QString serverBusyMessage();
// The last rule of friendlyError on a text form: the HTTP prefix removed once,
// runs of white space as one blank, trimmed, cut to 240 characters.
QString compactFailureText(const QString &textForm);

} // namespace syncclient

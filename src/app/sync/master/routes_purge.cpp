/*
 * Checks a purge request step by step, body shape first, then the user's role, then the guess
 * allowance and the password, and only then takes the write lock. Under that lock a request id
 * already completed is not run again; otherwise the caller's data generation must equal the
 * master's before anything is erased. Refusals are mostly thrown as ReplyFailure for the failure
 * guard to turn into replies. Once the lock is released, the answer carries the master's snapshot.
 */
#include "sync/master/service_private.h"

// Purges executed on the master (POST /api/v1/admin/purge).

HttpReply LocalSyncServer::Exchange::purge(const QByteArray &raw)
{
    Json body;
    try {
        checkSnapshotBody(raw, kInvalidPurge);
        body = decodeBody(raw, jsonMembersAllowed(m_head.path));
    } catch (const FormatError &) {
        throw ReplyFailure{400, kInvalidPurge};
    }
    static const QRegularExpression requestPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9-]{16,80}")));
    if (!body.is_object())
        throw ReplyFailure{400, kInvalidPurge};
    const std::optional<QString> requestId = stringMember(body, "requestId");
    const std::optional<QString> userId = stringMember(body, "userId");
    const std::optional<QString> password = stringMember(body, "password");
    const std::optional<QString> scope = stringMember(body, "scope");
    const auto generation = body.find("dataGeneration");
    // The generation must be a JSON integer: 7 passes, 7.0 and "7" are refused.
    if (!requestId || !requestPattern.match(*requestId).hasMatch() || !userId || !password ||
        generation == body.end() || !generation->is_number_integer() || !scope ||
        (*scope != QLatin1String("COMPANY") && *scope != QLatin1String("ALL")))
        throw ReplyFailure{400, kInvalidPurge};
    QString companyId;
    const auto company = body.find("companyId");
    if (*scope == QLatin1String("COMPANY")) {
        if (company == body.end() || !company->is_string() || company->get<std::string>().empty())
            throw ReplyFailure{400, kInvalidPurge};
        companyId = qtext(*company);
    } else if (company != body.end() && !company->is_null()) {
        // A company named beside ALL contradicts the scope and is refused; null counts as absent,
        // and companyId stays empty.
        throw ReplyFailure{400, kInvalidPurge};
    }

    const std::optional<AppUser> user = m_backend.getActiveUserById(*userId);
    // An unknown user, another role and a wrong password get the same 403, so the answer does not
    // tell which it was.
    if (!user || user->role != QLatin1String("SUPER_ADMIN"))
        throw ReplyFailure{403, kPurgeForbidden};
    // Passwords are throttled as link codes are: refused at once past the
    // allowance, without being compared.
    const GuessGuard::Decision admitted = m_server.purgeGuesses.admit(m_head.clientAddress);
    if (admitted.verdict != GuessGuard::Verdict::Check) {
        // Returned rather than thrown, since ReplyFailure carries just a status and a message and
        // this reply needs a header.
        HttpReply refusal = failureReply(429, kTooManyPurgeGuesses);
        refusal.headers.append(
            {QByteArrayLiteral("Retry-After"), QByteArray::number(admitted.retryAfterSeconds)});
        return refusal;
    }
    if (!m_backend.verifySuperAdminPassword(*password)) {
        m_server.purgeGuesses.failed(m_head.clientAddress);
        throw ReplyFailure{403, kPurgeForbidden};
    }
    m_server.purgeGuesses.succeeded(m_head.clientAddress);

    std::optional<qint64> done;
    {
        const std::lock_guard<std::mutex> writing(m_server.writes);
        // Looked up before the generation is compared, so a repeat of a finished request is
        // answered as already applied whatever generation it names.
        done = m_backend.completedPurgeGeneration(*requestId, companyId);
        if (!done) {
            // A caller at generation 4 gets 409 from a master at 5, with nothing erased.
            if (jsonInteger(*generation) != m_backend.dataGeneration())
                throw ReplyFailure{409, kPurgeStale};
            SignedInAs signedIn(m_db, *user);
            if (*scope == QLatin1String("ALL")) {
                m_backend.purgeAllOperationalData(*requestId);
            } else {
                const auto pending = body.find("snapshot");
                if (pending != body.end() && pending->is_object()) {
                    const auto copyGeneration = pending->find("dataGeneration");
                    const auto copyVersion = pending->find("schemaVersion");
                    const std::optional<qint64> copyGenerationValue =
                        copyGeneration == pending->end() ? std::nullopt
                                                         : jsonInteger(*copyGeneration);
                    const qint64 copyVersionValue =
                        copyVersion == pending->end() ? 0 : jsonInteger(*copyVersion).value_or(0);
                    // A copy without a generation never matches, and one without a schema version
                    // counts as version 0.
                    if (copyGenerationValue != m_backend.dataGeneration() ||
                        copyVersionValue < kMinimumSchemaVersion)
                        throw FormatError(kInvalidPendingCopy);
                    m_backend.mergeRemoteSnapshot(*pending, false);
                }
                m_backend.purgeCompany(companyId, *requestId);
            }
        }
    }
    Json members = replyObject();
    members["ok"] = true;
    members["requestId"] = text(*requestId);
    members["alreadyApplied"] = done.has_value();
    // Built outside the write lock, so other writers do not wait for the export.
    return withSnapshot(members, masterSnapshot());
}

/*
 * Checks the JSON body of a crew-change answer and the user it names, records the decision under
 * the server's write lock, and replies with a fresh master snapshot.
 */
#include "sync/master/service_private.h"

// Crew-change decisions taken on the master (POST /api/v1/crew-change/respond).

HttpReply LocalSyncServer::Exchange::crewChange(const QByteArray &raw)
{
    const Json body = decodeBody(raw, jsonMembersAllowed(m_head.path));
    if (!body.is_object())
        throw FormatError(kInvalidCrewChange);
    const std::optional<QString> userId = stringMember(body, "userId");
    const std::optional<QString> requestId = stringMember(body, "requestId");
    const auto approve = body.find("approve");
    if (!userId || !requestId || approve == body.end() || !approve->is_boolean())
        throw FormatError(kInvalidCrewChange);
    const std::optional<AppUser> user = m_backend.getActiveUserById(*userId);
    if (!user)
        throw RuleError(kInactiveUser);
    QString response;
    const auto given = body.find("response");
    // An absent or null "response" leaves the text null; any other type that is not a string is
    // refused.
    if (given != body.end() && !given->is_null()) {
        if (!given->is_string())
            throw FormatError(kInvalidCrewChange);
        response = qtext(*given);
    }
    {
        // The lock ends with this block, before the snapshot is built, so the reply may also show
        // a write made by another request in between.
        const std::lock_guard<std::mutex> writing(m_server.writes);
        SignedInAs signedIn(m_db, *user);
        m_backend.respondValidatedCrewChange(approve->get<bool>(), *requestId, response);
    }
    Json members = replyObject();
    members["ok"] = true;
    return withSnapshot(members, masterSnapshot());
}

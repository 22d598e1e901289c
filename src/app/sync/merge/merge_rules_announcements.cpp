/*
 * Tells whether an incoming row's read time precedes the local row's.
 */
#include "sync/merge/merge_rules.h"

namespace syncmerge {

bool incomingReadIsEarlier(const Row &incoming, const Row &local)
{
    const QString incomingAt = toText(incoming.value(QStringLiteral("read_at")));
    const QString localAt = toText(local.value(QStringLiteral("read_at")));
    if (incomingAt.isEmpty())
        return false;
    if (localAt.isEmpty())
        return true;
    // Compared as text, so both times must share one sortable format; equal times give false.
    return incomingAt < localAt;
}

} // namespace syncmerge

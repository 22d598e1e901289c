#pragma once

// The local rows as they go to the master: the whole copy, or the rows
// changed here since the master last confirmed them. Both are encoded on the
// client's store worker, inside one read transaction.

#include <QByteArray>
#include <QStringList>

#include <string>

class LocalDatabase;
class LocalEditGuard;

namespace syncclient {

// The local snapshot as it goes to the master, encoded on a worker.
struct OutgoingSnapshot
{
    QByteArray body;          // {"snapshot": ...} as JSON text
    qint64 sent = 0;          // its record count
    QStringList chatMessages; // ids of the chat messages it carries
    // The change log's last entry when it was read: a confirmed exchange
    // clears the entries up to it (the changes it carried).
    qint64 logMark = 0;
    bool gzipped = true; // the body is gzip-encoded (when asked for)
};

// Encodes {"snapshot": <local snapshot>} (or, with a prefix, the prefix's
// members followed by "snapshot") and lets the edit guard remember every row
// and the change marks inside the same read transaction.
OutgoingSnapshot encodeOutgoing(LocalDatabase &db, LocalEditGuard *guard,
                                const std::string &prefix = "{");

// The rows changed here and not yet confirmed, as the body of an exchange of
// changes (see encodeClientChanges).
OutgoingSnapshot encodeChanges(LocalDatabase &db, LocalEditGuard &guard, qint64 since);

} // namespace syncclient

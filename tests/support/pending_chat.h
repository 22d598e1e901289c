#pragma once

// Chat messages written on this device and not yet handed to the master,
// written straight into the open store (without their thread and sender).

#include "data/local_database.h"

#include <QString>

namespace pending_chat {

// `count` pending messages of thread `threadId`; the first `withFiles` of
// them carry a local attachment, and one more carries only the marker of a
// file kept by the master (not counted as a file to send).
inline void add(Connection &c, int count, int withFiles = 0,
                const QString &threadId = QStringLiteral("t-pending"))
{
    c.exec(QStringLiteral("PRAGMA foreign_keys = OFF;"));
    const QString now = LocalDatabase::now();
    for (int i = 0; i < count; ++i) {
        QVariant attachment;
        if (i < withFiles)
            attachment = QStringLiteral("/tmp/vekaro-pending-%1.jpg").arg(i);
        else if (i == withFiles)
            attachment = QStringLiteral("velq-file://chat_attachment/m%1").arg(i);
        c.execute(QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, "
                                 "sender_name, body, created_at, delivery_status, sync_status, "
                                 "attachment_path, updated_at) "
                                 "VALUES (?, ?, 'u-pending', 'ANA', 'HOLA', ?, 'PENDING', "
                                 "'PENDING', ?, ?)"),
                  {QStringLiteral("%1-m%2").arg(threadId).arg(i), threadId, now, attachment, now});
    }
    c.exec(QStringLiteral("PRAGMA foreign_keys = ON;"));
}

} // namespace pending_chat

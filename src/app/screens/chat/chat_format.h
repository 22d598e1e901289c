#pragma once

#include "models/chat_message.h"
#include "sync/client/chat_upload_progress.h"

#include <QString>

#include <optional>

// How the chat screens write counts, receipts, times, sizes and upload stages.
namespace chatFormat {

// The number, or "99+" from 100 on.
QString countText(int count);

// The receipt label of one of the user's own messages: PENDIENTE, ENVIADO,
// RECIBIDO n/m, RECIBIDO, LEÍDO n/m or LEÍDO.
QString messageStatus(const ChatMessage &message);
// Whether the message still waits for the master (amber clock).
bool isPending(const ChatMessage &message);

// A stored UTC time as the program writes moments (display_format, local
// time); an unreadable value unchanged.
QString friendlyTime(const QString &stored);

// 512 B, 1.5 KB, 2.0 MB; a missing size counts as 0.
QString friendlySize(std::optional<qint64> bytes);

// The line of an attachment's upload: nothing to show (null text) unless the
// message is still pending or the upload is running.
QString uploadStatus(const ChatMessage &message, const std::optional<ChatUploadProgress> &progress);

// The tooltip of the quick button.
QString quickButtonToolTip(int count);

} // namespace chatFormat

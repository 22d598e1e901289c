#pragma once

#include <QString>
#include <QtGlobal>

// The largest file of each kind the archive takes, whether a person attaches
// it here or a peer uploads it to the master.
namespace filelimits {

inline constexpr qint64 kAnnouncementMaxBytes = 10 * 1024 * 1024;
inline constexpr qint64 kChatAttachmentMaxBytes = 100 * 1024 * 1024;
inline constexpr qint64 kDefaultMaxBytes = 20 * 1024 * 1024;

inline qint64 maxFileBytes(const QString &kind)
{
    if (kind == QLatin1String("announcement"))
        return kAnnouncementMaxBytes;
    if (kind == QLatin1String("chat_attachment"))
        return kChatAttachmentMaxBytes;
    return kDefaultMaxBytes;
}

} // namespace filelimits

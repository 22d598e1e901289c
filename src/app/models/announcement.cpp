/*
 * Builds announcements from rows and tells whether they have expired. The expiry stays text while
 * loading and is parsed only when expiry is asked about, so a malformed date passes fromRow and
 * then counts as not expired.
 */
#include "models/announcement.h"

#include "base/row.h"
#include "models/iso_time.h"
#include "models/record_support.h"

Announcement Announcement::fromRow(const Row &row, bool withReadFlag)
{
    Announcement announcement;
    announcement.id = requiredText(row, QStringLiteral("id"));
    requiredText(row, QStringLiteral("branch_id"));
    announcement.title = requiredText(row, QStringLiteral("title")).toUpper();
    announcement.body = requiredText(row, QStringLiteral("body"));
    announcement.audienceType = requiredText(row, QStringLiteral("audience_type"));
    nullableText(row, QStringLiteral("audience_value"));
    announcement.attachmentPath = nullableText(row, QStringLiteral("attachment_path"));
    nullableText(row, QStringLiteral("attachment_type"));
    announcement.expiresAt = requiredText(row, QStringLiteral("expires_at"));
    requiredText(row, QStringLiteral("published_at"));
    announcement.createdByName = requiredText(row, QStringLiteral("created_by_name")).toUpper();
    announcement.readCount = wholeNumberOr(row, QStringLiteral("read_count"), 0);
    // With the flag off, is_read is not even looked at and isRead keeps its false default.
    if (withReadFlag)
        announcement.isRead = wholeNumberOr(row, QStringLiteral("is_read"), 0) == 1;
    return announcement;
}

bool Announcement::expired() const
{
    return expiredAt(currentEpochMicros());
}

bool Announcement::expiredAt(qint64 nowMicros) const
{
    const auto expiry = parseIsoInstant(expiresAt);
    // The comparison is strict: an expiry of 1000 is still current at 1000 and expired at 1001.
    return expiry && *expiry < nowMicros;
}

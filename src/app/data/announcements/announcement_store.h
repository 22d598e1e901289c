#pragma once

#include "models/announcement.h"

#include <QList>
#include <QString>
#include <QVariantMap>

class LocalDatabase;
struct AppUser;

// Notices a branch publishes to its people (the whole branch, an area, the
// people of a work order or one user), active for seven days, and who read
// them. Publishing is reserved to those who manage the branch and to its
// LEVEL_1B and coordinator users; reads are only ever added, the first one
// stays. No operation writes a change-queue row: both tables travel whole in
// the sync snapshot.
class AnnouncementStore
{
public:
    explicit AnnouncementStore(LocalDatabase &db)
        : m_db(db)
    {}

    // Publishes an announcement of the branch; returns its id. Blank audience
    // value, attachment path and attachment type are stored as NULL.
    QString createAnnouncement(const QString &branchId, const QString &title, const QString &body,
                               const QString &audienceType, const QString &audienceValue,
                               const QString &attachmentPath = QString(),
                               const QString &attachmentType = QString());
    // What the user may see in his branch, newest first, with the read count
    // and his own read flag; expired ones only when asked.
    QList<Announcement> getAnnouncementsForUser(const AppUser &user, bool includeExpired = false);
    // Every announcement of the branch, expired ones too, newest first.
    QList<Announcement> getAnnouncementsForBranch(const QString &branchId);
    // Records the user's first read; a later read changes nothing.
    void markAnnouncementRead(const QString &announcementId, const QString &userId);
    // {full_name, read_at} of each reader, latest read first.
    QList<QVariantMap> getAnnouncementReaders(const QString &announcementId);

    // Whether the signed-in user may publish in the branch.
    bool mayPublish(const QString &branchId);

private:
    LocalDatabase &m_db;
};

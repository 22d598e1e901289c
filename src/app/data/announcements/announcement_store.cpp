/*
 * Publishes a branch's notices, lists them for one user or for the whole branch, and records who
 * has read them. Both lists share one column text and one row converter; the user's list adds a
 * read flag, and its WHERE clause decides who belongs to the audience. Publishing checks the text,
 * the branch and the right to publish before it writes the notice and its audit entry in one
 * transaction. The signed-in user held by the database object decides who may publish and whose
 * reading may be marked.
 */
#include "data/announcements/announcement_store.h"

#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/store_support.h"
#include "models/iso_time.h"

#include <stdexcept>

AnnouncementStore LocalDatabase::announcements()
{
    return AnnouncementStore(*this);
}

namespace {

const QString kTitleAndBodyRequired = QStringLiteral("Título y contenido son obligatorios.");
const QString kBranchMissing = QStringLiteral("La sucursal no existe.");
const QString kNotAllowed =
    QStringLiteral("NO TIENES PERMISO PARA PUBLICAR COMUNICADOS EN ESTA SECCIONAL.");

const QString kNotYourReading =
    QStringLiteral("Solo puedes marcar como leídos tus propios comunicados.");

// 604800 seconds are 7 * 86400; times 1000 twice gives 604,800,000,000 microseconds. That is
// beyond 32 bits, so LL widens the product from its first factor.
constexpr qint64 kActiveMicros = 604800LL * 1000 * 1000; // seven days

// The columns both lists read, with the number of readers of each row.
const QString kListColumns =
    QStringLiteral("SELECT a.id, a.branch_id, a.title, a.body, a.audience_type, a.audience_value, "
                   "a.attachment_path, a.attachment_type, a.published_at, a.expires_at, "
                   "a.created_by_name, (SELECT COUNT(*) FROM announcement_reads r "
                   "WHERE r.announcement_id = a.id) AS read_count");

// The flag must agree with the query: true goes with rows that select is_read, false with rows
// that lack it.
QList<Announcement> announcementsFromRows(const QList<Row> &rows, bool withReadFlag)
{
    QList<Announcement> list;
    list.reserve(rows.size());
    for (const Row &row : rows)
        list.append(Announcement::fromRow(row, withReadFlag));
    return list;
}

} // namespace

// Managing the branch is enough by itself. Otherwise the user must belong to the branch and hold
// LEVEL_1B or a job role whose name contains COORDINADOR in any letter case: a "Coordinador"
// passes in his own branch, but not in another one he does not manage.
bool AnnouncementStore::mayPublish(const QString &branchId)
{
    const std::optional<AppUser> &actor = m_db.currentUser();
    if (!actor)
        return false;
    if (branch_rights::managesBranch(m_db, branchId))
        return true;
    // Without the empty check, a user who has no branch would match an empty branch id.
    if (branchId.isEmpty() || actor->branchId != branchId)
        return false;
    return actor->accessLevel == QLatin1String("LEVEL_1B") ||
           actor->jobRoleName.toUpper().contains(QLatin1String("COORDINADOR"));
}

// Blank text raises std::invalid_argument while a missing right raises RuleError, so a caller that
// catches RuleError alone does not see the first. Nothing is written until the checks have passed.
QString AnnouncementStore::createAnnouncement(const QString &branchId, const QString &title,
                                              const QString &body, const QString &audienceType,
                                              const QString &audienceValue,
                                              const QString &attachmentPath,
                                              const QString &attachmentType)
{
    if (title.trimmed().isEmpty() || body.trimmed().isEmpty())
        throw std::invalid_argument(kTitleAndBodyRequired.toStdString());
    Connection &c = m_db.db();
    // The notice's company is read from its branch, so the two cannot disagree through a caller's
    // mistake.
    const Row branch = store_support::requireRow(
        c, QStringLiteral("SELECT company_id FROM branches WHERE id = ?"), {branchId},
        kBranchMissing);
    if (!mayPublish(branchId))
        throw RuleError(kNotAllowed);

    const QString publishedAt = LocalDatabase::now();
    // The expiry starts from the same instant that is stored as published_at; the clock is read
    // again just when that text cannot be parsed. A notice published on March 1 at 10:00 expires
    // on March 8 at 10:00.
    const qint64 moment = parseIsoInstant(publishedAt).value_or(currentEpochMicros());
    const QString expiresAt = LocalDatabase::formatTimestamp(moment + kActiveMicros);
    const QString id = LocalDatabase::newId();
    const QString upperTitle = LocalDatabase::upper(title);

    // The flag is false when the caller already has a transaction open, because SQLite refuses a
    // BEGIN inside another.
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("INSERT INTO announcements (id, company_id, branch_id, title, body, "
                             "audience_type, audience_value, attachment_path, attachment_type, "
                             "published_at, expires_at, created_by, created_by_name) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, branch.value(QStringLiteral("company_id")), branchId, upperTitle,
               body.trimmed(), audienceType, LocalDatabase::nullIfBlank(audienceValue),
               LocalDatabase::nullIfBlank(attachmentPath),
               LocalDatabase::nullIfBlank(attachmentType), publishedAt, expiresAt,
               m_db.actorId(), m_db.actorName()});
    m_db.audit(QStringLiteral("CREATE"),
               QStringLiteral("Publicó el comunicado ") + upperTitle + QStringLiteral(" para ") +
                   audienceType + QStringLiteral("."),
               id, QStringLiteral("ANNOUNCEMENT"));
    tx.commit();
    return id;
}

// In the query ?1 is the user, ?2 his branch, ?3 the switch for expired notices and ?4 the present
// time. A notice whose expiry equals the present time is still listed. A user without an area
// compares as '', which a NULL audience_value does not equal, so he sees no area notice by
// accident.
QList<Announcement> AnnouncementStore::getAnnouncementsForUser(const AppUser &user,
                                                               bool includeExpired)
{
    // The user's own area is the one of his users row, never his job role's;
    // work-order people are matched by any membership row, active or not.
    const QList<Row> rows = m_db.db().query(
        kListColumns +
            QStringLiteral(
                ", EXISTS (SELECT 1 FROM announcement_reads r WHERE r.announcement_id = a.id "
                "AND r.user_id = ?1) AS is_read "
                "FROM announcements a "
                "WHERE a.branch_id = ?2 AND a.deleted_at IS NULL "
                "AND (?3 OR a.expires_at >= ?4) "
                "AND (a.audience_type = 'BRANCH' "
                "OR (a.audience_type = 'AREA' AND a.audience_value = "
                "COALESCE((SELECT area_code FROM users WHERE id = ?1), '')) "
                "OR (a.audience_type = 'USER' AND a.audience_value = ?1) "
                "OR (a.audience_type = 'WORK_ORDER' AND (EXISTS (SELECT 1 FROM "
                "work_order_members m WHERE m.work_order_id = a.audience_value "
                "AND m.user_id = ?1) OR EXISTS (SELECT 1 FROM work_order_support_members sm "
                "JOIN work_order_support_crews sc ON sc.id = sm.support_crew_id "
                "WHERE sc.work_order_id = a.audience_value AND sm.user_id = ?1)))) "
                "ORDER BY a.published_at DESC"),
        {user.id, user.branchId, includeExpired ? 1 : 0, LocalDatabase::now()});
    return announcementsFromRows(rows, true);
}

QList<Announcement> AnnouncementStore::getAnnouncementsForBranch(const QString &branchId)
{
    const QList<Row> rows = m_db.db().query(
        kListColumns + QStringLiteral(" FROM announcements a WHERE a.branch_id = ? "
                                      "AND a.deleted_at IS NULL ORDER BY a.published_at DESC"),
        {branchId});
    return announcementsFromRows(rows, false);
}

void AnnouncementStore::markAnnouncementRead(const QString &announcementId, const QString &userId)
{
    Connection &c = m_db.db();
    // A reading is the signed-in user's own: nobody marks one for someone else.
    const std::optional<AppUser> &actor = m_db.currentUser();
    if (!actor || userId.isEmpty() || actor->id != userId)
        throw RuleError(kNotYourReading);
    // OR IGNORE turns a repeated reading into a quiet no-op instead of a constraint error, so
    // callers may mark the same notice again each time it is opened.
    c.execute(QStringLiteral("INSERT OR IGNORE INTO announcement_reads "
                                     "(announcement_id, user_id, read_at) VALUES (?, ?, ?)"),
                      {announcementId, userId, LocalDatabase::now()});
}

// The inner join leaves out readings whose user has no row here, so this list can be shorter than
// the read_count of the same notice.
QList<QVariantMap> AnnouncementStore::getAnnouncementReaders(const QString &announcementId)
{
    QList<QVariantMap> readers;
    for (const Row &row : m_db.db().query(
             QStringLiteral("SELECT u.full_name, r.read_at FROM announcement_reads r "
                            "JOIN users u ON u.id = r.user_id WHERE r.announcement_id = ? "
                            "ORDER BY r.read_at DESC"),
             {announcementId})) {
        readers.append(QVariantMap{
            {QStringLiteral("full_name"), row.text(QStringLiteral("full_name")).toUpper()},
            {QStringLiteral("read_at"), row.value(QStringLiteral("read_at"))}});
    }
    return readers;
}

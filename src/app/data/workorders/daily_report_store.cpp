/*
 * Keeps the daily reports of a work order as a chain of revisions that are added and never
 * rewritten, apart from the release mark. The crew for a day is proposed first, the leader saves a
 * revision, releases it, and then its lines are signed. Each line carries a token that becomes the
 * id of its signature row, so a line that keeps its token in the next revision keeps its
 * signature. Save, release and sign each check that the caller worked from the latest revision,
 * and write their audit and queue rows before committing.
 */
#include "data/workorders/daily_report_store.h"

#include "base/clock.h"
#include "data/auth_store.h"
#include "data/crews/crew_change_store.h"
#include "data/local_database.h"
#include "data/store_support.h"
#include "data/workorders/work_order_sql.h"
#include "data/workorders/work_order_store.h"
#include "models/crew_order.h"
#include "models/daily_report_times.h"
#include "models/drawn_signature.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <stdexcept>

DailyReportStore LocalDatabase::dailyReports()
{
    return DailyReportStore(*this);
}

namespace {

using Json = nlohmann::ordered_json;

// Texts of the errors thrown below. Malformed input is raised as std::invalid_argument; refusals
// that depend on permission or on the report's current state are raised as RuleError.
const QString kPrepareOnly =
    QStringLiteral("SOLO EL JEFE/LÍDER DE LA CUADRILLA PRINCIPAL PUEDE PREPARAR EL REPORTE.");
const QString kBadDay = QStringLiteral("FECHA DEL REPORTE NO VÁLIDA.");
const QString kPeopleRequired =
    QStringLiteral("EL REPORTE DEBE CONTENER PERSONAL SIN DUPLICADOS.");
const QString kChangedOnSave =
    QStringLiteral("EL REPORTE CAMBIÓ. ACTUALIZA LA PANTALLA ANTES DE GUARDAR.");
const QString kNotInCrew =
    QStringLiteral("UNO DE LOS TRABAJADORES NO PERTENECE A ESTA CUADRILLA.");
const QString kReleaseOnly = QStringLiteral("SOLO EL JEFE/LÍDER PUEDE LIBERAR EL REPORTE.");
const QString kChangedOnRelease = QStringLiteral("EL REPORTE CAMBIÓ. REVISA SU VERSIÓN ACTUAL.");
const QString kNoAccess = QStringLiteral("NO PUEDES ACCEDER A ESTE REPORTE.");
const QString kNotReleased = QStringLiteral(
    "EL FORMATO CAMBIÓ O AÚN NO ESTÁ LIBERADO. REVISA EL REPORTE ACTUAL.");
const QString kBadSignature = QStringLiteral("FIRMA O TRABAJADOR NO VÁLIDO.");
const QString kOwnOnly = QStringLiteral(
    "SOLO PUEDES FIRMAR TU JORNADA. LA RECOLECCIÓN PRESENCIAL CORRESPONDE AL JEFE/LÍDER.");
const QString kAlreadySigned = QStringLiteral("ESTA JORNADA YA ESTÁ FIRMADA.");
// Must stay equal to the crew name written in the past-day query below, because the final ordering
// compares against it to recognise the main crew.
const QString kPrimaryCrew = QStringLiteral("CUADRILLA PRINCIPAL");
const QString kNoRole = QStringLiteral("SIN CARGO");

QString localToday()
{
    return app_clock::todayText();
}

// The local calendar day of a stored UTC time, or null when it does not parse.
QString localDayOf(const QString &stored)
{
    if (stored.isEmpty())
        return QString();
    QDateTime time = QDateTime::fromString(stored, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(stored, Qt::ISODate);
    if (!time.isValid())
        return QString();
    // The shift to local time can change the day: 2024-05-02T03:00:00Z falls on 2024-05-01 in a
    // zone five hours behind UTC.
    return time.toLocalTime().date().toString(Qt::ISODate);
}

// The highest revision number comes first; created_at and id break ties so that the same rows give
// the same latest revision on every read. The sort in daily_report_reads has to follow the same
// rule.
const QString kRevisionOrder = QStringLiteral("ORDER BY revision DESC, created_at DESC, id DESC");

} // namespace

// The id is computed, not drawn at random: the SHA-256 of "daily:order:day" as 64 hex digits. The
// same order and day therefore lead to the same report, which is what lets a save ignore an insert
// of an existing row. Changing the text would cut stored reports off from their order and day.
QString DailyReportStore::reportIdFor(const QString &workOrderId, const QString &dayDate)
{
    const QByteArray text = (QStringLiteral("daily:") + workOrderId + QLatin1Char(':') + dayDate)
                                .toUtf8();
    return QString::fromLatin1(
        QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// Proposes the people for a day from the first source that fits, without mixing sources: the
// published programme, else the past membership for a day gone by, else the current crews. A past
// day without matching membership stays empty and does not fall back to the current crews. An
// unknown order also gives an empty list. Nothing is stored here.
QList<DailyReportPerson> DailyReportStore::getReportParticipants(const QString &workOrderId,
                                                                 const QString &dayDate)
{
    Connection &c = m_db.db();
    WorkOrderStore orders = m_db.workOrders();
    const std::optional<WorkOrder> order = orders.getWorkOrderById(workOrderId);
    if (!order)
        return {};

    // One listing of a person in a crew. The same user may appear several times until the last
    // loop drops repeats, and the rows are filled by position, so the order of the fields matters.
    struct Source
    {
        QString userId, name, role, crew;
        bool leader = false;
    };
    QList<Source> sources;

    // 1. The day's published programme.
    for (const Row &row : c.query(
             QStringLiteral(
                 "SELECT e.user_id, UPPER(u.full_name) AS worker_name, "
                 "UPPER(COALESCE(jr.name, NULLIF(TRIM(u.manual_job_title), ''))) AS role_name, "
                 "UPPER(e.crew_name) AS crew_name, e.crew_type, "
                 "CASE WHEN e.crew_type = 'EXTRAORDINARY' THEN "
                 " (SELECT COUNT(*) FROM extraordinary_program_groups x "
                 "  WHERE x.id = e.extraordinary_group_id AND x.leader_user_id = e.user_id) "
                 "WHEN e.crew_type = 'PRIMARY' THEN (w.leader_user_id IS e.user_id) "
                 "WHEN e.crew_type = 'SUPPORT' THEN "
                 " (SELECT COUNT(*) FROM work_order_support_crews sc "
                 "  WHERE sc.work_order_id = e.work_order_id AND sc.is_active = 1 "
                 "  AND UPPER(sc.name) = UPPER(e.crew_name) AND sc.leader_user_id = e.user_id) "
                 "ELSE 0 END AS is_leader "
                 "FROM daily_program_entries e "
                 "JOIN daily_programs p ON p.id = e.program_id AND p.status = 'PUBLISHED' "
                 "JOIN work_orders w ON w.id = e.work_order_id "
                 "JOIN users u ON u.id = e.user_id "
                 "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                 "WHERE p.branch_id = ? AND p.program_date = ? AND e.work_order_id = ? "
                 "ORDER BY e.crew_type, e.crew_name, is_leader DESC, worker_name"),
             {order->branchId, dayDate, workOrderId})) {
        const QString role = row.text(QStringLiteral("role_name"));
        // For extraordinary and support crews is_leader is a count of matching rows, for the main
        // crew a 0 or 1 comparison; testing for more than zero covers both.
        sources.append({row.text(QStringLiteral("user_id")), row.text(QStringLiteral("worker_name")),
                        role.isEmpty() ? kNoRole : role, row.text(QStringLiteral("crew_name")),
                        row.integer(QStringLiteral("is_leader")) > 0});
    }

    // Days are compared as text, which agrees with the calendar because year, month and day have
    // fixed widths: "2024-03-09" sorts before "2024-03-10".
    if (sources.isEmpty() && dayDate < localToday()) {
        // 2. A past day: who was on the order that day.
        const QString roleSql = QStringLiteral(
            "COALESCE(jr.name, NULLIF(TRIM(u.manual_job_title), ''), 'SIN CARGO') AS role_name");
        // Three membership tables are read as one list, with the order id bound once and used
        // three times as ?1. Sorting by source and then rowid decides which listing of a repeated
        // person wins later: main crew members, then the history, then support crews.
        const QList<Row> rows = c.query(
            QStringLiteral("SELECT * FROM ("
                           "SELECT 1 AS source, m.rowid AS seq, m.user_id, u.full_name, ") +
                roleSql +
                QStringLiteral(", 'CUADRILLA PRINCIPAL' AS crew_name, m.is_leader, "
                               "m.assigned_at AS from_at, m.removed_at AS until_at "
                               "FROM work_order_members m JOIN users u ON u.id = m.user_id "
                               "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                               "WHERE m.work_order_id = ?1 "
                               "UNION ALL SELECT 2, h.rowid, h.user_id, u.full_name, ") +
                roleSql +
                QStringLiteral(", h.crew_name, h.is_leader, h.valid_from, h.valid_until "
                               "FROM work_order_member_history h "
                               "JOIN users u ON u.id = h.user_id "
                               "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                               "WHERE h.work_order_id = ?1 "
                               "UNION ALL SELECT 3, sm.rowid, sm.user_id, u.full_name, ") +
                roleSql +
                QStringLiteral(", sc.name, sm.is_leader, sm.assigned_at, sm.removed_at "
                               "FROM work_order_support_members sm "
                               "JOIN work_order_support_crews sc ON sc.id = sm.support_crew_id "
                               "JOIN users u ON u.id = sm.user_id "
                               "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                               "WHERE sc.work_order_id = ?1) ORDER BY source, seq"),
            {workOrderId});
        for (const Row &row : rows) {
            // Without a readable start day the membership cannot be placed in time, so the row is
            // left out. One that starts on the report's day counts.
            const QString from = localDayOf(row.text(QStringLiteral("from_at")));
            if (from.isNull() || from > dayDate)
                continue;
            const QString until = localDayOf(row.text(QStringLiteral("until_at")));
            // The day of removal is already outside: someone assigned on 1 March and removed on 5
            // March is listed for 1 to 4 March. A missing or unreadable end counts as still on the
            // crew.
            if (!until.isNull() && until <= dayDate)
                continue;
            sources.append({row.text(QStringLiteral("user_id")),
                            row.text(QStringLiteral("full_name")),
                            row.text(QStringLiteral("role_name")),
                            row.text(QStringLiteral("crew_name")),
                            row.integer(QStringLiteral("is_leader")) == 1});
        }
    } else if (sources.isEmpty()) {
        // 3. Today or later: the order's current people.
        auto add = [&](const QList<WorkOrderMember> &members) {
            for (const WorkOrderMember &member : members)
                sources.append({member.userId, member.fullName,
                                member.jobRoleName.isEmpty() ? kNoRole : member.jobRoleName,
                                member.crewName, member.isLeader});
        };
        // The main crew is added before the support crews, so a person in both is kept with the
        // main crew when repeats are dropped.
        add(orders.getWorkOrderMembers(workOrderId));
        for (const QVariantMap &crew : orders.getSupportCrews(workOrderId))
            add(orders.getSupportCrewMembers(crew.value(QStringLiteral("id")).toString()));
    }

    // Identities of everyone listed, read at once.
    QStringList userIds;
    QSet<QString> seen;
    for (const Source &source : sources) {
        if (!seen.contains(source.userId)) {
            seen.insert(source.userId);
            userIds.append(source.userId);
        }
    }
    QHash<QString, QString> identities;
    if (!userIds.isEmpty()) {
        // One placeholder for each distinct user; marks and args grow together so that their
        // numbers match.
        QStringList marks;
        QVariantList args;
        for (const QString &id : userIds) {
            marks.append(QStringLiteral("?"));
            args.append(id);
        }
        for (const Row &row : c.query(
                 QStringLiteral("SELECT id, identity_number, username, "
                                "(is_active = 1 AND deleted_at IS NULL AND "
                                "COALESCE(employment_status, '') <> 'RETIRED') AS active "
                                "FROM users WHERE id IN (%1)")
                     .arg(marks.join(QLatin1Char(','))),
                 args)) {
            QString identity = row.text(QStringLiteral("identity_number"));
            // The username stands in for a missing identity number only while the user is active
            // and not retired; for others the identity stays blank.
            if (row.integer(QStringLiteral("active")) == 1 && identity.isEmpty())
                identity = row.text(QStringLiteral("username"));
            identities.insert(row.text(QStringLiteral("id")),
                              identity.isNull() ? QStringLiteral("") : identity);
        }
    }

    // Orders without their own hours get a day from 07:00 to 16:00. The same hours go to each
    // person as a starting proposal, with no break.
    const QString start = order->startTime.isEmpty() ? QStringLiteral("07:00") : order->startTime;
    const QString end = order->endTime.isEmpty() ? QStringLiteral("16:00") : order->endTime;
    QList<DailyReportPerson> people;
    seen.clear();
    for (const Source &source : sources) {
        // The first listing of a person wins, including its role, crew and leader mark. A save
        // refuses repeated users, so the proposal must not contain them.
        if (seen.contains(source.userId))
            continue;
        seen.insert(source.userId);
        DailyReportPerson person;
        person.userId = source.userId;
        person.name = source.name;
        person.identity = identities.value(source.userId, QStringLiteral(""));
        person.role = source.role;
        person.start = start;
        person.end = end;
        person.breakMinutes = 0;
        person.isLeader = source.leader;
        person.crew = source.crew;
        // A proposed line has no token yet and so cannot have a signature; saveDailyReport gives
        // it one.
        person.token = QStringLiteral("");
        people.append(person);
    }
    // The main crew is handed over with a null crew name, while the other crews keep theirs.
    return orderCrew(
        people, [](const DailyReportPerson &p) { return p.isLeader; },
        [](const DailyReportPerson &p) { return p.name; },
        [](const DailyReportPerson &p) { return p.crew == kPrimaryCrew ? QString() : p.crew; });
}

// True only if all the conditions hold at once: a session, an existing order, an active user of
// the order's branch, a field leader's place on that order and the create permission. Unlike
// viewing, there is no exception for a super administrator. Saving, releasing and collecting
// another worker's signature depend on this answer.
bool DailyReportStore::canPrepareDailyReport(const QString &workOrderId)
{
    const std::optional<AppUser> &signedIn = m_db.currentUser();
    if (!signedIn)
        return false;
    WorkOrderStore orders = m_db.workOrders();
    const std::optional<WorkOrder> order = orders.getWorkOrderById(workOrderId);
    if (!order)
        return false;
    const std::optional<AppUser> user = m_db.auth().getActiveUserById(signedIn->id);
    if (!user || user->branchId != order->branchId)
        return false;
    const std::optional<WorkOrderPlace> place = orders.getWorkOrderUserCrewInfo(workOrderId, user->id);
    if (!place || !place->isFieldLeader())
        return false;
    return m_db.auth()
        .getEffectivePermissionIds(user->id)
        .contains(QStringLiteral("MANTENIMIENTO.ENTREGABLES.CREATE"));
}

// Goes from the checks on the user and the order to the one that must decode revisions.
// visibleReports applies the same rules for a whole list, so a change here has to be made there
// too.
bool DailyReportStore::canViewDailyReport(const QString &reportId)
{
    Connection &c = m_db.db();
    const std::optional<AppUser> &signedIn = m_db.currentUser();
    const Row report = c.queryOne(
        QStringLiteral("SELECT r.work_order_id, w.branch_id FROM daily_work_reports r "
                       "JOIN work_orders w ON w.id = r.work_order_id AND w.deleted_at IS NULL "
                       "WHERE r.id = ?"),
        {reportId});
    if (!signedIn || report.isEmpty())
        return false;
    const std::optional<AppUser> user = m_db.auth().getActiveUserById(signedIn->id);
    if (!user)
        return false;
    if (user->isSuperAdmin())
        return true;
    const QString branchId = report.text(QStringLiteral("branch_id"));
    if (user->branchId != branchId)
        return false;
    if (CrewChangeStore::isCrewChangeApprover(*user, branchId))
        return true;
    if (m_db.workOrders().getWorkOrderUserCrewInfo(report.text(QStringLiteral("work_order_id")),
                                                   user->id))
        return true;
    // Older revisions count as well: a worker named in revision 1 and dropped in revision 2 can
    // still open the report.
    for (const DailyReportRevision &revision : getDailyReportRevisions(reportId)) {
        for (const DailyReportPerson &person : revision.people) {
            if (person.userId == user->id)
                return true;
        }
    }
    return false;
}

// Adds a revision holding the given lines and returns the report's id, creating the report on its
// first save. expectedRevisionId is the revision the caller was editing, and is empty when there
// was none yet.
QString DailyReportStore::saveDailyReport(const QString &dayDate,
                                          const QString &expectedRevisionId, const QString &notes,
                                          const QList<DailyReportPerson> &people,
                                          const QString &workOrderId)
{
    Connection &c = m_db.db();
    // This check comes first for a second reason: it also establishes that the order exists, which
    // the unguarded dereference of getWorkOrderById below relies on.
    if (!canPrepareDailyReport(workOrderId))
        throw RuleError(kPrepareOnly);
    static const QRegularExpression dayPattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    // The pattern fixes the shape and the round trip through QDate rejects days that do not exist:
    // 2024-02-30 has the right shape but parses to an invalid date, whose text is empty.
    if (!dayPattern.match(dayDate).hasMatch() ||
        QDate::fromString(dayDate, QStringLiteral("yyyy-MM-dd")).toString(QStringLiteral("yyyy-MM-dd")) !=
            dayDate)
        throw std::invalid_argument(kBadDay.toStdString());
    QSet<QString> given;
    for (const DailyReportPerson &person : people)
        given.insert(person.userId);
    // A set smaller than the list reveals a repeated user: A, B, A gives 2 ids for 3 lines.
    if (people.isEmpty() || given.size() != people.size())
        throw std::invalid_argument(kPeopleRequired.toStdString());

    const WorkOrder order = *m_db.workOrders().getWorkOrderById(workOrderId);
    const QString reportId = reportIdFor(workOrderId, dayDate);
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString trimmedNotes = notes.trimmed();
    const QString location = order.location.isNull() ? QStringLiteral("") : order.location;

    // A transaction is requested only when none is open, since SQLite does not nest BEGIN. The
    // latest revision is read after this point so that the comparison and the insert belong to the
    // same transaction.
    Transaction tx(c, !c.inTransaction());
    const std::optional<DailyReportRevision> latest = getLatestDailyReport(reportId);
    const QString latestId = latest ? latest->id : QString();
    // Stops one editor from overwriting another. If two people open revision A and the first saves
    // B, the second still sends A and is refused. On a first save both sides are empty and match.
    if (latestId != (expectedRevisionId.isEmpty() ? QString() : expectedRevisionId))
        throw RuleError(kChangedOnSave);

    // Besides the day's participants, the people of the latest revision stay allowed, so a report
    // can be saved again after someone has left the crew.
    QSet<QString> allowed;
    for (const DailyReportPerson &person : getReportParticipants(workOrderId, dayDate))
        allowed.insert(person.userId);
    // The signature's row hash is computed from the revision as well as the line, so a change of
    // order label, title, location or notes gives every line a new token, and with it an unsigned
    // state.
    const bool headerKept = latest && latest->orderLabel == order.displayNumber() &&
                            latest->activity == order.title && latest->location == location &&
                            latest->notes == trimmedNotes;
    if (latest) {
        for (const DailyReportPerson &person : latest->people)
            allowed.insert(person.userId);
    }

    DailyReportRevision revision;
    revision.reportId = reportId;
    revision.orderLabel = order.displayNumber();
    revision.activity = order.title;
    revision.location = location;
    revision.notes = trimmedNotes;
    for (const DailyReportPerson &line : people) {
        if (!allowed.contains(line.userId))
            throw RuleError(kNotInCrew);
        // The result is dropped; the call can only matter by throwing on hours it does not accept,
        // and it runs before anything is written.
        workMinutes(line.start, line.end, line.breakMinutes);
        QString token;
        if (headerKept) {
            for (const DailyReportPerson &previous : latest->people) {
                if (previous.userId != line.userId)
                    continue;
                // A line with the same content keeps its token and thus any signature already
                // given. If only one worker's content changes, that worker gets a new token while
                // the others keep theirs.
                if (compactJson(previous.content()) == compactJson(line.content()))
                    token = previous.token;
                break;
            }
        }
        // New and changed lines get a fresh token. Whatever token the caller passed in is
        // replaced, so a caller cannot attach a line to an existing signature.
        if (token.isEmpty())
            token = LocalDatabase::newId();
        DailyReportPerson stored = line;
        stored.token = token;
        revision.people.append(stored);
    }

    // From the second save on, the row already exists under the same id; ignoring the insert keeps
    // its first creation time and author.
    c.execute(QStringLiteral("INSERT OR IGNORE INTO daily_work_reports (id, work_order_id, "
                             "day_date, created_at, created_by) VALUES (?, ?, ?, ?, ?)"),
              {reportId, workOrderId, dayDate, now, actor});
    // Numbers start at 1 and each revision points to the one before: after revision 3 comes 4,
    // with the id of 3 as its previous. released_at starts as NULL, so each save needs its own
    // release before further signing, even where tokens were carried over.
    c.execute(QStringLiteral("INSERT INTO daily_report_revisions (id, report_id, revision, "
                             "previous_revision_id, content_json, created_at, created_by, "
                             "released_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL)"),
              {LocalDatabase::newId(), reportId, latest ? latest->revision + 1 : 1,
               latest ? QVariant(latest->id) : QVariant(),
               QString::fromStdString(compactJson(revision.contentJson())), now, actor});
    m_db.audit(QStringLiteral("SAVE"),
               QStringLiteral("GUARDÓ EL REPORTE DE %1. CONSERVÓ SUS VERSIONES Y FIRMAS "
                              "ANTERIORES.")
                   .arg(dayDate),
               reportId, QStringLiteral("DAILY_REPORT"));
    m_db.queue(QStringLiteral("DAILY_REPORT"), reportId, QStringLiteral("UPDATE"));
    tx.commit();
    return reportId;
}

// Opens the latest revision for signing. The report and its latest revision are read inside the
// transaction, and an older revision cannot be released once a newer one has been saved.
void DailyReportStore::releaseDailyReport(const QString &reportId, const QString &revisionId)
{
    Connection &c = m_db.db();
    Transaction tx(c, !c.inTransaction());
    const Row report = c.queryOne(
        QStringLiteral("SELECT work_order_id FROM daily_work_reports WHERE id = ?"), {reportId});
    // An unknown report gets the same refusal as a missing right to prepare it.
    if (report.isEmpty() || !canPrepareDailyReport(report.text(QStringLiteral("work_order_id"))))
        throw RuleError(kReleaseOnly);
    const std::optional<DailyReportRevision> latest = getLatestDailyReport(reportId);
    if (!latest || latest->id != revisionId)
        throw RuleError(kChangedOnRelease);
    // Releasing twice has no further effect: the first release time is kept and no second audit or
    // queue row is written.
    if (latest->releasedAt.isNull()) {
        c.execute(QStringLiteral("UPDATE daily_report_revisions SET released_at = ? "
                                 "WHERE id = ? AND released_at IS NULL"),
                  {LocalDatabase::now(), revisionId});
        m_db.audit(QStringLiteral("RELEASE"),
                   QStringLiteral("LIBERÓ LA VERSIÓN %1 DEL REPORTE PARA FIRMA DE LA CUADRILLA.")
                       .arg(latest->revision),
                   reportId, QStringLiteral("DAILY_REPORT"));
        m_db.queue(QStringLiteral("DAILY_REPORT"), reportId, QStringLiteral("RELEASE"));
    }
    tx.commit();
}

// Stores one worker's signature for one line of the released latest revision. The checks run from
// access to the report, through its state and the line, to who is signing, and finally whether a
// signature already exists.
void DailyReportStore::signDailyReport(const QString &reportId, const QString &revisionId,
                                       const Json &signature, const QString &token,
                                       const QString &userId)
{
    Connection &c = m_db.db();
    Transaction tx(c, !c.inTransaction());
    if (!canViewDailyReport(reportId))
        throw RuleError(kNoAccess);
    const Row report = c.queryOne(
        QStringLiteral("SELECT work_order_id FROM daily_work_reports WHERE id = ?"), {reportId});
    const std::optional<DailyReportRevision> latest = getLatestDailyReport(reportId);
    // Signing needs exactly the revision the signer was shown; a save made in the meantime yields
    // a newer, unreleased one and ends up here.
    if (report.isEmpty() || !latest || latest->id != revisionId || latest->releasedAt.isNull())
        throw RuleError(kNotReleased);
    // Points into latest->people, so latest must stay alive and unchanged until the end of the
    // method.
    const DailyReportPerson *line = nullptr;
    for (const DailyReportPerson &person : latest->people) {
        // Both the user and the token must match, so a token from before the line was changed no
        // longer finds it.
        if (person.userId == userId && person.token == token) {
            line = &person;
            break;
        }
    }
    if (!line || token.isEmpty() || !validSignature(signature))
        throw std::invalid_argument(kBadSignature.toStdString());
    const QString actor = m_db.actorId();
    // Workers may sign their own line from their own session. For anyone else's line the actor
    // must be able to prepare the report, and the row then records LEADER_DEVICE as its source.
    const bool own = actor == userId;
    if (!own && !canPrepareDailyReport(report.text(QStringLiteral("work_order_id"))))
        throw RuleError(kOwnOnly);
    // A token carried over from an earlier revision may already have its signature; that worker
    // does not sign again after a new release.
    if (getDailySignature(*line))
        throw RuleError(kAlreadySigned);

    // The token serves as the row's id, which is how getDailySignature finds it later. revision_id
    // and row_hash record what was signed, and they stay as they are when later revisions carry
    // the token on.
    c.execute(QStringLiteral("INSERT INTO daily_report_signatures (id, report_id, revision_id, "
                             "worker_id, row_hash, signature_json, signed_at, collected_by, "
                             "source) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {line->token, reportId, revisionId, userId,
               dailyPersonHash(reportId, *line, *latest),
               QString::fromStdString(compactJson(signature)), LocalDatabase::now(), actor,
               own ? QStringLiteral("OWN_DEVICE") : QStringLiteral("LEADER_DEVICE")});
    m_db.audit(QStringLiteral("SIGN"),
               QStringLiteral("FIRMA DE %1 %2.")
                   .arg(line->name, own ? QStringLiteral("EN SU SESIÓN")
                                        : QStringLiteral("RECOGIDA PRESENCIALMENTE EN EL "
                                                         "DISPOSITIVO DEL JEFE")),
               reportId, QStringLiteral("DAILY_REPORT"));
    // Queued under the token because that is the id of the signature row, whereas the audit entry
    // refers to the report.
    m_db.queue(QStringLiteral("DAILY_REPORT_SIGNATURE"), line->token, QStringLiteral("CREATE"));
    tx.commit();
}

QList<QVariantMap> DailyReportStore::getDailyReports(const QString &workOrderId)
{
    QList<QVariantMap> reports;
    for (const Row &row : m_db.db().query(
             QStringLiteral("SELECT * FROM daily_work_reports WHERE work_order_id = ? "
                            "ORDER BY day_date DESC"),
             {workOrderId}))
        reports.append(work_order_sql::toMap(row));
    return reports;
}

std::optional<DailyReportRevision> DailyReportStore::getLatestDailyReport(const QString &reportId)
{
    // The latest readable revision: a revision that cannot be decoded is
    // passed over rather than breaking every reader of the report.
    Statement statement(m_db.db(), QStringLiteral("SELECT * FROM daily_report_revisions "
                                                  "WHERE report_id = ? ") +
                                       kRevisionOrder);
    statement.bind(1, reportId);
    // Rows are decoded one at a time, so older ones are touched only when newer ones fail: with
    // revision 3 unreadable and 2 readable, 2 is returned.
    while (statement.step()) {
        try {
            return DailyReportRevision::fromRow(statement.row());
        } catch (const std::exception &) {
        }
    }
    return std::nullopt;
}

// Newest first, like getLatestDailyReport. Revisions that cannot be decoded are left out, so the
// list can be shorter than the stored history, and canViewDailyReport finds no names in them.
QList<DailyReportRevision> DailyReportStore::getDailyReportRevisions(const QString &reportId)
{
    QList<DailyReportRevision> revisions;
    for (const Row &row : m_db.db().query(QStringLiteral("SELECT * FROM daily_report_revisions "
                                                         "WHERE report_id = ? ") +
                                              kRevisionOrder,
                                          {reportId})) {
        try {
            revisions.append(DailyReportRevision::fromRow(row));
        } catch (const std::exception &) {
        }
    }
    return revisions;
}

// Looks up by the line's token alone, so each revision that shares the token yields the same
// signature. A proposed line with a blank token is answered without a query.
std::optional<QVariantMap> DailyReportStore::getDailySignature(const DailyReportPerson &person)
{
    if (person.token.isEmpty())
        return std::nullopt;
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT * FROM daily_report_signatures WHERE id = ?"), {person.token});
    if (row.isEmpty())
        return std::nullopt;
    return work_order_sql::toMap(row);
}

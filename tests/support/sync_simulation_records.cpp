// The records of the simulated week kept beside the field work: evidence
// photos and worker documents with their files, administrators' reviews of
// requests, support crews, the covered-task catalog with the tasks workers
// cover and orders require, inspection routes and their walkers, and the
// branch's work week. Each operation signs in the person the pages let do it
// and calls the store the page calls; files are written into the node's own
// archive as the pages write them.

#include "support/sync_simulation_world.h"

#include "data/crews/personnel_activity_store.h"
#include "data/hse/inspection_route_store.h"
#include "data/warehouse/admin_review_store.h"
#include "data/workforce/covered_task_store.h"
#include "data/workforce/work_schedule_store.h"
#include "data/workforce/worker_store.h"
#include "data/workorders/evidence_store.h"
#include "data/workorders/work_order_store.h"
#include "sync/files/file_archive.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace syncsim {

// Redirects archive writes to the node by pointing VEKARO_DATA_DIR at the node's directory for as
// long as the object lives. The old value is read in the initializer list, before the body
// overwrites it; read later, it would be the node's own path. The environment belongs to the whole
// process, so the directory set last holds for whatever runs next: an instance must cover just the
// work of its node and end before another node writes files.
ArchiveOf::ArchiveOf(Node &node)
    : m_before(qgetenv("VEKARO_DATA_DIR"))
    , m_wasSet(qEnvironmentVariableIsSet("VEKARO_DATA_DIR"))
{
    qputenv("VEKARO_DATA_DIR", node.dir->path().toUtf8());
}

ArchiveOf::~ArchiveOf()
{
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so
    // m_wasSet keeps the two apart. Without it, a variable that was unset before would be left
    // defined but empty.
    if (m_wasSet)
        qputenv("VEKARO_DATA_DIR", m_before);
    else
        qunsetenv("VEKARO_DATA_DIR");
}

namespace {

QString today()
{
    return QDate::currentDate().toString(Qt::ISODate);
}

// Makes a short label that tells texts of different nodes, days and draws apart. Node 1 on day 3
// with a draw of 123456 gives "13-23456". The number is not padded and could repeat, so this is no
// unique key, and each call advances the random generator: two calls in one operation give two
// different draws.
QString tag(Simulation &s, Node &node)
{
    return QStringLiteral("%1%2-%3").arg(node.index).arg(s.day()).arg(s.random()() % 100000);
}

// Looks in the node's live schema for a version column, and the answer is handed on to noteEdit.
// It is asked for the node that made the edit, not once for the whole simulation.
bool versioned(Node &node, const QString &table)
{
    return node.db->db().columnNames(table).contains(QStringLiteral("version"));
}

// Leaves the administrator signed in on the node when it returns; unlike onOther, nothing here
// signs him out again.
void asAdmin(Simulation &s, Node &node)
{
    signIn(node, s.world().sectionAdmin);
}

// The other two nodes, one of them drawn.
Node &otherNode(Simulation &s, Node &node)
{
    // Adding 1 or 2 modulo 3 cannot lead back to the node itself: from index 2 the result is 0 or
    // 1. This relies on there being three nodes, numbered from 0.
    return s.node((node.index + 1 + int(s.random()() % 2)) % 3);
}

// Runs work on a second node signed in as user, signing out there whatever
// happens.
template <typename Work> void onOther(Node &other, const QString &user, Work &&work)
{
    signIn(other, user);
    try {
        work();
    } catch (...) {
        // The user must be cleared here as well, since the line after the try is not reached when
        // work throws. The bare throw passes on the same exception, so a Refusal is still a
        // Refusal to the caller.
        other.db->setCurrentUser(std::nullopt);
        throw;
    }
    other.db->setCurrentUser(std::nullopt);
}

// The where text is joined into the SQL as it stands, without brackets, so a condition with OR
// must bring its own. It can't hold placeholders either, because the branch is the one value
// bound. Sorting by rowid gives equal data an equal order, which keeps a random draw from the list
// repeatable.
QStringList liveOrders(Simulation &s, Node &node, const QString &where = QString())
{
    return ids(node, QStringLiteral("SELECT id FROM work_orders WHERE branch_id = ? AND "
                                    "deleted_at IS NULL AND status NOT IN ('COMPLETED', "
                                    "'CANCELLED', 'CLOSED')") +
                         (where.isEmpty() ? QString() : QStringLiteral(" AND ") + where) +
                         QStringLiteral(" ORDER BY rowid"),
               {s.world().branch});
}

// Answers from this node's own copy of the users, so two nodes that have not yet exchanged changes
// may list different people.
QStringList activeWorkers(Simulation &s, Node &node)
{
    return ids(node, QStringLiteral("SELECT id FROM users WHERE branch_id = ? AND role = 'WORKER' "
                                    "AND is_active = 1 AND deleted_at IS NULL ORDER BY rowid"),
               {s.world().branch});
}

// Bytes that differ from file to file: a photo's or a document's content.
QByteArray fileContent(Simulation &s, const QByteArray &head, const QString &label)
{
    QByteArray bytes = head;
    bytes += label.toUtf8();
    // The size falls between 200 and 3199 bytes: a draw of 4500 leaves 1500 and makes 1700. The
    // head and the label count towards it and come first, so the file still opens with the
    // signature of its type; the loop just fills up what remains. Content longer than the size
    // would be returned uncut.
    const int size = 200 + int(s.random()() % 3000);
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes.append(char(s.random()() & 0xff));
    return bytes;
}

QByteArray pngContent(Simulation &s, const QString &label)
{
    // Of a real PNG there is just the eight-byte signature; the rest is the label and random
    // bytes. That is enough for code that stores, copies or compares the file, but no decoder
    // could draw it.
    return fileContent(s, QByteArrayLiteral("\x89PNG\r\n\x1a\n"), label);
}

// --- Evidence photos ----------------------------------------------------------------

EvidenceStamp stampFor(Simulation &s, Node &node, const QString &phase)
{
    // Builds the stamp for the phase the caller also hands to the store, so the two agree. The
    // order label is a made-up one from tag, not the label of the order the photo belongs to.
    EvidenceStamp stamp;
    stamp.phase = phase;
    stamp.orderLabel = QStringLiteral("OT ") + tag(s, node);
    stamp.activity = QStringLiteral("PODA");
    stamp.workLocation = QStringLiteral("VEREDA LA ESPERANZA");
    // Some stamps go without a position and keep the location's default values, so photos with and
    // without coordinates both occur.
    if (s.chance(60)) {
        // The draw adds from 0 to 0.0999 degrees: 250 gives a latitude of 3.425. The longitude is
        // drawn separately in the same way, from -76.5 up to -76.4001.
        stamp.location.latitude = 3.4 + double(s.random()() % 1000) / 10000.0;
        stamp.location.longitude = -76.5 + double(s.random()() % 1000) / 10000.0;
        stamp.location.locationAccuracy = 5;
        stamp.location.locationStatus = QStringLiteral("OK");
    }
    return stamp;
}

QString phaseOf(Simulation &s)
{
    return s.pick({QStringLiteral("BEFORE"), QStringLiteral("DURING"), QStringLiteral("AFTER")});
}

// The files of an evidence row just written on the node: its stamped photo
// and its original, each under the asset id the row gives it.
void noteEvidenceFiles(Simulation &s, Node &node, const QString &id)
{
    // The row is read back because the asset ids are not known to the callers, which get or hold
    // just the evidence id. This must therefore run after the store has accepted the photo.
    const Row row = node.db->db().queryOne(
        QStringLiteral("SELECT asset_id, original_asset_id, original_file_path FROM "
                       "work_order_evidence WHERE id = ?"),
        {id});
    noteFile(s, node, QStringLiteral("work_order_evidence"), row.text(QStringLiteral("asset_id")));
    // A photo without an original has an empty path here. A path that isSyncFileMarker recognises
    // is passed over too, so an original is noted just when the row names it by an ordinary path.
    // This matters when a photo is stamped again, since its original path is then carried over
    // from the row.
    const QString original = row.text(QStringLiteral("original_file_path"));
    if (!original.isEmpty() && !isSyncFileMarker(original))
        noteFile(s, node, QStringLiteral("work_order_evidence_original"),
                 row.text(QStringLiteral("original_asset_id")));
}

// A leader photographs the work of his order: the site before it starts,
// then the work; the stamped photo, and now and then the original beside it.
void takeEvidence(Simulation &s, Node &node)
{
    const QString order = s.pick(liveOrders(s, node));
    const QString leader = leaderOf(node, order);
    // Without a leader there is nobody to sign in as. Refusing at this point comes before any
    // sign-in or file, so nothing has to be undone.
    if (leader.isEmpty())
        throw Refusal{};
    signIn(node, leader);
    // The status decides the phase: an order not yet IN_PROGRESS can just have its site
    // photographed as BEFORE, while a started one may get any of the three phases.
    const bool started =
        node.db->db()
            .scalar(QStringLiteral("SELECT 1 FROM work_orders WHERE id = ? AND status = "
                                   "'IN_PROGRESS'"),
                    {order})
            .isValid();
    const QString phase = started ? phaseOf(s) : QStringLiteral("BEFORE");
    // Has to be in place before the first file is written and to stay until the store call and the
    // clean-up are over, as they work on the paths made here.
    ArchiveOf archive(node);
    // The name joins the order and the phase in lower case: order "ab12" in phase DURING gives
    // "ab12_during".
    const QString stamped = archiveEvidencePng(pngContent(s, QStringLiteral("EVIDENCIA")),
                                               order + QLatin1Char('_') + phase.toLower());
    QString original;
    // When no original is drawn the path stays empty, which is what the store receives and what
    // the clean-up below looks at. The content opens with the three bytes that begin a JPEG file,
    // matching the name original.jpg.
    if (s.chance(40))
        original = storeSyncedFileStream(LocalDatabase::newId(),
                                         QStringLiteral("work_order_evidence_original"),
                                         20 * 1024 * 1024, QStringLiteral("original.jpg"),
                                         fileContent(s, QByteArrayLiteral("\xff\xd8\xff"),
                                                     QStringLiteral("ORIGINAL")));
    QString id;
    try {
        id = node.db->evidence().createWorkOrderEvidence(order, phase, stamped, original,
                                                         QStringLiteral("FOTO ") + tag(s, node), 0,
                                                         stampFor(s, node, phase));
    } catch (...) {
        // The page leaves no file behind a refused save.
        QFile::remove(stamped);
        if (!original.isEmpty())
            QFile::remove(original);
        // Passed on after the clean-up, so the caller still learns that the save was refused and
        // noteEvidenceFiles is not reached for a row that does not exist.
        throw;
    }
    noteEvidenceFiles(s, node, id);
}

// Draws one live photo of the branch whose order is live as well, or gives an empty row, which the
// callers turn into a Refusal. The updated_at read here goes back to the store with an update or
// deletion, so the row should be used before anything else changes the photo.
Row evidenceRow(Simulation &s, Node &node)
{
    return pickRow(s, node, QStringLiteral(
        "SELECT e.id, e.created_by, e.updated_at, e.phase, e.original_file_path, e.notes FROM "
        "work_order_evidence e JOIN work_orders w ON w.id = e.work_order_id WHERE "
        "e.deleted_at IS NULL AND w.deleted_at IS NULL AND w.branch_id = ? ORDER BY e.rowid"),
        {s.world().branch});
}

// The name noteEdit gives the notes of an evidence photo.
QString evidenceNotes(const QString &id)
{
    // For a photo with id "7f" this is "work_order_evidence/id/7f/notes". It has to match the key
    // under which the edit was recorded: removing another spelling from newest does nothing, and
    // the expected notes of a deleted photo would stay behind.
    return QStringLiteral("work_order_evidence/id/%1/notes").arg(id);
}

// The newer edit of a photo's notes wins, unless the photo is deleted.
void noteEvidenceNotes(Simulation &s, Node &node, const QString &id)
{
    // The two-device operation calls this after its second stamp whether or not the first device
    // deleted the photo. Recording the edit then would put back the very entry the deletion took
    // out.
    if (s.world().deletedEvidence.contains(id))
        return;
    s.noteEdit(node, QStringLiteral("work_order_evidence"), id, QStringLiteral("notes"),
               versioned(node, QStringLiteral("work_order_evidence")));
}

// Its author re-stamps a photo: a new stamped file, new notes.
void restampEvidence(Simulation &s, Node &node, const Row &row)
{
    // Expects the author to be signed in on the node already, and a row read from that same node,
    // since its updated_at and original path go back to that node's store. The phase mostly stays
    // as it was; otherwise it is drawn again and may still come out the same.
    const QString id = row.text(QStringLiteral("id"));
    const QString phase = s.chance(70) ? row.text(QStringLiteral("phase")) : phaseOf(s);
    ArchiveOf archive(node);
    const QString stamped =
        archiveEvidencePng(pngContent(s, QStringLiteral("REESTAMPADA")), id + QLatin1Char('_') +
                                                                             phase.toLower());
    try {
        node.db->evidence().updateWorkOrderEvidence(
            id, row.text(QStringLiteral("updated_at")), stamped,
            row.text(QStringLiteral("original_file_path")), QStringLiteral("REVISADA ") + tag(s, node),
            int(s.random()() % 4), stampFor(s, node, phase));
    } catch (...) {
        // Just the new stamped file is removed. The original belongs to the row that exists
        // already and must outlive a refused edit.
        QFile::remove(stamped);
        throw;
    }
    noteEvidenceFiles(s, node, id);
}

void editEvidence(Simulation &s, Node &node)
{
    const Row row = evidenceRow(s, node);
    if (row.isEmpty())
        throw Refusal{};
    // The photo's creator is signed in, not the leader the order has now; the two may differ.
    signIn(node, row.text(QStringLiteral("created_by")));
    if (s.chance(15)) {
        // The deletion is written into the world's records after the store call returns. If the
        // store refuses, the exception skips those lines and the photo goes on being expected as
        // live, with its latest notes.
        node.db->evidence().deleteWorkOrderEvidence(row.text(QStringLiteral("id")),
                                                    row.text(QStringLiteral("updated_at")));
        // A deletion wins over every edit, made before or after it.
        s.world().deletedEvidence.insert(row.text(QStringLiteral("id")));
        s.world().newest.remove(evidenceNotes(row.text(QStringLiteral("id"))));
        return;
    }
    restampEvidence(s, node, row);
    noteEvidenceNotes(s, node, row.text(QStringLiteral("id")));
}

// The author re-stamps the same photo on two devices while they are apart,
// or deletes it on one of them: the later edit wins everywhere, with its
// file, unless the photo was deleted.
void editEvidenceOnTwoNodes(Simulation &s, Node &node)
{
    Node &other = otherNode(s, node);
    const Row row = evidenceRow(s, node);
    if (row.isEmpty())
        throw Refusal{};
    const QString id = row.text(QStringLiteral("id"));
    // The other device's own copy is read, with its own updated_at, because the two copies may
    // differ until they exchange changes. Handing the first node's row to the other store would
    // name a state that store may not hold.
    const Row there = other.db->db().queryOne(
        QStringLiteral("SELECT id, created_by, updated_at, phase, original_file_path FROM "
                       "work_order_evidence WHERE id = ? AND deleted_at IS NULL"),
        {id});
    // The photo has not arrived there, or is already deleted there. The refusal comes before
    // either node is changed, so no half of the pair is left behind.
    if (there.isEmpty())
        throw Refusal{};
    const QString author = row.text(QStringLiteral("created_by"));
    signIn(node, author);
    if (s.chance(35)) {
        // Deleted on one device and re-stamped later on the other: the
        // deletion wins everywhere.
        node.db->evidence().deleteWorkOrderEvidence(id, row.text(QStringLiteral("updated_at")));
        s.world().deletedEvidence.insert(id);
        s.world().newest.remove(evidenceNotes(id));
    } else {
        restampEvidence(s, node, row);
        noteEvidenceNotes(s, node, id);
    }
    // Comes after the work on the first node, which makes it the later of the two edits. Should it
    // be refused, the first node's change stands and has already been recorded.
    onOther(other, author, [&] { restampEvidence(s, other, there); });
    // Records the second stamp as the newest notes if the first node stamped the photo too; if
    // that node deleted it, noteEvidenceNotes returns without recording.
    noteEvidenceNotes(s, other, id);
}

// The author deletes a photo for everyone on one device while another device
// holding it re-stamps it, before or after the deletion: the deletion wins
// everywhere, over the later edit too.
void deleteEvidenceWhileRestamped(Simulation &s, Node &node)
{
    Node &other = otherNode(s, node);
    const QString live = QStringLiteral(
        "SELECT e.id FROM work_order_evidence e JOIN work_orders w ON w.id = e.work_order_id "
        "WHERE e.deleted_at IS NULL AND w.deleted_at IS NULL AND w.branch_id = ? ORDER BY e.rowid");
    const QStringList there = ids(other, live, {s.world().branch});
    // Photos live on both nodes, in the first node's order. The same query runs on each side, so a
    // photo deleted or not yet received on one of them is left out.
    QStringList shared;
    for (const QString &id : ids(node, live, {s.world().branch})) {
        if (there.contains(id))
            shared.append(id);
    }
    const QString id = s.pick(shared);
    const QString columns = QStringLiteral(
        "SELECT id, created_by, updated_at, phase, original_file_path FROM work_order_evidence "
        "WHERE id = ?");
    // Both copies are read before either node changes, so each store later gets the updated_at its
    // own device had while they were apart. The query needs no test for deletion, as the id came
    // from the two live lists.
    const Row row = node.db->db().queryOne(columns, {id});
    const Row copy = other.db->db().queryOne(columns, {id});
    const QString author = row.text(QStringLiteral("created_by"));
    const bool restampFirst = s.chance(30);
    if (restampFirst) {
        onOther(other, author, [&] { restampEvidence(s, other, copy); });
        // The deletion may yet be refused (the author may no longer delete
        // it): the re-stamp then stands as the photo's newest edit.
        noteEvidenceNotes(s, other, id);
    }
    signIn(node, author);
    node.db->evidence().deleteWorkOrderEvidence(id, row.text(QStringLiteral("updated_at")));
    // Runs once the deletion has gone through. Removing the notes also takes out the entry an
    // earlier stamp may have made just above, since a deleted photo has no notes left to compare.
    s.world().deletedEvidence.insert(id);
    s.world().newest.remove(evidenceNotes(id));
    // This stamp is later than the deletion and yet is not recorded as an edit, because the
    // deletion is what has to remain.
    if (!restampFirst)
        onOther(other, author, [&] { restampEvidence(s, other, copy); });
}

// --- Worker documents ---------------------------------------------------------------

// The administrator attaches a PDF to a worker as the worker page does: the
// picked file is copied into the worker's folder of the archive.
void addDocument(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QString worker = s.pick(activeWorkers(s, node));
    // Stands for the place the user picks the file from. The folder and the source file vanish
    // when the function ends, so the stored path must be the archive's copy and not this one.
    QTemporaryDir picked;
    const QString source = QDir(picked.path()).filePath(QStringLiteral("certificado.pdf"));
    {
        // The inner block closes the file, and so writes out its buffer, before archivePdf reads
        // it. With the file still open, content this small could still be sitting in memory and
        // the copy would come out short.
        QFile file(source);
        // Being unable to write the sample file is a failure of the test itself, so it is reported
        // with fail and not thrown as a Refusal.
        if (!file.open(QIODevice::WriteOnly))
            s.fail(QStringLiteral("no se pudo escribir el PDF de prueba"));
        file.write(fileContent(s, QByteArrayLiteral("%PDF-1.4\n"), QStringLiteral("CERTIFICADO")));
    }
    ArchiveOf archive(node);
    const QString stored = archivePdf(source, QStringLiteral("workers/") + worker,
                                      QStringLiteral("certificado"));
    static const char *const kTypes[] = {"CEDULA", "ALTURAS", "CONDUCTOR", "HOJA_VIDA"};
    QString id;
    try {
        id = node.db->workers().addWorkerDocument(worker,
                                                  QString::fromLatin1(kTypes[s.random()() % 4]),
                                                  stored, tag(s, node));
    } catch (...) {
        // A refused document must not leave its archived copy behind; the picked source goes with
        // its temporary folder anyway.
        QFile::remove(stored);
        throw;
    }
    // Here the document's own id names the file, whereas an evidence row carries separate asset
    // ids for its files.
    noteFile(s, node, QStringLiteral("worker_document"), id);
}

void removeDocument(Simulation &s, Node &node)
{
    asAdmin(s, node);
    // The worker is checked for the branch alone, so documents of workers who are no longer active
    // can be drawn too.
    const QString document = s.pick(ids(
        node, QStringLiteral("SELECT d.id FROM worker_documents d JOIN users u ON u.id = "
                             "d.user_id WHERE d.is_active = 1 AND u.branch_id = ? ORDER BY d.rowid"),
        {s.world().branch}));
    node.db->workers().deleteWorkerDocument(document);
}

// --- Administrators' reviews --------------------------------------------------------

QString reviewStatus(Simulation &s)
{
    return s.pick({QStringLiteral("PENDING"), QStringLiteral("APPROVED"),
                   QStringLiteral("RETURNED")});
}

// A request of the branch; more often one already reviewed, which the
// administrator looks at again once it comes back corrected.
QString reviewableRequest(Simulation &s, Node &node)
{
    // The join keeps requests that have a review in this node's copy; a review made elsewhere
    // counts once it has arrived.
    const QStringList reviewed = ids(
        node, QStringLiteral("SELECT r.id FROM warehouse_requests r JOIN admin_reviews v ON "
                             "v.entity_id = r.id WHERE r.branch_id = ? AND r.deleted_at IS NULL "
                             "ORDER BY r.rowid"),
        {s.world().branch});
    // The second draw covers reviewed requests as well, so they come up more often than the 60
    // suggests. With 2 of 10 requests reviewed and even draws, it is 60% plus a fifth of the other
    // 40%, or 68%.
    if (!reviewed.isEmpty() && s.chance(60))
        return s.pick(reviewed);
    return s.pick(ids(node, QStringLiteral("SELECT id FROM warehouse_requests WHERE branch_id = ? "
                                           "AND deleted_at IS NULL ORDER BY rowid"),
                      {s.world().branch}));
}

void reviewRequest(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QString request = reviewableRequest(s, node);
    node.db->adminReviews().setAdminReview(s.world().branch, request, reviewStatus(s),
                                           QStringLiteral("REVISADO ") + tag(s, node));
    // The review is looked up by entity_id, the request it is about, because the id of the review
    // row itself is not known here.
    s.noteEdit(node, QStringLiteral("admin_reviews"), request, QStringLiteral("status"),
               versioned(node, QStringLiteral("admin_reviews")), QStringLiteral("entity_id"));
}

// The administrator decides on the same request at the office and on his
// tablet while they are apart: the later decision stands, both comments stay.
void reviewOnTwoNodes(Simulation &s, Node &node)
{
    Node &other = otherNode(s, node);
    const QString request = reviewableRequest(s, node);
    // The request was drawn from the first node and may not have reached the other. This is tested
    // before the first review is saved, so a refusal leaves both nodes as they were.
    if (!other.db->db()
             .scalar(QStringLiteral("SELECT 1 FROM warehouse_requests WHERE id = ? AND "
                                    "deleted_at IS NULL"),
                     {request})
             .isValid())
        throw Refusal{};
    asAdmin(s, node);
    node.db->adminReviews().setAdminReview(s.world().branch, request, reviewStatus(s),
                                           QStringLiteral("EN LA OFICINA ") + tag(s, node));
    s.noteEdit(node, QStringLiteral("admin_reviews"), request, QStringLiteral("status"),
               versioned(node, QStringLiteral("admin_reviews")), QStringLiteral("entity_id"));
    onOther(other, s.world().sectionAdmin, [&] {
        other.db->adminReviews().setAdminReview(s.world().branch, request, reviewStatus(s),
                                                QStringLiteral("EN LA TABLETA ") + tag(s, other));
    });
    // Must follow the first node's note: the tablet decides second, so its status is the one to be
    // recorded last as the newest.
    s.noteEdit(other, QStringLiteral("admin_reviews"), request, QStringLiteral("status"),
               versioned(other, QStringLiteral("admin_reviews")), QStringLiteral("entity_id"));
}

// --- Support crews ------------------------------------------------------------------

QStringList freeWorkers(Simulation &s, Node &node)
{
    // Free means a worker in the worker or leader job with no open place in an active crew, in a
    // personnel activity or in an active support crew. A membership left open in a crew that is
    // not active does not hold him back. Both support crews and new walkers' groups draw from this
    // list.
    return ids(node,
               QStringLiteral("SELECT u.id FROM users u WHERE u.branch_id = ? AND u.role = "
                              "'WORKER' AND u.is_active = 1 AND u.job_role_id IN (?, ?) AND NOT "
                              "EXISTS (SELECT 1 FROM crew_memberships m JOIN crews c ON c.id = "
                              "m.crew_id WHERE m.user_id = u.id AND m.effective_until IS NULL AND "
                              "c.status = 'ACTIVE') AND NOT EXISTS (SELECT 1 FROM "
                              "personnel_activity_members pm WHERE pm.user_id = u.id AND "
                              "pm.removed_at IS NULL) AND NOT EXISTS (SELECT 1 FROM "
                              "work_order_support_members sm WHERE sm.user_id = u.id AND "
                              "sm.is_active = 1) ORDER BY u.rowid"),
               {s.world().branch, s.world().workerRole, s.world().leaderRole});
}

void supportCrew(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QStringList active = ids(
        node, QStringLiteral("SELECT sc.id FROM work_order_support_crews sc JOIN work_orders w ON "
                             "w.id = sc.work_order_id WHERE sc.is_active = 1 AND w.branch_id = ? "
                             "ORDER BY sc.rowid"),
        {s.world().branch});
    // Taking a crew away frees its people for later draws. When there is no active crew, or the
    // draw fails, a new one is formed instead.
    if (!active.isEmpty() && s.chance(35)) {
        node.db->workOrders().removeSupportCrew(s.pick(active));
        return;
    }
    const QString order = s.pick(liveOrders(s, node));
    QStringList free = freeWorkers(s, node);
    if (free.isEmpty())
        throw Refusal{};
    const QString leader = s.pick(free);
    // The leader is taken out before a member is drawn, so he can't appear twice in the same crew.
    // With one free worker the list is now empty and he leads alone.
    free.removeAll(leader);
    QStringList members;
    if (!free.isEmpty() && s.chance(60))
        members.append(s.pick(free));
    node.db->workOrders().addSupportCrew(order, QStringLiteral("APOYO ") + tag(s, node), leader,
                                         members);
}

// --- Covered tasks ------------------------------------------------------------------

QStringList catalogTasks(Simulation &s, Node &node)
{
    return ids(node, QStringLiteral("SELECT id FROM covered_task_catalog WHERE branch_id = ? AND "
                                    "deleted_at IS NULL ORDER BY rowid"),
               {s.world().branch});
}

// A task's name after an edit. Two nodes that put in the base catalog apart
// hold each base task under two ids, and the merge folds them into the
// master's id: the live task of the code is the one the edit must reach.
void noteTaskName(Simulation &s, Node &node, const QString &id)
{
    // The code is read by id on the node that made the edit and becomes the key of the note, so
    // both ids of a base task lead to the same entry.
    const QString code =
        node.db->db()
            .scalar(QStringLiteral("SELECT code FROM covered_task_catalog WHERE id = ?"), {id})
            .toString();
    // The last argument is a piece of SQL where other callers give a plain column name. Ending in
    // the column, it lets the comparison with the code follow, and the condition before it leaves
    // out deleted tasks that still carry the same code.
    s.noteEdit(node, QStringLiteral("covered_task_catalog"), code, QStringLiteral("name"),
               versioned(node, QStringLiteral("covered_task_catalog")),
               QStringLiteral("deleted_at IS NULL AND code"));
}

// The catalog page: the branch's base tasks are put in when it opens, then a
// task is added or one is corrected.
void editCatalog(Simulation &s, Node &node)
{
    asAdmin(s, node);
    CoveredTaskStore tasks = node.db->coveredTasks();
    // Comes before catalogTasks is read, so that a branch opening the page for the first time has
    // tasks to choose from.
    tasks.ensureDefaultCoveredTaskCatalog(s.world().branch);
    // The new code is a 9 followed by a tag, such as "913-23456" for node 1 on day 3. The name
    // draws a tag of its own, so its number differs from the one in the code as a rule.
    if (s.chance(40)) {
        tasks.createCoveredTaskCatalogItem(s.world().branch, QStringLiteral("9%1").arg(tag(s, node)),
                                           QStringLiteral("TAREA ") + tag(s, node),
                                           QStringLiteral("NUEVA"), QString(), QString());
        return;
    }
    const QString id = s.pick(catalogTasks(s, node));
    // The update takes the whole task, so the fields that are not being corrected are read first
    // and handed back unchanged. Passing empty text for them would ask the store to save them
    // empty.
    const Row row = node.db->db().queryOne(
        QStringLiteral("SELECT code, description, procedures, knowledge FROM covered_task_catalog "
                       "WHERE id = ?"),
        {id});
    tasks.updateCoveredTaskCatalogItem(id, row.text(QStringLiteral("code")),
                                       QStringLiteral("TAREA ") + tag(s, node),
                                       row.text(QStringLiteral("description")),
                                       row.text(QStringLiteral("procedures")),
                                       row.text(QStringLiteral("knowledge")));
    noteTaskName(s, node, id);
}

// The same task corrected on two devices while apart: the later name stays.
void editCatalogOnTwoNodes(Simulation &s, Node &node)
{
    Node &other = otherNode(s, node);
    // Matched by id, not by code: a base task the two nodes hold under different ids does not
    // count as shared and can't be drawn here.
    QStringList shared;
    for (const QString &id : catalogTasks(s, node)) {
        if (other.db->db()
                .scalar(QStringLiteral("SELECT 1 FROM covered_task_catalog WHERE id = ? AND "
                                       "deleted_at IS NULL"),
                        {id})
                .isValid())
            shared.append(id);
    }
    const QString id = s.pick(shared);
    // The order of the pair matters: the other node edits second, so its name is the later one.
    // Both go through onOther, which signs the administrator out of the starting node too once its
    // edit is done.
    for (Node *editor : {&node, &other}) {
        onOther(*editor, s.world().sectionAdmin, [&] {
            const Row row = editor->db->db().queryOne(
                QStringLiteral("SELECT code, description, procedures, knowledge FROM "
                               "covered_task_catalog WHERE id = ?"),
                {id});
            editor->db->coveredTasks().updateCoveredTaskCatalogItem(
                id, row.text(QStringLiteral("code")), QStringLiteral("TAREA ") + tag(s, *editor),
                row.text(QStringLiteral("description")), row.text(QStringLiteral("procedures")),
                row.text(QStringLiteral("knowledge")));
        });
        // Noted after each edit and not once at the end, so the second name takes its place after
        // the first. If the second edit is refused, the first is already on record.
        noteTaskName(s, *editor, id);
    }
}

QSet<QString> someTasks(Simulation &s, const QStringList &tasks, QSet<QString> set)
{
    if (tasks.isEmpty())
        throw Refusal{};
    // Each draw flips one task, and the same task may be drawn twice. Starting from {A}, the draws
    // B and B end at {A} again, while A, B, A end at {A, B}. The result can thus equal the
    // starting set or be empty. The set is a copy, so the caller's own is not touched.
    for (int i = 0, n = s.between(1, 3); i < n; ++i) {
        const QString task = s.pick(tasks);
        if (set.contains(task))
            set.remove(task);
        else
            set.insert(task);
    }
    return set;
}

void coverTasks(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QString worker = s.pick(activeWorkers(s, node));
    CoveredTaskStore tasks = node.db->coveredTasks();
    tasks.ensureDefaultCoveredTaskCatalog(s.world().branch); // as the worker page does
    // The flips start from the tasks the worker covers now, so at most three change and the others
    // are passed on as they were.
    tasks.saveWorkerCoveredTasks(
        s.world().branch,
        someTasks(s, catalogTasks(s, node), tasks.getWorkerCoveredTaskIds(worker)), worker);
}

void requireTasks(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QString order = s.pick(liveOrders(s, node));
    CoveredTaskStore tasks = node.db->coveredTasks();
    tasks.ensureDefaultCoveredTaskCatalog(s.world().branch); // as the order page does
    // Works as for a worker, but starts from what the order requires now; the result may ask for
    // nothing at all.
    tasks.saveWorkOrderRequiredTasks(
        s.world().branch, QStringLiteral("MANUAL"),
        someTasks(s, catalogTasks(s, node), tasks.getWorkOrderRequiredTaskIds(order)), order);
}

// --- Inspection routes --------------------------------------------------------------

QString frequency(Simulation &s)
{
    return s.pick({QStringLiteral("DAILY"), QStringLiteral("WEEKLY"), QStringLiteral("BIWEEKLY"),
                   QStringLiteral("MONTHLY")});
}

QStringList activeRoutes(Simulation &s, Node &node)
{
    return ids(node, QStringLiteral("SELECT id FROM inspection_routes WHERE branch_id = ? AND "
                                    "status = 'ACTIVE' ORDER BY rowid"),
               {s.world().branch});
}

void editRoute(Simulation &s, Node &node, const QString &route)
{
    // The update takes the order too, so the route's present one is read and handed back; just the
    // pipeline and the frequency are drawn anew. The caller must have signed the administrator in
    // on this node.
    const QString order = node.db->db()
                              .scalar(QStringLiteral("SELECT work_order_id FROM inspection_routes "
                                                     "WHERE id = ?"),
                                      {route})
                              .toString();
    node.db->inspectionRoutes().updateInspectionRoute(
        route, order, QStringLiteral("GASODUCTO ") + tag(s, node), frequency(s));
    // The pipeline is the field to follow because its text carries a fresh tag. The frequency has
    // four values and could easily come out unchanged.
    s.noteEdit(node, QStringLiteral("inspection_routes"), route, QStringLiteral("gas_pipeline"),
               versioned(node, QStringLiteral("inspection_routes")));
}

void planRoute(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QStringList routes = activeRoutes(s, node);
    if (!routes.isEmpty() && s.chance(40)) {
        editRoute(s, node, s.pick(routes));
        return;
    }
    // Reached when the first draw did not choose an edit. With routes at hand, 40% of the calls
    // edit one, 15% of the remaining 60%, or 9%, archive one, and 51% plan a new one. With no
    // routes the call goes straight to planning.
    if (!routes.isEmpty() && s.chance(15)) {
        node.db->inspectionRoutes().archiveInspectionRoute(s.pick(routes));
        return;
    }
    node.db->inspectionRoutes().createInspectionRoute(
        s.world().branch, s.pick(liveOrders(s, node)),
        QStringLiteral("GASODUCTO ") + tag(s, node), frequency(s));
}

// During the field day the planner revises, on whichever device he has at
// hand, a route the master already holds, or plans one when there is none.
void reviseRoute(Simulation &s, Node &node)
{
    asAdmin(s, node);
    QStringList held;
    for (const QString &id : activeRoutes(s, node)) {
        // Asks the master's database directly, whichever node is being worked on. The route must
        // be active in both copies; one planned on this node and not yet sent is left out.
        if (s.master()
                .db->db()
                .scalar(QStringLiteral("SELECT 1 FROM inspection_routes WHERE id = ? AND "
                                       "status = 'ACTIVE'"),
                        {id})
                .isValid())
            held.append(id);
    }
    // A route planned here is not noted as an edit; it can be revised on a later call once the
    // master has it.
    if (held.isEmpty()) {
        node.db->inspectionRoutes().createInspectionRoute(
            s.world().branch, s.pick(liveOrders(s, node)),
            QStringLiteral("GASODUCTO ") + tag(s, node), frequency(s));
        return;
    }
    editRoute(s, node, s.pick(held));
}

// A walkers' group is given a route, moved to another or taken off one.
void assignRoute(Simulation &s, Node &node)
{
    asAdmin(s, node);
    InspectionRouteStore routes = node.db->inspectionRoutes();
    const Row open = pickRow(s, node, QStringLiteral(
        "SELECT a.id FROM inspection_route_assignments a JOIN inspection_routes r ON r.id = "
        "a.route_id WHERE a.removed_at IS NULL AND r.branch_id = ? ORDER BY a.rowid"),
        {s.world().branch});
    // Half of these calls close an open assignment and half move it to a drawn active route, which
    // may be the one it already has.
    if (!open.isEmpty() && s.chance(35)) {
        if (s.chance(50))
            routes.removeInspectionRouteAssignment(open.text(QStringLiteral("id")));
        else
            routes.replaceInspectionRouteAssignment(open.text(QStringLiteral("id")),
                                                    s.pick(activeRoutes(s, node)));
        return;
    }
    // Tested before a group is looked for or formed, so a refusal for want of routes does not
    // leave a new group without one.
    const QStringList routeIds = activeRoutes(s, node);
    if (routeIds.isEmpty())
        throw Refusal{};
    // An existing group is reused about 70% of the time. Otherwise, even when there are groups, a
    // new one is formed from a single free worker.
    const QStringList groups = ids(
        node, QStringLiteral("SELECT id FROM personnel_activity_groups WHERE branch_id = ? AND "
                             "activity_type = 'RECORREDOR' AND status = 'ACTIVE' ORDER BY rowid"),
        {s.world().branch});
    // With no walkers' group yet, the administrator forms one first.
    const QString group =
        !groups.isEmpty() && s.chance(70)
            ? s.pick(groups)
            : node.db->personnelActivities().createPersonnelActivityGroup(
                  s.world().branch, QStringLiteral("RECORREDOR"), {s.pick(freeWorkers(s, node))},
                  {}, QStringLiteral("RECORRIDO ") + tag(s, node));
    // Leaves out the routes this group already has open, so it is not given one twice. Routes
    // walked by other groups stay in the list, and a group formed just now has the full choice.
    QStringList untaken = routeIds;
    for (const QString &taken :
         ids(node, QStringLiteral("SELECT route_id FROM inspection_route_assignments WHERE "
                                  "personnel_group_id = ? AND removed_at IS NULL ORDER BY rowid"),
             {group}))
        untaken.removeAll(taken);
    routes.assignInspectionRoute(group, s.pick(untaken));
}

void editRouteOnTwoNodes(Simulation &s, Node &node)
{
    Node &other = otherNode(s, node);
    // Routes active on both nodes, so that each side really has the row to edit.
    QStringList shared;
    for (const QString &id : activeRoutes(s, node)) {
        if (other.db->db()
                .scalar(QStringLiteral("SELECT 1 FROM inspection_routes WHERE id = ? AND "
                                       "status = 'ACTIVE'"),
                        {id})
                .isValid())
            shared.append(id);
    }
    const QString route = s.pick(shared);
    asAdmin(s, node);
    editRoute(s, node, route);
    // Edits second and draws its own pipeline and frequency, so its note becomes the newest. Both
    // edits use the same route id but read the order from their own node.
    onOther(other, s.world().sectionAdmin, [&] { editRoute(s, other, route); });
}

// --- The branch's work week ---------------------------------------------------------

void saveWorkDay(Simulation &s, Node &node, int weekday)
{
    WorkScheduleStore schedule = node.db->workSchedule();
    schedule.ensureDefaultWorkSchedule(s.world().branch);
    // Days 1 to 5 are working days; 6 and 7 become one now and then. Hours are drawn and saved for
    // a day off too, so there is a start time to note in either case.
    const bool working = weekday <= 5 || s.chance(30);
    // The day lasts nine and a half hours: a start of 7 gives "07:00" to "16:30". The start needs
    // its leading zero, while the end falls between 15 and 17 and has two digits already.
    const int start = s.between(6, 8);
    // Drawn once and used for both ends of the pause, so either both are given or both are empty.
    const bool pause = s.chance(50);
    schedule.saveBranchWorkDay(s.world().branch, weekday, working,
                               QStringLiteral("%1:00").arg(start, 2, 10, QLatin1Char('0')),
                               QStringLiteral("%1:30").arg(start + 9),
                               pause ? QStringLiteral("12:00") : QString(),
                               pause ? QStringLiteral("13:00") : QString());
    // One branch keeps a work week, so the weekday is the row's key here.
    s.noteEdit(node, QStringLiteral("branch_work_schedules"), QString::number(weekday),
               QStringLiteral("start_time"), false, QStringLiteral("weekday"));
}

void editWorkWeek(Simulation &s, Node &node)
{
    asAdmin(s, node);
    saveWorkDay(s, node, s.between(1, 7));
}

void editWorkWeekOnTwoNodes(Simulation &s, Node &node)
{
    Node &other = otherNode(s, node);
    // Drawn once for both nodes, so they meet on the same row. The hours are drawn separately
    // inside each saveWorkDay, and the other node's come last.
    const int weekday = s.between(1, 7);
    asAdmin(s, node);
    saveWorkDay(s, node, weekday);
    onOther(other, s.world().sectionAdmin, [&] { saveWorkDay(s, other, weekday); });
}

} // namespace

// Lists the operations the simulation can draw, each with a name, a number and its function. A
// function fits here if it takes just the simulation and a node; helpers with more parameters,
// such as editRoute, are reached through one that does. An operation that can't go ahead throws a
// Refusal.
std::vector<Operation> recordOperations()
{
    return {
        {"ot.evidencia", 3, takeEvidence},
        {"ot.editar_evidencia", 3, editEvidence},
        {"ot.evidencia_en_dos", 2, editEvidenceOnTwoNodes},
        // Drawn only on field days.
        {"ot.evidencia_borrada_en_dos", 0, deleteEvidenceWhileRestamped},
        {"trabajadores.documento", 2, addDocument},
        {"trabajadores.quitar_documento", 1, removeDocument},
        {"almacen.revisar", 3, reviewRequest},
        {"almacen.revisar_en_dos", 1, reviewOnTwoNodes},
        {"ot.cuadrilla_apoyo", 2, supportCrew},
        {"trabajadores.catalogo_tareas", 2, editCatalog},
        {"trabajadores.catalogo_en_dos", 2, editCatalogOnTwoNodes},
        {"trabajadores.tareas_cubiertas", 2, coverTasks},
        {"ot.tareas_requeridas", 2, requireTasks},
        {"cuadrillas.ruta", 2, planRoute},
        {"cuadrillas.asignar_ruta", 3, assignRoute},
        {"cuadrillas.ruta_en_dos", 1, editRouteOnTwoNodes},
        {"cuadrillas.revisar_ruta", 1, reviseRoute},
        {"programa.horario", 1, editWorkWeek},
        {"programa.horario_en_dos", 1, editWorkWeekOnTwoNodes},
    };
}

// Meant for the end, once the nodes have exchanged their changes: before that, a deletion made on
// one node would rightly be unknown to the others.
void checkRecords(Simulation &s)
{
    for (int index = 0; index < 3; ++index) {
        Node &node = s.node(index);
        for (const QString &id : s.world().deletedEvidence) {
            const QVariant deleted = node.db->db().scalar(
                QStringLiteral("SELECT deleted_at FROM work_order_evidence WHERE id = ?"), {id});
            // An invalid value means the node has no such row, a null one that the photo is still
            // live there; both fail. Each node, the two that did not delete it included, must keep
            // the row and carry its deletion.
            s.check(deleted.isValid() && !deleted.isNull(),
                    QStringLiteral("al final, en %1 la evidencia borrada %2 no está borrada")
                        .arg(node.name, id));
        }
    }
}

} // namespace syncsim

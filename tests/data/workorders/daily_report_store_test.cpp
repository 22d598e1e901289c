/*
 * Exercises daily work reports from preparation to signature, and the notification feed that asks
 * each listed worker to sign. The usual path is save, release, sign: a save stores a new revision
 * whose lines each carry a token, a release opens it for signing, and a signature names the
 * revision, the token and the signer. Later tests write rows with raw SQL, as a merge between
 * devices would, and check that the feed still reflects the latest revision, its signatures and
 * its work order. The tests share the order prepared in the fixture and depend on who is signed in
 * at each call.
 */
#include "work_order_fixture.h"

#include "data/workorders/daily_report_store.h"
#include "data/workorders/operation_feed_store.h"
#include "sync/merge/merge_rules.h"

#include <functional>

namespace {

using Json = nlohmann::ordered_json;

// A drawn signature that passes the shape check.
Json strokes()
{
    // One stroke made of three points. The release test sends a stroke with a single point instead
    // and expects it to be refused, so a replacement here must keep more than one point.
    return Json::parse("[[[0.1,0.1],[0.5,0.5],[0.9,0.2]]]");
}

// Prepares a started order with two people for today, the leader and worker1, and leaves the
// leader signed in. Tests that need another viewpoint switch the session themselves, and that
// session then applies to the calls that follow.
class DailyReportTest : public WorkOrderTest
{
protected:
    void SetUp() override
    {
        // The base set-up must run first, because the grant, the order and the sign-in below work
        // on the users and the store it provides.
        WorkOrderTest::SetUp();
        grant(leader, QStringLiteral("MANTENIMIENTO.ENTREGABLES.CREATE"));
        order = startedOrder();
        // Programming worker1 for today is what puts a second person beside the leader; the tests
        // rely on exactly two lines, leader at index 0 and worker1 at index 1.
        programEntry(program(today()), order, worker1);
        // Signed in last so that each test starts as the main crew's leader, the one person
        // allowed to prepare the report; a save by worker1 is refused in SaveRefusals.
        signInWorker(leader);
    }

    // Asks store() again on every call rather than keeping a copy, so the helpers can still be
    // used after a test has called reopen().
    DailyReportStore reports() { return store().dailyReports(); }

    QList<DailyReportPerson> people() { return reports().getReportParticipants(order, today()); }

    // Id of the newest readable revision. Saves, releases and signatures pass this id to say which
    // revision they act on, and a stale one is refused.
    QString latestId(const QString &reportId)
    {
        // The result is dereferenced without a check, so the report must already have a revision
        // when this helper is called.
        return reports().getLatestDailyReport(reportId)->id;
    }

    // Finds the token of a person's line in the latest revision. Tokens can change with a save, so
    // a value kept from before a save may no longer be the current one.
    QString tokenOf(const QString &reportId, const QString &userId)
    {
        const std::optional<DailyReportRevision> latest = reports().getLatestDailyReport(reportId);
        for (const DailyReportPerson &p : latest->people)
            if (p.userId == userId)
                return p.token;
        // Reached when the user has no line in the latest revision; the caller gets a null string
        // instead of a failure.
        return QString();
    }

    // Id of the order started in SetUp, on which most tests build their report.
    QString order;
};

// Pins the hash and the report id to fixed digests. Signatures store the row hash and the merge
// hook checks it, so a change in how it is computed would make signatures already stored stop
// matching. The second half follows one real signature through the store and the hook.
TEST_F(DailyReportTest, AFixedRevisionHashesToAKnownDigest)
{
    DailyReportRevision revision;
    revision.orderLabel = QStringLiteral("OT 1");
    revision.activity = QStringLiteral("CAMBIO DE VÁLVULA");
    revision.location = QStringLiteral("");
    // Accents, quotes, a line break and the control character U+0001 are encoded or escaped
    // differently by different serializers, which makes this text a good probe for a change in the
    // hashed form.
    revision.notes = QStringLiteral("Línea \"uno\"\nfin") + QChar(0x0001);
    DailyReportPerson person;
    person.userId = QStringLiteral("U1");
    person.name = QStringLiteral("JOSÉ PÉREZ");
    person.identity = QStringLiteral("1001");
    person.role = QStringLiteral("TÉCNICO");
    person.start = QStringLiteral("22:00");
    person.end = QStringLiteral("06:00");
    person.breakMinutes = 30;
    person.isLeader = true;
    person.crew = QStringLiteral("CUADRILLA PRINCIPAL");
    person.token = QStringLiteral("not part of the hash");
    EXPECT_EQ(dailyPersonHash(QStringLiteral("R1"), person, revision),
              QStringLiteral("339b5ef2ebaec3da3e998eff31bbda2956181f91b9b225be12438ef3bab25897"));
    // The id is derived from the order and the day alone, so devices that prepare the same report
    // separately arrive at the same id.
    EXPECT_EQ(DailyReportStore::reportIdFor(QStringLiteral("WO1"), QStringLiteral("2024-02-29")),
              QStringLiteral("01ec634b26cc3297d86f506da68779563bda72d30252533dbc8a9a24b548da86"));

    // The signature the store writes is the one the merge hook accepts.
    revision.people = {person};
    const QString reportId = reports().saveDailyReport(today(), QString(), revision.notes,
                                                       people(), order);
    reports().releaseDailyReport(reportId, latestId(reportId));
    // The token must belong to the revision being signed, so both are read fresh after the
    // release.
    reports().signDailyReport(reportId, latestId(reportId), strokes(), tokenOf(reportId, leader),
                              leader);
    Row signature = sql().queryOne(QStringLiteral("SELECT * FROM daily_report_signatures"));
    const QString stored = signature.text("row_hash");
    const DailyReportRevision latest = *reports().getLatestDailyReport(reportId);
    // Recomputing the hash from the revision read back shows that nothing that enters the hash is
    // lost or altered on the way through storage. Index 0 is the leader, who signed.
    EXPECT_EQ(stored, dailyPersonHash(reportId, latest.people[0], latest));
    // The row is removed first so that the hook meets the signature as one that has just arrived,
    // not as one already present.
    sql().execute(QStringLiteral("DELETE FROM daily_report_signatures"));
    EXPECT_EQ(syncmerge::mergeOperationRow(sql(), QStringLiteral("daily_report_signatures"),
                                           signature),
              std::nullopt);
    // Change the first digit of the hash to another one.
    const QString otherDigit = stored.startsWith(QLatin1Char('f')) ? QStringLiteral("0")
                                                                   : QStringLiteral("f");
    // The digit becomes 0 only when the hash already starts with f, so the result always differs;
    // writing f every time would leave such a hash intact and the refusal below would not happen.
    // The edit is made on a copy because replace changes its string in place.
    signature.set(QStringLiteral("row_hash"), QString(stored).replace(0, 1, otherDigit));
    // In these checks an optional holding false is the refusal, while nullopt above is the answer
    // for an acceptable row. The two must not be confused, since both lack a true value.
    EXPECT_EQ(syncmerge::mergeOperationRow(sql(), QStringLiteral("daily_report_signatures"),
                                           signature),
              std::optional<bool>(false));
}

// Follows the tokens through four successful saves. A token stays while its line and the notes
// stay the same, is renewed for a line that was edited, and is renewed for everyone when the notes
// change.
TEST_F(DailyReportTest, SavesKeepOrRenewTokens)
{
    const QList<DailyReportPerson> lines = people();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].userId, leader); // leaders first
    EXPECT_EQ(lines[0].start, QStringLiteral("07:00"));
    EXPECT_EQ(lines[1].role, QStringLiteral("TÉCNICO"));

    // The notes are saved with spaces around them and sent later without them. The tokens survive
    // that second save, so the surrounding spaces do not count as a change.
    const QString reportId = reports().saveDailyReport(today(), QString(), QStringLiteral(" nota "),
                                                       lines, order);
    EXPECT_EQ(reportId, DailyReportStore::reportIdFor(order, today()));
    // The report already has a revision and this call does not name it as its base, so the save is
    // refused. This keeps one screen from overwriting what another has saved in the meantime.
    EXPECT_EQ(ruleFailure([&] {
                  reports().saveDailyReport(today(), QString(), QStringLiteral("nota"), lines,
                                            order);
              }),
              QStringLiteral("EL REPORTE CAMBIÓ. ACTUALIZA LA PANTALLA ANTES DE GUARDAR."));
    const QString leaderToken = tokenOf(reportId, leader);
    const QString workerToken = tokenOf(reportId, worker1);

    // Nothing changed: every token survives.
    QList<DailyReportPerson> again = reports().getLatestDailyReport(reportId)->people;
    // Passing the latest id as the base lets the save through. It still stores a second revision
    // although the content is the same; only the tokens are carried over.
    reports().saveDailyReport(today(), latestId(reportId), QStringLiteral("nota"), again, order);
    EXPECT_EQ(tokenOf(reportId, leader), leaderToken);
    EXPECT_EQ(tokenOf(reportId, worker1), workerToken);
    EXPECT_EQ(reports().getLatestDailyReport(reportId)->revision, 2);

    // Only the changed line gets a new token.
    again[1] = again[1].copyWith(std::nullopt, QStringLiteral("15:00"));
    // Only the worker's end time differs now, so the leader's line, and with it his token, is left
    // alone.
    reports().saveDailyReport(today(), latestId(reportId), QStringLiteral("nota"), again, order);
    EXPECT_EQ(tokenOf(reportId, leader), leaderToken);
    EXPECT_NE(tokenOf(reportId, worker1), workerToken);

    // New notes renew every token.
    reports().saveDailyReport(today(), latestId(reportId), QStringLiteral("otra"), again, order);
    EXPECT_NE(tokenOf(reportId, leader), leaderToken);
    // Four saves succeeded and the refused one left no trace, which gives four revisions.
    EXPECT_EQ(reports().getDailyReportRevisions(reportId).size(), 4);
    EXPECT_EQ(auditFor(reportId).first().text("description"),
              QStringLiteral("GUARDÓ EL REPORTE DE %1. CONSERVÓ SUS VERSIONES Y FIRMAS "
                             "ANTERIORES.")
                  .arg(today()));
}

// Covers the input checks first, then duplicates, outsiders and finally the role of the person who
// saves. Each attempt changes one thing in an otherwise valid set of lines, so the message can be
// tied to that change.
TEST_F(DailyReportTest, SaveRefusals)
{
    // Leap days of a year still ahead: the order's current people take part.
    QList<DailyReportPerson> lines = people();
    // The dates fail because 30 February does not exist and because the month lacks its leading
    // zero; the hour 7:00 fails for the same lack of a zero. Equal start and end are refused, not
    // read as a full day. From 22:00 to 06:00 is 480 minutes across midnight, so a break of 480
    // would leave no working time.
    const struct
    {
        const char *day;
        const char *start;
        const char *end;
        // Break in minutes, compared with the length of the shift.
        int pause;
        const char *expected;
    } cases[] = {
        {"2024-02-30", "07:00", "16:00", 0, "FECHA DEL REPORTE NO VÁLIDA."},
        {"2024-2-01", "07:00", "16:00", 0, "FECHA DEL REPORTE NO VÁLIDA."},
        {"2096-02-29", "7:00", "16:00", 0, "INDICA LAS HORAS EN FORMATO HH:MM."},
        {"2096-02-29", "07:00", "07:00", 0, "REVISA EL INICIO, EL FIN Y EL DESCANSO DE LA JORNADA."},
        {"2096-02-29", "22:00", "06:00", 480,
         "REVISA EL INICIO, EL FIN Y EL DESCANSO DE LA JORNADA."},
        {"2096-02-29", "22:00", "06:00", 30, ""},
    };
    // Only the first line is edited and the second stays valid, so a single bad line is enough to
    // refuse the whole report.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.day);
        QList<DailyReportPerson> edited = lines;
        edited[0] = edited[0].copyWith(QString::fromLatin1(c.start), QString::fromLatin1(c.end),
                                       c.pause);
        QString message;
        // Catching std::exception lets one table hold refusals of different exception types; only
        // the text is compared. When nothing is thrown, message stays as declared.
        try {
            reports().saveDailyReport(QString::fromLatin1(c.day), QString(), QString(), edited,
                                      order);
        } catch (const std::exception &error) {
            message = QString::fromUtf8(error.what());
        }
        EXPECT_EQ(message, QString::fromUtf8(c.expected));
    }
    // The same person twice is a bad argument, caught through a different helper than the refusals
    // that depend on crew or role.
    EXPECT_EQ(argumentFailure([&] {
                  reports().saveDailyReport(today(), QString(), QString(), {lines[0], lines[0]},
                                            order);
              }),
              QStringLiteral("EL REPORTE DEBE CONTENER PERSONAL SIN DUPLICADOS."));
    // A copy of a valid line with only the user id swapped, so that crew membership is the one
    // thing wrong with it.
    DailyReportPerson stranger = lines[1];
    stranger.userId = worker3;
    EXPECT_EQ(ruleFailure([&] {
                  reports().saveDailyReport(today(), QString(), QString(), {lines[0], stranger},
                                            order);
              }),
              QStringLiteral("UNO DE LOS TRABAJADORES NO PERTENECE A ESTA CUADRILLA."));
    // The lines are the valid ones again; only the session changes, which isolates the check on
    // who is saving.
    signInWorker(worker1);
    EXPECT_EQ(ruleFailure([&] {
                  reports().saveDailyReport(today(), QString(), QString(), lines, order);
              }),
              QStringLiteral("SOLO EL JEFE/LÍDER DE LA CUADRILLA PRINCIPAL PUEDE PREPARAR EL "
                             "REPORTE."));
}

// Walks one revision from draft to fully signed. The id in first is kept throughout, since no save
// happens until the last step makes it stale.
TEST_F(DailyReportTest, ReleaseAndSignatures)
{
    const QString reportId = reports().saveDailyReport(today(), QString(), QString(), people(),
                                                       order);
    const QString first = latestId(reportId);
    // Not released yet: nobody signs.
    EXPECT_EQ(ruleFailure([&] {
                  reports().signDailyReport(reportId, first, strokes(),
                                            tokenOf(reportId, leader), leader);
              }),
              QStringLiteral("EL FORMATO CAMBIÓ O AÚN NO ESTÁ LIBERADO. REVISA EL REPORTE "
                             "ACTUAL."));
    reports().releaseDailyReport(reportId, first);
    // Counted after the first release, so an equal count after the second shows that repeating a
    // release adds no audit entry.
    const qint64 trail = count(QStringLiteral("audit_logs"));
    reports().releaseDailyReport(reportId, first); // already released: nothing written
    EXPECT_EQ(count(QStringLiteral("audit_logs")), trail);
    EXPECT_EQ(queueFor(reportId).last(), QStringLiteral("DAILY_REPORT RELEASE"));

    // A third person may not sign for someone else; the leader collects in person.
    grant(worker3, QStringLiteral("MANTENIMIENTO.ENTREGABLES.CREATE"));
    // worker3 now holds the same permission as the leader but has no line in the report; the
    // permission alone does not give access.
    signInWorker(worker3);
    EXPECT_EQ(ruleFailure([&] {
                  reports().signDailyReport(reportId, first, strokes(),
                                            tokenOf(reportId, worker1), worker1);
              }),
              QStringLiteral("NO PUEDES ACCEDER A ESTE REPORTE."));
    signInWorker(worker1);
    // worker1 is on the report and uses his own token, so the one-point drawing is the only thing
    // left to refuse.
    EXPECT_EQ(argumentFailure([&] {
                  reports().signDailyReport(reportId, first, Json::parse("[[[0.1,0.1]]]"),
                                            tokenOf(reportId, worker1), worker1);
              }),
              QStringLiteral("FIRMA O TRABAJADOR NO VÁLIDO."));
    // The token is the leader's real one, so the refusal comes from who is signed in: a worker may
    // sign only his own line.
    EXPECT_EQ(ruleFailure([&] {
                  reports().signDailyReport(reportId, first, strokes(),
                                            tokenOf(reportId, leader), leader);
              }),
              QStringLiteral("SOLO PUEDES FIRMAR TU JORNADA. LA RECOLECCIÓN PRESENCIAL "
                             "CORRESPONDE AL JEFE/LÍDER."));
    reports().signDailyReport(reportId, first, strokes(), tokenOf(reportId, worker1), worker1);
    signInWorker(leader);
    reports().signDailyReport(reportId, first, strokes(), tokenOf(reportId, leader), leader);
    // The leader may collect worker1's signature, but that line has been signed already. A line
    // takes one signature, whichever device offers the second.
    EXPECT_EQ(ruleFailure([&] {
                  reports().signDailyReport(reportId, first, strokes(),
                                            tokenOf(reportId, worker1), worker1);
              }),
              QStringLiteral("ESTA JORNADA YA ESTÁ FIRMADA."));
    // Ordering by rowid gives the order of insertion: worker1 first, then the leader.
    const QList<Row> signatures = sql().query(
        QStringLiteral("SELECT worker_id, source, collected_by FROM daily_report_signatures "
                       "ORDER BY rowid"));
    ASSERT_EQ(signatures.size(), 2);
    EXPECT_EQ(signatures[0].text("source"), QStringLiteral("OWN_DEVICE"));
    // The leader also counts as OWN_DEVICE here, because the source depends on whether the signer
    // is the person signed in and not on his role.
    EXPECT_EQ(signatures[1].text("source"), QStringLiteral("OWN_DEVICE"));

    // A new save makes a new draft; releasing an old revision fails.
    reports().saveDailyReport(today(), first, QString(),
                              reports().getLatestDailyReport(reportId)->people, order);
    // Revision first was released and signed, yet it can no longer be released once a newer draft
    // exists.
    EXPECT_EQ(ruleFailure([&] { reports().releaseDailyReport(reportId, first); }),
              QStringLiteral("EL REPORTE CAMBIÓ. REVISA SU VERSIÓN ACTUAL."));
}

// The leader has been signed in since SetUp and signs the line of worker1, so signer and session
// differ. That difference is what yields LEADER_DEVICE and puts the leader in collected_by.
TEST_F(DailyReportTest, LeaderCollectsASignatureOnHisDevice)
{
    const QString reportId = reports().saveDailyReport(today(), QString(), QString(), people(),
                                                       order);
    reports().releaseDailyReport(reportId, latestId(reportId));
    reports().signDailyReport(reportId, latestId(reportId), strokes(), tokenOf(reportId, worker1),
                              worker1);
    const Row signature = sql().queryOne(QStringLiteral("SELECT * FROM daily_report_signatures"));
    EXPECT_EQ(signature.text("source"), QStringLiteral("LEADER_DEVICE"));
    EXPECT_EQ(signature.text("collected_by"), leader);
    EXPECT_EQ(auditFor(reportId).last().text("description"),
              QStringLiteral("FIRMA DE ANA UNO RECOGIDA PRESENCIALMENTE EN EL DISPOSITIVO DEL "
                             "JEFE."));
}

// For a past day the people come from the dates of their membership. Three members cover the
// edges: one who left before the day, one who left during it and one who joined during it.
TEST_F(DailyReportTest, PastDayParticipantsComeFromWhoWasOnTheOrder)
{
    signInSuperAdmin();
    const QString past = makeOrder();
    const QString day = dayOffset(-3);
    // Builds a moment from a local hour and stores it as UTC text. The hours are meant in local
    // time, because the report's day is a local calendar day.
    auto at = [](int days, int hour) {
        return QDateTime(QDate::currentDate().addDays(days), QTime(hour, 0))
            .toUTC()
            .toString(Qt::ISODateWithMs);
    };
    // Every row is written with is_active set to 1, even with a removal date, so that flag cannot
    // tell these members apart and only the dates can. A null until means the person is still on
    // the order.
    auto member = [&](const QString &user, const QString &from, const QVariant &until) {
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, "
                                     "user_id, is_leader, is_active, assigned_at, assigned_by, "
                                     "removed_at) VALUES (?, ?, ?, 0, 1, ?, 'x', ?)"),
                      {LocalDatabase::newId(), past, user, from, until});
    };
    member(worker1, at(-10, 8), at(-4, 12)); // removed the day before
    member(worker2, at(-10, 8), at(-3, 12)); // removed on the day
    member(worker3, at(-3, 9), QVariant());  // added on the day
    // This crew name claims to be valid from 20 days back, but the row was created yesterday,
    // after the report's day. The expected result still shows the main crew, so the row must not
    // affect that day.
    sql().execute(QStringLiteral("INSERT INTO work_order_member_history (id, work_order_id, "
                                 "user_id, crew_name, valid_from, valid_until, changed_by, "
                                 "created_at) VALUES ('h1', ?, ?, 'OTRA', ?, NULL, 'x', ?)"),
                  {past, worker3, at(-20, 8), at(-1, 8)});
    QStringList listed;
    for (const DailyReportPerson &person : reports().getReportParticipants(past, day))
        listed.append(person.userId + QLatin1Char('/') + person.crew);
    // Only worker3 remains. worker2 was there until noon and is left out, while worker3 came at
    // nine and stayed, so being present for part of the day is not enough.
    EXPECT_EQ(listed, QStringList{worker3 + QStringLiteral("/CUADRILLA PRINCIPAL")});
}

// Checks who may open a report and how a notice moves through the feed: pending and new, then
// shown, then gone once signed.
TEST_F(DailyReportTest, ViewRightsAndTheFeed)
{
    const QString reportId = reports().saveDailyReport(today(), QString(), QString(), people(),
                                                       order);
    reports().releaseDailyReport(reportId, latestId(reportId));
    // A worker of another branch may not see it, a listed worker may.
    signInSuperAdmin();
    // The role and its category are created in the other branch too, so nothing ties this worker
    // to the report's branch.
    const QString outsider = makeWorker(otherBranchId, makeRole(otherBranchId,
                                                                makeCategory(otherBranchId),
                                                                QStringLiteral("X")),
                                        QStringLiteral("900"));
    signInWorker(outsider);
    EXPECT_FALSE(reports().canViewDailyReport(reportId));
    signInWorker(worker1);
    EXPECT_TRUE(reports().canViewDailyReport(reportId));

    OperationFeedStore feed = store().operationFeed();
    QList<OperationNotice> notices = feed.getOperationNotifications(worker1);
    ASSERT_EQ(notices.size(), 1);
    // The notice id contains the line's token. Receipts are stored by notice id, so when a save
    // renews the token the worker gets a notice that no earlier receipt covers.
    EXPECT_EQ(notices[0].id, QStringLiteral("report:") + tokenOf(reportId, worker1));
    EXPECT_EQ(notices[0].type, QStringLiteral("REPORT_SIGNATURE"));
    EXPECT_TRUE(notices[0].title.startsWith(QStringLiteral("FIRMA PENDIENTE · ")));
    EXPECT_EQ(notices[0].body,
              QStringLiteral("REPORTE DIARIO %1 · REVISA Y FIRMA TU JORNADA.")
                  .arg(QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"))));

    // Shown once on this device: no longer new, still in the feed.
    sql().execute(QStringLiteral("INSERT INTO operation_local_receipts (user_id, "
                                 "notification_id, notified_at) VALUES (?, ?, NULL)"),
                  {worker1, notices[0].id});
    // A receipt whose notified_at is null does not count as shown, so the notice is still new;
    // filling in that column is what ends it.
    EXPECT_EQ(feed.getNewOperationNotifications(worker1).size(), 1);
    sql().execute(QStringLiteral("UPDATE operation_local_receipts SET notified_at = 'x'"));
    EXPECT_TRUE(feed.getNewOperationNotifications(worker1).isEmpty());
    EXPECT_EQ(feed.getOperationNotifications(worker1).size(), 1);

    reports().signDailyReport(reportId, latestId(reportId), strokes(), tokenOf(reportId, worker1),
                              worker1);
    // Signing removes the notice from the full feed, whereas the receipt above only removed it
    // from the new ones.
    EXPECT_TRUE(feed.getOperationNotifications(worker1).isEmpty());
    // A user without a branch gets nothing.
    EXPECT_TRUE(feed.getOperationNotifications(QStringLiteral("local-super-admin")).isEmpty());
}

// Revisions written past the store (as a merge or a replace writes them) are
// followed by the feed: a newer revision, one replaced in place, one released
// later and one deleted.
TEST_F(DailyReportTest, TheFeedFollowsRevisionsWrittenPastTheStore)
{
    const QString reportId = reports().saveDailyReport(today(), QString(), QString(), people(),
                                                       order);
    reports().releaseDailyReport(reportId, latestId(reportId));
    const QString first = latestId(reportId);
    const QString firstToken = tokenOf(reportId, worker1);
    // The peer revisions are made from real stored content, so they stay readable and differ only
    // in the piece of text replaced.
    const QString content = sql()
                                .scalar(QStringLiteral("SELECT content_json FROM "
                                                       "daily_report_revisions WHERE id = ?"),
                                        {first})
                                .toString();
    QString renewed = content;
    renewed.replace(firstToken, QStringLiteral("peer-token"));
    QString without = content;
    without.replace(QStringLiteral("\"user_id\":\"") + worker1 + QLatin1Char('"'),
                    QStringLiteral("\"user_id\":\"someone-else\""));
    // The replacement depends on the exact spacing of the stored JSON. Without this guard a change
    // of format would leave the text untouched, and a later step would fail for a reason hard to
    // see.
    ASSERT_NE(without, content);
    // Asks the store for the feed at every call, so each step sees the state after its own change.
    auto noticeIds = [&] {
        QStringList ids;
        for (const OperationNotice &notice :
             store().operationFeed().getOperationNotifications(worker1))
            ids << notice.id;
        return ids;
    };
    // The id is fixed to peer and the revision to 2, so it outranks the saved revision 1, and a
    // second write with INSERT OR REPLACE hits the same row. An empty released value is stored as
    // NULL, which marks a draft.
    auto write = [&](const QString &verb, const QString &text, const QVariant &released) {
        sql().execute(QStringLiteral("%1 INTO daily_report_revisions (id, report_id, revision, "
                                     "content_json, created_at, created_by, released_at) "
                                     "VALUES ('peer', ?, 2, ?, 'z', 'x', ?)")
                          .arg(verb),
                      {reportId, text, released});
    };
    struct Step
    {
        const char *what;
        std::function<void()> change;
        // Notices expected once this change and all the ones before it have been applied.
        QStringList ids;
    };
    // The steps build on each other and cannot be reordered. An unreleased revision 2 hides the
    // notice of the released revision 1, because only the latest revision counts; deleting
    // revision 2 brings the first notice back with its original token.
    const QList<Step> steps = {
        {"the released revision", [] {}, {QStringLiteral("report:") + firstToken}},
        {"a newer revision not yet released", [&] { write(QStringLiteral("INSERT"), renewed, {}); },
         {}},
        {"released later",
         [&] {
             sql().execute(QStringLiteral("UPDATE daily_report_revisions SET released_at = 'z' "
                                          "WHERE id = 'peer'"));
         },
         {QStringLiteral("report:peer-token")}},
        {"replaced by one without him",
         [&] { write(QStringLiteral("INSERT OR REPLACE"), without, QStringLiteral("z")); },
         {}},
        {"deleted",
         [&] {
             sql().execute(QStringLiteral("DELETE FROM daily_report_revisions WHERE id = 'peer'"));
         },
         {QStringLiteral("report:") + firstToken}},
    };
    // The change runs before the check, and the step's text is added to the failure message to
    // show where the sequence broke.
    for (const Step &step : steps) {
        step.change();
        EXPECT_EQ(noticeIds(), step.ids) << step.what;
    }
}

// Signatures written past the store (a merge, a replace) mark and unmark the
// signer's line: his own, one that goes to another person, and one removed.
TEST_F(DailyReportTest, TheFeedFollowsSignaturesWrittenPastTheStore)
{
    const QString reportId = reports().saveDailyReport(today(), QString(), QString(), people(),
                                                       order);
    const QString revision = latestId(reportId);
    reports().releaseDailyReport(reportId, revision);
    const QString token = tokenOf(reportId, worker1);
    const QStringList pending = {QStringLiteral("report:") + token};
    auto noticeIds = [&] {
        QStringList ids;
        for (const OperationNotice &notice :
             store().operationFeed().getOperationNotifications(worker1))
            ids << notice.id;
        return ids;
    };
    // The row takes the line's token as its id, so a replace swaps the signer of the same
    // signature instead of adding another. The hash and drawing are dummies, which is possible
    // because plain SQL skips the store's checks.
    auto write = [&](const QString &verb, const QString &signer) {
        sql().execute(QStringLiteral("%1 INTO daily_report_signatures (id, report_id, "
                                     "revision_id, worker_id, row_hash, signature_json, "
                                     "signed_at, collected_by, source) "
                                     "VALUES (?, ?, ?, ?, 'h', '[]', 'z', 'x', 'OWN_DEVICE')")
                          .arg(verb),
                      {token, reportId, revision, signer});
    };
    struct Step
    {
        const char *what;
        std::function<void()> change;
        QStringList ids;
    };
    // The line counts as signed only while the signature names worker1. With worker2 in the same
    // row the notice returns, even though a signature with that token exists.
    const QList<Step> steps = {
        {"unsigned", [] {}, pending},
        {"his signature arrives", [&] { write(QStringLiteral("INSERT"), worker1); }, {}},
        {"replaced by another person's",
         [&] { write(QStringLiteral("INSERT OR REPLACE"), worker2); },
         pending},
        {"given back to him",
         [&] {
             sql().execute(QStringLiteral("UPDATE daily_report_signatures SET worker_id = ?"),
                           {worker1});
         },
         {}},
        {"removed",
         [&] { sql().execute(QStringLiteral("DELETE FROM daily_report_signatures")); },
         pending},
    };
    for (const Step &step : steps) {
        step.change();
        EXPECT_EQ(noticeIds(), step.ids) << step.what;
    }
}

// The feed shows the lines of live orders of the person's branch, whoever
// deletes, restores or moves the order.
TEST_F(DailyReportTest, TheFeedFollowsItsWorkOrder)
{
    const QString reportId = reports().saveDailyReport(today(), QString(), QString(), people(),
                                                       order);
    reports().releaseDailyReport(reportId, latestId(reportId));
    const QStringList pending = {QStringLiteral("report:") + tokenOf(reportId, worker1)};
    auto noticeIds = [&] {
        QStringList ids;
        for (const OperationNotice &notice :
             store().operationFeed().getOperationNotifications(worker1))
            ids << notice.id;
        return ids;
    };
    // Returns a change to run later. The column and value are captured by copy because they are
    // parameters that are gone once this lambda returns; the column goes into the text because SQL
    // cannot bind a name as a parameter.
    auto set = [&](const char *column, const QVariant &value) {
        return [&, column, value] {
            sql().execute(QStringLiteral("UPDATE work_orders SET %1 = ? WHERE id = ?")
                              .arg(QLatin1String(column)),
                          {value, order});
        };
    };
    struct Step
    {
        const char *what;
        std::function<void()> change;
        QStringList ids;
    };
    // Each change to the order is undone by the next step, which shows that hiding a notice does
    // not lose it: the same token is expected again. The report itself is not touched at any
    // point.
    const QList<Step> steps = {
        {"live in his branch", [] {}, pending},
        {"deleted", set("deleted_at", QStringLiteral("z")), {}},
        {"brought back", set("deleted_at", QVariant()), pending},
        {"moved to another branch", set("branch_id", otherBranchId), {}},
        {"moved back", set("branch_id", branchId), pending},
    };
    for (const Step &step : steps) {
        step.change();
        EXPECT_EQ(noticeIds(), step.ids) << step.what;
    }
}

// A store that kept the lines of every revision, without the signed mark, has
// them drawn again at the next start: only the latest revision's, marked.
TEST_F(DailyReportTest, LinesOfAnEarlierLayoutAreDrawnAgainAtStart)
{
    const QString reportId = reports().saveDailyReport(today(), QString(), QString(), people(),
                                                       order);
    const QString first = latestId(reportId);
    reports().releaseDailyReport(reportId, first);
    const QString leaderToken = tokenOf(reportId, leader);
    // The leader signs revision 1, and the peer revision below keeps his token. His line should
    // therefore still be marked as signed in revision 2.
    reports().signDailyReport(reportId, first, strokes(), leaderToken, leader);
    // A newer released revision from a peer, with a new token for the worker.
    QString renewed = sql()
                          .scalar(QStringLiteral("SELECT content_json FROM "
                                                 "daily_report_revisions WHERE id = ?"),
                                  {first})
                          .toString();
    renewed.replace(tokenOf(reportId, worker1), QStringLiteral("peer-token"));
    sql().execute(QStringLiteral("INSERT INTO daily_report_revisions (id, report_id, revision, "
                                 "content_json, created_at, created_by, released_at) "
                                 "VALUES ('peer', ?, 2, ?, 'z', 'x', 'z')"),
                  {reportId, renewed});
    const QStringList expected = {QStringLiteral("report:peer-token")};
    auto noticeIds = [&] {
        QStringList ids;
        for (const OperationNotice &notice :
             store().operationFeed().getOperationNotifications(worker1))
            ids << notice.id;
        return ids;
    };
    // Sets the baseline before the table is swapped, so a later failure points at the restart and
    // not at the peer revision.
    ASSERT_EQ(noticeIds(), expected);

    // This layout has no signed column and its key includes the revision, so it can hold a
    // person's lines from several revisions at once.
    sql().exec(QStringLiteral(
        "DROP TABLE daily_report_lines; "
        "CREATE TABLE daily_report_lines (user_id TEXT NOT NULL, day_date TEXT NOT NULL, "
        "revision_id TEXT NOT NULL, report_id TEXT NOT NULL, work_order_id TEXT NOT NULL, "
        "token TEXT NOT NULL, order_label TEXT NOT NULL, released_at TEXT, "
        "PRIMARY KEY (user_id, day_date, revision_id)) WITHOUT ROWID;"));
    // A leftover line of the older revision. If it survived the restart, the worker would get a
    // notice ending in stale.
    sql().execute(QStringLiteral("INSERT INTO daily_report_lines VALUES (?, ?, ?, ?, ?, "
                                 "'stale', 'OT', 'z')"),
                  {worker1, today(), first, reportId, order});
    // Opens the store again, which is when the lines are rebuilt from the stored revisions and
    // signatures.
    reopen();

    EXPECT_EQ(noticeIds(), expected);
    QStringList lines;
    // Selecting signed also proves that the table has its current layout, since the query would
    // fail on the one created above.
    for (const Row &row : sql().query(QStringLiteral(
             "SELECT revision_id, user_id, signed FROM daily_report_lines ORDER BY user_id")))
        lines.append(row.text("revision_id") + QLatin1Char('/') + row.text("user_id") +
                     QLatin1Char('/') + QString::number(row.integer("signed")));
    QStringList wanted;
    const std::optional<DailyReportRevision> latest = reports().getLatestDailyReport(reportId);
    for (const DailyReportPerson &person : latest->people) {
        // Only the leader has signed, so his line alone carries a 1.
        const QString mark = person.userId == leader ? QStringLiteral("/1") : QStringLiteral("/0");
        wanted.append(QStringLiteral("peer/") + person.userId + mark);
    }
    // The query sorts by user id while people puts leaders first. All entries start with the same
    // prefix, so sorting the text gives the order of the query.
    wanted.sort();
    EXPECT_EQ(lines, wanted);
}

TEST_F(DailyReportTest, AnUnreadablePeerRevisionIsRefusedAndSkipped)
{
    const QString reportId = reports().saveDailyReport(today(), QString(), QString(), people(),
                                                       order);
    // Starts from a valid row and changes its id, number and content, so the broken JSON is what
    // the hook has to object to.
    Row revision = sql().queryOne(QStringLiteral("SELECT * FROM daily_report_revisions"));
    revision.set(QStringLiteral("id"), QStringLiteral("peer"));
    // A number well above 1 would make this the latest revision if it were accepted.
    revision.set(QStringLiteral("revision"), 9);
    revision.set(QStringLiteral("content_json"), QStringLiteral("{not json"));
    EXPECT_EQ(syncmerge::mergeOperationRow(sql(), QStringLiteral("daily_report_revisions"),
                                           revision),
              std::optional<bool>(false));
    // One already stored is passed over by the readers.
    sql().execute(QStringLiteral("INSERT INTO daily_report_revisions (id, report_id, revision, "
                                 "content_json, created_at, created_by, released_at) "
                                 "VALUES ('bad', ?, 9, '{\"people\":1}', 'z', 'x', 'z')"),
                  {reportId});
    // The stored content is valid JSON, but people is a number and not a list. Although revision 9
    // is the highest, the reader falls back to the saved one.
    EXPECT_NE(reports().getLatestDailyReport(reportId)->id, QStringLiteral("bad"));
    EXPECT_EQ(reports().getDailyReportRevisions(reportId).size(), 1);
    // The feed must also cope with the bad row, since one broken revision from a peer would
    // otherwise block the worker's other notices.
    EXPECT_NO_THROW(store().operationFeed().getOperationNotifications(worker1));
}

} // namespace

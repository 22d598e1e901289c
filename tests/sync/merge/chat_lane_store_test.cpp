/*
 * Exercises the chat lane from both ends: what the master exports, accepts and refuses, what a
 * client marks and confirms, and the HTTP route that joins them. Most tests write rows straight
 * into the store, act through ChatLaneStore or a POST to the route, and then read the rows back or
 * compare a fingerprint of the whole store. The later tests watch the answers the server keeps per
 * set of threads, comparing them with a fresh export and counting how many messages were encoded.
 * The last ones follow the sequences and digests by which a client is sent changes instead of
 * everything.
 */
#include "sync/master/sync_server_fixture.h"

#include "data/chat/chat_store.h"
#include "support/store_thread_work.h"
#include "sync/files/file_archive.h"
#include "sync/merge/change_log.h"
#include "sync/merge/chat_lane_store.h"
#include "sync/wire/sync_failure.h"

#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimeZone>
#include <functional>
#include <limits>
#include <map>

namespace {

// Times are taken from the running clock because the change window is measured against the
// present; a fixed date would soon fall outside it. The text is UTC with milliseconds, the same
// form as the fixed dates used elsewhere here.
QString minutesAgo(int minutes)
{
    return QDateTime::currentDateTimeUtc().addSecs(-60 * minutes).toString(Qt::ISODateWithMs);
}

} // namespace

// Company c1 with the thread t1 (ana and beto write, caro may only read, luis
// left); company c2 with the thread t2 of dani.
class ChatLaneTest : public SyncServerTest
{
protected:
    // Companies and users are seeded ahead of the threads and memberships that name them. Thread
    // t1 ends up with four membership rows, counting the one of luis, who left, and the export
    // tests rely on that number.
    void SetUp() override
    {
        SyncServerTest::SetUp();
        seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
        seedCompany(QStringLiteral("c2"), QStringLiteral("b2"));
        for (const char *id : {"ana", "beto", "caro", "luis"})
            seedUser(QString::fromLatin1(id), QStringLiteral("c1"), QStringLiteral("b1"),
                     QStringLiteral("Nombre ") + QString::fromLatin1(id));
        seedUser(QStringLiteral("dani"), QStringLiteral("c2"), QStringLiteral("b2"),
                 QStringLiteral("Dani"));
        // The final false makes this account inactive. It belongs to c1 like the others, so when
        // the lane refuses it the reason can only be that state.
        seedUser(QStringLiteral("inactivo"), QStringLiteral("c1"), QStringLiteral("b1"),
                 QStringLiteral("X"), QStringLiteral("WORKER"), false);
        seedThread(QStringLiteral("t1"), QStringLiteral("c1"));
        seedThread(QStringLiteral("t2"), QStringLiteral("c2"));
        seedMember(QStringLiteral("t1"), QStringLiteral("ana"));
        seedMember(QStringLiteral("t1"), QStringLiteral("beto"));
        seedMember(QStringLiteral("t1"), QStringLiteral("caro"), 0);
        // His leaving date lies before the March messages of the tests. That lets the export test
        // show that someone who left is still given the messages written afterwards, while the
        // merge and receipt tests show that he can no longer act on them.
        seedMember(QStringLiteral("t1"), QStringLiteral("luis"), 1,
                   QStringLiteral("2026-02-01T00:00:00.000Z"));
        seedMember(QStringLiteral("t2"), QStringLiteral("dani"));
    }

    ChatLaneStore chat() { return store().chatLane(); }

    void seedThread(const QString &id, const QString &company)
    {
        sql().execute(
            QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, created_at, "
                           "created_by) VALUES (?, ?, 'GROUP', 'GRUPO', "
                           "'2026-01-01T00:00:00.000Z', 'ana')"),
            {id, company});
    }
    // A null leftAt is bound as SQL NULL, which means a current member. The test is isNull(), not
    // isEmpty(), so an empty text would be stored as a leaving date.
    void seedMember(const QString &thread, const QString &user, int canWrite = 1,
                    const QString &leftAt = QString())
    {
        sql().execute(
            QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at, left_at, "
                           "can_write) VALUES (?, ?, '2026-01-01T00:00:00.000Z', ?, ?)"),
            {thread, user, leftAt.isNull() ? QVariant() : QVariant(leftAt), qint64(canWrite)});
    }
    // Inserting directly skips the merge rules, so a test can set up states the lane itself would
    // not write, such as an unreadable reception date. The row starts with updated_at equal to
    // created_at, which makes any later time count as newer. The attachment name follows
    // isValid(): an empty path is still a valid value and gets a name, whereas the default stays
    // NULL in both columns.
    void seedMessage(const QString &id, const QString &thread, const QString &sender,
                     const QString &created, const QVariant &receivedAt = QVariant(),
                     const QString &syncStatus = QStringLiteral("CONFIRMED"),
                     const QVariant &attachment = QVariant())
    {
        sql().execute(
            QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, sender_name, "
                           "body, created_at, updated_at, received_at, sync_status, "
                           "delivery_status, attachment_path, attachment_name) "
                           "VALUES (?, ?, ?, 'X', 'hola', ?, ?, ?, ?, 'SENT', ?, ?)"),
            {id, thread, sender, created, created, receivedAt, syncStatus, attachment,
             attachment.isValid() ? QVariant(QStringLiteral("foto.jpg")) : QVariant()});
    }
    // Builds a row as a client might send it, with claims the master has to overrule: another
    // sender name, a reception date in 2020 and both statuses pending. Tests that expect the
    // master's own values depend on these being different from them.
    static Json message(const QString &id, const QString &thread, const QString &sender,
                        const QString &body, const QString &created,
                        const QString &updated = QString())
    {
        Json row = Json::object();
        row["id"] = id.toStdString();
        row["thread_id"] = thread.toStdString();
        row["sender_user_id"] = sender.toStdString();
        row["sender_name"] = "OTRO NOMBRE";
        row["body"] = body.toStdString();
        row["created_at"] = created.toStdString();
        // Left out altogether when no time is given, so that the merge has to fill in updated_at
        // by itself.
        if (!updated.isNull())
            row["updated_at"] = updated.toStdString();
        // An old date on purpose. If the master measured the change window from this value instead
        // of the stored one, every edit built here would arrive too late.
        row["received_at"] = "2020-01-01T00:00:00.000Z";
        row["delivery_status"] = "PENDING";
        row["sync_status"] = "PENDING";
        return row;
    }
    // The three tables are present even when empty, with threads and members ahead of the messages
    // that refer to them.
    static Json tablesWith(const Json &messages, const Json &threads = Json::array(),
                           const Json &members = Json::array())
    {
        Json tables = Json::object();
        tables["chat_threads"] = threads;
        tables["chat_members"] = members;
        tables["chat_messages"] = messages;
        return tables;
    }
    // An id that is not stored gives an empty row rather than a failure, which the tests check
    // with isEmpty().
    Row storedMessage(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM chat_messages WHERE id = ?"), {id});
    }
    Row receipt(const QString &user, const QString &message)
    {
        return sql().queryOne(
            QStringLiteral(
                "SELECT * FROM chat_local_receipts WHERE user_id = ? AND message_id = ?"),
            {user, message});
    }
    // The default generation of 1 is the one the test store has, so requests pass the generation
    // check unless a test says otherwise.
    Json chatBody(const QString &user, const Json &tables, const Json &receipts = Json::array(),
                  const Json &generation = Json(1))
    {
        Json body = Json::object();
        body["userId"] = user.toStdString();
        // A discarded value stands for "leave the field out". Null cannot play that part, because
        // a generation sent as null is a case of its own.
        if (!generation.is_discarded())
            body["dataGeneration"] = generation;
        body["tables"] = tables;
        body["receipts"] = receipts;
        return body;
    }
};

// --- Export ----------------------------------------------------------------------

TEST_F(ChatLaneTest, ExportCoversEveryThreadTheUserEverBelongedTo)
{
    seedMessage(QStringLiteral("m2"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T10:00:00.000Z"), QVariant(), QStringLiteral("CONFIRMED"),
                QStringLiteral("/tmp/fotos/foto.jpg"));
    seedMessage(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T09:00:00.000Z"), QVariant(), QStringLiteral("PENDING"),
                QStringLiteral("velq-file://chat_attachment/m1/a.pdf"));
    // An empty path is neither a file nor NULL, and must come out as the same empty text instead
    // of a reference without a name.
    seedMessage(QStringLiteral("m3"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T11:00:00.000Z"), QVariant(), QStringLiteral("CONFIRMED"),
                QStringLiteral(""));
    seedMessage(QStringLiteral("m9"), QStringLiteral("t2"), QStringLiteral("dani"),
                QStringLiteral("2026-03-01T08:00:00.000Z"));

    // Asking as luis proves two things at once: having left t1 does not take its history away, and
    // the message of t2 stays out because he never belonged there.
    const Json left = chat().exportChatSnapshot(QStringLiteral("luis"));
    QStringList keys;
    for (const auto &item : left.items())
        keys.append(QString::fromStdString(item.key()));
    EXPECT_EQ(keys, QStringList({"chat_threads", "chat_members", "chat_messages"}));
    ASSERT_EQ(left["chat_threads"].size(), 1u);
    EXPECT_EQ(left["chat_threads"][0]["id"], "t1");
    EXPECT_EQ(left["chat_members"].size(), 4u);
    ASSERT_EQ(left["chat_messages"].size(), 3u);
    EXPECT_EQ(left["chat_messages"][0]["id"], "m1");
    EXPECT_EQ(left["chat_messages"][0]["attachment_path"], "velq-file://chat_attachment/m1/a.pdf");
    EXPECT_EQ(left["chat_messages"][1]["attachment_path"],
              "velq-file://chat_attachment/m2/foto.jpg");
    EXPECT_EQ(left["chat_messages"][2]["attachment_path"], "");

    // The second argument narrows the messages to those not yet sent, here m1 alone. The thread
    // and its four members still go complete, so the receiver can place the message.
    const Json pending = chat().exportChatSnapshot(QStringLiteral("ana"), true);
    EXPECT_EQ(pending["chat_threads"].size(), 1u);
    EXPECT_EQ(pending["chat_members"].size(), 4u);
    ASSERT_EQ(pending["chat_messages"].size(), 1u);
    EXPECT_EQ(pending["chat_messages"][0]["id"], "m1");

    // An unknown user is answered with empty tables; reading is not refused the way a merge is.
    EXPECT_TRUE(chat().exportChatSnapshot(QStringLiteral("nadie"))["chat_threads"].empty());
}

// Two routes lead to the same JSON: exportChatSnapshot() builds a tree of rows, and
// encodeChatSnapshot() writes the text itself. They must agree byte for byte, because the route's
// kept answers are compared with the written form elsewhere. A change in how one of them renders a
// cell has to be made in the other too.
TEST_F(ChatLaneTest, TheWrittenExportIsTheTextOfTheExportedRows)
{
    // Cells of every kind a row can hold: text to escape, text that is not
    // UTF-8, reals, integers, blobs, NULLs, and attachment paths that are not
    // plain text or have no id to name them.
    seedMessage(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T09:00:00.000Z"), QVariant(), QStringLiteral("CONFIRMED"),
                QStringLiteral("/tmp/fotos/año ñ \"uno\".jpg"));
    // Blanks surround a path that is otherwise a proper reference, so both routes have to treat
    // the padding alike.
    seedMessage(QStringLiteral("m2"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T10:00:00.000Z"), QStringLiteral("2026-03-01T10:00:01Z"),
                QStringLiteral("CONFIRMED"),
                QStringLiteral("  velq-file://chat_attachment/m2/a.pdf "));
    seedMessage(QStringLiteral("m3"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T11:00:00.000Z"));
    seedMessage(QStringLiteral("m4"), QStringLiteral("t2"), QStringLiteral("dani"),
                QStringLiteral("2026-03-01T08:00:00.000Z"));
    // One body brings together what JSON must escape (quotes, a backslash, a line break, a tab and
    // a control character) and a character outside the basic plane, which must be written the same
    // way by both.
    sql().execute(QStringLiteral("UPDATE chat_messages SET body = ?, attachment_path = 42, "
                                 "attachment_size = 1.5 WHERE id = 'm3'"),
                  {QStringLiteral("comillas \" barra \\ línea\n\ttab \x01 😀")});
    sql().execute(QStringLiteral("UPDATE chat_messages SET body = CAST(x'61ff62c3' AS TEXT), "
                                 "attachment_name = x'00ff10' WHERE id = 'm2'"));
    // The product overflows to infinity, for which JSON has no number; the library's dump writes
    // null, and the direct encoder has to do the same.
    sql().execute(QStringLiteral("UPDATE chat_messages SET attachment_size = 1e300 * 1e300 "
                                 "WHERE id = 'm1'"));
    // SQLite accepts NULL in a text primary key unless the column forbids it. A row like this has
    // no id from which to build an attachment reference, and its path uses backslashes.
    sql().execute(QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, "
                                 "sender_name, body, created_at, attachment_path) VALUES (NULL, "
                                 "'t1', 'ana', 'X', 'sin id', '2026-03-01T12:00:00.000Z', "
                                 "'C:\\fotos\\b.png')"));
    sql().execute(QStringLiteral("UPDATE chat_threads SET title = 'GRUPO Ñ' WHERE id = 't1'"));

    for (const char *user : {"ana", "luis", "dani", "nadie"}) {
        SCOPED_TRACE(user);
        const QString id = QString::fromLatin1(user);
        QString key;
        const std::string written = chat().encodeChatSnapshot(id, &key);
        // The replace handler is needed because the default one throws on text that is not UTF-8.
        // With it the bad bytes become replacement characters, and the encoder must put them in
        // the same places.
        EXPECT_EQ(written, chat().exportChatSnapshot(id).dump(-1, ' ', false,
                                                              Json::error_handler_t::replace));
        // The key returned beside the text must match the one computed separately, since it tells
        // which users may share an answer.
        EXPECT_EQ(key, chat().chatThreadKey(id));
    }
    // Both belong to t1 and nothing else, and having left does not alter the key. Different sets
    // of threads give different keys, and the empty set has its own.
    EXPECT_EQ(chat().chatThreadKey(QStringLiteral("ana")),
              chat().chatThreadKey(QStringLiteral("luis")));
    EXPECT_NE(chat().chatThreadKey(QStringLiteral("ana")),
              chat().chatThreadKey(QStringLiteral("dani")));
    EXPECT_NE(chat().chatThreadKey(QStringLiteral("dani")),
              chat().chatThreadKey(QStringLiteral("nadie")));
}

// --- Merge on the master -----------------------------------------------------------

TEST_F(ChatLaneTest, ANewMessageIsStoredSentUnreceivedWithTheSendersName)
{
    // With false and a sender, the merge works as the master taking a client's rows. The reply of
    // claims in message() is overruled: received_at goes back to NULL, the statuses become SENT
    // and CONFIRMED, and the name comes from the sender's user row, so "OTRO NOMBRE" is stored as
    // "NOMBRE ANA". The missing updated_at takes the creation time.
    chat().mergeChatSnapshot(
        tablesWith(Json::array(
            {message(QStringLiteral("n1"), QStringLiteral("t1"), QStringLiteral("ana"),
                     QStringLiteral("hola"), QStringLiteral("2026-03-01T09:00:00.000Z"))})),
        false, QStringLiteral("ana"));
    const Row row = storedMessage(QStringLiteral("n1"));
    ASSERT_FALSE(row.isEmpty());
    EXPECT_EQ(row.text(QStringLiteral("updated_at")), QStringLiteral("2026-03-01T09:00:00.000Z"));
    EXPECT_TRUE(row.isNull(QStringLiteral("received_at")));
    EXPECT_EQ(row.text(QStringLiteral("sender_name")), QStringLiteral("NOMBRE ANA"));
    EXPECT_EQ(row.text(QStringLiteral("delivery_status")), QStringLiteral("SENT"));
    EXPECT_EQ(row.text(QStringLiteral("sync_status")), QStringLiteral("CONFIRMED"));
}

TEST_F(ChatLaneTest, RefusedChatMergesWriteNothing)
{
    seedMessage(QStringLiteral("deBeto"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T08:00:00.000Z"));
    const QString created = QStringLiteral("2026-03-01T09:00:00.000Z");
    // Valid by itself when ana sends it. Placed ahead of a faulty row, it shows that a refusal
    // also undoes what was already accepted in the same merge.
    const Json good = message(QStringLiteral("ok1"), QStringLiteral("t1"), QStringLiteral("ana"),
                              QStringLiteral("bien"), created);
    Json foreignThread = Json::object();
    foreignThread["id"] = "t9";
    foreignThread["company_id"] = "c2";
    foreignThread["type"] = "GROUP";
    foreignThread["title"] = "AJENO";
    foreignThread["created_at"] = created.toStdString();
    foreignThread["created_by"] = "ana";
    Json intoForeign = Json::object();
    intoForeign["thread_id"] = "t2";
    intoForeign["user_id"] = "ana";
    intoForeign["joined_at"] = "2026-03-01T00:00:00.000Z";
    intoForeign["can_write"] = 1;
    // The row names ana as its sender and is newer than the stored one, so checking the incoming
    // row alone would let it through. The merge has to look up who sent the stored message with
    // that id.
    Json hijack = message(QStringLiteral("deBeto"), QStringLiteral("t1"), QStringLiteral("ana"),
                          QStringLiteral("cambiado"), QStringLiteral("2026-03-01T08:00:00.000Z"),
                          QStringLiteral("2027-01-01T00:00:00.000Z"));
    struct Case
    {
        const char *what;
        QString sender;
        Json tables;
        QString error;
    };
    // The first three cases refuse the person before any row is considered, so the good message
    // does not help. The next ones refuse the thread's company or the message's sender, and the
    // last three the right to write: a membership that is read-only, ended or absent gives the
    // same answer.
    const QList<Case> cases = {
        {"inactive sender", QStringLiteral("inactivo"), tablesWith(Json::array({good})),
         QStringLiteral("USUARIO DE CHAT NO VÁLIDO.")},
        {"unknown sender", QStringLiteral("nadie"), tablesWith(Json::array({good})),
         QStringLiteral("USUARIO DE CHAT NO VÁLIDO.")},
        {"empty sender", QString(), tablesWith(Json::array({good})),
         QStringLiteral("USUARIO DE CHAT NO VÁLIDO.")},
        {"thread of another company", QStringLiteral("ana"),
         tablesWith(Json::array({good}), Json::array({foreignThread})),
         QStringLiteral("EL CHAT NO PERTENECE A LA EMPRESA.")},
        {"membership in another company's thread", QStringLiteral("ana"),
         tablesWith(Json::array(), Json::array(), Json::array({intoForeign})),
         QStringLiteral("EL CHAT NO PERTENECE A LA EMPRESA.")},
        {"message of another sender after a good one", QStringLiteral("ana"),
         tablesWith(
             Json::array({good, message(QStringLiteral("x"), QStringLiteral("t1"),
                                        QStringLiteral("beto"), QStringLiteral("b"), created)})),
         QStringLiteral("REMITENTE DE CHAT INVÁLIDO.")},
        {"someone else's stored message under the sender's name", QStringLiteral("ana"),
         tablesWith(Json::array({hijack})), QStringLiteral("REMITENTE DE CHAT INVÁLIDO.")},
        {"read-only member", QStringLiteral("caro"),
         tablesWith(Json::array({message(QStringLiteral("c"), QStringLiteral("t1"),
                                         QStringLiteral("caro"), QStringLiteral("c"), created)})),
         QStringLiteral("SIN PERMISO PARA ESCRIBIR EN EL CHAT.")},
        {"member who left", QStringLiteral("luis"),
         tablesWith(Json::array({message(QStringLiteral("l"), QStringLiteral("t1"),
                                         QStringLiteral("luis"), QStringLiteral("l"), created)})),
         QStringLiteral("SIN PERMISO PARA ESCRIBIR EN EL CHAT.")},
        {"thread the sender is not in", QStringLiteral("ana"),
         tablesWith(Json::array({message(QStringLiteral("d"), QStringLiteral("t2"),
                                         QStringLiteral("ana"), QStringLiteral("d"), created)})),
         QStringLiteral("SIN PERMISO PARA ESCRIBIR EN EL CHAT.")},
    };
    // One fingerprint serves all the cases, because none of them may write. A case that left
    // something behind would also make the following ones fail.
    const QString before = storeFingerprint();
    for (const Case &c : cases) {
        try {
            // Only RuleError is caught, and its text is compared, so being refused for a different
            // reason fails the case too.
            chat().mergeChatSnapshot(c.tables, false, c.sender);
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const RuleError &error) {
            EXPECT_EQ(error.message(), c.error) << c.what;
        }
        EXPECT_EQ(storeFingerprint(), before) << c.what;
    }
}

TEST_F(ChatLaneTest, AnEditIsTakenOnlyWhileTheChangeWindowIsOpen)
{
    struct Case
    {
        QString id;
        QVariant receivedAt;
        bool accepted;
    };
    // The 15 minutes run from the stored reception time. Without one the window has not begun and
    // the edit is taken; 10 minutes is inside and 16 outside, with enough margin for a slow run. A
    // reception date that cannot be read does not close the window either.
    const QList<Case> cases = {
        {QStringLiteral("nunca"), QVariant(), true},
        {QStringLiteral("diez"), minutesAgo(10), true},
        {QStringLiteral("dieciseis"), minutesAgo(16), false},
        {QStringLiteral("ilegible"), QStringLiteral("no es una fecha"), true},
    };
    for (const Case &c : cases) {
        seedMessage(c.id, QStringLiteral("t1"), QStringLiteral("ana"),
                    QStringLiteral("2026-03-01T09:00:00.000Z"), c.receivedAt);
        // The current time as updated_at makes the edit newer than the stored row, which is what
        // brings it to the window test at all.
        const Json edit =
            message(c.id, QStringLiteral("t1"), QStringLiteral("ana"), QStringLiteral("editado"),
                    QStringLiteral("2026-03-01T09:00:00.000Z"), LocalDatabase::now());
        if (c.accepted) {
            chat().mergeChatSnapshot(tablesWith(Json::array({edit})), false, QStringLiteral("ana"));
            EXPECT_EQ(storedMessage(c.id).text(QStringLiteral("body")), QStringLiteral("editado"))
                << c.id.toStdString();
        } else {
            try {
                chat().mergeChatSnapshot(tablesWith(Json::array({edit})), false,
                                         QStringLiteral("ana"));
                ADD_FAILURE() << c.id.toStdString();
            } catch (const RuleError &error) {
                EXPECT_EQ(
                    error.message(),
                    QStringLiteral("EL PLAZO DE 15 MINUTOS PARA CAMBIAR EL MENSAJE YA TERMINÓ."));
            }
            // The seeded text is still there, so the late edit was refused without being partly
            // written.
            EXPECT_EQ(storedMessage(c.id).text(QStringLiteral("body")), QStringLiteral("hola"));
        }
    }
    // A resend that is not newer passes the window test and changes nothing.
    const Json same =
        message(QStringLiteral("dieciseis"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("otro"), QStringLiteral("2026-03-01T09:00:00.000Z"),
                QStringLiteral("2026-03-01T09:00:00.000Z"));
    // The same message whose edit was just refused is accepted here without an error, because its
    // time equals the stored one and nothing would change. A client that repeats an old send after
    // the window must not be stopped by it.
    chat().mergeChatSnapshot(tablesWith(Json::array({same})), false, QStringLiteral("ana"));
    EXPECT_EQ(storedMessage(QStringLiteral("dieciseis")).text(QStringLiteral("body")),
              QStringLiteral("hola"));
}

TEST_F(ChatLaneTest, AnEditKeepsTheMastersFixedColumnsAndOnlyADeletionForAllClearsTheAttachment)
{
    // Five minutes is well inside the window, so the edit and the deletion below are both admitted
    // and the test is about which columns they can change.
    const QString received = minutesAgo(5);
    seedMessage(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T09:00:00.000Z"), received, QStringLiteral("CONFIRMED"),
                QStringLiteral("velq-file://chat_attachment/m1/foto.jpg"));
    Json edit = message(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("ana"),
                        QStringLiteral("editado"), QStringLiteral("2030-01-01T00:00:00.000Z"),
                        LocalDatabase::now());
    // These values try to clear the reception time and swap the file. The merge takes the new body
    // but keeps its own reception time, creation time and attachment; otherwise a client could
    // restart the window by sending null.
    edit["received_at"] = nullptr;
    edit["attachment_path"] = "/otra/ruta.exe";
    edit["attachment_name"] = "ruta.exe";
    chat().mergeChatSnapshot(tablesWith(Json::array({edit})), false, QStringLiteral("ana"));
    Row row = storedMessage(QStringLiteral("m1"));
    EXPECT_EQ(row.text(QStringLiteral("body")), QStringLiteral("editado"));
    EXPECT_EQ(row.text(QStringLiteral("thread_id")), QStringLiteral("t1"));
    EXPECT_EQ(row.text(QStringLiteral("created_at")), QStringLiteral("2026-03-01T09:00:00.000Z"));
    EXPECT_EQ(row.text(QStringLiteral("received_at")), received);
    EXPECT_EQ(row.text(QStringLiteral("attachment_path")),
              QStringLiteral("velq-file://chat_attachment/m1/foto.jpg"));
    EXPECT_EQ(row.text(QStringLiteral("attachment_name")), QStringLiteral("foto.jpg"));

    Json erase = message(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("ana"),
                         QStringLiteral(""), QStringLiteral("2026-03-01T09:00:00.000Z"),
                         LocalDatabase::now());
    // This mark is what allows the nulls below to take effect. The edit above carried other
    // attachment values without it, and they were ignored.
    erase["deleted_for_all_at"] = LocalDatabase::now().toStdString();
    erase["attachment_path"] = nullptr;
    erase["attachment_name"] = nullptr;
    chat().mergeChatSnapshot(tablesWith(Json::array({erase})), false, QStringLiteral("ana"));
    row = storedMessage(QStringLiteral("m1"));
    EXPECT_FALSE(row.isNull(QStringLiteral("deleted_for_all_at")));
    EXPECT_TRUE(row.isNull(QStringLiteral("attachment_path")));
    EXPECT_TRUE(row.isNull(QStringLiteral("attachment_name")));
}

TEST_F(ChatLaneTest, ACanonicalMergeOverwritesLocalRows)
{
    seedMessage(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T09:00:00.000Z"), QVariant(), QStringLiteral("PENDING"));
    // Its updated_at is years older than the local row's, and the local row is still unsent, so
    // nothing but the canonical flag can make it win.
    Json master = message(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("ana"),
                          QStringLiteral("del maestro"), QStringLiteral("2026-03-01T09:00:00.000Z"),
                          QStringLiteral("2020-01-01T00:00:00.000Z"));
    master["sync_status"] = "CONFIRMED";
    // A canonical merge names no sender, since the rows are the master's own and are not checked
    // against one person. It also takes received_at as given, which a merge on the master resets.
    chat().mergeChatSnapshot(tablesWith(Json::array({master})), true);
    const Row row = storedMessage(QStringLiteral("m1"));
    EXPECT_EQ(row.text(QStringLiteral("body")), QStringLiteral("del maestro"));
    EXPECT_EQ(row.text(QStringLiteral("sync_status")), QStringLiteral("CONFIRMED"));
    EXPECT_EQ(row.text(QStringLiteral("received_at")), QStringLiteral("2020-01-01T00:00:00.000Z"));
}

// A message deleted for everyone here and not sent yet, while the lane answers
// for another person of this device with the master's copy that still shows
// it: the deletion stays and waits for the next exchange. Once sent, the
// master's copy is taken again.
TEST_F(ChatLaneTest, ACanonicalMergeKeepsADeletionNotSentYet)
{
    seedMessage(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T09:00:00.000Z"), QStringLiteral("2026-03-01T09:00:01.000Z"));
    // Written by hand to reproduce a deletion made on this device: emptied body, deletion time, a
    // later updated_at and the pending status that marks it as unsent.
    sql().execute(QStringLiteral("UPDATE chat_messages SET body = '', deleted_for_all_at = ?, "
                                 "updated_at = ?, sync_status = 'PENDING' WHERE id = 'm1'"),
                  {QStringLiteral("2026-03-01T09:05:00.000Z"),
                   QStringLiteral("2026-03-01T09:05:00.000Z")});
    // The master's copy from before the deletion: it has the text, no deletion time and an earlier
    // updated_at.
    Json older = message(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("ana"),
                         QStringLiteral("hola"), QStringLiteral("2026-03-01T09:00:00.000Z"),
                         QStringLiteral("2026-03-01T09:00:00.000Z"));
    older["sync_status"] = "CONFIRMED";
    older["deleted_for_all_at"] = nullptr;
    chat().mergeChatSnapshot(tablesWith(Json::array({older})), true);
    Row row = storedMessage(QStringLiteral("m1"));
    EXPECT_FALSE(row.isNull(QStringLiteral("deleted_for_all_at")));
    // Had the older copy been laid over the deletion, the message would be visible again and
    // counted as unread for beto.
    EXPECT_EQ(store().chat().unreadChatCountForThread(QStringLiteral("t1"), QStringLiteral("beto")), 0);
    EXPECT_EQ(row.text(QStringLiteral("body")), QString());
    EXPECT_EQ(row.text(QStringLiteral("sync_status")), QStringLiteral("PENDING"));

    // Confirming the row removes the one thing that protected it. The identical snapshot now
    // restores the text and the unread count goes from 0 to 1, so it is the pending status, not
    // the deletion mark, that holds the master's copy back.
    sql().execute(QStringLiteral("UPDATE chat_messages SET sync_status = 'CONFIRMED' WHERE id = 'm1'"));
    chat().mergeChatSnapshot(tablesWith(Json::array({older})), true);
    row = storedMessage(QStringLiteral("m1"));
    EXPECT_TRUE(row.isNull(QStringLiteral("deleted_for_all_at")));
    EXPECT_EQ(row.text(QStringLiteral("body")), QStringLiteral("hola"));
    EXPECT_EQ(store().chat().unreadChatCountForThread(QStringLiteral("t1"), QStringLiteral("beto")), 1);
}

// A message merged from the lane counts as unread for the thread's other
// active members only.
TEST_F(ChatLaneTest, AMergedMessageCountsAsUnreadForTheOtherActiveMembers)
{
    // Sent by beto so that the four counts differ for a reason: ana and caro get 1, with read-only
    // access making no difference, beto gets 0 for his own message, and luis gets 0 because he
    // left.
    Json fresh = message(QStringLiteral("m9"), QStringLiteral("t1"), QStringLiteral("beto"),
                         QStringLiteral("nuevo"), QStringLiteral("2026-03-01T09:00:00.000Z"),
                         QStringLiteral("2026-03-01T09:00:00.000Z"));
    fresh["sync_status"] = "CONFIRMED";
    chat().mergeChatSnapshot(tablesWith(Json::array({fresh})), true);
    ChatStore counts = store().chat();
    EXPECT_EQ(counts.unreadChatCountForThread(QStringLiteral("t1"), QStringLiteral("ana")), 1);
    EXPECT_EQ(counts.unreadChatCountForThread(QStringLiteral("t1"), QStringLiteral("caro")), 1);
    EXPECT_EQ(counts.unreadChatCountForThread(QStringLiteral("t1"), QStringLiteral("beto")), 0);
    EXPECT_EQ(counts.unreadChatCountForThread(QStringLiteral("t1"), QStringLiteral("luis")), 0);
}

// --- Receipts on the master ----------------------------------------------------------

TEST_F(ChatLaneTest, ReceiptsAreAcceptedOnlyFromCurrentMembersForOthersMessages)
{
    seedMessage(QStringLiteral("deAna"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T09:00:00.000Z"));
    seedMessage(QStringLiteral("deBeto"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T09:01:00.000Z"));
    seedMessage(QStringLiteral("deDani"), QStringLiteral("t2"), QStringLiteral("dani"),
                QStringLiteral("2026-03-01T09:02:00.000Z"));
    // Seven entries, of which one counts for ana. The first is her own message, the third belongs
    // to a thread she is not in, the fourth does not exist, and the last three lack a text id or
    // are no object. They are passed over without an error, so one bad entry does not cost the
    // client the good ones.
    const Json receipts = Json::parse(R"([
        {"messageId": "deAna", "read": false},
        {"messageId": "deBeto", "read": true},
        {"messageId": "deDani", "read": true},
        {"messageId": "nadie", "read": true},
        {"messageId": 5},
        "deAna",
        {"read": true}
    ])");
    // The acknowledgement repeats the accepted receipts only, which is how the client learns what
    // it may stop sending.
    const Json acks = chat().acceptChatReceipts(QStringLiteral("ana"), receipts);
    EXPECT_EQ(acks, Json::parse(R"([{"messageId": "deBeto", "read": true}])"));
    EXPECT_EQ(chat().acceptChatReceipts(QStringLiteral("luis"),
                                        Json::parse(R"([{"messageId": "deAna", "read": true}])")),
              Json::array());
    // A single object in place of a list is treated as no receipts at all.
    EXPECT_EQ(
        chat().acceptChatReceipts(QStringLiteral("ana"), Json::parse(R"({"messageId": "deBeto"})")),
        Json::array());

    // Reading implies delivery: ana never reported a delivery, so both columns are filled with the
    // same time. The first receipt also sets the message's received_at, from which its change
    // window is counted.
    const Row first = receipt(QStringLiteral("ana"), QStringLiteral("deBeto"));
    const QString received =
        storedMessage(QStringLiteral("deBeto")).text(QStringLiteral("received_at"));
    EXPECT_FALSE(received.isEmpty());
    EXPECT_EQ(first.text(QStringLiteral("delivered_at")), first.text(QStringLiteral("read_at")));

    // Caro's delivery, then her read: the first times stay.
    chat().acceptChatReceipts(QStringLiteral("caro"),
                              Json::parse(R"([{"messageId": "deBeto", "read": false}])"));
    // Kept so that the later read can be compared with it. The read fills the empty read_at and
    // leaves the delivery time alone.
    const Row delivered = receipt(QStringLiteral("caro"), QStringLiteral("deBeto"));
    EXPECT_TRUE(delivered.isNull(QStringLiteral("read_at")));
    chat().acceptChatReceipts(QStringLiteral("caro"),
                              Json::parse(R"([{"messageId": "deBeto", "read": true}])"));
    const Row read = receipt(QStringLiteral("caro"), QStringLiteral("deBeto"));
    EXPECT_EQ(read.text(QStringLiteral("delivered_at")),
              delivered.text(QStringLiteral("delivered_at")));
    EXPECT_FALSE(read.isNull(QStringLiteral("read_at")));
    // Caro's receipts come after ana's and must not move the reception time, or each new reader
    // would reopen the sender's change window.
    EXPECT_EQ(storedMessage(QStringLiteral("deBeto")).text(QStringLiteral("received_at")),
              received);

    // The sender is told who received the message, one entry per person. Both ana and caro appear,
    // though caro may only read.
    const Json forBeto = chat().chatReceiptsForSender(QStringLiteral("beto"));
    ASSERT_EQ(forBeto.size(), 2u);
    QStringList users;
    for (const Json &r : forBeto) {
        users.append(QString::fromStdString(r["userId"].get<std::string>()));
        EXPECT_EQ(r["messageId"], "deBeto");
        QStringList keys;
        for (const auto &item : r.items())
            keys.append(QString::fromStdString(item.key()));
        EXPECT_EQ(keys, QStringList({"userId", "messageId", "deliveredAt", "readAt"}));
    }
    users.sort();
    EXPECT_EQ(users, QStringList({"ana", "caro"}));
    // A receipt of someone who left since is no longer answered.
    sql().execute(QStringLiteral(
        "UPDATE chat_members SET left_at = '2026-04-01T00:00:00.000Z' WHERE user_id = 'caro'"));
    // Only the membership changed, not the receipt, so the list is filtered by current members
    // when it is read.
    EXPECT_EQ(chat().chatReceiptsForSender(QStringLiteral("beto")).size(), 1u);
}

// --- Receipts on the client ------------------------------------------------------------

TEST_F(ChatLaneTest, ClientReceiptsMoveFromUnsentToConfirmed)
{
    // Five messages, two of which need a receipt from ana. The others are her own, a deleted one
    // and one in a thread she does not belong to.
    seedMessage(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T09:00:00.000Z"));
    seedMessage(QStringLiteral("m2"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T09:01:00.000Z"));
    seedMessage(QStringLiteral("propio"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T09:02:00.000Z"));
    seedMessage(QStringLiteral("borrado"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T09:03:00.000Z"));
    seedMessage(QStringLiteral("ajeno"), QStringLiteral("t2"), QStringLiteral("dani"),
                QStringLiteral("2026-03-01T09:04:00.000Z"));
    sql().execute(QStringLiteral(
        "UPDATE chat_messages SET deleted_at = '2026-03-02T00:00:00.000Z' WHERE id = 'borrado'"));
    sql().execute(QStringLiteral(
        "INSERT INTO chat_local_receipts (user_id, message_id, hidden_at, notified_at) "
        "VALUES ('ana', 'oculto', '2026-03-01T00:00:00.000Z', '2026-03-01T00:00:00.000Z')"));

    // The row seeded just before has a hidden and a notified time but no delivery, so having a
    // receipt row is not enough to make it pending.
    chat().markChatMessagesDelivered(QStringLiteral("ana"));
    EXPECT_EQ(
        chat().pendingChatReceipts(QStringLiteral("ana")),
        Json::parse(R"([{"messageId": "m1", "read": false}, {"messageId": "m2", "read": false}])"));
    const QString firstDelivery =
        receipt(QStringLiteral("ana"), QStringLiteral("m1")).text(QStringLiteral("delivered_at"));
    // A second run finds nothing left to mark. Were it to write again, the first delivery time
    // would be lost and the store would change at each exchange.
    const QString before = storeFingerprint();
    chat().markChatMessagesDelivered(QStringLiteral("ana"));
    EXPECT_EQ(storeFingerprint(), before);

    // m2 is read after its delivery went out; a delivery-only acknowledgement
    // does not confirm it.
    sql().execute(
        QStringLiteral("UPDATE chat_local_receipts SET read_at = '2026-03-01T10:00:00.000Z' "
                       "WHERE user_id = 'ana' AND message_id = 'm2'"));
    // For m2 the acknowledgement covers the delivery, but the row has been read since. Confirming
    // it now would leave the read unsent, so m2 stays pending with read true while m1 is settled.
    // Entries without a text id, and the bare text, are skipped.
    chat().confirmChatReceipts(QStringLiteral("ana"),
                               Json::parse(R"([{"messageId": "m1", "read": false},
        {"messageId": "m2", "read": false}, {"messageId": 3}, "m1"])"));
    EXPECT_EQ(chat().pendingChatReceipts(QStringLiteral("ana")),
              Json::parse(R"([{"messageId": "m2", "read": true}])"));
    chat().confirmChatReceipts(QStringLiteral("ana"),
                               Json::parse(R"([{"messageId": "m2", "read": true}])"));
    // Once the read itself is acknowledged nothing is pending. The next call passes an object
    // instead of a list, and it is ignored.
    EXPECT_EQ(chat().pendingChatReceipts(QStringLiteral("ana")), Json::array());
    chat().confirmChatReceipts(QStringLiteral("ana"), Json::parse(R"({"messageId": "m2"})"));
    EXPECT_EQ(
        receipt(QStringLiteral("ana"), QStringLiteral("m1")).text(QStringLiteral("delivered_at")),
        firstDelivery);
}

TEST_F(ChatLaneTest, ClientTakesInTheReceiptsOfItsOwnMessages)
{
    seedMessage(QStringLiteral("propio"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T09:00:00.000Z"));
    seedMessage(QStringLiteral("deBeto"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T09:01:00.000Z"));
    // Only the first entry is taken. Dani is not in the thread, deBeto is not a message of ana's,
    // and the last entry has a number for its user. A client applies these checks to the master's
    // answer as well, so it does not store receipts for rows they do not fit.
    chat().mergeChatReceiptsForSender(QStringLiteral("ana"), Json::parse(R"([
        {"userId": "beto", "messageId": "propio", "deliveredAt": "2026-03-01T09:05:00.000Z", "readAt": null},
        {"userId": "dani", "messageId": "propio", "deliveredAt": "2026-03-01T09:05:00.000Z", "readAt": null},
        {"userId": "caro", "messageId": "deBeto", "deliveredAt": "2026-03-01T09:05:00.000Z", "readAt": null},
        {"userId": 1, "messageId": "propio"}
    ])"));
    EXPECT_EQ(receipt(QStringLiteral("beto"), QStringLiteral("propio"))
                  .text(QStringLiteral("delivered_at")),
              QStringLiteral("2026-03-01T09:05:00.000Z"));
    EXPECT_TRUE(receipt(QStringLiteral("dani"), QStringLiteral("propio")).isEmpty());
    EXPECT_TRUE(receipt(QStringLiteral("caro"), QStringLiteral("deBeto")).isEmpty());
    // The later delivery time is ignored because one is already held, while the read time fills an
    // empty column. Receipts can therefore arrive repeatedly without moving a first time.
    chat().mergeChatReceiptsForSender(QStringLiteral("ana"), Json::parse(R"([
        {"userId": "beto", "messageId": "propio", "deliveredAt": "2026-03-09T00:00:00.000Z", "readAt": "2026-03-01T09:07:00.000Z"}])"));
    const Row row = receipt(QStringLiteral("beto"), QStringLiteral("propio"));
    EXPECT_EQ(row.text(QStringLiteral("delivered_at")), QStringLiteral("2026-03-01T09:05:00.000Z"));
    EXPECT_EQ(row.text(QStringLiteral("read_at")), QStringLiteral("2026-03-01T09:07:00.000Z"));
    // A value that is no list must be passed over without an exception; reaching the end of the
    // test is the check.
    chat().mergeChatReceiptsForSender(QStringLiteral("ana"), Json("no es una lista"));
}

TEST_F(ChatLaneTest, SentMessagesAndTheQuestionsAroundTheExchange)
{
    // An unsent message with a local path is an upload still to be made. The message of beto is
    // unsent too but has no file, so he has nothing to upload, and neither path is a reference to
    // fetch.
    seedMessage(QStringLiteral("p1"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T09:00:00.000Z"), QVariant(), QStringLiteral("PENDING"),
                QStringLiteral("/home/ana/foto.jpg"));
    seedMessage(QStringLiteral("p2"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T09:01:00.000Z"), QVariant(), QStringLiteral("PENDING"));
    EXPECT_TRUE(chat().hasPendingChatAttachments(QStringLiteral("ana")));
    EXPECT_FALSE(chat().hasPendingChatAttachments(QStringLiteral("beto")));
    EXPECT_FALSE(chat().hasPendingChatFileDownloads());

    // Both ids are given but the sender limits the effect: p1 is confirmed and p2, written by
    // beto, stays pending. Otherwise one person's exchange would mark another's messages on the
    // same device as sent.
    chat().markPendingChatMessagesSent({QStringLiteral("p1"), QStringLiteral("p2")},
                                       QStringLiteral("ana"));
    EXPECT_EQ(storedMessage(QStringLiteral("p1")).text(QStringLiteral("sync_status")),
              QStringLiteral("CONFIRMED"));
    EXPECT_EQ(storedMessage(QStringLiteral("p2")).text(QStringLiteral("sync_status")),
              QStringLiteral("PENDING"));
    EXPECT_FALSE(chat().hasPendingChatAttachments(QStringLiteral("ana")));

    // A reference in place of a path means that the file is still on the master. It counts as a
    // download, and not as an upload even though the message itself is pending.
    sql().execute(QStringLiteral("UPDATE chat_messages SET attachment_path = "
                                 "'velq-file://chat_attachment/p2/a.pdf' WHERE id = 'p2'"));
    EXPECT_TRUE(chat().hasPendingChatFileDownloads());
    EXPECT_FALSE(chat().hasPendingChatAttachments(QStringLiteral("beto")));
    // The scheme is compared with its exact case. In capitals it is no longer a reference, so the
    // two answers swap and the text is taken for a local path.
    sql().execute(QStringLiteral("UPDATE chat_messages SET attachment_path = "
                                 "'VELQ-FILE://chat_attachment/p2/a.pdf' WHERE id = 'p2'"));
    EXPECT_FALSE(chat().hasPendingChatFileDownloads());
    EXPECT_TRUE(chat().hasPendingChatAttachments(QStringLiteral("beto")));
}

// --- The chat route ----------------------------------------------------------------------

TEST_F(ChatLaneTest, TheChatRouteCarriesMessagesAndReceiptsBothWays)
{
    // Three exchanges follow one message round: ana sends it, beto reports it read, and ana's next
    // request brings that receipt back.
    const Json sent =
        post(QStringLiteral("/api/v1/chat/sync"),
             chatBody(
                 QStringLiteral("ana"),
                 tablesWith(Json::array({message(QStringLiteral("n1"), QStringLiteral("t1"),
                                                 QStringLiteral("ana"), QStringLiteral("hola beto"),
                                                 QStringLiteral("2026-03-01T09:00:00.000Z"))}))))
            .json();
    QStringList keys;
    for (const auto &item : sent.items())
        keys.append(QString::fromStdString(item.key()));
    // The whole list of fields is compared, so a field added for clients that did not ask for it
    // would fail here.
    EXPECT_EQ(keys, QStringList({"ok", "resetRequired", "dataGeneration", "tables",
                                 "acknowledgedReceipts", "receipts"}));
    EXPECT_EQ(sent["resetRequired"], false);
    EXPECT_EQ(sent["dataGeneration"], 1);
    ASSERT_EQ(sent["tables"]["chat_messages"].size(), 1u);
    // The sender's own row comes back confirmed although it was sent as pending, which is how the
    // client can tell that it arrived.
    EXPECT_EQ(sent["tables"]["chat_messages"][0]["sync_status"], "CONFIRMED");
    EXPECT_EQ(sent["receipts"], Json::array());

    // Beto sends no rows, only the receipt. He gets it acknowledged in the same answer that brings
    // him the message, so a receipt need not wait for another round.
    const Json beto = post(QStringLiteral("/api/v1/chat/sync"),
                           chatBody(QStringLiteral("beto"), tablesWith(Json::array()),
                                    Json::parse(R"([{"messageId": "n1", "read": true}])")))
                          .json();
    EXPECT_EQ(beto["acknowledgedReceipts"], Json::parse(R"([{"messageId": "n1", "read": true}])"));
    EXPECT_EQ(beto["tables"]["chat_messages"].size(), 1u);

    const Json back = post(QStringLiteral("/api/v1/chat/sync"),
                           chatBody(QStringLiteral("ana"), tablesWith(Json::array())))
                          .json();
    ASSERT_EQ(back["receipts"].size(), 1u);
    EXPECT_EQ(back["receipts"][0]["userId"], "beto");
    EXPECT_TRUE(back["receipts"][0]["readAt"].is_string());
    // The receipt reached the stored message too: from now on the change window of n1 is running.
    EXPECT_FALSE(storedMessage(QStringLiteral("n1")).isNull(QStringLiteral("received_at")));
}

TEST_F(ChatLaneTest, EachUserIsAnsweredTheThreadsOfHisOwnMemberships)
{
    // Answers are shared by users of the same threads and kept while nothing
    // changes: every answer must still be the user's own export of the store
    // as it is once his request has been merged.
    seedMember(QStringLiteral("t2"), QStringLiteral("caro"), 0);
    // Going through the route matters, since the kept answers live in the server and a direct call
    // to the store would not meet them.
    const auto exchange = [this](const char *user, const Json &messages = Json::array()) {
        const HttpReply reply = post(QStringLiteral("/api/v1/chat/sync"),
                                     chatBody(QString::fromLatin1(user), tablesWith(messages)));
        EXPECT_EQ(reply.status, 200);
        return reply.json();
    };
    // The export is read after the answer has arrived, so it already includes what that same
    // request merged. An answer prepared before the merge would differ.
    const auto expectOwn = [this](const char *user, const Json &answer) {
        SCOPED_TRACE(user);
        EXPECT_EQ(answer["tables"], chat().exportChatSnapshot(QString::fromLatin1(user)));
    };
    // The counter gives each message its own id and its own second, padded to two digits: the
    // third becomes n3 at 09:00:03.
    int sequence = 0;
    const auto newMessage = [&sequence](const char *user, const char *thread) {
        ++sequence;
        return Json::array({message(
            QStringLiteral("n%1").arg(sequence), QString::fromLatin1(thread),
            QString::fromLatin1(user), QStringLiteral("hola"),
            QStringLiteral("2026-03-01T09:00:%1.000Z").arg(sequence, 2, 10, QLatin1Char('0')))});
    };
    // There are three sets of threads: ana, beto and luis have t1, dani has t2 and caro has both.
    // In the first round the answers are built, and in the second they exist already and must take
    // in the new messages. Caro's answer depends on messages from both threads.
    for (int round = 0; round < 2; ++round) {
        expectOwn("ana", exchange("ana", newMessage("ana", "t1")));
        expectOwn("beto", exchange("beto"));
        expectOwn("dani", exchange("dani", newMessage("dani", "t2")));
        expectOwn("caro", exchange("caro"));
        expectOwn("luis", exchange("luis"));
        expectOwn("ana", exchange("ana"));
    }
    // A membership taken on another connection shows at the next exchange.
    seedMember(QStringLiteral("t2"), QStringLiteral("beto"));
    // Beto now belongs to two threads and moves to another shared answer, while ana keeps hers
    // with one. An answer chosen by an outdated set would show the wrong number.
    const Json beto = exchange("beto");
    expectOwn("beto", beto);
    EXPECT_EQ(beto["tables"]["chat_threads"].size(), 2u);
    EXPECT_EQ(exchange("ana")["tables"]["chat_threads"].size(), 1u);
}

TEST_F(ChatLaneTest, KeptAnswersAreTheBytesOfAFreshExportAfterEveryKindOfChange)
{
    // The answer for a set of threads is kept and brought up to date from the
    // messages changed since it was built. After each change made by other
    // users, through the route or straight in the store, every answer must be
    // the bytes of an export made afresh, and a change of a few messages must
    // encode only those.
    for (int i = 0; i < 40; ++i)
        seedMessage(QStringLiteral("old%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("t1"),
                    QString::fromLatin1(i % 2 ? "ana" : "beto"),
                    QStringLiteral("2026-03-01T08:%1:00.000Z").arg(i, 2, 10, QLatin1Char('0')));
    seedMessage(QStringLiteral("deDani"), QStringLiteral("t2"), QStringLiteral("dani"),
                QStringLiteral("2026-03-01T08:05:30.000Z"));
    // Cuts the tables out of the raw body instead of parsing it, because parsing would hide
    // differences in bytes. It relies on acknowledgedReceipts following the tables directly. The
    // closing mark is searched from the end so that message text cannot be mistaken for it, and if
    // either mark is missing the empty result fails the comparison.
    const auto tablesOf = [](const QByteArray &body) {
        const QByteArray opening = "\"tables\":";
        const qsizetype start = body.indexOf(opening);
        const qsizetype end = body.lastIndexOf(",\"acknowledgedReceipts\":");
        return start < 0 || end < start
                   ? std::string()
                   : body.mid(start + opening.size(), end - start - opening.size()).toStdString();
    };
    const auto exchange = [this](const char *user, const Json &messages = Json::array(),
                                 const Json &receipts = Json::array()) {
        const HttpReply reply =
            post(QStringLiteral("/api/v1/chat/sync"),
                 chatBody(QString::fromLatin1(user), tablesWith(messages), receipts));
        EXPECT_EQ(reply.status, 200) << reply.body.left(300).constData();
        return reply;
    };
    int sequence = 0;
    // Sending as beto means his own answer already updates the copy for t1. The encoding is
    // counted once there, and ana, luis and caro then share it.
    const auto send = [&](const char *created) {
        ++sequence;
        exchange("beto",
                 Json::array({message(QStringLiteral("n%1").arg(sequence), QStringLiteral("t1"),
                                      QStringLiteral("beto"), QStringLiteral("hola"),
                                      QString::fromLatin1(created))}));
    };
    // Runs the statement on another thread with its own store, so the server gets no call telling
    // it that something changed and has to find out from the database.
    const auto elsewhere = [this](const char *statement) {
        onOtherStoreThread(store().origin(), [statement](LocalDatabase &db) {
            db.db().execute(QString::fromLatin1(statement));
        });
    };
    // The largest value serves as "no limit" for changes after which an answer may be built again
    // from nothing.
    constexpr quint64 kAny = std::numeric_limits<quint64>::max();
    struct Case
    {
        const char *name;
        std::function<void()> change;
        quint64 mostEncoded; // messages encoded for the answers that follow
    };
    // The limits follow from how many sets of threads hold the changed message. At first t1 is in
    // one set, so a new message costs 1 and a deletion 0. Two receipts alter two rows and cost 2.
    // Once dani joins t1 there are two sets with it, and each message costs 2, which gives 80 for
    // the last forty. The cases depend on their order, because the store is not reset between
    // them.
    const std::vector<Case> cases = {
        {"a message of beto's through the route", [&] { send("2026-03-01T10:00:00.000Z"); }, 1},
        {"one sent between older ones", [&] { send("2026-03-01T08:10:30.000Z"); }, 1},
        {"caro's receipts of ana's messages",
         [&] {
             // The odd messages were written by ana, so caro's receipts are valid. Each sets the
             // message's received_at, which is part of the exported row, and that is why two rows
             // have to be encoded again.
             exchange("caro", Json::array(), Json::parse(R"([{"messageId": "old01", "read": true},
                                                              {"messageId": "old03", "read": false}])"));
         },
         2},
        {"a message edited on another store",
         [&] { elsewhere("UPDATE chat_messages SET body = 'editado' WHERE id = 'old05'"); }, 1},
        {"a message deleted", [&] { elsewhere("DELETE FROM chat_messages WHERE id = 'old06'"); },
         0},
        {"a message replaced on conflict, earlier than all",
         [&] {
             // Replacing old07 also moves it from 08:07 to 07:00, ahead of all the others, so the
             // kept text must drop it from its old place and insert it at the front.
             elsewhere("INSERT OR REPLACE INTO chat_messages (id, thread_id, sender_user_id, "
                       "sender_name, body, created_at) VALUES ('old07', 't1', 'beto', 'X', "
                       "'otra', '2026-03-01T07:00:00.000Z')");
         },
         1},
        {"a message moved in from dani's thread",
         [&] { elsewhere("UPDATE chat_messages SET thread_id = 't1' WHERE id = 'deDani'"); }, 1},
        {"a message moved out to it",
         [&] { elsewhere("UPDATE chat_messages SET thread_id = 't2' WHERE id = 'old08'"); }, 1},
        {"dani made a member of ana's thread", [&] { seedMember("t1", "dani"); }, kAny},
        {"a message of the two threads' set", [&] { send("2026-03-01T10:30:00.000Z"); }, 2},
        {"caro leaves",
         [&] {
             elsewhere("UPDATE chat_members SET left_at = '2026-03-02T00:00:00.000Z' WHERE "
                       "thread_id = 't1' AND user_id = 'caro'");
         },
         kAny},
        {"the thread renamed", [&] { elsewhere("UPDATE chat_threads SET title = 'NUEVO'"); }, kAny},
        {"a message without an id",
         [&] {
             // Without an id the row has no key by which a change could be matched to it. No limit
             // is set while it exists, nor for the answers right after it is deleted.
             elsewhere("INSERT INTO chat_messages (id, thread_id, sender_user_id, sender_name, "
                       "body, created_at) VALUES (NULL, 't1', 'ana', 'X', 'sin id', "
                       "'2026-03-01T09:00:00.000Z')");
         },
         kAny},
        {"a message beside it", [&] { send("2026-03-01T11:00:00.000Z"); }, kAny},
        {"the message without an id deleted",
         [&] { elsewhere("DELETE FROM chat_messages WHERE id IS NULL"); }, kAny},
        {"a message after that", [&] { send("2026-03-01T11:30:00.000Z"); }, 2},
        {"a column added",
         [&] {
             // The new column has a default, so the rows already stored gain a field without
             // having been updated. Answers kept from before would lack it.
             sql().exec(
                 QStringLiteral("ALTER TABLE chat_messages ADD COLUMN extra TEXT DEFAULT 'x'"));
         },
         kAny},
        {"a message with it", [&] { send("2026-03-01T12:00:00.000Z"); }, 2},
        {"forty messages, one exchange each",
         [&] {
             // The text built for each call is a temporary, and it lives until send() returns,
             // which is long enough because the exchange has finished by then.
             for (int i = 0; i < 40; ++i)
                 send(QStringLiteral("2026-03-01T13:%1:00.000Z")
                          .arg(i, 2, 10, QLatin1Char('0'))
                          .toLatin1()
                          .constData());
         },
         80},
    };
    // The answers are built once for each set of threads before the changes.
    for (const char *user : {"ana", "dani"})
        exchange(user);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the change, since a change made through the route encodes messages in its
        // own answer and those belong to the count.
        const quint64 encoded = m_server->chatMessageEncodeCount();
        c.change();
        // Four people but no more than two sets of threads. When the second person of a set asks,
        // the answer should be ready, or the total would pass the limit.
        for (const char *user : {"ana", "dani", "luis", "caro"}) {
            SCOPED_TRACE(user);
            EXPECT_EQ(tablesOf(exchange(user).body),
                      chat().encodeChatSnapshot(QString::fromLatin1(user)));
        }
        if (c.mostEncoded != kAny)
            EXPECT_LE(m_server->chatMessageEncodeCount() - encoded, c.mostEncoded);
    }
    // The total follows from the cases: 40 seeded, plus deDani moved in, less old06 deleted and
    // old08 moved out, makes 39. Beto then sent 6 single messages and 40 in the loop, which gives
    // 85; the row without an id came and went.
    EXPECT_EQ(chat().exportChatSnapshot(QStringLiteral("ana"))["chat_messages"].size(), 85u);
}

TEST_F(ChatLaneTest, TheChatRouteAsksForAResetOnAnotherGeneration)
{
    // The store moves to generation 4 while the requests below carry another or none. A matching
    // number sent as text does not count as a match.
    store().writeSetting(QStringLiteral("data_generation"), QStringLiteral("4"));
    const Json tables = tablesWith(
        Json::array({message(QStringLiteral("n1"), QStringLiteral("t1"), QStringLiteral("ana"),
                             QStringLiteral("x"), QStringLiteral("2026-03-01T09:00:00.000Z"))}));
    const QString before = storeFingerprint();
    for (const Json &generation :
         {Json(1), Json(Json::value_t::discarded), Json("4"), Json(nullptr)}) {
        const HttpReply reply =
            post(QStringLiteral("/api/v1/chat/sync"),
                 chatBody(QStringLiteral("ana"), tables, Json::array(), generation));
        ASSERT_EQ(reply.status, 200);
        // The answer is the same for the four cases and gives the generation the client must move
        // to. The message in the request is not stored, as the fingerprint shows, and not
        // acknowledged either.
        EXPECT_EQ(reply.json(),
                  Json::parse(R"({"ok": true, "resetRequired": true, "dataGeneration": 4,
            "tables": {}, "acknowledgedReceipts": [], "receipts": []})"));
    }
    EXPECT_EQ(storeFingerprint(), before);
    // The same rows under the right generation are accepted, so the generation was the only reason
    // for turning them away.
    EXPECT_EQ(post(QStringLiteral("/api/v1/chat/sync"),
                   chatBody(QStringLiteral("ana"), tables, Json::array(), Json(4)))
                  .json()["resetRequired"],
              false);
}

TEST_F(ChatLaneTest, ARefusedChatRequestIsA422AndStoresNothing)
{
    // The first message is valid for ana and the second names beto as its sender. Both travel in a
    // single request, so refusing one has to undo the other.
    const Json tables = tablesWith(
        Json::array({message(QStringLiteral("n1"), QStringLiteral("t1"), QStringLiteral("ana"),
                             QStringLiteral("x"), QStringLiteral("2026-03-01T09:00:00.000Z")),
                     message(QStringLiteral("n2"), QStringLiteral("t1"), QStringLiteral("beto"),
                             QStringLiteral("y"), QStringLiteral("2026-03-01T09:00:00.000Z"))}));
    seedMessage(QStringLiteral("deBeto"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T08:00:00.000Z"));
    const QString before = storeFingerprint();
    // The receipt sent along would be accepted by itself. It must be dropped with the rows, since
    // a client told 422 will take the whole request as not done.
    const HttpReply reply =
        post(QStringLiteral("/api/v1/chat/sync"),
             chatBody(QStringLiteral("ana"), tables,
                      Json::parse(R"([{"messageId": "deBeto", "read": true}])")));
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.error(),
              syncfailure::kRulePrefix + QStringLiteral("REMITENTE DE CHAT INVÁLIDO."));
    EXPECT_EQ(storeFingerprint(), before);
}

TEST_F(ChatLaneTest, AnAttachmentUploadedAheadOfItsMessageIsLinkedByTheChatRoute)
{
    // No message n1 exists yet when the file arrives. The upload must be accepted under that id
    // alone, or a client could not send files before the rows that refer to them.
    ASSERT_EQ(
        send("POST",
             QStringLiteral("/api/v1/files/upload?kind=chat_attachment&id=n1&filename=foto.jpg"),
             QByteArray("JPEG"))
            .status,
        200);
    Json row = message(QStringLiteral("n1"), QStringLiteral("t1"), QStringLiteral("ana"),
                       QStringLiteral(""), QStringLiteral("2026-03-01T09:00:00.000Z"));
    // The client names the file as a reference, by the name it uploaded. The stored row has to
    // point to the real file in the archive instead, where the name is prefixed with the id:
    // foto.jpg becomes n1__foto.jpg.
    row["attachment_path"] = "velq-file://chat_attachment/n1/foto.jpg";
    row["attachment_name"] = "foto.jpg";
    const Json reply = post(QStringLiteral("/api/v1/chat/sync"),
                            chatBody(QStringLiteral("ana"), tablesWith(Json::array({row}))))
                           .json();
    const QString linked =
        storedMessage(QStringLiteral("n1")).text(QStringLiteral("attachment_path"));
    EXPECT_EQ(QFileInfo(linked).fileName(), QStringLiteral("n1__foto.jpg"));
    EXPECT_TRUE(isInsideArchive(linked));
    // The outgoing reference is built from the stored file's name, so the id appears twice, and it
    // differs from the reference the client sent.
    EXPECT_EQ(reply["tables"]["chat_messages"][0]["attachment_path"],
              "velq-file://chat_attachment/n1/n1__foto.jpg");
    EXPECT_EQ(get(QStringLiteral("/api/v1/files/download?kind=chat_attachment&id=n1")).body,
              QByteArray("JPEG"));
}

// Built on the plain store fixture because no server takes part, and the store is closed in the
// middle of the test.
class ChatLaneClosedStoreTest : public StoreTest
{
};

TEST_F(ChatLaneClosedStoreTest, EveryOperationNeedsTheOpenStore)
{
    // The lane is taken while the store is open and used after it is closed, the state an object
    // held for too long would be in.
    ChatLaneStore chat = store().chatLane();
    LocalDatabase::resetForTesting();
    const QString closed = QStringLiteral("La base local no ha sido inicializada.");
    const Json list = Json::array();
    // Several arguments are empty lists or objects. They must still fail, which means the open
    // store is checked before an operation decides that it has nothing to do.
    const QList<std::pair<const char *, std::function<void()>>> operations = {
        {"exportChatSnapshot", [&] { chat.exportChatSnapshot(QStringLiteral("ana")); }},
        {"mergeChatSnapshot", [&] { chat.mergeChatSnapshot(Json::object(), true); }},
        {"mergeChatSnapshot (master)",
         [&] { chat.mergeChatSnapshot(Json::object(), false, QStringLiteral("ana")); }},
        {"acceptChatReceipts", [&] { chat.acceptChatReceipts(QStringLiteral("ana"), list); }},
        {"chatReceiptsForSender", [&] { chat.chatReceiptsForSender(QStringLiteral("ana")); }},
        {"pendingChatReceipts", [&] { chat.pendingChatReceipts(QStringLiteral("ana")); }},
        {"confirmChatReceipts", [&] { chat.confirmChatReceipts(QStringLiteral("ana"), list); }},
        {"mergeChatReceiptsForSender",
         [&] { chat.mergeChatReceiptsForSender(QStringLiteral("ana"), list); }},
        {"markChatMessagesDelivered",
         [&] { chat.markChatMessagesDelivered(QStringLiteral("ana")); }},
        {"markPendingChatMessagesSent", [&] { chat.markPendingChatMessagesSent({}); }},
        {"hasPendingChatAttachments",
         [&] { chat.hasPendingChatAttachments(QStringLiteral("ana")); }},
        {"hasPendingChatFileDownloads", [&] { chat.hasPendingChatFileDownloads(); }},
    };
    for (const auto &[name, operation] : operations) {
        try {
            operation();
            ADD_FAILURE() << name << ": no failure";
        } catch (const RuleError &error) {
            EXPECT_EQ(error.message(), closed) << name;
        }
    }
}

// --- Answers that follow the changes --------------------------------------------------

namespace {

// The rows of a chat answer's tables by table and key, laid over a copy.
using ChatCopy = std::map<std::string, std::map<std::string, Json>>;

// Members have no id and are told apart by thread and user together. Each part is written as JSON
// text, so its quotes keep the two separate: "a" with "bc" cannot be confused with "ab" with "c".
// A missing column counts as null.
std::string chatRowKey(const std::string &table, const Json &row)
{
    if (table == "chat_members")
        return row.value("thread_id", Json()).dump() + row.value("user_id", Json()).dump();
    return row.value("id", Json()).dump();
}

// Later rows replace earlier ones with the same key, and nothing is ever removed. The copy
// therefore equals a full export only while the test deletes no row outright; a deletion for all
// is an update and fits.
void layOver(ChatCopy &copy, const Json &tables)
{
    for (const auto &list : tables.items()) {
        for (const Json &row : list.value())
            copy[list.key()][chatRowKey(list.key(), row)] = row;
    }
}

// Adds up the rows of all the tables, so that a thread or a member sent without need is noticed as
// well as a message.
size_t rowCount(const Json &tables)
{
    size_t rows = 0;
    for (const auto &list : tables.items())
        rows += list.value().size();
    return rows;
}

} // namespace

TEST_F(ChatLaneTest, AnswersFollowWhatChangedSinceTheClientsSequence)
{
    for (int i = 0; i < 6; ++i)
        seedMessage(QStringLiteral("t1-%1").arg(i), QStringLiteral("t1"), QStringLiteral("beto"),
                    QStringLiteral("2026-03-01T08:0%1:00.000Z").arg(i));
    for (int i = 0; i < 4; ++i)
        seedMessage(QStringLiteral("t2-%1").arg(i), QStringLiteral("t2"), QStringLiteral("dani"),
                    QStringLiteral("2026-03-01T07:0%1:00.000Z").arg(i));
    // Putting "since" in the body, even as null, is what marks the request as coming from a client
    // that follows sequences.
    const auto exchange = [this](const char *user, const Json &since,
                                 const Json &messages = Json::array()) {
        Json body = chatBody(QString::fromLatin1(user), tablesWith(messages));
        body["since"] = since;
        const HttpReply reply = post(QStringLiteral("/api/v1/chat/sync"), body);
        EXPECT_EQ(reply.status, 200) << reply.body.left(300).constData();
        return reply;
    };

    // Without a sequence of its own the client is answered whole, with the
    // sequence the answer holds every change up to.
    const HttpReply first = exchange("ana", Json(nullptr));
    Json answer = first.json();
    ASSERT_TRUE(answer["sequence"].is_number_integer());
    EXPECT_EQ(answer["tables"], chat().exportChatSnapshot(QStringLiteral("ana")));
    ChatCopy copy;
    layOver(copy, answer["tables"]);
    qint64 sequence = answer["sequence"].get<qint64>();

    // Nothing changed: no rows, a few hundred bytes.
    const HttpReply idle = exchange("ana", Json(sequence));
    // Asked with the sequence just received, the server has nothing to add: the tables have no
    // rows and the sequence is the same. The size limit guards against a long answer that merely
    // holds no rows.
    answer = idle.json();
    EXPECT_EQ(rowCount(answer["tables"]), 0u);
    EXPECT_EQ(answer["sequence"], sequence);
    EXPECT_LT(idle.body.size(), 400) << idle.body.constData();

    struct Case
    {
        const char *name;
        std::function<void()> change;
        size_t rows; // rows answered to ana
    };
    // The expected numbers are the rows answered to ana. Joining t2 brings 8: the thread, its two
    // members dani and ana, and five messages, the four seeded and t2-x. That last one was not
    // sent when it was written, so a join cannot be answered from recent changes alone.
    const std::vector<Case> cases = {
        {"a message of beto's",
         [&] {
             exchange("beto", Json(nullptr),
                      Json::array({message(QStringLiteral("nuevo"), QStringLiteral("t1"),
                                           QStringLiteral("beto"), QStringLiteral("hola"),
                                           QStringLiteral("2026-03-01T09:00:00.000Z"))}));
         },
         1},
        {"a message deleted for all",
         [&] {
             sql().execute(QStringLiteral("UPDATE chat_messages SET deleted_for_all_at = ?, "
                                          "body = '' WHERE id = 't1-2'"),
                           {QStringLiteral("2026-03-01T09:05:00.000Z")});
         },
         1},
        {"a message of a thread she is not in", [&] {
             seedMessage(QStringLiteral("t2-x"), QStringLiteral("t2"), QStringLiteral("dani"),
                         QStringLiteral("2026-03-01T07:30:00.000Z"));
         },
         0},
        {"rows of other tables", [&] {
             seedUser(QStringLiteral("otro"), QStringLiteral("c1"), QStringLiteral("b1"),
                      QStringLiteral("Otro"));
         },
         0},
        // Joined to an older thread: its row, its members and every message
        // written before she joined.
        {"ana made a member of dani's thread",
         [&] { seedMember(QStringLiteral("t2"), QStringLiteral("ana")); }, 1 + 2 + 5},
        {"dani writes in it",
         [&] {
             seedMessage(QStringLiteral("t2-y"), QStringLiteral("t2"), QStringLiteral("dani"),
                         QStringLiteral("2026-03-01T10:00:00.000Z"));
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // Each request continues from the sequence of the previous answer, as a client would, so a
        // change missed in one step would be missing from the copy in all later ones.
        answer = exchange("ana", Json(sequence)).json();
        EXPECT_EQ(rowCount(answer["tables"]), c.rows) << answer["tables"].dump();
        ASSERT_TRUE(answer["sequence"].is_number_integer());
        // The sequence may move even when ana gets no rows, because changes elsewhere can advance
        // it, but it must not go back.
        EXPECT_GE(answer["sequence"].get<qint64>(), sequence);
        sequence = answer["sequence"].get<qint64>();
        layOver(copy, answer["tables"]);
        // The answers laid over one another are the whole export.
        ChatCopy whole;
        layOver(whole, chat().exportChatSnapshot(QStringLiteral("ana")));
        EXPECT_EQ(copy, whole);
    }

    // A sequence this store never handed out (restored from an older copy),
    // or one that is no number: the whole answer.
    for (const Json &since : {Json(sequence + 1000), Json(-1), Json("7")}) {
        SCOPED_TRACE(since.dump());
        answer = exchange("ana", since).json();
        EXPECT_EQ(answer["tables"], chat().exportChatSnapshot(QStringLiteral("ana")));
        EXPECT_EQ(answer["sequence"], sequence);
    }
}

TEST_F(ChatLaneTest, AClientThatSendsNoSequenceIsAnsweredWholeAsBefore)
{
    seedMessage(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T08:00:00.000Z"));
    // The body has no "since" at all, which differs from sending it as null.
    const auto oldBody = [this] {
        return post(QStringLiteral("/api/v1/chat/sync"),
                    chatBody(QStringLiteral("ana"), tablesWith(Json::array())))
            .json();
    };
    // Taken before the other client's exchanges, to be compared in shape with an answer given
    // after them.
    const Json before = oldBody();
    // A newer client's exchanges in between change nothing for it.
    Json newer = chatBody(QStringLiteral("beto"), tablesWith(Json::array()));
    newer["since"] = nullptr;
    const qint64 sequence =
        post(QStringLiteral("/api/v1/chat/sync"), newer).json()["sequence"].get<qint64>();
    // Beto's second request asks for changes only. If that left a partial answer in the place of
    // the shared one, ana, who belongs to the same thread, would be given it.
    newer["since"] = sequence;
    post(QStringLiteral("/api/v1/chat/sync"), newer);
    seedMessage(QStringLiteral("m2"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T08:01:00.000Z"));
    for (const Json &answer : {before, oldBody()}) {
        QStringList keys;
        for (const auto &item : answer.items())
            keys.append(QString::fromStdString(item.key()));
        // No sequence appears among the fields, because this client did not ask for one.
        EXPECT_EQ(keys, QStringList({"ok", "resetRequired", "dataGeneration", "tables",
                                     "acknowledgedReceipts", "receipts"}));
    }
    const Json after = oldBody();
    // Both messages are present although one had already been answered, so nothing is held back
    // from a client that cannot say what it has.
    EXPECT_EQ(after["tables"], chat().exportChatSnapshot(QStringLiteral("ana")));
    EXPECT_EQ(after["tables"]["chat_messages"].size(), 2u);
}

TEST_F(ChatLaneTest, WholeAnswersForNewerClientsComeFromTheKeptExport)
{
    // ana and beto belong to the same threads: one export serves both, old
    // and new clients alike, and its sequence lets the next answer be empty.
    for (int i = 0; i < 5; ++i)
        seedMessage(QStringLiteral("m%1").arg(i), QStringLiteral("t1"), QStringLiteral("beto"),
                    QStringLiteral("2026-03-01T08:0%1:00.000Z").arg(i));
    // A discarded "since" leaves the field out and gives the older form of request; null gives the
    // newer form without a starting point.
    const auto body = [this](const char *user, const Json &since) {
        Json request = chatBody(QString::fromLatin1(user), tablesWith(Json::array()));
        if (!since.is_discarded())
            request["since"] = since;
        return request;
    };
    // This first request builds the export, and does so in the older form, so what follows shows
    // that both kinds of client draw on the same one.
    const Json whole =
        post(QStringLiteral("/api/v1/chat/sync"), body("ana", Json(Json::value_t::discarded)))
            .json();
    // Read after the export was built. The count must not move when beto asks, even though a user
    // was added meanwhile, since that changes the store but no chat table.
    const quint64 encoded = m_server->chatMessageEncodeCount();
    seedUser(QStringLiteral("otro"), QStringLiteral("c1"), QStringLiteral("b1"),
             QStringLiteral("Otro")); // no chat table changes
    const Json kept = post(QStringLiteral("/api/v1/chat/sync"), body("beto", Json(nullptr))).json();
    EXPECT_EQ(m_server->chatMessageEncodeCount(), encoded);
    EXPECT_EQ(kept["tables"], whole["tables"]);
    // The sequence handed out with a kept answer must be true of its contents. One that was too
    // early would bring rows again here.
    const Json next =
        post(QStringLiteral("/api/v1/chat/sync"), body("beto", kept["sequence"])).json();
    EXPECT_EQ(rowCount(next["tables"]), 0u);
}

TEST_F(ChatLaneTest, ARequestWithNothingToMergeTakesNoWrite)
{
    // Another connection holds the store's write lock: a request with rows
    // or receipts would wait for it, one with nothing to merge answers.
    seedMessage(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("beto"),
                QStringLiteral("2026-03-01T08:00:00.000Z"));
    // BEGIN IMMEDIATE takes SQLite's single write lock at once, without waiting for a first write.
    // A request that tried to write would be held up for as long as this connection keeps it.
    Connection writer;
    writer.open(LocalDatabase::databasePath());
    writer.exec(QStringLiteral("BEGIN IMMEDIATE;"));
    // The rollback runs on leaving the test by any path, including the early return of a failed
    // ASSERT. It is declared after the connection and so runs before the connection is destroyed.
    const auto guard = qScopeGuard([&writer] { writer.exec(QStringLiteral("ROLLBACK;")); });

    Json body = chatBody(QStringLiteral("ana"), tablesWith(Json::array()));
    body["since"] = nullptr;
    const HttpReply reply = post(QStringLiteral("/api/v1/chat/sync"), body);
    ASSERT_EQ(reply.status, 200) << reply.body.left(300).constData();
    EXPECT_EQ(reply.json()["tables"]["chat_messages"].size(), 1u);
    // An old client's body without rows, and no tables at all.
    Json bare = Json::object();
    // Neither receipts nor any table is present, and that must count as nothing to merge, the same
    // as empty lists.
    bare["userId"] = "beto";
    bare["dataGeneration"] = 1;
    bare["tables"] = Json::object();
    EXPECT_EQ(post(QStringLiteral("/api/v1/chat/sync"), bare).status, 200);

    // Its checks are reads, with the same answers as before.
    const HttpReply stranger =
        post(QStringLiteral("/api/v1/chat/sync"),
             chatBody(QStringLiteral("inactivo"), tablesWith(Json::array())));
    // The sender is still checked although there is nothing to store, so skipping the merge does
    // not open the answers to an inactive user.
    EXPECT_EQ(stranger.status, 422);
    EXPECT_EQ(stranger.error(),
              syncfailure::kRulePrefix + QStringLiteral("USUARIO DE CHAT NO VÁLIDO."));
    const HttpReply older = post(QStringLiteral("/api/v1/chat/sync"),
                                 chatBody(QStringLiteral("ana"), tablesWith(Json::array()),
                                          Json::array(), Json(7)));
    // The generation check likewise works under the lock and answers with a reset to the store's
    // own generation, 1.
    EXPECT_EQ(older.json(), Json::parse(R"({"ok": true, "resetRequired": true, "dataGeneration": 1,
        "tables": {}, "acknowledgedReceipts": [], "receipts": []})"));
}

TEST_F(ChatLaneTest, ChatSequencesAreKeptPerUserAndForgottenWithTheCopysSequence)
{
    // Several people can use one device, and each has an own position in the chat changes. Two
    // different numbers make a mix-up visible.
    changelog::setChatSequence(store(), QStringLiteral("ana"), 7);
    changelog::setChatSequence(store(), QStringLiteral("beto"), 9);
    EXPECT_EQ(changelog::chatSequence(store(), QStringLiteral("ana")), 7);
    EXPECT_EQ(changelog::chatSequence(store(), QStringLiteral("beto")), 9);
    EXPECT_FALSE(changelog::chatSequence(store(), QStringLiteral("caro")));
    // Forgetting one person's sequence makes that person's next request a whole one and leaves the
    // other's 9 in place.
    changelog::forgetChatSequence(store(), QStringLiteral("ana"));
    EXPECT_FALSE(changelog::chatSequence(store(), QStringLiteral("ana")));
    EXPECT_EQ(changelog::chatSequence(store(), QStringLiteral("beto")), 9);
    // Dropping the master's sequence must take the chat sequences with it. If beto's stayed, he
    // would go on asking for changes on top of a copy that is no longer being followed.
    changelog::setMasterSequence(store(), 30);
    changelog::forgetMasterSequence(store());
    EXPECT_FALSE(changelog::chatSequence(store(), QStringLiteral("beto")));
}

TEST_F(ChatLaneTest, ReceiptsTravelOnlyWhenTheyDifferFromTheOnesTheClientMerged)
{
    seedMessage(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T08:00:00.000Z"));
    seedMessage(QStringLiteral("m2"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T08:01:00.000Z"));
    // Lets beto mark one message as read through the route, so the receipts change on the master
    // as they would in use.
    const auto read = [this](const char *message) {
        post(QStringLiteral("/api/v1/chat/sync"),
             chatBody(QStringLiteral("beto"), tablesWith(Json::array()),
                      Json::array({Json{{"messageId", message}, {"read", true}}})));
    };
    // The digest stands for the receipts the client already merged; null means that it has none.
    const auto ana = [this](const Json &digest) {
        Json body = chatBody(QStringLiteral("ana"), tablesWith(Json::array()));
        body["since"] = nullptr;
        body["receiptsDigest"] = digest;
        return post(QStringLiteral("/api/v1/chat/sync"), body).json();
    };
    read("m1");
    const Json first = ana(Json(nullptr));
    ASSERT_EQ(first["receipts"].size(), 1u);
    ASSERT_TRUE(first["receiptsDigest"].is_string());
    // The same receipts: none travel, the digest stays.
    const Json same = ana(first["receiptsDigest"]);
    EXPECT_EQ(same["receipts"], Json::array());
    EXPECT_EQ(same["receiptsDigest"], first["receiptsDigest"]);
    // Another receipt: every receipt again, under a new digest.
    read("m2");
    // The old digest no longer matches, and both receipts are sent, not just the new one. The
    // digest says only whether the set differs, not in what.
    const Json changed = ana(first["receiptsDigest"]);
    EXPECT_EQ(changed["receipts"].size(), 2u);
    EXPECT_NE(changed["receiptsDigest"], first["receiptsDigest"]);
    // An old client's body is answered every receipt, without a digest.
    const Json old = post(QStringLiteral("/api/v1/chat/sync"),
                          chatBody(QStringLiteral("ana"), tablesWith(Json::array())))
                         .json();
    // A client that sends no digest gets the full list, since an empty one would leave it without
    // knowing that anything had been held back.
    EXPECT_EQ(old["receipts"].size(), 2u);
    EXPECT_FALSE(old.contains("receiptsDigest"));
}

TEST_F(ChatLaneTest, AClientKeepsTheReceiptsDigestOnlyWhenItTookEveryReceipt)
{
    // On the client: a receipt of a message not held here yet is passed over.
    seedMessage(QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("ana"),
                QStringLiteral("2026-03-01T08:00:00.000Z"));
    const Json receipts = Json::parse(R"([
        {"userId": "beto", "messageId": "m1", "deliveredAt": "2026-03-01T09:00:00.000Z", "readAt": null},
        {"userId": "beto", "messageId": "m9", "deliveredAt": "2026-03-01T09:00:00.000Z", "readAt": null}])");
    // The result counts the receipts that could not be placed: m9 is not held here, so 1. A client
    // that kept the digest anyway would be told "no difference" next time and never get that
    // receipt.
    EXPECT_EQ(chat().mergeChatReceiptsForSender(QStringLiteral("ana"), receipts), 1);
    // The receipt was merged by the previous call. Repeating it gives 0, so one already held
    // counts as taken and does not prevent the digest from being kept.
    EXPECT_EQ(chat().mergeChatReceiptsForSender(QStringLiteral("ana"), Json::array({receipts[0]})),
              0);
    // The digest goes with the chat sequence.
    changelog::setChatSequence(store(), QStringLiteral("ana"), 5);
    changelog::setChatReceiptsDigest(store(), QStringLiteral("ana"), QStringLiteral("abc"));
    EXPECT_EQ(changelog::chatReceiptsDigest(store(), QStringLiteral("ana")), QStringLiteral("abc"));
    // Both go together because a digest left behind would still match on the master, and a client
    // starting over would be sent no receipts.
    changelog::forgetChatSequence(store(), QStringLiteral("ana"));
    EXPECT_TRUE(changelog::chatReceiptsDigest(store(), QStringLiteral("ana")).isEmpty());
    // Set again without a chat sequence beside it, which shows that forgetting the master's
    // sequence clears the digest by itself.
    changelog::setChatReceiptsDigest(store(), QStringLiteral("ana"), QStringLiteral("abc"));
    changelog::forgetMasterSequence(store());
    EXPECT_TRUE(changelog::chatReceiptsDigest(store(), QStringLiteral("ana")).isEmpty());
}

/*
 * Drives the chat screens against a seeded database and compares what their named widgets show. A
 * typical test writes threads, messages or receipts through the chat store or plain SQL, opens a
 * page in the fixture's stack, waits for its worker reads to end and then looks at cards, bubbles,
 * snack bars and rows. The waits matter because pages read off the window's thread and build their
 * widgets in steps. Several tests compare widget pointers and build counters to prove that a
 * refresh reuses widgets instead of making them again. Sending as somebody else ends with ana
 * signed in, which later steps rely on.
 */
#include "chat_fixture.h"

#include "screens/chat/chat_conversation_page.h"
#include "screens/chat/chat_format.h"
#include "screens/chat/chat_message_edit_dialog.h"
#include "screens/chat/chat_picture_viewer.h"
#include "screens/chat/chat_quick_button.h"
#include "screens/chat/unread_chat_watch.h"
#include "screens/chat/worker_chat_page.h"

#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QThreadPool>
#include <QToolButton>

namespace {

using namespace chat_seed;

// Adds the ways these tests make threads, messages and receipts, and opens conversations so that
// they are complete before a test looks at them.
class ChatPagesTest : public ChatPageTest
{
protected:
    // ana's private thread with beto.
    QString privateWithBeto()
    {
        return chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("beto"));
    }

    // An order of the branch whose published programme puts ana, beto, caro and dani on it.
    QString crewThread()
    {
        // The order and its published programme are written first, since the thread made at the
        // end takes its members from them.
        workOrder(sql(), QStringLiteral("ot1"), QStringLiteral("norte"), QStringLiteral("INT-1"),
                  QStringLiteral("4500"), QStringLiteral("bomba"));
        programme(sql(), QStringLiteral("norte"), QStringLiteral("2026-03-01"),
                  QStringLiteral("PUBLISHED"), QStringLiteral("ot1"),
                  {QStringLiteral("ana"), QStringLiteral("beto"), QStringLiteral("caro"),
                   QStringLiteral("dani")});
        // The branch's coordinator would be a member too; these threads hold the crew only.
        sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = 'coord'"));
        // With coord inactive the thread holds four people, so a message from ana has three
        // possible readers. The "2/3" and "1/3" of the receipt test come from this count.
        return chat().ensureWorkOrderThread(QStringLiteral("ot1"));
    }

    // The store sends as the signed-in user, so the sender is switched for the one call and ana is
    // signed in again afterwards. A test that acts as somebody else must sign that user in anew
    // after calling this.
    QString sendAs(const QString &user, const QString &thread, const QString &body,
                   const ChatAttachmentInput &file = {})
    {
        signIn(user);
        const QString id = chat().sendChatMessage(thread, body, file);
        signIn(QStringLiteral("ana"));
        return id;
    }

    void receipt(const QString &user, const QString &message, bool read)
    {
        // The row by itself means delivered; read_at stays NULL until the message is read as well.
        sql().execute(QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, "
                                     "delivered_at, read_at) VALUES (?, ?, 'x', ?)"),
                      {user, message, read ? QVariant(QStringLiteral("x")) : QVariant()});
    }

    // The scripted sync never confirms anything, so a test moves a message out of its pending
    // state by writing both status columns itself.
    void confirm(const QString &message)
    {
        sql().execute(QStringLiteral("UPDATE chat_messages SET delivery_status = 'SENT', "
                                     "sync_status = 'CONFIRMED' WHERE id = ?"),
                      {message});
    }

    // Opens the thread as ana on a new stack and returns once its messages and bubbles are there,
    // so callers may look up bubbles at once. The page of an earlier call goes with the old stack.
    ChatConversationPage *open(const QString &thread)
    {
        ChatConversationPage *page = show(new ChatConversationPage(
            appUser(QStringLiteral("ana")), thread, QStringLiteral("CONVERSACIÓN")));
        loaded(page);
        return page;
    }

    // Waits until the page's reads of the messages on the store's worker are
    // shown, every bubble made.
    static void loaded(ChatConversationPage *page)
    {
        // Three separate conditions: the first load is over, no later read is running, and no
        // message that was read still lacks its bubble. Leaving one out would let a test look up a
        // bubble too early.
        EXPECT_TRUE(waitFor([page] {
            return !page->isLoading() && !page->isReading() && page->unshownMessages() == 0;
        }));
    }
    // Shows what a test wrote with plain SQL after the page was opened, without depending on when
    // the page would read again by itself.
    static void reload(ChatConversationPage *page)
    {
        page->loadMessages();
        loaded(page);
    }

    // The object names of the entries of the message menu.
    QStringList menuEntries(ChatConversationPage *page, const QString &message)
    {
        QStringList names;
        // Armed before messageMenu, which blocks while the sheet is open. Capturing names by
        // reference works for the same reason: the function is still waiting when the action fills
        // it.
        onModal([this, &names, message](QWidget *sheet) {
            saveShot(sheet, QStringLiteral("chat-message-menu-") + message.left(8));
            for (QPushButton *button : sheet->findChildren<QPushButton *>())
                names.append(button->objectName() + QLatin1Char('=') + button->text());
            // Closes the sheet without choosing an entry, which lets messageMenu return and leaves
            // the message unchanged.
            qobject_cast<QDialog *>(sheet)->reject();
        });
        page->messageMenu(message);
        return names;
    }

    // A picture file inside the archive's chat folder.
    QString archivedPicture()
    {
        const QString folder = QDir(LocalDatabase::archiveDirectory()).filePath(QStringLiteral("chat_attachments"));
        // The folder may not exist in a new archive, and QImage::save does not create it. Calling
        // this twice writes the same path again, so all callers in one test share one picture.
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("foto.jpg"));
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(QColor(0x35, 0x6F, 0x9F));
        image.save(path, "jpg", 90);
        return path;
    }
};

// --- Shared formats ---

TEST(ChatFormatTest, CountsSizesAndTooltips)
{
    // The cap starts above 99: 99 is still written as a number and 100 becomes "99+".
    EXPECT_EQ(chatFormat::countText(0), QStringLiteral("0"));
    EXPECT_EQ(chatFormat::countText(99), QStringLiteral("99"));
    EXPECT_EQ(chatFormat::countText(100), QStringLiteral("99+"));
    // Units change at 1024 and 1,048,576 bytes, with one decimal from KB up: 1536 / 1024 gives
    // "1.5 KB". One byte under the MB limit stays in KB and rounds to "1024.0 KB". An unknown size
    // reads as zero bytes.
    const std::pair<std::optional<qint64>, const char *> sizes[] = {
        {std::nullopt, "0 B"}, {512, "512 B"}, {1536, "1.5 KB"}, {2 * 1'048'576, "2.0 MB"},
        {1023, "1023 B"}, {1'048'575, "1024.0 KB"}};
    for (const auto &[bytes, text] : sizes)
        EXPECT_EQ(chatFormat::friendlySize(bytes), QString::fromUtf8(text));
    EXPECT_EQ(chatFormat::quickButtonToolTip(0), QStringLiteral("CHAT"));
    EXPECT_EQ(chatFormat::quickButtonToolTip(1), QStringLiteral("CHAT · 1 MENSAJE NUEVO"));
    // Text that is not a date comes back unchanged instead of becoming empty.
    EXPECT_EQ(chatFormat::friendlyTime(QStringLiteral("no es fecha")), QStringLiteral("no es fecha"));
    const QString shown = chatFormat::friendlyTime(QStringLiteral("2026-03-04T05:06:07.123456Z"));
    // Ten characters of date, a space and five of time make 16.
    EXPECT_EQ(shown.size(), 16);
    // The time is shown in the zone of the machine: 05:06 UTC on 4 March is still 3 March in zones
    // more than about five hours behind, so both days are accepted.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("04/03/2026")) || shown.startsWith(QStringLiteral("03/03/2026")));
}

// Checks the text for each upload stage, and that a confirmed message stays silent unless an
// upload step is still under way.
TEST(ChatFormatTest, UploadStages)
{
    ChatMessage pending;
    pending.syncStatus = QStringLiteral("PENDING");
    ChatMessage confirmed;
    // Wraps the progress in an optional so that its result fits the table beside nullopt, which
    // means that no upload is known for the message.
    auto progress = [](ChatUploadStage stage, qint64 sent = 0, qint64 total = 0) {
        ChatUploadProgress p;
        p.stage = stage;
        p.sentBytes = sent;
        p.totalBytes = total;
        return std::optional<ChatUploadProgress>(p);
    };
    // The percentage is cut, not rounded: 427 of 1000 is 42.7 and shows 42. The 29 of 100 case
    // guards against floating point, where 0.29 * 100 falls just under 29 and would be cut to 28.
    // A total of 0 must give 0 % without dividing by it.
    struct Case
    {
        const ChatMessage *message;
        std::optional<ChatUploadProgress> upload;
        const char *text; // null: nothing shown
    } cases[] = {
        {&pending, std::nullopt, "ARCHIVO PENDIENTE DE SUBIDA"},
        {&pending, progress(ChatUploadStage::Checking), "COMPROBANDO ARCHIVO…"},
        {&pending, progress(ChatUploadStage::Uploading, 427, 1000), "SUBIENDO ARCHIVO · 42 %"},
        {&pending, progress(ChatUploadStage::Uploading, 29, 100), "SUBIENDO ARCHIVO · 29 %"},
        {&pending, progress(ChatUploadStage::Uploading, 5, 0), "SUBIENDO ARCHIVO · 0 %"},
        {&pending, progress(ChatUploadStage::Confirming), "VERIFICANDO SUBIDA…"},
        {&pending, progress(ChatUploadStage::Uploaded), "ARCHIVO SUBIDO · ENVIANDO MENSAJE…"},
        {&pending, progress(ChatUploadStage::Failed), "NO SE PUDO SUBIR EL ARCHIVO"},
        {&confirmed, std::nullopt, nullptr},
        {&confirmed, progress(ChatUploadStage::Uploaded), nullptr},
        {&confirmed, progress(ChatUploadStage::Confirming), "VERIFICANDO SUBIDA…"},
    };
    // A null text means there is no status to show at all, so the check is isNull and not merely
    // isEmpty.
    for (const Case &c : cases) {
        const QString text = chatFormat::uploadStatus(*c.message, c.upload);
        if (c.text)
            EXPECT_EQ(text, QString::fromUtf8(c.text));
        else
            EXPECT_TRUE(text.isNull()) << text.toStdString();
    }
}

// --- Thread list ---

TEST_F(ChatPagesTest, ThreadListShowsEmptyTabsCountsAndPreviews)
{
    auto *page = show(new WorkerChatPage(appUser(QStringLiteral("ana"))));
    // The list is read on a worker: while it runs the tabs are there and each
    // list says it is loading, neither cards nor the empty text (a fast
    // machine may have ended the read already).
    EXPECT_GE(page->readCount(), 1);
    EXPECT_TRUE(page->tabs()->isVisible());
    if (page->isReading()) {
        EXPECT_TRUE(child<QLabel>(page->privateList(), QStringLiteral("chatLoading"))->isVisibleTo(page));
        EXPECT_FALSE(child<QLabel>(page->privateList(), QStringLiteral("chatEmpty"))->isVisibleTo(page));
    }
    // Two pieces of work run behind the page: making sure the threads exist and reading the list.
    // The empty texts are final only when both have ended.
    ASSERT_TRUE(waitFor([&] { return !page->isReading() && !page->isEnsuringThreads(); }));
    // Each tab says in its own words that it has nothing yet.
    const QList<std::pair<ChatThreadList *, QString>> empties = {
        {page->privateList(), QStringLiteral("AÚN NO HAY CONVERSACIONES PRIVADAS.")},
        {page->workOrderList(), QStringLiteral("AÚN NO HAY CONVERSACIONES DE OT.")}};
    for (const auto &[list, text] : empties) {
        ASSERT_TRUE(child<QLabel>(list, QStringLiteral("chatEmpty")));
        EXPECT_TRUE(child<QLabel>(list, QStringLiteral("chatEmpty"))->isVisibleTo(list));
        EXPECT_FALSE(child<QLabel>(list, QStringLiteral("chatLoading"))->isVisibleTo(list));
        EXPECT_EQ(labelText(list, QStringLiteral("chatEmpty")), text);
    }
    EXPECT_EQ(page->tabs()->tabText(0), QStringLiteral("PRIVADOS"));
    EXPECT_EQ(page->tabs()->tabText(1), QStringLiteral("POR OT"));
    EXPECT_EQ(child<QToolButton>(page, QStringLiteral("chatNewPrivateButton"))->toolTip(),
              QStringLiteral("NUEVO CHAT PRIVADO"));

    const QString beto = privateWithBeto();
    // 150 unread messages go past the cap of 99, so the card has to show "99+".
    for (int i = 0; i < 150; ++i)
        sendAs(QStringLiteral("beto"), beto, QStringLiteral("m%1").arg(i));
    const QString caro = chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("caro"));
    const QString deleted = sendAs(QStringLiteral("caro"), caro, QStringLiteral("uy"));
    // The sender himself deletes the message for everybody, so caro is signed in for the call. The
    // thread keeps its row, with the deletion as its preview and nothing left to count as unread.
    signIn(QStringLiteral("caro"));
    chat().deleteChatMessageForAll(deleted);
    signIn(QStringLiteral("ana"));
    chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("dani"));
    // The writes start a read (by this call or the page's timer); the cards
    // follow once it ends.
    page->refresh();
    ASSERT_TRUE(waitFor([&] { return !page->isReading() && page->privateList()->cards().size() == 3; }));

    const QList<ChatThreadCard *> cards = page->privateList()->cards();
    ASSERT_EQ(cards.size(), 3);
    QHash<QString, ChatThreadCard *> byId;
    // Looked up by thread id below, so these checks do not depend on the order of the cards.
    for (ChatThreadCard *card : cards)
        byId.insert(card->threadId(), card);
    // The count shows once, at the row's end, not again on the avatar, in a
    // pill never narrower than tall.
    int counts = 0;
    for (QLabel *label : byId[beto]->findChildren<QLabel *>())
        counts += label->text() == QStringLiteral("99+") ? 1 : 0;
    EXPECT_EQ(counts, 1);
    const QLabel *count = child<QLabel>(byId[beto], QStringLiteral("chatThreadCount"));
    EXPECT_GE(count->width(), count->height());
    EXPECT_EQ(labelText(byId[beto], QStringLiteral("chatThreadCount")), QStringLiteral("99+"));
    EXPECT_EQ(labelText(byId[beto], QStringLiteral("chatThreadTitle")), QStringLiteral("BETO RUIZ"));
    EXPECT_EQ(labelText(byId[caro], QStringLiteral("chatThreadPreview")), QStringLiteral("MENSAJE ELIMINADO"));
    EXPECT_EQ(child<QLabel>(byId[caro], QStringLiteral("chatThreadCount")), nullptr);
    // The id of the thread with dani was not kept, so her card is the one that is neither beto's
    // nor caro's.
    const ChatThreadCard *dani = nullptr;
    for (ChatThreadCard *card : cards)
        if (card != byId[beto] && card != byId[caro])
            dani = card;
    EXPECT_EQ(labelText(const_cast<ChatThreadCard *>(dani), QStringLiteral("chatThreadPreview")),
              QStringLiteral("SIN MENSAJES"));
    EXPECT_TRUE(child<QLabel>(page->workOrderList(), QStringLiteral("chatEmpty"))->isVisibleTo(page->workOrderList()));
    saveShot(page, QStringLiteral("chat-thread-list"));

    // The timer asks for a chat exchange, then rebuilds with the same cards.
    const int calls = m_script->chatSoonCalls;
    ASSERT_TRUE(waitFor([&] { return m_script->chatSoonCalls > calls; }));
    // Compares pointers: the refresh must keep the card widgets themselves, not make equal ones.
    EXPECT_EQ(page->privateList()->cards(), cards);

    // A tap opens the conversation on the stack.
    QTest::mouseClick(byId[beto], Qt::LeftButton);
    ASSERT_EQ(m_stack->depth(), 2);
    auto *conversation = qobject_cast<ChatConversationPage *>(m_stack->top());
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->threadId(), beto);
}

// A long list makes the cards of the view and a page below first, the rest
// as it is scrolled, in the list's order; a new read keeps as many made.
// Each tab carries the unread count of its threads, the two adding up to the
// shell's chat badge; threads without messages, however new, follow the
// conversations, so an order's fresh empty thread never hides unread ones.
TEST_F(ChatPagesTest, TabsCountTheirUnreadAndEmptyThreadsFollowTheConversations)
{
    auto thread = [&](const QString &id, const QString &type, const QString &created) {
        // Written as plain rows because the order under test depends on exact creation and message
        // times, which a test could not choose when sending through the store.
        sql().execute(QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, created_at, "
                                     "created_by) VALUES (?, 'acme', ?, ?, ?, 'ana')"),
                      {id, type, id.toUpper(), created});
        for (const char *member : {"coord", "ana"})
            sql().execute(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at) "
                                         "VALUES (?, ?, ?)"),
                          {id, QString::fromLatin1(member), created});
    };
    auto messages = [&](const QString &threadId, int count, const QString &at) {
        // The ids are the thread id followed by the index, so the two messages of p1 are "p10" and
        // "p11", the ids marked as read further down. They are ana's, so each one is unread for
        // coord.
        for (int i = 0; i < count; ++i)
            sql().execute(QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, "
                                         "sender_name, body, created_at) VALUES (?, ?, 'ana', 'ANA', 'hola', ?)"),
                          {threadId + QString::number(i), threadId, at});
    };
    // o2 has the newest message (3 January), then o1 (2 January). The empty threads are created in
    // February, later than any message, yet must come after both: o2, o1, e3, e2, e1.
    thread(QStringLiteral("p1"), QStringLiteral("PRIVATE"), QStringLiteral("2026-01-01T00:00:00.000000Z"));
    messages(QStringLiteral("p1"), 2, QStringLiteral("2026-01-02T00:00:00.000000Z"));
    thread(QStringLiteral("o1"), QStringLiteral("WORK_ORDER"), QStringLiteral("2026-01-01T00:00:00.000000Z"));
    messages(QStringLiteral("o1"), 3, QStringLiteral("2026-01-02T00:00:00.000000Z"));
    thread(QStringLiteral("o2"), QStringLiteral("WORK_ORDER"), QStringLiteral("2026-01-01T00:00:00.000000Z"));
    messages(QStringLiteral("o2"), 1, QStringLiteral("2026-01-03T00:00:00.000000Z"));
    for (const char *empty : {"e1", "e2", "e3"})
        thread(QString::fromLatin1(empty), QStringLiteral("WORK_ORDER"),
               QStringLiteral("2026-02-0%1T00:00:00.000000Z").arg(QLatin1Char(empty[1])));

    signIn(QStringLiteral("coord"));
    auto *page = show(new WorkerChatPage(appUser(QStringLiteral("coord"))));
    // Waits on threadCount, the threads the list knows of, and not on its cards, since a list that
    // is not in view may not have made all its cards.
    ASSERT_TRUE(waitFor([&] {
        return !page->isEnsuringThreads() && !page->isReading() && page->workOrderList()->threadCount() == 5;
    }));
    EXPECT_EQ(page->tabUnread(0), 2);
    // Three messages in o1 and one in o2.
    EXPECT_EQ(page->tabUnread(1), 4);
    EXPECT_EQ(page->tabUnread(0) + page->tabUnread(1), chat().unreadChatCount(QStringLiteral("coord")));
    // Both tabs hold unread threads: the page stays on the first.
    EXPECT_EQ(page->tabs()->currentIndex(), 0);
    EXPECT_EQ(labelText(page, QStringLiteral("chatPrivateTabCount")), QStringLiteral("2"));
    EXPECT_EQ(labelText(page, QStringLiteral("chatWorkOrderTabCount")), QStringLiteral("4"));
    EXPECT_EQ(page->tabs()->tabText(0), QStringLiteral("PRIVADOS"));
    EXPECT_EQ(page->tabs()->tabText(1), QStringLiteral("POR OT"));
    // The list of the tab not shown holds its first batch; shown, all of it.
    page->tabs()->setCurrentIndex(1);
    ASSERT_TRUE(waitFor([&] { return page->workOrderList()->cards().size() == 5; }));
    QStringList order;
    for (ChatThreadCard *card : page->workOrderList()->cards())
        order.append(card->threadId());
    EXPECT_EQ(order, (QStringList{"o2", "o1", "e3", "e2", "e1"}));
    page->tabs()->setCurrentIndex(0);

    // Reading a conversation takes its count off the tab; a tab without unread
    // messages carries no count.
    signIn(QStringLiteral("coord"));
    // Reading is recorded message by message, so both ids of the thread are given; leaving one out
    // would keep the tab at 1.
    chat().markChatThreadRead(QStringLiteral("p1"), QStringLiteral("coord"), {QStringLiteral("p10"), QStringLiteral("p11")});
    page->refresh();
    ASSERT_TRUE(waitFor([&] { return !page->isReading() && page->tabUnread(0) == 0; }));
    // The pill is gone altogether, not left showing a zero.
    EXPECT_EQ(child<QLabel>(page, QStringLiteral("chatPrivateTabCount")), nullptr);
    EXPECT_EQ(page->tabUnread(1), 4);
    saveShot(page, QStringLiteral("chat-tab-counts"));
}

// A long list shows its start first: the page chooses its tab and counts its
// tabs from the whole list all the same (the only unread thread here comes
// after the first read's threads), and the whole list follows.
TEST_F(ChatPagesTest, AFirstReadOfALongListCountsTheWholeListAndTheRestFollows)
{
    // One message per thread, written by the given sender. Only a thread whose message is ana's is
    // unread for coord, who opens the page.
    auto thread = [&](const QString &id, const QString &type, const QString &sender,
                      const QString &at) {
        sql().execute(QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, "
                                     "created_at, created_by) VALUES (?, 'acme', ?, ?, ?, 'ana')"),
                      {id, type, id.toUpper(), at});
        for (const char *member : {"coord", "ana"})
            sql().execute(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at) "
                                         "VALUES (?, ?, ?)"),
                          {id, QString::fromLatin1(member), at});
        sql().execute(QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, "
                                     "sender_name, body, created_at) VALUES (?, ?, ?, 'X', 'hola', ?)"),
                      {id + QStringLiteral("-m"), id, sender, at});
    };
    thread(QStringLiteral("p"), QStringLiteral("PRIVATE"), QStringLiteral("coord"),
           QStringLiteral("2026-01-05T00:00:00.000000Z"));
    // The one unread thread is also the oldest, dated before the forty that follow, so it lands
    // last of the 41 order threads and outside a short first read.
    thread(QStringLiteral("late"), QStringLiteral("WORK_ORDER"), QStringLiteral("ana"),
           QStringLiteral("2026-01-01T00:00:00.000000Z"));
    // The index is padded to two digits and used as the minute, o00 to o39, which makes o39 the
    // newest and first in the list.
    for (int i = 0; i < 40; ++i)
        thread(QStringLiteral("o%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("WORK_ORDER"),
               QStringLiteral("coord"),
               QStringLiteral("2026-01-10T00:%1:00.000000Z").arg(i, 2, 10, QLatin1Char('0')));

    signIn(QStringLiteral("coord"));
    auto *page = show(new WorkerChatPage(appUser(QStringLiteral("coord"))));
    ASSERT_TRUE(waitFor([&] {
        return !page->isEnsuringThreads() && !page->isReading()
               && page->workOrderList()->threadCount() == 41;
    }));
    // At least one read for the start of the list and one for the whole of it.
    EXPECT_GE(page->readCount(), 2);
    // Nothing is unread among the private threads, so the page must pick the second tab even
    // though the thread that decides it is the last of the list.
    EXPECT_EQ(page->tabs()->currentIndex(), 1);
    EXPECT_EQ(page->tabUnread(0), 0);
    EXPECT_EQ(page->tabUnread(1), 1);
    EXPECT_EQ(page->privateList()->threadCount(), 1);
    ASSERT_FALSE(page->workOrderList()->cards().isEmpty());
    EXPECT_EQ(page->workOrderList()->cards().first()->threadId(), QStringLiteral("o39"));
}

// With unread messages only in an order's thread, the page opens on POR OT;
// a later read leaves the tab the user is on alone.
TEST_F(ChatPagesTest, ThePageOpensOnTheTabHoldingUnreadThreads)
{
    // A message of her own is not unread for ana, so the private tab holds a conversation but
    // counts 0.
    const QString beto = privateWithBeto();
    sendAs(QStringLiteral("ana"), beto, QStringLiteral("hola"));
    const QString ot = crewThread();
    sendAs(QStringLiteral("beto"), ot, QStringLiteral("revisen el poste"));

    auto *page = show(new WorkerChatPage(appUser(QStringLiteral("ana"))));
    ASSERT_TRUE(waitFor([&] { return !page->isReading() && page->workOrderList()->cards().size() == 1; }));
    EXPECT_EQ(page->tabUnread(0), 0);
    EXPECT_EQ(page->tabUnread(1), 1);
    EXPECT_EQ(page->tabs()->currentIndex(), 1);

    // Acts as the user's own choice of tab. The new message then raises the unread count of the
    // other tab, which would pull the page back if every read chose a tab again.
    page->tabs()->setCurrentIndex(0);
    sendAs(QStringLiteral("beto"), ot, QStringLiteral("otra vez"));
    page->refresh();
    ASSERT_TRUE(waitFor([&] { return !page->isReading() && page->tabUnread(1) == 2; }));
    EXPECT_EQ(page->tabs()->currentIndex(), 0);
}

// Feeds the list directly with made-up threads, without page or store, to see how many cards exist
// before and after scrolling.
TEST_F(ChatPagesTest, ALongThreadListMakesItsCardsAsItIsScrolled)
{
    QList<ChatThreadSummary> threads;
    for (int i = 0; i < 60; ++i)
        threads.append({QStringLiteral("t%1").arg(i), QStringLiteral("WORK_ORDER"),
                        QStringLiteral("OT %1").arg(i), QString()});
    ChatThreadList list(QStringLiteral("AÚN NO HAY CONVERSACIONES PRIVADAS."));
    list.resize(600, 500);
    list.show();
    list.setThreads(threads, {});
    // The list applies one batch at once; the next ones come in steps.
    EXPECT_EQ(list.cards().size(), ChatThreadList::kCardBatch);
    // Settled when the batches stop coming.
    int made = -1;
    // Two checks in a row with the same number of cards count as settled. The first can never
    // match, as made starts at -1, and the short wait inside gives the next batch time to come.
    ASSERT_TRUE(waitFor([&] {
        const int now = int(list.cards().size());
        const bool settled = now == made;
        made = now;
        QTest::qWait(30);
        return settled;
    }));
    auto *scroll = list.findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    const int first = int(list.cards().size());
    EXPECT_GE(first, ChatThreadList::kCardBatch);
    EXPECT_LT(first, 60);
    // The content reaches at least two viewports down: the part in view and one more page below
    // it.
    EXPECT_GE(scroll->widget()->height(), 2 * scroll->viewport()->height());

    QScrollBar *bar = scroll->verticalScrollBar();
    // Goes to the end again on each check, because the maximum grows with each batch of cards that
    // is added.
    EXPECT_TRUE(waitFor([&] {
        bar->setValue(bar->maximum());
        return list.cards().size() == 60;
    }));
    QStringList ids;
    for (ChatThreadCard *card : list.cards())
        ids << card->threadId();
    EXPECT_EQ(ids.first(), QStringLiteral("t0"));
    EXPECT_EQ(ids.last(), QStringLiteral("t59"));
    // removeDuplicates returns how many entries it took out, so 0 proves that no thread got two
    // cards.
    EXPECT_EQ(ids.removeDuplicates(), 0);

    threads.first().lastMessage = QStringLiteral("HOLA");
    // A new list with one preview changed keeps all 60 cards; falling back to the first batch
    // would move the user's place in the list.
    list.setThreads(threads, {});
    QCoreApplication::processEvents();
    EXPECT_EQ(list.cards().size(), 60);
}

// Cards belong to positions, not to threads: a new list writes other threads into the same
// widgets. Code that keeps a card must therefore ask it for its thread at the time of use.
TEST_F(ChatPagesTest, ANewListRefillsTheCardsMadeInTheirPlaces)
{
    const auto thread = [](const QString &id, const QString &title, const QString &last = {}) {
        return ChatThreadSummary{id, QStringLiteral("PRIVATE"), title, last};
    };
    ChatThreadList list(QStringLiteral("AÚN NO HAY CONVERSACIONES PRIVADAS."));
    list.resize(600, 500);
    list.show();
    list.setThreads({thread(QStringLiteral("a"), QStringLiteral("ANA"), QStringLiteral("HOLA")),
                     thread(QStringLiteral("b"), QStringLiteral("BETO")),
                     thread(QStringLiteral("c"), QStringLiteral("CARO"))},
                    {{QStringLiteral("a"), 2}});
    const QList<ChatThreadCard *> before = list.cards();
    ASSERT_EQ(before.size(), 3);

    // Moved, renamed, read and new threads: the same cards show them in order.
    list.setThreads({thread(QStringLiteral("c"), QStringLiteral("CARO PÉREZ"), QStringLiteral("YA")),
                     thread(QStringLiteral("a"), QStringLiteral("ANA"), QStringLiteral("HOLA")),
                     thread(QStringLiteral("d"), QStringLiteral("DANI"))},
                    {{QStringLiteral("c"), 1}});
    const QList<ChatThreadCard *> after = list.cards();
    // The same three pointers in the same order, although the card that showed a now shows c.
    EXPECT_EQ(after, before);
    // The second call counts unread messages for c only, so the pill that a had with 2 must
    // disappear. d has no last message and falls back to "SIN MENSAJES".
    const QList<std::tuple<QString, QString, QString, QString>> shown = {
        {QStringLiteral("c"), QStringLiteral("CARO PÉREZ"), QStringLiteral("YA"), QStringLiteral("1")},
        {QStringLiteral("a"), QStringLiteral("ANA"), QStringLiteral("HOLA"), QString()},
        {QStringLiteral("d"), QStringLiteral("DANI"), QStringLiteral("SIN MENSAJES"), QString()}};
    ASSERT_EQ(after.size(), shown.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const auto &[id, title, preview, count] = shown.at(i);
        EXPECT_EQ(after.at(i)->threadId(), id);
        EXPECT_EQ(labelText(after.at(i), QStringLiteral("chatThreadTitle")), title);
        EXPECT_EQ(labelText(after.at(i), QStringLiteral("chatThreadPreview")), preview);
        const auto pills = after.at(i)->findChildren<QLabel *>(QStringLiteral("chatThreadCount"));
        EXPECT_EQ(pills.size(), count.isNull() ? 0 : 1) << id.toStdString();
        if (!pills.isEmpty())
            EXPECT_EQ(pills.first()->text(), count);
    }
    // A tap opens the thread the card shows now.
    QString opened;
    // The first card was made for a. Had the click kept the thread from that time, opened would be
    // "a" and not "c".
    QObject::connect(&list, &ChatThreadList::opened, &list,
            [&opened](const ChatThreadSummary &t) { opened = t.id; });
    QTest::mouseClick(after.first(), Qt::LeftButton);
    EXPECT_EQ(opened, QStringLiteral("c"));

    // A shorter list drops the cards past its end.
    list.setThreads({thread(QStringLiteral("a"), QStringLiteral("ANA"))}, {});
    ASSERT_EQ(list.cards().size(), 1);
    EXPECT_EQ(list.cards().first()->threadId(), QStringLiteral("a"));
}

// A finished read is kept for the next page of the same user, and is good only while nothing has
// been committed since. The three cases here are a reuse, another user, and a commit in between.
TEST_F(ChatPagesTest, APageOpenedAgainShowsTheLastListsWhileItReads)
{
    const QString beto = privateWithBeto();
    sendAs(QStringLiteral("beto"), beto, QStringLiteral("hola"));
    auto *first = show(new WorkerChatPage(appUser(QStringLiteral("ana"))));
    ASSERT_TRUE(waitFor([&] {
        return !first->isReading() && !first->isEnsuringThreads()
               && first->privateList()->cards().size() == 1;
    }));

    // Nothing committed since: the next page has the card before its read ends.
    auto *again = new WorkerChatPage(appUser(QStringLiteral("ana")));
    EXPECT_EQ(again->privateList()->threadCount(), 1);
    ASSERT_EQ(again->privateList()->cards().size(), 1);
    EXPECT_EQ(again->privateList()->cards().first()->threadId(), beto);
    EXPECT_EQ(again->tabUnread(0), 1);
    // The remembered list is no more than a first picture: the page starts a read of its own all
    // the same.
    EXPECT_GE(again->readCount(), 1);
    show(again);
    ASSERT_TRUE(waitFor([&] { return !again->isReading() && !again->isEnsuringThreads(); }));
    EXPECT_EQ(again->privateList()->cards().size(), 1);

    // Another user, or a commit since, and the page waits for its own read.
    auto *other = new WorkerChatPage(appUser(QStringLiteral("beto")));
    EXPECT_TRUE(other->privateList()->cards().isEmpty());
    show(other);
    // This commit makes ana's remembered list out of date, so the page built next starts empty and
    // shows two unread messages once its own read ends.
    sendAs(QStringLiteral("beto"), beto, QStringLiteral("otra vez"));
    auto *later = new WorkerChatPage(appUser(QStringLiteral("ana")));
    EXPECT_TRUE(later->privateList()->cards().isEmpty());
    show(later);
    ASSERT_TRUE(waitFor([&] {
        return !later->isReading() && later->privateList()->cards().size() == 1
               && later->tabUnread(0) == 2;
    }));
}

// Opening the page also creates missing order threads. Counting the rows of chat_threads shows
// which orders were taken into account for each kind of user.
TEST_F(ChatPagesTest, OpeningThePageEnsuresTheThreadsOfTheOrdersTheUserFollows)
{
    workOrder(sql(), QStringLiteral("w1"), QStringLiteral("norte"), QStringLiteral("I1"), QVariant(),
              QStringLiteral("uno"));
    workOrder(sql(), QStringLiteral("w2"), QStringLiteral("norte"), QStringLiteral("I2"), QVariant(),
              QStringLiteral("dos"));
    programme(sql(), QStringLiteral("norte"), QStringLiteral("2026-03-01"), QStringLiteral("PUBLISHED"),
              QStringLiteral("w1"), {QStringLiteral("ana")});
    auto threadCount = [&] {
        return sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_threads")).toInt();
    };
    // Adds an active member who is not a leader. The id joins order and user, so the same pair
    // must not be added twice.
    auto member = [&](const QString &order, const QString &user) {
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                     "is_leader, is_active, assigned_at, assigned_by) "
                                     "VALUES (?, ?, ?, 0, 1, '2026-03-01T00:00:00.000Z', 'x')"),
                      {order + user, order, user});
    };
    member(QStringLiteral("w1"), QStringLiteral("ana"));

    // An ordinary worker: only the order he works on (an active member of it).
    // The threads are made sure of on a worker; the list follows when it ends.
    auto *page = show(new WorkerChatPage(appUser(QStringLiteral("ana"))));
    ASSERT_TRUE(waitFor([&] { return !page->isEnsuringThreads() && !page->isReading(); }));
    // Two orders exist, but ana is a member of w1 only, so w2 must not get a thread by her visit.
    EXPECT_EQ(threadCount(), 1);
    ASSERT_EQ(page->workOrderList()->cards().size(), 1);
    EXPECT_EQ(page->workOrderList()->cards().first()->title(), QStringLiteral("OT I1 - UNO"));

    // A coordinator of the branch: every order of the branch, and he sees both.
    page = show(new WorkerChatPage(appUser(QStringLiteral("coord"))));
    ASSERT_TRUE(waitFor([&] { return !page->isEnsuringThreads() && !page->isReading(); }));
    // The thread of w1 already existed and is kept; only the one of w2 is new.
    EXPECT_EQ(threadCount(), 2);
    EXPECT_EQ(page->workOrderList()->cards().size(), 2);

    // Without a branch he is treated as an ordinary worker: only the order he works on.
    programme(sql(), QStringLiteral("norte"), QStringLiteral("2026-03-02"), QStringLiteral("PUBLISHED"),
              QStringLiteral("w2"), {QStringLiteral("coord")});
    member(QStringLiteral("w2"), QStringLiteral("coord"));
    // The members go before the threads they refer to. With both tables empty, the count below
    // shows just what the next page creates.
    sql().execute(QStringLiteral("DELETE FROM chat_members"));
    sql().execute(QStringLiteral("DELETE FROM chat_threads"));
    AppUser branchless = appUser(QStringLiteral("coord"));
    // Only the user given to the page loses the branch; the row in the database keeps it.
    branchless.branchId.clear();
    page = show(new WorkerChatPage(branchless));
    ASSERT_TRUE(waitFor([&] { return !page->isEnsuringThreads() && !page->isReading(); }));
    EXPECT_EQ(threadCount(), 1);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT work_order_id FROM chat_threads")).toString(),
              QStringLiteral("w2"));
}

TEST_F(ChatPagesTest, NewPrivateChatOpensTheExistingThreadOrCreatesOne)
{
    // Made before the picker is used: choosing beto must lead to this thread, while choosing caro
    // must create another.
    const QString existing = privateWithBeto();
    auto *page = show(new WorkerChatPage(appUser(QStringLiteral("ana"))));
    for (const auto &[name, expectExisting] : {std::pair{"BETO RUIZ", true}, std::pair{"CARO GIL", false}}) {
        QStringList people;
        // The name is captured as a new QString, because a structured binding cannot be captured
        // directly in every C++ version.
        onModal([this, &people, name = QString::fromUtf8(name)](QWidget *dialog) {
            saveShot(dialog, QStringLiteral("chat-new-private"));
            auto *list = dialog->findChild<QListWidget *>(QStringLiteral("chatPeopleList"));
            for (int i = 0; i < list->count(); ++i) {
                // An item holds the name on its first line and the role and branch on the second,
                // so matching by the start of the text finds the person.
                people.append(list->item(i)->text());
                if (list->item(i)->text().startsWith(name.toUpper(), Qt::CaseInsensitive))
                    emit list->itemClicked(list->item(i));
            }
        });
        QTest::mouseClick(child<QToolButton>(page, QStringLiteral("chatNewPrivateButton")), Qt::LeftButton);
        // The conversation may be pushed some time after the dialog closes, so the depth is waited
        // for.
        ASSERT_TRUE(waitFor([&] { return m_stack->depth() == 2; }));
        EXPECT_EQ(people.size(), 4); // everybody of the company but ana
        EXPECT_TRUE(people.contains(QStringLiteral("BETO RUIZ\nSOLDADOR · SEDE NORTE"))) << people.join(QLatin1Char('|')).toStdString();
        auto *conversation = qobject_cast<ChatConversationPage *>(m_stack->top());
        ASSERT_TRUE(conversation);
        if (expectExisting)
            EXPECT_EQ(conversation->threadId(), existing);
        else
            EXPECT_NE(conversation->threadId(), existing);
        // Back to the list page, so that the next round again goes from depth 1 to depth 2.
        m_stack->pop();
        QCoreApplication::processEvents();
    }
    // The one with beto that existed before and the one just made with caro.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_threads")).toInt(), 2);
}

// CANCELAR leaves the new-chat picker without opening or making a thread.
TEST_F(ChatPagesTest, TheNewChatPickerCanBeCancelled)
{
    auto *page = show(new WorkerChatPage(appUser(QStringLiteral("ana"))));
    ASSERT_TRUE(waitFor([&] { return !page->isEnsuringThreads() && !page->isReading(); }));
    const int threads = sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_threads")).toInt();
    bool cancelled = false;
    onModal([&cancelled](QWidget *dialog) {
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("chatNewPrivateCancel"));
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), QStringLiteral("CANCELAR"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Set by the action itself. onModal gives up silently if no dialog comes, and without this
        // flag the test could pass without ever opening the picker.
        cancelled = true;
    });
    QTest::mouseClick(child<QToolButton>(page, QStringLiteral("chatNewPrivateButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return cancelled; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_stack->depth(), 1);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_threads")).toInt(), threads);
}

// A person without a job role is described by the label of his role, not its code.
TEST_F(ChatPagesTest, TheNewChatPickerShowsTheRoleLabelOfPeopleWithoutJobRole)
{
    sql().execute(QStringLiteral("UPDATE users SET role = 'SECTION_ADMIN', job_role_id = NULL "
                                 "WHERE id = 'dani'"));
    auto *page = show(new WorkerChatPage(appUser(QStringLiteral("ana"))));
    QStringList people;
    // The texts are copied while the dialog is open and compared afterwards, as its list may not
    // outlive it.
    onModal([&people](QWidget *dialog) {
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("chatPeopleList"));
        for (int i = 0; i < list->count(); ++i)
            people.append(list->item(i)->text());
        dialog->close();
    });
    QTest::mouseClick(child<QToolButton>(page, QStringLiteral("chatNewPrivateButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !people.isEmpty(); }));
    EXPECT_TRUE(people.contains(QStringLiteral("DANI MORA\nADMINISTRADOR DE SECCIONAL · SEDE NORTE")))
        << people.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(people.join(QLatin1Char('|')).contains(QStringLiteral("SECTION_ADMIN")));
}

// The new-chat picker finds people by any part of their name, role or
// branch, accents and case aside, and says so when nobody matches.
TEST_F(ChatPagesTest, TheNewChatPickerSearchesAmongThePeople)
{
    // Renamed before the picker opens. The name carries both an accent and an Ñ, which the plain
    // "pena" has to match.
    sql().execute(QStringLiteral("UPDATE users SET full_name = 'JOSÉ PEÑA' WHERE id = 'caro'"));
    auto *page = show(new WorkerChatPage(appUser(QStringLiteral("ana"))));
    struct Case
    {
        QString typed;
        QStringList shown;
    };
    // Nothing typed shows everybody. "mora  dani" has its words in reverse order with two spaces
    // between them, so each word must be matched by itself. "nadie" matches no one and must bring
    // up the note.
    const QList<Case> cases = {
        {QString(), {QStringLiteral("BETO RUIZ"), QStringLiteral("JOSÉ PEÑA"), QStringLiteral("DANI MORA"),
                     QStringLiteral("COORDINADORA")}},
        {QStringLiteral("pena"), {QStringLiteral("JOSÉ PEÑA")}},
        {QStringLiteral("mora  dani"), {QStringLiteral("DANI MORA")}},
        {QStringLiteral("coordinador"), {QStringLiteral("COORDINADORA")}},
        {QStringLiteral("nadie"), {}},
    };
    QList<QStringList> seen;
    QList<bool> noneShown;
    onModal([&](QWidget *dialog) {
        auto *search = dialog->findChild<QLineEdit *>(QStringLiteral("chatPeopleSearch"));
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("chatPeopleList"));
        auto *none = dialog->findChild<QLabel *>(QStringLiteral("chatPeopleNone"));
        // The cases run in one open dialog, so the field is cleared before each; results are
        // collected and compared once the dialog is gone.
        for (const Case &c : cases) {
            search->clear();
            QTest::keyClicks(search, c.typed);
            QStringList names;
            // The filter hides items and does not remove them, so hidden ones have to be skipped.
            // The first line of an item is the name.
            for (int i = 0; i < list->count(); ++i)
                if (!list->item(i)->isHidden())
                    names.append(list->item(i)->text().section(QLatin1Char('\n'), 0, 0));
            seen.append(names);
            noneShown.append(none->isVisibleTo(dialog));
        }
        dialog->close();
    });
    QTest::mouseClick(child<QToolButton>(page, QStringLiteral("chatNewPrivateButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return seen.size() == cases.size(); }));
    for (int i = 0; i < cases.size(); ++i) {
        QStringList expected = cases[i].shown;
        QStringList got = seen[i];
        // Both sides are sorted, since the order of the people is not what this test is about.
        expected.sort();
        got.sort();
        EXPECT_EQ(got, expected) << cases[i].typed.toStdString();
        EXPECT_EQ(noneShown[i], cases[i].shown.isEmpty()) << cases[i].typed.toStdString();
    }
}

// --- Conversation ---

// A long message reads whole in the bubble, for the sender and the receiver,
// in a wide and in a narrow window.
TEST_F(ChatPagesTest, ALongMessageIsShownWhole)
{
    const QString thread = privateWithBeto();
    QString body;
    // At least 600 characters, enough to take several lines in the wide window as well as in the
    // narrow one.
    while (body.size() < 600)
        body += QStringLiteral("REVISIÓN DE LA CRUCETA Y EL AISLADOR DEL POSTE 14 EN LA VEREDA ÑUSTA. ");
    const QString mine = sendAs(QStringLiteral("ana"), thread, body);
    const QString theirs = sendAs(QStringLiteral("beto"), thread, body);
    for (const QSize size : {QSize(1280, 720), QSize(520, 900)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        ChatConversationPage *page = open(thread);
        // Resized after the bubbles were made, so they have to adapt to a width they were not
        // built for.
        m_stack->resize(size);
        // The condition is never true: this just lets events run for 50 ms, so the layout can
        // follow the new size.
        waitFor([] { return false; }, 50);
        for (const QString &id : {mine, theirs}) {
            auto *label = child<QLabel>(page->bubble(id), QStringLiteral("chatBody"));
            ASSERT_NE(label, nullptr);
            EXPECT_TRUE(label->isVisible());
            // heightForWidth is what the wrapped text needs at the present width; a smaller label
            // would cut lines off.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            // Makes sure the text really wraps onto more than three lines, without which the check
            // above would prove little.
            EXPECT_GT(label->height(), 3 * label->fontMetrics().lineSpacing());
            EXPECT_LE(label->geometry().bottom(), label->parentWidget()->height());
        }
        if (size.width() == 520)
            saveShot(page, QStringLiteral("chat-long-message"));
    }
}

// A message of one sentence reads on one line in a wide window, its bubble as
// wide as the text, not wrapped into a narrow column.
TEST_F(ChatPagesTest, AShortMessageKeepsToOneLineInAWideWindow)
{
    const QString thread = privateWithBeto();
    const QString body = QStringLiteral("LLEGAMOS AL POSTE 14, FALTA EL AISLADOR DE LA CRUCETA NORTE.");
    const QString mine = sendAs(QStringLiteral("ana"), thread, body);
    const QString theirs = sendAs(QStringLiteral("beto"), thread, body);
    ChatConversationPage *page = open(thread);
    m_stack->resize(1366, 768);
    for (const QString &id : {mine, theirs}) {
        auto *label = child<QLabel>(page->bubble(id), QStringLiteral("chatBody"));
        ASSERT_NE(label, nullptr);
        // The layout follows the resize through events, so the label's width is waited for until
        // the whole text fits on one line.
        ASSERT_TRUE(waitFor([&] { return label->width() >= label->fontMetrics().horizontalAdvance(body); }))
            << label->width() << " < " << label->fontMetrics().horizontalAdvance(body);
        // Less than two line heights means that a single line is shown.
        EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing());
    }
}

// One message of ana's for each state, so that every label is seen on the same page. The fractions
// count the other members, never the sender.
TEST_F(ChatPagesTest, ReceiptLabelsFollowTheMarksOfTheOtherMembers)
{
    const QString thread = crewThread(); // ana + beto, caro, dani
    const QString pending = sendAs(QStringLiteral("ana"), thread, QStringLiteral("pendiente"));
    const QString sent = sendAs(QStringLiteral("ana"), thread, QStringLiteral("enviado"));
    const QString twoDelivered = sendAs(QStringLiteral("ana"), thread, QStringLiteral("recibido"));
    const QString oneRead = sendAs(QStringLiteral("ana"), thread, QStringLiteral("uno leído"));
    const QString allRead = sendAs(QStringLiteral("ana"), thread, QStringLiteral("todos"));
    const QString theirs = sendAs(QStringLiteral("beto"), thread, QStringLiteral("de beto"));
    // The first message is left out on purpose and stays "PENDIENTE".
    for (const QString &id : {sent, twoDelivered, oneRead, allRead, theirs})
        confirm(id);
    // Delivered to two of three and read by nobody gives "RECIBIDO 2/3". One reader is enough to
    // change the wording to "LEÍDO 1/3", and with all three the fraction is dropped.
    receipt(QStringLiteral("beto"), twoDelivered, false);
    receipt(QStringLiteral("caro"), twoDelivered, false);
    receipt(QStringLiteral("beto"), oneRead, true);
    for (const char *user : {"beto", "caro", "dani"})
        receipt(QString::fromUtf8(user), allRead, true);

    ChatConversationPage *page = open(thread);
    const std::pair<QString, const char *> expected[] = {
        {pending, "PENDIENTE"}, {sent, "ENVIADO"}, {twoDelivered, "RECIBIDO 2/3"},
        {oneRead, "LEÍDO 1/3"}, {allRead, "LEÍDO"}};
    for (const auto &[id, label] : expected) {
        ASSERT_TRUE(page->bubble(id));
        EXPECT_EQ(labelText(page->bubble(id), QStringLiteral("chatStatus")), QString::fromUtf8(label));
        EXPECT_EQ(child<QLabel>(page->bubble(id), QStringLiteral("chatStatusIcon"))->property("pending").toBool(),
                  id == pending);
    }
    // Another member's message: his name, no receipt label.
    EXPECT_EQ(labelText(page->bubble(theirs), QStringLiteral("chatSenderName")), QStringLiteral("BETO RUIZ"));
    EXPECT_EQ(child<QLabel>(page->bubble(theirs), QStringLiteral("chatStatus")), nullptr);
    saveShot(page, QStringLiteral("chat-conversation"));

    // Alone in a thread, the sender's message stays ENVIADO.
    const QString alone = privateWithBeto();
    // With beto gone there are zero others. Zero readers of zero must not count as read by
    // everybody, so the label stays at "ENVIADO".
    sql().execute(QStringLiteral("UPDATE chat_members SET left_at = 'x' WHERE user_id = 'beto'"));
    const QString lone = sendAs(QStringLiteral("ana"), alone, QStringLiteral("solo"));
    confirm(lone);
    page = open(alone);
    EXPECT_EQ(labelText(page->bubble(lone), QStringLiteral("chatStatus")), QStringLiteral("ENVIADO"));
}

// The entries depend on who sent the message, whether it was received and how long ago, whether it
// has text, and whether it is already deleted. Each message below stands for one combination.
TEST_F(ChatPagesTest, MessageMenuOffersWhatTheMessagesStateAllows)
{
    const QString thread = crewThread();
    const QString fresh = sendAs(QStringLiteral("ana"), thread, QStringLiteral("nuevo"));
    const QString late = sendAs(QStringLiteral("ana"), thread, QStringLiteral("viejo"));
    // Timestamps are in microseconds: milliseconds times 1000, less 16 * 60 * 1,000,000. That is
    // sixteen minutes ago, one past the fifteen allowed, so editing and deleting for all are
    // replaced by the expiry note.
    sql().execute(QStringLiteral("UPDATE chat_messages SET received_at = ? WHERE id = ?"),
                  {LocalDatabase::formatTimestamp(QDateTime::currentMSecsSinceEpoch() * 1000 - 16LL * 60 * 1'000'000), late});
    const QString recent = sendAs(QStringLiteral("ana"), thread, QStringLiteral("reciente"));
    sql().execute(QStringLiteral("UPDATE chat_messages SET received_at = ? WHERE id = ?"),
                  {LocalDatabase::now(), recent});
    // No text to edit, so the edit entry is missing. It was not received yet either, hence
    // deleting for all has no time limit.
    const QString photoOnly = sendAs(QStringLiteral("ana"), thread, QString(),
                                     {QStringLiteral("/x/f.jpg"), QStringLiteral("IMAGE"), {}, 1});
    const QString gone = sendAs(QStringLiteral("ana"), thread, QStringLiteral("borrado"));
    chat().deleteChatMessageForAll(gone);
    const QString theirs = sendAs(QStringLiteral("beto"), thread, QStringLiteral("ajeno"));
    ChatConversationPage *page = open(thread);

    const QString edit = QStringLiteral("chatMenuEdit=EDITAR MENSAJE\nDISPONIBLE HASTA 15 MINUTOS DESPUÉS DE RECIBIDO");
    const QString forMe = QStringLiteral("chatMenuDeleteForMe=ELIMINAR PARA MÍ");
    const QString forAllNever = QStringLiteral("chatMenuDeleteForAll=ELIMINAR PARA TODOS\nAÚN NO RECIBIDO: SIN LÍMITE DE TIEMPO");
    const QString forAllWindow = QStringLiteral("chatMenuDeleteForAll=ELIMINAR PARA TODOS\nDISPONIBLE HASTA 15 MINUTOS DESPUÉS DE RECIBIDO");
    const QString expired = QStringLiteral("chatMenuExpired=PLAZO FINALIZADO\nYA PASARON 15 MINUTOS DESDE LA RECEPCIÓN.");
    // fresh has no reception time and can be deleted for all without limit; recent was received
    // just now and falls inside the window. A deleted message and one from another member can only
    // be removed from one's own view.
    const std::pair<QString, QStringList> cases[] = {
        {fresh, {edit, forMe, forAllNever}},
        {recent, {edit, forMe, forAllWindow}},
        {late, {forMe, expired}},
        {photoOnly, {forMe, forAllNever}},
        {gone, {forMe}},
        {theirs, {forMe}},
    };
    for (const auto &[id, entries] : cases)
        EXPECT_EQ(menuEntries(page, id), entries) << id.toStdString();
    EXPECT_EQ(labelText(page->bubble(gone), QStringLiteral("chatDeletedLabel")).contains(QStringLiteral("ESTE MENSAJE FUE ELIMINADO")), true);
    EXPECT_EQ(child<QLabel>(page->bubble(gone), QStringLiteral("chatEdited")), nullptr);
}

// The attachment and message sheets are as tall as their entries, which
// follow one another without gaps; camera, gallery and document each carry
// their own icon.
// An order's conversation without messages says so instead of a blank page;
// the first message takes the note's place.
TEST_F(ChatPagesTest, AnEmptyConversationSaysItHasNoMessages)
{
    const QString thread = crewThread();
    ChatConversationPage *page = open(thread);
    // The same label is checked before and after the reload: the note is hidden when messages
    // come, not deleted.
    auto *note = child<QLabel>(page, QStringLiteral("chatNoMessages"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(page));
    EXPECT_EQ(note->text(), QStringLiteral("AÚN NO HAY MENSAJES. ESCRIBE EL PRIMERO."));
    sendAs(QStringLiteral("beto"), thread, QStringLiteral("hola"));
    reload(page);
    EXPECT_FALSE(note->isVisibleTo(page));
}

TEST_F(ChatPagesTest, SheetsHoldTheirEntriesCloseWithTheirOwnIcons)
{
    const QString thread = crewThread();
    const QString mine = sendAs(QStringLiteral("ana"), thread, QStringLiteral("hola"));
    ChatConversationPage *page = open(thread);
    // Walks the entries from top to bottom in the order given, collects their icon names and
    // closes the sheet. Positions are taken relative to the panel, so they compare even if the
    // entries sit in different containers.
    auto measure = [](QWidget *sheet, const QStringList &names, QStringList *iconNames) {
        auto *panel = sheet->findChild<QFrame *>(QStringLiteral("bottomSheetPanel"));
        EXPECT_NE(panel, nullptr);
        // Minus one means that there is no entry above yet, so the first one has no gap to
        // measure.
        int previousBottom = -1;
        int lastBottom = 0;
        for (const QString &name : names) {
            auto *entry = sheet->findChild<QPushButton *>(name);
            EXPECT_NE(entry, nullptr) << name.toStdString();
            if (!entry || !panel)
                continue;
            iconNames->append(entry->icon().name());
            const QRect place(entry->mapTo(panel, QPoint(0, 0)), entry->size());
            // At most 12 pixels between neighbours, and below at most 40 from the last entry to
            // the panel's end: a sheet stretched beyond its content fails one or the other.
            if (previousBottom >= 0)
                EXPECT_LE(place.top() - previousBottom, 12) << name.toStdString();
            previousBottom = place.bottom();
            lastBottom = place.bottom();
        }
        if (panel)
            EXPECT_LE(panel->height() - lastBottom, 40);
        // The call that opened the sheet blocks until it is closed.
        static_cast<QDialog *>(sheet)->reject();
    };
    QStringList attachIcons;
    onModal([&](QWidget *sheet) {
        measure(sheet, {QStringLiteral("chatAttachCamera"), QStringLiteral("chatAttachGallery"),
                        QStringLiteral("chatAttachDocument")},
                &attachIcons);
    });
    page->attachmentMenu();
    // The icons are compared in the order of the entries, so two that were swapped would be
    // noticed.
    EXPECT_EQ(attachIcons, (QStringList{"photo_camera", "photo_library", "attach_file"}));
    QStringList menuIcons;
    onModal([&](QWidget *sheet) {
        measure(sheet, {QStringLiteral("chatMenuEdit"), QStringLiteral("chatMenuDeleteForMe"),
                        QStringLiteral("chatMenuDeleteForAll")},
                &menuIcons);
    });
    page->messageMenu(mine);
    EXPECT_EQ(menuIcons, (QStringList{"edit", "delete", "delete_forever"}));
}

// Follows each menu action from the sheet, through its dialog if it has one, to the store and back
// into the bubble.
TEST_F(ChatPagesTest, MenuActionsEditAndDeleteThroughTheStore)
{
    const QString thread = crewThread();
    const QString mine = sendAs(QStringLiteral("ana"), thread, QStringLiteral("hola"));
    const QString other = sendAs(QStringLiteral("ana"), thread, QStringLiteral("otro"));
    ChatConversationPage *page = open(thread);

    // Edit: the dialog opens with the body; GUARDAR with spaces is refused by the store.
    auto pickEntry = [](const QString &entry, std::function<void(QWidget *)> then = {}) {
        onModal([entry, then](QWidget *sheet) {
            sheet->findChild<QPushButton *>(entry)->click();
            if (then)
                onModal(then);
        });
    };
    QString shownBody;
    pickEntry(QStringLiteral("chatMenuEdit"), [&shownBody](QWidget *dialog) {
        auto *field = dialog->findChild<QPlainTextEdit *>(QStringLiteral("chatEditField"));
        shownBody = field->toPlainText();
        field->setPlainText(QStringLiteral("   "));
        dialog->findChild<QPushButton *>(QStringLiteral("chatEditSave"))->click();
    });
    page->messageMenu(mine);
    EXPECT_EQ(shownBody, QStringLiteral("hola"));
    // The dialog hands the text over as typed; it is the store that refuses it, and the page shows
    // the refusal in a snack bar.
    EXPECT_EQ(snackText(), QStringLiteral("EL MENSAJE NO PUEDE QUEDAR VACÍO."));

    pickEntry(QStringLiteral("chatMenuEdit"), [](QWidget *dialog) {
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("chatEditField"))->setPlainText(QStringLiteral(" cambiado "));
        dialog->findChild<QPushButton *>(QStringLiteral("chatEditSave"))->click();
    });
    page->messageMenu(mine);
    loaded(page);
    // " cambiado " was typed: the spaces around the text are gone once it is stored.
    EXPECT_EQ(labelText(page->bubble(mine), QStringLiteral("chatBody")), QStringLiteral("cambiado"));
    EXPECT_EQ(labelText(page->bubble(mine), QStringLiteral("chatEdited")), QStringLiteral("EDITADO"));

    // Delete for all: CANCELAR keeps it, ELIMINAR empties it.
    for (const char *button : {"chatConfirmCancel", "chatConfirmDelete"}) {
        pickEntry(QStringLiteral("chatMenuDeleteForAll"), [this, button](QWidget *dialog) {
            saveShot(dialog, QStringLiteral("chat-delete-for-all"));
            dialog->findChild<QPushButton *>(QString::fromLatin1(button))->click();
        });
        page->messageMenu(mine);
        loaded(page);
    }
    // Deleting for all keeps the row and marks it with a time, and the bubble stays with a note in
    // place of the text. Deleting for oneself, below, takes the bubble away.
    EXPECT_FALSE(sql().queryOne(QStringLiteral("SELECT deleted_for_all_at FROM chat_messages WHERE id = ?"), {mine})
                     .isNull(QStringLiteral("deleted_for_all_at")));
    ASSERT_TRUE(page->bubble(mine));
    EXPECT_NE(child<QLabel>(page->bubble(mine), QStringLiteral("chatDeletedLabel")), nullptr);

    // Delete for me: gone from the page at once.
    pickEntry(QStringLiteral("chatMenuDeleteForMe"));
    page->messageMenu(other);
    loaded(page);
    EXPECT_EQ(page->bubble(other), nullptr);
}

// Sends by the Return key and by the button, then by the picker, and checks after each one what
// became of the typed text: it is cleared when taken and kept when the store refuses it.
TEST_F(ChatPagesTest, SendingTextAndAGalleryPicture)
{
    const QString thread = privateWithBeto();
    ChatConversationPage *page = open(thread);
    QLineEdit *input = page->input();

    // Spaces only: cleared, nothing stored, nothing shown.
    input->setText(QStringLiteral("   "));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(input->text().isEmpty());
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_messages")).toInt(), 0);

    input->setText(QStringLiteral("hola beto"));
    QTest::mouseClick(child<QToolButton>(page, QStringLiteral("chatSendButton")), Qt::LeftButton);
    EXPECT_TRUE(input->text().isEmpty());
    ASSERT_TRUE(waitFor([&] { return page->messages().size() == 1; }));
    EXPECT_EQ(page->messages().first().body, QStringLiteral("hola beto"));

    // A refused send keeps the text.
    sql().execute(QStringLiteral("UPDATE chat_members SET can_write = 0 WHERE user_id = 'ana'"));
    input->setText(QStringLiteral("no va"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(input->text(), QStringLiteral("no va"));
    EXPECT_EQ(snackText(), QStringLiteral("NO TIENES PERMISO PARA ESCRIBIR EN ESTE CHAT."));
    sql().execute(QStringLiteral("UPDATE chat_members SET can_write = 1"));

    // A picture from the gallery is archived off the event loop and sent with the caption.
    const QString source = QDir(dataDir()).filePath(QStringLiteral("galeria.jpg"));
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(source, "jpg", 90));
    // The picture lies outside the archive, so the path stored with the message must be that of a
    // copy and not this one.
    m_picker->next = PickedImage{source, QStringLiteral("galeria.jpg"), QFileInfo(source).size()};
    input->setText(QStringLiteral("mira"));
    page->sendImage(ImageSource::Gallery);
    // The copy is made on a worker, so the message appears some time after sendImage returns.
    ASSERT_TRUE(waitFor([&] { return page->messages().size() == 2; }));
    EXPECT_FALSE(page->isBusy());
    EXPECT_EQ(m_picker->asked, QList<ImageSource>{ImageSource::Gallery});
    const Row row = sql().queryOne(QStringLiteral("SELECT * FROM chat_messages WHERE body = 'mira'"));
    const QString copy = row.text(QStringLiteral("attachment_path"));
    EXPECT_TRUE(isInsideArchive(copy)) << copy.toStdString();
    EXPECT_TRUE(copy.contains(QStringLiteral("chat_attachments")));
    EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(QStringLiteral("chat_foto_")));
    EXPECT_EQ(row.text(QStringLiteral("attachment_type")), QStringLiteral("IMAGE"));
    // The archive gives the copy a name of its own; the name the user knows is kept in its own
    // column.
    EXPECT_EQ(row.text(QStringLiteral("attachment_name")), QStringLiteral("galeria.jpg"));
    EXPECT_TRUE(input->text().isEmpty());
    ASSERT_TRUE(page->bubble(row.text(QStringLiteral("id"))));
    EXPECT_NE(child<QLabel>(page->bubble(row.text(QStringLiteral("id"))), QStringLiteral("chatImage")), nullptr);

    // A photo over the limit is refused before anything is archived.
    m_picker->next = PickedImage{source, QStringLiteral("g.jpg"), kChatAttachmentMaxBytes + 1};
    page->sendImage(ImageSource::Camera);
    ASSERT_TRUE(waitFor([&] { return !page->isBusy(); }));
    EXPECT_EQ(snackText(), QStringLiteral("LA FOTO SUPERA EL LÍMITE DE 100 MB."));
    EXPECT_EQ(page->messages().size(), 2);
}

// Sizes around the limit and a missing file go through sendDocument in turn. The number of files
// in the archive folder shows whether a refused document was copied anyway.
TEST_F(ChatPagesTest, DocumentsAreCheckedBeforeTheyAreArchived)
{
    const QString thread = privateWithBeto();
    ChatConversationPage *page = open(thread);
    const QString chatFolder = QDir(LocalDatabase::archiveDirectory()).filePath(QStringLiteral("chat_attachments"));
    auto archived = [&] { return QDir(chatFolder).entryList(QDir::Files).size(); };

    struct Case
    {
        qint64 size; // -1: no file at the path
        const char *refusal;
    } cases[] = {
        {kChatAttachmentMaxBytes + 1, "EL DOCUMENTO SUPERA EL LÍMITE DE 100 MB."},
        {-1, "NO SE PUDO LEER EL DOCUMENTO SELECCIONADO."},
        {kChatAttachmentMaxBytes, nullptr},
    };
    int stored = 0;
    for (const Case &c : cases) {
        // The size is part of the name, so each case has its own path, and the one of -1 is never
        // created.
        const QString path = QDir(dataDir()).filePath(QStringLiteral("informe_%1.pdf").arg(c.size));
        if (c.size >= 0) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(c.size)); // sparse: no 100 MB written
        }
        m_files->nextOpen = path;
        page->sendDocument();
        ASSERT_TRUE(waitFor([&] { return !page->isBusy(); }, 20000));
        if (c.refusal) {
            EXPECT_EQ(snackText(), QString::fromUtf8(c.refusal));
            EXPECT_EQ(archived(), stored);
        } else {
            ++stored;
            EXPECT_EQ(archived(), stored);
            // No condition is needed: the two refusals before it stored nothing, so this is the
            // only message.
            const Row row = sql().queryOne(QStringLiteral("SELECT * FROM chat_messages"));
            EXPECT_EQ(row.text(QStringLiteral("attachment_type")), QStringLiteral("DOCUMENT"));
            EXPECT_EQ(row.integer(QStringLiteral("attachment_size")), kChatAttachmentMaxBytes);
            EXPECT_EQ(row.text(QStringLiteral("attachment_name")), QFileInfo(path).fileName());
            EXPECT_TRUE(QFileInfo(row.text(QStringLiteral("attachment_path"))).fileName().startsWith(QStringLiteral("chat_documento_")));
            // Frees the large copy at once. The accepted case has to stay last in the table,
            // because the folder then holds fewer files than stored says.
            QFile::remove(row.text(QStringLiteral("attachment_path")));
        }
        QFile::remove(path);
    }
    // A cancelled dialog does nothing.
    m_files->nextOpen.clear();
    page->sendDocument();
    // Checked without waiting: with no file chosen, no work may even be started.
    EXPECT_FALSE(page->isBusy());
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_messages")).toInt(), 1);

    // A copy the archive refuses shows the archive's own message.
    const QString folder =
        QDir(LocalDatabase::archiveDirectory()).filePath(QStringLiteral("chat_attachments"));
    // The folder is replaced by a plain file of the same name, so creating it again must fail.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    const QString path = QDir(dataDir()).filePath(QStringLiteral("acta.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4");
    file.close();
    m_files->nextOpen = path;
    page->sendDocument();
    ASSERT_TRUE(waitFor([&] { return !page->isBusy(); }, 20000));
    EXPECT_TRUE(snackText().startsWith(QStringLiteral("No se pudo crear la carpeta")))
        << snackText().toStdString();
    // Still just the message of the accepted document: a failed copy must not leave a message
    // behind.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_messages")).toInt(), 1);
    // Takes the blocking file away again, so that the folder can be created once more.
    QFile::remove(folder);
}

// The page learns of uploads from a map and a signal: the test changes the entry of the message,
// emits the signal, and the bubble has to follow without a new read.
TEST_F(ChatPagesTest, UploadStatusFollowsTheProgressMap)
{
    const QString thread = privateWithBeto();
    const QString id = sendAs(QStringLiteral("ana"), thread, QStringLiteral("con archivo"),
                              {archivedPicture(), QStringLiteral("IMAGE"), QStringLiteral("foto.jpg"), 10});
    ChatConversationPage *page = open(thread);
    EXPECT_EQ(labelText(page->bubble(id), QStringLiteral("chatUploadStatus")), QStringLiteral("ARCHIVO PENDIENTE DE SUBIDA"));

    ChatUploadProgress progress;
    progress.stage = ChatUploadStage::Uploading;
    progress.sentBytes = 427;
    progress.totalBytes = 1000;
    // The map is looked up by message id, so an entry under another key would leave the bubble at
    // "PENDIENTE".
    m_script->uploads.insert(id, progress);
    emit syncEntry::instance().chatUploadNotifier().changed();
    // Looked at right after the signal without waiting, so the bubble must be updated within the
    // signal itself.
    EXPECT_EQ(labelText(page->bubble(id), QStringLiteral("chatUploadStatus")), QStringLiteral("SUBIENDO ARCHIVO · 42 %"));
    auto *bar = child<QProgressBar>(page->bubble(id), QStringLiteral("chatUploadBar"));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_EQ(bar->value(), 427);
    saveShot(page, QStringLiteral("chat-upload"));

    progress.stage = ChatUploadStage::Failed;
    // With no error text given, the bubble falls back to a general one.
    progress.error = QString();
    m_script->uploads.insert(id, progress);
    emit syncEntry::instance().chatUploadNotifier().changed();
    EXPECT_EQ(labelText(page->bubble(id), QStringLiteral("chatUploadStatus")), QStringLiteral("NO SE PUDO SUBIR EL ARCHIVO"));
    EXPECT_EQ(labelText(page->bubble(id), QStringLiteral("chatUploadError")), QStringLiteral("ERROR DE CONEXIÓN"));
    // The byte counts are still 427 of 1000, but the stage decides: a failed upload gives up its
    // range.
    EXPECT_EQ(child<QProgressBar>(page->bubble(id), QStringLiteral("chatUploadBar"))->maximum(), 0);
    auto *retry = child<QPushButton>(page->bubble(id), QStringLiteral("chatRetryButton"));
    ASSERT_TRUE(retry);
    retry->click();
    // The retry asks for an immediate exchange, counted apart from the ones that are merely asked
    // for soon.
    EXPECT_TRUE(waitFor([&] { return m_script->chatNowCalls == 1; }));

    // Once confirmed and finished, nothing is shown.
    confirm(id);
    // Both changes are needed: a confirmed message still shows a status while its upload entry is
    // in a stage such as Confirming.
    m_script->uploads.clear();
    reload(page);
    EXPECT_EQ(child<QLabel>(page->bubble(id), QStringLiteral("chatUploadStatus")), nullptr);
}

// A message counts as read only when its page is the top one and the application is active. The
// test takes away each condition in turn and watches the unread count.
TEST_F(ChatPagesTest, ReadMarksOnlyWhileInFront)
{
    const QString thread = privateWithBeto();
    sendAs(QStringLiteral("beto"), thread, QStringLiteral("uno"));
    sendAs(QStringLiteral("beto"), thread, QStringLiteral("dos"));
    ChatConversationPage *page = open(thread);
    page->applicationStateChanged(Qt::ApplicationSuspended);
    sendAs(QStringLiteral("beto"), thread, QStringLiteral("tres")); // arrives meanwhile

    // The first display was marked after the first frame... unless the app left first.
    // The mark is written on a worker: it has landed once no worker runs.
    ASSERT_TRUE(waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    // The count can differ between runs, depending on whether the first two messages were marked
    // before the application left the front. The check therefore compares with this value and not
    // with a fixed number.
    const int before = chat().unreadChatCount(QStringLiteral("ana"));
    reload(page);
    // A few rounds of events, in which a mark that should not be made would get its chance to
    // start.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(chat().unreadChatCount(QStringLiteral("ana")), before);
    EXPECT_GE(before, 1);

    // Back in front: everything displayed is read.
    page->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(waitFor([&] { return chat().unreadChatCount(QStringLiteral("ana")) == 0; }));

    // A page under another one marks nothing.
    sendAs(QStringLiteral("beto"), thread, QStringLiteral("cuatro"));
    // Any page on top is enough to cover the conversation, which still reads new messages but must
    // leave "cuatro" unread.
    m_stack->push(new QWidget);
    reload(page);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(chat().unreadChatCount(QStringLiteral("ana")), 1);
}

// Exactly one page of messages is stored, which tests both the offer to load older ones and, with
// a picture among them, that a repeated read does not decode or build anything again.
TEST_F(ChatPagesTest, OlderMessagesLoadOnRequestAndBubblesUpdateInPlace)
{
    const QString thread = privateWithBeto();
    const QString picture = archivedPicture();
    sendAs(QStringLiteral("beto"), thread, QStringLiteral("foto"),
           {picture, QStringLiteral("IMAGE"), QStringLiteral("foto.jpg"), 10});
    // The picture and 199 texts make 200, the size of a page.
    for (int i = 0; i < 199; ++i)
        sendAs(QStringLiteral("beto"), thread, QStringLiteral("m%1").arg(i));
    ChatConversationPage *page = open(thread);
    ASSERT_EQ(page->messages().size(), 200);
    ASSERT_TRUE(waitFor([page] { return page->unshownMessages() == 0; }));
    auto *older = child<QPushButton>(page, QStringLiteral("chatLoadOlderButton"));
    // A full page cannot tell whether more messages exist, so the button is offered although there
    // are none.
    EXPECT_TRUE(older->isVisibleTo(page));
    EXPECT_EQ(page->decodedPictures(), 1);

    // A reload with nothing changed keeps every bubble as it was.
    const QString last = page->messages().last().id;
    ChatBubble *bubble = page->bubble(last);
    const int builds = bubble->builds();
    // Asks twice in quick succession, so that a second request while the first read may still be
    // running is covered as well.
    page->loadMessages();
    reload(page);
    EXPECT_EQ(page->bubble(last), bubble);
    // The same pointer alone would not show a refill, so the bubble's own count of builds is
    // compared too.
    EXPECT_EQ(bubble->builds(), builds);
    EXPECT_EQ(page->decodedPictures(), 1);

    older->click();
    loaded(page);
    // The button doubles the limit from 200 to 400. The 200 messages found are now fewer than the
    // limit, so nothing older can exist and the button goes.
    EXPECT_EQ(page->limit(), 400);
    EXPECT_EQ(page->messages().size(), 200);
    EXPECT_FALSE(older->isVisibleTo(page));
}

// A long conversation shows its newest message as the page is built and the
// older ones in the steps that follow, each above the newer ones, the view
// kept on the newest; a page closed before its last step runs none of the
// rest once it is gone.
TEST_F(ChatPagesTest, ALongConversationShowsTheNewestFirstAndTheRestInSteps)
{
    const QString thread = privateWithBeto();
    for (int i = 0; i < ChatConversationPage::kPageSize; ++i)
        sendAs(i % 3 ? QStringLiteral("beto") : QStringLiteral("ana"), thread,
               QStringLiteral("MENSAJE %1").arg(i));
    // The time a step may take is static and shared by all conversation pages. At 0 each step
    // makes one bubble, so the states in between can be seen. The destructor puts the old value
    // back even when an ASSERT leaves the test early.
    struct OneBubbleAStep
    {
        qint64 usual = ChatConversationPage::bubbleStepMs;
        OneBubbleAStep() { ChatConversationPage::bubbleStepMs = 0; }
        ~OneBubbleAStep() { ChatConversationPage::bubbleStepMs = usual; }
    } steps;
    auto *page = new ChatConversationPage(appUser(QStringLiteral("ana")), thread,
                                          QStringLiteral("CONVERSACIÓN"));
    // Nothing is read on the window's thread as the page is made.
    EXPECT_TRUE(page->messages().isEmpty());
    EXPECT_TRUE(page->isLoading());
    ASSERT_TRUE(waitFor([page] { return !page->isLoading(); }));
    ASSERT_EQ(page->messages().size(), ChatConversationPage::kPageSize);
    // Bubbles are made newest first, one a step: whatever steps have run,
    // the messages with a bubble are the newest ones, the rest unshown.
    const QList<ChatMessage> read = page->messages();
    // Walks back from the newest message while there are bubbles. With ten messages read and three
    // bubbles made it stops at 7, which is also the number not shown yet; a gap among the bubbles
    // would break one of the checks below.
    qsizetype firstMade = read.size();
    while (firstMade > 0 && page->bubble(read.at(firstMade - 1).id))
        --firstMade;
    EXPECT_LT(firstMade, read.size());
    for (qsizetype i = 0; i < firstMade; ++i)
        EXPECT_EQ(page->bubble(read.at(i).id), nullptr) << i;
    EXPECT_EQ(page->unshownMessages(), firstMade);
    show(page);
    EXPECT_TRUE(waitFor([page] { return page->unshownMessages() == 0; }));
    QCoreApplication::processEvents();
    int previous = -1;
    for (const ChatMessage &message : page->messages()) {
        ChatBubble *bubble = page->bubble(message.id);
        ASSERT_NE(bubble, nullptr);
        EXPECT_TRUE(bubble->isVisible());
        EXPECT_EQ(child<QLabel>(bubble, QStringLiteral("chatBody"))->text(), message.body);
        // Each bubble sits in a row of its own, and the rows must go down the page in the order of
        // the messages, although they were made from the bottom up.
        EXPECT_GT(bubble->parentWidget()->y(), previous);
        previous = bubble->parentWidget()->y();
    }
    // Counts the bubbles in the widget tree, which would reveal one left behind that no message
    // refers to.
    EXPECT_EQ(page->findChildren<ChatBubble *>().size(), ChatConversationPage::kPageSize);
    QScrollBar *bar = child<QScrollArea>(page, QStringLiteral("chatMessageList"))->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_TRUE(waitFor([bar] { return bar->value() == bar->maximum(); }, 2000));

    // A message saved elsewhere comes with the page's next read: its bubble
    // goes below the others, which keep their content; the oldest leaves the
    // page, and the view follows the newest.
    const QString oldest = page->messages().first().id;
    // The newest bubble so far, directly above the place where the new message goes. It must be
    // neither replaced nor built again.
    ChatBubble *before = page->bubble(page->messages().last().id);
    const int beforeBuilds = before->builds();
    const QString added = sendAs(QStringLiteral("beto"), thread, QStringLiteral("NUEVO"));
    // No reload is asked for here: the page has to notice the new message by itself.
    ASSERT_TRUE(waitFor(
        [page, added] {
            return page->bubble(added) && !page->isReading() && page->unshownMessages() == 0;
        }));
    EXPECT_EQ(page->messages().last().id, added);
    // The page already held as many messages as its limit allows, so the new one pushes the oldest
    // out.
    EXPECT_EQ(page->bubble(oldest), nullptr);
    EXPECT_EQ(page->bubble(before->message().id), before);
    EXPECT_EQ(before->builds(), beforeBuilds);
    QCoreApplication::processEvents();
    previous = -1;
    for (const ChatMessage &message : page->messages()) {
        ChatBubble *bubble = page->bubble(message.id);
        ASSERT_NE(bubble, nullptr);
        EXPECT_TRUE(bubble->isVisible());
        EXPECT_EQ(child<QLabel>(bubble, QStringLiteral("chatBody"))->text(), message.body);
        EXPECT_GT(bubble->parentWidget()->y(), previous) << message.body.toStdString();
        previous = bubble->parentWidget()->y();
    }
    EXPECT_TRUE(waitFor([bar] { return bar->value() == bar->maximum(); }, 2000));

    auto *leaving = new ChatConversationPage(appUser(QStringLiteral("ana")), thread,
                                             QStringLiteral("CONVERSACIÓN"));
    ASSERT_TRUE(waitFor([leaving] { return !leaving->isLoading(); }));
    // Confirms that steps are still outstanding, without which deleting the page now would test
    // nothing.
    EXPECT_GT(leaving->unshownMessages(), 0);
    QPointer<ChatConversationPage> gone(leaving);
    delete leaving;
    // A step still queued for the deleted page would run here and touch freed memory.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(gone.isNull());
}

// An attachment's path decides what the bubble does with it: a picture is drawn only when its file
// lies in the archive, and anything else is shown as waiting for sync.
TEST_F(ChatPagesTest, PicturesAreShownOnlyFromTheArchive)
{
    const QString thread = privateWithBeto();
    const QString inside = archivedPicture();
    const QString outside = QDir(dataDir()).filePath(QStringLiteral("fuera.jpg"));
    // An exact copy of a picture that can be shown, so the place of the file is the only
    // difference.
    QFile::copy(inside, outside);
    const QString shown = sendAs(QStringLiteral("beto"), thread, QString(),
                                 {inside, QStringLiteral("IMAGE"), QStringLiteral("a.jpg"), 1});
    const QString refused = sendAs(QStringLiteral("beto"), thread, QString(),
                                   {outside, QStringLiteral("IMAGE"), QStringLiteral("b.jpg"), 1});
    const QString marker = sendAs(QStringLiteral("beto"), thread, QString(),
                                  {QStringLiteral("velq-file://chat_attachment/x/c.jpg"), QStringLiteral("IMAGE"), QStringLiteral("c.jpg"), 1});
    const QString document = sendAs(QStringLiteral("beto"), thread, QString(),
                                    {QStringLiteral("velq-file://chat_attachment/y/d.pdf"), QStringLiteral("DOCUMENT"), QString(), 1});
    ChatConversationPage *page = open(thread);
    EXPECT_NE(child<QLabel>(page->bubble(shown), QStringLiteral("chatImage")), nullptr);
    // The file outside the archive exists and could be decoded, yet it gets the same waiting text
    // as the one that has not arrived.
    for (const QString &id : {refused, marker}) {
        EXPECT_EQ(labelText(page->bubble(id), QStringLiteral("chatImagePendingText")),
                  QStringLiteral("FOTO PENDIENTE DE SINCRONIZACIÓN"));
        const auto *cloud = page->bubble(id)->findChild<QLabel *>(QStringLiteral("chatImagePendingIcon"));
        ASSERT_NE(cloud, nullptr);
        EXPECT_EQ(cloud->property("iconName").toString(), QStringLiteral("cloud_download"));
    }
    // Sent without a file name, so a general one takes its place.
    EXPECT_EQ(labelText(page->bubble(document), QStringLiteral("chatDocumentName")), QStringLiteral("DOCUMENTO"));
    EXPECT_EQ(labelText(page->bubble(document), QStringLiteral("chatDocumentSize")), QStringLiteral("PENDIENTE DE SINCRONIZACIÓN"));
    EXPECT_EQ(child<QPushButton>(page->bubble(document), QStringLiteral("chatDownloadButton"))->text(), QStringLiteral("DESCARGAR"));

    // The viewer zooms and moves within bounds, and closes.
    ChatPictureViewer viewer(inside, page);
    viewer.resize(400, 300);
    EXPECT_TRUE(viewer.hasPicture());
    saveShot(&viewer, QStringLiteral("chat-picture-viewer"));
    saveShot(page, QStringLiteral("chat-attachments"));
    // Ten times would go past the largest zoom and is held at 5. Then 5 * 0.01 is 0.05, which is
    // raised to the smallest, 1, where the picture is centred again with no offset.
    viewer.zoomBy(10, QPointF(200, 150));
    EXPECT_DOUBLE_EQ(viewer.zoom(), 5.0);
    viewer.zoomBy(0.01, QPointF(0, 0));
    EXPECT_DOUBLE_EQ(viewer.zoom(), 1.0);
    EXPECT_EQ(viewer.offset(), QPointF(0, 0));
}

// An attachment that is not here yet leads to an exchange and then a message; one that is here is
// copied to the place the user chose.
TEST_F(ChatPagesTest, DownloadWaitsForTheChatLaneThenSaves)
{
    const QString thread = privateWithBeto();
    const QString marker = sendAs(QStringLiteral("beto"), thread, QString(),
                                  {QStringLiteral("velq-file://chat_attachment/x/c.jpg"), QStringLiteral("IMAGE"), QStringLiteral("c.jpg"), 1});
    const QString local = sendAs(QStringLiteral("beto"), thread, QString(),
                                 {archivedPicture(), QStringLiteral("IMAGE"), QStringLiteral("foto.jpg"), 1});
    ChatConversationPage *page = open(thread);

    // Taken just before the request, so that exchanges asked for while the page was opening are
    // not counted.
    const int before = m_script->chatSoonCalls;
    page->downloadAttachment(marker);
    ASSERT_TRUE(waitFor([&] { return snackText() == QStringLiteral("EL ARCHIVO AÚN NO SE HA SINCRONIZADO. CONÉCTATE AL SERVIDOR Y VUELVE A INTENTAR."); }));
    EXPECT_GT(m_script->chatSoonCalls, before);

    const QString target = QDir(dataDir()).filePath(QStringLiteral("guardada.jpg"));
    // Set before the call, since the file selector answers with it at once.
    m_files->nextSave = target;
    page->downloadAttachment(local);
    ASSERT_TRUE(waitFor([&] { return snackText() == QStringLiteral("ARCHIVO GUARDADO EN LA UBICACIÓN SELECCIONADA."); }));
    EXPECT_TRUE(QFileInfo(target).isFile());
    loaded(page);
    // The button is back to its resting text once the save is over.
    EXPECT_EQ(child<QPushButton>(page->bubble(local), QStringLiteral("chatDownloadButton"))->text(), QStringLiteral("DESCARGAR"));

    // The row is read on the store's worker: a message deleted for all since
    // the page read it answers the store's refusal, and nothing is saved.
    sql().execute(QStringLiteral("UPDATE chat_messages SET deleted_for_all_at = 'x' WHERE id = ?"),
                  {local});
    // Removes the file saved before, so that its absence at the end proves nothing was written
    // this time.
    QFile::remove(target);
    m_files->nextSave = target;
    page->downloadAttachment(local);
    ASSERT_TRUE(waitFor([&] { return snackText() == QStringLiteral("EL ARCHIVO YA NO ESTÁ DISPONIBLE EN ESTE CHAT."); }));
    EXPECT_FALSE(QFileInfo(target).exists());
}

// --- Quick button and edit dialog ---

TEST_F(ChatPagesTest, QuickButtonShowsTheUnreadCount)
{
    const QString thread = privateWithBeto();
    int pressed = 0;
    auto *button = new ChatQuickButton(QStringLiteral("ana"), [&pressed] { ++pressed; });
    // The button has no parent, so it is owned here and destroyed when the test ends, before the
    // fixture takes the store down.
    std::unique_ptr<ChatQuickButton> owner(button);
    button->show();
    // The first count is read on a worker, so the badge says nothing reliable until that read is
    // over.
    ASSERT_TRUE(waitFor([button] { return !button->unreadWatch()->isReading(); }));
    EXPECT_FALSE(button->badge()->isVisibleTo(button));
    EXPECT_EQ(button->toolTip(), QStringLiteral("CHAT"));
    EXPECT_EQ(button->heroTag(), QStringLiteral("velq-chat-quick-ana"));

    struct Case
    {
        int total;
        const char *badge, *tooltip;
    } cases[] = {
        {1, "1", "CHAT · 1 MENSAJE NUEVO"},
        {150, "99+", "CHAT · 150 MENSAJES NUEVOS"},
    };
    // Carried over between the cases: the first sends one message, the second sends 149 more to
    // reach 150.
    int sent = 0;
    for (const Case &c : cases) {
        for (; sent < c.total; ++sent)
            sendAs(QStringLiteral("beto"), thread, QStringLiteral("x"));
        // Read off the window's thread: the badge follows when the read ends.
        button->refresh();
        ASSERT_TRUE(waitFor([button] { return !button->unreadWatch()->isReading(); }));
        EXPECT_TRUE(button->badge()->isVisibleTo(button));
        EXPECT_EQ(button->badge()->text(), QString::fromUtf8(c.badge));
        // The badge is capped at "99+" while the tooltip gives the full number.
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(c.tooltip));
    }
    saveShot(button, QStringLiteral("chat-quick-button"));
    // An unchanged count redraws nothing; another user is read at once.
    const int changes = button->displayChanges();
    button->refresh();
    EXPECT_EQ(button->displayChanges(), changes);
    button->setUserId(QStringLiteral("beto"));
    ASSERT_TRUE(waitFor([button] { return !button->unreadWatch()->isReading(); }));
    // beto wrote all the messages himself, so none of them is unread for him.
    EXPECT_EQ(button->count(), 0);
    EXPECT_FALSE(button->badge()->isVisibleTo(button));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}

// The dialog does not judge the text: spaces are returned as typed, and trimming or refusing them
// is left to the store, as the menu test shows.
TEST_F(ChatPagesTest, EditDialogReturnsTheTextAsTypedOrNothing)
{
    ChatMessageEditDialog dialog(QStringLiteral("texto actual"));
    dialog.show();
    auto *field = dialog.findChild<QPlainTextEdit *>(QStringLiteral("chatEditField"));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("texto actual"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("ESCRIBE EL MENSAJE"));
    saveShot(&dialog, QStringLiteral("chat-edit-dialog"));
    field->setPlainText(QStringLiteral("  nuevo  "));
    dialog.findChild<QPushButton *>(QStringLiteral("chatEditSave"))->click();
    EXPECT_EQ(dialog.result(), std::optional<QString>(QStringLiteral("  nuevo  ")));

    ChatMessageEditDialog cancelled(QStringLiteral("x"));
    cancelled.show();
    cancelled.findChild<QPushButton *>(QStringLiteral("chatEditCancel"))->click();
    // A cancelled dialog gives no value, which callers can tell apart from a text that was saved
    // empty.
    EXPECT_FALSE(cancelled.result().has_value());
}

} // namespace

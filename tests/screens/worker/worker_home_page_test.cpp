/*
 * Drives the worker's home page, and the history page, announcement dialog and order page reached
 * from it, over rows inserted with plain SQL. Tests insert their rows before building the page,
 * and usually push it on a NavigationStack, so that a page it opens can be picked up from the top
 * of that stack. What is on screen is read back through object names and dynamic properties such
 * as announcementCard, read and iconName, which makes those names part of what the tests rely on.
 */
#include "screens/screen_fixture.h"

#include "data/announcements/announcement_store.h"
#include "data/workorders/work_order_store.h"
#include "screens/navigation_stack.h"
#include "screens/worker/font_icons.h"
#include "screens/worker/worker_home_page.h"
#include "screens/worker/worker_work_order_page.h"
#include "widgets/clamped_text.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Gives each test an organisation, a role and one worker, whose id is in m_userId. That role does
// not allow publishing, so the test that needs the publish button makes another user.
class WorkerHomeTest : public ScreenTest
{
protected:
    // The order matters: the base fixture comes first, and the worker needs the id of a role that
    // already exists.
    void SetUp() override
    {
        ScreenTest::SetUp();
        makeOrganisation();
        m_roleId = makeRole(QStringLiteral("Liniero"), QString());
        m_userId = makeWorker(QStringLiteral("500"), m_roleId, false, QStringLiteral("Juan Ruiz"));
    }

    // An announcement to the whole branch, published `daysAgo` days ago and
    // lasting seven days.
    QString addAnnouncement(int n, int daysAgo, const QString &attachment = QString())
    {
        const QString id = QStringLiteral("ann-%1").arg(n);
        // Adding n seconds gives announcements of the same day a fixed order, the highest n being
        // the newest. With daysAgo 1 an announcement has about six days left; with 30 it ran out
        // some 23 days ago.
        const QDateTime published = QDateTime::currentDateTimeUtc().addDays(-daysAgo).addSecs(n);
        const QString at = published.toString(Qt::ISODateWithMs);
        const QString expires = published.addDays(7).toString(Qt::ISODateWithMs);
        // An empty attachment is stored as NULL, not as an empty string. The branch audience lets
        // the fixture's workers see the announcement without being named in it.
        sql().execute(QStringLiteral("INSERT INTO announcements (id, company_id, branch_id, title, body, "
                                     "audience_type, attachment_path, published_at, expires_at, "
                                     "created_by, created_by_name) VALUES (?, ?, ?, ?, 'CUERPO', "
                                     "'BRANCH', ?, ?, ?, 'x', 'LAURA')"),
                      {id, m_companyId, m_branchId, QStringLiteral("AVISO %1").arg(n),
                       attachment.isEmpty() ? QVariant() : QVariant(attachment), at, expires});
        return id;
    }

    // Collects the frames that carry the property, whatever its value, in child order, which the
    // tests take as card order. isVisibleTo asks whether a frame would show if its window did, so
    // this also works on a window that is not shown, while frames hidden inside it are left out.
    static QList<QFrame *> cardsWith(const QWidget *root, const char *property)
    {
        QList<QFrame *> list;
        for (QFrame *frame : root->findChildren<QFrame *>())
            if (frame->property(property).isValid() && frame->isVisibleTo(root->window()))
                list << frame;
        return list;
    }

    QString m_roleId;
    QString m_userId;
};

TEST_F(WorkerHomeTest, EmptyHomeShowsBothEmptyCards)
{
    // The second argument is a callback run on changes; here it is empty, and the page must be
    // usable without it.
    WorkerHomePage page(userById(m_userId), {});
    QStringList shown;
    for (QLabel *label : page.findChildren<QLabel *>())
        shown << label->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("HOLA, JUAN RUIZ")));
    EXPECT_TRUE(shown.contains(QStringLiteral("0 ASIGNADAS")));
    EXPECT_TRUE(shown.contains(QStringLiteral("NO TIENES OT ACTIVAS ASIGNADAS.")));
    EXPECT_TRUE(shown.contains(QStringLiteral("NO HAY COMUNICADOS ACTIVOS.")));
    // Without the right to publish, the button is not created at all, rather than hidden or
    // disabled.
    EXPECT_EQ(page.findChild<QToolButton *>(QStringLiteral("publishButton")), nullptr);
}

TEST_F(WorkerHomeTest, SixNewestShownHistoryHoldsAllAndReadingClearsNew)
{
    // Seven announcements are active, one more than the page shows, so the oldest of them, ann-1,
    // drops off and ann-7 leads.
    for (int n = 1; n <= 7; ++n)
        addAnnouncement(n, 1);
    addAnnouncement(8, 30); // expired
    int changes = 0;
    NavigationStack stack;
    // The page marks readings as the signed-in user, whose home it is.
    store().setCurrentUser(userById(m_userId));
    // The callback counts how often the page reports a change, which is checked after the dialog
    // closes.
    auto *page = new WorkerHomePage(userById(m_userId), [&changes] { ++changes; });
    stack.push(page);
    stack.resize(900, 800);
    stack.show();
    QList<QFrame *> cards = cardsWith(page, "announcementCard");
    ASSERT_EQ(cards.size(), 6);
    EXPECT_EQ(cards.first()->property("announcementCard").toString(), QStringLiteral("ann-7"));
    EXPECT_FALSE(cards.first()->property("read").toBool());

    // Opening marks read at once, even when the dialog is dismissed.
    QTest::mouseClick(cards.first(), Qt::LeftButton);
    ASSERT_NE(page->announcementDialog(), nullptr);
    // The dialog is still open here, so the stored reading can come only from opening it, not from
    // a button or from closing it.
    EXPECT_EQ(sql()
                  .queryOne(QStringLiteral("SELECT COUNT(*) AS n FROM announcement_reads WHERE "
                                           "announcement_id = 'ann-7' AND user_id = ?"),
                            {m_userId})
                  .integer(QStringLiteral("n")),
              1);
    page->announcementDialog()->reject();
    flush();
    EXPECT_EQ(changes, 1);
    // The cards are looked up again because the earlier pointers may belong to frames that were
    // replaced after the reading.
    cards = cardsWith(page, "announcementCard");
    ASSERT_EQ(cards.size(), 6);
    EXPECT_TRUE(cards.first()->property("read").toBool());
    EXPECT_EQ(cards.first()->findChild<QLabel *>(QStringLiteral("newBadge")), nullptr);

    page->openHistory();
    auto *history = qobject_cast<AnnouncementHistoryPage *>(stack.top());
    ASSERT_NE(history, nullptr);
    // The history has neither the limit of six nor the expiry filter: seven active announcements
    // and the expired one.
    EXPECT_EQ(cardsWith(history, "announcementCard").size(), 8);
    QStringList subtitles;
    for (ClampedText *text : history->findChildren<ClampedText *>(QStringLiteral("historySubtitle")))
        subtitles << text->text();
    // Newest come first, so the expired ann-8, published 30 days ago, is last and is the one
    // labelled HISTORIAL.
    EXPECT_TRUE(subtitles.last().endsWith(QStringLiteral("HISTORIAL · LAURA")));
    EXPECT_TRUE(subtitles.first().endsWith(QStringLiteral("ACTIVO · LAURA")));
}

// However long the message, the state and author of an announcement keep a
// line of their own in the history, whose bar is the one of every pushed page.
TEST_F(WorkerHomeTest, HistoryKeepsTheStateAndAuthorOnTheirOwnLine)
{
    addAnnouncement(1, 1);
    QString body;
    // Forty repeats of 27 characters make over a thousand, more than the history shows of a
    // message in a window 520 pixels wide.
    for (int i = 0; i < 40; ++i)
        body += QStringLiteral("TEXTO LARGO DEL COMUNICADO ");
    sql().execute(QStringLiteral("UPDATE announcements SET body = ? WHERE id = 'ann-1'"), {body.trimmed()});
    store().setCurrentUser(userById(m_userId));
    NavigationStack stack;
    auto *page = new WorkerHomePage(userById(m_userId), {});
    stack.push(page);
    stack.resize(520, 900);
    stack.show();
    page->openHistory();
    auto *history = qobject_cast<AnnouncementHistoryPage *>(stack.top());
    ASSERT_NE(history, nullptr);
    flush();
    EXPECT_NE(history->findChild<QFrame *>(QStringLiteral("appBar")), nullptr);
    auto *title = history->findChild<QLabel *>(QStringLiteral("pageTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("HISTORIAL DE COMUNICADOS"));
    auto *message = history->findChild<ClampedText *>(QStringLiteral("historyBody"));
    auto *subtitle = history->findChild<ClampedText *>(QStringLiteral("historySubtitle"));
    ASSERT_NE(message, nullptr);
    ASSERT_NE(subtitle, nullptr);
    EXPECT_TRUE(message->isCut());
    // The lines are joined with spaces before searching, so the whole visible text is checked at
    // its real width. If state and author shared the message's text, a cut could swallow them.
    EXPECT_FALSE(message->lines(message->width()).join(QLatin1Char(' ')).contains(QStringLiteral("ACTIVO")));
    EXPECT_EQ(subtitle->lines(subtitle->width()), QStringList{QStringLiteral("ACTIVO · LAURA")});
    // geometry() is relative to the parent widget, so this comparison holds as long as both texts
    // sit in the same parent.
    EXPECT_GT(subtitle->geometry().top(), message->geometry().bottom());
}

// Orders, announcements, publishing, history and the announcement's
// attachment line draw glyphs of the icon font, each with its meaning.
TEST_F(WorkerHomeTest, IconsAreGlyphsOfTheIconFont)
{
    // A coordinator role is needed here because it is what makes the publish button appear.
    const QString coordinator = makeRole(QStringLiteral("Coordinador de obra"), QString());
    const QString userId = makeWorker(QStringLiteral("501"), coordinator, false, QStringLiteral("Eva Sol"));
    const QString stamp = QStringLiteral("2026-01-01T00:00:00.000000Z");
    sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, title, "
                                 "status, leader_user_id, created_at, created_by, updated_at, "
                                 "updated_by) VALUES ('wo-1', ?, 'C-1', 'CORRECTIVO', 'PODA', "
                                 "'IN_PROGRESS', ?, ?, 'x', ?, 'x')"),
                  {m_branchId, userId, stamp, stamp});
    // The user is the order's leader and also an active member of it, and the page then shows one
    // order card.
    sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, is_leader, "
                                 "is_active, assigned_at, assigned_by) VALUES ('m1', 'wo-1', ?, 1, 1, ?, 'x')"),
                  {userId, stamp});
    addAnnouncement(1, 1);
    addAnnouncement(2, 1, QStringLiteral("/no/such/folder/aviso.pdf"));
    addAnnouncement(3, 30); // expired: only in the history
    store().setCurrentUser(userById(userId));
    // Marks ann-1 as read in advance, so the page has one read and one unread announcement and
    // both avatar glyphs can be told apart.
    sql().execute(QStringLiteral("INSERT INTO announcement_reads (announcement_id, user_id, read_at) "
                                 "VALUES ('ann-1', ?, ?)"),
                  {userId, stamp});
    NavigationStack stack;
    auto *page = new WorkerHomePage(userById(userId), {});
    stack.push(page);
    stack.resize(900, 800);
    stack.show();
    ASSERT_EQ(cardsWith(page, "orderCard").size(), 1);
    // Five icons: the order card's, one on each of the two active announcements, and those of the
    // publish and history buttons. The expired announcement adds none.
    EXPECT_EQ(expectFontIconsOnly(page), 5);
    // Lists glyph names in child order, so a result can be compared with the order of the cards.
    // Labels without an iconName are plain text and are skipped.
    const auto glyphs = [](const QWidget *root) {
        QStringList names;
        for (const QLabel *label : root->findChildren<QLabel *>())
            if (!label->property("iconName").toString().isEmpty())
                names << label->property("iconName").toString();
        return names;
    };
    EXPECT_EQ(glyphs(cardsWith(page, "orderCard").first()), QStringList{"description"});
    QStringList avatars;
    for (QFrame *card : cardsWith(page, "announcementCard"))
        avatars << glyphs(card);
    // The newer ann-2 is unread and shows the bell; ann-1, read above, shows the megaphone.
    EXPECT_EQ(avatars, (QStringList{"notifications_active", "campaign"}));
    EXPECT_EQ(page->findChild<QToolButton *>(QStringLiteral("publishButton"))->icon().name(),
              QStringLiteral("campaign"));
    EXPECT_EQ(page->findChild<QAbstractButton *>(QStringLiteral("historyButton"))->icon().name(),
              QStringLiteral("history"));

    // The first card is ann-2, the one with an attachment. Its file does not exist on this device,
    // hence the download glyph.
    QTest::mouseClick(cardsWith(page, "announcementCard").first(), Qt::LeftButton);
    ASSERT_NE(page->announcementDialog(), nullptr);
    EXPECT_EQ(expectFontIconsOnly(page->announcementDialog()), 1);
    EXPECT_EQ(glyphs(page->announcementDialog()), QStringList{"cloud_download"});
    page->announcementDialog()->reject();
    flush();

    page->openHistory();
    auto *history = qobject_cast<AnnouncementHistoryPage *>(stack.top());
    ASSERT_NE(history, nullptr);
    // Three cards with one glyph each leave one icon that belongs to the page around them.
    EXPECT_EQ(expectFontIconsOnly(history), 4);
    QStringList kinds;
    for (QFrame *card : cardsWith(history, "announcementCard"))
        kinds << glyphs(card);
    // Here the glyph tells active from expired: both active announcements show campaign, and the
    // expired one, last in the list, shows history.
    EXPECT_EQ(kinds, (QStringList{"campaign", "campaign", "history"}));
}

TEST_F(WorkerHomeTest, AttachmentLineFollowsTheFile)
{
    // filePath() only composes a name, so the first check runs while the file does not exist.
    // Creating it is the one thing that changes before the second check, and an empty path gives
    // no line at all.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("aviso.pdf"));
    EXPECT_EQ(AnnouncementDialog::attachmentText(path),
              QStringLiteral("ARCHIVO ADJUNTO PENDIENTE DE SINCRONIZACIÓN"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF");
    file.close();
    EXPECT_EQ(AnnouncementDialog::attachmentText(path),
              QStringLiteral("ARCHIVO ADJUNTO DISPONIBLE EN ESTE DISPOSITIVO"));
    EXPECT_TRUE(AnnouncementDialog::attachmentText(QString()).isEmpty());
}

TEST_F(WorkerHomeTest, RoleChipsAndPublishing)
{
    // The leader flag changes the text for EXTRAORDINARY and for the main crew, but SUPPORT reads
    // APOYO with or without it. A type with no text of its own, such as RECORREDOR, is shown as
    // PRINCIPAL.
    const struct
    {
        const char *type;
        int leader;
        const char *text;
    } cases[] = {{"EXTRAORDINARY", 1, "LÍDER EXTRA"}, {"EXTRAORDINARY", 0, "EXTRAORDINARIO"},
                 {"SUPPORT", 1, "APOYO"},             {"SUPPORT", 0, "APOYO"},
                 {"PRIMARY", 1, "JEFE/LÍDER"},        {"RECORREDOR", 0, "PRINCIPAL"}};
    for (const auto &c : cases) {
        WorkOrderPlace place;
        place.crewType = QString::fromLatin1(c.type);
        place.isLeader = c.leader;
        EXPECT_EQ(WorkerHomePage::roleChipText(place), QString::fromUtf8(c.text)) << c.type;
    }
    // With no place in a programme, the chip is the same as for an ordinary member of the main
    // crew.
    EXPECT_EQ(WorkerHomePage::roleChipText(std::nullopt), QStringLiteral("PRINCIPAL"));

    AppUser user;
    // The title matches inside a longer word, since SUBCOORDINADORA contains COORDINADOR. With no
    // role name the manual title decides, and lower case is accepted; a user with neither may not
    // publish.
    user.jobRoleName = QStringLiteral("SUBCOORDINADORA HSE");
    EXPECT_TRUE(WorkerHomePage::canPublish(user));
    user.jobRoleName.clear();
    user.manualJobTitle = QStringLiteral("coordinador");
    EXPECT_TRUE(WorkerHomePage::canPublish(user));
    EXPECT_FALSE(WorkerHomePage::canPublish(AppUser{}));
}

TEST_F(WorkerHomeTest, OrderCardsShowStateAndRoleAndOpenTheOrder)
{
    const QString stamp = QStringLiteral("2026-01-01T00:00:00.000000Z");
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // Inserts an order whose creation time is chosen by the caller, because the page sorts by it.
    // The location is not set, which is why the expected states begin with SIN UBICACIÓN.
    auto order = [&](const QString &id, const QString &status, const QString &created) {
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, official_number, "
                                     "type, title, status, created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, 'CORRECTIVO', 'TRABAJO', ?, ?, 'x', ?, 'x')"),
                      {id, m_branchId, QStringLiteral("OTP-") + id, id.toUpper(), status, created, stamp});
    };
    order(QStringLiteral("a1"), QStringLiteral("IN_PROGRESS"), QStringLiteral("2026-01-01T00:00:00.000000Z"));
    order(QStringLiteral("b2"), QStringLiteral("PENDING_ASSIGNMENT"), QStringLiteral("2026-01-02T00:00:00.000000Z"));
    order(QStringLiteral("c3"), QStringLiteral("PENDING_ASSIGNMENT"), QStringLiteral("2026-01-03T00:00:00.000000Z"));
    // Only a1 and c3 get a membership. b2 has none and must reach the list through its programme
    // entry alone.
    sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, is_leader, "
                                 "is_active, assigned_at, assigned_by) VALUES ('m1', 'a1', ?, 1, 1, ?, 'x'), "
                                 "('m3', 'c3', ?, 0, 1, ?, 'x')"),
                  {m_userId, stamp, m_userId, stamp});
    sql().execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, created_by, "
                                 "created_by_name, created_at) VALUES ('p1', ?, ?, 'PUBLISHED', 'x', 'X', ?)"),
                  {m_branchId, today, stamp});
    sql().execute(QStringLiteral("INSERT INTO extraordinary_program_groups (id, program_id, work_order_id, name, "
                                 "reason, status, created_at, created_by, updated_at) VALUES ('g1', 'p1', 'b2', "
                                 "'GRUPO NOCHE', 'URGENCIA', 'ACTIVE', ?, 'x', ?)"),
                  {stamp, stamp});
    // Today's published programme places the user on b2, in the group inserted just before, which
    // the entry names by id.
    sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, work_order_id, user_id, "
                                 "crew_type, crew_name, extraordinary_group_id, created_at) VALUES "
                                 "('e1', 'p1', 'b2', ?, 'EXTRAORDINARY', 'GRUPO NOCHE', 'g1', ?)"),
                  {m_userId, stamp});
    // A pending order in a published programme of another day: listed, not assigned today.
    sql().execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, created_by, "
                                 "created_by_name, created_at) VALUES ('p0', ?, '2020-01-01', 'PUBLISHED', 'x', "
                                 "'X', ?)"),
                  {m_branchId, stamp});
    sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, work_order_id, user_id, "
                                 "crew_type, crew_name, created_at) VALUES ('e0', 'p0', 'c3', ?, 'PRIMARY', "
                                 "'CUADRILLA PRINCIPAL', ?)"),
                  {m_userId, stamp});

    const AppUser user = userById(m_userId);
    store().setCurrentUser(user);
    NavigationStack stack;
    auto *page = new WorkerHomePage(user, {});
    stack.push(page);
    const QList<QFrame *> cards = cardsWith(page, "orderCard");
    ASSERT_EQ(cards.size(), 3);
    QStringList ids, states, roles;
    for (QFrame *card : cards) {
        ids << card->property("orderCard").toString();
        states << card->findChild<QLabel *>(QStringLiteral("orderState"))->text();
        roles << card->findChild<QLabel *>(QStringLiteral("orderRole"))->text();
    }
    // The newest order comes first, by creation time: c3 on the third, b2 on the second, a1 on the
    // first of January.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("c3"), QStringLiteral("b2"), QStringLiteral("a1")}));
    // b2 and c3 have the same stored status. b2 reads ASIGNADA because the user is in today's
    // published programme for it; the entry for c3 is from 2020 and leaves it pending.
    EXPECT_EQ(states, (QStringList{QStringLiteral("SIN UBICACIÓN · PENDIENTE DE PROGRAMACIÓN"),
                                   QStringLiteral("SIN UBICACIÓN · ASIGNADA"),
                                   QStringLiteral("SIN UBICACIÓN · EN EJECUCIÓN")}));
    // c3 and a1 differ by the leader flag of their memberships, while b2 takes its role from the
    // crew type of today's entry.
    EXPECT_EQ(roles, (QStringList{QStringLiteral("PRINCIPAL"), QStringLiteral("EXTRAORDINARIO"),
                                  QStringLiteral("JEFE/LÍDER")}));

    // The last card is a1, so the opened page must carry that id and not merely some order.
    QTest::mouseClick(cards.last(), Qt::LeftButton);
    auto *opened = qobject_cast<WorkerWorkOrderPage *>(stack.top());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->view().order.id, QStringLiteral("a1"));
}

} // namespace

/*
 * Checks which audit entries the page reads, in what order, and how it words them. Most tests put
 * rows straight into audit_logs, then build the page or give it new arguments and compare its
 * entries or list with what went in. A change of arguments makes the page read again. The time and
 * subtitle helpers are static, so they are tested without a page.
 */
#include "org_page_fixture.h"

#include "screens/organization/audit_page.h"

#include <QListWidget>

#include <cstdlib>
#include <ctime>

namespace {

class AuditPageTest : public OrgPageTest
{
protected:
    // Writes the row by SQL so that the test picks the time and actor itself. The action is fixed
    // to UPDATE; a test that needs another one changes the row afterwards.
    void addEntry(const QString &id, const QString &actorId, const QString &at,
                  const QString &description = QStringLiteral("Entrada"))
    {
        sql().execute(QStringLiteral("INSERT INTO audit_logs (id, actor_user_id, actor_name, action, entity_type, "
                                     "entity_id, description, created_at) VALUES (?, ?, 'ACTOR', 'UPDATE', 'X', "
                                     "'x', ?, ?)"),
                      {id, actorId, description, at});
    }
};

TEST_F(AuditPageTest, TheNewest250AndTheBranchFilter)
{
    makeOrganisation();
    const QString admin = makeSectionAdmin(QStringLiteral("4001"));
    // Clears whatever the setup logged, so the page starts empty and the counts cover only the
    // rows inserted here.
    sql().exec(QStringLiteral("DELETE FROM audit_logs"));
    auto *page = host(new AuditPage(0, m_branchId));
    EXPECT_TRUE(page->entries().isEmpty());
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("auditEmpty")), nullptr);
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("auditEmpty"))->isVisible());

    // One entry per second, zero-padded so that the text sorts as time: i = 250 gives 00:04:10 and
    // is the newest.
    for (int i = 0; i < 251; ++i)
        addEntry(QStringLiteral("e%1").arg(i), admin,
                 QStringLiteral("2025-01-01T00:%1:%2.000Z").arg(i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')),
                 QStringLiteral("N%1").arg(i));
    // These two are newer than the whole run, so they would head the list if the branch filter let
    // them through.
    addEntry(QStringLiteral("super"), QStringLiteral("local-super-admin"), QStringLiteral("2026-01-01T00:00:00.000Z"));
    addEntry(QStringLiteral("system"), QStringLiteral("no-user"), QStringLiteral("2026-01-01T00:00:01.000Z"));

    page->setArguments(1, m_branchId);
    ASSERT_EQ(page->entries().size(), 250);
    EXPECT_EQ(page->entries().first().description, QStringLiteral("N250"));
    EXPECT_EQ(page->entries().last().description, QStringLiteral("N1")); // N0, the 251st, never shows
    EXPECT_EQ(page->list()->count(), 250);

    // An empty branch id lifts the filter: 253 rows now qualify, the limit still holds at 250, and
    // the two from 2026 come first.
    page->setArguments(2, QString());
    ASSERT_EQ(page->entries().size(), 250);
    EXPECT_EQ(page->entries().at(0).description, QStringLiteral("Entrada")); // the other actors show
    EXPECT_EQ(page->entries().at(1).description, QStringLiteral("Entrada"));
}

TEST_F(AuditPageTest, TheSameArgumentsReadNothing)
{
    auto *page = host(new AuditPage(3, QStringLiteral("b1")));
    EXPECT_EQ(page->readCount(), 1);
    page->setArguments(3, QStringLiteral("b1"));
    EXPECT_EQ(page->readCount(), 1);
    // Each argument counts on its own: the first call changes only the number, the second only the
    // branch, which makes 1 + 1 + 1 reads.
    page->setArguments(4, QStringLiteral("b1"));
    page->setArguments(4, QStringLiteral("b2"));
    EXPECT_EQ(page->readCount(), 3);
}

// The action at the end of each row reads in Spanish, not as the stored code.
TEST_F(AuditPageTest, ActionsShowTheirSpanishLabel)
{
    makeOrganisation();
    const QString admin = makeSectionAdmin(QStringLiteral("4002"));
    sql().exec(QStringLiteral("DELETE FROM audit_logs"));
    addEntry(QStringLiteral("a1"), admin, QStringLiteral("2026-01-01T00:00:00.000Z"));
    sql().execute(QStringLiteral("UPDATE audit_logs SET action = 'SEED' WHERE id = 'a1'"));
    addEntry(QStringLiteral("a2"), admin, QStringLiteral("2026-01-01T00:00:01.000Z"));
    auto *page = host(new AuditPage(0, m_branchId));
    ASSERT_EQ(page->list()->count(), 2);
    QStringList shown;
    for (int row = 0; row < page->list()->count(); ++row)
        shown << page->list()->item(row)->data(Qt::UserRole + 2).toString(); // the action
    // Newest first, so a2 with its UPDATE comes before a1 with SEED.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("EDICIÓN"), QStringLiteral("DATOS INICIALES")}));
}

TEST_F(AuditPageTest, TimesShowInLocalTime)
{
    const QByteArray previous = qgetenv("TZ");
    // EST5 is five hours behind UTC with no daylight saving, so 03:00 on 1 January becomes 22:00
    // on 31 December. Text that is no date comes back unchanged.
    qputenv("TZ", "EST5");
    tzset();
    struct Case
    {
        QString stored;
        QString shown;
    };
    for (const Case &c : {Case{QStringLiteral("2025-01-01T03:00:00.000Z"), QStringLiteral("31/12/2024 22:00")},
                          Case{QStringLiteral("2025-01-01T03:00:00.123456Z"), QStringLiteral("31/12/2024 22:00")},
                          Case{QStringLiteral("ayer"), QStringLiteral("ayer")}})
        EXPECT_EQ(AuditPage::localTime(c.stored), c.shown) << c.stored.toStdString();
    // TZ belongs to the whole process, so it is put back for later tests; a null value means it
    // was unset, which differs from empty.
    if (previous.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previous);
    tzset();
}

} // namespace

// However long the actor's name, the time of an entry stays whole at the end
// of its line: the name gives way with an ellipsis.
TEST(AuditSubtitleTest, TheTimeStaysWholeAfterALongActorName)
{
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const QString actor = QStringLiteral("MARÍA FERNANDA DE LOS ÁNGELES RODRÍGUEZ VILLAMIZAR DE LA TORRE");
    const QString time = QStringLiteral("16/12/2026 09:45");
    for (const int width : {160, 240, 330}) {
        const QString line = AuditPage::subtitleLine(actor, time, metrics, width);
        EXPECT_TRUE(line.endsWith(QStringLiteral(" · ") + time)) << width << " " << line.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(line), width) << width;
        EXPECT_TRUE(line.contains(QChar(0x2026))) << width;
    }
    EXPECT_EQ(AuditPage::subtitleLine(QStringLiteral("ANA"), time, metrics, 400),
              QStringLiteral("ANA · ") + time);
}

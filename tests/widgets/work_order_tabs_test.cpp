/*
 * Tests the work order tabs and the crew table through what a user would see: the shown tab, its
 * content, icon colours and row order. textTab and member build small inputs, and settle runs the
 * event loop after a change so that replaced widgets are gone before the next lookup. Widgets are
 * found by object names made from the tab id, such as tabButton_evidence, so those names are part
 * of what the tests rely on.
 */
#include "widgets/theme.h"
#include "widgets/people_table.h"
#include "widgets/work_order_crew_table.h"
#include "widgets/work_order_tabs.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The last field is a factory that makes a new, empty line edit on each call. Content that was
// rebuilt can thus be told from content that was kept, by whether typed text is still there.
WorkOrderTab textTab(const QString &id)
{
    return WorkOrderTab{id, id.toUpper(), QString(), [id] {
                            auto *edit = new QLineEdit;
                            edit->setObjectName(QStringLiteral("content_") + id);
                            return edit;
                        }};
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        // processEvents() leaves deleteLater() requests pending when called outside a running
        // event loop, so they are sent explicitly. Several rounds are made because handling one
        // event can post another.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(WorkOrderTabsTest, OneTabIsShownFilled)
{
    WorkOrderTabs tabs({textTab(QStringLiteral("evidence"))});
    EXPECT_EQ(tabs.shownId(), QStringLiteral("evidence"));
    auto *button = tabs.findChild<QPushButton *>(QStringLiteral("tabButton_evidence"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("variant").toString(), QStringLiteral("filled"));
    ASSERT_NE(tabs.content(), nullptr);
    EXPECT_EQ(tabs.content()->objectName(), QStringLiteral("content_evidence"));

    // With no tabs the widget hides itself and has no content, so callers must expect a null
    // content().
    WorkOrderTabs none;
    EXPECT_TRUE(none.isHidden());
    EXPECT_EQ(none.content(), nullptr);
}

TEST(WorkOrderTabsTest, SelectionFollowsTheIdAcrossRebuilds)
{
    WorkOrderTabs tabs({textTab(QStringLiteral("deliverables")), textTab(QStringLiteral("evidence"))});
    tabs.show();
    QTest::mouseClick(tabs.findChild<QPushButton *>(QStringLiteral("tabButton_evidence")), Qt::LeftButton);
    settle();
    EXPECT_EQ(tabs.shownId(), QStringLiteral("evidence"));
    // The owner rebuilds with the same list: the content and what was typed stay.
    auto *edit = qobject_cast<QLineEdit *>(tabs.content());
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("ESCRITO"));
    tabs.setTabs({textTab(QStringLiteral("deliverables")), textTab(QStringLiteral("evidence"))});
    EXPECT_EQ(qobject_cast<QLineEdit *>(tabs.content())->text(), QStringLiteral("ESCRITO"));

    // The chosen tab is missing from this list, so the remaining one is shown instead.
    tabs.setTabs({textTab(QStringLiteral("deliverables"))});
    settle();
    EXPECT_EQ(tabs.shownId(), QStringLiteral("deliverables"));
    // The choice of "evidence" outlives its absence: when the id comes back it is shown again
    // without a click.
    tabs.setTabs({textTab(QStringLiteral("deliverables")), textTab(QStringLiteral("evidence"))});
    settle();
    EXPECT_EQ(tabs.shownId(), QStringLiteral("evidence"));
    // Content of the same kind starts afresh: nothing is shared between tabs.
    EXPECT_TRUE(qobject_cast<QLineEdit *>(tabs.content())->text().isEmpty());
}

WorkOrderMember member(const QString &name, const QString &role, bool leader)
{
    WorkOrderMember m;
    // The name doubles as the user id, so members stay distinct as long as their names differ.
    m.userId = name;
    m.fullName = name;
    m.jobRoleName = role;
    m.isLeader = leader;
    return m;
}

// The selected tab's icon is drawn in the colour on its fill, the others in
// the primary colour on their pale ground.
TEST(WorkOrderTabsTest, EachTabIconStandsOutOnItsButton)
{
    const auto tab = [](const QString &id, const QString &icon) {
        WorkOrderTab t = textTab(id);
        t.icon = icon;
        return t;
    };
    WorkOrderTabs tabs({tab(QStringLiteral("vehicle"), QStringLiteral("local_shipping")),
                        tab(QStringLiteral("evidence"), QStringLiteral("photo"))});
    // Counts the icon's pixels that match each theme colour exactly and returns them as onPrimary
    // first, primary second.
    const auto inkOf = [&tabs](const QString &id) {
        const QImage image = tabs.findChild<QPushButton *>(QStringLiteral("tabButton_") + id)
                                 ->icon()
                                 .pixmap(24)
                                 .toImage();
        int onPrimary = 0, primary = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Faint pixels at the edges of the shape are skipped, since rgb() drops the alpha
                // and they would otherwise count as solid ink.
                if (pixel.alpha() < 200)
                    continue;
                onPrimary += pixel.rgb() == theme::onPrimary.rgb();
                primary += pixel.rgb() == theme::primary.rgb();
            }
        return std::pair{onPrimary, primary};
    };
    // More than 20 pixels means that a shape was really drawn, and zero of the other colour means
    // that the icon has a single ink.
    EXPECT_GT(inkOf(QStringLiteral("vehicle")).first, 20);
    EXPECT_EQ(inkOf(QStringLiteral("vehicle")).second, 0);
    EXPECT_EQ(inkOf(QStringLiteral("evidence")).first, 0);
    EXPECT_GT(inkOf(QStringLiteral("evidence")).second, 20);

    // Selecting the other tab must redraw both icons, as the two colours change places.
    tabs.select(QStringLiteral("evidence"));
    settle();
    EXPECT_GT(inkOf(QStringLiteral("evidence")).first, 20);
    EXPECT_GT(inkOf(QStringLiteral("vehicle")).second, 20);
}

TEST(WorkOrderCrewTableTest, LeadersFirstThenNamesWithAccentsFoldedAndEnyeAfterN)
{
    // The input order is mixed so that each rule shows. ZEA, a leader, comes before ÁLVAREZ.
    // ÁLVAREZ sorts as ALVAREZ, ahead of AMAYA, although "Á" has a higher character code than "Z".
    // ÑUSTES falls between NUÑEZ and OSORIO, where plain code order would put it after OSORIO.
    WorkOrderCrewTable table({member(QStringLiteral("ÑUSTES PAULA"), QStringLiteral("AUXILIAR"), false),
                              member(QStringLiteral("NUÑEZ ANA"), QString(), false),
                              member(QStringLiteral("ÁLVAREZ JOSÉ"), QStringLiteral("TÉCNICO"), false),
                              member(QStringLiteral("ZEA LUIS"), QStringLiteral("SUPERVISOR"), true),
                              member(QStringLiteral("ARIAS EVA"), QStringLiteral("SUPERVISOR"), true),
                              member(QStringLiteral("AMAYA PEDRO"), QStringLiteral("TÉCNICO"), false),
                              member(QStringLiteral("OSORIO RUTH"), QStringLiteral("TÉCNICO"), false)});
    QStringList names;
    for (const WorkOrderMember &row : table.rows())
        names << row.fullName;
    EXPECT_EQ(names, (QStringList{QStringLiteral("ARIAS EVA"), QStringLiteral("ZEA LUIS"),
                                  QStringLiteral("ÁLVAREZ JOSÉ"), QStringLiteral("AMAYA PEDRO"),
                                  QStringLiteral("NUÑEZ ANA"), QStringLiteral("ÑUSTES PAULA"),
                                  QStringLiteral("OSORIO RUTH")}));
    // The kit's people table draws the rows; the leaders' rows are marked.
    auto *people = table.findChild<PeopleTable *>();
    ASSERT_NE(people, nullptr);
    QStringList roles;
    int marked = 0;
    for (const PeopleTableRow &row : people->rows()) {
        roles << row.role;
        marked += row.marked ? 1 : 0;
    }
    EXPECT_EQ(marked, 2);
    EXPECT_TRUE(roles.contains(QStringLiteral("SUPERVISOR · JEFE/LÍDER")));
    // Both leaders have the same job role, so the text with the leader suffix must appear twice,
    // matching the two marked rows.
    EXPECT_EQ(roles.count(QStringLiteral("SUPERVISOR · JEFE/LÍDER")), 2);
    // NUÑEZ ANA was given an empty role, which is shown as this text rather than as a blank cell.
    EXPECT_TRUE(roles.contains(QStringLiteral("SIN CARGO")));

    // An empty crew is valid input and yields a label with a message.
    WorkOrderCrewTable empty({});
    ASSERT_NE(empty.findChild<QLabel *>(QStringLiteral("noCrew")), nullptr);
    EXPECT_EQ(empty.findChild<QLabel *>(QStringLiteral("noCrew"))->text(), QStringLiteral("NO HAY PERSONAL ASIGNADO."));
}

} // namespace

// What a person sees of the shells at the widths laptops and desktops have:
// every page's title where the others' are, the rail's labels alike, a
// dialog left open that never holds the window wider, and menus and scroll
// bars in the theme's look.

#include "geometry_fixture.h"

#include "widgets/form_dialog.h"
#include "widgets/navigation_destination.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>

namespace {

class ShellLooksTest : public GeometryFixture
{
protected:
    // The shell of `who` shown in a window of the first width.
    QWidget *showShell(const QString &who)
    {
        const AppUser user = shellUser(who);
        m_stack = new NavigationStack;
        m_stack->resize(kTableSizes.first());
        QWidget *shell = shellForUser(user);
        m_stack->push(shell);
        m_stack->show();
        settle();
        return shell;
    }

    void resizeTo(QSize size)
    {
        m_stack->resize(size);
        settle();
    }

    // The page's headline: its largest left-aligned label near its top.
    static QLabel *headlineOf(QWidget *page)
    {
        QLabel *best = nullptr;
        int bestSize = 0;
        for (QLabel *label : page->findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty() || label->mapTo(page, QPoint(0, 0)).y() > 140)
                continue;
            const int size = QFontInfo(label->font()).pixelSize();
            if (size >= 18 && size > bestSize) {
                best = label;
                bestSize = size;
            }
        }
        return best;
    }

    // The leftmost column of the window where the label's text is drawn.
    int inkLeft(QLabel *label)
    {
        const QRect place(label->mapTo(m_stack, QPoint(0, 0)), label->size());
        const QImage drawn = m_stack->grab(place).toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb ground = drawn.pixel(drawn.width() - 1, 0);
        for (int x = 0; x < drawn.width(); ++x) {
            for (int y = 0; y < drawn.height(); ++y) {
                const QRgb p = drawn.pixel(x, y);
                if (qAbs(qRed(p) - qRed(ground)) + qAbs(qGreen(p) - qGreen(ground)) + qAbs(qBlue(p) - qBlue(ground)) > 200)
                    return place.left() + x;
            }
        }
        return -1;
    }
};

// The headline of every destination of the administrators' shells begins at
// one x at each width, read from where its first letter is drawn.
TEST_F(ShellLooksTest, EveryPagesTitleBeginsAtOneXAtEachWidth)
{
    for (const QString &who : {QStringLiteral("SECTION_ADMIN"), QStringLiteral("SUPER_ADMIN")}) {
        QWidget *shell = showShell(who);
        for (const QSize size : kTableSizes) {
            resizeTo(size);
            QMap<int, QStringList> pagesAt;
            const QStringList labels = labelsOf(shell);
            for (int i = 0; i < labels.size(); ++i) {
                select(shell, i);
                settle();
                QLabel *title = headlineOf(qobject_cast<ShellBase *>(shell)->currentPage());
                if (title)
                    pagesAt[inkLeft(title)].append(labels.at(i) + QLatin1Char(' ') + title->text().left(30));
            }
            QStringList told;
            for (auto it = pagesAt.cbegin(); it != pagesAt.cend(); ++it)
                told.append(QStringLiteral("%1: %2").arg(it.key()).arg(it.value().join(QStringLiteral(", "))));
            ASSERT_FALSE(pagesAt.isEmpty()) << who.toStdString();
            // Letters start a pixel or two apart within their own advance.
            EXPECT_LE(pagesAt.lastKey() - pagesAt.firstKey(), 3)
                << who.toStdString() << " at " << size.width() << " px:\n"
                << told.join(QLatin1Char('\n')).toStdString();
            select(shell, 0);
        }
        delete m_stack;
        m_stack = nullptr;
        flush();
    }
}

// The tiles of a navigation draw their labels at one size, at every width.
TEST_F(ShellLooksTest, EveryNavigationLabelIsDrawnAtOneSize)
{
    showShell(QStringLiteral("SECTION_ADMIN"));
    int railsSeen = 0;
    for (const QSize size : kTableSizes) {
        resizeTo(size);
        QMap<QWidget *, QMap<int, QStringList>> sizes;
        for (NavigationTile *tile : m_stack->findChildren<NavigationTile *>()) {
            if (!tile->isVisible())
                continue;
            tile->grab();
            sizes[tile->parentWidget()][tile->drawnLabelFont().pixelSize()].append(tile->text());
        }
        railsSeen += int(sizes.size());
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
            QStringList told;
            for (auto size = it.value().cbegin(); size != it.value().cend(); ++size)
                told.append(QStringLiteral("%1 px: %2").arg(size.key()).arg(size.value().join(QStringLiteral(", "))));
            EXPECT_EQ(it.value().size(), 1) << size.width() << " px\n" << told.join(QLatin1Char('\n')).toStdString();
            EXPECT_GE(it.value().firstKey(), 9);
        }
    }
    EXPECT_GE(railsSeen, 3);
}

// A dialog left open while the window is made narrower in one step, from
// the widest window to each width: the window takes the width asked and the
// dialog's card lies within it.
TEST_F(ShellLooksTest, ADialogLeftOpenNeverHoldsTheWindowWider)
{
    QWidget *shell = showShell(QStringLiteral("SECTION_ADMIN"));
    for (const QSize size : kTableSizes) {
        resizeTo(kTableSizes.last());
        select(shell, labelsOf(shell).indexOf(QStringLiteral("CARGOS")));
        settle();
        auto *dialog = new FormDialog(qobject_cast<ShellBase *>(shell)->currentPage(),
                                      QStringLiteral("NUEVA CATEGORÍA DE CARGOS"), 460, QStringLiteral("CREAR"),
                                      QStringLiteral("categoryNameDialog"));
        dialog->addField(QStringLiteral("NOMBRE DE LA CATEGORÍA"), new QLineEdit);
        dialog->show();
        geometryCheck::settle(dialog);
        m_stack->resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_stack->size() == size; }, 5000))
            << size.width() << " px asked, window held at " << m_stack->width() << " px";
        geometryCheck::settle(dialog);
        const QRect window(m_stack->mapToGlobal(QPoint(0, 0)), m_stack->size());
        const QRect card(dialog->panel()->mapToGlobal(QPoint(0, 0)), dialog->panel()->size());
        EXPECT_TRUE(window.contains(card)) << size.width() << " px";
        delete dialog;
    }
}

// The account menu and every scroll bar the pages show draw in the theme's
// look at every width: the menu on the surface with its highlight, the bars'
// handles in the theme's colour.
TEST_F(ShellLooksTest, MenusAndScrollBarsTakeTheThemesLook)
{
    QWidget *shell = showShell(QStringLiteral("SECTION_ADMIN"));
    geometryCheck::setRules(geometryCheck::StockLook);
    QStringList found;
    int bars = 0;
    for (const QSize size : kTableSizes) {
        resizeTo(size);
        auto *account = m_stack->findChild<QToolButton *>(QStringLiteral("accountMenuButton"));
        ASSERT_NE(account, nullptr);
        ASSERT_NE(account->menu(), nullptr);
        found += geometryCheck::menuFaults(account->menu(), QStringLiteral("account"));
        const QStringList labels = labelsOf(shell);
        for (int i = 0; i < labels.size(); ++i) {
            select(shell, i);
            settle();
            for (QScrollBar *bar : m_stack->findChildren<QScrollBar *>())
                bars += int(bar->isVisible() && bar->maximum() > 0);
            found += geometryCheck::faults(m_stack, labels.at(i), size);
        }
        select(shell, 0);
    }
    EXPECT_GE(bars, 5);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

} // namespace

/*
 * Exercises the warehouse action button twice: as a widget in its own window, and as the buttons
 * that a table delegate paints into catalog cells. Host and TableHost build and show those
 * windows, and the tests then send simulated mouse events to them. Colours change through an
 * animation, so a test reads the state straight after the event and lets waitFor() turn the event
 * loop until the colours match the set given by look(). Pixel checks go through drawn() and
 * onWhite(), which put the widget and the expected translucent colour on the same white
 * background.
 */
#include "screens/warehouse/catalog_table.h"
#include "screens/warehouse/warehouse_action_button.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A colour change lasts 200 ms; Qt's animation clock may credit a new
// animation with up to a frame (at most 50 ms) from before it began.
constexpr qint64 kNotSooner = 140;

// Polls the condition and runs the event loop for 10 ms between tries, which is what lets
// animations and queued events advance. A condition that already holds returns true without any
// event being processed. The timeout is only checked after a failed try, so the result is false
// once more than timeoutMs has passed.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The expected colours come from the same palette function the tests compare against for both
// widget and table, so a palette change needs no edit here.
ActionButtonColours look(bool destructive, ActionButtonState state)
{
    return actionButtonLook::colours(destructive, state);
}

// The widget drawn on a white square, nothing behind it.
QImage drawn(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    // The empty render flags replace Qt's default, which would also paint the window background
    // and the children. With that background the rounded corners would no longer show the white
    // fill.
    widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Flattens a translucent colour as painting it over white would, giving an opaque colour to
// compare with a pixel. Each channel becomes c * a + (1 - a): at alpha 0.45 a channel of 0 gives
// 0.55 * 255 = 140.25, so 140, while a full channel stays 255.
QColor onWhite(const QColor &colour)
{
    const qreal a = colour.alphaF();
    auto channel = [a](qreal c) { return int(std::lround((c * a + (1 - a)) * 255)); };
    return QColor(channel(colour.redF()), channel(colour.greenF()), channel(colour.blueF()));
}

// Compares channel by channel and ignores alpha, to absorb rounding in blending. With the default
// tolerance 100 matches 102 but not 103; the icon checks pass 6 because edge pixels are smoothed.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A window holding one action button in its middle, with room around it.
struct Host
{
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owned by the window, which becomes its parent through the layout; it must not be deleted
    // separately.
    WarehouseActionButton *button = nullptr;
    // Counted by the button's callback, which captures this Host by address, so a Host has to stay
    // where it was built.
    int taps = 0;

    explicit Host(bool destructive, const QString &icon = QStringLiteral("delete"))
    {
        window->resize(200, 120);
        auto *layout = new QHBoxLayout(window.get());
        // The layout would stretch an ordinary button; this one keeps its square.
        button = new WarehouseActionButton(QStringLiteral("ELIMINAR"), icon, [this] { ++taps; },
                                           destructive);
        layout->addWidget(button);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // In window coordinates. A 36 px button centred in the 200 by 120 window starts near (82, 42),
    // so this point is well clear of it.
    QPoint outside() const { return QPoint(5, 5); }
};

} // namespace

TEST(WarehouseActionButton, IsA36PixelSquareShowingItsLabelAsTooltip)
{
    Host host(false);
    WarehouseActionButton *button = host.button;
    EXPECT_EQ(button->size(), QSize(36, 36));
    EXPECT_EQ(button->sizeHint(), QSize(36, 36));
    EXPECT_EQ(button->toolTip(), QStringLiteral("ELIMINAR"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("ELIMINAR"));
    EXPECT_EQ(button->iconName(), QStringLiteral("delete"));
    EXPECT_FALSE(button->isDestructive());

    // The help event is sent directly, so the tooltip appears without waiting for the hover delay.
    // It is hidden again afterwards so that its text does not linger into another check.
    QHelpEvent help(QEvent::ToolTip, QPoint(18, 18), button->mapToGlobal(QPoint(18, 18)));
    QApplication::sendEvent(button, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("ELIMINAR"));
    QToolTip::hideText();

    // Rounded corners of radius 8: the very corner shows what is behind, the
    // middle of an edge is ground; the icon sits in the middle 20 px.
    const QImage image = drawn(button);
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(35, 35)), QColor(Qt::white));
    const QColor ground = onWhite(look(false, ActionButtonState::Rest).ground);
    EXPECT_TRUE(near(image.pixel(1, 18), ground)) << QColor(image.pixel(1, 18)).name().toStdString();
    EXPECT_TRUE(near(image.pixel(18, 1), ground));
    EXPECT_TRUE(near(image.pixel(6, 18), ground)); // left of the icon's box
    bool iconInBox = false;
    // The 20 px icon box is centred in the 36 px square, so it begins at (36 - 20) / 2 = 8 and
    // ends before 28. One pixel close to the primary colour is enough here.
    for (int y = 8; y < 28 && !iconInBox; ++y)
        for (int x = 8; x < 28 && !iconInBox; ++x)
            iconInBox = near(image.pixel(x, y), theme::primary, 6);
    EXPECT_TRUE(iconInBox);
}

TEST(WarehouseActionButton, AClickRunsTheCallback)
{
    Host host(true);
    // Counts the button's own clicked signal next to the callback, so a click that emits the
    // signal but skips the callback, or runs it twice, is noticed.
    QSignalSpy clicked(host.button, &QAbstractButton::clicked);
    QTest::mouseClick(host.button, Qt::LeftButton, Qt::NoModifier, QPoint(18, 18));
    EXPECT_EQ(host.taps, 1);
    EXPECT_EQ(clicked.count(), 1);
    // Pressed outside and let go there: no tap.
    QTest::mouseClick(host.window.get(), Qt::LeftButton, Qt::NoModifier, host.outside());
    EXPECT_EQ(host.taps, 1);

    // A button given no callback still clicks without harm.
    WarehouseActionButton bare(QStringLiteral("EDITAR"), QStringLiteral("edit"), nullptr);
    bare.show();
    QTest::mouseClick(&bare, Qt::LeftButton, Qt::NoModifier, QPoint(18, 18));
}

TEST(WarehouseActionButton, DeletingButtonsAreRedOnPaleRedTheOthersPrimaryOnItsContainer)
{
    struct Case
    {
        bool destructive;
        QColor icon;
        QColor ground;
    };
    // The container is used at 45 percent opacity. Comparing QColor values includes alpha, so the
    // expected colour has to carry the same alpha as the button's ground.
    QColor container = actionButtonLook::kPrimaryContainer;
    container.setAlphaF(0.45f);
    for (const Case &c : {Case{true, theme::error, theme::errorContainer},
                          Case{false, theme::primary, container}}) {
        Host host(c.destructive);
        const ActionButtonColours rest = host.button->colours();
        EXPECT_EQ(host.button->state(), ActionButtonState::Rest);
        EXPECT_EQ(rest.icon, c.icon) << c.destructive;
        EXPECT_EQ(rest.ground, c.ground) << c.destructive;
        EXPECT_EQ(host.button->isDestructive(), c.destructive);
        // And so they are on screen.
        const QImage image = drawn(host.button);
        // x = 4 lies between the left edge and the icon box that starts at 8, so the pixel is pure
        // ground. The expected colour is flattened first because the drawn one already is.
        EXPECT_TRUE(near(image.pixel(4, 18), onWhite(c.ground)))
            << c.destructive << " " << QColor(image.pixel(4, 18)).name().toStdString();
        // Asks for more than 10 matching pixels, so a stray blended pixel cannot pass for an icon
        // in the right colour.
        int iconPixels = 0;
        for (int y = 8; y < 28; ++y)
            for (int x = 8; x < 28; ++x)
                iconPixels += near(image.pixel(x, y), c.icon, 6) ? 1 : 0;
        EXPECT_GT(iconPixels, 10) << c.destructive;
    }
    // Red and blue never meet.
    EXPECT_NE(look(true, ActionButtonState::Rest).icon, look(false, ActionButtonState::Rest).icon);
}

TEST(WarehouseActionButton, HoverColoursArriveAfterTheirTransition)
{
    for (const bool destructive : {false, true}) {
        Host host(destructive);
        WarehouseActionButton *button = host.button;
        const ActionButtonColours rest = look(destructive, ActionButtonState::Rest);
        const ActionButtonColours hover = look(destructive, ActionButtonState::Hovered);
        // If both states had the same ground, the waits below would prove nothing.
        ASSERT_NE(rest.ground, hover.ground);

        // Started before the mouse moves, so the measured time covers the whole transition.
        QElapsedTimer clock;
        clock.start();
        QTest::mouseMove(button, QPoint(18, 18));
        // The state switches at once with the event, while colours() still has to travel to the
        // new set.
        EXPECT_EQ(button->state(), ActionButtonState::Hovered);
        ASSERT_TRUE(waitFor([&] { return button->colours() == hover; }));
        // It glides there over the 200 ms transition instead of jumping (the
        // animation clock may count from its previous frame, hence the margin).
        EXPECT_GE(clock.elapsed(), kNotSooner);
        EXPECT_TRUE(near(drawn(button).pixel(4, 18), onWhite(hover.ground)));

        clock.restart();
        // Moving onto the bare window makes the pointer leave the button, which starts the way
        // back to rest.
        QTest::mouseMove(host.window.get(), host.outside());
        EXPECT_EQ(button->state(), ActionButtonState::Rest);
        ASSERT_TRUE(waitFor([&] { return button->colours() == rest; }));
        // The way back is timed too. The bound of 140 ms is the 200 ms transition less the 50 ms
        // frame credit, with 10 ms to spare.
        EXPECT_GE(clock.elapsed(), kNotSooner);
    }
}

TEST(WarehouseActionButton, PressingDeepensTheGroundUntilLetGo)
{
    Host host(false);
    WarehouseActionButton *button = host.button;
    // The pointer is placed on the button first, so that letting go returns it to the hovered
    // colours and not to rest.
    QTest::mouseMove(button, QPoint(18, 18));
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(18, 18));
    EXPECT_EQ(button->state(), ActionButtonState::Pressed);
    ASSERT_TRUE(waitFor([&] { return button->colours() == look(false, ActionButtonState::Pressed); }));
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(18, 18));
    EXPECT_EQ(host.taps, 1);
    ASSERT_TRUE(waitFor([&] { return button->colours() == look(false, ActionButtonState::Hovered); }));
}

TEST(WarehouseActionButton, ADisabledButtonIsGreyAndRunsNothing)
{
    Host host(true);
    WarehouseActionButton *button = host.button;
    // A destructive button is used so that the check below can show that disabling takes the red
    // away from the icon.
    button->setEnabled(false);
    EXPECT_EQ(button->state(), ActionButtonState::Disabled);
    const ActionButtonColours disabled = look(true, ActionButtonState::Disabled);
    EXPECT_NE(disabled.icon, theme::error);
    ASSERT_TRUE(waitFor([&] { return button->colours() == disabled; }));
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(18, 18));
    EXPECT_EQ(host.taps, 0);

    button->setEnabled(true);
    // Once enabled, the button may be at rest or hovered, depending on where the pointer is. The
    // wait accepts either, provided the colours have settled on those of the current state.
    ASSERT_TRUE(waitFor([&] {
        return button->state() != ActionButtonState::Disabled &&
               button->colours() == look(true, button->state());
    }));
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(18, 18));
    EXPECT_EQ(host.taps, 1);
}

// --- The catalog tables' buttons ---------------------------------------------------

namespace {

// A shown catalog table with a name column and an actions column. In the actions column button 0
// is edit and button 1 is the destructive delete; the tests address them by these indexes.
struct TableHost
{
    CatalogTable table = makeCatalogTable(QStringLiteral("actionsTable"));
    // Takes ownership of the view that makeCatalogTable() returned as a raw pointer. It must be
    // declared after table, since members are initialised in declaration order and this one reads
    // table.view.
    std::unique_ptr<QTableView> owner{table.view};
    QList<CatalogColumn> columns;

    explicit TableHost(int rows)
    {
        columns << CatalogColumn{QStringLiteral("NOMBRE"), 160, [](const Row &r) {
                                     CatalogCell cell;
                                     cell.text = r.text(QStringLiteral("name"));
                                     return cell;
                                 }}
                << CatalogColumn{QStringLiteral("ACCIONES"), 160, [](const Row &) {
                                     CatalogCell cell;
                                     cell.buttons << CatalogButton{QStringLiteral("edit"),
                                                                   QStringLiteral("EDITAR"),
                                                                   QStringLiteral("edit")}
                                                  << CatalogButton{QStringLiteral("delete"),
                                                                   QStringLiteral("ELIMINAR"),
                                                                   QStringLiteral("delete"),
                                                                   CatalogButton::Kind::Icon, true};
                                     return cell;
                                 }};
        showCatalogRows(table, columns, rowsOf(rows));
        table.view->resize(500, 400);
        table.view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(table.view));
    }

    // Rows are numbered from 0, so a count of 3 gives ids i0 to i2. Equal counts give equal rows,
    // which lets a test show the same content again.
    static QList<Row> rowsOf(int count)
    {
        QList<Row> rows;
        for (int i = 0; i < count; ++i)
            rows << Row({QStringLiteral("id"), QStringLiteral("name")},
                        {QStringLiteral("i%1").arg(i), QStringLiteral("ARTÍCULO %1").arg(i)});
        return rows;
    }

    // The rectangle of a button in viewport coordinates, ready for mouse events. It follows the
    // current scroll position, so the same row gives another rectangle after scrolling. The row
    // must exist and button must be 0 or 1.
    QRect buttonRect(int row, int button) const
    {
        // The delegate's layout helper takes font metrics, and both callers here hand it the
        // view's font in bold.
        QFont font = table.view->font();
        font.setBold(true);
        const QModelIndex index = table.model->index(row, 1);
        return CatalogButtonDelegate::buttonRects(table.view->visualRect(index),
                                                  table.model->cell(row, 1), QFontMetrics(font))
            .at(button);
    }
};

} // namespace

TEST(CatalogTableActionButtons, AreDrawnExactlyLikeTheWidget)
{
    TableHost host(1);
    QStyleOptionViewItem option;
    option.initFrom(host.table.view);
    option.rect = QRect(0, 0, 160, 56);
    option.font = host.table.view->font();
    QImage cell(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    cell.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is read below.
        QPainter painter(&cell);
        host.table.delegate->paint(&painter, option, host.table.model->index(0, 1));
    }
    QFont font = option.font;
    font.setBold(true);
    const QList<QRect> rects = CatalogButtonDelegate::buttonRects(
        option.rect, host.table.model->cell(0, 1), QFontMetrics(font));
    ASSERT_EQ(rects.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const bool destructive = i == 1;
        WarehouseActionButton widget(QStringLiteral("X"), destructive ? QStringLiteral("delete")
                                                                      : QStringLiteral("edit"),
                                     nullptr, destructive);
        EXPECT_EQ(rects.at(i).size(), widget.size());
        // An exact comparison with no tolerance. It works because both images use the same format
        // and white fill, and both buttons are at rest.
        EXPECT_EQ(cell.copy(rects.at(i)), drawn(&widget)) << i;
    }
}

TEST(CatalogTableActionButtons, TheHoveredButtonAloneMovesToItsHoverColours)
{
    TableHost host(3);
    CatalogButtonDelegate *delegate = host.table.delegate;
    QWidget *viewport = host.table.view->viewport();
    const ActionButtonColours rest = look(true, ActionButtonState::Rest);
    const ActionButtonColours hover = look(true, ActionButtonState::Hovered);

    QElapsedTimer clock;
    clock.start();
    QTest::mouseMove(viewport, host.buttonRect(1, 1).center());
    ASSERT_TRUE(waitFor([&] { return delegate->buttonColours(1, 1, 1) == hover; }));
    EXPECT_GE(clock.elapsed(), kNotSooner);
    // The same button in the row above and the other button in the same cell stay at rest, so the
    // hover is tracked by row and button together.
    EXPECT_EQ(delegate->buttonColours(0, 1, 1), rest);
    EXPECT_EQ(delegate->buttonColours(1, 1, 0), look(false, ActionButtonState::Rest));

    // Pressed, it deepens; let go, it runs the action and eases back to hover.
    QSignalSpy pressed(delegate, &CatalogButtonDelegate::buttonPressed);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, host.buttonRect(1, 1).center());
    ASSERT_TRUE(waitFor([&] { return delegate->buttonColours(1, 1, 1) == look(true, ActionButtonState::Pressed); }));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, host.buttonRect(1, 1).center());
    ASSERT_EQ(pressed.count(), 1);
    // The signal carries the row first and then the action name.
    EXPECT_EQ(pressed.at(0).at(0).toInt(), 1);
    EXPECT_EQ(pressed.at(0).at(1).toString(), QStringLiteral("delete"));
    ASSERT_TRUE(waitFor([&] { return delegate->buttonColours(1, 1, 1) == hover; }));

    // Over the neighbouring button: the first eases back, the second lights up.
    QTest::mouseMove(viewport, host.buttonRect(1, 0).center());
    ASSERT_TRUE(waitFor([&] {
        return delegate->buttonColours(1, 1, 0) == look(false, ActionButtonState::Hovered) &&
               delegate->buttonColours(1, 1, 1) == rest;
    }));

    // New rows forget every state.
    showCatalogRows(host.table, host.columns, TableHost::rowsOf(3));
    // Read at once, with no wait: the hover colours are dropped, not eased out. The new rows equal
    // the old ones, so the reset does not depend on the content having changed.
    EXPECT_EQ(delegate->buttonColours(1, 1, 0), look(false, ActionButtonState::Rest));
}

TEST(CatalogTableActionButtons, RowsScrollingUnderAStillMouseMoveTheHover)
{
    TableHost host(30);
    CatalogButtonDelegate *delegate = host.table.delegate;
    QWidget *viewport = host.table.view->viewport();
    const ActionButtonColours hover = look(true, ActionButtonState::Hovered);
    // Kept as a fixed point. Asking buttonRect() again after the scroll would follow row 1 to its
    // new place and miss what this test is about.
    const QPoint point = host.buttonRect(1, 1).center();
    QTest::mouseMove(viewport, point);
    ASSERT_TRUE(waitFor([&] { return delegate->buttonColours(1, 1, 1) == hover; }));
    EXPECT_EQ(viewport->cursor().shape(), Qt::PointingHandCursor);

    // Scrolls by one row of 56 px and sends no mouse event. The assertion below confirms that row
    // 2 now lies under the point, where row 1 was; 30 rows are far taller than the 400 px view, so
    // there is room to scroll.
    host.table.view->verticalScrollBar()->setValue(56);
    ASSERT_EQ(host.table.view->indexAt(point).row(), 2);
    ASSERT_TRUE(waitFor([&] {
        return delegate->buttonColours(2, 1, 1) == hover &&
               delegate->buttonColours(1, 1, 1) == look(true, ActionButtonState::Rest);
    }));

    // Off the buttons, onto a name: nothing lit, the ordinary pointer.
    QTest::mouseMove(viewport, QPoint(20, point.y()));
    ASSERT_TRUE(waitFor([&] { return delegate->buttonColours(2, 1, 1) == look(true, ActionButtonState::Rest); }));
    // x = 20 falls in the name column, which is 160 px wide, so the hand pointer must be gone as
    // well.
    EXPECT_NE(viewport->cursor().shape(), Qt::PointingHandCursor);
}

TEST(CatalogTableActionButtons, ATableClosedUnderTheMouseMidTransitionIsHarmless)
{
    for (const bool scrolled : {false, true}) {
        // Held by pointer so that the table can be destroyed at a chosen moment, while the button
        // is still pressed.
        auto host = std::make_unique<TableHost>(30);
        // Deleted while shown, with the mouse held on a button and its colours moving.
        QWidget *viewport = host->table.view->viewport();
        QTest::mouseMove(viewport, host->buttonRect(1, 1).center());
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, host->buttonRect(1, 1).center());
        if (scrolled)
            host->table.view->verticalScrollBar()->setValue(56);
        host.reset();
        // Runs the event loop past the 200 ms transition, so anything still scheduled for the
        // deleted table would fire now. There is no expectation to check: the test passes by
        // getting through this wait.
        QTest::qWait(250);
    }
}

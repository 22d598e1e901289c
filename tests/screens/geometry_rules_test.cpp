// Each rule of the geometry check shown catching its fault: small layouts
// broken on purpose fail it, the same layouts built well pass it.

#include "geometry_check.h"

#include "widgets/empty_state.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/list_table.h"
#include "widgets/navigation_rail.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/work_order_tabs.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QRadioButton>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QHelpEvent>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The text that must not fit: 48 characters, put below into labels, fields and cells of 90 to 220
// px, so a shorter one could make those layouts sound and their tests fail. It is made of several
// words, so a label with word wrap on can still break it and show it whole.
const QString kLong = QStringLiteral("MANTENIMIENTO PREVENTIVO DE LA SUBESTACIÓN NORTE");
// 59 characters without a space, so word wrap finds no gap between words in it to break a line at.
// That sets it apart from kLong.
const QString kWord = QStringLiteral("informe_mantenimiento_preventivo_subestacion_norte_2026.pdf");

// A test calls page() for a column, fills it, and calls walk() to show the window and collect its
// faults as lines of text, which finds() then searches. GoogleTest makes a new fixture object for
// each test, so a window lasts no longer than the test that made it.
class GeometryRulesTest : public ::testing::Test
{
protected:
    // Needs the QApplication to exist already, since the theme is applied to qApp. The static flag
    // keeps the theme from being applied a second time if GoogleTest sets the suite up again in
    // the same process, as it does when tests are repeated.
    static void SetUpTestSuite()
    {
        static bool themed = false;
        if (!themed) {
            theme::apply(*qApp);
            themed = true;
        }
    }

    // The rules are set through a free function and so outlive a test's fixture object. Many tests
    // below narrow them to one or two; without this reset the next test would run under that
    // leftover set.
    void SetUp() override { geometryCheck::setRules(geometryCheck::AllRules); }

    // A page window of the size given, its content in a column.
    QVBoxLayout *page(QSize size = QSize(520, 900))
    {
        // Calling page() again inside one test destroys the window before it with all its
        // children, so pointers to the earlier column, tables or labels must not be used after it.
        // Tests that loop over sizes take a new column and build new widgets on each pass for this
        // reason.
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(QStringLiteral("window"));
        m_window->setProperty("page", true);
        m_window->resize(size);
        // Built with the window as its parent, the layout becomes the window's own. Widgets added
        // to it become children of the window and are deleted with it, which is why the tests
        // create them with a bare new.
        auto *column = new QVBoxLayout(m_window.get());
        return column;
    }

    // Fill the page before calling this. It can be called again after a change to the rules or to
    // the widgets, as several tests do, since showing a visible window again changes nothing. The
    // size passed on is read after the window has settled, so it is the size the layout really
    // left it at, not just the one asked of page().
    QStringList walk()
    {
        m_window->show();
        geometryCheck::settle(m_window.get(), 2000);
        return geometryCheck::faultsOverTabs(m_window.get(), QStringLiteral("fixture"), m_window->size());
    }

    // Whether one of the faults is about `widget` and says `what`.
    static bool finds(const QStringList &found, const QString &widget, const QString &what)
    {
        for (const QString &line : found) {
            // The space before the name and the colon after it make the match take the whole name:
            // "row1" does not match a fault of "row10". A header found inside a table is named by
            // a path, as "namedHeader/QHeaderView", and is not matched by the table's name alone.
            // Both parts must be in the same line, and an empty `what` matches any fault of that
            // widget.
            if (line.contains(QStringLiteral(" ") + widget + QStringLiteral(": ")) && line.contains(what))
                return true;
        }
        return false;
    }

    // The label comes back without a parent, so the caller has to add it to a layout or give it a
    // parent.
    static QLabel *label(const QString &text, const QString &name)
    {
        auto *shown = new QLabel(text);
        shown->setObjectName(name);
        // Set outright, so that QLabel does not try to tell from the text whether it is rich text.
        shown->setTextFormat(Qt::PlainText);
        return shown;
    }

    // Owns the window and, through Qt's parent links, what is placed in it. A dialog opened with
    // this window as parent is its child too, so it has to go before or with the window.
    std::unique_ptr<QWidget> m_window;
};

// The widget name and the message must be string literals, since QStringLiteral takes nothing
// else; loops over names call finds() directly. `found` is evaluated once when the check holds,
// but again for the message when it fails, so a walk() passed here is then run a second time.
#define EXPECT_FINDS(found, widget, what)                                                          \
    EXPECT_TRUE(finds(found, QStringLiteral(widget), QStringLiteral(what)))                        \
        << found.join(QLatin1Char('\n')).toStdString()
// Stricter than a finds() that must be false: a single fault of any widget, under any rule in
// force, fails the test and is printed.
#define EXPECT_CLEAN(found) EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()

// The counterpart of the failing layouts below, run under all rules at once. It has a card, a
// wrapped label, a placeholder, a combo box, tabs and a button together, so a rule that starts to
// complain about a sound layout shows up here first.
TEST_F(GeometryRulesTest, AWellBuiltFormPasses)
{
    QVBoxLayout *column = page();
    QFrame *card = ui::card(QStringLiteral("card"));
    auto *inside = new QVBoxLayout(card);
    inside->addWidget(ui::text(QStringLiteral("CREAR ADMINISTRADOR"), QStringLiteral("title"),
                               QStringLiteral("title")));
    // Two copies of the long text make 97 characters, more than one line of a 520 px window takes.
    // With word wrap on, the label grows in height instead of being cut.
    QLabel *wrapped = label(kLong + QLatin1Char(' ') + kLong, QStringLiteral("wrapped"));
    wrapped->setWordWrap(true);
    inside->addWidget(wrapped);
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("field"));
    field->setPlaceholderText(QStringLiteral("NOMBRE"));
    inside->addWidget(field);
    auto *choice = new QComboBox;
    choice->setObjectName(QStringLiteral("choice"));
    choice->addItems({QStringLiteral("CALI"), QStringLiteral("BOGOTÁ")});
    inside->addWidget(choice);
    auto *tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->addTab(label(QStringLiteral("PRIMERA"), QStringLiteral("first")), QStringLiteral("UNO"));
    // Hidden behind the first tab when the window opens. The walk goes over the tabs, so this
    // label has to be sound as well for the result to be empty.
    tabs->addTab(label(QStringLiteral("SEGUNDA"), QStringLiteral("second")), QStringLiteral("DOS"));
    inside->addWidget(tabs);
    inside->addWidget(ui::button(QStringLiteral("GUARDAR"), QStringLiteral("filled"),
                                 QStringLiteral("save")));
    column->addWidget(card);
    // The stretch takes the height left over, so the widgets above keep the heights they ask for
    // instead of being spread over 900 px. Most of the pages below end in one for the same reason.
    column->addStretch(1);
    EXPECT_CLEAN(walk());
}

TEST_F(GeometryRulesTest, AButtonCutTo70PixelsFails)
{
    QVBoxLayout *column = page();
    QPushButton *button = ui::button(QStringLiteral("AGREGAR ACTIVIDAD"), QStringLiteral("filled"),
                                     QStringLiteral("addActivity"));
    // A fixed width overrides what the button asks for, so the layout cannot widen it. The 17
    // characters of its text do not fit in 70 px, and a push button does not shorten its own text.
    button->setFixedWidth(70);
    column->addWidget(button);
    column->addStretch(1);
    EXPECT_FINDS(walk(), "addActivity", "text cut without an ellipsis");
}

TEST_F(GeometryRulesTest, AButtonEndingInAnEllipsisWithItsTextOnHoverPasses)
{
    QVBoxLayout *column = page();
    QPushButton *button = ui::button(QStringLiteral("AGREGAR…"), QStringLiteral("filled"),
                                     QStringLiteral("addActivity"));
    // The text shown ends in the ellipsis character, so the reader sees that something is left
    // out, and the tooltip holds the whole of it. The width is the same 70 px as in the failing
    // case, so these two things are what makes the difference.
    button->setToolTip(QStringLiteral("AGREGAR ACTIVIDAD"));
    button->setFixedWidth(70);
    column->addWidget(button);
    column->addStretch(1);
    // Asks just that the button is not reported as cut; other faults of this page would not fail
    // the test.
    EXPECT_FALSE(finds(walk(), QStringLiteral("addActivity"), QStringLiteral("cut")));
}

TEST_F(GeometryRulesTest, ALabelLaidOverAnotherFails)
{
    QVBoxLayout *column = page();
    auto *grid = new QGridLayout;
    grid->addWidget(label(QStringLiteral("VEHÍCULO"), QStringLiteral("vehicle")), 0, 0);
    // A grid cell may hold more than one widget, and each is given the cell's rectangle, so this
    // label lands on the one before it. The fault is reported on the label added later and names
    // the earlier one as the sibling under it.
    grid->addWidget(label(QStringLiteral("CONDUCTOR"), QStringLiteral("driver")), 0, 0);
    column->addLayout(grid);
    column->addStretch(1);
    EXPECT_FINDS(walk(), "driver", "lies over its sibling vehicle");
}

TEST_F(GeometryRulesTest, WhiteTextOnThePageFails)
{
    QVBoxLayout *column = page();
    QLabel *white = label(QStringLiteral("PENDIENTE DE REVISIÓN"), QStringLiteral("status"));
    // Only the label's own sheet is set; the page behind it keeps the theme's background, against
    // which the white is measured.
    white->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
    column->addWidget(white);
    // The same words in the theme's colour, as a control: if both labels were reported, the rule
    // would be reacting to something other than the colour.
    QLabel *dark = label(QStringLiteral("PENDIENTE DE REVISIÓN"), QStringLiteral("readable"));
    column->addWidget(dark);
    column->addStretch(1);
    // Walked once and kept, so that both checks judge the same result.
    const QStringList found = walk();
    EXPECT_FINDS(found, "status", "below 4.5:1");
    EXPECT_FALSE(finds(found, QStringLiteral("readable"), QStringLiteral("contrast")));
}

// Text in exactly the colour it lies on leaves no pixel of its own to read a
// contrast from; it is still text nobody sees.
TEST_F(GeometryRulesTest, TextInTheColourOfItsCardFails)
{
    QVBoxLayout *column = page();
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("whiteCard"));
    // The selector names this one frame. A bare "background" without a selector would reach the
    // labels inside as well, and they would then paint a background of their own.
    card->setStyleSheet(QStringLiteral("QFrame#whiteCard { background: #FFFFFF; }"));
    auto *inside = new QVBoxLayout(card);
    QLabel *unseen = label(QStringLiteral("PENDIENTE DE REVISIÓN"), QStringLiteral("status"));
    // The same #FFFFFF as the card. Equal colours have a ratio of 1:1, and the rule reports them
    // in words of its own, "text not seen", instead of as a ratio below 4.5:1.
    unseen->setStyleSheet(QStringLiteral("color: #FFFFFF; font-size: 16px;"));
    inside->addWidget(unseen);
    inside->addWidget(label(QStringLiteral("PENDIENTE DE REVISIÓN"), QStringLiteral("readable")));
    column->addWidget(card);
    column->addStretch(1);
    const QStringList found = walk();
    EXPECT_FINDS(found, "status", "text not seen");
    EXPECT_FALSE(finds(found, QStringLiteral("readable"), QStringLiteral("not seen")));
}

TEST_F(GeometryRulesTest, PaleTextOnAFilledButtonFails)
{
    QVBoxLayout *column = page();
    QPushButton *button = ui::button(QStringLiteral("GUARDAR"), QStringLiteral("filled"),
                                     QStringLiteral("save"));
    // Changes the text colour and leaves the button's fill as the kit draws it, so the text has to
    // be measured against the button and not against the page around it.
    button->setStyleSheet(QStringLiteral("color: #6B99BE;"));
    column->addWidget(button);
    column->addStretch(1);
    EXPECT_FINDS(walk(), "save", "below 4.5:1");
}

TEST_F(GeometryRulesTest, ALabelCutInASecondTabFails)
{
    QVBoxLayout *column = page();
    auto *tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("tabs"));
    // The first tab is the current one, so the content of the second is hidden when the window
    // opens. The cut label can be found only by switching tabs.
    tabs->addTab(label(QStringLiteral("PRIMERA"), QStringLiteral("first")), QStringLiteral("UNO"));
    auto *second = new QWidget;
    auto *inside = new QVBoxLayout(second);
    QLabel *cut = label(kLong, QStringLiteral("cutInSecond"));
    // Held at 120 px inside a page that is free to take the window's width, so the fault belongs
    // to the label and not to the tab page.
    cut->setFixedWidth(120);
    inside->addWidget(cut);
    tabs->addTab(second, QStringLiteral("DOS"));
    column->addWidget(tabs);
    const QStringList found = walk();
    EXPECT_FINDS(found, "cutInSecond", "text cut without an ellipsis");
    // The walk adds the tab's title in brackets to the screen's name, so this line proves that the
    // fault was met on the second tab.
    EXPECT_TRUE(found.join(QLatin1Char('\n')).contains(QStringLiteral("fixture[DOS]")));
}

TEST_F(GeometryRulesTest, ALabelCutInASecondWorkOrderTabFails)
{
    QVBoxLayout *column = page();
    // The same case for the project's own tabs, which are not a QTabWidget and have to be switched
    // in their own way. Each entry gives an id, a title, an icon name and a function that makes
    // the content.
    auto *tabs = new WorkOrderTabs(
        {{QStringLiteral("one"), QStringLiteral("RESUMEN"), QStringLiteral("info"),
          [] { return label(QStringLiteral("PRIMERA"), QStringLiteral("first")); }},
         {QStringLiteral("two"), QStringLiteral("ALMACÉN"), QStringLiteral("inventory_2"), [] {
              QLabel *cut = label(kLong, QStringLiteral("cutInWarehouse"));
              cut->setFixedWidth(120);
              return cut;
          }}});
    column->addWidget(tabs);
    column->addStretch(1);
    const QStringList found = walk();
    EXPECT_FINDS(found, "cutInWarehouse", "text cut without an ellipsis");
    EXPECT_TRUE(found.join(QLatin1Char('\n')).contains(QStringLiteral("fixture[ALMACÉN]")));
    // The walk switches to the second tab to look at it and has to go back: the tab first shown is
    // the current one again afterwards.
    EXPECT_EQ(tabs->shownId(), QStringLiteral("one"));
}

TEST_F(GeometryRulesTest, ALabelSqueezedTo7PixelsHighFails)
{
    QVBoxLayout *column = page();
    QLabel *squeezed = label(QStringLiteral("OT 4001000"), QStringLiteral("squeezed"));
    // Just the height is held, at 7 px, less than a line of text takes. The width stays free, so
    // the fault reported is the one about height.
    squeezed->setFixedHeight(7);
    column->addWidget(squeezed);
    column->addStretch(1);
    EXPECT_FINDS(walk(), "squeezed", "text cut in height");
}

TEST_F(GeometryRulesTest, AListShowingItsEmptyStateOverThirtyRowsFails)
{
    QVBoxLayout *column = page();
    // The rows are there; the page shows its empty state anyway.
    auto *model = new QStandardItemModel(30, 1, m_window.get());
    for (int row = 0; row < 30; ++row)
        model->setItem(row, new QStandardItem(QStringLiteral("OT %1").arg(4001000 + row)));
    auto *list = new QTableView;
    list->setObjectName(QStringLiteral("orders"));
    list->setModel(model);
    // Hidden outright, so showing the window does not bring the list back. Its model still holds
    // 30 rows, and those rows are what the empty state contradicts.
    list->hide();
    column->addWidget(list);
    column->addWidget(new EmptyState(QStringLiteral("inbox"), QStringLiteral("SIN ÓRDENES"),
                                     QStringLiteral("NO HAY ÓRDENES DE TRABAJO.")));
    column->addStretch(1);
    // The fault is reported on the empty state, under the name "emptyState", and quotes its title;
    // the hidden list is not the one named.
    EXPECT_FINDS(walk(), "emptyState", "shows its empty state \"SIN ÓRDENES\"");
}

TEST_F(GeometryRulesTest, APageThatScrollsSidewaysFails)
{
    QVBoxLayout *column = page();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("pageScroll"));
    // A resizable scroll area fits its content to its own width, but not below the content's
    // minimum. At 900 px in a window of 520 px the content stays wider, and the area has to scroll
    // sideways.
    scroll->setWidgetResizable(true);
    auto *wide = new QWidget;
    wide->setMinimumWidth(900);
    scroll->setWidget(wide);
    column->addWidget(scroll);
    EXPECT_FINDS(walk(), "pageScroll", "scrolls sideways");
}

TEST_F(GeometryRulesTest, ATableWithItsHeaderMayScrollSideways)
{
    QVBoxLayout *column = page();
    // Eight columns of 150 px make 1200 px in a window of 520 px, so this table does scroll
    // sideways. At this width it may, since its header moves with the columns; wider windows have
    // tests of their own further down.
    auto *table = new QTableWidget(3, 8);
    table->setObjectName(QStringLiteral("table"));
    for (int c = 0; c < 8; ++c)
        table->setColumnWidth(c, 150);
    column->addWidget(table);
    EXPECT_FALSE(finds(walk(), QStringLiteral("table"), QStringLiteral("sideways")));
}

TEST_F(GeometryRulesTest, ATableCellCutWithoutItsTextOnHoverFails)
{
    QVBoxLayout *column = page();
    auto *table = new QTableWidget(2, 2);
    table->setObjectName(QStringLiteral("cells"));
    table->setItem(0, 0, new QTableWidgetItem(kLong));
    // Same text, same column, same 90 px as the cell above it. Only the tooltip differs, so only
    // the tooltip can explain why one cell is reported and the other is not.
    auto *offered = new QTableWidgetItem(kLong);
    offered->setToolTip(kLong);
    table->setItem(1, 0, offered);
    table->setColumnWidth(0, 90);
    column->addWidget(table);
    const QStringList found = walk();
    EXPECT_FINDS(found, "cells", "cell 0,0");
    // The cell's address is in the message, not in the widget's name, so the joined text is
    // searched here instead of calling finds() with a name.
    EXPECT_FALSE(found.join(QLatin1Char('\n')).contains(QStringLiteral("cell 1,0")))
        << found.join(QLatin1Char('\n')).toStdString();
}

TEST_F(GeometryRulesTest, AComboBoxCutMidLetterFails)
{
    QVBoxLayout *column = page();
    auto *box = new QComboBox;
    box->setObjectName(QStringLiteral("branch"));
    box->addItem(kLong);
    box->setFixedWidth(160);
    column->addWidget(box);
    column->addStretch(1);
    // The window is shown before the property below is set. The walk then shows it once more,
    // which does nothing to a window that is already visible.
    m_window->show();
    // A box that draws its text whole, cut at the field's edge.
    box->setProperty("elidesText", false);
    EXPECT_FINDS(walk(), "branch", "text cut without an ellipsis");
}

// The same box, text and 160 px as in the test before, without the property. Together the two show
// that it is the cut in mid-letter that is reported, not a text longer than its box.
TEST_F(GeometryRulesTest, AComboBoxOfTheThemeEndsItsTextInAnEllipsis)
{
    QVBoxLayout *column = page();
    auto *box = new QComboBox;
    box->setObjectName(QStringLiteral("branch"));
    box->addItem(kLong);
    box->setFixedWidth(160);
    column->addWidget(box);
    column->addStretch(1);
    EXPECT_FALSE(finds(walk(), QStringLiteral("branch"), QStringLiteral("cut")));
}

TEST_F(GeometryRulesTest, AReadOnlyFieldAndAPlaceholderCutFail)
{
    QVBoxLayout *column = page();
    auto *mail = new QLineEdit(QStringLiteral("coordinacion.mantenimiento.redes@empresa-de-energia.com.co"));
    mail->setObjectName(QStringLiteral("mail"));
    // The fault expected of this field rests on its being read-only and held at 200 px, with an
    // address that needs more room.
    mail->setReadOnly(true);
    mail->setFixedWidth(200);
    column->addWidget(mail);
    auto *search = new QLineEdit;
    search->setObjectName(QStringLiteral("search"));
    search->setPlaceholderText(QStringLiteral("BUSCAR POR NOMBRE, CÉDULA O CARGO"));
    search->setFixedWidth(140);
    column->addWidget(search);
    // Qt ends the same placeholder in an ellipsis; with it on hover it is read whole.
    auto *offered = new QLineEdit;
    offered->setObjectName(QStringLiteral("offered"));
    // Takes the text from the field above and the same 140 px, so the two cannot drift apart and
    // the tooltip stays the one difference between them.
    offered->setPlaceholderText(search->placeholderText());
    offered->setToolTip(search->placeholderText());
    offered->setFixedWidth(140);
    column->addWidget(offered);
    column->addStretch(1);
    const QStringList found = walk();
    EXPECT_FINDS(found, "mail", "text cut");
    EXPECT_FINDS(found, "search", "placeholder cut");
    EXPECT_FALSE(finds(found, QStringLiteral("offered"), QStringLiteral("cut")))
        << found.join(QLatin1Char('\n')).toStdString();
}

TEST_F(GeometryRulesTest, ATabCutInItsBarFails)
{
    QVBoxLayout *column = page();
    auto *bar = new QTabBar;
    bar->setObjectName(QStringLiteral("bar"));
    // The bar's ways out are closed one by one: no scroll buttons to reach the tabs past its edge,
    // no ellipsis to shorten a title, and no stretching of the tabs. What is left is two full
    // titles in 180 px.
    bar->setUsesScrollButtons(false);
    bar->setElideMode(Qt::ElideNone);
    bar->setExpanding(false);
    bar->addTab(QStringLiteral("MOVIMIENTOS Y REVISIÓN"));
    bar->addTab(QStringLiteral("INVENTARIO GENERAL DEL ALMACÉN"));
    bar->setFixedWidth(180);
    column->addWidget(bar);
    column->addStretch(1);
    EXPECT_FINDS(walk(), "bar", "cut");
}

TEST_F(GeometryRulesTest, RichTextCutFails)
{
    QVBoxLayout *column = page();
    // The label lays this text out as a document, since it has markup in it. The check has a
    // separate message for that case, "rich text cut".
    auto *rich = new QLabel(QStringLiteral("<b>OT 4001000</b> · ") + kLong);
    rich->setObjectName(QStringLiteral("rich"));
    rich->setTextFormat(Qt::RichText);
    rich->setFixedWidth(150);
    column->addWidget(rich);
    column->addStretch(1);
    EXPECT_FINDS(walk(), "rich", "rich text cut");
}

TEST_F(GeometryRulesTest, OneLongWordInAWrappedLabelFails)
{
    QVBoxLayout *column = page();
    QLabel *file = label(QStringLiteral("ADJUNTO: ") + kWord, QStringLiteral("file"));
    file->setWordWrap(true);
    column->addWidget(file);
    // The label may wrap after "ADJUNTO:", but the file name that follows is one piece, wider than
    // 300 px, and runs past the edge on a line of its own. Word wrap alone is therefore not enough
    // to let a label pass.
    file->setMaximumWidth(300);
    column->addStretch(1);
    EXPECT_FINDS(walk(), "file", "a word wider than the label");
}

TEST_F(GeometryRulesTest, ADialogWithA900PixelMinimumWidthFails)
{
    // The column is not needed: the window serves as the dialog's parent and as the area it has to
    // stay within.
    page();
    m_window->show();
    auto *dialog = new FormDialog(m_window.get(), QStringLiteral("CREAR SUCURSAL"), 520,
                                  QStringLiteral("GUARDAR"), QStringLiteral("branchDialog"));
    // The minimum is 900 px in a window of 520 px, so 380 px have nowhere to go.
    dialog->setMinimumWidth(900);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    geometryCheck::settle(dialog, 2000);
    // A dialog is a window of its own, so it is checked directly instead of through walk(). The
    // last argument is the size of the window it opened over.
    const QStringList found = geometryCheck::faults(dialog, QStringLiteral("fixture"), m_window->size());
    // With WA_DeleteOnClose set, closing also deletes the dialog. The faults are therefore
    // collected first, as plain strings, and the pointer is not used after this line.
    dialog->close();
    EXPECT_FINDS(found, "overlayPanel", "lies outside its window");
}

TEST_F(GeometryRulesTest, ADialogLeftAtItsSizeWhenTheWindowShrinksFails)
{
    page(QSize(1280, 720));
    m_window->show();
    // A QPointer turns null when its object is deleted, so a dialog that is already gone would not
    // be deleted twice below: deleting a null pointer does nothing.
    QPointer<QDialog> dialog = new QDialog(m_window.get());
    dialog->setObjectName(QStringLiteral("plainDialog"));
    // At first the dialog fits: 1200 x 700 at the top left corner of a window of 1280 x 720.
    dialog->setGeometry(QRect(m_window->mapToGlobal(QPoint(0, 0)), QSize(1200, 700)));
    dialog->show();
    // Nothing in a plain QDialog follows its parent's size, so it stays 1200 px wide over a window
    // that is now 520 px, 680 px too wide.
    m_window->resize(520, 900);
    geometryCheck::settle(dialog, 2000);
    const QStringList found = geometryCheck::faults(dialog, QStringLiteral("fixture"), m_window->size());
    delete dialog.data();
    EXPECT_FINDS(found, "plainDialog", "lies outside its window");
}

TEST_F(GeometryRulesTest, AnOverlayDialogFollowsItsWindowWhenItIsResizedWhileOpen)
{
    page(QSize(1920, 1080));
    m_window->show();
    auto *dialog = new ConfirmDialog(m_window.get(), QStringLiteral("ELIMINAR SUCURSAL"), kLong,
                                     QStringLiteral("ELIMINAR"), true, QStringLiteral("confirm"));
    QPointer<QDialog> guard(dialog);
    dialog->show();
    geometryCheck::settle(dialog, 2000);
    // A narrow and tall window, then a wide and low one, then a large upright one, starting from
    // 1920 x 1080. The dialog stays open throughout, so it has to fit itself anew each time, both
    // smaller and larger.
    for (const QSize size : {QSize(520, 900), QSize(1280, 720), QSize(1080, 1920)}) {
        m_window->resize(size);
        geometryCheck::settle(dialog, 2000);
        // All rules apply here, not just the one about lying outside the window, so the dialog's
        // long message must also stay readable at every size.
        EXPECT_CLEAN(geometryCheck::faults(dialog, QStringLiteral("fixture"), size));
    }
    delete guard.data();
}

} // namespace

namespace {

// A title with its second half lost ("CREAR ·") fails, in a label, a button
// or a window's title; a whole one ("CREAR · CHARLAS HSE") passes.
TEST_F(GeometryRulesTest, ATitleWithNothingAfterItsDotFails)
{
    QVBoxLayout *column = page();
    column->addWidget(label(QStringLiteral("CREAR · CHARLAS HSE"), QStringLiteral("wholeTitle")));
    // A space follows the dot, but blank space does not count as a second half.
    column->addWidget(label(QStringLiteral("CREAR · "), QStringLiteral("halfTitle")));
    // The other side: here it is the part before the dot that is missing.
    column->addWidget(label(QStringLiteral("· SIN AUTOR"), QStringLiteral("headless")));
    auto *button = ui::button(QStringLiteral("FOTOS ·"), QStringLiteral("outlined"), QStringLiteral("halfButton"));
    column->addWidget(button);
    column->addStretch(1);
    // A window's title is not a widget. Its fault is reported under the name of the window itself,
    // "window", which page() gives it.
    m_window->setWindowTitle(QStringLiteral("DETALLE ·"));
    const QStringList found = walk();
    EXPECT_FINDS(found, "halfTitle", "nothing on one side");
    EXPECT_FINDS(found, "headless", "nothing on one side");
    EXPECT_FINDS(found, "halfButton", "nothing on one side");
    EXPECT_FINDS(found, "window", "window title");
    EXPECT_FALSE(finds(found, QStringLiteral("wholeTitle"), QStringLiteral("nothing on one side")));
}

// From 1366 px up a table's columns all lie inside it: its actions at the far
// right cut at the edge fail; the same table fitted to its width passes, and
// below 1366 px it may scroll sideways.
TEST_F(GeometryRulesTest, ATableWhoseActionsRunPastItsEdgeInAWideWindowFails)
{
    for (const int width : {1920, 1366, 1280}) {
        SCOPED_TRACE(width);
        QVBoxLayout *column = page(QSize(width, 700));
        auto *table = new QTableWidget(3, 6);
        table->setObjectName(QStringLiteral("catalog"));
        table->setHorizontalHeaderLabels({QStringLiteral("CÓDIGO"), QStringLiteral("NOMBRE"), QStringLiteral("TIPO"),
                                          QStringLiteral("ESTADO"), QStringLiteral("PROVEEDOR"),
                                          QStringLiteral("ACCIONES")});
        // Six columns of a fifth of the window each need about six fifths of it. At 1920 px a
        // column is 384 px and the first five already take 1920, so ACCIONES begins where the
        // window ends.
        for (int c = 0; c < 6; ++c)
            table->setColumnWidth(c, width / 5);
        column->addWidget(table);
        QStringList found = walk();
        // Comparing for equality checks both directions: the fault must appear at 1920 and 1366
        // px, and must not appear at 1280 px, where the table may scroll.
        EXPECT_EQ(finds(found, QStringLiteral("catalog"), QStringLiteral("\"ACCIONES\" run past the table's edge")),
                  width >= 1366);
        // The same table in the same window is now fitted by the kit and walked again, so only the
        // column widths can account for the change.
        listTable::fit(table, QList<listTable::Column>(6, listTable::Column{listTable::Role::Text, false}));
        found = walk();
        EXPECT_FALSE(finds(found, QStringLiteral("catalog"), QStringLiteral("run past the table's edge")));
    }
}

// An icon whose name the font has no glyph for draws a blank: a label and a
// button so named fail, the same with a known name pass.
TEST_F(GeometryRulesTest, AnIconNamedByNoGlyphFails)
{
    QVBoxLayout *column = page();
    auto *known = new QLabel;
    known->setObjectName(QStringLiteral("knownIcon"));
    // The control: the same call, size and colour as the blank label below, with a name the font
    // does have.
    icons::setLabelIcon(known, QStringLiteral("edit"), 24, theme::primary);
    auto *blank = new QLabel;
    blank->setObjectName(QStringLiteral("blankIcon"));
    // No glyph goes by this name, so the label is left blank without anything else going wrong.
    // The button below gets its icon through the last argument of ui::button and must be caught as
    // well.
    icons::setLabelIcon(blank, QStringLiteral("pencil_upside_down"), 24, theme::primary);
    auto *button = ui::button(QStringLiteral("GRUPO"), QStringLiteral("outlined"), QStringLiteral("blankButton"),
                              QStringLiteral("people_but_not_a_glyph"));
    column->addWidget(known);
    column->addWidget(blank);
    column->addWidget(button);
    column->addStretch(1);
    const QStringList found = walk();
    EXPECT_FINDS(found, "blankIcon", "no glyph");
    EXPECT_FINDS(found, "blankButton", "no glyph");
    EXPECT_FALSE(finds(found, QStringLiteral("knownIcon"), QStringLiteral("no glyph")));
}

} // namespace

namespace {

// One dark run beside a pale one in a single label: the pale one fails on its
// own; text of every kind of control is read (check boxes, radio buttons,
// fields, combo boxes, tabs and cells), each pale one failing, the same in
// the theme's colours passing.
TEST_F(GeometryRulesTest, APaleRunBesideADarkOneFailsInEveryKindOfControl)
{
    // Wider than the usual page, so that the many controls stacked here have room.
    QVBoxLayout *column = page(QSize(700, 900));
    // The two runs share one label and one background. Its dark run alone would pass, so the label
    // fails only if each run is judged by its own colour.
    auto *mixed = new QLabel(QStringLiteral("<span style=\"color:#1E2A35\">OT 4001000</span> &nbsp; "
                                            "<span style=\"color:#C9D4DD\">PENDIENTE DE REVISIÓN</span>"));
    mixed->setObjectName(QStringLiteral("mixed"));
    mixed->setTextFormat(Qt::RichText);
    column->addWidget(mixed);
    auto *dark = new QLabel(QStringLiteral("<span style=\"color:#1E2A35\">OT 4001000</span> &nbsp; "
                                           "<span style=\"color:#35495A\">PENDIENTE DE REVISIÓN</span>"));
    dark->setObjectName(QStringLiteral("dark"));
    dark->setTextFormat(Qt::RichText);
    column->addWidget(dark);
    // On pure white this colour has a contrast of about 1.5:1, far below 4.5:1, while the #35495A
    // of the label above has about 9:1. The two are far enough from the limit that small
    // differences in drawing do not decide the result.
    const QString pale = QStringLiteral("color: #C9D4DD;");
    auto *check = new QCheckBox(QStringLiteral("ENVIAR A MANTENIMIENTO"));
    check->setObjectName(QStringLiteral("paleCheck"));
    check->setStyleSheet(pale);
    column->addWidget(check);
    auto *radio = new QRadioButton(QStringLiteral("TURNO DE LA MAÑANA"));
    radio->setObjectName(QStringLiteral("paleRadio"));
    radio->setStyleSheet(pale);
    column->addWidget(radio);
    auto *field = new QLineEdit(QStringLiteral("SUBESTACIÓN NORTE"));
    field->setObjectName(QStringLiteral("paleField"));
    field->setStyleSheet(QStringLiteral("QLineEdit { color: #C9D4DD; }"));
    column->addWidget(field);
    auto *choice = new QComboBox;
    choice->setObjectName(QStringLiteral("paleChoice"));
    choice->addItem(QStringLiteral("CALI"));
    choice->setStyleSheet(QStringLiteral("QComboBox { color: #C9D4DD; }"));
    column->addWidget(choice);
    auto *tabs = new QTabBar;
    tabs->setObjectName(QStringLiteral("paleTabs"));
    tabs->addTab(QStringLiteral("MOVIMIENTOS"));
    tabs->addTab(QStringLiteral("INVENTARIO"));
    // The selected tab is named as well, because a rule for selected tabs elsewhere would
    // otherwise be the more specific one and could give the first tab another colour.
    tabs->setStyleSheet(QStringLiteral("QTabBar::tab { color: #C9D4DD; } QTabBar::tab:selected { color: #C9D4DD; }"));
    column->addWidget(tabs);
    auto *table = new QTableWidget(2, 1);
    table->setObjectName(QStringLiteral("paleCells"));
    table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("OT 4001000")));
    auto *paleCell = new QTableWidgetItem(QStringLiteral("PENDIENTE"));
    // The colour is set on the one cell; the cell above keeps the theme's. The fault is still
    // reported under the table's name.
    paleCell->setForeground(QColor(0xC9, 0xD4, 0xDD));
    table->setItem(1, 0, paleCell);
    column->addWidget(table);
    auto *sound = new QCheckBox(QStringLiteral("ENVIAR A MANTENIMIENTO"));
    sound->setObjectName(QStringLiteral("soundCheck"));
    column->addWidget(sound);
    auto *soundField = new QLineEdit(QStringLiteral("SUBESTACIÓN NORTE"));
    soundField->setObjectName(QStringLiteral("soundField"));
    column->addWidget(soundField);
    column->addStretch(1);
    // With only the contrast rule in force, nothing about size or place can be mistaken for the
    // faults expected here.
    geometryCheck::setRules(geometryCheck::Contrast);
    const QStringList found = walk();
    for (const char *name : {"mixed", "paleCheck", "paleRadio", "paleField", "paleChoice", "paleTabs", "paleCells"})
        EXPECT_TRUE(finds(found, QString::fromLatin1(name), QStringLiteral("below 4.5:1")))
            << name << "\n" << found.join(QLatin1Char('\n')).toStdString();
    for (const char *name : {"dark", "soundCheck", "soundField"})
        EXPECT_FALSE(finds(found, QString::fromLatin1(name), QStringLiteral("contrast")))
            << name << "\n" << found.join(QLatin1Char('\n')).toStdString();
}

// Controls drawn disabled, under the mouse and pressed: a pale disabled check
// box, a pale hovered button and a pressed button in its own colour fail; the
// theme's looks pass, and each control is left as it was.
TEST_F(GeometryRulesTest, TextTooPaleDisabledHoveredOrPressedFails)
{
    QVBoxLayout *column = page();
    auto *check = new QCheckBox(QStringLiteral("ENVIAR A MANTENIMIENTO"));
    check->setObjectName(QStringLiteral("disabledPale"));
    // The colour applies in the disabled state alone, and the box is enabled here. The walk has to
    // draw it disabled to see the fault. The hover and pressed sheets below work the same way.
    check->setStyleSheet(QStringLiteral("QCheckBox:disabled { color: #E6ECF0; }"));
    column->addWidget(check);
    QPushButton *hover = ui::button(QStringLiteral("GUARDAR"), QStringLiteral("outlined"), QStringLiteral("hoverPale"));
    hover->setStyleSheet(QStringLiteral("QPushButton:hover { color: #D5E3EF; }"));
    column->addWidget(hover);
    QPushButton *pressed = ui::button(QStringLiteral("ENVIAR"), QStringLiteral("filled"), QStringLiteral("pressedPale"));
    // Text and fill are both given, so this case does not depend on the theme: #3C78AA on #356F9F
    // has a contrast of about 1.1:1.
    pressed->setStyleSheet(QStringLiteral("QPushButton:pressed { background: #356F9F; color: #3C78AA; }"));
    column->addWidget(pressed);
    auto *tabs = new QTabBar;
    tabs->setObjectName(QStringLiteral("hoverTabs"));
    tabs->addTab(QStringLiteral("MOVIMIENTOS"));
    tabs->addTab(QStringLiteral("INVENTARIO"));
    tabs->setStyleSheet(QStringLiteral("QTabBar::tab:hover { color: #E0E8EE; }"));
    column->addWidget(tabs);
    auto *sound = new QCheckBox(QStringLiteral("ENVIAR A MANTENIMIENTO"));
    sound->setObjectName(QStringLiteral("soundCheck"));
    column->addWidget(sound);
    column->addWidget(ui::button(QStringLiteral("GUARDAR"), QStringLiteral("filled"), QStringLiteral("soundFilled")));
    column->addWidget(ui::button(QStringLiteral("CANCELAR"), QStringLiteral("outlined"), QStringLiteral("soundOutlined")));
    column->addWidget(ui::button(QStringLiteral("VER"), QStringLiteral("chip"), QStringLiteral("soundChip")));
    column->addStretch(1);
    geometryCheck::setRules(geometryCheck::StateLooks);
    const QStringList found = walk();
    // Disabled text is held to a lower limit, 2.5:1, than text under the mouse or pressed, which
    // keeps the usual 4.5:1.
    EXPECT_FINDS(found, "disabledPale", "disabled, below 2.5:1");
    EXPECT_FINDS(found, "hoverPale", "hovered, below 4.5:1");
    EXPECT_FINDS(found, "pressedPale", "pressed, below 4.5:1");
    EXPECT_FINDS(found, "hoverTabs", "hovered, below 4.5:1");
    for (const char *name : {"soundCheck", "soundFilled", "soundOutlined", "soundChip"})
        EXPECT_FALSE(finds(found, QString::fromLatin1(name), QStringLiteral("contrast")))
            << name << "\n" << found.join(QLatin1Char('\n')).toStdString();
    // The check puts the controls into these states by itself. One left disabled, hovered or
    // pressed would be judged, and would behave, differently in whatever runs next.
    EXPECT_TRUE(check->isEnabled());
    EXPECT_FALSE(hover->underMouse());
    EXPECT_FALSE(pressed->isDown());
}

// Asks for less than it draws: the walk measures the text, not the answer.
class ModestDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Claims 10 x 10 px for any content. A check that compares this answer with the cell's width
    // finds nothing wrong, however long the text is.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return QSize(10, 10); }
};

// Draws its text from the cell's left edge on, however wide the cell.
class SpillingDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Given a point instead of a rectangle, drawText neither wraps nor shortens the text. The
        // cell's right edge is not looked at, and the text runs on past it in a narrow cell.
        painter->drawText(option.rect.topLeft() + QPoint(4, 16), index.data().toString());
    }
};

// A cell narrower than its text under a delegate that says it fits, a
// delegate that draws past its cell, and a header section narrower than its
// title fail; the same with room, or ended in an ellipsis with the whole
// text on hover, pass.
TEST_F(GeometryRulesTest, CellsAndHeaderSectionsNarrowerThanWhatTheyDrawFail)
{
    QVBoxLayout *column = page(QSize(900, 700));
    // Builds one table for each case, alike but for the delegate and the width of the second
    // column. With a null delegate the table keeps the one it came with.
    const auto table = [&](const QString &name, QAbstractItemDelegate *delegate, int width) {
        auto *shown = new QTableWidget(2, 2);
        shown->setObjectName(name);
        shown->setTextElideMode(Qt::ElideNone);
        shown->setHorizontalHeaderLabels({QStringLiteral("CÓDIGO"), QStringLiteral("NOMBRE DEL MATERIAL")});
        shown->setItem(0, 1, new QTableWidgetItem(kLong));
        shown->setColumnWidth(1, width);
        if (delegate) {
            // setItemDelegate does not take ownership, so the table is made the delegate's parent
            // and deletes it along with itself.
            delegate->setParent(shown);
            shown->setItemDelegate(delegate);
        }
        column->addWidget(shown);
        return shown;
    };
    table(QStringLiteral("modest"), new ModestDelegate, 120);
    table(QStringLiteral("spilling"), new SpillingDelegate, 120);
    // The same delegate with the same false answer, at 520 px instead of 120. It passes, so it is
    // the text measured against the cell that counts, not the kind of delegate.
    table(QStringLiteral("roomy"), new ModestDelegate, 520);
    QTableWidget *named = table(QStringLiteral("namedHeader"), nullptr, 520);
    // 30 px is too little for "CÓDIGO". The cells below this title are empty, so the header is
    // what can fail here.
    named->setColumnWidth(0, 30);
    QTableWidget *offered = table(QStringLiteral("offeredHeader"), nullptr, 520);
    offered->setColumnWidth(0, 30);
    offered->horizontalHeaderItem(0)->setToolTip(QStringLiteral("CÓDIGO"));
    // Needs both this and the tooltip above to pass: a title set to end in an ellipsis, and the
    // whole of it on hover. Its width is the same 30 px as in the table reported.
    offered->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    geometryCheck::setRules(geometryCheck::Cells);
    QStringList found = walk();
    EXPECT_FINDS(found, "modest", "cell 0,1");
    EXPECT_FINDS(found, "spilling", "draws past");
    EXPECT_FINDS(found, "namedHeader/QHeaderView", "header section \"CÓDIGO\" cut");
    EXPECT_FALSE(finds(found, QStringLiteral("roomy"), QStringLiteral("cell")));
    EXPECT_FALSE(finds(found, QStringLiteral("offeredHeader/QHeaderView"), QStringLiteral("header section")))
        << found.join(QLatin1Char('\n')).toStdString();
    // The rule of the delegate's own answer lets the modest cell pass.
    geometryCheck::setRules(geometryCheck::CutText);
    found = walk();
    EXPECT_FALSE(finds(found, QStringLiteral("modest"), QStringLiteral("cell 0,1")));
}

// A combo box that draws its text cut mid-letter (whatever it says of
// itself), a field scrolled to the end of its long text and one too low for
// its text fail; the theme's box, which ends its text in an ellipsis, and a
// field showing its start pass.
TEST_F(GeometryRulesTest, FieldsThatDrawTheirTextCutFail)
{
    QVBoxLayout *column = page();
    auto *cut = new QComboBox;
    cut->setObjectName(QStringLiteral("cutBox"));
    cut->setProperty("elidesText", false);
    cut->addItem(kLong);
    cut->setFixedWidth(200);
    column->addWidget(cut);
    auto *eliding = new QComboBox;
    eliding->setObjectName(QStringLiteral("eliding"));
    eliding->addItem(kLong);
    eliding->setFixedWidth(200);
    column->addWidget(eliding);
    // A line edit made with a text puts its cursor at the end. The text is wider than 200 px, so
    // the field scrolls to keep the cursor in view and shows the end.
    auto *scrolled = new QLineEdit(kLong);
    scrolled->setObjectName(QStringLiteral("scrolled"));
    scrolled->setFixedWidth(200);
    column->addWidget(scrolled);
    auto *start = new QLineEdit(kLong);
    start->setObjectName(QStringLiteral("start"));
    start->setFixedWidth(200);
    // Brings the view back to the first letter. The text still does not fit, but an editable field
    // that shows the start of its text passes.
    start->setCursorPosition(0);
    column->addWidget(start);
    auto *low = new QLineEdit(QStringLiteral("SUBESTACIÓN NORTE"));
    low->setObjectName(QStringLiteral("low"));
    // 26 px does not leave the text enough height in the theme's field. The text is short and the
    // cursor is set to its start, so neither its width nor scrolling plays a part.
    low->setFixedHeight(26);
    low->setCursorPosition(0);
    column->addWidget(low);
    column->addStretch(1);
    geometryCheck::setRules(geometryCheck::Fields);
    const QStringList found = walk();
    EXPECT_FINDS(found, "cutBox", "drawn cut at the field's edge");
    EXPECT_FINDS(found, "scrolled", "shows the end of its text");
    EXPECT_FINDS(found, "low", "text cut in height");
    for (const char *name : {"eliding", "start"})
        EXPECT_FALSE(finds(found, QString::fromLatin1(name), QStringLiteral("cut")))
            << name << "\n" << found.join(QLatin1Char('\n')).toStdString();
}

// A label moved by hand over another, outside any layout, fails; a floating
// overlay over the last button of a column that cannot scroll fails, and
// over a list with room to scroll that button out from under it passes.
TEST_F(GeometryRulesTest, WidgetsPlacedOverOthersOutsideALayoutFail)
{
    QVBoxLayout *column = page(QSize(520, 600));
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    card->setMinimumHeight(80);
    auto *inside = new QVBoxLayout(card);
    inside->addWidget(label(QStringLiteral("VEHÍCULO"), QStringLiteral("vehicle")));
    QLabel *placed = label(QStringLiteral("CONDUCTOR"), QStringLiteral("placed"));
    // Made a child of the card without being added to its layout, so nothing but the move() below
    // decides where it lies.
    placed->setParent(card);
    column->addWidget(card);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("list"));
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    auto *rows = new QVBoxLayout(content);
    for (int i = 0; i < 12; ++i)
        rows->addWidget(ui::button(QStringLiteral("VER %1").arg(i), QStringLiteral("outlined"),
                                   QStringLiteral("row%1").arg(i)));
    scroll->setWidget(content);
    column->addWidget(scroll);
    QPushButton *last = ui::button(QStringLiteral("GUARDAR"), QStringLiteral("filled"), QStringLiteral("save"));
    column->addWidget(last);
    QPushButton *floating = ui::button(QStringLiteral("CHAT"), QStringLiteral("filled"), QStringLiteral("floating"));
    // Taken out of any layout in the same way, but marked as an overlay. That mark decides how it
    // is judged: by what it covers for good, not as a label or button laid over its siblings by
    // mistake.
    floating->setParent(m_window.get());
    floating->setProperty("overlay", true);
    m_window->show();
    // The layouts have to have done their work before the next lines read positions and sizes from
    // them; until then the widgets are not yet where they belong.
    geometryCheck::settle(m_window.get(), 2000);
    // The card's first item is the label "vehicle", so "placed" comes to lie exactly on it.
    placed->move(inside->itemAt(0)->widget()->pos());
    placed->show();
    // Over the last row of the list and the save button under it.
    floating->adjustSize();
    // 10 px from the right edge and 4 px from the bottom, which is where the save button lies as
    // the last item of the column.
    floating->move(m_window->width() - floating->width() - 10, m_window->height() - floating->height() - 4);
    floating->show();
    // Room after the last row, 20 px more than the overlay is high. With it the list can be
    // scrolled until its last button is clear of the overlay; the save button stands outside the
    // list and cannot move.
    rows->addSpacing(floating->height() + 20);
    geometryCheck::setRules(geometryCheck::Overlap);
    const QStringList found = walk();
    EXPECT_FINDS(found, "placed", "lies over its sibling");
    EXPECT_FINDS(found, "save", "lies under the overlay floating");
    for (int i = 0; i < 12; ++i)
        EXPECT_FALSE(finds(found, QStringLiteral("row%1").arg(i), QStringLiteral("overlay")))
            << found.join(QLatin1Char('\n')).toStdString();
    // The overlay itself must not be reported: floating over other widgets is what it is for. The
    // fault belongs to the button it hides.
    EXPECT_FALSE(finds(found, QStringLiteral("floating"), QStringLiteral("lies over")));
}

// Content behind a checkable group box, an expander and an arrow button is
// opened for the walk: a label cut inside each fails, and each is closed
// again after.
TEST_F(GeometryRulesTest, ContentBehindAClosedToggleIsWalked)
{
    QVBoxLayout *column = page();
    const auto cutLabel = [](const QString &name) {
        QLabel *cut = label(kLong, name);
        cut->setFixedWidth(120);
        return cut;
    };
    auto *group = new QGroupBox(QStringLiteral("DATOS DEL VEHÍCULO"));
    group->setObjectName(QStringLiteral("group"));
    group->setCheckable(true);
    group->setChecked(false);
    auto *groupBody = new QVBoxLayout(group);
    QLabel *inGroup = cutLabel(QStringLiteral("inGroup"));
    // Hidden outright, so that showing the window leaves it hidden. Just the toggled signal
    // connected below brings it into view.
    inGroup->hide();
    groupBody->addWidget(inGroup);
    QObject::connect(group, &QGroupBox::toggled, inGroup, &QWidget::setVisible);
    column->addWidget(group);
    auto *expander = new QToolButton;
    expander->setObjectName(QStringLiteral("expander"));
    expander->setText(QStringLiteral("CUADRILLAS DE APOYO"));
    // This button is not checkable: its state is kept in a property of its own and changes when it
    // is clicked. It has to be opened by a click, unlike the group box and the arrow, which are
    // checked.
    expander->setProperty("expanded", false);
    column->addWidget(expander);
    QLabel *inExpander = cutLabel(QStringLiteral("inExpander"));
    inExpander->hide();
    column->addWidget(inExpander);
    QObject::connect(expander, &QToolButton::clicked, inExpander, [expander, inExpander] {
        // Each click turns the state over: false becomes true and the label is shown, and the next
        // click hides it again. Opening and closing for the walk therefore takes an even number of
        // clicks.
        const bool open = !expander->property("expanded").toBool();
        expander->setProperty("expanded", open);
        inExpander->setVisible(open);
    });
    auto *arrow = new QToolButton;
    arrow->setObjectName(QStringLiteral("arrow"));
    arrow->setCheckable(true);
    // An arrow that is also checkable marks this button as one that opens something, without a
    // text or a property to say so.
    arrow->setArrowType(Qt::RightArrow);
    column->addWidget(arrow);
    QLabel *inArrow = cutLabel(QStringLiteral("inArrow"));
    inArrow->hide();
    column->addWidget(inArrow);
    QObject::connect(arrow, &QToolButton::toggled, inArrow, &QWidget::setVisible);
    column->addStretch(1);
    // The rules are flags and can be joined. Toggles opens the closed content, and Reading is what
    // then finds the text cut in it.
    geometryCheck::setRules(geometryCheck::Reading | geometryCheck::Toggles);
    const QStringList found = walk();
    for (const char *name : {"inGroup", "inExpander", "inArrow"})
        EXPECT_TRUE(finds(found, QString::fromLatin1(name), QStringLiteral("text cut without an ellipsis")))
            << name << "\n" << found.join(QLatin1Char('\n')).toStdString();
    // Checks the state of each toggle as well as the visibility of its content, since either one
    // could be put back without the other.
    EXPECT_FALSE(group->isChecked());
    EXPECT_FALSE(expander->property("expanded").toBool());
    EXPECT_FALSE(arrow->isChecked());
    EXPECT_FALSE(inGroup->isVisible() || inExpander->isVisible() || inArrow->isVisible());
    // Without the rule the closed content is not seen.
    geometryCheck::setRules(geometryCheck::Reading);
    EXPECT_FALSE(finds(walk(), QStringLiteral("inGroup"), QStringLiteral("cut")));
}

// A list of thirty rows in a dialog held at 300 px over a window 1080 px
// tall scrolls while the dialog could grow: it fails. The kit's overlay
// dialog with the same list grows to show it and passes, and so does one
// whose list is held at a largest height of its own.
TEST_F(GeometryRulesTest, ADialogThatScrollsWhileItCouldGrowFails)
{
    page(QSize(1280, 1080));
    m_window->show();
    // Fills any dialog with the same scrolling list of 30 labels, so the three dialogs below
    // differ in how their height is held and not in what they hold.
    const auto fill = [](QVBoxLayout *into) {
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("members"));
        scroll->setWidgetResizable(true);
        auto *content = new QWidget;
        auto *rows = new QVBoxLayout(content);
        for (int i = 0; i < 30; ++i)
            rows->addWidget(new QLabel(QStringLiteral("INTEGRANTE %1").arg(i)));
        scroll->setWidget(content);
        into->addWidget(scroll);
    };
    QPointer<QDialog> small = new QDialog(m_window.get());
    small->setObjectName(QStringLiteral("small"));
    fill(new QVBoxLayout(small));
    // Held at 300 px over a window 1080 px tall: the room the list needs is there, but the dialog
    // does not take it.
    small->setFixedSize(400, 300);
    small->show();
    geometryCheck::settle(small, 2000);
    geometryCheck::setRules(geometryCheck::TallerDialog);
    QStringList found = geometryCheck::faults(small, QStringLiteral("fixture"), m_window->size());
    // Deleted before the check, so that it does not lie open beside the next dialog. The faults
    // are strings and remain.
    delete small.data();
    EXPECT_FINDS(found, "members", "scrolls");
    auto *overlay = new FormDialog(m_window.get(), QStringLiteral("GRUPO"), 520, QStringLiteral("GUARDAR"),
                                   QStringLiteral("group"));
    QPointer<QDialog> guard(overlay);
    fill(overlay->contentLayout());
    overlay->show();
    geometryCheck::settle(overlay, 2000);
    found = geometryCheck::faults(overlay, QStringLiteral("fixture"), m_window->size());
    delete guard.data();
    EXPECT_CLEAN(found);
    // A list held at a largest height of its own scrolls within it, and passes.
    auto *capped = new FormDialog(m_window.get(), QStringLiteral("GRUPO"), 520, QStringLiteral("GUARDAR"),
                                  QStringLiteral("capped"));
    QPointer<QDialog> cappedGuard(capped);
    fill(capped->contentLayout());
    // The limit is on the list and not on the dialog. A taller dialog would not show more of it,
    // so its scrolling is not a fault of the dialog's height.
    capped->findChild<QScrollArea *>(QStringLiteral("members"))->setMaximumHeight(150);
    capped->show();
    geometryCheck::settle(capped, 2000);
    // Makes sure the list really scrolls at 150 px. If all thirty rows fitted, the empty result
    // below would say nothing about a list that scrolls.
    EXPECT_GT(capped->findChild<QScrollArea *>(QStringLiteral("members"))->verticalScrollBar()->maximum(), 0);
    found = geometryCheck::faults(capped, QStringLiteral("fixture"), m_window->size());
    delete cappedGuard.data();
    EXPECT_CLEAN(found);
}

// A line break rich text does not draw, and two labels side by side with no
// room between them, fail; a break drawn and labels spaced apart pass.
TEST_F(GeometryRulesTest, TextsThatRunIntoTheNextFail)
{
    QVBoxLayout *column = page();
    const auto rich = [](const QString &text, const QString &name) {
        auto *shown = new QLabel(text);
        shown->setObjectName(name);
        shown->setTextFormat(Qt::RichText);
        shown->setWordWrap(true);
        return shown;
    };
    // In HTML a line break in the source counts as a space, so the two sentences are drawn on one
    // line. The next label has the same text with a <br>, which does break it.
    column->addWidget(rich(QStringLiteral("EL MANTENIMIENTO SE HARÁ EL LUNES.\n<b>ACTIVO</b> · ANA PÉREZ"),
                           QStringLiteral("glued")));
    column->addWidget(rich(QStringLiteral("EL MANTENIMIENTO SE HARÁ EL LUNES.<br><b>ACTIVO</b> · ANA PÉREZ"),
                           QStringLiteral("broken")));
    // Here the source has a line break too, but the paragraphs around it already start new lines.
    // A line break in the source is therefore not a fault by itself.
    column->addWidget(rich(QStringLiteral("<p>EL MANTENIMIENTO SE HARÁ EL LUNES.</p>\n<p><b>ACTIVO</b></p>"),
                           QStringLiteral("paragraphs")));
    const auto pair = [&](int spacing, const QString &first, const QString &second) {
        auto *row = new QHBoxLayout;
        row->setSpacing(spacing);
        QLabel *a = label(QStringLiteral("ACTIVO"), first);
        QLabel *b = label(QStringLiteral("ANA PÉREZ"), second);
        a->setContentsMargins(0, 0, 0, 0);
        row->addWidget(a);
        row->addWidget(b);
        // Takes the rest of the row, so both labels keep their own widths and the gap between them
        // is exactly the spacing asked for.
        row->addStretch(1);
        column->addLayout(row);
    };
    // Without spacing the two texts read as "ACTIVOANA PÉREZ". The fault is reported on the second
    // label and names the first. The pair below has 8 px between the labels and passes.
    pair(0, QStringLiteral("state"), QStringLiteral("author"));
    pair(8, QStringLiteral("spacedState"), QStringLiteral("spacedAuthor"));
    column->addStretch(1);
    geometryCheck::setRules(geometryCheck::GluedText);
    const QStringList found = walk();
    EXPECT_FINDS(found, "glued", "line break");
    EXPECT_FINDS(found, "author", "runs into state");
    for (const char *name : {"broken", "paragraphs", "spacedAuthor"})
        EXPECT_FALSE(finds(found, QString::fromLatin1(name), QStringLiteral("run")))
            << name << "\n" << found.join(QLatin1Char('\n')).toStdString();
}

} // namespace

namespace {

// A table of catalog rows whose columns are set by hand; the last is ACCIONES.
QTableWidget *catalogTable(const QString &name, const QList<int> &widths)
{
    auto *table = new QTableWidget(4, int(widths.size()));
    table->setObjectName(name);
    QStringList headers{QStringLiteral("CÓDIGO INTERNO"), QStringLiteral("NOMBRE DEL EQUIPO"),
                        QStringLiteral("CANTIDAD"), QStringLiteral("ACCIONES")};
    // With fewer than four widths the titles at the end are dropped, so ACCIONES appears only in a
    // table of four columns.
    table->setHorizontalHeaderLabels(headers.mid(0, widths.size()));
    for (int r = 0; r < 4; ++r) {
        table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("EQ-00%1").arg(r)));
        auto *nameItem = new QTableWidgetItem(kLong);
        // The name is too long for most widths used here, so it offers its whole text on hover
        // from the start. A test that wants a silent cell clears this tooltip again.
        nameItem->setToolTip(kLong);
        table->setItem(r, 1, nameItem);
        if (widths.size() > 2)
            table->setItem(r, 2, new QTableWidgetItem(QString::number(r + 1)));
    }
    for (int c = 0; c < widths.size(); ++c)
        table->setColumnWidth(c, widths.at(c));
    return table;
}

// A header that ends a title too long for its section in an ellipsis.
class ElidingHeader : public QHeaderView
{
public:
    ElidingHeader()
        : QHeaderView(Qt::Horizontal)
    {}

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logical) const override
    {
        const QString title = model()->headerData(logical, Qt::Horizontal).toString();
        // The text is drawn 4 px in from each side, and the ellipsis is worked out for the same 8
        // px less: a section of 90 px leaves 82. The two must change together, or the shortened
        // title would no longer fit where it is drawn.
        painter->drawText(rect.adjusted(4, 0, -4, 0), int(Qt::AlignLeft | Qt::AlignVCenter),
                          fontMetrics().elidedText(title, Qt::ElideRight, rect.width() - 8));
    }
};

} // namespace

// Tables are read from their drawing: a header drawn whole past its section
// (no ellipsis) and a cell drawing its text past its edge fail, as does a
// text ending in an ellipsis with nothing offered on hover; the same cut with
// its whole text on hover passes.
TEST_F(GeometryRulesTest, HeadersAndCellsDrawnCutOrElidedWithoutTheirTextFail)
{
    QVBoxLayout *column = page(QSize(960, 900));
    // 40 px is far too little for "CÓDIGO INTERNO". The second column, at 300 px, has room for its
    // own title, so the one fault expected is in the first section.
    QTableWidget *cutHeader = catalogTable(QStringLiteral("cutHeader"), {40, 300});
    cutHeader->horizontalHeader()->setTextElideMode(Qt::ElideNone);
    // Qt's own header draws a title too long whole, cut at its section's edge
    // whatever its elide mode says; one that elides is judged by its offer.
    QTableWidget *stockHeader = catalogTable(QStringLiteral("stockHeader"), {90, 300});
    stockHeader->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    stockHeader->horizontalHeaderItem(0)->setToolTip(QStringLiteral("CÓDIGO INTERNO"));
    QTableWidget *muteHeader = catalogTable(QStringLiteral("muteHeader"), {90, 300});
    // This header shortens its titles but the title has no tooltip. The same header further down
    // gets one, and that is the difference between "mute" and "offered".
    muteHeader->setHorizontalHeader(new ElidingHeader);
    QTableWidget *offeredHeader = catalogTable(QStringLiteral("offeredHeader"), {90, 300});
    // The codes in this narrow column get their text on hover too, so that no cell of this table
    // is reported along with its header.
    for (int r = 0; r < 4; ++r)
        offeredHeader->item(r, 0)->setToolTip(offeredHeader->item(r, 0)->text());
    offeredHeader->setHorizontalHeader(new ElidingHeader);
    offeredHeader->horizontalHeaderItem(0)->setToolTip(QStringLiteral("CÓDIGO INTERNO"));
    // Section widths belong to the header, so they went with the old one when it was replaced.
    // They are set again here; the titles are kept by the table's model and need nothing.
    for (QTableWidget *table : {muteHeader, offeredHeader}) {
        table->setColumnWidth(0, 90);
        table->setColumnWidth(1, 300);
    }
    QTableWidget *cutCell = catalogTable(QStringLiteral("cutCell"), {120, 90});
    // With no ellipsis and no wrapping, the delegate draws the name on one line, past the 90 px of
    // its cell.
    cutCell->setTextElideMode(Qt::ElideNone);
    cutCell->setWordWrap(false);
    QTableWidget *muteCell = catalogTable(QStringLiteral("muteCell"), {120, 90});
    muteCell->setWordWrap(false);
    // Cleared in the first row alone. The cell below it is shortened in the same way but still
    // offers its text, and must not be reported.
    muteCell->item(0, 1)->setToolTip(QString());
    for (QTableWidget *table : {cutHeader, stockHeader, muteHeader, offeredHeader, cutCell, muteCell})
        column->addWidget(table);
    geometryCheck::setRules(geometryCheck::TableDrawn);
    const QStringList found = walk();
    EXPECT_FINDS(found, "cutHeader/QHeaderView", "header section \"CÓDIGO INTERNO\" draws \"CÓDIGO INTERNO\"");
    EXPECT_FINDS(found, "stockHeader/QHeaderView", "header section \"CÓDIGO INTERNO\" draws \"CÓDIGO INTERNO\"");
    EXPECT_FINDS(found, "muteHeader/QHeaderView", "does not offer its whole title");
    EXPECT_FALSE(finds(found, QStringLiteral("offeredHeader/QHeaderView"), QStringLiteral("header section")))
        << found.join(QLatin1Char('\n')).toStdString();
    EXPECT_FINDS(found, "cutCell", "cell 0,1 draws text");
    EXPECT_FINDS(found, "muteCell", "cell 0,1 draws");
    EXPECT_FALSE(finds(found, QStringLiteral("muteCell"), QStringLiteral("cell 1,1")));
    EXPECT_FALSE(finds(found, QStringLiteral("offeredHeader"), QStringLiteral("cell")));
}

// Above 700 px a table does not scroll sideways and its row's actions lie in
// view; at 700 px and below the table may scroll. The same table fitted by the
// kit passes at every width.
TEST_F(GeometryRulesTest, ATableScrollingSidewaysOrWithActionsOutOfViewAbove700PixelsFails)
{
    for (const int width : {1366, 960, 700}) {
        SCOPED_TRACE(width);
        QVBoxLayout *column = page(QSize(width, 700));
        // 300 + 600 + 200 + 400 = 1500 px, more than the widest window tried here. ACCIONES begins
        // at 1100 px, so at 1366 px it is cut by the edge and at 960 px it is out of view
        // altogether.
        QTableWidget *table = catalogTable(QStringLiteral("wide"), {300, 600, 200, 400});
        column->addWidget(table);
        geometryCheck::setRules(geometryCheck::Sideways | geometryCheck::TableEdge);
        QStringList found = walk();
        // At 700 px the comparison turns round: the same widths must then not be reported. 700
        // itself belongs to the windows in which a table may scroll.
        EXPECT_EQ(finds(found, QStringLiteral("wide"), QStringLiteral("table scrolls sideways")), width > 700);
        EXPECT_EQ(finds(found, QStringLiteral("wide"), QStringLiteral("the row's actions (\"ACCIONES\")")), width > 700);
        using listTable::Role;
        listTable::fit(table, {{.role = Role::Text, .essential = true, .card = true},
                               {.role = Role::Name, .essential = true},
                               {.role = Role::Number, .essential = true, .card = true},
                               {.role = Role::Actions, .essential = true}});
        // The fitted table is judged under all rules, so that fitting it does not trade the
        // sideways scrolling for cut cells or wasted columns.
        geometryCheck::setRules(geometryCheck::AllRules);
        found = walk();
        EXPECT_FALSE(finds(found, QStringLiteral("wide"), QStringLiteral("sideways"))) << found.join('\n').toStdString();
        EXPECT_FALSE(finds(found, QStringLiteral("wide"), QStringLiteral("actions"))) << found.join('\n').toStdString();
        EXPECT_FALSE(finds(found, QStringLiteral("wide"), QStringLiteral("cell"))) << found.join('\n').toStdString();
        EXPECT_FALSE(finds(found, QStringLiteral("wide"), QStringLiteral("column"))) << found.join('\n').toStdString();
    }
}

// Columns that leave most of the table empty fail, as does a short number
// given hundreds of pixels; the free text may take what is left.
TEST_F(GeometryRulesTest, ColumnsThatWasteTheTablesWidthFail)
{
    QVBoxLayout *column = page(QSize(1366, 900));
    // Its columns take 120 + 200 + 100 = 420 px in a window of 1366 px, and the rest of the table
    // stays blank.
    QTableWidget *narrow = catalogTable(QStringLiteral("narrow"), {120, 200, 100});
    // The opposite case: 1250 px are taken, but 430 of them by a quantity of one digit.
    QTableWidget *lavish = catalogTable(QStringLiteral("lavish"), {120, 700, 430});
    QTableWidget *fitted = catalogTable(QStringLiteral("fitted"), {120, 200, 100});
    using listTable::Role;
    // Starts from the same three widths as the first table and is then fitted by the roles of its
    // columns, so the fit alone makes it pass.
    listTable::fit(fitted, {{Role::Text, true}, {Role::Name, true}, {Role::Number, true}});
    for (QTableWidget *table : {narrow, lavish, fitted})
        column->addWidget(table);
    geometryCheck::setRules(geometryCheck::TableShare);
    const QStringList found = walk();
    EXPECT_FINDS(found, "narrow", "left unused");
    EXPECT_FINDS(found, "lavish", "column \"CANTIDAD\" is 430 px wide");
    // At 700 px the name is the widest column of all and still passes, since it holds free text.
    // The rule weighs a width against what the column holds.
    EXPECT_FALSE(finds(found, QStringLiteral("lavish"), QStringLiteral("NOMBRE DEL EQUIPO")));
    EXPECT_FALSE(finds(found, QStringLiteral("fitted"), QStringLiteral("column"))) << found.join('\n').toStdString();
}

// A disabled button whose own style sheet has no disabled look, and a
// disabled field of such a sheet, fail; the theme's disabled button, field,
// combo box and check box pass, and each is left disabled.
TEST_F(GeometryRulesTest, ADisabledControlDrawnAsItIsEnabledFails)
{
    QVBoxLayout *column = page();
    auto *own = new QPushButton(QStringLiteral("GUARDAR"));
    own->setObjectName(QStringLiteral("ownLook"));
    // The sheet has no rule for the disabled state, so its colours apply to the enabled and the
    // disabled button alike and nothing shows that it cannot be used.
    own->setStyleSheet(QStringLiteral("QPushButton { background: #356F9F; color: white; border: none; }"));
    auto *ownField = new QLineEdit(kLong);
    ownField->setObjectName(QStringLiteral("ownField"));
    ownField->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: #1E2A35; }"));
    QPushButton *kit = ui::button(QStringLiteral("GUARDAR"), QStringLiteral("filled"), QStringLiteral("kitFilled"));
    QPushButton *outlined =
        ui::button(QStringLiteral("CANCELAR"), QStringLiteral("outlined"), QStringLiteral("kitOutlined"));
    auto *field = new QLineEdit(kLong);
    field->setObjectName(QStringLiteral("kitField"));
    auto *combo = new QComboBox;
    combo->setObjectName(QStringLiteral("kitCombo"));
    combo->addItem(QStringLiteral("COORDINADOR"));
    auto *check = new QCheckBox(QStringLiteral("ENVIAR A MANTENIMIENTO"));
    check->setObjectName(QStringLiteral("kitCheck"));
    // Kept in one list because the controls are needed twice: to be added and disabled here, and
    // to be looked at again after the walk.
    const QList<QWidget *> controls{own, ownField, kit, outlined, field, combo, check};
    for (QWidget *control : controls) {
        column->addWidget(control);
        control->setEnabled(false);
    }
    column->addStretch(1);
    geometryCheck::setRules(geometryCheck::DisabledLook);
    const QStringList found = walk();
    EXPECT_FINDS(found, "ownLook", "disabled control drawn as it is enabled");
    EXPECT_FINDS(found, "ownField", "disabled control drawn as it is enabled");
    for (const char *name : {"kitFilled", "kitOutlined", "kitField", "kitCombo", "kitCheck"})
        EXPECT_FALSE(finds(found, QString::fromLatin1(name), QStringLiteral("disabled"))) << name;
    // A control drawn in both states to compare them must end up as it started, or the walk would
    // leave an enabled button where the page had a disabled one.
    for (QWidget *control : controls)
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
}

// A label laid against a card's edge and a button 3 px from it fail; the
// kit's card with its own margins passes, and so does its divider across.
TEST_F(GeometryRulesTest, ContentTouchingACardsEdgeFails)
{
    QVBoxLayout *column = page();
    QFrame *tight = ui::card(QStringLiteral("tightCard"));
    auto *tightColumn = new QVBoxLayout(tight);
    // The margins are left, top, right and bottom: the label begins 2 px from the left edge, and
    // the button ends 3 px above the bottom one. At the top and on the right 16 px remain, so each
    // of the two has one side at fault.
    tightColumn->setContentsMargins(2, 16, 16, 3);
    tightColumn->addWidget(label(kLong, QStringLiteral("edgeLabel")));
    tightColumn->addWidget(ui::button(QStringLiteral("GUARDAR"), QStringLiteral("filled"), QStringLiteral("edgeButton")),
                           0, Qt::AlignRight);
    column->addWidget(tight);
    QVBoxLayout *roomy = nullptr;
    // This form of ui::card makes the layout as well and hands it back through the pointer. Its
    // margins are the kit's own and are left as they are here.
    QFrame *kitCard = ui::card(&roomy);
    roomy->addWidget(label(kLong, QStringLiteral("roomyLabel")));
    roomy->addWidget(ui::divider());
    roomy->addWidget(ui::button(QStringLiteral("GUARDAR"), QStringLiteral("filled"), QStringLiteral("roomyButton")),
                     0, Qt::AlignRight);
    column->addWidget(kitCard);
    column->addStretch(1);
    geometryCheck::setRules(geometryCheck::CardPadding);
    const QStringList found = walk();
    EXPECT_FINDS(found, "edgeLabel", "edge of card tightCard");
    EXPECT_FINDS(found, "edgeButton", "edge of card tightCard");
    EXPECT_FALSE(finds(found, QStringLiteral("roomyLabel"), QStringLiteral("edge")));
    EXPECT_FALSE(finds(found, QStringLiteral("roomyButton"), QStringLiteral("edge")));
    EXPECT_FALSE(finds(found, QStringLiteral("card/QFrame"), QStringLiteral("edge"))) << found.join('\n').toStdString();
}

// A scroll bar and a menu given a look of their own fail; the theme's pass.
TEST_F(GeometryRulesTest, ScrollBarsAndMenusInTheStockLookFail)
{
    QVBoxLayout *column = page();
    const auto tallArea = [](const QString &name) {
        auto *content = new QWidget;
        // 2000 px of content in an area held at 200 px, so the vertical bar is needed and there is
        // something to judge.
        content->setMinimumHeight(2000);
        QScrollArea *area = ui::scrollArea(content);
        area->setObjectName(name);
        area->setFixedHeight(200);
        return area;
    };
    QScrollArea *stock = tallArea(QStringLiteral("stockArea"));
    // The bar gets a name of its own, so that a fault on it can be told from one on the area
    // around it.
    stock->verticalScrollBar()->setObjectName(QStringLiteral("stockBar"));
    // Set on the bar itself, which overrides the theme for this one bar. The second area differs
    // only in being left alone.
    stock->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar::handle:vertical { background: #808080; min-height: 20px; }"));
    QScrollArea *kit = tallArea(QStringLiteral("kitArea"));
    kit->verticalScrollBar()->setObjectName(QStringLiteral("kitBar"));
    column->addWidget(stock);
    column->addWidget(kit);
    column->addStretch(1);
    geometryCheck::setRules(geometryCheck::StockLook);
    const QStringList found = walk();
    EXPECT_FINDS(found, "stockBar", "stock look");
    EXPECT_FALSE(finds(found, QStringLiteral("kitBar"), QStringLiteral("stock"))) << found.join('\n').toStdString();

    // A menu is not part of the page's window, so walk() does not reach it and menuFaults() is
    // called on it directly. Both menus live on the stack and end with the test.
    QMenu themed;
    themed.setObjectName(QStringLiteral("themedMenu"));
    themed.addAction(QStringLiteral("SERVIDOR Y SINCRONIZACIÓN"));
    themed.addAction(QStringLiteral("CERRAR SESIÓN"));
    EXPECT_CLEAN(geometryCheck::menuFaults(&themed, QStringLiteral("fixture")));
    QMenu own;
    own.setObjectName(QStringLiteral("ownMenu"));
    // Two things differ from the theme, the background and the highlighted entry, and each must be
    // reported on its own.
    own.setStyleSheet(QStringLiteral("QMenu { background: white; } QMenu::item:selected { background: #3DAEE9; }"));
    own.addAction(QStringLiteral("CERRAR SESIÓN"));
    const QStringList menu = geometryCheck::menuFaults(&own, QStringLiteral("fixture"));
    EXPECT_FINDS(menu, "ownMenu", "not on the theme's surface");
    EXPECT_FINDS(menu, "ownMenu", "highlighted entry");
}

// A list of thirty rows 200 px high with its vertical bar turned off fails;
// the same list with its bar as needed passes.
TEST_F(GeometryRulesTest, ContentNoScrollBarReachesFails)
{
    QVBoxLayout *column = page();
    const auto list = [](const QString &name, Qt::ScrollBarPolicy policy) {
        auto *table = new QTableWidget(30, 1);
        table->setObjectName(name);
        for (int row = 0; row < 30; ++row)
            table->setItem(row, 0, new QTableWidgetItem(QStringLiteral("FILA %1").arg(row + 1)));
        // The one difference between the two lists. Turning the bar off does not shorten the
        // content: most of the thirty rows still lie below the 200 px shown, with nothing to tell
        // the reader so.
        table->setVerticalScrollBarPolicy(policy);
        table->setFixedHeight(200);
        return table;
    };
    column->addWidget(list(QStringLiteral("barless"), Qt::ScrollBarAlwaysOff));
    column->addWidget(list(QStringLiteral("scrolling"), Qt::ScrollBarAsNeeded));
    column->addStretch(1);
    geometryCheck::setRules(geometryCheck::Unreached);
    const QStringList found = walk();
    EXPECT_FINDS(found, "barless", "no scroll bar to reach them");
    EXPECT_FALSE(finds(found, QStringLiteral("scrolling"), QStringLiteral("scroll bar"))) << found.join('\n').toStdString();
}

namespace {

// A list cut at its foot while room around it stays empty fails: held at a
// fixed height in a dialog that could grow, and in a page's card with no
// stretch beside empty room. The same lists left to take the room (or
// fitting where they are held) pass.
TEST_F(GeometryRulesTest, AListHeldShortOfTheRoomAroundItFails)
{
    const auto list = [](const QString &name, int rows) {
        auto *table = new QTableWidget(rows, 1);
        table->setObjectName(name);
        for (int row = 0; row < rows; ++row)
            table->setItem(row, 0, new QTableWidgetItem(QStringLiteral("VEHÍCULO %1").arg(row + 1)));
        return table;
    };
    // Wraps a widget in a frame marked as a card, with 16 px on each side. The stretch goes to the
    // card within the page: 0 leaves it at its own height, 1 lets it take the room left.
    const auto card = [](QVBoxLayout *column, const QString &name, QWidget *content, int stretch) {
        auto *frame = new QFrame;
        frame->setObjectName(name);
        frame->setProperty("card", true);
        auto *inside = new QVBoxLayout(frame);
        inside->setContentsMargins(16, 16, 16, 16);
        inside->addWidget(content);
        column->addWidget(frame, stretch);
    };
    // A page's card holds its list at 190 px over empty room.
    QVBoxLayout *column = page(QSize(960, 1400));
    QTableWidget *fixed = list(QStringLiteral("heldList"), 30);
    // 190 px for thirty rows, in a window 1400 px tall. The stretch added after the card takes the
    // rest, and that empty room is what the list could have used.
    fixed->setFixedHeight(190);
    card(column, QStringLiteral("heldCard"), fixed, 0);
    column->addStretch(1);
    geometryCheck::setRules(geometryCheck::SqueezedList);
    QStringList found = walk();
    EXPECT_FINDS(found, "heldList", "lie empty around it");
    // One card lets its list take the room, another holds a list its rows fit.
    column = page(QSize(960, 1400));
    card(column, QStringLiteral("roomyCard"), list(QStringLiteral("roomyList"), 20), 1);
    QTableWidget *fits = list(QStringLiteral("fittingList"), 2);
    // Held at the same 190 px as the list that failed, but with two rows there is nothing below
    // its foot to show. A fixed height alone is not the fault.
    fits->setFixedHeight(190);
    card(column, QStringLiteral("fittingCard"), fits, 0);
    found = walk();
    EXPECT_CLEAN(found);

    // A dialog whose card could grow: a list at a fixed 190 px fails, the same
    // list at its own height passes.
    const auto dialogWith = [this](const QString &name, int height) {
        auto *form = new FormDialog(m_window.get(), QStringLiteral("ASIGNAR"), 520, QStringLiteral("GUARDAR"), name);
        auto *vehicles = new QTableWidget(12, 1);
        vehicles->setObjectName(QStringLiteral("vehicles"));
        for (int row = 0; row < 12; ++row)
            vehicles->setItem(row, 0, new QTableWidgetItem(QStringLiteral("VEHÍCULO %1").arg(row + 1)));
        // The height at which nothing is cut: the header, the frame's two edges and each row. With
        // a header of 30 px, a frame of 1 px and twelve rows of 30 px it would be 30 + 2 + 360 =
        // 392 px.
        int rows = vehicles->horizontalHeader()->height() + 2 * vehicles->frameWidth();
        for (int row = 0; row < 12; ++row)
            rows += vehicles->rowHeight(row);
        // A height of 0 asks for the list's full height, worked out above; any positive number is
        // taken as it is.
        vehicles->setFixedHeight(height > 0 ? height : rows);
        form->contentLayout()->addWidget(vehicles);
        QPointer<QDialog> guard(form);
        form->show();
        geometryCheck::settle(form, 2000);
        const QStringList faults = geometryCheck::faults(form, QStringLiteral("fixture"), m_window->size());
        // The dialog is deleted before returning, so the second call does not open over the first.
        delete guard.data();
        return faults;
    };
    found = dialogWith(QStringLiteral("cut"), 190);
    EXPECT_FINDS(found, "vehicles", "lie empty around it");
    found = dialogWith(QStringLiteral("whole"), 0);
    EXPECT_CLEAN(found);
}

// A widget of our own that paints its texts itself, each at its left edge on
// one baseline; a text ending in "…" is elided to the room left. With an
// offer, hovering shows it as a tooltip, as painted rows do.
class PaintedTexts : public QWidget
{
    Q_OBJECT
public:
    PaintedTexts(const QString &name, const QList<QPair<int, QString>> &texts, const QString &offer = {})
        : m_texts(texts)
        , m_offer(offer)
    {
        setObjectName(name);
        // The expected message "0..220 px" in the test below comes from this width, so the two
        // have to change together.
        setFixedSize(220, 28);
    }

protected:
    bool event(QEvent *event) override
    {
        // The offer is not set as the widget's tooltip, so toolTip() stays empty. It can be found
        // only by sending the widget a hover event and looking at what appears. Without an offer
        // the event goes on to QWidget as usual.
        if (event->type() != QEvent::ToolTip || m_offer.isEmpty())
            return QWidget::event(event);
        // The cast is valid because Qt sends events of type ToolTip as QHelpEvent.
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), m_offer, this);
        return true;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        for (const auto &[left, text] : m_texts) {
            QString shown = text;
            // The ending is a sign to shorten, not the text to draw: what appears is kLong, cut to
            // the room left. From 4 px on that is 220 - 4 - 4 = 212 px.
            if (shown.endsWith(QChar(0x2026)))
                shown = fontMetrics().elidedText(kLong, Qt::ElideRight, width() - left - 4);
            // One baseline for all texts, so two whose stretches overlap in width really are drawn
            // over each other.
            painter.drawText(QPoint(left, 20), shown);
        }
    }

private:
    // The left edge in pixels and the text to draw from there.
    QList<QPair<int, QString>> m_texts;
    QString m_offer;
};

TEST_F(GeometryRulesTest, TextsOurWidgetsPaintCutOverlappedOrElidedWithoutTheirWholeFail)
{
    QVBoxLayout *column = page(QSize(520, 900));
    const QString elided = QStringLiteral("MANTENIMIENTO\u2026");
    // Starts at 4 px and runs past the widget's right edge at 220, without an ellipsis.
    column->addWidget(new PaintedTexts(QStringLiteral("cutPaint"), {{4, kLong}}));
    // "CÓDIGO INTERNO" is still being drawn at 60 px when "ESTADO" begins there. The sound widget
    // further down uses a shorter first text and starts the second at 110 px.
    column->addWidget(new PaintedTexts(QStringLiteral("overPaint"),
                                       {{4, QStringLiteral("CÓDIGO INTERNO")}, {60, QStringLiteral("ESTADO")}}));
    // Drawn exactly like the widget after it; only that one is given an offer to show on hover.
    column->addWidget(new PaintedTexts(QStringLiteral("mutePaint"), {{4, elided}}));
    column->addWidget(new PaintedTexts(QStringLiteral("offeredPaint"), {{4, elided}}, kLong));
    column->addWidget(new PaintedTexts(QStringLiteral("wholePaint"),
                                       {{4, QStringLiteral("CÓDIGO")}, {110, QStringLiteral("ESTADO")}}));
    column->addStretch(1);
    geometryCheck::setRules(geometryCheck::PaintedText);
    const QStringList found = walk();
    EXPECT_FINDS(found, "cutPaint", "cut by its edge at 0..220 px");
    EXPECT_FINDS(found, "overPaint", "draws \"ESTADO\" over \"CÓDIGO INTERNO\" on one line");
    EXPECT_FINDS(found, "mutePaint", "cut with an ellipsis but does not offer its whole text on hover");
    // An empty message matches any fault, so these two must not be reported for anything at all.
    for (const char *clean : {"offeredPaint", "wholePaint"})
        EXPECT_FALSE(finds(found, QString::fromLatin1(clean), QString())) << clean << "\n"
                                                                           << found.join(QLatin1Char('\n')).toStdString();
    // One fault for each broken widget and no more. This also catches a widget reported twice.
    EXPECT_EQ(found.size(), 3) << found.join(QLatin1Char('\n')).toStdString();
}

// A rail of thirteen destinations: in a window of a laptop's height its
// tiles are compact and all of it shows; in one too low even for compact
// tiles it scrolls, and the walk says so.
TEST_F(GeometryRulesTest, ARailPastTheWindowsHeightIsCaught)
{
    QList<NavigationDestination> destinations;
    const QStringList labels = {"INICIO",        "CUADRILLA/PERSONAL",
                                "MANTENIMIENTO", "PROGRAMACIÓN",
                                "COMUNICADOS",   "CHAT",
                                "HSE",           "ALMACÉN",
                                "PERSONAL",      "CARGOS",
                                "TRAZABILIDAD",  "CONFIGURACIÓN",
                                "SINCRONIZACIÓN"};
    // The id is the label in lower case. All entries share one icon, since only the number and
    // height of the tiles matter here.
    for (const QString &label : labels)
        destinations.append(
            {label.toLower(), label, icons::icon(QStringLiteral("dashboard"), theme::primary), 0});
    // Shared among thirteen destinations, 700 px gives each about 53 px and 420 px about 32. The
    // first is enough for compact tiles, the second is not.
    for (const int height : {700, 420}) {
        SCOPED_TRACE(height);
        QVBoxLayout *column = page(QSize(400, height));
        auto *rail = new NavigationRail(nullptr, 126);
        rail->setDestinations(destinations);
        auto *row = new QHBoxLayout;
        row->addWidget(rail);
        row->addStretch(1);
        // Without margins the rail gets the whole height of the window, so the two heights above
        // are the ones it has to work with.
        column->setContentsMargins(0, 0, 0, 0);
        column->addLayout(row);
        const QStringList found = walk();
        if (height == 700) {
            EXPECT_TRUE(rail->isCompact());
            EXPECT_FALSE(
                finds(found, QStringLiteral("navigationRail"), QStringLiteral("past the window")))
                << found.join(QLatin1Char('\n')).toStdString();
        } else {
            // Compact tiles are used when they make everything fit. Here they would not, so the
            // rail keeps its usual tiles and scrolls.
            EXPECT_FALSE(rail->isCompact());
            EXPECT_FINDS(found, "navigationRail", "13 destinations run");
        }
    }
}

} // namespace

#include "geometry_rules_test.moc"

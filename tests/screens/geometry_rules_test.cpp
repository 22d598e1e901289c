// Each rule of the geometry check shown catching its fault: small layouts
// broken on purpose fail it, the same layouts built well pass it.

#include "geometry_check.h"

#include "widgets/empty_state.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/list_table.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/work_order_tabs.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kLong = QStringLiteral("MANTENIMIENTO PREVENTIVO DE LA SUBESTACIÓN NORTE");
const QString kWord = QStringLiteral("informe_mantenimiento_preventivo_subestacion_norte_2026.pdf");

class GeometryRulesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static bool themed = false;
        if (!themed) {
            theme::apply(*qApp);
            themed = true;
        }
    }

    void SetUp() override { geometryCheck::setRules(geometryCheck::AllRules); }

    // A page window of the size given, its content in a column.
    QVBoxLayout *page(QSize size = QSize(520, 900))
    {
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(QStringLiteral("window"));
        m_window->setProperty("page", true);
        m_window->resize(size);
        auto *column = new QVBoxLayout(m_window.get());
        return column;
    }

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
            if (line.contains(QStringLiteral(" ") + widget + QStringLiteral(": ")) && line.contains(what))
                return true;
        }
        return false;
    }

    static QLabel *label(const QString &text, const QString &name)
    {
        auto *shown = new QLabel(text);
        shown->setObjectName(name);
        shown->setTextFormat(Qt::PlainText);
        return shown;
    }

    std::unique_ptr<QWidget> m_window;
};

#define EXPECT_FINDS(found, widget, what)                                                          \
    EXPECT_TRUE(finds(found, QStringLiteral(widget), QStringLiteral(what)))                        \
        << found.join(QLatin1Char('\n')).toStdString()
#define EXPECT_CLEAN(found) EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()

TEST_F(GeometryRulesTest, AWellBuiltFormPasses)
{
    QVBoxLayout *column = page();
    QFrame *card = ui::card(QStringLiteral("card"));
    auto *inside = new QVBoxLayout(card);
    inside->addWidget(ui::text(QStringLiteral("CREAR ADMINISTRADOR"), QStringLiteral("title"),
                               QStringLiteral("title")));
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
    tabs->addTab(label(QStringLiteral("SEGUNDA"), QStringLiteral("second")), QStringLiteral("DOS"));
    inside->addWidget(tabs);
    inside->addWidget(ui::button(QStringLiteral("GUARDAR"), QStringLiteral("filled"),
                                 QStringLiteral("save")));
    column->addWidget(card);
    column->addStretch(1);
    EXPECT_CLEAN(walk());
}

TEST_F(GeometryRulesTest, AButtonCutTo70PixelsFails)
{
    QVBoxLayout *column = page();
    QPushButton *button = ui::button(QStringLiteral("AGREGAR ACTIVIDAD"), QStringLiteral("filled"),
                                     QStringLiteral("addActivity"));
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
    button->setToolTip(QStringLiteral("AGREGAR ACTIVIDAD"));
    button->setFixedWidth(70);
    column->addWidget(button);
    column->addStretch(1);
    EXPECT_FALSE(finds(walk(), QStringLiteral("addActivity"), QStringLiteral("cut")));
}

TEST_F(GeometryRulesTest, ALabelLaidOverAnotherFails)
{
    QVBoxLayout *column = page();
    auto *grid = new QGridLayout;
    grid->addWidget(label(QStringLiteral("VEHÍCULO"), QStringLiteral("vehicle")), 0, 0);
    grid->addWidget(label(QStringLiteral("CONDUCTOR"), QStringLiteral("driver")), 0, 0);
    column->addLayout(grid);
    column->addStretch(1);
    EXPECT_FINDS(walk(), "driver", "lies over its sibling vehicle");
}

TEST_F(GeometryRulesTest, WhiteTextOnThePageFails)
{
    QVBoxLayout *column = page();
    QLabel *white = label(QStringLiteral("PENDIENTE DE REVISIÓN"), QStringLiteral("status"));
    white->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
    column->addWidget(white);
    QLabel *dark = label(QStringLiteral("PENDIENTE DE REVISIÓN"), QStringLiteral("readable"));
    column->addWidget(dark);
    column->addStretch(1);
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
    card->setStyleSheet(QStringLiteral("QFrame#whiteCard { background: #FFFFFF; }"));
    auto *inside = new QVBoxLayout(card);
    QLabel *unseen = label(QStringLiteral("PENDIENTE DE REVISIÓN"), QStringLiteral("status"));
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
    tabs->addTab(label(QStringLiteral("PRIMERA"), QStringLiteral("first")), QStringLiteral("UNO"));
    auto *second = new QWidget;
    auto *inside = new QVBoxLayout(second);
    QLabel *cut = label(kLong, QStringLiteral("cutInSecond"));
    cut->setFixedWidth(120);
    inside->addWidget(cut);
    tabs->addTab(second, QStringLiteral("DOS"));
    column->addWidget(tabs);
    const QStringList found = walk();
    EXPECT_FINDS(found, "cutInSecond", "text cut without an ellipsis");
    EXPECT_TRUE(found.join(QLatin1Char('\n')).contains(QStringLiteral("fixture[DOS]")));
}

TEST_F(GeometryRulesTest, ALabelCutInASecondWorkOrderTabFails)
{
    QVBoxLayout *column = page();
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
    EXPECT_EQ(tabs->shownId(), QStringLiteral("one"));
}

TEST_F(GeometryRulesTest, ALabelSqueezedTo7PixelsHighFails)
{
    QVBoxLayout *column = page();
    QLabel *squeezed = label(QStringLiteral("OT 4001000"), QStringLiteral("squeezed"));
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
    list->hide();
    column->addWidget(list);
    column->addWidget(new EmptyState(QStringLiteral("inbox"), QStringLiteral("SIN ÓRDENES"),
                                     QStringLiteral("NO HAY ÓRDENES DE TRABAJO.")));
    column->addStretch(1);
    EXPECT_FINDS(walk(), "emptyState", "shows its empty state \"SIN ÓRDENES\"");
}

TEST_F(GeometryRulesTest, APageThatScrollsSidewaysFails)
{
    QVBoxLayout *column = page();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("pageScroll"));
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
    auto *offered = new QTableWidgetItem(kLong);
    offered->setToolTip(kLong);
    table->setItem(1, 0, offered);
    table->setColumnWidth(0, 90);
    column->addWidget(table);
    const QStringList found = walk();
    EXPECT_FINDS(found, "cells", "cell 0,0");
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
    m_window->show();
    // A box that draws its text whole, cut at the field's edge.
    box->setProperty("elidesText", false);
    EXPECT_FINDS(walk(), "branch", "text cut without an ellipsis");
}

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
    file->setMaximumWidth(300);
    column->addStretch(1);
    EXPECT_FINDS(walk(), "file", "a word wider than the label");
}

TEST_F(GeometryRulesTest, ADialogWithA900PixelMinimumWidthFails)
{
    page();
    m_window->show();
    auto *dialog = new FormDialog(m_window.get(), QStringLiteral("CREAR SUCURSAL"), 520,
                                  QStringLiteral("GUARDAR"), QStringLiteral("branchDialog"));
    dialog->setMinimumWidth(900);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    geometryCheck::settle(dialog, 2000);
    const QStringList found = geometryCheck::faults(dialog, QStringLiteral("fixture"), m_window->size());
    dialog->close();
    EXPECT_FINDS(found, "overlayPanel", "lies outside its window");
}

TEST_F(GeometryRulesTest, ADialogLeftAtItsSizeWhenTheWindowShrinksFails)
{
    page(QSize(1280, 720));
    m_window->show();
    QPointer<QDialog> dialog = new QDialog(m_window.get());
    dialog->setObjectName(QStringLiteral("plainDialog"));
    dialog->setGeometry(QRect(m_window->mapToGlobal(QPoint(0, 0)), QSize(1200, 700)));
    dialog->show();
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
    for (const QSize size : {QSize(520, 900), QSize(1280, 720), QSize(1080, 1920)}) {
        m_window->resize(size);
        geometryCheck::settle(dialog, 2000);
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
    column->addWidget(label(QStringLiteral("CREAR · "), QStringLiteral("halfTitle")));
    column->addWidget(label(QStringLiteral("· SIN AUTOR"), QStringLiteral("headless")));
    auto *button = ui::button(QStringLiteral("FOTOS ·"), QStringLiteral("outlined"), QStringLiteral("halfButton"));
    column->addWidget(button);
    column->addStretch(1);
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
        for (int c = 0; c < 6; ++c)
            table->setColumnWidth(c, width / 5);
        column->addWidget(table);
        QStringList found = walk();
        EXPECT_EQ(finds(found, QStringLiteral("catalog"), QStringLiteral("\"ACCIONES\" run past the table's edge")),
                  width >= 1366);
        listTable::fit(table, QList<listTable::Column>(6, listTable::Column{listTable::Role::Text, width / 7, false}));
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
    icons::setLabelIcon(known, QStringLiteral("edit"), 24, theme::primary);
    auto *blank = new QLabel;
    blank->setObjectName(QStringLiteral("blankIcon"));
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

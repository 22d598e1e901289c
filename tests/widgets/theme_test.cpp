#include "source_scan.h"
#include "widget_test_support.h"

#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

// Buttons are pills: Qt draws a corner radius only up to half the height, so the
// theme keeps buttons at least as tall as twice their radius.
TEST(Theme, ButtonsHaveRoundedCorners)
{
    useAppTheme();
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    QList<QPair<QString, QColor>> variants = {{QStringLiteral("filled"), theme::primary},
                                              {QStringLiteral("danger"), theme::error}};
    QList<QPushButton *> buttons;
    for (const auto &variant : variants) {
        auto *button = new QPushButton(QStringLiteral("GUARDAR"));
        button->setProperty("variant", variant.first);
        row->addWidget(button);
        buttons << button;
    }
    window.show();
    settle();
    // Seen through the window: a grab of the button alone fills its corners
    // with its own background.
    const QImage image = window.grab().toImage();
    for (int i = 0; i < buttons.size(); ++i) {
        QPushButton *button = buttons.at(i);
        EXPECT_GE(button->height(), 36);
        const QPoint origin = button->geometry().topLeft();
        const QColor fill = variants.at(i).second;
        EXPECT_EQ(image.pixelColor(origin + QPoint(button->width() / 2, 3)).rgb(), fill.rgb());
        EXPECT_NE(image.pixelColor(origin + QPoint(1, 1)).rgb(), fill.rgb())
            << variants.at(i).first.toStdString();
    }
}

// A long item no longer sets the width of a form: the combo box keeps a short
// least width, its tooltip holds the whole chosen text and its popup opens as
// wide as the longest item. A box the page sized itself is left as it is.
TEST(Theme, ComboBoxesTakeAShortWidthAndShowTheWholeItem)
{
    useAppTheme();
    const QString longName = QStringLiteral("SUPERVISOR DE MANTENIMIENTO DE REDES DE DISTRIBUCIÓN "
                                            "ELÉCTRICA RURAL Y URBANA DEL ORIENTE");
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *fitted = new QComboBox;
    fitted->addItems({QStringLiteral("LINIERO"), longName});
    auto *sized = new QComboBox;
    sized->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    sized->addItem(longName);
    row->addWidget(fitted);
    row->addWidget(sized);
    window.show();
    settle();

    const int longWidth = fitted->fontMetrics().horizontalAdvance(longName);
    EXPECT_LT(fitted->minimumSizeHint().width(), longWidth / 2);
    EXPECT_GT(sized->minimumSizeHint().width(), longWidth);
    EXPECT_EQ(fitted->toolTip(), QStringLiteral("LINIERO"));
    fitted->setCurrentIndex(1);
    EXPECT_EQ(fitted->toolTip(), longName);
    fitted->setToolTip(QStringLiteral("CARGO DEL TRABAJADOR"));
    fitted->setCurrentIndex(0);
    EXPECT_EQ(fitted->toolTip(), QStringLiteral("CARGO DEL TRABAJADOR"));

    fitted->showPopup();
    settle();
    EXPECT_GT(fitted->view()->width(), longWidth);
    fitted->hidePopup();
}

namespace {

// Whether two colours are alike, channel by channel, within `slack`.
bool alike(const QColor &a, const QColor &b, int slack = 12)
{
    return qAbs(a.red() - b.red()) <= slack && qAbs(a.green() - b.green()) <= slack
           && qAbs(a.blue() - b.blue()) <= slack;
}

// The pixels of `area` in `image` alike to `color`.
int countAlike(const QImage &image, const QRect &area, const QColor &color, int slack = 12)
{
    int count = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (alike(image.pixelColor(x, y), color, slack))
                ++count;
    return count;
}

} // namespace

// A chip is a rounded label: its corners show the page through, its middle
// its own pale fill, and its text is drawn in the theme's primary colour.
TEST(Theme, ChipsHaveRoundedCornersAndThePrimaryColour)
{
    useAppTheme();
    QWidget window;
    window.setAutoFillBackground(true);
    auto *row = new QHBoxLayout(&window);
    QLabel *plain = ui::chip(QStringLiteral("JEFE/LÍDER"), QStringLiteral("plainChip"));
    QLabel *withIcon = ui::chip(QStringLiteral("2 EN CURSO"), QStringLiteral("iconChip"),
                                QStringLiteral("play_arrow"));
    row->addWidget(plain);
    row->addWidget(withIcon);
    row->addStretch(1);
    window.show();
    settle();
    const QImage image = window.grab().toImage();
    const QColor fill(0xE3, 0xEE, 0xF7);
    for (QLabel *chip : {plain, withIcon}) {
        const QRect box = chip->geometry();
        SCOPED_TRACE(chip->objectName().toStdString());
        EXPECT_GE(box.height(), 24);
        EXPECT_TRUE(alike(image.pixelColor(box.center().x(), box.top() + 1), fill));
        EXPECT_TRUE(alike(image.pixelColor(box.topLeft() + QPoint(1, 1)), theme::pageBackground))
            << image.pixelColor(box.topLeft() + QPoint(1, 1)).name().toStdString();
        EXPECT_TRUE(alike(image.pixelColor(box.bottomRight() - QPoint(1, 1)), theme::pageBackground));
        EXPECT_GT(countAlike(image, box, theme::primary, 40), 20);
    }
}

// A menu button shows its own icon alone: no drop-down arrow is drawn over it.
TEST(Theme, MenuButtonsShowNoArrow)
{
    useAppTheme();
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    QToolButton *buttons[2];
    for (QToolButton *&button : buttons) {
        button = new QToolButton;
        icons::setButtonIcon(button, QStringLiteral("more_vert"), theme::muted);
        button->setAutoRaise(true);
        button->setFixedSize(40, 40);
        row->addWidget(button);
    }
    buttons[0]->setPopupMode(QToolButton::InstantPopup);
    buttons[0]->setMenu(new QMenu(buttons[0]));
    window.show();
    settle();
    EXPECT_EQ(buttons[0]->grab().toImage(), buttons[1]->grab().toImage());
}

// A combo box is one rounded field: its drop-down part draws no frame or
// fill of its own over the field's border, only the arrow.
TEST(Theme, ComboBoxesDrawNoBracketOverTheirBorder)
{
    useAppTheme();
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *box = new QComboBox;
    box->addItems({QStringLiteral("LINIERO"), QStringLiteral("CONDUCTOR")});
    box->setFixedWidth(220);
    row->addWidget(box);
    window.show();
    settle();
    const QImage image = box->grab().toImage();
    // Everything but the arrow, in the right 40 px inside the border (two
    // pixels wide while focused), is the field's fill.
    const QRect dropDown(box->width() - 40, 3, 38, box->height() - 6);
    const int fill = countAlike(image, dropDown, theme::inputFill, 6);
    EXPECT_GT(fill, dropDown.width() * dropDown.height() * 3 / 4);
    // The arrow is the icon font's, in the muted colour.
    EXPECT_GT(countAlike(image, dropDown, theme::muted, 30), 15);
    // No darker line than the outline runs down the drop-down's edge.
    for (int x = dropDown.left(); x <= dropDown.right(); ++x) {
        int dark = 0;
        for (int y = dropDown.top(); y <= dropDown.bottom(); ++y)
            if (image.pixelColor(x, y).lightness() < theme::outline.lightness() - 20)
                ++dark;
        EXPECT_LT(dark, dropDown.height() / 2) << "column " << x;
    }
}

// Tabs are flat labels on the page: the chosen one in the primary colour over a
// primary bar, the others muted on no fill of their own; a group box is a card.
TEST(Theme, TabsAndGroupBoxesTakeTheThemesLook)
{
    useAppTheme();
    QWidget window;
    window.setAutoFillBackground(true);
    window.resize(480, 320);
    auto *column = new QVBoxLayout(&window);
    auto *tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("PRIVADOS"));
    tabs->addTab(new QWidget, QStringLiteral("POR OT"));
    column->addWidget(tabs);
    auto *group = new QGroupBox(QStringLiteral("DATOS"));
    auto *inside = new QVBoxLayout(group);
    inside->addWidget(new QLabel(QStringLiteral("NOMBRE")));
    column->addWidget(group);
    window.show();
    settle();
    saveShot(&window, QStringLiteral("theme-tabs"));
    const QImage image = window.grab().toImage();
    QTabBar *bar = tabs->tabBar();
    const QRect chosen = bar->tabRect(0).translated(bar->mapTo(&window, QPoint(0, 0)));
    const QRect other = bar->tabRect(1).translated(bar->mapTo(&window, QPoint(0, 0)));
    // The chosen tab's bar along its bottom edge.
    const QRect underline(chosen.left() + 4, chosen.bottom() - 2, chosen.width() - 8, 3);
    EXPECT_GE(countAlike(image, underline, theme::primary), underline.width() * 3 - 6);
    // The other tab: the page's ground, no bar, muted text.
    EXPECT_TRUE(alike(image.pixelColor(other.left() + 3, other.top() + 3), theme::pageBackground))
        << image.pixelColor(other.left() + 3, other.top() + 3).name().toStdString();
    EXPECT_EQ(countAlike(image, QRect(other.left(), other.bottom() - 2, other.width(), 3),
                         theme::primary),
              0);
    EXPECT_GT(countAlike(image, other, theme::muted, 40), 10);
    EXPECT_EQ(countAlike(image, other, theme::primary, 20), 0);
    EXPECT_GT(countAlike(image, chosen, theme::primary, 20), underline.width() * 3);

    // The group box: a light card with rounded corners.
    const QRect frame = group->geometry();
    EXPECT_TRUE(alike(image.pixelColor(frame.center().x(), frame.center().y()), theme::surface));
    int y = frame.top();
    while (y < frame.bottom() && !alike(image.pixelColor(frame.center().x(), y), theme::outlineLight, 10))
        ++y;
    ASSERT_LT(y, frame.bottom()) << "no top border";
    EXPECT_TRUE(alike(image.pixelColor(frame.left() + 1, y + 1), theme::pageBackground))
        << image.pixelColor(frame.left() + 1, y + 1).name().toStdString();
}

// The primary colour is written once, in the theme: pages take theme::primary,
// so no page keeps a copy of it or a blue of its own in its place.
TEST(Theme, ThePrimaryColourIsWrittenOnlyInTheTheme)
{
    const QString sources = QStringLiteral(VEKARO_SOURCE_DIR "/src/app");
    const QList<sourceScan::Use> texts = sourceScan::textLiterals(sources);
    ASSERT_GT(texts.size(), 1000);
    int inTheme = 0;
    for (const sourceScan::Use &text : texts) {
        for (const QString &blue : {theme::primary.name(), QStringLiteral("#0b57d0")}) {
            if (!text.value.contains(blue, Qt::CaseInsensitive))
                continue;
            if (text.file == QStringLiteral("widgets/theme.cpp")) {
                ++inTheme;
                continue;
            }
            ADD_FAILURE() << text.file.toStdString() << ":" << text.line << " writes " << blue.toStdString()
                          << "; take theme::primary";
        }
    }
    EXPECT_GT(inTheme, 0);
}

/*
 * Drives the picker sheet with simulated clicks and key presses and checks what it shows and what
 * it hands back. showPickerSheet returns after the sheet has closed, so each sheet test first
 * registers a callback with whenModalShown, which inspects the open sheet and then acts on it. The
 * callback writes into locals captured by reference, and the assertions read them once the call is
 * back. The last test compares the height of a picker field with that of a line edit.
 */
#include "widget_test_support.h"

#include "widgets/bottom_sheet.h"
#include "widgets/picker_field.h"

#include <QApplication>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Branch
{
    QString id;
    QString name;
    QString city;
};

QList<Branch> branches()
{
    // The second branch has no city, which gives one row with an empty subtitle among rows that
    // have one.
    return {{QStringLiteral("b1"), QStringLiteral("Sucursal Norte"), QStringLiteral("BOGOTÁ")},
            {QStringLiteral("b2"), QStringLiteral("Sucursal Sur"), QString()},
            {QStringLiteral("b3"), QStringLiteral("Sucursal Centro"), QStringLiteral("CALI")}};
}

QListWidget *listOf(QWidget *sheet)
{
    return sheet->findChild<QListWidget *>(QStringLiteral("pickerSheetList"));
}

void clickEntry(QWidget *sheet, int row)
{
    QListWidget *list = listOf(sheet);
    // visualItemRect answers in viewport coordinates, so the click goes to the viewport and not to
    // the list. The row must exist, as item() returns null past the end.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
}

class PickerSheet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Shown and settled before each test so the sheet opens over a window of known size; the
        // height of 700 is used again in the expected panel height.
        useAppTheme();
        window.resize(900, 700);
        window.show();
        settle();
    }
    QWidget window;
};

} // namespace

TEST_F(PickerSheet, ReturnsTheTappedItemAndMarksTheSelectedObject)
{
    const QList<Branch> items = branches();
    QString title;
    int sheetHeight = 0;
    QStringList labels;
    QList<bool> marks;
    QStringList subtitles;
    // Registered before the call that opens the sheet, because that call does not return until
    // something closes it.
    whenModalShown([&](QWidget *sheet) {
        auto *bottomSheet = qobject_cast<BottomSheet *>(sheet);
        ASSERT_NE(bottomSheet, nullptr);
        title = sheet->findChild<QLabel *>(QStringLiteral("pickerSheetTitle"))->text();
        sheetHeight = bottomSheet->panel()->height();
        QListWidget *list = listOf(sheet);
        for (int i = 0; i < list->count(); ++i) {
            labels << list->item(i)->text();
            subtitles << list->item(i)->data(picker::SubtitleRole).toString();
            marks << list->item(i)->data(picker::SelectedRole).toBool();
        }
        saveShot(sheet, QStringLiteral("picker_sheet"));
        clickEntry(sheet, 2);
    });
    // The selection is passed as a pointer into the list itself. items is const, so items[1] does
    // not detach it and the address stays that of the element.
    const std::optional<Branch> chosen = showPickerSheet<Branch>(
        &window, items, [](const Branch &b) { return b.name; }, &items[1],
        QStringLiteral("Selecciona la sucursal"), [](const Branch &b) { return b.city; });

    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, QStringLiteral("b3"));
    EXPECT_EQ(title, QStringLiteral("Selecciona la sucursal")); // shown as passed
    // The panel takes 62 % of the window's height: 700 × 0.62 is 434 px.
    EXPECT_EQ(sheetHeight, qRound(700 * 0.62));
    EXPECT_EQ(labels, QStringList({QStringLiteral("Sucursal Norte"), QStringLiteral("Sucursal Sur"),
                                   QStringLiteral("Sucursal Centro")}));
    EXPECT_EQ(subtitles,
              QStringList({QStringLiteral("BOGOTÁ"), QString(), QStringLiteral("CALI")}));
    EXPECT_EQ(marks, QList<bool>({false, true, false}));
}

TEST_F(PickerSheet, MarksNothingForAnEqualCopyOrNoSelection)
{
    const QList<Branch> items = branches();
    const Branch copy = items.at(0);
    // Selection goes by address, not by value: copy has the id b1 as well, yet no row is marked.
    // The cast gives both list elements one type, without which the loop's braced list would not
    // compile.
    for (const Branch *selected : {static_cast<const Branch *>(nullptr), &copy}) {
        QList<bool> marks;
        whenModalShown([&](QWidget *sheet) {
            QListWidget *list = listOf(sheet);
            for (int i = 0; i < list->count(); ++i)
                marks << list->item(i)->data(picker::SelectedRole).toBool();
            clickEntry(sheet, 0);
        });
        const auto chosen = showPickerSheet<Branch>(
            &window, items, [](const Branch &b) { return b.name; }, selected,
            QStringLiteral("SUCURSAL"));
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->id, QStringLiteral("b1"));
        EXPECT_EQ(marks, QList<bool>({false, false, false}));
    }
}

// Dismissing by a tap on the scrim, by Escape, or with no items returns nothing.
TEST_F(PickerSheet, ReturnsNothingWhenDismissed)
{
    enum class Way { ScrimTap, Escape };
    for (Way way : {Way::ScrimTap, Way::Escape}) {
        for (bool empty : {false, true}) {
            const QList<Branch> items = empty ? QList<Branch>() : branches();
            // Starts at a count no list can have, so a callback that never ran is not mistaken for
            // an empty sheet.
            int rows = -1;
            bool dividerShown = false;
            whenModalShown([&](QWidget *sheet) {
                rows = listOf(sheet)->count();
                dividerShown =
                    sheet->findChild<QWidget *>(QStringLiteral("pickerSheetDivider"))->isVisible();
                if (empty && way == Way::ScrimTap)
                    saveShot(sheet, QStringLiteral("picker_sheet_empty"));
                if (way == Way::ScrimTap)
                    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(20, 20));
                else
                    QTest::keyClick(sheet, Qt::Key_Escape);
            });
            const auto chosen = showPickerSheet<Branch>(
                &window, items, [](const Branch &b) { return b.name; }, nullptr,
                QStringLiteral("SUCURSAL"));
            EXPECT_FALSE(chosen.has_value());
            EXPECT_EQ(rows, empty ? 0 : 3);
            EXPECT_TRUE(dividerShown);
        }
    }
}

// A tap on the sheet's own panel, away from the entries, does not dismiss it.
TEST_F(PickerSheet, StaysOpenForATapOnItsPanel)
{
    const QList<Branch> items = branches();
    bool stillOpen = false;
    whenModalShown([&](QWidget *sheet) {
        auto *bottomSheet = qobject_cast<BottomSheet *>(sheet);
        // The event is sent to the sheet itself, not to the panel under the point, so the sheet
        // must tell by position that the tap hit its panel. The point is 300 px right of the
        // panel's corner and 20 px below it.
        const QPoint onTitle = bottomSheet->panel()->geometry().topLeft() + QPoint(300, 20);
        QTest::mouseClick(sheet, Qt::LeftButton, {}, onTitle);
        // Read before the entry is clicked, since that click closes the sheet.
        stillOpen = sheet->isVisible();
        clickEntry(sheet, 1);
    });
    const auto chosen = showPickerSheet<Branch>(
        &window, items, [](const Branch &b) { return b.name; }, nullptr,
        QStringLiteral("SUCURSAL"));
    EXPECT_TRUE(stillOpen);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, QStringLiteral("b2"));
}

// A picker captioned above the field (no floating label) is as tall as a line
// edit of the theme and draws its value in the line edit's type, so it sits
// level with one beside it; a labelled one keeps the room for its label.
TEST(PickerFieldLookTest, ACaptionedPickerMatchesALineEdit)
{
    useAppTheme();
    QWidget row;
    auto *layout = new QHBoxLayout(&row);
    auto *edit = new QLineEdit(QStringLiteral("1017"), &row);
    auto *picker = new PickerField(QString(), QStringLiteral("LINIERO"), &row);
    layout->addWidget(edit);
    layout->addWidget(picker);
    row.show();
    settle();
    EXPECT_LE(std::abs(picker->height() - edit->height()), 4) << picker->height() << " " << edit->height();
    PickerField labelled(QStringLiteral("CARGO"), QStringLiteral("LINIERO"));
    EXPECT_EQ(labelled.sizeHint().height(), 60);
}

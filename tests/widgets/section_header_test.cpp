/*
 * Checks how a section header arranges itself at given widths, then the texts and centring of the
 * empty state and the value and taps of the picker field. The header tests build the widget inside
 * a window, let events settle so that the layouts have run, and then read geometries. The width at
 * which one row gives way to a column is 1450 px: that width still gives the row, 1449 the column.
 */
#include "widget_test_support.h"

#include "widgets/empty_state.h"
#include "widgets/icons.h"
#include "widgets/picker_field.h"
#include "widgets/section_header.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

struct HeaderCase
{
    int width;
    bool withTrailing;
    // The expected outcome, not an input: true for one row, false for a column.
    bool row;
};

class SectionHeaderLayout : public ::testing::TestWithParam<HeaderCase>
{
};

} // namespace

// The layout follows the width the parent gives, not the window's.
TEST_P(SectionHeaderLayout, DecidesByTheWidthItIsGiven)
{
    useAppTheme();
    const HeaderCase c = GetParam();
    QWidget window;
    // Wider than the limit in each case, so a header that measured the window would choose the row
    // even for a slot of 1449 px.
    window.resize(1800, 400);
    auto *outer = new QHBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *slot = new QWidget(&window);
    slot->setFixedWidth(c.width);
    outer->addWidget(slot, 0, Qt::AlignTop | Qt::AlignLeft);
    outer->addStretch(1);
    auto *slotLayout = new QVBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    QPushButton *action =
        c.withTrailing ? new QPushButton(QStringLiteral("NUEVA EMPRESA")) : nullptr;
    auto *header =
        new SectionHeader(QStringLiteral("empresas"),
                          QStringLiteral("administra las empresas contratistas."), action);
    slotLayout->addWidget(header);
    window.show();
    settle();

    // The expected layout holds for this exact width, so the test stops here if the header was not
    // given it.
    ASSERT_EQ(header->width(), c.width);
    EXPECT_EQ(header->isRowLayout(), c.row);
    EXPECT_EQ(header->titleLabel()->text(), QStringLiteral("EMPRESAS"));
    EXPECT_EQ(header->subtitleLabel()->text(),
              QStringLiteral("ADMINISTRA LAS EMPRESAS CONTRATISTAS."));
    const QRect block = header->titleBlock()->geometry();
    EXPECT_EQ(block.left(), 0);
    // The choice of layout depends on the width even without an action, but the title block then
    // fills the header either way, so there is nothing more to compare.
    if (!c.withTrailing) {
        EXPECT_EQ(header->trailing(), nullptr);
        EXPECT_EQ(block.width(), c.width);
        return;
    }
    // QRect::right() is left + width − 1, so an action flush with the end of a 1450 px header has
    // its right edge at 1449.
    const QRect trailing = action->geometry();
    if (c.row) {
        // One row: the action at the end, tops aligned, title block taking the rest.
        EXPECT_EQ(trailing.right(), c.width - 1);
        EXPECT_EQ(trailing.top(), block.top());
        EXPECT_LT(block.right(), trailing.left());
    } else {
        // A column: the action under the title block, at the left edge.
        EXPECT_EQ(trailing.left(), 0);
        EXPECT_GT(trailing.top(), block.bottom());
        EXPECT_EQ(block.width(), c.width);
    }
    saveShot(&window,
             QStringLiteral("section_header_%1_%2")
                 .arg(c.width)
                 .arg(c.withTrailing ? QStringLiteral("action") : QStringLiteral("plain")));
}

INSTANTIATE_TEST_SUITE_P(
    Widths, SectionHeaderLayout,
    ::testing::Values(HeaderCase{1450, true, true}, HeaderCase{1449, true, false},
                      HeaderCase{1600, true, true}, HeaderCase{700, true, false},
                      HeaderCase{1450, false, true}, HeaderCase{1449, false, false}),
    [](const auto &info) {
        // Test names must be unique, and the width 1450 occurs twice; the suffix makes them
        // 1450_with_action and 1450_plain.
        return std::to_string(info.param.width) +
               (info.param.withTrailing ? "_with_action" : "_plain");
    });

TEST(SectionHeader, SwitchesWhenItsWidthChanges)
{
    useAppTheme();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *action = new QPushButton(QStringLiteral("NUEVO"));
    auto *header = new SectionHeader(QStringLiteral("Cargos"), QStringLiteral("Roles"), action);
    layout->addWidget(header);
    layout->addStretch(1);
    window.resize(1450, 300);
    window.show();
    settle();
    EXPECT_TRUE(header->isRowLayout());
    // One pixel below the limit. The resize reaches the header through the layout, so events have
    // to settle before the result is read.
    window.resize(1449, 300);
    settle();
    EXPECT_FALSE(header->isRowLayout());
    EXPECT_EQ(action->geometry().left(), 0);
    EXPECT_GT(action->geometry().top(), header->titleBlock()->geometry().bottom());
    // Growing again must undo the column, with the action back at the end: 0 + 1500 − 1 = 1499.
    window.resize(1500, 300);
    settle();
    EXPECT_TRUE(header->isRowLayout());
    EXPECT_EQ(action->geometry().right(), 1499);
}

TEST(EmptyState, ShowsUpperCaseTextsCentredInItsSpace)
{
    useAppTheme();
    QWidget window;
    window.resize(600, 400);
    auto *layout = new QVBoxLayout(&window);
    auto *empty = new EmptyState(QStringLiteral("apartment"), QStringLiteral("aún no hay empresas"),
                                 QStringLiteral("crea la primera empresa para comenzar."));
    layout->addWidget(empty);
    window.show();
    settle();
    EXPECT_EQ(empty->titleLabel()->text(), QStringLiteral("AÚN NO HAY EMPRESAS"));
    EXPECT_EQ(empty->messageLabel()->text(),
              QStringLiteral("CREA LA PRIMERA EMPRESA PARA COMENZAR."));
    QWidget *disc = empty->findChild<QWidget *>(QStringLiteral("emptyStateIcon"));
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(disc->size(), QSize(72, 72));
    // The column is centred: as much space above the disc as below the message.
    const int above = disc->geometry().top();
    // bottom() is the last row inside the label, so this is one more than the free space; the
    // tolerance of 4 takes that in.
    const int below = empty->height() - empty->messageLabel()->geometry().bottom();
    EXPECT_NEAR(above, below, 4);
    EXPECT_NEAR(disc->geometry().center().x(), empty->width() / 2, 1);
    saveShot(&window, QStringLiteral("empty_state"));
}

TEST(PickerField, ShowsTheValueUnchangedOrSeleccionar)
{
    useAppTheme();
    struct Case
    {
        QString value;
        QString shown;
        bool hasValue;
    };
    // Null, empty and blank values count as no value. A real one keeps its case and its outer
    // spaces, as the last entry shows.
    const QList<Case> cases = {
        {QString(), QStringLiteral("SELECCIONAR"), false},
        {QStringLiteral(""), QStringLiteral("SELECCIONAR"), false},
        {QStringLiteral("   "), QStringLiteral("SELECCIONAR"), false},
        {QStringLiteral("Técnico electricista"), QStringLiteral("Técnico electricista"), true},
        {QStringLiteral(" LÍDER "), QStringLiteral(" LÍDER "), true},
    };
    for (const Case &c : cases) {
        PickerField field(QStringLiteral("CARGO *"), c.value);
        EXPECT_EQ(field.displayText(), c.shown) << c.value.toStdString();
        EXPECT_EQ(field.hasValue(), c.hasValue) << c.value.toStdString();
    }
}

TEST(PickerField, ReportsATapAndTheKeyboard)
{
    useAppTheme();
    QWidget window;
    window.resize(420, 160);
    auto *layout = new QVBoxLayout(&window);
    auto *empty = new PickerField(QStringLiteral("CARGO *"));
    auto *chosen = new PickerField(
        QStringLiteral("SUCURSAL"),
        QStringLiteral("Sucursal Norte de operaciones especiales con nombre largo"));
    layout->addWidget(empty);
    layout->addWidget(chosen);
    window.show();
    settle();
    QSignalSpy taps(empty, &PickerField::tapped);
    QTest::mouseClick(empty, Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_EQ(taps.count(), 1);
    empty->setFocus();
    QTest::keyClick(empty, Qt::Key_Space);
    // The count goes on from the click, so the space key adds the second tap.
    EXPECT_EQ(taps.count(), 2);
    saveShot(&window, QStringLiteral("picker_fields"));
}

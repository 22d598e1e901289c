#include "widget_test_support.h"

#include "widgets/clamped_text.h"

#include <QMouseEvent>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

const QString kLong = QStringLiteral(
    "REVISIÓN DEL AISLADOR <b>14</b> Y CAMBIO DE CRUCETA EN EL POSTE DE LA VEREDA ÑUSTA, "
    "CON PODA DE ÁRBOLES Y SEÑALIZACIÓN DE LA VÍA MIENTRAS LA CUADRILLA TRABAJA EN ALTURAS.");

struct ClampCase
{
    int width;
    int maxLines;
    bool cut;
};

class ClampedTextWidth : public ::testing::TestWithParam<ClampCase>
{
};

} // namespace

// Cut text ends in an ellipsis and offers the whole text, markup shown as
// written; text that fits offers nothing more.
TEST_P(ClampedTextWidth, OffersTheWholeTextOnlyWhenCut)
{
    useAppTheme();
    const ClampCase c = GetParam();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *text = new ClampedText(kLong, c.maxLines);
    layout->addWidget(text);
    layout->addStretch(1);
    window.resize(c.width, 600);
    window.show();
    settle();

    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_LE(text->lines(text->width()).size(), c.maxLines);
    EXPECT_EQ(text->isCut(), c.cut);
    EXPECT_TRUE(text->offersWholeText());
    if (c.cut) {
        EXPECT_TRUE(text->lines(text->width()).last().endsWith(QChar(0x2026)));
        EXPECT_TRUE(text->toolTip().contains(kLong.toHtmlEscaped())) << text->toolTip().toStdString();
    } else {
        EXPECT_TRUE(text->toolTip().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, ClampedTextWidth,
                         ::testing::Values(ClampCase{220, 2, true}, ClampCase{400, 1, true},
                                           ClampCase{1800, 2, false}, ClampCase{600, 8, false}));

// Where taps are given to the text, a tap on cut text shows it whole; by
// default the tap reaches what lies under it.
TEST(ClampedText, ATapShowsTheWholeTextWhereTapsAreGivenToIt)
{
    useAppTheme();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *text = new ClampedText(kLong, 1);
    layout->addWidget(text);
    window.resize(300, 200);
    window.show();
    settle();
    ASSERT_TRUE(text->isCut());

    QTest::mouseClick(text, Qt::LeftButton);
    settle();
    EXPECT_FALSE(QToolTip::isVisible());

    text->setTapShowsWholeText(true);
    QTest::mouseClick(text, Qt::LeftButton);
    settle();
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), text->toolTip());
    QToolTip::hideText();
}

// The lines found at a width are kept, so they must follow a new text and a
// new font at that same width.
TEST(ClampedText, LinesFollowANewTextAndFontAtTheSameWidth)
{
    useAppTheme();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *text = new ClampedText(kLong, 12);
    layout->addWidget(text);
    layout->addStretch(1);
    window.resize(420, 600);
    window.show();
    settle();
    const int width = text->width();
    const QStringList longLines = text->lines(width);
    ASSERT_GE(longLines.size(), 2);

    text->setText(QStringLiteral("CORTO"));
    settle();
    EXPECT_EQ(text->lines(width), QStringList{QStringLiteral("CORTO")});
    EXPECT_FALSE(text->isCut());
    EXPECT_TRUE(text->toolTip().isEmpty());

    text->setText(kLong);
    settle();
    EXPECT_EQ(text->lines(width), longLines);
    const int height = text->heightForWidth(width);
    QFont larger = text->font();
    larger.setPixelSize(QFontInfo(larger).pixelSize() * 2);
    text->setFont(larger);
    settle();
    EXPECT_GT(text->lines(width).size(), longLines.size());
    EXPECT_GT(text->heightForWidth(width), height);
}

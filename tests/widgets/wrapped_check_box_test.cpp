#include "widget_test_support.h"

#include "widgets/wrapped_check_box.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

const QString kSentence =
    QStringLiteral("CONFIRMO LAS CANTIDADES ENTREGADAS Y LA EVIDENCIA FOTOGRÁFICA DE "
                   "ESTA REMISIÓN.");

// A narrow window holding the row, laid out and shown.
struct NarrowWindow
{
    QWidget window;
    WrappedCheckBox *row;

    explicit NarrowWindow(int width)
    {
        useAppTheme();
        auto *column = new QVBoxLayout(&window);
        row = new WrappedCheckBox(kSentence, QStringLiteral("confirmation"));
        column->addWidget(row);
        column->addStretch(1);
        window.resize(width, 400);
        window.show();
        QCoreApplication::processEvents();
    }
};

} // namespace

// The whole sentence is read at a width where one line cannot hold it.
TEST(WrappedCheckBox, ShowsTheWholeSentenceInANarrowWindow)
{
    NarrowWindow narrow(260);
    QLabel *label = narrow.row->label();
    EXPECT_EQ(label->objectName(), QStringLiteral("confirmationText"));
    EXPECT_EQ(label->text(), kSentence);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_GT(label->heightForWidth(label->width()), label->fontMetrics().height() * 2);
    EXPECT_GE(label->height() + 1, label->heightForWidth(label->width()));
    EXPECT_LE(label->geometry().right(), narrow.row->width());
    EXPECT_TRUE(narrow.row->box()->text().isEmpty());
}

// A click on the sentence toggles the box, as a click on the box does; a
// disabled box stays as it was.
TEST(WrappedCheckBox, AClickOnTheSentenceTogglesTheBox)
{
    NarrowWindow narrow(260);
    QCheckBox *box = narrow.row->box();
    QSignalSpy clicked(box, &QCheckBox::clicked);
    QTest::mouseClick(narrow.row->label(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_TRUE(box->isChecked());
    QTest::mouseClick(narrow.row->label(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_FALSE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(clicked.count(), 3);

    box->setEnabled(false);
    QTest::mouseClick(narrow.row->label(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(clicked.count(), 3);
}

// A click on a radio button's sentence chooses it; in an exclusive group the
// other choice is cleared and a second click keeps the choice.
TEST(WrappedRadioButton, AClickOnTheSentenceChoosesTheRadio)
{
    useAppTheme();
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *first = new WrappedRadioButton(kSentence, QStringLiteral("first"));
    auto *second = new WrappedRadioButton(kSentence, QStringLiteral("second"));
    column->addWidget(first);
    column->addWidget(second);
    QButtonGroup group;
    group.addButton(first->radio());
    group.addButton(second->radio());
    window.resize(260, 400);
    window.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(second->objectName(), QStringLiteral("secondRow"));
    EXPECT_EQ(second->radio()->accessibleName(), kSentence);
    EXPECT_TRUE(second->radio()->text().isEmpty());
    QTest::mouseClick(first->label(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_TRUE(first->radio()->isChecked());
    QTest::mouseClick(second->label(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_TRUE(second->radio()->isChecked());
    EXPECT_FALSE(first->radio()->isChecked());
    QTest::mouseClick(second->label(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_TRUE(second->radio()->isChecked());
}

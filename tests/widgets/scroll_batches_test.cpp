#include "widget_test_support.h"

#include "support/event_wait.h"
#include "widgets/scroll_batches.h"
#include "widgets/ui_kit.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kRowHeight = 50;

// A window with a scroll area whose list is built by ScrollBatches: rows of a
// fixed height, named by their index, plus every batch it was asked for.
struct BatchedList
{
    explicit BatchedList(int viewHeight, int batchSize = 5)
    {
        window.resize(300, viewHeight);
        auto *outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        auto *content = new QWidget;
        list = new QVBoxLayout(content);
        list->setSpacing(0);
        list->addStretch(1);
        scroll = ui::scrollArea(content, &window);
        outer->addWidget(scroll);
        batches = new ScrollBatches(scroll, batchSize, [this](int first, int end) {
            calls.append({first, end});
            for (int i = first; i < end; ++i) {
                auto *row = new QLabel(QString::number(i));
                row->setFixedHeight(kRowHeight);
                list->insertWidget(list->count() - 1, row);
            }
        });
    }

    int rows() const { return list->count() - 1; }

    QWidget window;
    QScrollArea *scroll = nullptr;
    QVBoxLayout *list = nullptr;
    ScrollBatches *batches = nullptr;
    QList<std::pair<int, int>> calls;
};

void runEvents(int milliseconds = 200)
{
    testSupport::processEventsUntil([] { return false; }, milliseconds);
}

} // namespace

// The first batch is made at once; the next ones only while the rows made do
// not reach a screen below the part in view.
TEST(ScrollBatches, BuildsWhatTheViewNeedsAndTheRestAsItScrolls)
{
    useAppTheme();
    BatchedList list(200);
    list.window.show();
    list.batches->reset(100);
    EXPECT_EQ(list.rows(), 5);
    runEvents();
    // 200 px of view: rows down to at least 400 px, far from all 100.
    EXPECT_GE(list.rows() * kRowHeight, 400);
    EXPECT_LE(list.rows(), 20);
    EXPECT_EQ(list.batches->built(), list.rows());

    for (int turn = 0; turn < 100 && list.batches->built() < 100; ++turn) {
        QScrollBar *bar = list.scroll->verticalScrollBar();
        bar->setValue(bar->maximum());
        runEvents(30);
    }
    EXPECT_EQ(list.rows(), 100);
    // Every entry asked for once, in order, a batch at a time.
    int next = 0;
    for (const auto &[first, end] : list.calls) {
        EXPECT_EQ(first, next);
        EXPECT_LE(end - first, 5);
        next = end;
    }
    EXPECT_EQ(next, 100);
    EXPECT_EQ(static_cast<QLabel *>(list.list->itemAt(99)->widget())->text(), QStringLiteral("99"));
}

// A hidden list waits; shown, and made taller, it fills its view.
TEST(ScrollBatches, AHiddenListWaitsAndATallerViewFills)
{
    useAppTheme();
    BatchedList list(200);
    list.batches->reset(100);
    runEvents();
    EXPECT_EQ(list.rows(), 5) << "nothing more is made while hidden";

    list.window.show();
    runEvents();
    const int shown = list.rows();
    EXPECT_GT(shown, 5);
    list.window.resize(300, 1200);
    runEvents();
    EXPECT_GE(list.rows() * kRowHeight, 1200);
    EXPECT_GT(list.rows(), shown);
    EXPECT_LT(list.rows(), 100);
}

// A reset keeps as many entries as asked and never more than the list holds.
TEST(ScrollBatches, ResetKeepsWhatWasShownWithinTheList)
{
    struct Case
    {
        int count;
        int atLeast;
        int built;
    };
    const Case cases[] = {
        {100, 0, 5}, {100, 23, 23}, {3, 0, 3}, {3, 40, 3}, {0, 10, 0},
    };
    useAppTheme();
    for (const Case &c : cases) {
        BatchedList list(200);
        list.batches->reset(c.count, c.atLeast);
        EXPECT_EQ(list.batches->built(), c.built) << c.count << " " << c.atLeast;
        EXPECT_EQ(list.rows(), c.built) << c.count << " " << c.atLeast;
        EXPECT_EQ(list.batches->count(), c.count);
    }
}

/*
 * Shows two snack bars in turn for the same child widget and checks that one is left in the
 * window, the second, in its lower part.
 */
#include "widgets/snack_bar.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <gtest/gtest.h>

TEST(SnackBar, ShowsOneMessageAtTheBottomOfTheWindow)
{
    QWidget window;
    window.resize(800, 600);
    auto *child = new QWidget(&window);
    window.show();
    SnackBar::show(child, QStringLiteral("PRIMERO"));
    SnackBar *second = SnackBar::show(child, QStringLiteral("SEGUNDO"));
    // A bar waiting for deleteLater still counts as a child until this runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto bars = window.findChildren<SnackBar *>();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars.first(), second);
    EXPECT_EQ(second->message(), QStringLiteral("SEGUNDO"));
    EXPECT_GT(second->y(), 400);
    EXPECT_LE(second->geometry().bottom(), 600);
}

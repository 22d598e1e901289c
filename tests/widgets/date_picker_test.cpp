#include "widget_test_support.h"

#include "widgets/date_picker.h"
#include "widgets/theme.h"

#include <QCalendarWidget>
#include <QDate>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextCharFormat>
#include <QToolButton>
#include <gtest/gtest.h>

// The kit's calendar speaks Spanish in upper case, shows no week numbers,
// names the weekdays by one letter and draws its chevrons from the icon font;
// the month stays in upper case as the reader pages through the year.
TEST(DatePickerTest, TheCalendarIsSpanishUpperCaseWithoutWeekNumbers)
{
    useAppTheme();
    QCalendarWidget *calendar = datePicker::calendar();
    calendar->setSelectedDate(QDate(2026, 12, 16));
    calendar->show();
    settle();
    EXPECT_EQ(calendar->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
    EXPECT_EQ(calendar->horizontalHeaderFormat(), QCalendarWidget::SingleLetterDayNames);
    EXPECT_EQ(calendar->firstDayOfWeek(), Qt::Monday);
    EXPECT_EQ(calendar->locale().language(), QLocale::Spanish);
    auto *month = calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->text(), QStringLiteral("DICIEMBRE"));
    calendar->showNextMonth();
    settle();
    EXPECT_EQ(month->text(), QStringLiteral("ENERO"));
    ASSERT_NE(month->menu(), nullptr);
    for (QAction *action : month->menu()->actions())
        EXPECT_EQ(action->text(), action->text().toUpper());
    EXPECT_EQ(calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_prevmonth"))->icon().name(),
              QStringLiteral("chevron_left"));
    EXPECT_EQ(calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_nextmonth"))->icon().name(),
              QStringLiteral("chevron_right"));
    EXPECT_EQ(datePicker::kTitle, QStringLiteral("SELECCIONAR FECHA"));
    delete calendar;
}

// The weekdays read as capitals from Monday on, and today stands out from the
// other days (the chosen day is filled apart).
TEST(DatePickerTest, WeekdaysAreCapitalsAndTodayIsMarked)
{
    useAppTheme();
    QCalendarWidget *calendar = datePicker::calendar();
    calendar->show();
    settle();
    auto *view = calendar->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
    ASSERT_NE(view, nullptr);
    auto *delegate = qobject_cast<QStyledItemDelegate *>(view->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->objectName(), QStringLiteral("datePickerWeekdays"));
    QStringList weekdays;
    for (int column = 0; column < 7; ++column)
        weekdays << delegate->displayText(view->model()->index(0, column).data(),
                                          calendar->locale());
    EXPECT_EQ(weekdays, QStringList({"L", "M", "M", "J", "V", "S", "D"}));
    const QTextCharFormat today = calendar->dateTextFormat(QDate::currentDate());
    EXPECT_EQ(today.foreground().color(), theme::primary);
    EXPECT_TRUE(today.fontUnderline());
    EXPECT_FALSE(calendar->dateTextFormat(QDate::currentDate().addDays(1)).fontUnderline());
    delete calendar;
}

#include "widget_test_support.h"

#include "widgets/date_picker.h"

#include <QCalendarWidget>
#include <QDate>
#include <QMenu>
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

#include "widgets/date_picker.h"

#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QAction>
#include <QCalendarWidget>
#include <QLocale>
#include <QMenu>
#include <QTextCharFormat>
#include <QToolButton>

namespace datePicker {

namespace {

// The month's name as the bar and its menu show it, in upper case.
void upperCaseMonths(QCalendarWidget *calendar)
{
    if (auto *month = calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"))) {
        month->setText(month->text().toUpper());
        if (QMenu *menu = month->menu())
            for (QAction *action : menu->actions())
                action->setText(action->text().toUpper());
    }
}

} // namespace

QCalendarWidget *calendar(QWidget *parent)
{
    auto *shown = new QCalendarWidget(parent);
    shown->setObjectName(QStringLiteral("datePickerCalendar"));
    shown->setLocale(QLocale(QLocale::Spanish, QLocale::Colombia));
    shown->setFirstDayOfWeek(Qt::Monday);
    shown->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    shown->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    shown->setGridVisible(false);
    // Weekends in the page's text colour, the week's days in bold above.
    QTextCharFormat day;
    day.setForeground(theme::onSurface);
    shown->setWeekdayTextFormat(Qt::Saturday, day);
    shown->setWeekdayTextFormat(Qt::Sunday, day);
    QTextCharFormat header;
    header.setForeground(theme::muted);
    header.setFontWeight(QFont::Bold);
    shown->setHeaderTextFormat(header);
    shown->setStyleSheet(
        QStringLiteral("QCalendarWidget QWidget#qt_calendar_navigationbar { background: %1; "
                       "border-bottom: 1px solid %2; }"
                       "QCalendarWidget QToolButton { color: %3; font-weight: 800; background: transparent; "
                       "border: none; padding: 4px 8px; }"
                       "QCalendarWidget QToolButton:hover { background: %2; border-radius: 8px; }"
                       "QCalendarWidget QAbstractItemView { selection-background-color: %4; "
                       "selection-color: white; outline: none; }"
                       "QCalendarWidget QAbstractItemView:disabled { color: %5; }")
            .arg(theme::surface.name(), theme::outlineLight.name(), theme::onSurface.name(),
                 theme::primary.name(), theme::muted.name()));
    if (auto *previous = shown->findChild<QToolButton *>(QStringLiteral("qt_calendar_prevmonth")))
        previous->setIcon(icons::icon(QStringLiteral("chevron_left"), theme::primary));
    if (auto *next = shown->findChild<QToolButton *>(QStringLiteral("qt_calendar_nextmonth")))
        next->setIcon(icons::icon(QStringLiteral("chevron_right"), theme::primary));
    upperCaseMonths(shown);
    QObject::connect(shown, &QCalendarWidget::currentPageChanged, shown, [shown] { upperCaseMonths(shown); });
    return shown;
}

} // namespace datePicker

#include "widgets/date_picker.h"

#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QAction>
#include <QCalendarWidget>
#include <QLocale>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTableView>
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

// The grid's delegate: the weekdays' row in upper case ("L M M J V S D"), the
// days as the calendar's own delegate draws them. (The digits of the days
// read the same in upper case.)
class WeekdayDelegate : public QStyledItemDelegate
{
public:
    WeekdayDelegate(QAbstractItemDelegate *days, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_days(days)
    {}

    QString displayText(const QVariant &value, const QLocale &locale) const override
    {
        return QStyledItemDelegate::displayText(value, locale).toUpper();
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The weekdays' row is the model's first; the days hold dates.
        if (index.row() == 0 || !m_days)
            QStyledItemDelegate::paint(painter, option, index);
        else
            m_days->paint(painter, option, index);
    }

private:
    QAbstractItemDelegate *m_days;
};

// Today in the primary colour, bold and underlined, until the day changes.
void markToday(QCalendarWidget *calendar)
{
    QTextCharFormat today;
    today.setForeground(theme::primary);
    today.setFontWeight(QFont::Black);
    today.setFontUnderline(true);
    calendar->setDateTextFormat(QDate::currentDate(), today);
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
    if (auto *view = shown->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"))) {
        auto *weekdays = new WeekdayDelegate(view->itemDelegate(), view);
        weekdays->setObjectName(QStringLiteral("datePickerWeekdays"));
        view->setItemDelegate(weekdays);
    }
    markToday(shown);
    upperCaseMonths(shown);
    QObject::connect(shown, &QCalendarWidget::currentPageChanged, shown, [shown] { upperCaseMonths(shown); });
    return shown;
}

} // namespace datePicker

#pragma once

// The calendar every date picker of the program shows: Spanish, month names
// in upper case, weekdays as one capital letter, no week numbers, the
// navigation in the theme's colours with chevron icons, today in bold
// underlined primary, and the chosen day filled in the primary colour. The pickers carry the title
// `kTitle` above it.

#include <QString>

class QCalendarWidget;
class QWidget;

namespace datePicker {

inline const QString kTitle = QStringLiteral("SELECCIONAR FECHA");

// A calendar so drawn ("datePickerCalendar" unless renamed).
QCalendarWidget *calendar(QWidget *parent = nullptr);

} // namespace datePicker

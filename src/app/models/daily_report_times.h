#pragma once

// Shift times and dates of daily reports.

#include <QString>

// Worked minutes of a shift from "HH:MM" to "HH:MM" (an end before the start
// ends the next day) less the break. Raises FormatError with
// "INDICA LAS HORAS EN FORMATO HH:MM." for a malformed time and
// "REVISA EL INICIO, EL FIN Y EL DESCANSO DE LA JORNADA." for an empty span or a
// break that is negative or not shorter than the span.
qint64 workMinutes(const QString &start, const QString &end, qint64 breakMinutes);

// "8 h 5 min".
QString durationLabel(qint64 minutes);

// "yyyy-mm-dd" as "dd/mm/yyyy"; a text without three dash-separated parts unchanged.
QString reportDateLabel(const QString &day);

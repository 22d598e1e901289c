#pragma once

#include "data/sqlite.h"
#include "widgets/overlay_dialog.h"

#include <QTime>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;

// What the day dialog gives back; times are "HH:MM" or null.
struct WorkDayDraft
{
    bool working = false;
    QString start;
    QString end;
    QString breakStart;
    QString breakEnd;
};

// The day names of the work week, Monday 1 ... Sunday 7 ("DÍA <n>" otherwise).
QString workDayName(int weekday);

// Our own time picker: hour and minute with a help text above them.
class TimePickerDialog : public OverlayDialog
{
    Q_OBJECT
public:
    TimePickerDialog(QWidget *anchor, const QString &help, const QTime &initial);
    QTime time() const;
    static std::optional<QTime> pick(QWidget *anchor, const QString &help, const QTime &initial);

private:
    QSpinBox *m_hour;
    QSpinBox *m_minute;
};

// Edits one weekday of the branch's normal work week: working or not, start
// and end, and an optional break. It validates nothing; the store does.
class WorkDayScheduleDialog : public OverlayDialog
{
    Q_OBJECT
public:
    WorkDayScheduleDialog(QWidget *anchor, const Row &row);

    WorkDayDraft draft() const;
    static std::optional<WorkDayDraft> ask(QWidget *anchor, const Row &row);

    // "HH:MM" of the text "H:MM"/"HH:MM" when both parts read as numbers, else
    // the fallback.
    static QTime timeOf(const QString &text, const QTime &fallback);
    static QString format(const QTime &time);

private:
    void pick(QString &value, const QTime &fallback, const QString &help);
    void refresh();

    bool m_working = false;
    bool m_withBreak = false;
    QString m_start, m_end, m_breakStart, m_breakEnd;

    QCheckBox *m_workingSwitch;
    QLabel *m_workingNote;
    QWidget *m_hours;
    QPushButton *m_startButton;
    QPushButton *m_endButton;
    QCheckBox *m_breakSwitch;
    QWidget *m_breakButtons;
    QPushButton *m_breakStartButton;
    QPushButton *m_breakEndButton;
};

/*
 * Shows a modal dialog for the hours of one weekday, together with the small hour-and-minute
 * picker it opens. The constructor copies the row into plain members, the switches and time
 * buttons change those members, and refresh() redraws labels and visibility from them. Times stay
 * texts throughout; timeOf() and format() convert them only around the picker. After the dialog is
 * accepted, draft() turns the members into the result, and cancelling gives an empty optional.
 */
#include "screens/workforce/work_day_schedule_dialog.h"
#include "widgets/ui_kit.h"


#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// Only a label for an empty time. refresh() puts it on the buttons and the members stay empty, so
// it does not reach draft().
const QString kUnset = QStringLiteral("--:--");
// Where the picker opens when a time is unset or unreadable. draft() repeats both values as the
// texts "07:00" and "16:30", so a change here has to be made there too.
const QTime kStartFallback(7, 0);
const QTime kEndFallback(16, 30);
} // namespace

QString workDayName(int weekday)
{
    static const QStringList names = {QStringLiteral("LUNES"),   QStringLiteral("MARTES"),
                                      QStringLiteral("MIÉRCOLES"), QStringLiteral("JUEVES"),
                                      QStringLiteral("VIERNES"), QStringLiteral("SÁBADO"),
                                      QStringLiteral("DOMINGO")};
    // The range is checked before at(), which must not be given an index outside the list. Weekday
    // 1 reads index 0, "LUNES", 7 reads index 6, "DOMINGO", and 0 falls through to "DÍA 0".
    if (weekday >= 1 && weekday <= 7)
        return names.at(weekday - 1);
    return QStringLiteral("DÍA %1").arg(weekday);
}

// --- Time picker -------------------------------------------------------------------

TimePickerDialog::TimePickerDialog(QWidget *anchor, const QString &help, const QTime &initial)
    : OverlayDialog(anchor)
{
    setObjectName(QStringLiteral("timePicker"));
    QVBoxLayout *content = contentLayout();
    auto *helpLabel = ui::note(help, this);
    helpLabel->setObjectName(QStringLiteral("timePickerHelp"));
    content->addWidget(helpLabel);
    auto *row = new QHBoxLayout;
    m_hour = new QSpinBox(this);
    m_hour->setObjectName(QStringLiteral("timePickerHour"));
    m_hour->setRange(0, 23);
    // Stepping up from 23 goes to 0 and down from 0 to 23; the minutes wrap in the same way
    // without carrying into the hour.
    m_hour->setWrapping(true);
    m_hour->setValue(initial.hour());
    m_minute = new QSpinBox(this);
    m_minute->setObjectName(QStringLiteral("timePickerMinute"));
    m_minute->setRange(0, 59);
    m_minute->setWrapping(true);
    m_minute->setValue(initial.minute());
    for (QSpinBox *box : {m_hour, m_minute}) {
        box->setAlignment(Qt::AlignCenter);
        box->setMinimumWidth(90);
        box->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: 700;"));
    }
    // An empty special text means there is none, so midnight is shown as the number 0 like any
    // other hour.
    m_hour->setSpecialValueText(QString());
    row->addStretch(1);
    row->addWidget(m_hour);
    auto *colon = new QLabel(QStringLiteral(":"), this);
    colon->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: 700;"));
    row->addWidget(colon);
    row->addWidget(m_minute);
    row->addStretch(1);
    content->addLayout(row);
    auto *cancel = ui::outlinedButton(QStringLiteral("CANCELAR"), this);
    cancel->setObjectName(QStringLiteral("timePickerCancel"));
    auto *ok = ui::filledButton(QStringLiteral("ACEPTAR"), this);
    ok->setObjectName(QStringLiteral("timePickerOk"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(ok);
    content->addLayout(actions);
}

// The ranges of the two boxes, 0 to 23 and 0 to 59, guarantee a valid QTime here.
QTime TimePickerDialog::time() const
{
    return QTime(m_hour->value(), m_minute->value());
}

// Blocks until the picker is closed. An empty optional means it was cancelled, which callers must
// keep apart from a chosen 00:00.
std::optional<QTime> TimePickerDialog::pick(QWidget *anchor, const QString &help,
                                            const QTime &initial)
{
    TimePickerDialog dialog(anchor, help, initial);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.time();
}

// --- Day dialog --------------------------------------------------------------------


QTime WorkDayScheduleDialog::timeOf(const QString &text, const QTime &fallback)
{
    // "7:05" splits into "7" and "05" and gives 07:05. An empty text has one part and "07:00:00"
    // has three, so both give the fallback.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return fallback;
    bool hourOk = false;
    bool minuteOk = false;
    const int hour = parts.at(0).trimmed().toInt(&hourOk);
    const int minute = parts.at(1).trimmed().toInt(&minuteOk);
    // Two readable numbers are not enough: "24:00" and "12:75" parse, but isValid() refuses them
    // and the fallback is used.
    if (!hourOk || !minuteOk || !QTime::isValid(hour, minute, 0))
        return fallback;
    return QTime(hour, minute);
}

QString WorkDayScheduleDialog::format(const QTime &time)
{
    // Pads to two digits on the 24-hour clock, so a time read from "7:05" is written back as
    // "07:05".
    return time.toString(QStringLiteral("HH:mm"));
}

WorkDayScheduleDialog::WorkDayScheduleDialog(QWidget *anchor, const Row &row)
    : OverlayDialog(anchor)
{
    setObjectName(QStringLiteral("workDayDialog"));
    m_working = row.integer(QStringLiteral("is_working"), 0) == 1;
    m_start = row.text(QStringLiteral("start_time"));
    m_end = row.text(QStringLiteral("end_time"));
    m_breakStart = row.text(QStringLiteral("break_start"));
    m_breakEnd = row.text(QStringLiteral("break_end"));
    // A break needs both ends to count. A row with just one of them opens with the switch off, yet
    // the lone text stays in its member and shows up again if the switch is turned on.
    m_withBreak = !m_breakStart.isEmpty() && !m_breakEnd.isEmpty();

    auto *body = new QWidget(this);
    setContentWidth(520);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ui::title(
        QStringLiteral("HORARIO · ") + workDayName(int(row.integer(QStringLiteral("weekday")))),
        body));

    m_workingSwitch = new QCheckBox(QStringLiteral("DÍA LABORABLE"), body);
    m_workingSwitch->setObjectName(QStringLiteral("workingSwitch"));
    m_workingSwitch->setChecked(m_working);
    layout->addWidget(m_workingSwitch);
    m_workingNote = ui::note(QString(), body);
    m_workingNote->setObjectName(QStringLiteral("workingNote"));
    layout->addWidget(m_workingNote);

    // Start, end and break share this container, so refresh() can hide them together on a day that
    // is not worked.
    m_hours = new QWidget(body);
    auto *hours = new QVBoxLayout(m_hours);
    hours->setContentsMargins(0, 0, 0, 0);
    auto *mainTimes = new QHBoxLayout;
    m_startButton = ui::outlinedButton(QString(), m_hours);
    m_startButton->setObjectName(QStringLiteral("startButton"));
    m_endButton = ui::outlinedButton(QString(), m_hours);
    m_endButton->setObjectName(QStringLiteral("endButton"));
    mainTimes->addWidget(m_startButton);
    mainTimes->addWidget(m_endButton);
    hours->addLayout(mainTimes);
    m_breakSwitch = new QCheckBox(QStringLiteral("REGISTRAR DESCANSO"), m_hours);
    m_breakSwitch->setObjectName(QStringLiteral("breakSwitch"));
    m_breakSwitch->setChecked(m_withBreak);
    hours->addWidget(m_breakSwitch);
    m_breakButtons = new QWidget(m_hours);
    auto *breakTimes = new QHBoxLayout(m_breakButtons);
    breakTimes->setContentsMargins(0, 0, 0, 0);
    m_breakStartButton = ui::outlinedButton(QString(), m_breakButtons);
    m_breakStartButton->setObjectName(QStringLiteral("breakStartButton"));
    m_breakEndButton = ui::outlinedButton(QString(), m_breakButtons);
    m_breakEndButton->setObjectName(QStringLiteral("breakEndButton"));
    breakTimes->addWidget(m_breakStartButton);
    breakTimes->addWidget(m_breakEndButton);
    hours->addWidget(m_breakButtons);
    layout->addWidget(m_hours);

    auto *cancel = ui::outlinedButton(QStringLiteral("CANCELAR"), body);
    cancel->setObjectName(QStringLiteral("cancelWorkDay"));
    auto *save = ui::filledButton(QStringLiteral("GUARDAR"), body);
    save->setObjectName(QStringLiteral("saveWorkDay"));
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(save);
    layout->addLayout(actions);
    contentLayout()->addWidget(body);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    // Connected after the setChecked() calls above, so restoring the row does not run these
    // handlers. Switching the day off leaves the times in the members, and switching it on again
    // brings them back.
    connect(m_workingSwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_working = on;
        refresh();
    });
    connect(m_breakSwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_withBreak = on;
        // Switching the break off forgets its times, unlike the working switch: turned on again,
        // both buttons show "--:--".
        if (!on) {
            m_breakStart.clear();
            m_breakEnd.clear();
        }
        refresh();
    });
    const QString work = QStringLiteral("HORARIO LABORAL");
    const QString pause = QStringLiteral("HORARIO DE DESCANSO");
    connect(m_startButton, &QPushButton::clicked, this,
            [this, work] { pick(m_start, kStartFallback, work); });
    connect(m_endButton, &QPushButton::clicked, this,
            [this, work] { pick(m_end, kEndFallback, work); });
    // The break buttons share the fallbacks of the main hours, so an unset break start opens the
    // picker at 07:00 and an unset break end at 16:30.
    connect(m_breakStartButton, &QPushButton::clicked, this,
            [this, pause] { pick(m_breakStart, kStartFallback, pause); });
    connect(m_breakEndButton, &QPushButton::clicked, this,
            [this, pause] { pick(m_breakEnd, kEndFallback, pause); });
    refresh();
}

// `value` refers to one of the four time members, so an accepted choice goes straight into the
// dialog's state. Cancelling leaves it as it was, and an unset time stays unset even though the
// picker opened at the fallback.
void WorkDayScheduleDialog::pick(QString &value, const QTime &fallback, const QString &help)
{
    const std::optional<QTime> chosen = TimePickerDialog::pick(this, help, timeOf(value, fallback));
    if (!chosen)
        return;
    value = format(*chosen);
    refresh();
}

// Derives the note, labels and visibility from the members, so each handler changes a member and
// then calls this.
void WorkDayScheduleDialog::refresh()
{
    const auto shown = [](const QString &value) { return value.isEmpty() ? kUnset : value; };
    m_workingNote->setText(
        m_working ? QStringLiteral("SE CONSIDERA PARTE DEL HORARIO NORMAL.")
                  : QStringLiteral(
                        "CUALQUIER PROGRAMACIÓN EN ESTE DÍA SE CONSIDERARÁ FUERA DE LO HABITUAL."));
    m_hours->setVisible(m_working);
    m_startButton->setText(QStringLiteral("INICIO ") + shown(m_start));
    m_endButton->setText(QStringLiteral("FIN ") + shown(m_end));
    m_breakButtons->setVisible(m_withBreak);
    m_breakStartButton->setText(QStringLiteral("INICIO DESCANSO ") + shown(m_breakStart));
    m_breakEndButton->setText(QStringLiteral("FIN DESCANSO ") + shown(m_breakEnd));
    // Comes last because the preferred size depends on which parts were just shown or hidden.
    adjustSize();
}

WorkDayDraft WorkDayScheduleDialog::draft() const
{
    WorkDayDraft draft;
    draft.working = m_working;
    // A day off returns without any times, even when the members still hold some from before the
    // switch was turned off.
    if (!m_working)
        return draft;
    // An unset start or end is filled in here, so saving a working day untouched gives 07:00 to
    // 16:30. Break times get no such default and go out as they are, empty ones included.
    draft.start = m_start.isEmpty() ? QStringLiteral("07:00") : m_start;
    draft.end = m_end.isEmpty() ? QStringLiteral("16:30") : m_end;
    if (m_withBreak) {
        draft.breakStart = m_breakStart;
        draft.breakEnd = m_breakEnd;
    }
    return draft;
}

std::optional<WorkDayDraft> WorkDayScheduleDialog::ask(QWidget *anchor, const Row &row)
{
    WorkDayScheduleDialog dialog(anchor, row);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.draft();
}

/*
 * Lets the hours of a work order's crew be drafted for one day, released and signed person by
 * person, and lists the reports of an order. On the page, load() copies the store into the members
 * and render() redraws everything from them; an action that writes to the store calls load()
 * afterwards. Unsaved edits live only in m_people and m_notes, which load() leaves alone while
 * m_editing is set. An older revision held in m_consulted is shown in place of m_latest and turns
 * the page read-only. Dialogs are waited for without blocking, so the owner is checked to still
 * exist before its members are used again.
 */
#include "screens/workorders/daily_report_page.h"
#include "models/display_format.h"

#include "base/errors.h"
#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/sqlite.h"
#include "data/workorders/daily_report_reads.h"
#include "data/workorders/daily_report_store.h"
#include "models/daily_report_times.h"
#include "screens/navigation_stack.h"
#include "screens/workorders/work_order_ui.h"
#include "sync/sync_entry_points.h"
#include "widgets/digital_signature.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/operation_notifications_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/wrapping_button.h"

#include <QCalendarWidget>

#include "widgets/date_picker.h"
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace {

// Empties a layout, nested rows included: a row's widgets belong to the page,
// not to the row, and would otherwise stay on screen under the new drawing.
void clearLayout(QLayout *layout)
{
    // takeAt() hands the item over to the caller, so each one has to be deleted here. Taking index
    // 0 until nothing is left works because the remaining items move up.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, because a redraw may be running inside the click
            // of one of these very buttons. Hiding at once keeps the old widget from showing until
            // then.
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            // A nested row must be emptied before it is deleted below: a layout's destructor does
            // not delete the widgets it arranges.
            clearLayout(inner);
        }
        // For a widget this frees only the layout's wrapper around it; for a nested row the item
        // is the row layout itself.
        delete item;
    }
}

QLabel *label(const QString &text, const QString &name, const QString &style, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

// The current day as ISO text, for example 2024-03-05. Days are compared as plain text with
// day_date throughout the page, so the form must stay the same.
QString today()
{
    return QDate::currentDate().toString(Qt::ISODate);
}

// The drawing of a stored signature.
class SignatureImage : public QWidget
{
public:
    // Parsing is told not to throw: text that is not JSON gives a discarded value, which is not an
    // array, so paintEvent() leaves the area blank instead of failing the whole table.
    SignatureImage(const QString &json, const QString &name, QWidget *parent)
        : QWidget(parent)
        , m_json(nlohmann::ordered_json::parse(json.toStdString(), nullptr, false))
    {
        setObjectName(QStringLiteral("signatureImage"));
        setFixedSize(125, 60);
        setAccessibleName(QStringLiteral("FIRMA DE ") + name);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (m_json.is_array())
            SignaturePainter(m_json).paint(painter, QSizeF(size()));
    }

private:
    nlohmann::ordered_json m_json;
};

// Waits for a dialog opened here; it goes once answered.
QCoro::Task<int> ask(QDialog *dialog)
{
    // The dialog can be destroyed together with its parent while this coroutine waits; the guard
    // then turns null and the clean-up is skipped.
    QPointer<QDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (guard) {
        guard->hide();
        guard->deleteLater();
    }
    co_return result;
}

// Builds the day dialog without opening it. The caller opens it, waits for the answer and reads
// the chosen day through calendarOut, which has to happen before the dialog is deleted.
OverlayDialog *dayPickerDialog(QWidget *anchor, const QString &day, QCalendarWidget **calendarOut)
{
    auto *dialog = new OverlayDialog(anchor);
    dialog->setObjectName(QStringLiteral("datePickerDialog"));
    auto *calendar = datePicker::calendar(dialog->panel());
    calendar->setObjectName(QStringLiteral("calendar"));
    // The range is set before the selection, so the starting day is chosen within the final
    // limits: from 1 January 2020 to 365 days after today.
    calendar->setDateRange(QDate(2020, 1, 1), QDate::currentDate().addDays(365));
    // Text that is not an ISO date gives an invalid QDate, and the calendar then starts on the
    // current day.
    const QDate start = QDate::fromString(day, Qt::ISODate);
    calendar->setSelectedDate(start.isValid() ? start : QDate::currentDate());
    auto *pickerTitle = new QLabel(datePicker::kTitle, dialog->panel());
    pickerTitle->setObjectName(QStringLiteral("datePickerTitle"));
    pickerTitle->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 16px;"));
    dialog->contentLayout()->addWidget(pickerTitle);
    dialog->contentLayout()->addWidget(calendar);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"), QStringLiteral("dialogCancel"),
                                 QString(), dialog->panel());
    auto *accept = ui::button(QStringLiteral("ACEPTAR"), QStringLiteral("filled"), QStringLiteral("dialogAccept"),
                                 QString(), dialog->panel());
    row->addWidget(cancel);
    row->addWidget(accept);
    dialog->contentLayout()->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    *calendarOut = calendar;
    return dialog;
}

} // namespace

// --- Page -------------------------------------------------------------------

QString DailyReportPage::pageError(const std::exception &failure)
{
    // Drops a leading technical label so that only the message is shown: "Bad state: X" loses its
    // first 11 characters and becomes "X". The label is matched only at the start, and one at most
    // is removed.
    QString text = fullErrorText(failure);
    for (const char *prefix : {"Bad state: ", "FormatException: "}) {
        if (text.startsWith(QLatin1String(prefix)))
            return text.mid(int(qstrlen(prefix)));
    }
    return text;
}

// Opens either a known report by its id or a day of the order. With an empty id and an empty day
// it takes the current day; if that day already has a report, that report is opened.
DailyReportPage::DailyReportPage(const WorkOrder &order, const AppUser &user, const QString &reportId,
                                 const QString &day, QWidget *parent)
    : QWidget(parent)
    , m_order(order)
    , m_user(user)
    , m_reportId(reportId)
    , m_day(day.isEmpty() ? today() : day)
{
    setObjectName(QStringLiteral("dailyReportPage"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the colour set below would not appear.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#dailyReportPage { background: %1; }").arg(theme::pageBackground.name()));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(workOrderUi::appBar(this, QStringLiteral("REPORTE DIARIO")));
    m_body = new QWidget;
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(16, 16, 16, 16);
    outer->addWidget(ui::scrollArea(m_body, this), 1);

    DailyReportStore store = LocalDatabase::instance().dailyReports();
    try {
        const QList<QVariantMap> reports = store.getDailyReports(order.id);
        // Without an id, the day is searched first, so that a day which already has a report shows
        // it instead of starting another draft.
        if (m_reportId.isEmpty()) {
            for (const QVariantMap &report : reports) {
                if (report.value(QStringLiteral("day_date")).toString() == m_day) {
                    m_reportId = report.value(QStringLiteral("id")).toString();
                    break;
                }
            }
        } else {
            // With an id, the report's own day replaces the one given or assumed in the
            // initialiser. If the id is not in the list, that earlier day stays.
            for (const QVariantMap &report : reports) {
                if (report.value(QStringLiteral("id")).toString() == m_reportId)
                    m_day = report.value(QStringLiteral("day_date")).toString();
            }
        }
        // Still no id means the day has no report, so the page starts as a new draft filled with
        // the day's participants. If the list cannot be read this point is not reached and the
        // page does not enter editing.
        if (m_reportId.isEmpty()) {
            m_editing = true;
            m_people = store.getReportParticipants(order.id, m_day);
        }
    } catch (const std::exception &failure) {
        // The failure is only stored here; the load() at the end of the constructor draws it.
        m_error = pageError(failure);
    }
    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // The leader's unsaved changes are never replaced; nothing committed
        // since the last read means nothing new to show.
        if (isMounted(this) && !m_editing && committedWriteCount(LocalDatabase::instance()) != m_seenWrites)
            load();
    });
    m_timer->start();
    // Runs last because load() picks its access check by m_reportId and draws the people gathered
    // above. For a new draft it reads no revision, so those people stay.
    load();
}

// Asks the store again on each call, so a change of rights shows at the next drawing. A failed
// check counts as no, which hides the actions instead of breaking the drawing.
bool DailyReportPage::mayPrepare() const
{
    try {
        return LocalDatabase::instance().dailyReports().canPrepareDailyReport(m_order.id);
    } catch (const std::exception &) {
        return false;
    }
}

// Only stores the text; it appears at the next render().
void DailyReportPage::setError(const QString &error)
{
    m_error = error;
}

void DailyReportPage::load()
{
    // Taken before the reads: a write landing during them is read next time.
    m_seenWrites = committedWriteCount(LocalDatabase::instance());
    // A successful read does not clear m_error, so a message set by the caller is still drawn. The
    // actions clear it themselves when they succeed.
    try {
        DailyReportStore store = LocalDatabase::instance().dailyReports();
        // With no report yet there is nothing to view, so the right to prepare one decides; for an
        // existing report the right to view it does. A false answer makes render() draw only the
        // notice.
        m_access = m_reportId.isEmpty() ? store.canPrepareDailyReport(m_order.id)
                                        : store.canViewDailyReport(m_reportId);
        if (!m_reportId.isEmpty()) {
            // The latest revision is read even while an older one is being consulted, so returning
            // to the current version finds it up to date.
            m_latest = store.getLatestDailyReport(m_reportId);
            // During editing m_people and m_notes hold unsaved work, and overwriting them here
            // would lose it.
            if (!m_editing) {
                // The consulted revision goes before the latest. Both are members, so the
                // reference binds to one of them without copying it.
                const std::optional<DailyReportRevision> &shown = m_consulted ? m_consulted : m_latest;
                m_people = shown ? shown->people : QList<DailyReportPerson>();
                m_notes = shown ? shown->notes : QString();
            }
        }
    } catch (const std::exception &failure) {
        m_error = pageError(failure);
    }
    // Drawn after a failure too: that is how the message gets on the page, next to the data from
    // the last successful read.
    render();
}

// Builds the grid from m_people: headings in row 0, one row for each person from row 1, with
// columns 3 and 4 for start and end, 5 for the time worked and 6 for the signature. The returned
// scroll area has no parent; render() puts it in the page's layout, which takes it over.
QWidget *DailyReportPage::peopleTable()
{
    auto *table = new QWidget;
    table->setObjectName(QStringLiteral("peopleTable"));
    auto *grid = new QGridLayout(table);
    grid->setSpacing(0);
    const QStringList heads = {QStringLiteral("NOMBRE"), QStringLiteral("CÉDULA"), QStringLiteral("CARGO"),
                               QStringLiteral("INICIO"), QStringLiteral("FIN"), QStringLiteral("TIEMPO"),
                               QStringLiteral("FIRMA")};
    const QString cellStyle = QStringLiteral("border: 1px solid #D5E3EF; padding: 6px;");
    for (int c = 0; c < heads.size(); ++c)
        grid->addWidget(label(heads.at(c), QString(), cellStyle + QStringLiteral("font-weight: 800; background: #E3EEF7;"),
                              table),
                        0, c);
    const std::optional<DailyReportRevision> &shown = m_consulted ? m_consulted : m_latest;
    const bool released = shown && !shown->releasedAt.isEmpty();
    // Asked once before the loop, as each call goes to the store and the answer applies to all
    // rows.
    const bool prepare = mayPrepare();
    DailyReportStore store = LocalDatabase::instance().dailyReports();
    int row = 1;
    for (const DailyReportPerson &person : std::as_const(m_people)) {
        grid->addWidget(label(person.name + QStringLiteral("\n") + person.crew, QStringLiteral("personName"), cellStyle, table),
                        row, 0);
        grid->addWidget(label(person.identity, QString(), cellStyle, table), row, 1);
        grid->addWidget(label(person.role, QString(), cellStyle, table), row, 2);
        // Column 3 takes the start and column 4 the end. While editing, both are buttons that open
        // the same dialog, since start, end and break are checked together.
        for (int c = 3; c <= 4; ++c) {
            const QString value = c == 3 ? person.start : person.end;
            if (m_editing) {
                auto *button = new QPushButton(value, table);
                button->setLayoutDirection(Qt::RightToLeft);
                icons::setButtonIcon(button, QStringLiteral("edit"), theme::primary, 16);
                button->setObjectName(c == 3 ? QStringLiteral("startCell") : QStringLiteral("endCell"));
                button->setProperty("userId", person.userId);
                // Copied for the handler: person refers into m_people, which can be replaced
                // before the click comes.
                const QString userId = person.userId;
                connect(button, &QPushButton::clicked, this, [this, userId] { editTime(userId); });
                grid->addWidget(button, row, c);
            } else {
                grid->addWidget(label(value, QString(), cellStyle, table), row, c);
            }
        }
        QString worked;
        // Hours that cannot be worked out show a dash in this row, and the other rows are still
        // drawn.
        try {
            worked = durationLabel(workMinutes(person.start, person.end, person.breakMinutes));
        } catch (const std::exception &) {
            worked = QStringLiteral("—");
        }
        grid->addWidget(label(worked + QStringLiteral("\nDESCANSO %1 MIN").arg(person.breakMinutes),
                              QStringLiteral("personTime"), cellStyle, table),
                        row, 5);
        // A signature that cannot be read is treated as absent, so one failure does not stop the
        // table.
        std::optional<QVariantMap> signature;
        try {
            signature = store.getDailySignature(person);
        } catch (const std::exception &) {
        }
        if (signature) {
            grid->addWidget(new SignatureImage(signature->value(QStringLiteral("signature_json")).toString(),
                                               person.name, table),
                            row, 6);
        } else if (!m_editing && !m_consulted && released && (prepare || person.userId == m_user.id)) {
            // The button appears only on the current released version, outside editing, and either
            // on the reader's own row or on every unsigned row for someone who may prepare
            // reports. That lets the crew sign one after another on a single device.
            auto *sign = ui::button(QStringLiteral("FIRMAR"), QStringLiteral("filled"), QStringLiteral("signButton"),
                                       QString(), table);
            sign->setProperty("userId", person.userId);
            const QString userId = person.userId;
            // The explicit this-> is needed because the local button named sign hides the method
            // of the same name.
            connect(sign, &QPushButton::clicked, this, [this, userId] { this->sign(userId); });
            grid->addWidget(sign, row, 6);
        } else {
            // Reached by an unsigned row the reader cannot sign now. An older version that was
            // released shows PENDIENTE without a button; a draft shows SIN LIBERAR.
            grid->addWidget(label(released ? QStringLiteral("PENDIENTE") : QStringLiteral("SIN LIBERAR"),
                                  QStringLiteral("signState"), cellStyle, table),
                            row, 6);
        }
        ++row;
    }
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("peopleScroll"));
    // A table under its row of headings: it scrolls sideways as a table view does.
    scroll->setProperty("sidewaysTable", true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(table);
    // Vertical scrolling is off, so the area must be as tall as the table or the last rows would
    // be out of reach. The extra 24 pixels leave room for the horizontal bar: a 200 pixel table
    // gives 224.
    scroll->setMinimumHeight(table->sizeHint().height() + 24);
    return scroll;
}

// Redraws the whole page from the members and never patches the old widgets. Anything typed must
// therefore already be in a member when this runs, as the notes are.
void DailyReportPage::render()
{
    ++m_renders;
    clearLayout(m_bodyLayout);
    // The old editor is about to be deleted. Clearing the pointer stops its change handler, which
    // tests it, from reading a widget on its way out.
    m_notesEdit = nullptr;
    // Without access nothing of the report is drawn, not even its title or an error message.
    if (!m_access) {
        m_bodyLayout->addStretch(1);
        m_bodyLayout->addWidget(label(QStringLiteral("NO TIENES ACCESO A ESTE REPORTE."), QStringLiteral("noAccess"),
                                      QStringLiteral("font-weight: 800;"), m_body),
                                0, Qt::AlignCenter);
        m_bodyLayout->addStretch(1);
        return;
    }
    // With no revision at all, activity and location below come from the order itself.
    const std::optional<DailyReportRevision> &shown = m_consulted ? m_consulted : m_latest;
    m_bodyLayout->addWidget(label(m_order.displayNumber(), QStringLiteral("reportOrder"),
                                  QStringLiteral("font-weight: 900; font-size: 20px;"), m_body));
    m_bodyLayout->addWidget(label(shown ? shown->activity : m_order.title, QStringLiteral("reportActivity"), QString(),
                                  m_body));
    m_bodyLayout->addWidget(label(shown ? shown->location : m_order.location, QStringLiteral("reportLocation"),
                                  QStringLiteral("color: #5F6F7D;"), m_body));

    auto *chips = new QHBoxLayout;
    chips->addWidget(ui::chip(reportDateLabel(m_day), QStringLiteral("dayChip"), QString(), m_body));
    // The day can be chosen only until a report exists; from then on the report fixes it.
    if (m_reportId.isEmpty()) {
        auto *date =
            ui::button(QStringLiteral("FECHA"), QStringLiteral("outlined"),
                       QStringLiteral("dayButton"), QStringLiteral("calendar_month"), m_body);
        connect(date, &QPushButton::clicked, this, [this] { pickDay(); });
        chips->addWidget(date);
    }
    if (shown) {
        QString state;
        if (shown->releasedAt.isEmpty()) {
            state = QStringLiteral("BORRADOR");
        } else {
            // Counts the lines with a signature against all lines: three signed out of five gives
            // "3/5 FIRMAS". A signature that cannot be read counts as missing.
            int signedCount = 0;
            DailyReportStore store = LocalDatabase::instance().dailyReports();
            for (const DailyReportPerson &person : std::as_const(m_people)) {
                try {
                    signedCount += store.getDailySignature(person) ? 1 : 0;
                } catch (const std::exception &) {
                }
            }
            state = QStringLiteral("%1/%2 FIRMAS").arg(signedCount).arg(m_people.size());
        }
        chips->addWidget(ui::chip(QStringLiteral("VERSIÓN %1 · ").arg(shown->revision) + state,
                                     QStringLiteral("versionChip"), QString(), m_body));
    }
    // History needs a saved report. It is left out while editing because load() would then not
    // bring in the people and notes of the chosen version.
    if (!m_reportId.isEmpty() && !m_editing) {
        auto *history = ui::button(QStringLiteral("HISTORIAL"), QStringLiteral("outlined"),
                                      QStringLiteral("historyButton"), QStringLiteral("history"), m_body);
        connect(history, &QPushButton::clicked, this, [this] { showHistory(); });
        chips->addWidget(history);
    }
    chips->addStretch(1);
    m_bodyLayout->addLayout(chips);

    // Marks an older version as for reading only. The button leads back by calling consult() with
    // no revision.
    if (m_consulted) {
        QFrame *card = ui::card(QStringLiteral("consultCard"), m_body);
        card->setStyleSheet(QStringLiteral("QFrame#consultCard { background: #FFF4DC; border-radius: 12px; }"));
        auto *row = new QHBoxLayout(card);
        row->addWidget(label(QStringLiteral("VERSIÓN ANTERIOR · SOLO CONSULTA"), QString(),
                             QStringLiteral("font-weight: 800;"), card),
                       1);
        auto *back = ui::button(QStringLiteral("VOLVER A LA VERSIÓN ACTUAL"), QStringLiteral("outlined"),
                                   QStringLiteral("currentVersionButton"), QString(), card);
        connect(back, &QPushButton::clicked, this, [this] { consult(std::nullopt); });
        row->addWidget(back);
        m_bodyLayout->addWidget(card);
    }
    if (m_editing)
        m_bodyLayout->addWidget(label(QStringLiteral("REVISA LA JORNADA DE CADA PERSONA. EL DESCANSO SE DESCUENTA DEL "
                                                     "TIEMPO TRABAJADO."),
                                      QStringLiteral("editHint"), QStringLiteral("color: #5F6F7D;"), m_body));
    if (!m_error.isEmpty())
        m_bodyLayout->addWidget(label(m_error, QStringLiteral("reportError"),
                                      QStringLiteral("color: %1; font-weight: 700;").arg(theme::error.name()), m_body));
    m_bodyLayout->addWidget(peopleTable());
    if (m_editing) {
        m_bodyLayout->addWidget(label(QStringLiteral("OBSERVACIONES DEL REPORTE"), QString(),
                                      QStringLiteral("font-weight: 700;"), m_body));
        m_notesEdit = new QPlainTextEdit(m_body);
        m_notesEdit->setObjectName(QStringLiteral("notesField"));
        applyUpperCase(m_notesEdit);
        // The text is set before the change handler is connected, so filling the editor does not
        // count as a change by the user.
        m_notesEdit->setPlainText(m_notes);
        // The height runs from two to five lines of the current font plus 12 pixels: a line
        // spacing of 18 gives 48 to 102.
        const int line = m_notesEdit->fontMetrics().lineSpacing();
        m_notesEdit->setMinimumHeight(line * 2 + 12);
        m_notesEdit->setMaximumHeight(line * 5 + 12);
        // Each change is copied to m_notes at once, because applying a time or updating the people
        // redraws the page and the new editor is filled from there.
        connect(m_notesEdit, &QPlainTextEdit::textChanged, this, [this] {
            if (m_notesEdit)
                m_notes = m_notesEdit->toPlainText();
        });
        m_bodyLayout->addWidget(m_notesEdit);
    } else if (!m_notes.trimmed().isEmpty()) {
        m_bodyLayout->addWidget(label(QStringLiteral("OBSERVACIONES: ") + m_notes, QStringLiteral("reportNotes"),
                                      QString(), m_body));
    }
    if (mayPrepare() && !m_consulted) {
        // The actions belong to those who may prepare the report, and only on the current version.
        auto *actions = new QHBoxLayout;
        // The helper is used only inside this call, so it may capture by reference. The action
        // itself is copied into the connection, which outlives the call.
        const auto add = [&](const QString &text, const QString &name, const QString &variant,
                             std::function<void()> run) {
            auto *button = ui::button(text, variant, name, QString(), m_body);
            connect(button, &QPushButton::clicked, this, [run] { run(); });
            actions->addWidget(button);
        };
        if (m_editing) {
            add(QStringLiteral("GUARDAR BORRADOR"), QStringLiteral("saveDraftButton"), QStringLiteral("filled"),
                [this] { saveDraft(); });
            // Cancelling goes back to the stored version, so a draft never saved has no such
            // button.
            if (!m_reportId.isEmpty())
                add(QStringLiteral("CANCELAR EDICIÓN"), QStringLiteral("cancelEditButton"), QStringLiteral("outlined"),
                    [this] { cancelEdit(); });
            add(QStringLiteral("ACTUALIZAR PERSONAL"), QStringLiteral("refreshPeopleButton"), QStringLiteral("outlined"),
                [this] { refreshPeople(); });
        } else {
            add(QStringLiteral("EDITAR REPORTE"), QStringLiteral("editReportButton"), QStringLiteral("outlined"),
                [this] { edit(); });
            // Release is offered only while the latest version is a draft. Editing stays available
            // after release as well.
            if (m_latest && m_latest->releasedAt.isEmpty())
                add(QStringLiteral("LIBERAR PARA FIRMA"), QStringLiteral("releaseButton"), QStringLiteral("filled"),
                    [this] { release(); });
        }
        actions->addStretch(1);
        m_bodyLayout->addLayout(actions);
    }
    m_bodyLayout->addStretch(1);
}

// Editing starts from the people and notes that load() last copied, with no new read. From here
// until m_editing is cleared, the timer no longer reloads the page.
void DailyReportPage::edit()
{
    m_editing = true;
    m_error.clear();
    render();
}

void DailyReportPage::cancelEdit()
{
    // Must be cleared before load(), which only then replaces the unsaved people and notes with
    // the stored ones.
    m_editing = false;
    load();
}

// The store decides who is in the list, the page keeps the hours already set. With A and B here
// and A and C in the store, A keeps the hours from the page, C comes with those from the store and
// B is dropped. Nothing is saved yet.
void DailyReportPage::refreshPeople()
{
    try {
        const QList<DailyReportPerson> fresh =
            LocalDatabase::instance().dailyReports().getReportParticipants(m_order.id, m_day);
        QList<DailyReportPerson> merged;
        for (const DailyReportPerson &person : fresh) {
            DailyReportPerson line = person;
            // Hours already reviewed here stay.
            for (const DailyReportPerson &old : std::as_const(m_people)) {
                if (old.userId == person.userId) {
                    line = person.copyWith(old.start, old.end, old.breakMinutes);
                    break;
                }
            }
            merged.append(line);
        }
        // Replaced only once the whole list is merged, so a failed read leaves the people as they
        // were.
        m_people = merged;
    } catch (const std::exception &failure) {
        m_error = pageError(failure);
    }
    render();
}

// Writes the people and notes on the page as a draft, then leaves editing and shows what was
// stored.
void DailyReportPage::saveDraft()
{
    try {
        // Passes the id of the version the editing started from, or an empty one for a first save.
        // The timer does not reload during editing, so m_latest has not moved on meanwhile.
        const QString id = LocalDatabase::instance().dailyReports().saveDailyReport(
            m_day, m_latest ? m_latest->id : QString(), m_notes, m_people, m_order.id);
        // After a first save this id ties the page to its report. Without it load() would not read
        // the version just written.
        m_reportId = id;
        m_editing = false;
        m_consulted.reset();
        m_error.clear();
    } catch (const std::exception &failure) {
        // Editing stays on and only render() runs, so the user's changes remain on the page next
        // to the message.
        m_error = pageError(failure);
        render();
        return;
    }
    // The saved version is read and drawn first, then the sync is attempted.
    load();
    syncEntry::instance().attempt();
}

// Releases the latest version, after which peopleTable() offers the signature buttons. It does
// nothing when no version has been read.
void DailyReportPage::release()
{
    if (!m_latest)
        return;
    try {
        LocalDatabase::instance().dailyReports().releaseDailyReport(m_reportId, m_latest->id);
        m_error.clear();
    } catch (const std::exception &failure) {
        m_error = pageError(failure);
        render();
        return;
    }
    load();
    syncEntry::instance().attempt();
    SnackBar::show(this, QStringLiteral("FORMATO LIBERADO. LOS AVISOS LLEGARÁN A LA CUADRILLA AL SINCRONIZAR."), 4000);
}

// Opens the signature dialog for one person's line and stores the strokes once accepted. userId is
// a reference held by the button's handler, which a redraw deletes, so it is read only before the
// wait; later steps use the copy in line.
QCoro::Task<> DailyReportPage::sign(const QString &userId)
{
    if (!m_latest)
        co_return;
    // A copy, because the timer may reload m_people while the dialog is open.
    std::optional<DailyReportPerson> line;
    for (const DailyReportPerson &person : std::as_const(m_people)) {
        if (person.userId == userId)
            line = person;
    }
    // The person may have left the list since the button was drawn.
    if (!line)
        co_return;
    QString worked;
    try {
        worked = durationLabel(workMinutes(line->start, line->end, line->breakMinutes));
    } catch (const std::exception &) {
        worked = QStringLiteral("—");
    }
    // Puts order, date, identity, role and hours in front of the signer, ending for example in
    // "07:00–16:00 · DESCANSO 60 MIN" and the time worked.
    const QString detail = m_latest->orderLabel + QStringLiteral(" · ") + reportDateLabel(m_day) + QStringLiteral("\n") +
                           line->identity + QStringLiteral(" · ") + line->role + QStringLiteral("\n") + line->start +
                           QStringLiteral("–") + line->end +
                           QStringLiteral(" · DESCANSO %1 MIN · TRABAJO ").arg(line->breakMinutes) + worked;
    auto *dialog = new DigitalSignatureDialog(line->name, detail, QStringLiteral("FIRMAR REPORTE DIARIO"),
                                              QStringLiteral("SOY LA PERSONA INDICADA Y HE REVISADO MI JORNADA."), this);
    dialog->setDismissible(false);
    // Both the page and the dialog can be destroyed during the wait, so each gets a guard of its
    // own.
    QPointer<DailyReportPage> self(this);
    QPointer<DigitalSignatureDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(static_cast<QDialog *>(dialog), &QDialog::finished);
    // The strokes are copied out before the dialog is set to be deleted.
    SignatureStrokes strokes;
    if (guard) {
        strokes = guard->strokes();
        guard->hide();
        guard->deleteLater();
    }
    // self is tested first, since m_latest may be touched only if the page still exists. An
    // accepted dialog without strokes stores nothing, and m_latest is tested again because a
    // reload may have run during the wait.
    if (!self || !isMounted(self) || result != QDialog::Accepted || strokes.isEmpty() || !m_latest)
        co_return;
    try {
        // Token and person come from the line copied before the dialog opened, the version id from
        // m_latest as it is now.
        LocalDatabase::instance().dailyReports().signDailyReport(m_reportId, m_latest->id, signatureToJson(strokes),
                                                                 line->token, line->userId);
        m_error.clear();
    } catch (const std::exception &failure) {
        m_error = pageError(failure);
        render();
        co_return;
    }
    load();
    syncEntry::instance().attempt();
}

// Changes one person's hours in m_people only; they reach the store with saveDraft(). As in
// sign(), userId is read only before the wait.
QCoro::Task<> DailyReportPage::editTime(const QString &userId)
{
    std::optional<DailyReportPerson> line;
    for (const DailyReportPerson &person : std::as_const(m_people)) {
        if (person.userId == userId)
            line = person;
    }
    if (!line)
        co_return;
    QPointer<DailyReportPage> self(this);
    auto *dialog = new WorkTimeDialog(this, *line);
    QPointer<WorkTimeDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(static_cast<QDialog *>(dialog), &QDialog::finished);
    // Taken from the dialog before it goes. It stays empty if the dialog was destroyed or had no
    // valid result.
    std::optional<DailyReportPerson> changed;
    if (guard) {
        changed = guard->result();
        guard->hide();
        guard->deleteLater();
    }
    if (!self || !isMounted(self) || result != QDialog::Accepted || !changed)
        co_return;
    // The person is looked up again by id, because an iterator or reference from before the wait
    // could be stale. If the person is no longer listed, nothing changes.
    for (DailyReportPerson &person : m_people) {
        if (person.userId == changed->userId)
            person = *changed;
    }
    render();
}

// Switches between an older version and the current one. No revision, or the latest one picked
// from the history, both mean the current version, so it is never marked as an old one.
void DailyReportPage::consult(const std::optional<DailyReportRevision> &revision)
{
    if (!revision || (m_latest && revision->id == m_latest->id))
        m_consulted.reset();
    else
        m_consulted = revision;
    // A plain redraw would not be enough: load() also copies the people and notes of the version
    // now shown.
    load();
}

QCoro::Task<> DailyReportPage::showHistory()
{
    // The list lives in the coroutine for the whole wait, so the index chosen in the dialog still
    // points at the same revision even if others were written meanwhile.
    QList<DailyReportRevision> revisions;
    try {
        revisions = LocalDatabase::instance().dailyReports().getDailyReportRevisions(m_reportId);
    } catch (const std::exception &failure) {
        m_error = pageError(failure);
        render();
        co_return;
    }
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("historyDialog"));
    dialog->setContentWidth(492);
    dialog->contentLayout()->addWidget(label(QStringLiteral("VERSIONES DEL REPORTE"), QStringLiteral("dialogTitle"),
                                             QStringLiteral("font-weight: 900; font-size: 16px;"), dialog->panel()));
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    // Shared by the entries' handlers and this coroutine; -1 means that no entry was chosen.
    auto chosen = std::make_shared<int>(-1);
    for (int i = 0; i < revisions.size(); ++i) {
        const DailyReportRevision &revision = revisions.at(i);
        const QString when = display_format::momentText(revision.createdAt);
        auto *entry = new WrappingButton(QStringLiteral("VERSIÓN %1\n").arg(revision.revision) +
                                          (revision.releasedAt.isEmpty() ? QStringLiteral("BORRADOR")
                                                                         : QStringLiteral("LIBERADA")) +
                                          QStringLiteral(" · ") + when,
                                      list);
        entry->setObjectName(QStringLiteral("revisionEntry"));
        entry->setProperty("revision", revision.revision);
        entry->setStyleSheet(QStringLiteral("text-align: left; padding: 8px;"));
        // The index is stored before accept(), because accepting emits finished, and that wakes
        // the coroutine that reads it.
        connect(entry, &QPushButton::clicked, dialog, [dialog, chosen, i] {
            *chosen = i;
            dialog->accept();
        });
        rows->addWidget(entry);
    }
    rows->addStretch(1);
    dialog->contentLayout()->addWidget(ui::scrollArea(list, dialog->panel()), 1);
    auto *close = ui::button(QStringLiteral("CERRAR"), QStringLiteral("text"), QStringLiteral("dialogCancel"),
                                QString(), dialog->panel());
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->contentLayout()->addWidget(close, 0, Qt::AlignRight);
    QPointer<DailyReportPage> self(this);
    const int result = co_await ask(dialog);
    // Closing the dialog or losing the page ends here without changing the version shown.
    if (!self || !isMounted(self) || result != QDialog::Accepted || *chosen < 0)
        co_return;
    consult(revisions.at(*chosen));
}

// Moves a page without a report to another day. A day that already has a report opens it and drops
// the unsaved draft; any other day keeps the page in editing with that day's participants and the
// notes typed so far.
void DailyReportPage::setDay(const QString &day)
{
    try {
        DailyReportStore store = LocalDatabase::instance().dailyReports();
        for (const QVariantMap &report : store.getDailyReports(m_order.id)) {
            if (report.value(QStringLiteral("day_date")).toString() == day) {
                m_reportId = report.value(QStringLiteral("id")).toString();
                m_day = day;
                // Editing ends before load(), which otherwise would not copy the people and notes
                // of the report found.
                m_editing = false;
                m_consulted.reset();
                load();
                return;
            }
        }
        m_day = day;
        m_people = store.getReportParticipants(m_order.id, day);
    } catch (const std::exception &failure) {
        m_error = pageError(failure);
    }
    // There is no stored report to read for this day, so drawing from the members is enough.
    render();
}

QCoro::Task<> DailyReportPage::pickDay()
{
    QCalendarWidget *calendar = nullptr;
    OverlayDialog *dialog = dayPickerDialog(this, m_day, &calendar);
    QPointer<DailyReportPage> self(this);
    // The calendar belongs to the dialog and can vanish with it, so it is guarded too. With no
    // calendar the day stays empty and nothing changes.
    QPointer<QCalendarWidget> picked(calendar);
    QString day;
    QPointer<QDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(static_cast<QDialog *>(dialog), &QDialog::finished);
    // Read before the dialog is set to be deleted, and as ISO text, the form setDay() compares.
    if (picked)
        day = picked->selectedDate().toString(Qt::ISODate);
    if (guard) {
        guard->hide();
        guard->deleteLater();
    }
    if (!self || !isMounted(self) || result != QDialog::Accepted || day.isEmpty())
        co_return;
    setDay(day);
}

// --- Work-time dialog ---------------------------------------------------------

WorkTimeDialog::WorkTimeDialog(QWidget *anchor, const DailyReportPerson &person)
    : OverlayDialog(anchor)
    , m_person(person)
{
    // Works on its own copy of the person. The page's list changes only when editTime() takes over
    // the result of an accepted dialog.
    setObjectName(QStringLiteral("workTimeDialog"));
    setContentWidth(412);
    QVBoxLayout *layout = contentLayout();
    layout->addWidget(label(QStringLiteral("JORNADA DEL TRABAJADOR"), QStringLiteral("dialogTitle"),
                            QStringLiteral("font-weight: 900; font-size: 16px;"), panel()));
    layout->addWidget(label(person.name, QStringLiteral("workTimeName"), QString(), panel()));
    // Adds a caption and its field at the end of the layout, so the order of the three calls below
    // is the order on screen.
    const auto field = [&](const QString &caption, const QString &value, const QString &name) {
        layout->addWidget(label(caption, QString(), QStringLiteral("font-weight: 700;"), panel()));
        auto *edit = new UpperCaseLineEdit(value, panel());
        edit->setObjectName(name);
        layout->addWidget(edit);
        return edit;
    };
    m_start = field(QStringLiteral("INICIO (HH:MM)"), person.start, QStringLiteral("startField"));
    m_end = field(QStringLiteral("FIN (HH:MM)"), person.end, QStringLiteral("endField"));
    m_break = field(QStringLiteral("DESCANSO (MINUTOS)"), QString::number(person.breakMinutes),
                    QStringLiteral("breakField"));
    m_errorLabel = label(QString(), QStringLiteral("workTimeError"),
                         QStringLiteral("color: %1; font-weight: 700;").arg(theme::error.name()), panel());
    // Hidden until apply() has something to report, so that it takes no space before.
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"), QStringLiteral("dialogCancel"),
                                 QString(), panel());
    auto *apply = ui::button(QStringLiteral("APLICAR"), QStringLiteral("filled"), QStringLiteral("dialogAccept"),
                                QString(), panel());
    row->addWidget(cancel);
    row->addWidget(apply);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, &WorkTimeDialog::apply);
}

// Checks the three fields together and closes the dialog only when they are valid; on a failure it
// stays open with the typed text and the message.
void WorkTimeDialog::apply()
{
    try {
        bool ok = false;
        // Empty or non-numeric text such as "30 MIN" leaves ok false, while "30" is accepted.
        const qint64 breakMinutes = m_break->text().trimmed().toLongLong(&ok);
        if (!ok)
            throw FormatError(QStringLiteral("INDICA LOS MINUTOS DE DESCANSO."));
        const DailyReportPerson changed =
            m_person.copyWith(m_start->text().trimmed(), m_end->text().trimmed(), breakMinutes);
        // Called only for its check: it throws on hours it does not accept, and the minutes it
        // returns are not used. It has to come before m_result is set.
        workMinutes(changed.start, changed.end, changed.breakMinutes);
        m_result = changed;
    } catch (const std::exception &failure) {
        m_error = fullErrorText(failure);
        m_errorLabel->setText(m_error);
        m_errorLabel->show();
        return;
    }
    // m_result is set by now, as it must be: accepting emits finished, and editTime() then reads
    // the result.
    accept();
}

// --- Reports section -----------------------------------------------------------

DailyReportsSection::DailyReportsSection(const WorkOrder &order, const AppUser &user, bool canPrepare,
                                         std::function<void()> onChanged, QWidget *parent)
    : QFrame(parent)
    , m_order(order)
    , m_user(user)
    , m_canPrepare(canPrepare)
    , m_onChanged(std::move(onChanged))
{
    // The heading row is built once here, and whether it has the add button is fixed by
    // canPrepare. Later changes redraw only the list below it.
    setObjectName(QStringLiteral("dailyReportsSection"));
    auto *layout = new QVBoxLayout(this);
    auto *head = new QHBoxLayout;
    head->addWidget(label(QStringLiteral("REPORTE DIARIO"), QStringLiteral("sectionTitle"),
                          QStringLiteral("font-weight: 900; font-size: 16px;"), this),
                    1);
    if (m_canPrepare) {
        auto *add = ui::button(QStringLiteral("AGREGAR REPORTE DIARIO"), QStringLiteral("outlined"),
                                  QStringLiteral("addReportButton"), QString(), this);
        connect(add, &QPushButton::clicked, this, [this] {
            QCalendarWidget *calendar = nullptr;
            OverlayDialog *dialog = dayPickerDialog(this, today(), &calendar);
            // The section can be gone by the time the dialog is answered, for instance when its
            // page is rebuilt.
            QPointer<DailyReportsSection> self(this);
            openDialog(dialog, [self, calendar](int result) {
                if (!self || result != QDialog::Accepted)
                    return;
                // Only the day is given. If it already has a report, DailyReportPage finds and
                // opens it.
                self->open(QString(), calendar->selectedDate().toString(Qt::ISODate));
            });
        });
        head->addWidget(add);
    }
    layout->addLayout(head);
    auto *list = new QWidget(this);
    // The entries get a layout of their own, so reload() can empty it without touching the
    // heading.
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list);
    reload();
}

// The status lines as last drawn, in the order of the entries; empty after a failed read.
QStringList DailyReportsSection::subtitles() const
{
    return m_subtitles;
}

// Re-reads the list in two steps to avoid needless work: it first checks whether anything could
// have changed, then whether the text to be drawn differs. Only then are the entries rebuilt, so
// they do not flicker.
void DailyReportsSection::reload()
{
    // Nothing committed and the same reader since the last read: the list
    // cannot have changed (the worker page asks at every tick).
    const quint64 writes = committedWriteCount(LocalDatabase::instance());
    const std::optional<AppUser> &reader = LocalDatabase::instance().currentUser();
    const QString readerId = reader ? reader->id : QString();
    if (m_loaded && writes == m_seenWrites && readerId == m_readerId)
        return;

    QStringList entries; // id, day and subtitle of each entry, in order
    QString failure;
    // Counts all visible reports, including those skipped below for having no version, so the
    // notice that there are none appears only when that is true.
    int shown = 0;
    try {
        const QList<daily_report_reads::ReportStatus> reports =
            daily_report_reads::visibleReports(LocalDatabase::instance(), m_order.id);
        shown = int(reports.size());
        for (const daily_report_reads::ReportStatus &report : reports) {
            if (!report.latest)
                continue;
            const int lines = int(report.latest->people.size());
            // A draft comes first whatever its signatures. A released version is FIRMADO when the
            // signed lines equal all lines; three of five gives "PENDIENTE DE FIRMAS · 3/5 FIRMAS
            // · VERSIÓN 2" for revision 2.
            const QString status = report.latest->releasedAt.isEmpty() ? QStringLiteral("BORRADOR")
                                   : report.signedLines == lines       ? QStringLiteral("FIRMADO")
                                                                       : QStringLiteral("PENDIENTE DE FIRMAS");
            entries << report.reportId << report.dayDate
                    << status + QStringLiteral(" · %1/%2 FIRMAS · VERSIÓN %3")
                                    .arg(report.signedLines)
                                    .arg(lines)
                                    .arg(report.latest->revision);
        }
    } catch (const std::exception &failed) {
        failure = fullErrorText(failed);
    }
    // The count was taken before the read, so a write landing during it is picked up at the next
    // call. A failed read is recorded too and is repeated only after another commit or a change of
    // reader.
    m_seenWrites = writes;
    m_readerId = readerId;
    // Something was written, but nothing this list shows has changed. A failure now or at the last
    // drawing always leads to a redraw, so its message appears and goes away again.
    if (m_loaded && failure.isEmpty() && m_failure.isEmpty() && entries == m_entries && shown == m_shown)
        return;
    m_loaded = true;
    m_entries = entries;
    m_shown = shown;
    m_failure = failure;
    ++m_builds;

    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide();
            // Deleted later, as a reload may come while an entry's own click is still being
            // handled.
            item->widget()->deleteLater();
        }
        delete item;
    }
    m_subtitles.clear();
    // A failure takes the place of the whole list, so old entries do not pass for current ones.
    if (!failure.isEmpty()) {
        m_list->addWidget(label(failure, QStringLiteral("sectionError"),
                                QStringLiteral("color: %1;").arg(theme::error.name()), nullptr));
        return;
    }
    // Each report takes three strings: id, day and subtitle. Two reports make six, and i takes the
    // values 0 and 3.
    for (int i = 0; i + 2 < entries.size(); i += 3) {
        const QString id = entries.at(i);
        const QString subtitle = entries.at(i + 2);
        m_subtitles.append(subtitle);
        auto *entry = new WrappingButton(reportDateLabel(entries.at(i + 1)) + QStringLiteral("\n") + subtitle);
        entry->setObjectName(QStringLiteral("reportEntry"));
        entry->setProperty("reportId", id);
        entry->setStyleSheet(QStringLiteral("text-align: left; padding: 8px;"));
        // The id is copied into the handler. The day stays empty because the page takes it from
        // the report.
        connect(entry, &QPushButton::clicked, this, [this, id] { open(id, QString()); });
        m_list->addWidget(entry);
    }
    if (shown == 0)
        m_list->addWidget(label(QStringLiteral("AÚN NO HAY REPORTES DIARIOS."), QStringLiteral("noReports"), QString(),
                                nullptr));
}

// Pushes the report page onto the stack this section sits in; outside a stack it does nothing.
void DailyReportsSection::open(const QString &reportId, const QString &day)
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    // The callback can run after the section is gone, so it holds a guarded pointer and not this.
    QPointer<DailyReportsSection> self(this);
    stack->push(new DailyReportPage(m_order, m_user, reportId, day), [self] {
        if (!self)
            return;
        // The list is read again before the owner is told, so the owner finds subtitles() already
        // up to date.
        self->reload();
        // The owner may have passed no callback, and calling an empty std::function would throw.
        if (self->m_onChanged)
            self->m_onChanged();
    });
}

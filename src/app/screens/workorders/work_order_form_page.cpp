/*
 * Shows the form for creating or editing a work order and writes the result to the local database.
 * The constructor copies the order's PDF path, dates and times into members, builds the widgets
 * and then calls the render methods, which redraw the task chips, schedule buttons and PDF button
 * from those members. The pickers change the members and call the matching render method again,
 * while number, title, type, location and description stay in their widgets until save() reads
 * them. Picking a PDF reads it on a worker thread and may add required tasks to the selection.
 * save() validates, archives the PDF, writes the order and then its tasks, in that order, because
 * the tasks need the order's id.
 */
#include "screens/workorders/work_order_form_page.h"

#include "base/errors.h"
#include "data/local_database.h"
#include "data/workforce/covered_task_store.h"
#include "data/workorders/work_order_store.h"
#include "platform/platform_services.h"
#include "screens/navigation_stack.h"
#include "screens/organization/flow_layout.h"
#include "screens/workorders/work_order_pdf_viewer_page.h"
#include "screens/workorders/work_order_tasks_dialog.h"
#include "screens/workorders/work_order_ui.h"
#include "services/work_order_pdf_import.h"
#include "sync/files/file_archive.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/operation_notifications_button.h"
#include "widgets/overlay_dialog.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QCalendarWidget>

#include "widgets/date_picker.h"
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTime>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

// Used twice: pickPdf() shows it as soon as a file is chosen, and save() throws it if the file has
// gone over the limit by then.
const QString kTooLarge = QStringLiteral(
    "EL PDF SUPERA LOS 20 MB QUE ADMITE LA SINCRONIZACIÓN. REDUCE SU TAMAÑO E INTENTA DE NUEVO.");

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 12px;"));
    return label;
}

// A labelled upper-case text field of the form.
UpperCaseLineEdit *addTextField(QVBoxLayout *form, const QString &label, const QString &text,
                                const QString &objectName, QWidget *parent)
{
    form->addWidget(fieldLabel(label, parent));
    auto *field = new UpperCaseLineEdit(text, parent);
    field->setObjectName(objectName);
    form->addWidget(field);
    return field;
}

// The "CANCELAR" / "ACEPTAR" row closing a picker dialog.
void addPickerButtons(OverlayDialog *dialog)
{
    // Call this after the picker's own widgets are in contentLayout(), since the row is appended
    // below whatever is already there.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                                 QStringLiteral("dialogCancel"), QString(), dialog->panel());
    auto *accept = ui::button(QStringLiteral("ACEPTAR"), QStringLiteral("filled"),
                                 QStringLiteral("dialogAccept"), QString(), dialog->panel());
    row->addWidget(cancel);
    row->addWidget(accept);
    dialog->contentLayout()->addLayout(row);
    // These two slots decide the result code that the callbacks in pickDate() and pickTime()
    // compare with QDialog::Accepted; only ACEPTAR lets them store a value.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
}

// What a background read of a picked PDF gives back: whether the bytes could
// be read, and the draft when they parsed.
struct PickedPdf
{
    // Stays false only when the file could not be opened. An empty or unparsable file is readable
    // without a draft, and pickPdf() still attaches it.
    bool readable = false;
    std::optional<WorkOrderPdfDraft> draft;
};

// Runs on a worker thread from pickPdf(), so it works on its own copy of the path and touches no
// widget or page member. Parse errors are swallowed here and do not reach the awaiting coroutine.
PickedPdf readPicked(const QString &path)
{
    PickedPdf result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QByteArray bytes = file.readAll();
    result.readable = true;
    // Nothing to parse, but readable is already true, so the empty file counts as picked and
    // merely brings no task codes.
    if (bytes.isEmpty())
        return result;
    try {
        result.draft = readWorkOrderPdf(bytes);
    } catch (...) {
        // A PDF that cannot be parsed is still attached; only the proposal is missing.
    }
    return result;
}

} // namespace

// Without an order, m_orderId stays empty, and save() takes that as the sign to create instead of
// update. Database reading comes before the widgets are built, and the render calls come last
// because they use widgets made along the way.
WorkOrderFormPage::WorkOrderFormPage(const AppUser &user, const std::optional<WorkOrder> &order,
                                     QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_order(order)
{
    // The style sheet selects by this object name, so the background applies to the page and is
    // not inherited by its children. A QWidget subclass also needs WA_StyledBackground for a style
    // sheet background to be painted.
    setObjectName(QStringLiteral("workOrderFormPage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#workOrderFormPage { background: %1; }")
                      .arg(theme::pageBackground.name()));
    if (order) {
        m_orderId = order->id;
        m_pdfReference = order->pdfPath;
        m_startDate = order->startDate;
        m_endDate = order->endDate;
        m_startTime = order->startTime;
        m_endTime = order->endTime;
    }

    // Kept in a local because m_errorLabel does not exist yet; it is passed to setError() at the
    // end of the constructor. A failed read therefore still gives a usable page with the message
    // on it.
    QString loadError;
    try {
        CoveredTaskStore tasks = LocalDatabase::instance().coveredTasks();
        // Runs before the catalog is read, so that any default tasks it adds are already part of
        // m_catalog.
        tasks.ensureDefaultCoveredTaskCatalog(user.branchId);
        m_catalog = tasks.getCoveredTaskCatalog(user.branchId);
        if (order)
            m_selected = tasks.getWorkOrderRequiredTaskIds(order->id);
    } catch (const std::exception &failure) {
        loadError = fullErrorText(failure);
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Filled in by appBar() through the pointer argument, so that the two save buttons can be
    // added to the bar's row.
    QHBoxLayout *barRow = nullptr;
    outer->addWidget(workOrderUi::appBar(this, order ? QStringLiteral("EDITAR OT") : QStringLiteral("AGREGAR OT"),
                                         &barRow));
    // Two widgets trigger the same save(): a labelled button for wide pages and an icon for narrow
    // ones. Exactly one of them is visible at a time, chosen by the 600 pixel limit here and in
    // resizeEvent().
    m_saveButton = ui::button(QStringLiteral("GUARDAR"), QStringLiteral("filled"),
                                 QStringLiteral("saveButton"), QStringLiteral("save"));
    m_saveIcon = new QToolButton;
    m_saveIcon->setObjectName(QStringLiteral("saveIconButton"));
    icons::setButtonIcon(m_saveIcon, QStringLiteral("save"), theme::primary, 22);
    m_saveIcon->setToolTip(QStringLiteral("GUARDAR"));
    m_saveIcon->setAutoRaise(true);
    barRow->addWidget(m_saveButton);
    barRow->addWidget(m_saveIcon);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(m_saveIcon, &QToolButton::clicked, this, [this] { save(); });

    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(18, 18, 18, 18);
    QFrame *card = ui::card(QStringLiteral("orderInfoCard"), body);
    auto *form = new QVBoxLayout(card);
    form->setContentsMargins(18, 16, 18, 16);
    form->setSpacing(8);
    auto *heading = new QLabel(QStringLiteral("INFORMACIÓN DE LA OT"), card);
    heading->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 16px;"));
    form->addWidget(heading);

    m_number = addTextField(form, QStringLiteral("NÚMERO DE OT"),
                            order ? order->officialNumber : QString(),
                            QStringLiteral("numberField"), card);
    auto *numberNote = new QLabel(QStringLiteral("PUEDE CAMBIARSE INCLUSO SI LA OT YA ESTÁ EN EJECUCIÓN."), card);
    numberNote->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(theme::muted.name()));
    form->addWidget(numberNote);

    m_title = addTextField(form, QStringLiteral("ACTIVIDAD / NOMBRE DE LA OT *"),
                           order ? order->title : QString(), QStringLiteral("titleField"), card);

    form->addWidget(fieldLabel(QStringLiteral("TIPO DE OT"), card));
    m_type = new QComboBox(card);
    m_type->setObjectName(QStringLiteral("typeField"));
    m_type->addItem(QStringLiteral("MANTENIMIENTO PREVENTIVO"), QStringLiteral("PREVENTIVE"));
    m_type->addItem(QStringLiteral("MANTENIMIENTO CORRECTIVO"), QStringLiteral("CORRECTIVE"));
    m_type->addItem(QStringLiteral("APOYO"), QStringLiteral("SUPPORT"));
    // Matches on the item data, which is also what save() stores, not on the Spanish label. An
    // order without a type counts as PREVENTIVE. For a type not in the list findData() gives -1,
    // which the next line raises to 0, the first entry; SUPPORT gives 2.
    const int typeIndex = m_type->findData(order && !order->type.isEmpty() ? order->type : QStringLiteral("PREVENTIVE"));
    m_type->setCurrentIndex(std::max(typeIndex, 0));
    form->addWidget(m_type);

    m_location = addTextField(form, QStringLiteral("UBICACIÓN / SITIO DE TRABAJO"),
                              order ? order->location : QString(),
                              QStringLiteral("locationField"), card);

    form->addWidget(fieldLabel(QStringLiteral("DESCRIPCIÓN DE LA ACTIVIDAD"), card));
    m_description = new QPlainTextEdit(card);
    m_description->setObjectName(QStringLiteral("descriptionField"));
    applyUpperCase(m_description);
    m_description->setPlainText(order ? order->description : QString());
    // The box is kept between three and six text lines high, plus 12 pixels. With a line spacing
    // of 16 that is 60 to 108 pixels; longer text scrolls inside it.
    const int line = m_description->fontMetrics().lineSpacing();
    m_description->setMinimumHeight(line * 3 + 12);
    m_description->setMaximumHeight(line * 6 + 12);
    form->addWidget(m_description);

    m_viewPdf = ui::button(QStringLiteral("VER PDF DE LA OT"), QStringLiteral("outlined"),
                           QStringLiteral("viewPdfButton"), QStringLiteral("visibility"), card);
    connect(m_viewPdf, &QPushButton::clicked, this, [this] { openViewer(); });
    form->addWidget(m_viewPdf, 0, Qt::AlignLeft);

    auto *divider = new QFrame(card);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #D5E3EF;"));
    form->addWidget(divider);
    auto *tasksHead = new QHBoxLayout;
    auto *tasksTitle = new QLabel(QStringLiteral("TAREAS REQUERIDAS POR LA OT"), card);
    tasksTitle->setStyleSheet(QStringLiteral("font-weight: 900;"));
    tasksHead->addWidget(tasksTitle, 1);
    m_tasksButton = ui::button(QStringLiteral("AGREGAR TAREAS"), QStringLiteral("outlined"),
                                  QStringLiteral("tasksButton"), QString(), card);
    connect(m_tasksButton, &QPushButton::clicked, this, [this] { pickRequiredTasks(); });
    tasksHead->addWidget(m_tasksButton);
    form->addLayout(tasksHead);
    auto *hint = new QLabel(QStringLiteral("SE USAN PARA VALIDAR AUTOMÁTICAMENTE SI EL PERSONAL PROGRAMADO "
                                           "CUBRE LAS TAREAS EXIGIDAS POR ESTA OT."),
                            card);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme::muted.name()));
    form->addWidget(hint);
    m_detected = new QLabel(card);
    m_detected->setObjectName(QStringLiteral("detectedCodes"));
    m_detected->setWordWrap(true);
    m_detected->setStyleSheet(QStringLiteral("color: #1565C0; font-weight: 800;"));
    form->addWidget(m_detected);
    m_chips = new QWidget(card);
    // The layout installs itself on m_chips through its parent argument. renderTasks() fetches it
    // again with m_chips->layout(), so no member holds it.
    new FlowLayout(m_chips, 6);
    form->addWidget(m_chips);

    auto *schedule = new QWidget(card);
    auto *scheduleRow = new FlowLayout(schedule, 8);
    m_startDateButton =
        ui::button(QString(), QStringLiteral("outlined"), QStringLiteral("startDateButton"),
                   QStringLiteral("calendar_month"), schedule);
    m_endDateButton =
        ui::button(QString(), QStringLiteral("outlined"), QStringLiteral("endDateButton"),
                   QStringLiteral("calendar_month"), schedule);
    m_startTimeButton = ui::button(QString(), QStringLiteral("outlined"), QStringLiteral("startTimeButton"),
                                      QStringLiteral("history"), schedule);
    m_endTimeButton = ui::button(QString(), QStringLiteral("outlined"), QStringLiteral("endTimeButton"),
                                    QStringLiteral("history"), schedule);
    for (QPushButton *button : {m_startDateButton, m_endDateButton, m_startTimeButton, m_endTimeButton})
        scheduleRow->addWidget(button);
    // The flag tells the shared picker which end of the schedule to edit: true for the start,
    // false for the end.
    connect(m_startDateButton, &QPushButton::clicked, this, [this] { pickDate(true); });
    connect(m_endDateButton, &QPushButton::clicked, this, [this] { pickDate(false); });
    connect(m_startTimeButton, &QPushButton::clicked, this, [this] { pickTime(true); });
    connect(m_endTimeButton, &QPushButton::clicked, this, [this] { pickTime(false); });
    form->addWidget(schedule);

    m_pdfButton = ui::button(QString(), QStringLiteral("outlined"), QStringLiteral("pdfButton"),
                             QStringLiteral("description"), card);
    connect(m_pdfButton, &QPushButton::clicked, this, [this] { pickPdf(); });
    form->addWidget(m_pdfButton, 0, Qt::AlignLeft);
    bodyLayout->addWidget(card);

    m_errorLabel = new QLabel(body);
    m_errorLabel->setObjectName(QStringLiteral("formError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(theme::error.name()));
    m_errorLabel->hide();
    bodyLayout->addWidget(m_errorLabel);
    bodyLayout->addStretch(1);
    outer->addWidget(ui::scrollArea(body, this), 1);

    // These need every widget above to exist. They also give the date, time and PDF buttons their
    // first text, as those were created with an empty one.
    renderTasks();
    renderSchedule();
    renderPdf();
    if (!loadError.isEmpty())
        setError(loadError);
    // A first choice from the width before the page is laid out; resizeEvent() repeats it with the
    // real size.
    const bool narrow = width() < 600;
    m_saveButton->setVisible(!narrow);
    m_saveIcon->setVisible(narrow);
}

// Keeps one save control visible as the width changes: at 599 pixels the icon, at 600 the labelled
// button.
void WorkOrderFormPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool narrow = event->size().width() < 600;
    m_saveButton->setVisible(!narrow);
    m_saveIcon->setVisible(narrow);
}

// An empty text hides the label, so the same method both shows and clears an error.
void WorkOrderFormPage::setError(const QString &error)
{
    m_error = error;
    m_errorLabel->setText(error);
    m_errorLabel->setVisible(!error.isEmpty());
}

// Rebuilds the whole chip row from m_selected and m_catalog, so call it after any change to the
// selection or to m_detectedCodes. Chips follow the catalog's order. A selected id missing from
// the catalog gets no chip, but still counts in the "EDITAR (n)" text.
void WorkOrderFormPage::renderTasks()
{
    m_tasksButton->setText(m_selected.isEmpty() ? QStringLiteral("AGREGAR TAREAS")
                                                : QStringLiteral("EDITAR (%1)").arg(m_selected.size()));
    m_detected->setText(QStringLiteral("DETECTADAS EN EL PDF: ") + m_detectedCodes.join(QStringLiteral(", ")));
    m_detected->setVisible(!m_detectedCodes.isEmpty());
    QLayout *flow = m_chips->layout();
    // takeAt() hands the layout item to the caller, so it is deleted here. Its widget goes through
    // deleteLater() because this method can run from the click of one of these chips, and
    // destroying the sender while its signal is still being delivered would crash.
    while (QLayoutItem *item = flow->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    if (m_selected.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("SIN TAREAS REQUERIDAS REGISTRADAS."), m_chips);
        none->setObjectName(QStringLiteral("noTasksLabel"));
        none->setStyleSheet(QStringLiteral("color: #795548; font-weight: 800;"));
        flow->addWidget(none);
        return;
    }
    for (const CoveredTaskCatalogItem &task : std::as_const(m_catalog)) {
        if (!m_selected.contains(task.id))
            continue;
        auto *chip = new QPushButton(task.code + QStringLiteral(" · ") + task.name, m_chips);
        // The cross after the text says a press removes the task.
        chip->setLayoutDirection(Qt::RightToLeft);
        icons::setButtonIcon(chip, QStringLiteral("close"), theme::muted, 16);
        chip->setObjectName(QStringLiteral("taskChip"));
        chip->setProperty("taskId", task.id);
        chip->setToolTip(QStringLiteral("QUITAR"));
        chip->setStyleSheet(QStringLiteral("QPushButton { background: #E3EEF7; color: %1; border-radius: 12px; "
                                           "padding: 4px 10px; font-size: 12px; font-weight: 700; border: none; }")
                                .arg(theme::primary.name()));
        // Copied for the lambda, because the loop's task reference no longer applies when the chip
        // is pressed.
        const QString id = task.id;
        connect(chip, &QPushButton::clicked, this, [this, id] {
            m_selected.remove(id);
            renderTasks();
        });
        flow->addWidget(chip);
    }
}

// Call this after changing a date or time member; the buttons hold text only, and save() reads the
// members. Empty values appear as "FECHA" or "--:--".
void WorkOrderFormPage::renderSchedule()
{
    const auto orText = [](const QString &value, const QString &none) {
        return value.isEmpty() ? none : value;
    };
    m_startDateButton->setText(QStringLiteral("INICIO: ") + orText(m_startDate, QStringLiteral("FECHA")));
    m_endDateButton->setText(QStringLiteral("FIN: ") + orText(m_endDate, QStringLiteral("FECHA")));
    m_startTimeButton->setText(QStringLiteral("HORA INICIO: ") + orText(m_startTime, QStringLiteral("--:--")));
    m_endTimeButton->setText(QStringLiteral("HORA FIN: ") + orText(m_endTime, QStringLiteral("--:--")));
}

// The label prefers the name of a file picked in this session, then the last part of the stored
// reference, then the invitation to attach. Backslashes become slashes first, so
// "work_orders\ot_15.pdf" and "work_orders/ot_15.pdf" both give "ot_15.pdf".
void WorkOrderFormPage::renderPdf()
{
    m_viewPdf->setVisible(!m_pdfReference.trimmed().isEmpty());
    QString label;
    if (!m_pickedName.isEmpty())
        label = m_pickedName;
    else if (!m_pdfReference.trimmed().isEmpty())
        label = QString(m_pdfReference).replace(QLatin1Char('\\'), QLatin1Char('/')).section(QLatin1Char('/'), -1);
    else
        label = QStringLiteral("ADJUNTAR PDF DE LA OT");
    m_pdfButton->setText(label);
}

// Opens whatever m_pdfReference holds now, which may be a picked file that has not been saved;
// m_pdfChanged tells the viewer page which case it is. The title uses the number as typed at this
// moment, or "OT" when the field is blank.
void WorkOrderFormPage::openViewer()
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack || m_pdfReference.trimmed().isEmpty())
        return;
    const QString number = m_number->text().trimmed();
    stack->push(new WorkOrderPdfViewerPage(QStringLiteral("PDF · ") +
                                               (number.isEmpty() ? QStringLiteral("OT") : number),
                                           m_pdfReference, m_orderId, m_pdfChanged));
}

// A coroutine in four steps: choose, check the size, read in the background, then update the page.
// Members change to the new file only after a successful read, so cancelling, an oversized file or
// an unreadable one leaves the earlier attachment in place.
QCoro::Task<> WorkOrderFormPage::pickPdf()
{
    // The page can be destroyed before the coroutine resumes. The guard lives in the coroutine's
    // frame, so it can be tested after the chooser and again after the co_await before any member
    // is touched.
    QPointer<WorkOrderFormPage> self(this);
    const QString path = platform::fileSelector().openFile(QStringLiteral("SELECCIONA EL PDF DE LA OT"),
                                                           {QStringLiteral("PDF (*.pdf)")});
    if (path.isEmpty() || !self || !isMounted(self))
        co_return;
    // Checked before reading, so that an oversized file is never loaded into memory. A file of
    // exactly kMaxPdfBytes passes.
    if (QFileInfo(path).size() > kMaxPdfBytes) {
        setError(kTooLarge);
        co_return;
    }
    m_readingPdf = true;
    // Captures the path by value and not the page, so the read can finish even if the page is
    // gone.
    auto work = [path] { return readPicked(path); };
    QFuture<PickedPdf> pending = QtConcurrent::run(std::move(work));
    const PickedPdf picked = co_await pending;
    if (!self || !isMounted(self))
        co_return;
    // Cleared before the readable test, so that an unreadable file also ends the reading state.
    m_readingPdf = false;
    if (!picked.readable)
        co_return;
    // These three change together: the reference is what save() archives and the viewer opens, the
    // name is what renderPdf() shows, and the flag makes save() replace the stored PDF of an
    // existing order.
    m_pdfReference = path;
    m_pickedName = QFileInfo(path).fileName();
    m_pdfChanged = true;
    if (picked.draft) {
        m_detectedCodes = picked.draft->coveredTaskCodes;
        try {
            // Found tasks are added to the selection and none is taken away: with A and B selected
            // and codes that map to B and C, the result is A, B and C. If the lookup fails, the
            // error is shown but the PDF stays attached.
            m_selected.unite(LocalDatabase::instance().coveredTasks().taskIdsForCatalogCodes(
                m_user.branchId, m_detectedCodes));
        } catch (const std::exception &failure) {
            setError(fullErrorText(failure));
        }
    }
    renderPdf();
    renderTasks();
}

// The dialog starts from the current selection and its result replaces that selection as a whole,
// so tasks unticked there are dropped. Any result but Accepted leaves it unchanged.
void WorkOrderFormPage::pickRequiredTasks()
{
    auto *dialog = new WorkOrderTasksDialog(this, m_catalog, m_selected);
    QPointer<WorkOrderFormPage> self(this);
    openDialog(dialog, [self, dialog](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        self->m_selected = dialog->selection();
        self->renderTasks();
    });
}

// Edits one end of the schedule in a dialog and returns at once; the value is stored later, in the
// callback, if the page still exists and the dialog was accepted.
void WorkOrderFormPage::pickDate(bool start)
{
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("datePickerDialog"));
    auto *calendar = datePicker::calendar(dialog->panel());
    calendar->setObjectName(QStringLiteral("calendar"));
    calendar->setDateRange(QDate(2020, 1, 1), QDate(2100, 1, 1));
    // An empty or malformed stored date parses as invalid, and the calendar then opens on today.
    const QDate current = QDate::fromString(start ? m_startDate : m_endDate, Qt::ISODate);
    calendar->setSelectedDate(current.isValid() ? current : QDate::currentDate());
    auto *pickerTitle = new QLabel(datePicker::kTitle, dialog->panel());
    pickerTitle->setObjectName(QStringLiteral("datePickerTitle"));
    pickerTitle->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 16px;"));
    dialog->contentLayout()->addWidget(pickerTitle);
    dialog->contentLayout()->addWidget(calendar);
    addPickerButtons(dialog);
    QPointer<WorkOrderFormPage> self(this);
    openDialog(dialog, [self, calendar, start](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        // Stored as yyyy-MM-dd text. save() relies on this form, because it compares the two dates
        // as strings.
        const QString value = calendar->selectedDate().toString(Qt::ISODate);
        (start ? self->m_startDate : self->m_endDate) = value;
        self->renderSchedule();
    });
}

// Works like pickDate(), with the time kept as "HH:mm" text.
void WorkOrderFormPage::pickTime(bool start)
{
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("timePickerDialog"));
    auto *edit = new QTimeEdit(dialog->panel());
    edit->setObjectName(QStringLiteral("timeEdit"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    const QString current = start ? m_startTime : m_endTime;
    QTime initial = QTime::currentTime();
    // Hour and minute are checked separately, and a bad part falls back to the current time.
    // "07:30" gives 7 and 30; "25:10" gives the current hour and 10. The second section takes
    // everything after the first colon, so "07:30:15" yields "30:15", which is no number, and the
    // current minute is used.
    if (current.contains(QLatin1Char(':'))) {
        bool hourOk = false;
        bool minuteOk = false;
        const int hour = current.section(QLatin1Char(':'), 0, 0).toInt(&hourOk);
        const int minute = current.section(QLatin1Char(':'), 1).toInt(&minuteOk);
        const QTime now = QTime::currentTime();
        initial = QTime(hourOk && hour >= 0 && hour < 24 ? hour : now.hour(),
                        minuteOk && minute >= 0 && minute < 60 ? minute : now.minute());
    }
    // Drops the seconds that QTime::currentTime() carries, since the editor shows and stores only
    // hours and minutes.
    edit->setTime(QTime(initial.hour(), initial.minute()));
    dialog->contentLayout()->addWidget(edit);
    addPickerButtons(dialog);
    QPointer<WorkOrderFormPage> self(this);
    openDialog(dialog, [self, edit, start](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        (start ? self->m_startTime : self->m_endTime) = edit->time().toString(QStringLiteral("HH:mm"));
        self->renderSchedule();
    });
}

// Nothing is written until both checks pass. The later steps share one try block: a failure in any
// of them shows a message and leaves the page open, keeping what was entered so that the user can
// try again.
void WorkOrderFormPage::save()
{
    const QString title = m_title->text();
    if (title.trimmed().isEmpty()) {
        setError(QStringLiteral("INDICA LA ACTIVIDAD O TÍTULO DE LA OT."));
        return;
    }
    // Comparing text works because ISO dates sort in time order: an end of "2024-03-09" is less
    // than a start of "2024-03-10" and is refused. Equal dates pass, and so does a schedule with
    // one date missing. The times are not compared.
    if (!m_startDate.isEmpty() && !m_endDate.isEmpty() && m_endDate < m_startDate) {
        setError(QStringLiteral("LA FECHA FIN NO PUEDE SER ANTERIOR A LA FECHA INICIO."));
        return;
    }
    // After a creation whose tasks failed, a new attempt edits that order
    // instead of creating a second one.
    const bool creating = m_orderId.isEmpty();
    LocalDatabase &db = LocalDatabase::instance();
    // Holds the archived copy only while no order row refers to it. If it is not empty in the
    // catch block, the copy is deleted.
    QString archivedNow;
    try {
        // 3. The PDF to store.
        QString pdf = m_order ? m_order->pdfPath : QString();
        // An earlier attempt may have archived this same file and stored the order before failing
        // on the tasks. That copy is used again instead of making a second one; picking a
        // different file changes m_pdfReference and leads to a new copy.
        if (!m_archivedPdf.isEmpty() && m_archivedFrom == m_pdfReference) {
            pdf = m_archivedPdf;
        } else if ((!m_order || m_pdfChanged) && !m_pdfReference.isEmpty() &&
                   m_pdfReference.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) &&
                   QFileInfo(m_pdfReference).isFile()) {
            // Measured again because the file may have grown since it was picked. The exception
            // ends in the catch block below, before the order is written.
            if (QFileInfo(m_pdfReference).size() > kMaxPdfBytes)
                throw RuleError(kTooLarge);
            // The archive name comes from the typed number: "15" gives "ot_15", and a blank field
            // gives "ot_pendiente".
            const QString number = m_number->text().trimmed();
            archivedNow = archivePdf(m_pdfReference, QStringLiteral("work_orders"),
                                     number.isEmpty() ? QStringLiteral("ot_pendiente")
                                                      : QStringLiteral("ot_") + number);
            pdf = archivedNow;
        }
        const QString type = m_type->currentData().toString();
        const QString description = m_description->toPlainText();
        // 4. The order.
        WorkOrderStore orders = db.workOrders();
        if (creating) {
            // The new id is kept in the member at once, so that the task step below and any later
            // attempt work on this order.
            m_orderId = orders.createWorkOrder(m_user.branchId, m_number->text(), type, title, description,
                                               m_location->text(), pdf, m_startDate, m_endDate,
                                               m_startTime, m_endTime);
        } else {
            // The status and crew as stored now: a start, a crew change or a
            // sync that arrived while the form was open is kept.
            const std::optional<WorkOrder> stored = orders.getWorkOrderById(m_orderId);
            // Falls back to the order the page was opened with, and to an empty text when there is
            // none either.
            const QString status = stored ? stored->status : (m_order ? m_order->status : QString());
            const QString crew = stored ? stored->crewId : (m_order ? m_order->crewId : QString());
            orders.updateWorkOrder(m_orderId, m_number->text(), type, title, description, m_location->text(),
                                   status, pdf, m_startDate, m_endDate, m_startTime, m_endTime, crew);
        }
        // The row now points to the copy, so ownership passes to it. Clearing archivedNow keeps a
        // failure in the task step from deleting a file that the stored order uses; the two
        // members let the next attempt find it.
        if (!archivedNow.isEmpty()) {
            m_archivedPdf = archivedNow;
            m_archivedFrom = m_pdfReference;
            archivedNow.clear();
        }
        // 5. The required tasks.
        db.coveredTasks().saveWorkOrderRequiredTasks(
            m_user.branchId,
            m_detectedCodes.isEmpty() ? QStringLiteral("MANUAL") : QStringLiteral("PDF_REVISADO"),
            m_selected, m_orderId);
    } catch (const std::exception &failure) {
        // A copy no row points to is removed again.
        if (!archivedNow.isEmpty())
            deleteOwnedVekaroFile(archivedNow);
        // Uses the flag taken at the start, because m_orderId may have been filled during this
        // attempt and would no longer tell creating from editing.
        setError(QStringLiteral("NO SE PUDO ") +
                 (creating ? QStringLiteral("CREAR") : QStringLiteral("EDITAR")) +
                 QStringLiteral(" LA OT: ") + fullErrorText(failure));
        return;
    }
    // Reached only when the PDF, order and task steps have gone through without an exception.
    m_saved = true;
    closePage(this);
}

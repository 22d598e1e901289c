/*
 * Lists the HSE records of one type for the user's branch as cards, and lets the user create
 * records and complete their own assignments. rebuild() reads the records and the user's
 * assignments from the local store, then gives the count to a scroll batcher, which asks for cards
 * by index. The creation dialog writes no record: it collects a draft, and the page turns that
 * into a store input once the dialog is accepted. Creating, completing and store changes all end
 * in rebuild(), so there is one path from stored rows to cards.
 */
#include "screens/hse/hse_records_page.h"
#include "models/display_format.h"

#include "data/hse/hse_store.h"
#include "data/local_database.h"
#include "data/workforce/worker_store.h"
#include "data/workorders/work_order_store.h"
#include "models/display_labels.h"
#include "platform/platform_services.h"
#include "screens/store_commit_watch.h"
#include "sync/files/file_archive.h"
#include "widgets/icons.h"
#include "widgets/scroll_batches.h"
#include "widgets/section_header.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"

#include <QCalendarWidget>

#include "widgets/date_picker.h"
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

// Page width from which the create button carries its label: at 620 it reads CREAR, at 619 only
// the icon is left.
constexpr int kWideCreate = 620;

// The day picker used unless setDatePicker() replaces it. exec() blocks until the dialog closes,
// and the chosen day is returned by value, so nothing refers to the stack dialog afterwards.
std::optional<QDate> calendarPicker(QWidget *parent, const QDate &initial, const QDate &first,
                                    const QDate &last)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("PROGRAMAR FECHA"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *calendar = datePicker::calendar(&dialog);
    // The range goes in before the initial day, because setting a range can move the current
    // selection.
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(initial);
    layout->addWidget(calendar);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return calendar->selectedDate();
}

// Takes each item out until takeAt() returns null. The caller owns a taken item, hence the delete,
// while widgets go through deleteLater(): a click on a card's own COMPLETAR button leads here, so
// that button must outlive its signal.
void clearLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
}

} // namespace

// --- Creation dialog --------------------------------------------------------------

HseRecordDialog::HseRecordDialog(QWidget *anchor, const QString &pageTitle, const QString &branchId)
    : FormDialog(anchor, QStringLiteral("CREAR · ") + pageTitle, 650, QStringLiteral("CREAR"),
                 QStringLiteral("hseRecordDialog"))
    , m_branchId(branchId)
    , m_datePicker(&calendarPicker)
{
    setDismissible(false);
    m_title = new UpperCaseLineEdit;
    m_title->setObjectName(QStringLiteral("recordTitle"));
    addField(QStringLiteral("TÍTULO *"), m_title);
    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("recordDescription"));
    applyUpperCase(m_description);
    // The description box grows from two to five text lines plus 12 pixels; with a line spacing of
    // 16 that is 44 to 92.
    const int line = m_description->fontMetrics().lineSpacing();
    m_description->setMinimumHeight(2 * line + 12);
    m_description->setMaximumHeight(5 * line + 12);
    addField(QStringLiteral("DESCRIPCIÓN / INSTRUCCIONES"), m_description);

    m_workOrder = new QComboBox;
    m_workOrder->setObjectName(QStringLiteral("recordWorkOrder"));
    // The empty id marks "no work order"; save() tests for it and then leaves the draft's
    // workOrderId null.
    m_workOrder->addItem(QStringLiteral("SIN OT ASOCIADA"), QString());
    LocalDatabase &db = LocalDatabase::instance();
    // Orders and workers share one try, so a failure while reading the orders also skips the
    // workers. The dialog still opens, with the error shown and whatever was added before it.
    try {
        for (const WorkOrder &order : db.workOrders().getWorkOrders(branchId)) {
            if (order.status == QLatin1String("CLOSED"))
                continue;
            const QString text = order.displayNumber() + QStringLiteral(" · ") + order.title;
            // Only the visible text is cut to 560 pixels. The order is identified by the id in the
            // item data, so two titles that look the same once cut stay distinct.
            m_workOrder->addItem(m_workOrder->fontMetrics().elidedText(text, Qt::ElideRight, 560),
                                 order.id);
        }
        for (const WorkerDetails &worker : db.workers().getWorkers(branchId, false)) {
            // Keeps just the columns refilter() reads, so typing in the search box filters in
            // memory without another query.
            m_workerRows.append(Row({QStringLiteral("id"), QStringLiteral("full_name"),
                                     QStringLiteral("job_role_name")},
                                    {worker.id, worker.fullName, worker.jobRoleName}));
        }
    } catch (const std::exception &error) {
        setError(ui::cleanError(error));
    }
    addField(QStringLiteral("ORDEN DE TRABAJO (SI APLICA)"), m_workOrder);

    m_dateButton = ui::button(QStringLiteral("PROGRAMAR FECHA"), QStringLiteral("outlined"),
                              QStringLiteral("recordDate"), QStringLiteral("calendar_month"));
    connect(m_dateButton, &QPushButton::clicked, this, &HseRecordDialog::pickDate);
    addWidget(m_dateButton);
    m_attachButton = ui::button(QStringLiteral("ADJUNTAR ARCHIVO"), QStringLiteral("outlined"),
                                QStringLiteral("recordAttachment"), QStringLiteral("attach_file"));
    connect(m_attachButton, &QPushButton::clicked, this, &HseRecordDialog::pickAttachment);
    addWidget(m_attachButton);

    m_assignToggle = ui::button(QStringLiteral("ASIGNAR A TRABAJADORES (0)"),
                                   QStringLiteral("text"), QStringLiteral("assignToggle"));
    addWidget(m_assignToggle);
    m_assignBody = new QWidget;
    auto *assign = new QVBoxLayout(m_assignBody);
    assign->setContentsMargins(0, 0, 0, 0);
    m_search = new UpperCaseLineEdit;
    m_search->setObjectName(QStringLiteral("workerSearch"));
    m_search->setPlaceholderText(QStringLiteral("BUSCAR PERSONAL"));
    m_search->addAction(icons::icon(QStringLiteral("search"), theme::muted),
                        QLineEdit::LeadingPosition);
    assign->addWidget(m_search);
    m_workers = new QListWidget;
    m_workers->setObjectName(QStringLiteral("workerTicks"));
    m_workers->setMaximumHeight(260);
    assign->addWidget(m_workers);
    m_assignBody->setVisible(false);
    addWidget(m_assignBody);
    connect(m_assignToggle, &QPushButton::clicked, this,
            [this] { m_assignBody->setVisible(!m_assignBody->isVisible()); });
    connect(m_search, &QLineEdit::textChanged, this, &HseRecordDialog::refilter);
    // Ticks are copied to m_selected because refilter() destroys the list items: a worker who is
    // ticked and then filtered out stays assigned. Unticking and ticking again moves the id to the
    // end, so A, B becomes B, A.
    connect(m_workers, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        const QString id = item->data(Qt::UserRole).toString();
        if (item->checkState() == Qt::Checked) {
            // itemChanged reports other changes to an item too, so a ticked one can arrive twice;
            // the test keeps each id once.
            if (!m_selected.contains(id))
                m_selected.append(id);
        } else {
            m_selected.removeAll(id);
        }
        m_assignToggle->setText(QStringLiteral("ASIGNAR A TRABAJADORES (%1)").arg(m_selected.size()));
    });
    refilter();
    onAccept = [this] { return save(); };
}

// Rebuilds the visible list from m_workerRows, keeping workers whose name or role contains the
// query in either case. A blank query keeps everyone, and the ticks are restored from m_selected.
void HseRecordDialog::refilter()
{
    const QString query = m_search->text().trimmed().toUpper();
    // Without the blocker, setData() below would emit itemChanged while the new item is still
    // unticked. The handler would then remove the id from m_selected before setCheckState() looks
    // it up, and each search would lose the ticks.
    QSignalBlocker block(m_workers);
    m_workers->clear();
    for (const Row &worker : m_workerRows) {
        const QString name = worker.text(QStringLiteral("full_name"));
        QString role = worker.text(QStringLiteral("job_role_name"));
        if (!query.isEmpty() && !name.toUpper().contains(query) && !role.toUpper().contains(query))
            continue;
        // Filled in after the filter, so the placeholder is display text and takes no part in the
        // search.
        if (role.isEmpty())
            role = QStringLiteral("SIN CARGO");
        auto *item = new QListWidgetItem(name + QLatin1Char('\n') + role, m_workers);
        const QString id = worker.text(QStringLiteral("id"));
        item->setData(Qt::UserRole, id);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m_selected.contains(id) ? Qt::Checked : Qt::Unchecked);
    }
}

void HseRecordDialog::pickDate()
{
    const QDate today = QDate::currentDate();
    const std::optional<QDate> day =
        m_datePicker(this, m_day.value_or(today), today.addDays(-365), today.addDays(730));
    // The range is tested again because a picker set from outside need not respect the bounds it
    // is given. Both ends count: 730 days ahead is accepted, 731 is not. Cancelling or an invalid
    // day leaves the earlier choice in place.
    if (!day || !day->isValid() || *day < today.addDays(-365) || *day > today.addDays(730))
        return;
    m_day = day;
    m_dateButton->setText(display_format::dayText(*day));
}

void HseRecordDialog::pickAttachment()
{
    const QString path = platform::fileSelector().openFile(
        QStringLiteral("ADJUNTAR ARCHIVO"),
        {QStringLiteral("Documentos e imágenes (*.pdf *.png *.jpg *.jpeg)")});
    if (path.isEmpty())
        return;
    // The suffix is tested here as well as in the selector's filter. It is the part after the last
    // dot in lower case, so "Acta.PDF" passes and "acta.pdf.zip" does not.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (!QStringList{QStringLiteral("pdf"), QStringLiteral("png"), QStringLiteral("jpg"),
                     QStringLiteral("jpeg")}
             .contains(suffix)) {
        setError(QStringLiteral("SOLO SE PERMITEN ARCHIVOS PDF, PNG O JPG."));
        return;
    }
    try {
        // The file is archived when it is picked, not when the record is created, and the draft
        // carries the path returned here. If archiving throws, the assignment does not happen and
        // an earlier attachment is kept.
        m_attachment = archiveFile(path, QStringLiteral("hse_attachments"));
        m_attachButton->setText(QStringLiteral("ARCHIVO ADJUNTO"));
        // Clears a message left by an earlier refused or failed pick.
        setError(QString());
    } catch (const std::exception &error) {
        setError(ui::cleanError(error));
    }
}

// Runs when the form is accepted. The title is the one required field; if it is blank after
// trimming, the error is shown and m_draft stays as it was. Otherwise the fields are copied into
// m_draft, which the page reads through draft().
bool HseRecordDialog::save()
{
    const QString title = m_title->text().trimmed();
    if (title.isEmpty()) {
        setError(QStringLiteral("ESCRIBE UN TÍTULO."));
        return false;
    }
    HseRecordDraft draft;
    draft.title = title;
    draft.description = m_description->toPlainText().trimmed();
    // A day is written as its first moment in local time, normally ending in T00:00:00.000, with
    // no zone suffix. Without a day the text stays null.
    if (m_day)
        draft.scheduledAt = m_day->startOfDay().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const QString order = m_workOrder->currentData().toString();
    if (!order.isEmpty())
        draft.workOrderId = order;
    draft.attachmentPath = m_attachment;
    draft.assigneeIds = m_selected;
    m_draft = draft;
    return true;
}

// --- Records page --------------------------------------------------------------------

HseRecordsPage::HseRecordsPage(const AppUser &user, const QString &recordType, const QString &title,
                               bool canCreate, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_type(recordType)
    , m_title(title)
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"hse_records", "hse_record_assignments"}, [this] { rebuild(); });
    setObjectName(QStringLiteral("hseRecordsPage"));
    auto *root = new QVBoxLayout(this);
    // Without the right to create, m_create stays null; the header is then given no button and
    // resizeEvent() has to test for it.
    if (canCreate) {
        m_create = ui::button(QStringLiteral("CREAR"), QStringLiteral("filled"),
                                 QStringLiteral("createRecordButton"), QStringLiteral("add"));
        connect(m_create, &QPushButton::clicked, this, &HseRecordsPage::create);
    }
    root->addWidget(new SectionHeader(
        title, QStringLiteral("REGISTROS HSE CON TRAZABILIDAD POR FECHA Y USUARIO."), m_create));
    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    m_list = new QVBoxLayout;
    m_list->setSpacing(8);
    outer->addLayout(m_list);
    // The stretch sits below m_list, not in it, so a short list stays at the top and clearLayout()
    // does not remove it.
    outer->addStretch(1);
    QScrollArea *scroll = ui::scrollArea(content, this);
    root->addWidget(scroll, 1);
    // The range is half open and indexes m_records: 0 and 8 build cards 0 to 7. m_records must
    // therefore hold the new rows before the batcher is reset.
    m_batches = new ScrollBatches(scroll, kCardBatch, [this](int first, int end) {
        for (int i = first; i < end; ++i)
            m_list->addWidget(makeCard(m_records.at(i)));
    });
    // Comes last because it uses both m_list and m_batches.
    rebuild();
}

void HseRecordsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_create)
        m_create->setText(event->size().width() >= kWideCreate ? QStringLiteral("CREAR") : QString());
}

// Reads everything again and remakes the cards. The old cards and m_mine are dropped before the
// queries, so a failed read ends in the empty notice and not in outdated cards.
void HseRecordsPage::rebuild()
{
    // A rebuild keeps as many cards as were shown, so the list keeps its place.
    const int shown = m_batches->built();
    clearLayout(m_list);
    m_mine.clear();
    try {
        HseStore store = LocalDatabase::instance().hse();
        m_records = store.getHseRecords(m_user.branchId, m_type);
        m_mine = store.getHseAssignmentsOfUser(m_user.branchId, m_user.id);
    } catch (const std::exception &error) {
        // The records may already have been read when the assignments query throws. Dropping them
        // avoids cards that lack their COMPLETAR button only because the assignments are unknown.
        m_records.clear();
        ui::showSnack(this, ui::cleanError(error), true);
    }
    if (m_records.isEmpty()) {
        // Tells the batcher there is nothing to build, so it has no index to ask for in the empty
        // list.
        m_batches->reset(0);
        QFrame *empty = ui::card(QStringLiteral("recordsEmpty"));
        auto *layout = new QVBoxLayout(empty);
        QLabel *text = ui::text(QStringLiteral("NO HAY REGISTROS."), QStringLiteral("muted"),
                                   QStringLiteral("recordsEmptyText"), empty);
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text);
        m_list->addWidget(empty);
        return;
    }
    m_batches->reset(int(m_records.size()), shown);
}

// Builds the card of one record. Its right end depends on the user's own assignment: nothing when
// there is none, an icon when it is COMPLETED, and a button in any other state.
QWidget *HseRecordsPage::makeCard(const Row &record)
{
    const QString id = record.text(QStringLiteral("id"));
    // Made under the list it joins: a card moved in would be styled twice.
    QFrame *card = ui::card(QStringLiteral("recordCard"), m_list->parentWidget());
    // recordCard() finds the card by this property.
    card->setProperty("recordId", id);
    auto *row = new QHBoxLayout(card);
    row->addWidget(ui::avatar(QStringLiteral("checklist"), 36, card));
    auto *lines = new QVBoxLayout;
    QLabel *title = ui::text(record.text(QStringLiteral("title")), QStringLiteral("title"),
                             QStringLiteral("recordTitle"), card);
    title->setStyleSheet(QStringLiteral("font-weight: 900;"));
    lines->addWidget(title);
    QString when = record.text(QStringLiteral("scheduled_at"));
    // Records without a scheduled day show when they were created. The test is for null, so an
    // empty but present text would not fall back.
    if (when.isNull())
        when = record.text(QStringLiteral("created_at"));
    // With 2 completed of 5 assigned, the second line reads "2/5 COMPLETADO(S)".
    lines->addWidget(ui::text(spanishStatus(record.value(QStringLiteral("status"))) +
                                  QStringLiteral(" · ") + display_format::momentText(when) + QLatin1Char('\n') +
                                  QStringLiteral("%1/%2 COMPLETADO(S)")
                                      .arg(record.integer(QStringLiteral("completed_count")))
                                      .arg(record.integer(QStringLiteral("assigned_count"))),
                              QStringLiteral("muted"), QStringLiteral("recordSubtitle"), card));
    row->addLayout(lines, 1);
    const auto assignment = m_mine.constFind(id);
    if (assignment != m_mine.cend()) {
        if (assignment->text(QStringLiteral("status")) == QLatin1String("COMPLETED")) {
            row->addWidget(ui::chip(QString(), QStringLiteral("completedIcon"),
                                    QStringLiteral("verified"), card));
        } else {
            QPushButton *complete = ui::button(QStringLiteral("COMPLETAR"), QStringLiteral("tonal"),
                                               QStringLiteral("completeButton"), QString(), card);
            // The id is captured by value because the record belongs to m_records, which a rebuild
            // replaces. "this->" is needed since the local button hides the method of the same
            // name.
            connect(complete, &QPushButton::clicked, this, [this, id] { this->complete(id); });
            row->addWidget(complete);
        }
    }
    return card;
}

// The empty notice is not a record card, so it counts as 0.
int HseRecordsPage::builtCardCount() const
{
    return m_records.isEmpty() ? 0 : m_batches->built();
}

// Searches the layout, not the child widgets: cards awaiting deletion have already left the
// layout, so they cannot be returned in place of their replacements.
QWidget *HseRecordsPage::recordCard(const QString &recordId) const
{
    for (int i = 0; i < m_list->count(); ++i) {
        QWidget *w = m_list->itemAt(i)->widget();
        if (w && w->property("recordId").toString() == recordId)
            return w;
    }
    return nullptr;
}

// Rebuilds after a failure too, so the cards show what the store holds and not what the click
// intended.
void HseRecordsPage::complete(const QString &recordId)
{
    try {
        LocalDatabase::instance().hse().completeHseAssignment(recordId, m_user.id);
    } catch (const std::exception &error) {
        ui::showSnack(this, ui::cleanError(error), true);
    }
    rebuild();
}

void HseRecordsPage::create()
{
    auto *dialog = new HseRecordDialog(this, m_title, m_user.branchId);
    // The callback may run after the page or the dialog has been destroyed. Both pointers then
    // read null and the result is dropped.
    QPointer<HseRecordsPage> guard(this);
    QPointer<HseRecordDialog> dialogGuard(dialog);
    openDialog(dialog, [guard, dialogGuard](int code) {
        if (!guard || !dialogGuard || code != QDialog::Accepted || !dialogGuard->draft())
            return;
        // Copied into a local, since draft() returns a temporary. Branch and record type come from
        // the page; the dialog supplies only what the user entered.
        const HseRecordDraft draft = *dialogGuard->draft();
        HseRecordInput input;
        input.branchId = guard->m_user.branchId;
        input.recordType = guard->m_type;
        input.title = draft.title;
        input.content = {{QStringLiteral("description"), draft.description}};
        input.workOrderId = draft.workOrderId;
        input.attachmentPath = draft.attachmentPath;
        input.scheduledAt = draft.scheduledAt;
        input.assigneeIds = draft.assigneeIds;
        try {
            LocalDatabase::instance().hse().createHseRecord(input);
        } catch (const std::exception &error) {
            ui::showSnack(guard, ui::cleanError(error), true);
        }
        guard->rebuild();
    });
    // Called after openDialog(), so the listener receives a dialog whose result callback is
    // already set.
    if (onDialogOpened)
        onDialogOpened(dialog);
}

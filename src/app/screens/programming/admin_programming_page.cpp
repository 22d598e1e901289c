/*
 * Shows and edits one branch's programme for one day: a header with actions, a tab of group cards
 * and a tab of people left out. A ProgrammeDay is read, on a worker in reload() or on the window's
 * thread in rebuild(), and build() turns it into a fresh widget tree. Cards and rows are then
 * added in short timer steps. Actions write to the store and finish with a status text or a
 * rebuild, which reads the day again. Dialog and worker answers arrive later, so they check that
 * the page still exists.
 */
#include "screens/programming/admin_programming_page.h"

#include "data/crews/crew_store.h"
#include "data/local_database.h"
#include "data/programming/programme_day_reads.h"
#include "data/programming/programming_store.h"
#include "data/thread_store.h"
#include "data/workforce/covered_task_store.h"
#include "data/workforce/work_schedule_store.h"
#include "data/workorders/work_order_store.h"
#include "models/display_format.h"
#include "screens/navigation_stack.h"
#include "screens/organization/flow_layout.h"
#include "screens/programming/extraordinary_program_dialog.h"
#include "screens/programming/programme_day.h"
#include "screens/programming/programme_dialogs.h"
#include "screens/programming/programme_groups.h"
#include "screens/programming/programme_orders_table.h"
#include "screens/programming/programme_panels.h"
#include "screens/store_commit_watch.h"
#include "screens/workorders/work_order_form_page.h"
#include "services/device_orientation_policy.h"
#include "services/programming_excel_export.h"
#include "services/work_order_pdf_import.h"
#include "sync/client/sync_contact.h"
#include "sync/files/file_archive.h"
#include "widgets/crew_vehicle_dialog.h"
#include "widgets/empty_state.h"
#include "widgets/form_dialog.h"
#include "widgets/icon_text_label.h"
#include "widgets/icons.h"
#include "widgets/section_header.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QCalendarWidget>

#include "widgets/date_picker.h"
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <exception>
#include <utility>

namespace {

const QString kStatusColour = QStringLiteral("#53677C");

// Cards made at each step of the programmed list: at most this many, and no
// more once the step has taken kCardStepMs. A card of a crew of four takes
// about 10 ms to make and show, and as long again to lay out its wrapped
// texts and paint after the step: a step stops after its first card unless
// cards are cheap.
constexpr int kCardBatch = 6;
constexpr qint64 kCardStepMs = 8;
// The rows of the people not programmed, made on a tab not shown: their
// style and layout wait for the tab.
constexpr qint64 kRowStepMs = 8;

// How a card lays out its people, task and vehicle panels.
enum PanelsForm { PanelsStacked, PanelsSideBySide, PanelsFixedRow };

// Serves the branch's schedule and an extraordinary group alike, since both rows carry start_time
// and end_time. A blank or all-space time becomes --:--, so a start of 07:00 with no end and a
// short dash reads 07:00–--:--.
QString hoursOf(const Row &schedule, const QString &dash)
{
    const auto time = [&](const char *column) {
        const QString value = schedule.text(QString::fromLatin1(column)).trimmed();
        return value.isEmpty() ? QStringLiteral("--:--") : value;
    };
    return time("start_time") + dash + time("end_time");
}

// Any code other than the two tested reads as a normal programme, including the NORMAL that
// build() puts in place of a blank mode.
QString modeLabel(const QString &mode)
{
    if (mode == QLatin1String("EXTRAORDINARY"))
        return QStringLiteral("PROGRAMACIÓN EXTRAORDINARIA");
    if (mode == QLatin1String("MIXED"))
        return QStringLiteral("PROGRAMACIÓN MIXTA");
    return QStringLiteral("PROGRAMACIÓN NORMAL");
}

// Tolerates spaces and lower case in the code, for the label only: build() compares the stored
// text exactly when it picks the buttons.
QString statusLabel(const QString &status)
{
    const QString code = status.trimmed().toUpper();
    if (code.isEmpty())
        return QStringLiteral("SIN ESTADO");
    if (code == QLatin1String("DRAFT"))
        return QStringLiteral("BORRADOR");
    if (code == QLatin1String("PENDING_APPROVAL"))
        return QStringLiteral("PENDIENTE DE APROBACIÓN");
    if (code == QLatin1String("PUBLISHED"))
        return QStringLiteral("PUBLICADA");
    // An unlisted code is shown rather than hidden, so IN_REVIEW reads IN REVIEW. The words SIN
    // CREAR that build() uses for a day with no programme also pass through here unchanged.
    return QString(code).replace(QLatin1Char('_'), QLatin1Char(' '));
}

// A wrapping row of buttons or chips that asks for the width of one line, so
// a host that aligns it keeps the row whole while there is room.
class WrappingRow : public QWidget
{
public:
    // Adds the widths of the shown items with 8 px between them and takes the tallest height.
    // Items of 100 and 120 px add up to 236 with a gap after each, and the last gap is taken off
    // to give 228.
    QSize sizeHint() const override
    {
        int width = 0;
        int height = 0;
        // Direct children only: the inner widgets of a chip are already part of that chip's own
        // hint and would be counted twice.
        const QList<QWidget *> items = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget *item : items) {
            // isHidden() and not !isVisible(): before the page shows, its children are not visible
            // yet but are not hidden either, and they must count.
            if (item->isHidden())
                continue;
            width += item->sizeHint().width() + 8;
            height = std::max(height, item->sizeHint().height());
        }
        // With no item shown the width would come to -8, so it is held at 0.
        return {std::max(0, width - 8), height};
    }
};

// The label has no parent until a layout takes it, so the caller must place it. Wrapping is on by
// default, and a caller that needs a single line turns it off.
QLabel *plain(const QString &text, const QString &objectName, const QString &style = QString())
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

// What a read of the day on the store's worker hands back: the lists read
// before a failure stay, as a read on the window's thread keeps them.
struct DayRead
{
    // Created before the read starts, so it points to a day even when the read throws halfway.
    std::shared_ptr<ProgrammeDay> day;
    // Null after a read that ended well. It carries the exception from the worker to the window's
    // thread, where reload() turns it into text.
    std::exception_ptr failure;
};

// The card has no parent yet; the layout of the tab or page it is added to takes it over.
QFrame *emptyCard(const QString &objectName, const QString &icon, const QString &title,
                  const QString &message)
{
    QFrame *card = ui::card(objectName);
    auto *layout = new QVBoxLayout(card);
    layout->addWidget(new EmptyState(icon, title, message, card));
    return card;
}

} // namespace

// The page opens on tomorrow's programme, kept as ISO text. The timers exist before anything can
// call resizeEvent() or build(), which start them, and the first read comes last for that reason.
AdminProgrammingPage::AdminProgrammingPage(const AppUser &user, std::function<void()> onChanged,
                                           QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_onChanged(std::move(onChanged))
    , m_day(QDate::currentDate().addDays(1).toString(Qt::ISODate))
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"daily_programs", "daily_program_entries", "daily_program_absences", "extraordinary_program_groups", "work_orders"}, [this] { reload(); });
    setObjectName(QStringLiteral("adminProgrammingPage"));
    // The steps that fill the lists run from timers of 1 ms, not from queued
    // calls or timers of no delay, which the event loop runs one after the
    // other while any is due: a timer of its own takes its turn among the
    // window's other timers, so the window answers between two steps.
    m_fillStep = new QTimer(this);
    // Starting a single-shot timer that is already waiting only restarts it, so a burst of scroll
    // or resize signals ends in one step.
    m_fillStep->setSingleShot(true);
    m_fillStep->setInterval(1);
    connect(m_fillStep, &QTimer::timeout, this, &AdminProgrammingPage::fillCardViewport);
    m_missingStep = new QTimer(this);
    m_missingStep->setSingleShot(true);
    m_missingStep->setInterval(1);
    connect(m_missingStep, &QTimer::timeout, this, &AdminProgrammingPage::appendMissingRows);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Nothing is built at the size of a page not placed yet: the day is read
    // on the store's worker, and the page is built once, at its window's
    // size, when the read ends.
    reload();
}

// Shows a message by building the page again from a new read, so an action that has just written
// to the store needs no refresh of its own. The text is kept over later builds until another
// replaces it or chooseDay() or readNextPdf() clears it.
void AdminProgrammingPage::setStatus(const QString &text)
{
    m_status = text;
    rebuild();
}

// Tells the owner that the programme's data changed. The callback is optional, and the actions
// that use it call it after the store has accepted the write.
void AdminProgrammingPage::changed()
{
    if (m_onChanged)
        m_onChanged();
}

// Runs an action on the window's thread and turns a std::exception into the status line. It covers
// just what runs before the action returns: a dialog's or a worker's answer arrives later and
// needs a guard of its own, which is why the actions nest them.
void AdminProgrammingPage::guarded(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &error) {
        setStatus(ui::cleanError(error));
    }
}

// Moving to another day returns to the first tab, while choosing the same day again keeps the
// current one. The message is dropped because it spoke of the day being left.
void AdminProgrammingPage::chooseDay(const QString &day)
{
    if (day != m_day)
        m_tab = 0;
    m_day = day;
    m_status.clear();
    rebuild();
}

// The side-by-side preference follows the page's own size: beside a shell's
// rail a window 920 px wide leaves the page far less, where a table of fixed
// width would scroll sideways.
void AdminProgrammingPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wide = width() >= 600;
    const bool horizontal = prefersHorizontalProgrammingLayoutForSize(QSizeF(size()));
    const bool was = m_wide;
    // Recorded even when no build follows, because a read still under way, or a build waiting for
    // the page to show, will use the form that holds at that moment.
    m_wide = wide;
    // The widgets are made for one form, so crossing 600 px or a change of preference needs a new
    // tree: going from 640 to 560 px rebuilds, going from 640 to 700 px does not if the preference
    // stays.
    if (was != wide || m_horizontal != horizontal) {
        m_horizontal = horizontal;
        // The day read last is laid out anew; a read under way builds at its end.
        if (m_read && !m_reading && !m_buildWhenShown)
            build(m_read, m_readFailure);
        return;
    }
    // The tree is kept, but a taller view may have room for more cards than were made for the old
    // one.
    m_fillStep->start();
}

// Builds a day whose read ended while the page was hidden, now that the page has its real size.
// build() clears the flag, so later hiding and showing reuses the same widgets.
void AdminProgrammingPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_buildWhenShown && m_read)
        build(m_read, m_readFailure);
}

// Reads the day at once on the window's thread and builds even if the read fails, with the lists
// obtained so far and the error in the status line. Actions use it, through setStatus() or
// directly, so that their own write is on screen when they return.
void AdminProgrammingPage::rebuild()
{
    // A read still on the worker is older than this one: its answer is dropped.
    ++m_readSerial;
    // The dropped answer returns before it could clear this flag, so it has to be cleared here.
    m_reading = false;
    auto day = std::make_shared<ProgrammeDay>();
    QString readFailure;
    try {
        day->read(LocalDatabase::instance(), m_user.branchId, m_day);
    } catch (const std::exception &error) {
        readFailure = ui::cleanError(error);
    }
    build(day, readFailure);
}

// Reads the day on a worker and leaves the current widgets in place until the answer comes. It
// serves the first load and changes seen in the store, where nobody waits for the result of a
// click.
void AdminProgrammingPage::reload()
{
    std::optional<StoreOrigin> origin;
    try {
        origin = LocalDatabase::instance().origin();
    } catch (const std::exception &) {
        return; // the store is closed while the shell signs out: keep what is shown
    }
    // Each read takes a number and only the newest may build. If this read gets 5 and a rebuild()
    // then moves the counter to 6, the answer of 5 finds a different number and stops.
    const quint64 serial = ++m_readSerial;
    m_reading = true;
    // The branch and day are copied into the task and the page is not captured, because the task
    // runs on another thread and the page may change day or be deleted meanwhile.
    auto work = [branchId = m_user.branchId, dayText = m_day](LocalDatabase &store) {
        DayRead read{std::make_shared<ProgrammeDay>(), nullptr};
        try {
            read.day->read(store, branchId, dayText);
        } catch (...) {
            // Kept beside the lists instead of thrown, since an exception leaving the task would
            // lose the part of the day already read.
            read.failure = std::current_exception();
        }
        return read;
    };
    using Watcher = QFutureWatcher<threadstore::Outcome<DayRead>>;
    // A child of the page, so deleting the page deletes the watcher and no answer reaches a dead
    // object.
    auto *watcher = new Watcher(this);
    connect(watcher, &Watcher::finished, this, [this, watcher, serial] {
        // Comes before the serial test so that a dropped answer frees its watcher too. The
        // deletion waits for the event loop, so the watcher is still usable further down.
        watcher->deleteLater();
        if (serial != m_readSerial)
            return;
        m_reading = false;
        std::shared_ptr<const ProgrammeDay> day;
        QString failure;
        try {
            DayRead read = watcher->result().take();
            // Taken before the failure is thrown again, so that the catch leaves the partial lists
            // in place.
            day = read.day;
            if (read.failure)
                std::rethrow_exception(read.failure);
        } catch (const std::exception &error) {
            failure = ui::cleanError(error);
        }
        // If take() itself threw there is no day at all, and build() reads through the pointer; an
        // empty one lets it show the page with the error.
        if (!day)
            day = std::make_shared<ProgrammeDay>();
        // A hidden page may not have its final size, and the size decides its form, so the day is
        // stored and showEvent() builds it.
        if (!isVisible()) {
            m_read = day;
            m_readFailure = failure;
            m_buildWhenShown = true;
            return;
        }
        build(day, failure);
    });
    // The future is set after the signal is connected, so a task that ends at once is still
    // noticed.
    watcher->setFuture(runOnThreadStore(std::move(*origin), std::move(work)));
}

// Replaces the whole body with one made from the given day and does not touch the store, so a
// resize can call it again with the day already held. The pointer is taken by value on purpose:
// callers pass m_read itself, and the day must outlive the assignment to that member. It leaves
// the lists unfilled and starts the steps that fill them.
void AdminProgrammingPage::build(std::shared_ptr<const ProgrammeDay> day, const QString &readFailure)
{
    ++m_builds;
    m_buildWhenShown = false;
    m_read = day;
    m_readFailure = readFailure;
    m_horizontal = prefersHorizontalProgrammingLayoutForSize(QSizeF(size()));
    const std::optional<Row> &program = day->program;
    const Row &schedule = day->schedule;
    const QList<WorkerDetails> &missing = day->missing;
    const QList<ProgramEntry> &entries = day->entries;

    const QString programId = program ? program->text(QStringLiteral("id")) : QString();
    const QString status = program ? program->text(QStringLiteral("status")) : QStringLiteral("SIN CREAR");
    QString mode = program ? program->text(QStringLiteral("program_mode")) : QString();
    if (mode.isEmpty())
        mode = QStringLiteral("NORMAL");
    // A schedule without this value counts as a non-working day.
    const bool working = schedule.integer(QStringLiteral("is_working"), 0) == 1;

    // The click that led here may come from a button inside the old body, so that body is hidden
    // now and deleted once control is back in the event loop; deleting it here would destroy the
    // sender during its own signal.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    // These lists and pointers belong to the old body. They are cleared together, so that a step
    // already waiting on a timer finds nothing to do instead of adding to widgets about to be
    // deleted.
    m_pendingGroups.clear();
    m_pendingMissing.clear();
    m_missingColumn = nullptr;
    m_cardColumn = nullptr;
    m_cardScroll = nullptr;
    // The holders are placed first and filled after: a finished tree moved
    // into its parent under the application's style sheet has its fonts and
    // palettes resolved again widget by widget.
    QWidget *body = nullptr;
    QScrollArea *narrowScroll = nullptr;
    if (m_wide) {
        m_body = new QWidget(this);
        body = m_body;
    } else {
        // Narrow windows: the header scrolls away above the body.
        auto *holder = new QWidget(this);
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        body = new QWidget;
        narrowScroll = ui::scrollArea(body);
        narrowScroll->setObjectName(QStringLiteral("collapsibleHeader"));
        holderLayout->addWidget(narrowScroll);
        m_body = holder;
    }
    body->setObjectName(QStringLiteral("programmingBody"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Header with the actions.
    auto *actions = new WrappingRow;
    auto *actionRow = new FlowLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    m_prepareButton = ui::button(QStringLiteral("PREPARAR / RECLUTAR"), QStringLiteral("filled"),
                                    QStringLiteral("prepareButton"));
    // The body is rebuilt for each PDF read, so the button takes its state from the flag every
    // time; prepare() tests the same flag.
    m_prepareButton->setEnabled(!m_readingPdfs);
    connect(m_prepareButton, &QPushButton::clicked, this, [this] { prepare(); });
    actionRow->addWidget(m_prepareButton);
    // These actions change an existing programme. On a day without one, the way to an
    // extraordinary activity goes through prepare() and chooseMode().
    if (program) {
        auto *extra = ui::button(QStringLiteral("AGREGAR EXTRAORDINARIA"), QStringLiteral("outlined"),
                                    QStringLiteral("addExtraordinaryButton"));
        connect(extra, &QPushButton::clicked, this, [this] { createExtraordinary(); });
        actionRow->addWidget(extra);
        if (status == QLatin1String("DRAFT")) {
            auto *clear = ui::button(QStringLiteral("LIMPIAR PROGRAMACIÓN"),
                                        QStringLiteral("outlined"), QStringLiteral("clearButton"));
            clear->setStyleSheet(QStringLiteral("color: #B23A3A;"));
            connect(clear, &QPushButton::clicked, this, [this] { clearDraft(); });
            actionRow->addWidget(clear);
        }
    }
    auto *exportButton = ui::button(QStringLiteral("EXPORTAR EXCEL"), QStringLiteral("outlined"),
                                       QStringLiteral("exportButton"));
    // m_exporting outlives the rebuilds made during an export, so each new button comes up
    // disabled and with the waiting text until the worker answers.
    exportButton->setEnabled(program.has_value() && !m_exporting);
    if (m_exporting)
        exportButton->setText(QStringLiteral("EXPORTANDO…"));
    connect(exportButton, &QPushButton::clicked, this, [this] { exportExcel(); });
    actionRow->addWidget(exportButton);
    column->addWidget(new SectionHeader(
        QStringLiteral("PROGRAMACIÓN DIARIA"),
        QStringLiteral("PERMITE PROGRAMACIÓN NORMAL Y EXTRAORDINARIA. LOS GRUPOS EXTRAORDINARIOS "
                       "SON TEMPORALES Y NO CAMBIAN LA CUADRILLA ORIGINAL DEL PERSONAL NI DE LOS "
                       "VEHÍCULOS."),
        actions));

    // Status controls.
    auto *controls = new WrappingRow;
    auto *controlRow = new FlowLayout(controls);
    controlRow->setContentsMargins(0, 0, 0, 0);
    auto *dateButton = ui::button(display_format::dayText(m_day), QStringLiteral("outlined"),
                                  QStringLiteral("dateButton"), QStringLiteral("calendar_month"));
    connect(dateButton, &QPushButton::clicked, this, [this] { pickDate(); });
    controlRow->addWidget(dateButton);
    controlRow->addWidget(ui::chip(statusLabel(status), QStringLiteral("statusChip")));
    controlRow->addWidget(ui::chip(working ? QStringLiteral("HORARIO NORMAL ") +
                                                    hoursOf(schedule, QStringLiteral("–"))
                                              : QStringLiteral("DÍA NO LABORABLE"),
                                      QStringLiteral("scheduleChip"),
                                      working ? QStringLiteral("schedule")
                                              : QStringLiteral("event_busy")));
    if (program)
        controlRow->addWidget(ui::chip(modeLabel(mode), QStringLiteral("modeChip")));
    // The status decides the next step offered: a draft can be sent, a programme awaiting approval
    // can be published by a section or super administrator, and any other status shows neither
    // button.
    if (status == QLatin1String("DRAFT")) {
        auto *send = ui::button(QStringLiteral("ENVIAR A APROBACIÓN"), QStringLiteral("tonal"),
                                   QStringLiteral("submitButton"));
        connect(send, &QPushButton::clicked, this, [this] { submit(); });
        controlRow->addWidget(send);
    }
    if (status == QLatin1String("PENDING_APPROVAL") &&
        (m_user.isSectionAdmin() || m_user.isSuperAdmin())) {
        auto *approveButton = ui::button(QStringLiteral("APROBAR Y PUBLICAR"),
                                            QStringLiteral("filled"), QStringLiteral("approveButton"));
        connect(approveButton, &QPushButton::clicked, this, [this] { approve(); });
        controlRow->addWidget(approveButton);
    }
    column->addWidget(controls);

    // A message left by an action goes before an error of the read, and the error shows when there
    // is no message.
    const QString shownStatus = m_status.isEmpty() ? readFailure : m_status;
    m_statusLabel = plain(shownStatus, QStringLiteral("statusLine"),
                          QStringLiteral("font-weight: bold; color: %1;").arg(kStatusColour));
    m_statusLabel->setVisible(!shownStatus.isEmpty());
    column->addWidget(m_statusLabel);

    // Body.
    QWidget *content = nullptr;
    if (!program) {
        content = emptyCard(QStringLiteral("noProgrammeCard"), QStringLiteral("event_note"),
                            QStringLiteral("AÚN NO HAY PROGRAMACIÓN"),
                            QStringLiteral("PULSA PREPARAR / RECLUTAR PARA COPIAR LA PROGRAMACIÓN "
                                           "ANTERIOR O CREAR UNA PROGRAMACIÓN NORMAL O "
                                           "EXTRAORDINARIA."));
    } else {
        auto *tabs = new QTabWidget(body);
        tabs->setObjectName(QStringLiteral("programmeTabs"));
        // A person can have several entries on one day, so ids are collected in a set: three
        // entries for two people give 2 in the tab's title.
        QSet<QString> people;
        for (const ProgramEntry &entry : std::as_const(entries))
            people.insert(entry.userId);

        auto *programmed = new QWidget;
        auto *programmedColumn = new QVBoxLayout(programmed);
        if (entries.isEmpty()) {
            programmedColumn->addWidget(emptyCard(
                QStringLiteral("noEntriesCard"), QStringLiteral("groups"),
                QStringLiteral("SIN PERSONAS PROGRAMADAS"),
                QStringLiteral("REVISA LAS OT, CUADRILLAS Y FUNCIONES TEMPORALES PARA LA FECHA "
                               "SELECCIONADA.")));
        }
        // Must stay the last item of the column: appendCards() inserts each card just before it,
        // which keeps the cards in order and at the top.
        programmedColumn->addStretch(1);
        // Wide windows scroll each tab's list under the fixed header; narrow
        // ones scroll the whole body, so the tabs take their full height.
        const auto tabPage = [this](QWidget *list, const QString &objectName) -> QWidget * {
            if (!m_wide)
                return list;
            QScrollArea *scroll = ui::scrollArea(list);
            scroll->setObjectName(objectName);
            return scroll;
        };
        QWidget *programmedPage = tabPage(programmed, QStringLiteral("programmedScroll"));
        tabs->addTab(programmedPage,
                     QStringLiteral("PERSONAS PROGRAMADAS (%1)").arg(people.size()));
        // The cards are made a few at a time in steps of their own once the
        // page shows, the next ones as the list is scrolled near its end: a
        // day of sixty crews does not build sixty cards before the page shows,
        // and the page's first step shows none.
        m_pendingGroups = day->groups;
        m_cardColumn = programmedColumn;
        // Null in the narrow form, where tabPage() returns the bare list; the scroll area of the
        // whole body is put in its place further down.
        m_cardScroll = qobject_cast<QScrollArea *>(programmedPage);

        auto *unprogrammed = new QWidget;
        auto *missingColumn = new QVBoxLayout(unprogrammed);
        if (missing.isEmpty()) {
            missingColumn->addWidget(emptyCard(
                QStringLiteral("noMissingCard"), QStringLiteral("task_alt"),
                QStringLiteral("SIN PERSONAS PENDIENTES"),
                QStringLiteral("TODOS LOS CARGOS QUE REQUIEREN PROGRAMACIÓN YA TIENEN ASIGNACIÓN "
                               "O NOVEDAD PARA ESTA FECHA.")));
        } else {
            QFrame *card = ui::card(QStringLiteral("missingCard"));
            auto *cardColumn = new QVBoxLayout(card);
            auto *count = new IconTextLabel(
                QStringLiteral("warning"),
                missing.size() == 1
                    ? QStringLiteral("1 PERSONA NO ESTÁ PROGRAMADA")
                    : QStringLiteral("%1 PERSONAS NO ESTÁN PROGRAMADAS").arg(missing.size()),
                QColor(0xC1, 0x84, 0x2B), card, 18);
            count->setObjectName(QStringLiteral("missingCount"));
            count->setWordWrap(true);
            count->setStyleSheet(QStringLiteral("font-weight: bold; color: #8A5300;"));
            cardColumn->addWidget(count);
            cardColumn->addWidget(plain(
                QStringLiteral("AQUÍ SOLO APARECEN CARGOS MARCADOS CON «NECESITA PROGRAMACIÓN: SÍ». "
                               "PUEDES ASIGNARLOS DESDE CUADRILLA/PERSONAL O REGISTRAR UNA "
                               "NOVEDAD."),
                QStringLiteral("missingHint")));
            // The people's rows come in steps of their own after the page
            // shows: a branch may miss a hundred people on a day.
            m_pendingMissing = missing;
            m_missingColumn = cardColumn;
            // Decided once for the build, because the rows are made over several steps and all of
            // them should have the same form. At 640 px the button stands beside the name, at 610
            // px under it.
            m_missingRowForm = width() >= 620;
            missingColumn->addWidget(card);
        }
        missingColumn->addStretch(1);
        tabs->addTab(tabPage(unprogrammed, QStringLiteral("unprogrammedScroll")),
                     QStringLiteral("PERSONAS NO PROGRAMADAS (%1)").arg(missing.size()));
        // The chosen tab is remembered across rebuilds and held within the tabs that exist. It is
        // set before the signal is connected, so restoring it does not count as a choice.
        tabs->setCurrentIndex(qBound(0, m_tab, tabs->count() - 1));
        connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
            // QTabWidget reports -1 when it has no current page, and that must not replace the
            // remembered tab.
            if (index >= 0)
                m_tab = index;
        });
        content = tabs;
    }

    if (m_wide) {
        column->addWidget(content, 1);
    } else {
        column->addWidget(content);
        column->addStretch(1);
        // m_cardColumn is null on a day without a programme, so the narrow page then keeps no
        // scroll area to fill.
        if (m_cardColumn)
            m_cardScroll = narrowScroll;
    }
    m_layout->addWidget(m_body);
    if (m_cardScroll) {
        // The list grows at its end, a card at a time: what it already shows
        // is not painted again.
        if (QWidget *content = m_cardScroll->widget())
            content->setAttribute(Qt::WA_StaticContents);
        QScrollBar *bar = m_cardScroll->verticalScrollBar();
        // Scrolling and growth of the list both ask for another look at how much is built. The
        // scroll bar goes with its body, and its connections go with it.
        connect(bar, &QScrollBar::valueChanged, this, [this] { m_fillStep->start(); });
        connect(bar, &QScrollBar::rangeChanged, this, [this] { m_fillStep->start(); });
        m_fillStep->start();
    } else if (!m_pendingMissing.isEmpty()) {
        queueMissingRows();
    }
}

// Runs as one timer step: it measures how much list lies below the view, adds cards if that is
// less than one view's height, and starts the timer for the next look. Once the view is served or
// the groups run out, it passes the turn to the rows of the other tab.
void AdminProgrammingPage::fillCardViewport()
{
    // More cards while what is built does not reach a page below the view:
    // a tall window shows every group it has room for, and scrolling near
    // the end brings the next ones.
    // The rows of the people not programmed (another tab) wait for the view
    // to be full: made before the page shows, they would be styled with it.
    const auto viewFull = [this] {
        if (!m_pendingMissing.isEmpty())
            queueMissingRows();
    };
    if (!m_cardScroll || m_pendingGroups.isEmpty())
        return viewFull();
    QWidget *content = m_cardScroll->widget();
    const QWidget *viewport = m_cardScroll->viewport();
    if (!content || !viewport)
        return viewFull();
    // Wrapped texts make the height depend on the width, so the layout is asked for the height at
    // the view's current width when it can tell.
    const int contentHeight = content->hasHeightForWidth()
                                  ? content->heightForWidth(viewport->width())
                                  : content->sizeHint().height();
    // With 1500 px of content, a scroll position of 200 and a view of 800, 500 px remain below,
    // less than a view, so more cards are made. At 1800 px of content 800 remain and the filling
    // stops.
    const int below = contentHeight - m_cardScroll->verticalScrollBar()->value() - viewport->height();
    if (below >= viewport->height())
        return viewFull();
    appendCards();
    // Measured again in a new step instead of a loop, which would hold up the window until every
    // needed card was made.
    m_fillStep->start();
}

// Moves groups from the front of the pending list into the column as cards, using the day kept in
// m_read. A call with something to do makes at least one card, and showAllCards() needs that to
// come to an end.
void AdminProgrammingPage::appendCards()
{
    if (!m_cardColumn || m_pendingGroups.isEmpty())
        return;
    QElapsedTimer step;
    step.start();
    for (int n = 0; n < kCardBatch && !m_pendingGroups.isEmpty(); ++n) {
        // The time is tested from the second card on. If cards take 10 ms each, the step stops
        // after one; at 2 ms each, it stops after four, when 8 ms have passed, before the limit of
        // six is met.
        if (n > 0 && step.elapsed() >= kCardStepMs)
            break;
        // Before the closing stretch.
        QWidget *card = buildGroupCard(m_pendingGroups.takeFirst(), *m_read);
        // The last item is the stretch: with the stretch alone, count is 1 and the card goes to
        // index 0, the next one to index 1.
        m_cardColumn->insertWidget(m_cardColumn->count() - 1, card);
        // Shown in this step, not in a call of its own queued by the layout:
        // the step's time counts what showing a card costs (its style worked
        // out for each of its widgets), which is most of it.
        if (QWidget *holder = m_cardColumn->parentWidget(); holder && holder->isVisible()) {
            // Room is made before the card shows; the other way round, the cards above would be
            // squeezed and laid out twice.
            makeRoomFor(card);
            card->show();
        }
    }
}

void AdminProgrammingPage::makeRoomFor(QWidget *card)
{
    // The scrolled content grows to hold the card before it shows: laid out
    // at its old height, the column would squeeze every card above below its
    // height to make room (each laid out and painted again), and let them
    // grow back once the scroll area had resized it. The card counts in the
    // column while still hidden, so that the scroll area keeps that height.
    QWidget *content = m_cardScroll ? m_cardScroll->widget() : nullptr;
    // Without widgetResizable the scroll area leaves the content's size alone, and so does this
    // method.
    if (!content || !m_cardScroll->widgetResizable())
        return;
    QSizePolicy policy = card->sizePolicy();
    // A layout leaves out hidden widgets, so for this measurement the card is told to keep its
    // place while hidden. The setting is taken back at the end, so a card hidden later would leave
    // no gap.
    policy.setRetainSizeWhenHidden(true);
    card->setSizePolicy(policy);
    const int height = content->heightForWidth(content->width());
    // Grows only: content that is 900 px high and needs 1300 is resized, while content stretched
    // to fill a tall view stays as it is.
    if (height > content->height())
        content->resize(content->width(), height);
    policy.setRetainSizeWhenHidden(false);
    card->setSizePolicy(policy);
}

// Can be asked for at each scroll step: the timer fires once however often it is started while
// waiting.
void AdminProgrammingPage::queueMissingRows()
{
    m_missingStep->start();
}

// Adds rows to the card of people not programmed until the step's time is used up, then queues
// itself for the rest. There is no limit by count, as there is for cards, because a row is a small
// piece of work.
void AdminProgrammingPage::appendMissingRows()
{
    if (!m_missingColumn || m_pendingMissing.isEmpty())
        return;
    QElapsedTimer step;
    step.start();
    for (int n = 0; !m_pendingMissing.isEmpty(); ++n) {
        // At least one row is made per step, however slow it is, so the list is sure to run out.
        if (n > 0 && step.elapsed() >= kRowStepMs)
            break;
        // A copy, because the button keeps the person for a later click, long after the item has
        // left the list.
        const WorkerDetails worker = m_pendingMissing.takeFirst();
        auto *line = new QWidget;
        line->setObjectName(QStringLiteral("missingWorker"));
        // The cast gives both branches of the choice one type, so the rest of the row is written
        // once for either direction.
        QBoxLayout *lineLayout = m_missingRowForm
                                     ? static_cast<QBoxLayout *>(new QHBoxLayout(line))
                                     : new QVBoxLayout(line);
        auto *names = new QVBoxLayout;
        QLabel *name = plain(worker.fullName, QStringLiteral("missingName"));
        setLabelLook(name, QColor(QStringLiteral("#1F2D3D")), QFont::Bold);
        names->addWidget(name);
        names->addWidget(plain(worker.jobRoleName.isEmpty() ? QStringLiteral("SIN CARGO")
                                                            : worker.jobRoleName,
                               QStringLiteral("missingRole")));
        lineLayout->addLayout(names, 1);
        auto *absence = ui::button(QStringLiteral("NOVEDAD"), QStringLiteral("outlined"),
                                   QStringLiteral("absenceButton"));
        absence->setProperty("userId", worker.id);
        connect(absence, &QPushButton::clicked, this, [this, worker] { registerAbsence(worker); });
        lineLayout->addWidget(absence, 0, m_missingRowForm ? Qt::AlignRight : Qt::AlignLeft);
        // This column has no closing stretch of its own, so adding at the end keeps the people in
        // the order of the read.
        m_missingColumn->addWidget(line);
        // Placed in a styled card, the row would be styled by a request of
        // its own after the step, outside the step's time: it is styled here.
        line->ensurePolished();
    }
    if (!m_pendingMissing.isEmpty())
        queueMissingRows();
}

// Builds the remaining cards in one go, without waiting for scrolling. The column is tested in the
// loop because appendCards() takes nothing without one, and the loop would then have no end.
void AdminProgrammingPage::showAllCards()
{
    while (!m_pendingGroups.isEmpty() && m_cardColumn)
        appendCards();
}

// Makes one group's card from the day already read, without going to the store. The first entry
// stands for the group in its type, crew name and extraordinary link. Inspectors get a task panel
// alone; other groups get people, tasks and vehicle in a form that follows the card's width.
QWidget *AdminProgrammingPage::buildGroupCard(const ProgrammeGroup &group, const ProgrammeDay &day)
{
    const ProgrammeCoverage &coverage = day.coverage;
    const ProgramEntry &first = group.first();
    const QString type = first.crewType;
    // The crew, its vehicle and the extraordinary group were read with the day.
    std::optional<QString> crew;
    std::optional<Row> crewVehicle;
    std::optional<Row> extraordinary;
    // The permanent crew is found through the group's first work order. Its vehicle is looked up
    // only when the crew itself was read, so a crew missing from the day falls back to the values
    // on the entry.
    if (type == QLatin1String("PRIMARY") && !group.workOrders.isEmpty()) {
        const QString crewId = group.workOrders.first().crewId;
        if (const auto name = day.crewNames.constFind(crewId); name != day.crewNames.constEnd()) {
            crew = *name;
            if (const auto held = day.crewVehicles.constFind(crewId);
                held != day.crewVehicles.constEnd())
                crewVehicle = *held;
        }
    }
    if (!first.extraordinaryGroupId.isEmpty()) {
        if (const auto found = day.extraordinary.constFind(first.extraordinaryGroupId);
            found != day.extraordinary.constEnd())
            extraordinary = *found;
    }

    QString title;
    // The order of the tests matters: a temporary group takes the name on its entry before any
    // permanent crew is considered, and the general title is left for a group that matches none of
    // them.
    if (type == QLatin1String("RECORREDOR"))
        title = QStringLiteral("RECORREDORES");
    else if (type == QLatin1String("INSPECTOR"))
        title = QStringLiteral("INSPECTORES");
    else if (group.isTemporary())
        title = first.crewName;
    else if (crew)
        title = *crew;
    else if (type == QLatin1String("SUPPORT"))
        title = first.crewName;
    else
        title = QStringLiteral("CUADRILLA PRINCIPAL");

    // Painted, not styled: a style sheet on the card would be matched against
    // every widget inside it.
    auto *card = new ProgrammeBox(theme::surface, theme::outlineLight, 18);
    card->setObjectName(QStringLiteral("groupCard"));
    card->setProperty("groupKey", group.key);
    auto *layout = new QVBoxLayout(card);
    auto *titleRow = new QHBoxLayout;
    QLabel *titleLabel = plain(title, QStringLiteral("groupTitle"));
    setLabelLook(titleLabel, QColor(QStringLiteral("#2F76AD")), QFont::Black);
    titleRow->addWidget(titleLabel, 1);
    QLabel *counts =
        plain(QStringLiteral("%1 OT · ").arg(group.workOrders.size()) +
                  display_format::countText(group.people.size(), QStringLiteral("PERSONA"),
                                            QStringLiteral("PERSONAS")),
              QStringLiteral("groupCounts"));
    counts->setWordWrap(false);
    titleRow->addWidget(counts);
    // Only primary and support crews can be taken off the day as a whole from their card;
    // removeCrew() does the work.
    if (type == QLatin1String("PRIMARY") || type == QLatin1String("SUPPORT")) {
        auto *remove = ui::button(QString(), QStringLiteral("text"),
                                     QStringLiteral("unprogramCrewButton"));
        icons::setButtonIcon(remove, QStringLiteral("close"), QColor(0xB2, 0x3A, 0x3A));
        remove->setToolTip(QStringLiteral("DESPROGRAMAR CUADRILLA"));
        // The group is copied into the handler because the parameter is gone by the time of the
        // click.
        connect(remove, &QPushButton::clicked, this, [this, group] { removeCrew(group); });
        titleRow->addWidget(remove);
    }
    layout->addLayout(titleRow);

    if (extraordinary) {
        auto *box = new ProgrammeBox(QColor(QStringLiteral("#FFF7E8")),
                                     QColor(QStringLiteral("#E7C77B")), 12);
        box->setObjectName(QStringLiteral("extraordinaryBox"));
        auto *boxRow = new QHBoxLayout(box);
        const bool finished =
            extraordinary->text(QStringLiteral("status")) == QLatin1String("FINISHED");
        boxRow->addWidget(ui::chip(QStringLiteral("TEMPORAL"), QStringLiteral("extraChip")));
        boxRow->addWidget(ui::chip(QStringLiteral("MOTIVO: ") +
                                          extraordinary->text(QStringLiteral("reason")),
                                      QStringLiteral("extraChip")));
        boxRow->addWidget(ui::chip(QStringLiteral("HORARIO: ") +
                                          hoursOf(*extraordinary, QStringLiteral("–")),
                                      QStringLiteral("extraChip")));
        boxRow->addWidget(ui::chip(finished ? QStringLiteral("FINALIZADA")
                                               : QStringLiteral("ACTIVA"),
                                      QStringLiteral("extraChip")));
        boxRow->addStretch(1);
        // A finished activity keeps its box as a record but no longer offers to be finished.
        if (!finished) {
            auto *finish = ui::button(QStringLiteral("FINALIZAR ACTIVIDAD"),
                                         QStringLiteral("outlined"),
                                         QStringLiteral("finishActivityButton"));
            // The id is copied, since the row it comes from is a local of this method and the
            // click comes later.
            const QString groupId = extraordinary->text(QStringLiteral("id"));
            connect(finish, &QPushButton::clicked, this,
                    [this, groupId] { finishExtraordinary(groupId); });
            boxRow->addWidget(finish);
        }
        layout->addWidget(box);
    }

    // The group's work orders.
    const int cardWidth = std::max(0, width() - 56);
    // The table and the panels hold callbacks that can run later, so they reach the page through a
    // pointer that turns null when it is deleted.
    QPointer<AdminProgrammingPage> self(this);
    layout->addWidget(new ProgramOrdersTable(
        group.workOrders, group.entries, group.isInspector(), m_horizontal,
        [self](const WorkOrder &order) {
            if (self)
                self->editOrder(order);
        },
        cardWidth));

    // The panels: side by side with room or by preference, else stacked.
    if (group.isInspector()) {
        QWidget *tasks = programTaskPanel(group.people, group.workOrders, coverage);
        tasks->setMaximumWidth(920);
        auto *centre = new QHBoxLayout;
        centre->addStretch(1);
        // The weight of 100 against 1 on each side gives the panel nearly the whole row; past its
        // maximum of 920 px, the extra width goes to both sides equally and keeps it centred.
        centre->addWidget(tasks, 100);
        centre->addStretch(1);
        layout->addLayout(centre);
        return card;
    }

    const bool patrol = type == QLatin1String("RECORREDOR");
    const bool extra = type == QLatin1String("EXTRAORDINARY");
    ProgramVehicleInput vehicle;
    vehicle.noVehicleGroup = group.isTemporary();
    vehicle.extraordinary = extra;
    vehicle.patrol = patrol;
    // An extraordinary group takes its vehicle from its own row and from nowhere else; without
    // that row the fields stay empty, so the permanent crew's vehicle does not show up here.
    if (extra) {
        if (extraordinary) {
            vehicle.name = extraordinary->text(QStringLiteral("vehicle_name"));
            vehicle.code = extraordinary->text(QStringLiteral("vehicle_code"));
            vehicle.driver = extraordinary->text(QStringLiteral("driver_name"));
        }
    } else {
        // The vehicle held by the crew goes before the one noted on the entry. The driver is known
        // only from the crew's vehicle, so it stays empty when the entry is used.
        vehicle.name = crewVehicle ? crewVehicle->text(QStringLiteral("name"))
                                   : vehicleNameFromEntry(first);
        vehicle.code = crewVehicle ? crewVehicle->text(QStringLiteral("code"))
                                   : vehiclePlateFromEntry(first);
        vehicle.driver = crewVehicle ? crewVehicle->text(QStringLiteral("driver_name")) : QString();
    }
    // The action to manage the vehicle needs a permanent crew to act on, so it is left unset for
    // temporary groups and for orders without a crew.
    if (!group.isTemporary() && !group.workOrders.isEmpty() &&
        !group.workOrders.first().crewId.isEmpty()) {
        const QString crewId = group.workOrders.first().crewId;
        vehicle.manage = [self, crewId] {
            if (self)
                self->manageVehicle(crewId);
        };
    }
    // Copies for the form builder below, which runs again when the width calls for another form,
    // after the group passed to this method is gone.
    const QList<ProgramEntry> people = group.people;
    const QList<WorkOrder> orders = group.workOrders;
    const bool horizontal = m_horizontal;
    auto *panels = new WidthSwitch;
    panels->setObjectName(QStringLiteral("programmePanels"));
    // The first function picks a form for a width and the second builds it. A width of 950 gives
    // three panels in a row; 700 gives people and tasks side by side with the vehicle below when
    // that is preferred, or one column when it is not. The preference is fixed at build time, and
    // resizeEvent() rebuilds the cards when it changes.
    panels->setForms(
        [horizontal](int available) {
            if (available >= 900)
                return int(PanelsSideBySide);
            return horizontal ? int(PanelsFixedRow) : int(PanelsStacked);
        },
        [people, orders, coverage, vehicle](int mode) -> QWidget * {
            auto *holder = new QWidget;
            holder->setObjectName(QStringLiteral("programmePanelsForm"));
            holder->setProperty("form", mode);
            if (mode == PanelsFixedRow) {
                // Side by side on a narrow card: people and tasks share a row
                // and the vehicle stands under them, all in the card's width
                // (nothing to scroll sideways to).
                auto *column = new QVBoxLayout(holder);
                column->setContentsMargins(0, 0, 0, 0);
                column->setSpacing(10);
                auto *row = new QHBoxLayout;
                row->setSpacing(10);
                row->addWidget(programPeoplePanel(people, orders, coverage), 5);
                row->addWidget(programTaskPanel(people, orders, coverage), 4);
                column->addLayout(row);
                column->addWidget(programVehiclePanel(vehicle));
                return holder;
            }
            // One set of weights, 5, 4 and 3, serves both directions. In a row 1220 px wide the
            // two gaps leave 1200, shared as 500, 400 and 300 if the panels' own limits allow it.
            QBoxLayout *box = mode == PanelsStacked
                                  ? static_cast<QBoxLayout *>(new QVBoxLayout(holder))
                                  : new QHBoxLayout(holder);
            box->setContentsMargins(0, 0, 0, 0);
            box->setSpacing(10);
            box->addWidget(programPeoplePanel(people, orders, coverage), 5);
            box->addWidget(programTaskPanel(people, orders, coverage), 4);
            box->addWidget(programVehiclePanel(vehicle), 3);
            return holder;
        },
        cardWidth);
    layout->addWidget(panels);
    return card;
}

// Opens the order's form on top of this page and acts when the form closes. A form closed without
// saving changes nothing here. Without a stack around the page no form is created, so none is left
// without an owner.
void AdminProgrammingPage::editOrder(const WorkOrder &order)
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    auto *form = new WorkOrderFormPage(m_user, order);
    QPointer<AdminProgrammingPage> self(this);
    QPointer<WorkOrderFormPage> page(form);
    stack->push(form, [self, page] {
        // The page, or the form that holds the answer, may be gone by the time the stack calls
        // back.
        if (!self || !page || !page->saved())
            return;
        self->setStatus(QStringLiteral("OT ACTUALIZADA. SI CAMBIASTE CUADRILLA O PERSONAL, USA "
                                       "PREPARAR / RECLUTAR PARA RECALCULAR LA PROGRAMACIÓN "
                                       "NORMAL."));
        self->changed();
    });
}

void AdminProgrammingPage::manageVehicle(const QString &crewId)
{
    guarded([this, crewId] {
        // The crew is read again at the click, because the card may show an older read; if the
        // crew no longer exists, no dialog opens.
        const std::optional<CrewSummary> crew = LocalDatabase::instance().crews().getCrewById(crewId);
        if (!crew)
            return;
        auto *dialog = new CrewVehicleDialog(this, *crew);
        QPointer<AdminProgrammingPage> self(this);
        openDialog(dialog, [self](int result) {
            // Enough without a guard of its own, since rebuild() catches a failed read and shows
            // it.
            if (self && result == QDialog::Accepted)
                self->rebuild();
        });
    });
}

// --- Actions -------------------------------------------------------------------

void AdminProgrammingPage::pickDate()
{
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("datePickerDialog"));
    auto *calendar = datePicker::calendar(dialog->panel());
    calendar->setObjectName(QStringLiteral("datePicker"));
    const QDate today = QDate::currentDate();
    // A day can be picked from a week back to a year ahead, counted from today and not from the
    // day on show.
    calendar->setMinimumDate(today.addDays(-7));
    calendar->setMaximumDate(today.addDays(365));
    QDate initial = QDate::fromString(m_day, Qt::ISODate);
    // A text that is not an ISO date gives an invalid QDate; tomorrow, the page's own starting
    // day, is used instead.
    if (!initial.isValid())
        initial = today.addDays(1);
    calendar->setSelectedDate(initial);
    auto *pickerTitle = new QLabel(datePicker::kTitle, dialog->panel());
    pickerTitle->setObjectName(QStringLiteral("datePickerTitle"));
    pickerTitle->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 16px;"));
    dialog->contentLayout()->addWidget(pickerTitle);
    dialog->contentLayout()->addWidget(calendar);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                                 QStringLiteral("dateCancel"));
    auto *accept = ui::button(QStringLiteral("ACEPTAR"), QStringLiteral("filled"),
                                 QStringLiteral("dateAccept"));
    row->addWidget(cancel);
    row->addWidget(accept);
    dialog->contentLayout()->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    QPointer<AdminProgrammingPage> self(this);
    // The calendar belongs to the dialog, so its date is read inside the callback and not kept. It
    // is passed on as ISO text, the form in which m_day is stored and compared.
    openDialog(dialog, [self, calendar](int result) {
        if (self && result == QDialog::Accepted)
            self->chooseDay(calendar->selectedDate().toString(Qt::ISODate));
    });
}

// Sends the day's draft for approval, asking first if required tasks have nobody to cover them.
// The programme is looked up again by branch and day, because a sync may have changed it since the
// page was built.
void AdminProgrammingPage::submit()
{
    guarded([this] {
        const std::optional<Row> program =
            LocalDatabase::instance().programming().getDailyProgram(m_user.branchId, m_day);
        if (!program)
            return;
        const QString programId = program->text(QStringLiteral("id"));
        const int uncovered =
            LocalDatabase::instance().coveredTasks().getMissingTaskCoverageCountForProgram(programId);
        QPointer<AdminProgrammingPage> self(this);
        // Shared by the direct way and by the dialog's answer. The second runs after the outer
        // guard has returned, so the write carries a guard and a page check of its own.
        const auto send = [self, programId] {
            if (!self)
                return;
            self->guarded([&] {
                LocalDatabase::instance().programming().submitDailyProgram(programId);
                self->setStatus(SyncContact::actionText(
                    QStringLiteral("PROGRAMACIÓN ENVIADA PARA APROBACIÓN DEL ADMINISTRADOR."),
                    QStringLiteral("PROGRAMACIÓN PARA APROBACIÓN GUARDADA EN ESTE EQUIPO.")));
            });
        };
        // A count of 0 sends at once without a question; a count of 3 opens the dialog with 3 in
        // its text, and sending waits for the answer.
        if (uncovered <= 0) {
            send();
            return;
        }
        auto *dialog = new ConfirmDialog(
            this, QStringLiteral("HAY TAREAS SIN COBERTURA"),
            QStringLiteral("SE DETECTARON %1 TAREA(S) REQUERIDA(S) QUE NO ESTÁN CUBIERTAS POR EL "
                           "PERSONAL PROGRAMADO. ¿DESEAS ENVIAR LA PROGRAMACIÓN A APROBACIÓN DE "
                           "TODAS FORMAS?")
                .arg(uncovered),
            QStringLiteral("ENVIAR DE TODAS FORMAS"), false, QStringLiteral("uncoveredDialog"));
        // ConfirmDialog sets its own text on the cancel button, so the button is found by object
        // name to give it a word that fits this question.
        if (auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("dialogCancel")))
            cancel->setText(QStringLiteral("REVISAR"));
        openDialog(dialog, [send](int result) {
            if (result == QDialog::Accepted)
                send();
        });
    });
}

void AdminProgrammingPage::approve()
{
    guarded([this] {
        const std::optional<Row> program =
            LocalDatabase::instance().programming().getDailyProgram(m_user.branchId, m_day);
        if (!program)
            return;
        // If this throws, the guard shows the error and the lines after it do not run, so neither
        // the success message nor the owner's callback follows a failed approval.
        LocalDatabase::instance().programming().approveDailyProgram(
            program->text(QStringLiteral("id")));
        setStatus(QStringLiteral(
            "PROGRAMACIÓN APROBADA Y PUBLICADA. YA ES VISIBLE PARA LOS TRABAJADORES."));
        changed();
    });
}

// Asks before deleting the day's draft, then rebuilds through setStatus(), after which the page is
// ready for a new preparation.
void AdminProgrammingPage::clearDraft()
{
    guarded([this] {
        const std::optional<Row> program =
            LocalDatabase::instance().programming().getDailyProgram(m_user.branchId, m_day);
        if (!program)
            return;
        const QString programId = program->text(QStringLiteral("id"));
        // The day and the programme's id are fixed when the question is asked, so the answer
        // applies to the draft named in the dialog even if the page has moved to another day.
        const QString day = m_day;
        auto *dialog = new ConfirmDialog(
            this, QStringLiteral("LIMPIAR PROGRAMACIÓN"),
            QStringLiteral("¿DESEAS BORRAR EL BORRADOR DE PROGRAMACIÓN DEL %1?\n\nSE ELIMINARÁN LAS "
                           "PERSONAS PROGRAMADAS, NOVEDADES Y ACTIVIDADES EXTRAORDINARIAS QUE HAYAN "
                           "SIDO CREADAS DENTRO DE ESTE BORRADOR.\n\nNO SE BORRARÁN OT, CUADRILLAS, "
                           "PERSONAL, VEHÍCULOS NI LA CONFIGURACIÓN DEL HORARIO DE TRABAJO.")
                .arg(day),
            QStringLiteral("SÍ, LIMPIAR BORRADOR"), true, QStringLiteral("clearDialog"));
        QPointer<AdminProgrammingPage> self(this);
        openDialog(dialog, [self, programId, day](int result) {
            if (!self || result != QDialog::Accepted)
                return;
            self->guarded([&] {
                LocalDatabase::instance().programming().clearDailyProgramDraft(programId);
                self->setStatus(QStringLiteral("BORRADOR DE PROGRAMACIÓN DEL %1 ELIMINADO. PUEDES "
                                               "PREPARAR / RECLUTAR NUEVAMENTE DESDE CERO.")
                                    .arg(day));
                self->changed();
            });
        });
    });
}

// Works in three stages: the entries and orders are read here, the workbook is made on a worker,
// and the saving happens back on the window's thread. m_exporting spans all three, which keeps a
// second click from starting another export.
void AdminProgrammingPage::exportExcel()
{
    if (m_exporting)
        return;
    guarded([this] {
        LocalDatabase &db = LocalDatabase::instance();
        const std::optional<Row> program = db.programming().getDailyProgram(m_user.branchId, m_day);
        if (!program) {
            setStatus(QStringLiteral("PRIMERO PREPARA LA PROGRAMACIÓN DEL DÍA QUE DESEAS EXPORTAR."));
            return;
        }
        const QList<ProgramEntry> entries =
            db.programming().getProgramEntries(m_user.branchId, m_day, false);
        const QList<WorkOrder> orders =
            programme_reads::workOrdersOfEntries(db, m_user.branchId, entries);
        // The rows and the workbook are made on a worker over its own
        // connection; the save dialog and the write come back here.
        auto work = [day = m_day, entries, orders, user = m_user](LocalDatabase &threadDb) {
            return prepareDailyProgrammingExcel(threadDb, day, entries, orders, user);
        };
        auto pending = runOnThreadStore(db.origin(), std::move(work));
        // The watcher belongs to the page: a page that is gone gets no answer.
        auto *watcher = new QFutureWatcher<threadstore::Outcome<ProgrammingWorkbook>>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
            threadstore::Outcome<ProgrammingWorkbook> outcome = watcher->result();
            watcher->deleteLater();
            // Cleared before any outcome is handled, because each path below rebuilds the page and
            // the new export button must come up enabled.
            m_exporting = false;
            try {
                // take() throws here if the worker failed, which is why it stands inside the try.
                // When nothing was saved there is no message, but the page still has to be rebuilt
                // to bring the button back.
                if (saveProgrammingWorkbook(outcome.take()))
                    setStatus(QStringLiteral("PROGRAMACIÓN EXPORTADA CORRECTAMENTE A EXCEL."));
                else
                    rebuild();
            } catch (const std::exception &error) {
                setStatus(ui::cleanError(error));
            }
        });
        // Set only after the reads above have succeeded, since an exception there would otherwise
        // leave the export button disabled. The rebuild that follows puts the waiting text on
        // screen.
        m_exporting = true;
        rebuild();
        watcher->setFuture(pending);
    });
}

// Opens the dialog for the day on show and writes the group when it is accepted. It is reached
// from the header on a day with a programme and from chooseMode() while preparing one.
void AdminProgrammingPage::createExtraordinary()
{
    guarded([this] {
        auto *dialog = new ExtraordinaryProgramDialog(this, m_user, m_day);
        QPointer<AdminProgrammingPage> self(this);
        QPointer<ExtraordinaryProgramDialog> answer(dialog);
        // The write uses the day the dialog was opened for, not whichever day the page shows when
        // it closes.
        const QString day = m_day;
        openDialog(dialog, [self, answer, day](int result) {
            if (!self || !answer || result != QDialog::Accepted)
                return;
            const ExtraordinaryProgramDraft draft = answer->draft();
            self->guarded([&] {
                LocalDatabase::instance().programming().createExtraordinaryProgramGroup(
                    self->m_user.branchId, day, draft);
                self->setStatus(QStringLiteral("PROGRAMACIÓN EXTRAORDINARIA CREADA. EL TRASLADO DE "
                                               "PERSONAL Y RECURSOS ES SOLO PARA %1 Y NO MODIFICA "
                                               "LAS CUADRILLAS PERMANENTES.")
                                    .arg(day));
                self->changed();
            });
        });
    });
}

void AdminProgrammingPage::registerAbsence(const WorkerDetails &worker)
{
    // The day's programme is read on a store of its own, off the window's
    // thread; the dialog opens when the read answers, a page gone by then
    // opens none, and a failure goes to the status line.
    guarded([this, worker] {
        // The branch and day travel as copies to the worker. A day without a programme answers
        // with an empty id, and then no dialog opens.
        auto work = [branchId = m_user.branchId, day = m_day](LocalDatabase &store) {
            const std::optional<Row> program = store.programming().getDailyProgram(branchId, day);
            return program ? program->text(QStringLiteral("id")) : QString();
        };
        using Watcher = QFutureWatcher<threadstore::Outcome<QString>>;
        auto *watcher = new Watcher(this);
        connect(watcher, &Watcher::finished, this, [this, watcher, worker] {
            watcher->deleteLater();
            // A second guard, because the outer one ended when the task was started; an error from
            // the worker comes out of take() here.
            guarded([this, watcher, worker] {
                const QString programId = watcher->result().take();
                if (!programId.isEmpty())
                    askAbsence(programId, worker);
            });
        });
        watcher->setFuture(runOnThreadStore(LocalDatabase::instance().origin(), std::move(work)));
    });
}

// The second half of registerAbsence(), run once the programme's id is known. The page ends with a
// rebuild instead of a status text, so the lists are read again and an earlier message stays in
// view.
void AdminProgrammingPage::askAbsence(const QString &programId, const WorkerDetails &worker)
{
    auto *dialog = new ProgramAbsenceDialog(this, worker.fullName);
    QPointer<AdminProgrammingPage> self(this);
    QPointer<ProgramAbsenceDialog> answer(dialog);
    openDialog(dialog, [self, answer, programId, worker](int result) {
        if (!self || !answer || result != QDialog::Accepted)
            return;
        const QString reason = answer->reason();
        const QString remark = answer->remark();
        self->guarded([&] {
            LocalDatabase::instance().programming().registerProgramAbsence(programId, worker.id,
                                                                           reason, remark);
            self->rebuild();
        });
    });
}

// Takes a whole crew off the day after a confirmation that states how many people and orders it
// affects.
void AdminProgrammingPage::removeCrew(const ProgrammeGroup &group)
{
    const std::optional<Row> program =
        LocalDatabase::instance().programming().getDailyProgram(m_user.branchId, m_day);
    if (!program)
        return;
    const QString programId = program->text(QStringLiteral("id"));
    const QString crewName = group.first().crewName;
    const QString crewType = group.first().crewType;
    // What the answer will need is copied out of the group first. The group belongs to the handler
    // of the card's button, and a rebuild while the dialog is open may delete that button and the
    // group with it.
    QStringList orderIds;
    for (const WorkOrder &order : group.workOrders)
        orderIds.append(order.id);
    const QString day = m_day;
    auto *dialog = new ConfirmDialog(
        this, QStringLiteral("DESPROGRAMAR CUADRILLA"),
        QStringLiteral("¿ESTÁS SEGURO DE ELIMINAR LA CUADRILLA %1 DE LA PROGRAMACIÓN DEL %2?\n\nSE "
                       "RETIRARÁN %3 PERSONA(S) Y %4 OT DE LA PROGRAMACIÓN DE ESTE DÍA. LA "
                       "CUADRILLA PERMANENTE, SUS OT Y EL VEHÍCULO ASIGNADO EN MANTENIMIENTO NO SE "
                       "MODIFICARÁN.\n\nSI ALGUNA OT YA ESTÁ EN EJECUCIÓN O PAUSA, EL SISTEMA NO "
                       "PERMITIRÁ DESPROGRAMARLA.")
            .arg(crewName, day)
            .arg(group.people.size())
            .arg(group.workOrders.size()),
        QStringLiteral("SÍ, DESPROGRAMAR"), true, QStringLiteral("unprogramDialog"));
    QPointer<AdminProgrammingPage> self(this);
    const QString actor = m_user.fullName;
    // Captures the copies above by value, since the dialog may answer after this method has
    // returned.
    openDialog(dialog, [=](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        self->guarded([&] {
            const int removed = LocalDatabase::instance().programming().removeCrewGroupFromDailyProgram(
                actor, crewName, crewType, programId, orderIds);
            // A result of 0 means that nothing was left to remove, for example because another
            // window did it first; the message then says so instead of reporting a removal.
            self->setStatus(removed > 0
                                ? QStringLiteral("CUADRILLA %1 DESPROGRAMADA DEL %2. SE LIBERARON SUS "
                                                 "ASIGNACIONES DIARIAS SIN MODIFICAR LA CUADRILLA "
                                                 "PERMANENTE.")
                                      .arg(crewName, day)
                                : QStringLiteral("LA CUADRILLA YA NO ESTABA PROGRAMADA PARA %1.")
                                      .arg(day));
            self->changed();
        });
    });
}

// Marks an extraordinary activity as finished after a confirmation. The rebuild then shows its
// card with the finished chip and without this action.
void AdminProgrammingPage::finishExtraordinary(const QString &groupId)
{
    auto *dialog = new ConfirmDialog(
        this, QStringLiteral("FINALIZAR ACTIVIDAD EXTRAORDINARIA"),
        QStringLiteral("SE MARCARÁ LA ACTIVIDAD COMO FINALIZADA. ESTE CAMBIO NO ALTERA LAS "
                       "CUADRILLAS PERMANENTES: EL PERSONAL Y LOS RECURSOS CONSERVAN SU "
                       "ASIGNACIÓN ORIGINAL."),
        QStringLiteral("FINALIZAR"), false, QStringLiteral("finishDialog"));
    QPointer<AdminProgrammingPage> self(this);
    openDialog(dialog, [self, groupId](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        self->guarded([&] {
            LocalDatabase::instance().programming().finishExtraordinaryProgramGroup(groupId);
            self->setStatus(QStringLiteral("ACTIVIDAD EXTRAORDINARIA FINALIZADA. EL PERSONAL Y LOS "
                                           "RECURSOS QUEDAN NUEVAMENTE DISPONIBLES PARA SU "
                                           "ASIGNACIÓN NORMAL."));
            self->changed();
        });
    });
}

// --- Preparation flow -------------------------------------------------------------

namespace {

// The sync service takes files up to this size; a larger one is not a PDF the
// page reads.
constexpr qint64 kMaxPdfBytes = 20 * 1024 * 1024;

// The covered-task codes of an archived PDF, read on a worker; empty when the
// file cannot be read or parsed.
QStringList readCodes(const QString &path)
{
    // Every exception ends here as an empty list. One let out of the worker would come back when
    // the watcher's result is read, outside the try in readNextPdf(), and would break the chain of
    // files.
    try {
        QFile file(path);
        // The size is tested before readAll(), so an oversized file is never loaded into memory. A
        // file of exactly the limit still passes.
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPdfBytes)
            return {};
        return readWorkOrderPdf(file.readAll()).coveredTaskCodes;
    } catch (...) {
        return {};
    }
}

// Compares texts, which works because ISO dates sort in calendar order. Both ends count: an order
// from the 10th to the 12th covers the 12th but not the 13th, and a blank start or end leaves that
// side open.
bool coversDay(const WorkOrder &order, const QString &day)
{
    const QString start = order.startDate.trimmed();
    const QString end = order.endDate.trimmed();
    return (start.isEmpty() || start <= day) && (end.isEmpty() || end >= day);
}

} // namespace

// Starts the preparation: live orders of the day that have no required tasks yet are queued so
// their PDFs can supply them, and the flow goes on in prepareAfterTasks() when the queue is done.
// Orders that already have tasks are skipped, so a second run does not read their files again.
void AdminProgrammingPage::prepare()
{
    if (m_readingPdfs)
        return;
    guarded([this] {
        LocalDatabase &db = LocalDatabase::instance();
        const QString branch = m_user.branchId;
        CoveredTaskStore tasks = db.coveredTasks();
        // The catalogue must exist before the PDFs are read, because readNextPdf() turns their
        // codes into task ids through it.
        tasks.ensureDefaultCoveredTaskCatalog(branch);
        m_pdfQueue.clear();
        static const QStringList live = {QStringLiteral("ASSIGNED"), QStringLiteral("IN_PROGRESS"),
                                         QStringLiteral("STANDBY"), QStringLiteral("PAUSED")};
        for (const WorkOrder &order : db.workOrders().getWorkOrders(branch)) {
            if (!live.contains(order.status) || !coversDay(order, m_day))
                continue;
            if (!tasks.getWorkOrderRequiredTaskIds(order.id).isEmpty())
                continue;
            // Only a file of the archive, within the sync limit, is read: the
            // path comes from rows that peers write.
            const QString path = archivedFilePath(order.pdfPath.trimmed());
            if (path.isEmpty() || QFileInfo(path).size() > kMaxPdfBytes)
                continue;
            m_pdfQueue.append({order.id, path});
        }
        // Kept apart from the queue, which shrinks as files are taken, so that the progress text
        // has a fixed total.
        m_pdfTotal = int(m_pdfQueue.size());
        // With nothing to read, the flow goes straight on and the page never enters its reading
        // state.
        if (m_pdfQueue.isEmpty()) {
            prepareAfterTasks();
            return;
        }
        // Set before the first file, because readNextPdf() rebuilds the page and the prepare
        // button must come up disabled.
        m_readingPdfs = true;
        readNextPdf();
    });
}

// Reads one file per call and calls itself again from the answer, so the files go through one
// after the other while the window stays responsive. The call that finds the queue empty closes
// the reading state and continues the preparation.
void AdminProgrammingPage::readNextPdf()
{
    if (m_pdfQueue.isEmpty()) {
        // Cleared before the rebuild, so that the new prepare button is enabled again and the
        // progress text is gone before the next dialog opens.
        m_readingPdfs = false;
        m_status.clear();
        rebuild();
        prepareAfterTasks();
        return;
    }
    const auto [orderId, path] = m_pdfQueue.takeFirst();
    // The file has already left the queue, so the count includes it: with a total of 3 and 2 still
    // waiting, it reads 1 DE 3.
    setStatus(QStringLiteral("LEYENDO LOS PDF DE LAS OT PARA SUS TAREAS REQUERIDAS (%1 DE %2)…")
                  .arg(m_pdfTotal - m_pdfQueue.size())
                  .arg(m_pdfTotal));
    // The watcher belongs to the page: when the page goes, no answer comes back.
    auto *watcher = new QFutureWatcher<QStringList>(this);
    const QString id = orderId;
    connect(watcher, &QFutureWatcher<QStringList>::finished, this, [this, watcher, id] {
        const QStringList codes = watcher->result();
        watcher->deleteLater();
        try {
            CoveredTaskStore tasks = LocalDatabase::instance().coveredTasks();
            const QSet<QString> ids = tasks.taskIdsForCatalogCodes(m_user.branchId, codes);
            // Codes that match nothing in the catalogue, or a file that gave none, write nothing,
            // and the order stays without required tasks.
            if (!ids.isEmpty())
                tasks.saveWorkOrderRequiredTasks(m_user.branchId, QStringLiteral("PDF"), ids, id);
        } catch (const std::exception &) {
            // One order's PDF does not stop the others.
        }
        // Stands outside the try, so the next file follows whether this one was saved, gave
        // nothing or failed.
        readNextPdf();
    });
    const QString file = path;
    // The worker gets only the path and returns only the codes; all store work stays on the
    // window's thread.
    watcher->setFuture(QtConcurrent::run([file] { return readCodes(file); }));
}

// Second stage of the preparation: offers to copy an earlier programme if there is one, and
// otherwise goes on to the choice of mode.
void AdminProgrammingPage::prepareAfterTasks()
{
    guarded([this] {
        LocalDatabase &db = LocalDatabase::instance();
        // Comes first because chooseMode() and prepareNormal() both read the schedule for this
        // day.
        db.workSchedule().ensureDefaultWorkSchedule(m_user.branchId);
        const std::optional<Row> previous =
            db.programming().getPreviousProgramForCopy(m_user.branchId, m_day);
        if (!previous) {
            chooseMode();
            return;
        }
        const QString sourceId = previous->text(QStringLiteral("id"));
        const QString reference = previous->text(QStringLiteral("reference_date"));
        const QString day = m_day;
        QPointer<AdminProgrammingPage> self(this);
        openDialog(programmeDialogs::copyOffer(this, reference, day),
                   [self, sourceId, reference, day](int answer) {
                       // The dialog has three outcomes: cancelling ends the preparation, declining
                       // the copy leads to chooseMode(), and what is left is acceptance, which
                       // copies the source programme to the day the offer was made for.
                       if (!self || answer == programmeDialogs::CopyCancelled)
                           return;
                       if (answer == programmeDialogs::CopyDeclined) {
                           self->chooseMode();
                           return;
                       }
                       self->guarded([&] {
                           LocalDatabase::instance().programming().copyDailyProgram(
                               self->m_user.branchId, sourceId, day);
                           self->setStatus(QStringLiteral("PROGRAMACIÓN DEL %1 COPIADA PARA %2. "
                                                          "PUEDES AJUSTARLA O AGREGAR UNA "
                                                          "ACTIVIDAD EXTRAORDINARIA.")
                                               .arg(reference, day));
                           self->changed();
                       });
                   });
    });
}

// Third stage: asks whether the day gets a normal or an extraordinary programme, showing the
// working hours to help decide. Any answer other than those two, such as closing the dialog,
// leaves the day as it was.
void AdminProgrammingPage::chooseMode()
{
    guarded([this] {
        const Row schedule =
            LocalDatabase::instance().workSchedule().getWorkScheduleForDate(m_user.branchId, m_day);
        const bool working = schedule.integer(QStringLiteral("is_working"), 0) == 1;
        const QString hours = working ? hoursOf(schedule, QStringLiteral(" – "))
                                      : QStringLiteral("DÍA NO LABORABLE");
        QPointer<AdminProgrammingPage> self(this);
        openDialog(programmeDialogs::modeChoice(this, hours, working), [self](int answer) {
            if (!self)
                return;
            if (answer == programmeDialogs::ModeExtraordinary)
                self->createExtraordinary();
            else if (answer == programmeDialogs::ModeNormal)
                self->prepareNormal();
        });
    });
}

// Last stage of the normal way: generates the programme, then reads its entries back to check the
// orders it took in against the working hours.
void AdminProgrammingPage::prepareNormal()
{
    guarded([this] {
        LocalDatabase &db = LocalDatabase::instance();
        const QString branch = m_user.branchId;
        db.programming().prepareDailyProgram(branch, m_day);
        const QList<ProgramEntry> entries = db.programming().getProgramEntries(branch, m_day, false);
        int outside = 0;
        WorkScheduleStore schedule = db.workSchedule();
        for (const WorkOrder &order : programme_reads::workOrdersOfEntries(db, branch, entries)) {
            // Orders outside the hours are counted for a warning and stay in the programme; two of
            // them give the attention text with a 2.
            if (schedule.isOutsideNormalWorkSchedule(branch, m_day, order.startTime, order.endTime))
                ++outside;
        }
        // Shown after the programme has been written, since setStatus() reads the day again and
        // the new cards come from that read.
        setStatus(outside > 0
                      ? QStringLiteral("PROGRAMACIÓN NORMAL GENERADA. ATENCIÓN: %1 OT(S) QUEDAN "
                                       "FUERA DEL HORARIO NORMAL CONFIGURADO.")
                            .arg(outside)
                      : QStringLiteral("PROGRAMACIÓN NORMAL GENERADA DESDE LAS OT ACTIVAS. REVISA "
                                       "PERSONAL, TAREAS CUBIERTAS Y VEHÍCULO ANTES DE ENVIAR."));
        changed();
    });
}

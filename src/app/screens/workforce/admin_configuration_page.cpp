/*
 * Shows one branch's normal work week and its catalog of covered tasks, and runs the edits,
 * deletions and Excel import started from them. The constructor builds the fixed frame once;
 * refresh() then reads both lists from the store and rebuilds the day rows and task tiles, and it
 * runs again on store changes, on search input and after each write made here. Those writes share
 * one order: a dialog, the store call, changed(), then refresh(). Dialogs and the owner's callback
 * can outlast the page, so a QPointer to it is tested after them before its members are used
 * again. A user without a branch gets only a note, and the widgets below it are not created.
 */
#include "screens/workforce/admin_configuration_page.h"

#include "data/local_database.h"
#include "data/workforce/covered_task_store.h"
#include "data/workforce/work_schedule_store.h"
#include "models/display_format.h"
#include "platform/platform_services.h"
#include "screens/store_commit_watch.h"
#include "screens/workforce/covered_task_dialog.h"
#include "screens/workforce/import_preview.h"
#include "screens/workforce/work_day_schedule_dialog.h"
#include "screens/workforce/workbook_import.h"
#include "services/covered_task_excel_import.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"
#include "widgets/scroll_batches.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Page width, in pixels, from which the catalog's heading and buttons share one row: at 760 they
// sit side by side, at 759 the buttons go below.
constexpr int kWideCatalogHeader = 760;

QFrame *card(QWidget *parent = nullptr)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("workforceCard"));
    frame->setStyleSheet(QStringLiteral("QFrame#workforceCard { background: white; border: 1px "
                                        "solid #D5E3EF; border-radius: 14px; }"));
    return frame;
}

// Empties a layout and the layouts nested in it, but keeps the outer layout object so that
// refresh() can fill it again.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Deletion waits for the event loop because the widget may be the sender of the signal
        // being handled: a click on a day's edit button leads through editWorkDay() and refresh()
        // to the removal of that same button.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        // A nested layout is its own layout item, so the delete below frees it as well. It has to
        // be emptied first, since deleting a layout does not delete the widgets it arranges.
        if (QLayout *child = item->layout())
            clearLayout(child);
        delete item;
    }
}

// Turns one schedule row into its display text. A working day from 07:00 to 17:00 with a break
// from 12:00 to 13:00 gives "07:00 – 17:00 · DESCANSO 12:00 – 13:00". A row without is_working
// counts as a day off, and its hours are then ignored.
QString hoursText(const Row &row)
{
    if (row.integer(QStringLiteral("is_working"), 0) != 1)
        return QStringLiteral("NO LABORABLE");
    // A missing start or end still takes its place in the text, so a day with only a start of
    // 07:00 reads "07:00 – --:--".
    const auto shown = [](const QString &value) {
        return value.isEmpty() ? QStringLiteral("--:--") : value;
    };
    QString text = shown(row.text(QStringLiteral("start_time"))) + QStringLiteral(" – ") +
                   shown(row.text(QStringLiteral("end_time")));
    const QString breakStart = row.text(QStringLiteral("break_start"));
    const QString breakEnd = row.text(QStringLiteral("break_end"));
    // The break needs both ends; with just one of them stored it is left out altogether.
    if (!breakStart.isEmpty() && !breakEnd.isEmpty())
        text += QStringLiteral(" · DESCANSO ") + breakStart + QStringLiteral(" – ") + breakEnd;
    return text;
}

} // namespace

// Seeds the branch's data, builds the frame and ends with the first refresh(). The order matters
// at the end: refresh() uses the search field, the count label, both row layouts and m_batches, so
// all of them must exist by then. `onChanged` may be empty; changed() checks it.
AdminConfigurationPage::AdminConfigurationPage(const AppUser &user,
                                               std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_onChanged(std::move(onChanged))
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"covered_task_catalog", "branch_work_schedules"}, [this] { refresh(); });
    setObjectName(QStringLiteral("adminConfigurationPage"));
    // The first opening for a branch seeds its base catalog and default week;
    // later ones only find them there and write nothing.
    try {
        // Fetched inside the try so that a failure to reach the database is reported like a failed
        // seeding, and the page is still built.
        LocalDatabase &db = LocalDatabase::instance();
        if (!branchId().isEmpty()) {
            db.coveredTasks().ensureDefaultCoveredTaskCatalog(branchId());
            db.workSchedule().ensureDefaultWorkSchedule(branchId());
        }
    } catch (const std::exception &error) {
        // The page is still being constructed here, so the message is queued until the event loop
        // runs. The text is copied first because `error` is gone once the catch block ends.
        QPointer<AdminConfigurationPage> self(this);
        const QString message = errorMessage(error);
        QMetaObject::invokeMethod(
            this, [self, message] { if (self) ui::showSnack(self, message, true); },
            Qt::QueuedConnection);
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("configurationScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(14);

    auto *title = new QLabel(QStringLiteral("CONFIGURACIÓN"), content);
    title->setObjectName(QStringLiteral("configurationTitle"));
    title->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 22px; color: #1E2A35;"));
    column->addWidget(title);
    auto *branch = ui::note(m_user.branchName.toUpper(), content);
    branch->setObjectName(QStringLiteral("configurationBranch"));
    column->addWidget(branch);

    // Returning here leaves the week rows, the catalog header, the search field and the tile
    // batches uncreated. That is why refresh() and arrangeCatalogHeader() test for them, and why
    // new code that uses these members must do the same.
    if (branchId().isEmpty()) {
        column->addWidget(ui::note(
            QStringLiteral("TU USUARIO NO TIENE UNA SECCIONAL ASIGNADA."), content));
        column->addStretch(1);
        return;
    }

    // Work week card.
    QFrame *week = card(content);
    week->setObjectName(QStringLiteral("workScheduleCard"));
    auto *weekLayout = new QVBoxLayout(week);
    auto *weekTop = new QHBoxLayout;
    auto *weekIcon = new QLabel(week);
    weekIcon->setPixmap(
        icons::pixmap(QStringLiteral("calendar_month"), 24, QColor(0x35, 0x6F, 0x9F)));
    weekTop->addWidget(weekIcon, 0, Qt::AlignTop);
    auto *weekTexts = new QVBoxLayout;
    weekTexts->addWidget(ui::title(QStringLiteral("HORARIO DE TRABAJO"), week));
    weekTexts->addWidget(ui::note(
        QStringLiteral("DEFINE EL HORARIO NORMAL DE LA EMPRESA DÍA POR DÍA. PROGRAMACIÓN USARÁ "
                       "ESTA INFORMACIÓN PARA ADVERTIR CUANDO UNA ACTIVIDAD QUEDE FUERA DE LA "
                       "JORNADA HABITUAL."),
        week));
    weekTop->addLayout(weekTexts, 1);
    weekLayout->addLayout(weekTop);
    // Stays empty until refresh() adds one line for each schedule row the store returns.
    m_weekRows = new QVBoxLayout;
    weekLayout->addLayout(m_weekRows);
    column->addWidget(week);

    // Catalog card.
    QFrame *catalog = card(content);
    catalog->setObjectName(QStringLiteral("catalogCard"));
    auto *catalogLayout = new QVBoxLayout(catalog);

    m_catalogHeading = new QWidget(catalog);
    auto *headingRow = new QHBoxLayout(m_catalogHeading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    auto *taskIcon = new QLabel(m_catalogHeading);
    taskIcon->setPixmap(icons::pixmap(QStringLiteral("description"), 24, QColor(0x35, 0x6F, 0x9F)));
    headingRow->addWidget(taskIcon, 0, Qt::AlignTop);
    auto *headingTexts = new QVBoxLayout;
    headingTexts->addWidget(
        ui::title(QStringLiteral("CATÁLOGO DE TAREAS CUBIERTAS"), m_catalogHeading));
    headingTexts->addWidget(ui::note(
        QStringLiteral("CADA TAREA MANEJA CÓDIGO, NOMBRE, DESCRIPCIÓN, PROCEDIMIENTOS Y "
                       "CONOCIMIENTOS. EL CATÁLOGO BASE SE CARGA AUTOMÁTICAMENTE Y TAMBIÉN PUEDE "
                       "ACTUALIZARSE DESDE EXCEL."),
        m_catalogHeading));
    headingRow->addLayout(headingTexts, 1);

    // The buttons have a container of their own, like the heading, so that arrangeCatalogHeader()
    // can move each group as a whole.
    m_catalogButtons = new QWidget(catalog);
    auto *buttonsRow = new QHBoxLayout(m_catalogButtons);
    buttonsRow->setContentsMargins(0, 0, 0, 0);
    m_importButton = ui::outlinedButton(QStringLiteral("IMPORTAR EXCEL"), m_catalogButtons);
    m_importButton->setObjectName(QStringLiteral("importCatalogButton"));
    m_addButton = ui::filledButton(QStringLiteral("AGREGAR TAREA"), m_catalogButtons);
    m_addButton->setObjectName(QStringLiteral("addTaskButton"));
    buttonsRow->addWidget(m_importButton);
    buttonsRow->addWidget(m_addButton);
    m_importButton->setIcon(icons::icon(QStringLiteral("description"), QColor(0x35, 0x6F, 0x9F)));
    m_importButton->setIconSize(QSize(18, 18));
    m_addButton->setIcon(icons::icon(QStringLiteral("edit"), Qt::white));
    connect(m_importButton, &QPushButton::clicked, this, [this] { importExcel(); });
    // The lambda drops the button's checked flag and passes no item, which openTaskDialog() takes
    // as a request to create a task.
    connect(m_addButton, &QPushButton::clicked, this, [this] { openTaskDialog(); });

    // The direction set here is only a start: arrangeCatalogHeader() switches it with the page's
    // width.
    m_catalogTop = new QBoxLayout(QBoxLayout::LeftToRight);
    m_catalogTop->addWidget(m_catalogHeading, 1);
    m_catalogTop->addWidget(m_catalogButtons);
    catalogLayout->addLayout(m_catalogTop);

    m_search = new QLineEdit(catalog);
    m_search->setObjectName(QStringLiteral("catalogSearch"));
    m_search->setPlaceholderText(QStringLiteral("BUSCAR POR CÓDIGO, NOMBRE O CONTENIDO"));
    m_search->addAction(icons::icon(QStringLiteral("search"), QColor(0x5F, 0x6F, 0x7D)),
                        QLineEdit::LeadingPosition);
    m_clearSearch = new QToolButton(m_search);
    m_clearSearch->setObjectName(QStringLiteral("clearCatalogSearch"));
    m_clearSearch->setToolTip(QStringLiteral("LIMPIAR BÚSQUEDA"));
    m_clearSearch->setIcon(icons::icon(QStringLiteral("close"), QColor(0x5F, 0x6F, 0x7D)));
    m_clearSearch->setAutoRaise(true);
    m_clearSearch->setCursor(Qt::PointingHandCursor);
    m_clearSearch->hide();
    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_clearSearch);
    catalogLayout->addLayout(searchRow);
    // Each change of the text reads the store again, because the search is done by the catalog
    // query and not on the tiles already made.
    connect(m_search, &QLineEdit::textChanged, this, [this] { refresh(); });
    // No refresh() is needed here: clearing the field emits textChanged, whose handler refreshes
    // the list and hides this button.
    connect(m_clearSearch, &QToolButton::clicked, this, [this] { m_search->clear(); });

    m_count = new QLabel(catalog);
    m_count->setObjectName(QStringLiteral("catalogCount"));
    m_count->setStyleSheet(QStringLiteral("font-weight: 700; color: %1;").arg(theme::primary.name()));
    catalogLayout->addWidget(m_count);
    m_tiles = new QVBoxLayout;
    m_tiles->setSpacing(8);
    catalogLayout->addLayout(m_tiles);
    column->addWidget(catalog);
    column->addStretch(1);
    // Tiles are made in batches, each covering the half-open range from `first` up to but not
    // including `end`: 0 and 3 build tasks 0, 1 and 2. The indexes refer to m_tasks, so that list
    // must be in place before a batch is asked for.
    m_batches = new ScrollBatches(scroll, kTileBatch, [this](int first, int end) {
        for (int i = first; i < end; ++i)
            m_tiles->addWidget(buildTaskTile(m_tasks.at(i)));
    });

    refresh();
}

void AdminConfigurationPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeCatalogHeader();
}

// Puts the catalog's heading and buttons in one row or in two, by the page's present width. It can
// be called at any time and as often as needed, since it sets every value for both cases.
void AdminConfigurationPage::arrangeCatalogHeader()
{
    // A page without a branch also receives resize events, but has no catalog header to arrange.
    if (!m_catalogTop)
        return;
    const bool wide = width() >= kWideCatalogHeader;
    m_catalogTop->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Once stacked, the stretch would act on height instead of width, so the heading gives it up.
    m_catalogTop->setStretchFactor(m_catalogHeading, wide ? 1 : 0);
    // In the stacked form the buttons expand to share the full width; in the wide form they keep
    // their preferred size and leave the room to the heading.
    m_importButton->setSizePolicy(wide ? QSizePolicy::Preferred : QSizePolicy::Expanding,
                                  QSizePolicy::Fixed);
    m_addButton->setSizePolicy(wide ? QSizePolicy::Preferred : QSizePolicy::Expanding,
                               QSizePolicy::Fixed);
    m_wideHeader = wide;
    m_catalogButtons->setProperty("wideHeader", wide);
}

// Tells the owner that something was written. An empty std::function throws when called, hence the
// test. The callback may lead to the page's deletion, so callers check their QPointer before they
// go on to refresh().
void AdminConfigurationPage::changed()
{
    if (m_onChanged)
        m_onChanged();
}

// Reads the week and the catalog, then rebuilds both lists from scratch. Both reads finish before
// any widget is removed, so a failed read shows its message and leaves the previous content
// standing.
void AdminConfigurationPage::refresh()
{
    // Covers the page without a branch, and a store change reported before the constructor has
    // made the tile layout.
    if (branchId().isEmpty() || !m_tiles)
        return;
    LocalDatabase &db = LocalDatabase::instance();
    QList<Row> week;
    QList<CoveredTaskCatalogItem> tasks;
    try {
        week = db.workSchedule().getBranchWorkSchedule(branchId());
        // The store does the filtering by the search text, so the count and the tiles below refer
        // to the matches and not to the whole catalog.
        tasks = db.coveredTasks().getCoveredTaskCatalog(branchId(), m_search->text());
    } catch (const std::exception &error) {
        ui::showSnack(this, errorMessage(error), true);
        return;
    }

    clearLayout(m_weekRows);
    for (const Row &row : std::as_const(week)) {
        const int weekday = int(row.integer(QStringLiteral("weekday")));
        // Has to agree with hoursText(), which treats a missing is_working as a day off too;
        // otherwise the icon and the text could contradict each other.
        const bool working = row.integer(QStringLiteral("is_working"), 0) == 1;
        auto *line = new QWidget;
        line->setObjectName(QStringLiteral("workDayRow%1").arg(weekday));
        auto *layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 2, 0, 2);
        auto *name = new QLabel(workDayName(weekday), line);
        name->setFixedWidth(105);
        name->setStyleSheet(QStringLiteral("font-weight: 700;"));
        layout->addWidget(name);
        auto *status = new QLabel(line);
        status->setObjectName(QStringLiteral("workDayStatus"));
        status->setPixmap(
            working ? icons::pixmap(QStringLiteral("check_circle"), 18, QColor(0x27, 0x7A, 0x57))
                    : icons::pixmap(QStringLiteral("close"), 18, QColor(0x9A, 0x59, 0x60)));
        status->setProperty("working", working);
        layout->addWidget(status);
        auto *hours = new QLabel(hoursText(row), line);
        hours->setObjectName(QStringLiteral("workDayHours%1").arg(weekday));
        layout->addWidget(hours, 1);
        auto *edit = new QToolButton(line);
        edit->setObjectName(QStringLiteral("editWorkDay%1").arg(weekday));
        edit->setToolTip(QStringLiteral("EDITAR HORARIO"));
        edit->setIcon(icons::icon(QStringLiteral("edit"), QColor(0x35, 0x6F, 0x9F)));
        edit->setAutoRaise(true);
        // Just the weekday is captured: editWorkDay() reads the row again when clicked, so the
        // dialog does not start from values that have aged on the page.
        connect(edit, &QToolButton::clicked, this, [this, weekday] { editWorkDay(weekday); });
        layout->addWidget(edit);
        m_weekRows->addWidget(line);
    }

    m_clearSearch->setVisible(!m_search->text().isEmpty());
    // Counts the tasks found, not the tiles built: with 100 matches it says 100 even while the
    // first batch is all that exists.
    m_count->setText(display_format::countText(tasks.size(), QStringLiteral("TAREA CUBIERTA"),
                                               QStringLiteral("TAREAS CUBIERTAS")));
    // A refresh keeps as many tiles as were shown, so the page keeps its place.
    const int shown = m_batches->built();
    // The number of tiles shown had to be read before this call. Setting the batches to zero comes
    // before the tiles and m_tasks are replaced, so the old count is never paired with the new
    // list.
    m_batches->reset(0);
    clearLayout(m_tiles);
    // Must precede the reset below, because the batch callback takes its items from m_tasks by
    // index.
    m_tasks = tasks;
    if (tasks.isEmpty()) {
        auto *empty = new QFrame;
        empty->setObjectName(QStringLiteral("emptyCatalog"));
        auto *layout = new QHBoxLayout(empty);
        auto *icon = new QLabel(empty);
        icon->setPixmap(icons::pixmap(QStringLiteral("description"), 22, QColor(0x5F, 0x6F, 0x7D)));
        layout->addWidget(icon);
        layout->addWidget(
            ui::note(QStringLiteral("AÚN NO HAY TAREAS CUBIERTAS EN EL CATÁLOGO."), empty),
            1);
        m_tiles->addWidget(empty);
    } else {
        // Asks for the new total and for the earlier number of tiles, so someone who had scrolled
        // far down is not thrown back to the first batch.
        m_batches->reset(int(m_tasks.size()), shown);
    }
    // Needed for the first fill from the constructor, which happens before a resize event has
    // arranged the header.
    arrangeCatalogHeader();
}

// Builds the closed tile of one task with its menu. The handlers hold their own copy of `item`, so
// they stay valid when refresh() replaces m_tasks. Since each refresh makes new tiles, a tile that
// was open comes back closed.
QWidget *AdminConfigurationPage::buildTaskTile(const CoveredTaskCatalogItem &item)
{
    // Made in the catalog card it goes to, so its widgets are styled once.
    auto *tile = card(m_tiles->parentWidget());
    tile->setObjectName(QStringLiteral("taskTile"));
    tile->setProperty("taskCode", item.code);
    auto *layout = new QVBoxLayout(tile);
    auto *top = new QHBoxLayout;
    auto *square = new QLabel(tile);
    square->setFixedSize(46, 46);
    square->setAlignment(Qt::AlignCenter);
    square->setStyleSheet(QStringLiteral("background: #E8F1F8; border-radius: 10px;"));
    square->setPixmap(icons::pixmap(QStringLiteral("description"), 22, QColor(0x35, 0x6F, 0x9F)));
    top->addWidget(square);
    // The code and the name wrap inside the tile (a long name must not widen
    // the page); the arrow beside them expands the three texts.
    auto *titles = new QVBoxLayout;
    auto *code = new QLabel(item.code, tile);
    code->setObjectName(QStringLiteral("taskCode"));
    QFont bold = code->font();
    bold.setBold(true);
    code->setFont(bold);
    titles->addWidget(code);
    auto *name = new QLabel(item.name, tile);
    name->setObjectName(QStringLiteral("taskName"));
    name->setWordWrap(true);
    titles->addWidget(name);
    top->addLayout(titles, 1);
    auto *expand = new QToolButton(tile);
    expand->setObjectName(QStringLiteral("taskExpand"));
    expand->setCheckable(true);
    expand->setAutoRaise(true);
    expand->setArrowType(Qt::DownArrow);
    top->addWidget(expand);
    auto *actions = new QToolButton(tile);
    actions->setObjectName(QStringLiteral("taskActions"));
    actions->setToolTip(QStringLiteral("ACCIONES"));
    actions->setIcon(icons::icon(QStringLiteral("menu"), QColor(0x35, 0x6F, 0x9F)));
    actions->setPopupMode(QToolButton::InstantPopup);
    actions->setAutoRaise(true);
    auto *menu = new QMenu(actions);
    QAction *editAction = menu->addAction(
        icons::icon(QStringLiteral("edit"), QColor(0x35, 0x6F, 0x9F)), QStringLiteral("EDITAR"));
    editAction->setObjectName(QStringLiteral("editTask"));
    QAction *deleteAction =
        menu->addAction(icons::icon(QStringLiteral("delete_forever"), QColor(0xBA, 0x1A, 0x1A)),
                        QStringLiteral("ELIMINAR"));
    deleteAction->setObjectName(QStringLiteral("deleteTask"));
    actions->setMenu(menu);
    // Queued, so that the menu can finish closing before a dialog starts its own event loop. It
    // also keeps the menu's signal off the call stack when the refresh() after the edit removes
    // the tile that owns the menu.
    connect(editAction, &QAction::triggered, this, [this, item] { openTaskDialog(item); },
            Qt::QueuedConnection);
    connect(deleteAction, &QAction::triggered, this, [this, item] { deleteTask(item); },
            Qt::QueuedConnection);
    top->addWidget(actions);
    layout->addLayout(top);

    // The three long texts are made the first time the tile is opened: a
    // catalog of a hundred tasks would otherwise make six hundred wrapped,
    // selectable labels nobody has asked to see.
    connect(expand, &QToolButton::toggled, tile, [tile, layout, item](bool open) {
        // Finds the texts made by an earlier opening. Looking at direct children is enough because
        // the details widget is created with the tile as its parent. The tile is also the
        // connection's context, so the captured tile and layout pointers are not used after it is
        // gone.
        auto *details = tile->findChild<QWidget *>(QStringLiteral("taskDetails"),
                                                   Qt::FindDirectChildrenOnly);
        if (!details) {
            details = new QWidget(tile);
            details->setObjectName(QStringLiteral("taskDetails"));
            auto *detailsLayout = new QVBoxLayout(details);
            for (const auto &[label, text] :
                 {std::pair{QStringLiteral("DESCRIPCIÓN"), item.description},
                  std::pair{QStringLiteral("PROCEDIMIENTOS"), item.procedures},
                  std::pair{QStringLiteral("CONOCIMIENTOS"), item.knowledge}}) {
                auto *caption = new QLabel(label, details);
                caption->setStyleSheet(
                    QStringLiteral("font-size: 11px; font-weight: 800; color: %1;")
                        .arg(theme::primary.name()));
                detailsLayout->addWidget(caption);
                auto *value =
                    new QLabel(text.isEmpty() ? QStringLiteral("SIN INFORMACIÓN") : text, details);
                value->setObjectName(QStringLiteral("taskDetail"));
                value->setWordWrap(true);
                value->setTextInteractionFlags(Qt::TextSelectableByMouse);
                detailsLayout->addWidget(value);
            }
            layout->addWidget(details);
        }
        // From the second toggle on this is all that happens: the labels are kept and merely
        // hidden or shown.
        details->setVisible(open);
    });
    return tile;
}

// Creates a task when `item` is empty and edits that task otherwise. The loop ends when the dialog
// is cancelled, when the page has gone, or when the store accepts the draft.
void AdminConfigurationPage::openTaskDialog(const std::optional<CoveredTaskCatalogItem> &item)
{
    // A refusal of the store reopens the dialog with what was typed and the
    // reason, so a long text is never lost.
    QPointer<AdminConfigurationPage> self(this);
    // Empty on the first round. After a refusal it still holds what was typed, and goes back into
    // the dialog together with `failure`.
    std::optional<CoveredTaskDraft> draft;
    QString failure;
    for (;;) {
        draft = CoveredTaskDialog::ask(this, item, draft, failure);
        // An empty draft means the dialog was not confirmed. The page is tested as well because it
        // may have been deleted while the dialog was open.
        if (!draft || !self)
            return;
        try {
            CoveredTaskStore tasks = LocalDatabase::instance().coveredTasks();
            // An edit is addressed by the task's id, which allows its code to be changed too. Only
            // a new task needs the branch.
            if (item)
                tasks.updateCoveredTaskCatalogItem(item->id, draft->code, draft->name,
                                                   draft->description, draft->procedures,
                                                   draft->knowledge);
            else
                tasks.createCoveredTaskCatalogItem(branchId(), draft->code, draft->name,
                                                   draft->description, draft->procedures,
                                                   draft->knowledge);
        } catch (const std::exception &error) {
            failure = errorMessage(error);
            ui::showSnack(this, failure, true);
            continue;
        }
        // Reached only after a successful write, so the owner is not told about refused drafts.
        changed();
        if (self)
            refresh();
        return;
    }
}

// Asks for confirmation, then has the store delete the task. A failed deletion shows its message
// and leaves the list as it was, without notifying the owner.
void AdminConfigurationPage::deleteTask(const CoveredTaskCatalogItem &item)
{
    QPointer<AdminConfigurationPage> self(this);
    OverlayDialog dialog(this);
    dialog.setObjectName(QStringLiteral("deleteTaskDialog"));
    dialog.contentLayout()->addWidget(
        ui::title(QStringLiteral("ELIMINAR TAREA CUBIERTA"), &dialog));
    // The two-argument arg() fills both places in a single pass. With chained calls, a code that
    // contained "%2" would itself be replaced by the name.
    auto *text = new QLabel(QStringLiteral("¿DESEAS ELIMINAR %1 · %2?\n\nEL REGISTRO DE ELIMINACIÓN "
                                           "SE CONSERVARÁ EN LA TRAZABILIDAD.")
                                .arg(item.code, item.name),
                            &dialog);
    text->setWordWrap(true);
    text->setMaximumWidth(520);
    dialog.contentLayout()->addWidget(text);
    auto *cancel = ui::outlinedButton(QStringLiteral("CANCELAR"), &dialog);
    cancel->setObjectName(QStringLiteral("cancelDelete"));
    auto *confirm = ui::filledButton(QStringLiteral("ELIMINAR"), &dialog);
    confirm->setObjectName(QStringLiteral("confirmDelete"));
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    dialog.contentLayout()->addLayout(row);
    // The dialog runs first and the page is tested afterwards; any result but an accept returns
    // before the store is touched.
    if (dialog.exec() != QDialog::Accepted || !self)
        return;
    try {
        LocalDatabase::instance().coveredTasks().deleteCoveredTaskCatalogItem(item.id);
    } catch (const std::exception &error) {
        ui::showSnack(this, errorMessage(error), true);
        return;
    }
    changed();
    if (self)
        refresh();
}

// Edits one weekday of the branch's schedule. It reads the week again, hands that day's row to the
// dialog and saves the confirmed draft under the branch and weekday.
void AdminConfigurationPage::editWorkDay(int weekday)
{
    QPointer<AdminConfigurationPage> self(this);
    Row row;
    try {
        for (const Row &day : LocalDatabase::instance().workSchedule().getBranchWorkSchedule(branchId()))
            if (day.integer(QStringLiteral("weekday")) == weekday)
                row = day;
    } catch (const std::exception &error) {
        ui::showSnack(this, errorMessage(error), true);
        return;
    }
    // No row exists for this weekday, so there is nothing to start the dialog from and no day is
    // created.
    if (row.isEmpty())
        return;
    const std::optional<WorkDayDraft> draft = WorkDayScheduleDialog::ask(this, row);
    if (!draft || !self)
        return;
    try {
        LocalDatabase::instance().workSchedule().saveBranchWorkDay(
            branchId(), weekday, draft->working, draft->start, draft->end, draft->breakStart,
            draft->breakEnd);
    } catch (const std::exception &error) {
        ui::showSnack(this, errorMessage(error), true);
        return;
    }
    changed();
    if (self)
        refresh();
}

// Fills in the steps of a workbook import and hands them to workbookImport::run(). The data goes
// from the file's bytes through steps.read into a CoveredTaskExcelImport, and from steps.apply to
// applyImport(), where the preview and the writes take place.
void AdminConfigurationPage::importExcel()
{
    // m_importing is set and cleared by steps.setBusy, so a second import cannot begin while one
    // is marked as running.
    if (m_importing || branchId().isEmpty())
        return;
    QPointer<AdminConfigurationPage> self(this);
    workbookImport::Steps<CoveredTaskExcelImport> steps;
    steps.dialogTitle = QStringLiteral("IMPORTAR EXCEL");
    steps.unreadable = QStringLiteral("NO SE PUDO LEER EL ARCHIVO EXCEL.");
    // Returns the result together with an error text and lets no std::exception out. It captures
    // nothing, so it works without touching the page.
    steps.read = [](const QByteArray &bytes) -> std::pair<CoveredTaskExcelImport, QString> {
        try {
            return {readCoveredTaskExcel(bytes), QString()};
        } catch (const std::exception &error) {
            // A successful read returns an empty error text. An exception with no message must
            // therefore get some text, or it would look like a success with nothing in it.
            const QString message = errorMessage(error);
            return {CoveredTaskExcelImport{},
                    message.isEmpty() ? QStringLiteral("ERROR") : message};
        }
    };
    // Chooses the text for a workbook that gave no rows: the missing columns if the reader had no
    // complaints, otherwise its first four errors, one per line. Of ten errors, six are not
    // listed.
    steps.nothingRead = [](const QStringList &errors) {
        return errors.isEmpty()
                   ? QStringLiteral("NO SE ENCONTRÓ UNA TABLA CON LAS COLUMNAS CÓDIGO Y NOMBRE DE "
                                    "LA TAREA.")
                   : QStringList(errors.mid(0, 4)).join(QLatin1Char('\n'));
    };
    // Called as the import starts and ends. It holds a QPointer because the page may be deleted in
    // between, and then there is no button left to restore.
    steps.setBusy = [self](bool on) {
        if (!self)
            return;
        self->m_importing = on;
        self->m_importButton->setEnabled(!on);
        // While the import runs the button shows a progress symbol in place
        // of its icon, and the rows applied so far ("n / N") once they are.
        self->m_importButton->setIcon(
            icons::icon(on ? QStringLiteral("history") : QStringLiteral("description"),
                        QColor(0x35, 0x6F, 0x9F)));
        // Set in both cases: it gives the button its plain label at the start, and removes the
        // last row count at the end.
        self->m_importButton->setText(QStringLiteral("IMPORTAR EXCEL"));
    };
    steps.showFailure = [self](const QString &message) {
        ui::showSnack(self, QStringLiteral("NO SE PUDO IMPORTAR EL EXCEL: ") + message, true);
    };
    steps.apply = [self](const CoveredTaskExcelImport &result) { self->applyImport(result); };
    workbookImport::run(this, steps);
}

// Shows what was read, and once confirmed writes it row by row. Each row has its own try, so a
// refused row is recorded and the following ones are still written; rows already written stay.
void AdminConfigurationPage::applyImport(const CoveredTaskExcelImport &result)
{
    QPointer<AdminConfigurationPage> self(this);
    QStringList intro = {
        QStringLiteral("SE DETECTARON %1 TAREA(S).").arg(result.rows.size()),
        QStringLiteral("SE LEEN: CÓDIGO, NOMBRE DE LA TAREA, DESCRIPCIÓN, PROCEDIMIENTOS Y "
                       "CONOCIMIENTOS. LA COLUMNA “TAREA 0001” NO ES NECESARIA PORQUE SE PUEDE "
                       "DERIVAR DEL CÓDIGO."),
        QStringLiteral("SI EL CÓDIGO YA EXISTE EN EL CATÁLOGO, SUS DATOS SE ACTUALIZARÁN. SI NO "
                       "EXISTE, SE CREARÁ UNA NUEVA TAREA."),
    };
    if (!result.errors.isEmpty())
        intro.append(QStringLiteral("SE OMITIRÁN %1 FILA(S) CON DATOS INVÁLIDOS O CÓDIGOS "
                                    "REPETIDOS.")
                         .arg(result.errors.size()));
    ImportPreview preview;
    preview.title = QStringLiteral("IMPORTAR CATÁLOGO DE TAREAS DESDE EXCEL");
    preview.intro = intro;
    preview.columns = {QStringLiteral("CÓDIGO"), QStringLiteral("NOMBRE"),
                       QStringLiteral("DESCRIPCIÓN")};
    preview.keys = {QStringLiteral("code"), QStringLiteral("name"), QStringLiteral("description")};
    preview.stretch = {55, 160, 220};
    preview.rows = result.rows;
    // Limits the preview alone: with 40 rows, 25 are shown and all 40 are imported. The number is
    // repeated in the text of limitNote, so the two have to change together.
    preview.limit = 25;
    preview.width = 820;
    preview.clampLastColumnLines = 3;
    preview.limitNote = QStringLiteral("VISTA PREVIA DE LAS PRIMERAS 25 FILAS.");
    if (!confirmImportPreview(this, preview) || !self)
        return;

    // Starts with the rows the reader rejected, so the final count covers both stages: two reading
    // errors and one refusal by the store give "NO IMPORTADAS: 3".
    QStringList failures = result.errors;
    int created = 0;
    int updated = 0;
    // The lambda updates `created`, `updated` and `failures` by reference, and they are read after
    // the call for the summary.
    const bool open = workbookImport::applyRows(
        this, m_importButton, result.rows, [&](const QMap<QString, QString> &row) {
            // A text whose column the workbook lacks is passed as none: the
            // stored text stays.
            const auto given = [&row](const QString &key) -> std::optional<QString> {
                // Presence of the key decides, not its content: a key with a blank value is passed
                // on as an empty text, while a missing key becomes nullopt.
                if (!row.contains(key))
                    return std::nullopt;
                return row.value(key);
            };
            try {
                const bool isNew =
                    LocalDatabase::instance().coveredTasks().upsertCoveredTaskCatalogItem(
                        branchId(), row.value(QStringLiteral("code")),
                        row.value(QStringLiteral("name")), given(QStringLiteral("description")),
                        given(QStringLiteral("procedures")), given(QStringLiteral("knowledge")));
                // The conditional picks one of the two counters itself, so a single increment
                // serves both outcomes.
                ++(isNew ? created : updated);
            } catch (const std::exception &error) {
                const QString source = row.value(QStringLiteral("source"));
                // Names the row so it can be found in the workbook. Without a source, code 0012
                // gives "FILA · 0012: " followed by the reason.
                failures.append((source.isEmpty() ? QStringLiteral("FILA") : source) +
                                QStringLiteral(" · ") + row.value(QStringLiteral("code")) +
                                QStringLiteral(": ") + errorMessage(error));
            }
        });
    // False means the page must not be used further, so neither the owner's callback nor the
    // summary runs.
    if (!open)
        return;
    // Called once for the whole import and not per row, even if every row was refused.
    changed();
    if (!self)
        return;
    refresh();
    SnackBar::show(this, QStringLiteral("TAREAS CREADAS: %1 · ACTUALIZADAS: %2 · NO IMPORTADAS: %3.")
                             .arg(created)
                             .arg(updated)
                             .arg(failures.size()));
    // The summary gives only the number of failures; this lists them with their reasons, the
    // reader's first and then the store's.
    if (!failures.isEmpty())
        showNotImported(this, failures, 760);
}

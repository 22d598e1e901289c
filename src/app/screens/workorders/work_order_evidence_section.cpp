/*
 * Lists a work order's evidence photos as a grid of tiles and shows a single photo on a page of
 * its own with zoom and pan. Both widgets read the rows again from the local database on a
 * two-second timer and compare a signature, so widgets are recreated only when the data differ.
 * Opening, editing and the full list are pages pushed on the navigation stack, with callbacks that
 * read again afterwards. Callbacks that can outlive their widget hold a QPointer and test it
 * first. Deleting goes through a confirmation, then the database, and then a sync attempt.
 */
#include "screens/workorders/work_order_evidence_section.h"
#include "models/display_format.h"

#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/sqlite.h"
#include "data/workorders/evidence_store.h"
#include "screens/navigation_stack.h"
#include "screens/organization/flow_layout.h"
#include "screens/workorders/evidence_editor_page.h"
#include "screens/workorders/work_order_ui.h"
#include "sync/sync_entry_points.h"
#include "widgets/clamped_text.h"
#include "widgets/evidence_photo_image.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/operation_notifications_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// The capture day as the program writes days (the stamp burnt into the photo
// keeps its own short form).
QString captureDay(const EvidenceStamp &stamp)
{
    // A photo without a capture time gets a fixed text instead, so the tile caption and the viewer
    // title always have something after the phase.
    return stamp.capturedAt ? display_format::dayText(stamp.capturedAt->date())
                            : QStringLiteral("FECHA NO REGISTRADA");
}

// Turns a column-to-value map back into the Row that fromRow() reads. The two lists are parallel:
// both are filled in the same pass, so the name at index i belongs to the value at index i. The
// section and the viewer both convert through here, and both call it inside a try block.
WorkOrderEvidence evidenceFrom(const QVariantMap &map)
{
    QStringList columns;
    QVariantList values;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        columns.append(it.key());
        values.append(it.value());
    }
    return WorkOrderEvidence::fromRow(Row(columns, values));
}

// Content is set as plain text because author names come from data: with Qt's automatic detection,
// a name containing markup could be rendered as rich text. The object name is what style sheets
// and findChild() can select the label by.
QLabel *text(const QString &content, const QString &name, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

} // namespace

// Builds the fixed frame (heading, sync button, hint) once; everything that depends on the photos
// goes into m_content, which rebuild() empties and refills. The first load() comes last because it
// needs m_heading and m_contentLayout to exist.
WorkOrderEvidenceSection::WorkOrderEvidenceSection(const WorkOrder &order, const AppUser &user,
                                                   const Options &options, QWidget *parent)
    : QFrame(parent)
    , m_order(order)
    , m_user(user)
    , m_options(options)
{
    setObjectName(QStringLiteral("evidenceSection"));
    setStyleSheet(QStringLiteral("QFrame#evidenceSection { background: %1; border: 1px solid %2; "
                                 "border-radius: 18px; }")
                      .arg(theme::surface.name(), theme::outlineLight.name()));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    auto *head = new QHBoxLayout;
    m_heading = text(QString(), QStringLiteral("evidenceHeading"), QStringLiteral("font-weight: 900; font-size: 17px;"),
                     this);
    head->addWidget(m_heading, 1);
    m_sync = new QToolButton(this);
    m_sync->setObjectName(QStringLiteral("syncPhotosButton"));
    icons::setButtonIcon(m_sync, QStringLiteral("sync"), theme::primary);
    m_sync->setToolTip(QStringLiteral("SINCRONIZAR FOTOS"));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(m_sync, &QToolButton::clicked, this, [this] { syncPhotos(); });
    head->addWidget(m_sync);
    layout->addLayout(head);
    layout->addWidget(text(m_options.readOnly ? QStringLiteral("Abre una foto para revisar la evidencia de la OT.")
                                              : QStringLiteral("Fotos de todos los días de esta OT."),
                           QStringLiteral("evidenceHint"), QStringLiteral("color: #5F6F7D;"), this));
    m_content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);

    m_timer = new QTimer(this);
    m_timer->setInterval(2000);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // A hidden section skips its ticks, so it does no database work while another page covers
        // it. The next tick after it is shown catches up.
        if (isVisible())
            load();
    });
    m_timer->start();
    load();
}

const QString WorkOrderEvidenceSection::kNoDay = QStringLiteral("SIN FECHA");

// Ten characters is the length of a yyyy-MM-dd day. Anything shorter, including an empty value,
// falls under kNoDay; load() relies on the same test to pick out undated photos.
QString WorkOrderEvidenceSection::dayHeading(const QString &dayDate)
{
    return dayDate.size() < 10 ? kNoDay : dayDate;
}

// The limits are inclusive: 850 gives three columns, 849 and 520 give two, 519 gives one. The
// result is never below one, which rebuild() needs because it divides by it.
int WorkOrderEvidenceSection::columnsFor(int width)
{
    return width >= 850 ? 3 : width >= 520 ? 2 : 1;
}

// Tiles are rebuilt only when the width crosses a column limit, not at every pixel of a drag. This
// also corrects the grid made by the constructor's load(), which ran before the layout had given
// m_content its real width.
void WorkOrderEvidenceSection::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    const int columns = columnsFor(m_content->width());
    if (columns != m_columns && m_loaded)
        rebuild();
}

// Filters the photos already in memory; the database is not asked for rows again. An empty phase
// means all of them.
void WorkOrderEvidenceSection::setFilter(const QString &phase)
{
    m_filter = phase;
    rebuild();
}

// Has two exits before the costly rebuild: one when no commit has happened since the last read,
// and one when the rows read carry the same signature. A first load passes both, because m_loaded
// is still false. It can therefore be called freely, from the timer as well as after an edit, a
// deletion or a sync.
void WorkOrderEvidenceSection::load()
{
    // Nothing committed since the last read: the list cannot have changed.
    const quint64 writes = committedWriteCount(LocalDatabase::instance());
    if (m_loaded && writes == m_seenWrites)
        return;
    QList<QVariantMap> rows;
    try {
        rows = LocalDatabase::instance().evidence().getWorkOrderEvidence(
            m_order.id, m_options.undated ? QString() : m_options.dayDate);
        // The undated list asks the store without a day and drops here the rows that do have one.
        if (m_options.undated) {
            rows.removeIf([](const QVariantMap &row) {
                return dayHeading(row.value(QStringLiteral("day_date")).toString()) != kNoDay;
            });
        }
    } catch (const std::exception &failure) {
        // The photos on screen stay as they are and the error goes into the heading's tooltip.
        // m_seenWrites is not updated, so the next tick tries the query again.
        m_heading->setToolTip(fullErrorText(failure));
        return;
    }
    // The signature joins id, update time and both paths of each row, in the order the store
    // returned them. The paths are included so that a file path filled in later redraws the tile
    // even if the update time stays the same.
    QStringList parts;
    for (const QVariantMap &row : rows) {
        parts.append(row.value(QStringLiteral("id")).toString() + QLatin1Char('|') +
                     row.value(QStringLiteral("updated_at")).toString() + QLatin1Char('|') +
                     row.value(QStringLiteral("file_path")).toString() + QLatin1Char('|') +
                     row.value(QStringLiteral("original_file_path")).toString());
    }
    const QString signature = parts.join(QLatin1Char(';'));
    // This is the count taken before the query. A commit that lands while the query runs makes the
    // current count differ from it, so the next tick reads again instead of missing that change.
    m_seenWrites = writes;
    if (m_loaded && signature == m_signature && !m_photos.isEmpty())
        return;
    // Rows are converted into a local list first. If one of them throws, m_photos and m_signature
    // still describe the tiles on screen.
    QList<WorkOrderEvidence> photos;
    try {
        for (const QVariantMap &row : rows)
            photos.append(evidenceFrom(row));
    } catch (const std::exception &failure) {
        m_heading->setToolTip(fullErrorText(failure));
        return;
    }
    m_photos = photos;
    m_signature = signature;
    m_loaded = true;
    rebuild();
}

// Recreates the chips, the grid and the "all photos" button from m_photos and m_filter. Nothing
// inside m_content survives it, so no pointer to a tile or chip may be kept across a call.
void WorkOrderEvidenceSection::rebuild()
{
    ++m_builds;
    const QString title = m_options.title.isEmpty() ? QStringLiteral("EVIDENCIAS") : m_options.title;
    m_heading->setText(title + QStringLiteral(" (%1)").arg(m_photos.size()));
    // A layout item does not own its widget, so the two are disposed of separately. The widget is
    // hidden at once because deleteLater() waits for the event loop, and until then the old tiles
    // would still be painted beneath the new ones.
    while (QLayoutItem *item = m_contentLayout->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    auto *chips = new QWidget(m_content);
    auto *chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    const QList<QPair<QString, QString>> phases = {{QString(), QStringLiteral("TODAS")},
                                                   {QStringLiteral("BEFORE"), QStringLiteral("ANTES")},
                                                   {QStringLiteral("DURING"), QStringLiteral("DURANTE")},
                                                   {QStringLiteral("AFTER"), QStringLiteral("DESPUÉS")}};
    for (const auto &phase : phases) {
        const bool selected = phase.first == m_filter;
        auto *chip = ui::button(phase.second, selected ? QStringLiteral("filled") : QStringLiteral("outlined"),
                                   QStringLiteral("phaseChip"), QString(), chips);
        chip->setProperty("phase", phase.first);
        const QString code = phase.first;
        connect(chip, &QPushButton::clicked, this, [this, code] {
            // Queued so that the rebuild, which discards this very chip, runs after its click has
            // been fully delivered. With this as context object, the call is dropped if the
            // section is destroyed first.
            QMetaObject::invokeMethod(this, [this, code] { setFilter(code); }, Qt::QueuedConnection);
        });
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    m_contentLayout->addWidget(chips);

    QList<WorkOrderEvidence> matched;
    for (const WorkOrderEvidence &photo : std::as_const(m_photos)) {
        if (m_filter.isEmpty() || photo.stamp.phase == m_filter)
            matched.append(photo);
    }
    // Without showAll only the first six matches get a tile. With nine matches, six are shown and,
    // as 6 < 9, the button to the full list appears below; with six or fewer there is no button.
    const QList<WorkOrderEvidence> shown = m_options.showAll ? matched : matched.mid(0, 6);
    m_tiles = int(shown.size());
    if (shown.isEmpty()) {
        m_contentLayout->addWidget(text(QStringLiteral("NO HAY FOTOS GUARDADAS EN ESTA ETAPA."),
                                        QStringLiteral("noPhotos"), QString(), m_content));
    } else {
        // Stored so that resizeEvent() can tell whether a new width needs another arrangement.
        // Tiles fill row by row: with three columns, index 4 goes to row 1, column 1.
        m_columns = columnsFor(m_content->width());
        auto *grid = new QWidget(m_content);
        grid->setObjectName(QStringLiteral("evidenceGrid"));
        auto *gridLayout = new QGridLayout(grid);
        gridLayout->setContentsMargins(0, 0, 0, 0);
        gridLayout->setSpacing(10);
        for (int i = 0; i < shown.size(); ++i)
            gridLayout->addWidget(tile(shown.at(i)), i / m_columns, i % m_columns);
        // Columns without a tile get the same stretch, so a single photo in a three-column grid
        // keeps a third of the width instead of filling the row.
        for (int c = 0; c < m_columns; ++c)
            gridLayout->setColumnStretch(c, 1);
        m_contentLayout->addWidget(grid);
    }
    if (!m_options.showAll && shown.size() < matched.size()) {
        auto *all = ui::button(QStringLiteral("VER TODAS LAS FOTOS (%1)").arg(m_photos.size()),
                                  QStringLiteral("outlined"), QStringLiteral("allPhotosButton"), QString(), m_content);
        connect(all, &QPushButton::clicked, this, [this] { openAll(); });
        m_contentLayout->addWidget(all, 0, Qt::AlignLeft);
    }
}

// Builds one tile for rebuild(). A read-only section gets just the view button; otherwise edit and
// delete each appear only if the store grants that right for this photo.
QWidget *WorkOrderEvidenceSection::tile(const WorkOrderEvidence &photo)
{
    auto *box = new QFrame(m_content);
    box->setObjectName(QStringLiteral("evidenceTile"));
    box->setProperty("evidenceId", photo.id);
    box->setStyleSheet(QStringLiteral("QFrame#evidenceTile { border: 1px solid #D5E3EF; border-radius: 10px; }"));
    auto *layout = new QVBoxLayout(box);
    auto *image = new EvidencePhotoImage(photo.filePath, true, box);
    image->setFixedHeight(185);
    layout->addWidget(image);
    layout->addWidget(text(evidencePhaseLabel(photo.stamp.phase) + QStringLiteral(" · ") + captureDay(photo.stamp),
                           QStringLiteral("tilePhase"), QStringLiteral("font-weight: 800;"), box));
    layout->addWidget(text(photo.createdByName, QStringLiteral("tileAuthor"), QString(), box));
    if (!photo.notes.trimmed().isEmpty()) {
        auto *notes = new ClampedText(photo.notes, 2, box);
        notes->setObjectName(QStringLiteral("tileNotes"));
        notes->setColor(theme::muted);
        layout->addWidget(notes);
    }
    // The buttons wrap, so a tile never holds its column wider than the grid gives it.
    auto *buttonRow = new QWidget(box);
    buttonRow->setObjectName(QStringLiteral("tileButtons"));
    auto *buttons = new FlowLayout(buttonRow, 4);
    auto *view = ui::button(QStringLiteral("VER FOTO"), QStringLiteral("text"), QStringLiteral("viewPhotoButton"),
                               QString(), buttonRow);
    const QString id = photo.id;
    connect(view, &QPushButton::clicked, this, [this, id] { openViewer(id); });
    buttons->addWidget(view);
    if (!m_options.readOnly) {
        // Both rights are asked again at every rebuild.
        bool mayEdit = false;
        try {
            // A check that throws counts as no right: the button is left out and the rest of the
            // tile is still built.
            mayEdit = LocalDatabase::instance().evidence().canEditWorkOrderEvidence(photo.id);
        } catch (const std::exception &) {
            mayEdit = false;
        }
        if (mayEdit) {
            auto *edit = ui::button(QStringLiteral("EDITAR FOTO"), QStringLiteral("text"),
                                       QStringLiteral("editPhotoButton"), QString(), buttonRow);
            // photo refers to an element of a list local to rebuild(), which is gone by the time
            // the button is clicked, so the handler needs its own copy.
            const WorkOrderEvidence copy = photo;
            connect(edit, &QPushButton::clicked, this, [this, copy] { openEditor(copy); });
            buttons->addWidget(edit);
        }
        bool mayDelete = false;
        try {
            // Deletion is asked for separately, with the second argument set, so a tile may offer
            // one of the two actions without the other.
            mayDelete = LocalDatabase::instance().evidence().canEditWorkOrderEvidence(photo.id, true);
        } catch (const std::exception &) {
            mayDelete = false;
        }
        if (mayDelete) {
            auto *remove = ui::button(QStringLiteral("BORRAR FOTO"), QStringLiteral("text"),
                                         QStringLiteral("deletePhotoButton"), QString(), buttonRow);
            const WorkOrderEvidence copy = photo;
            connect(remove, &QPushButton::clicked, this, [this, copy] { askRemove(copy); });
            buttons->addWidget(remove);
        }
    }
    layout->addWidget(buttonRow);
    return box;
}

// Hands over only the id; the viewer reads the photo itself and so follows later changes. Outside
// a navigation stack the call does nothing. The load() afterwards costs little when nothing was
// committed meanwhile.
void WorkOrderEvidenceSection::openViewer(const QString &evidenceId)
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    bool mayEdit = false;
    if (!m_options.readOnly) {
        try {
            mayEdit = LocalDatabase::instance().evidence().canEditWorkOrderEvidence(evidenceId);
        } catch (const std::exception &) {
            mayEdit = false;
        }
    }
    QPointer<WorkOrderEvidenceSection> self(this);
    stack->push(new EvidenceViewerPage(m_order, evidenceId, mayEdit), [self] {
        if (self)
            self->load();
    });
}

// m_syncing is set before the first suspension, so a second call during a running attempt returns
// at once.
QCoro::Task<> WorkOrderEvidenceSection::syncPhotos()
{
    if (m_syncing)
        co_return;
    m_syncing = true;
    m_sync->setEnabled(false);
    QPointer<WorkOrderEvidenceSection> self(this);
    // The attempt downloads pending files on a linked client; read again once it ended.
    co_await syncEntry::instance().attemptAndWait();
    // The section may have been destroyed while the coroutine was suspended; no member may be
    // touched before this test.
    if (!self)
        co_return;
    m_syncing = false;
    m_sync->setEnabled(true);
    load();
}

void WorkOrderEvidenceSection::openEditor(const WorkOrderEvidence &photo)
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    // The editor starts from the photo's own phase.
    auto *editor = new EvidenceEditorPage(m_order, QStringLiteral("BEFORE"), photo);
    QPointer<EvidenceEditorPage> page(editor);
    QPointer<WorkOrderEvidenceSection> self(this);
    // The list is read again only if the editor reports a save. Both pointers are guarded because
    // either widget may already be gone when the callback runs.
    stack->push(editor, [self, page] {
        if (self && page && page->saved())
            self->load();
    });
}

void WorkOrderEvidenceSection::openAll()
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    stack->push(allPhotosPage(m_order, m_user, m_options));
}

// Wraps a new section in a scrollable page. Title, day and undated are not copied from the
// options, so the page covers the whole order even when it is opened from a section limited to one
// day. The page has no parent here; openAll() hands it to the navigation stack.
QWidget *WorkOrderEvidenceSection::allPhotosPage(const WorkOrder &order, const AppUser &user,
                                                 const Options &options)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("allPhotosPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workOrderUi::appBar(page, QStringLiteral("FOTOS · ") + order.displayNumber()));
    Options all;
    all.canAdd = options.canAdd;
    all.readOnly = options.readOnly;
    all.showAll = true;
    auto *section = new WorkOrderEvidenceSection(order, user, all, page);
    layout->addWidget(ui::scrollArea(section, page), 1);
    return page;
}

// The id and update time are copied before the dialog opens, because the tile and its photo can be
// replaced by a timer rebuild while the question is on screen. If the deletion throws, the message
// is shown and neither the reload nor the sync follows.
void WorkOrderEvidenceSection::askRemove(const WorkOrderEvidence &photo)
{
    auto *dialog = new ConfirmDialog(this, QStringLiteral("BORRAR EVIDENCIA"),
                                     QStringLiteral("¿QUIERES QUITAR ESTA FOTO DE LA OT? LA ELIMINACIÓN SE "
                                                    "ACTUALIZARÁ EN LOS DEMÁS DISPOSITIVOS AL SINCRONIZAR."),
                                     QStringLiteral("BORRAR"), true, QStringLiteral("deleteEvidenceDialog"));
    QPointer<WorkOrderEvidenceSection> self(this);
    const QString id = photo.id;
    const QString updatedAt = photo.updatedAt;
    openDialog(dialog, [self, id, updatedAt](int result) {
        if (!self || result != QDialog::Accepted || !isMounted(self))
            return;
        try {
            // The time read with the photo: a newer version merged meanwhile is not removed.
            LocalDatabase::instance().evidence().deleteWorkOrderEvidence(id, updatedAt);
        } catch (const std::exception &failure) {
            SnackBar::show(self, fullErrorText(failure), 4000);
            return;
        }
        // The list is read first, so it reflects the deletion without waiting for the sync
        // attempt.
        self->load();
        syncEntry::instance().attempt();
    });
}

// --- Viewer ---------------------------------------------------------------

ZoomView::ZoomView(EvidencePhotoImage *image, QWidget *parent)
    : QWidget(parent)
    , m_image(image)
{
    setObjectName(QStringLiteral("zoomView"));
    // The view becomes the image's parent and thereby its owner; refresh() creates the image
    // without one.
    m_image->setParent(this);
    setMinimumHeight(200);
}

// The lower bound of 1.0 is the size at which the image exactly fills the view, and place()
// depends on it. Calling place() also pulls the offset back in, since zooming out shrinks the
// range it may have.
void ZoomView::setZoom(double zoom)
{
    m_zoom = std::clamp(zoom, 1.0, m_maxZoom);
    place();
}

// Computes the image geometry from m_zoom and m_offset, where an offset of zero is centred. In a
// view 400 wide at zoom 2 the image is 800 wide and maxX is 200, so the left edge runs from -400
// to 0 and the view stays covered. At zoom 1 both limits are 0, which centres the image again. A
// zoom below 1 would make the limits negative and break the precondition of std::clamp.
void ZoomView::place()
{
    const QSizeF scaled = QSizeF(size()) * m_zoom;
    // The picture never leaves a gap at an edge it could cover.
    const double maxX = (scaled.width() - width()) / 2.0;
    const double maxY = (scaled.height() - height()) / 2.0;
    m_offset.setX(std::clamp(m_offset.x(), -maxX, maxX));
    m_offset.setY(std::clamp(m_offset.y(), -maxY, maxY));
    const QPointF topLeft(-(scaled.width() - width()) / 2.0 + m_offset.x(),
                          -(scaled.height() - height()) / 2.0 + m_offset.y());
    m_image->setGeometry(QRectF(topLeft, scaled).toRect());
}

void ZoomView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void ZoomView::wheelEvent(QWheelEvent *event)
{
    // The factors are reciprocal (1.25 × 0.8 = 1), so one step in and one step out return to the
    // same zoom unless a bound cut one of them short.
    setZoom(m_zoom * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
    event->accept();
}

void ZoomView::mousePressEvent(QMouseEvent *event)
{
    m_lastPress = event->position();
}

void ZoomView::mouseMoveEvent(QMouseEvent *event)
{
    // Adds the movement since the last event, not since the press, so m_lastPress has to move
    // along; otherwise earlier distance would be counted again at each event.
    m_offset += event->position() - m_lastPress;
    m_lastPress = event->position();
    place();
}

EvidenceViewerPage::EvidenceViewerPage(const WorkOrder &order, const QString &evidenceId, bool mayEdit,
                                       QWidget *parent)
    : QWidget(parent)
    , m_order(order)
    , m_evidenceId(evidenceId)
    , m_mayEdit(mayEdit)
{
    setObjectName(QStringLiteral("evidenceViewerPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout *barRow = nullptr;
    layout->addWidget(workOrderUi::appBar(this, QString(), &barRow));
    // appBar() is expected to have created a label with this name: refresh() writes to m_title
    // without testing it, so renaming the label there would break this page.
    m_title = findChild<QLabel *>(QStringLiteral("pageTitle"));
    auto *sync = new QToolButton;
    sync->setObjectName(QStringLiteral("syncPhotoButton"));
    icons::setButtonIcon(sync, QStringLiteral("sync"), theme::primary);
    sync->setToolTip(QStringLiteral("SINCRONIZAR FOTO"));
    connect(sync, &QToolButton::clicked, this, [this] { syncPhoto(); });
    m_edit = new QToolButton;
    m_edit->setObjectName(QStringLiteral("editPhotoButton"));
    icons::setButtonIcon(m_edit, QStringLiteral("edit"), theme::primary);
    m_edit->setToolTip(QStringLiteral("EDITAR FOTO"));
    // Stays hidden until refresh() has found the photo and confirmed the right to edit it.
    m_edit->hide();
    connect(m_edit, &QToolButton::clicked, this, [this] { openEditor(); });
    barRow->addWidget(m_edit);
    barRow->addWidget(sync);
    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    layout->addWidget(m_body, 1);
    m_timer = new QTimer(this);
    m_timer->setInterval(2000);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (isMounted(this))
            refresh();
    });
    m_timer->start();
    // Has to come after the widgets are built, since it uses m_edit, m_title and m_bodyLayout.
    refresh();
}

// While no photo is shown there is no view, and the neutral zoom is reported.
double EvidenceViewerPage::zoom() const
{
    return m_view ? m_view->zoom() : 1.0;
}

void EvidenceViewerPage::setZoom(double zoom)
{
    if (m_view)
        m_view->setZoom(zoom);
}

// Finds the photo by id among the order's rows, updates the edit button at every call, and
// recreates the body only when the photo changed, vanished or came back. Leaving the body alone on
// the other ticks is what preserves the user's zoom and position; a new body starts with a fresh
// ZoomView.
void EvidenceViewerPage::refresh()
{
    std::optional<WorkOrderEvidence> photo;
    try {
        for (const QVariantMap &row : LocalDatabase::instance().evidence().getWorkOrderEvidence(m_order.id)) {
            if (row.value(QStringLiteral("id")).toString() == m_evidenceId) {
                photo = evidenceFrom(row);
                break;
            }
        }
    } catch (const std::exception &) {
        return; // the next tick tries again
    }
    // Editing is offered while the viewer may edit and the right still holds.
    bool mayEdit = false;
    if (photo && m_mayEdit) {
        try {
            mayEdit = LocalDatabase::instance().evidence().canEditWorkOrderEvidence(m_evidenceId);
        } catch (const std::exception &) {
            mayEdit = false;
        }
    }
    m_edit->setVisible(mayEdit);
    // Keeps the last version seen for openEditor(). It is not cleared when the photo disappears,
    // which is why openEditor() also tests m_gone.
    if (photo)
        m_photo = *photo;
    const QString signature = photo ? photo->updatedAt + QLatin1Char('|') + photo->filePath : QString();
    if (!m_signature.isNull() && signature == m_signature && (m_gone == !photo))
        return;
    // A null m_signature means that nothing has been built yet. A missing photo yields a null
    // signature, so it is stored as a non-null empty one; otherwise the "no longer available" text
    // would be recreated at every tick.
    m_signature = signature.isNull() ? QStringLiteral("") : signature;
    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    // The old view is already scheduled for deletion. Clearing the pointer keeps zoom() and
    // setZoom() off it, also when no new view follows because the photo is gone.
    m_view = nullptr;
    m_gone = !photo;
    if (!photo) {
        m_title->setText(QString());
        m_bodyLayout->addWidget(text(QStringLiteral("ESTA EVIDENCIA YA NO ESTÁ DISPONIBLE."),
                                     QStringLiteral("evidenceGone"), QString(), m_body),
                                1, Qt::AlignCenter);
        return;
    }
    m_title->setText(evidencePhaseLabel(photo->stamp.phase) + QStringLiteral(" · ") + captureDay(photo->stamp));
    m_view = new ZoomView(new EvidencePhotoImage(photo->filePath, false), m_body);
    m_bodyLayout->addWidget(m_view, 1);
    m_bodyLayout->addWidget(text(photo->createdByName, QStringLiteral("viewerAuthor"), QStringLiteral("font-weight: 800;"),
                                 m_body));
    if (!photo->notes.trimmed().isEmpty()) {
        auto *notes = new ClampedText(photo->notes, 4, m_body);
        notes->setObjectName(QStringLiteral("viewerNotes"));
        notes->setTapShowsWholeText(true);
        m_bodyLayout->addWidget(notes);
    }
}

QCoro::Task<> EvidenceViewerPage::syncPhoto()
{
    QPointer<EvidenceViewerPage> self(this);
    co_await syncEntry::instance().attemptAndWait();
    // The page may have been closed during the wait, so the guarded pointer is tested before
    // refresh() touches any member.
    if (self && isMounted(self))
        refresh();
}

void EvidenceViewerPage::openEditor()
{
    NavigationStack *stack = NavigationStack::of(this);
    // The id is empty until a refresh() has found the photo once, and m_gone covers one that has
    // vanished since; in both cases there is nothing to edit.
    if (!stack || m_gone || m_photo.id.isEmpty())
        return;
    QPointer<EvidenceViewerPage> self(this);
    stack->push(new EvidenceEditorPage(m_order, QStringLiteral("BEFORE"), m_photo), [self] {
        // Refreshes whether or not the editor saved; without a change the signature test leaves
        // the body as it is.
        if (self)
            self->refresh();
    });
}

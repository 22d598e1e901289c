/*
 * Edits the evidence photo of a work order by drawing its label again on the original picture, in
 * the chosen rotation and phase, and storing the result as a new file. Opening a photo leads from
 * start() to loadOriginal(), which finds the source file and syncs once if it has none, and then
 * to render(), which fills m_rendered. A turn or a phase change goes through render() again, and
 * save() archives exactly those bytes before it updates the row. m_busy covers loading and saving,
 * m_rendering covers drawing, and refresh() derives the state of the widgets from these and the
 * other members. File work runs on worker threads, so code after an await checks that the page
 * still exists.
 */
#include "screens/workorders/evidence_editor_page.h"

#include "base/errors.h"
#include "data/local_database.h"
#include "data/sqlite.h"
#include "data/workorders/evidence_store.h"
#include "screens/navigation_stack.h"
#include "screens/organization/flow_layout.h"
#include "screens/workorders/work_order_evidence_section.h"
#include "screens/workorders/work_order_ui.h"
#include "services/evidence_stamp_service.h"
#include "services/work_order_pdf_import.h"
#include "sync/files/file_archive.h"
#include "sync/sync_entry_points.h"
#include "widgets/error_text.h"
#include "widgets/evidence_photo_image.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace {

// Shown by capture() when the page opens without a photo, since no picture can be taken here.
const QString kCaptureElsewhere = QStringLiteral(
    "La captura con cámara y GPS se realiza desde Android. Aquí puedes ver y editar las fotos sincronizadas.");
const QString kNoOriginal = QStringLiteral(
    "La foto original todavía no está disponible. Sincroniza con el servidor y vuelve a intentar.");

// A source is usable when it is a downloaded file inside the archive.
QString usable(const QString &source)
{
    return workOrderUi::archivedCopy(source);
}

// Reads one evidence row again from the local database by going through the rows of its order.
// Gives nullopt when the id is no longer among them, and the caller then keeps the source it had.
std::optional<WorkOrderEvidence> freshRow(const QString &orderId, const QString &evidenceId)
{
    for (const QVariantMap &map : LocalDatabase::instance().evidence().getWorkOrderEvidence(orderId)) {
        if (map.value(QStringLiteral("id")).toString() != evidenceId)
            continue;
        // Row takes names and values as two parallel lists, so both are filled in the same pass:
        // the value at position i belongs to the column at position i.
        QStringList columns;
        QVariantList values;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            columns.append(it.key());
            values.append(it.value());
        }
        return WorkOrderEvidence::fromRow(Row(columns, values));
    }
    return std::nullopt;
}

} // namespace

// Builds the widgets and leaves loading to start(), which runs later from the event loop. Without
// a photo there is no stamp taken from one, the notes are empty and the button to load the
// original is not created.
EvidenceEditorPage::EvidenceEditorPage(const WorkOrder &order, const QString &phase,
                                       const std::optional<WorkOrderEvidence> &photo, QWidget *parent)
    : QWidget(parent)
    , m_order(order)
    , m_phase(phase)
    , m_photo(photo)
{
    setObjectName(QStringLiteral("evidenceEditorPage"));
    setAttribute(Qt::WA_StyledBackground);
    if (photo) {
        // The stamp and the turns are working copies that the user's changes go to. m_photo stays
        // as it was opened, because save() needs its id and its updatedAt.
        m_stamp = photo->stamp;
        // Brings any stored count into 0..3, negative ones included, because % keeps the sign in
        // C++: -1 gives -1 + 4 = 3, and 6 gives 2 + 4 = 6, then 2.
        m_turns = ((photo->quarterTurns % 4) + 4) % 4;
    }
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QHBoxLayout *barRow = nullptr;
    outer->addWidget(workOrderUi::appBar(
        this, photo ? QStringLiteral("EDITAR EVIDENCIA") : QStringLiteral("NUEVA EVIDENCIA"), &barRow));
    m_saveIcon = new QToolButton;
    m_saveIcon->setObjectName(QStringLiteral("savePhotoIcon"));
    m_saveIcon->setIcon(icons::icon(QStringLiteral("done"), theme::primary));
    m_saveIcon->setToolTip(QStringLiteral("GUARDAR FOTO"));
    m_saveIcon->setAutoRaise(true);
    connect(m_saveIcon, &QToolButton::clicked, this, [this] { save(); });
    barRow->addWidget(m_saveIcon);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(18, 14, 18, 18);
    column->setSpacing(10);
    outer->addWidget(ui::scrollArea(content, this), 1);

    column->addWidget(ui::text(order.displayNumber(), QStringLiteral("headline"), QStringLiteral("editorOrder"),
                                  content));

    // The preview: 46 % of the screen's height, within 180..480.
    m_preview = new QWidget(content);
    m_preview->setObjectName(QStringLiteral("evidencePreview"));
    m_preview->setAttribute(Qt::WA_StyledBackground);
    m_preview->setStyleSheet(QStringLiteral("QWidget#evidencePreview { background: #1E2A33; border-radius: 10px; }"));
    // A height of 1000 gives 460, 1080 gives 496 and is cut to 480, and 300 gives 138 and is
    // raised to 180. Without a screen, 800 is assumed, which gives 368.
    const QScreen *screen = QApplication::primaryScreen();
    const int screenHeight = screen ? screen->availableGeometry().height() : 800;
    m_preview->setFixedHeight(std::clamp(int(screenHeight * 0.46), 180, 480));
    m_previewStack = new QStackedLayout(m_preview);
    auto *empty = new QLabel(m_preview);
    empty->setObjectName(QStringLiteral("addPhotoIcon"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setPixmap(icons::pixmap(QStringLiteral("photo"), 56, QColor(0xB0, 0xBE, 0xC5)));
    // The order of insertion matters: refresh() selects index 0 for this placeholder and index 1
    // for the zoomable photo.
    m_previewStack->addWidget(empty);
    m_image = new EvidencePhotoImage(QString(), false);
    m_zoom = new ZoomView(m_image, m_preview);
    m_zoom->setMaximumZoom(5.0);
    m_previewStack->addWidget(m_zoom);
    column->addWidget(m_preview);

    m_progress = new QProgressBar(content);
    m_progress->setObjectName(QStringLiteral("editorProgress"));
    // An empty range makes the bar show activity without a percentage, as the length of the work
    // is not known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    column->addWidget(m_progress);
    m_statusLabel = ui::text(QString(), QStringLiteral("muted"), QStringLiteral("editorStatus"), content);
    column->addWidget(m_statusLabel);
    m_errorLabel = ui::text(QString(), QString(), QStringLiteral("editorError"), content);
    m_errorLabel->setStyleSheet(QStringLiteral("color: #D32F2F; font-weight: 700;"));
    column->addWidget(m_errorLabel);

    // The buttons wrap onto a second row in a narrow window.
    auto *turnRow = new QWidget(content);
    turnRow->setObjectName(QStringLiteral("turnButtons"));
    auto *turns = new FlowLayout(turnRow, 8);
    m_left = ui::button(QStringLiteral("GIRAR A LA IZQUIERDA"), QStringLiteral("outlined"),
                        QStringLiteral("turnLeftButton"), QStringLiteral("rotate_left"), turnRow);
    m_right = ui::button(QStringLiteral("GIRAR A LA DERECHA"), QStringLiteral("outlined"),
                            QStringLiteral("turnRightButton"), QStringLiteral("sync"), turnRow);
    connect(m_left, &QPushButton::clicked, this, [this] { turn(-1); });
    connect(m_right, &QPushButton::clicked, this, [this] { turn(1); });
    turns->addWidget(m_left);
    turns->addWidget(m_right);
    // Exists just for a stored photo, so refresh() tests the pointer before using it.
    if (photo) {
        m_loadOriginal = ui::button(QStringLiteral("CARGAR ORIGINAL"), QStringLiteral("text"),
                                       QStringLiteral("loadOriginalButton"), QStringLiteral("cloud_download"), turnRow);
        connect(m_loadOriginal, &QPushButton::clicked, this, [this] { loadOriginal(); });
        turns->addWidget(m_loadOriginal);
    }
    column->addWidget(turnRow);

    column->addWidget(ui::text(QStringLiteral("ETAPA DE LA ACTIVIDAD"), QStringLiteral("muted"),
                                  QStringLiteral("phaseCaption"), content));
    m_phaseList = new QComboBox(content);
    m_phaseList->setObjectName(QStringLiteral("phaseList"));
    for (const QString &code : {QStringLiteral("BEFORE"), QStringLiteral("DURING"), QStringLiteral("AFTER")})
        m_phaseList->addItem(evidencePhaseLabel(code), code);
    // findData() gives -1 for a code that is not in the list; the first entry is then selected
    // instead of none.
    m_phaseList->setCurrentIndex(std::max(0, m_phaseList->findData(this->phase())));
    // activated comes from a choice by the user and not from setCurrentIndex(), so the selection
    // made in setPhase() does not call setPhase() again.
    connect(m_phaseList, &QComboBox::activated, this,
            [this](int index) { setPhase(m_phaseList->itemData(index).toString()); });
    column->addWidget(m_phaseList);

    column->addWidget(ui::text(QStringLiteral("OBSERVACIONES (OPCIONAL)"), QStringLiteral("muted"),
                                  QStringLiteral("notesCaption"), content));
    m_notes = new QPlainTextEdit(content);
    m_notes->setObjectName(QStringLiteral("notesField"));
    applyUpperCase(m_notes);
    m_notes->setPlainText(photo ? photo->notes : QString());
    // The field grows from two to five text lines, plus 14 pixels: a line spacing of 16 gives 46
    // to 94.
    const int line = m_notes->fontMetrics().lineSpacing();
    m_notes->setMinimumHeight(2 * line + 14);
    m_notes->setMaximumHeight(5 * line + 14);
    column->addWidget(m_notes);

    if (m_stamp)
        column->addWidget(ui::text(m_stamp->dateLabel() + QStringLiteral(" · ") + m_stamp->location.label(),
                                      QStringLiteral("muted"), QStringLiteral("captureLine"), content));
    column->addWidget(ui::text(QStringLiteral("LA ETIQUETA QUEDA GRABADA EN LA FOTO. AL GIRAR O CAMBIAR LA ETAPA SE "
                                                 "CONSERVAN LA FECHA, LA UBICACIÓN Y LOS DATOS DE LA CAPTURA ORIGINAL."),
                                  QStringLiteral("muted"), QStringLiteral("stampNote"), content));
    m_saveButton = ui::button(QStringLiteral("GUARDAR EVIDENCIA"), QStringLiteral("filled"),
                                 QStringLiteral("savePhotoButton"), QStringLiteral("done"), content);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });
    column->addWidget(m_saveButton);
    column->addStretch(1);

    // Has to come after all widgets are built, because refresh() uses nearly all of them without a
    // null check.
    refresh();
    // Once the page is on screen.
    QPointer<EvidenceEditorPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && isMounted(self))
            self->start();
    });
}

// Picks the file a new label may be drawn on: the stored original first, otherwise the photo's own
// file when its stampVersion is 0. A path of blanks counts as no original.
QString EvidenceEditorPage::sourceOf(const WorkOrderEvidence &photo)
{
    if (!photo.originalFilePath.trimmed().isEmpty())
        return photo.originalFilePath;
    if (photo.stampVersion == 0)
        return photo.filePath;
    // The file at hand already carries a label, and drawing on it would put a second one over the
    // first. The empty result makes loadOriginal() sync and look again.
    return QString();
}

void EvidenceEditorPage::start()
{
    if (m_photo)
        loadOriginal();
    else
        capture();
}

void EvidenceEditorPage::capture()
{
    if (!m_busy && !m_rendering)
        setError(kCaptureElsewhere);
}

void EvidenceEditorPage::setError(const QString &error)
{
    m_error = error;
    refresh();
}

// Brings the widgets in line with the members; code that changes the state calls it afterwards.
// Saving, turning and the phase list depend on isReady(), while the notes just need the page to be
// idle, so they can be typed even when no picture could be loaded.
void EvidenceEditorPage::refresh()
{
    const bool idle = !m_busy && !m_rendering;
    const bool ready = isReady();
    m_saveIcon->setEnabled(ready);
    m_saveButton->setEnabled(ready);
    m_left->setEnabled(ready);
    m_right->setEnabled(ready);
    m_phaseList->setEnabled(ready);
    m_notes->setReadOnly(!idle);
    m_notes->setEnabled(idle);
    if (m_loadOriginal) {
        // Stays visible until a source is found, so a failed load can be tried again.
        m_loadOriginal->setVisible(m_originalPath.isEmpty());
        m_loadOriginal->setEnabled(idle);
    }
    m_progress->setVisible(!idle);
    m_statusLabel->setText(m_status);
    m_statusLabel->setVisible(!idle);
    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_error.isEmpty());
    if (m_rendered.isEmpty()) {
        m_previewStack->setCurrentIndex(0);
    } else {
        // Decodes the same PNG bytes that save() archives, so the preview is what will be stored.
        m_image->setImage(QImage::fromData(m_rendered, "PNG"));
        m_previewStack->setCurrentIndex(1);
    }
}

// Finds a usable source file and then draws the label. A file already in the archive is taken at
// once; otherwise one sync is awaited and the row is read again.
QCoro::Task<> EvidenceEditorPage::loadOriginal()
{
    if (!m_photo || m_busy || m_rendering)
        co_return;
    QPointer<EvidenceEditorPage> self(this);
    // Set before the first await: the event loop runs meanwhile, and a second click must end at
    // the guard above.
    m_busy = true;
    m_error.clear();
    m_status = QStringLiteral("Cargando foto original…");
    refresh();
    try {
        QString source = usable(sourceOf(*m_photo));
        if (source.isEmpty()) {
            // A linked client downloads pending files during the attempt.
            co_await syncEntry::instance().attemptAndWait();
            // The page may have been closed during the sync. The QPointer is then null, and no
            // member may be touched.
            if (!self || !isMounted(self))
                co_return;
            // The sync may have written a new path to the row, which the copy in m_photo does not
            // show. Just the path is taken from it; m_photo keeps the updatedAt of the opening for
            // the check in save().
            if (const std::optional<WorkOrderEvidence> fresh = freshRow(m_order.id, m_photo->id))
                source = usable(sourceOf(*fresh));
        }
        if (source.isEmpty())
            m_error = kNoOriginal;
        else
            m_originalPath = source;
    } catch (const std::exception &failure) {
        m_error = fullErrorText(failure);
    }
    // Reached after success and failure alike, so the controls are not left locked. render() then
    // sets its own flag.
    m_busy = false;
    refresh();
    if (!m_originalPath.isEmpty())
        co_await render();
}

// Draws the label on a worker thread, from the original file and the total number of turns. It
// does not test m_rendering itself, so its callers make sure that no other drawing is under way.
QCoro::Task<> EvidenceEditorPage::render()
{
    if (m_originalPath.isEmpty() || !m_stamp || !isMounted(this))
        co_return;
    QPointer<EvidenceEditorPage> self(this);
    m_rendering = true;
    m_status = QStringLiteral("Preparando etiqueta permanente…");
    m_error.clear();
    refresh();
    // The worker gets copies and does not touch the page, which may change or be destroyed while
    // it runs.
    const QString path = m_originalPath;
    const EvidenceStamp stamp = *m_stamp;
    const int turns = m_turns;
    auto work = [path, stamp, turns] {
        BackgroundOutcome<QByteArray> outcome;
        try {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw FormatError(QStringLiteral("No se pudo abrir la foto %1.").arg(QFileInfo(path).fileName()));
            outcome.value = std::make_shared<QByteArray>(EvidenceStampService::renderNow(file.readAll(), stamp, turns));
        } catch (...) {
            // Keeps the failure in the outcome, so that it is handled on the page's own thread,
            // where take() is called within a try.
            outcome.failure = std::current_exception();
        }
        return outcome;
    };
    QFuture<BackgroundOutcome<QByteArray>> pending = QtConcurrent::run(std::move(work));
    BackgroundOutcome<QByteArray> outcome = co_await pending;
    // Work that ends after the page closed changes nothing.
    if (!self)
        co_return;
    try {
        m_rendered = outcome.take();
    } catch (const std::exception &failure) {
        // Drops the earlier picture, which no longer matches the chosen turns or phase. The
        // placeholder returns, and save() refuses to run without a rendered image.
        m_rendered.clear();
        m_error = QStringLiteral("No se pudo preparar la imagen: ") + QString::fromUtf8(failure.what());
    }
    m_rendering = false;
    refresh();
}

QCoro::Task<> EvidenceEditorPage::turn(int delta)
{
    if (m_busy || m_rendering || m_originalPath.isEmpty())
        co_return;
    // Keeps the count in 0..3: left from 0 gives -1, then 3, and right from 3 gives 4, then 0. It
    // is the total against the original, not a turn of the last picture.
    m_turns = (((m_turns + delta) % 4) + 4) % 4;
    co_await render();
}

// Puts another phase into the stamp and draws again. Choosing the phase already set ends here,
// without a new drawing.
QCoro::Task<> EvidenceEditorPage::setPhase(const QString &phase)
{
    if (!isReady() || !m_stamp || phase == m_stamp->phase)
        co_return;
    m_stamp = m_stamp->withPhase(phase);
    // Keeps the list in step when the phase is set from code and not by the user's choice.
    m_phaseList->setCurrentIndex(std::max(0, m_phaseList->findData(phase)));
    co_await render();
}

// Archives the rendered PNG and then updates the row of the opened photo. A failure leaves the
// page open with its picture and notes, so saving can be tried again.
QCoro::Task<> EvidenceEditorPage::save()
{
    if (m_busy || m_rendering || m_rendered.isEmpty() || !m_stamp || m_originalPath.isEmpty() || !m_photo)
        co_return;
    QPointer<EvidenceEditorPage> self(this);
    m_busy = true;
    m_error.clear();
    m_status = QStringLiteral("Guardando evidencia…");
    refresh();
    const QByteArray png = m_rendered;
    // Order id and phase in lower case: an order with id A1 in phase BEFORE gives "A1_before".
    const QString name = m_order.id + QLatin1Char('_') + m_stamp->phase.toLower();
    auto work = [png, name] {
        BackgroundOutcome<QString> outcome;
        try {
            outcome.value = std::make_shared<QString>(archiveEvidencePng(png, name));
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    };
    QFuture<BackgroundOutcome<QString>> pending = QtConcurrent::run(std::move(work));
    BackgroundOutcome<QString> archived = co_await pending;
    if (!self || !isMounted(self))
        co_return;
    try {
        // The file comes first: if archiving failed, control goes to the catch and the row is not
        // updated.
        const QString stamped = archived.take();
        // The time read with the photo: a version changed elsewhere is refused.
        LocalDatabase::instance().evidence().updateWorkOrderEvidence(
            m_photo->id, m_photo->updatedAt, stamped, m_originalPath, m_notes->toPlainText(), m_turns, *m_stamp);
    } catch (const std::exception &failure) {
        m_error = fullErrorText(failure);
        m_busy = false;
        refresh();
        co_return;
    }
    m_busy = false;
    m_saved = true;
    // The row is already stored locally, so the sync is started without waiting for it. Closing
    // comes last, as the page's members are not needed after it.
    syncEntry::instance().attempt();
    closePage(this);
}

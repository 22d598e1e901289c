/*
 * Shows the extracted text of a work order's PDF, one page at a time. The constructor builds three
 * stacked views (progress, error, reader) and starts load(), which decides which file may be
 * opened, reads it on a worker and stores either an error or the page texts. From then on render()
 * derives all that is visible from the loading flag, error, current page and zoom; the navigation
 * and zoom methods change one value and call it again. placeSheet() fits the sheet to the
 * viewport, after a render and on a resize.
 */
#include "screens/workorders/work_order_pdf_viewer_page.h"

#include "base/errors.h"
#include "screens/navigation_stack.h"
#include "screens/workorders/work_order_ui.h"
#include "services/work_order_pdf_import.h"
#include "sync/files/file_archive.h"
#include "widgets/icons.h"
#include "widgets/operation_notifications_button.h"
#include "widgets/theme.h"

#include <QFile>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace {

const QString kGone = QStringLiteral("EL PDF YA NO ESTÁ DISPONIBLE EN ESTE EQUIPO.");
const QString kNoOrder = QStringLiteral("NO SE PUDO IDENTIFICAR LA OT DEL PDF.");
const QString kNotSynced = QStringLiteral(
    "EL PDF TODAVÍA NO ESTÁ DISPONIBLE LOCALMENTE. SINCRONIZA EL EQUIPO E INTENTA DE NUEVO.");
const QString kNoPdf = QStringLiteral("ESTA OT NO TIENE PDF ADJUNTO.");
const QString kNotPdf = QStringLiteral("EL ARCHIVO ADJUNTO NO ES UN PDF VÁLIDO.");
const QString kNoPages = QStringLiteral("EL PDF NO CONTIENE PÁGINAS PARA MOSTRAR.");
const QString kEmptyPage = QStringLiteral("ESTA PÁGINA NO CONTIENE TEXTO SELECCIONABLE.");

// Reads the file and takes the text of its pages; runs on a worker.
QStringList readPages(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw RuleError(kGone);
    // The signature is checked before extraction, so a file of another kind gets its own message
    // and not the one for a PDF without pages.
    const QByteArray bytes = file.readAll();
    if (!hasPdfSignature(bytes))
        throw RuleError(kNotPdf);
    QStringList pages = extractPdfPageTexts(bytes);
    if (pages.isEmpty())
        throw RuleError(kNoPages);
    // A page without text keeps its place with a message, so the page numbers still match the
    // extracted pages. If page 2 of 3 is empty, the reader still counts three.
    for (QString &page : pages) {
        if (page.isEmpty())
            page = kEmptyPage;
    }
    return pages;
}

QToolButton *toolButton(const QString &icon, const QString &tip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    icons::setButtonIcon(button, icon, theme::primary, 22);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

WorkOrderPdfViewerPage::WorkOrderPdfViewerPage(const QString &title, const QString &pdfPath,
                                               const QString &workOrderId, bool pickedHere,
                                               QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_pdfPath(pdfPath)
    , m_workOrderId(workOrderId)
    , m_pickedHere(pickedHere)
{
    setObjectName(QStringLiteral("workOrderPdfViewerPage"));
    // A plain QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(workOrderUi::appBar(this, title));

    auto *body = new QWidget(this);
    // The order in which the views are added is fixed: render() selects them by index, 0 for
    // progress, 1 for the error and 2 for the reader.
    m_stack = new QStackedLayout(body);
    outer->addWidget(body, 1);

    auto *loading = new QWidget(body);
    auto *loadingLayout = new QVBoxLayout(loading);
    m_progress = new QProgressBar(loading);
    m_progress->setObjectName(QStringLiteral("loadingProgress"));
    // An equal minimum and maximum of 0 makes the bar a busy indicator, as no progress figure is
    // known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(120, 6);
    loadingLayout->addWidget(m_progress, 0, Qt::AlignCenter);
    m_stack->addWidget(loading);

    auto *failure = new QWidget(body);
    auto *failureLayout = new QVBoxLayout(failure);
    failureLayout->setContentsMargins(24, 24, 24, 24);
    m_errorLabel = new QLabel(failure);
    m_errorLabel->setObjectName(QStringLiteral("viewerError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    failureLayout->addWidget(m_errorLabel, 0, Qt::AlignCenter);
    m_stack->addWidget(failure);

    m_reader = new QWidget(body);
    auto *readerLayout = new QVBoxLayout(m_reader);
    readerLayout->setContentsMargins(0, 0, 0, 0);
    readerLayout->setSpacing(0);
    m_scroll = new QScrollArea(m_reader);
    m_scroll->setObjectName(QStringLiteral("sheetArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#sheetArea, QScrollArea#sheetArea > QWidget > "
                                           "QWidget { background: #ECEFF1; }"));
    auto *sheetHolder = new QWidget;
    auto *holderLayout = new QVBoxLayout(sheetHolder);
    holderLayout->setContentsMargins(12, 12, 12, 12);
    m_sheet = new QFrame(sheetHolder);
    m_sheet->setObjectName(QStringLiteral("pdfSheet"));
    m_sheet->setStyleSheet(QStringLiteral("QFrame#pdfSheet { background: white; border-radius: 4px; }"));
    auto *shadow = new QGraphicsDropShadowEffect(m_sheet);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 40));
    m_sheet->setGraphicsEffect(shadow);
    auto *sheetLayout = new QVBoxLayout(m_sheet);
    m_text = new QLabel(m_sheet);
    m_text->setObjectName(QStringLiteral("pageText"));
    // Plain text keeps angle brackets in the PDF's text from being read as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    sheetLayout->addWidget(m_text);
    sheetLayout->addStretch(1);
    holderLayout->addWidget(m_sheet, 0, Qt::AlignHCenter | Qt::AlignTop);
    holderLayout->addStretch(1);
    // The holder is created without a parent; the scroll area takes ownership of it here.
    m_scroll->setWidget(sheetHolder);
    m_scroll->setWidgetResizable(true);
    readerLayout->addWidget(m_scroll, 1);

    auto *tools = new QFrame(m_reader);
    tools->setObjectName(QStringLiteral("viewerTools"));
    tools->setStyleSheet(QStringLiteral("QFrame#viewerTools { background: #FFFEFA; border-top: 1px solid #D5E3EF; }"));
    auto *toolsRow = new QHBoxLayout(tools);
    toolsRow->addStretch(1);
    m_previous = toolButton(QStringLiteral("chevron_left"), QStringLiteral("Página anterior"),
                            QStringLiteral("previousPageButton"), tools);
    m_pageLabel = new QLabel(tools);
    m_pageLabel->setObjectName(QStringLiteral("pageLabel"));
    m_pageLabel->setStyleSheet(QStringLiteral("font-weight: 800;"));
    m_next = toolButton(QStringLiteral("chevron_right"), QStringLiteral("Página siguiente"),
                        QStringLiteral("nextPageButton"), tools);
    m_zoomOut = toolButton(QStringLiteral("zoom_out"), QStringLiteral("Alejar"), QStringLiteral("zoomOutButton"), tools);
    m_zoomLabel = new QLabel(tools);
    m_zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
    m_zoomIn = toolButton(QStringLiteral("zoom_in"), QStringLiteral("Acercar"), QStringLiteral("zoomInButton"), tools);
    toolsRow->addWidget(m_previous);
    toolsRow->addWidget(m_pageLabel);
    toolsRow->addWidget(m_next);
    toolsRow->addSpacing(24);
    toolsRow->addWidget(m_zoomOut);
    toolsRow->addWidget(m_zoomLabel);
    toolsRow->addWidget(m_zoomIn);
    toolsRow->addStretch(1);
    readerLayout->addWidget(tools);
    m_stack->addWidget(m_reader);

    connect(m_previous, &QToolButton::clicked, this, &WorkOrderPdfViewerPage::previousPage);
    connect(m_next, &QToolButton::clicked, this, &WorkOrderPdfViewerPage::nextPage);
    connect(m_zoomIn, &QToolButton::clicked, this, &WorkOrderPdfViewerPage::zoomIn);
    connect(m_zoomOut, &QToolButton::clicked, this, &WorkOrderPdfViewerPage::zoomOut);

    // Drawn first so that the progress view is up while the file is read. The task from load() is
    // not awaited: it reports its outcome through the members and a further render().
    render();
    load();
}

// Leaves pickedHere at false, so a local path stored in the order is looked up in the archive. The
// page has no parent yet; the caller has to give it one or delete it.
WorkOrderPdfViewerPage *WorkOrderPdfViewerPage::forOrder(const WorkOrder &order)
{
    return new WorkOrderPdfViewerPage(QStringLiteral("PDF · ") + order.displayNumber(), order.pdfPath,
                                      order.id);
}

QCoro::Task<> WorkOrderPdfViewerPage::load()
{
    // The page can be closed and deleted while the worker reads, so results stay in locals and
    // this guarded pointer is tested before any member is written.
    QPointer<WorkOrderPdfViewerPage> self(this);
    QString error;
    QStringList pages;
    try {
        QString file;
        // The order of the cases matters. An empty path ends at once, and a marker is resolved
        // through the order's id before the path is treated as a local file. Only then does
        // m_pickedHere decide between opening the path directly and asking the archive for it.
        if (m_pdfPath.trimmed().isEmpty()) {
            throw RuleError(kNoPdf);
        } else if (isSyncFileMarker(m_pdfPath)) {
            if (m_workOrderId.trimmed().isEmpty())
                throw RuleError(kNoOrder);
            const std::optional<QString> copy = findStoredSyncFile(
                m_workOrderId, QStringLiteral("work_order"), fileNameFromSyncMarker(m_pdfPath));
            if (!copy)
                throw RuleError(kNotSynced);
            file = *copy;
        } else if (m_pickedHere) {
            if (!QFileInfo(m_pdfPath).isFile())
                throw RuleError(kGone);
            file = m_pdfPath;
        } else {
            // A path read from a row is opened only inside the archive.
            file = workOrderUi::archivedCopy(m_pdfPath);
            if (file.isEmpty())
                throw RuleError(kGone);
        }
        // The lambda copies the path and does not capture this, since the worker may still be
        // running after the page is gone. Exceptions are caught there and carried back in the
        // outcome, to be dealt with on the page's side.
        auto work = [file] {
            BackgroundOutcome<QStringList> outcome;
            try {
                outcome.value = std::make_shared<QStringList>(readPages(file));
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            return outcome;
        };
        QFuture<BackgroundOutcome<QStringList>> pending = QtConcurrent::run(std::move(work));
        BackgroundOutcome<QStringList> outcome = co_await pending;
        // Kept inside the try block, so a failure raised while taking the result becomes error
        // text like the ones thrown above.
        pages = outcome.take();
    } catch (const std::exception &failure) {
        error = fullErrorText(failure);
        // The prefix is 11 characters long, counting its final space, so "Bad state: X" is shown
        // as "X".
        if (error.startsWith(QLatin1String("Bad state: ")))
            error = error.mid(11);
    }
    // Nothing of the page may be touched between the co_await and this test. The null check comes
    // first, so isMounted() is not asked about a deleted page.
    if (!self || !isMounted(self))
        co_return;
    // Error and pages are stored together, with page and zoom set back to their starting values,
    // before one render() shows the result. On failure pages is empty and render() picks the error
    // view.
    m_loading = false;
    m_error = error;
    m_pages = pages;
    m_current = 1;
    m_zoom = 1.0;
    render();
}

void WorkOrderPdfViewerPage::previousPage()
{
    if (m_current > 1) {
        --m_current;
        render();
    }
}

void WorkOrderPdfViewerPage::nextPage()
{
    // Pages count from 1, so the last one equals the size of the list. With three pages, page 2
    // moves to 3 and page 3 stays.
    if (!m_pages.isEmpty() && m_current < m_pages.size()) {
        ++m_current;
        render();
    }
}

void WorkOrderPdfViewerPage::zoomIn()
{
    if (m_zoom < kMaxZoom) {
        // Steps of 0.25 are exact in binary, so the zoom lands exactly on its limits: six steps
        // lead from 1.0 to 2.5 and one step down leads to 0.75. The clamp would matter if the step
        // no longer divided the range evenly.
        m_zoom = std::clamp(m_zoom + 0.25, kMinZoom, kMaxZoom);
        render();
    }
}

void WorkOrderPdfViewerPage::zoomOut()
{
    if (m_zoom > kMinZoom) {
        m_zoom = std::clamp(m_zoom - 0.25, kMinZoom, kMaxZoom);
        render();
    }
}

// Can be called in any state and sets everything visible anew. Loading is tested before the error,
// and the reader's widgets are filled only when neither applies.
void WorkOrderPdfViewerPage::render()
{
    if (m_loading) {
        m_stack->setCurrentIndex(0);
        return;
    }
    if (!m_error.isEmpty()) {
        m_errorLabel->setText(m_error);
        m_stack->setCurrentIndex(1);
        return;
    }
    m_stack->setCurrentIndex(2);
    // The page number is turned into a list index. value() returns an empty string when the index
    // is out of range, where at() would not allow it.
    m_text->setText(m_pages.value(m_current - 1));
    QFont font = m_text->font();
    // Sizes are rounded to whole pixels: at zoom 1.25 the font is 18.75, hence 19, with side
    // margins of 35 and top and bottom margins of 40.
    font.setPixelSize(int(std::lround(15 * m_zoom)));
    m_text->setFont(font);
    m_text->setStyleSheet(QStringLiteral("color: #1B1B1F; line-height: 135%;"));
    const int side = int(std::lround(28 * m_zoom));
    const int topBottom = int(std::lround(32 * m_zoom));
    m_sheet->layout()->setContentsMargins(side, topBottom, side, topBottom);
    m_pageLabel->setText(QStringLiteral("PÁGINA %1 DE %2").arg(m_current).arg(m_pages.size()));
    m_zoomLabel->setText(QString::number(std::lround(m_zoom * 100)) + QStringLiteral("%"));
    // These four states mirror the guards in the navigation and zoom methods, so a button is
    // disabled just when its click would do nothing.
    m_previous->setEnabled(m_current >= 2);
    m_next->setEnabled(m_current < m_pages.size());
    m_zoomOut->setEnabled(m_zoom > kMinZoom);
    m_zoomIn->setEnabled(m_zoom < kMaxZoom);
    placeSheet();
}

// The 24 taken off is the holder's margin of 12 on both sides. A viewport 600 wide gives a sheet
// of 576, one 1000 wide gives 880, and a very narrow one stops at 100. The height is only a
// minimum: a short page still fills the view, and a long one grows and scrolls.
void WorkOrderPdfViewerPage::placeSheet()
{
    const QSize area = m_scroll->viewport()->size();
    const int width = area.width() > 920 ? 880 : std::max(area.width() - 24, 100);
    m_sheet->setFixedWidth(width);
    m_sheet->setMinimumHeight(std::max(area.height() - 24, 0));
}

void WorkOrderPdfViewerPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The sheet is on view only after a successful load. Resizes before that can be skipped,
    // because render() places the sheet from the viewport's size when the text arrives.
    if (!m_loading && m_error.isEmpty())
        placeSheet();
}

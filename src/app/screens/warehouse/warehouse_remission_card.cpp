/*
 * Shows one warehouse request as a folding card and carries out the actions on it: dispatch, total
 * return and assignment of equipment units. The constructor makes only the header and an empty
 * body; ensureBody() fills the body once, on first view or first use. Request, lines and rights
 * are held as members, from which each update function redraws its part. Typed quantities live in
 * the inputs alone and survive a refresh while they are being edited. A dispatch runs from the
 * checks through the signature dialog to saveDispatch(), which reloads the lines and checks again
 * before it writes.
 */
#include "screens/warehouse/warehouse_remission_card.h"

#include "data/local_database.h"
#include "data/warehouse/warehouse_equipment_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "data/warehouse/warehouse_support.h"
#include "platform/platform_services.h"
#include "screens/warehouse/catalog_texts.h"
#include "screens/warehouse/equipment_assignment_dialog.h"
#include "screens/warehouse/equipment_receipt_dialog.h"
#include "sync/files/file_archive.h"
#include "sync/sync_entry_points.h"
#include "widgets/digital_signature.h"
#include "widgets/error_text.h"
#include "widgets/form_dialog.h"
#include "widgets/icon_text_label.h"
#include "widgets/icons.h"
#include "widgets/list_table.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QImageWriter>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

// The room on either side of a line's cell, and the width of a line's input.
constexpr int kLineCellMargin = 4;
constexpr int kLineInputWidth = 96;

// Runs `react` whenever the watched widget is resized.
class ResizeFollower : public QObject
{
public:
    // The parent decides how long the follower lives, so it should be the watched widget or
    // something that goes with it. The callback may then hold a plain pointer to the owner of that
    // widget.
    ResizeFollower(QObject *parent, std::function<void()> react)
        : QObject(parent)
        , m_react(std::move(react))
    {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            m_react();
        // False lets the event travel on, so the watched widget still handles its own resize.
        return false;
    }

private:
    std::function<void()> m_react;
};

// Two quantities closer than this count as equal when the card looks for a typed change.
constexpr double kTolerance = 0.0000001;
const QColor kSuccess{0x25, 0x7A, 0x49};
const QStringList kReceiptStatuses{QStringLiteral("PENDING"), QStringLiteral("RECEIVED"),
                                   QStringLiteral("CHANGE_REQUESTED"), QStringLiteral("CANCELLED")};

// Photos larger than this are refused before they are decoded.
constexpr int kPhotoAllocationLimitMb = 256;
// Only the width is bounded: a 3600 px wide photo is halved, while one of 1200 × 4000 keeps its
// size.
constexpr int kPhotoMaxWidth = 1800;
constexpr int kPhotoQuality = 88;

QString errorText(const std::exception &error)
{
    return ui::cleanError(error);
}

// Text made only of spaces counts as not set, so callers show their placeholder instead of a
// blank.
bool isSet(const QString &text)
{
    return !text.trimmed().isEmpty();
}

// A JPEG of at most 1800 px wide of the chosen picture, written beside the
// other prepared photos; its path, or the reason it could not be made.
struct PreparedPhoto
{
    // Exactly one of the two is filled: the path on success, the message on failure.
    QString path;
    QString error;
};

// Runs on a worker thread, so it touches no widget and hands its failures back as text instead of
// showing them.
PreparedPhoto preparePhoto(const QString &chosen)
{
    QImageReader reader(chosen);
    reader.setAllocationLimit(kPhotoAllocationLimitMb);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The reader scales while decoding, which spares the memory of the full picture. The height
    // follows the width: 3600 × 2400 becomes 1800 × (2400 × 1800 / 3600) = 1800 × 1200. The
    // product is taken in 64 bits because a very tall picture would overflow an int, and the
    // height is kept at 1 or more for a very flat one.
    if (size.isValid() && size.width() > kPhotoMaxWidth)
        reader.setScaledSize(
            QSize(kPhotoMaxWidth, std::max(1, int(qint64(size.height()) * kPhotoMaxWidth / size.width()))));
    const QImage image = reader.read();
    if (image.isNull())
        return {QString(), QStringLiteral("NO SE PUDO LEER LA FOTO SELECCIONADA.")};
    // A folder of its own for each photo, so two pictures with the same base name do not overwrite
    // each other.
    const QString folder = QDir(QDir::tempPath())
                               .filePath(QStringLiteral("vekaro-fotos/")
                                         + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!QDir().mkpath(folder))
        return {QString(), QStringLiteral("NO SE PUDO PREPARAR LA FOTO.")};
    const QString target =
        QDir(folder).filePath(QFileInfo(chosen).completeBaseName() + QStringLiteral(".jpg"));
    // The data goes to a temporary file that commit() moves into place, so a failed write leaves
    // no half photo at the target path.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return {QString(), QStringLiteral("NO SE PUDO PREPARAR LA FOTO.")};
    QImageWriter writer(&file, "jpg");
    writer.setQuality(kPhotoQuality);
    // JPEG has no transparency, hence the conversion to plain RGB. The commit is reached only if
    // the writer succeeded.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888)) || !file.commit())
        return {QString(), QStringLiteral("NO SE PUDO PREPARAR LA FOTO.")};
    return {target, QString()};
}

// Reads at about twice the final size, scales down smoothly to cover 86 × 66 and crops the middle.
// For 4000 × 3000 the reader gives 176 × 132, the scaling 88 × 66, and the crop starts at x = (88
// - 86) / 2 = 1. An unreadable file gives a null pixmap.
QPixmap thumbnail(const QString &path)
{
    QImageReader reader(path);
    reader.setAllocationLimit(kPhotoAllocationLimitMb);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0 && size.height() > 0)
        reader.setScaledSize(size.scaled(QSize(172, 132), Qt::KeepAspectRatioByExpanding));
    const QImage image = reader.read();
    if (image.isNull())
        return QPixmap();
    const QImage filled = image.scaled(QSize(86, 66), Qt::KeepAspectRatioByExpanding,
                                       Qt::SmoothTransformation);
    return QPixmap::fromImage(filled.copy((filled.width() - 86) / 2, (filled.height() - 66) / 2, 86, 66));
}

// The horizontal policy keeps the chip from growing beyond its text when the layout has room to
// spare.
QLabel *chipLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

void paintChip(QLabel *chip, const QString &text, const QColor &background, const QColor &foreground)
{
    chip->setText(text);
    ui::paintChip(chip, background, foreground);
}

// Lists the line fields that count as a change for refresh(). A field newly drawn by the card has
// to be added here, or a refresh that alters nothing else leaves the old value on screen.
// Quantities are compared exactly, without kTolerance, so the smallest stored change gets through.
bool sameLine(const WarehouseRequestItem &a, const WarehouseRequestItem &b)
{
    return a.id == b.id && a.itemType == b.itemType && a.itemName == b.itemName
           && a.quantity == b.quantity && a.dispatchedQuantity == b.dispatchedQuantity
           && a.returnedQuantity == b.returnedQuantity && a.unit == b.unit
           && a.catalogCode == b.catalogCode && a.catalogItemId == b.catalogItemId;
}

// Compares position by position, so the same lines in another order count as changed and the grid
// is laid out again.
bool sameLines(const QList<WarehouseRequestItem> &a, const QList<WarehouseRequestItem> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!sameLine(a.at(i), b.at(i)))
            return false;
    return true;
}

// When this is true and lines, rights and number are the same, refresh() returns without even
// storing the new request. What the card shows of a request must therefore be compared here.
bool sameShownRequest(const WarehouseRequest &a, const WarehouseRequest &b)
{
    return a.updatedAt == b.updatedAt && a.status == b.status && a.notes == b.notes
           && a.workOrderLabel == b.workOrderLabel && a.requestedByName == b.requestedByName
           && a.dispatchedByName == b.dispatchedByName
           && a.dispatcherSignatureJson == b.dispatcherSignatureJson
           && a.requesterSignatureJson == b.requesterSignatureJson
           && a.deliveryEvidencePath == b.deliveryEvidencePath && a.requestDate == b.requestDate
           && a.requestTime == b.requestTime && a.activityName == b.activityName
           && a.createdAt == b.createdAt;
}

} // namespace

// --- Texts ---

namespace remissionText {

QString editableQuantityText(double value)
{
    return quantity(value);
}

// A status without an entry, such as REQUESTED, takes the pale default at the end.
QColor statusColor(const QString &status)
{
    static const QHash<QString, QColor> colours{
        {QStringLiteral("DRAFT"), QColor(0xF0, 0xF0, 0xF0)},
        {QStringLiteral("IN_REVIEW"), QColor(0xEA, 0xF3, 0xFC)},
        {QStringLiteral("PARTIAL"), QColor(0xFF, 0xF2, 0xD7)},
        {QStringLiteral("COMPLETED"), QColor(0xE5, 0xF5, 0xEA)},
        {QStringLiteral("CLOSED"), QColor(0xDF, 0xF3, 0xE5)},
        {QStringLiteral("CANCELLED"), QColor(0xFC, 0xE8, 0xE8)},
        {QStringLiteral("RETURN_DELETE_PENDING"), QColor(0xFF, 0xE9, 0xBE)},
    };
    return colours.value(status, QColor(0xF0, 0xEE, 0xFC));
}

} // namespace remissionText

// --- The card ---

// The widgets of one line of the table; they live as long as the line.
struct WarehouseRemissionCard::LineRow
{
    // Filled from the request and not from the line, so the rows of one card show the same time.
    QLabel *time = nullptr;
    QLabel *code = nullptr;
    QWidget *nameCell = nullptr; // the description, the folded columns under it
    QLabel *name = nullptr;
    // Carries the texts of the columns that fitLines() has no room for, each with its heading.
    QLabel *folded = nullptr;
    QLabel *unit = nullptr;
    QLabel *requested = nullptr;
    // This cell and the two widgets in it stay null until addInput() runs. Once made they are
    // kept, and fitLines() hides them when the line is not being edited.
    QWidget *editCell = nullptr;
    QLineEdit *input = nullptr;
    QLabel *maximum = nullptr;
    QLabel *dispatched = nullptr;

    // Each widget with its column; the edit cell, made only once the line can
    // be edited, shares the last column with the plain value.
    QList<std::pair<QWidget *, int>> placed() const
    {
        // Names only the widgets that sit in the grid themselves. The labels inside the name cell
        // and the input inside the edit cell are children of those cells, so moving or deleting
        // the cell takes them along.
        QList<std::pair<QWidget *, int>> cells{{time, 0},      {code, 1},     {nameCell, 2},
                                               {unit, 3},      {requested, 4}, {dispatched, 5}};
        if (editCell)
            cells.append({editCell, 5});
        return cells;
    }
};

WarehouseRemissionCard::WarehouseRemissionCard(const WarehouseRequest &request,
                                               const QList<WarehouseRequestItem> &lines,
                                               int number, RemissionCardRights rights,
                                               QWidget *parent)
    : QFrame(parent)
    , m_request(request)
    , m_number(number)
    , m_rights(rights)
{
    const QString status = request.status;
    // Finished or cancelled requests, and those waiting for their total return, start folded.
    m_expanded = status != QLatin1String("CLOSED") && status != QLatin1String("CANCELLED")
                 && status != QLatin1String("RETURN_DELETE_PENDING");
    // The lines must be in place before setExpanded(), which reserves height according to their
    // number.
    m_lines = lines;
    buildFrame();
    // The body is drawn when the card first comes into view (or is opened):
    // a long list builds only what the person sees.
    m_deferred = true;
    setExpanded(m_expanded);
    m_deferred = false;
}

// The first paint of an open card is the sign that it has come into view. Building is put off to
// the event loop, since adding widgets in the middle of a paint would change the layout being
// painted. m_buildQueued keeps further paints from queueing a second build.
void WarehouseRemissionCard::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (m_expanded && !m_built && !m_buildQueued) {
        m_buildQueued = true;
        QTimer::singleShot(0, this, [this] {
            // The card may have been folded between the paint and this call. Nothing is built
            // then, and a later paint of the open card asks again.
            if (m_expanded)
                ensureBody();
            m_buildQueued = false;
        });
    }
}

// Builds at most once, so the actions can call it freely before they touch the body's widgets.
// Here the members are drawn for the first time, in the same order as in refresh().
void WarehouseRemissionCard::ensureBody()
{
    if (m_built)
        return;
    buildBody();
    // Has to be set before the calls below, which return early while the body is not built. It
    // also stops the recursion by way of updateTexts() and setExpanded(), which calls back here.
    m_built = true;
    m_body->setMinimumHeight(0);
    // The rows must exist before updateTexts(), which writes the request time into each of them.
    applyLines(m_lines);
    updateTexts();
    updateEquipmentBlock();
    updateEvidence();
    updateActions();
    // A message set while there was no body was only remembered; it is shown now.
    setMessage(m_message);
}

WarehouseRemissionCard::~WarehouseRemissionCard()
{
    // The row structs are plain memory and are freed here. Their widgets are children of the table
    // and go with it.
    qDeleteAll(m_rows);
    m_rows.clear();
}

// Makes what a folded card needs: the header button and an empty body with its layout. buildBody()
// later adds to that same layout.
void WarehouseRemissionCard::buildFrame()
{
    setObjectName(QStringLiteral("remissionCard"));
    setProperty("card", true);
    setAttribute(Qt::WA_StyledBackground);
    // The selector names this frame, so the border and background do not spread to the frames
    // inside it.
    setStyleSheet(QStringLiteral("QFrame#remissionCard { background: %1; border: 1px solid %2; "
                                 "border-radius: 18px; }")
                      .arg(theme::surface.name(), theme::outlineLight.name()));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 12);
    outer->setSpacing(8);

    m_header = new QToolButton(this);
    m_header->setObjectName(QStringLiteral("remissionHeader"));
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setAutoRaise(true);
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setStyleSheet(QStringLiteral("QToolButton { font-weight: 800; font-size: 15px; "
                                           "text-align: left; border: none; padding: 4px 0; }"));
    connect(m_header, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    outer->addWidget(m_header);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("remissionBody"));
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    outer->addWidget(m_body);
    m_body->hide();
}

// Creates the widgets with their fixed wording only; what depends on the request is written by the
// update functions that ensureBody() calls next. Running it twice would add a second set, which is
// why m_built guards it.
void WarehouseRemissionCard::buildBody()
{
    auto *body = qobject_cast<QVBoxLayout *>(m_body->layout());

    m_statusChip = chipLabel(QStringLiteral("remissionStatus"), m_body);
    body->addWidget(m_statusChip, 0, Qt::AlignLeft);

    // The order, date and time on one line, the activity taking the rest of
    // the row (under them where the card is narrow).
    m_workOrderInfo = new RemissionInfo(QStringLiteral("OT"), QString(), m_body);
    m_workOrderInfo->setObjectName(QStringLiteral("infoWorkOrder"));
    m_dateInfo = new RemissionInfo(QStringLiteral("FECHA"), QString(), m_body);
    m_dateInfo->setObjectName(QStringLiteral("infoDate"));
    m_timeInfo = new RemissionInfo(QStringLiteral("HORA"), QString(), m_body);
    m_timeInfo->setObjectName(QStringLiteral("infoTime"));
    m_activityInfo = new RemissionInfo(QStringLiteral("ACTIVIDAD"), QString(), m_body);
    m_activityInfo->setObjectName(QStringLiteral("infoActivity"));
    body->addWidget(new RemissionInfoRow({m_workOrderInfo, m_dateInfo, m_timeInfo}, m_activityInfo, m_body));

    // The lines share the card's width as the kit's tables do (fitLines):
    // nothing scrolls sideways, nothing is cut.
    m_table = new QWidget(m_body);
    m_table->setObjectName(QStringLiteral("remissionLines"));
    // Its width is the card's: the columns fit it at every resize.
    m_table->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_tableGrid = new QGridLayout(m_table);
    m_tableGrid->setSizeConstraint(QLayout::SetNoConstraint);
    m_tableGrid->setContentsMargins(0, 0, 0, 0);
    // The gap between columns comes from the cells' own margins, which fitLines() counts in its
    // padding. Spacing in the grid would be width that the calculation does not know of.
    m_tableGrid->setHorizontalSpacing(0);
    m_tableGrid->setVerticalSpacing(6);
    const QStringList headings{QStringLiteral("HORA PEDIDO"), QStringLiteral("CÓDIGO"),
                               QStringLiteral("DESCRIPCIÓN"), QStringLiteral("UNIDAD"),
                               QStringLiteral("CANT. SOLICITADA"), QStringLiteral("CANT. ENTREGADA")};
    for (int column = 0; column < headings.size(); ++column) {
        auto *heading = new QLabel(headings.at(column), m_table);
        heading->setObjectName(QStringLiteral("lineHeading"));
        heading->setStyleSheet(QStringLiteral("font-weight: 800;"));
        heading->setContentsMargins(kLineCellMargin, 0, kLineCellMargin, 0);
        // With its width ignored, a long heading cannot widen its column; fitLines() alone sets
        // the column widths.
        heading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        heading->setAlignment(listTable::alignment(column >= 4 ? listTable::Role::Number : listTable::Role::Text));
        m_tableGrid->addWidget(heading, 0, column);
        m_headings.append(heading);
    }
    // The follower is a child of the table, so it goes with the table and its callback cannot
    // outlive the card. Resizes that come before the build is finished are ignored by fitLines().
    m_table->installEventFilter(new ResizeFollower(m_table, [this] { fitLines(); }));
    body->addWidget(m_table);

    m_equipmentBlock = new QWidget(m_body);
    m_equipmentBlock->setObjectName(QStringLiteral("equipmentAssignments"));
    m_equipmentLayout = new QVBoxLayout(m_equipmentBlock);
    m_equipmentLayout->setContentsMargins(0, 4, 0, 4);
    m_equipmentLayout->setSpacing(6);
    body->addWidget(m_equipmentBlock);

    m_requesterLabel = ui::text(QString(), QString(), QStringLiteral("requesterLine"), m_body);
    m_requesterLabel->setStyleSheet(QStringLiteral("font-weight: 700;"));
    m_dispatcherLabel = ui::text(QString(), QString(), QStringLiteral("dispatcherLine"), m_body);
    // The wording of both signature lines is fixed; updateTexts() only shows or hides them.
    m_dispatchSignatureLabel = ui::text(QStringLiteral("FIRMA DE DESPACHO: REGISTRADA"), QString(),
                                           QStringLiteral("dispatchSignatureLine"), m_body);
    m_requesterSignatureLabel =
        ui::text(QStringLiteral("FIRMA DEL SOLICITANTE: REGISTRADA"), QString(),
                    QStringLiteral("requesterSignatureLine"), m_body);
    for (QLabel *line : {m_requesterLabel, m_dispatcherLabel, m_dispatchSignatureLabel,
                         m_requesterSignatureLabel})
        body->addWidget(line);

    auto *evidence = new QHBoxLayout;
    evidence->setSpacing(10);
    m_evidenceThumb = new QLabel(m_body);
    m_evidenceThumb->setObjectName(QStringLiteral("evidenceThumbnail"));
    m_evidenceThumb->setFixedSize(86, 66);
    m_evidenceThumb->hide();
    m_evidenceText = ui::text(QString(), QString(), QStringLiteral("evidenceLine"), m_body);
    m_evidenceText->setStyleSheet(QStringLiteral("font-weight: 700;"));
    evidence->addWidget(m_evidenceThumb);
    evidence->addWidget(m_evidenceText, 1);
    body->addLayout(evidence);

    m_photoButton = ui::button(QString(), QStringLiteral("outlined"),
                                  QStringLiteral("deliveryPhotoButton"), QString(), m_body);
    connect(m_photoButton, &QPushButton::clicked, this, [this] { pickEvidence(); });
    body->addWidget(m_photoButton, 0, Qt::AlignLeft);

    auto *observationBox = new QFrame(m_body);
    observationBox->setObjectName(QStringLiteral("observationBox"));
    observationBox->setStyleSheet(QStringLiteral("QFrame#observationBox { background: %1; "
                                                 "border-radius: 10px; }")
                                      .arg(theme::pageBackground.name()));
    auto *observationLayout = new QVBoxLayout(observationBox);
    observationLayout->setContentsMargins(12, 8, 12, 8);
    auto *observationTitle = new QLabel(QStringLiteral("OBSERVACIÓN"), observationBox);
    observationTitle->setStyleSheet(QStringLiteral("font-weight: 800;"));
    m_observation = ui::text(QString(), QString(), QStringLiteral("observationText"), observationBox);
    observationLayout->addWidget(observationTitle);
    observationLayout->addWidget(m_observation);
    body->addWidget(observationBox);

    m_messageLabel = ui::text(QString(), QString(), QStringLiteral("remissionMessage"), m_body);
    m_messageLabel->hide();
    body->addWidget(m_messageLabel);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    m_stateChip = chipLabel(QStringLiteral("remissionStateChip"), m_body);
    m_returnButton = ui::button(QStringLiteral("RECIBIR DEVOLUCIÓN"), QStringLiteral("outlined"),
                                   QStringLiteral("receiveReturnButton"), QString(), m_body);
    m_totalReturnButton =
        ui::button(QStringLiteral("CONFIRMAR DEVOLUCIÓN TOTAL Y ELIMINAR"),
                      QStringLiteral("danger"), QStringLiteral("confirmTotalReturnButton"), QString(), m_body);
    m_dispatchButton = ui::button(QStringLiteral("REGISTRAR DESPACHO"), QStringLiteral("filled"),
                                     QStringLiteral("dispatchButton"), QString(), m_body);
    actions->addWidget(m_stateChip);
    actions->addWidget(m_returnButton);
    actions->addWidget(m_totalReturnButton);
    actions->addWidget(m_dispatchButton);
    body->addLayout(actions);
    // Partial returns are left to the host through this signal. The total return and the dispatch
    // are handled by the card itself.
    connect(m_returnButton, &QPushButton::clicked, this,
            [this] { emit returnsRequested(m_request.id); });
    connect(m_totalReturnButton, &QPushButton::clicked, this, [this] { confirmDeleteReturn(); });
    connect(m_dispatchButton, &QPushButton::clicked, this, [this] { dispatch(); });

    m_hint = ui::text(kDispatchHint, QStringLiteral("muted"), QStringLiteral("dispatchHint"), m_body);
    body->addWidget(m_hint);
}

// Takes newer data and redraws only the parts it can affect. The lines are redone when they, the
// rights, the status or the update time changed, and an input with an unsaved edit keeps its text.
// The message is left as it is, so the outcome of the last action stays readable.
void WarehouseRemissionCard::refresh(const WarehouseRequest &request,
                                     const QList<WarehouseRequestItem> &lines, int number,
                                     RemissionCardRights rights)
{
    const bool requestChanged = !sameShownRequest(request, m_request);
    // The host hands back the card's own lines when it read none.
    const bool linesChanged = &lines != &m_lines && !sameLines(lines, m_lines);
    const bool rightsChanged = !(rights == m_rights);
    if (!requestChanged && !linesChanged && !rightsChanged && number == m_number)
        return;
    // Worked out before m_request is overwritten. A new status or update time redoes the lines
    // even when they compare equal, because the status decides whether they can be edited, and the
    // receipts may have changed too.
    const bool reread = request.updatedAt != m_request.updatedAt || request.status != m_request.status;
    // Stored before applyLines(), which asks canEditDispatch() and so reads the new status and
    // rights.
    m_request = request;
    m_number = number;
    m_rights = rights;
    // Without a body only the header needs redrawing. m_deferred stops setExpanded() from building
    // the body of a card that has not come into view yet.
    if (!m_built) {
        m_lines = lines;
        m_deferred = true;
        setExpanded(m_expanded);
        m_deferred = false;
        return;
    }
    if (linesChanged || rightsChanged || reread)
        applyLines(lines);
    updateTexts();
    // This block reads the receipts from the database, so a change of the card's number alone does
    // not trigger it.
    if (reread || linesChanged || rightsChanged)
        updateEquipmentBlock();
    updateEvidence();
    updateActions();
}

void WarehouseRemissionCard::setExpanded(bool expanded)
{
    m_expanded = expanded;
    if (expanded && !m_deferred)
        ensureBody();
    // Until it is drawn, an open body keeps about the room it will take.
    m_body->setMinimumHeight(m_built || !expanded ? 0 : 180 + 36 * int(m_lines.size()));
    m_body->setVisible(expanded);
    m_header->setText(QStringLiteral("REMISIÓN %1").arg(m_number));
    m_header->setProperty("expanded", expanded);
    icons::setButtonIcon(m_header, expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                         theme::primary);
}

// A single line of this type switches the whole card from typed quantities to the assignment of
// units, since canEditDispatch() is then false.
bool WarehouseRemissionCard::hasEquipmentTypeRequest() const
{
    for (const WarehouseRequestItem &line : m_lines)
        if (line.itemType == QLatin1String("EQUIPMENT_TYPE"))
            return true;
    return false;
}

// Needs the right, an open status and at least one line still short of its requested quantity. A
// request without lines is not editable.
bool WarehouseRemissionCard::canEditDispatch() const
{
    if (hasEquipmentTypeRequest() || !m_rights.mayDispatch)
        return false;
    const QString &status = m_request.status;
    if (status != QLatin1String("REQUESTED") && status != QLatin1String("IN_REVIEW")
        && status != QLatin1String("PARTIAL"))
        return false;
    for (const WarehouseRequestItem &line : m_lines)
        if (line.dispatchedQuantity < line.quantity)
            return true;
    return false;
}

// Offered while some delivered material is still out: a line with 5 dispatched and 3 returned
// qualifies, one with 5 and 5 does not. A pending total return rules it out, so the two return
// buttons never show together.
bool WarehouseRemissionCard::returnOffered() const
{
    if (!m_rights.mayReceiveReturns || m_request.status == QLatin1String("RETURN_DELETE_PENDING"))
        return false;
    for (const WarehouseRequestItem &line : m_lines)
        if (line.dispatchedQuantity > line.returnedQuantity)
            return true;
    return false;
}

bool WarehouseRemissionCard::totalReturnOffered() const
{
    return m_rights.mayReceiveReturns && m_request.status == QLatin1String("RETURN_DELETE_PENDING");
}

// Reads the text now in the input. A line without a row or without an input is parsed as an empty
// text, so the callers must handle a result with no value.
std::optional<double> WarehouseRemissionCard::parsedDelivered(const QString &lineId) const
{
    const LineRow *row = m_rows.value(lineId);
    return catalogText::typedNumber(row && row->input ? row->input->text() : QString());
}

// The input holds the cumulative total, not the amount added now. With 10 requested and 4 already
// dispatched, 4 to 10 pass while 3 and 11 are refused. A text that is not a number fails too.
bool WarehouseRemissionCard::quantitiesValid() const
{
    for (const WarehouseRequestItem &line : m_lines) {
        const auto value = parsedDelivered(line.id);
        if (!value || *value < line.dispatchedQuantity || *value > line.quantity)
            return false;
    }
    return true;
}

// One line that differs is enough. Unreadable inputs are skipped here, because quantitiesValid()
// already refuses them.
bool WarehouseRemissionCard::hasQuantityChange() const
{
    for (const WarehouseRequestItem &line : m_lines) {
        const auto value = parsedDelivered(line.id);
        if (value && std::abs(*value - line.dispatchedQuantity) > kTolerance)
            return true;
    }
    return false;
}

// An unreadable input counts with the quantity already dispatched, so earlier deliveries still
// count.
bool WarehouseRemissionCard::hasDelivered() const
{
    for (const WarehouseRequestItem &line : m_lines) {
        const auto value = parsedDelivered(line.id);
        if (value.value_or(line.dispatchedQuantity) > 0)
            return true;
    }
    return false;
}

// Either a photo stored with an earlier dispatch or one picked now will do, so a second partial
// dispatch does not need a new picture.
bool WarehouseRemissionCard::hasEvidence() const
{
    return isSet(m_request.deliveryEvidencePath) || !m_pickedPhoto.isEmpty();
}

bool WarehouseRemissionCard::dispatchReady() const
{
    return canEditDispatch() && quantitiesValid() && hasQuantityChange() && hasDelivered()
           && hasEvidence() && !m_saving;
}

// Null for an unknown line, for a line that never became editable, and for any line before the
// body is built.
QLineEdit *WarehouseRemissionCard::deliveredInput(const QString &lineId) const
{
    const LineRow *row = m_rows.value(lineId);
    return row ? row->input : nullptr;
}

// Gives the first reason that applies, or an empty text when the quantities can be saved. Validity
// comes first because the later checks pass over unreadable inputs and would blame the wrong
// thing.
QString WarehouseRemissionCard::quantityRefusal() const
{
    if (!quantitiesValid())
        return kInvalidQuantities;
    if (!hasQuantityChange())
        return kNoChange;
    if (!hasDelivered())
        return kNothingDelivered;
    return QString();
}

// Brings the rows into step with the given lines by id: rows of vanished lines are deleted, new
// lines get widgets, and the others are rewritten in place so that their inputs live on. Inputs
// may change here without a textEdited signal, so the callers run updateActions() afterwards.
void WarehouseRemissionCard::applyLines(const QList<WarehouseRequestItem> &lines)
{
    // Comes before the check for the body, so an unbuilt card still keeps the lines. It also has
    // to precede canEditDispatch(), which reads m_lines.
    m_lines = lines;
    if (!m_built)
        return;
    QSet<QString> present;
    for (const WarehouseRequestItem &line : lines)
        present.insert(line.id);
    // Lines that vanished take their inputs with them.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!present.contains(it.key())) {
            // The widgets are deleted one by one because the table, their parent, stays. The row
            // struct is freed last, since placed() reads the pointers from it.
            for (const auto &[widget, column] : it.value()->placed()) {
                m_tableGrid->removeWidget(widget);
                delete widget;
            }
            delete it.value();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    const bool editable = canEditDispatch();
    bool order = false;
    for (const WarehouseRequestItem &line : lines) {
        LineRow *row = m_rows.value(line.id);
        const QString dispatched = remissionText::editableQuantityText(line.dispatchedQuantity);
        if (!row) {
            order = true;
            row = new LineRow;
            // The width policy is ignored and the text wraps, so a long value makes the row taller
            // instead of pushing its column wider than fitLines() allows.
            auto cell = [this](const QString &name, listTable::Role role, QWidget *parent) {
                auto *label = new QLabel(parent);
                label->setObjectName(name);
                label->setWordWrap(true);
                label->setAlignment(listTable::alignment(role));
                label->setContentsMargins(kLineCellMargin, 0, kLineCellMargin, 0);
                label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                return label;
            };
            using listTable::Role;
            row->time = cell(QStringLiteral("lineTime"), Role::Text, m_table);
            row->code = cell(QStringLiteral("lineCode"), Role::Text, m_table);
            row->nameCell = new QWidget(m_table);
            row->nameCell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            auto *nameLines = new QVBoxLayout(row->nameCell);
            nameLines->setContentsMargins(0, 0, 0, 0);
            nameLines->setSpacing(2);
            row->name = cell(QStringLiteral("lineName"), Role::Name, row->nameCell);
            row->folded = cell(QStringLiteral("lineFolded"), Role::Name, row->nameCell);
            row->folded->setProperty("role", QStringLiteral("muted"));
            row->folded->hide();
            nameLines->addWidget(row->name);
            nameLines->addWidget(row->folded);
            row->unit = cell(QStringLiteral("lineUnit"), Role::Text, m_table);
            row->requested = cell(QStringLiteral("lineRequested"), Role::Number, m_table);
            row->dispatched = cell(QStringLiteral("lineDispatched"), Role::Number, m_table);
            m_rows.insert(line.id, row);
        }
        // An input is made once, when its line can first be edited. Later passes keep its text
        // only if the line is still editable and the person's text differs from the stored total:
        // with 6 typed over 4 and a refresh bringing 5, the 6 stays, while an untouched input goes
        // to 5.
        if (!row->input && editable) {
            order = true;
            addInput(row, line.id, dispatched);
        } else if (row->input
                   && !(row->input->isModified() && row->input->text() != dispatched && editable)) {
            // Only an input the person is editing keeps its text.
            if (row->input->text() != dispatched)
                row->input->setText(dispatched);
            // Needed when the typed text equals the stored total: it is no longer an edit, and the
            // next stored total may replace it.
            row->input->setModified(false);
        }
        row->code->setText(isSet(line.catalogCode) ? line.catalogCode : QStringLiteral("—"));
        row->name->setText(line.itemName);
        row->unit->setText(line.unit);
        row->requested->setText(remissionText::quantity(line.quantity));
        row->dispatched->setText(remissionText::quantity(line.dispatchedQuantity));
        if (row->maximum)
            row->maximum->setText(QStringLiteral("MÁX. ")
                                  + remissionText::editableQuantityText(line.quantity));
    }
    if (order || !present.isEmpty())
        layoutLines();
    fitLines();
}

// Adds the editable version of the delivered quantity to a row. The upper limit under the input is
// left blank, as applyLines() writes it in the same pass.
void WarehouseRemissionCard::addInput(LineRow *row, const QString &lineId, const QString &text)
{
    row->editCell = new QWidget(m_table);
    auto *editLayout = new QVBoxLayout(row->editCell);
    editLayout->setContentsMargins(0, 0, 0, 0);
    editLayout->setSpacing(2);
    row->input = new QLineEdit(row->editCell);
    row->input->setObjectName(QStringLiteral("deliveredInput"));
    row->input->setProperty("lineId", lineId);
    row->input->setAlignment(listTable::alignment(listTable::Role::Number));
    row->input->setFixedWidth(kLineInputWidth);
    row->input->setPlaceholderText(QStringLiteral("0"));
    row->input->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    applyUpperCase(row->input);
    row->input->setText(text);
    row->maximum = new QLabel(row->editCell);
    row->maximum->setObjectName(QStringLiteral("lineMaximum"));
    row->maximum->setAlignment(listTable::alignment(listTable::Role::Number));
    row->maximum->setProperty("role", QStringLiteral("muted"));
    editLayout->addWidget(row->input, 0, Qt::AlignRight);
    editLayout->addWidget(row->maximum);
    // textEdited fires for the person's typing only. The setText() calls in applyLines() therefore
    // do not run the checks while the rows are half updated.
    connect(row->input, &QLineEdit::textEdited, this, [this] { updateActions(); });
}

// Puts line n of m_lines into grid row n, below the headings in row 0. Only widgets in the wrong
// place are moved: when the first of three lines goes, the other two move from rows 2 and 3 to 1
// and 2.
void WarehouseRemissionCard::layoutLines()
{
    int position = 1;
    for (const WarehouseRequestItem &line : m_lines) {
        LineRow *row = m_rows.value(line.id);
        for (const auto &[widget, column] : row->placed()) {
            // A widget new to the grid gives -1 and leaves the position at -1, which never
            // matches, so it is added below.
            const int index = m_tableGrid->indexOf(widget);
            int r = -1, c = -1, rs = 0, cs = 0;
            if (index >= 0)
                m_tableGrid->getItemPosition(index, &r, &c, &rs, &cs);
            if (r != position || c != column) {
                if (index >= 0)
                    m_tableGrid->removeWidget(widget);
                m_tableGrid->addWidget(widget, position, column);
            }
        }
        ++position;
    }
}

// Measures the width each column wants, lets the list table's rules decide which columns fit, then
// applies the result to headings, grid and rows. It runs on each resize of the table, after the
// lines change and when editing starts or ends.
void WarehouseRemissionCard::fitLines()
{
    if (!m_built || !m_table)
        return;
    using listTable::Role;
    const bool editing = m_editingLines;
    // The columns as the kit's table knows them: the code tells lines apart,
    // the input of a line being dispatched is never folded away.
    QList<listTable::Column> columns{
        {.role = Role::Text, .keep = 0},
        {.role = Role::Text, .essential = true, .card = true},
        {.role = Role::Name},
        {.role = Role::Text, .keep = 2},
        {.role = Role::Number, .keep = 1},
        editing ? listTable::Column{.role = Role::Actions, .essential = true, .card = true}
                : listTable::Column{.role = Role::Number, .keep = 3}};
    // The headings are drawn at weight 800 through their style sheet, so they are measured with a
    // copy of the font at that weight.
    QFont bold = m_headings.first()->font();
    bold.setWeight(QFont::ExtraBold);
    const QFontMetrics headingMetrics(bold);
    // Both cell margins and 2 px more: 2 × 4 + 2 = 10 on top of the text. It has to follow the
    // margins set on the labels.
    const int padding = 2 * kLineCellMargin + 2;
    for (int c = 0; c < columns.size(); ++c)
        columns[c].header = headingMetrics.horizontalAdvance(m_headings.at(c)->text()) + padding;
    // Empty labels are skipped, so an empty cell asks for no room, not even the padding.
    const auto widest = [padding](int &content, const QLabel *label) {
        if (!label->text().isEmpty())
            content = std::max(content, label->fontMetrics().horizontalAdvance(label->text()) + padding);
    };
    for (const LineRow *row : std::as_const(m_rows)) {
        widest(columns[0].content, row->time);
        widest(columns[1].content, row->code);
        widest(columns[2].content, row->name);
        widest(columns[3].content, row->unit);
        widest(columns[4].content, row->requested);
        if (editing && row->editCell) {
            // While editing, the column must hold the fixed input, 96 + 10 = 106 px, or more where
            // the text of the maximum is wider.
            columns[5].content = std::max(columns[5].content, kLineInputWidth + padding);
            widest(columns[5].content, row->maximum);
        } else {
            widest(columns[5].content, row->dispatched);
        }
    }
    const listTable::Fit fit = listTable::fitColumns(columns, m_table->width());
    // In the compact form with folded columns the headings are hidden, because the folded line
    // names its own columns.
    const bool cards = fit.compact && !fit.folded.isEmpty();
    for (int c = 0; c < columns.size(); ++c) {
        // A width of 0 means that the column is not shown; its minimum width is cleared as well,
        // so it leaves no gap.
        const bool shown = fit.widths.at(c) > 0;
        m_headings.at(c)->setVisible(shown && !cards);
        // The description takes what the others leave.
        m_tableGrid->setColumnMinimumWidth(c, c == 2 || !shown ? 0 : fit.widths.at(c));
        m_tableGrid->setColumnStretch(c, c == 2 ? 1 : 0);
    }
    for (LineRow *row : std::as_const(m_rows)) {
        row->time->setVisible(fit.widths.at(0) > 0);
        row->code->setVisible(fit.widths.at(1) > 0);
        row->unit->setVisible(fit.widths.at(3) > 0);
        row->requested->setVisible(fit.widths.at(4) > 0);
        // The plain value and the edit cell share the last column, so one of them has to be
        // hidden.
        row->dispatched->setVisible(!editing && fit.widths.at(5) > 0);
        if (row->editCell)
            row->editCell->setVisible(editing);
        // In column order, since the fit names the folded columns by index.
        const QList<const QLabel *> cells{row->time, row->code, row->name, row->unit, row->requested,
                                          row->dispatched};
        QStringList parts;
        // Joins what was folded into one line, for example "UNIDAD: KG · CANT. SOLICITADA: 5".
        // Blank texts and the dash that stands for a lacking code are left out.
        for (int c : fit.folded) {
            const QString text = cells.at(c)->text().simplified();
            if (!text.isEmpty() && text != QStringLiteral("—"))
                parts.append(m_headings.at(c)->text() + QStringLiteral(": ") + text);
        }
        const QString line = parts.join(QStringLiteral(" · "));
        // This runs on each resize, so an unchanged text is not set again.
        if (row->folded->text() != line)
            row->folded->setText(line);
        row->folded->setVisible(!line.isEmpty());
    }
}

void WarehouseRemissionCard::updateTexts()
{
    // Redraws the header with the current number, which a card without a body needs as well; hence
    // it comes before the check.
    setExpanded(m_expanded);
    if (!m_built)
        return;
    paintChip(m_statusChip, m_request.statusLabel().toUpper(),
              remissionText::statusColor(m_request.status), theme::onSurface);
    // The heading already says "OT", so the prefix is cut: "OT 1234" is shown as "OT: 1234". A
    // null label means there is no work order.
    QString label = m_request.workOrderLabel;
    if (label.isNull())
        label = QStringLiteral("SIN OT");
    else if (label.startsWith(QStringLiteral("OT ")))
        label = label.mid(3);
    m_workOrderInfo->setValue(label);
    m_dateInfo->setValue(remissionText::requestDate(m_request));
    m_timeInfo->setValue(remissionText::requestTime(m_request));
    m_activityInfo->setValue(isSet(m_request.activityName) ? m_request.activityName
                                                           : QStringLiteral("SIN ACTIVIDAD"));
    const QString time = remissionText::requestTime(m_request);
    for (LineRow *row : std::as_const(m_rows))
        row->time->setText(time);

    m_requesterLabel->setText(QStringLiteral("SOLICITANTE: ") + m_request.requestedByName);
    m_dispatcherLabel->setText(QStringLiteral("DESPACHO: ") + m_request.dispatchedByName.trimmed());
    m_dispatcherLabel->setVisible(isSet(m_request.dispatchedByName));
    m_dispatchSignatureLabel->setVisible(isSet(m_request.dispatcherSignatureJson));
    m_requesterSignatureLabel->setVisible(isSet(m_request.requesterSignatureJson));
    m_observation->setText(isSet(m_request.notes) ? m_request.notes.trimmed()
                                                  : QStringLiteral("SIN OBSERVACIONES."));
}

// Lists each line that asks for a type of equipment, with the units assigned to it so far and a
// button to assign more. It reads the receipts from the database each time, and the block
// disappears when no line is of that type.
void WarehouseRemissionCard::updateEquipmentBlock()
{
    if (!m_built)
        return;
    const bool shown = hasEquipmentTypeRequest();
    m_equipmentBlock->setVisible(shown);
    // The block is drawn again from scratch: it holds no input.
    while (QLayoutItem *item = m_equipmentLayout->takeAt(0)) {
        // takeAt() only detaches the item. The widget is still a child of the block and would stay
        // on screen if it were not deleted.
        if (QWidget *widget = item->widget())
            delete widget;
        else if (QLayout *layout = item->layout())
            delete layout;
        delete item;
    }
    m_receipts.clear();
    if (!shown)
        return;
    // A failed read is reported but does not stop the drawing: the lines then appear without
    // units.
    try {
        m_receipts =
            LocalDatabase::instance().warehouseEquipment().getEquipmentReceiptsForRequest(m_request.id);
    } catch (const std::exception &error) {
        setMessage(errorText(error));
    }
    auto *title = new QLabel(QStringLiteral("ASIGNACIÓN DE EQUIPOS"), m_equipmentBlock);
    title->setStyleSheet(QStringLiteral("font-weight: 800;"));
    m_equipmentLayout->addWidget(title);
    const QString &status = m_request.status;
    // Units can no longer be assigned once the request is completed, closed or cancelled.
    const bool mayAssign = m_rights.mayDispatch && status != QLatin1String("CLOSED")
                           && status != QLatin1String("CANCELLED")
                           && status != QLatin1String("COMPLETED");
    for (const WarehouseRequestItem &line : std::as_const(m_lines)) {
        if (line.itemType != QLatin1String("EQUIPMENT_TYPE"))
            continue;
        auto *head = new QWidget(m_equipmentBlock);
        auto *headRow = new QHBoxLayout(head);
        headRow->setContentsMargins(0, 0, 0, 0);
        auto *name = new QLabel(line.itemName + QStringLiteral(" · SOLICITADO ")
                                    + remissionText::quantity(line.quantity),
                                head);
        name->setObjectName(QStringLiteral("equipmentLineTitle"));
        name->setStyleSheet(QStringLiteral("font-weight: 700;"));
        headRow->addWidget(name, 1);
        if (mayAssign) {
            auto *assign = ui::button(QStringLiteral("ASIGNAR UNIDADES"), QStringLiteral("outlined"),
                                         QStringLiteral("assignUnitsButton"), QString(), head);
            assign->setProperty("lineId", line.id);
            // Copied, because the click comes later, when m_lines may have been replaced and the
            // reference would no longer hold.
            const QString lineId = line.id;
            connect(assign, &QPushButton::clicked, this, [this, lineId] { assignEquipment(lineId); });
            headRow->addWidget(assign);
        }
        m_equipmentLayout->addWidget(head);
        // The receipts cover the whole request, so each line picks out its own by the item id.
        for (const Row &receipt : std::as_const(m_receipts)) {
            if (receipt.text(QStringLiteral("request_item_id")) != line.id)
                continue;
            auto *entry = new QWidget(m_equipmentBlock);
            entry->setObjectName(QStringLiteral("equipmentReceipt"));
            auto *entryRow = new QHBoxLayout(entry);
            entryRow->setContentsMargins(8, 0, 0, 0);
            const QString code = receipt.text(QStringLiteral("equipment_code"));
            auto *unit = new IconTextLabel(QStringLiteral("settings"),
                                           (isSet(code) ? code : QStringLiteral("SIN CÓDIGO")) + QStringLiteral(" · ")
                                               + receipt.text(QStringLiteral("equipment_name")),
                                           theme::primary, entry);
            unit->setObjectName(QStringLiteral("equipmentUnit"));
            // A receipt without a known status reads as waiting for its receiver.
            QString status = receipt.text(QStringLiteral("status"));
            if (!kReceiptStatuses.contains(status))
                status = QStringLiteral("PENDING");
            const ReceiptStatusLook look = receiptStatusLook(status);
            auto *chip = chipLabel(QStringLiteral("receiptBadge"), entry);
            paintChip(chip, look.label, QColor(look.background), QColor(look.foreground));
            entryRow->addWidget(unit, 1);
            entryRow->addWidget(chip);
            m_equipmentLayout->addWidget(entry);
        }
        auto *divider = new QFrame(m_equipmentBlock);
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: %1;").arg(theme::outlineLight.name()));
        m_equipmentLayout->addWidget(divider);
    }
    auto *footnote = ui::text(
        QStringLiteral("CADA UNIDAD ASIGNADA GENERA SU PROPIO RECIBIDO A CONFORMIDAD. SI EL RECEPTOR "
                       "SOLICITA CAMBIO, ESTA UNIDAD SE LIBERA Y ALMACÉN PUEDE ASIGNAR OTRA."),
        QStringLiteral("muted"), QStringLiteral("equipmentFootnote"), m_equipmentBlock);
    m_equipmentLayout->addWidget(footnote);
}

// A photo picked now takes precedence over the stored one until the dispatch is saved.
// m_evidenceShownFor remembers which file the thumbnail came from, so repeated refreshes do not
// decode it again.
void WarehouseRemissionCard::updateEvidence()
{
    if (!m_built)
        return;
    // Hidden first, so that only the two branches with a picture have to show it.
    m_evidenceThumb->hide();
    if (!m_pickedPhoto.isEmpty()) {
        if (m_evidenceShownFor != m_pickedPhoto) {
            m_evidenceThumb->setPixmap(thumbnail(m_pickedPhoto));
            m_evidenceShownFor = m_pickedPhoto;
        }
        m_evidenceThumb->show();
        m_evidenceText->setText(QStringLiteral("EVIDENCIA LISTA PARA GUARDAR CON EL DESPACHO"));
        return;
    }
    // The stored path comes from rows peers write: only a file inside the
    // archive is ever opened; anything else counts as not on this device.
    switch (DeliveryEvidenceLine::stateOf(m_request.deliveryEvidencePath)) {
    case DeliveryEvidenceLine::State::Pending:
        m_evidenceText->setText(QStringLiteral("EVIDENCIA FOTOGRÁFICA: PENDIENTE"));
        break;
    case DeliveryEvidenceLine::State::Marker:
        m_evidenceText->setText(
            QStringLiteral("EVIDENCIA FOTOGRÁFICA: REGISTRADA · PENDIENTE DE DESCARGA LOCAL"));
        break;
    case DeliveryEvidenceLine::State::Missing:
        m_evidenceText->setText(QStringLiteral("EVIDENCIA FOTOGRÁFICA: REGISTRADA POR ALMACÉN"));
        break;
    case DeliveryEvidenceLine::State::Present: {
        const QString archived = archivedFilePath(m_request.deliveryEvidencePath);
        if (m_evidenceShownFor != archived) {
            m_evidenceThumb->setPixmap(thumbnail(archived));
            m_evidenceShownFor = archived;
        }
        m_evidenceThumb->show();
        m_evidenceText->setText(
            QStringLiteral("EVIDENCIA FOTOGRÁFICA DEL DESPACHO · REGISTRADA POR ALMACÉN"));
        break;
    }
    }
}

// Derives visibility, enabled state and wording of the controls from the request, the rights, the
// inputs and the saving flag. It holds no state except m_editingLines, so calling it after any
// change is enough.
void WarehouseRemissionCard::updateActions()
{
    if (!m_built)
        return;
    const bool editable = canEditDispatch();
    // During a save the line stays editable by right but shows its plain value. The dispatch
    // button stays visible, disabled and reading "GUARDANDO...".
    const bool editing = editable && !m_saving;
    // The last column needs another width for an input than for a plain value, so the grid is
    // fitted again, but only when the mode changes.
    if (m_editingLines != editing) {
        m_editingLines = editing;
        fitLines();
    }
    const bool ready = dispatchReady();
    m_dispatchButton->setVisible(editable);
    m_dispatchButton->setEnabled(ready);
    m_dispatchButton->setText(m_saving ? QStringLiteral("GUARDANDO...")
                                       : QStringLiteral("REGISTRAR DESPACHO"));
    m_photoButton->setVisible(editable);
    m_photoButton->setEnabled(!m_saving);
    m_photoButton->setText(hasEvidence() ? QStringLiteral("ACTUALIZAR FOTO DE ENTREGA")
                                         : QStringLiteral("CARGAR FOTO DE ENTREGA"));
    m_returnButton->setVisible(returnOffered());
    m_returnButton->setEnabled(!m_saving);
    m_totalReturnButton->setVisible(totalReturnOffered());
    m_totalReturnButton->setEnabled(!m_saving);
    const QString &status = m_request.status;
    // Stays empty for the other statuses, and the chip is then hidden.
    QString chip;
    if (status == QLatin1String("COMPLETED"))
        chip = QStringLiteral("ENTREGADO · ESPERANDO FIRMA DEL SOLICITANTE");
    else if (status == QLatin1String("CLOSED"))
        chip = QStringLiteral("PEDIDO CERRADO");
    else if (status == QLatin1String("RETURN_DELETE_PENDING"))
        chip = QStringLiteral("DEVOLUCIÓN TOTAL SOLICITADA");
    if (!chip.isEmpty())
        paintChip(m_stateChip, chip, remissionText::statusColor(status), theme::onSurface);
    m_stateChip->setVisible(!chip.isEmpty());
    m_hint->setVisible(editable && !ready);
}

// The text is remembered even without a body, and ensureBody() shows it later.
void WarehouseRemissionCard::setMessage(const QString &message)
{
    m_message = message;
    if (!m_built)
        return;
    m_messageLabel->setText(message);
    m_messageLabel->setVisible(!message.isEmpty());
    // The colour is chosen from the wording: a message that begins with these words is green, any
    // other takes the error colour. Rewording kDispatchDone means changing this test as well.
    const bool success = message.startsWith(QStringLiteral("DESPACHO REGISTRADO"));
    m_messageLabel->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;")
                                      .arg((success ? kSuccess : theme::error).name()));
}

// The flag also enters dispatchReady() and dispatch(), so a second dispatch cannot start while one
// is being saved.
void WarehouseRemissionCard::setSaving(bool saving)
{
    m_saving = saving;
    updateActions();
}

// --- Actions ---

void WarehouseRemissionCard::pickEvidence()
{
    // The outcome is shown in the body, so it has to exist even when this is called on a folded
    // card.
    ensureBody();
    QString chosen;
    try {
        chosen = platform::fileSelector().openFile(
            QStringLiteral("ELEGIR FOTO DE ENTREGA"),
            {QStringLiteral("Imágenes (*.jpg *.jpeg *.png *.bmp *.webp *.gif *.heic)")});
    } catch (const std::exception &error) {
        setMessage(kPhotoFailed + errorText(error));
        return;
    }
    // A blank choice ends here and leaves a photo picked earlier in place.
    if (chosen.trimmed().isEmpty())
        return;
    // Decoding and scaling a camera photo takes a moment: done off the UI
    // thread; the watcher goes with the card, so a late result is dropped.
    auto *watcher = new QFutureWatcher<PreparedPhoto>(this);
    connect(watcher, &QFutureWatcher<PreparedPhoto>::finished, this, [this, watcher] {
        const PreparedPhoto prepared = watcher->result();
        watcher->deleteLater();
        // On failure only the message changes; an earlier picked photo stays usable.
        if (!prepared.error.isEmpty()) {
            setMessage(kPhotoFailed + prepared.error);
            return;
        }
        // This is still the temporary copy. It enters the archive only when the dispatch is saved.
        m_pickedPhoto = prepared.path;
        updateEvidence();
        updateActions();
    });
    // Set after the connection, so the finished signal of a very quick job is not missed.
    watcher->setFuture(QtConcurrent::run(preparePhoto, chosen));
}

// Checks each condition again and names the first one that fails, quantities before the photo.
// Nothing is written here: the signature dialog comes next, and saving follows only if it is
// accepted.
void WarehouseRemissionCard::dispatch()
{
    ensureBody();
    if (!canEditDispatch() || m_saving)
        return;
    QString refusal = quantityRefusal();
    if (refusal.isEmpty() && !hasEvidence())
        refusal = kPhotoMissing;
    if (!refusal.isEmpty()) {
        setMessage(refusal);
        return;
    }
    signDispatch();
}

void WarehouseRemissionCard::signDispatch()
{
    const auto &user = LocalDatabase::instance().currentUser();
    // Without a signed-in user, or with a blank name, the signature is asked for under this fixed
    // title.
    const QString signer = user && isSet(user->fullName) ? user->fullName
                                                         : QStringLiteral("SUPER ADMINISTRADOR");
    const QString detail = QStringLiteral("DESPACHO DE ")
                           + (isSet(m_request.workOrderLabel) ? m_request.workOrderLabel
                                                              : QStringLiteral("PEDIDO DE ALMACÉN"));
    auto *dialog = new DigitalSignatureDialog(
        signer, detail, QStringLiteral("FIRMAR DESPACHO DE ALMACÉN"),
        QStringLiteral("CONFIRMO LAS CANTIDADES ENTREGADAS Y LA EVIDENCIA FOTOGRÁFICA DE ESTA "
                       "REMISIÓN."),
        this);
    dialog->setObjectName(QStringLiteral("dispatchSignatureDialog"));
    dialog->setDismissible(false);
    m_openDialog = dialog;
    // The callback runs when the dialog closes, by which time a reload may have removed the card.
    // Guarded pointers turn to null then, where a captured this would dangle.
    QPointer<WarehouseRemissionCard> card(this);
    QPointer<DigitalSignatureDialog> pad(dialog);
    openDialog(dialog, [card, pad](int result) {
        // An accepted pad without a stroke counts as not signed, and nothing is saved.
        if (!card || !pad || result != QDialog::Accepted || pad->strokes().isEmpty())
            return;
        card->saveDispatch(encodeSignature(pad->strokes()));
    });
}

// Reads the lines afresh while unsaved typing survives through applyLines(). A failed read throws,
// so both callers run it inside a try block.
void WarehouseRemissionCard::reloadOwnLines()
{
    applyLines(LocalDatabase::instance().warehouseRequests().getWarehouseRequestItems(m_request.id));
    updateActions();
}

// Order matters: reload, check, lock the buttons, archive the photo, record the totals, then reset
// what was typed and picked. A failure before the totals are recorded leaves inputs and photo as
// they were, so the person can try again.
void WarehouseRemissionCard::saveDispatch(const QString &signatureJson)
{
    try {
        // Reloads and merges ran while the pad was open: the lines may now
        // hold the typed totals, and the store would write nothing. The
        // checks run again on the lines as they are now.
        reloadOwnLines();
        // If the fresh lines leave nothing to deliver, the card reports that there is no change
        // instead of judging the inputs.
        const QString refusal = canEditDispatch() ? quantityRefusal() : kNoChange;
        if (!refusal.isEmpty()) {
            setMessage(refusal);
            return;
        }
    } catch (const std::exception &error) {
        setMessage(errorText(error));
        return;
    }
    setSaving(true);
    try {
        QString evidencePath;
        // The photo is archived before the totals are recorded, so the stored path refers to a
        // file already in the archive. With no new photo the path is passed on empty.
        if (!m_pickedPhoto.isEmpty())
            evidencePath = archiveFile(m_pickedPhoto, QStringLiteral("warehouse_delivery_evidence"),
                                       QStringLiteral("remision_") + m_request.id);
        QHash<QString, double> totals;
        // Totals are sent for all lines, not only the changed ones. Hiding the inputs during the
        // save does not clear them, so they can still be read.
        for (const WarehouseRequestItem &line : std::as_const(m_lines))
            totals.insert(line.id, parsedDelivered(line.id).value_or(line.dispatchedQuantity));
        // The last argument tells the two uses of this call apart: false for a dispatch, true in
        // the returns dialog. The quantities are cumulative totals in both.
        LocalDatabase::instance().warehouseRequests().recordWarehouseQuantities(
            m_request.id, totals, signatureJson, evidencePath, false);
        // Cleared only after the store has accepted the dispatch. m_request still holds the state
        // from before the save until refresh() brings a new one.
        m_pickedPhoto.clear();
        // What was typed is stored now: the inputs follow the new totals.
        for (LineRow *row : std::as_const(m_rows))
            if (row->input)
                row->input->setModified(false);
        setMessage(kDispatchDone);
        setSaving(false);
        updateEvidence();
        emit changed();
        syncEntry::instance().attempt();
    } catch (const std::exception &error) {
        setMessage(errorText(error));
        // Unlocks the buttons again after a failure; without it the card would stay in its saving
        // state.
        setSaving(false);
    }
}

// Asks first, and acts only in the callback. A refusal by the store is shown on the card, which
// then neither reports a change nor starts a sync.
void WarehouseRemissionCard::confirmDeleteReturn()
{
    ensureBody();
    ConfirmDialog *dialog = remissionUi::backQuestion(
        this, QStringLiteral("CONFIRMAR DEVOLUCIÓN TOTAL"),
        QStringLiteral("CONFIRMA QUE ALMACÉN RECIBIÓ FÍSICAMENTE TODO EL MATERIAL ENTREGADO EN ESTA "
                       "REMISIÓN. AL CONFIRMAR, LAS CANTIDADES REGRESARÁN AL INVENTARIO Y EL PEDIDO "
                       "SERÁ ELIMINADO."),
        QStringLiteral("CONFIRMAR RECIBIDO Y ELIMINAR"), true, QStringLiteral("totalReturnDialog"));
    dialog->setDismissible(false);
    m_openDialog = dialog;
    // Guards against the card being deleted while the question is open.
    QPointer<WarehouseRemissionCard> card(this);
    openDialog(dialog, [card](int result) {
        if (!card || result != QDialog::Accepted)
            return;
        try {
            LocalDatabase::instance().warehouseRequests().confirmClosedMaterialRemissionDeletion(
                card->m_request.id);
        } catch (const std::exception &error) {
            card->setMessage(errorText(error));
            return;
        }
        emit card->changed();
        syncEntry::instance().attempt();
    });
}

// Finds the line, counts the units still missing, lets the person pick among the available ones
// and records the choice. Each early exit shows its reason, except when the line itself has gone.
void WarehouseRemissionCard::assignEquipment(const QString &lineId)
{
    ensureBody();
    // A copy, so the name and quantity used below do not depend on m_lines.
    std::optional<WarehouseRequestItem> line;
    for (const WarehouseRequestItem &candidate : std::as_const(m_lines))
        if (candidate.id == lineId)
            line = candidate;
    if (!line)
        return;
    QList<Row> available;
    try {
        LocalDatabase &db = LocalDatabase::instance();
        available = db.warehouseRequests().getAvailableEquipmentForType(m_request.branchId,
                                                                        line->itemName);
        // Counted from a fresh read rather than from m_receipts, so units assigned since the block
        // was drawn are included. A unit whose change was requested does not count and may be
        // replaced: 5 requested with one PENDING, one RECEIVED and one CHANGE_REQUESTED gives 2
        // placed and 3 missing.
        qint64 placed = 0;
        for (const Row &receipt : db.warehouseEquipment().getEquipmentReceiptsForRequest(m_request.id)) {
            const QString status = receipt.text(QStringLiteral("status"));
            if (receipt.text(QStringLiteral("request_item_id")) == lineId
                && (status == QLatin1String("PENDING") || status == QLatin1String("RECEIVED")
                    || status == QLatin1String("CANCELLED")))
                ++placed;
        }
        // Units are whole, so 2.9 counts as 2. A quantity that is not finite becomes 0, because
        // converting it to an integer is undefined.
        const qint64 wanted = std::isfinite(line->quantity) ? qint64(std::trunc(line->quantity)) : 0;
        const qint64 missing = wanted - placed;
        if (missing <= 0) {
            setMessage(QStringLiteral("YA SE ASIGNARON TODAS LAS UNIDADES REQUERIDAS PARA ")
                       + line->itemName + QLatin1Char('.'));
            return;
        }
        if (available.isEmpty()) {
            setMessage(QStringLiteral("NO HAY EQUIPOS DISPONIBLES DEL TIPO ") + line->itemName
                       + QLatin1Char('.'));
            return;
        }
        auto *dialog = new EquipmentAssignmentDialog(this, line->itemName, available, int(missing));
        m_openDialog = dialog;
        QPointer<WarehouseRemissionCard> card(this);
        QPointer<EquipmentAssignmentDialog> picker(dialog);
        // The line id is captured by value, since this function has long returned when the dialog
        // closes.
        openDialog(dialog, [card, picker, lineId](int result) {
            if (!card || !picker || result != QDialog::Accepted)
                return;
            const QStringList chosen = picker->chosenIds();
            if (chosen.isEmpty())
                return;
            try {
                LocalDatabase::instance().warehouseRequests().assignEquipmentUnits(chosen, lineId);
            } catch (const std::exception &error) {
                card->setMessage(errorText(error));
                return;
            }
            card->setMessage(QString::number(chosen.size()) + kAssigned);
            // A separate try, because the units are already assigned at this point: a failed
            // reload replaces the message, but the change is still announced below.
            try {
                card->reloadOwnLines();
                card->updateEquipmentBlock();
            } catch (const std::exception &error) {
                card->setMessage(errorText(error));
            }
            emit card->changed();
        });
    } catch (const std::exception &error) {
        setMessage(errorText(error));
    }
}

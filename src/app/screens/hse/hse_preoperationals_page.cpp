/*
 * Shows an HSE user the vehicle pre-operational records of a branch and lets them choose which
 * warehouse vehicles use the vehicle format. Reads end in showReview() or rebuildAssets(), which
 * empty a layout and hand the new rows to a ScrollBatches that asks back for cards by index range.
 * A generation number decides whether the worker's first result is still wanted, and a stale flag
 * holds back the asset read until its tab is current. Card buttons pass a row to an action; those
 * that write to the store finish in changedAndSync(), which reads the lists again and then
 * attempts a sync.
 */
#include "screens/hse/hse_preoperationals_page.h"
#include "models/display_format.h"

#include "base/bounded_json.h"
#include "base/errors.h"
#include "data/hse/hse_store.h"
#include "data/local_database.h"
#include "data/thread_store.h"
#include "models/work_order.h"
#include "screens/hse/vehicle_preoperational_view_dialog.h"
#include "screens/organization/flow_layout.h"
#include "screens/store_commit_watch.h"
#include "sync/client/sync_contact.h"
#include "sync/sync_entry_points.h"
#include "widgets/form_dialog.h"
#include "widgets/scroll_batches.h"
#include "widgets/section_header.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QComboBox>
#include <QFile>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QString kSubtitle = QStringLiteral(
    "REVISA LOS PREOPERACIONALES REALIZADOS EN LAS OT Y DEFINE QUÉ FORMATO CORRESPONDE A CADA "
    "VEHÍCULO O EQUIPO DE ALMACÉN.");
const QString kAssociateInfo = QStringLiteral(
    "AQUÍ APARECEN LOS VEHÍCULOS Y EQUIPOS CREADOS EN ALMACÉN. POR AHORA ESTÁ DEFINIDO EL "
    "PREOPERACIONAL DE VEHÍCULO; LOS FORMATOS DE EQUIPOS SE PODRÁN AGREGAR DESPUÉS.");
const QString kPreviewText = QStringLiteral(
    "VISTA DE LA PLANTILLA DEL FORMATO OFICIAL. VEKARO LLENA ESTE FORMATO Y LO ENTREGA EN PDF.");

// Tries the columns in the order given and stops at the first text that is not null. An empty text
// that is not null also stops the search, so callers trim and test the result themselves. With no
// match the result is a null string, which vehicleLabel() tells apart from an empty one.
QString firstText(const Row &row, std::initializer_list<const char *> columns)
{
    for (const char *column : columns) {
        const QString text = row.text(QString::fromLatin1(column));
        if (!text.isNull())
            return text;
    }
    return QString();
}

// Takes items from the front until the layout is empty. takeAt() hands the item to the caller, so
// it is deleted here, but its widget is a separate object. The widget goes through deleteLater()
// because a rebuild can start inside the click of a button on one of these cards, as in
// exportWeek(), and that button has to outlive its own signal.
void clearLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
}

// Only the exact text "OPEN" counts as open; a null or unknown status is taken as closed.
bool closedRow(const Row &row)
{
    return row.text(QStringLiteral("status")) != QLatin1String("OPEN");
}

// Trims the parts and drops blank ones before joining, so no separator is left dangling:
// {"CAMIONETA", " "} gives "CAMIONETA", not "CAMIONETA · ".
QString joinDetail(const QStringList &parts)
{
    QStringList kept;
    for (const QString &part : parts) {
        if (!part.trimmed().isEmpty())
            kept.append(part.trimmed());
    }
    return kept.join(QStringLiteral(" · "));
}

} // namespace

// The signature source starts with a default, but the PDF exporter does not: until
// setWeekPdfExporter() is called, exportWeek() returns without doing anything.
HsePreoperationalsPage::HsePreoperationalsPage(const AppUser &user, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_signatureSource(&DigitalSignatureDialog::sign)
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"vehicle_preoperationals", "asset_preoperational_assignments"}, [this] { rebuild(); });
    setObjectName(QStringLiteral("hsePreoperationalsPage"));
    auto *root = new QVBoxLayout(this);
    root->addWidget(new SectionHeader(QStringLiteral("PREOPERACIONALES"), kSubtitle));
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("hsePreopTabs"));
    root->addWidget(m_tabs, 1);

    // Builds one tab: the optional widget above, the search field, then the scrolled list. The
    // search and list parameters are references to pointers, so the call itself fills the page's
    // members, and these are valid only after it returns.
    auto tab = [this](const QString &label, const QString &searchLabel, QLineEdit *&search,
                      QVBoxLayout *&list, QWidget *above) {
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        if (above)
            layout->addWidget(above);
        search = new UpperCaseLineEdit(page);
        search->setPlaceholderText(searchLabel);
        search->setClearButtonEnabled(true);
        layout->addWidget(search);
        list = new QVBoxLayout;
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(8);
        // The cards get a layout of their own inside this one. The stretch below keeps a short
        // list at the top, and since it lies outside the card layout, clearLayout() does not
        // remove it.
        auto *outer = new QVBoxLayout;
        outer->addLayout(list);
        outer->addStretch(1);
        auto *holder = new QWidget;
        holder->setLayout(outer);
        QScrollArea *scroll = ui::scrollArea(holder, page);
        layout->addWidget(scroll, 1);
        m_tabs->addTab(page, label);
        return scroll;
    };

    QFrame *info = ui::card(QStringLiteral("associateInfo"));
    auto *infoRow = new QHBoxLayout(info);
    infoRow->addWidget(ui::avatar(QStringLiteral("link"), 36, info));
    QLabel *infoText = ui::text(kAssociateInfo, QStringLiteral("muted"),
                                   QStringLiteral("associateInfoText"), info);
    infoText->setWordWrap(true);
    infoRow->addWidget(infoText, 1);
    QPushButton *preview = ui::button(QStringLiteral("VER FORMATO"), QStringLiteral("outlined"),
                                         QStringLiteral("viewFormatButton"), QString(), info);
    connect(preview, &QPushButton::clicked, this, &HsePreoperationalsPage::showFormatPreview);
    infoRow->addWidget(preview);

    // The review tab is added first and so becomes the current one, which is why the review list
    // is read at once and the asset list can wait.
    m_reviewScroll = tab(QStringLiteral("REVISIÓN"), QStringLiteral("BUSCAR POR PLACA, CONDUCTOR U OT"),
                         m_reviewSearch, m_reviewList, nullptr);
    // The range is half open: first is built, end is not. The cards are made from m_reviewItems
    // and m_canReview as they stand when the batch is asked for, which may be long after the read,
    // so both must keep matching the count given to reset().
    m_reviewBatches =
        new ScrollBatches(m_reviewScroll, kReviewCardBatch, [this](int first, int end) {
            for (int i = first; i < end; ++i)
                m_reviewList->addWidget(makeReviewCard(m_reviewItems.at(i), m_canReview));
        });
    QScrollArea *assetScroll = tab(QStringLiteral("ASOCIAR PREOPERACIONAL"),
                                   QStringLiteral("BUSCAR VEHÍCULO O EQUIPO DE ALMACÉN"),
                                   m_assetSearch, m_assetList, info);
    // The scroll area's parent is the page that was handed to the tab widget, so this pointer can
    // be compared with currentWidget() in assetsShown().
    m_assetTab = assetScroll->parentWidget();
    m_assetBatches = new ScrollBatches(assetScroll, kAssetCardBatch, [this](int first, int end) {
        for (int i = first; i < end; ++i)
            m_assetList->addWidget(makeAssetCard(m_assetRows.at(i)));
    });
    m_reviewSearch->setObjectName(QStringLiteral("reviewSearch"));
    m_assetSearch->setObjectName(QStringLiteral("assetSearch"));
    // Each change of the text runs the query again on this thread. Typing while the first reading
    // is under way also makes that reading outdated.
    connect(m_reviewSearch, &QLineEdit::textChanged, this, [this] { rebuildReview(); });
    connect(m_assetSearch, &QLineEdit::textChanged, this, [this] { rebuildAssets(); });
    // The asset list is read when its tab is first shown after a rebuild.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        // Without the stale test, each return to the tab would query again and throw away the
        // cards already built.
        if (m_assetsStale && assetsShown())
            rebuildAssets();
    });
    // Comes after the widgets are built: it reads the search text, and when the store's origin
    // cannot be had it fills the list with the empty card straight away.
    startReviewRead();
    // Nothing has been read for the asset tab yet, so its first showing must trigger
    // rebuildAssets().
    m_assetsStale = true;
}

// Tells whether the asset tab is the selected one, not whether the page itself is visible on
// screen.
bool HsePreoperationalsPage::assetsShown() const
{
    return m_tabs->currentWidget() == m_assetTab;
}

// --- Derived texts ------------------------------------------------------------

QString HsePreoperationalsPage::vehicleLabel(const Row &row)
{
    // A code is preferred to a name, and it is trimmed before the test, so a code of blanks falls
    // through to the name. For example " ABC123 " gives "ABC123", while a blank code with the name
    // "GRÚA 2" gives "GRÚA 2".
    const QString label = firstText(row, {"vehicle_code", "code", "vehicle_label"}).trimmed();
    if (!label.isEmpty())
        return label;
    // The generic word stands in only when both name columns are null.
    const QString name = firstText(row, {"vehicle_name", "name"});
    return name.isNull() ? QStringLiteral("VEHÍCULO") : name;
}

QString HsePreoperationalsPage::workOrderLabel(const Row &row)
{
    // The list and the record keep the label whole ("OT 4500"); a record
    // without it is named from its order's number or internal code.
    const QString label =
        firstText(row, {"work_order_number", "work_order_number_snapshot"}).trimmed();
    if (!label.isEmpty())
        return label;
    const QString official = row.text(QStringLiteral("official_number"));
    const QString internal = row.text(QStringLiteral("internal_code"));
    // With neither number nor code there is nothing to build a label from, so the dash is returned
    // here and displayNumberOf() is called only when at least one of the two has text.
    if (official.trimmed().isEmpty() && internal.trimmed().isEmpty())
        return QStringLiteral("—");
    return WorkOrder::displayNumberOf(official, internal);
}

// Joins two independent facts. Status "OPEN" with result "NO_FINDINGS" gives "ABIERTO · SIN
// HALLAZGOS"; a result other than that exact text, a null one included, reads as "REQUIERE
// REVISIÓN". makeReviewCard() repeats these rules on typed values, so a change here belongs there
// too.
QString HsePreoperationalsPage::statusText(const Row &row)
{
    return (closedRow(row) ? QStringLiteral("CERRADO") : QStringLiteral("ABIERTO")) +
           QStringLiteral(" · ") +
           (row.text(QStringLiteral("result")) == QLatin1String("NO_FINDINGS")
                ? QStringLiteral("SIN HALLAZGOS")
                : QStringLiteral("REQUIERE REVISIÓN"));
}

bool HsePreoperationalsPage::signedByHse(const Row &row)
{
    // The flag column, when the row has it, decides alone, even if it says 0. Otherwise a
    // signature text that is not blank counts as signed; its JSON is not parsed here.
    if (row.contains(QStringLiteral("hse_signed")))
        return row.integer(QStringLiteral("hse_signed")) != 0;
    return !row.text(QStringLiteral("hse_signature_json")).trimmed().isEmpty();
}

int HsePreoperationalsPage::observationCount(const Row &row)
{
    // A ready count wins over the JSON column, which spares parsing the notes.
    if (row.contains(QStringLiteral("hse_note_count")))
        return int(row.integer(QStringLiteral("hse_note_count")));
    const QByteArray text = row.text(QStringLiteral("hse_notes_json")).toUtf8();
    if (text.isEmpty())
        return 0;
    // The parser receives a pointer and a length in UTF-8 bytes, so the bytes are held in a named
    // local that outlives the call. Text that does not yield an array counts as 0 notes; an array
    // of three entries gives 3.
    const auto list = parseBoundedJsonOrDiscarded({text.constData(), size_t(text.size())});
    return list.is_array() ? int(list.size()) : 0;
}

// --- Lists --------------------------------------------------------------------

void HsePreoperationalsPage::rebuild()
{
    // The review list is read again whichever tab is selected. The asset list costs a query only
    // if it is on screen; otherwise it is marked so that the next visit reads it.
    rebuildReview();
    if (assetsShown())
        rebuildAssets();
    else
        m_assetsStale = true;
}

void HsePreoperationalsPage::rebuildReview()
{
    // A first reading still under way is older than this one.
    ++m_reviewGeneration;
    // Cleared here because the outdated reading will not do it: its handler returns on the
    // generation test before it reaches m_loading.
    m_loading = false;
    QList<VehiclePreoperationalReviewItem> items;
    bool canReview = false;
    try {
        HseStore store = LocalDatabase::instance().hse();
        // Both reads go into locals, so if the second one throws, no half result reaches the page:
        // the list is shown empty and the error follows.
        items = store.getVehiclePreoperationalReviewItems(m_user.branchId, m_reviewSearch->text());
        canReview = store.canHseReviewBranch(m_user.branchId);
        // Counts completed reads only; a throw above skips it.
        ++m_reads;
    } catch (const std::exception &error) {
        showReview({}, false);
        showError(error);
        return;
    }
    showReview(std::move(items), canReview);
}

void HsePreoperationalsPage::startReviewRead()
{
    // A year of a branch's pre-operationals: read on a store of its own while
    // the window goes on answering, then shown here unless a rebuild read
    // them since.
    const int generation = ++m_reviewGeneration;
    // Optional so that it can be declared outside the try block, filled inside it and moved to the
    // worker at the end. A failure here returns before m_loading is set, so the page does not
    // report a reading that never began.
    std::optional<StoreOrigin> origin;
    try {
        origin = LocalDatabase::instance().origin();
    } catch (const std::exception &error) {
        showReview({}, false);
        showError(error);
        return;
    }
    m_loading = true;
    // Carries the rows and the review right together, so the cards are built with a right read in
    // the same pass as the rows.
    struct ReviewRead
    {
        QList<VehiclePreoperationalReviewItem> items;
        bool canReview = false;
    };
    // The worker's store acts as the signed-in user, whose right is read.
    auto read = [branchId = m_user.branchId, query = m_reviewSearch->text()](LocalDatabase &db) {
        // Runs on the worker with its own copies of the branch and the search text. It must not
        // touch the page's members or widgets, which belong to the window's thread.
        HseStore store = db.hse();
        ReviewRead result;
        result.items = store.getVehiclePreoperationalReviewItems(branchId, query);
        result.canReview = store.canHseReviewBranch(branchId);
        return result;
    };
    using Watcher = QFutureWatcher<threadstore::Outcome<ReviewRead>>;
    // The page owns the watcher, so if the page is destroyed first, the watcher and its connection
    // go with it and the handler cannot run on a dead page.
    auto *watcher = new Watcher(this);
    connect(watcher, &Watcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // Suppose this reading took generation 1 and the user typed a letter meanwhile:
        // rebuildReview() moved the counter to 2, so this result is dropped and the newer list
        // stays.
        if (generation != m_reviewGeneration)
            return;
        m_loading = false;
        try {
            // Taken inside the try block so that an exception raised here ends as an empty list
            // and a message instead of escaping from a slot.
            ReviewRead result = watcher->result().take();
            ++m_reads;
            showReview(std::move(result.items), result.canReview);
        } catch (const std::exception &error) {
            showReview({}, false);
            showError(error);
        }
    });
    // The future is set after the connection, so that a reading that ends very quickly still has
    // its finished signal handled.
    watcher->setFuture(runOnThreadStore(std::move(*origin), std::move(read)));
}

void HsePreoperationalsPage::showReview(QList<VehiclePreoperationalReviewItem> items,
                                        bool canReview)
{
    // The order matters: old cards leave the layout and the batches go back to zero before the
    // rows are replaced, so no batch is asked for with indexes of the former list.
    clearLayout(m_reviewList);
    m_reviewBatches->reset(0);
    m_reviewItems = std::move(items);
    if (m_reviewItems.isEmpty()) {
        QFrame *empty = ui::card(QStringLiteral("reviewEmpty"));
        auto *layout = new QVBoxLayout(empty);
        layout->addWidget(ui::text(QStringLiteral("NO HAY PREOPERACIONALES REALIZADOS POR OT."),
                                      QStringLiteral("muted"), QStringLiteral("reviewEmptyText"),
                                      empty));
        m_reviewList->addWidget(empty);
        return;
    }
    // Has to be set before the reset below, since the cards built from then on read it. The empty
    // list skips it, as it has no cards to use it.
    m_canReview = canReview;
    m_reviewBatches->reset(int(m_reviewItems.size()));
}

void HsePreoperationalsPage::rebuildAssets()
{
    // Cleared before the query, so a failed read also counts as done. Changing tabs will not
    // repeat it; a new search or a rebuild will.
    m_assetsStale = false;
    clearLayout(m_assetList);
    m_assetBatches->reset(0);
    try {
        m_assetRows = LocalDatabase::instance().hse().getPreoperationalAssets(m_user.branchId,
                                                                               m_assetSearch->text());
        ++m_reads;
    } catch (const std::exception &error) {
        // Drops the rows of the former read, so the page falls into the empty card below and
        // assetRows() does not report rows that are no longer shown.
        m_assetRows.clear();
        showError(error);
    }
    if (m_assetRows.isEmpty()) {
        QFrame *empty = ui::card(QStringLiteral("assetEmpty"));
        auto *layout = new QVBoxLayout(empty);
        layout->addWidget(ui::text(QStringLiteral("NO HAY VEHÍCULOS NI EQUIPOS CREADOS EN ALMACÉN."),
                                      QStringLiteral("muted"), QStringLiteral("assetEmptyText"),
                                      empty));
        m_assetList->addWidget(empty);
        return;
    }
    // Given only after m_assetRows holds the new rows, because the builder indexes that list.
    m_assetBatches->reset(int(m_assetRows.size()));
}

int HsePreoperationalsPage::reviewCardCount() const
{
    // Counts the cards made so far, which can be fewer than reviewItems() while part of the list
    // has not been scrolled to.
    return m_reviewBatches->built();
}

QWidget *HsePreoperationalsPage::makeReviewCard(const VehiclePreoperationalReviewItem &item,
                                                bool canReview)
{
    // The card's texts as the row helpers derive them, read from the typed values.
    const QString code = item.vehicleCode.trimmed();
    // A blank code gives way to the name, and a null name to the generic word, the same order as
    // vehicleLabel().
    const QString vehicle = !code.isEmpty()            ? code
                            : !item.vehicleName.isNull() ? item.vehicleName
                                                         : QStringLiteral("VEHÍCULO");
    const QString number =
        item.workOrderNumber.trimmed().isEmpty() ? QStringLiteral("—") : item.workOrderNumber;
    const bool closed = item.status != QLatin1String("OPEN");
    const QString status =
        (closed ? QStringLiteral("CERRADO") : QStringLiteral("ABIERTO")) + QStringLiteral(" · ") +
        (item.result == QLatin1String("NO_FINDINGS") ? QStringLiteral("SIN HALLAZGOS")
                                                      : QStringLiteral("REQUIERE REVISIÓN"));

    // Made under the list it joins: a card moved in would be styled twice.
    QFrame *card = ui::card(QStringLiteral("reviewCard"), m_reviewList->parentWidget());
    // The key by which reviewCard() finds this card again.
    card->setProperty("recordId", item.id);
    auto *layout = new QHBoxLayout(card);
    layout->addWidget(ui::avatar(QStringLiteral("local_shipping"), 40, card));
    auto *lines = new QVBoxLayout;
    lines->addWidget(ui::text(vehicle, QStringLiteral("headline"),
                                 QStringLiteral("reviewVehicle"), card));
    lines->addWidget(ui::text(display_format::dayText(item.dayDate) + QStringLiteral(" · ") + number +
                                     QStringLiteral(" · ") + item.driverName,
                                 QStringLiteral("muted"), QStringLiteral("reviewLine"), card));
    lines->addWidget(ui::text(status, QStringLiteral("title"),
                                 QStringLiteral("reviewStatus"), card));
    lines->addWidget(ui::chip(closed ? QStringLiteral("CERRADO")
                                        : QStringLiteral("ABIERTO · SOLO LECTURA"),
                                 QStringLiteral("reviewStateChip"), QString(), card),
                     0, Qt::AlignLeft);
    layout->addLayout(lines, 1);

    // The actions read the record as a row when they run. They sit under the
    // texts and wrap onto more rows where the card is narrow.
    auto *actionRow = new QWidget(card);
    actionRow->setObjectName(QStringLiteral("reviewActions"));
    auto *actions = new FlowLayout(actionRow, 8);
    actions->setContentsMargins(0, 0, 0, 0);
    QPushButton *viewButton = ui::button(QStringLiteral("VISUALIZAR"), QStringLiteral("outlined"),
                                            QStringLiteral("viewButton"), QString(), card);
    // The lambda holds its own copy of the item. m_reviewItems is replaced on each rebuild, so a
    // reference or an index into it could point at another record or at nothing.
    connect(viewButton, &QPushButton::clicked, this, [this, item] { view(item.toRow()); });
    actions->addWidget(viewButton);
    // Signing needs a closed record and the review right. A signed record shows a chip in place of
    // the button, and an open one shows neither.
    if (closed && canReview) {
        if (item.hseSigned) {
            actions->addWidget(ui::chip(QStringLiteral("FIRMADO POR HSE"),
                                           QStringLiteral("hseSignedChip"), QStringLiteral("verified"),
                                           card));
        } else {
            QPushButton *signButton = ui::button(QStringLiteral("FIRMAR HSE"),
                                                    QStringLiteral("filled"),
                                                    QStringLiteral("hseSignButton"), QString(), card);
            connect(signButton, &QPushButton::clicked, this, [this, item] { sign(item.toRow()); });
            actions->addWidget(signButton);
        }
    }
    // Observations need the right but not a closed record, so they can be sent while the
    // pre-operational is still open. With 3 notes the button reads "OBSERVACIONES HSE (3)".
    if (canReview) {
        const int notes = item.hseNoteCount;
        QPushButton *noteButton = ui::button(
            notes > 0 ? QStringLiteral("OBSERVACIONES HSE (%1)").arg(notes)
                      : QStringLiteral("OBSERVACIÓN HSE"),
            QStringLiteral("tonal"), QStringLiteral("hseObservationButton"), QString(), card);
        connect(noteButton, &QPushButton::clicked, this, [this, item] { observe(item.toRow()); });
        actions->addWidget(noteButton);
    }
    QPushButton *pdf = ui::button(QStringLiteral("DESCARGAR PDF SEMANAL"),
                                     QStringLiteral("outlined"), QStringLiteral("weekPdfButton"),
                                     QString(), card);
    // Asks for all three: the weekly template, a closed record and no export under way.
    // m_exporting is read only when the card is built, so a change of that flag must be followed
    // by a rebuild, as exportWeek() does.
    pdf->setEnabled(item.templateCode == QLatin1String("VEHICLE_WEEKLY_V1") && closed &&
                    !m_exporting);
    connect(pdf, &QPushButton::clicked, this, [this, item] { exportWeek(item.toRow()); });
    actions->addWidget(pdf);
    lines->addWidget(actionRow);
    return card;
}

QWidget *HsePreoperationalsPage::makeAssetCard(const Row &row)
{
    // Any type other than "VEHICLE" is handled as equipment, with another icon, title and detail
    // and no action.
    const bool vehicle = row.text(QStringLiteral("type")) == QLatin1String("VEHICLE");
    QFrame *card = ui::card(QStringLiteral("assetCard"), m_assetList->parentWidget());
    card->setProperty("assetId", row.text(QStringLiteral("id")));
    auto *layout = new QHBoxLayout(card);
    layout->addWidget(ui::avatar(
        vehicle ? QStringLiteral("local_shipping") : QStringLiteral("construction"), 40, card));
    auto *lines = new QVBoxLayout;
    const QString code = row.text(QStringLiteral("code"));
    // A vehicle is titled by its code alone, equipment by code and name: a null code with the name
    // "TALADRO" gives "SIN CÓDIGO · TALADRO".
    const QString title = vehicle ? (code.isNull() ? QStringLiteral("SIN PLACA") : code)
                                  : (code.isNull() ? QStringLiteral("SIN CÓDIGO") : code) +
                                        QStringLiteral(" · ") + row.text(QStringLiteral("name"));
    lines->addWidget(ui::text(title, QStringLiteral("title"), QStringLiteral("assetTitle"), card));
    const QString responsible = row.text(QStringLiteral("responsible_name")).trimmed();
    // The driver prefix is added only when there is a name; an empty part is dropped by
    // joinDetail(), so "CONDUCTOR: " does not appear with nothing after it.
    const QString detail =
        vehicle ? joinDetail({row.text(QStringLiteral("vehicle_type_name")),
                              responsible.isEmpty() ? QString()
                                                    : QStringLiteral("CONDUCTOR: ") + responsible})
                : joinDetail({row.text(QStringLiteral("brand")),
                              row.text(QStringLiteral("serial_number"))});
    if (!detail.isEmpty())
        lines->addWidget(ui::text(detail, QStringLiteral("muted"), QStringLiteral("assetDetail"),
                                     card));
    // Both conditions are needed: an assignment that is no longer active, or one of another type,
    // shows as not associated and offers "ASOCIAR".
    const bool associated = row.integer(QStringLiteral("preop_active")) == 1 &&
                            row.text(QStringLiteral("preoperational_type")) ==
                                QLatin1String("VEHICLE_WEEKLY_V1");
    QLabel *state = ui::text(
        !vehicle ? QStringLiteral("TIPO DE PREOPERACIONAL DE EQUIPO PENDIENTE DE DEFINIR")
        : associated ? QStringLiteral("ASOCIADO: PREOPERACIONAL DE VEHÍCULO")
                     : QStringLiteral("SIN PREOPERACIONAL ASOCIADO"),
        QStringLiteral("muted"), QStringLiteral("assetState"), card);
    if (vehicle && associated)
        state->setStyleSheet(QStringLiteral("color: #2E7D32; font-weight: 700;"));
    lines->addWidget(state);
    layout->addLayout(lines, 1);
    // Equipment gets a chip and no button, so associate() is reached from vehicle cards only.
    if (!vehicle) {
        layout->addWidget(ui::chip(QStringLiteral("PRÓXIMAMENTE"), QStringLiteral("soonChip"),
                                      QString(), card));
    } else {
        QPushButton *action = ui::button(
            associated ? QStringLiteral("QUITAR") : QStringLiteral("ASOCIAR"),
            associated ? QStringLiteral("outlined") : QStringLiteral("filled"),
            associated ? QStringLiteral("removeButton") : QStringLiteral("associateButton"),
            QString(), card);
        // The state is captured as the card shows it, and the click asks for its opposite. After a
        // successful change the list is rebuilt, which gives the button its new meaning.
        connect(action, &QPushButton::clicked, this,
                [this, row, associated] { associate(row, !associated); });
        layout->addWidget(action);
    }
    return card;
}

QWidget *HsePreoperationalsPage::reviewCard(const QString &recordId) const
{
    // Searches the layout rather than the child widgets, so old cards that were taken out and
    // still wait for deletion are not found.
    for (int i = 0; i < m_reviewList->count(); ++i) {
        QWidget *w = m_reviewList->itemAt(i)->widget();
        if (w && w->property("recordId").toString() == recordId)
            return w;
    }
    return nullptr;
}

QWidget *HsePreoperationalsPage::assetCard(const QString &assetId) const
{
    // Works as reviewCard() does, by the "assetId" property that makeAssetCard() sets.
    for (int i = 0; i < m_assetList->count(); ++i) {
        QWidget *w = m_assetList->itemAt(i)->widget();
        if (w && w->property("assetId").toString() == assetId)
            return w;
    }
    return nullptr;
}

// --- Actions -------------------------------------------------------------------

void HsePreoperationalsPage::showError(const std::exception &error)
{
    ui::showSnack(this, ui::cleanError(error), true);
}

void HsePreoperationalsPage::changedAndSync()
{
    // The lists are refreshed before the sync, so the local change shows even without a
    // connection. The sync's exception is swallowed here; let through, it would reach the caller's
    // catch and be reported as if the store write had failed.
    rebuild();
    try {
        syncEntry::instance().attempt();
    } catch (const std::exception &) {
        // The automatic sync tries again on its own.
    }
}

void HsePreoperationalsPage::sign(const Row &row)
{
    const QString detail = QStringLiteral("PREOPERACIONAL ") + vehicleLabel(row) +
                           QStringLiteral(" · ") + row.text(QStringLiteral("day_date")) +
                           QStringLiteral(" · ") + workOrderLabel(row);
    // The page can be destroyed while the signature is being drawn. The guard turns null in that
    // case and is tested before any member is used again.
    QPointer<HsePreoperationalsPage> guard(this);
    const std::optional<SignatureStrokes> strokes = m_signatureSource(
        this, m_user.fullName, detail, QStringLiteral("FIRMA DE AUTORIDAD HSE"),
        QStringLiteral("HE REVISADO ESTE PREOPERACIONAL Y FIRMO COMO AUTORIDAD HSE."));
    // Having no strokes means the person cancelled, so nothing is written and no message is shown.
    if (!guard || !strokes)
        return;
    try {
        // The write and the refresh share one try block: if the write throws, the lists are not
        // read again and the card keeps its "FIRMAR HSE" button.
        LocalDatabase::instance().hse().signVehiclePreoperationalAsHse(
            row.text(QStringLiteral("id")), signatureToJson(*strokes));
        changedAndSync();
    } catch (const std::exception &error) {
        showError(error);
    }
}

void HsePreoperationalsPage::observe(const Row &row)
{
    auto *dialog = new FormDialog(this, QStringLiteral("OBSERVACIÓN HSE"), 560,
                                  QStringLiteral("ENVIAR OBSERVACIÓN"),
                                  QStringLiteral("hseObservationDialog"));
    dialog->addWidget(ui::text(vehicleLabel(row) + QStringLiteral(" · ") + workOrderLabel(row),
                                  QStringLiteral("title"), QStringLiteral("observationVehicle")));
    auto *recipient = new QComboBox;
    recipient->setObjectName(QStringLiteral("observationRecipient"));
    recipient->addItem(QStringLiteral("LÍDER / RESPONSABLE DEL VEHÍCULO"), QStringLiteral("LEADER"));
    recipient->addItem(QStringLiteral("ALMACÉN"), QStringLiteral("WAREHOUSE"));
    dialog->addField(QStringLiteral("ENVIAR A"), recipient);
    auto *message = new QPlainTextEdit;
    message->setObjectName(QStringLiteral("observationText"));
    message->setPlaceholderText(QStringLiteral("ESCRIBE LA NOVEDAD, CORRECCIÓN O SOLICITUD DE REVISIÓN."));
    applyUpperCase(message);
    // Sized by the font, from four to seven lines plus 12 pixels: a line spacing of 16 gives a
    // height between 76 and 124.
    message->setMinimumHeight(4 * message->fontMetrics().lineSpacing() + 12);
    message->setMaximumHeight(7 * message->fontMetrics().lineSpacing() + 12);
    dialog->addField(QStringLiteral("OBSERVACIÓN SOBRE EL PREOPERACIONAL"), message);
    // Holds recipient first and text second. It is shared by the accept handler, which fills it,
    // and the closing callback, which reads it, so the callback does not depend on the dialog's
    // widgets.
    auto result = std::make_shared<std::pair<QString, QString>>();
    dialog->onAccept = [message, recipient, result] {
        const QString text = message->toPlainText().trimmed();
        // A blank message returns false and leaves the pair empty, which the callback tests once
        // more before it writes.
        if (text.isEmpty())
            return false;
        *result = {recipient->currentData().toString(), text};
        return true;
    };
    QPointer<HsePreoperationalsPage> guard(this);
    // The row is only borrowed for this call, so the callback takes a copy of the id instead.
    const QString id = row.text(QStringLiteral("id"));
    openDialog(dialog, [guard, result, id](int code) {
        if (!guard || code != QDialog::Accepted || result->second.isEmpty())
            return;
        try {
            // The store takes the text before the recipient, the reverse of the pair's order.
            LocalDatabase::instance().hse().addVehiclePreoperationalHseObservation(
                id, result->second, result->first);
            // Runs before the message is chosen, so actionText() is asked after the sync attempt
            // and not before it.
            guard->changedAndSync();
            ui::showSnack(guard, SyncContact::actionText(
                                     QStringLiteral("OBSERVACIÓN HSE ENVIADA Y REGISTRADA."),
                                     QStringLiteral("OBSERVACIÓN HSE GUARDADA EN ESTE EQUIPO.")));
        } catch (const std::exception &error) {
            guard->showError(error);
        }
    });
}

void HsePreoperationalsPage::exportWeek(const Row &row)
{
    // Allows one export at a time. The check is needed besides the disabled button, as the
    // button's state dates from when its card was built.
    if (m_exporting || !m_exporter)
        return;
    // Set before the rebuild, so the new cards come out with the PDF button disabled. The rebuild
    // also removes the card that was clicked; the row stays usable because it was made for this
    // call and does not belong to the card.
    m_exporting = true;
    rebuildReview();
    QPointer<HsePreoperationalsPage> guard(this);
    m_exporter(this, row.text(QStringLiteral("day_date")), row.text(QStringLiteral("vehicle_id")),
               [guard](bool saved, const QString &error) {
                   if (!guard)
                       return;
                   // The flag is cleared only here, so the exporter has to call back on every
                   // outcome, cancelling included; otherwise no further export could start from
                   // this page. The rebuild that follows enables the buttons again.
                   guard->m_exporting = false;
                   guard->rebuildReview();
                   // There are three endings: an error text is shown as an error, a saved file is
                   // confirmed, and neither one means a cancelled dialog, which stays silent.
                   if (!error.isEmpty())
                       ui::showSnack(guard, error, true);
                   else if (saved)
                       ui::showSnack(guard, QStringLiteral("PREOPERACIONAL DESCARGADO EN PDF."));
               });
}

void HsePreoperationalsPage::view(const Row &row)
{
    // The view reads the whole record (vehicle code, HSE columns) as it is now.
    try {
        const std::optional<Row> record =
            LocalDatabase::instance().hse().getVehiclePreoperationalById(row.text(QStringLiteral("id")));
        // The list can be older than the store. When the record is gone, the user is told and the
        // review list is read again so that its card disappears.
        if (!record) {
            ui::showSnack(this, QStringLiteral("EL PREOPERACIONAL YA NO ESTÁ DISPONIBLE."), true);
            rebuildReview();
            return;
        }
        showVehiclePreoperationalViewDialog(this, *record);
    } catch (const std::exception &error) {
        showError(error);
    }
}

void HsePreoperationalsPage::associate(const Row &row, bool add)
{
    // The question names the asset by its code and falls back to the name only when the code is
    // null.
    QString label = row.text(QStringLiteral("code"));
    if (label.isNull())
        label = row.text(QStringLiteral("name"));
    const QString message =
        add ? QStringLiteral("¿ASOCIAR \"PREOPERACIONAL DE VEHÍCULO\" A ") + label +
                  QStringLiteral("?\n\nDESDE ESE MOMENTO EL CONDUCTOR PODRÁ DILIGENCIAR ESTE FORMATO "
                                 "CUANDO EL VEHÍCULO ESTÉ PROGRAMADO EN UNA OT.")
            : QStringLiteral("¿QUITAR EL PREOPERACIONAL DE ") + label +
                  QStringLiteral("? LOS REGISTROS YA REALIZADOS NO SE ELIMINARÁN.");
    auto *dialog = new ConfirmDialog(
        this, add ? QStringLiteral("ASOCIAR PREOPERACIONAL") : QStringLiteral("QUITAR ASOCIACIÓN"),
        message, add ? QStringLiteral("ASOCIAR") : QStringLiteral("QUITAR"), !add,
        QStringLiteral("associationConfirm"));
    QPointer<HsePreoperationalsPage> guard(this);
    const QString id = row.text(QStringLiteral("id"));
    // Runs when the dialog closes, with its own copies of the id and of the chosen direction, so a
    // rebuild behind the dialog cannot change what was confirmed.
    openDialog(dialog, [guard, id, add](int code) {
        if (!guard || code != QDialog::Accepted)
            return;
        try {
            HseStore store = LocalDatabase::instance().hse();
            if (add)
                store.associateAssetPreoperational(id);
            else
                store.removeAssetPreoperational(id);
            // Reached only if the store accepted the change; on an exception the lists stay as
            // they were and the error is shown.
            guard->changedAndSync();
        } catch (const std::exception &error) {
            guard->showError(error);
        }
    });
}

void HsePreoperationalsPage::showFormatPreview()
{
    auto *dialog = new FormDialog(this, QStringLiteral("FORMATO PREOPERACIONAL DE VEHÍCULO"), 820,
                                  QStringLiteral("CERRAR"), QStringLiteral("formatPreviewDialog"));
    // There is nothing to confirm in a preview, so the accept button, labelled "CERRAR", is the
    // only one left visible.
    dialog->cancelButton()->hide();
    QLabel *intro = ui::text(kPreviewText, QStringLiteral("muted"), QStringLiteral("previewText"));
    intro->setWordWrap(true);
    dialog->addWidget(intro);
    for (const char *name : {"preoperacional_vehiculo_preview1.png",
                             "preoperacional_vehiculo_preview2.png"}) {
        auto *image = new QLabel;
        image->setObjectName(QStringLiteral("previewImage"));
        QPixmap picture(QStringLiteral(":/templates/") + QString::fromLatin1(name));
        // A picture that cannot be loaded leaves an empty label in its place. The others are
        // scaled to 780 pixels wide, 40 less than the dialog's 820, with the height in proportion:
        // 1560 by 2000 becomes 780 by 1000.
        if (!picture.isNull())
            image->setPixmap(picture.scaledToWidth(780, Qt::SmoothTransformation));
        dialog->addWidget(image);
    }
    // Accepting has nothing to check, and the empty callback below means that nothing follows the
    // closing.
    dialog->onAccept = [] { return true; };
    openDialog(dialog, {});
}

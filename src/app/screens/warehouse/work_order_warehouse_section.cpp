/*
 * Builds the warehouse part of a work order: a selector over three areas (materials, tools,
 * equipment) of which one is visible, and the dialogs that create or change requests. readStore()
 * loads the order, its requests and their lines into m_entries, split by kind of line, and
 * showAll() hands the matching entries to the visible area, which updates one widget per request
 * in place. Buttons call back into the section with a request id; the section opens a dialog,
 * writes through the request store and on success runs succeeded(), which re-reads, asks for a
 * sync attempt and emits changed(). Answers about rights are kept between reads in one Rights
 * object shared by the cards and tool boxes.
 */
#include "screens/warehouse/work_order_warehouse_section.h"

#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/sqlite.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "data/workorders/work_order_store.h"
#include "screens/warehouse/warehouse_order_dialogs.h"
#include "screens/warehouse/warehouse_order_tables.h"
#include "screens/warehouse/work_order_equipment_area.h"
#include "sync/client/sync_contact.h"
#include "sync/sync_entry_points.h"
#include "widgets/digital_signature.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <QSet>

#include <algorithm>

namespace {

// These keys name the areas: they are stored on the selector buttons as the "area" property and
// compared with m_area. kTool also serves as a category in openOrderDialog(), so its text must
// stay equal to the "TOOL" literal the tool widgets pass.
const QString kMaterial = QStringLiteral("MATERIAL");
const QString kTool = QStringLiteral("TOOL");
const QString kEquipment = QStringLiteral("EQUIPMENT");

// Two item types count as material. The same test sorts request lines in readStore() and catalogue
// items in materialOffer() and openOrderDialog(), so what is offered and what is shown under
// materials stay in agreement.
bool isMaterialType(const QString &type)
{
    return type == QLatin1String("CONSUMABLE") || type == QLatin1String("SUPPLY");
}

// Accepts both a line for equipment and a line for a type of equipment; either one puts the
// request in the equipment area.
bool isEquipmentType(const QString &type)
{
    return type == QLatin1String("EQUIPMENT") || type == QLatin1String("EQUIPMENT_TYPE");
}

// The comparison is exact and case sensitive, and an empty status matches none of the names used
// here.
bool isOneOf(const QString &status, std::initializer_list<const char *> statuses)
{
    for (const char *candidate : statuses)
        if (status == QLatin1String(candidate))
            return true;
    return false;
}

using remissionUi::setShownText;

QLabel *plain(const QString &name, const QString &style, QWidget *parent)
{
    return remissionUi::label(name, style, parent);
}

// Writes only when the text differs, so a refresh with the same status leaves the chip alone. The
// chipText property has to move together with the text, which is why both are set in the same
// branch.
void setChipText(QLabel *chip, const QString &text)
{
    if (chip->text() != text) {
        chip->setText(text);
        chip->setProperty("chipText", text);
    }
}

} // namespace

namespace warehouseSection {

// Rights of the signed-in user read for the cards being shown, each at most
// once per read of the store.
struct Rights
{
    // The four maps are keyed by request id. A missing key means "not asked yet", which differs
    // from a stored false or empty answer.
    QHash<QString, bool> manage;
    // Shared by the material cards and the tool boxes: both ask canEditWarehouseOrder() for the
    // id, so a request with lines of both kinds costs one question even when both areas are
    // opened.
    QHash<QString, bool> edit;
    QHash<QString, bool> deletion;
    QHash<QString, QString> notice;

    // Called at each read of the store. Without it a right granted or lost since the last read
    // would keep showing its old answer.
    void clear()
    {
        manage.clear();
        edit.clear();
        deletion.clear();
        notice.clear();
    }
};

namespace {

// Read is deduced from the callable alone, and the type of the map's values follows from what the
// callable returns: bool for the three rights, QString for the notice. The callable runs only when
// the id has no entry yet.
template <typename Read>
auto cached(QHash<QString, decltype(std::declval<Read>()())> &cache, const QString &id, Read read)
{
    const auto at = cache.constFind(id);
    if (at != cache.cend())
        return *at;
    // Value-initialised, so a read that throws leaves false or an empty string, and the control
    // that depends on it stays hidden.
    decltype(read()) value{};
    try {
        value = read();
    } catch (const std::exception &) {
        // A right that cannot be read is not held.
    }
    // The default after a failed read is stored too, so the question is not repeated on every
    // repaint of the area; it is asked again after Rights::clear().
    cache.insert(id, value);
    return value;
}

} // namespace

// --- Remission card -----------------------------------------------------------------

// One material remission: "REMISIÓN <n>" and, when open, its body. The body is
// made the first time the card opens and then only updated.
class RemissionCard : public QFrame
{
public:
    // Makes just the frame and the header, so a folded card stays cheap. The section pointer is
    // not owned: the card sits inside the section's widget tree and uses it for callbacks and for
    // the current work order.
    RemissionCard(WorkOrderWarehouseSection *section, const QString &requestId, QWidget *parent)
        : QFrame(parent)
        , m_section(section)
        , m_requestId(requestId)
    {
        setObjectName(QStringLiteral("remissionCard"));
        setProperty("requestId", requestId);
        setAttribute(Qt::WA_StyledBackground);
        // The selector names the object because QLabel is itself a QFrame: a bare "QFrame" rule
        // would draw the border and the white background on every label inside the card as well.
        setStyleSheet(QStringLiteral("QFrame#remissionCard { border: 1px solid %1; border-radius: 14px; "
                                     "background: white; }")
                          .arg(theme::outlineLight.name()));
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(12, 8, 12, 10);
        m_header = new QPushButton(this);
        m_header->setObjectName(QStringLiteral("remissionHeader"));
        m_header->setFlat(true);
        m_header->setCursor(Qt::PointingHandCursor);
        m_header->setStyleSheet(QStringLiteral("QPushButton { text-align: left; font-weight: 900; "
                                               "font-size: 15px; border: none; }"));
        m_layout->addWidget(m_header);
        // The card does not keep its own fold state. The click changes the section's flag, and the
        // section's showAll() comes back to update() with the new value.
        QObject::connect(m_header, &QPushButton::clicked, this,
                         [this] { m_section->toggleExpanded(m_requestId); });
    }

    QString title() const { return m_title; }

    // The number is the card's position in the list, counted from 1, and not a stored value: with
    // three remissions the last is "REMISIÓN 3", and when the first goes away it becomes "REMISIÓN
    // 2". The title is therefore set again on every call.
    void update(const WorkOrderWarehouseSection::Entry &entry, int number, bool expanded,
                Rights &rights, const QString &userId)
    {
        m_title = QStringLiteral("REMISIÓN %1").arg(number);
        if (m_header->text() != m_title)
            m_header->setText(m_title);
        m_header->setProperty("expanded", expanded);
        const QString arrow = expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more");
        // The icon is replaced only when the name held in the button's iconName property differs
        // from the arrow wanted now.
        if (m_header->property("iconName").toString() != arrow)
            icons::setButtonIcon(m_header, arrow, theme::primary);
        // A folded card returns before fill(), so it asks for no rights or notice. Its body may
        // hold older values meanwhile; that does not show, because opening the card passes through
        // fill() before the body appears.
        if (!expanded) {
            if (m_body)
                m_body->hide();
            return;
        }
        // The order matters: fill() writes through pointers that are null until buildBody() has
        // run, and the body is shown last so that it appears with its values in place.
        if (!m_body)
            buildBody();
        fill(entry, rights, userId);
        m_body->show();
    }

private:
    // Runs at most once per card, guarded by m_body in update(). It creates every widget that any
    // status might need, with empty or neutral content; fill() then decides what is visible and
    // writes the values.
    void buildBody()
    {
        m_body = new QWidget(this);
        m_body->setObjectName(QStringLiteral("remissionBody"));
        auto *body = new QVBoxLayout(m_body);
        body->setContentsMargins(0, 0, 0, 0);
        body->setSpacing(8);

        auto *top = new QHBoxLayout;
        m_status = ui::chip(QString(), QStringLiteral("remissionStatus"), QString(), m_body);
        top->addWidget(m_status);
        top->addStretch(1);
        m_addMaterial = new QToolButton(m_body);
        m_addMaterial->setObjectName(QStringLiteral("addMaterialButton"));
        icons::setButtonIcon(m_addMaterial, QStringLiteral("add"), theme::primary, 22);
        m_addMaterial->setToolTip(QStringLiteral("AGREGAR MATERIAL"));
        top->addWidget(m_addMaterial);
        m_editLines = ui::button(QStringLiteral("EDITAR LÍNEAS"), QStringLiteral("outlined"),
                                    QStringLiteral("editLinesButton"), QString(), m_body);
        top->addWidget(m_editLines);
        body->addLayout(top);

        // The order, date and time on one line, the activity taking the rest
        // of the row (under them where the section is narrow).
        m_ot = new RemissionInfo(QStringLiteral("OT"), QString(), m_body);
        m_date = new RemissionInfo(QStringLiteral("FECHA"), QString(), m_body);
        m_time = new RemissionInfo(QStringLiteral("HORA"), QString(), m_body);
        m_activity = new RemissionInfo(QStringLiteral("ACTIVIDAD"), QString(), m_body);
        m_activity->setObjectName(QStringLiteral("infoActivity"));
        body->addWidget(new RemissionInfoRow({m_ot, m_date, m_time}, m_activity, m_body));

        // The table starts without lines and with a placeholder for the time; fill() passes both
        // through setLines().
        m_table = new WarehouseOrderItemsTable({}, QStringLiteral("--:--"), m_body);
        body->addWidget(m_table);

        m_requester = plain(QStringLiteral("remissionRequester"), QStringLiteral("font-weight: 800;"), m_body);
        body->addWidget(m_requester);
        m_dispatcher = plain(QStringLiteral("remissionDispatcher"), QString(), m_body);
        body->addWidget(m_dispatcher);
        m_dispatchSignature = plain(QStringLiteral("dispatchSignature"), QString(), m_body);
        body->addWidget(m_dispatchSignature);
        m_requesterSignature = plain(QStringLiteral("requesterSignature"), QString(), m_body);
        body->addWidget(m_requesterSignature);
        m_evidence = new DeliveryEvidenceLine(QString(), m_body);
        body->addWidget(m_evidence);

        auto *observation = new QFrame(m_body);
        observation->setObjectName(QStringLiteral("observationBox"));
        observation->setStyleSheet(QStringLiteral("QFrame#observationBox { background: %1; border-radius: 10px; }")
                                       .arg(theme::pageBackground.name()));
        auto *observationLayout = new QHBoxLayout(observation);
        auto *observationText = new QVBoxLayout;
        auto *caption = plain(QStringLiteral("observationLabel"), QStringLiteral("font-weight: 800; font-size: 12px;"),
                              observation);
        caption->setText(QStringLiteral("OBSERVACIÓN"));
        observationText->addWidget(caption);
        m_notes = plain(QStringLiteral("observationText"), QString(), observation);
        observationText->addWidget(m_notes);
        observationLayout->addLayout(observationText, 1);
        m_editObservation = new QToolButton(observation);
        m_editObservation->setObjectName(QStringLiteral("editObservationButton"));
        icons::setButtonIcon(m_editObservation, QStringLiteral("edit"), theme::primary, 18);
        m_editObservation->setToolTip(QStringLiteral("EDITAR OBSERVACIÓN"));
        observationLayout->addWidget(m_editObservation, 0, Qt::AlignTop);
        body->addWidget(observation);

        m_notice = plain(QStringLiteral("syncNotice"), QStringLiteral("color: #9A5E00; font-weight: 700;"), m_body);
        body->addWidget(m_notice);

        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        m_submit = ui::button(QStringLiteral("ENVIAR PEDIDO"), QStringLiteral("filled"),
                                 QStringLiteral("submitButton"), QString(), m_body);
        m_waiting = ui::chip(QStringLiteral("ESPERANDO DESPACHO DE ALMACÉN"), QStringLiteral("waitingChip"),
                                QString(), m_body);
        m_close = ui::button(QStringLiteral("CERRAR PEDIDO"), QStringLiteral("filled"),
                                QStringLiteral("closeButton"), QString(), m_body);
        m_closed = ui::chip(QStringLiteral("PEDIDO CERRADO · FIRMAS Y EVIDENCIA DE ALMACÉN REGISTRADAS"),
                               QStringLiteral("closedChip"), QString(), m_body);
        m_delete = ui::button(QStringLiteral("ELIMINAR PEDIDO"), QStringLiteral("danger"),
                                 QStringLiteral("deleteButton"), QString(), m_body);
        m_pending = ui::chip(QStringLiteral("DEVOLUCIÓN TOTAL PENDIENTE DE CONFIRMACIÓN POR ALMACÉN"),
                                QStringLiteral("pendingChip"), QString(), m_body);
        // All six share one row although they belong to different statuses. fill() shows those
        // that fit, for instance the submit button for a draft or the waiting chip for a requested
        // order, and the stretch before them keeps whatever is visible at the right.
        for (QWidget *widget : std::initializer_list<QWidget *>{m_submit, m_waiting, m_close, m_closed,
                                                                m_delete, m_pending})
            actions->addWidget(widget);
        body->addLayout(actions);
        m_layout->addWidget(m_body);

        // The buttons look the request up when pressed, so they never act on
        // a card's stale copy.
        WorkOrderWarehouseSection *section = m_section;
        // The handlers capture copies of the section pointer and the id instead of the card. With
        // the section as context object, Qt drops the connections when either the button or the
        // section is destroyed.
        const QString id = m_requestId;
        QObject::connect(m_addMaterial, &QToolButton::clicked, section, [section, id] { section->addMaterial(id); });
        // Opens the form on the whole request. A request that also holds lines of another kind is
        // turned away there with a message, because those lines are not in the material catalogue
        // it builds.
        QObject::connect(m_editLines, &QPushButton::clicked, section,
                         [section, id] { section->openOrderDialog(QStringLiteral("MATERIAL"), id); });
        QObject::connect(m_editObservation, &QToolButton::clicked, section,
                         [section, id] { section->editObservation(id); });
        QObject::connect(m_submit, &QPushButton::clicked, section, [section, id] { section->submitRemission(id); });
        QObject::connect(m_close, &QPushButton::clicked, section, [section, id] { section->closeRemission(id); });
        QObject::connect(m_delete, &QPushButton::clicked, section, [section, id] { section->requestDeletion(id); });
    }

    // Turns the status and the rights into visible controls. Needs buildBody() to have run. Each
    // right is guarded by a status test placed before the && so that the store is asked only where
    // the answer can matter.
    void fill(const WorkOrderWarehouseSection::Entry &entry, Rights &rights, const QString &userId)
    {
        const WarehouseRequest &request = entry.request;
        const QString status = request.status;
        const QString id = request.id;
        WarehouseRequestStore store = LocalDatabase::instance().warehouseRequests();
        const bool draft = status == QLatin1String("DRAFT");
        const bool canEdit = draft && cached(rights.edit, id, [&] { return store.canEditWarehouseOrder(id); });
        // A settled remission can no longer be managed. A CLOSED one, for example, gets canEdit
        // and mayManage false without a question to the store, and is left with the closed chip
        // and, if the right is held, the delete button.
        const bool settled = isOneOf(status, {"CLOSED", "CANCELLED", "RETURN_DELETE_PENDING"});
        const bool mayManage = !settled &&
                               cached(rights.manage, id, [&] { return store.canManageWarehouseRemission(id); });
        // Deletion is offered for CLOSED alone. Once the status is RETURN_DELETE_PENDING this is
        // false, so the button gives way to the pending chip set at the end of the method.
        const bool mayDelete =
            status == QLatin1String("CLOSED") &&
            cached(rights.deletion, id, [&] { return store.canRequestClosedMaterialRemissionDeletion(id); });
        // Read for every open card whatever its status, unlike the rights above.
        const QString notice = cached(rights.notice, id, [&] { return store.warehouseEditNotice(id); });

        setChipText(m_status, request.statusLabel().toUpper());
        m_addMaterial->setVisible(canEdit);
        m_editLines->setVisible(canEdit);

        const WorkOrder &order = m_section->workOrder();
        // The official number wins when it holds more than blanks; otherwise the internal code
        // identifies the order, so an order without an official number still shows something in
        // the OT field.
        const QString number = order.officialNumber.trimmed().isEmpty() ? order.internalCode
                                                                         : order.officialNumber.trimmed();
        // Computed once because it appears twice: in the HORA field and in the lines of the table.
        const QString time = remissionText::requestTime(request);
        m_ot->setValue(number);
        m_date->setValue(remissionText::requestDate(request));
        m_time->setValue(time);
        // A request without an activity name shows the title of the work order in its place.
        m_activity->setValue(request.activityName.trimmed().isEmpty() ? order.title : request.activityName);
        // Only the material lines are passed. Tools or equipment in the same request are shown by
        // their own areas.
        m_table->setLines(entry.materials, time);

        setShownText(m_requester, QStringLiteral("SOLICITANTE: ") + request.requestedByName);
        const QString dispatcher = request.dispatchedByName.trimmed();
        setShownText(m_dispatcher, dispatcher.isEmpty() ? QString() : QStringLiteral("DESPACHO: ") + dispatcher);
        // The card tells only that a signature is registered. The JSON is tested for being blank
        // and is not parsed or drawn here.
        setShownText(m_dispatchSignature, request.dispatcherSignatureJson.trimmed().isEmpty()
                                          ? QString()
                                          : QStringLiteral("FIRMA DE DESPACHO: REGISTRADA"));
        setShownText(m_requesterSignature, request.requesterSignatureJson.trimmed().isEmpty()
                                           ? QString()
                                           : QStringLiteral("FIRMA DEL SOLICITANTE: REGISTRADA"));
        m_evidence->setPath(request.deliveryEvidencePath);
        const QString notes = request.notes.trimmed();
        // The trimmed copy is used just for the test; notes with content are shown with their own
        // spacing.
        setShownText(m_notes, notes.isEmpty() ? QStringLiteral("SIN OBSERVACIONES.") : request.notes);
        m_editObservation->setVisible(mayManage && !settled);
        setShownText(m_notice, notice.trimmed().isEmpty() ? QString() : notice);

        // One line with a dispatched quantity above zero is enough. With dispatched quantities 0,
        // 0 and 3 the result is true; for an empty list any_of gives false.
        const bool delivered = std::any_of(entry.materials.cbegin(), entry.materials.cend(),
                                           [](const WarehouseRequestItem &line) {
                                               return line.dispatchedQuantity > 0;
                                           });
        m_submit->setVisible(draft && mayManage);
        m_waiting->setVisible(isOneOf(status, {"REQUESTED", "IN_REVIEW"}));
        // Closing means signing for what was received, so it needs the requester, a status reached
        // after dispatch and something delivered. The test for an empty userId comes first because
        // an empty id would otherwise equal the empty requestedBy of a request that has none.
        m_close->setVisible(!userId.isEmpty() && userId == request.requestedBy &&
                            isOneOf(status, {"PARTIAL", "COMPLETED"}) && delivered);
        m_closed->setVisible(status == QLatin1String("CLOSED"));
        m_delete->setVisible(mayDelete);
        m_pending->setVisible(status == QLatin1String("RETURN_DELETE_PENDING"));
    }

    WorkOrderWarehouseSection *m_section;
    QString m_requestId;
    QString m_title;
    QVBoxLayout *m_layout = nullptr;
    QPushButton *m_header = nullptr;
    // Null until the card is first opened, and the test for whether the body exists. The pointers
    // below, down to m_pending, are set together with it and must not be used before.
    QWidget *m_body = nullptr;
    QLabel *m_status = nullptr;
    QToolButton *m_addMaterial = nullptr;
    QPushButton *m_editLines = nullptr;
    RemissionInfo *m_ot = nullptr;
    RemissionInfo *m_date = nullptr;
    RemissionInfo *m_time = nullptr;
    RemissionInfo *m_activity = nullptr;
    WarehouseOrderItemsTable *m_table = nullptr;
    QLabel *m_requester = nullptr;
    QLabel *m_dispatcher = nullptr;
    QLabel *m_dispatchSignature = nullptr;
    QLabel *m_requesterSignature = nullptr;
    DeliveryEvidenceLine *m_evidence = nullptr;
    QLabel *m_notes = nullptr;
    QToolButton *m_editObservation = nullptr;
    QLabel *m_notice = nullptr;
    QPushButton *m_submit = nullptr;
    QLabel *m_waiting = nullptr;
    QPushButton *m_close = nullptr;
    QLabel *m_closed = nullptr;
    QPushButton *m_delete = nullptr;
    QLabel *m_pending = nullptr;
};

// --- Tool box -----------------------------------------------------------------------

class ToolBox : public QFrame
{
public:
    // The section is needed only by the button's handler, so it is captured there and not kept as
    // a member. Unlike a remission card the box has no folded state, and all its widgets are made
    // at once.
    ToolBox(WorkOrderWarehouseSection *section, const QString &requestId, QWidget *parent)
        : QFrame(parent)
    {
        setObjectName(QStringLiteral("toolBox"));
        setProperty("requestId", requestId);
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("QFrame#toolBox { border: 1px solid %1; border-radius: 14px; background: white; }")
                          .arg(theme::outlineLight.name()));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 10);
        auto *top = new QHBoxLayout;
        m_status = ui::chip(QString(), QStringLiteral("toolStatus"), QString(), this);
        top->addWidget(m_status);
        top->addStretch(1);
        m_edit = ui::button(QStringLiteral("EDITAR PEDIDO"), QStringLiteral("outlined"),
                               QStringLiteral("editOrderButton"), QString(), this);
        top->addWidget(m_edit);
        layout->addLayout(top);
        m_requester = plain(QStringLiteral("toolRequester"), QStringLiteral("font-size: 12px;"), this);
        layout->addWidget(m_requester);
        m_table = new WarehouseOrderItemsTable({}, QString(), this);
        layout->addWidget(m_table);
        // Passes the id and not the entry, so the form works with the request as the section holds
        // it at the moment of the click.
        QObject::connect(m_edit, &QPushButton::clicked, section,
                         [section, requestId] { section->openOrderDialog(QStringLiteral("TOOL"), requestId); });
    }

    // Updates one box from its entry. Needs no check for a built body, since the constructor makes
    // everything.
    void update(const WorkOrderWarehouseSection::Entry &entry, Rights &rights)
    {
        const WarehouseRequest &request = entry.request;
        const QString id = request.id;
        setChipText(m_status, request.statusLabel().toUpper());
        // The edit form loads every line of the request but its catalogue holds tools only. A
        // request with 2 tools and 1 consumable has tools.size() 2 against lines.size() 3, so it
        // gets no edit button here.
        const bool onlyTools = entry.tools.size() == entry.lines.size();
        // Tool orders stay editable after they are sent, until review ends, while a material
        // remission is editable only as a draft. The cheap tests come first, so the right is read
        // only for orders that could be edited.
        const bool editable = onlyTools && isOneOf(request.status, {"DRAFT", "REQUESTED", "IN_REVIEW"}) &&
                              cached(rights.edit, id, [&] {
                                  return LocalDatabase::instance().warehouseRequests().canEditWarehouseOrder(id);
                              });
        m_edit->setVisible(editable);
        setShownText(m_requester, QStringLiteral("SOLICITADO POR ") + request.requestedByName);
        m_table->setLines(entry.tools);
    }

private:
    QLabel *m_status;
    QPushButton *m_edit;
    QLabel *m_requester;
    WarehouseOrderItemsTable *m_table;
};

// --- Areas --------------------------------------------------------------------------

// A card with a title, an explanation, the create button, the empty text and
// one widget per request kept by request id.
template <typename Item>
class RequestList
{
public:
    // Makes sure one widget per id exists, in the given order, and drops the others.
    template <typename Make>
    QList<Item *> arrange(QVBoxLayout *layout, const QStringList &ids, Make make)
    {
        // Widgets still wanted move from m_items to kept. What remains in m_items after the loop
        // is exactly the set to drop. The ids must be distinct, because take() empties the slot
        // that a second occurrence would look for.
        QHash<QString, Item *> kept;
        for (const QString &id : ids) {
            Item *item = m_items.take(id);
            if (!item) {
                // A child made after its parent is already on screen stays hidden until shown
                // explicitly.
                item = make(id);
                item->show();
            }
            kept.insert(id, item);
        }
        // The widget leaves the layout and is hidden at once, but its deletion waits for the event
        // loop: the refresh that drops it may have been started by a signal of one of its own
        // buttons.
        for (Item *gone : std::as_const(m_items)) {
            layout->removeWidget(gone);
            gone->hide();
            gone->deleteLater();
        }
        m_items = kept;
        // One widget per id in the order asked for. Callers rely on this to pair result i with
        // entry i.
        QList<Item *> ordered;
        for (const QString &id : ids)
            ordered.append(kept.value(id));
        // Re-insert only when the order changed.
        bool inOrder = true;
        // Compares real layout positions with the wanted ones. A new widget has index -1 and so
        // forces a re-insertion. Dropping the middle one of three does not: the third has moved up
        // to m_first + 1, which is where it belongs.
        for (int i = 0; i < ordered.size() && inOrder; ++i)
            inOrder = layout->indexOf(ordered[i]) == m_first + i;
        if (!inOrder) {
            // All are taken out before any goes back in. Moving them one at a time would shift the
            // indexes of those still in the layout and m_first + i would no longer be the right
            // place.
            for (Item *item : ordered)
                layout->removeWidget(item);
            for (int i = 0; i < ordered.size(); ++i)
                layout->insertWidget(m_first + i, ordered[i]);
        }
        return ordered;
    }
    // Must be called before arrange(), which counts layout positions from this index.
    void setFirst(int index) { m_first = index; }
    Item *item(const QString &id) const { return m_items.value(id); }

private:
    // Holds plain pointers. The widgets are owned by their Qt parent, and arrange() is the place
    // where entries enter and leave.
    QHash<QString, Item *> m_items;
    int m_first = 0;
};

// The common frame of the material and tool areas. It owns the fixed widgets at the top and leaves
// the request widgets, placed below the empty text, to the RequestList of the derived class.
class AreaCard : public QFrame
{
public:
    AreaCard(const QString &name, const QString &title, const QString &explanation, const QString &createLabel,
             const QString &empty, QWidget *parent)
        : QFrame(parent)
    {
        setObjectName(name);
        setAttribute(Qt::WA_StyledBackground);
        // The object name doubles as the style selector, so each area must pass a name that is
        // valid after "#" in a style sheet. It also keeps the rounded border off the nested frames
        // and labels.
        setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 18px; }")
                          .arg(name, theme::surface.name(), theme::outlineLight.name()));
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(16, 14, 16, 14);
        m_layout->setSpacing(10);
        auto *heading = plain(QStringLiteral("areaTitle"), QStringLiteral("font-weight: 900; font-size: 17px;"), this);
        heading->setText(title);
        m_layout->addWidget(heading);
        // Without an explanation no label is added, which moves everything below it up one place
        // in the layout. That is why the position of the first request is looked up and not fixed.
        if (!explanation.isEmpty()) {
            auto *text = plain(QStringLiteral("areaText"), QStringLiteral("color: #5F6F7D;"), this);
            text->setText(explanation);
            m_layout->addWidget(text);
        }
        m_create = ui::button(createLabel, QStringLiteral("filled"), QStringLiteral("createButton"), QString(),
                                 this);
        m_layout->addWidget(m_create, 0, Qt::AlignLeft);
        m_empty = plain(QStringLiteral("emptyText"), QStringLiteral("color: #5F6F7D;"), this);
        m_empty->setText(empty);
        m_layout->addWidget(m_empty);
        // A trailing stretch that stays last, as request widgets are inserted before it by index.
        m_layout->addStretch(0);
    }

    // Hides QWidget::layout(), which returns a plain QLayout, so that the derived areas get
    // insertWidget() without a cast.
    QVBoxLayout *layout() const { return m_layout; }
    // Request widgets begin right after the empty text. With an explanation the order is title 0,
    // text 1, button 2, empty text 3, so the first request is at 4; without it, at 3. A hidden
    // label keeps its index, so the result is the same whether or not the empty text is visible.
    int firstItemIndex() const { return m_layout->indexOf(m_empty) + 1; }
    QPushButton *createButton() const { return m_create; }
    // The two flags are independent: a user who cannot create requests still sees the text for an
    // empty area.
    void setState(bool canCreate, bool empty)
    {
        m_create->setVisible(canCreate);
        m_empty->setVisible(empty);
    }

private:
    QVBoxLayout *m_layout;
    QPushButton *m_create;
    QLabel *m_empty;
};

class MaterialArea : public AreaCard
{
public:
    MaterialArea(WorkOrderWarehouseSection *section, QWidget *parent)
        : AreaCard(QStringLiteral("materialArea"), QStringLiteral("MATERIALES E INSUMOS"),
                   QStringLiteral("CADA PEDIDO FUNCIONA COMO UNA REMISIÓN INDEPENDIENTE CON CANTIDADES "
                                  "SOLICITADAS, ENTREGADAS, EVIDENCIA Y CIERRE."),
                   QStringLiteral("SOLICITAR MATERIALES"), QStringLiteral("AÚN NO HAY PEDIDOS DE MATERIALES."),
                   parent)
        , m_section(section)
    {
        QObject::connect(createButton(), &QPushButton::clicked, section, [section] { section->newMaterialRemission(); });
    }

    // The entry pointers refer to the section's own list and are used only during the call; the
    // cards copy what they show. The user id is passed on to decide who may close a remission.
    void update(const QList<const WorkOrderWarehouseSection::Entry *> &entries, bool canCreate,
                Rights &rights, const QString &userId)
    {
        setState(canCreate, entries.isEmpty());
        QStringList ids;
        for (const auto *entry : entries)
            ids.append(entry->request.id);
        // Set again on each update from the real position of the empty text, ahead of the
        // arrange() call that uses it.
        m_cards.setFirst(firstItemIndex());
        const QList<RemissionCard *> cards = m_cards.arrange(layout(), ids, [this](const QString &id) {
            return new RemissionCard(m_section, id, this);
        });
        // cards, ids and entries run in parallel, so the same index serves all three. The fold
        // flag comes from the section, which fills it in showMaterialArea() before this call.
        for (int i = 0; i < cards.size(); ++i)
            cards[i]->update(*entries[i], i + 1, m_section->isExpanded(ids[i]), rights, userId);
    }

private:
    WorkOrderWarehouseSection *m_section;
    RequestList<RemissionCard> m_cards;
};

// The tool counterpart of MaterialArea. It has no numbering and no folding, and creating goes
// straight to the full order form instead of a one-item draft.
class ToolArea : public AreaCard
{
public:
    ToolArea(WorkOrderWarehouseSection *section, QWidget *parent)
        : AreaCard(QStringLiteral("toolArea"), QStringLiteral("HERRAMIENTAS"), QString(),
                   QStringLiteral("SOLICITAR HERRAMIENTAS"), QStringLiteral("AÚN NO HAY PEDIDOS DE HERRAMIENTAS."),
                   parent)
        , m_section(section)
    {
        // Called without a request id, which openOrderDialog() takes as a new order.
        QObject::connect(createButton(), &QPushButton::clicked, section,
                         [section] { section->openOrderDialog(QStringLiteral("TOOL")); });
    }

    // Follows the same steps as the material area: state, ids, first index, arrange, then one
    // update per box, paired by index.
    void update(const QList<const WorkOrderWarehouseSection::Entry *> &entries, bool canCreate, Rights &rights)
    {
        setState(canCreate, entries.isEmpty());
        QStringList ids;
        for (const auto *entry : entries)
            ids.append(entry->request.id);
        m_boxes.setFirst(firstItemIndex());
        const QList<ToolBox *> boxes = m_boxes.arrange(layout(), ids, [this](const QString &id) {
            return new ToolBox(m_section, id, this);
        });
        for (int i = 0; i < boxes.size(); ++i)
            boxes[i]->update(*entries[i], rights);
    }

private:
    WorkOrderWarehouseSection *m_section;
    RequestList<ToolBox> m_boxes;
};

} // namespace warehouseSection

using namespace warehouseSection;

// --- Section ------------------------------------------------------------------------

WorkOrderWarehouseSection::WorkOrderWarehouseSection(const QString &workOrderId, const AppUser &user,
                                                     QWidget *parent)
    : QFrame(parent)
    , m_workOrderId(workOrderId)
    , m_user(user)
    , m_rights(std::make_unique<Rights>())
{
    // The order is required: forceRefresh() ends in showAll(), which uses the button group and the
    // areas made by buildFrame(), and readStore() clears the Rights object created in the
    // initialiser list.
    setObjectName(QStringLiteral("workOrderWarehouseSection"));
    buildFrame();
    forceRefresh();
}

// Defined here and not in the header because destroying the owned Rights object needs its complete
// type, which exists only in this source file.
WorkOrderWarehouseSection::~WorkOrderWarehouseSection() = default;

// Creates the permanent widgets from top to bottom: message line, area selector, the three areas
// and the row of optional actions. It reads no requests; the areas stay empty until the first
// showAll().
void WorkOrderWarehouseSection::buildFrame()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_messageLabel = plain(QStringLiteral("sectionMessage"), QStringLiteral("font-weight: 800; color: %1;")
                                                                 .arg(theme::primary.name()),
                           this);
    m_messageLabel->hide();
    layout->addWidget(m_messageLabel);

    auto *selector = new QWidget;
    selector->setObjectName(QStringLiteral("areaSelector"));
    auto *selectorLayout = new QHBoxLayout(selector);
    selectorLayout->setContentsMargins(0, 0, 0, 0);
    selectorLayout->setSpacing(0);
    m_areas = new QButtonGroup(this);
    // Exclusive, so checking one segment unchecks the other.
    m_areas->setExclusive(true);
    const QList<QPair<QString, QString>> areas = {{kMaterial, QStringLiteral("MATERIALES")},
                                                  {kTool, QStringLiteral("HERRAMIENTAS")},
                                                  {kEquipment, QStringLiteral("EQUIPOS")}};
    for (const auto &[value, label] : areas) {
        auto *segment = ui::button(label, QStringLiteral("outlined"), QStringLiteral("areaSegment"), QString(),
                                      selector);
        segment->setProperty("area", value);
        segment->setCheckable(true);
        segment->setChecked(value == m_area);
        segment->setStyleSheet(QStringLiteral("QPushButton:checked { background: %1; color: white; }")
                                   .arg(theme::primary.name()));
        m_areas->addButton(segment);
        selectorLayout->addWidget(segment);
        // A plain copy for the handler, since a structured binding cannot be captured by a lambda
        // before C++20.
        const QString chosen = value;
        connect(segment, &QPushButton::clicked, this, [this, chosen] { selectArea(chosen); });
    }
    selectorLayout->addStretch(1);
    auto *selectorScroll = new QScrollArea(this);
    selectorScroll->setObjectName(QStringLiteral("areaSelectorScroll"));
    selectorScroll->setFrameShape(QFrame::NoFrame);
    selectorScroll->setWidget(selector);
    selectorScroll->setWidgetResizable(true);
    selectorScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    selectorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Measured after the loop because the size hint depends on the segments being in the layout. A
    // hint of 36 gives a fixed height of 50. The scroll area lets the segments move sideways where
    // the section is narrow.
    selectorScroll->setFixedHeight(selector->sizeHint().height() + 14);
    layout->addWidget(selectorScroll);

    m_material = new MaterialArea(this, this);
    m_tool = new ToolArea(this, this);
    m_equipment = new WorkOrderEquipmentArea(this);
    // The equipment area does its own writes and reports the outcome here. A successful write
    // takes the same path as the section's own actions; any other message is only shown and leaves
    // the data as it was read.
    m_equipment->setReporter([this](const QString &message, bool wrote) {
        if (wrote)
            succeeded(message);
        else
            setMessage(message);
    });
    layout->addWidget(m_material);
    layout->addWidget(m_tool);
    layout->addWidget(m_equipment);

    m_actionRow = new QWidget(this);
    m_actionRow->setObjectName(QStringLiteral("sectionActions"));
    auto *actions = new QHBoxLayout(m_actionRow);
    actions->setContentsMargins(0, 0, 0, 0);
    m_unregisteredButton = ui::button(QStringLiteral("SOLICITAR ARTÍCULO NO REGISTRADO"), QStringLiteral("outlined"),
                                         QStringLiteral("requestUnregisteredButton"), QString(), m_actionRow);
    m_inventoryButton = ui::button(QStringLiteral("VER INVENTARIO"), QStringLiteral("outlined"),
                                      QStringLiteral("viewInventoryButton"), QString(), m_actionRow);
    actions->addWidget(m_unregisteredButton);
    actions->addWidget(m_inventoryButton);
    actions->addStretch(1);
    // The callback is looked up at the click, so a later call of setRequestUnregisteredAction()
    // takes effect without a new connection.
    connect(m_unregisteredButton, &QPushButton::clicked, this, [this] {
        if (m_requestUnregistered)
            m_requestUnregistered();
    });
    connect(m_inventoryButton, &QPushButton::clicked, this, [this] {
        if (m_viewInventory)
            m_viewInventory();
    });
    layout->addWidget(m_actionRow);
    layout->addStretch(1);
    // No callback is set yet at this point, so this hides both buttons and the row until an owner
    // supplies an action.
    showActionRow();
}

// Only the display depends on this flag, so the areas are shown again from the entries already
// held, without reading the store. An unchanged value does nothing.
void WorkOrderWarehouseSection::setCanRequest(bool canRequest)
{
    if (canRequest == m_canRequest)
        return;
    m_canRequest = canRequest;
    showAll();
}

// An empty function is allowed and hides the button again.
void WorkOrderWarehouseSection::setRequestUnregisteredAction(std::function<void()> action)
{
    m_requestUnregistered = std::move(action);
    showActionRow();
}

void WorkOrderWarehouseSection::setViewInventoryAction(std::function<void()> action)
{
    m_viewInventory = std::move(action);
    showActionRow();
}

void WorkOrderWarehouseSection::showActionRow()
{
    m_unregisteredButton->setVisible(bool(m_requestUnregistered));
    m_inventoryButton->setVisible(bool(m_viewInventory));
    // The row itself is hidden when neither action is set, so that it leaves no gap in the layout.
    m_actionRow->setVisible(m_requestUnregistered || m_viewInventory);
}

// The inexpensive form, suited to repeated calls. It skips the read only if all four hold: a read
// was done, no write was committed since, the same user is signed in, and less than 60000 ms have
// passed. After 59999 ms it still returns; at 60000 ms it reads again.
void WorkOrderWarehouseSection::refresh()
{
    const std::optional<AppUser> &current = LocalDatabase::instance().currentUser();
    // Nobody signed in is represented by an empty id, in the same way as in readStore(), so
    // signing in or out counts as a change of user.
    const QString userId = current ? current->id : QString();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_read && committedWriteCount(LocalDatabase::instance()) == m_seenWrites
        && userId == m_seenUser && now - m_readAt < 60000)
        return;
    forceRefresh();
}

// Reads whatever the age of the data. The display is updated even if the read failed, from the
// entries of the last read that worked.
void WorkOrderWarehouseSection::forceRefresh()
{
    readStore();
    showAll();
}

void WorkOrderWarehouseSection::readStore()
{
    LocalDatabase &db = LocalDatabase::instance();
    const std::optional<AppUser> &current = db.currentUser();
    // The marks that refresh() compares are taken before the queries. A write committed while they
    // run then leaves the counter ahead of m_seenWrites, and the next refresh() reads again
    // instead of missing it.
    m_seenUser = current ? current->id : QString();
    m_seenWrites = committedWriteCount(LocalDatabase::instance());
    m_readAt = QDateTime::currentMSecsSinceEpoch();
    // Set before the try, so a read that fails counts as done: refresh() tries again only after a
    // write, a change of user or the time limit.
    m_read = true;
    m_rights->clear();
    try {
        // An order that is not found gives a blank WorkOrder, so no values of an earlier read stay
        // on display.
        if (const std::optional<WorkOrder> order = db.workOrders().getWorkOrderById(m_workOrderId))
            m_order = *order;
        else
            m_order = WorkOrder{};
        WarehouseRequestStore store = db.warehouseRequests();
        QList<WarehouseRequest> requests = store.getWarehouseRequestsForWorkOrder(m_workOrderId);
        // The lines of all requests come in one call, grouped by request id, instead of one query
        // per request.
        const QHash<QString, QList<WarehouseRequestItem>> lines =
            store.getWarehouseRequestItemsForWorkOrder(m_workOrderId);
        // The areas show requests in the order of this list, oldest first, and the remission
        // numbers follow it.
        std::reverse(requests.begin(), requests.end());
        QList<Entry> entries;
        entries.reserve(requests.size());
        for (const WarehouseRequest &request : std::as_const(requests)) {
            Entry entry;
            entry.request = request;
            // A request without lines gets an empty list. It is kept in m_entries and can be found
            // by id, but no area shows it.
            entry.lines = lines.value(request.id);
            for (const WarehouseRequestItem &line : std::as_const(entry.lines)) {
                if (isMaterialType(line.itemType))
                    entry.materials.append(line);
                else if (line.itemType == QLatin1String("TOOL"))
                    entry.tools.append(line);
                else if (isEquipmentType(line.itemType))
                    entry.equipment.append(line);
            }
            entries.append(entry);
        }
        // The list is built aside and assigned only after every query has succeeded, so an
        // exception leaves the former entries and their index untouched and consistent with each
        // other.
        m_entries = entries;
        // The index stores positions in m_entries, so it must be rebuilt whenever that list is
        // replaced.
        m_entryAt.clear();
        for (int i = 0; i < m_entries.size(); ++i)
            m_entryAt.insert(m_entries[i].request.id, i);
    } catch (const std::exception &failure) {
        // The failure goes to the message line, and earlier content remains visible below it.
        setMessage(ui::cleanError(failure));
    }
}

// Returns null for an id that is not in the last read. The pointer leads into m_entries and is
// valid only until the next readStore(), so callers copy what a dialog handler will need later.
const WorkOrderWarehouseSection::Entry *WorkOrderWarehouseSection::entry(const QString &requestId) const
{
    const auto at = m_entryAt.constFind(requestId);
    return at == m_entryAt.cend() ? nullptr : &m_entries[*at];
}

// Lists the requests with at least one material line, in display order. This is the same choice as
// in showMaterialArea(), so position i here belongs to the card with number i + 1.
QStringList WorkOrderWarehouseSection::remissionIds() const
{
    QStringList ids;
    for (const Entry &entry : m_entries)
        if (!entry.materials.isEmpty())
            ids.append(entry.request.id);
    return ids;
}

// A request that also has materials appears here and in remissionIds().
QStringList WorkOrderWarehouseSection::toolRequestIds() const
{
    QStringList ids;
    for (const Entry &entry : m_entries)
        if (!entry.tools.isEmpty())
            ids.append(entry.request.id);
    return ids;
}

// Brings the selector and the chosen area in line with the state already read. The hidden areas
// are not updated, so they may hold older content until they are selected, when selectArea()
// passes through here again.
void WorkOrderWarehouseSection::showAll()
{
    // Needed when the area was chosen by a call and not by a click. setChecked() does not emit
    // clicked, so this does not lead back into selectArea(). The exclusive group ignores
    // unchecking its current button; checking the chosen one is what moves the mark.
    for (QAbstractButton *segment : m_areas->buttons()) {
        const bool chosen = segment->property("area").toString() == m_area;
        if (segment->isChecked() != chosen)
            segment->setChecked(chosen);
    }
    m_material->setVisible(m_area == kMaterial);
    m_tool->setVisible(m_area == kTool);
    m_equipment->setVisible(m_area == kEquipment);
    if (m_area == kMaterial)
        showMaterialArea();
    else if (m_area == kTool)
        showToolArea();
    else {
        // The area receives copies of the request and of its equipment lines only, so it does not
        // depend on the lifetime of m_entries.
        QList<std::pair<WarehouseRequest, QList<WarehouseRequestItem>>> requests;
        for (const Entry &entry : std::as_const(m_entries))
            if (!entry.equipment.isEmpty())
                requests.append({entry.request, entry.equipment});
        m_equipment->update(m_order, m_canRequest, requests);
    }
}

// A remission seen first as PARTIAL starts open and stays open after it is closed, while one first
// seen as CLOSED starts folded. The flags live in the section by request id, so they survive every
// re-read.
void WorkOrderWarehouseSection::showMaterialArea()
{
    QList<const Entry *> shown;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.materials.isEmpty())
            continue;
        // The fold flag is set the first time a card is shown and then kept.
        if (!m_expanded.contains(entry.request.id))
            m_expanded.insert(entry.request.id,
                              !isOneOf(entry.request.status, {"CLOSED", "CANCELLED", "RETURN_DELETE_PENDING"}));
        // A pointer into m_entries and not a copy. This holds because the list is not changed
        // before the update() call below returns.
        shown.append(&entry);
    }
    m_material->update(shown, m_canRequest, *m_rights, m_user.id);
}

// Tool boxes do not fold, so no flags are prepared here.
void WorkOrderWarehouseSection::showToolArea()
{
    QList<const Entry *> shown;
    for (const Entry &entry : std::as_const(m_entries))
        if (!entry.tools.isEmpty())
            shown.append(&entry);
    m_tool->update(shown, m_canRequest, *m_rights);
}

// Any value other than the three area keys is ignored, which keeps m_area valid for showAll(),
// whose last branch takes whatever is neither material nor tool as equipment.
void WorkOrderWarehouseSection::selectArea(const QString &area)
{
    if (area != kMaterial && area != kTool && area != kEquipment)
        return;
    m_area = area;
    // Works from the entries already held, so changing the area does not read the requests again.
    showAll();
}

void WorkOrderWarehouseSection::toggleExpanded(const QString &requestId)
{
    // An id without a flag counts as folded, so the first toggle opens it. Only the section's map
    // changes; the card learns of it through showAll().
    m_expanded[requestId] = !m_expanded.value(requestId, false);
    showAll();
}

// There is one message at a time, and a new one replaces the last, whether it reports a success or
// a failure.
void WorkOrderWarehouseSection::setMessage(const QString &message)
{
    m_message = message;
    setShownText(m_messageLabel, message);
}

void WorkOrderWarehouseSection::succeeded(const QString &message)
{
    // The message is set before the re-read, so that an error during the read replaces it and is
    // not covered by the news of success.
    setMessage(message);
    // The section shows the new state before the sync attempt starts and before listeners of
    // changed() run, so they find it up to date. Emitting comes last, and nothing in the section
    // is used afterwards.
    forceRefresh();
    syncEntry::instance().attempt();
    emit changed();
}

// --- Actions ------------------------------------------------------------------------

QList<WarehouseCatalogItem> WorkOrderWarehouseSection::materialOffer()
{
    // The catalogue is read anew on every call, for the branch of the work order. Both callers run
    // it inside their try block so that a failed read ends as a message.
    QList<WarehouseCatalogItem> offer;
    for (const WarehouseCatalogItem &item :
         LocalDatabase::instance().warehouseCatalog().getWarehouseCatalogItems(m_order.branchId))
        if (isMaterialType(item.type))
            offer.append(item);
    return offer;
}

// Starts a remission with a single chosen item. The request begins as a draft, and further
// materials are added with addMaterial() or the line editor before it is submitted.
void WorkOrderWarehouseSection::newMaterialRemission()
{
    try {
        const QList<WarehouseCatalogItem> offer = materialOffer();
        // Checked before the dialog is made, so the user gets a message instead of a form with
        // nothing to choose.
        if (offer.isEmpty()) {
            setMessage(kNoMaterials);
            return;
        }
        auto *dialog = new WarehouseSingleItemDialog(this, offer);
        // The section can be destroyed while the dialog is open. QPointer then becomes null, and
        // the handler returns without touching it.
        QPointer<WorkOrderWarehouseSection> self(this);
        openDialog(dialog, [self, dialog](int result) {
            // Accepting is not enough: the dialog must also hold a choice, which is dereferenced
            // further down.
            if (!self || result != QDialog::Accepted || !dialog->choice())
                return;
            // The handler runs after the outer try block has been left, so it needs its own to
            // turn a failed write into a message.
            try {
                LocalDatabase::instance().warehouseRequests().createWarehouseRemissionDraft(
                    self->m_order.branchId, {*dialog->choice()}, self->m_order.id);
                self->succeeded(
                    QStringLiteral("BORRADOR DE REMISIÓN CREADO. AGREGA LOS MATERIALES Y LUEGO ENVÍA EL PEDIDO."));
            } catch (const std::exception &failure) {
                self->setMessage(ui::cleanError(failure));
            }
        });
    } catch (const std::exception &failure) {
        setMessage(ui::cleanError(failure));
    }
}

// Adds one line to an existing request by writing its full list of lines again with the chosen
// item at the end.
void WorkOrderWarehouseSection::addMaterial(const QString &requestId)
{
    const Entry *known = entry(requestId);
    if (!known)
        return;
    // Copied now because the entry may be gone by the time the dialog closes. The write thus
    // carries the timestamp the form was opened with, and not a later one picked up by a refresh
    // in between.
    const QString updatedAt = known->request.updatedAt;
    const QString notes = known->request.notes;
    try {
        const QList<WarehouseRequestItem> current =
            LocalDatabase::instance().warehouseRequests().getWarehouseRequestItems(requestId);
        // Catalogue items already on the request are left out of the offer, so this form cannot
        // add a second line for the same item. Lines without a catalogue id have nothing to
        // compare and are skipped.
        QSet<QString> held;
        for (const WarehouseRequestItem &line : current)
            if (!line.catalogItemId.isEmpty())
                held.insert(line.catalogItemId);
        QList<WarehouseCatalogItem> offer;
        for (const WarehouseCatalogItem &item : materialOffer())
            if (!held.contains(item.id))
                offer.append(item);
        // True when every material of the branch is already on the request, and also when the
        // branch has none.
        if (offer.isEmpty()) {
            setMessage(kNoOtherMaterials);
            return;
        }
        auto *dialog = new WarehouseSingleItemDialog(this, offer);
        QPointer<WorkOrderWarehouseSection> self(this);
        openDialog(dialog, [self, dialog, current, updatedAt, notes, requestId](int result) {
            if (!self || result != QDialog::Accepted || !dialog->choice())
                return;
            // The edit call takes the complete list. Two existing lines plus the choice give
            // three; passing the choice alone would describe an order of one line. Quantity and
            // notes of the existing lines are carried over unchanged.
            QList<WarehouseOrderLine> lines;
            for (const WarehouseRequestItem &line : current)
                lines.append({line.catalogItemId, line.quantity, line.notes});
            lines.append(*dialog->choice());
            try {
                LocalDatabase::instance().warehouseRequests().editWarehouseOrder(updatedAt, lines, notes, requestId);
                self->succeeded(QStringLiteral("MATERIAL AGREGADO AL PEDIDO."));
            } catch (const std::exception &failure) {
                self->setMessage(ui::cleanError(failure));
            }
        });
    } catch (const std::exception &failure) {
        setMessage(ui::cleanError(failure));
    }
}

// One form serves two cases: an empty request id creates an order, any other id edits that
// request. An id that is not in the last read is ignored.
void WorkOrderWarehouseSection::openOrderDialog(const QString &category, const QString &requestId)
{
    const bool editing = !requestId.isEmpty();
    const Entry *known = editing ? entry(requestId) : nullptr;
    if (editing && !known)
        return;
    // Kept from the moment the form opens and handed to the edit when it is accepted. For a new
    // order it stays empty and is not used.
    const QString updatedAt = known ? known->request.updatedAt : QString();
    try {
        QList<WarehouseCatalogItem> catalog;
        QSet<QString> offered;
        for (const WarehouseCatalogItem &item :
             LocalDatabase::instance().warehouseCatalog().getWarehouseCatalogItems(m_order.branchId)) {
            if (item.type == QLatin1String("VEHICLE"))
                continue;
            // Every category other than TOOL is treated as material.
            const bool fits = category == kTool ? item.type == QLatin1String("TOOL") : isMaterialType(item.type);
            if (fits) {
                catalog.append(item);
                offered.insert(item.id);
            }
        }
        // Takes all lines of the request and not just those of the category, because saving passes
        // on the form's whole list and a line left out here would be absent from it.
        const QList<WarehouseRequestItem> current = known ? known->lines : QList<WarehouseRequestItem>();
        // Each existing line must be in the catalogue being offered. A request with a tool and a
        // consumable opened as TOOL fails on the consumable, as does a line whose item is no
        // longer listed. A new order has no lines, and all_of on an empty list is true.
        const bool allOffered = std::all_of(current.cbegin(), current.cend(), [&](const WarehouseRequestItem &line) {
            return !line.catalogItemId.isEmpty() && offered.contains(line.catalogItemId);
        });
        // Stops before the dialog if there is nothing to offer or some line could not be
        // represented in the form.
        if (catalog.isEmpty() || !allOffered) {
            setMessage(kReviewItems);
            return;
        }
        auto *dialog = new WarehouseOrderDialog(this, catalog, current, known ? known->request.notes : QString(),
                                                editing);
        QPointer<WorkOrderWarehouseSection> self(this);
        openDialog(dialog, [self, dialog, editing, updatedAt, requestId](int result) {
            if (!self || result != QDialog::Accepted || !dialog->draft())
                return;
            // Copied out of the dialog so that the write below works on a value of its own.
            const WarehouseOrderDraft draft = *dialog->draft();
            if (editing && draft.unchanged)
                return; // confirmed as opened: nothing to write, no new revision
            try {
                WarehouseRequestStore store = LocalDatabase::instance().warehouseRequests();
                if (editing) {
                    store.editWarehouseOrder(updatedAt, draft.lines, draft.notes, requestId);
                    self->succeeded(QStringLiteral("PEDIDO ACTUALIZADO."));
                } else {
                    // Branch and order id are taken from the section when the form is accepted, so
                    // they reflect its latest read.
                    store.createWarehouseRequest(self->m_order.branchId, draft.lines, draft.notes, self->m_order.id);
                    self->succeeded(QStringLiteral("PEDIDO CREADO."));
                }
            } catch (const std::exception &failure) {
                self->setMessage(ui::cleanError(failure));
            }
        });
    } catch (const std::exception &failure) {
        setMessage(ui::cleanError(failure));
    }
}

// Asks for confirmation and submits by id alone. Nothing from the entry is needed, so there is no
// lookup.
void WorkOrderWarehouseSection::submitRemission(const QString &requestId)
{
    auto *dialog = new ConfirmDialog(this, QStringLiteral("ENVIAR PEDIDO A ALMACÉN"),
                                     QStringLiteral("DESPUÉS DE ENVIARLO, ALMACÉN PODRÁ REGISTRAR LAS CANTIDADES "
                                                    "ENTREGADAS."),
                                     QStringLiteral("ENVIAR PEDIDO"), false, QStringLiteral("submitDialog"));
    QPointer<WorkOrderWarehouseSection> self(this);
    openDialog(dialog, [self, requestId](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        try {
            LocalDatabase::instance().warehouseRequests().submitWarehouseRemission(requestId);
            // Two wordings are offered because the write goes to the local database first, and
            // sending is a separate step. The text is chosen before succeeded() runs, so it cannot
            // reflect the sync attempt made there.
            self->succeeded(SyncContact::actionText(QStringLiteral("PEDIDO ENVIADO A ALMACÉN."),
                                                    QStringLiteral("PEDIDO GUARDADO EN ESTE EQUIPO.")));
        } catch (const std::exception &failure) {
            self->setMessage(ui::cleanError(failure));
        }
    });
}

// Changes only the notes of the remission and leaves its lines alone, so it needs no timestamp or
// list of lines as editWarehouseOrder() does.
void WorkOrderWarehouseSection::editObservation(const QString &requestId)
{
    const Entry *known = entry(requestId);
    if (!known)
        return;
    auto *dialog = new FormDialog(this, QStringLiteral("OBSERVACIÓN DEL PEDIDO"), 560, QStringLiteral("GUARDAR"),
                                  QStringLiteral("observationDialog"));
    dialog->setDismissible(false);
    auto *input = new QPlainTextEdit(known->request.notes);
    input->setObjectName(QStringLiteral("observationInput"));
    input->setPlaceholderText(QStringLiteral("EJ. MATERIAL PARA INTERVENCIÓN, ENTREGA PARCIAL, NOVEDAD..."));
    applyUpperCase(input);
    // The height follows the font: with a line spacing of 18 the field is between 70 (18 * 3 + 16)
    // and 124 (18 * 6 + 16) high, room for about three to six lines.
    const int line = input->fontMetrics().lineSpacing();
    input->setMinimumHeight(line * 3 + 16);
    input->setMaximumHeight(line * 6 + 16);
    dialog->addField(QStringLiteral("OBSERVACIÓN"), input);
    input->setFocus();
    QPointer<WorkOrderWarehouseSection> self(this);
    // The handler reads the text from the input itself, so the dialog that holds it must still
    // exist when the handler runs.
    openDialog(dialog, [self, input, requestId](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        try {
            // The text is trimmed, so an entry of only blanks is written as empty, and the card
            // then shows its "SIN OBSERVACIONES." text.
            LocalDatabase::instance().warehouseRequests().updateWarehouseRemissionObservation(
                requestId, input->toPlainText().trimmed());
            self->succeeded(QStringLiteral("OBSERVACIÓN GUARDADA."));
        } catch (const std::exception &failure) {
            self->setMessage(ui::cleanError(failure));
        }
    });
}

// The closing signature of the requester. The dialog collects strokes, and accepting it writes
// them together with the change of state in one call.
void WorkOrderWarehouseSection::closeRemission(const QString &requestId)
{
    const Entry *known = entry(requestId);
    if (!known)
        return;
    const std::optional<AppUser> &current = LocalDatabase::instance().currentUser();
    // With nobody signed in, a fixed name stands in for the signer. The reference to the current
    // user is used only here, before the dialog opens, and is not captured.
    const QString signer = current ? current->fullName : QStringLiteral("SUPER ADMINISTRADOR");
    // The label stored with the request is preferred; a blank one falls back to the display number
    // of the order the section shows.
    const QString label = known->request.workOrderLabel.trimmed().isEmpty() ? m_order.displayNumber()
                                                                            : known->request.workOrderLabel;
    auto *dialog = new DigitalSignatureDialog(
        signer, QStringLiteral("REMISIÓN ") + label + QStringLiteral(" · ") + known->request.statusLabel(),
        QStringLiteral("FIRMAR RECEPCIÓN DEL PEDIDO"),
        QStringLiteral("CONFIRMO QUE RECIBÍ LOS MATERIALES INDICADOS EN ESTA REMISIÓN."), this);
    dialog->setObjectName(QStringLiteral("receiptSignatureDialog"));
    dialog->setDismissible(false);
    QPointer<WorkOrderWarehouseSection> self(this);
    openDialog(dialog, [self, dialog, requestId](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        try {
            // The strokes are encoded only after acceptance, so cancelling leaves no trace of the
            // signature in the store.
            LocalDatabase::instance().warehouseRequests().closeWarehouseRemission(requestId,
                                                                                  encodeSignature(dialog->strokes()));
            self->succeeded(QStringLiteral("REMISIÓN CERRADA CON FIRMA DE RECEPCIÓN."));
        } catch (const std::exception &failure) {
            self->setMessage(ui::cleanError(failure));
        }
    });
}

// Files a request and deletes nothing itself. As the question says, the deletion is completed when
// the warehouse confirms the full return; until then the card shows the pending chip while the
// status is RETURN_DELETE_PENDING.
void WorkOrderWarehouseSection::requestDeletion(const QString &requestId)
{
    ConfirmDialog *dialog = remissionUi::backQuestion(
        this, QStringLiteral("ELIMINAR PEDIDO CERRADO"),
        QStringLiteral("PARA ELIMINAR ESTA REMISIÓN DEBES DEVOLVER TODO EL MATERIAL ENTREGADO. LA ELIMINACIÓN SOLO "
                       "SE COMPLETARÁ CUANDO ALMACÉN CONFIRME QUE RECIBIÓ LA DEVOLUCIÓN TOTAL. ¿DESEAS CONTINUAR?"),
        QStringLiteral("SOLICITAR ELIMINACIÓN"), true, QStringLiteral("deletionDialog"));
    dialog->setDismissible(false);
    QPointer<WorkOrderWarehouseSection> self(this);
    openDialog(dialog, [self, requestId](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        try {
            LocalDatabase::instance().warehouseRequests().requestClosedMaterialRemissionDeletion(requestId);
            self->succeeded(QStringLiteral(
                "DEVOLUCIÓN TOTAL SOLICITADA. ALMACÉN DEBE CONFIRMAR LA RECEPCIÓN PARA ELIMINAR EL PEDIDO."));
        } catch (const std::exception &failure) {
            self->setMessage(ui::cleanError(failure));
        }
    });
}

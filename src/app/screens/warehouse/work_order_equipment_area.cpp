/*
 * Shows the equipment requests of one work order, with a box for each request and a card for each
 * unit receipt in it, and runs the actions started from them. update() reads the receipts again,
 * keeps them by id and reuses boxes and cards whose id is still there. A card or box holds just
 * its id and calls back into the area, which looks the row up in what the last update() stored.
 * Actions that write do so from a dialog's result callback and end in report(); the boxes
 * themselves change at the next update().
 */
#include "screens/warehouse/work_order_equipment_area.h"

#include "data/local_database.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_equipment_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "screens/warehouse/equipment_receipt_dialog.h"
#include "screens/warehouse/warehouse_order_dialogs.h"
#include "screens/warehouse/warehouse_order_tables.h"
#include "sync/client/sync_contact.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using remissionUi::setText;

QLabel *plainLabel(const QString &name, const QString &style, QWidget *parent)
{
    return remissionUi::label(name, style, parent);
}

// A code that is missing or only spaces gives "SIN CÓDIGO". The card and the preoperational dialog
// both use this, so they name a unit alike.
QString unitCode(const Row &receipt)
{
    const QString code = receipt.text(QStringLiteral("equipment_code")).trimmed();
    return code.isEmpty() ? QStringLiteral("SIN CÓDIGO") : code;
}

} // namespace

namespace equipmentArea {

// One unit assigned to a request by type: code and name, the requested type,
// the status badge, and "REALIZAR PREOPERACIONAL" or "VER RECIBIDO".
class ReceiptCard : public QFrame
{
public:
    // The buttons are connected once, to this receipt id, so a card can be reused only for the
    // same receipt. The area is the context of each connection, which ends the connection if the
    // area goes.
    ReceiptCard(WorkOrderEquipmentArea *area, const QString &receiptId, QWidget *parent)
        : QFrame(parent)
    {
        setObjectName(QStringLiteral("receiptCard"));
        setProperty("receiptId", receiptId);
        setAttribute(Qt::WA_StyledBackground);
        // The selector keeps the background and the radius on this frame; bare declarations would
        // reach the labels and buttons inside as well.
        setStyleSheet(QStringLiteral("QFrame#receiptCard { background: %1; border-radius: 12px; }")
                          .arg(theme::pageBackground.name()));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 6, 10, 6);
        auto *icon = new QLabel(this);
        icon->setPixmap(icons::pixmap(QStringLiteral("construction"), 22, theme::primary));
        layout->addWidget(icon);
        m_text = new QPushButton(this);
        m_text->setObjectName(QStringLiteral("receiptOpen"));
        m_text->setFlat(true);
        m_text->setCursor(Qt::PointingHandCursor);
        m_text->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; font-weight: 900; }"));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(m_text);
        auto *under = new QHBoxLayout;
        m_type = plainLabel(QStringLiteral("receiptType"), QStringLiteral("color: #5F6F7D;"), this);
        under->addWidget(m_type);
        m_badge = plainLabel(QStringLiteral("receiptStatus"), QString(), this);
        m_badge->setWordWrap(false);
        under->addWidget(m_badge);
        under->addStretch(1);
        texts->addLayout(under);
        layout->addLayout(texts, 1);
        m_preoperational = ui::button(QStringLiteral("REALIZAR PREOPERACIONAL"), QStringLiteral("outlined"),
                                         QStringLiteral("preoperationalButton"), QString(), this);
        layout->addWidget(m_preoperational);
        m_view = new QToolButton(this);
        m_view->setObjectName(QStringLiteral("viewReceiptButton"));
        icons::setButtonIcon(m_view, QStringLiteral("chevron_right"), theme::primary);
        m_view->setToolTip(QStringLiteral("VER RECIBIDO"));
        layout->addWidget(m_view);
        QObject::connect(m_text, &QPushButton::clicked, area, [area, receiptId] { area->openReceipt(receiptId); });
        QObject::connect(m_view, &QToolButton::clicked, area, [area, receiptId] { area->openReceipt(receiptId); });
        QObject::connect(m_preoperational, &QPushButton::clicked, area,
                         [area, receiptId] { area->openPreoperational(receiptId); });
    }

    // Can be called again on a living card: texts are touched only where they differ.
    // `preoperational` tells whether the area found an active assignment for the unit. The name
    // hides QWidget::update(), so a repaint has to be asked for as QWidget::update().
    void update(const Row &receipt, bool preoperational)
    {
        const QString text = unitCode(receipt) + QStringLiteral(" · ") + receipt.text(QStringLiteral("equipment_name"));
        if (m_text->text() != text)
            m_text->setText(text);
        setText(m_type, receipt.text(QStringLiteral("requested_type")));
        const ReceiptStatusLook look = receiptStatusLook(receipt.text(QStringLiteral("status")));
        // The label stands for its colours too: the style sheet, costly to set, is renewed only
        // when the label changes. A status with colours of its own therefore needs a label of its
        // own.
        if (m_badge->text() != look.label) {
            m_badge->setText(look.label);
            m_badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 10px; padding: 2px 8px; "
                                                  "font-size: 11px; font-weight: 800;")
                                       .arg(look.background, look.foreground));
        }
        // Exactly one of the two buttons is visible. RECEIVED with an assignment shows the
        // preoperational button; RECEIVED without one, or PENDING, shows the arrow. The name on
        // the left opens the receipt in either case.
        const bool received = receipt.text(QStringLiteral("status")) == QLatin1String("RECEIVED");
        m_preoperational->setVisible(received && preoperational);
        m_view->setVisible(!(received && preoperational));
    }

private:
    QPushButton *m_text;
    QLabel *m_type;
    QLabel *m_badge;
    QPushButton *m_preoperational;
    QToolButton *m_view;
};

// One request with equipment lines: status, requester, lines, its receipts
// and "CANCELAR TODO EL PEDIDO".
class RequestBox : public QFrame
{
public:
    // Builds the empty frame; status, requester, lines and receipts are filled in by update(). The
    // cancel button is tied to this request id for the life of the box, which is why the area
    // keeps its boxes by id.
    RequestBox(WorkOrderEquipmentArea *area, const QString &requestId, QWidget *parent)
        : QFrame(parent)
        , m_area(area)
    {
        setObjectName(QStringLiteral("equipmentRequestBox"));
        setProperty("requestId", requestId);
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("QFrame#equipmentRequestBox { border: 1px solid %1; border-radius: 14px; "
                                     "background: white; }")
                          .arg(theme::outlineLight.name()));
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(12, 10, 12, 10);
        m_status = ui::chip(QString(), QStringLiteral("equipmentStatus"), QString(), this);
        m_layout->addWidget(m_status, 0, Qt::AlignLeft);
        m_requester = plainLabel(QStringLiteral("equipmentRequester"), QStringLiteral("font-size: 12px;"), this);
        m_layout->addWidget(m_requester);
        m_table = new WarehouseOrderItemsTable({}, QString(), this);
        m_layout->addWidget(m_table);
        m_receipts = new QWidget(this);
        m_receiptLayout = new QVBoxLayout(m_receipts);
        m_receiptLayout->setContentsMargins(0, 0, 0, 0);
        m_layout->addWidget(m_receipts);
        m_cancel = ui::button(QStringLiteral("CANCELAR TODO EL PEDIDO"), QStringLiteral("danger"),
                                 QStringLiteral("cancelRequestButton"), QString(), this);
        m_layout->addWidget(m_cancel, 0, Qt::AlignRight);
        QObject::connect(m_cancel, &QPushButton::clicked, area, [area, requestId] { area->cancelRequest(requestId); });
    }

    // Brings the box in line with the request. `assignments` covers the receipts of the requests
    // handled so far, not just this one's, and is only asked whether it contains an id.
    void update(const WarehouseRequest &request, const QList<WarehouseRequestItem> &lines, bool byType,
                const QList<Row> &receipts, const QHash<QString, Row> &assignments)
    {
        const QString label = request.statusLabel().toUpper();
        // The label is held twice, as the text and as the "chipText" property, and the two have to
        // change together.
        if (m_status->text() != label) {
            m_status->setText(label);
            m_status->setProperty("chipText", label);
        }
        setText(m_requester, QStringLiteral("SOLICITADO POR ") + request.requestedByName);
        m_table->setLines(lines);
        // Hidden when there is nothing in it, since an empty but visible container would still
        // take up the layout's spacing.
        m_receipts->setVisible(byType && !receipts.isEmpty());
        // A request without a line by type has no cancel button in any status; one by type loses
        // it once it is CLOSED or CANCELLED.
        m_cancel->setVisible(byType && request.status != QLatin1String("CLOSED") &&
                             request.status != QLatin1String("CANCELLED"));
        // `kept` becomes the new m_cards and `ordered` holds the order of the receipts, which a
        // hash does not keep.
        QHash<QString, ReceiptCard *> kept;
        QList<ReceiptCard *> ordered;
        for (const Row &receipt : receipts) {
            const QString id = receipt.text(QStringLiteral("id"));
            // take() moves the card out of m_cards, so what is left there after the loop belongs
            // to receipts that are gone. With cards A and B and receipts B and C, B is reused, C
            // is made and A is left over. Receipt ids have to be distinct, because a second take()
            // of the same id finds nothing and would make another card.
            ReceiptCard *card = m_cards.take(id);
            if (!card) {
                card = new ReceiptCard(m_area, id, m_receipts);
                // A child made while its parent is already on screen starts hidden.
                card->show();
            }
            card->update(receipt, assignments.contains(id));
            kept.insert(id, card);
            ordered.append(card);
        }
        // Out of the layout and hidden at once, but deleted only from the event loop, so a click
        // handler of that card that is still running can finish.
        for (ReceiptCard *gone : std::as_const(m_cards)) {
            m_receiptLayout->removeWidget(gone);
            gone->hide();
            gone->deleteLater();
        }
        m_cards = kept;
        // Works from the front, so places 0 to i-1 are final when card i is looked at. A new card
        // has index -1 and is inserted; one already in place is left alone. With B in the layout
        // and A, B wanted, A goes in at 0, which puts B at 1, where it need not move.
        for (int i = 0; i < ordered.size(); ++i) {
            if (m_receiptLayout->indexOf(ordered[i]) != i) {
                m_receiptLayout->removeWidget(ordered[i]);
                m_receiptLayout->insertWidget(i, ordered[i]);
            }
        }
    }

private:
    WorkOrderEquipmentArea *m_area;
    QVBoxLayout *m_layout;
    QLabel *m_status;
    QLabel *m_requester;
    WarehouseOrderItemsTable *m_table;
    QWidget *m_receipts;
    QVBoxLayout *m_receiptLayout;
    QPushButton *m_cancel;
    QHash<QString, ReceiptCard *> m_cards;
};

} // namespace equipmentArea

using namespace equipmentArea;

WorkOrderEquipmentArea::WorkOrderEquipmentArea(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("equipmentArea"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QFrame#equipmentArea { background: %1; border: 1px solid %2; border-radius: 18px; }")
                      .arg(theme::surface.name(), theme::outlineLight.name()));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(16, 14, 16, 14);
    m_layout->setSpacing(10);
    auto *title = plainLabel(QStringLiteral("areaTitle"), QStringLiteral("font-weight: 900; font-size: 17px;"), this);
    title->setText(QStringLiteral("EQUIPOS"));
    m_layout->addWidget(title);
    auto *text = plainLabel(QStringLiteral("areaText"), QStringLiteral("color: #5F6F7D;"), this);
    text->setText(QStringLiteral("EL PEDIDO SE HACE POR TIPO DE EQUIPO. ALMACÉN ASIGNA LAS UNIDADES ESPECÍFICAS Y "
                                 "CADA UNA GENERA SU PROPIO RECIBIDO A CONFORMIDAD."));
    m_layout->addWidget(text);
    m_create = ui::button(QStringLiteral("SOLICITAR EQUIPO"), QStringLiteral("filled"),
                             QStringLiteral("requestEquipmentButton"), QString(), this);
    m_layout->addWidget(m_create, 0, Qt::AlignLeft);
    connect(m_create, &QPushButton::clicked, this, &WorkOrderEquipmentArea::requestEquipment);
    // The last fixed widget of the layout: update() counts the places of the request boxes from
    // it.
    m_empty = plainLabel(QStringLiteral("emptyText"), QStringLiteral("color: #5F6F7D;"), this);
    m_empty->setText(QStringLiteral("AÚN NO HAY PEDIDOS DE EQUIPOS."));
    m_layout->addWidget(m_empty);
}

// Without a reporter, messages and failures of this area are dropped without a word, so it has to
// be set before the first update().
void WorkOrderEquipmentArea::setReporter(std::function<void(const QString &, bool)> reporter)
{
    m_reporter = std::move(reporter);
}

// `wrote` is true only after a store call that changed something went through; refusals and caught
// failures pass false.
void WorkOrderEquipmentArea::report(const QString &message, bool wrote)
{
    if (m_reporter)
        m_reporter(message, wrote);
}

// Makes the area show these requests in the order given. Stored rows are replaced as a whole,
// widgets are reused by request id. As in the cards, the name hides QWidget::update().
void WorkOrderEquipmentArea::update(const WorkOrder &order, bool canRequest, const QList<Request> &requests)
{
    m_order = order;
    m_canRequest = canRequest;
    m_create->setVisible(canRequest);
    m_empty->setVisible(requests.isEmpty());

    LocalDatabase &db = LocalDatabase::instance();
    // Cleared first, so an id from an earlier update finds nothing, and openReceipt() and
    // openPreoperational() then return without acting.
    m_receipts.clear();
    m_receiptsOf.clear();
    m_assignments.clear();
    QStringList ids;
    QHash<QString, RequestBox *> kept;
    // The index of the first box. Title, text, button and empty line take 0 to 3, so request i
    // belongs at 4 + i. The empty line counts even when hidden, since a hidden widget keeps its
    // place in the layout.
    const int first = m_layout->indexOf(m_empty) + 1;
    for (int i = 0; i < requests.size(); ++i) {
        const auto &[request, lines] = requests[i];
        // One line of type EQUIPMENT_TYPE is enough. For other requests no receipts are read, and
        // the box shows neither cards nor the cancel button.
        const bool byType = std::any_of(lines.cbegin(), lines.cend(), [](const WarehouseRequestItem &line) {
            return line.itemType == QLatin1String("EQUIPMENT_TYPE");
        });
        QList<Row> receipts;
        if (byType) {
            // Caught per request, so one failed read does not keep the others from being shown.
            // Receipts already read stay in the box even if a later assignment query throws.
            try {
                receipts = db.warehouseEquipment().getEquipmentReceiptsForRequest(request.id);
                for (const Row &receipt : std::as_const(receipts)) {
                    const QString receiptId = receipt.text(QStringLiteral("id"));
                    m_receipts.insert(receiptId, receipt);
                    m_receiptsOf[request.id].append(receiptId);
                    const QString unit = receipt.text(QStringLiteral("equipment_id"));
                    // The assignment is asked for by unit but stored by receipt id, which is what
                    // the cards know. Only received units are looked up, as the card offers the
                    // preoperational for no other status.
                    if (receipt.text(QStringLiteral("status")) == QLatin1String("RECEIVED") && !unit.isEmpty()) {
                        const Row assignment = db.warehouseRequests().getActiveAssetPreoperationalAssignment(unit);
                        if (!assignment.isEmpty())
                            m_assignments.insert(receiptId, assignment);
                    }
                }
            } catch (const std::exception &failure) {
                // Runs in the middle of the loop, while m_boxes is partly emptied, so the reporter
                // must not call update() straight from a message with false.
                report(ui::cleanError(failure), false);
            }
        }
        RequestBox *box = m_boxes.take(request.id);
        if (!box) {
            box = new RequestBox(this, request.id, this);
            box->show();
        }
        box->update(request, lines, byType, receipts, m_assignments);
        // Boxes that are about to go are still in the layout here and are pushed back. With A and
        // B shown and only B wanted, B moves from 5 to 4, A slips to 5 and is removed below.
        if (m_layout->indexOf(box) != first + i) {
            m_layout->removeWidget(box);
            m_layout->insertWidget(first + i, box);
        }
        kept.insert(request.id, box);
        ids.append(request.id);
    }
    for (RequestBox *gone : std::as_const(m_boxes)) {
        m_layout->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    m_boxes = kept;
    m_ids = ids;
}

QStringList WorkOrderEquipmentArea::requestIds() const
{
    return m_ids;
}

// The ids in the order the store gave them; an empty list for an unknown request or one without
// receipts.
QStringList WorkOrderEquipmentArea::receiptIds(const QString &requestId) const
{
    return m_receiptsOf.value(requestId);
}

// Reads the types before opening the dialog, because without one there is nothing to choose: a
// failed read or an empty list is reported and no dialog opens.
void WorkOrderEquipmentArea::requestEquipment()
{
    QList<Row> types;
    try {
        types = LocalDatabase::instance().warehouseEquipment().getEquipmentTypes(m_order.branchId);
    } catch (const std::exception &failure) {
        report(ui::cleanError(failure), false);
        return;
    }
    if (types.isEmpty()) {
        report(QStringLiteral("ALMACÉN DEBE CREAR AL MENOS UN TIPO DE EQUIPO ANTES DE SOLICITARLO."), false);
        return;
    }
    auto *dialog = new EquipmentTypeRequestDialog(this, types);
    // The result arrives later, when the area may have been destroyed; the QPointer is null then
    // and the callback stops before using it.
    QPointer<WorkOrderEquipmentArea> self(this);
    // A copy, since update() may put another order in m_order while the dialog is open. The
    // request goes to the order it was opened for.
    const WorkOrder order = m_order;
    openDialog(dialog, [self, dialog, order](int result) {
        // `self` is tested first, and an accepted dialog without a choice writes nothing.
        if (!self || result != QDialog::Accepted || !dialog->choice())
            return;
        const auto [type, quantity] = *dialog->choice();
        try {
            LocalDatabase::instance().warehouseEquipment().createEquipmentTypeRequest(order.branchId, order.id, type,
                                                                                     quantity);
            // Both wordings are filled in before the call. The quantity goes in first and the type
            // last, so a percent sign in the type's text is not taken for a place marker: 3 and
            // "TALADRO" give "PEDIDO DE 3 EQUIPO(S) TIPO TALADRO" in either one.
            self->report(SyncContact::actionText(
                             QStringLiteral("PEDIDO DE %1 EQUIPO(S) TIPO %2 ENVIADO A ALMACÉN.").arg(quantity).arg(type),
                             QStringLiteral("PEDIDO DE %1 EQUIPO(S) TIPO %2 GUARDADO EN ESTE EQUIPO.").arg(quantity).arg(type)),
                         true);
        } catch (const std::exception &failure) {
            self->report(ui::cleanError(failure), false);
        }
    });
}

// Cancels the request with all its units, after a confirmation; a single unit is cancelled through
// its receipt dialog. The callback holds a copy of the id, so it does not depend on the box that
// was clicked.
void WorkOrderEquipmentArea::cancelRequest(const QString &requestId)
{
    ConfirmDialog *dialog = remissionUi::backQuestion(this, QStringLiteral("CANCELAR PEDIDO COMPLETO"),
                                     QStringLiteral("ESTA ACCIÓN CANCELA TODO EL PEDIDO DE EQUIPOS, NO SOLO UNA UNIDAD. "
                                                    "¿DESEAS CONTINUAR?"),
                                     QStringLiteral("CANCELAR TODO EL PEDIDO"), true,
                                     QStringLiteral("cancelEquipmentRequestDialog"));
    QPointer<WorkOrderEquipmentArea> self(this);
    openDialog(dialog, [self, requestId](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        try {
            LocalDatabase::instance().warehouseEquipment().cancelEquipmentRequest(requestId);
            self->report(QStringLiteral("PEDIDO DE EQUIPOS CANCELADO."), true);
        } catch (const std::exception &failure) {
            self->report(ui::cleanError(failure), false);
        }
    });
}

// A pending receipt opens the dialog to receive the unit, any other status the view of what was
// recorded. An id that the last update() did not store is ignored.
void WorkOrderEquipmentArea::openReceipt(const QString &receiptId)
{
    const auto at = m_receipts.constFind(receiptId);
    if (at == m_receipts.cend())
        return;
    // A copy, because the iterator is no longer valid once update() clears the hash.
    const Row receipt = *at;
    QString status = receipt.text(QStringLiteral("status"));
    // A receipt without a status is treated as pending and can still be received.
    if (status.isEmpty())
        status = QStringLiteral("PENDING");
    if (status != QLatin1String("PENDING")) {
        openDialog(new EquipmentReceiptViewDialog(this, receipt), {});
        return;
    }
    // The checklist belongs to the specific unit, not to the requested type. If it cannot be read,
    // the receipt dialog is not opened at all.
    QStringList checklist;
    try {
        checklist = LocalDatabase::instance().warehouseCatalog().getEquipmentChecklist(
            receipt.text(QStringLiteral("equipment_id")));
    } catch (const std::exception &failure) {
        report(ui::cleanError(failure), false);
        return;
    }
    auto *dialog = new EquipmentReceiptDialog(this, receipt, checklist);
    QPointer<WorkOrderEquipmentArea> self(this);
    openDialog(dialog, [self, dialog, receiptId](int result) {
        if (!self || result != QDialog::Accepted || !dialog->draft())
            return;
        // The draft's action chooses the store call. "CHANGE" and "CANCEL_UNIT" have their own
        // branches and anything else completes the receipt, so a new action needs a branch ahead
        // of the last one.
        const EquipmentReceiptDraft draft = *dialog->draft();
        try {
            WarehouseEquipmentStore store = LocalDatabase::instance().warehouseEquipment();
            if (draft.action == QLatin1String("CHANGE")) {
                store.requestEquipmentChange(receiptId);
                self->report(QStringLiteral("CAMBIO SOLICITADO. ALMACÉN DEBE PROPONER OTRA UNIDAD."), true);
            } else if (draft.action == QLatin1String("CANCEL_UNIT")) {
                store.cancelEquipmentUnit(receiptId);
                self->report(QStringLiteral("ESTA UNIDAD FUE CANCELADA. LAS DEMÁS UNIDADES DEL PEDIDO NO CAMBIAN."),
                             true);
            } else {
                store.completeEquipmentReceipt(receiptId, draft.answers());
                // Findings change only the message: the same call has already stored the answers
                // in both cases.
                self->report(draft.hasFindings()
                                 ? QStringLiteral("EQUIPO RECIBIDO CON HALLAZGOS. SE DEJAN ANOTADOS COMO EVIDENCIA.")
                                 : QStringLiteral("EQUIPO RECIBIDO A CONFORMIDAD."),
                             true);
            }
        } catch (const std::exception &failure) {
            self->report(ui::cleanError(failure), false);
        }
    });
}

// Shows which preoperational goes with a received unit; it writes nothing and reports nothing. It
// needs the receipt, an assignment found by the last update() and a unit id, and returns silently
// if one is missing.
void WorkOrderEquipmentArea::openPreoperational(const QString &receiptId)
{
    const auto receipt = m_receipts.constFind(receiptId);
    const auto assignment = m_assignments.constFind(receiptId);
    if (receipt == m_receipts.cend() || assignment == m_assignments.cend() ||
        receipt->text(QStringLiteral("equipment_id")).isEmpty())
        return;
    // A blank type falls back to a general name, so the dialog's format line is not left empty.
    QString type = assignment->text(QStringLiteral("preoperational_type")).trimmed();
    if (type.isEmpty())
        type = QStringLiteral("PREOPERACIONAL DE EQUIPO");
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("associatedPreoperationalDialog"));
    dialog->panel()->setMinimumWidth(560);
    auto *title = new QLabel(QStringLiteral("PREOPERACIONAL ASOCIADO"), dialog->panel());
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", QStringLiteral("headline"));
    dialog->contentLayout()->addWidget(title);
    auto *text = new QLabel(QStringLiteral("EQUIPO: ") + unitCode(*receipt) + QStringLiteral(" · ") +
                                receipt->text(QStringLiteral("equipment_name")) + QStringLiteral("\n\nFORMATO ASOCIADO: ") +
                                type +
                                QStringLiteral("\n\nEL EQUIPO YA FUE RECIBIDO Y EL PREOPERACIONAL ASOCIADO QUEDA "
                                               "DISPONIBLE DESDE ESTA OT. EL FORMULARIO ESPECÍFICO SE ABRIRÁ DESDE "
                                               "ESTE MISMO BOTÓN CUANDO EL TIPO ASOCIADO ESTÉ DEFINIDO EN HSE."),
                            dialog->panel());
    text->setObjectName(QStringLiteral("dialogMessage"));
    text->setWordWrap(true);
    dialog->contentLayout()->addWidget(text);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // Made without a parent: it gets one when the row is added to the dialog's content layout.
    auto *close = ui::button(QStringLiteral("CERRAR"), QStringLiteral("filled"), QStringLiteral("dialogAccept"));
    row->addWidget(close);
    dialog->contentLayout()->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    openDialog(dialog, {});
}

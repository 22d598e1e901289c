#pragma once

// One warehouse request shown as a remission to the warehouse: header data,
// lines with the delivered totals being typed, equipment units assigned, who
// asked and who dispatched, signatures, delivery photo, observation, and the
// actions the viewer may take in the request's present state (dispatch,
// returns, total-return confirmation, unit assignment).

#include "data/sqlite.h"
#include "models/warehouse_request.h"
#include "models/warehouse_request_item.h"
#include "screens/warehouse/warehouse_order_tables.h"

#include <QColor>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <optional>

class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// Texts of the remission card beside those of warehouse_order_tables.h.
namespace remissionText {

// A quantity a person edits or must not exceed: the table's text
// (remissionText::quantity), which reads back as the stored value, so an
// untouched input never holds a rounded total.
QString editableQuantityText(double value);
// The background of a request's status chip.
QColor statusColor(const QString &status);

} // namespace remissionText

// What the viewer may do on the warehouse side of a remission.
struct RemissionCardRights
{
    bool mayDispatch = false;        // dispatch and unit assignment
    bool mayReceiveReturns = false;  // returns and total-return confirmation

    bool operator==(const RemissionCardRights &other) const
    {
        return mayDispatch == other.mayDispatch && mayReceiveReturns == other.mayReceiveReturns;
    }
};

// The remission card. The host builds it once per request id and calls
// refresh() with the request and its lines at every reload; the card updates
// itself in place, so what the person typed, the picked photo, the message, the
// fold state and any dialog it opened survive. Every action catches its
// failures and shows them as the card's message.
class WarehouseRemissionCard : public QFrame
{
    Q_OBJECT
public:
    WarehouseRemissionCard(const WarehouseRequest &request,
                           const QList<WarehouseRequestItem> &lines, int number,
                           RemissionCardRights rights, QWidget *parent = nullptr);
    ~WarehouseRemissionCard() override;

    // Takes the request as the host read it now, with its live lines (in item
    // name order), the card's number and the viewer's rights. Lines are applied
    // only when the request's updated_at or status changed or the lines differ;
    // an input the person edited keeps its text while dispatch stays editable.
    void refresh(const WarehouseRequest &request, const QList<WarehouseRequestItem> &lines,
                 int number, RemissionCardRights rights);

    QString requestId() const { return m_request.id; }
    const WarehouseRequest &request() const { return m_request; }
    const QList<WarehouseRequestItem> &lines() const { return m_lines; }
    int number() const { return m_number; }
    RemissionCardRights rights() const { return m_rights; }

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The last outcome shown on the card; null while none.
    QString message() const { return m_message; }
    bool isSaving() const { return m_saving; }
    // The photo picked on this card and not saved yet; null while none.
    QString pickedPhoto() const { return m_pickedPhoto; }

    // --- Rules of the card ---
    bool hasEquipmentTypeRequest() const;
    bool canEditDispatch() const;
    bool returnOffered() const;
    bool totalReturnOffered() const;
    // canEditDispatch, the four dispatch checks pass and nothing is saving.
    bool dispatchReady() const;
    // The typed total of a line: trimmed, "," read as "."; nothing when it is
    // not a finite number.
    std::optional<double> parsedDelivered(const QString &lineId) const;
    bool quantitiesValid() const;
    bool hasQuantityChange() const;
    bool hasDelivered() const;
    bool hasEvidence() const;

    // The delivered input of a line; null when the line has none (it can
    // not be dispatched now, or the body was not drawn yet).
    QLineEdit *deliveredInput(const QString &lineId) const;
    // Whether the body was drawn: when the card first came into view open,
    // was opened, or ran an action.
    bool isBodyBuilt() const { return m_built; }
    // Draws the body now if it was not drawn yet.
    void ensureBody();

    // --- Actions, as their buttons run them ---
    void pickEvidence();
    void dispatch();
    void confirmDeleteReturn();
    void assignEquipment(const QString &lineId);

    static inline const QString kDispatchDone = QStringLiteral(
        "DESPACHO REGISTRADO. LAS CANTIDADES, LA FIRMA Y LA EVIDENCIA QUEDARON GUARDADAS.");
    static inline const QString kInvalidQuantities = QStringLiteral(
        "REVISA LAS CANTIDADES ENTREGADAS. NO PUEDEN SER MENORES A LO YA DESPACHADO NI MAYORES A "
        "LO SOLICITADO.");
    static inline const QString kNoChange = QStringLiteral(
        "MODIFICA AL MENOS UNA CANTIDAD ENTREGADA ANTES DE REGISTRAR EL DESPACHO.");
    static inline const QString kNothingDelivered =
        QStringLiteral("REGISTRA AL MENOS UNA CANTIDAD ENTREGADA.");
    static inline const QString kPhotoMissing =
        QStringLiteral("ALMACÉN DEBE REGISTRAR UNA FOTO DE LOS MATERIALES ENTREGADOS.");
    static inline const QString kDispatchHint = QStringLiteral(
        "PARA REGISTRAR EL DESPACHO: INDICA LAS CANTIDADES ENTREGADAS, AGREGA LA FOTO DE ENTREGA Y "
        "FIRMA COMO ALMACÉN.");
    static inline const QString kPhotoFailed = QStringLiteral("NO FUE POSIBLE REGISTRAR LA FOTO: ");
    static inline const QString kAssigned =
        QStringLiteral(" UNIDAD(ES) ASIGNADA(S). PENDIENTE DE ACEPTACIÓN DEL RECEPTOR.");

protected:
    void paintEvent(QPaintEvent *event) override;

signals:
    // A write of the card went through: the host reloads and refreshes its shell.
    void changed();
    // "RECIBIR DEVOLUCIÓN": the host opens the returns dialog of the request.
    void returnsRequested(const QString &requestId);

private:
    struct LineRow;

    void buildFrame();
    // The body is made the first time the card is shown open.
    void buildBody();
    void addInput(LineRow *row, const QString &lineId, const QString &text);
    void applyLines(const QList<WarehouseRequestItem> &lines);
    void layoutLines();
    // Shares the lines' width among their columns as the kit's tables do: the
    // least needed fold under the description ("TITLE: text"), and below the
    // compact width each line reads as a card without headings.
    void fitLines();
    void updateTexts();
    void updateEquipmentBlock();
    void updateEvidence();
    // Buttons, hint and inputs after a keystroke or any change of state.
    void updateActions();
    void setMessage(const QString &message);
    void setSaving(bool saving);
    // The first of the checks on quantities that fails, or a null text.
    QString quantityRefusal() const;
    void signDispatch();
    void saveDispatch(const QString &signatureJson);
    void reloadOwnLines();

    WarehouseRequest m_request;
    QList<WarehouseRequestItem> m_lines;
    int m_number = 0;
    RemissionCardRights m_rights;
    bool m_expanded = true;
    bool m_built = false;
    bool m_buildQueued = false;
    bool m_deferred = false;
    bool m_saving = false;
    bool m_editingLines = false; // the lines show their inputs
    QString m_message;
    QString m_pickedPhoto;
    QList<Row> m_receipts;            // equipment receipts of the request, by assignment
    QHash<QString, LineRow *> m_rows; // by line id
    QString m_evidenceShownFor;       // stored path the evidence line was drawn for
    QPointer<QWidget> m_openDialog;   // the dialog the card is waiting on, if any

    QToolButton *m_header = nullptr;
    QWidget *m_body = nullptr;
    QLabel *m_statusChip = nullptr;
    RemissionInfo *m_workOrderInfo = nullptr;
    RemissionInfo *m_dateInfo = nullptr;
    RemissionInfo *m_timeInfo = nullptr;
    RemissionInfo *m_activityInfo = nullptr;
    QWidget *m_table = nullptr;
    QGridLayout *m_tableGrid = nullptr;
    QList<QLabel *> m_headings;
    QWidget *m_equipmentBlock = nullptr;
    QVBoxLayout *m_equipmentLayout = nullptr;
    QLabel *m_requesterLabel = nullptr;
    QLabel *m_dispatcherLabel = nullptr;
    QLabel *m_dispatchSignatureLabel = nullptr;
    QLabel *m_requesterSignatureLabel = nullptr;
    QLabel *m_evidenceThumb = nullptr;
    QLabel *m_evidenceText = nullptr;
    QPushButton *m_photoButton = nullptr;
    QLabel *m_observation = nullptr;
    QLabel *m_messageLabel = nullptr;
    QPushButton *m_dispatchButton = nullptr;
    QPushButton *m_returnButton = nullptr;
    QPushButton *m_totalReturnButton = nullptr;
    QLabel *m_stateChip = nullptr;
    QLabel *m_hint = nullptr;
};

/*
 * Collects what is needed to close a vehicle pre-operational record, in two steps: a form for
 * final kilometres and notes, then a signature pad. The form accepts only a final reading that is
 * not below the initial one. Both results are gathered in one input and passed to done; nothing is
 * written to the store here, so saving is left to the caller.
 */
#include "screens/hse/vehicle_preoperational_close_dialog.h"

#include "data/local_database.h"
#include "screens/hse/preoperational_content.h"
#include "widgets/upper_case_line_edit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShowEvent>

#include <memory>

VehicleCloseDialog::VehicleCloseDialog(QWidget *anchor, const Row &record)
    : FormDialog(anchor, QStringLiteral("CERRAR PREOPERACIONAL"), 520,
                 QStringLiteral("CONTINUAR A FIRMA"), QStringLiteral("vehicleCloseDialog"))
    , m_final(new UpperCaseLineEdit)
    , m_notes(new QPlainTextEdit)
{
    setDismissible(false);
    const QVariant initial = record.value(QStringLiteral("odometer_initial"));
    // m_initial stays unset when the record has no initial reading, and odometerFinal() then
    // returns nothing.
    if (initial.isValid() && !initial.isNull())
        m_initial = initial.toDouble();
    QString label = record.text(QStringLiteral("vehicle_label")).trimmed();
    if (label.isEmpty())
        label = QStringLiteral("VEHÍCULO");
    addWidget(ui::text(label + QStringLiteral(" · KM INICIAL: ") + preopOdometerText(initial),
                          QStringLiteral("title"), QStringLiteral("closeVehicleLine")));

    m_final->setObjectName(QStringLiteral("closeFinalKmField"));
    m_final->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    addField(QStringLiteral("KM FINAL *"), m_final);

    m_notes->setObjectName(QStringLiteral("closeNotesField"));
    applyUpperCase(m_notes);
    m_notes->setPlaceholderText(
        QStringLiteral("AGREGA AQUÍ CUALQUIER NOVEDAD PRESENTADA DURANTE EL RECORRIDO."));
    // Starts from the notes already on the record, so the driver adds to them and notes() returns
    // the whole text.
    m_notes->setPlainText(record.text(QStringLiteral("notes")));
    const int line = m_notes->fontMetrics().lineSpacing();
    m_notes->setMinimumHeight(3 * line + 14);
    m_notes->setMaximumHeight(6 * line + 14);
    addField(QStringLiteral("OBSERVACIÓN / NOVEDAD DEL RECORRIDO"), m_notes);

    onAccept = [this] {
        if (!odometerFinal()) {
            setError(kFinalBelowInitial);
            return false;
        }
        return true;
    };
}

// The single check behind both the accept handler and the step to the signature. Equal readings
// pass: with 1500 initially, 1500 is accepted and 1499.9 is not. Text that is not a number gives
// nothing.
std::optional<double> VehicleCloseDialog::odometerFinal() const
{
    const std::optional<double> typed = preopNumber(m_final->text());
    if (!m_initial || !typed || *typed < *m_initial)
        return std::nullopt;
    return typed;
}

QString VehicleCloseDialog::notes() const
{
    return m_notes->toPlainText().trimmed();
}

void VehicleCloseDialog::showEvent(QShowEvent *event)
{
    FormDialog::showEvent(event);
    // After the base handler, so typing starts in the kilometres field.
    m_final->setFocus(Qt::OtherFocusReason);
}

// Builds the pad's texts with fallbacks: a blank or absent user name becomes CONDUCTOR, and the
// vehicle shows its code, else its label, else SIN PLACA. A final reading of 1520 is written as
// "KM FINAL: 1520.0".
VehicleCloseSignatureTexts vehicleCloseSignatureTexts(const Row &record, double odometerFinal)
{
    VehicleCloseSignatureTexts texts;
    const std::optional<AppUser> &user = LocalDatabase::instance().currentUser();
    texts.signer = user && !user->fullName.trimmed().isEmpty() ? user->fullName
                                                               : QStringLiteral("CONDUCTOR");
    QString vehicle = record.text(QStringLiteral("vehicle_code")).trimmed();
    if (vehicle.isEmpty())
        vehicle = record.text(QStringLiteral("vehicle_label")).trimmed();
    if (vehicle.isEmpty())
        vehicle = QStringLiteral("SIN PLACA");
    texts.detail = vehicle + QStringLiteral("\nKM FINAL: ") + preopOdometerText(odometerFinal);
    return texts;
}

// Gives done a complete input only when both dialogs are accepted, and nullopt when either is
// cancelled. If the anchor is destroyed meanwhile, done is not called.
void showVehiclePreoperationalCloseDialog(QWidget *anchor, const Row &record,
                                          std::function<void(std::optional<VehicleCloseInput>)> done)
{
    auto *dialog = new VehicleCloseDialog(anchor, record);
    QPointer<VehicleCloseDialog> self(dialog);
    QPointer<QWidget> guard(anchor);
    openDialog(dialog, [self, guard, record, done](int code) {
        if (!guard)
            return;
        if (code != QDialog::Accepted || !self || !self->odometerFinal()) {
            if (done)
                done(std::nullopt);
            return;
        }
        // Shared because the pad's callback runs after this one has returned. The form's values
        // are copied now, so the later step does not depend on the form still existing.
        auto input = std::make_shared<VehicleCloseInput>();
        input->odometerFinal = *self->odometerFinal();
        input->notes = self->notes();
        const VehicleCloseSignatureTexts texts =
            vehicleCloseSignatureTexts(record, input->odometerFinal);
        auto *pad = new DigitalSignatureDialog(texts.signer, texts.detail,
                                               VehicleCloseSignatureTexts::kTitle,
                                               VehicleCloseSignatureTexts::kConfirmation, guard);
        QPointer<DigitalSignatureDialog> padGuard(pad);
        openDialog(pad, [padGuard, guard, input, done](int padCode) {
            if (!guard)
                return;
            // Accepting the pad without any stroke is treated as cancelling, so an input passed to
            // done carries a signature.
            if (padCode != QDialog::Accepted || !padGuard || padGuard->strokes().isEmpty()) {
                if (done)
                    done(std::nullopt);
                return;
            }
            input->signature = padGuard->strokes();
            if (done)
                done(*input);
        });
    });
}

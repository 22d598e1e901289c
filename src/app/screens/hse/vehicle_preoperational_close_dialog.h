#pragma once

// Closing a vehicle pre-operational record: the final odometer and the
// closing note, then the driver's signature.

#include "data/sqlite.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"
#include "widgets/digital_signature.h"

#include <QString>

#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;

// What the closing sequence hands to the store.
struct VehicleCloseInput
{
    double odometerFinal = 0;
    QString notes; // trimmed
    SignatureStrokes signature;
};

// "CERRAR PREOPERACIONAL": KM FINAL (focused on opening) and the note of the
// trip, prefilled with the record's notes. It closes only with a final
// odometer not below the record's initial one.
class VehicleCloseDialog : public FormDialog
{
    Q_OBJECT
public:
    VehicleCloseDialog(QWidget *anchor, const Row &record);

    QLineEdit *finalField() const { return m_final; }
    QPlainTextEdit *notesField() const { return m_notes; }
    // The typed final odometer when it can close the record, else none.
    std::optional<double> odometerFinal() const;
    QString notes() const;

    static inline const QString kFinalBelowInitial =
        QStringLiteral("EL KM FINAL DEBE SER IGUAL O MAYOR AL KM INICIAL.");

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::optional<double> m_initial;
    QLineEdit *m_final;
    QPlainTextEdit *m_notes;
};

// The texts of the signature step of a record closed at `odometerFinal`.
struct VehicleCloseSignatureTexts
{
    QString signer;
    QString detail;
    static inline const QString kTitle = QStringLiteral("FIRMAR CIERRE DEL PREOPERACIONAL");
    static inline const QString kConfirmation =
        QStringLiteral("CONFIRMO EL CIERRE DEL PREOPERACIONAL Y EL KILOMETRAJE FINAL REGISTRADO.");
};
VehicleCloseSignatureTexts vehicleCloseSignatureTexts(const Row &record, double odometerFinal);

// Opens the close dialog and, once it returns and `anchor` is still there, the
// signature pad; neither closes on a tap outside. `done` gets the input when
// both were completed, none when either was cancelled; nothing is called once
// `anchor` is gone.
void showVehiclePreoperationalCloseDialog(QWidget *anchor, const Row &record,
                                          std::function<void(std::optional<VehicleCloseInput>)> done);

#pragma once

#include "widgets/overlay_dialog.h"

#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class UpperCaseLineEdit;

// The guard of the super administrator's irreversible actions: states what will
// be destroyed, asks for the confirmation phrase typed exactly and for the
// built-in super administrator's password, and closes only through "CANCELAR"
// or after both were accepted (neither a tap outside, nor Escape, nor a close
// request dismisses it).
class CriticalConfirmationDialog : public OverlayDialog
{
    Q_OBJECT
public:
    CriticalConfirmationDialog(const QString &title, const QString &message,
                               const QString &confirmationPhrase, const QString &actionLabel,
                               QWidget *parent = nullptr);

    // The verified password, exactly as typed; null until confirmed.
    QString password() const { return m_password; }
    // The message under the fields; null while none is shown.
    QString error() const { return m_error; }
    bool passwordHidden() const;

    static inline const QString kPhraseMismatch =
        QStringLiteral("LA FRASE DE CONFIRMACIÓN NO COINCIDE.");
    static inline const QString kWrongPassword =
        QStringLiteral("LA CONTRASEÑA DEL SUPER ADMINISTRADOR ES INCORRECTA.");

public slots:
    void confirm();
    void cancel();
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void setError(const QString &error);
    void togglePasswordHiding();

    QString m_phrase;
    UpperCaseLineEdit *m_confirmation;
    QLineEdit *m_passwordInput;
    QAction *m_eye;
    QLabel *m_errorLabel;
    QString m_error;
    QString m_password;
    bool m_closing = false;
};

// Shows the confirmation over `context` and waits: the verified password
// exactly as typed, or nothing when cancelled. Returns 180 ms after the dialog
// has closed, once the closing frame has been drawn.
std::optional<QString> confirmSuperAdminCriticalActionWithPassword(
    QWidget *context, const QString &title, const QString &message,
    const QString &confirmationPhrase, const QString &actionLabel);

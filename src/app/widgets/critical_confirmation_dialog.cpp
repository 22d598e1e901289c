/*
 * Blocks a destructive action until the user has typed a given phrase and a password that the
 * local database's auth store accepts. The constructor builds the form and wires both the action
 * button and Enter in the password field to confirm(), which checks the phrase, then the password,
 * and keeps the dialog open with an error if either fails. The m_closing flag is shared by every
 * way out: confirm() and cancel() raise it, while reject() and closeEvent() refuse to close as
 * long as it is down. The free function at the end runs the dialog modally and hands its caller
 * the password, or nothing.
 */
#include "widgets/critical_confirmation_dialog.h"

#include "data/auth_store.h"
#include "data/local_database.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"

#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Builds the small muted caption placed above an input, so the field stays named once typed text
// has replaced its placeholder.
QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(theme::muted.name()));
    return label;
}

} // namespace

CriticalConfirmationDialog::CriticalConfirmationDialog(const QString &title, const QString &message,
                                                       const QString &confirmationPhrase,
                                                       const QString &actionLabel, QWidget *parent)
    : OverlayDialog(parent)
    , m_phrase(confirmationPhrase.toUpper())
    , m_confirmation(new UpperCaseLineEdit)
    , m_passwordInput(new QLineEdit)
    , m_eye(nullptr)
    , m_errorLabel(new QLabel)
{
    setObjectName(QStringLiteral("criticalConfirmationDialog"));
    setWindowTitle(title.toUpper());
    setDismissible(false);

    auto *warning = new QLabel;
    warning->setObjectName(QStringLiteral("criticalConfirmationIcon"));
    warning->setPixmap(
        icons::pixmap(QStringLiteral("warning"), 36, theme::error, devicePixelRatioF()));
    warning->setAlignment(Qt::AlignCenter);
    auto *heading = new QLabel(title.toUpper());
    heading->setObjectName(QStringLiteral("criticalConfirmationTitle"));
    // Plain text keeps a title containing "<" or "&" from being read as markup; the message and
    // the instruction below do the same, since they also show text from the caller.
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 900; color: %1;")
                               .arg(theme::onSurface.name()));

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("criticalConfirmationContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *messageBox = new QLabel(message.toUpper());
    messageBox->setObjectName(QStringLiteral("criticalConfirmationMessage"));
    messageBox->setTextFormat(Qt::PlainText);
    messageBox->setWordWrap(true);
    QColor tint = theme::errorContainer;
    // The style sheet takes the alpha as an integer from 0 to 255, so 0.55 reaches it through
    // alpha() as 140.
    tint.setAlphaF(0.55);
    messageBox->setStyleSheet(
        QStringLiteral("background: rgba(%1, %2, %3, %4); border-radius: 12px; "
                       "padding: 12px; font-weight: 600; color: %5;")
            .arg(tint.red())
            .arg(tint.green())
            .arg(tint.blue())
            .arg(tint.alpha())
            .arg(theme::onSurface.name()));

    auto *instruction = new QLabel(
        QStringLiteral("ESCRIBE EXACTAMENTE \u201C%1\u201D PARA CONFIRMAR.").arg(m_phrase));
    instruction->setObjectName(QStringLiteral("criticalConfirmationInstruction"));
    instruction->setTextFormat(Qt::PlainText);
    instruction->setWordWrap(true);
    instruction->setStyleSheet(QStringLiteral("font-weight: 700;"));

    m_confirmation->setObjectName(QStringLiteral("criticalConfirmationPhrase"));
    m_confirmation->setPlaceholderText(QStringLiteral("CONFIRMACIÓN"));
    m_confirmation->setAccessibleName(QStringLiteral("CONFIRMACIÓN"));
    m_confirmation->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhUppercaseOnly);

    m_passwordInput->setObjectName(QStringLiteral("criticalConfirmationPassword"));
    m_passwordInput->setEchoMode(QLineEdit::Password);
    m_passwordInput->setPlaceholderText(QStringLiteral("CONTRASEÑA DEL SUPER ADMINISTRADOR"));
    m_passwordInput->setAccessibleName(QStringLiteral("CONTRASEÑA DEL SUPER ADMINISTRADOR"));
    // The phrase field asks input methods for capitals, but this one must not: the password is
    // checked exactly as typed, and an automatic capital would make it fail.
    m_passwordInput->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                         Qt::ImhSensitiveData | Qt::ImhHiddenText);
    m_passwordInput->addAction(icons::icon(QStringLiteral("lock"), theme::muted),
                               QLineEdit::LeadingPosition);
    m_eye = m_passwordInput->addAction(icons::icon(QStringLiteral("visibility"), theme::muted),
                                       QLineEdit::TrailingPosition);
    m_eye->setObjectName(QStringLiteral("criticalConfirmationPasswordToggle"));
    m_eye->setToolTip(QStringLiteral("MOSTRAR CONTRASEÑA"));

    m_errorLabel->setObjectName(QStringLiteral("criticalConfirmationError"));
    m_errorLabel->setProperty("role", QStringLiteral("error"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();

    column->addWidget(messageBox);
    column->addWidget(instruction);
    column->addWidget(fieldLabel(QStringLiteral("CONFIRMACIÓN"), content));
    column->addWidget(m_confirmation);
    column->addWidget(fieldLabel(QStringLiteral("CONTRASEÑA DEL SUPER ADMINISTRADOR"), content));
    column->addWidget(m_passwordInput);
    column->addWidget(m_errorLabel);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("criticalConfirmationScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so the wrapped labels break onto more lines
    // instead of running past an edge that has no horizontal scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    setContentWidth(564);
    // Short content gets its own height plus 40 and needs no scrolling: a hint of 300 gives 340.
    // From a hint of 440 on, the minimum stays at 480 and the rest is reached by scrolling.
    scroll->setMinimumHeight(qMin(content->sizeHint().height() + 40, 480));

    auto *cancelButton = new QPushButton(QStringLiteral("CANCELAR"));
    cancelButton->setObjectName(QStringLiteral("criticalConfirmationCancel"));
    cancelButton->setProperty("variant", QStringLiteral("text"));
    // QDialog clicks an auto-default button when Enter reaches it. With this off on both buttons,
    // Enter in the phrase field does nothing, and Enter in the password field runs confirm()
    // without also pressing CANCELAR.
    cancelButton->setAutoDefault(false);
    auto *actionButton = new QPushButton(icons::icon(QStringLiteral("delete_forever"), Qt::white),
                                         actionLabel.toUpper());
    actionButton->setObjectName(QStringLiteral("criticalConfirmationAction"));
    actionButton->setProperty("variant", QStringLiteral("danger"));
    actionButton->setAutoDefault(false);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancelButton);
    actions->addWidget(actionButton);

    QVBoxLayout *layout = contentLayout();
    layout->addWidget(warning);
    layout->addWidget(heading);
    layout->addWidget(scroll, 1);
    layout->addLayout(actions);

    connect(m_eye, &QAction::triggered, this, &CriticalConfirmationDialog::togglePasswordHiding);
    connect(m_passwordInput, &QLineEdit::returnPressed, this, &CriticalConfirmationDialog::confirm);
    connect(cancelButton, &QPushButton::clicked, this, &CriticalConfirmationDialog::cancel);
    connect(actionButton, &QPushButton::clicked, this, &CriticalConfirmationDialog::confirm);
    m_confirmation->setFocus();
}

bool CriticalConfirmationDialog::passwordHidden() const
{
    return m_passwordInput->echoMode() == QLineEdit::Password;
}

// Uses the field's echo mode as the only state, so the icon and tooltip are always set from the
// same value as the field itself. The typed text is left untouched.
void CriticalConfirmationDialog::togglePasswordHiding()
{
    const bool hide = !passwordHidden();
    m_passwordInput->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
    // An open eye while hidden, a struck-through eye while shown.
    m_eye->setIcon(icons::icon(
        hide ? QStringLiteral("visibility") : QStringLiteral("visibility_off"), theme::muted));
    m_eye->setToolTip(hide ? QStringLiteral("MOSTRAR CONTRASEÑA")
                           : QStringLiteral("OCULTAR CONTRASEÑA"));
}

// An empty string clears the message and hides the label, so it takes no room in the column; other
// text is shown and stays until the next call.
void CriticalConfirmationDialog::setError(const QString &error)
{
    m_error = error;
    m_errorLabel->setText(error);
    m_errorLabel->setVisible(!error.isEmpty());
}

// Runs the cheap phrase test first, so a mismatch never reaches the password check. Each failure
// returns with the dialog open and both fields as they were, ready for another try.
void CriticalConfirmationDialog::confirm()
{
    if (m_confirmation->text().trimmed() != m_phrase) {
        setError(kPhraseMismatch);
        return;
    }
    // Not trimmed, unlike the phrase: spaces may belong to the password.
    const QString typed = m_passwordInput->text();
    bool verified = false;
    try {
        verified = LocalDatabase::instance().auth().verifySuperAdminPassword(typed);
    } catch (const std::exception &failure) {
        // A check that could not be carried out shows its own message, so it is not mistaken for a
        // wrong password.
        setError(errorMessage(failure));
        return;
    }
    if (!verified) {
        setError(kWrongPassword);
        return;
    }
    // Stored only after both checks have passed, so password() stays null on every other path.
    m_password = typed;
    // Must be raised before accept(), since closeEvent() ignores any close request that arrives
    // while the flag is down.
    m_closing = true;
    accept();
}

void CriticalConfirmationDialog::cancel()
{
    m_closing = true;
    // Calls the QDialog version directly, which sets the Rejected result that exec() returns.
    QDialog::reject();
}

void CriticalConfirmationDialog::reject()
{
    // Only "CANCELAR" closes the dialog without confirming.
    if (m_closing)
        QDialog::reject();
}

// Swallows Escape, which QDialog would turn into reject(); other keys keep their usual handling.
void CriticalConfirmationDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Covers close requests from the window system or from close(); ignoring the event leaves the
// dialog open.
void CriticalConfirmationDialog::closeEvent(QCloseEvent *event)
{
    if (!m_closing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

std::optional<QString> confirmSuperAdminCriticalActionWithPassword(
    QWidget *context, const QString &title, const QString &message,
    const QString &confirmationPhrase, const QString &actionLabel)
{
    // Stays empty unless the dialog is accepted. The inner block destroys the dialog and its
    // fields before the pause starts.
    std::optional<QString> result;
    {
        CriticalConfirmationDialog dialog(title, message, confirmationPhrase, actionLabel, context);
        if (dialog.exec() == QDialog::Accepted)
            result = dialog.password();
    }
    // Let the closing frame be drawn, then wait a little before the caller goes on.
    QEventLoop pause;
    // The local loop goes on handling events during the wait, so painting proceeds, but other
    // timers and input can run too before the caller resumes. The pause also follows a
    // cancellation.
    QTimer::singleShot(180, &pause, &QEventLoop::quit);
    pause.exec();
    return result;
}

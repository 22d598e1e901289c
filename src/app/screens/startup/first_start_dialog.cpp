/*
 * Shows a generated administrator password and asks whether this installation is the master
 * server, each part only if the constructor arguments call for it. Widgets of an omitted part are
 * not made, so the methods that adjust or read the answer check m_yes first. The question can be
 * adjusted after construction, and nodeMode turns the answer into a mode string for the caller.
 * The dialog itself saves nothing.
 */
#include "screens/startup/first_start_dialog.h"

#include "widgets/ui_kit.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

FirstStartDialog::FirstStartDialog(const QString &login, const QString &password, bool askMaster,
                                   QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("firstStartDialog"));
    setWindowTitle(QStringLiteral("VEKARO"));
    setMinimumWidth(480);
    auto *layout = new QVBoxLayout(this);
    m_layout = layout;
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(ui::text(QStringLiteral("PRIMER INICIO"), QStringLiteral("headline"),
                               QStringLiteral("firstStartTitle")));

    if (!password.isEmpty()) {
        QLabel *passwordLabel = ui::text(
            QStringLiteral("Contraseña generada del SUPER ADMINISTRADOR (usuario %1):").arg(login),
            QStringLiteral("title"), QStringLiteral("firstStartPasswordLabel"));
        // The label contains the login. Plain text shows it exactly as it is, where automatic
        // detection could read markup in it.
        passwordLabel->setTextFormat(Qt::PlainText);
        layout->addWidget(passwordLabel);
        m_password = new QLineEdit(password);
        m_password->setObjectName(QStringLiteral("firstStartPassword"));
        // Read-only still lets the password be selected and copied.
        m_password->setReadOnly(true);
        m_password->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        layout->addWidget(m_password);
        layout->addWidget(ui::text(QStringLiteral("Guárdala ahora: no se vuelve a mostrar."),
                                   QStringLiteral("error"),
                                   QStringLiteral("firstStartPasswordNote")));
    }

    if (askMaster) {
        // The count before the question is added equals the question's own index: 1 after the
        // title alone, 4 when the password label, field and note come first. tellMasterServiceRuns
        // inserts its note there.
        m_questionAt = layout->count();
        layout->addWidget(ui::text(QStringLiteral("¿Esta instalación será el servidor maestro?"),
                                   QStringLiteral("title"), QStringLiteral("firstStartQuestion")));
        m_yes = new QRadioButton(QStringLiteral("SÍ"));
        m_yes->setObjectName(QStringLiteral("masterYes"));
        m_no = new QRadioButton(QStringLiteral("NO"));
        m_no->setObjectName(QStringLiteral("masterNo"));
        // The group keeps one answer checked at a time, so nodeMode needs to look at m_yes alone.
        auto *choice = new QButtonGroup(this);
        choice->addButton(m_yes);
        choice->addButton(m_no);
        // Continuing without touching the answers therefore means SERVER, unless preselectMaster
        // changed it.
        m_yes->setChecked(true);
        auto *answers = new QHBoxLayout;
        answers->addWidget(m_yes);
        answers->addWidget(m_no);
        answers->addStretch(1);
        layout->addLayout(answers);
        layout->addWidget(ui::text(QStringLiteral("Un cliente se vincula a su maestro desde el "
                                                  "engranaje de la página de ingreso (SERVIDOR Y "
                                                  "SINCRONIZACIÓN)."),
                                   QStringLiteral("muted"),
                                   QStringLiteral("firstStartClientHint")));
    }

    m_cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                          QStringLiteral("firstStartCancel"));
    m_continue = ui::button(QStringLiteral("CONTINUAR"), QStringLiteral("filled"),
                            QStringLiteral("firstStartContinue"));
    m_continue->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_continue);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_continue, &QPushButton::clicked, this, &QDialog::accept);
}

// Does nothing if the question was not asked. It checks the wanted button instead of unchecking
// the other, because an exclusive group does not let its checked button be cleared directly.
void FirstStartDialog::preselectMaster(bool master)
{
    if (m_yes)
        (master ? m_yes : m_no)->setChecked(true);
}

void FirstStartDialog::tellMasterServiceRuns()
{
    // The object name serves as the marker that the note is already there, so a repeated call
    // neither adds a second note nor resets an answer chosen since.
    if (!m_yes || findChild<QLabel *>(QStringLiteral("firstStartServiceNote")))
        return;
    QLabel *note = ui::text(
        QStringLiteral("EL SERVIDOR MAESTRO YA CORRE EN ESTE EQUIPO COMO SERVICIO (vekaro-master). "
                       "Responde NO: después, en el engranaje de la página de ingreso, vincula "
                       "esta ventana a él con una de las direcciones HTTPS que muestra (por "
                       "ejemplo https://localhost:8443/pilot-sync) y su código de enlace. Así "
                       "la oficina trabaja aquí sobre los datos del maestro."),
        QStringLiteral("error"), QStringLiteral("firstStartServiceNote"));
    note->setTextFormat(Qt::PlainText);
    // Inserting at the stored index puts the note directly above the question, which moves down by
    // one.
    m_layout->insertWidget(m_questionAt, note);
    // Replaces whatever answer is checked at this moment; the user can still switch back to SÍ.
    preselectMaster(false);
}

// An empty string means the question was not asked, which differs from CLIENT. The value follows
// the checked button whether the dialog was accepted or cancelled, so the caller has to check the
// dialog result separately.
QString FirstStartDialog::nodeMode() const
{
    if (!m_yes)
        return QString();
    return m_yes->isChecked() ? QStringLiteral("SERVER") : QStringLiteral("CLIENT");
}

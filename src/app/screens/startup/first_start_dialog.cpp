#include "screens/startup/first_start_dialog.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

QLabel *label(const QString &text, const QString &role, const QString &objectName)
{
    auto *item = new QLabel(text);
    item->setObjectName(objectName);
    item->setProperty("role", role);
    item->setTextFormat(Qt::PlainText);
    item->setWordWrap(true);
    return item;
}

QPushButton *button(const QString &text, const QString &variant, const QString &objectName)
{
    auto *item = new QPushButton(text);
    item->setObjectName(objectName);
    item->setProperty("variant", variant);
    item->setCursor(Qt::PointingHandCursor);
    return item;
}

} // namespace

FirstStartDialog::FirstStartDialog(const QString &login, const QString &password, bool askMaster,
                                   QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("firstStartDialog"));
    setWindowTitle(QStringLiteral("VEKARO"));
    setMinimumWidth(480);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(label(QStringLiteral("PRIMER INICIO"), QStringLiteral("headline"),
                            QStringLiteral("firstStartTitle")));

    if (!password.isEmpty()) {
        layout->addWidget(label(
            QStringLiteral("Contraseña generada del SUPER ADMINISTRADOR (usuario %1):").arg(login),
            QStringLiteral("title"), QStringLiteral("firstStartPasswordLabel")));
        m_password = new QLineEdit(password);
        m_password->setObjectName(QStringLiteral("firstStartPassword"));
        m_password->setReadOnly(true);
        m_password->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        layout->addWidget(m_password);
        layout->addWidget(label(QStringLiteral("Guárdala ahora: no se vuelve a mostrar."),
                                QStringLiteral("error"), QStringLiteral("firstStartPasswordNote")));
    }

    if (askMaster) {
        layout->addWidget(label(QStringLiteral("¿Esta instalación será el servidor maestro?"),
                                QStringLiteral("title"), QStringLiteral("firstStartQuestion")));
        m_yes = new QRadioButton(QStringLiteral("SÍ"));
        m_yes->setObjectName(QStringLiteral("masterYes"));
        m_no = new QRadioButton(QStringLiteral("NO"));
        m_no->setObjectName(QStringLiteral("masterNo"));
        auto *choice = new QButtonGroup(this);
        choice->addButton(m_yes);
        choice->addButton(m_no);
        m_yes->setChecked(true);
        auto *answers = new QHBoxLayout;
        answers->addWidget(m_yes);
        answers->addWidget(m_no);
        answers->addStretch(1);
        layout->addLayout(answers);
        layout->addWidget(label(QStringLiteral("Un cliente se vincula a su maestro desde el "
                                               "engranaje de la página de ingreso (SERVIDOR Y "
                                               "SINCRONIZACIÓN)."),
                                QStringLiteral("muted"), QStringLiteral("firstStartClientHint")));
    }

    m_cancel = button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                      QStringLiteral("firstStartCancel"));
    m_continue = button(QStringLiteral("CONTINUAR"), QStringLiteral("filled"),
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

QString FirstStartDialog::nodeMode() const
{
    if (!m_yes)
        return QString();
    return m_yes->isChecked() ? QStringLiteral("SERVER") : QStringLiteral("CLIENT");
}

/*
 * Builds the form for one company, hands its content back as a CompanyInput and refuses blank
 * texts. The constructor fixes the mode from the `company` pointer and fills the fields; the page
 * calls rejectBlank() before it takes input(). The logo path has no field here, so m_logoPath
 * carries it unchanged from the constructor to input().
 */
#include "screens/organization/company_form_dialog.h"

#include "widgets/upper_case_line_edit.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {

QLineEdit *upperInput(const QString &objectName, const QString &value)
{
    auto *edit = new UpperCaseLineEdit(value);
    edit->setObjectName(objectName);
    return edit;
}

} // namespace

CompanyFormDialog::CompanyFormDialog(QWidget *anchor, const Company *company)
    : FormDialog(anchor, company ? QStringLiteral("EDITAR EMPRESA") : QStringLiteral("CREAR EMPRESA"),
                 620, company ? QStringLiteral("GUARDAR CAMBIOS") : QStringLiteral("CREAR EMPRESA"),
                 QStringLiteral("companyDialog"))
    , m_editing(company != nullptr)
{
    // A copy, so the caller's company need not outlive this constructor. A null pointer gives an
    // empty company and therefore empty fields.
    const Company shown = company ? *company : Company{};
    m_logoPath = shown.logoPath;
    m_name = upperInput(QStringLiteral("companyNameField"), shown.name);
    m_nit = upperInput(QStringLiteral("companyNitField"), shown.nit);
    m_arl = upperInput(QStringLiteral("companyArlField"), shown.arl);
    m_address = upperInput(QStringLiteral("companyAddressField"), shown.address);
    m_phone = upperInput(QStringLiteral("companyPhoneField"), shown.phone);
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    m_email = new QLineEdit(shown.email);
    m_email->setObjectName(QStringLiteral("companyEmailField"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    addField(QStringLiteral("NOMBRE DE LA EMPRESA *"), m_name);
    addField(QStringLiteral("NIT *"), m_nit);
    addField(QStringLiteral("ARL DE LOS TRABAJADORES *"), m_arl);
    addField(QStringLiteral("DIRECCIÓN *"), m_address);
    addField(QStringLiteral("TELÉFONO *"), m_phone);
    addField(QStringLiteral("CORREO *"), m_email);
    if (m_editing) {
        m_active = ui::switchBox(QStringLiteral("EMPRESA ACTIVA"), shown.isActive,
                                    QStringLiteral("companyActiveSwitch"));
        addWidget(m_active);
    }
    m_name->setFocus();
}

CompanyInput CompanyFormDialog::input() const
{
    CompanyInput input;
    input.name = m_name->text();
    input.nit = m_nit->text();
    input.arl = m_arl->text();
    input.address = m_address->text();
    input.phone = m_phone->text();
    input.email = m_email->text();
    input.logoPath = m_logoPath;
    // The switch exists only when editing; while creating, m_active stays null and the company is
    // handed over as active.
    input.isActive = m_active ? m_active->isChecked() : true;
    return input;
}

bool CompanyFormDialog::rejectBlank()
{
    // Stops at the first blank field, so the error is set once. A text of spaces alone trims to
    // nothing and counts as blank. True means refused: the caller must not save.
    for (const QLineEdit *edit : {m_name, m_nit, m_arl, m_address, m_phone, m_email}) {
        if (edit->text().trimmed().isEmpty()) {
            setError(m_editing ? QStringLiteral("Todos los campos marcados con * son obligatorios.")
                               : QStringLiteral("Todos los campos son obligatorios."));
            return true;
        }
    }
    return false;
}

#pragma once

#include "data/organization/organization_store.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

class QCheckBox;
class QLineEdit;

// The company dialog: "CREAR EMPRESA" (six required fields) or "EDITAR
// EMPRESA" (the same fields and the "EMPRESA ACTIVA" switch). It checks only
// blank fields; the page's `onAccept` saves.
class CompanyFormDialog : public FormDialog
{
    Q_OBJECT
public:
    // `company` null: creating.
    CompanyFormDialog(QWidget *anchor, const Company *company);

    // The typed values (untrimmed) and, when editing, the switch.
    CompanyInput input() const;
    // Whether one of the six texts is blank; sets the error then.
    bool rejectBlank();

private:
    bool m_editing;
    QLineEdit *m_name;
    QLineEdit *m_nit;
    QLineEdit *m_arl;
    QLineEdit *m_address;
    QLineEdit *m_phone;
    QLineEdit *m_email;
    QCheckBox *m_active = nullptr;
    QString m_logoPath;
};

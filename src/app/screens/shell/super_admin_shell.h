#pragma once

#include "screens/shell/shell_base.h"

// The super administrator's home: companies, the audit trail of every branch
// and the installation settings, a sync button and the account menu.
class SuperAdminShell : public ShellBase
{
    Q_OBJECT
public:
    explicit SuperAdminShell(QWidget *parent = nullptr);

    int selectedIndex() const { return m_selected; }
    int revision() const { return m_revision; }
    QStringList destinationLabels() const;
    void rebuild() override;

public slots:
    void select(int index);
    // The change callback of the pages and the sync button's success callback.
    void dataChanged();
    void logout();

protected:
    int sizeClass() const override;

private:
    int m_selected = 0;
    int m_revision = 0;
};

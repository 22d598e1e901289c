#pragma once

#include "models/crew_type.h"
#include "models/job_role.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// Creates or modifies a crew type of a branch in a fixed shape: one leader
// of a chosen job role, a number of workers of one job role and, when the
// type includes HSE, one HSE person of an HSE-area role. A tap outside does
// not close it; it is accepted only after a successful save.
class CrewTypeDialog : public FormDialog
{
    Q_OBJECT
public:
    CrewTypeDialog(QWidget *anchor, const QString &branchId, const std::optional<CrewType> &type);

    QString leaderRoleId() const { return m_leaderRole; }
    QString workerRoleId() const { return m_workerRole; }
    QString hseRoleId() const { return m_hseRole; }
    bool includesHse() const { return m_includesHse; }

    // Writes the type; false (with the error shown) when refused.
    bool save();

private:
    QComboBox *roleList(const QString &objectName, const QList<JobRole> &roles, QString *value);
    void showHse();

    QString m_branchId;
    std::optional<CrewType> m_type;
    QList<JobRole> m_roles;
    QList<JobRole> m_hseRoles;
    QString m_leaderRole;
    QString m_workerRole;
    QString m_hseRole;
    bool m_includesHse = false;
    QLineEdit *m_name;
    QLineEdit *m_workers;
    QCheckBox *m_hse;
    QWidget *m_hseLabel = nullptr;
    QComboBox *m_hseList;
};

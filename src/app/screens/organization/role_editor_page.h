#pragma once

#include "models/functional_area.h"
#include "models/job_category.h"
#include "models/job_role.h"
#include "models/permission_item.h"

#include <QList>
#include <QSet>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class PickerField;
class RoleHelmetPanel;

// Creates or edits a job role of a branch: name, category, area, superior
// role, access level, programming flag, description, helmet colours and the
// permissions it grants. Emits saved() after a successful save, then closes.
class RoleEditorPage : public QWidget
{
    Q_OBJECT
public:
    // The marker of the "ADMINISTRADOR" row of the superior-role sheet.
    static inline const QString kAdministrator = QStringLiteral("__ADMIN__");

    RoleEditorPage(const QString &branchId, const std::optional<JobRole> &role,
                   QWidget *parent = nullptr);

    bool isEditing() const { return m_role.has_value(); }
    bool isCompact() const { return m_compact; }
    QString errorText() const { return m_error; }
    const std::optional<JobCategory> &category() const { return m_category; }
    const std::optional<FunctionalArea> &area() const { return m_area; }
    const std::optional<JobRole> &parentRole() const { return m_parent; }
    QList<JobRole> parentCandidates() const { return m_candidates; }
    QList<PermissionItem> permissions() const { return m_permissions; }
    QSet<QString> selectedPermissions() const { return m_selected; }
    QString accessLevel() const { return m_accessLevel; }
    RoleHelmetPanel *helmet() const { return m_helmet; }

    // The ids of the roles that depend on `roleId`, directly or not; a loop in
    // the stored hierarchy ends the walk.
    static QSet<QString> descendantsOf(const QList<JobRole> &roles, const QString &roleId);

    // What the pickers do with their answer.
    void chooseCategory(const QString &categoryId);
    void chooseArea(const QString &areaCode);
    // kAdministrator clears the superior role.
    void chooseParent(const QString &answer);
    void setPermissionSelected(const QString &permissionId, bool on);

public slots:
    void pickCategory();
    void pickArea();
    void pickParent();
    void createPermission();
    // True when saved.
    bool save();

signals:
    void saved();
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadPermissions(const QString &areaCode);
    void refreshFields();
    void renderPermissions();
    void setError(const QString &error);
    void arrange();

    QString m_branchId;
    std::optional<JobRole> m_role;
    QList<JobCategory> m_categories;
    QList<FunctionalArea> m_areas;
    QList<JobRole> m_candidates;
    std::optional<JobCategory> m_category;
    std::optional<FunctionalArea> m_area;
    std::optional<JobRole> m_parent;
    QList<PermissionItem> m_permissions;
    QSet<QString> m_selected;
    QSet<QString> m_openGroups;
    QString m_accessLevel = QStringLiteral("LEVEL_2AA");
    QString m_error;
    bool m_compact = false;

    QLineEdit *m_name;
    PickerField *m_categoryField;
    PickerField *m_areaField;
    QBoxLayout *m_pickers;
    PickerField *m_parentField;
    QToolButton *m_clearParent;
    QComboBox *m_level;
    QCheckBox *m_programming;
    QLabel *m_programmingNote;
    QPlainTextEdit *m_description;
    QCheckBox *m_active = nullptr;
    RoleHelmetPanel *m_helmet;
    QLabel *m_errorLabel;
    QPushButton *m_saveButton;
    QToolButton *m_saveIcon;
    QPushButton *m_newPermissionButton;
    QToolButton *m_newPermissionIcon;
    QLabel *m_noArea;
    QVBoxLayout *m_groups;
};

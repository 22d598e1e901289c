#pragma once

#include "models/app_user.h"
#include "models/job_category.h"
#include "models/job_role.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;
class QPushButton;
class QToolButton;
class QScrollArea;

// "CARGOS Y PERMISOS": the job categories of the administrator's branch as
// chips, its job roles as cards, and the way into the role editor.
class RolesPage : public QWidget
{
    Q_OBJECT
public:
    RolesPage(const AppUser &user, std::function<void()> onChanged = {}, QWidget *parent = nullptr);

    void reload();

    QList<JobCategory> categories() const { return m_categories; }
    QList<JobRole> roles() const { return m_roles; }
    bool isCompact() const { return m_compact; }

    // The second line of a role's card.
    static QString roleLine(const JobRole &role);

public slots:
    void newCategory();
    void editCategory(const JobCategory &category);
    void deleteCategory(const JobCategory &category);
    // Without a role: a new one.
    void openRole(const std::optional<JobRole> &role);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    // Asks for a category name; `onName` gets it trimmed and upper-cased.
    void askCategoryName(const QString &title, const QString &action, const QString &initial,
                         std::function<void(QString)> onName);
    void changed();

    AppUser m_user;
    std::function<void()> m_onChanged;
    QList<JobCategory> m_categories;
    QList<JobRole> m_roles;
    bool m_compact = false;

    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
};

/*
 * Lists the job categories and job roles of the user's branch and starts their creation, editing
 * and deletion. reload() reads both lists from the local database and render() rebuilds the whole
 * content widget from them, so widgets hold no state that must survive. Category names are asked
 * for in a dialog, while roles are edited in a RoleEditorPage pushed on the navigation stack. A
 * successful change made here ends in changed(), which reloads and then tells the owner through
 * m_onChanged; changes reported by the store go through reload() alone. Dialog and editor
 * callbacks check that the page still exists before they touch it.
 */
#include "screens/organization/roles_page.h"

#include "data/local_database.h"
#include "data/organization/job_structure_store.h"
#include "screens/navigation_stack.h"
#include "screens/organization/role_editor_page.h"
#include "screens/store_commit_watch.h"
#include "widgets/empty_state.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/section_header.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Measured on the whole window: 649 is compact, 650 is not.
constexpr int kCompactWidth = 650;

// Gives both forms the same object name and tooltip, so callers can treat them alike through
// QAbstractButton. The compact form shows the icon alone, which makes the tooltip its only label,
// and ignores the variant. The tool button has no parent until the caller adds it to a layout.
QAbstractButton *headerButton(bool compact, const QString &text, const QString &variant,
                              const QString &objectName, const QString &icon)
{
    if (compact) {
        auto *button = new QToolButton;
        button->setObjectName(objectName);
        button->setIcon(icons::icon(icon, theme::primary));
        button->setToolTip(text);
        button->setAutoRaise(true);
        return button;
    }
    QPushButton *button = ui::button(text, variant, objectName, icon);
    button->setToolTip(text);
    return button;
}

} // namespace

RolesPage::RolesPage(const AppUser &user, std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_onChanged(std::move(onChanged))
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"job_categories", "job_roles", "role_permissions"}, [this] { reload(); });
    setObjectName(QStringLiteral("rolesPage"));
    // Must exist before the first reload(), because render() puts the content into it.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    reload();
}

// Builds the grey line under a role's name, for example "TÉCNICO · OBRA · DEPENDE DE ADMINISTRADOR
// · PROGRAMACIÓN: NO". An empty parentRoleId means the role answers to the administrator. A
// description that is blank after trimming adds nothing, not even a separator.
QString RolesPage::roleLine(const JobRole &role)
{
    QString line = role.categoryName + QStringLiteral(" · ") + role.areaName + QStringLiteral(" · ") +
                   (role.parentRoleId.isEmpty() ? QStringLiteral("DEPENDE DE ADMINISTRADOR")
                                                : QStringLiteral("DEPENDE DE ") + role.parentRoleName) +
                   QStringLiteral(" · PROGRAMACIÓN: ") +
                   (role.needsProgramming ? QStringLiteral("SÍ") : QStringLiteral("NO"));
    if (!role.description.trimmed().isEmpty())
        line += QStringLiteral(" · ") + role.description;
    return line;
}

void RolesPage::reload()
{
    if (!isMounted(this))
        return;
    // A list is replaced only once its query has returned. If reading the roles throws, the new
    // categories are kept beside the previous roles, the error is shown, and render() still runs
    // with what the page holds.
    try {
        JobStructureStore jobs = LocalDatabase::instance().jobStructure();
        m_categories = jobs.getJobCategories(m_user.branchId);
        m_roles = jobs.getJobRoles(m_user.branchId);
    } catch (const std::exception &failure) {
        ui::showSnack(this, ui::cleanError(failure).toUpper(), true);
    }
    render();
}

// For changes made from this page. The owner is told after the reload, even if that reload failed
// and showed an error; an empty m_onChanged is skipped because calling an empty std::function
// throws.
void RolesPage::changed()
{
    reload();
    if (m_onChanged)
        m_onChanged();
}

void RolesPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the window crosses the compact limit, not on each resize step. It also
    // corrects the first render(), which runs in the constructor, where the window may not have
    // its final width; without a parent, window() is the page itself.
    if ((window()->width() < kCompactWidth) != m_compact)
        render();
}

void RolesPage::render()
{
    // Set before anything is built, since the header buttons and the role cards depend on it, and
    // resizeEvent() compares against it later.
    m_compact = window()->width() < kCompactWidth;
    if (m_content) {
        // The old content leaves the layout and is hidden at once, so it is not seen beside the
        // new one. Its deletion waits for the event loop, so a button inside it that is still
        // handling an event is not destroyed under its own handler.
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QAbstractButton *newCategoryButton =
        headerButton(m_compact, QStringLiteral("NUEVA CATEGORÍA"), QStringLiteral("outlined"),
                     QStringLiteral("newCategoryButton"), QStringLiteral("account_tree"));
    QAbstractButton *createRole = headerButton(m_compact, QStringLiteral("CREAR CARGO"),
                                               QStringLiteral("filled"),
                                               QStringLiteral("createRoleButton"), QStringLiteral("badge"));
    connect(newCategoryButton, &QAbstractButton::clicked, this, &RolesPage::newCategory);
    // No role given means the editor creates one; the button on a card passes its role to edit it.
    connect(createRole, &QAbstractButton::clicked, this, [this] { openRole(std::nullopt); });
    row->addWidget(newCategoryButton);
    row->addWidget(createRole);
    layout->addWidget(new SectionHeader(QStringLiteral("CARGOS Y PERMISOS"),
                                        QStringLiteral("CREA CATEGORÍAS, ORGANIZA LA JERARQUÍA DE CARGOS Y "
                                                       "DEFINE PERMISOS, INCLUYENDO PERMISOS NUEVOS DE LA "
                                                       "SUCURSAL."),
                                        buttons, content));

    // Without categories the strip is left out entirely, so it takes no space.
    if (!m_categories.isEmpty()) {
        auto *strip = new QWidget;
        strip->setObjectName(QStringLiteral("categoryStrip"));
        auto *chips = new QHBoxLayout(strip);
        chips->setContentsMargins(0, 0, 0, 0);
        chips->setSpacing(8);
        for (const JobCategory &category : std::as_const(m_categories)) {
            auto *chip = new QFrame;
            chip->setObjectName(QStringLiteral("categoryChip"));
            chip->setProperty("categoryId", category.id);
            chip->setToolTip(QStringLiteral("TOCA PARA EDITAR · X PARA ELIMINAR"));
            chip->setStyleSheet(QStringLiteral("QFrame#categoryChip { background: #E3EEF7; border-radius: 16px; }"));
            auto *inner = new QHBoxLayout(chip);
            inner->setContentsMargins(10, 2, 4, 2);
            auto *name = new QPushButton(category.name, chip);
            name->setObjectName(QStringLiteral("categoryChipLabel"));
            name->setIcon(icons::icon(QStringLiteral("account_tree"), theme::primary));
            name->setFlat(true);
            name->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 4px; font-weight: 700; color: %1; }")
                                    .arg(theme::primary.name()));
            auto *remove = new QToolButton(chip);
            remove->setObjectName(QStringLiteral("categoryChipDelete"));
            icons::setButtonIcon(remove, QStringLiteral("close"), theme::primary, 16);
            remove->setAutoRaise(true);
            inner->addWidget(name);
            inner->addWidget(remove);
            // The handlers hold their own copy of the category, because a reload replaces
            // m_categories while a chip may still be in use.
            connect(name, &QPushButton::clicked, this, [this, category] { editCategory(category); });
            connect(remove, &QToolButton::clicked, this, [this, category] { deleteCategory(category); });
            chips->addWidget(chip);
        }
        // Takes up the spare width, so a few chips stay together at the left instead of spreading
        // out.
        chips->addStretch(1);
        QScrollArea *scroll = ui::scrollArea(strip);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The strip is one row high and scrolls sideways when the chips do not fit; the vertical
        // bar is off, so the fixed height does not bring one up.
        scroll->setFixedHeight(52);
        layout->addWidget(scroll);
    }

    auto *list = new QWidget;
    auto *cards = new QVBoxLayout(list);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    if (m_roles.isEmpty()) {
        QFrame *card = ui::card(QStringLiteral("rolesEmpty"));
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(24, 28, 24, 28);
        inner->addWidget(
            new EmptyState(QStringLiteral("badge"), QStringLiteral("NO HAY CARGOS"),
                           QStringLiteral("CREA UNA CATEGORÍA Y LUEGO EL PRIMER CARGO DE LA "
                                          "SECCIONAL."),
                           card));
        cards->addWidget(card);
    }
    for (const JobRole &role : std::as_const(m_roles)) {
        QFrame *card = ui::card(QStringLiteral("roleCard"));
        // Ties the card to its role, since the cards all share one object name.
        card->setProperty("roleId", role.id);
        auto *rowLayout = new QHBoxLayout(card);
        rowLayout->setContentsMargins(16, 12, 10, 12);
        rowLayout->addWidget(ui::avatar(QStringLiteral("badge"), 40, card));
        auto *lines = new QVBoxLayout;
        QLabel *name = ui::text(role.name, QString(), QStringLiteral("roleName"), card);
        name->setStyleSheet(QStringLiteral("font-weight: 900;"));
        lines->addWidget(name);
        lines->addWidget(ui::text(roleLine(role), QStringLiteral("muted"), QStringLiteral("roleLine"), card));
        rowLayout->addLayout(lines, 1);
        // The state chip is dropped in compact mode to leave the width to the name and the detail
        // line.
        if (!m_compact)
            rowLayout->addWidget(ui::chip(role.isActive ? QStringLiteral("ACTIVO") : QStringLiteral("INACTIVO"),
                                             QStringLiteral("roleStateChip"), QString(), card));
        auto *edit = new QToolButton(card);
        edit->setObjectName(QStringLiteral("editRoleButton"));
        edit->setIcon(icons::icon(QStringLiteral("settings"), theme::primary));
        edit->setToolTip(QStringLiteral("EDITAR CARGO Y PERMISOS"));
        edit->setAutoRaise(true);
        // Copies the role for the same reason as the category chips: the list it comes from can be
        // replaced by a reload.
        connect(edit, &QToolButton::clicked, this, [this, role] { openRole(role); });
        rowLayout->addWidget(edit);
        cards->addWidget(card);
    }
    // Keeps a short list at the top of the scroll area.
    cards->addStretch(1);
    layout->addWidget(ui::scrollArea(list), 1);
    m_content = content;
    m_layout->addWidget(content);
}

// Shared by creating and editing a category; `initial` fills the field and is empty for a new one.
// `onName` runs only after the dialog was accepted, with a name that is not blank, and while the
// page exists and is mounted. The callers rely on this and use their page pointer without checking
// it again.
void RolesPage::askCategoryName(const QString &title, const QString &action, const QString &initial,
                                std::function<void(QString)> onName)
{
    auto *dialog = new FormDialog(this, title, 460, action, QStringLiteral("categoryNameDialog"));
    auto *field = new UpperCaseLineEdit(initial);
    field->setObjectName(QStringLiteral("categoryNameField"));
    field->setPlaceholderText(QStringLiteral("EJ. COORDINACIÓN, OPERATIVO, TÉCNICO"));
    dialog->addField(QStringLiteral("NOMBRE DE LA CATEGORÍA *"), field);
    // A blank name leaves the dialog open and does nothing.
    dialog->onAccept = [field] { return !field->text().trimmed().isEmpty(); };
    connect(field, &QLineEdit::returnPressed, dialog, &FormDialog::tryAccept);
    QPointer<RolesPage> self(this);
    // `field` is a plain pointer to a widget of the dialog, so it is read only after the checks,
    // and the dialog must still exist when this callback runs.
    openDialog(dialog, [self, field, onName](int result) {
        if (!self || !isMounted(self) || result != QDialog::Accepted)
            return;
        // Blanks around the name are dropped and the rest is upper-cased, so " obra " is handed on
        // as "OBRA".
        const QString name = field->text().trimmed().toUpper();
        if (!name.isEmpty())
            onName(name);
    });
    field->setFocus();
}

void RolesPage::newCategory()
{
    QPointer<RolesPage> self(this);
    askCategoryName(QStringLiteral("NUEVA CATEGORÍA DE CARGOS"), QStringLiteral("CREAR"), QString(),
                    [self](const QString &name) {
                        try {
                            LocalDatabase::instance().jobStructure().createJobCategory(self->m_user.branchId, name);
                        } catch (const std::exception &) {
                            // One fixed message stands for every failure, a duplicate name or
                            // otherwise. The return skips changed(), so nothing is reloaded and
                            // the owner is not told.
                            ui::showSnack(self, QStringLiteral("YA EXISTE ESA CATEGORÍA O NO SE PUDO GUARDAR."), true);
                            return;
                        }
                        self->changed();
                    });
}

void RolesPage::editCategory(const JobCategory &category)
{
    QPointer<RolesPage> self(this);
    // The id is copied because `category` belongs to a chip's click handler, and a store change
    // can rebuild the chips while the dialog is open.
    const QString id = category.id;
    askCategoryName(QStringLiteral("EDITAR CATEGORÍA"), QStringLiteral("GUARDAR"), category.name,
                    [self, id](const QString &name) {
                        try {
                            LocalDatabase::instance().jobStructure().updateJobCategory(id, name);
                        } catch (const std::exception &failure) {
                            // Unlike creation, this shows the store's own error text. The page
                            // keeps its present list, as changed() is not reached.
                            ui::showSnack(self, ui::cleanError(failure).toUpper(), true);
                            return;
                        }
                        self->changed();
                    });
}

// Asks first and deletes only on acceptance. As in editCategory(), the callback carries the id and
// not the reference, which may be gone by the time the user answers. If the store throws, its
// message is shown and the page is left as it is.
void RolesPage::deleteCategory(const JobCategory &category)
{
    auto *dialog = new ConfirmDialog(this, QStringLiteral("ELIMINAR CATEGORÍA"),
                                     QStringLiteral("¿ELIMINAR LA CATEGORÍA ") + category.name + QStringLiteral("?"),
                                     QStringLiteral("ELIMINAR"), true, QStringLiteral("deleteCategoryDialog"));
    QPointer<RolesPage> self(this);
    const QString id = category.id;
    openDialog(dialog, [self, id](int result) {
        if (!self || !isMounted(self) || result != QDialog::Accepted)
            return;
        try {
            LocalDatabase::instance().jobStructure().deleteJobCategory(id);
        } catch (const std::exception &failure) {
            ui::showSnack(self, ui::cleanError(failure).toUpper(), true);
            return;
        }
        self->changed();
    });
}

void RolesPage::openRole(const std::optional<JobRole> &role)
{
    // At least one active category is required, for editing an existing role as well as for a new
    // one. The test uses the categories of the last reload, and inactive ones do not count
    // although they appear in the strip.
    bool anyActive = false;
    for (const JobCategory &category : std::as_const(m_categories))
        anyActive = anyActive || category.isActive;
    if (!anyActive) {
        ui::showSnack(this, QStringLiteral("PRIMERO CREA UNA CATEGORÍA DE CARGOS."));
        return;
    }
    NavigationStack *stack = NavigationStack::of(this);
    // Checked before the editor is created, because the editor has no parent and nothing would own
    // it if there were no stack to push it on.
    if (!stack)
        return;
    auto *editor = new RoleEditorPage(m_user.branchId, role);
    QPointer<RoleEditorPage> watched(editor);
    // The saved() handler and the callback given to push() share this flag, so it must outlive
    // this function. An editor closed without saving leaves it false, and the list is then not
    // reloaded from here.
    auto saved = std::make_shared<bool>(false);
    connect(editor, &RoleEditorPage::saved, this, [saved] { *saved = true; });
    QPointer<RolesPage> self(this);
    // The refresh waits for this callback instead of running inside saved(), which the editor
    // emits before it closes. The page may be gone by then, so it is checked first.
    stack->push(editor, [self, saved] {
        if (*saved && self && isMounted(self))
            self->changed();
    });
}

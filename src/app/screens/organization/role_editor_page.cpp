/*
 * Draws and runs the form that creates a role in a branch or edits an existing one, with its place
 * in the hierarchy, access level, helmet colours and permissions. The constructor loads the
 * choices, builds the widgets and then copies the edited role's values into them. From there, the
 * chosen category, area and parent live in optionals, the grants in a set of ids, and each change
 * goes through a method that updates this state and redraws what depends on it. The area steers
 * the permissions: choosing one reloads the list and drops grants that belong elsewhere. Saving
 * gathers state and widgets into one input, and on success announces the save before asking for
 * the page to close.
 */
#include "screens/organization/role_editor_page.h"

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/organization/job_structure_store.h"
#include "models/access_level.h"
#include "screens/navigation_stack.h"
#include "screens/organization/flow_layout.h"
#include "screens/organization/role_helmet_panel.h"
#include "widgets/bottom_sheet.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/picker_field.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/wrapping_button.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Compared with the width of the window, not of the page: at 599 the icon-only buttons show, at
// 600 the labelled ones.
constexpr int kCompactWidth = 600;
// Compared with the inner width of the card, so the page itself must be at least 692 wide (620
// plus 72 of margins) before category and area share a line.
constexpr int kPickersSideBySide = 620;

// The two texts take turns in a single label under the switch, so each must read as the full
// meaning of its state.
const QString kProgrammingOn =
    QStringLiteral("SÍ · SI NO TIENE ASIGNACIÓN PARA EL DÍA, APARECERÁ EN PERSONAS NO PROGRAMADAS.");
const QString kProgrammingOff =
    QStringLiteral("NO · NO APARECERÁ COMO PENDIENTE, PERO PODRÁ PROGRAMARSE CUANDO SEA NECESARIO.");

QLabel *heading(const QString &text, QWidget *parent)
{
    return ui::text(text, QStringLiteral("title"), QStringLiteral("cardHeading"), parent);
}

// The smaller size is set on the label's own style sheet, so it applies on top of whatever the
// "muted" role gives.
QLabel *note(const QString &text, const QString &objectName, QWidget *parent)
{
    QLabel *label = ui::text(text, QStringLiteral("muted"), objectName, parent);
    label->setStyleSheet(QStringLiteral("font-size: 11px;"));
    return label;
}

// The icon of an unselected chip, drawn at the same 18 pixels the chips use for icons. The 1.6 pen
// reaches 0.8 beyond the ellipse's edge at 1.5, which leaves 0.7 free on each side, so the ring is
// not cut off. The transparent fill comes first because a new pixmap's content is undefined.
QIcon emptyCircle()
{
    QPixmap image(18, 18);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme::muted, 1.6));
    painter.drawEllipse(QRectF(1.5, 1.5, 15, 15));
    return QIcon(image);
}

} // namespace

// Finds every role below the given one, at any depth, by walking the parent links level by level.
// If B hangs from A and C from B, asking for A gives B and C. The starting role is not part of the
// result, and a role without dependants gives an empty set.
QSet<QString> RoleEditorPage::descendantsOf(const QList<JobRole> &roles, const QString &roleId)
{
    QSet<QString> found;
    QStringList pending{roleId};
    while (!pending.isEmpty()) {
        const QString current = pending.takeFirst();
        for (const JobRole &role : roles) {
            // A role enters the queue once at most, because it must not have been found before.
            // That makes the loop end even when the stored links form a circle, and the test on
            // the starting role keeps it out of its own result.
            if (role.parentRoleId == current && role.id != roleId && !found.contains(role.id)) {
                found.insert(role.id);
                pending.append(role.id);
            }
        }
    }
    return found;
}

// Without a role the page creates one, with a role it edits it. The order matters: data is read
// first because the parent candidates depend on it, widgets come next, and the role's values last,
// since setting them needs both the lists and the widgets.
RoleEditorPage::RoleEditorPage(const QString &branchId, const std::optional<JobRole> &role,
                               QWidget *parent)
    : QWidget(parent)
    , m_branchId(branchId)
    , m_role(role)
{
    setObjectName(QStringLiteral("roleEditorPage"));
    // A QWidget subclass does not paint a style sheet background without this attribute. The rule
    // below names the object, so the colour does not spread to the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#roleEditorPage { background: %1; }").arg(theme::pageBackground.name()));
    // The back button and a successful save both emit this signal, so leaving the page goes
    // through one place.
    connect(this, &RoleEditorPage::closeRequested, this, [this] { closePage(this); });

    // --- What the form starts from ---
    QList<JobRole> roles;
    // A failure stops the remaining reads but keeps the lists already filled, so the page still
    // opens. The error label does not exist yet, so the message waits in m_error until the end of
    // the constructor.
    try {
        JobStructureStore jobs = LocalDatabase::instance().jobStructure();
        // Inactive categories are left out of the choices. An edited role that belongs to one
        // therefore opens with the category empty, and save refuses until another is picked.
        for (const JobCategory &category : jobs.getJobCategories(branchId))
            if (category.isActive)
                m_categories.append(category);
        m_areas = jobs.getAreas();
        // Kept whole, inactive roles included, because the search for dependants needs every link:
        // an active role under an inactive one must still be recognised as lying below the edited
        // role.
        roles = jobs.getJobRoles(branchId);
    } catch (const std::exception &failure) {
        m_error = ui::cleanError(failure);
    }
    // A role never goes under itself nor under a role that depends on it.
    const QSet<QString> below = role ? descendantsOf(roles, role->id) : QSet<QString>();
    for (const JobRole &candidate : std::as_const(roles)) {
        if (candidate.isActive && (!role || candidate.id != role->id) && !below.contains(candidate.id))
            m_candidates.append(candidate);
    }

    // --- Layout ---
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Both pointers are filled in by appBar, so they can be used only after that call.
    QHBoxLayout *barRow = nullptr;
    QToolButton *back = nullptr;
    QFrame *bar = ui::appBar(this, &barRow, &back);
    connect(back, &QToolButton::clicked, this, &RoleEditorPage::closeRequested);
    barRow->addWidget(ui::text(role ? QStringLiteral("EDITAR CARGO") : QStringLiteral("CREAR CARGO"),
                                  QStringLiteral("title"), QStringLiteral("pageTitle"), bar),
                      1);
    m_saveButton = ui::button(QStringLiteral("GUARDAR"), QStringLiteral("filled"),
                                 QStringLiteral("saveRoleButton"), QStringLiteral("done"), bar);
    // The narrow-window twin of the labelled save button. Both run the same save, and arrange
    // shows one of the two.
    m_saveIcon = new QToolButton(bar);
    m_saveIcon->setObjectName(QStringLiteral("saveRoleIconButton"));
    m_saveIcon->setIcon(icons::icon(QStringLiteral("done"), theme::primary));
    m_saveIcon->setToolTip(QStringLiteral("GUARDAR"));
    m_saveIcon->setAutoRaise(true);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(m_saveIcon, &QToolButton::clicked, this, [this] { save(); });
    barRow->addWidget(m_saveButton);
    barRow->addWidget(m_saveIcon);
    outer->addWidget(bar);

    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(18);

    QFrame *info = ui::card(QStringLiteral("roleInfoCard"), body);
    auto *form = new QVBoxLayout(info);
    form->setContentsMargins(18, 16, 18, 16);
    form->setSpacing(10);
    form->addWidget(heading(QStringLiteral("INFORMACIÓN Y JERARQUÍA"), info));
    // Every field in the kit's one look: its caption above it, the field
    // drawn as the theme draws a line edit.
    form->addWidget(ui::fieldCaption(QStringLiteral("NOMBRE DEL CARGO *"), info));
    m_name = new UpperCaseLineEdit(role ? role->name : QString(), info);
    m_name->setObjectName(QStringLiteral("roleNameField"));
    form->addWidget(m_name);

    // Builds a caption with its field beneath as one column. The layout is returned without a
    // parent and belongs to the row once addLayout takes it.
    const auto captioned = [info](const QString &caption, QWidget *field) {
        auto *column = new QVBoxLayout;
        column->setSpacing(10);
        column->addWidget(ui::fieldCaption(caption, info));
        column->addWidget(field);
        return column;
    };
    // The three picker fields start empty here. Their values come from refreshFields, which reads
    // the chosen items, so no text is set by hand anywhere else.
    m_categoryField = new PickerField(QString(), QString(), info);
    m_categoryField->setObjectName(QStringLiteral("roleCategoryField"));
    m_categoryField->setAccessibleName(QStringLiteral("CATEGORÍA"));
    m_areaField = new PickerField(QString(), QString(), info);
    m_areaField->setObjectName(QStringLiteral("roleAreaField"));
    m_areaField->setAccessibleName(QStringLiteral("ÁREA"));
    connect(m_categoryField, &PickerField::tapped, this, &RoleEditorPage::pickCategory);
    connect(m_areaField, &PickerField::tapped, this, &RoleEditorPage::pickArea);
    // The direction is just a starting value, since arrange switches it between a row and a
    // column. The equal stretch factors give both columns the same share of the width.
    m_pickers = new QBoxLayout(QBoxLayout::LeftToRight);
    m_pickers->setSpacing(12);
    m_pickers->addLayout(captioned(QStringLiteral("CATEGORÍA *"), m_categoryField), 1);
    m_pickers->addLayout(captioned(QStringLiteral("ÁREA *"), m_areaField), 1);
    form->addLayout(m_pickers);

    form->addWidget(ui::fieldCaption(QStringLiteral("CARGO SUPERIOR EN LA JERARQUÍA"), info));
    auto *parentRow = new QHBoxLayout;
    m_parentField = new PickerField(QString(), QString(), info);
    m_parentField->setObjectName(QStringLiteral("roleParentField"));
    m_parentField->setAccessibleName(QStringLiteral("CARGO SUPERIOR"));
    connect(m_parentField, &PickerField::tapped, this, &RoleEditorPage::pickParent);
    m_clearParent = new QToolButton(info);
    m_clearParent->setObjectName(QStringLiteral("clearParentButton"));
    m_clearParent->setAutoRaise(true);
    // One button with two jobs: with a parent chosen it removes it, without one it opens the
    // sheet. refreshFields changes its icon to match, so both must test m_parent in the same way.
    connect(m_clearParent, &QToolButton::clicked, this, [this] {
        if (m_parent)
            chooseParent(kAdministrator);
        else
            pickParent();
    });
    parentRow->addWidget(m_parentField, 1);
    parentRow->addWidget(m_clearParent);
    form->addLayout(parentRow);
    form->addWidget(note(QStringLiteral("LA JERARQUÍA ORGANIZA QUIÉN DEPENDE DE QUIÉN. POR AHORA NO HEREDA "
                                        "PERMISOS AUTOMÁTICAMENTE."),
                         QStringLiteral("hierarchyNote"), info));

    form->addWidget(ui::fieldCaption(QStringLiteral("NIVEL DE ACCESO *"), info));
    m_level = new QComboBox(info);
    m_level->setObjectName(QStringLiteral("accessLevelField"));
    // Each entry shows a label but carries its code as data, and the lookups go by code. The last
    // entry doubles as the fallback when the current code is not in the list, so a new code should
    // not be put after it without changing that.
    for (const QString &code : {QStringLiteral("LEVEL_1"), QStringLiteral("LEVEL_1A"), QStringLiteral("LEVEL_1AA"),
                                QStringLiteral("LEVEL_1B"), QStringLiteral("LEVEL_1BB"), QStringLiteral("LEVEL_2A"),
                                QStringLiteral("LEVEL_2AA")})
        m_level->addItem(AccessLevel::label(code), code);
    // Keeps the box from asking for the width of its longest label, which would stop the form from
    // shrinking. It asks for about 12 characters instead.
    m_level->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_level->setMinimumContentsLength(12);
    // The activated signal comes from the user's choice and not from setCurrentIndex, so filling
    // the box at the end of the constructor leaves m_accessLevel untouched.
    connect(m_level, &QComboBox::activated, this, [this](int index) {
        const QString code = m_level->itemData(index).toString();
        m_accessLevel = code.isEmpty() ? QStringLiteral("LEVEL_2AA") : code;
    });
    form->addWidget(m_level);
    form->addWidget(note(QStringLiteral("DEFINE EL ENTORNO, MENÚ Y AUTONOMÍA DEL CARGO."), QStringLiteral("levelNote"), info));

    // The switch starts on and the note starts with the matching text. For an edited role that
    // needs no programming, setChecked(false) fires toggled and swaps the note; for one that does,
    // nothing changes and the note is already right.
    m_programming = ui::switchBox(QStringLiteral("¿NECESITA PROGRAMACIÓN?"), true,
                                     QStringLiteral("needsProgrammingSwitch"), info);
    m_programmingNote = note(kProgrammingOn, QStringLiteral("needsProgrammingNote"), info);
    connect(m_programming, &QCheckBox::toggled, this,
            [this](bool on) { m_programmingNote->setText(on ? kProgrammingOn : kProgrammingOff); });
    form->addWidget(m_programming);
    form->addWidget(m_programmingNote);

    form->addWidget(ui::fieldCaption(QStringLiteral("DESCRIPCIÓN / ALCANCE DEL CARGO"), info));
    m_description = new QPlainTextEdit(info);
    m_description->setObjectName(QStringLiteral("roleDescriptionField"));
    applyUpperCase(m_description);
    m_description->setPlainText(role ? role->description : QString());
    // The box holds between two and four lines of text plus 16 pixels for its surroundings: with a
    // line spacing of 15 it may be 46 to 76 high. Longer text scrolls inside it.
    const int line = m_description->fontMetrics().lineSpacing();
    m_description->setMinimumHeight(line * 2 + 16);
    m_description->setMaximumHeight(line * 4 + 16);
    form->addWidget(m_description);

    form->addWidget(heading(QStringLiteral("DISEÑO DEL CASCO"), info));
    form->addWidget(note(QStringLiteral("IDENTIFICA EL CARGO CON UN CASCO SIN PERSONA. PUEDES CAMBIAR EL FONDO, "
                                        "EL RELLENO Y EL CONTORNO POR SEPARADO."),
                         QStringLiteral("helmetNote"), info));
    m_helmet = new RoleHelmetPanel(info);
    form->addWidget(m_helmet);
    // A new role gets no such switch, and save takes its absence to mean active.
    if (role) {
        m_active = ui::switchBox(QStringLiteral("CARGO ACTIVO"), role->isActive,
                                    QStringLiteral("roleActiveSwitch"), info);
        form->addWidget(m_active);
    }
    layout->addWidget(info);

    QFrame *permissionsCard = ui::card(QStringLiteral("permissionCard"), body);
    auto *permissions = new QVBoxLayout(permissionsCard);
    permissions->setContentsMargins(18, 16, 18, 16);
    auto *permissionHeader = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->addWidget(heading(QStringLiteral("PERMISOS"), permissionsCard));
    titles->addWidget(note(QStringLiteral("MARCA LOS PERMISOS DEL CARGO O CREA UNO NUEVO CUANDO LA OPERACIÓN LO "
                                          "REQUIERA."),
                           QStringLiteral("permissionNote"), permissionsCard));
    permissionHeader->addLayout(titles, 1);
    m_newPermissionButton = ui::button(QStringLiteral("NUEVO PERMISO"), QStringLiteral("outlined"),
                                          QStringLiteral("newPermissionButton"), QStringLiteral("key"),
                                          permissionsCard);
    // Paired with the labelled button in the same way as the two save buttons; refreshFields has
    // to enable or disable both.
    m_newPermissionIcon = new QToolButton(permissionsCard);
    m_newPermissionIcon->setObjectName(QStringLiteral("newPermissionIconButton"));
    m_newPermissionIcon->setIcon(icons::icon(QStringLiteral("key"), theme::primary));
    m_newPermissionIcon->setToolTip(QStringLiteral("NUEVO PERMISO"));
    m_newPermissionIcon->setAutoRaise(true);
    connect(m_newPermissionButton, &QPushButton::clicked, this, &RoleEditorPage::createPermission);
    connect(m_newPermissionIcon, &QToolButton::clicked, this, &RoleEditorPage::createPermission);
    permissionHeader->addWidget(m_newPermissionButton, 0, Qt::AlignTop);
    permissionHeader->addWidget(m_newPermissionIcon, 0, Qt::AlignTop);
    permissions->addLayout(permissionHeader);
    m_noArea = ui::text(QStringLiteral("SELECCIONA UN ÁREA PARA MOSTRAR SUS PERMISOS."), QStringLiteral("muted"),
                           QStringLiteral("noAreaText"), permissionsCard);
    permissions->addWidget(m_noArea);
    // The groups have a layout of their own, so renderPermissions can empty it completely without
    // touching the heading or the hint above.
    m_groups = new QVBoxLayout;
    m_groups->setSpacing(6);
    permissions->addLayout(m_groups);
    layout->addWidget(permissionsCard);

    m_errorLabel = ui::text(QString(), QStringLiteral("error"), QStringLiteral("roleEditorError"), body);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);
    layout->addStretch(1);
    outer->addWidget(ui::scrollArea(body, this), 1);

    // --- The edited role's values ---
    if (role) {
        // The stored ids are matched against the loaded lists, and the first match is copied. An
        // id that is not in its list leaves the choice empty.
        for (const JobCategory &category : std::as_const(m_categories))
            if (!m_category && category.id == role->categoryId)
                m_category = category;
        for (const FunctionalArea &area : std::as_const(m_areas))
            if (!m_area && area.code == role->areaCode)
                m_area = area;
        for (const JobRole &candidate : std::as_const(m_candidates))
            if (!m_parent && candidate.id == role->parentRoleId)
                m_parent = candidate;
        m_programming->setChecked(role->needsProgramming);
        m_helmet->setColors(role->colorHex, role->helmetFillHex, role->helmetBackgroundHex);
        m_accessLevel = role->accessLevel.isEmpty() ? QStringLiteral("LEVEL_2AA") : role->accessLevel;
        // The grants must be read before loadPermissions runs, because that call trims m_selected
        // to the role's area. If the read fails the page goes on with no grants marked and shows
        // the message.
        try {
            m_selected = LocalDatabase::instance().auth().getRolePermissionIds(role->id);
        } catch (const std::exception &failure) {
            m_error = ui::cleanError(failure);
        }
        loadPermissions(role->areaCode);
    }
    // An unlisted code gives -1, and the box then shows its last entry: with seven entries that is
    // index 6, LEVEL_2AA.
    const int levelIndex = m_level->findData(m_accessLevel);
    m_level->setCurrentIndex(levelIndex >= 0 ? levelIndex : m_level->count() - 1);
    // The label exists by now, so a failure kept from the earlier reads becomes visible here; an
    // empty text keeps it hidden.
    setError(m_error);
    refreshFields();
    renderPermissions();
    arrange();
}

// Resizing the page is what makes the layout choose again between its narrow and wide forms, so
// arrange must stay cheap and free of side effects on the data.
void RoleEditorPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

// Two widths decide separately: the window's picks icon or labelled buttons, the page's picks a
// row or a column for the pickers. With both at 650 the buttons keep their labels, but 650 less 72
// is 578, so the pickers are stacked. At 700 the rest is 628 and they stand side by side.
void RoleEditorPage::arrange()
{
    m_compact = window()->width() < kCompactWidth;
    m_saveButton->setVisible(!m_compact);
    m_saveIcon->setVisible(m_compact);
    m_newPermissionButton->setVisible(!m_compact);
    m_newPermissionIcon->setVisible(m_compact);
    // The card's inner width: the page less its margins and the card's own.
    const int available = width() - 36 - 36;
    m_pickers->setDirection(available >= kPickersSideBySide ? QBoxLayout::LeftToRight
                                                             : QBoxLayout::TopToBottom);
}

// An empty text clears the message and hides the label, so it takes no room in the page.
void RoleEditorPage::setError(const QString &error)
{
    m_error = error;
    m_errorLabel->setText(error);
    m_errorLabel->setVisible(!error.isEmpty());
}

// Brings the picker fields and their buttons in line with the chosen items, and must run after any
// change to category, area or parent. No parent reads as the administrator, the top of the
// hierarchy. Without an area both new-permission buttons are disabled, since a permission is
// created for an area.
void RoleEditorPage::refreshFields()
{
    m_categoryField->setValue(m_category ? m_category->name : QString());
    m_areaField->setValue(m_area ? m_area->name : QString());
    m_parentField->setValue(m_parent ? m_parent->name : QStringLiteral("ADMINISTRADOR"));
    if (m_parent) {
        icons::setButtonIcon(m_clearParent, QStringLiteral("close"), theme::muted);
        m_clearParent->setToolTip(QStringLiteral("QUITAR SUPERIOR"));
    } else {
        icons::setButtonIcon(m_clearParent, QStringLiteral("account_tree"), theme::primary);
        m_clearParent->setToolTip(QString());
    }
    m_newPermissionButton->setEnabled(m_area.has_value());
    m_newPermissionIcon->setEnabled(m_area.has_value());
}

// --- Pickers ------------------------------------------------------------------------

void RoleEditorPage::chooseCategory(const QString &categoryId)
{
    // An id that is not among the active categories changes nothing, so the earlier choice stays.
    for (const JobCategory &category : std::as_const(m_categories))
        if (category.id == categoryId)
            m_category = category;
    refreshFields();
}

// Permissions depend on the area, so the list is loaded before the groups are drawn. Moving to
// another area and back does not bring the marks back, because loadPermissions removes those of
// the area left behind; choosing the same area again keeps them.
void RoleEditorPage::chooseArea(const QString &areaCode)
{
    for (const FunctionalArea &area : std::as_const(m_areas)) {
        if (area.code == areaCode) {
            m_area = area;
            loadPermissions(area.code);
        }
    }
    refreshFields();
    renderPermissions();
}

// The marker kAdministrator means no parent and empties the choice. Anything else is looked up
// among the candidates, which already exclude the role itself and those below it, and an unknown
// id leaves the parent as it was.
void RoleEditorPage::chooseParent(const QString &answer)
{
    if (answer == kAdministrator) {
        m_parent.reset();
    } else {
        for (const JobRole &candidate : std::as_const(m_candidates))
            if (candidate.id == answer)
                m_parent = candidate;
    }
    refreshFields();
}

void RoleEditorPage::pickCategory()
{
    // With nothing to offer, for example after a failed load, a tap does nothing.
    if (m_categories.isEmpty())
        return;
    const JobCategory *current = nullptr;
    for (const JobCategory &category : std::as_const(m_categories))
        if (m_category && category.id == m_category->id)
            current = &category;
    // The page may be destroyed while the sheet waits for an answer, so it is reached again only
    // through this guarded pointer, which turns null in that case.
    QPointer<RoleEditorPage> self(this);
    // The copy shares its data with m_categories, so the entries, and the one `current` points to,
    // stay alive while the sheet is open.
    const QList<JobCategory> categories = m_categories;
    const std::optional<JobCategory> chosen = showPickerSheet<JobCategory>(
        this, categories, [](const JobCategory &c) { return c.name; }, current,
        QStringLiteral("CATEGORÍA DEL CARGO"));
    if (chosen && self && isMounted(self))
        chooseCategory(chosen->id);
}

// Works like pickCategory, with areas told apart by code. The answer goes through chooseArea,
// which also reloads the permissions.
void RoleEditorPage::pickArea()
{
    const FunctionalArea *current = nullptr;
    for (const FunctionalArea &area : std::as_const(m_areas))
        if (m_area && area.code == m_area->code)
            current = &area;
    QPointer<RoleEditorPage> self(this);
    const std::optional<FunctionalArea> chosen = showPickerSheet<FunctionalArea>(
        this, m_areas, [](const FunctionalArea &a) { return a.name; }, current,
        QStringLiteral("ÁREA FUNCIONAL"));
    if (chosen && self && isMounted(self))
        chooseArea(chosen->code);
}

// Unlike the other two pickers this one does not wait: it opens the sheet and returns, and the
// answer reaches chooseParent later through the callback of openDialog.
void RoleEditorPage::pickParent()
{
    auto *sheet = new BottomSheet(this, 0.72);
    sheet->setObjectName(QStringLiteral("parentRoleSheet"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(4);
    layout->addWidget(ui::text(QStringLiteral("CARGO SUPERIOR EN LA JERARQUÍA"), QStringLiteral("title"),
                                  QStringLiteral("sheetTitle"), content));
    // Shared between the rows and the closing callback, because both run after this function has
    // returned. It stays empty when the sheet is closed without a choice.
    auto answer = std::make_shared<QString>();
    auto addRow = [&](const QString &title, const QString &subtitle, const QString &value, bool current) {
        auto *row = new WrappingButton(QString(), content);
        row->setObjectName(QStringLiteral("parentRow"));
        row->setProperty("value", value);
        row->setText(title + QStringLiteral("\n") + subtitle);
        if (current)
            icons::setButtonIcon(row, QStringLiteral("check"), theme::primary);
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; border-radius: 10px; "
                                          "padding: 8px 12px; font-weight: 700; }"
                                          "QPushButton:hover { background: #E3EEF7; }"));
        // The answer is written before accept, since accepting closes the sheet and the callback
        // then reads it.
        connect(row, &QPushButton::clicked, sheet, [sheet, answer, value] {
            *answer = value;
            sheet->accept();
        });
        layout->addWidget(row);
    };
    // The administrator is not a stored role, so it gets its own row with the marker as its value.
    // It is ticked when no parent is chosen.
    addRow(QStringLiteral("ADMINISTRADOR"), QStringLiteral("NIVEL MÍNIMO SUPERIOR DE LA JERARQUÍA"), kAdministrator,
           !m_parent);
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #D5E3EF;"));
    layout->addWidget(divider);
    for (const JobRole &candidate : std::as_const(m_candidates))
        addRow(candidate.name, candidate.categoryName + QStringLiteral(" · ") + candidate.areaName, candidate.id,
               m_parent && m_parent->id == candidate.id);
    layout->addStretch(1);
    sheet->contentLayout()->addWidget(ui::scrollArea(content));
    QPointer<RoleEditorPage> self(this);
    openDialog(sheet, [self, answer](int result) {
        if (self && isMounted(self) && result == QDialog::Accepted && !answer->isEmpty())
            self->chooseParent(*answer);
    });
}

// --- Permissions --------------------------------------------------------------------

void RoleEditorPage::loadPermissions(const QString &areaCode)
{
    // When the read fails the list is emptied, so the permissions of a previous area are not shown
    // under the new one.
    try {
        m_permissions = LocalDatabase::instance().auth().getPermissionsForArea(areaCode, m_branchId);
    } catch (const std::exception &failure) {
        m_permissions.clear();
        setError(ui::cleanError(failure));
    }
    // The dot closes the area code, so that one code being the start of another causes no mix-up:
    // for area A1 the id A1.READ is kept and A10.READ is dropped.
    const QString prefix = areaCode + QLatin1Char('.');
    QSet<QString> kept;
    for (const QString &id : std::as_const(m_selected))
        if (id.startsWith(prefix))
            kept.insert(id);
    m_selected = kept;
}

// Redraws all the groups after the change, which destroys the chip that was tapped. A chip must
// therefore not call this directly from its own signal.
void RoleEditorPage::setPermissionSelected(const QString &permissionId, bool on)
{
    if (on)
        m_selected.insert(permissionId);
    else
        m_selected.remove(permissionId);
    renderPermissions();
}

// Rebuilds the groups from m_permissions, m_selected and m_openGroups. The widgets hold no state
// of their own that has to survive, so this can be called after any change to those three.
void RoleEditorPage::renderPermissions()
{
    while (QLayoutItem *item = m_groups->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, so the old group is hidden at once to keep it
            // from showing together with the new ones. The layout item taken out belongs to the
            // caller and is deleted separately; that does not delete the widget.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_noArea->setVisible(!m_area);
    if (!m_area)
        return;
    // Groups by module name, in the order the names first appear.
    QStringList modules;
    for (const PermissionItem &item : std::as_const(m_permissions))
        if (!modules.contains(item.moduleName))
            modules.append(item.moduleName);
    const QIcon on = icons::icon(QStringLiteral("check_circle"), theme::primary);
    const QIcon off = emptyCircle();
    // Entries of one module need not be next to each other in the list: modules X, Y, X give the
    // groups X and Y, with the first and third entries both in X.
    for (const QString &module : std::as_const(modules)) {
        auto *group = new QWidget;
        group->setObjectName(QStringLiteral("permissionGroup"));
        group->setProperty("module", module);
        auto *groupLayout = new QVBoxLayout(group);
        groupLayout->setContentsMargins(0, 0, 0, 0);
        auto *header = new QToolButton(group);
        header->setObjectName(QStringLiteral("permissionGroupHeader"));
        header->setText(module);
        header->setCheckable(true);
        // Read from m_openGroups, so a group the user opened stays open when tapping a chip
        // rebuilds everything.
        header->setChecked(m_openGroups.contains(module));
        header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        header->setArrowType(header->isChecked() ? Qt::DownArrow : Qt::RightArrow);
        header->setAutoRaise(true);
        // An open group's header reads in the primary colour.
        header->setStyleSheet(QStringLiteral("QToolButton { font-weight: 800; border: none; }"
                                             "QToolButton:checked { color: %1; }")
                                  .arg(theme::primary.name()));
        groupLayout->addWidget(header);
        auto *chips = new QWidget(group);
        chips->setObjectName(QStringLiteral("permissionGroupBody"));
        auto *flow = new FlowLayout(chips, 8);
        for (const PermissionItem &item : std::as_const(m_permissions)) {
            if (item.moduleName != module)
                continue;
            const bool selected = m_selected.contains(item.id);
            auto *chip = new QPushButton(item.actionName, chips);
            chip->setObjectName(QStringLiteral("permissionChip"));
            chip->setProperty("permissionId", item.id);
            chip->setCheckable(true);
            // Set before the toggled signal is connected. The other way round, drawing a selected
            // chip would count as a tap and start another rebuild, without end.
            chip->setChecked(selected);
            chip->setIcon(selected ? on : off);
            chip->setIconSize(QSize(18, 18));
            // Its fill and border follow its state from the first tap, before the
            // page is drawn again.
            chip->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid #D5E3EF; "
                                               "border-radius: 14px; padding: 4px 10px; }"
                                               "QPushButton:checked { background: #E3EEF7; border: 1px solid %1; }")
                                    .arg(theme::primary.name()));
            // A copy for the handler, because `item` refers to an entry of m_permissions, a list
            // that can be replaced while the chip still exists.
            const QString id = item.id;
            // The change is put off until the chip has finished handling the click, because the
            // rebuild removes that same chip. With the page as context, the call is dropped if the
            // page goes first.
            connect(chip, &QPushButton::toggled, this, [this, id](bool checked) {
                QTimer::singleShot(0, this, [this, id, checked] { setPermissionSelected(id, checked); });
            });
            flow->addWidget(chip);
        }
        chips->setVisible(header->isChecked());
        // Opening or closing needs no rebuild: it shows or hides the chips and remembers the state
        // for the next one. Groups are remembered by module name alone, so a module of the same
        // name in another area opens too.
        connect(header, &QToolButton::toggled, this, [this, module, header, chips](bool open) {
            if (open)
                m_openGroups.insert(module);
            else
                m_openGroups.remove(module);
            header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            chips->setVisible(open);
        });
        groupLayout->addWidget(chips);
        m_groups->addWidget(group);
    }
}

// Asks for a module and an action, stores the new permission for the chosen area and then marks it
// in the form. The permission is stored when the dialog is accepted, while the role receives it
// when the page is saved.
void RoleEditorPage::createPermission()
{
    if (!m_area)
        return;
    // The dialog works on its own copy, so the permission goes to the area named in its read-only
    // line.
    const FunctionalArea area = *m_area;
    auto *dialog = new FormDialog(this, QStringLiteral("CREAR PERMISO NUEVO"), 520, QStringLiteral("CREAR PERMISO"),
                                  QStringLiteral("customPermissionDialog"));
    dialog->setDismissible(false);
    dialog->addReadOnly(QStringLiteral("ÁREA"), area.name);
    auto *module = new UpperCaseLineEdit;
    module->setObjectName(QStringLiteral("permissionModuleField"));
    module->setPlaceholderText(QStringLiteral("EJ. VEHÍCULOS"));
    auto *action = new UpperCaseLineEdit;
    action->setObjectName(QStringLiteral("permissionActionField"));
    action->setPlaceholderText(QStringLiteral("EJ. AUTORIZAR SALIDA"));
    dialog->addField(QStringLiteral("MÓDULO / FUNCIÓN *"), module);
    dialog->addField(QStringLiteral("PERMISO / ACCIÓN *"), action);
    connect(action, &QLineEdit::returnPressed, dialog, &FormDialog::tryAccept);
    // Carries the new permission from onAccept, which creates it, to the closing callback, which
    // shows it. It stays empty if the dialog is cancelled.
    auto created = std::make_shared<std::optional<PermissionItem>>();
    const QString branchId = m_branchId;
    // Returning false keeps the dialog open with the typed text and an error, so the user can
    // correct it and try again. A module or action made of spaces alone counts as missing.
    dialog->onAccept = [dialog, module, action, area, branchId, created] {
        if (module->text().trimmed().isEmpty() || action->text().trimmed().isEmpty()) {
            dialog->setError(QStringLiteral("MÓDULO Y ACCIÓN SON OBLIGATORIOS."));
            return false;
        }
        try {
            *created = LocalDatabase::instance().jobStructure().createCustomPermission(
                area.code, branchId, module->text(), action->text());
        } catch (const std::exception &failure) {
            dialog->setError(QStringLiteral("NO SE PUDO CREAR EL PERMISO: ") + ui::cleanError(failure));
            return false;
        }
        return true;
    };
    QPointer<RoleEditorPage> self(this);
    openDialog(dialog, [self, created, area](int result) {
        if (result != QDialog::Accepted || !created->has_value())
            return;
        // After the closing frame, the new entry joins the list, selected.
        QTimer::singleShot(0, [self, created, area] {
            if (!self || !isMounted(self))
                return;
            // Reads the list again so the new entry takes its place in the catalog's order. If
            // that fails the old list stays on screen, and the new id is still marked below, so
            // save includes it even though no chip shows it.
            try {
                self->m_permissions =
                    LocalDatabase::instance().auth().getPermissionsForArea(area.code, self->m_branchId);
            } catch (const std::exception &failure) {
                self->setError(ui::cleanError(failure));
            }
            self->m_selected.insert((*created)->id);
            // Opens the group of the new permission, which would otherwise be drawn closed with
            // the new chip out of sight.
            self->m_openGroups.insert((*created)->moduleName);
            self->renderPermissions();
        });
    });
    // Runs with the dialog already open, since openDialog does not block, so typing starts in the
    // first field.
    module->setFocus();
}

// --- Save ---------------------------------------------------------------------------

bool RoleEditorPage::save()
{
    // Checked before anything is read from the optionals, which must hold a value further down. A
    // name of spaces alone is refused as well.
    if (m_name->text().trimmed().isEmpty() || !m_category || !m_area) {
        setError(QStringLiteral("Nombre, categoría y área son obligatorios."));
        return false;
    }
    JobRoleInput input;
    input.categoryId = m_category->id;
    input.areaCode = m_area->code;
    input.name = m_name->text();
    // An empty id stands for no parent, that is, directly under the administrator.
    input.parentRoleId = m_parent ? m_parent->id : QString();
    input.description = m_description->toPlainText();
    // The role's main colour is the helmet's contour. These three fields must match the order in
    // which the constructor hands them to setColors: contour, fill, background.
    input.colorHex = m_helmet->contour();
    input.helmetBackgroundHex = m_helmet->storedBackground();
    input.helmetFillHex = m_helmet->fill();
    input.accessLevel = m_accessLevel;
    input.needsProgramming = m_programming->isChecked();
    // The grants in the catalog's order, so the stored set reads the same way.
    for (const PermissionItem &item : std::as_const(m_permissions))
        if (m_selected.contains(item.id))
            input.permissionIds.append(item.id);
    // Marked ids that the loaded list does not contain, for instance because it could not be read,
    // are kept and not lost on saving. They are sorted because a QSet has no fixed order. With the
    // list c, a, b and the marks b, c, z, y, the result is c, b, y, z.
    QStringList others;
    for (const QString &id : std::as_const(m_selected))
        if (!input.permissionIds.contains(id))
            others.append(id);
    others.sort();
    input.permissionIds += others;
    input.isActive = m_active ? m_active->isChecked() : true;
    try {
        JobStructureStore jobs = LocalDatabase::instance().jobStructure();
        if (m_role)
            jobs.updateJobRole(m_role->id, input);
        else
            jobs.createJobRole(m_branchId, input);
    } catch (const std::exception &failure) {
        // A name clash is recognised by the word UNIQUE in the failure's message, so a change to
        // how cleanError shapes that text would affect this test. Other failures are shown with
        // their own message.
        const QString text = ui::cleanError(failure);
        setError(text.contains(QLatin1String("UNIQUE"))
                     ? QStringLiteral("Ya existe un cargo con ese nombre en la sucursal.")
                     : QStringLiteral("No se pudo guardar el cargo: ") + text);
        return false;
    }
    // Clears the message of an earlier failed attempt. The saved signal goes out before the
    // request to close, so directly connected listeners hear of it while the page is still open;
    // after a failure neither is sent and the form keeps its content.
    setError(QString());
    emit saved();
    emit closeRequested();
    return true;
}

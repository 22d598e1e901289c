/*
 * Drives the job role form as a user would, finding its widgets by object name, then checks both
 * what the form shows and what reaches job_roles, role_permissions and permission_catalog. The
 * fixture sets up an organisation, a category and a few permissions, and the tests add roles and
 * adjust their rows with plain SQL before the form opens, because the form takes a JobRole read at
 * that moment. Saving goes through the button, and the result is read back from the database or
 * the store. The later tests cover the helmet panel: its colour arithmetic, the link between
 * contour and background, and the painted preview. The last one measures the fields in pixels at
 * several window widths.
 */
#include "org_page_fixture.h"

#include "data/auth_store.h"
#include "screens/organization/role_editor_page.h"
#include "screens/organization/role_helmet_panel.h"
#include "widgets/safety_helmet_icon.h"

#include "widgets/picker_field.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

namespace {

// Adds one category and a small permission catalogue to the shared organisation, so that a test
// can fill in the three required values (name, category, area) without preparing more data.
class RoleEditorPageTest : public OrgPageTest
{
protected:
    void SetUp() override
    {
        // The order matters: the base fixture comes first, then the organisation that the branch
        // belongs to, then the session, and last the category, which is created through the store
        // in m_branchId.
        OrgPageTest::SetUp();
        makeOrganisation();
        asSuperAdmin();
        m_categoryId = store().jobStructure().createJobCategory(m_branchId, QStringLiteral("Operativo"));
        // Two actions in one module and one in another give the area two groups. The literals
        // decay to const char*, so the three tuples share one type, as the braced list requires.
        for (const auto &[module, moduleName, action, actionName] :
             {std::tuple{"OT", "Órdenes de trabajo", "VIEW", "Ver"},
              std::tuple{"OT", "Órdenes de trabajo", "CREATE", "Crear"},
              std::tuple{"CUADRILLAS", "Cuadrillas", "VIEW", "Ver"}}) {
            // The id is built from its parts, for example MANTENIMIENTO.OT.VIEW, and the tests
            // below rely on that shape. OR IGNORE keeps a row whose id the catalogue already has,
            // so seeding cannot fail on a duplicate.
            sql().execute(QStringLiteral("INSERT OR IGNORE INTO permission_catalog (id, area_code, module_code, "
                                         "module_name, action_code, action_name) VALUES (?, 'MANTENIMIENTO', ?, ?, ?, ?)"),
                          {QStringLiteral("MANTENIMIENTO.%1.%2").arg(QString::fromUtf8(module), QString::fromUtf8(action)),
                           QString::fromUtf8(module), QString::fromUtf8(moduleName), QString::fromUtf8(action),
                           QString::fromUtf8(actionName)});
        }
    }

    // Without a role the form creates one; with a role it edits that one. The default width of
    // 1280 lies well above the 600 pixel limit, so the text buttons that most tests click are
    // visible.
    RoleEditorPage *showEditor(const std::optional<JobRole> &role = std::nullopt, QSize size = QSize(1280, 720))
    {
        return host(new RoleEditorPage(m_branchId, role), size);
    }

    // Reads the role through the store at the time of the call, so changes made with SQL must come
    // before it.
    JobRole roleById(const QString &id)
    {
        for (const JobRole &role : store().jobStructure().getJobRoles(m_branchId))
            if (role.id == id)
                return role;
        // ADD_FAILURE is used because a fatal ASSERT cannot stand in a function that returns a
        // value. The test is marked as failed but goes on with a blank role.
        ADD_FAILURE() << "no role " << id.toStdString();
        return JobRole{};
    }

    // The name is matched exactly as saved, so pass it in capitals: a role typed as "electricista"
    // is found as "ELECTRICISTA". The row is empty when nothing matches.
    Row stored(const QString &name)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM job_roles WHERE name = ?"), {name});
    }

    // Clearing first makes the typed text replace the name of a role being edited instead of being
    // added to it.
    static void setName(RoleEditorPage *editor, const QString &name)
    {
        QLineEdit *field = in<QLineEdit>(editor, QStringLiteral("roleNameField"));
        field->clear();
        type(field, name);
    }
};

// Follows a new role from the untouched form, through a refused save, to a stored row. Only the
// three required values are supplied, so the other columns show the defaults.
TEST_F(RoleEditorPageTest, ANewRoleKeepsItsDefaults)
{
    RoleEditorPage *editor = showEditor();
    EXPECT_EQ(in<QLabel>(editor, QStringLiteral("noAreaText"))->isVisible(), true);
    // Permissions belong to an area, so none can be added until one is chosen; the same button is
    // checked again after chooseArea.
    EXPECT_FALSE(in<QPushButton>(editor, QStringLiteral("newPermissionButton"))->isEnabled());
    // The active switch is not built at all for a new role, so the lookup gives null rather than a
    // hidden widget. The row is still saved with is_active = 1.
    EXPECT_EQ(in<QCheckBox>(editor, QStringLiteral("roleActiveSwitch")), nullptr);
    EXPECT_EQ(in<PickerField>(editor, QStringLiteral("roleParentField"))->value(), QStringLiteral("ADMINISTRADOR"));
    EXPECT_EQ(editor->helmet()->findChild<QPushButton *>(QStringLiteral("helmetBackgroundRow"))->property("value"),
              QStringLiteral("AUTOMÁTICO"));

    // Saving the blank form must stop at the message. The same form is then completed and saved,
    // which shows that a refusal leaves it usable.
    click(in<QPushButton>(editor, QStringLiteral("saveRoleButton")));
    EXPECT_EQ(editor->errorText(), QStringLiteral("Nombre, categoría y área son obligatorios."));
    setName(editor, QStringLiteral("electricista"));
    editor->chooseCategory(m_categoryId);
    editor->chooseArea(QStringLiteral("MANTENIMIENTO"));
    EXPECT_TRUE(in<QPushButton>(editor, QStringLiteral("newPermissionButton"))->isEnabled());
    click(in<QPushButton>(editor, QStringLiteral("saveRoleButton")));
    const Row row = stored(QStringLiteral("ELECTRICISTA"));
    // Fatal, because the column checks below mean nothing on an empty row. The form's own error is
    // printed to tell why the save failed.
    ASSERT_FALSE(row.isEmpty()) << editor->errorText().toStdString();
    EXPECT_EQ(row.text(QStringLiteral("access_level")), QStringLiteral("LEVEL_2AA"));
    EXPECT_EQ(row.integer(QStringLiteral("needs_programming")), 1);
    EXPECT_EQ(row.integer(QStringLiteral("is_active")), 1);
    EXPECT_EQ(row.text(QStringLiteral("color_hex")), QStringLiteral("#4F86BA"));
    EXPECT_EQ(row.text(QStringLiteral("helmet_fill_hex")), QStringLiteral("#FFFFFF"));
    // An automatic background is stored as NULL, not as the colour derived from the contour, so it
    // can be derived again when the role is opened.
    EXPECT_TRUE(row.isNull(QStringLiteral("helmet_background_hex")));
    // The field showed ADMINISTRADOR, yet no id is stored: a NULL parent is how a role directly
    // under the administrator is kept.
    EXPECT_TRUE(row.isNull(QStringLiteral("parent_role_id")));
    EXPECT_TRUE(row.isNull(QStringLiteral("description")));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM role_permissions")).toInt(), 0);
}

// Goes through the real picker sheets, where other tests call chooseCategory and chooseArea
// directly. It checks the text in the field and also the object the editor holds.
TEST_F(RoleEditorPageTest, ThePickerSheetsChooseTheCategoryAndTheArea)
{
    // Created before the editor opens so that the sheet can offer it. The name is entered in mixed
    // case and looked for in capitals.
    store().jobStructure().createJobCategory(m_branchId, QStringLiteral("Técnico"));
    RoleEditorPage *editor = showEditor();
    struct Case
    {
        const char *field;
        QString choice;
    };
    for (const Case &c : {Case{"roleCategoryField", QStringLiteral("TÉCNICO")},
                          Case{"roleAreaField", QStringLiteral("HSE")}}) {
        SCOPED_TRACE(c.field);
        // The handler is armed before the tap, because a modal sheet can hold up the code after
        // the signal until it closes. The second function picks out the right modal by the list
        // inside it.
        whenModalShownOf(
            [choice = c.choice](QWidget *sheet) {
                auto *list = sheet->findChild<QListWidget *>(QStringLiteral("pickerSheetList"));
                for (int row = 0; row < list->count(); ++row) {
                    if (list->item(row)->text() == choice) {
                        // List items are not widgets, so the click goes to the viewport at the
                        // centre of the item's rectangle.
                        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                          list->visualItemRect(list->item(row)).center());
                        return;
                    }
                }
            },
            [](QWidget *modal) { return modal->findChild<QListWidget *>(QStringLiteral("pickerSheetList")) != nullptr; });
        auto *field = in<PickerField>(editor, QString::fromLatin1(c.field));
        ASSERT_NE(field, nullptr);
        emit field->tapped();
        flush();
        EXPECT_EQ(field->value(), c.choice);
    }
    EXPECT_EQ(editor->category()->name, QStringLiteral("TÉCNICO"));
    EXPECT_EQ(editor->area()->code, QStringLiteral("HSE"));
}

// A role may still point to a parent or category that has since been switched off. The form must
// not carry such a link on: the parent falls back to the administrator, while the missing category
// blocks the save.
TEST_F(RoleEditorPageTest, InactiveParentAndCategoryAreLeftEmpty)
{
    const QString boss = makeRole(QStringLiteral("Jefe"), QStringLiteral("LEVEL_1"));
    const QString crew = makeRole(QStringLiteral("Liniero"), QString());
    asSuperAdmin();
    // Linked first and switched off afterwards, both directly in the table, so the stored link is
    // still there when the editor reads the role.
    sql().execute(QStringLiteral("UPDATE job_roles SET parent_role_id = ? WHERE id = ?"), {boss, crew});
    sql().execute(QStringLiteral("UPDATE job_roles SET is_active = 0 WHERE id = ?"), {boss});
    RoleEditorPage *editor = showEditor(roleById(crew));
    EXPECT_EQ(in<PickerField>(editor, QStringLiteral("roleParentField"))->value(), QStringLiteral("ADMINISTRADOR"));
    EXPECT_NE(in<QCheckBox>(editor, QStringLiteral("roleActiveSwitch")), nullptr);
    // Nothing was edited, but saving writes what the form holds, so the link to the inactive
    // parent is replaced by NULL.
    click(in<QPushButton>(editor, QStringLiteral("saveRoleButton")));
    EXPECT_TRUE(value(QStringLiteral("SELECT parent_role_id FROM job_roles WHERE id = ?"), {crew}).isNull());

    // There is no WHERE, so every category is switched off, including the one this role uses. A
    // new editor is then opened to read the role against that state.
    sql().execute(QStringLiteral("UPDATE job_categories SET is_active = 0"));
    editor = showEditor(roleById(crew));
    EXPECT_FALSE(editor->category().has_value());
    click(in<QPushButton>(editor, QStringLiteral("saveRoleButton")));
    // The category counts as not chosen although the row still names one, so the user has to pick
    // an active one before saving.
    EXPECT_EQ(editor->errorText(), QStringLiteral("Nombre, categoría y área son obligatorios."));
}

// Builds the chain A, B, C, where each role depends on the one before, plus an unrelated D.
// Offering B or C as the parent of A would close a loop, so D is the one role left.
TEST_F(RoleEditorPageTest, TheParentSheetLeavesOutTheRoleAndItsDependants)
{
    const QString a = makeRole(QStringLiteral("A"), QString());
    const QString b = makeRole(QStringLiteral("B"), QString());
    const QString c = makeRole(QStringLiteral("C"), QString());
    const QString other = makeRole(QStringLiteral("D"), QString());
    asSuperAdmin();
    sql().execute(QStringLiteral("UPDATE job_roles SET parent_role_id = ? WHERE id = ?"), {a, b});
    sql().execute(QStringLiteral("UPDATE job_roles SET parent_role_id = ? WHERE id = ?"), {b, c});
    RoleEditorPage *editor = showEditor(roleById(a));
    QStringList offered;
    for (const JobRole &role : editor->parentCandidates())
        offered.append(role.name);
    EXPECT_EQ(offered, QStringList{QStringLiteral("D")});

    editor->pickParent();
    flush();
    QDialog *sheet = dialog(QStringLiteral("parentRoleSheet"));
    ASSERT_NE(sheet, nullptr);
    const QList<QPushButton *> rows = sheet->findChildren<QPushButton *>(QStringLiteral("parentRow"));
    // Two rows are the administrator and D. The checks below count on that order: the first row
    // carries kAdministrator and the last is the role to click.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.first()->property("value").toString(), RoleEditorPage::kAdministrator);
    click(rows.last());
    EXPECT_EQ(editor->parentRole()->id, other);
    // Clearing returns the role to having no parent, the same state as choosing the administrator.
    click(in<QToolButton>(editor, QStringLiteral("clearParentButton")));
    EXPECT_FALSE(editor->parentRole().has_value());
    // C is included although it depends on A only through B, so the search has to follow the chain
    // and not stop at direct dependants.
    EXPECT_EQ(RoleEditorPage::descendantsOf(store().jobStructure().getJobRoles(m_branchId), a),
              (QSet<QString>{b, c}));
}

// Grants are limited to the role's area, both when the form loads and when the area changes.
// Leaving an area and coming back starts with no grants.
TEST_F(RoleEditorPageTest, ChangingTheAreaDropsTheOtherAreasGrants)
{
    // The default catalogue of the fixture holds no entry for a second area, so one is added
    // before makeRole grants it.
    sql().execute(QStringLiteral("INSERT OR IGNORE INTO permission_catalog (id, area_code, module_code, "
                                 "module_name, action_code, action_name) VALUES ('HSE.X.VIEW', 'HSE', 'X', 'X', "
                                 "'VIEW', 'Ver')"));
    const QString role = makeRole(QStringLiteral("Liniero"), QString(),
                                  {QStringLiteral("MANTENIMIENTO.OT.VIEW"), QStringLiteral("HSE.X.VIEW")});
    asSuperAdmin();
    RoleEditorPage *editor = showEditor(roleById(role));
    // Two grants were given, but the role belongs to MANTENIMIENTO, so the HSE one is dropped on
    // loading.
    EXPECT_EQ(editor->selectedPermissions(), QSet<QString>{QStringLiteral("MANTENIMIENTO.OT.VIEW")});
    editor->chooseArea(QStringLiteral("HSE"));
    EXPECT_TRUE(editor->selectedPermissions().isEmpty());
    editor->chooseArea(QStringLiteral("MANTENIMIENTO"));
    // Grant one through its chip.
    for (QPushButton *chip : editor->findChildren<QPushButton *>(QStringLiteral("permissionChip")))
        if (chip->property("permissionId") == QStringLiteral("MANTENIMIENTO.CUADRILLAS.VIEW"))
            chip->click();
    flush();
    click(in<QPushButton>(editor, QStringLiteral("saveRoleButton")));
    // Saving replaces the stored set with the selected one. Neither earlier grant remains:
    // HSE.X.VIEW was outside the area, and MANTENIMIENTO.OT.VIEW was lost on the move to HSE and
    // did not return.
    EXPECT_EQ(store().auth().getRolePermissionIds(role), QSet<QString>{QStringLiteral("MANTENIMIENTO.CUADRILLAS.VIEW")});
}

// The second name differs only in case, so the comparison has to treat "Liniero" and "liniero" as
// the same name within the branch.
TEST_F(RoleEditorPageTest, ADuplicateNameIsRefusedWithItsMessage)
{
    makeRole(QStringLiteral("Liniero"), QString());
    asSuperAdmin();
    RoleEditorPage *editor = showEditor();
    setName(editor, QStringLiteral("liniero"));
    editor->chooseCategory(m_categoryId);
    editor->chooseArea(QStringLiteral("MANTENIMIENTO"));
    click(in<QPushButton>(editor, QStringLiteral("saveRoleButton")));
    EXPECT_EQ(editor->errorText(), QStringLiteral("Ya existe un cargo con ese nombre en la sucursal."));
    // The editor stays on top of the stack after the refusal, so the user can correct the name
    // without filling in the form again.
    EXPECT_EQ(m_stack->top(), editor);
}

// Tests both sides of the limit: 599 is compact, 600 is not. Both sets of buttons exist at either
// width and only their visibility changes, so the lookups never give null here.
TEST_F(RoleEditorPageTest, BelowSixHundredPixelsTheActionsAreIcons)
{
    RoleEditorPage *editor = showEditor();
    struct Case
    {
        int width;
        bool compact;
    };
    for (const Case &c : {Case{599, true}, Case{600, false}}) {
        SCOPED_TRACE(c.width);
        resizeWindow(QSize(c.width, 720));
        EXPECT_EQ(editor->isCompact(), c.compact);
        EXPECT_EQ(in<QToolButton>(editor, QStringLiteral("saveRoleIconButton"))->isVisible(), c.compact);
        EXPECT_EQ(in<QPushButton>(editor, QStringLiteral("saveRoleButton"))->isVisible(), !c.compact);
        // Checked at both widths: the icon has no caption, so its tooltip has to name the action.
        EXPECT_EQ(in<QToolButton>(editor, QStringLiteral("saveRoleIconButton"))->toolTip(), QStringLiteral("GUARDAR"));
        EXPECT_EQ(in<QToolButton>(editor, QStringLiteral("newPermissionIconButton"))->isVisible(), c.compact);
    }
}

// Creating a permission writes it to the catalogue at once, while granting it waits for the role
// to be saved. The test leaves without saving to tell the two apart.
TEST_F(RoleEditorPageTest, ACustomPermissionJoinsItsModuleAndStaysInTheCatalog)
{
    // Despite its name, this branch is created under m_companyId, the same company. What matters
    // is that it is not m_branchId: a custom permission made there must not appear in this editor.
    const QString otherCompanyBranch = makeBranch(m_companyId, QStringLiteral("Sur"));
    asSuperAdmin();
    store().jobStructure().createCustomPermission(QStringLiteral("MANTENIMIENTO"), otherCompanyBranch,
                                                  QStringLiteral("Ajena"), QStringLiteral("Ver"));
    RoleEditorPage *editor = showEditor();
    editor->chooseArea(QStringLiteral("MANTENIMIENTO"));
    int builtIn = 0;
    for (const PermissionItem &item : editor->permissions()) {
        EXPECT_NE(item.moduleName, QStringLiteral("AJENA"));
        builtIn += item.moduleName == QStringLiteral("ÓRDENES DE TRABAJO") ? 1 : 0;
    }
    // At least one entry must already be in the module; otherwise the new permission would open a
    // group instead of joining one. SetUp provides two, VIEW and CREATE.
    ASSERT_GT(builtIn, 0);

    click(in<QPushButton>(editor, QStringLiteral("newPermissionButton")));
    QDialog *form = dialog(QStringLiteral("customPermissionDialog"));
    ASSERT_NE(form, nullptr);
    // A module of one space counts as missing, even with the action filled in. The dialog stays
    // open, so the second attempt fills in the module alone and keeps "aprobar".
    fill(form, {{QStringLiteral("permissionModuleField"), QStringLiteral(" ")},
                {QStringLiteral("permissionActionField"), QStringLiteral("aprobar")}});
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_EQ(in<QLabel>(form, QStringLiteral("dialogError"))->text(), QStringLiteral("MÓDULO Y ACCIÓN SON OBLIGATORIOS."));
    fill(form, {{QStringLiteral("permissionModuleField"), QStringLiteral("órdenes de trabajo")}});
    click(in<QPushButton>(form, QStringLiteral("dialogAccept")));
    EXPECT_FALSE(form->isVisible());
    flush();
    // In the existing group, after its built-in entries, and selected.
    QStringList group;
    for (const PermissionItem &item : editor->permissions())
        if (item.moduleName == QStringLiteral("ÓRDENES DE TRABAJO"))
            group.append(item.actionName);
    EXPECT_EQ(group.size(), builtIn + 1);
    EXPECT_EQ(group.last(), QStringLiteral("APROBAR"));
    // The role has not been saved, yet the row can already be read from the catalogue. Its id is
    // taken from there because the form generates it.
    const QString created = value(QStringLiteral("SELECT id FROM permission_catalog WHERE action_name = 'APROBAR'")).toString();
    EXPECT_TRUE(editor->selectedPermissions().contains(created));
    QStringList modules;
    // Only visible boxes are counted, so a hidden one left from an earlier layout does not look
    // like a second group. One box shows that the typed module was matched to the existing one
    // regardless of case.
    for (QWidget *box : editor->findChildren<QWidget *>(QStringLiteral("permissionGroup")))
        if (box->isVisible())
            modules.append(box->property("module").toString());
    EXPECT_EQ(modules.count(QStringLiteral("ÓRDENES DE TRABAJO")), 1);

    // Going back drops the selection, so no grant is written, but the catalogue entry remains for
    // other roles to use.
    click(in<QToolButton>(editor, QStringLiteral("backButton")));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM permission_catalog WHERE id = ?"), {created}).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM role_permissions WHERE permission_id = ?"), {created}).toInt(), 0);
}

// --- Helmet ---------------------------------------------------------------------------

TEST(RoleHelmetColours, HexColourSoftBackgroundAndContrast)
{
    struct HexCase
    {
        QString text;
        QString colour;
    };
    // Outer spaces and repeated hash signs are tolerated. Five digits, letters outside the
    // hexadecimal range and an empty text fall back to the default #4f86ba. The results are in
    // lower case because QColor::name() writes them so.
    for (const HexCase &c : {HexCase{QStringLiteral("#2D8A68"), QStringLiteral("#2d8a68")},
                             HexCase{QStringLiteral(" ##ff0000 "), QStringLiteral("#ff0000")},
                             HexCase{QStringLiteral("#12345"), QStringLiteral("#4f86ba")},
                             HexCase{QStringLiteral("#GGGGGG"), QStringLiteral("#4f86ba")},
                             HexCase{QString(), QStringLiteral("#4f86ba")}}) {
        EXPECT_EQ(RoleHelmetPanel::hexColor(c.text).name(), c.colour) << c.text.toStdString();
    }
    struct SoftCase
    {
        QString contour;
        QString background;
    };
    // The expected values fit a mix of 16 percent contour and 84 percent white, rounded per
    // channel. For #4F86BA, red is 79 and 255 - 176 * 0.16 = 226.84, which gives 227 or E3. Black
    // becomes D6 in each channel and white stays white.
    for (const SoftCase &c : {SoftCase{QStringLiteral("#4F86BA"), QStringLiteral("#E3ECF4")},
                              SoftCase{QStringLiteral("#2D8A68"), QStringLiteral("#DDECE7")},
                              SoftCase{QStringLiteral("#000000"), QStringLiteral("#D6D6D6")},
                              SoftCase{QStringLiteral("#FFFFFF"), QStringLiteral("#FFFFFF")}}) {
        EXPECT_EQ(RoleHelmetPanel::softHelmetHex(c.contour), c.background) << c.contour.toStdString();
    }
    int dark = 0;
    int white = 0;
    const QStringList &swatches = RoleHelmetPanel::palette();
    ASSERT_EQ(swatches.size(), 19);
    for (int i = 0; i < swatches.size(); ++i) {
        const QColor mark = RoleHelmetPanel::contrastColor(RoleHelmetPanel::hexColor(swatches.at(i)));
        if (mark == QColor(0x20, 0x2B, 0x35))
            ++dark;
        else if (mark == QColor(Qt::white))
            ++white;
        // The order of the palette is part of the check: the first eight swatches are the light
        // ones that take a dark mark, and the rest take white. Reordering the palette breaks this
        // line.
        EXPECT_EQ(mark == QColor(0x20, 0x2B, 0x35), i < 8) << swatches.at(i).toStdString();
    }
    // 8 and 11 add up to the 19 swatches, so no swatch gets a third mark colour.
    EXPECT_EQ(dark, 8);
    EXPECT_EQ(white, 11);
}

// The background has two modes. In automatic mode it is derived again at each change of contour;
// once chosen by hand it stays until kAutomatic is applied.
TEST_F(RoleEditorPageTest, TheBackgroundFollowsTheContourUntilChosenByHand)
{
    RoleEditorPage *editor = showEditor();
    RoleHelmetPanel *helmet = editor->helmet();
    EXPECT_EQ(helmet->background(), QStringLiteral("#E3ECF4"));

    // Through the sheet: the contour swatch.
    click(helmet->findChild<QPushButton *>(QStringLiteral("helmetContourRow")));
    QDialog *sheet = dialog(QStringLiteral("helmetColorSheet"));
    ASSERT_NE(sheet, nullptr);
    // The sheet is shared by the colours of the helmet, and the automatic choice makes sense only
    // for the background, so it is absent here.
    EXPECT_EQ(in<QPushButton>(sheet, QStringLiteral("automaticBackgroundButton")), nullptr);
    int current = 0;
    for (QPushButton *swatch : sheet->findChildren<QPushButton *>(QStringLiteral("colorSwatch"))) {
        EXPECT_EQ(swatch->accessibleName(), QStringLiteral("COLOR ") + swatch->property("colour").toString());
        current += swatch->isChecked() ? 1 : 0;
        // The default contour lies in the part of the palette that takes a white mark.
        if (swatch->property("colour") == QStringLiteral("#4F86BA"))
            EXPECT_EQ(swatch->property("markColour").toString(), QStringLiteral("#FFFFFF"));
    }
    EXPECT_EQ(current, 1);
    for (QPushButton *swatch : sheet->findChildren<QPushButton *>(QStringLiteral("colorSwatch")))
        if (swatch->property("colour") == QStringLiteral("#2D8A68")) {
            click(swatch);
            // Stops right after the click, since choosing a colour may close the sheet that owns
            // the remaining swatches.
            break;
        }
    EXPECT_EQ(helmet->contour(), QStringLiteral("#2D8A68"));
    EXPECT_EQ(helmet->background(), QStringLiteral("#DDECE7"));
    EXPECT_FALSE(helmet->backgroundByHand());

    helmet->applyBackground(QStringLiteral("#FFF1D6"));
    // The contour changes after a background was set by hand, and the background must stay as it
    // was.
    helmet->applyContour(QStringLiteral("#B55252"));
    EXPECT_EQ(helmet->background(), QStringLiteral("#FFF1D6"));
    EXPECT_EQ(helmet->findChild<QPushButton *>(QStringLiteral("helmetBackgroundRow"))->property("value"),
              QStringLiteral("#FFF1D6"));
    helmet->applyBackground(RoleHelmetPanel::kAutomatic);
    EXPECT_EQ(helmet->background(), RoleHelmetPanel::softHelmetHex(QStringLiteral("#B55252")));
    // Empty means automatic, and it is what ends up as NULL in helmet_background_hex.
    EXPECT_TRUE(helmet->storedBackground().isEmpty());
}

// Gives the three parts of the helmet clearly different colours and samples the painted picture,
// so that a swap between contour, fill and background shows up.
TEST_F(RoleEditorPageTest, ThePreviewDrawsTheThreeColours)
{
    const QString role = makeRole(QStringLiteral("Liniero"), QString());
    asSuperAdmin();
    sql().execute(QStringLiteral("UPDATE job_roles SET color_hex = '#202B35', helmet_fill_hex = '#FFF1D6', "
                                 "helmet_background_hex = '#00A2A5' WHERE id = ?"),
                  {role});
    RoleEditorPage *editor = showEditor(roleById(role));
    SafetyHelmetIcon *preview = editor->helmet()->preview();
    // A stored background counts as chosen by hand, so loading the role must not replace it with
    // one derived from the contour.
    EXPECT_TRUE(editor->helmet()->backgroundByHand());
    EXPECT_EQ(preview->iconSize(), 88);
    const QImage image = preview->grab().toImage();
    const double unit = image.width() / 24.0;
    // Points are given on a grid of 24 units and scaled by the real image width, so the test also
    // holds on a display with a higher pixel ratio. In an image 88 pixels wide, (7, 11) falls on
    // pixel (25, 40).
    auto at = [&](double x, double y) { return QColor(image.pixel(int(x * unit), int(y * unit))); };
    // The disc under the brim, the side of the shell, the top edge of the
    // brim, and a corner outside the disc.
    EXPECT_EQ(at(12, 21).name(), QStringLiteral("#00a2a5"));
    EXPECT_EQ(at(7, 11).name(), QStringLiteral("#fff1d6"));
    EXPECT_EQ(at(7, 13.5).name(), QStringLiteral("#202b35"));
    EXPECT_NE(at(0.3, 0.3).name(), QStringLiteral("#00a2a5"));
}

// Every field of the form in the kit's one look at every width a window
// has: its caption above it at its left edge, no label floating on its
// outline, the outline drawn from its top edge, and the one-line fields as
// tall as a line edit.
TEST_F(RoleEditorPageTest, EveryFieldTakesTheKitsLookAtEveryWidth)
{
    RoleEditorPage *editor = showEditor();
    // The description is left out of this list because it takes several lines; it is checked for
    // caption and outline but not for height.
    const QStringList oneLine = {QStringLiteral("roleNameField"), QStringLiteral("roleCategoryField"),
                                 QStringLiteral("roleAreaField"), QStringLiteral("roleParentField"),
                                 QStringLiteral("accessLevelField")};
    const QStringList fields = oneLine + QStringList{QStringLiteral("roleDescriptionField")};
    for (const int width : {520, 700, 960, 1366, 1920}) {
        SCOPED_TRACE(width);
        resizeWindow(QSize(width, 900));
        // A window may take its new size some time after the request, so measuring waits until the
        // page has the width, for at most five seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->width() == width; }, 5000));
        QList<QLabel *> captions = editor->findChildren<QLabel *>(QStringLiteral("fieldLabel"));
        for (PickerField *picker : editor->findChildren<PickerField *>())
            EXPECT_TRUE(picker->label().isEmpty()) << picker->objectName().toStdString();
        const int lineHeight = in<QLineEdit>(editor, QStringLiteral("roleNameField"))->height();
        for (const QString &name : fields) {
            SCOPED_TRACE(name.toStdString());
            QWidget *field = in<QWidget>(editor, name);
            ASSERT_NE(field, nullptr);
            if (oneLine.contains(name))
                EXPECT_NEAR(field->height(), lineHeight, 1);
            // Its caption: the kit's label right above it, at its left edge.
            const QRect place(field->mapTo(editor, QPoint(0, 0)), field->size());
            // The caption must end above the field, at most 16 pixels away, with left edges within
            // one pixel. QRect::bottom() is the last row inside, so a caption at y 100 and 20 high
            // ends at 119 and accepts a field top from 120 to 135.
            const auto above = std::find_if(captions.cbegin(), captions.cend(), [&](QLabel *caption) {
                const QRect at(caption->mapTo(editor, QPoint(0, 0)), caption->size());
                return caption->isVisible() && at.bottom() < place.top() && place.top() - at.bottom() <= 16
                       && qAbs(at.left() - place.left()) <= 1;
            });
            EXPECT_NE(above, captions.cend());
            // Drawn: the outline runs along the top edge (no label lowers it),
            // its ground is the theme's field fill.
            const QImage drawn = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int top = -1;
            for (int y = 0; y < drawn.height() && top < 0; ++y) {
                const QColor pixel = drawn.pixelColor(drawn.width() / 2, y);
                // Walks down the middle column to the first pixel that clearly differs from the
                // fill. The three channel differences are added: 10 in each makes 30 and is still
                // taken as fill, 31 is outline. If none is found, top stays -1 and the next check
                // fails.
                if (qAbs(pixel.red() - theme::inputFill.red()) + qAbs(pixel.green() - theme::inputFill.green())
                        + qAbs(pixel.blue() - theme::inputFill.blue())
                    > 30)
                    top = y;
            }
            EXPECT_GE(top, 0);
            EXPECT_LE(top, 1);
            // Row 4 lies below the outline and above the text, so it must show the plain fill
            // exactly.
            EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 4), theme::inputFill);
        }
    }
}

} // namespace


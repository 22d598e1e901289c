/*
 * Edits a crew type as one leader role, a number of workers sharing one role and an optional HSE
 * role, and turns these into slot drafts on saving. The constructor settles the starting roles
 * before building the combo boxes, because each box shows the value of a member and later writes
 * the user's pick straight into it. save() therefore reads the roles from those members and not
 * from the boxes. Whether m_type is set decides between updating and creating.
 */
#include "screens/crews/crew_type_dialog.h"

#include "data/crews/crew_store.h"
#include "data/local_database.h"
#include "data/organization/job_structure_store.h"
#include "widgets/error_text.h"
#include "widgets/upper_case_line_edit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

namespace {

const QString kIncomplete = QStringLiteral("COMPLETA EL NOMBRE, LOS CARGOS Y UNA CANTIDAD VÁLIDA.");

// Takes the first slot of the kind and ignores later ones. An empty result, for a new type or a
// kind without slots, sends the constructor on to its fallbacks.
QString firstSlotRole(const std::optional<CrewType> &type, const QString &kind)
{
    if (!type)
        return QString();
    for (const CrewTypeSlot &slot : type->typeSlots)
        if (slot.kind == kind)
            return slot.jobRoleId;
    return QString();
}

QString firstRoleWhere(const QList<JobRole> &roles, const std::function<bool(const JobRole &)> &test)
{
    for (const JobRole &role : roles)
        if (test(role))
            return role.id;
    return QString();
}

} // namespace

CrewTypeDialog::CrewTypeDialog(QWidget *anchor, const QString &branchId,
                               const std::optional<CrewType> &type)
    : FormDialog(anchor,
                 type ? QStringLiteral("MODIFICAR TIPO DE CUADRILLA") : QStringLiteral("CREAR TIPO DE CUADRILLA"),
                 520, type ? QStringLiteral("GUARDAR") : QStringLiteral("CREAR"),
                 QStringLiteral("crewTypeDialog"))
    , m_branchId(branchId)
    , m_type(type)
{
    setDismissible(false);
    try {
        // Inactive roles are not offered, but a type that already uses one keeps it as its value
        // until another is picked.
        for (const JobRole &role : LocalDatabase::instance().jobStructure().getJobRoles(branchId))
            if (role.isActive)
                m_roles.append(role);
    } catch (const std::exception &failure) {
        setError(fullErrorText(failure));
    }
    for (const JobRole &role : std::as_const(m_roles))
        if (role.areaCode == QLatin1String("HSE"))
            m_hseRoles.append(role);

    // The form has a single worker count, so worker slots of 2 and 3 open as 5, and save() writes
    // one worker slot with that total.
    qint64 workers = 0;
    if (type) {
        for (const CrewTypeSlot &slot : type->typeSlots)
            if (slot.kind == QLatin1String("WORKER"))
                workers += slot.quantity;
    }
    m_includesHse = type && type->includesHse;
    const QString firstRole = m_roles.isEmpty() ? QString() : m_roles.first().id;
    // The leader role comes from the type, else from the first active role with this access level,
    // else from the first active role. With no roles at all it stays empty and save() refuses. The
    // worker role below follows the same steps with its own level.
    m_leaderRole = firstSlotRole(type, QStringLiteral("LEADER"));
    if (m_leaderRole.isEmpty())
        m_leaderRole = firstRoleWhere(m_roles, [](const JobRole &r) { return r.accessLevel == QLatin1String("LEVEL_2A"); });
    if (m_leaderRole.isEmpty())
        m_leaderRole = firstRole;
    m_workerRole = firstSlotRole(type, QStringLiteral("WORKER"));
    if (m_workerRole.isEmpty())
        m_workerRole = firstRoleWhere(m_roles, [](const JobRole &r) { return r.accessLevel == QLatin1String("LEVEL_2AA"); });
    if (m_workerRole.isEmpty())
        m_workerRole = firstRole;
    // There is no fallback to an arbitrary role here: without an HSE role the value stays empty,
    // which blocks saving only while the HSE switch is on.
    m_hseRole = firstSlotRole(type, QStringLiteral("HSE"));
    if (m_hseRole.isEmpty())
        m_hseRole = firstRoleWhere(m_roles, [](const JobRole &r) { return r.areaCode == QLatin1String("HSE"); });

    m_name = new UpperCaseLineEdit(type ? type->name : QString());
    m_name->setObjectName(QStringLiteral("crewTypeNameField"));
    addField(QStringLiteral("NOMBRE DEL TIPO *"), m_name);
    addField(QStringLiteral("CARGO DEL JEFE / LÍDER *"),
             roleList(QStringLiteral("leaderRoleField"), m_roles, &m_leaderRole));
    m_workers = new UpperCaseLineEdit(type ? QString::number(workers) : QStringLiteral("3"));
    m_workers->setObjectName(QStringLiteral("workerCountField"));
    m_workers->setInputMethodHints(Qt::ImhDigitsOnly);
    addField(QStringLiteral("CANTIDAD DE TRABAJADORES *"), m_workers);
    addField(QStringLiteral("CARGO DE LOS TRABAJADORES *"),
             roleList(QStringLiteral("workerRoleField"), m_roles, &m_workerRole));
    m_hse = ui::switchBox(QStringLiteral("¿LLEVA HSE?"), m_includesHse, QStringLiteral("includesHseSwitch"));
    addWidget(m_hse);
    m_hseList = roleList(QStringLiteral("hseRoleField"), m_hseRoles, &m_hseRole);
    addField(QStringLiteral("CARGO HSE *"), m_hseList);
    // Taking the last caption works because the HSE field has just been added; another addField()
    // placed between the two lines would make showHse() hide the wrong caption.
    m_hseLabel = m_hseList->parentWidget()->findChildren<QLabel *>(QStringLiteral("fieldLabel")).last();
    connect(m_hse, &QCheckBox::toggled, this, [this](bool on) {
        // Turning the switch off keeps the chosen HSE role for a later turn on.
        m_includesHse = on;
        showHse();
    });
    showHse();
    onAccept = [this] { return save(); };
}

// `value` is kept by the connection and written on later picks, so it must live as long as the
// list; the callers pass members of this dialog.
QComboBox *CrewTypeDialog::roleList(const QString &objectName, const QList<JobRole> &roles, QString *value)
{
    auto *list = new QComboBox;
    list->setObjectName(objectName);
    for (const JobRole &role : roles)
        list->addItem(role.name, role.id);
    // A role that is not offered shows as no selection and stays the value.
    list->setCurrentIndex(list->findData(*value));
    // `activated` fires for the user's picks only, so setting the index from code never overwrites
    // a stored role that is missing from the list.
    connect(list, &QComboBox::activated, this,
            [list, value](int index) { *value = list->itemData(index).toString(); });
    return list;
}

void CrewTypeDialog::showHse()
{
    m_hseList->setVisible(m_includesHse);
    if (m_hseLabel)
        m_hseLabel->setVisible(m_includesHse);
}

bool CrewTypeDialog::save()
{
    // Text that is not a whole number, such as "12a" or an empty field, counts as 0 and is then
    // refused by the minimum of 1.
    bool number = false;
    qint64 workers = m_workers->text().trimmed().toLongLong(&number);
    if (!number)
        workers = 0;
    if (m_name->text().trimmed().isEmpty() || workers < 1 || m_leaderRole.isEmpty() ||
        m_workerRole.isEmpty() || (m_includesHse && m_hseRole.isEmpty())) {
        setError(kIncomplete);
        return false;
    }
    // Leader and HSE slots have a fixed quantity of 1; only the worker slot takes the typed
    // number. A remembered HSE role is left out while the switch is off.
    QList<CrewTypeSlotDraft> drafts = {{QStringLiteral("LEADER"), 1, m_leaderRole},
                                       {QStringLiteral("WORKER"), workers, m_workerRole}};
    if (m_includesHse)
        drafts.append({QStringLiteral("HSE"), 1, m_hseRole});
    // A store failure is shown in the form and false is returned, so the entered values stay for
    // another attempt.
    try {
        CrewStore crews = LocalDatabase::instance().crews();
        if (m_type)
            crews.updateCrewType(m_type->id, m_includesHse, m_name->text(), drafts);
        else
            crews.createCrewType(m_branchId, m_includesHse, m_name->text(), drafts);
    } catch (const std::exception &failure) {
        setError(fullErrorText(failure));
        return false;
    }
    return true;
}

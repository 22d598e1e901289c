/*
 * Lets the user create a crew or modify an existing one by putting a person in each place its type
 * asks for. The chosen type is expanded into units, m_assignment maps a unit's key to the chosen
 * user id, and members without a place are kept in m_support. Search cells get their suggestions
 * from the page through a callback and answer with signals, on which the page changes the
 * assignment and refreshes that row. The type must be set before the units are built, the units
 * before people are arranged, and both before render(). Saving turns the assignment and the
 * support list into drafts for the store.
 */
#include "screens/crews/crew_editor_page.h"

#include "data/crews/crew_composition.h"
#include "data/crews/crew_store.h"
#include "data/local_database.h"
#include "models/display_format.h"
#include "screens/crews/crew_member_dialog.h"
#include "screens/navigation_stack.h"
#include "screens/workorders/work_order_ui.h"
#include "widgets/error_text.h"
#include "widgets/icons.h"
#include "widgets/picker_field.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <QSet>

#include <algorithm>

namespace {

const QString kIncomplete = QStringLiteral("COMPLETA EL TIPO Y TODAS LAS CASILLAS DE PERSONAL.");
const QString kTwoPlaces = QStringLiteral("UNA PERSONA NO PUEDE OCUPAR DOS PUESTOS.");
const QString kNameNote = QStringLiteral(
    "EL NOMBRE DE LA CUADRILLA SERÁ AUTOMÁTICAMENTE EL NOMBRE COMPLETO DEL JEFE O LÍDER SELECCIONADO.");
// Stands in the qualification cells of a place without a person. A person who lacks a
// qualification gets NO REGISTRADO instead, so the two cases can be told apart.
const QString kNone = QStringLiteral("—");

// A cell of the slot table: header cells heaviest, others bold, both 13 px.
QLabel *tableCell(const QString &text, bool header, const QString &objectName)
{
    // Made without a parent; adding it to the table's grid gives it one. Cells of a kind share an
    // object name, so render() sets a unitKey property on those that belong to a place.
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: %1;").arg(header ? 900 : 700));
    return label;
}

QString roleOrNone(const QString &role)
{
    // Trimming serves only the test: a role of blanks counts as none, while a real one keeps its
    // own spacing.
    return role.trimmed().isEmpty() ? QStringLiteral("SIN CARGO") : role.toUpper();
}

} // namespace

// --- Search cell ---------------------------------------------------------------

CrewWorkerSearchCell::CrewWorkerSearchCell(const QString &unitKey, const QString &chosenName, Suggest suggest,
                                           QWidget *parent)
    : QWidget(parent)
    , m_key(unitKey)
    , m_suggest(std::move(suggest))
{
    // The cell knows nothing of crews: it holds its unit's key, asks m_suggest for rows and
    // reports by signals. What is chosen is stored by the page, so a cell can be thrown away and
    // made again from the assignment.
    setObjectName(QStringLiteral("workerSearchCell"));
    setProperty("unitKey", unitKey);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_field = new UpperCaseLineEdit;
    m_field->setObjectName(QStringLiteral("workerSearchField"));
    m_field->setPlaceholderText(QStringLiteral("ESCRIBE UN NOMBRE"));
    m_field->setClearButtonEnabled(false);
    // Narrow enough for a place stacked in a 520 px window.
    m_field->setMinimumWidth(160);
    // The field keeps the focus while the list is open, so the arrow keys arrive there;
    // eventFilter() turns them into moves in the list.
    m_field->installEventFilter(this);
    auto *row = new QHBoxLayout;
    row->setSpacing(2);
    row->addWidget(m_field, 1);
    auto *clear = new QToolButton;
    clear->setObjectName(QStringLiteral("clearWorkerButton"));
    icons::setButtonIcon(clear, QStringLiteral("close"), theme::muted);
    clear->setToolTip(QStringLiteral("LIMPIAR"));
    clear->setAutoRaise(true);
    row->addWidget(clear);
    layout->addLayout(row);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("workerSuggestions"));
    m_list->setMaximumHeight(220);
    picker::useEntryLook(m_list);
    m_list->hide();
    layout->addWidget(m_list);

    // Set before textChanged is connected, so the first name neither counts as an edit nor opens
    // the list. The clear button therefore needs its visibility set by hand here.
    m_field->setText(chosenName);
    clear->setVisible(!chosenName.isEmpty());
    // textChanged fires for typing and for setText() alike, and m_quiet tells them apart. The
    // clear button is updated before that test because it must follow the text in both cases.
    connect(m_field, &QLineEdit::textChanged, this, [this, clear](const QString &text) {
        clear->setVisible(!text.isEmpty());
        if (m_quiet)
            return;
        emit edited(text);
        offer(text);
    });
    // showChosen() is quiet, so emptying the field this way emits cleared alone, without edited
    // and without opening the suggestions.
    connect(clear, &QToolButton::clicked, this, [this] {
        showChosen(QString());
        emit cleared();
    });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { chooseCurrent(); });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // The id is copied out of the item before the signal, so nothing that handles chosen
        // depends on the item still being in the list.
        const QString id = item->data(Qt::UserRole).toString();
        m_list->hide();
        emit chosen(id);
    });
}

// Puts a name in the field as the page's doing, not the user's: m_quiet holds back edited and the
// suggestions for the length of setText(), which emits textChanged before it returns. An empty
// name empties the field.
void CrewWorkerSearchCell::showChosen(const QString &name)
{
    m_quiet = true;
    m_field->setText(name);
    m_quiet = false;
    m_list->hide();
}

// Hiding the list leaves its items in it, so a hidden list has to be answered as offering nothing.
QStringList CrewWorkerSearchCell::offeredIds() const
{
    QStringList ids;
    if (m_list->isHidden())
        return ids;
    for (int i = 0; i < m_list->count(); ++i)
        ids.append(m_list->item(i)->data(Qt::UserRole).toString());
    return ids;
}

// Rebuilds the list from scratch for the text typed. The first row is made current so that Enter
// takes it at once, and the list hides when there is no match. It is thus shown only with at least
// one item, which eventFilter() relies on.
void CrewWorkerSearchCell::offer(const QString &typed)
{
    m_list->clear();
    for (const Row &row : m_suggest(typed)) {
        const QString label = row.text(QStringLiteral("label"));
        const QString subtitle = roleOrNone(row.text(QStringLiteral("job_role_name"))) + QStringLiteral(" · ") +
                                 (label.isEmpty() ? QStringLiteral("LIBRE") : label);
        auto *item = new QListWidgetItem(row.text(QStringLiteral("full_name")));
        item->setData(picker::SubtitleRole, subtitle);
        item->setToolTip(item->text() + QLatin1Char('\n') + subtitle);
        item->setData(Qt::UserRole, row.text(QStringLiteral("id")));
        m_list->addItem(item);
    }
    m_list->setCurrentRow(m_list->count() > 0 ? 0 : -1);
    m_list->setVisible(m_list->count() > 0);
}

bool CrewWorkerSearchCell::eventFilter(QObject *watched, QEvent *event)
{
    // Keys are taken over only while suggestions show; otherwise they go on to the field as usual.
    if (watched == m_field && event->type() == QEvent::KeyPress && !m_list->isHidden()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            const int last = m_list->count() - 1;
            const int row = m_list->currentRow() + (key == Qt::Key_Down ? 1 : -1);
            // Stops at both ends instead of wrapping round: with three rows, Down on row 2 gives 3
            // and is held at 2, and Up on row 0 gives -1 and is held at 0. The clamp needs a last
            // row of at least 0, which holds because an empty list is never shown.
            m_list->setCurrentRow(std::clamp(row, 0, last));
            m_list->scrollToItem(m_list->currentItem());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Enter with no list showing does nothing: a name typed in full is not a choice until a suggestion
// is taken, as only that carries an id.
void CrewWorkerSearchCell::chooseCurrent()
{
    if (m_list->isHidden() || !m_list->currentItem())
        return;
    const QString id = m_list->currentItem()->data(Qt::UserRole).toString();
    m_list->hide();
    emit chosen(id);
}

// --- Page ----------------------------------------------------------------------

CrewEditorPage::CrewEditorPage(const QString &branchId, const QList<CrewType> &types,
                               const std::optional<CrewSummary> &crew, QWidget *parent)
    : QWidget(parent)
    , m_branchId(branchId)
    , m_types(types)
    , m_crew(crew)
{
    // Reads the data first and builds the widgets after, since the type list and the composition
    // are filled from what was read. A failed read does not stop the page from being built; its
    // message is kept and shown at the end.
    setObjectName(QStringLiteral("crewEditorPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Filled in by appBar() with the bar's own row, to which the save icon is then added.
    QHBoxLayout *barRow = nullptr;
    outer->addWidget(workOrderUi::appBar(
        this, crew ? QStringLiteral("MODIFICAR CUADRILLA") : QStringLiteral("CREAR CUADRILLA"), &barRow));
    auto *saveIcon = new QToolButton;
    saveIcon->setObjectName(QStringLiteral("saveCrewIcon"));
    saveIcon->setIcon(icons::icon(QStringLiteral("done"), theme::primary));
    saveIcon->setToolTip(QStringLiteral("GUARDAR"));
    saveIcon->setAutoRaise(true);
    connect(saveIcon, &QToolButton::clicked, this, [this] { save(); });
    barRow->addWidget(saveIcon);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    outer->addWidget(ui::scrollArea(content, this), 1);

    // Candidates and members are read once, when the page opens.
    try {
        CrewStore store = LocalDatabase::instance().crews();
        m_candidates = store.searchCrewCandidates(branchId, crew ? crew->id : QString());
        // Maps a user id to the position in m_candidates, so candidate() needs no search through
        // the list. The list must not be reordered or shortened afterwards, or the positions point
        // at other people.
        for (int i = 0; i < m_candidates.size(); ++i)
            m_candidateIndex.insert(m_candidates.at(i).text(QStringLiteral("id")), i);
        if (crew) {
            for (const CrewType &type : std::as_const(m_types))
                if (type.id == crew->crewTypeId)
                    m_type = type;
        }
        // A new crew starts on the first type, and so does a crew whose type is not among those
        // given. With no types at all m_type stays empty and save() refuses.
        if (!m_type && !m_types.isEmpty())
            m_type = m_types.first();
        buildUnits();
        if (crew) {
            // The members are read again because the summary handed to the page may be older than
            // the store; its own list serves only when the crew is no longer found.
            const std::optional<CrewSummary> now = store.getCrewById(crew->id);
            fillFrom(now ? now->members : crew->members);
        }
    } catch (const std::exception &failure) {
        m_error = fullErrorText(failure);
    }

    // Crew data.
    QFrame *data = ui::card(QStringLiteral("crewDataCard"));
    auto *dataColumn = new QVBoxLayout(data);
    dataColumn->setContentsMargins(16, 14, 16, 14);
    dataColumn->addWidget(ui::text(QStringLiteral("DATOS DE LA CUADRILLA"), QStringLiteral("headline"),
                                      QStringLiteral("crewDataTitle"), data));
    dataColumn->addWidget(ui::text(QStringLiteral("TIPO DE CUADRILLA *"), QStringLiteral("muted"),
                                      QStringLiteral("crewTypeCaption"), data));
    // Each entry carries its type's id as data, which is what changeType() looks up; the text is
    // for show only.
    m_typeList = new QComboBox(data);
    m_typeList->setObjectName(QStringLiteral("crewTypeList"));
    for (const CrewType &type : std::as_const(m_types))
        m_typeList->addItem(type.name + QStringLiteral(" · ") +
                                display_format::countText(type.expectedPeople(),
                                                          QStringLiteral("PERSONA"),
                                                          QStringLiteral("PERSONAS")),
                            type.id);
    m_typeList->setCurrentIndex(m_type ? m_typeList->findData(m_type->id) : -1);
    // activated is emitted for a choice by the user and not for setCurrentIndex(), so changeType()
    // can set the index itself without being called again.
    connect(m_typeList, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            changeType(m_typeList->itemData(index).toString());
    });
    dataColumn->addWidget(m_typeList);
    dataColumn->addWidget(ui::text(kNameNote, QStringLiteral("muted"), QStringLiteral("crewNameNote"), data));
    if (crew && !crew->activeWorkOrderId.isEmpty()) {
        QLabel *warning = ui::text(
            QStringLiteral("ESTA CUADRILLA ESTÁ %1 EN %2. LOS CAMBIOS ACTUALIZARÁN LA OT.")
                .arg(workOrderStatusLabel(crew->activeWorkOrderStatus), crew->activeWorkOrderLabel),
            QString(), QStringLiteral("activeOrderWarning"), data);
        warning->setStyleSheet(QStringLiteral("color: #8A5A00; font-weight: 700;"));
        dataColumn->addWidget(warning);
    }
    column->addWidget(data);

    // Composition; rebuilt when the type changes.
    m_composition = ui::card(QStringLiteral("compositionCard"));
    // The card and this layout last as long as the page; render() empties and refills them.
    m_compositionLayout = new QVBoxLayout(m_composition);
    m_compositionLayout->setContentsMargins(16, 14, 16, 14);
    column->addWidget(m_composition);

    m_errorLabel = new QLabel;
    m_errorLabel->setObjectName(QStringLiteral("crewEditorError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: #D32F2F; font-weight: 700;"));
    column->addWidget(m_errorLabel);

    QPushButton *saveButton =
        ui::button(crew ? QStringLiteral("GUARDAR CAMBIOS") : QStringLiteral("CREAR CUADRILLA"),
                      QStringLiteral("filled"), QStringLiteral("saveCrewButton"), QStringLiteral("done"), content);
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    column->addWidget(saveButton, 0, Qt::AlignRight);
    column->addStretch(1);

    // render() needs the composition layout, and setError() the label made above. A failed read is
    // shown in preference to an oversized type.
    render();
    setError(m_error.isEmpty() ? m_oversize : m_error);
}

// The role's name is used only when the slot has both a role id and a name; otherwise the kind
// decides. The ordinal is added only when the slot has several places: the second of three workers
// reads TRABAJADOR 2, a single one just TRABAJADOR.
QString CrewEditorPage::slotLabel(const CrewTypeSlot &slot, int ordinal)
{
    QString label = slot.jobRoleName;
    if (slot.jobRoleId.isEmpty() || label.isEmpty()) {
        if (slot.kind == QLatin1String("LEADER"))
            label = QStringLiteral("JEFE / LÍDER");
        else if (slot.kind == QLatin1String("HSE"))
            label = QStringLiteral("HSE");
        else
            label = QStringLiteral("TRABAJADOR");
    }
    if (slot.quantity >= 2)
        label += QLatin1Char(' ') + QString::number(ordinal);
    return label;
}

// A status not in the table is shown as it came, and an empty one gives an empty text.
QString CrewEditorPage::workOrderStatusLabel(const QString &status)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("ASSIGNED"), QStringLiteral("ASIGNADA")},
        {QStringLiteral("IN_PROGRESS"), QStringLiteral("EN EJECUCIÓN")},
        {QStringLiteral("STANDBY"), QStringLiteral("EN ESPERA")},
        {QStringLiteral("PAUSED"), QStringLiteral("EN PAUSA")},
        {QStringLiteral("FIELD_FINISHED"), QStringLiteral("TERMINADA EN CAMPO")},
        {QStringLiteral("PENDING_DOCUMENT_CLOSURE"), QStringLiteral("PENDIENTE DE CIERRE DOCUMENTAL")},
        {QStringLiteral("CLOSED"), QStringLiteral("CERRADA")},
    };
    if (status.isEmpty())
        return QString();
    return labels.value(status, status);
}

QString CrewEditorPage::qualificationText(const QStringList &items)
{
    return items.isEmpty() ? QStringLiteral("NO REGISTRADO") : items.join(QStringLiteral(", "));
}

// Null when the id is not among the candidates, which can be true of a member of the crew. The
// pointer goes into m_candidates and holds only while that list is unchanged.
const Row *CrewEditorPage::candidate(const QString &userId) const
{
    const auto it = m_candidateIndex.constFind(userId);
    return it == m_candidateIndex.cend() ? nullptr : &m_candidates.at(*it);
}

// Looks among the candidates first, then among the members the crew was opened with, and falls
// back to the id so that an occupied place is never shown as empty.
QString CrewEditorPage::nameOf(const QString &userId) const
{
    if (userId.isEmpty())
        return QString();
    if (const Row *row = candidate(userId))
        return row->text(QStringLiteral("full_name"));
    if (m_crew)
        for (const CrewMember &member : m_crew->members)
            if (member.userId == userId)
                return member.fullName;
    return userId;
}

// Makes one unit per place of the current type and leaves m_assignment alone, so after a change of
// type fillFrom() must follow to replace the old keys. When a slot is oversized it leaves no units
// and puts the reason in m_oversize, which save() checks.
void CrewEditorPage::buildUnits()
{
    m_units.clear();
    m_oversize.clear();
    if (!m_type)
        return;
    // A type written elsewhere with a huge quantity would make a row per place.
    for (const CrewTypeSlot &slot : m_type->typeSlots) {
        // Checked for all slots before the first unit is added, so an oversized type never leaves
        // a partly filled list.
        if (slot.quantity > CrewStore::kMaxSlotQuantity) {
            m_oversize = CrewStore::slotQuantityTooLargeMessage();
            return;
        }
    }
    // Unit keys count from 0 and ordinals from 1: a slot with quantity 2 gives keys made with 0
    // and 1, labelled 1 and 2.
    for (const CrewTypeSlot &slot : m_type->typeSlots)
        for (qint64 i = 0; i < slot.quantity; ++i)
            m_units.append({crew_composition::slotUnitKey(slot.id, i), slot, int(i + 1)});
}

// Spreads people over the units just built. Whoever the arrangement leaves out goes to m_support,
// so nobody is dropped. With an oversized type nothing is arranged and all of them become support.
void CrewEditorPage::fillFrom(const QList<CrewMember> &members)
{
    m_assignment.clear();
    m_support.clear();
    if (!m_type) {
        return;
    }
    QSet<QString> placed;
    if (m_oversize.isEmpty()) {
        const crew_composition::CrewPlacement placement = crew_composition::arrangeCrewMembers(*m_type, members);
        for (auto it = placement.cbegin(); it != placement.cend(); ++it) {
            m_assignment.insert(it.key(), it.value().userId);
            placed.insert(it.value().userId);
        }
    }
    for (const CrewMember &member : members)
        if (!placed.contains(member.userId))
            m_support.append(member);
}

// Carries the people already chosen over to the new type: they are gathered from the old units,
// followed by the support members, and arranged again. Those the new type has no place for end up
// as support. An unknown id changes nothing.
void CrewEditorPage::changeType(const QString &typeId)
{
    std::optional<CrewType> next;
    for (const CrewType &type : std::as_const(m_types))
        if (type.id == typeId)
            next = type;
    if (!next)
        return;
    // Must be gathered before buildUnits(), which replaces the units whose keys lead to the chosen
    // people.
    QList<CrewMember> members;
    for (const Unit &unit : std::as_const(m_units)) {
        const QString userId = m_assignment.value(unit.key);
        if (userId.isEmpty())
            continue;
        // Second source for someone who is not a candidate: the crew as it was opened. Someone in
        // neither keeps the bare id as a name and has no role.
        std::optional<CrewMember> known;
        if (m_crew)
            for (const CrewMember &member : m_crew->members)
                if (member.userId == userId)
                    known = member;
        CrewMember member;
        member.userId = userId;
        member.roleKind = unit.slot.kind;
        const Row *row = candidate(userId);
        member.fullName = row ? row->text(QStringLiteral("full_name")) : known ? known->fullName : userId;
        member.slotJobRoleId = row ? row->text(QStringLiteral("job_role_id"))
                                   : known ? known->slotJobRoleId : QString();
        member.jobRoleName = row ? row->text(QStringLiteral("job_role_name")).toUpper()
                                 : known ? known->jobRoleName : QString();
        members.append(member);
    }
    members.append(m_support);
    m_type = next;
    buildUnits();
    fillFrom(members);
    ++m_revision;
    render();
    // m_oversize is empty for a type that fits, so this also clears the error left from before.
    setError(m_oversize);
    if (m_typeList)
        m_typeList->setCurrentIndex(m_typeList->findData(typeId));
}

// Suggests candidates for one place. People in other places or in support are left out, while the
// one in this place can still be offered. A slot with a role id accepts only that role, and one
// without accepts any. An unknown key gives nothing.
QList<Row> CrewEditorPage::optionsFor(const QString &unitKey, const QString &typed) const
{
    QList<Row> options;
    const Unit *unit = nullptr;
    for (const Unit &candidateUnit : m_units)
        if (candidateUnit.key == unitKey)
            unit = &candidateUnit;
    if (!unit)
        return options;
    QSet<QString> taken;
    for (auto it = m_assignment.cbegin(); it != m_assignment.cend(); ++it)
        if (it.key() != unitKey && !it.value().isEmpty())
            taken.insert(it.value());
    for (const CrewMember &member : m_support)
        taken.insert(member.userId);
    // Typed text is matched anywhere in the name or the role, without regard to case: " sold "
    // becomes SOLD and finds someone whose role is SOLDADOR. Blank text leaves out nobody.
    const QString wanted = typed.trimmed().toUpper();
    for (const Row &row : m_candidates) {
        const QString id = row.text(QStringLiteral("id"));
        if (taken.contains(id))
            continue;
        if (!unit->slot.jobRoleId.isEmpty() && row.text(QStringLiteral("job_role_id")) != unit->slot.jobRoleId)
            continue;
        const QString haystack =
            (row.text(QStringLiteral("full_name")) + QLatin1Char(' ') + row.text(QStringLiteral("job_role_name")))
                .toUpper();
        if (!wanted.isEmpty() && !haystack.contains(wanted))
            continue;
        options.append(row);
        // Counted after the filters, so the limit applies to people who can really be chosen.
        if (options.size() == kSuggestionLimit)
            break;
    }
    return options;
}

CrewWorkerSearchCell *CrewEditorPage::cell(const QString &unitKey) const
{
    return m_cells.value(unitKey);
}

// Reads a person's qualifications once and keeps them for the life of the page, as rows are
// refreshed and rendered again often. A failed read is kept too, as an empty result, so it is not
// tried again on this page.
WorkerQualifications CrewEditorPage::qualificationsOf(const QString &userId)
{
    auto it = m_qualifications.constFind(userId);
    if (it != m_qualifications.cend())
        return *it;
    WorkerQualifications read;
    try {
        read = LocalDatabase::instance().crews().getWorkerQualifications(userId);
    } catch (const std::exception &) {
        // Shown as not registered; the save does not depend on it.
    }
    m_qualifications.insert(userId, read);
    return read;
}

QString CrewEditorPage::summaryOf(const QString &userId)
{
    const WorkerQualifications q = qualificationsOf(userId);
    return QStringLiteral("CONDUCTOR: ") + qualificationText(q.licenseCategories) + QStringLiteral(" · ALTURAS: ") +
           qualificationText(q.heightRoles) + QStringLiteral(" · E. CONFINADO: ") +
           qualificationText(q.confinedRoles);
}

// Rebuilds the whole card from m_units, m_assignment and m_support, which it only reads. It must
// run after any change to the units or the support list; a change of person in one place needs
// only refreshRow().
void CrewEditorPage::render()
{
    // takeAt() hands over the item, which must be deleted here, but not its widget. The widget is
    // deleted later by the event loop, so it is hidden now to keep it from showing along with the
    // new one.
    while (QLayoutItem *item = m_compositionLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Both maps point at widgets just given up for deletion, and must be emptied before new ones
    // are entered.
    m_cells.clear();
    m_qualificationCells.clear();
    m_compositionLayout->addWidget(ui::text(QStringLiteral("COMPOSICIÓN"), QStringLiteral("headline"),
                                               QStringLiteral("compositionTitle")));
    m_compositionLayout->addWidget(
        ui::text(QStringLiteral("BUSCA PERSONAL POR NOMBRE. SI PERTENECE A OTRA CUADRILLA, CONFIRMA SU TRASLADO."),
                    QStringLiteral("muted"), QStringLiteral("compositionHint")));
    m_compositionLayout->addWidget(ui::text(QStringLiteral("CURSOS Y LICENCIAS · TOMADOS DE LA FICHA DEL PERSONAL"),
                                               QStringLiteral("muted"), QStringLiteral("qualificationsHint")));

    auto *table = new QWidget;
    table->setObjectName(QStringLiteral("slotTable"));
    auto *grid = new QGridLayout(table);
    grid->setContentsMargins(0, 6, 0, 6);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(8);
    const QStringList qualifications = {QStringLiteral("CONDUCTOR"), QStringLiteral("T. ALTURAS"),
                                        QStringLiteral("E. CONFINADO")};
    // Wide: one row a place under a row of headings. Stacked: a block a place,
    // its name over its search field, its licences and courses labelled below.
    if (!m_stacked) {
        const QStringList headers = QStringList{QStringLiteral("PUESTO / CARGO"),
                                                QStringLiteral("BUSCAR Y SELECCIONAR TRABAJADOR")}
                                    + qualifications;
        for (int c = 0; c < headers.size(); ++c)
            grid->addWidget(tableCell(headers.at(c), true, QStringLiteral("slotHeader")), 0, c);
    }
    // Wide, row 0 holds the headings. Stacked, a place takes six rows: label, search, three
    // qualifications and a gap, so the first uses rows 0 to 5 and the second starts at 6.
    int r = m_stacked ? 0 : 1;
    for (const Unit &unit : std::as_const(m_units)) {
        QLabel *label = tableCell(slotLabel(unit.slot, unit.ordinal), false, QStringLiteral("slotLabel"));
        label->setProperty("unitKey", unit.key);
        const QString chosenName = nameOf(m_assignment.value(unit.key));
        const QString key = unit.key;
        // The key is copied into the callbacks because the unit it comes from is gone once m_units
        // is rebuilt.
        auto *search = new CrewWorkerSearchCell(
            key, chosenName, [this, key](const QString &typed) { return optionsFor(key, typed); }, table);
        connect(search, &CrewWorkerSearchCell::chosen, this,
                [this, key](const QString &userId) { selectPerson(key, userId); });
        connect(search, &CrewWorkerSearchCell::cleared, this, [this, key] { clearUnit(key); });
        connect(search, &CrewWorkerSearchCell::edited, this, [this, key](const QString &text) {
            // Typing over a chosen name empties the place; without one it only filters.
            const QString userId = m_assignment.value(key);
            if (userId.isEmpty())
                return;
            // Compared without outer blanks or case, so adding a space after the name does not
            // lose the person.
            if (text.trimmed().toUpper() != nameOf(userId).trimmed().toUpper()) {
                // The key stays with an empty id, which the rest of the page treats like a missing
                // one: an empty place.
                m_assignment.insert(key, QString());
                refreshRow(key);
            }
        });
        m_cells.insert(key, search);
        QList<QLabel *> cells;
        for (int c = 0; c < 3; ++c) {
            QLabel *q = tableCell(kNone, false, QStringLiteral("qualificationCell"));
            q->setProperty("unitKey", key);
            cells.append(q);
        }
        if (m_stacked) {
            label->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 900;"));
            grid->addWidget(label, r++, 0, 1, 2);
            grid->addWidget(search, r++, 0, 1, 2);
            for (int c = 0; c < 3; ++c) {
                grid->addWidget(tableCell(qualifications.at(c), true, QStringLiteral("qualificationCaption")), r, 0,
                                Qt::AlignTop);
                grid->addWidget(cells.at(c), r++, 1, Qt::AlignTop);
            }
            // Room between one place and the next.
            grid->setRowMinimumHeight(r++, 10);
        } else {
            grid->addWidget(label, r, 0, Qt::AlignTop);
            grid->addWidget(search, r, 1, Qt::AlignTop);
            for (int c = 0; c < 3; ++c)
                grid->addWidget(cells.at(c), r, 2 + c, Qt::AlignTop);
            ++r;
        }
        m_qualificationCells.insert(key, cells);
        // Comes after the cells are entered in the map, since refreshRow() finds them there and
        // does nothing for a key it does not know.
        refreshRow(key);
    }
    grid->setColumnStretch(1, 1);
    m_compositionLayout->addWidget(table);

    // Support members are only listed, with no way to change them here; save() writes them back.
    if (!m_support.isEmpty()) {
        m_compositionLayout->addWidget(ui::text(QStringLiteral("PERSONAL DE APOYO CONSERVADO"),
                                                   QStringLiteral("headline"), QStringLiteral("supportTitle")));
        for (const CrewMember &member : std::as_const(m_support)) {
            QLabel *line = ui::text(QStringLiteral("• ") + member.fullName + QStringLiteral(" · ") +
                                           roleOrNone(member.jobRoleName) + QLatin1Char('\n') +
                                           summaryOf(member.userId),
                                       QString(), QStringLiteral("supportLine"));
            line->setProperty("userId", member.userId);
            m_compositionLayout->addWidget(line);
        }
    }
}

void CrewEditorPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool stacked = event->size().width() < kStackedWidth;
    // A resize that stays on the same side of kStackedWidth must not rebuild the table, or each
    // step of dragging the window would throw away the text being typed. At exactly kStackedWidth
    // the layout is the wide one.
    if (stacked == m_stacked)
        return;
    m_stacked = stacked;
    // What is typed in a search field is not kept; the chosen people are.
    render();
}

// The three cells follow the order of the headings: licences, heights, confined spaces. A key
// without its three cells is ignored.
void CrewEditorPage::refreshRow(const QString &unitKey)
{
    const QList<QLabel *> cells = m_qualificationCells.value(unitKey);
    if (cells.size() != 3)
        return;
    const QString userId = m_assignment.value(unitKey);
    if (userId.isEmpty()) {
        for (QLabel *q : cells)
            q->setText(kNone);
        return;
    }
    const WorkerQualifications q = qualificationsOf(userId);
    cells.at(0)->setText(qualificationText(q.licenseCategories));
    cells.at(1)->setText(qualificationText(q.heightRoles));
    cells.at(2)->setText(qualificationText(q.confinedRoles));
}

// An empty text clears the error and hides the label, so it leaves no gap on the page.
void CrewEditorPage::setError(const QString &error)
{
    m_error = error;
    if (m_errorLabel) {
        m_errorLabel->setText(error);
        m_errorLabel->setVisible(!error.isEmpty());
    }
}

// Asks the store, at the moment of choosing, which crew the person is in. Someone free is taken at
// once, and someone in another crew only after the transfer is confirmed. If the store fails, the
// error shows and the assignment stays as it was.
void CrewEditorPage::selectPerson(const QString &unitKey, const QString &userId)
{
    Row availability;
    try {
        availability = LocalDatabase::instance().crews().workerCrewAvailability(userId, m_crew ? m_crew->id : QString());
    } catch (const std::exception &failure) {
        setError(fullErrorText(failure));
        return;
    }
    // Holds copies of both ids, as it may run after this method has returned. The cell is looked
    // up by key when it runs, because render() may have replaced it while the question was open.
    auto take = [this, unitKey, userId] {
        m_assignment.insert(unitKey, userId);
        if (CrewWorkerSearchCell *search = cell(unitKey))
            search->showChosen(nameOf(userId));
        refreshRow(unitKey);
        setError(QString());
    };
    const QString sourceCrew = availability.text(QStringLiteral("crew_id"));
    // A confirmation counts only for the crew it was given for: a person confirmed out of one crew
    // and since moved to another is asked about again.
    if (sourceCrew.isEmpty() || m_confirmed.value(userId) == sourceCrew) {
        take();
        return;
    }
    // The answer may come after the page is gone. The pointer is then null, and the test on it
    // must come before anything else, since take() uses the page directly.
    QPointer<CrewEditorPage> self(this);
    confirmWorkerTransfer(this, availability, [self, take, userId, sourceCrew](bool yes) {
        if (!self || !isMounted(self))
            return;
        if (!yes) {
            // The cells show again what was chosen before.
            ++self->m_revision;
            // The names come from m_assignment, so a place already emptied by typing over its name
            // gets an empty field back.
            for (auto it = self->m_cells.cbegin(); it != self->m_cells.cend(); ++it)
                it.value()->showChosen(self->nameOf(self->m_assignment.value(it.key())));
            return;
        }
        // Kept for save() as well, which passes the confirmed transfers to the store.
        self->m_confirmed.insert(userId, sourceCrew);
        take();
    });
}

// Answers the cell's cleared signal; the cell has already emptied its own field, so only the
// assignment and the qualifications are left to update.
void CrewEditorPage::clearUnit(const QString &unitKey)
{
    m_assignment.insert(unitKey, QString());
    refreshRow(unitKey);
}

// Checks, writes and closes, returning true only when the store took the crew. On any failure the
// page stays open with its choices and shows the reason.
bool CrewEditorPage::save()
{
    // Comes first because an oversized type has no units, and the checks on places below would
    // find nothing to object to.
    if (!m_oversize.isEmpty()) {
        setError(m_oversize);
        return false;
    }
    if (!m_type) {
        setError(kIncomplete);
        return false;
    }
    // Only a new crew must have all its places filled. An existing one may be saved with gaps,
    // which are skipped when the drafts are made.
    if (!m_crew) {
        for (const Unit &unit : std::as_const(m_units))
            if (m_assignment.value(unit.key).isEmpty()) {
                setError(kIncomplete);
                return false;
            }
    }
    QSet<QString> seen;
    QList<CrewMemberDraft> drafts;
    for (const Unit &unit : std::as_const(m_units)) {
        const QString userId = m_assignment.value(unit.key);
        if (userId.isEmpty())
            continue;
        // The suggestions already leave out people placed elsewhere, but selectPerson() does not
        // check for it, so it is settled here before writing.
        if (seen.contains(userId)) {
            setError(kTwoPlaces);
            return false;
        }
        seen.insert(userId);
        drafts.append({userId, unit.slot.kind, unit.slot.jobRoleId});
    }
    // Support members go back with the rest, as the drafts are the whole composition handed to the
    // store.
    for (const CrewMember &member : std::as_const(m_support))
        drafts.append({member.userId, QStringLiteral("SUPPORT"), member.slotJobRoleId});
    try {
        CrewStore store = LocalDatabase::instance().crews();
        if (m_crew)
            store.updateCrewComposition(m_confirmed, m_crew->id, m_type->id, drafts);
        else
            store.createCrew(m_branchId, m_confirmed, m_type->id, drafts);
    } catch (const std::exception &failure) {
        setError(fullErrorText(failure));
        return false;
    }
    // Set before the page is closed, so it already holds while closing runs. Nothing of the page
    // is used after closePage().
    m_saved = true;
    setError(QString());
    closePage(this);
    return true;
}

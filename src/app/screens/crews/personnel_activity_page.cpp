/*
 * Draws and runs one tab for a single temporary personnel function of a branch. reload() reads the
 * groups, their members and, for RECORREDOR, the routes and their assignments into the tab's
 * lists; render() rebuilds the whole content from those lists, at once or when the tab is next
 * shown. Actions run as chains of callbacks: a picker or a question opens, its answer continues
 * the chain, and change() does the write and then reloads. An answer comes after the opening call
 * has returned, so the callbacks hold a QPointer to the tab and stop when it is gone. What a chain
 * has gathered so far lives only in the lambda captures, so a chain broken off before change()
 * leaves the store untouched.
 */
#include "screens/crews/personnel_activity_page.h"

#include "data/crews/crew_page_reads.h"
#include "data/crews/personnel_activity_store.h"
#include "data/hse/inspection_route_store.h"
#include "data/local_database.h"
#include "models/display_format.h"
#include "screens/navigation_stack.h"
#include "widgets/empty_state.h"
#include "widgets/error_text.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/wrapped_check_box.h"
#include "widgets/wrapping_button.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The two activity types treated specially; they are compared with m_type exactly, case included.
// A tab of another type falls into the remaining branches: one person per group and one OT per
// group.
const QString kRecorredor = QStringLiteral("RECORREDOR");
const QString kClientSupport = QStringLiteral("APOYO_CLIENTE");
const QString kNoActivityOrders = QStringLiteral("NO HAY OT DISPONIBLES PARA ESTA ACTIVIDAD.");
const QString kNoBranchOrders = QStringLiteral("NO HAY OT DISPONIBLES EN ESTA SECCIONAL.");
const QString kNoOtherRoutes =
    QStringLiteral("NO HAY OTROS RECORRIDOS DISPONIBLES. CREA UNO CON «AGREGAR RECORRIDO».");
const QString kNoMatchingOrders = QStringLiteral("NO HAY OT QUE COINCIDAN CON LA BÚSQUEDA.");

// The role is trimmed before the test, so a name of blanks counts as missing: " operador " gives
// "OPERADOR", while "   " gives "SIN CARGO".
QString roleOf(const Row &row)
{
    const QString role = row.text(QStringLiteral("job_role_name")).trimmed();
    return role.isEmpty() ? QStringLiteral("SIN CARGO") : role.toUpper();
}

QString frequencyLabel(const Row &row)
{
    return InspectionRouteStore::inspectionRouteFrequencyLabel(row.text(QStringLiteral("frequency")));
}

// A bounded, scrolling column of entries inside a dialog.
QVBoxLayout *entryList(FormDialog *dialog, const QString &objectName, int maxHeight)
{
    auto *holder = new QWidget;
    holder->setObjectName(objectName);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QScrollArea *scroll = ui::scrollArea(holder);
    scroll->setMaximumHeight(maxHeight);
    // The minimum is capped by maxHeight so that it can't exceed the maximum set just above: a
    // list of 420 gets a minimum of 160, and one of 120 would get 120.
    scroll->setMinimumHeight(std::min(maxHeight, 160));
    dialog->addWidget(scroll);
    // Callers add their rows to this column and then a stretch, which keeps a short list at the
    // top of the scrolling area.
    return column;
}

// Both lines go into one button text, joined by a line feed, so the whole entry is a single click
// target. The flat style and left alignment make it read as a list row.
QPushButton *entryButton(const QString &title, const QString &line, const QString &objectName)
{
    auto *entry = new WrappingButton(title + QLatin1Char('\n') + line);
    entry->setObjectName(objectName);
    entry->setFlat(true);
    entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px; }"));
    return entry;
}

// The menu button (three dots) of a card or a row; its menu is `button->menu()`.
QToolButton *menuButton(const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    icons::setButtonIcon(button, QStringLiteral("more_vert"), theme::muted);
    // With InstantPopup a press opens the menu at once; the default mode of QToolButton would need
    // the button to be held down.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    // QToolButton::setMenu() doesn't take ownership, so the menu is given the button as its parent
    // and is destroyed with it when the cards are rebuilt.
    button->setMenu(new QMenu(button));
    return button;
}

// A row of a card: a bold title over a muted line on the left; the caller
// adds what sits on the right to the returned layout.
QHBoxLayout *twoLineRow(QWidget *row, int verticalMargin, const QString &title,
                        const QString &titleName, const QString &line, const QString &lineName)
{
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, verticalMargin, 0, verticalMargin);
    auto *texts = new QVBoxLayout;
    QLabel *heading = ui::text(title, QString(), titleName, row);
    heading->setStyleSheet(QStringLiteral("font-weight: 800;"));
    texts->addWidget(heading);
    texts->addWidget(ui::text(line, QStringLiteral("muted"), lineName, row));
    // The stretch gives the texts the spare width, which pushes whatever the caller adds
    // afterwards (a menu or a text button) to the right edge.
    layout->addLayout(texts, 1);
    return layout;
}

// "<pipeline> · <OT>", the title of a route in the lists.
QString routeTitle(const Row &route)
{
    // The bare "OT" is used only when the route's order has neither an official number nor an
    // internal code. A pipeline "CUSIANA" with official number "4500123" gives "CUSIANA · OT
    // 4500123".
    return route.text(QStringLiteral("gas_pipeline")) + QStringLiteral(" · ") +
           PersonnelActivityTab::orderLabel(route, QStringLiteral("OT"));
}

// A picker dialog without an accept button: a click on an entry chooses it.
FormDialog *pickerDialog(QWidget *anchor, const QString &title, int width,
                         const QString &objectName)
{
    auto *dialog = new FormDialog(anchor, title, width, QString(), objectName);
    // With the accept button hidden, a picker is accepted through chooseOnClick(); closing it in
    // another way counts as no choice.
    dialog->acceptButton()->hide();
    return dialog;
}

UpperCaseLineEdit *searchField(const QString &objectName, const QString &placeholder)
{
    auto *search = new UpperCaseLineEdit;
    search->setObjectName(objectName);
    search->setPlaceholderText(placeholder);
    return search;
}

// A click on `entry` stores `value` in `chosen` and accepts the dialog.
template <typename Value>
void chooseOnClick(QPushButton *entry, QDialog *dialog, std::shared_ptr<Value> chosen, Value value)
{
    // The value is stored before accept(), because accepting can run the dialog's result callback
    // at once and that callback reads `chosen`. The shared pointer keeps the value alive for both
    // lambdas, whichever of them is destroyed first.
    QObject::connect(entry, &QPushButton::clicked, dialog, [dialog, chosen, value] {
        *chosen = value;
        dialog->accept();
    });
}

// Shows the entries `matches` keeps and the "none" line when it keeps none.
void filterEntries(const QList<QPushButton *> &entries, QLabel *none,
                   const std::function<bool(int)> &matches)
{
    // `matches` gets the position in `entries`, so the caller's data list must have the same order
    // and length. Entries are hidden and not removed, which keeps those positions valid from one
    // search to the next.
    int shown = 0;
    for (int i = 0; i < entries.size(); ++i) {
        const bool match = matches(i);
        entries.at(i)->setVisible(match);
        shown += match ? 1 : 0;
    }
    // An empty `entries` also ends with shown at 0, so the "none" line appears then too.
    none->setVisible(shown == 0);
}

// An order in a picker: "<number> · <title>" over its location.
QPushButton *orderEntry(const WorkOrder &order, const QString &objectName)
{
    // A blank location is replaced by a fixed text, so the entry keeps its second line.
    QPushButton *entry = entryButton(
        order.displayNumber() + QStringLiteral(" · ") + order.title,
        order.location.trimmed().isEmpty() ? QStringLiteral("SIN UBICACIÓN") : order.location,
        objectName);
    // Only a tag on the widget: the pickers get their choice from the value captured by
    // chooseOnClick(), not from this property.
    entry->setProperty("orderId", order.id);
    return entry;
}

// The first row whose "id" is `id`.
std::optional<Row> rowWithId(const QList<Row> &rows, const QString &id)
{
    // The result is a Row object of its own and not a reference into `rows`, so a caller can go on
    // using it after a reload has replaced the list.
    for (const Row &row : rows)
        if (row.text(QStringLiteral("id")) == id)
            return row;
    return std::nullopt;
}

// The route of `routes` held by the assignment, the last one listed when
// several are.
std::optional<Row> routeOfAssignment(const QList<Row> &routes, const QString &assignmentId)
{
    // In these rows "id" is the route and "assignment_id" is the link between the route and one
    // group, so the search must go by the latter. The loop runs to the end on purpose of the rule
    // above: a later match overwrites an earlier one.
    std::optional<Row> found;
    for (const Row &route : routes)
        if (route.text(QStringLiteral("assignment_id")) == assignmentId)
            found = route;
    return found;
}

} // namespace

// The branch and the type are fixed here; the other methods take both from the members.
// `onChanged` may be empty, since reload() tests it before calling.
PersonnelActivityTab::PersonnelActivityTab(const QString &branchId, const QString &activityType,
                                           std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_branchId(branchId)
    , m_type(activityType)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("personnelActivityTab"));
    setProperty("activityType", activityType);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The layout must exist before this call, because reload() can go straight on to render(),
    // which adds the scroll area to it. Passing false keeps the owner from being told of a change
    // while the tab is still being built.
    reload(false);
}

QString PersonnelActivityTab::label() const
{
    return PersonnelActivityStore::personnelActivityLabel(m_type);
}

// True for the one type whose groups may hold several people. It decides between checkboxes and
// radio buttons in pickPeople(), whether a group name is asked for, and whether members can be
// added or removed.
bool PersonnelActivityTab::isGroup() const
{
    return m_type == kClientSupport;
}

// True for the type that works with routes. Its groups get any number of route assignments, while
// groups of the other types get at most one OT through their own row.
bool PersonnelActivityTab::isRecorredor() const
{
    return m_type == kRecorredor;
}

// pickInspectionRoute() passes both the route texts and the typed search through here, so the two
// sides are compared in the same form. Normalising only one of them would make matches fail.
QString PersonnelActivityTab::normalizeSearch(const QString &text)
{
    return WorkOrder::normalizeSearchText(text);
}

// The official number wins and gets the "OT " prefix; an internal code is shown as it is;
// otherwise the fallback is returned. For example official " 4500123 " gives "OT 4500123", and a
// blank official with internal "A-7" gives "A-7".
QString PersonnelActivityTab::orderLabel(const Row &row, const QString &fallback)
{
    const QString official = row.text(QStringLiteral("official_number")).trimmed();
    if (!official.isEmpty())
        return QStringLiteral("OT ") + official;
    const QString internal = row.text(QStringLiteral("internal_code")).trimmed();
    return internal.isEmpty() ? fallback : internal;
}

// Replaces all the lists in one go and redraws. The reads are synchronous, so when this returns
// the lists are already the new ones, though the drawing may still be waiting for the tab to be
// shown.
void PersonnelActivityTab::reload(bool notifyParent)
{
    // Pickers and questions can end after the tab has left the screen; in that case neither the
    // store nor the widgets are touched.
    if (!isMounted(this))
        return;
    try {
        LocalDatabase &db = LocalDatabase::instance();
        m_groups = db.personnelActivities().getPersonnelActivityGroups(m_branchId, m_type);
        m_members = crew_page_reads::activityMembersByGroup(db, m_branchId, m_type);
        if (isRecorredor()) {
            m_routes = db.inspectionRoutes().getInspectionRoutes(m_branchId);
            m_assigned = crew_page_reads::assignedRoutesByGroup(db, m_branchId);
        } else {
            // For the other types the route lists stay empty, so groupCard() can look up
            // m_assigned without testing the type first.
            m_routes.clear();
            m_assigned.clear();
        }
    } catch (const std::exception &failure) {
        // A read can fail after some lists were already assigned. Clearing all four avoids a
        // drawing that mixes new groups with old members or routes.
        m_groups.clear();
        m_routes.clear();
        m_members.clear();
        m_assigned.clear();
        renderWhenShown();
        message(failure);
        // Leaving here skips m_onChanged, so the owner is notified only after a complete read.
        return;
    }
    renderWhenShown();
    if (notifyParent && m_onChanged)
        m_onChanged();
}

void PersonnelActivityTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only crossing the width limit redraws, since the layout differs just between wide and
    // narrow; a resize on the same side of it costs nothing. While a drawing is pending nothing is
    // done, because render() will measure the width itself.
    if (!m_renderPending && (width() >= kButtonsWidth) != m_wide)
        renderWhenShown();
}

void PersonnelActivityTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Makes up for a drawing put off while the tab was hidden. Several reloads in that time end in
    // a single render() of the last lists read.
    if (m_renderPending)
        render();
}

// Draws now when the tab is visible or has no parent; otherwise it only sets the flag that
// showEvent() looks at. Code that changes the lists should come through here and not call render()
// directly, or hidden tabs would build their cards for nothing.
void PersonnelActivityTab::renderWhenShown()
{
    // A tab alone (no parent) draws at once, as its own window would.
    m_renderPending = parentWidget() && !isVisible();
    if (!m_renderPending)
        render();
}

// Searches the list of the last reload and not the store, so an id that has since disappeared from
// it gives nullopt. The actions use that as a signal to stop before opening a dialog. routeById()
// works the same way on the routes.
std::optional<Row> PersonnelActivityTab::groupById(const QString &groupId) const
{
    return rowWithId(m_groups, groupId);
}

std::optional<Row> PersonnelActivityTab::routeById(const QString &routeId) const
{
    return rowWithId(m_routes, routeId);
}

// Removes the prefix "Bad state: ", which is 11 characters long, so that only the message proper
// is shown: "Bad state: falta un jefe" becomes "FALTA UN JEFE". If the prefix is changed, the 11
// must change with it.
void PersonnelActivityTab::message(const std::exception &failure)
{
    QString text = fullErrorText(failure);
    if (text.startsWith(QLatin1String("Bad state: ")))
        text = text.mid(11);
    snack(text.toUpper());
}

// Silently drops the text when the tab is no longer mounted, so callers at the end of a dialog
// chain needn't test for it.
void PersonnelActivityTab::snack(const QString &text)
{
    if (isMounted(this))
        ui::showSnack(this, text);
}

// Runs `reading` before returning, which is why callers may capture their local lists by
// reference. On failure the message has already been shown; callers just return, and their `done`
// callback is then not called.
bool PersonnelActivityTab::read(const std::function<void()> &reading)
{
    try {
        reading();
        return true;
    } catch (const std::exception &failure) {
        message(failure);
        return false;
    }
}

// The single path for writes. A failed write shows its message and leaves the lists and the
// drawing as they were; a successful one reloads, so the cards show what the store now holds and
// not a guess made here.
bool PersonnelActivityTab::change(const std::function<void()> &write, const QString &done)
{
    try {
        write();
    } catch (const std::exception &failure) {
        message(failure);
        return false;
    }
    reload();
    // An empty `done` means success is silent. The text comes after the reload, so it is shown
    // over the new content.
    if (!done.isEmpty())
        snack(done);
    // Reports on the write alone: reload() handles its own errors, so true is returned even when
    // the reading after the write failed.
    return true;
}

// Calls `onYes` only on acceptance and only while the tab is still mounted. Cancelling calls
// nothing, so a caller that needs to know of a refusal must use another dialog, as
// confirmTransfer() does.
void PersonnelActivityTab::confirm(const QString &title, const QString &text, const QString &yes,
                                   const QString &objectName, std::function<void()> onYes)
{
    auto *dialog = new ConfirmDialog(this, title, text, yes, true, objectName);
    QPointer<PersonnelActivityTab> self(this);
    openDialog(dialog, [self, onYes](int result) {
        if (self && isMounted(self) && result == QDialog::Accepted)
            onYes();
    });
}

// --- Drawing -----------------------------------------------------------------

void PersonnelActivityTab::render()
{
    // Cleared before drawing, so that later resize events are again compared with m_wide.
    m_renderPending = false;
    m_wide = width() >= kButtonsWidth;
    // Taken before the old scroll area is dropped and put back at the end, so a reload after an
    // action doesn't throw the person back to the top. The first drawing has no area yet and
    // starts at 0.
    const int position = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
    if (m_scroll) {
        m_layout->removeWidget(m_scroll);
        m_scroll->hide();
        // Must not be a direct delete: render() often runs inside a click of a button or menu that
        // lives in this very area. QUITAR OT, for example, goes through clearOrder(), change() and
        // reload() to here, and the sender has to survive until its signal has returned. Hiding it
        // first keeps the old content from showing until then.
        m_scroll->deleteLater();
    }
    // The content is made inside its scroll area, so its cards are styled once.
    m_scroll = ui::scrollArea(new QWidget, this);
    m_scroll->setObjectName(QStringLiteral("activityScroll"));
    QWidget *content = m_scroll->widget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    column->addWidget(header());
    if (isRecorredor())
        column->addWidget(routesCard());
    // An empty list gets an explanation of the next step in place of cards. It also appears after
    // a failed read, since reload() clears the groups then.
    if (m_groups.isEmpty()) {
        auto *empty = new EmptyState(
            isGroup() ? QStringLiteral("groups") : QStringLiteral("route"),
            QStringLiteral("SIN ") + label(),
            isRecorredor()
                ? QStringLiteral("AGREGA UNA PERSONA Y LUEGO ASÍGNALE UNO O MÁS RECORRIDOS.")
                : QStringLiteral(
                      "AGREGA PERSONAL CUANDO SEA NECESARIO. SOLO CONTARÁ COMO PROGRAMADO AL "
                      "TENER UNA ASIGNACIÓN DEL DÍA."),
            content);
        empty->setObjectName(QStringLiteral("activityEmptyState"));
        column->addWidget(empty);
    }
    // as_const keeps the range loop from detaching, that is deep-copying, the implicitly shared Qt
    // list.
    for (const Row &group : std::as_const(m_groups))
        column->addWidget(groupCard(group));
    // Takes up the height left over, so a few cards stay at the top and aren't spread over the
    // page.
    column->addStretch(1);
    m_layout->addWidget(m_scroll);
    m_scroll->verticalScrollBar()->setValue(position);
}

// Uses m_wide, which render() has just set from the current width, to choose between buttons
// beside the titles and buttons below them. Both forms hold the same widgets, so the rest of the
// method doesn't need to know which one it is.
QWidget *PersonnelActivityTab::header()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("activityHeader"));
    // The casts give both arms of the conditional the common base type, which C++ needs here since
    // neither layout class converts to the other.
    QBoxLayout *layout = m_wide ? static_cast<QBoxLayout *>(new QHBoxLayout(box))
                                : static_cast<QBoxLayout *>(new QVBoxLayout(box));
    layout->setContentsMargins(0, 0, 0, 0);
    auto *titles = new QVBoxLayout;
    titles->addWidget(ui::text(label(), QStringLiteral("headline"), QStringLiteral("activityTitle"), box));
    QString explanation;
    if (isGroup())
        explanation = QStringLiteral("CREA GRUPOS DE UNA O MÁS PERSONAS. ESTA FUNCIÓN ES TEMPORAL Y NO CAMBIA EL "
                                     "CARGO ORIGINAL.");
    else if (isRecorredor())
        explanation = QStringLiteral("AGREGA RECORREDORES Y ASÍGNALES UNO O MÁS RECORRIDOS. ESTA FUNCIÓN ES "
                                     "TEMPORAL Y NO CAMBIA EL CARGO ORIGINAL.");
    else
        explanation = QStringLiteral("ASIGNA UNA PERSONA Y UNA OT. ESTA FUNCIÓN ES TEMPORAL Y NO CAMBIA EL CARGO "
                                     "ORIGINAL.");
    titles->addWidget(ui::text(explanation, QStringLiteral("muted"), QStringLiteral("activityExplanation"), box));
    layout->addLayout(titles, 1);
    auto *buttons = new QHBoxLayout;
    if (isRecorredor()) {
        QPushButton *route = ui::button(QStringLiteral("AGREGAR RECORRIDO"), QStringLiteral("outlined"),
                                           QStringLiteral("addRouteButton"), QStringLiteral("route"), box);
        // An empty route id asks editRoute() for a new route; an existing id would open that route
        // for editing.
        connect(route, &QPushButton::clicked, this, [this] { editRoute(QString()); });
        buttons->addWidget(route);
    }
    QPushButton *create = ui::button(isGroup() ? QStringLiteral("NUEVO GRUPO") : QStringLiteral("AGREGAR PERSONA"),
                                        QStringLiteral("filled"), QStringLiteral("createGroupButton"),
                                        QStringLiteral("groups"), box);
    connect(create, &QPushButton::clicked, this, &PersonnelActivityTab::create);
    buttons->addWidget(create);
    // In the narrow form the button row has the whole width; the stretch keeps the buttons at
    // their own size on the left.
    if (!m_wide)
        buttons->addStretch(1);
    layout->addLayout(buttons);
    return box;
}

// Lists the branch's routes whether or not somebody holds them; the assigned ones appear again
// inside the cards of their groups. Built only for the RECORREDOR tab.
QWidget *PersonnelActivityTab::routesCard()
{
    QFrame *card = ui::card(QStringLiteral("routesCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    auto *head = new QHBoxLayout;
    head->addWidget(ui::text(QStringLiteral("RECORRIDOS CONFIGURADOS (%1)").arg(m_routes.size()),
                                QStringLiteral("headline"), QStringLiteral("routesHeading"), card),
                    1);
    QPushButton *add = ui::button(QStringLiteral("NUEVO"), QStringLiteral("text"), QStringLiteral("newRouteButton"),
                                     QString(), card);
    connect(add, &QPushButton::clicked, this, [this] { editRoute(QString()); });
    head->addWidget(add);
    column->addLayout(head);
    column->addWidget(ui::text(QStringLiteral("CADA RECORRIDO TIENE UNA OT ASOCIADA, GASODUCTO Y FRECUENCIA. LA "
                                                 "MISMA OT PUEDE USARSE EN VARIOS RECORRIDOS."),
                                  QStringLiteral("muted"), QStringLiteral("routesNote"), card));
    if (m_routes.isEmpty())
        column->addWidget(ui::text(QStringLiteral("AÚN NO HAY RECORRIDOS CREADOS."), QString(),
                                      QStringLiteral("noRoutesText"), card));
    for (const Row &route : std::as_const(m_routes)) {
        auto *row = new QWidget(card);
        row->setObjectName(QStringLiteral("routeRow"));
        // The menu actions capture this id and not the row, because m_routes is replaced at each
        // reload. editRoute() and deleteRoute() look the row up again when they run.
        const QString id = route.text(QStringLiteral("id"));
        row->setProperty("routeId", id);
        // How many assignments the store counted for this route at the last reload; deleteRoute()
        // uses the same column to decide on its extra warning.
        const qint64 count = route.value(QStringLiteral("assigned_count")).toLongLong();
        QHBoxLayout *line =
            twoLineRow(row, 4, routeTitle(route), QStringLiteral("routeTitle"),
                       route.text(QStringLiteral("work_order_title")) + QStringLiteral(" · ") +
                           frequencyLabel(route) + QStringLiteral(" · ") +
                           display_format::countText(count, QStringLiteral("RECORREDOR"),
                                                     QStringLiteral("RECORREDORES")),
                       QStringLiteral("routeSubtitle"));
        QToolButton *more = menuButton(QStringLiteral("routeMenuButton"), row);
        QMenu *menu = more->menu();
        menu->addAction(QStringLiteral("EDITAR RECORRIDO"), this, [this, id] { editRoute(id); })
            ->setObjectName(QStringLiteral("editRouteAction"));
        menu->addAction(QStringLiteral("ELIMINAR RECORRIDO"), this, [this, id] { deleteRoute(id); })
            ->setObjectName(QStringLiteral("deleteRouteAction"));
        line->addWidget(more, 0, Qt::AlignTop);
        column->addWidget(row);
    }
    return card;
}

// Builds the green or red box that tells whether a group has what it needs to be scheduled. The
// caller decides what "assigned" means: at least one route for RECORREDOR, an OT for the other
// types.
QWidget *PersonnelActivityTab::badge(bool assigned, const QString &title, const QString &detail)
{
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("assignmentBadge"));
    box->setProperty("assigned", assigned);
    const QString colour = assigned ? QStringLiteral("#2E7D32") : QStringLiteral("#C62828");
    // %1 is the background and %2 both the border and the text colour. The frame rule is limited
    // by object name because QLabel derives from QFrame: a plain QFrame rule would draw the border
    // around each label too. Renaming the box therefore means changing this selector.
    box->setStyleSheet(QStringLiteral("QFrame#assignmentBadge { background: %1; border: 1px solid %2; "
                                      "border-radius: 10px; } QLabel { color: %2; }")
                           .arg(assigned ? QStringLiteral("#E8F5E9") : QStringLiteral("#FDECEA"), colour));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(10, 6, 10, 6);
    auto *mark = new QLabel(box);
    mark->setObjectName(QStringLiteral("badgeMark"));
    icons::setLabelIcon(mark, assigned ? QStringLiteral("check") : QStringLiteral("close"), 18,
                        QColor(colour));
    row->addWidget(mark, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    QLabel *heading = ui::text(title, QString(), QStringLiteral("badgeTitle"), box);
    heading->setStyleSheet(QStringLiteral("font-weight: 800;"));
    texts->addWidget(heading);
    // A blank detail adds no label, so the badge shrinks to its title line.
    if (!detail.trimmed().isEmpty())
        texts->addWidget(ui::text(detail, QString(), QStringLiteral("badgeDetail"), box));
    row->addLayout(texts, 1);
    return box;
}

// Builds a card from one group row plus the lists m_members and m_assigned, both keyed by the
// group's id. The buttons and actions capture ids only, so they stay valid when a reload replaces
// those lists.
QWidget *PersonnelActivityTab::groupCard(const Row &group)
{
    const QString groupId = group.text(QStringLiteral("id"));
    const QString name = group.text(QStringLiteral("name"));
    QFrame *card = ui::card(QStringLiteral("activityGroupCard"));
    card->setProperty("groupId", groupId);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);

    auto *top = new QHBoxLayout;
    // A support group shows its own name. The other types hold one person whose name create() used
    // as the group name, so the function is put in front of it.
    QLabel *title = ui::text(isGroup() ? name : label() + QStringLiteral(" · ") + name, QString(),
                                QStringLiteral("groupTitle"), card);
    title->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 15px;"));
    top->addWidget(title, 1);
    QToolButton *more = menuButton(QStringLiteral("groupMenuButton"), card);
    QMenu *menu = more->menu();
    // Groups of RECORREDOR get routes and not an OT, so the two kinds of action exclude each other
    // in this menu.
    if (isRecorredor()) {
        menu->addAction(QStringLiteral("ASIGNAR RECORRIDO"), this, [this, groupId] { assignRoute(groupId); })
            ->setObjectName(QStringLiteral("assignRouteAction"));
    } else {
        menu->addAction(QStringLiteral("ASIGNAR / CAMBIAR OT"), this, [this, groupId] { assignOrder(groupId); })
            ->setObjectName(QStringLiteral("assignOrderAction"));
        // Removing an OT is offered only when the row has one; clearOrder() itself makes no such
        // test.
        if (!group.text(QStringLiteral("work_order_id")).isEmpty())
            menu->addAction(QStringLiteral("QUITAR OT"), this, [this, groupId] { clearOrder(groupId); })
                ->setObjectName(QStringLiteral("clearOrderAction"));
    }
    if (isGroup())
        menu->addAction(QStringLiteral("AGREGAR PERSONAL"), this, [this, groupId] { addMember(groupId); })
            ->setObjectName(QStringLiteral("addMemberAction"));
    menu->addSeparator();
    menu->addAction(QStringLiteral("FINALIZAR ACTIVIDAD"), this, [this, groupId] { archive(groupId); })
        ->setObjectName(QStringLiteral("archiveGroupAction"));
    top->addWidget(more, 0, Qt::AlignTop);
    column->addLayout(top);

    // value() gives an empty list for a group without assignments, and for the other types too,
    // since reload() keeps m_assigned empty there.
    const QList<Row> assignedRoutes = m_assigned.value(groupId);
    if (isRecorredor()) {
        const bool assigned = !assignedRoutes.isEmpty();
        column->addWidget(
            badge(assigned,
                  assigned ? display_format::countText(assignedRoutes.size(),
                                                       QStringLiteral("RECORRIDO ASIGNADO"),
                                                       QStringLiteral("RECORRIDOS ASIGNADOS"))
                           : QStringLiteral("SIN RECORRIDO ASIGNADO"),
                  assigned ? QStringLiteral("LISTO PARA PROGRAMACIÓN.")
                           : QStringLiteral("ASÍGNALO PARA QUE PUEDA PROGRAMARSE.")));
    } else {
        // The label is taken only when there is a work order id, and an empty label counts as not
        // assigned. With "OT 4500123" and the title "LIMPIEZA" the badge reads "OT 4500123 ·
        // LIMPIEZA"; with a blank title it is just "OT 4500123".
        const QString ot = group.text(QStringLiteral("work_order_id")).isEmpty() ? QString() : orderLabel(group);
        const bool assigned = !ot.isEmpty();
        const QString orderTitle = group.text(QStringLiteral("work_order_title")).trimmed();
        column->addWidget(badge(assigned,
                                !assigned              ? QStringLiteral("SIN OT ASIGNADA")
                                : orderTitle.isEmpty() ? ot
                                                       : ot + QStringLiteral(" · ") + orderTitle,
                                assigned ? QStringLiteral("OT ACTIVA Y LISTA PARA PROGRAMACIÓN.")
                                         : QStringLiteral("ESTA PERSONA TODAVÍA NO TIENE ORDEN DE TRABAJO.")));
    }

    const QList<Row> members = m_members.value(groupId);
    for (const Row &member : members) {
        auto *row = new QWidget(card);
        row->setObjectName(QStringLiteral("groupMemberRow"));
        const QString userId = member.text(QStringLiteral("user_id"));
        row->setProperty("userId", userId);
        QHBoxLayout *line = twoLineRow(row, 2, member.text(QStringLiteral("full_name")).toUpper(),
                                       QStringLiteral("groupMemberName"),
                                       roleOf(member) + QStringLiteral(" · FUNCIÓN: ") + label(),
                                       QStringLiteral("groupMemberLine"));
        // The button is left out for the last member, so a group can't be emptied from here; such
        // a group is closed with FINALIZAR ACTIVIDAD. With two members both rows have the button,
        // and after one is removed the reload draws the other without it.
        if (isGroup() && members.size() >= 2) {
            QPushButton *remove = ui::button(QStringLiteral("QUITAR DEL GRUPO"), QStringLiteral("text"),
                                                QStringLiteral("removeFromGroupButton"), QString(), row);
            connect(remove, &QPushButton::clicked, this,
                    [this, groupId, userId] { removeMember(groupId, userId); });
            line->addWidget(remove, 0, Qt::AlignTop);
        }
        column->addWidget(row);
    }

    if (isRecorredor()) {
        auto *head = new QHBoxLayout;
        head->addWidget(ui::text(QStringLiteral("RECORRIDOS ASIGNADOS"), QString(),
                                    QStringLiteral("assignedRoutesHeading"), card),
                        1);
        // Leads to the same assignRoute() as the menu entry above, so the two can't drift apart in
        // behaviour.
        QPushButton *assign = ui::button(QStringLiteral("ASIGNAR"), QStringLiteral("text"),
                                            QStringLiteral("assignRouteButton"), QString(), card);
        connect(assign, &QPushButton::clicked, this, [this, groupId] { assignRoute(groupId); });
        head->addWidget(assign);
        column->addLayout(head);
        if (assignedRoutes.isEmpty())
            column->addWidget(ui::text(QStringLiteral("ESTA PERSONA AÚN NO TIENE RECORRIDOS ASIGNADOS."),
                                          QStringLiteral("muted"), QStringLiteral("noAssignedRoutes"), card));
        for (const Row &route : assignedRoutes) {
            auto *row = new QWidget(card);
            row->setObjectName(QStringLiteral("assignedRouteRow"));
            // Changing and removing work on the assignment and not on the route, because several
            // groups can hold the same route and only this group's link may be touched.
            const QString assignmentId = route.text(QStringLiteral("assignment_id"));
            row->setProperty("assignmentId", assignmentId);
            QHBoxLayout *line =
                twoLineRow(row, 2, routeTitle(route), QStringLiteral("assignedRouteTitle"),
                           route.text(QStringLiteral("work_order_title")) + QStringLiteral(" · ") +
                               frequencyLabel(route),
                           QStringLiteral("assignedRouteSubtitle"));
            QToolButton *routeMenuButton =
                menuButton(QStringLiteral("assignedRouteMenuButton"), row);
            QMenu *routeMenu = routeMenuButton->menu();
            routeMenu
                ->addAction(QStringLiteral("CAMBIAR RECORRIDO"), this,
                            [this, groupId, assignmentId] { changeRoute(groupId, assignmentId); })
                ->setObjectName(QStringLiteral("changeRouteAction"));
            routeMenu
                ->addAction(
                    QStringLiteral("QUITAR RECORRIDO"), this,
                    [this, groupId, assignmentId] { removeRouteAssignment(groupId, assignmentId); })
                ->setObjectName(QStringLiteral("removeRouteAction"));
            line->addWidget(routeMenuButton, 0, Qt::AlignTop);
            column->addWidget(row);
        }
    }
    column->addWidget(ui::text(QStringLiteral("EL CARGO ORIGINAL, JERARQUÍA Y PERMISOS DE ESTE PERSONAL NO CAMBIAN."),
                                  QStringLiteral("muted"), QStringLiteral("groupFootnote"), card));
    return card;
}

// --- Pickers -------------------------------------------------------------------

void PersonnelActivityTab::pickPeople(bool single, PeopleDone done)
{
    // Reads the candidates once; the search below only hides rows of that list. `done` gets the
    // chosen rows, or an empty list when the dialog is cancelled. It isn't called at all when the
    // read fails or the tab is gone.
    QList<Row> candidates;
    if (!read([&] {
            candidates =
                LocalDatabase::instance().personnelActivities().searchPersonnelActivityCandidates(
                    m_branchId);
        }))
        return;
    auto *dialog = new FormDialog(this,
                                  (single ? QStringLiteral("SELECCIONAR PERSONA · ")
                                          : QStringLiteral("SELECCIONAR PERSONAL · ")) +
                                      label(),
                                  700, single ? QStringLiteral("SELECCIONAR") : QStringLiteral("AGREGAR 0"),
                                  QStringLiteral("pickPeopleDialog"));
    dialog->setDismissible(false);
    UpperCaseLineEdit *search =
        searchField(QStringLiteral("peopleSearch"), QStringLiteral("BUSCAR POR NOMBRE O CARGO"));
    dialog->addWidget(search);
    QVBoxLayout *list = entryList(dialog, QStringLiteral("peopleList"), 420);
    // Shared by the toggle handlers, the accept test and the result callback. It holds user ids,
    // so it doesn't depend on which rows are visible.
    auto selection = std::make_shared<QSet<QString>>();
    QPushButton *accept = dialog->acceptButton();
    accept->setEnabled(false);
    auto *group = new QButtonGroup(dialog);
    // With one person to choose, the button group unchecks the previous choice. That fires its
    // toggled(false), which takes the old id out of the selection, so the set ends with just the
    // new one. With several, the group puts no limit on the choices.
    group->setExclusive(single);
    QList<WrappedChoice *> rows;
    for (const Row &candidate : std::as_const(candidates)) {
        const QString id = candidate.text(QStringLiteral("id"));
        const QString busyType = candidate.text(QStringLiteral("active_activity_type"));
        const QString line =
            busyType.isEmpty()
                ? roleOf(candidate) + QStringLiteral(" · ") + candidate.text(QStringLiteral("label"))
                : roleOf(candidate) + QStringLiteral(" · YA ESTÁ COMO ") +
                      PersonnelActivityStore::personnelActivityLabel(busyType);
        const QString text = candidate.text(QStringLiteral("full_name")).toUpper() + QLatin1Char('\n') + line;
        // The name and its line wrap beside the choice at any width.
        const QString name = QStringLiteral("personRow");
        WrappedChoice *row = single ? static_cast<WrappedChoice *>(new WrappedRadioButton(text, name))
                                    : static_cast<WrappedChoice *>(new WrappedCheckBox(text, name));
        QAbstractButton *choice = row->button();
        choice->setProperty("userId", id);
        // Name and role are joined so that one search field covers both. The text is raised to
        // upper case here because the search text is too.
        row->setProperty("searchText", (candidate.text(QStringLiteral("full_name")) + QLatin1Char(' ') +
                                        candidate.text(QStringLiteral("job_role_name")))
                                           .toUpper());
        // People who already have an active function stay in the list, so that one can see why
        // they aren't available, but they can't be chosen.
        row->setEnabled(busyType.isEmpty());
        group->addButton(choice);
        // Keeps the set, the button state and its number in step. Two people checked give "AGREGAR
        // 2"; unchecking both gives "AGREGAR 0" and disables the button. With a single choice the
        // button keeps the text "SELECCIONAR".
        connect(choice, &QAbstractButton::toggled, dialog, [selection, accept, single, id](bool on) {
            if (on)
                selection->insert(id);
            else
                selection->remove(id);
            accept->setEnabled(!selection->isEmpty());
            if (!single)
                accept->setText(QStringLiteral("AGREGAR %1").arg(selection->size()));
        });
        list->addWidget(row);
        rows.append(row);
    }
    list->addStretch(1);
    // The selection belongs to the people, not to the search.
    connect(search, &QLineEdit::textChanged, dialog, [rows](const QString &text) {
        // The text is searched as one piece and not word by word: "ANA PER" finds "ANA PEREZ", but
        // "PEREZ ANA" doesn't. Hidden rows keep their check mark and are still part of the result.
        const QString wanted = text.trimmed().toUpper();
        for (WrappedChoice *row : rows)
            row->setVisible(wanted.isEmpty() || row->property("searchText").toString().contains(wanted));
    });
    // Repeats the condition of the button, so an empty selection is refused however the acceptance
    // was started.
    dialog->onAccept = [selection] { return !selection->isEmpty(); };
    QPointer<PersonnelActivityTab> self(this);
    openDialog(dialog, [self, selection, candidates, done](int result) {
        if (!self || !isMounted(self))
            return;
        // The rows are collected by going through the candidates, which gives them the order of
        // the list; a QSet has no order of its own.
        QList<Row> picked;
        if (result == QDialog::Accepted)
            for (const Row &candidate : candidates)
                if (selection->contains(candidate.text(QStringLiteral("id"))))
                    picked.append(candidate);
        done(picked);
    });
    search->setFocus();
}

// Asks before a person is taken out of a crew. `answer` gets true at once, without a dialog, when
// there is no crew to leave; otherwise it comes when the dialog closes, and not at all when the
// tab has gone by then. Callers must cope with both timings.
void PersonnelActivityTab::confirmTransfer(const Row &candidate, std::function<void(bool)> answer)
{
    if (candidate.text(QStringLiteral("crew_id")).isEmpty()) {
        answer(true);
        return;
    }
    auto *dialog = new ConfirmDialog(
        this, QStringLiteral("TRANSFERIR A OTRA ACTIVIDAD"),
        candidate.text(QStringLiteral("full_name")).toUpper() + QStringLiteral(" ESTÁ ") +
            candidate.text(QStringLiteral("label")) + QStringLiteral(".\n\nPARA PROGRAMARLO COMO ") + label() +
            QStringLiteral(" DEBE SALIR DE ESA CUADRILLA. LA CUADRILLA DE ORIGEN DEBE CONSERVAR UN JEFE Y AL MENOS "
                           "UN TRABAJADOR.\n\n¿DESEAS TRANSFERIR ESTA PERSONA?"),
        QStringLiteral("TRANSFERIR"), false, QStringLiteral("transferActivityDialog"));
    QPointer<PersonnelActivityTab> self(this);
    openDialog(dialog, [self, answer](int result) {
        if (self && isMounted(self))
            answer(result == QDialog::Accepted);
    });
}

// Asks person by person, each question opened only after the previous one was answered, and
// gathers user id to crew id. For A without a crew, B in crew 1 and C in crew 2 there are two
// questions, and `done` gets B→1 and C→2. A refusal at B gives nullopt and C is never asked about.
void PersonnelActivityTab::confirmAll(const QList<Row> &people, int next, QHash<QString, QString> confirmed,
                                      std::function<void(std::optional<QHash<QString, QString>>)> done)
{
    // The end of the recursion; an empty list of people comes here directly and returns the map
    // unchanged.
    if (next >= people.size()) {
        done(confirmed);
        return;
    }
    const Row person = people.at(next);
    QPointer<PersonnelActivityTab> self(this);
    // The lambda is mutable because it adds to its own copy of the map before handing it to the
    // next step.
    confirmTransfer(person, [self, people, next, confirmed, done, person](bool yes) mutable {
        if (!self)
            return;
        if (!yes) {
            // One refusal abandons the whole action.
            done(std::nullopt);
            return;
        }
        // The crew recorded is the one named in the question. People without a crew get no entry,
        // so the map holds just the transfers that were agreed to.
        const QString crew = person.text(QStringLiteral("crew_id"));
        if (!crew.isEmpty())
            confirmed.insert(person.text(QStringLiteral("id")), crew);
        self->confirmAll(people, next + 1, confirmed, done);
    });
}

// nullopt means the dialog was cancelled and create() stops there. An accepted name is trimmed and
// may be empty, since onAccept sets no condition, so the two cases must not be treated alike.
void PersonnelActivityTab::askGroupName(std::function<void(std::optional<QString>)> done)
{
    auto *dialog = new FormDialog(this, QStringLiteral("NOMBRE DEL GRUPO DE APOYO"), 460, QStringLiteral("CONTINUAR"),
                                  QStringLiteral("groupNameDialog"));
    auto *name = new UpperCaseLineEdit(QStringLiteral("APOYO A CLIENTE"));
    name->setObjectName(QStringLiteral("groupNameField"));
    dialog->addField(QStringLiteral("NOMBRE DEL GRUPO"), name);
    dialog->onAccept = [] { return true; };
    QPointer<PersonnelActivityTab> self(this);
    openDialog(dialog, [self, name, done](int result) {
        if (!self || !isMounted(self))
            return;
        if (result == QDialog::Accepted)
            done(name->text().trimmed());
        else
            done(std::nullopt);
    });
    name->setFocus();
}

void PersonnelActivityTab::pickWorkOrder(bool allowNone, const QString &currentGroupId, OrderDone done)
{
    // `done` gets nullopt in three cases: there are no orders, the person chose "SIN OT POR
    // AHORA", or the dialog was closed. The callers read it differently: create() goes on and
    // makes the group without an OT, while assignOrder() does nothing. A failed read calls
    // nothing.
    QList<WorkOrder> orders;
    if (!read([&] {
            orders = LocalDatabase::instance()
                         .personnelActivities()
                         .getPersonnelActivityAvailableWorkOrders(m_branchId, currentGroupId);
        }))
        return;
    if (orders.isEmpty()) {
        snack(kNoActivityOrders);
        done(std::nullopt);
        return;
    }
    FormDialog *dialog = pickerDialog(this, QStringLiteral("ASIGNAR OT · ") + label(), 720,
                                      QStringLiteral("pickOrderDialog"));
    UpperCaseLineEdit *search =
        searchField(QStringLiteral("orderSearch"),
                    QStringLiteral("NÚMERO, ACTIVIDAD, UBICACIÓN O PALABRA CLAVE"));
    dialog->addField(QStringLiteral("BUSCAR OT"), search);
    QVBoxLayout *list = entryList(dialog, QStringLiteral("orderList"), 520);
    // A position in `orders`, with -1 for no choice yet. The result callback has its own copy of
    // the list, so the position stays right whatever is reloaded meanwhile.
    auto chosen = std::make_shared<int>(-1);
    QList<QPushButton *> rows;
    for (int i = 0; i < orders.size(); ++i) {
        const WorkOrder &order = orders.at(i);
        QPushButton *row = orderEntry(order, QStringLiteral("orderRow"));
        chooseOnClick(row, dialog, chosen, i);
        list->addWidget(row);
        rows.append(row);
    }
    QLabel *none = ui::text(kNoMatchingOrders, QStringLiteral("muted"), QStringLiteral("noMatchingOrders"));
    none->hide();
    list->addWidget(none);
    list->addStretch(1);
    // `rows` and `orders` were filled in the same loop, so position i means the same order in
    // both.
    connect(search, &QLineEdit::textChanged, dialog, [rows, orders, none](const QString &text) {
        filterEntries(rows, none, [&](int i) { return orders.at(i).matchesSearch(text); });
    });
    if (allowNone) {
        // Rejecting the dialog takes the same path as closing it, so the callback needs no
        // separate case for this button.
        QPushButton *skip = ui::button(QStringLiteral("SIN OT POR AHORA"), QStringLiteral("text"),
                                          QStringLiteral("noOrderButton"), QString(), dialog);
        connect(skip, &QPushButton::clicked, dialog, &QDialog::reject);
        dialog->addWidget(skip);
    }
    QPointer<PersonnelActivityTab> self(this);
    openDialog(dialog, [self, chosen, orders, done](int result) {
        if (!self || !isMounted(self))
            return;
        if (result == QDialog::Accepted && *chosen >= 0)
            done(orders.at(*chosen));
        else
            done(std::nullopt);
    });
    search->setFocus();
}

// Chooses the OT of a route among the branch's orders. `currentWorkOrderId` is the one selected so
// far, or empty. As in pickWorkOrder(), no orders or a closed dialog gives nullopt, which the
// route editor takes as "keep what is there".
void PersonnelActivityTab::pickRouteWorkOrder(const QString &currentWorkOrderId, OrderDone done)
{
    QList<WorkOrder> orders;
    if (!read([&] {
            orders = LocalDatabase::instance().inspectionRoutes().getInspectionRouteWorkOrders(
                m_branchId);
        }))
        return;
    if (orders.isEmpty()) {
        snack(kNoBranchOrders);
        done(std::nullopt);
        return;
    }
    FormDialog *dialog = pickerDialog(this, QStringLiteral("SELECCIONAR OT DEL RECORRIDO"), 760,
                                      QStringLiteral("pickRouteOrderDialog"));
    dialog->addWidget(ui::text(QStringLiteral("SE MUESTRAN PRIMERO LAS OT QUE CONTIENEN «INSP VISUAL» O «INSPECCIÓN "
                                                 "VISUAL». PUEDES BUSCAR CUALQUIER OTRA OT POR NÚMERO, ACTIVIDAD, "
                                                 "UBICACIÓN O PALABRA."),
                                  QStringLiteral("muted"), QStringLiteral("routeOrderNote")));
    UpperCaseLineEdit *search =
        searchField(QStringLiteral("routeOrderSearch"),
                    QStringLiteral("EJ.: INSPECCIÓN VISUAL, DDV, YOPAL, 4500123"));
    dialog->addField(QStringLiteral("BUSCAR OT"), search);
    QVBoxLayout *list = entryList(dialog, QStringLiteral("routeOrderList"), 500);
    // Holds the order's id and not a position, because the visible rows are filtered and reordered
    // at each search and a position would mean something else each time.
    auto chosen = std::make_shared<QString>();
    auto *holder = new QWidget;
    auto *rowsLayout = new QVBoxLayout(holder);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    // The rows get a holder of their own, so rebuild() can empty it completely without removing
    // the stretch below it.
    list->addWidget(holder);
    list->addStretch(1);
    // The visible list is rebuilt at every change of the search text.
    auto rebuild = [dialog, rowsLayout, orders, currentWorkOrderId, chosen](const QString &text) {
        // takeAt() hands the layout item over to the caller, so it is deleted here. The widget is
        // a separate object, and deleting the item alone would leave it behind in the holder.
        while (QLayoutItem *item = rowsLayout->takeAt(0)) {
            if (item->widget()) {
                // deleteLater() acts only once control is back in the event loop; without hide()
                // the old rows would stay visible among the new ones until then.
                item->widget()->hide();
                item->widget()->deleteLater();
            }
            delete item;
        }
        QList<WorkOrder> visible;
        // With no search text only the orders matching "INSP VISUAL" are listed, or all of them
        // when none does. Of 40 orders with 3 matches, 3 are shown; with no match, all 40 are.
        // Typing something searches the full list and not just those 3.
        if (text.trimmed().isEmpty()) {
            for (const WorkOrder &order : orders)
                if (order.matchesSearch(QStringLiteral("INSP VISUAL")))
                    visible.append(order);
            if (visible.isEmpty())
                visible = orders;
        } else {
            for (const WorkOrder &order : orders)
                if (order.matchesSearch(text))
                    visible.append(order);
        }
        // Makes sure the order in use is offered under any search: when the filter left it out, it
        // is put first. It follows that the "no matches" line appears only when there is no
        // current order in the list either.
        bool currentShown = false;
        for (const WorkOrder &order : std::as_const(visible))
            currentShown = currentShown || order.id == currentWorkOrderId;
        if (!currentShown)
            for (const WorkOrder &order : orders)
                if (order.id == currentWorkOrderId)
                    visible.prepend(order);
        for (const WorkOrder &order : std::as_const(visible)) {
            const bool current = order.id == currentWorkOrderId;
            QPushButton *row = orderEntry(order, QStringLiteral("routeOrderRow"));
            row->setProperty("current", current);
            row->setIcon(icons::icon(
                current ? QStringLiteral("done") : QStringLiteral("description"), theme::primary));
            chooseOnClick(row, dialog, chosen, order.id);
            rowsLayout->addWidget(row);
        }
        if (visible.isEmpty())
            rowsLayout->addWidget(ui::text(kNoMatchingOrders, QStringLiteral("muted"),
                                              QStringLiteral("noMatchingOrders")));
    };
    // Fills the list for the first time; textChanged doesn't fire until the person types.
    rebuild(QString());
    connect(search, &QLineEdit::textChanged, dialog, rebuild);
    QPointer<PersonnelActivityTab> self(this);
    openDialog(dialog, [self, chosen, orders, done](int result) {
        if (!self || !isMounted(self))
            return;
        // Turns the id back into its order. When nothing was clicked the dialog wasn't accepted,
        // and the callback ends with nullopt below.
        if (result == QDialog::Accepted)
            for (const WorkOrder &order : orders)
                if (order.id == *chosen) {
                    done(order);
                    return;
                }
        done(std::nullopt);
    });
    search->setFocus();
}

void PersonnelActivityTab::pickInspectionRoute(const QString &groupId, const QString &currentRouteId,
                                               RouteDone done)
{
    // What the group holds is read from the store at this moment, while the routes to choose from
    // are those of the last reload.
    QSet<QString> assigned;
    if (!read([&] {
            for (const Row &route :
                 LocalDatabase::instance().inspectionRoutes().getInspectionRoutesForGroup(groupId))
                assigned.insert(route.text(QStringLiteral("id")));
        }))
        return;
    QList<Row> choices;
    for (const Row &route : std::as_const(m_routes)) {
        const QString id = route.text(QStringLiteral("id"));
        // Leaves out routes the group already has, except the one being changed. With routes 1, 2
        // and 3 and a group holding 1 and 2, assigning offers 3, and changing route 1 offers 1 and
        // 3.
        if ((!currentRouteId.isEmpty() && id == currentRouteId) || !assigned.contains(id))
            choices.append(route);
    }
    // Here `done` isn't called, and neither is it when the dialog is closed. Unlike the order
    // pickers, this one answers only with a route, so a caller must not rely on it to finish
    // something.
    if (choices.isEmpty()) {
        snack(kNoOtherRoutes);
        return;
    }
    FormDialog *dialog = pickerDialog(this, QStringLiteral("SELECCIONAR RECORRIDO"), 720,
                                      QStringLiteral("pickRouteDialog"));
    UpperCaseLineEdit *search = searchField(
        QStringLiteral("routeSearch"), QStringLiteral("OT, GASODUCTO, ACTIVIDAD O FRECUENCIA"));
    dialog->addField(QStringLiteral("BUSCAR RECORRIDO"), search);
    QVBoxLayout *list = entryList(dialog, QStringLiteral("routeList"), 480);
    auto chosen = std::make_shared<int>(-1);
    QList<QPushButton *> rows;
    QStringList haystacks;
    for (int i = 0; i < choices.size(); ++i) {
        const Row &route = choices.at(i);
        QPushButton *row =
            entryButton(orderLabel(route, QStringLiteral("OT")) + QStringLiteral(" · ") +
                            route.text(QStringLiteral("gas_pipeline")),
                        route.text(QStringLiteral("work_order_title")) + QStringLiteral(" · ") + frequencyLabel(route),
                        QStringLiteral("routeRowChoice"));
        row->setProperty("routeId", route.text(QStringLiteral("id")));
        chooseOnClick(row, dialog, chosen, i);
        list->addWidget(row);
        rows.append(row);
        // One normalised text per route, at the same position as its row. It includes the
        // location, which the entry doesn't show, so a route can be found by that too.
        haystacks.append(normalizeSearch(QStringList{route.text(QStringLiteral("official_number")),
                                                     route.text(QStringLiteral("internal_code")),
                                                     route.text(QStringLiteral("work_order_title")),
                                                     route.text(QStringLiteral("work_order_location")),
                                                     route.text(QStringLiteral("gas_pipeline")), frequencyLabel(route)}
                                             .join(QLatin1Char(' '))));
    }
    QLabel *none = ui::text(QStringLiteral("NO HAY RECORRIDOS QUE COINCIDAN."), QStringLiteral("muted"),
                               QStringLiteral("noMatchingRoutes"));
    none->hide();
    list->addWidget(none);
    list->addStretch(1);
    connect(search, &QLineEdit::textChanged, dialog, [rows, haystacks, none](const QString &text) {
        // The words are looked for separately and all must occur, in any order: "4500 CUSIANA"
        // finds a route of pipeline CUSIANA with number 4500123. An empty search has no words, so
        // each route matches.
        const QStringList words = normalizeSearch(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        filterEntries(rows, none, [&](int i) {
            bool match = true;
            for (const QString &word : words)
                match = match && haystacks.at(i).contains(word);
            return match;
        });
    });
    QPointer<PersonnelActivityTab> self(this);
    openDialog(dialog, [self, chosen, choices, done](int result) {
        if (!self || !isMounted(self))
            return;
        if (result == QDialog::Accepted && *chosen >= 0)
            done(choices.at(*chosen));
    });
    search->setFocus();
}

// --- Actions -------------------------------------------------------------------

void PersonnelActivityTab::create()
{
    // Runs people, transfers, name and order one after another, and writes only in the last step.
    // No people, a refused transfer or a cancelled name ends the chain. The name is asked only for
    // support groups, and the order step is left out for RECORREDOR, whose routes are assigned
    // afterwards.
    QPointer<PersonnelActivityTab> self(this);
    pickPeople(!isGroup(), [self](const QList<Row> &people) {
        if (!self || people.isEmpty())
            return;
        self->confirmAll(people, 0, {}, [self, people](std::optional<QHash<QString, QString>> confirmed) {
            // The optional is tested here once; the lambdas below capture it and dereference it
            // without a further test, so this check must stay ahead of them.
            if (!self || !confirmed)
                return;
            auto withName = [self, people, confirmed](const QString &name) {
                auto finish = [self, people, confirmed, name](const std::optional<WorkOrder> &order) {
                    if (!self || !isMounted(self))
                        return;
                    // The ids keep the order of the picker's list and are passed with the transfer
                    // map, which is keyed by the same ids.
                    QStringList ids;
                    for (const Row &person : people)
                        ids.append(person.text(QStringLiteral("id")));
                    // An empty id stands for a group created without an OT, which is a valid
                    // result of the order step.
                    const QString orderId = order ? order->id : QString();
                    const QString done =
                        self->isRecorredor()
                            ? QStringLiteral("RECORREDOR CREADO. AHORA PUEDES ASIGNARLE UNO O MÁS RECORRIDOS.")
                            : self->label() + QStringLiteral(" CREADO. LA OT SERÁ VISIBLE PARA EL PERSONAL CUANDO SE "
                                                             "PUBLIQUE LA PROGRAMACIÓN.");
                    // Copied out of the tab so that the write itself uses no member of it; only
                    // change() needs the tab.
                    const QString branchId = self->m_branchId;
                    const QString type = self->m_type;
                    self->change(
                        [branchId, type, ids, confirmed, name, orderId] {
                            LocalDatabase::instance().personnelActivities().createPersonnelActivityGroup(
                                branchId, type, ids, *confirmed, name, orderId);
                        },
                        done);
                };
                // `finish` serves both paths: called directly with no order, or handed to the
                // picker as its callback.
                if (self->isRecorredor())
                    finish(std::nullopt);
                else
                    self->pickWorkOrder(true, QString(), finish);
            };
            if (self->isGroup()) {
                // Goes on only with a name that was accepted; cancelling arrives as nullopt and
                // ends the creation with nothing written.
                self->askGroupName([self, withName](std::optional<QString> name) {
                    if (self && name)
                        withName(*name);
                });
            } else {
                // Outside support groups the picker allowed a single person, so first() is that
                // person, and the name becomes the group's title on the card. The list was checked
                // for emptiness at the start of the chain.
                withName(people.first().text(QStringLiteral("full_name")).toUpper());
            }
        });
    });
}

void PersonnelActivityTab::addMember(const QString &groupId)
{
    QPointer<PersonnelActivityTab> self(this);
    // People are added one at a time, which is why a single confirmTransfer() is enough here and
    // confirmAll() isn't needed.
    pickPeople(true, [self, groupId](const QList<Row> &people) {
        if (!self || people.isEmpty())
            return;
        const Row person = people.first();
        self->confirmTransfer(person, [self, groupId, person](bool yes) {
            if (!self || !yes)
                return;
            const QString userId = person.text(QStringLiteral("id"));
            // The crew the person agreed to leave, or an empty text when there is none; it goes to
            // the store together with the new membership in one call.
            const QString source = person.text(QStringLiteral("crew_id"));
            self->change([groupId, userId, source] {
                LocalDatabase::instance().personnelActivities().addPersonnelActivityMember(groupId, userId, source);
            });
        });
    });
}

void PersonnelActivityTab::removeMember(const QString &groupId, const QString &userId)
{
    // A group missing from the last read list ends the action before anything is asked.
    const std::optional<Row> group = groupById(groupId);
    if (!group)
        return;
    // Looked up only for the wording of the question; the removal goes by the two ids.
    QString name;
    for (const Row &member : m_members.value(groupId))
        if (member.text(QStringLiteral("user_id")) == userId)
            name = member.text(QStringLiteral("full_name")).toUpper();
    QPointer<PersonnelActivityTab> self(this);
    // The form of arg() with two values fills both places in one pass, so a "%2" that happened to
    // be in the person's name would not be replaced. Two chained calls would not give that
    // guarantee.
    confirm(QStringLiteral("QUITAR DEL GRUPO"),
            QStringLiteral("¿QUITAR A %1 DE %2? EL HISTORIAL SE CONSERVARÁ.")
                .arg(name, group->text(QStringLiteral("name"))),
            QStringLiteral("QUITAR"), QStringLiteral("removeFromGroupDialog"), [self, groupId, userId] {
                self->change([groupId, userId] {
                    LocalDatabase::instance().personnelActivities().removePersonnelActivityMember(groupId, userId);
                });
            });
}

// Ends the whole group after a question. The name shown comes from the last read list, but the
// write goes by the id alone.
void PersonnelActivityTab::archive(const QString &groupId)
{
    const std::optional<Row> group = groupById(groupId);
    if (!group)
        return;
    QPointer<PersonnelActivityTab> self(this);
    confirm(QStringLiteral("FINALIZAR ACTIVIDAD"),
            QStringLiteral("¿FINALIZAR %1 %2? LAS FUNCIONES TEMPORALES DEJARÁN DE ESTAR ACTIVAS Y EL HISTORIAL SE "
                           "CONSERVARÁ.")
                .arg(label(), group->text(QStringLiteral("name"))),
            QStringLiteral("FINALIZAR"), QStringLiteral("archiveGroupDialog"), [self, groupId] {
                self->change(
                    [groupId] { LocalDatabase::instance().personnelActivities().archivePersonnelActivityGroup(groupId); });
            });
}

void PersonnelActivityTab::assignOrder(const QString &groupId)
{
    QPointer<PersonnelActivityTab> self(this);
    // With false there is no "SIN OT POR AHORA" button, and a closed picker changes nothing: the
    // group keeps the OT it had. Taking the OT away is the work of clearOrder().
    pickWorkOrder(false, groupId, [self, groupId](const std::optional<WorkOrder> &order) {
        if (!self || !order)
            return;
        const QString orderId = order->id;
        self->change([groupId, orderId] {
            LocalDatabase::instance().personnelActivities().assignPersonnelActivityWorkOrder(groupId, orderId);
        });
    });
}

// Writes at once, without a question. It runs inside the signal of a menu that render() then
// discards, so it depends on that menu being deleted later and not immediately.
void PersonnelActivityTab::clearOrder(const QString &groupId)
{
    change([groupId] { LocalDatabase::instance().personnelActivities().clearPersonnelActivityWorkOrder(groupId); });
}

// One editor for both cases: an empty id makes a new route, another id changes that route and
// stops when it is no longer in the list. The same id, captured by the result callback, decides at
// the end between creating and updating.
void PersonnelActivityTab::editRoute(const QString &routeId)
{
    std::optional<Row> route;
    if (!routeId.isEmpty()) {
        route = routeById(routeId);
        if (!route)
            return;
    }
    QList<WorkOrder> orders;
    if (!read([&] {
            orders = LocalDatabase::instance().inspectionRoutes().getInspectionRouteWorkOrders(
                m_branchId);
        }))
        return;
    // Shared between the editor and the order picker opened from it, so a choice made in the
    // picker is seen by the accept test and by the saving step.
    auto selected = std::make_shared<std::optional<WorkOrder>>();
    // If the route's order isn't among those just read, the selection stays empty and an order
    // must be chosen before the route can be saved.
    if (route)
        for (const WorkOrder &order : std::as_const(orders))
            if (order.id == route->text(QStringLiteral("work_order_id")))
                *selected = order;
    auto *dialog = new FormDialog(this, route ? QStringLiteral("EDITAR RECORRIDO") : QStringLiteral("AGREGAR RECORRIDO"),
                                  700, QStringLiteral("GUARDAR"), QStringLiteral("routeEditorDialog"));
    dialog->setDismissible(false);
    auto *orderButton =
        ui::button(QStringLiteral("SELECCIONAR OT"), QStringLiteral("outlined"),
                   QStringLiteral("routeOrderButton"), QStringLiteral("description"));
    QLabel *location = ui::text(QString(), QStringLiteral("muted"), QStringLiteral("routeOrderLocation"));
    // Brings the button and the location line into step with `selected`. It has to be called after
    // each change of the selection, since nothing watches the shared value.
    auto show = [orderButton, location, selected] {
        if (*selected) {
            const QString text = (*selected)->displayNumber() + QStringLiteral(" · ") + (*selected)->title;
            // The text is cut with an ellipsis at 600 pixels to fit the 700 wide dialog; the whole
            // text is kept in the property beside it.
            orderButton->setText(orderButton->fontMetrics().elidedText(text, Qt::ElideRight, 600));
            orderButton->setProperty("fullText", text);
            location->setText((*selected)->location);
            location->setVisible(!(*selected)->location.trimmed().isEmpty());
        } else {
            orderButton->setText(QStringLiteral("SELECCIONAR OT"));
            orderButton->setProperty("fullText", QString());
            location->hide();
        }
    };
    show();
    QPointer<PersonnelActivityTab> self(this);
    connect(orderButton, &QPushButton::clicked, dialog, [self, selected, show] {
        if (!self)
            return;
        self->pickRouteWorkOrder(*selected ? (*selected)->id : QString(),
                                 [selected, show](const std::optional<WorkOrder> &order) {
                                     // Closing the picker gives nullopt, and the order selected
                                     // before then stays.
                                     if (order) {
                                         *selected = order;
                                         show();
                                     }
                                 });
    });
    auto *orderBox = new QWidget;
    auto *orderColumn = new QVBoxLayout(orderBox);
    orderColumn->setContentsMargins(0, 0, 0, 0);
    orderColumn->addWidget(orderButton);
    orderColumn->addWidget(location);
    dialog->addField(QStringLiteral("1. OT ASOCIADA"), orderBox);
    auto *pipeline = new UpperCaseLineEdit(route ? route->text(QStringLiteral("gas_pipeline")) : QString());
    pipeline->setObjectName(QStringLiteral("pipelineField"));
    pipeline->setPlaceholderText(QStringLiteral("EJ.: CUSIANA - EL PORVENIR"));
    pipeline->addAction(icons::icon(QStringLiteral("route"), theme::muted), QLineEdit::LeadingPosition);
    dialog->addField(QStringLiteral("2. GASODUCTO *"), pipeline);
    auto *frequency = new QComboBox;
    frequency->setObjectName(QStringLiteral("frequencyList"));
    // The label is what one reads and the code goes along as item data. Saving takes the data, so
    // the wording of a label can change without affecting what is stored.
    for (const QString &code : {QStringLiteral("DAILY"), QStringLiteral("WEEKLY"), QStringLiteral("BIWEEKLY"),
                                QStringLiteral("MONTHLY")})
        frequency->addItem(InspectionRouteStore::inspectionRouteFrequencyLabel(code), code);
    const QString startFrequency = route ? route->text(QStringLiteral("frequency")) : QStringLiteral("DAILY");
    // findData() gives -1 for a code that isn't in the list, and max() turns that into 0, the
    // DAILY entry. "WEEKLY" gives 1.
    frequency->setCurrentIndex(std::max(0, frequency->findData(startFrequency)));
    dialog->addField(QStringLiteral("3. FRECUENCIA *"), frequency);
    dialog->addWidget(ui::text(QStringLiteral("UNA MISMA OT PUEDE ESTAR ASOCIADA A VARIOS RECORRIDOS."),
                                  QStringLiteral("muted"), QStringLiteral("routeEditorNote")));
    // Returning false keeps the editor open with its message, so what was typed isn't lost. The
    // order is tested first, in the order of the fields.
    dialog->onAccept = [dialog, selected, pipeline] {
        if (!*selected) {
            ui::showSnack(dialog, QStringLiteral("SELECCIONA LA OT ASOCIADA AL RECORRIDO."));
            return false;
        }
        if (pipeline->text().trimmed().isEmpty()) {
            ui::showSnack(dialog, QStringLiteral("INDICA EL GASODUCTO DEL RECORRIDO."));
            return false;
        }
        return true;
    };
    openDialog(dialog, [self, routeId, selected, pipeline, frequency](int result) {
        // The last condition protects the dereference just below, independently of the accept
        // test.
        if (!self || !isMounted(self) || result != QDialog::Accepted || !*selected)
            return;
        const QString orderId = (*selected)->id;
        const QString pipe = pipeline->text();
        const QString code = frequency->currentData().toString();
        const QString branchId = self->m_branchId;
        if (routeId.isEmpty())
            self->change(
                [branchId, orderId, pipe, code] {
                    LocalDatabase::instance().inspectionRoutes().createInspectionRoute(branchId, orderId, pipe, code);
                },
                QStringLiteral("RECORRIDO CREADO."));
        else
            self->change(
                [routeId, orderId, pipe, code] {
                    LocalDatabase::instance().inspectionRoutes().updateInspectionRoute(routeId, orderId, pipe, code);
                },
                QStringLiteral("RECORRIDO ACTUALIZADO."));
    });
}

// Asks before retiring a route from the branch. The route must still be in the last read list,
// since its pipeline names it in the question.
void PersonnelActivityTab::deleteRoute(const QString &routeId)
{
    const std::optional<Row> route = routeById(routeId);
    if (!route)
        return;
    QString text = QStringLiteral("¿ELIMINAR EL RECORRIDO DEL GASODUCTO %1?").arg(route->text(QStringLiteral("gas_pipeline")));
    const qint64 count = route->value(QStringLiteral("assigned_count")).toLongLong();
    // The extra paragraph appears only when somebody holds the route: with a count of 0 the
    // question is the first line alone, with 2 it warns about 2 assignments.
    if (count >= 1)
        text += QStringLiteral("\n\nESTÁ ASIGNADO A %1 RECORREDOR(ES). LAS ASIGNACIONES ACTIVAS SE RETIRARÁN, PERO EL "
                               "HISTORIAL SE CONSERVARÁ.")
                    .arg(count);
    QPointer<PersonnelActivityTab> self(this);
    confirm(QStringLiteral("ELIMINAR RECORRIDO"), text, QStringLiteral("ELIMINAR"), QStringLiteral("deleteRouteDialog"),
            [self, routeId] {
                // The store call archives the route, which is what lets both texts speak of the
                // history being kept.
                self->change([routeId] { LocalDatabase::instance().inspectionRoutes().archiveInspectionRoute(routeId); },
                             QStringLiteral("RECORRIDO ELIMINADO. EL HISTORIAL SE CONSERVA."));
            });
}

void PersonnelActivityTab::assignRoute(const QString &groupId)
{
    QPointer<PersonnelActivityTab> self(this);
    // The empty current route makes the picker leave out all the routes the group already holds,
    // so the same one isn't offered twice.
    pickInspectionRoute(groupId, QString(), [self, groupId](const std::optional<Row> &route) {
        if (!self || !route)
            return;
        const QString routeId = route->text(QStringLiteral("id"));
        self->change([groupId, routeId] { LocalDatabase::instance().inspectionRoutes().assignInspectionRoute(groupId, routeId); },
                     QStringLiteral("RECORRIDO ASIGNADO. PUEDES AGREGAR MÁS DE UNO A LA MISMA PERSONA."));
    });
}

void PersonnelActivityTab::changeRoute(const QString &groupId, const QString &assignmentId)
{
    // The assignment is looked up only to learn which route it holds now, so that the picker keeps
    // that one among the choices. If it is no longer in the list, the action ends here.
    const std::optional<Row> assigned = routeOfAssignment(m_assigned.value(groupId), assignmentId);
    const QString currentRoute = assigned ? assigned->text(QStringLiteral("id")) : QString();
    if (currentRoute.isEmpty())
        return;
    QPointer<PersonnelActivityTab> self(this);
    pickInspectionRoute(groupId, currentRoute, [self, assignmentId](const std::optional<Row> &route) {
        if (!self || !route)
            return;
        const QString routeId = route->text(QStringLiteral("id"));
        // Replaces the route within the existing assignment in one store call; the group itself
        // isn't needed for it.
        self->change(
            [assignmentId, routeId] {
                LocalDatabase::instance().inspectionRoutes().replaceInspectionRouteAssignment(assignmentId, routeId);
            },
            QStringLiteral("RECORRIDO CAMBIADO."));
    });
}

// Takes one route away from one group after a question. The lookup only supplies the pipeline for
// the wording; the write goes by the assignment id, so other groups holding the same route aren't
// affected.
void PersonnelActivityTab::removeRouteAssignment(const QString &groupId, const QString &assignmentId)
{
    const std::optional<Row> assigned = routeOfAssignment(m_assigned.value(groupId), assignmentId);
    const QString pipeline = assigned ? assigned->text(QStringLiteral("gas_pipeline")) : QString();
    QPointer<PersonnelActivityTab> self(this);
    confirm(QStringLiteral("QUITAR RECORRIDO"),
            QStringLiteral("¿QUITAR EL RECORRIDO %1 DE ESTA PERSONA?").arg(pipeline), QStringLiteral("QUITAR"),
            QStringLiteral("removeRouteDialog"), [self, assignmentId] {
                self->change(
                    [assignmentId] {
                        LocalDatabase::instance().inspectionRoutes().removeInspectionRouteAssignment(assignmentId);
                    },
                    QStringLiteral("RECORRIDO RETIRADO DE LA PERSONA."));
            });
}

/*
 * Shows a worker one work order: a header card, a crew card and tabs for deliverables, vehicle,
 * evidence and warehouse, plus the leader's actions. Each refresh reads everything into one
 * WorkerWorkOrderView value, and redraw then rebuilds just those parts whose serialized key or
 * rights differ from what is drawn. A timer repeats the reading after a committed write, a failed
 * read or a change of day. Actions read what their dialog needs, open a single dialog at a time
 * and write through runWrite, which stores the message to show and refreshes. The tab sections
 * call back into the page through guarded closures, so they can outlast a call without holding a
 * dangling page.
 */
#include "screens/worker/worker_work_order_page.h"

#include "data/auth_store.h"
#include "data/chat/chat_store.h"
#include "data/commit_count.h"
#include "data/crews/crew_change_store.h"
#include "data/crews/crew_store.h"
#include "data/hse/hse_store.h"
#include "data/local_database.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "data/workforce/worker_store.h"
#include "data/workorders/daily_report_store.h"
#include "data/workorders/deliverable_store.h"
#include "models/display_format.h"
#include "models/display_labels.h"
#include "screens/chat/chat_conversation_page.h"
#include "screens/hse/vehicle_preoperational_section.h"
#include "screens/navigation_stack.h"
#include "screens/organization/flow_layout.h"
#include "screens/warehouse/work_order_warehouse_section.h"
#include "screens/worker/activity_scope_dialogs.h"
#include "screens/worker/worker_work_order_dialogs.h"
#include "screens/workorders/daily_report_page.h"
#include "screens/workorders/work_order_evidence_section.h"
#include "screens/workorders/work_order_pdf_viewer_page.h"
#include "screens/workorders/work_order_ui.h"
#include "sync/client/sync_contact.h"
#include "sync/sync_entry_points.h"
#include "widgets/breakable_text.h"
#include "widgets/crew_change_dialog.h"
#include "widgets/deliverable_dialog.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/work_order_crew_table.h"
#include "widgets/work_order_tabs.h"

#include <QDataStream>
#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ui;

namespace {

// These permission ids are compared as exact strings with the user's effective set in
// WorkerWorkOrderView::read. A misspelled id raises no error; the matching button or tab simply
// does not appear.
const QString kCreateDeliverable = QStringLiteral("MANTENIMIENTO.ENTREGABLES.CREATE");
const QString kViewDeliverables = QStringLiteral("MANTENIMIENTO.ENTREGABLES.VIEW");
const QString kAddEvidence = QStringLiteral("MANTENIMIENTO.EVIDENCIAS.CREATE");
const QString kViewEvidence = QStringLiteral("MANTENIMIENTO.EVIDENCIAS.VIEW");
const QString kRequestCrewChange = QStringLiteral("MANTENIMIENTO.CUADRILLAS.REQUEST");
const QString kCreateWarehouseOrder = QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER");
const QString kAskUnregisteredItem = QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.REQUEST");
const QString kViewInventory = QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.VIEW_INVENTORY");
// Used here just to decide whether the warehouse tab is shown. Someone holding this right alone
// gets the tab without the request, ask or inventory rights being switched on.
const QString kEditWarehouseOrder = QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.EDIT_ORDER");

QLabel *sectionHeading(const QString &text, QWidget *parent)
{
    QLabel *label = heavyText(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 15px;"));
    return label;
}

QPushButton *actionButton(const QString &text, const QString &variant, const QString &name,
                          const QString &icon, QWidget *parent)
{
    return ui::button(text, variant, name, icon, parent);
}

// One action button added to a row of buttons; a click runs `run` while
// `context` lives.
void addActionButton(FlowLayout *flow, QObject *context, const QString &text,
                     const QString &variant, const QString &name, const QString &icon,
                     std::function<void()> run)
{
    // The parent comes from the layout, so the FlowLayout must already be installed on its widget
    // before the first button is added; both callers construct it with that widget.
    QPushButton *button = actionButton(text, variant, name, icon, flow->parentWidget());
    // Passing context makes Qt drop the connection when that object is destroyed, so a closure
    // that captured the page is not run after the page is gone.
    QObject::connect(button, &QPushButton::clicked, context, std::move(run));
    flow->addWidget(button);
}

void writeMembers(QDataStream &out, const QList<WorkOrderMember> &members)
{
    // The count goes first so that neighbouring lists stay distinct in a key: without it, a crew
    // of A and B followed by an empty list would give the same bytes as a crew of A followed by a
    // list holding B.
    out << qint32(members.size());
    for (const WorkOrderMember &member : members)
        out << member.userId << member.fullName << member.jobRoleName << member.isLeader << member.crewName;
}

// The state of a crew-change request as the leader reads it.
QString requestState(const QString &status)
{
    if (status == QLatin1String("PENDING"))
        return QStringLiteral("PENDIENTE");
    if (status == QLatin1String("APPROVED"))
        return QStringLiteral("APROBADO");
    // Anything that is neither pending nor approved reads as rejected, an empty status included. A
    // new status value needs its own branch above this line.
    return QStringLiteral("RECHAZADO");
}

} // namespace

// --- The sections the tabs hold ----------------------------------------------

// A tab's content that follows each new reading of the page in place.
class WorkerOrderTabSection : public QWidget
{
public:
    using QWidget::QWidget;
    // Called once when the tab's content is built and again at each redraw of the full page.
    // Implementations must therefore cope with repeated calls on unchanged data, and should keep
    // their widgets when nothing relevant differs, or scroll positions and open rows are lost.
    virtual void follow(const WorkerWorkOrderView &view) = 0;
};

// Today's daily reports and the other deliverables of the day.
class DeliverablesTab : public WorkerOrderTabSection
{
public:
    DeliverablesTab(const AppUser &user, std::function<void()> pageChanged,
                    std::function<void()> createDeliverable)
        : m_user(user)
        , m_pageChanged(std::move(pageChanged))
        , m_create(std::move(createDeliverable))
    {
        setObjectName(QStringLiteral("deliverablesTab"));
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(12);
    }

    void follow(const WorkerWorkOrderView &view) override
    {
        // A missing section means either the first call or a section that was destroyed elsewhere,
        // since the QPointer then turns null. When the right is unchanged, the existing section
        // just reloads and keeps its place on screen.
        if (!m_reports || m_canPrepare != view.canPrepareDailyReport) {
            // The preparing right decides the section's button: a new one.
            delete m_reports;
            m_canPrepare = view.canPrepareDailyReport;
            m_reports = new DailyReportsSection(view.order, m_user, m_canPrepare, m_pageChanged, this);
            // Index 0 keeps the daily reports above the other deliverables even when they are
            // rebuilt later, at a time when the second card is already in the layout.
            m_layout->insertWidget(0, m_reports);
        } else {
            m_reports->reload();
        }
        // The key holds exactly what othersCard draws from the view: the create right and the
        // rows. If the card starts to show another value of the view, add it here, or a change of
        // that value alone leaves the old card in place.
        QByteArray key;
        QDataStream out(&key, QIODevice::WriteOnly);
        out << view.mayCreateDeliverable << view.deliverables;
        // The pointer is tested as well as the key, because an equal key says nothing if the card
        // itself no longer exists.
        if (m_others && key == m_othersKey)
            return;
        m_othersKey = key;
        // Deleting the old card also takes it out of the layout, so the new one appended below
        // ends up after the daily reports again.
        delete m_others;
        m_others = othersCard(view);
        m_layout->addWidget(m_others);
    }

private:
    // Builds the card afresh from the view. It has a heading with an optional create button, then
    // a line for an empty day or one row per deliverable. It keeps no pointers to the inner
    // widgets, as follow replaces the card as a whole.
    QWidget *othersCard(const WorkerWorkOrderView &view)
    {
        QVBoxLayout *inside = nullptr;
        QFrame *frame = card(&inside, this);
        frame->setProperty("otherDeliverables", true);
        auto *head = new QHBoxLayout;
        head->addWidget(sectionHeading(QStringLiteral("OTROS ENTREGABLES DE HOY"), frame), 1);
        if (view.mayCreateDeliverable) {
            QPushButton *create = actionButton(
                QStringLiteral("CREAR ENTREGABLE"), QStringLiteral("tonal"),
                QStringLiteral("newDeliverableButton"), QStringLiteral("description"), frame);
            connect(create, &QPushButton::clicked, this, [this] {
                // Calling an empty std::function throws, so the callback is tested first.
                // WarehouseTab does the same with its page callback.
                if (m_create)
                    m_create();
            });
            head->addWidget(create);
        }
        inside->addLayout(head);
        if (view.deliverables.isEmpty())
            inside->addWidget(greyText(QStringLiteral("AÚN NO HAY OTROS ENTREGABLES DE HOY."), frame));
        for (const QVariantMap &deliverable : view.deliverables) {
            auto *row = new QHBoxLayout;
            auto *icon = new QLabel(frame);
            icon->setPixmap(icons::pixmap(QStringLiteral("description"), 22, theme::primary));
            row->addWidget(icon, 0, Qt::AlignTop);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            QLabel *title = heavyText(deliverable.value(QStringLiteral("title")).toString(), frame);
            title->setObjectName(QStringLiteral("deliverableTitle"));
            texts->addWidget(title);
            QString subtitle = spanishStatus(deliverable.value(QStringLiteral("status"))) +
                               QStringLiteral(" · ") +
                               deliverable.value(QStringLiteral("created_by_name")).toString();
            const QString notes = deliverable.value(QStringLiteral("notes")).toString();
            // Notes made of nothing but spaces add no second line. Otherwise they are appended
            // untrimmed, so the label reads status, author and, under them, the notes as typed.
            if (!notes.trimmed().isEmpty())
                subtitle += QLatin1Char('\n') + notes;
            QLabel *under = greyText(subtitle, frame);
            under->setObjectName(QStringLiteral("deliverableSubtitle"));
            // Notes are free text. With the label's automatic format, something that looks like
            // markup would be rendered instead of shown literally.
            under->setTextFormat(Qt::PlainText);
            texts->addWidget(under);
            row->addLayout(texts, 1);
            inside->addLayout(row);
        }
        return frame;
    }

    AppUser m_user;
    std::function<void()> m_pageChanged;
    std::function<void()> m_create;
    QVBoxLayout *m_layout = nullptr;
    // Guarded pointers, here and for m_others: follow takes a null as "build it", and deleting a
    // null pointer on the first call does nothing.
    QPointer<DailyReportsSection> m_reports;
    bool m_canPrepare = false;
    QPointer<QWidget> m_others;
    // Serialized content of the card now drawn. It is set together with the card, so that the two
    // describe the same reading.
    QByteArray m_othersKey;
};

// The order's evidence photos; the section reads them itself every 2 seconds.
class EvidenceTab : public WorkerOrderTabSection
{
public:
    explicit EvidenceTab(const AppUser &user)
        : m_user(user)
    {
        setObjectName(QStringLiteral("evidenceTab"));
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
    }

    void follow(const WorkerWorkOrderView &view) override
    {
        // The adding right is fixed when the section is constructed, through its options, so a
        // change of that right calls for a new section. In the other case there is nothing to do,
        // and the photos on screen are left alone.
        if (m_section && m_canAdd == view.mayAddEvidence)
            return;
        delete m_section;
        m_canAdd = view.mayAddEvidence;
        WorkOrderEvidenceSection::Options options;
        options.canAdd = m_canAdd;
        m_section = new WorkOrderEvidenceSection(view.order, m_user, options, this);
        m_layout->addWidget(m_section);
    }

private:
    AppUser m_user;
    QVBoxLayout *m_layout = nullptr;
    QPointer<WorkOrderEvidenceSection> m_section;
    bool m_canAdd = false;
};

// The order's warehouse requests: the section re-reads them itself when
// something was written, and takes the page's rights at every reading.
class WarehouseTab : public WorkerOrderTabSection
{
public:
    WarehouseTab(const QString &workOrderId, const AppUser &user, std::function<void()> pageChanged,
                 std::function<void()> requestUnregistered, std::function<void()> viewInventory)
        : m_requestUnregistered(std::move(requestUnregistered))
        , m_viewInventory(std::move(viewInventory))
    {
        setObjectName(QStringLiteral("warehouseTab"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_section = new WorkOrderWarehouseSection(workOrderId, user, this);
        // The callback is copied into the connection, so the tab needs no field for it. The two
        // action callbacks are kept as fields instead, because follow hands them over or withdraws
        // them as the rights change.
        connect(m_section, &WorkOrderWarehouseSection::changed, this, [pageChanged] {
            if (pageChanged)
                pageChanged();
        });
        layout->addWidget(m_section);
    }

    WorkOrderWarehouseSection *section() const { return m_section; }

    void follow(const WorkerWorkOrderView &view) override
    {
        // Rights are handed over before the refresh at the end of follow, so that the section
        // re-reads with the rights of this same reading.
        m_section->setCanRequest(view.mayRequestFromWarehouse);
        // The action is set just when the right has changed or on the first call. An empty
        // function stands for "not allowed". Example: with the right going from true to false, the
        // stored callback is replaced by an empty one, and the next reading with false leaves it
        // alone.
        if (!m_actionsSet || m_mayAsk != view.mayAskUnregisteredItem) {
            m_mayAsk = view.mayAskUnregisteredItem;
            m_section->setRequestUnregisteredAction(m_mayAsk ? m_requestUnregistered : std::function<void()>());
        }
        if (!m_actionsSet || m_mayView != view.mayViewInventory) {
            m_mayView = view.mayViewInventory;
            m_section->setViewInventoryAction(m_mayView ? m_viewInventory : std::function<void()>());
        }
        m_actionsSet = true;
        m_section->refresh();
    }

private:
    std::function<void()> m_requestUnregistered;
    std::function<void()> m_viewInventory;
    WorkOrderWarehouseSection *m_section = nullptr;
    // Both rights start as false, so a first reading that is also false would look unchanged. This
    // flag forces the first call to set both actions whatever their values.
    bool m_actionsSet = false;
    bool m_mayAsk = false;
    bool m_mayView = false;
};

// The driver's pre-operational records of the order, built once and re-read
// in place at every reading of the page (its open rows stay open).
class VehicleTab : public WorkerOrderTabSection
{
public:
    explicit VehicleTab(const QString &workOrderId)
    {
        setObjectName(QStringLiteral("vehicleTab"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_section = new VehiclePreoperationalSection(workOrderId, this);
        layout->addWidget(m_section);
    }

    // The view is ignored because the section got the order id when it was built and reads its own
    // records.
    void follow(const WorkerWorkOrderView &) override { m_section->refresh(); }

private:
    VehiclePreoperationalSection *m_section = nullptr;
};

// --- Reading -----------------------------------------------------------------

WorkerWorkOrderView WorkerWorkOrderView::read(LocalDatabase &db, const AppUser &user,
                                              const QString &workOrderId, const QString &today)
{
    // Gathers in one pass everything the page draws and returns it by value. An exception from the
    // database leaves the function before anything is returned, so the caller's previous view
    // stays whole. The early returns fill in little beyond the screen, so the rest of the view is
    // meaningful only when the screen is Full.
    WorkerWorkOrderView view;
    view.today = today;
    WorkOrderStore orders = db.workOrders();
    const std::optional<WorkOrder> order = orders.getWorkOrderById(workOrderId);
    if (!order) {
        view.screen = Screen::Missing;
        return view;
    }
    view.order = *order;
    view.place = orders.getWorkOrderUserCrewInfo(workOrderId, user.id);
    // Somebody with no place in the order may still see the full page if they can approve crew
    // changes for the order's branch. From here on, place can therefore be empty on a full page,
    // and code that reads it has to check for that.
    if (!view.place && !CrewChangeStore::isCrewChangeApprover(user, order->branchId)) {
        view.screen = Screen::NotAssigned;
        return view;
    }
    view.screen = Screen::Full;

    // Without a place the type is an empty string, which makes support and extraordinary both
    // false. headerCard relies on this: it dereferences place as soon as one of the two is true.
    const QString type = view.place ? view.place->crewType : QString();
    view.support = type == QLatin1String("SUPPORT");
    view.extraordinary = type == QLatin1String("EXTRAORDINARY");
    view.programmedToday = orders.isUserProgrammedForWorkOrderOnDate(workOrderId, user.id, today);
    const bool waiting = order->status == QLatin1String("PENDING_ASSIGNMENT") ||
                         order->status == QLatin1String("PROGRAMMED");
    // The conditional applies to the whole "programmed today and waiting" test. Example: an order
    // in PROGRAMMED reads ASIGNADA on a day the user is programmed for it, and carries its
    // ordinary status label on other days.
    view.stateText = view.programmedToday && waiting ? QStringLiteral("ASIGNADA") : order->statusLabel();
    const QSet<QString> permissions = db.auth().getEffectivePermissionIds(user.id);
    // Being a leader requires a place, so an approver from outside the crew gets no leader
    // buttons. The primary leader is a leader whose crew type is PRIMARY, which is a narrower
    // case.
    view.leader = view.place && view.place->isFieldLeader();
    view.primaryLeader = view.leader && type == QLatin1String("PRIMARY");
    // The scope is read for leaders alone, since the header card uses it solely to choose among
    // the leader's buttons.
    if (view.leader)
        view.scopeItems = orders.getWorkOrderScopeItems(workOrderId);

    view.mayRequestCrewChange = view.primaryLeader && permissions.contains(kRequestCrewChange);
    // Support crew members do not create deliverables here even when they hold the permission.
    view.mayCreateDeliverable = permissions.contains(kCreateDeliverable) && !view.support;
    // Anybody with a place in the order sees the deliverables tab, permission or not. An approver
    // without a place needs the view or create permission.
    view.showsDeliverables =
        permissions.contains(kViewDeliverables) || view.mayCreateDeliverable || view.place.has_value();
    // For support crew members the permission is not enough: their access level must match too.
    // Everyone else needs just the permission.
    view.mayAddEvidence = permissions.contains(kAddEvidence) &&
                          (!view.support || user.accessLevel == QLatin1String("LEVEL_1BB"));
    view.showsEvidence = permissions.contains(kViewEvidence) || view.mayAddEvidence;
    // Two independent ways to the same right: the general permission, or a grant for this order
    // and user as judged by the request store. The store is asked only if the permission is
    // absent.
    view.mayRequestFromWarehouse =
        permissions.contains(kCreateWarehouseOrder) ||
        db.warehouseRequests().canCreateWarehouseRequestForOrder(workOrderId, user.id);
    view.mayAskUnregisteredItem = permissions.contains(kAskUnregisteredItem);
    view.mayViewInventory = permissions.contains(kViewInventory);
    view.showsWarehouse = view.mayRequestFromWarehouse || view.mayAskUnregisteredItem ||
                          view.mayViewInventory || permissions.contains(kEditWarehouseOrder);
    view.showsVehicle = db.hse().isWorkOrderDriver(workOrderId);
    // These two readings feed the deliverables tab alone, so they are skipped when the tab is not
    // shown.
    if (view.showsDeliverables) {
        view.canPrepareDailyReport = db.dailyReports().canPrepareDailyReport(workOrderId);
        view.deliverables = db.deliverables().getWorkOrderDeliverables(workOrderId, today);
    }
    view.supportCrews = orders.getSupportCrews(workOrderId);
    view.primaryMembers = orders.getWorkOrderMembers(workOrderId);
    // Groups people by crew name while keeping the order in which the names first appear. Example:
    // members of crews A, B, A become group A with two people, then group B with one. People with
    // the same crew name land in the same table.
    for (const WorkOrderMember &member : orders.getExtraordinaryWorkOrderMembersForDate(workOrderId, today)) {
        auto group = std::find_if(view.extraordinaryGroups.begin(), view.extraordinaryGroups.end(),
                                  [&member](const auto &g) { return g.first == member.crewName; });
        if (group == view.extraordinaryGroups.end())
            view.extraordinaryGroups.append({member.crewName, {member}});
        else
            group->second.append(member);
    }
    // At most the first five requests are kept, in the order the store returns them; mid copes
    // with a shorter list. Without the right the list stays empty, and crewCard tests the same
    // right before drawing it.
    if (view.mayRequestCrewChange)
        view.crewChangeRequests = orders.getCrewChangeRequests(workOrderId).mid(0, 5);
    return view;
}

// --- The page ----------------------------------------------------------------

WorkerWorkOrderPage::WorkerWorkOrderPage(const AppUser &user, const QString &workOrderId, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_workOrderId(workOrderId)
{
    setObjectName(QStringLiteral("workerWorkOrderPage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#workerWorkOrderPage { background: %1; }")
                      .arg(theme::pageBackground.name()));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QHBoxLayout *barRow = nullptr;
    outer->addWidget(workOrderUi::appBar(this, QString(), &barRow));
    // appBar does not return the label, so it is looked up by object name in the bar just created.
    // redraw uses the pointer without a check, which makes both the name and this order of steps
    // part of the contract with appBar.
    m_title = findChild<QLabel *>(QStringLiteral("pageTitle"));
    m_chat = new QToolButton(this);
    m_chat->setObjectName(QStringLiteral("chatButton"));
    m_chat->setIcon(icons::icon(QStringLiteral("chat"), theme::primary));
    m_chat->setIconSize(QSize(24, 24));
    m_chat->setToolTip(QStringLiteral("CHAT DE LA OT"));
    m_chat->setAutoRaise(true);
    m_chat->hide();
    connect(m_chat, &QToolButton::clicked, this, [this] { openChat(); });
    barRow->addWidget(m_chat);

    m_failureLabel = failureLine(QString(), this);
    m_failureLabel->setContentsMargins(16, 8, 16, 0);
    m_failureLabel->hide();
    outer->addWidget(m_failureLabel);

    // Stands in for the page body when the order is missing or the user is no longer on it. This
    // label and the scroll area have the same stretch, but redraw shows one and hides the other,
    // so the visible one takes the room.
    m_reduced = new QLabel(this);
    m_reduced->setObjectName(QStringLiteral("reducedText"));
    m_reduced->setAlignment(Qt::AlignCenter);
    m_reduced->setWordWrap(true);
    m_reduced->setStyleSheet(QStringLiteral("font-weight: 800; font-size: 15px; color: #41505D;"));
    m_reduced->hide();
    outer->addWidget(m_reduced, 1);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("pageScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("pageBody"));
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);
    m_messageLabel = new QLabel(body);
    m_messageLabel->setObjectName(QStringLiteral("pageMessage"));
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->hide();
    // The message and the tabs go in first. redraw later inserts the header at index 0 and the
    // crew at index 1, which gives the final order: header, crew, message, tabs, stretch.
    m_column->addWidget(m_messageLabel);
    m_tabs = new WorkOrderTabs({}, body);
    m_column->addWidget(m_tabs);
    m_column->addStretch(1);
    m_scroll->setWidget(body);
    m_scroll->hide();
    outer->addWidget(m_scroll, 1);

    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (!isMounted(this))
            return;
        // A read that failed is tried again; otherwise only a commit since
        // the last read (here, by a sync, by another program) or a new day
        // can change what the page shows.
        try {
            // The three tests together mean "nothing to do". The commit count makes an idle tick
            // cheap, and the day is compared because today's deliverables and temporary crews
            // change at midnight without any write. If the counting itself throws, control goes on
            // to refresh, which tries again and reports the reason.
            if (m_failure.isEmpty()
                && committedWriteCount(LocalDatabase::instance()) == m_readAtWrites
                && QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) == m_readDay)
                return;
        } catch (const std::exception &) {
        }
        refresh();
    });
    m_timer->start();
    refresh();
}

void WorkerWorkOrderPage::refresh()
{
    // The day is taken once, so that the stored m_readDay and the rows read belong to the same
    // date even when midnight passes during the reading.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    try {
        // The count is stored before the reading, not after it. A commit that arrives in between
        // then leaves the stored count behind the real one, and the next tick reads again.
        // Example: count 7 is stored, a commit makes it 8 during the read, and the timer sees 8
        // against 7.
        m_readAtWrites = committedWriteCount(LocalDatabase::instance());
        m_readDay = today;
        m_view = WorkerWorkOrderView::read(LocalDatabase::instance(), m_user, m_workOrderId, today);
        m_failure.clear();
    } catch (const std::exception &error) {
        // A failed read keeps the last drawing and says why it is not fresh.
        m_failure = QStringLiteral("NO SE PUDO ACTUALIZAR LA OT: ") + cleanError(error);
    }
    m_failureLabel->setText(m_failure);
    m_failureLabel->setVisible(!m_failure.isEmpty());
    // After a failure the old view is not drawn again; just the failure line appears above what is
    // already there. The non-empty m_failure also tells the timer to retry at its next tick.
    if (m_failure.isEmpty())
        redraw();
}

void WorkerWorkOrderPage::redraw()
{
    using Screen = WorkerWorkOrderView::Screen;
    // Puts m_view on screen without touching the database itself. The title and the chat button
    // are set in each case, and then the page splits into the reduced text or the full body.
    const Screen screen = m_view.screen;
    m_title->setText(screen == Screen::Missing ? QString() : m_view.order.displayNumber());
    m_chat->setVisible(screen == Screen::Full);
    if (screen != Screen::Full) {
        m_reduced->setText(screen == Screen::Missing ? QStringLiteral("LA OT YA NO ESTÁ DISPONIBLE.")
                                                     : QStringLiteral("YA NO ESTÁS ASIGNADO A ESTA OT."));
        m_reduced->show();
        m_scroll->hide();
        // The sections of a page that lost its order stop reading it.
        m_tabs->setTabs({});
        // Forgetting the ids matters if the order comes back: updateTabs then finds a difference
        // and builds the tabs again, where a remembered list would leave the strip empty.
        m_tabIds.clear();
        return;
    }
    m_reduced->hide();
    m_scroll->show();

    // The header has to be handled before the crew card, because on the first drawing the crew
    // card's index 1 assumes that the header already sits at 0.
    updateCard(m_header, m_drawnHeader, headerKey(), 0, &WorkerWorkOrderPage::headerCard);
    updateCard(m_crew, m_drawnCrew, crewKey(), 1, &WorkerWorkOrderPage::crewCard);
    // The message lives in a field, so it survives the timer's redraws and stays until another
    // action replaces it.
    m_messageLabel->setText(m_message);
    m_messageLabel->setStyleSheet(m_messageIsError
                                      ? QStringLiteral("color: %1; font-weight: 700;").arg(theme::error.name())
                                      : QStringLiteral("font-weight: 700;"));
    m_messageLabel->setVisible(!m_message.isEmpty());
    updateTabs();
}

void WorkerWorkOrderPage::updateCard(QPointer<QWidget> &card, QByteArray &drawnKey, const QByteArray &key,
                                     int position, QWidget *(WorkerWorkOrderPage::*build)())
{
    // An equal key keeps the existing widgets, which avoids flicker and keeps focus on a button
    // during routine refreshes. The key is stored after the new card is in place.
    if (card && key == drawnKey)
        return;
    // The replacement is built while the old card is still in the layout, so replaceWidget can put
    // it in exactly the same position. The position argument serves only when there is no card
    // yet.
    QWidget *fresh = (this->*build)();
    if (card) {
        m_column->replaceWidget(card, fresh);
        delete card;
    } else {
        m_column->insertWidget(position, fresh);
    }
    card = fresh;
    drawnKey = key;
}

QByteArray WorkerWorkOrderPage::headerKey() const
{
    // Must list everything headerCard reads, including values that merely decide whether a button
    // appears, such as the status or hasScope. A value drawn there but absent here would go stale
    // on screen until another one changes.
    const WorkerWorkOrderView &v = m_view;
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    out << v.order.title << v.order.location << v.stateText
        << display_format::scheduleText(v.order.startDate, v.order.endDate, v.order.startTime,
                                        v.order.endTime)
        << v.order.description << v.order.pdfPath << v.order.status << v.order.progressPercent
        << v.support << v.extraordinary << (v.place ? v.place->crewName : QString()) << v.leader
        << v.primaryLeader << v.programmedToday << v.hasScope();
    return key;
}

QByteArray WorkerWorkOrderPage::crewKey() const
{
    // Covers what crewCard draws. Support crews count just as "some or none", because the card has
    // one button for them and their names are read when it is clicked. Sizes are written before
    // the groups, so that the end of one list cannot be mistaken for the start of the next.
    const WorkerWorkOrderView &v = m_view;
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    writeMembers(out, v.primaryMembers);
    out << qint32(v.extraordinaryGroups.size());
    for (const auto &group : v.extraordinaryGroups) {
        out << group.first;
        writeMembers(out, group.second);
    }
    out << !v.supportCrews.isEmpty() << v.mayRequestCrewChange << v.crewChangeRequests;
    return key;
}

QWidget *WorkerWorkOrderPage::headerCard()
{
    const WorkerWorkOrderView &v = m_view;
    const WorkOrder &order = v.order;
    QVBoxLayout *inside = nullptr;
    // Created without a parent; updateCard adds it to the column, and the layout then gives it the
    // page body as its parent.
    QFrame *frame = card(&inside, nullptr);
    frame->setProperty("headerCard", true);
    QLabel *title = heavyText(order.title, frame);
    title->setObjectName(QStringLiteral("orderTitle"));
    title->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 22px;"));
    inside->addWidget(title);
    QLabel *state = new QLabel((order.location.trimmed().isEmpty() ? QStringLiteral("SIN UBICACIÓN")
                                                                   : order.location) +
                                   QStringLiteral(" · ") + v.stateText,
                               frame);
    state->setObjectName(QStringLiteral("orderState"));
    state->setWordWrap(true);
    inside->addWidget(state);
    QLabel *schedule = greyText(display_format::scheduleText(order.startDate, order.endDate,
                                                             order.startTime, order.endTime),
                                frame);
    schedule->setObjectName(QStringLiteral("orderSchedule"));
    inside->addWidget(schedule);
    if (!order.description.trimmed().isEmpty()) {
        // A long word in the description breaks at the card's width.
        QLabel *description = new QLabel(breakableText(order.description), frame);
        description->setObjectName(QStringLiteral("orderDescription"));
        description->setWordWrap(true);
        description->setTextFormat(Qt::PlainText);
        inside->addWidget(description);
    }
    if (!order.pdfPath.isEmpty()) {
        QPushButton *pdf =
            actionButton(QStringLiteral("VER PDF DE LA OT"), QStringLiteral("outlined"),
                         QStringLiteral("pdfButton"), QStringLiteral("visibility"), frame);
        connect(pdf, &QPushButton::clicked, this, [this] { openPdf(); });
        inside->addWidget(pdf, 0, Qt::AlignLeft);
    }
    // Support is tested before extraordinary. In both branches place is certain to exist, since
    // both flags come from its crew type. A blank crew name falls back to a fixed label, and
    // members of the main crew get no line.
    QString group;
    if (v.support)
        group = QStringLiteral("TU GRUPO: ") +
                (v.place->crewName.trimmed().isEmpty() ? QStringLiteral("CUADRILLA DE APOYO") : v.place->crewName);
    else if (v.extraordinary)
        group = QStringLiteral("GRUPO TEMPORAL: ") + (v.place->crewName.trimmed().isEmpty()
                                                          ? QStringLiteral("PROGRAMACIÓN EXTRAORDINARIA")
                                                          : v.place->crewName);
    if (!group.isEmpty()) {
        QLabel *line = heavyText(group, frame);
        line->setObjectName(QStringLiteral("groupLine"));
        inside->addWidget(line);
    }
    if (v.leader) {
        auto *buttons = new QWidget(frame);
        buttons->setObjectName(QStringLiteral("leaderActions"));
        auto *flow = new FlowLayout(buttons, 8);
        flow->setContentsMargins(0, 6, 0, 0);
        // Chooses the buttons by status and scope. Example: a programmed order planned for today
        // offers the start. In progress without a scope it offers to define one. In progress with
        // a scope at 40 percent it offers "INFORMAR AVANCE · 40%" and the change of scope.
        // Delegation depends on being the primary leader, not on the status.
        const QString status = order.status;
        const bool inProgress = status == QLatin1String("IN_PROGRESS");
        // The same two statuses count as waiting in WorkerWorkOrderView::read, where they turn
        // into ASIGNADA on a programmed day. Keep both tests alike, or the start button and the
        // state text will disagree.
        const bool waiting = status == QLatin1String("PENDING_ASSIGNMENT") || status == QLatin1String("PROGRAMMED");
        if (status == QLatin1String("ASSIGNED") || (waiting && v.programmedToday))
            addActionButton(flow, this, QStringLiteral("INICIAR OT"), QStringLiteral("filled"),
                            QStringLiteral("startButton"), QStringLiteral("play_arrow"),
                            [this] { startOrder(); });
        if (inProgress && !v.hasScope())
            addActionButton(flow, this, QStringLiteral("ALCANCE DE LA ACTIVIDAD"),
                            QStringLiteral("tonal"), QStringLiteral("scopeButton"),
                            QStringLiteral("checklist"), [this] { editActivityScope(); });
        if (inProgress && v.hasScope()) {
            addActionButton(flow, this,
                            QStringLiteral("INFORMAR AVANCE · %1%").arg(order.progressPercent),
                            QStringLiteral("tonal"), QStringLiteral("progressButton"),
                            QStringLiteral("done"), [this] { reportActivityProgress(); });
            addActionButton(flow, this, QStringLiteral("MODIFICAR ALCANCE"),
                            QStringLiteral("outlined"), QStringLiteral("editScopeButton"),
                            QStringLiteral("construction"), [this] { editActivityScope(); });
        }
        if (v.primaryLeader)
            addActionButton(flow, this, QStringLiteral("DELEGAR PEDIDOS"),
                            QStringLiteral("outlined"), QStringLiteral("delegateButton"),
                            QStringLiteral("person"), [this] { delegateWarehouse(); });
        // A leader may have nothing to do in the current status, for instance one of a support
        // crew once the order is neither startable nor in progress. The empty row is then removed
        // so that it leaves no gap in the card.
        if (flow->count() > 0)
            inside->addWidget(buttons);
        else
            delete buttons;
    }
    return frame;
}

QWidget *WorkerWorkOrderPage::crewCard()
{
    const WorkerWorkOrderView &v = m_view;
    QVBoxLayout *inside = nullptr;
    QFrame *frame = card(&inside, nullptr);
    frame->setProperty("crewCard", true);
    if (!v.primaryMembers.isEmpty()) {
        inside->addWidget(sectionHeading(QStringLiteral("CUADRILLA PRINCIPAL"), frame));
        auto *table = new WorkOrderCrewTable(v.primaryMembers, frame);
        table->setProperty("crew", QStringLiteral("CUADRILLA PRINCIPAL"));
        inside->addWidget(table);
    }
    if (!v.extraordinaryGroups.isEmpty()) {
        inside->addWidget(
            sectionHeading(QStringLiteral("PERSONAL ASIGNADO · PROGRAMACIÓN EXTRAORDINARIA"), frame));
        inside->addWidget(greyText(
            QStringLiteral("ASIGNACIÓN TEMPORAL DE HOY · NO MODIFICA LA CUADRILLA PERMANENTE"), frame));
        for (const auto &group : v.extraordinaryGroups) {
            QLabel *name = heavyText(group.first, frame);
            name->setObjectName(QStringLiteral("extraordinaryGroupName"));
            name->setStyleSheet(QStringLiteral("font-weight: 900; color: %1;").arg(theme::primary.name()));
            inside->addWidget(name);
            auto *table = new WorkOrderCrewTable(group.second, frame);
            table->setProperty("crew", group.first);
            inside->addWidget(table);
        }
    }
    // The placeholder appears when there is neither a permanent nor a temporary crew; support
    // crews are not counted, as they have their own button below.
    if (v.primaryMembers.isEmpty() && v.extraordinaryGroups.isEmpty()) {
        inside->addWidget(sectionHeading(QStringLiteral("PERSONAL ASIGNADO"), frame));
        QLabel *none = greyText(QStringLiteral("NO HAY PERSONAL ASIGNADO."), frame);
        none->setObjectName(QStringLiteral("noPeople"));
        inside->addWidget(none);
    }
    if (!v.supportCrews.isEmpty() || v.mayRequestCrewChange) {
        auto *buttons = new QWidget(frame);
        auto *flow = new FlowLayout(buttons, 8);
        flow->setContentsMargins(0, 6, 0, 0);
        if (!v.supportCrews.isEmpty())
            addActionButton(flow, this, QStringLiteral("VER CUADRILLA DE APOYO"),
                            QStringLiteral("outlined"), QStringLiteral("supportButton"),
                            QStringLiteral("groups"), [this] { showSupportCrews(); });
        if (v.mayRequestCrewChange)
            addActionButton(flow, this, QStringLiteral("SOLICITAR UN CAMBIO"),
                            QStringLiteral("tonal"), QStringLiteral("crewChangeButton"),
                            QStringLiteral("sync"), [this] { requestCrewChange(); });
        inside->addWidget(buttons);
    }
    if (v.mayRequestCrewChange) {
        for (const QVariantMap &request : v.crewChangeRequests) {
            auto *line = new QWidget(frame);
            line->setObjectName(QStringLiteral("crewChangeRequest"));
            auto *column = new QVBoxLayout(line);
            column->setContentsMargins(0, 4, 0, 4);
            column->setSpacing(2);
            QLabel *title = heavyText(request.value(QStringLiteral("current_name")).toString() +
                                          QStringLiteral(" → ") +
                                          request.value(QStringLiteral("proposed_name")).toString(),
                                      line);
            title->setObjectName(QStringLiteral("requestTitle"));
            column->addWidget(title);
            QString subtitle = requestState(request.value(QStringLiteral("status")).toString()) +
                               QStringLiteral(" · ") + request.value(QStringLiteral("reason")).toString();
            const QVariant response = request.value(QStringLiteral("response"));
            // A request nobody has answered may carry a null or an empty response; both leave out
            // the second line.
            if (!response.isNull() && !response.toString().isEmpty())
                subtitle += QLatin1Char('\n') + response.toString();
            QLabel *under = greyText(subtitle, line);
            under->setObjectName(QStringLiteral("requestSubtitle"));
            under->setTextFormat(Qt::PlainText);
            column->addWidget(under);
            inside->addWidget(line);
        }
    }
    return frame;
}

void WorkerWorkOrderPage::updateTabs()
{
    // Works out which tabs the current rights allow, replaces the strip only if that list differs,
    // and then brings the existing sections up to date.
    const WorkerWorkOrderView &v = m_view;
    QList<WorkOrderTab> tabs;
    auto add = [&](const QString &id, const QString &label, const QString &icon) {
        // The id is captured by value because the closure runs when the strip asks for the
        // content, possibly long after this call has returned.
        tabs.append(WorkOrderTab{id, label, icon, [this, id] { return tabContent(id); }});
    };
    if (v.showsDeliverables)
        add(QStringLiteral("deliverables"), QStringLiteral("ENTREGABLES"),
            QStringLiteral("description"));
    if (v.showsVehicle)
        add(QStringLiteral("vehicle"), QStringLiteral("VEHÍCULO"),
            QStringLiteral("local_shipping"));
    if (v.showsEvidence)
        add(QStringLiteral("evidence"), QStringLiteral("EVIDENCIAS"), QStringLiteral("photo"));
    if (v.showsWarehouse)
        add(QStringLiteral("warehouse"), QStringLiteral("ALMACÉN"), QStringLiteral("inventory"));

    // Ids are compared in order, so a tab that appears, disappears or moves rebuilds the strip.
    // Labels and icons are fixed per id and need no comparison.
    QStringList ids;
    for (const WorkOrderTab &tab : std::as_const(tabs))
        ids << tab.id;
    // The same tabs as drawn: the strip and the section shown stay as they are.
    if (ids != m_tabIds) {
        m_tabIds = ids;
        m_tabs->setTabs(tabs);
    }
    // A tab whose content does not exist holds a null pointer, for which dynamic_cast also gives
    // null, so it is passed over. Such a tab gets its first view in tabContent instead.
    for (const auto &section : {m_deliverables, m_vehicle, m_evidence, m_warehouse}) {
        if (auto *live = dynamic_cast<WorkerOrderTabSection *>(section.data()))
            live->follow(v);
    }
}

QWidget *WorkerWorkOrderPage::tabContent(const QString &id)
{
    // The factory behind each tab. It builds the section, remembers it in the matching field so
    // that updateTabs can reach it, and feeds it the current view at once, so it does not stay
    // blank until the next refresh. An unknown id gives a null pointer.
    QPointer<WorkerWorkOrderPage> self(this);
    // What a section calls back: a redraw while the page is shown, or one of
    // the page's actions while it lives.
    auto pageChanged = [self] {
        if (self && isMounted(self))
            self->refresh();
    };
    // Turns a member function into a callback without arguments. The guarded pointer is copied
    // into each callback and tested at the moment of the call.
    auto pageAction = [self](void (WorkerWorkOrderPage::*action)()) {
        return [self, action] {
            if (self)
                (self.data()->*action)();
        };
    };
    WorkerOrderTabSection *section = nullptr;
    if (id == QLatin1String("deliverables")) {
        section = new DeliverablesTab(m_user, pageChanged,
                                      pageAction(&WorkerWorkOrderPage::newDeliverable));
        m_deliverables = section;
    } else if (id == QLatin1String("vehicle")) {
        section = new VehicleTab(m_workOrderId);
        m_vehicle = section;
    } else if (id == QLatin1String("evidence")) {
        section = new EvidenceTab(m_user);
        m_evidence = section;
    } else if (id == QLatin1String("warehouse")) {
        section = new WarehouseTab(m_workOrderId, m_user, pageChanged,
                                   pageAction(&WorkerWorkOrderPage::requestUnregisteredItem),
                                   pageAction(&WorkerWorkOrderPage::viewWarehouse));
        m_warehouse = section;
    }
    if (section)
        section->follow(m_view);
    return section;
}

// --- Actions -----------------------------------------------------------------

void WorkerWorkOrderPage::setMessage(const QString &text, bool error)
{
    // Stores the text without drawing it. Callers follow up with refresh, whose redraw puts it on
    // the label.
    m_message = text;
    m_messageIsError = error;
}

void WorkerWorkOrderPage::runWrite(const std::function<QString()> &write, bool attemptSync)
{
    // The common path of the page's writes: run the write, keep the text it returns, attempt a
    // sync if asked, and refresh. An exception becomes the red message instead. The refresh comes
    // in both cases, so the page reflects the data straight away and does not wait for the timer.
    try {
        const QString done = write();
        setMessage(done, false);
        if (attemptSync)
            syncEntry::instance().attempt();
    } catch (const std::exception &error) {
        setMessage(cleanError(error), true);
    }
    refresh();
}

bool WorkerWorkOrderPage::readForAction(const std::function<void()> &read)
{
    // Wraps the readings made just before a dialog opens. On failure it shows the reason,
    // refreshes and returns false, and the caller must then stop, since its lists may be only
    // partly filled.
    try {
        read();
        return true;
    } catch (const std::exception &error) {
        setMessage(cleanError(error), true);
        refresh();
        return false;
    }
}

template <typename Dialog, typename Write>
void WorkerWorkOrderPage::showDraftDialog(Dialog *dialog, Write write)
{
    // For dialogs that offer draft(). The cast is sound because showDialog hands back the very
    // dialog it was given. Nothing is written on cancel, nor when the dialog was accepted without
    // a draft. The draft is copied out of the dialog before the write runs.
    showDialog(dialog, [this, write](QDialog *closed, int result) {
        const auto draft = static_cast<Dialog *>(closed)->draft();
        if (result != QDialog::Accepted || !draft)
            return;
        runWrite([write, draft] { return write(*draft); });
    });
}

void WorkerWorkOrderPage::showDialog(QDialog *dialog, std::function<void(QDialog *, int)> onFinished)
{
    // Marks a dialog as open. The actions that open one test this field first, so a second click
    // does not stack another dialog on top.
    m_dialog = dialog;
    QPointer<WorkerWorkOrderPage> self(this);
    openDialog(dialog, [self, dialog, onFinished](int result) {
        if (!self)
            return;
        // Cleared before the callback and before the mounted test, so that the page can open
        // dialogs again whichever way this one ended.
        self->m_dialog = nullptr;
        // A page that was closed meanwhile acts on nothing.
        if (!isMounted(self))
            return;
        onFinished(dialog, result);
    });
}

void WorkerWorkOrderPage::startOrder()
{
    // Needs no dialog and no check of its own here: a refusal by the store arrives as an exception
    // and is shown by runWrite.
    runWrite([this] {
        LocalDatabase::instance().workOrders().startWorkOrder(m_workOrderId);
        return QStringLiteral("OT INICIADA. SU ESTADO AHORA ES EN EJECUCIÓN.");
    });
}

void WorkerWorkOrderPage::editActivityScope()
{
    if (m_dialog)
        return;
    // The items are read again at the click instead of taken from m_view, so the dialog starts
    // from what is stored now.
    QList<QVariantMap> items;
    if (!readForAction([&] {
            items = LocalDatabase::instance().workOrders().getWorkOrderScopeItems(m_workOrderId);
        }))
        return;
    auto *dialog = new ActivityScopeDialog(this, items);
    dialog->setDismissible(false);
    showDialog(dialog, [this](QDialog *closed, int result) {
        if (result != QDialog::Accepted)
            return;
        QList<QVariantMap> scope;
        for (const ActivityScopeItemInput &input : static_cast<ActivityScopeDialog *>(closed)->result()) {
            // An empty id is passed on as a null value and not as an empty string; other ids go
            // unchanged.
            scope.append({{QStringLiteral("id"), input.id.isEmpty() ? QVariant() : QVariant(input.id)},
                          {QStringLiteral("description"), input.description},
                          {QStringLiteral("weight_percent"), input.weightPercent}});
        }
        runWrite([this, scope] {
            WorkOrderStore orders = LocalDatabase::instance().workOrders();
            orders.saveWorkOrderScope(scope, m_workOrderId);
            // The order is read again after saving, so the message gives the stored progress.
            // Example: with 35 stored it ends in "AVANCE ACTUAL: 35%.". The literal "100%." is
            // left alone, as arg replaces only a percent sign followed by a number. If the order
            // is no longer found, 0 is shown.
            const std::optional<WorkOrder> order = orders.getWorkOrderById(m_workOrderId);
            return QStringLiteral("ALCANCE DE LA ACTIVIDAD GUARDADO. TOTAL: 100%. AVANCE ACTUAL: %1%.")
                .arg(order ? order->progressPercent : 0);
        });
    });
}

void WorkerWorkOrderPage::reportActivityProgress()
{
    if (m_dialog)
        return;
    QList<QVariantMap> items;
    if (!readForAction([&] {
            items = LocalDatabase::instance().workOrders().getWorkOrderScopeItems(m_workOrderId);
        }))
        return;
    // The button is drawn when a scope exists, but the scope may have gone since then. Progress
    // cannot be reported on an empty list, so the leader is told to define the scope first.
    if (items.isEmpty()) {
        setMessage(QStringLiteral("PRIMERO DEFINE EL ALCANCE DE LA ACTIVIDAD."), true);
        refresh();
        return;
    }
    auto *dialog = new ActivityProgressDialog(this, items);
    dialog->setDismissible(false);
    showDialog(dialog, [this](QDialog *closed, int result) {
        if (result != QDialog::Accepted)
            return;
        const QMap<QString, int> executed = static_cast<ActivityProgressDialog *>(closed)->result();
        runWrite([this, executed] {
            // The store returns the order's resulting progress, and that value goes into the
            // message; the page does no arithmetic on the weights itself.
            const int progress =
                LocalDatabase::instance().workOrders().reportWorkOrderScopeProgress(executed, m_workOrderId);
            return QStringLiteral("AVANCE DE LA ACTIVIDAD ACTUALIZADO AL %1%.").arg(progress);
        });
    });
}

void WorkerWorkOrderPage::delegateWarehouse()
{
    if (m_dialog)
        return;
    QList<WorkOrderMember> candidates;
    if (!readForAction([&] {
            // Leaders are left out of the candidates, so the dialog offers just the other members
            // of the crew.
            for (const WorkOrderMember &member :
                 LocalDatabase::instance().workOrders().getWorkOrderMembers(m_workOrderId))
                if (!member.isLeader)
                    candidates.append(member);
        }))
        return;
    showDialog(new WarehouseDelegationDialog(this, candidates), [this](QDialog *closed, int) {
        // The result code is ignored: a chosen member is what counts as confirmation, and without
        // one nothing is written.
        const std::optional<WorkOrderMember> member = static_cast<WarehouseDelegationDialog *>(closed)->chosen();
        if (!member)
            return;
        // The grant travels with the next automatic exchange. A refusal is
        // shown like any other, so an earlier grant's line never stands for it.
        runWrite(
            [this, member] {
                LocalDatabase::instance().warehouseRequests().setWarehouseDelegation(member->userId,
                                                                                     m_workOrderId);
                return member->fullName + QStringLiteral(" YA PUEDE HACER PEDIDOS DE ALMACÉN PARA ESTA OT.");
            },
            false);
    });
}

void WorkerWorkOrderPage::requestCrewChange()
{
    if (m_dialog)
        return;
    QList<WorkOrderMember> members;
    QList<WorkerDetails> candidates;
    if (!readForAction([&] {
            LocalDatabase &db = LocalDatabase::instance();
            members = db.workOrders().getWorkOrderMembers(m_workOrderId);
            // Workers already on the order are removed from the candidates. Example: with A and B
            // in the crew and A, B and C in the branch, only C is offered as a replacement.
            QSet<QString> taken;
            for (const WorkOrderMember &member : std::as_const(members))
                taken.insert(member.userId);
            for (const WorkerDetails &worker : db.workers().getWorkers(m_user.branchId, false))
                if (!taken.contains(worker.id))
                    candidates.append(worker);
        }))
        return;
    // Looked up per worker when the dialog asks, not for the whole branch beforehand. A failed
    // lookup yields an empty label, so the dialog stays usable without that hint.
    auto availability = [](const QString &userId) {
        try {
            return LocalDatabase::instance().crews().workerCrewAvailability(userId).text(QStringLiteral("label"));
        } catch (const std::exception &) {
            return QString();
        }
    };
    auto *dialog = new CrewChangeDialog(this, members, candidates, availability);
    dialog->setDismissible(false);
    showDraftDialog(dialog, [this](const CrewChangeDraft &draft) {
        LocalDatabase::instance().crewChanges().createValidatedCrewChange(
            draft.currentUserId, draft.replacementUserId, draft.reason, m_workOrderId);
        return QStringLiteral(
            "SOLICITUD REGISTRADA. EL ADMINISTRADOR O COORDINADOR PODRÁ ATENDERLA AL "
            "SINCRONIZAR.");
    });
}

void WorkerWorkOrderPage::showSupportCrews()
{
    if (m_dialog)
        return;
    QList<QPair<QString, QList<WorkOrderMember>>> crews;
    if (!readForAction([&] {
            // Members are read crew by crew at the click. The view holds just the crews, which is
            // enough to decide whether the button is shown.
            WorkOrderStore orders = LocalDatabase::instance().workOrders();
            for (const QVariantMap &crew : orders.getSupportCrews(m_workOrderId))
                crews.append(
                    {crew.value(QStringLiteral("name")).toString(),
                     orders.getSupportCrewMembers(crew.value(QStringLiteral("id")).toString())});
        }))
        return;
    // Nothing is written afterwards, hence the empty callback. Going through showDialog is still
    // needed, because that is where m_dialog is set and cleared.
    showDialog(new SupportCrewsDialog(this, crews), [](QDialog *, int) {});
}

void WorkerWorkOrderPage::viewWarehouse()
{
    if (m_dialog)
        return;
    QList<WarehouseCatalogItem> items;
    if (!readForAction([&] {
            // Lists the catalogue of the user's branch; the work order plays no part in the
            // selection.
            items = LocalDatabase::instance().warehouseCatalog().getWarehouseCatalogItems(
                m_user.branchId);
        }))
        return;
    showDialog(new RegisteredInventoryDialog(this, items), [](QDialog *, int) {});
}

void WorkerWorkOrderPage::requestUnregisteredItem()
{
    if (m_dialog)
        return;
    // The dialog needs no data from the database, so there is no readForAction step before it.
    showDraftDialog(new CatalogRequestDialog(this), [this](const CatalogRequestDraft &draft) {
        LocalDatabase::instance().warehouseRequests().createWarehouseCatalogRequest(
            draft.itemName, draft.notes, m_workOrderId);
        // Both wordings are given, one for a request sent to the warehouse and one for a request
        // saved on this device. The choice is made inside the write, and runWrite shows whichever
        // text comes back.
        return SyncContact::actionText(
            QStringLiteral("SOLICITUD DE ARTÍCULO ENVIADA A ALMACÉN."),
            QStringLiteral("SOLICITUD DE ARTÍCULO GUARDADA EN ESTE EQUIPO."));
    });
}

void WorkerWorkOrderPage::newDeliverable()
{
    if (m_dialog)
        return;
    showDraftDialog(new DeliverableDialog(this), [this](const DeliverableDraft &draft) {
        // The refresh after this write reads today's deliverables again, and a changed list gives
        // DeliverablesTab a new key and so a new card.
        LocalDatabase::instance().deliverables().createWorkOrderDeliverable(m_workOrderId,
                                                                            draft.type, draft.note);
        return QStringLiteral("ENTREGABLE CREADO PARA HOY.");
    });
}

void WorkerWorkOrderPage::openChat()
{
    // The button is hidden on the reduced screens as well; this test covers a click handled after
    // the screen has changed.
    if (m_view.screen != WorkerWorkOrderView::Screen::Full)
        return;
    QString threadId;
    // The order may have gone away since the last drawing: no conversation opens.
    if (!readForAction([&] {
            // The thread is obtained before the navigation starts, because the conversation page
            // needs its id. If this fails, the message is shown and the worker stays on the order.
            threadId = LocalDatabase::instance().chat().ensureWorkOrderThread(m_workOrderId);
        }))
        return;
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    // The number and title are joined and put in capitals. Example: number "12" and title "Cambio
    // de poste" give "12 - CAMBIO DE POSTE".
    const QString title =
        (m_view.order.displayNumber() + QStringLiteral(" - ") + m_view.order.title).toUpper();
    stack->push(new ChatConversationPage(m_user, threadId, title));
}

void WorkerWorkOrderPage::openPdf()
{
    if (m_view.screen != WorkerWorkOrderView::Screen::Full)
        return;
    // Uses the order from the last successful reading. A page that is not inside a navigation
    // stack has nowhere to push the viewer, so the click does nothing.
    if (NavigationStack *stack = NavigationStack::of(this))
        stack->push(WorkOrderPdfViewerPage::forOrder(m_view.order));
}

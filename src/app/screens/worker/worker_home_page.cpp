/*
 * Draws the worker's home with a greeting, the assigned work orders and the latest announcements,
 * along with the dialog and the history page that announcements open in. rebuild() is the centre:
 * it discards the old scroll area, reads the database again and lays out every card anew. It runs
 * from the constructor, on store changes, and after an announcement has been read or published. A
 * failed read becomes a line of text on the page, and whatever was loaded before it is still
 * shown. Opening an announcement marks it as read first, and a failure there does not stop it from
 * opening.
 */
#include "screens/worker/worker_home_page.h"
#include "models/display_format.h"
#include "screens/workorders/work_order_ui.h"

#include "data/announcements/announcement_store.h"
#include "data/local_database.h"
#include "data/workorders/work_order_store.h"
#include "screens/announcements/announcement_form_page.h"
#include "screens/navigation_stack.h"
#include "screens/store_commit_watch.h"
#include "screens/worker/worker_work_order_page.h"
#include "sync/files/file_archive.h"
#include "widgets/clamped_text.h"
#include "widgets/icons.h"
#include "widgets/snack_bar.h"
#include "widgets/tap_card.h"
#include "widgets/text_dialog.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QDate>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ui;

namespace {

// A 22 px icon of the icon font on its own label.
QLabel *iconLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    icons::setLabelIcon(label, name, 22, theme::primary);
    return label;
}

} // namespace

// ---------------------------------------------------------------------------

QString AnnouncementDialog::attachmentText(const QString &path)
{
    // A blank path means there is no attachment, and the empty text tells the dialog to leave the
    // row out.
    if (path.trimmed().isEmpty())
        return QString();
    // A sync marker is ruled out before the disk is asked. A path that names no regular file on
    // this device, a folder included, also falls through to the pending text.
    if (!isSyncFileMarker(path) && QFileInfo(path).isFile())
        return QStringLiteral("ARCHIVO ADJUNTO DISPONIBLE EN ESTE DISPOSITIVO");
    return QStringLiteral("ARCHIVO ADJUNTO PENDIENTE DE SINCRONIZACIÓN");
}

AnnouncementDialog::AnnouncementDialog(QWidget *anchor, const Announcement &announcement)
    : OverlayDialog(anchor)
{
    setObjectName(QStringLiteral("announcementDialog"));
    QVBoxLayout *content = contentLayout();
    auto *title = heavyText(announcement.title, this);
    title->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 18px;"));
    content->addWidget(title);

    // Has no parent yet; the scroll area below takes ownership through setWidget().
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    auto *text = new QLabel(announcement.body, body);
    // A QLabel otherwise guesses the format, and a message containing tags would be rendered as
    // rich text instead of shown as written.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    const QString attachment = attachmentText(announcement.attachmentPath);
    if (!attachment.isEmpty()) {
        auto *row = new QHBoxLayout;
        // The icon is chosen from the start of the text that attachmentText() returns, so the two
        // wordings must change together; otherwise a file that is present gets the cloud icon.
        const bool here = attachment.startsWith(QStringLiteral("ARCHIVO ADJUNTO DISPONIBLE"));
        row->addWidget(iconLabel(here ? QStringLiteral("attach_file") : QStringLiteral("cloud_download"),
                                 body));
        auto *line = new QLabel(attachment, body);
        line->setObjectName(QStringLiteral("attachmentLine"));
        row->addWidget(line, 1);
        column->addLayout(row);
    }
    auto *author = greyText(QStringLiteral("PUBLICADO POR ") + announcement.createdByName, body);
    author->setStyleSheet(QStringLiteral("color: #5F6F7D; font-size: 11px;"));
    column->addWidget(author);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With a resizable widget, the body follows the width of the scroll area and the text wraps to
    // it; a long message scrolls while the title and the button stay in place.
    scroll->setWidget(body);
    setContentWidth(560);
    content->addWidget(scroll, 1);

    auto *close = new QPushButton(QStringLiteral("CERRAR"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    // Closing in any way ends in the finished signal, which the home page listens to, so accept
    // and reject have the same effect there.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    content->addWidget(close, 0, Qt::AlignRight);
}

// ---------------------------------------------------------------------------

WorkerHomePage::WorkerHomePage(const AppUser &user, std::function<void()> changed, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_changed(std::move(changed))
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"work_orders", "work_order_members", "announcements", "daily_programs", "daily_program_entries"}, [this] { rebuild(); });
    setObjectName(QStringLiteral("workerHomePage"));
    // This layout has to exist before rebuild(), which adds the new scroll area through layout().
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

bool WorkerHomePage::canPublish(const AppUser &user)
{
    // The manual title counts only when the role name is empty: a role name without the word
    // refuses the user even if the manual title contains it.
    QString role = user.jobRoleName;
    if (role.isEmpty())
        role = user.manualJobTitle;
    // Matches the word anywhere and in any case, so "Coordinador de obra" passes, and so does
    // "COORDINADORA".
    return role.toUpper().contains(QStringLiteral("COORDINADOR"));
}

QString WorkerHomePage::roleChipText(const std::optional<WorkOrderPlace> &place)
{
    // A missing place leads nothing and has no crew type, so it falls through to "PRINCIPAL".
    const bool leads = place && place->isLeader == 1;
    if (place && place->crewType == QLatin1String("EXTRAORDINARY"))
        return leads ? QStringLiteral("LÍDER EXTRA") : QStringLiteral("EXTRAORDINARIO");
    // Tested before the leader flag is used, so a member of a support crew shows "APOYO" even when
    // marked as leader.
    if (place && place->crewType == QLatin1String("SUPPORT"))
        return QStringLiteral("APOYO");
    return leads ? QStringLiteral("JEFE/LÍDER") : QStringLiteral("PRINCIPAL");
}

void WorkerHomePage::rebuild()
{
    // The old body is hidden at once but deleted only when control returns to the event loop, so a
    // handler still running in one of its widgets can finish. The new scroll area starts at the
    // top.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The cards wrap to the window's width; the home never scrolls sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Kept so that the next rebuild() can find this body and remove it.
    m_body = scroll;
    layout()->addWidget(scroll);
    auto *body = new QWidget;
    scroll->setWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    // Declared outside the try so that whatever was read before an exception is still drawn: if
    // the announcements fail, the orders already loaded remain.
    QList<WorkOrder> orders;
    QList<Announcement> announcements;
    QList<QPair<QString, QString>> orderTexts; // state text, role chip
    QString failure;
    try {
        LocalDatabase &db = LocalDatabase::instance();
        WorkOrderStore store = db.workOrders();
        orders = store.getUserWorkOrders(m_user.id);
        // One read per list, whatever the number of orders.
        const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        // Keyed by order id, like the set below, so the loop looks both up without another query
        // per order.
        const QHash<QString, WorkOrderPlace> places = store.getUserWorkOrderPlaces(m_user.id);
        const QSet<QString> programmed = store.getProgrammedWorkOrderIdsForDate(m_user.id, today);
        for (const WorkOrder &order : orders) {
            QString state = order.statusLabel();
            // Only these two statuses are replaced, and only for orders programmed today: a
            // "PROGRAMMED" order in today's set reads "ASIGNADA", while one outside it keeps its
            // own label.
            if ((order.status == QLatin1String("PENDING_ASSIGNMENT")
                 || order.status == QLatin1String("PROGRAMMED"))
                && programmed.contains(order.id))
                state = QStringLiteral("ASIGNADA");
            // constFind() tells an order without a place from one with a place, and the former is
            // passed on as nullopt.
            const auto place = places.constFind(order.id);
            orderTexts.append({state, roleChipText(place == places.constEnd()
                                                       ? std::nullopt
                                                       : std::optional<WorkOrderPlace>(*place))});
        }
        announcements = db.announcements().getAnnouncementsForUser(m_user);
    } catch (const std::exception &error) {
        // The message is kept and drawn later under the greeting, which comes from m_user and
        // needs no read.
        failure = cleanError(error);
    }

    auto *greeting = headline(QStringLiteral("HOLA, ") + m_user.fullName, body);
    column->addWidget(greeting);
    column->addWidget(greyText(m_user.companyName + QStringLiteral(" · ") + m_user.branchName, body));
    if (!failure.isEmpty())
        column->addWidget(failureLine(failure, body));

    auto *ordersRow = new QHBoxLayout;
    ordersRow->addWidget(heavyText(QStringLiteral("MIS OT"), body));
    auto *count = chip(display_format::countText(orders.size(), QStringLiteral("ASIGNADA"),
                                                 QStringLiteral("ASIGNADAS")),
                       QStringLiteral("orderCount"), QString(), body);
    ordersRow->addWidget(count);
    ordersRow->addStretch(1);
    column->addLayout(ordersRow);
    if (orders.isEmpty()) {
        // card() hands back its inner layout through this pointer, and the text is added there.
        QVBoxLayout *inside = nullptr;
        QFrame *empty = card(&inside, body);
        inside->addWidget(greyText(QStringLiteral("NO TIENES OT ACTIVAS ASIGNADAS."), empty));
        column->addWidget(empty);
    }
    // Both lists bound the loop, because a read that fails after the orders were loaded leaves
    // orderTexts shorter than orders, and at(i) must not run past it.
    for (int i = 0; i < orders.size() && i < orderTexts.size(); ++i) {
        const WorkOrder &order = orders.at(i);
        const QString number = order.displayNumber();
        // Copied for the lambda, which runs on a tap, long after the local list of orders is gone.
        const QString id = order.id;
        auto *tile = new TapCard(
            [this, number, id] {
                // The stack is looked up at tap time, since the cards are already built in the
                // constructor. Without a stack the tap does nothing.
                if (NavigationStack *stack = NavigationStack::of(this))
                    stack->push(new WorkerWorkOrderPage(m_user, id));
            },
            body);
        tile->setProperty("orderCard", id);
        auto *row = new QHBoxLayout(tile);
        row->setContentsMargins(14, 12, 14, 12);
        row->addWidget(iconLabel(QStringLiteral("description"), tile), 0, Qt::AlignTop);
        auto *lines = new QVBoxLayout;
        lines->addWidget(heavyText(number, tile));
        auto *title = new QLabel(order.title, tile);
        // Keeps a title with tags from being rendered as rich text.
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        lines->addWidget(title);
        // Joins place and state in one line, so an order with a blank location reads "SIN
        // UBICACIÓN · ASIGNADA".
        auto *where = greyText((order.location.trimmed().isEmpty() ? QStringLiteral("SIN UBICACIÓN")
                                                                   : order.location)
                                   + QStringLiteral(" · ") + orderTexts.at(i).first,
                               tile);
        where->setObjectName(QStringLiteral("orderState"));
        lines->addWidget(where);
        row->addLayout(lines, 1);
        auto *role = chip(orderTexts.at(i).second, QStringLiteral("orderRole"), QString(), tile);
        row->addWidget(role, 0, Qt::AlignVCenter);
        column->addWidget(tile);
    }

    auto *newsRow = new QHBoxLayout;
    newsRow->addWidget(heavyText(QStringLiteral("COMUNICADOS"), body), 1);
    // The button is not created at all for other users, so openPublishing() is reached from here
    // only by those who pass canPublish().
    if (canPublish(m_user)) {
        auto *publish = new QToolButton(body);
        publish->setObjectName(QStringLiteral("publishButton"));
        icons::setButtonIcon(publish, QStringLiteral("campaign"), theme::primary, 22);
        publish->setToolTip(QStringLiteral("PUBLICAR COMUNICADO"));
        connect(publish, &QToolButton::clicked, this, [this] { openPublishing(); });
        newsRow->addWidget(publish);
    }
    auto *history = new QPushButton(QStringLiteral("HISTORIAL"), body);
    history->setObjectName(QStringLiteral("historyButton"));
    history->setFlat(true);
    icons::setButtonIcon(history, QStringLiteral("history"), theme::primary);
    connect(history, &QPushButton::clicked, this, [this] { openHistory(); });
    newsRow->addWidget(history);
    column->addLayout(newsRow);

    if (announcements.isEmpty()) {
        QVBoxLayout *inside = nullptr;
        QFrame *empty = card(&inside, body);
        inside->addWidget(greyText(QStringLiteral("NO HAY COMUNICADOS ACTIVOS."), empty));
        column->addWidget(empty);
    }
    // At most six cards, in the order the store returned them; the history button leads to the
    // longer list.
    for (int i = 0; i < announcements.size() && i < 6; ++i) {
        // A copy that the lambda captures again by value, so the dialog shows the announcement as
        // it was at the last rebuild().
        const Announcement announcement = announcements.at(i);
        auto *tile = new TapCard([this, announcement] { openAnnouncement(announcement); }, body);
        tile->setProperty("announcementCard", announcement.id);
        tile->setProperty("read", announcement.isRead);
        auto *row = new QHBoxLayout(tile);
        row->setContentsMargins(14, 12, 14, 12);
        // The read state drives the icon, its background, the weight of the title and the badge
        // below, and all of them change together at the next rebuild().
        auto *avatar = iconLabel(announcement.isRead ? QStringLiteral("campaign")
                                                     : QStringLiteral("notifications_active"),
                                 tile);
        avatar->setStyleSheet(announcement.isRead
                                  ? QStringLiteral("background: #E6E9ED; border-radius: 18px; padding: 6px;")
                                  : QStringLiteral("background: #E3ECFA; border-radius: 18px; padding: 6px;"));
        row->addWidget(avatar, 0, Qt::AlignTop);
        auto *lines = new QVBoxLayout;
        auto *title = new QLabel(announcement.title, tile);
        title->setWordWrap(true);
        title->setStyleSheet(announcement.isRead ? QStringLiteral("font-weight: 700;")
                                                 : QStringLiteral("font-weight: 900;"));
        lines->addWidget(title);
        // Two displayed lines; the dialog a tap opens shows the whole body.
        auto *text = new ClampedText(announcement.body, 2, tile);
        text->setObjectName(QStringLiteral("announcementBody"));
        lines->addWidget(text);
        row->addLayout(lines, 1);
        if (!announcement.isRead) {
            auto *badge = chip(QStringLiteral("NUEVO"), QStringLiteral("newBadge"), QString(), tile);
            row->addWidget(badge, 0, Qt::AlignTop);
        }
        column->addWidget(tile);
    }
    column->addStretch(1);
}

void WorkerHomePage::openAnnouncement(const Announcement &announcement)
{
    // One dialog at a time: a second tap while one is open changes nothing.
    if (m_dialog)
        return;
    // A failure to record the reading is only reported, and the worker still gets to see the
    // message.
    try {
        LocalDatabase::instance().announcements().markAnnouncementRead(announcement.id, m_user.id);
    } catch (const std::exception &error) {
        SnackBar::show(this, cleanError(error));
    }
    m_dialog = new AnnouncementDialog(this, announcement);
    // The dialog is created on the heap and left open after this method returns, so it has to
    // delete itself on closing.
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // finished comes on accept and on reject alike, so the page is refreshed however the dialog
    // was closed.
    connect(m_dialog, &QDialog::finished, this, [this] {
        // Skips the redraw when the page is no longer mounted or not on show; the callback below
        // is still called in that case.
        if (isMounted(this) && isVisible())
            rebuild();
        // Calling an empty std::function throws, so a page created without a callback needs this
        // test.
        if (m_changed)
            m_changed();
    });
    // Returns at once instead of waiting, which is why the follow-up work sits in the finished
    // handler.
    m_dialog->open();
}

void WorkerHomePage::openHistory()
{
    QList<Announcement> all;
    // The list is read before anything is pushed, so a failed read leaves the worker on the home
    // page with a message and opens no empty history.
    try {
        all = LocalDatabase::instance().announcements().getAnnouncementsForUser(m_user, true);
    } catch (const std::exception &error) {
        SnackBar::show(this, cleanError(error));
        return;
    }
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    // The callback may outlive this page; the QPointer turns null when the page is destroyed, and
    // the test inside then skips the redraw.
    QPointer<WorkerHomePage> self(this);
    // The history marks announcements as read when they are opened, so the home cards have to be
    // drawn again afterwards.
    stack->push(new AnnouncementHistoryPage(m_user, all), [self] {
        if (self && isMounted(self))
            self->rebuild();
    });
}

void WorkerHomePage::openPublishing()
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    // Created only after the stack was found; before that check, a return would leave the form
    // without an owner.
    auto *form = new AnnouncementFormPage(m_user);
    QPointer<WorkerHomePage> self(this);
    // Tied to the published signal, so a form closed without publishing causes no redraw through
    // this connection. It is connected before the push, so the signal cannot be missed.
    connect(form, &AnnouncementFormPage::published, this, [self] {
        if (self && isMounted(self))
            self->rebuild();
    });
    stack->push(form);
}

// ---------------------------------------------------------------------------

AnnouncementHistoryPage::AnnouncementHistoryPage(const AppUser &user,
                                                 const QList<Announcement> &announcements,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_user(user)
{
    setObjectName(QStringLiteral("announcementHistoryPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The bar every pushed page has: back arrow and title.
    outer->addWidget(workOrderUi::appBar(this, QStringLiteral("HISTORIAL DE COMUNICADOS")));

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Only this area scrolls and takes the spare height; the bar above stays in place.
    outer->addWidget(scroll, 1);
    auto *body = new QWidget;
    scroll->setWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    // The cards are built once from the list passed in, and the page does not query the store for
    // it again.
    for (const Announcement &announcement : announcements) {
        // Evaluated while the page is built, so an announcement that expires while the page is
        // open keeps its icon and label.
        const bool expired = announcement.expired();
        // Captures a copy, because the caller's list may be gone by the time of the tap.
        auto *tile = new TapCard([this, announcement] { open(announcement); }, body);
        tile->setProperty("announcementCard", announcement.id);
        auto *row = new QHBoxLayout(tile);
        row->setContentsMargins(14, 12, 14, 12);
        row->addWidget(iconLabel(expired ? QStringLiteral("history") : QStringLiteral("campaign"),
                                 tile),
                       0, Qt::AlignTop);
        auto *lines = new QVBoxLayout;
        lines->addWidget(heavyText(announcement.title, tile));
        // The message and, on a line of its own whatever the message's length,
        // its state and author.
        auto *message = new ClampedText(announcement.body, 3, tile);
        message->setColor(QColor(0x5F, 0x6F, 0x7D));
        message->setObjectName(QStringLiteral("historyBody"));
        lines->addWidget(message);
        // One line that is cut when too long, for example "ACTIVO · " followed by the author's
        // name.
        auto *subtitle = new ClampedText((expired ? QStringLiteral("HISTORIAL") : QStringLiteral("ACTIVO"))
                                             + QStringLiteral(" · ") + announcement.createdByName,
                                         1, tile);
        subtitle->setColor(QColor(0x5F, 0x6F, 0x7D));
        subtitle->setObjectName(QStringLiteral("historySubtitle"));
        // font() gives read-only access, so a copy is made bold and set back; the other attributes
        // of the font stay as they were.
        QFont small = subtitle->font();
        small.setBold(true);
        subtitle->setFont(small);
        lines->addWidget(subtitle);
        row->addLayout(lines, 1);
        column->addWidget(tile);
    }
    column->addStretch(1);
}

void AnnouncementHistoryPage::open(const Announcement &announcement)
{
    // As on the home page, a failure here is only reported and the text opens anyway. No card on
    // this page shows the read state, so nothing has to be redrawn.
    try {
        LocalDatabase::instance().announcements().markAnnouncementRead(announcement.id, m_user.id);
    } catch (const std::exception &error) {
        SnackBar::show(this, cleanError(error));
    }
    // Shows the whole body, which the card cuts at three lines.
    auto *dialog = new TextDialog(this, announcement.title, announcement.body);
    // Nothing keeps a pointer to this dialog, so it frees itself on closing and does not stay
    // alive as a child of the page.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

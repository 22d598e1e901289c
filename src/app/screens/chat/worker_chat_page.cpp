#include "screens/chat/worker_chat_page.h"

#include "data/chat/chat_store.h"
#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/organization/organization_store.h"
#include "data/thread_store.h"
#include "models/display_labels.h"
#include "screens/chat/chat_conversation_page.h"
#include "screens/chat/chat_format.h"
#include "screens/chat/chat_work_orders.h"
#include "screens/navigation_stack.h"
#include "sync/sync_entry_points.h"
#include "widgets/clamped_text.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"
#include "widgets/scroll_batches.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

// What one read of the page finds: the two lists and the unread counts.
struct ChatLists
{
    QList<ChatThreadSummary> privates, workOrders;
    QHash<QString, int> unread;
    // A first read holds only the start of each list (`whole` false when
    // either list goes on), the unread counts of those threads, and the
    // unread messages of each tab; a whole read counts the tabs from its lists.
    bool whole = true;
    std::optional<std::array<int, 2>> tabUnread;
};

namespace {

// The lists the last page read, arranged, and what they were read from: a
// page opened again while nothing was committed since shows them at once,
// while its own read runs (a branch's administrator follows thousands of
// threads, and reading them takes a tenth of a second).
struct LastRead
{
    QString databasePath;
    QString userId;
    quint64 writes = 0;
    ChatLists lists;
};

// Conversations come first, newest activity first; threads without a message
// (an order's thread made when the page opened) follow, by creation: a fresh
// empty thread never hides one with unread messages.
void arrange(ChatLists &lists)
{
    for (QList<ChatThreadSummary> *threads : {&lists.privates, &lists.workOrders})
        std::stable_partition(threads->begin(), threads->end(),
                              [](const ChatThreadSummary &t) { return !t.lastMessage.isNull(); });
}

// The threads of each tab a first read brings: more than a tall window
// shows with the page below it that the list makes at once.
constexpr int kFirstThreads = 30;

LastRead &lastRead()
{
    static LastRead last;
    return last;
}

// Upper-case text without accents and with one blank between words, for a
// search that finds "PEÑA" by "pena" and "JOSÉ" by "jose".
QString searchFold(const QString &text)
{
    const QString decomposed = text.toUpper().normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar ch : decomposed) {
        if (ch.category() == QChar::Mark_NonSpacing)
            continue;
        folded += ch.isSpace() ? QLatin1Char(' ') : ch;
    }
    return folded.simplified();
}


// The look of the cards, given once to the list that holds them rather than
// to each of a card's widgets: a style sheet is parsed for every widget it is
// set on, and a long list makes many cards.
const QString kCardStyle = QStringLiteral(
    "QFrame#chatThreadCard { background: white; border: 1px solid #D5E3EF; border-radius: 12px; }"
    "QLabel#chatThreadAvatar { background: #E3EEF7; border-radius: 22px; }"
    "#chatThreadTitle { font-weight: 600; font-size: 15px; }"
    "#chatThreadTitle[unread=\"true\"] { font-weight: 900; }"
    "QLabel#chatThreadCount { background: #C62828; color: white; font-weight: 800; "
    "border-radius: 10px; padding: 2px 8px; }");

// A card's avatar, drawn once for every card of its kind.
QPixmap avatarPixmap(const QString &iconName)
{
    const QString key = QStringLiteral("chatThreadAvatar:") + iconName;
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = icons::pixmap(iconName, 24, theme::primary);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

// A list that asks for the height of all its rows: the card it sits in
// grows to show them, up to the window, before the list scrolls.
class WholeList : public QListWidget
{
public:
    using QListWidget::QListWidget;

    QSize sizeHint() const override
    {
        QSize hint = QListWidget::sizeHint();
        hint.setHeight(qMax(minimumHeight(), contentsSize().height() + 2 * frameWidth()));
        return hint;
    }

protected:
    // Its rows laid out at its width (long names wrap), it asks again.
    void updateGeometries() override
    {
        QListWidget::updateGeometries();
        if (contentsSize().height() != m_asked) {
            m_asked = contentsSize().height();
            updateGeometry();
        }
    }

private:
    int m_asked = -1;
};

// The red count beside a tab's name. It paints itself: a style sheet of its
// own would be parsed and the tab bar polished again at every change of count.
class TabCountPill : public QLabel
{
public:
    TabCountPill(const QString &text, QWidget *parent)
        : QLabel(text, parent)
    {
        setAlignment(Qt::AlignCenter);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(pillFont());
        const int height = qMax(18, metrics.height() + 2);
        return {qMax(height, metrics.horizontalAdvance(text()) + 12), height};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xC6, 0x28, 0x28));
        const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        painter.setPen(Qt::white);
        painter.setFont(pillFont());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QFont pillFont() const
    {
        QFont pill = font();
        pill.setPixelSize(11);
        pill.setWeight(QFont::ExtraBold);
        return pill;
    }
};

} // namespace

// --- ChatThreadCard ---

ChatThreadCard::ChatThreadCard(const ChatThreadSummary &thread, int unread, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("chatThreadCard"));
    setCursor(Qt::PointingHandCursor);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(12, 10, 12, 10);
    m_row->setSpacing(12);

    m_avatar = new QLabel(this);
    m_avatar->setObjectName(QStringLiteral("chatThreadAvatar"));
    m_avatar->setFixedSize(44, 44);
    m_avatar->setAlignment(Qt::AlignCenter);
    m_row->addWidget(m_avatar);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // One line each, cut with an ellipsis; the tooltip holds the whole text and
    // the conversation a tap opens shows it.
    m_title = new ClampedText(QString(), 1, this);
    m_title->setObjectName(QStringLiteral("chatThreadTitle"));
    m_preview = new ClampedText(QString(), 1, this);
    m_preview->setObjectName(QStringLiteral("chatThreadPreview"));
    m_preview->setColor(QColor(0x5F, 0x6F, 0x7D));
    m_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_title);
    texts->addWidget(m_preview);
    m_row->addLayout(texts, 1);
    setThread(thread, unread, true);
}

void ChatThreadCard::setThread(const ChatThreadSummary &thread, int unread)
{
    setThread(thread, unread, false);
}

void ChatThreadCard::setThread(const ChatThreadSummary &thread, int unread, bool made)
{
    const bool workOrder = thread.type == QLatin1String("WORK_ORDER");
    if (made || workOrder != (m_thread.type == QLatin1String("WORK_ORDER")))
        m_avatar->setPixmap(
            avatarPixmap(workOrder ? QStringLiteral("groups") : QStringLiteral("person")));
    m_thread = thread;
    setProperty("threadId", thread.id);
    m_title->setText(thread.title);
    // Bolder while unread: the look changes with the property, so a title
    // already styled is styled again only when it turns.
    const bool wasUnread = m_title->property("unread").toBool();
    m_title->setProperty("unread", unread > 0);
    if (!made && wasUnread != (unread > 0)) {
        m_title->style()->unpolish(m_title);
        m_title->style()->polish(m_title);
    }
    const QString previewText =
        thread.lastMessage.isNull() ? QStringLiteral("SIN MENSAJES") : thread.lastMessage;
    m_preview->setText(previewText.simplified());

    // The unread count shows once, as a pill at the row's end.
    if (unread <= 0) {
        delete m_count;
        m_count = nullptr;
        return;
    }
    const QString countText = chatFormat::countText(unread);
    if (m_count) {
        m_count->setText(countText);
        return;
    }
    m_count = new QLabel(countText, this);
    m_count->setObjectName(QStringLiteral("chatThreadCount"));
    m_count->setAlignment(Qt::AlignCenter);
    // Never narrower than tall, so one digit reads in a circle.
    m_count->ensurePolished();
    m_count->setMinimumWidth(m_count->sizeHint().height());
    m_row->addWidget(m_count, 0, Qt::AlignVCenter);
}

void ChatThreadCard::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit opened(m_thread);
}

// --- ChatThreadList ---

ChatThreadList::ChatThreadList(const QString &emptyText, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setStyleSheet(kCardStyle);
    m_empty = new QLabel(emptyText, this);
    m_empty->setObjectName(QStringLiteral("chatEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(QStringLiteral("color: #5F6F7D; font-weight: 600;"));
    m_loading = new QLabel(QStringLiteral("CARGANDO CONVERSACIONES…"), this);
    m_loading->setObjectName(QStringLiteral("chatLoading"));
    m_loading->setAlignment(Qt::AlignCenter);
    m_loading->setStyleSheet(QStringLiteral("color: #5F6F7D; font-weight: 600;"));
    layout->addWidget(m_loading);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_empty);
    layout->addWidget(m_scroll);
    m_empty->hide();
    m_scroll->hide();
    m_batches = new ScrollBatches(m_scroll, kCardBatch,
                                  [this](int first, int end) { makeCards(first, end); });
}

// The card made for `shown` (with `shownUnread` unread) still shows `now`.
static bool sameCard(const ChatThreadSummary &now, int nowUnread, const ChatThreadSummary &shown,
                     int shownUnread)
{
    return now.id == shown.id && now.type == shown.type && now.title == shown.title
           && now.lastMessage == shown.lastMessage
           && now.lastMessage.isNull() == shown.lastMessage.isNull() && nowUnread == shownUnread;
}

bool ChatThreadList::shows(const QList<ChatThreadSummary> &threads,
                           const QHash<QString, int> &unread) const
{
    if (!m_set || threads.size() != m_threads.size())
        return false;
    for (qsizetype i = 0; i < threads.size(); ++i) {
        const ChatThreadSummary &now = threads.at(i);
        const ChatThreadSummary &shown = m_threads.at(i);
        if (!sameCard(now, unread.value(now.id), shown, m_unread.value(shown.id)))
            return false;
    }
    return true;
}

void ChatThreadList::setThreads(const QList<ChatThreadSummary> &threads,
                                const QHash<QString, int> &unread)
{
    if (shows(threads, unread))
        return;
    const int wanted = m_batches->built();
    const QList<ChatThreadCard *> made = cards();
    m_set = true;
    m_loading->hide();
    m_empty->setVisible(threads.isEmpty());
    m_scroll->setVisible(!threads.isEmpty());
    // The cards made stay and show the new list in their places (a card that
    // shows the same thread is left alone), those past its end go: a read
    // that renames threads or adds some at the end makes no card again and
    // lays out the part in view once. The next ones come in batches.
    m_kept = int(qMin(made.size(), threads.size()));
    for (int i = 0; i < m_kept; ++i) {
        const ChatThreadSummary &now = threads.at(i);
        const ChatThreadSummary &shown = m_threads.at(i);
        const int count = unread.value(now.id);
        if (!sameCard(now, count, shown, m_unread.value(shown.id)))
            made.at(i)->setThread(now, count);
    }
    for (qsizetype i = m_kept; i < made.size(); ++i) {
        m_column->removeWidget(made.at(i));
        delete made.at(i);
    }
    m_threads = threads;
    m_unread.clear();
    for (const ChatThreadSummary &t : threads) {
        if (const int count = unread.value(t.id))
            m_unread.insert(t.id, count);
    }
    if (!m_content) {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(12, 8, 12, 8);
        column->setSpacing(8);
        column->addStretch();
        m_scroll->setWidget(content);
        m_content = content;
        m_column = column;
    }
    m_batches->reset(int(threads.size()), wanted);
}

void ChatThreadList::makeCards(int first, int end)
{
    // The cards a new list kept show their entries already.
    for (int i = qMax(first, m_kept); i < end; ++i) {
        const ChatThreadSummary &t = m_threads.at(i);
        auto *card = new ChatThreadCard(t, m_unread.value(t.id), m_content);
        connect(card, &ChatThreadCard::opened, this, &ChatThreadList::opened);
        m_column->insertWidget(m_column->count() - 1, card);
    }
}

QList<ChatThreadCard *> ChatThreadList::cards() const
{
    QList<ChatThreadCard *> cards;
    for (int i = 0; m_column && i < m_column->count(); ++i) {
        if (auto *card = qobject_cast<ChatThreadCard *>(m_column->itemAt(i)->widget()))
            cards.append(card);
    }
    return cards;
}

// --- WorkerChatPage ---

WorkerChatPage::WorkerChatPage(const AppUser &user, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
{
    setObjectName(QStringLiteral("workerChatPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);

    auto *header = new QHBoxLayout;
    auto *heading = new QLabel(QStringLiteral("CHAT"), this);
    heading->setObjectName(QStringLiteral("chatHeading"));
    heading->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 22px;"));
    auto *newChat = new QToolButton(this);
    newChat->setObjectName(QStringLiteral("chatNewPrivateButton"));
    newChat->setIcon(icons::icon(QStringLiteral("chat"), theme::primary));
    newChat->setIconSize(QSize(24, 24));
    newChat->setToolTip(QStringLiteral("NUEVO CHAT PRIVADO"));
    newChat->setAutoRaise(true);
    header->addWidget(heading);
    header->addStretch();
    header->addWidget(newChat);
    layout->addLayout(header);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("chatTabs"));
    m_privateList = new ChatThreadList(QStringLiteral("AÚN NO HAY CONVERSACIONES PRIVADAS."), m_tabs);
    m_privateList->setObjectName(QStringLiteral("chatPrivateList"));
    m_workOrderList = new ChatThreadList(QStringLiteral("AÚN NO HAY CONVERSACIONES DE OT."), m_tabs);
    m_workOrderList->setObjectName(QStringLiteral("chatWorkOrderList"));
    m_tabs->addTab(m_privateList, QStringLiteral("PRIVADOS"));
    m_tabs->addTab(m_workOrderList, QStringLiteral("POR OT"));
    layout->addWidget(m_tabs, 1);

    connect(m_tabs->tabBar(), &QTabBar::tabBarClicked, this, [this] { m_tabChosen = true; });
    connect(newChat, &QToolButton::clicked, this, &WorkerChatPage::newPrivate);
    for (ChatThreadList *list : {m_privateList, m_workOrderList})
        connect(list, &ChatThreadList::opened, this,
                [this](const ChatThreadSummary &t) { openThread(t.id, t.title); });

    // The lists are read first: making sure of the order threads writes for
    // every followed order, and a read beside it waits on the same file. It
    // starts when the first read ends (isEnsuringThreads() until it ends).
    m_ensuring = true;
    showLastRead();
    refresh();
    if (!m_read.isReading())
        ensureOtChats();
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &WorkerChatPage::tick);
    m_timer->start();
}

WorkerChatPage::~WorkerChatPage()
{
    m_closed->store(true);
}

void WorkerChatPage::ensureOtChats()
{
    // Reads and perhaps writes for every followed order (a branch has
    // thousands): on a worker with a store of its own, one statement per kind
    // of change for all the orders, in one transaction that commits only when
    // something changed; once it is done the list is read again if that
    // commit moved the count.
    std::optional<StoreOrigin> origin;
    try {
        origin = LocalDatabase::instance().origin();
    } catch (const std::exception &error) {
        m_ensuring = false;
        SnackBar::show(this, QString::fromUtf8(error.what()));
        return;
    }
    m_ensuring = true;
    auto ensure = [user = m_user, closed = m_closed](LocalDatabase &store) {
        const QStringList ids = chatWorkOrders::orderIdsFor(store, user);
        if (!closed->load())
            ChatStore(store).ensureWorkOrderThreads(ids);
    };
    using Watcher = QFutureWatcher<threadstore::Outcome<std::monostate>>;
    auto *watcher = new Watcher(this);
    connect(watcher, &Watcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_ensuring = false;
        try {
            watcher->result().take();
        } catch (const std::exception &error) {
            SnackBar::show(this, QString::fromUtf8(error.what()));
        }
        refresh();
    });
    watcher->setFuture(runOnThreadStore(std::move(*origin), std::move(ensure)));
}

void WorkerChatPage::refresh()
{
    // Nothing committed since the last read (by a page, a sync, another
    // program): the threads and counts are the ones shown.
    const std::optional<quint64> writes = m_read.due();
    if (!writes)
        return;
    // While the page shows no list yet, a first read brings only the start of
    // each list and the tabs' counts, from one statement that hands over a
    // few rows; the whole lists follow at once. A user who follows thousands
    // of order threads sees his first ones without waiting for them all.
    auto read = [userId = m_user.id, first = !m_listed](LocalDatabase &store) {
        ChatStore chat(store);
        ChatLists lists;
        const auto sort = [&lists](ChatThreadSummary &t) {
            (t.type == QLatin1String("PRIVATE") ? lists.privates : lists.workOrders)
                .append(std::move(t));
        };
        if (first) {
            ChatThreadListHead head = chat.getChatThreadListHead(userId, kFirstThreads);
            for (ChatThreadSummary &t : head.threads)
                sort(t);
            lists.unread = std::move(head.unread);
            const QString privateType = QStringLiteral("PRIVATE");
            const QString orderType = QStringLiteral("WORK_ORDER");
            lists.tabUnread = std::array<int, 2>{head.unreadOfType.value(privateType),
                                                 head.unreadOfType.value(orderType)};
            lists.whole = head.threadCount == lists.privates.size() + lists.workOrders.size();
            return lists;
        }
        lists.unread = chat.unreadChatCountsByThread(userId);
        for (ChatThreadSummary &t : chat.getChatThreadsForUser(userId))
            sort(t);
        return lists;
    };
    std::optional<QString> path;
    try {
        path = LocalDatabase::instance().origin().databasePath;
    } catch (const std::exception &) {
    }
    auto done = [this, writes = *writes, path](threadstore::Outcome<ChatLists> outcome) {
        // The start of the lists shows, and the whole read begins: nothing is
        // marked as read, so the next read is due at once.
        if (!outcome.failure && !outcome.value->whole) {
            showLists(outcome.take());
            m_listed = true;
            refresh();
            return;
        }
        // A failed read is tried again after the next commit, not at every tick.
        m_read.markShown(writes);
        if (std::exchange(m_ensureAfterRead, false))
            ensureOtChats();
        try {
            ChatLists lists = outcome.take();
            arrange(lists);
            showLists(lists);
            m_listed = true;
            if (path)
                lastRead() = {*path, m_user.id, writes, std::move(lists)};
        } catch (const std::exception &) {
            // The store was closed meanwhile: keep what is shown.
        }
    };
    try {
        m_read.start(this, std::move(read), std::move(done), [this] { refresh(); },
                     storeReaderPool());
    } catch (const std::exception &) {
        return; // the store is closed while the shell signs out: keep what is shown
    }
    if (m_reads == 0)
        m_ensureAfterRead = true;
    ++m_reads;
}

void WorkerChatPage::showLastRead()
{
    const LastRead &last = lastRead();
    if (last.userId != m_user.id || last.databasePath.isEmpty())
        return;
    try {
        if (LocalDatabase::instance().origin().databasePath != last.databasePath
            || committedWriteCount(LocalDatabase::instance()) != last.writes)
            return;
    } catch (const std::exception &) {
        return;
    }
    showLists(last.lists);
    m_listed = true;
}

void WorkerChatPage::showLists(const ChatLists &lists)
{
    const auto unreadOf = [&lists](const QList<ChatThreadSummary> &threads) {
        int unread = 0;
        for (const ChatThreadSummary &t : threads)
            unread += lists.unread.value(t.id);
        return unread;
    };
    const int privateUnread = lists.tabUnread ? (*lists.tabUnread)[0] : unreadOf(lists.privates);
    const int workOrderUnread = lists.tabUnread ? (*lists.tabUnread)[1] : unreadOf(lists.workOrders);
    // The page opens on the tab whose threads wait to be read, chosen before
    // the cards are made: the first batch goes to the list in view, which is
    // laid out once.
    if (!m_tabChosen) {
        m_tabChosen = true;
        if (privateUnread == 0 && workOrderUnread > 0)
            m_tabs->setCurrentIndex(1);
    }
    setTabUnread(0, privateUnread);
    setTabUnread(1, workOrderUnread);
    m_privateList->setThreads(lists.privates, lists.unread);
    m_workOrderList->setThreads(lists.workOrders, lists.unread);
}

int WorkerChatPage::tabUnread(int index) const
{
    return index == 0 || index == 1 ? m_tabUnread[index] : 0;
}

void WorkerChatPage::setTabUnread(int index, int count)
{
    if (m_tabUnread[index] == count)
        return;
    m_tabUnread[index] = count;
    // A red count beside the tab's name, as on the cards and the shell's badge.
    QTabBar *bar = m_tabs->tabBar();
    QWidget *old = bar->tabButton(index, QTabBar::RightSide);
    bar->setTabButton(index, QTabBar::RightSide, nullptr);
    delete old;
    if (count <= 0)
        return;
    auto *badge = new TabCountPill(chatFormat::countText(count), bar);
    badge->setObjectName(index == 0 ? QStringLiteral("chatPrivateTabCount") : QStringLiteral("chatWorkOrderTabCount"));
    bar->setTabButton(index, QTabBar::RightSide, badge);
}

void WorkerChatPage::tick()
{
    if (m_ticking)
        return;
    m_ticking = true;
    auto run = [](QPointer<WorkerChatPage> guard) -> QCoro::Task<> {
        co_await syncEntry::instance().syncChatSoon();
        if (!guard)
            co_return;
        guard->m_ticking = false;
        // While the order threads are made sure of, each batch commits: the
        // list is read once when that ends rather than at every tick.
        if (isMounted(guard) && !guard->m_ensuring)
            guard->refresh();
    };
    run(QPointer<WorkerChatPage>(this));
}

void WorkerChatPage::openThread(const QString &threadId, const QString &title)
{
    auto *page = new ChatConversationPage(m_user, threadId, title);
    QPointer<WorkerChatPage> guard(this);
    if (NavigationStack *stack = NavigationStack::of(this)) {
        stack->push(page, [guard] {
            if (guard)
                guard->refresh();
        });
    } else {
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->show();
    }
}

void WorkerChatPage::newPrivate()
{
    try {
        const QList<AppUser> people =
            LocalDatabase::instance().organization().getCompanyPeople(m_user.companyId, m_user.id);
        // A card over the window that follows it when the window is resized.
        OverlayDialog dialog(this);
        dialog.setObjectName(QStringLiteral("chatNewPrivateDialog"));
        dialog.setWindowTitle(QStringLiteral("NUEVO CHAT PRIVADO"));
        dialog.setContentWidth(380);
        QVBoxLayout *layout = dialog.contentLayout();
        auto *title = new QLabel(QStringLiteral("NUEVO CHAT PRIVADO"), dialog.panel());
        title->setTextFormat(Qt::PlainText);
        title->setStyleSheet(QStringLiteral("font-weight: 800; font-size: 17px;"));
        layout->addWidget(title);
        // A company has dozens of people: a search by name, role or branch.
        auto *search = new UpperCaseLineEdit(dialog.panel());
        search->setObjectName(QStringLiteral("chatPeopleSearch"));
        search->setPlaceholderText(QStringLiteral("BUSCAR POR NOMBRE, CARGO O SECCIONAL"));
        search->setClearButtonEnabled(true);
        layout->addWidget(search);
        auto *list = new WholeList(dialog.panel());
        list->setObjectName(QStringLiteral("chatPeopleList"));
        list->setIconSize(QSize(22, 22));
        list->setMinimumHeight(340);
        // Long names and roles wrap to the list's width.
        list->setWordWrap(true);
        list->setResizeMode(QListView::Adjust);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        for (const AppUser &person : people) {
            // Without a job role, the label of the person's role (never its code).
            const QString job = person.jobRoleName.isEmpty() ? spanishUserRole(person.role)
                                                             : person.jobRoleName;
            auto *item = new QListWidgetItem(
                icons::icon(QStringLiteral("person"), theme::primary),
                person.fullName + QLatin1Char('\n') + job + QStringLiteral(" · ")
                    + person.branchName,
                list);
            item->setToolTip(item->text());
            item->setData(Qt::UserRole, person.id);
            item->setData(Qt::UserRole + 1, person.fullName);
        }
        layout->addWidget(list);
        auto *none = new QLabel(QStringLiteral("NINGUNA PERSONA COINCIDE CON LA BÚSQUEDA."), dialog.panel());
        none->setObjectName(QStringLiteral("chatPeopleNone"));
        none->setWordWrap(true);
        none->setStyleSheet(QStringLiteral("color: #5F6F7D; font-weight: 600;"));
        none->hide();
        layout->addWidget(none);
        connect(search, &QLineEdit::textChanged, list, [list, none](const QString &text) {
            // Every typed word must appear, in any order, accents aside.
            const QStringList words = searchFold(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            int shown = 0;
            for (int row = 0; row < list->count(); ++row) {
                QListWidgetItem *item = list->item(row);
                const QString haystack = searchFold(item->text());
                const bool match = std::all_of(words.cbegin(), words.cend(),
                                               [&](const QString &word) { return haystack.contains(word); });
                item->setHidden(!match);
                shown += match ? 1 : 0;
            }
            none->setVisible(shown == 0);
        });
        // Leaving without choosing anyone, where the kit's dialogs put it.
        auto *footer = new QHBoxLayout;
        footer->addStretch(1);
        auto *cancel =
            ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                       QStringLiteral("chatNewPrivateCancel"), QString(), dialog.panel());
        connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
        footer->addWidget(cancel);
        layout->addLayout(footer);
        search->setFocus();
        QString chosenId, chosenName;
        connect(list, &QListWidget::itemClicked, &dialog, [&](QListWidgetItem *item) {
            chosenId = item->data(Qt::UserRole).toString();
            chosenName = item->data(Qt::UserRole + 1).toString();
            dialog.accept();
        });
        QPointer<WorkerChatPage> guard(this);
        if (dialog.exec() != QDialog::Accepted || chosenId.isEmpty() || !guard)
            return;
        QString threadId;
        try {
            threadId = LocalDatabase::instance().chat().ensurePrivateThread(m_user.id, chosenId);
        } catch (const std::exception &) {
            return; // a refused pair leaves the page as it was
        }
        openThread(threadId, chosenName);
    } catch (const std::exception &error) {
        SnackBar::show(this, QString::fromUtf8(error.what()));
    }
}

#include "screens/chat/worker_chat_page.h"

#include "data/chat_store.h"
#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/organization_store.h"
#include "models/display_labels.h"
#include "screens/chat/chat_conversation_page.h"
#include "screens/chat/chat_format.h"
#include "screens/chat/chat_work_orders.h"
#include "screens/navigation_stack.h"
#include "widgets/clamped_text.h"
#include "widgets/icons.h"
#include "services/sync_entry_points.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// --- ChatThreadCard ---

ChatThreadCard::ChatThreadCard(const ChatThreadSummary &thread, int unread, QWidget *parent)
    : QFrame(parent)
    , m_thread(thread)
{
    setObjectName(QStringLiteral("chatThreadCard"));
    setProperty("threadId", thread.id);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QFrame#chatThreadCard { background: white; border: 1px solid "
                                 "#D5E3EF; border-radius: 12px; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);

    const bool workOrder = thread.type == QLatin1String("WORK_ORDER");
    auto *avatar = new QLabel(this);
    avatar->setObjectName(QStringLiteral("chatThreadAvatar"));
    avatar->setFixedSize(44, 44);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setPixmap(icons::pixmap(workOrder ? QStringLiteral("groups") : QStringLiteral("person"),
                                    24, theme::primary));
    avatar->setStyleSheet(QStringLiteral("background: #E3EEF7; border-radius: 22px;"));
    const QString countText = chatFormat::countText(unread);
    if (unread > 0) {
        auto *badge = new QLabel(countText, avatar);
        badge->setObjectName(QStringLiteral("chatThreadBadge"));
        badge->setStyleSheet(QStringLiteral("background: #C62828; color: white; font-weight: 900; "
                                            "font-size: 10px; border-radius: 8px; padding: 0 3px;"));
        badge->adjustSize();
        badge->move(44 - badge->width(), 0);
    }
    row->addWidget(avatar);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // One line each, cut with an ellipsis; the tooltip holds the whole text and
    // the conversation a tap opens shows it.
    auto *title = new ClampedText(thread.title, 1, this);
    title->setObjectName(QStringLiteral("chatThreadTitle"));
    title->setStyleSheet(unread > 0 ? QStringLiteral("font-weight: 900; font-size: 15px;")
                                    : QStringLiteral("font-weight: 600; font-size: 15px;"));
    const QString previewText =
        thread.lastMessage.isNull() ? QStringLiteral("SIN MENSAJES") : thread.lastMessage;
    auto *preview = new ClampedText(previewText.simplified(), 1, this);
    preview->setObjectName(QStringLiteral("chatThreadPreview"));
    preview->setColor(QColor(0x5F, 0x6F, 0x7D));
    preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(title);
    texts->addWidget(preview);
    row->addLayout(texts, 1);

    if (unread > 0) {
        auto *count = new QLabel(countText, this);
        count->setObjectName(QStringLiteral("chatThreadCount"));
        count->setStyleSheet(QStringLiteral("background: #C62828; color: white; font-weight: 800; "
                                            "border-radius: 10px; padding: 2px 8px;"));
        row->addWidget(count);
    }
}

void ChatThreadCard::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit opened(m_thread);
}

// --- ChatThreadList ---

ChatThreadList::ChatThreadList(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_empty = new QLabel(QStringLiteral("AÚN NO HAY CONVERSACIONES."), this);
    m_empty->setObjectName(QStringLiteral("chatEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: #5F6F7D; font-weight: 600;"));
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_empty);
    layout->addWidget(m_scroll);
    m_scroll->hide();
    QScrollBar *bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { fillViewport(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { fillViewport(); });
}

void ChatThreadList::setThreads(const QList<ChatThreadSummary> &threads,
                                const QHash<QString, int> &unread)
{
    QString shown;
    for (const ChatThreadSummary &t : threads)
        shown += t.id + QChar(0x1f) + t.title + QChar(0x1f) + t.lastMessage + QChar(0x1f)
                 + QString::number(unread.value(t.id)) + QChar(0x1e);
    if (shown == m_shown && (m_content || threads.isEmpty()))
        return;
    m_shown = shown;
    m_empty->setVisible(threads.isEmpty());
    m_scroll->setVisible(!threads.isEmpty());
    const int wanted = std::max(m_built, int(kCardBatch));
    m_threads = threads;
    m_unread = unread;
    m_built = 0;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(8);
    column->addStretch();
    // Replacing the content moves the scroll bar: nothing is made meanwhile.
    m_content = nullptr;
    m_column = nullptr;
    m_scroll->setWidget(content); // deletes the previous content
    m_content = content;
    m_column = column;
    showMoreCards(wanted);
    QPointer<ChatThreadList> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->fillViewport();
    });
}

void ChatThreadList::showMoreCards(int count)
{
    if (!m_column)
        return;
    const int end = std::min(int(m_threads.size()), m_built + count);
    for (; m_built < end; ++m_built) {
        const ChatThreadSummary &t = m_threads.at(m_built);
        auto *card = new ChatThreadCard(t, m_unread.value(t.id), m_content);
        connect(card, &ChatThreadCard::opened, this, &ChatThreadList::opened);
        m_column->insertWidget(m_column->count() - 1, card);
    }
}

void ChatThreadList::fillViewport()
{
    // More cards while what is made does not reach a page below the view.
    if (!m_content || m_built >= m_threads.size())
        return;
    const QWidget *viewport = m_scroll->viewport();
    const int contentHeight = m_content->hasHeightForWidth()
                                  ? m_content->heightForWidth(viewport->width())
                                  : m_content->sizeHint().height();
    const int below = contentHeight - m_scroll->verticalScrollBar()->value() - viewport->height();
    if (below >= viewport->height())
        return;
    showMoreCards(kCardBatch);
    QPointer<ChatThreadList> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->fillViewport();
    });
}

void ChatThreadList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fillViewport();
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
    m_privateList = new ChatThreadList(m_tabs);
    m_privateList->setObjectName(QStringLiteral("chatPrivateList"));
    m_workOrderList = new ChatThreadList(m_tabs);
    m_workOrderList->setObjectName(QStringLiteral("chatWorkOrderList"));
    m_tabs->addTab(m_privateList, QStringLiteral("PRIVADOS"));
    m_tabs->addTab(m_workOrderList, QStringLiteral("POR OT"));
    layout->addWidget(m_tabs, 1);

    connect(newChat, &QToolButton::clicked, this, &WorkerChatPage::newPrivate);
    for (ChatThreadList *list : {m_privateList, m_workOrderList})
        connect(list, &ChatThreadList::opened, this,
                [this](const ChatThreadSummary &t) { openThread(t.id, t.title); });

    ensureOtChats();
    refresh();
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
    // thousands): on a worker with a store of its own, a batch of orders per
    // transaction so that the window's writes never wait long; the list reads
    // again once it is done, and as the worker's commits move the count.
    std::optional<StoreOrigin> origin;
    try {
        origin = LocalDatabase::instance().origin();
    } catch (const std::exception &error) {
        SnackBar::show(this, QString::fromUtf8(error.what()));
        return;
    }
    m_ensuring = true;
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_ensuring = false;
        const QString failure = watcher->result();
        if (!failure.isEmpty())
            SnackBar::show(this, failure);
        refresh();
    });
    watcher->setFuture(QtConcurrent::run(
        [origin = *origin, user = m_user, closed = m_closed]() -> QString {
            try {
                std::unique_ptr<LocalDatabase> store = LocalDatabase::openThreadStore(origin);
                const QStringList ids = chatWorkOrders::orderIdsFor(*store, user);
                ChatStore chat(*store);
                for (qsizetype from = 0; from < ids.size() && !closed->load(); from += kThreadBatch)
                    chat.ensureWorkOrderThreads(ids.mid(from, kThreadBatch));
            } catch (const std::exception &error) {
                return QString::fromUtf8(error.what());
            }
            return QString();
        }));
}

void WorkerChatPage::refresh()
{
    try {
        // Nothing committed since the last read (by a page, a sync, another
        // program): the threads and counts are the ones shown.
        const quint64 writes = committedWriteCount(LocalDatabase::instance());
        if (m_readAtWrites == writes)
            return;
        ChatStore chat = LocalDatabase::instance().chat();
        const QList<ChatThreadSummary> threads = chat.getChatThreadsForUser(m_user.id);
        const QHash<QString, int> unread = chat.unreadChatCountsByThread(m_user.id);
        QList<ChatThreadSummary> privates, workOrders;
        for (const ChatThreadSummary &t : threads)
            (t.type == QLatin1String("PRIVATE") ? privates : workOrders).append(t);
        m_privateList->setThreads(privates, unread);
        m_workOrderList->setThreads(workOrders, unread);
        m_readAtWrites = writes;
    } catch (const std::exception &) {
        // The store is closed while the shell signs out: keep what is shown.
    }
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
        QDialog dialog(this);
        dialog.setObjectName(QStringLiteral("chatNewPrivateDialog"));
        dialog.setWindowTitle(QStringLiteral("NUEVO CHAT PRIVADO"));
        dialog.setMinimumSize(380, 420);
        auto *layout = new QVBoxLayout(&dialog);
        auto *title = new QLabel(QStringLiteral("NUEVO CHAT PRIVADO"), &dialog);
        title->setStyleSheet(QStringLiteral("font-weight: 800; font-size: 17px;"));
        layout->addWidget(title);
        auto *list = new QListWidget(&dialog);
        list->setObjectName(QStringLiteral("chatPeopleList"));
        list->setIconSize(QSize(22, 22));
        for (const AppUser &person : people) {
            // Without a job role, the label of the person's role (never its code).
            const QString job = person.jobRoleName.isEmpty() ? spanishUserRole(person.role)
                                                             : person.jobRoleName;
            auto *item = new QListWidgetItem(
                icons::icon(QStringLiteral("person"), theme::primary),
                person.fullName + QLatin1Char('\n') + job + QStringLiteral(" · ")
                    + person.branchName,
                list);
            item->setData(Qt::UserRole, person.id);
            item->setData(Qt::UserRole + 1, person.fullName);
        }
        layout->addWidget(list);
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

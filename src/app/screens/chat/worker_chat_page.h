#pragma once

#include "models/app_user.h"
#include "models/chat_thread_summary.h"
#include "screens/commit_gated_read.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class ClampedText;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QTabWidget;
class QTimer;
class QVBoxLayout;
class ScrollBatches;
struct ChatLists;

// One card of a thread list: avatar with badge, title, preview and count.
class ChatThreadCard : public QFrame
{
    Q_OBJECT
public:
    ChatThreadCard(const ChatThreadSummary &thread, int unread, QWidget *parent = nullptr);
    // Shows another thread, or the same one changed, in the widgets it has.
    void setThread(const ChatThreadSummary &thread, int unread);
    QString threadId() const { return m_thread.id; }
    QString title() const { return m_thread.title; }

signals:
    void opened(const ChatThreadSummary &thread);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setThread(const ChatThreadSummary &thread, int unread, bool made);

    ChatThreadSummary m_thread;
    QHBoxLayout *m_row;
    QLabel *m_avatar;
    ClampedText *m_title;
    ClampedText *m_preview;
    QLabel *m_count = nullptr;
};

// A scrolling list of thread cards, or "AÚN NO HAY CONVERSACIONES.", and
// neither until a first list is set. Cards are made a batch at a time: those
// of the view and a page below it, the next ones as the list is scrolled.
class ChatThreadList : public QWidget
{
    Q_OBJECT
public:
    // `emptyText` is what the list says once read without a thread; until its
    // first read it says it is loading.
    explicit ChatThreadList(const QString &emptyText, QWidget *parent = nullptr);
    // A card takes 2 to 3 ms to make, style and lay out: a batch stays well
    // inside a step the window does not feel.
    static constexpr int kCardBatch = 4;
    // Rebuilds the cards only when something shown changed, from the first
    // that changed, as many as were made before (at least a batch).
    void setThreads(const QList<ChatThreadSummary> &threads, const QHash<QString, int> &unread);
    // The cards made so far, in the list's order.
    QList<ChatThreadCard *> cards() const;
    int threadCount() const { return int(m_threads.size()); }

signals:
    void opened(const ChatThreadSummary &thread);

private:
    bool shows(const QList<ChatThreadSummary> &threads, const QHash<QString, int> &unread) const;
    void makeCards(int first, int end);

    QScrollArea *m_scroll;
    ScrollBatches *m_batches;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<ChatThreadSummary> m_threads;
    QHash<QString, int> m_unread; // of the threads of this list only
    // The cards the last list found made, which show its first entries.
    int m_kept = 0;
    QLabel *m_empty;
    QLabel *m_loading;
    bool m_set = false;
};

// The "CHAT" destination of the administrator and worker shells: the user's
// private and work-order conversations in two tabs with their unread counts,
// a new private conversation with a colleague of the company, and, once per
// page, the threads of every order the user may follow (made sure of on a
// worker: isEnsuringThreads() while it runs). A branch's administrator
// follows thousands of threads: the list is read on a worker too, at opening
// and again only after a commit (isReading() while a read runs).
class WorkerChatPage : public QWidget
{
    Q_OBJECT
public:
    explicit WorkerChatPage(const AppUser &user, QWidget *parent = nullptr);
    ~WorkerChatPage() override;

    // Reads the threads and counts again when something was committed since
    // the last read; the lists follow when the read ends.
    void refresh();
    ChatThreadList *privateList() const { return m_privateList; }
    ChatThreadList *workOrderList() const { return m_workOrderList; }
    QTabWidget *tabs() const { return m_tabs; }
    bool isEnsuringThreads() const { return m_ensuring; }
    bool isReading() const { return m_read.isReading(); }
    // The reads started so far.
    int readCount() const { return m_reads; }
    // Starts a private conversation (the people dialog).
    void newPrivate();
    // Opens a conversation page on the navigation stack.
    void openThread(const QString &threadId, const QString &title);
    // The unread messages the tab's badge shows (0 when it shows none); the
    // two add up to the shell's chat badge.
    int tabUnread(int index) const;

private:
    void ensureOtChats();
    // Shows the lists the last page read when nothing was committed since.
    void showLastRead();
    void showLists(const ChatLists &lists);
    void tick();
    void setTabUnread(int index, int count);

    AppUser m_user;
    QTabWidget *m_tabs;
    ChatThreadList *m_privateList;
    ChatThreadList *m_workOrderList;
    QTimer *m_timer;
    int m_tabUnread[2] = {0, 0};
    // The first read chose the tab to show (the one holding unread threads),
    // or the user chose one before it ended.
    bool m_tabChosen = false;
    bool m_ticking = false;
    bool m_ensuring = false;
    // The lists show (read whole before, or the start of a first read).
    bool m_listed = false;
    // The order threads are made sure of once the first read ends.
    bool m_ensureAfterRead = false;
    // The thread lists, read again only after a commit.
    CommitGatedRead m_read;
    int m_reads = 0;
    // Tells the worker making sure of the threads that the page is gone.
    std::shared_ptr<std::atomic<bool>> m_closed = std::make_shared<std::atomic<bool>>(false);
};

#pragma once

#include "models/app_user.h"
#include "models/chat_thread_summary.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QTabWidget;
class QTimer;
class QVBoxLayout;

// One card of a thread list: avatar with badge, title, preview and count.
class ChatThreadCard : public QFrame
{
    Q_OBJECT
public:
    ChatThreadCard(const ChatThreadSummary &thread, int unread, QWidget *parent = nullptr);
    QString threadId() const { return m_thread.id; }
    QString title() const { return m_thread.title; }

signals:
    void opened(const ChatThreadSummary &thread);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ChatThreadSummary m_thread;
};

// A scrolling list of thread cards, or "AÚN NO HAY CONVERSACIONES.".
class ChatThreadList : public QWidget
{
    Q_OBJECT
public:
    explicit ChatThreadList(QWidget *parent = nullptr);
    // Rebuilds the cards only when something shown changed.
    void setThreads(const QList<ChatThreadSummary> &threads, const QHash<QString, int> &unread);
    QList<ChatThreadCard *> cards() const;

signals:
    void opened(const ChatThreadSummary &thread);

private:
    QScrollArea *m_scroll;
    QWidget *m_content = nullptr;
    QLabel *m_empty;
    QString m_shown; // what the cards show, to skip identical rebuilds
};

// The "CHAT" destination of the administrator and worker shells: the user's
// private and work-order conversations in two tabs with their unread counts,
// a new private conversation with a colleague of the company, and, once per
// page, the threads of every order the user may follow.
class WorkerChatPage : public QWidget
{
    Q_OBJECT
public:
    explicit WorkerChatPage(const AppUser &user, QWidget *parent = nullptr);

    // Reads the threads and counts again.
    void refresh();
    ChatThreadList *privateList() const { return m_privateList; }
    ChatThreadList *workOrderList() const { return m_workOrderList; }
    QTabWidget *tabs() const { return m_tabs; }
    // Starts a private conversation (the people dialog).
    void newPrivate();
    // Opens a conversation page on the navigation stack.
    void openThread(const QString &threadId, const QString &title);

private:
    void ensureOtChats();
    void tick();

    AppUser m_user;
    QTabWidget *m_tabs;
    ChatThreadList *m_privateList;
    ChatThreadList *m_workOrderList;
    QTimer *m_timer;
    bool m_ticking = false;
    // The store's commit count when the threads were last read.
    std::optional<quint64> m_readAtWrites;
};

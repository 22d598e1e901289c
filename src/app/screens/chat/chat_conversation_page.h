#pragma once

#include "models/app_user.h"
#include "models/chat_message.h"
#include "platform/platform_services.h"
#include "sync/client/chat_upload_progress.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QSet>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;
class ChatConversationPage;

// One message of a conversation. It is rebuilt only when what it shows
// changed, so the list can be refreshed every second in place.
class ChatBubble : public QFrame
{
    Q_OBJECT
public:
    ChatBubble(ChatConversationPage *page, QWidget *parent);
    // Shows the message; does nothing when neither it nor its upload changed.
    void setMessage(const ChatMessage &message, bool own,
                    const std::optional<ChatUploadProgress> &upload, bool downloading);
    const ChatMessage &message() const { return m_message; }
    // How many times the content was built (tests: an unchanged tick rebuilds nothing).
    int builds() const { return m_builds; }
    // As wide as its longest line of text needs, up to the maximum width: a
    // wrapped label alone would ask for a fraction of that and wrap a short
    // message into a narrow column.
    QSize sizeHint() const override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void build(bool own, const std::optional<ChatUploadProgress> &upload, bool downloading);
    QWidget *attachmentBlock(bool downloading);
    QWidget *uploadBlock(const std::optional<ChatUploadProgress> &upload);

    ChatConversationPage *m_page;
    ChatMessage m_message;
    QString m_signature;
    QWidget *m_content = nullptr;
    int m_builds = 0;
};

// One chat thread for the signed-in user: the newest messages with their
// attachments, receipts and upload progress, an input for text, photos and
// documents, and a menu per message. It marks the displayed messages read
// while it is in front, and every second asks the chat lane for an exchange
// and reads the thread again when something was committed since its last
// read; the upload progress redraws it when the upload reports.
class ChatConversationPage : public QWidget
{
    Q_OBJECT
public:
    ChatConversationPage(const AppUser &user, const QString &threadId, const QString &title,
                         QWidget *parent = nullptr);
    ~ChatConversationPage() override;

    static constexpr int kPageSize = 200;
    // The most time one step of showing the messages spends making and
    // styling bubbles (at least one is made); the older ones follow in later
    // steps. Placing them costs as much again as the list grows (every row
    // below moves), so a step stays near 20 ms on a busy machine. Tests set
    // 0 to make one bubble a step.
    static inline qint64 bubbleStepMs = 6;

    QString threadId() const { return m_threadId; }
    const AppUser &user() const { return m_user; }
    const QList<ChatMessage> &messages() const { return m_messages; }
    int limit() const { return m_limit; }
    bool isBusy() const { return m_busy; }
    // No read of the messages has answered yet (a loading line is shown).
    bool isLoading() const { return !m_loadedAtWrites.has_value(); }
    // A read of the messages is under way on the store's worker.
    bool isReading() const { return m_reading; }
    // The reads of the messages started.
    int readCount() const { return m_reads; }
    bool isForeground() const { return m_foreground; }
    ChatBubble *bubble(const QString &messageId) const { return m_bubbles.value(messageId); }
    // The oldest messages read but not shown yet: their bubbles come in the
    // next steps (0 once every message read is shown).
    int unshownMessages() const { return m_unshown; }
    QLineEdit *input() const { return m_input; }
    // Pictures decoded so far (each once).
    int decodedPictures() const { return m_decodes; }

    // --- Actions (each catches its failures and shows them) ---
    // Starts a read of the newest messages on the store's worker; a read
    // still under way is dropped for this one.
    void loadMessages();
    // What the timer does after the exchange: loadMessages() when the store's
    // commit count moved since the last read, nothing otherwise.
    void pollMessages();
    void loadOlder();
    void send();
    void attachmentMenu();
    QCoro::Task<> sendImage(ImageSource source);
    QCoro::Task<> sendDocument();
    QCoro::Task<> downloadAttachment(const QString &messageId);
    QCoro::Task<> retryUploads();
    void messageMenu(const QString &messageId);
    void editMessage(const ChatMessage &message);
    void deleteForAll(const ChatMessage &message);
    void deleteForMe(const ChatMessage &message);
    // The full-screen picture viewer.
    void showPicture(const QString &path);

    // A picture of the archive cropped to the bubble's size; decoded once.
    QPixmap picture(const QString &path);
    // A file of this node that can be shown or saved: not a sync marker,
    // inside the file archive, and present.
    static bool isAvailableHere(const QString &path);

public slots:
    void applicationStateChanged(Qt::ApplicationState state);

private:
    void markDisplayedRead();
    bool isInFront() const;
    void showMessages();
    // The next step of a long conversation: bubbles for the older messages.
    void showOlder();
    // Shows the messages before `from` (newest first, as many as a step
    // makes); those from `from` on are shown already.
    void showFrom(qsizetype from);
    // Puts the rows of the messages from `first` on in the list, in order.
    void placeRows(qsizetype first);
    void showError(const QString &message);
    void tick();
    QCoro::Task<> syncThenLoad();
    void setBusy(bool busy);

    AppUser m_user;
    QString m_threadId;
    QString m_title;
    QList<ChatMessage> m_messages;
    QHash<QString, ChatBubble *> m_bubbles;
    QHash<QString, QPixmap> m_pictures;
    QSet<QString> m_downloads;
    int m_limit = kPageSize;
    int m_decodes = 0;
    int m_unshown = 0;
    // A step showing older messages is queued.
    bool m_stepQueued = false;
    bool m_foreground = true;
    bool m_busy = false;
    bool m_ticking = false;
    // The view is at the end of the list and stays there as the list grows.
    bool m_followBottom = true;
    // The store's commit count when the messages shown were read.
    std::optional<quint64> m_loadedAtWrites;
    // Counts the reads started: an answer whose number is not the last is dropped.
    quint64 m_readSerial = 0;
    bool m_reading = false;
    int m_reads = 0;

    QScrollArea *m_scroll;
    QWidget *m_listContent;
    QVBoxLayout *m_listLayout;
    QPushButton *m_loadOlder;
    QLabel *m_noMessages; // shown while the conversation has no message
    QLabel *m_loading;    // shown until the first read answers
    QToolButton *m_attach;
    QLineEdit *m_input;
    QTimer *m_timer;
};

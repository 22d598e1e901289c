#pragma once

#include "models/admin_review.h"
#include "models/admin_review_comment.h"
#include "models/app_user.h"
#include "models/warehouse_request.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class IconTextLabel;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

// One request under supervision: title, subtitle, the review's status chip,
// its latest comment and the four actions. The card only reports the action;
// the list runs it.
class WarehouseReviewCard : public QFrame
{
    Q_OBJECT
public:
    explicit WarehouseReviewCard(const QString &requestId, QWidget *parent = nullptr);

    void setContent(const QString &title, const QString &subtitle,
                    const std::optional<AdminReview> &review);
    QString requestId() const { return m_requestId; }
    // "PENDING" without a review.
    QString reviewStatus() const;
    QString title() const;
    QString subtitle() const;
    QString chipText() const;
    // The "ÚLTIMO COMENTARIO: " line; empty when hidden.
    QString latestCommentLine() const;

signals:
    void approveRequested();
    void returnRequested();
    void commentRequested();
    void historyRequested();

private:
    QString m_requestId;
    std::optional<AdminReview> m_review;
    QLabel *m_title;
    QLabel *m_subtitle;
    IconTextLabel *m_chip;
    QLabel *m_comment;
};

// The branch's warehouse requests with their reviews, for the administrators
// who supervise them: approve, return for correction with a reason, comment,
// read the history. Every reload reads, on a store of its own off the
// window's thread, the newest requests the list shows with their reviews
// (one query each), then the whole list; a newer reload drops the answers
// of an older one, and a loading line shows until the first answer.
// Cards are built as the list is scrolled, in short steps, and keep their
// place across reloads. A refused decision is shown in a snack bar.
class WarehouseReviewList : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCardsPerBatch = 40;
    // The most time one step spends making cards (one at least); a batch
    // longer than that is made over several steps. Tests set 0 to make one
    // card a step.
    static inline qint64 cardStepMs = 5;

    WarehouseReviewList(const AppUser &user, std::function<void()> onChanged,
                        QWidget *parent = nullptr);

    void setUser(const AppUser &user) { m_user = user; }
    // Starts a read of the requests and reviews; the cards follow when it ends.
    void reload();
    // No read has answered yet (the loading line is shown).
    bool isLoading() const;
    // A read is under way.
    bool isReading() const { return m_reading; }
    // The reads whose answer was shown (a dropped answer is not counted).
    int shownReads() const { return m_shownReads; }
    // Records a decision on the request; then reloads and tells the shell.
    void decide(const QString &requestId, const QString &status, const QString &comment);
    // The comment prompt; `onSaved` receives the trimmed text.
    void askComment(const QString &title, const std::function<void(const QString &)> &onSaved);
    // Reads the request's comments, then opens them in a dialog.
    void showHistory(const QString &requestId, const QString &label);

    // The cards shown so far, in the list's order.
    QList<WarehouseReviewCard *> cards() const;
    WarehouseReviewCard *card(const QString &requestId) const { return m_cards.value(requestId); }
    int requestCount() const { return int(m_requests.size()); }
    bool isEmptyShown() const;
    // Builds the next batch of cards (as scrolling to the end does).
    void showMore();

private:
    struct ReviewRead;
    // After the newest requests of read `serial` are shown, reads them all.
    void readRest(quint64 serial);
    // Whether the answer of read `serial` still counts (no newer read started).
    bool accept(quint64 serial);
    void showRead(const ReviewRead &read);
    void openHistory(const QString &label, const QList<AdminReviewComment> &comments);
    // Shows the first `count` cards, making new ones for a step's time at
    // most; `goingOn` is a queued step of the same list.
    void placeCards(int count, bool goingOn = false);
    void queueStep();
    void wire(WarehouseReviewCard *card);
    const WarehouseRequest *request(const QString &requestId) const;

    AppUser m_user;
    std::function<void()> m_onChanged;
    QList<WarehouseRequest> m_requests;
    QHash<QString, AdminReview> m_reviews;
    QHash<QString, WarehouseReviewCard *> m_cards;
    QStackedWidget *m_body;
    QScrollArea *m_scroll;
    QVBoxLayout *m_list;
    int m_built = 0;
    // The cards the list is making its way to; more than m_built while steps
    // are due.
    int m_wanted = 0;
    bool m_stepQueued = false;
    QTimer *m_stepTimer;
    // Counts the reads started: an answer whose number is not the last is dropped.
    quint64 m_readSerial = 0;
    bool m_reading = false;
    int m_shownReads = 0;
};

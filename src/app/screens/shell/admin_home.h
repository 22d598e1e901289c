#pragma once

#include "models/app_user.h"
#include "models/work_order.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class ExecutingOrderCard;
class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;
class ScrollBatches;

// The administrator's INICIO page: a greeting and the branch's work orders
// that are assigned or in progress, each opening its detail page. The order
// cards are built as the page scrolls into view.
class AdminHome : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCardBatch = 6;

    explicit AdminHome(const AppUser &user, QWidget *parent = nullptr);
    // Re-reads the orders for the (possibly changed) user; the same user with
    // nothing committed since the last reading keeps what is shown.
    void setUser(const AppUser &user);
    // Coming back to the page, kept while other pages showed: it shows its
    // top again and, when something was committed since the last reading (or
    // the user changed), reads the orders off the window's thread; until the
    // answer comes it shows what it showed.
    void revisit(const AppUser &user);
    QList<WorkOrder> orders() const { return m_orders; }
    // Whether a read of revisit() is under way, and how many it started.
    bool isReading() const { return m_reading; }
    int workerReads() const { return m_workerReads; }

private:
    // Reads the orders here and shows them.
    void refresh();
    // Shows the orders read: the cards built stay for the orders they show
    // (moved to their new place and given the new figures), as many cards as
    // were built are built again, and the page is made again only for another
    // user or when the list becomes empty or stops being.
    void showOrders(QList<WorkOrder> orders);
    // Makes the greeting, the heading and the cards again for m_orders,
    // building at least `atLeast` cards at once.
    void rebuildContent(int atLeast);

    AppUser m_user;
    // The user the greeting and the cards were made for.
    AppUser m_shownUser;
    QList<WorkOrder> m_orders;
    quint64 m_readAtWrites = 0;
    // The read of revisit() under way: the store's commit count before it
    // began, and its number (a later read or refresh() drops its answer).
    bool m_reading = false;
    quint64 m_readingAtWrites = 0;
    int m_readSerial = 0;
    int m_workerReads = 0;
    QScrollArea *m_scroll;
    QVBoxLayout *m_list;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QLabel *m_countChip = nullptr;
    // The cards built, in the orders' order, and while new orders are shown
    // the ones that may serve again, by order id.
    QList<QPointer<ExecutingOrderCard>> m_cards;
    QHash<QString, QPointer<ExecutingOrderCard>> m_spareCards;
    ScrollBatches *m_batches;
};

// One executing order: number, title, leader, members, status and progress.
class ExecutingOrderCard : public QFrame
{
    Q_OBJECT
public:
    ExecutingOrderCard(const AppUser &user, const WorkOrder &order, QWidget *parent = nullptr);

    QString orderId() const { return m_order.id; }
    // Shows the order as read again (and opens it for the user).
    void setOrder(const AppUser &user, const WorkOrder &order);

signals:
    void opened();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void fill();

    AppUser m_user;
    WorkOrder m_order;
    QLabel *m_number;
    QLabel *m_title;
    QLabel *m_details;
    QProgressBar *m_progress;
    QLabel *m_percent;
};

#pragma once

#include "models/app_user.h"
#include "models/work_order.h"

#include <QFrame>
#include <QList>
#include <QWidget>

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
    QList<WorkOrder> orders() const { return m_orders; }

private:
    void refresh();

    AppUser m_user;
    QList<WorkOrder> m_orders;
    quint64 m_readAtWrites = 0;
    QVBoxLayout *m_list;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    ScrollBatches *m_batches;
};

// One executing order: number, title, leader, members, status and progress.
class ExecutingOrderCard : public QFrame
{
    Q_OBJECT
public:
    ExecutingOrderCard(const AppUser &user, const WorkOrder &order, QWidget *parent = nullptr);

signals:
    void opened();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    AppUser m_user;
    WorkOrder m_order;
};

#pragma once

#include "models/app_user.h"
#include "models/work_order.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;
class QPushButton;
class QVBoxLayout;

// The administrators' view of one work order in execution: its data and
// progress, its primary crew, its support crews (lending and removal), its
// crew-change requests (approval and return) and three day-by-day sections
// (evidence, warehouse requests, reported progress). It re-reads the store
// every 2 seconds and redraws only when something was written since.
class AdminWorkOrderDetailPage : public QWidget
{
    Q_OBJECT
public:
    AdminWorkOrderDetailPage(const AppUser &user, const WorkOrder &order, QWidget *parent = nullptr);

    // Re-reads and redraws when the store changed since the last drawing (or
    // always with `force`). Failures are shown on the page.
    void refresh(bool force = false);
    int section() const { return m_section; }
    void setSection(int section);
    WorkOrder shownOrder() const { return m_current; }
    QString errorText() const { return m_error; }
    int buildCount() const { return m_builds; }

    // The actions, as their buttons run them.
    void addSupport();
    void removeSupport(const QString &supportCrewId);
    void editOrder();
    QCoro::Task<> answer(const QString &requestId, bool approve);

    static constexpr int kRefreshMs = 2000;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    QWidget *orderCard();
    QWidget *crewCard();
    QWidget *supportCard();
    QWidget *requestsCard();
    QWidget *sectionSelector();
    QWidget *evidenceSection();
    QWidget *ordersSection();
    QWidget *progressSection();
    void showError(const QString &text);

    AppUser m_user;
    WorkOrder m_opened;
    WorkOrder m_current;
    int m_section = 0;
    int m_builds = 0;
    bool m_narrow = false;
    bool m_supportOpen = false;
    bool m_requestsOpen = true;
    QSet<QString> m_openRequests; // warehouse requests shown with their items
    QSet<QString> m_closedDays;   // progress days folded by the person
    QPointer<QWidget> m_evidenceDays; // the evidence day sections drawn, kept while their days stay
    QString m_evidenceKey;
    quint64 m_seenWrites = 0;
    bool m_drawn = false;
    QString m_error;

    QTimer *m_timer = nullptr;
    QLabel *m_title = nullptr;
    QPushButton *m_edit = nullptr;
    QToolButton *m_editIcon = nullptr;
    QLabel *m_errorLabel = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_cards;         // the order, crew, requests and selector cards
    QPointer<QWidget> m_sectionWidget; // the chosen section as drawn
};

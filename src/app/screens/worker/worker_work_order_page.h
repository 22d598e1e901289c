#pragma once

#include "data/workorders/work_order_store.h"
#include "models/app_user.h"
#include "models/work_order.h"
#include "models/work_order_member.h"

#include <QDialog>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class LocalDatabase;
class QDialog;
class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;
class WorkOrderTabs;

// Everything one drawing of the worker's order page shows, read in one go.
struct WorkerWorkOrderView
{
    enum class Screen { Full, Missing, NotAssigned };

    Screen screen = Screen::Missing;
    QString today; // yyyy-MM-dd, local
    WorkOrder order;
    std::optional<WorkOrderPlace> place;
    bool support = false;
    bool extraordinary = false;
    bool programmedToday = false;
    bool leader = false;
    bool primaryLeader = false;
    QString stateText;
    QList<QVariantMap> scopeItems;
    bool mayRequestCrewChange = false;
    bool mayCreateDeliverable = false;
    bool showsDeliverables = false;
    bool mayAddEvidence = false;
    bool showsEvidence = false;
    bool mayRequestFromWarehouse = false;
    bool mayAskUnregisteredItem = false;
    bool mayViewInventory = false;
    bool showsWarehouse = false;
    bool showsVehicle = false;
    bool canPrepareDailyReport = false;
    QList<QVariantMap> deliverables;
    QList<QVariantMap> supportCrews;
    QList<WorkOrderMember> primaryMembers;
    QList<QPair<QString, QList<WorkOrderMember>>> extraordinaryGroups;
    QList<QVariantMap> crewChangeRequests; // the five newest, when shown

    bool hasScope() const { return !scopeItems.isEmpty(); }

    // Reads the order and the person's place in it for `user` (the signed-in
    // user of `db`) on the local day `today`. Raises what the store raises.
    static WorkerWorkOrderView read(LocalDatabase &db, const AppUser &user, const QString &workOrderId,
                                    const QString &today);
};

// A crew member's view of one work order: the order's header with the
// leader's actions, the people on it, the outcome of the last action, and the
// deliverables, vehicle, evidence and warehouse tabs. It reads everything
// again every 2 seconds and redraws what changed in place: the tab shown and
// its section stay, so whatever was typed in them survives.
class WorkerWorkOrderPage : public QWidget
{
    Q_OBJECT
public:
    WorkerWorkOrderPage(const AppUser &user, const QString &workOrderId, QWidget *parent = nullptr);

    // Re-reads the store and redraws what changed. Failures show on the page.
    void refresh();

    const WorkerWorkOrderView &view() const { return m_view; }
    QString message() const { return m_message; }
    bool messageIsError() const { return m_messageIsError; }
    QString failure() const { return m_failure; }
    WorkOrderTabs *tabs() const { return m_tabs; }
    // The dialog an action has open, if any.
    QDialog *activeDialog() const { return m_dialog; }

    // The actions, as their buttons run them.
    void startOrder();
    void editActivityScope();
    void reportActivityProgress();
    void delegateWarehouse();
    void requestCrewChange();
    void showSupportCrews();
    void viewWarehouse();
    void requestUnregisteredItem();
    void newDeliverable();
    void openChat();
    void openPdf();

    static constexpr int kRefreshMs = 2000;

private:
    void redraw();
    void updateTabs();
    QWidget *headerCard();
    QWidget *crewCard();
    // Draws `card` anew at `position` of the column when its key changed since
    // it was drawn (or it was never drawn).
    void updateCard(QPointer<QWidget> &card, QByteArray &drawnKey, const QByteArray &key, int position,
                    QWidget *(WorkerWorkOrderPage::*build)());
    QWidget *tabContent(const QString &id);
    void setMessage(const QString &text, bool error);
    // Runs one write: the message on success and a sync attempt when asked;
    // the failure's text otherwise. Redraws either way.
    void runWrite(const std::function<QString()> &write, bool attemptSync = true);
    void showDialog(QDialog *dialog, std::function<void(QDialog *, int)> onFinished);
    // Opens a dialog that closes with a draft (`draft()`, empty when not
    // confirmed) and runs `write(draft)` once one is confirmed; `write`
    // returns the message of success.
    template <typename Dialog, typename Write> void showDraftDialog(Dialog *dialog, Write write);
    // Runs a read an action needs before its dialog; a failure shows its
    // message, redraws and answers false.
    bool readForAction(const std::function<void()> &read);
    QByteArray headerKey() const;
    QByteArray crewKey() const;

    AppUser m_user;
    QString m_workOrderId;
    WorkerWorkOrderView m_view;
    QString m_message;
    bool m_messageIsError = false;
    QString m_failure;
    QByteArray m_drawnHeader;
    QByteArray m_drawnCrew;

    QTimer *m_timer = nullptr;
    // The store's commit count and the day of the last read.
    quint64 m_readAtWrites = 0;
    QString m_readDay;
    QLabel *m_title = nullptr;
    QToolButton *m_chat = nullptr;
    QLabel *m_failureLabel = nullptr;
    QLabel *m_reduced = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_header;
    QPointer<QWidget> m_crew;
    QLabel *m_messageLabel = nullptr;
    WorkOrderTabs *m_tabs = nullptr;
    QPointer<QDialog> m_dialog;
    // The sections the tabs hold, by tab id, while they live.
    QStringList m_tabIds;
    QPointer<QWidget> m_deliverables;
    QPointer<QWidget> m_evidence;
    QPointer<QWidget> m_warehouse;
    QPointer<QWidget> m_vehicle;
};

#pragma once

#include "data/programming/programming_store.h"
#include "models/app_user.h"
#include "models/work_order.h"
#include "models/worker_details.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <QList>
#include <QStringList>
#include <QTime>

class QComboBox;
class IconTextLabel;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class WrappedCheckBox;
class QPlainTextEdit;
class QPushButton;

// "PROGRAMACIÓN EXTRAORDINARIA": collects a temporary group for one work
// order on the page's day and checks it; the page creates it from draft().
// A tap outside does not close it. The branch's orders, workers and vehicles
// are read once when it opens.
class ExtraordinaryProgramDialog : public FormDialog
{
    Q_OBJECT
public:
    ExtraordinaryProgramDialog(QWidget *anchor, const AppUser &user, const QString &day);

    // What the dialog closed with (valid after it was accepted).
    ExtraordinaryProgramDraft draft() const { return m_draft; }

    // The reasons: code, label, default group name.
    static const QList<std::tuple<QString, QString, QString>> &reasons();
    static int minutesOf(const QString &text);
    // The picker's starting time for a "HH:MM" text: an hour that does not
    // read as a number is 7, a missing or unreadable minute 0; both clamped.
    static QTime parseTime(const QString &text);

    void selectOrder(const QString &workOrderId);
    void toggleWorker(const QString &userId, bool ticked);
    QStringList selectedWorkers() const { return m_selected; }
    QString leader() const { return m_leader; }
    QString driver() const { return m_driver; }
    QString startTime() const { return m_startTime; }
    QString endTime() const { return m_endTime; }
    // Opens the time picker ("HORA DE INICIO" or "HORA DE FINALIZACIÓN") on
    // the current time; a chosen time is kept as "HH:MM", a cancel keeps all.
    void pickTime(bool isStart);

private:
    bool save();
    void changeReason(int index);
    void refreshOrders();
    void refreshWorkers();
    void refreshPeopleChoices();
    void refreshTimes();

    AppUser m_user;
    QString m_day;
    QList<WorkOrder> m_orders;
    QList<WorkerDetails> m_workers;
    QList<Row> m_vehicles;
    QString m_reasonCode;
    QString m_orderId;
    QStringList m_selected;
    QString m_leader;
    QString m_driver;
    QString m_startTime;
    QString m_endTime;
    ExtraordinaryProgramDraft m_draft;

    QComboBox *m_reason;
    QLineEdit *m_name;
    QLineEdit *m_orderSearch;
    QWidget *m_orderList;
    QVBoxLayout *m_orderRows;
    QLabel *m_noOrders;
    QPushButton *m_start;
    QPushButton *m_end;
    IconTextLabel *m_scheduleChip;
    QLabel *m_selectedCount;
    QLineEdit *m_personSearch;
    QWidget *m_workerList;
    QList<WrappedCheckBox *> m_workerRows;
    QComboBox *m_leaderChoice;
    QComboBox *m_vehicleChoice;
    QComboBox *m_driverChoice;
    QLabel *m_noLicence;
    QPlainTextEdit *m_notes;
};

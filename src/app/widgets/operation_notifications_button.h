#pragma once

#include "widgets/error_text.h"

#include "models/app_user.h"

#include "widgets/overlay_dialog.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;

// One item of the operation-notification feed.
struct OperationNotification
{
    QString id;       // "report:<token>", "crew:<request id>" or "system:<id>"
    QString type;     // "REPORT_SIGNATURE", "CREW_CHANGE" or a system notice's type
    QString entityId; // the daily report, the crew-change request, or the notice's entity
    QString title;
    QString body;
    QString systemId; // only on system notices: the id to mark read; null otherwise

    // Reads the keys id, type, entity_id, title, body and system_id.
    static OperationNotification fromMap(const QVariantMap &map);
};

// Where the bell reads its feed and sends what the person does with an item.
// The default one (see defaultSource) has an empty feed; the work-order and
// sync services install theirs with setDefaultSource, and tests script one.
class OperationNotificationsSource
{
public:
    virtual ~OperationNotificationsSource() = default;

    // The user's unsigned lines of released daily reports, then pending
    // crew-change requests (for approvers), then unread system notices.
    virtual QList<OperationNotification> getOperationNotifications(const QString &userId) = 0;
    virtual bool canViewDailyReport(const QString &reportId) = 0;
    virtual void markSystemNotificationRead(const QString &systemId) = 0;
    // The crew-change requests of a work order as records with the keys id,
    // status, current_name, proposed_name, requester_name and reason.
    virtual QList<QVariantMap> getCrewChangeRequests(const QString &workOrderId) = 0;
    // Answers a crew-change request; `done` receives nothing on success or the
    // failure's full text (kind label included). It may be called before this
    // returns.
    virtual void respondCrewChange(bool approve, const QString &requestId, const QString &response,
                                   std::function<void(std::optional<QString> failure)> done) = 0;
    // Opens the daily-report page of that work order and report for the user
    // and returns when it is closed; does nothing when the work order is gone.
    virtual void openDailyReport(QWidget *parent, const AppUser &user, const QString &workOrderId,
                                 const QString &reportId) = 0;
    // A value that moves whenever the feed may have changed; while it stays,
    // the bell does not read the feed again. Nothing when the source cannot
    // tell: the bell then reads at every poll.
    virtual std::optional<quint64> feedVersion() { return std::nullopt; }

    static std::shared_ptr<OperationNotificationsSource> defaultSource();
    static void setDefaultSource(std::shared_ptr<OperationNotificationsSource> source);
};

// The source used until the work-order feed is installed: an empty feed and no
// report to open; crew-change answers go to LocalSyncClient::respondCrewChange
// (applied here on the master, sent to the master from a client).
class EmptyOperationNotificationsSource : public OperationNotificationsSource
{
public:
    QList<OperationNotification> getOperationNotifications(const QString &userId) override;
    bool canViewDailyReport(const QString &reportId) override;
    void markSystemNotificationRead(const QString &systemId) override;
    QList<QVariantMap> getCrewChangeRequests(const QString &workOrderId) override;
    void respondCrewChange(bool approve, const QString &requestId, const QString &response,
                           std::function<void(std::optional<QString>)> done) override;
    void openDailyReport(QWidget *parent, const AppUser &user, const QString &workOrderId,
                         const QString &reportId) override;
};


// The value a tapped system notification leaves for the bell:
// "operation|<user id>|<type>|<entity id>". Nothing sets it in the desktop
// build; the bell still honours it.
class OperationTapValue : public QObject
{
    Q_OBJECT
public:
    static OperationTapValue &instance();
    QString value() const { return m_value; }
    void setValue(const QString &value);

signals:
    void changed();

private:
    QString m_value;
};

// The bell of the administrator and worker shells: a badge with the number of
// waiting items (no upper cap), the list on a press, and each item opened where
// it is handled. Polls the feed every 2 seconds and redraws only when the
// sequence of item ids changes.
class OperationNotificationsButton : public QToolButton
{
    Q_OBJECT
public:
    explicit OperationNotificationsButton(
        const AppUser &user, std::shared_ptr<OperationNotificationsSource> source = nullptr,
        QWidget *parent = nullptr);

    const AppUser &user() const { return m_user; }
    void setUser(const AppUser &user) { m_user = user; }
    const QList<OperationNotification> &notifications() const { return m_notifications; }
    int count() const { return m_notifications.size(); }
    // The badge's text: empty at 0, otherwise the whole number.
    QString badgeText() const;
    // How many times the list was replaced and the button redrawn.
    int redrawCount() const { return m_redraws; }
    // How many times the feed was read from the source.
    int readCount() const { return m_reads; }
    bool isOpening() const { return m_opening; }

    static constexpr int kPollMilliseconds = 2000;

public slots:
    // Reads the feed (only while shown); replaces the list when the ids differ.
    void readFeed();
    // Shows the list; a chosen entry is then opened.
    void showList();
    void openNotification(const OperationNotification &notification);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void handleTappedValue();
    void openInformation(const OperationNotification &notification);

    AppUser m_user;
    std::shared_ptr<OperationNotificationsSource> m_source;
    QList<OperationNotification> m_notifications;
    QTimer *m_timer;
    bool m_started = false;
    bool m_opening = false;
    int m_redraws = 0;
    int m_reads = 0;
    // The source's feed version and the user of the last read.
    std::optional<quint64> m_readVersion;
    QString m_readUserId;
};

// The list of waiting items as it was when opened: one entry per item (pen icon
// for report signatures, two-way arrows for everything else) and "CERRAR".
class OperationNotificationsListDialog : public OverlayDialog
{
    Q_OBJECT
public:
    OperationNotificationsListDialog(const QList<OperationNotification> &notifications,
                                     QWidget *parent = nullptr);
    // The index of the tapped entry; nothing after "CERRAR".
    std::optional<int> chosen() const { return m_chosen; }
    QListWidget *list() const { return m_list; }

    static inline const QString kEmptyText =
        QStringLiteral("NO TIENES FIRMAS NI SOLICITUDES PENDIENTES.");

private:
    QListWidget *m_list;
    std::optional<int> m_chosen;
};

// A crew-change request with its approval or rejection. Reads the request again
// at every redraw, so an answer given elsewhere shows at once; cannot be closed
// while its answer is on its way.
class CrewChangeApprovalDialog : public OverlayDialog
{
    Q_OBJECT
public:
    CrewChangeApprovalDialog(const QString &requestId,
                             std::shared_ptr<OperationNotificationsSource> source = nullptr,
                             QWidget *parent = nullptr);

    QString requestId() const { return m_requestId; }
    bool isBusy() const { return m_busy; }
    QString error() const { return m_error; }

    static inline const QString kUnavailable =
        QStringLiteral("LA SOLICITUD YA NO ESTÁ DISPONIBLE.");
    static inline const QString kReasonRequired = QStringLiteral("INDICA EL MOTIVO DEL RECHAZO.");

public slots:
    // Re-reads the request and redraws.
    void redraw();
    void approve();
    void rejectRequest();
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    std::optional<QVariantMap> lookUp();
    void answer(bool approve);
    void setBusy(bool busy);

    QString m_requestId;
    std::shared_ptr<OperationNotificationsSource> m_source;
    QLabel *m_unavailable;
    QWidget *m_details;
    QLabel *m_names;
    QLabel *m_requester;
    QLabel *m_reason;
    QLabel *m_replyLabel;
    QPlainTextEdit *m_reply;
    QLabel *m_answered;
    QProgressBar *m_progress;
    QLabel *m_errorLabel;
    QPushButton *m_close;
    QPushButton *m_rejectButton;
    QPushButton *m_approveButton;
    QScrollArea *m_scroll = nullptr;
    bool m_pending = false;
    bool m_busy = false;
    QString m_error;
};

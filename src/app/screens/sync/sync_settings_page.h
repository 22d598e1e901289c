#pragma once

#include "sync/master/local_sync_server.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class LocalDatabase;
class PersistentServerService;
class SyncClientLink;
class IconTextLabel;
class QAbstractButton;
class QBoxLayout;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SyncInfoLine;

// "SERVIDOR Y SINCRONIZACIÓN": shows whether this node is the master or a
// client, lets a client link itself to the hosted master (address and link
// code), test the connection, store a new link code and sync at once, lets the
// master start and stop its sync service, issue a new link code and choose
// whether the service starts with the application, lists the devices linked to
// the master by a key of their own (the super administrator may revoke one),
// and lists the latest sync events. On a linked client it shows the sync's
// state at the top, kept up to date as exchanges end: the last exchange that
// went through and, while they fail, since when, why and what to do. In this build the page never turns a node into the master.
//
// To open it, build it and show or push it:
//     auto *page = openSyncSettingsPage(parent);   // or new SyncSettingsPage(parent)
// It emits closeRequested() when its back button is pressed; whoever pushed it
// takes it off then. Every value is read from the store at each refresh, except
// the state of the sync service, read on opening and after the page's own
// start, stop, mode change and "ACTUALIZAR IP".
class SyncSettingsPage : public QWidget
{
    Q_OBJECT

public:
    // Warning: done as asked, but something now stops working (the service stopped).
    enum class Outcome { Success, Failure, Neutral, Warning };

    // Over the process-wide store, server service and sync client.
    explicit SyncSettingsPage(QWidget *parent = nullptr);
    SyncSettingsPage(LocalDatabase &db, PersistentServerService &server, SyncClientLink &client,
                     QWidget *parent = nullptr);

    // Rebuilds what the page shows from the store.
    void refresh();

    bool isBusy() const { return m_busy; }
    QString message() const { return m_message.value_or(QString()); }
    bool hasMessage() const { return m_message.has_value(); }
    Outcome messageOutcome() const { return m_outcome; }

    // A stored ISO-8601 time in local time as dd/MM/yyyy HH:mm; unparsable text as is.
    static QString prettyDate(const QString &iso);
    // The Spanish label of a history row's direction.
    static QString directionLabel(const QString &direction);
    // The HTTPS addresses by which the laptops reach this master through its
    // TLS front, as serve-master hands them to the program
    // (VEKARO_FRONT_ADDRESSES, separated by blanks); empty without a front.
    static QStringList frontAddresses();

signals:
    void closeRequested();

private:
    void buildHeader(QVBoxLayout *layout);
    // The sync's state at the top of a linked client's page: the last exchange
    // that went through, and while exchanges fail, since when, why and what to
    // do about it.
    QFrame *buildStateBox();
    void refreshState(bool linkedClient, const QString &lastSeenIso);
    QFrame *buildModeCard();
    QFrame *buildServerCard();
    QFrame *buildClientCard();
    QFrame *buildMessageBox();
    QFrame *buildHistoryCard();
    void refreshHistory();
    void refreshDevices();
    // Asks, then revokes the linked device (super administrator only).
    void revokeDevice(qint64 id, const QString &name);
    // After a revocation: says what was done and offers a new link code.
    void offerNewCode(const QString &done);
    // Brings in the card of the new mode over 180 milliseconds.
    void fadeIn(QWidget *card);

    void setBusy(bool busy);
    void showMessage(const QString &text, Outcome outcome);
    void clearMessage();

    // The page's actions; each runs one at a time.
    QCoro::Task<> setMode(const QString &mode);
    QCoro::Task<> toggleServer();
    // Asks first, then stops the service: the laptops cannot sync meanwhile.
    void confirmStopServer();
    void stopServer();
    void regenerateCode();
    void refreshServerStatus();
    QCoro::Task<> testClient();
    QCoro::Task<> updatePilotCode();
    QCoro::Task<> linkClient();
    // Shows what the sync is doing now (SyncActivity): a link's stage and
    // counts in its message, other work that lasts under the last sync.
    void showActivity();
    QCoro::Task<> syncNow();

    LocalDatabase &m_db;
    PersistentServerService &m_server;
    SyncClientLink &m_client;

    bool m_busy = false;
    bool m_linking = false;
    std::optional<QString> m_message;
    Outcome m_outcome = Outcome::Neutral;
    std::optional<SyncServerStatus> m_serverStatus;
    std::optional<bool> m_shownMaster; // the mode whose card is shown

    QLabel *m_heroIcon = nullptr;
    QLabel *m_heroTitle = nullptr;
    QLabel *m_heroLine = nullptr;
    QFrame *m_stateBox = nullptr;
    QLabel *m_stateIcon = nullptr;
    QLabel *m_stateTitle = nullptr;
    QLabel *m_stateLastSuccess = nullptr;
    QLabel *m_stateFailure = nullptr;
    QLabel *m_stateAdvice = nullptr;
    QPushButton *m_serverSegment = nullptr;
    QPushButton *m_clientSegment = nullptr;

    QFrame *m_serverCard = nullptr;
    IconTextLabel *m_statusChip = nullptr;
    SyncInfoLine *m_nodeName = nullptr;
    SyncInfoLine *m_port = nullptr;
    SyncInfoLine *m_pairingCode = nullptr;
    SyncInfoLine *m_addresses = nullptr;
    QFrame *m_stoppedNote = nullptr;
    QPushButton *m_toggleServer = nullptr;
    QPushButton *m_newCode = nullptr;
    QPushButton *m_refreshIp = nullptr;
    QCheckBox *m_autoStart = nullptr;
    QLabel *m_devicesEmpty = nullptr;
    QVBoxLayout *m_deviceRows = nullptr;

    QFrame *m_clientCard = nullptr;
    QLineEdit *m_host = nullptr;
    QLineEdit *m_code = nullptr;
    QPushButton *m_test = nullptr;
    QPushButton *m_saveCode = nullptr;
    QPushButton *m_link = nullptr;
    QPushButton *m_syncNow = nullptr;
    QLabel *m_lastSync = nullptr;
    QLabel *m_activity = nullptr;
    QLabel *m_offlineIcon = nullptr;
    QLabel *m_offlineNote = nullptr;

    QScrollArea *m_scroll = nullptr;
    QFrame *m_messageBox = nullptr;
    QLabel *m_messageIcon = nullptr;
    QLabel *m_messageText = nullptr;

    QLabel *m_historyEmpty = nullptr;
    QVBoxLayout *m_historyRows = nullptr;
};

// Builds the sync settings page for a caller that pushes or shows it.
SyncSettingsPage *openSyncSettingsPage(QWidget *parent = nullptr);

// One labelled value of the server card: the value can be selected to copy it,
// an emphasised value is larger and bolder; from 520 pixels of width the label
// stands in a 180-pixel column left of the value, otherwise above it.
class SyncInfoLine : public QWidget
{
    Q_OBJECT

public:
    SyncInfoLine(const QString &label, bool emphasised, QWidget *parent = nullptr);
    void setValue(const QString &value);
    QString value() const;
    QLabel *valueLabel() const { return m_value; }
    bool isSideBySide() const { return m_sideBySide; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(bool sideBySide);

    QBoxLayout *m_layout;
    QLabel *m_label;
    QLabel *m_value;
    bool m_sideBySide = false;
};

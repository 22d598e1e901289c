#pragma once

#include <QCoro/QCoroTask>
#include <QToolButton>

#include <functional>

class LocalDatabase;
class QLabel;
class SyncClientLink;

// The app-bar control of every shell: how many local changes and chat
// messages wait to be sent (or that this node is the master), whether the
// master answers, and a full exchange when pressed.
//
// Compact form: an icon button with a badge of the pending count on a client.
// Chip form: a rounded chip "<n> PENDIENTE(S)" or "SERVIDOR LOCAL", followed by
// " · <n> FILA(S) RECHAZADA(S)" when the last exchange refused rows. When the
// last exchange found no master, the icon shows it and the chip starts with
// "SIN CONEXIÓN"; the tooltip then names the last exchange that went through.
// The button reads the store again whenever a commit changed it (a page's
// edit, the sync's confirmation, another program) and whenever an exchange
// tells something new of the master.
class SyncStatusButton : public QToolButton
{
    Q_OBJECT

public:
    // Over the process-wide store and sync client. `onSynced` runs after an
    // exchange that succeeded (the shells pass their refresh).
    SyncStatusButton(std::function<void()> onSynced, bool compact, QWidget *parent = nullptr);
    SyncStatusButton(LocalDatabase &db, SyncClientLink &client, std::function<void()> onSynced,
                     bool compact, QWidget *parent = nullptr);

    void refresh();

    bool isBusy() const { return m_busy; }
    bool isCompact() const { return m_compact; }
    int pendingCount() const { return m_pending; }
    bool isMasterNode() const { return m_master; }
    // The last exchange with the master found none (a linked client only).
    bool showsUnreachable() const { return m_unreachable; }
    // Rows the merge of the newest completed exchange refused; shown as
    // "<n> FILA(S) RECHAZADA(S)" beside the count (in the tooltip of the
    // compact form).
    int refusedCount() const { return m_refused; }
    // The badge of the compact form (hidden on the master and with nothing pending).
    QLabel *badge() const { return m_badge; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> sync();
    void placeBadge();

    LocalDatabase &m_db;
    SyncClientLink &m_client;
    std::function<void()> m_onSynced;
    bool m_compact;
    bool m_busy = false;
    bool m_master = false;
    int m_pending = 0;
    bool m_unreachable = false;
    int m_refused = 0;
    QLabel *m_badge;
};

#pragma once

#include "sync/client/sync_result.h"

#include <QColor>
#include <QFrame>
#include <QList>
#include <QString>

#include <optional>

class QBoxLayout;

// What the sign-in page's status strip shows in one cell.
struct LoginStatusCell
{
    QString assetPath; // image under assets/images, or empty
    QString icon;      // shown when there is no image or it cannot be loaded
    QString label;
    QString value;
    QColor color;
};

// The node facts and page state the strip reads.
struct LoginStatusFacts
{
    std::optional<bool> internetAvailable;
    std::optional<bool> serverReachable;
    bool serverNode = false;
    bool linked = false;
    bool offlineReady = false;
    int pendingCount = 0; // changes and chat messages not yet with the master
    // When the master last answered (dd/MM/yyyy HH:mm), or empty.
    QString lastContact;
    // What the last check found wrong with the master's certificate.
    SyncCertificateProblem certificate = SyncCertificateProblem::None;
};

// The three cells (internet, server, sync) for the given facts.
QList<LoginStatusCell> loginStatusCells(const LoginStatusFacts &facts);

// Internet, master and pending-sync state at a glance. Side by side from 470
// px of width, stacked below that; a tap emits tapped() while enabled.
class LoginStatusStrip : public QFrame
{
    Q_OBJECT
public:
    explicit LoginStatusStrip(QWidget *parent = nullptr);
    void setCells(const QList<LoginStatusCell> &cells);
    QList<LoginStatusCell> cells() const { return m_cells; }
    bool isSideBySide() const { return m_sideBySide; }

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();

    QList<LoginStatusCell> m_cells;
    bool m_sideBySide = true;
    QWidget *m_body = nullptr;
};

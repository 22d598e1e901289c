/*
 * Draws a tool button that reports this node's sync state and starts an exchange when pressed.
 * What it shows is worked out in refresh() from the node settings in the store, the shared contact
 * state and the shared activity, whose change signals all lead there. A press runs the sync()
 * coroutine, which sets the busy flag, redraws, awaits the client, notes the result with the
 * shared contact and redraws again before the owner's callback runs. The badge is a child label
 * outside any layout, so it is placed by hand after a resize or a new text.
 */
#include "screens/sync/sync_status_button.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "screens/store_commit_watch.h"
#include "sync/client/sync_activity.h"
#include "sync/client/sync_client_link.h"
#include "sync/client/sync_contact.h"
#include "widgets/icons.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>

#include <exception>
#include <functional>

namespace {

// A 48-pixel transparent icon drawn by `draw` with a round-capped pen of the colour.
QIcon drawnIcon(const QColor &color, qreal penWidth, const std::function<void(QPainter &)> &draw)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, penWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    draw(painter);
    // Painting ends before the pixmap goes into the icon, because a pixmap should not be copied
    // while a painter is still active on it.
    painter.end();
    return QIcon(pixmap);
}

// A small progress ring: three quarters of a circle.
QIcon progressRing(const QColor &color)
{
    return drawnIcon(color, 5, [](QPainter &painter) {
        // Angles are in sixteenths of a degree and a negative span runs clockwise: from 1440
        // (twelve o'clock) the arc covers 4320 units and stops at nine o'clock, leaving the upper
        // left quarter open. The 5-pixel pen reaches 2.5 pixels outside the rectangle, still well
        // inside the 48.
        painter.drawArc(QRectF(8, 8, 32, 32), 90 * 16, -270 * 16);
    });
}

} // namespace

SyncStatusButton::SyncStatusButton(std::function<void()> onSynced, bool compact, QWidget *parent)
    : SyncStatusButton(LocalDatabase::instance(), syncClient::link(), std::move(onSynced), compact,
                       parent)
{}

// The store and the client are kept by reference, so both must outlive the button.
SyncStatusButton::SyncStatusButton(LocalDatabase &db, SyncClientLink &client,
                                   std::function<void()> onSynced, bool compact, QWidget *parent)
    : QToolButton(parent)
    , m_db(db)
    , m_client(client)
    , m_onSynced(std::move(onSynced))
    , m_compact(compact)
    , m_badge(new QLabel(this))
{
    setObjectName(QStringLiteral("syncStatusButton"));
    setProperty("compact", compact);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    m_badge->setObjectName(QStringLiteral("syncBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    // The badge lies over the button's corner; without this a press on it would not reach the
    // button.
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setStyleSheet(QStringLiteral("background: #BA1A1A; color: white; border-radius: 8px; "
                                          "font-size: 10px; font-weight: 700; padding: 0px 4px;"));
    if (compact) {
        setIconSize(QSize(24, 24));
        setFixedSize(44, 44);
    } else {
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setIconSize(QSize(18, 18));
        setStyleSheet(QStringLiteral(
            "QToolButton#syncStatusButton { border: 1px solid #9CB6CA; border-radius: 16px; "
            "padding: 4px 12px; background: #EEF4F9; color: #1E2A35; font-weight: 700; }"
            // Held down it keeps its light fill (the style's grey would pale its
            // text and icon) and darkens its border.
            "QToolButton#syncStatusButton:pressed { background: #EEF4F9; border: 1px solid %1; }")
                          .arg(theme::primary.name()));
    }
    // The returned task is dropped: a QCoro coroutine starts at once and carries on without it,
    // which is why sync() has to watch for the button's destruction itself.
    connect(this, &QToolButton::clicked, this, [this] { sync(); });
    // A change queued, confirmed or merged anywhere, and news of the master,
    // show at once rather than at the shell's next rebuild.
    connect(&StoreCommitWatch::instance(), &StoreCommitWatch::changed, this,
            &SyncStatusButton::refresh);
    StoreCommitWatch::instance().listen();
    connect(&SyncContact::instance(), &SyncContact::changed, this, &SyncStatusButton::refresh);
    connect(&SyncActivity::instance(), &SyncActivity::changed, this, &SyncStatusButton::refresh);
    refresh();
}

// Works everything out afresh, so it can be called at any time and any number of times. The
// accessors return what the latest run stored.
void SyncStatusButton::refresh()
{
    PendingSyncWork work;
    QString lastSeen;
    bool linked = false;
    try {
        NodeSettingsStore node = m_db.nodeSettings();
        work = node.pendingWork();
        m_master = node.isServerNode();
        m_refused = int(node.lastExchangeRefusedRows());
        lastSeen = node.lastServerSeenAt();
        linked = !node.configuredServerHost().isEmpty();
    } catch (const std::exception &) {
        // A read can throw after some values were taken, so they are reset together. `linked` is
        // assigned last in the block and is still false here, so a failed read never shows the
        // master as unreachable.
        work = PendingSyncWork();
        m_master = false;
        m_refused = 0;
    }
    // Only a client adds the waiting files: with a store total of 3 and 2 files waiting, a client
    // counts 5 and the master 3.
    const SyncActivity &activity = SyncActivity::instance();
    // Files of this node still waiting to go up are pending work too.
    m_pending = work.total() + (m_master ? 0 : activity.filesWaitingUp());
    // Work of the sync that lasts more than a moment shows, with its count.
    const bool working = !m_master && activity.shown();
    const QString workingText =
        working ? QStringLiteral("SINCRONIZANDO") +
                      (activity.current().countText().isEmpty()
                           ? QString()
                           : QStringLiteral(" · ") + activity.current().countText())
                : QString();
    const SyncContact &contact = SyncContact::instance();
    m_unreachable = !m_master && linked && contact.state() == SyncContact::State::Unreachable;

    // The last exchange that went through: this run's, else the store's.
    const QString lastReached = contact.lastReachedText(lastSeen);

    const QString pendingText = QString::number(m_pending) + QStringLiteral(" PENDIENTE(S)");
    // Rows the last exchange's merge refused stay in view until an exchange
    // goes through without refusing any.
    const QString refusedText =
        m_refused > 0 ? QStringLiteral(" · %1 FILA(S) RECHAZADA(S)").arg(m_refused) : QString();
    // What the pending count is made of, when chat is part of it.
    QString detail;
    // Each part of the detail opens with a line break so that it can follow the first line of the
    // compact tooltip. The chip's tooltip has no such line and trims the break away.
    if (!m_master && activity.filesWaitingUp() > 0)
        detail = QStringLiteral("\n%1 ARCHIVO(S) POR SUBIR").arg(activity.filesWaitingUp());
    if (working)
        detail += QStringLiteral("\n") + activity.current().text();
    if (!m_master && work.chatMessages > 0) {
        detail += QStringLiteral("\n%1 CAMBIO(S) · %2 MENSAJE(S) DE CHAT")
                     .arg(work.changes)
                     .arg(work.chatMessages);
        if (work.chatFiles > 0)
            detail += QStringLiteral(" · %1 ARCHIVO(S) ADJUNTO(S)").arg(work.chatFiles);
    }
    // Why the last exchange failed, and when one last went through.
    QString contactText;
    if (!m_master && linked && contact.state() != SyncContact::State::Reached
        && contact.state() != SyncContact::State::Unknown) {
        // A certificate this computer cannot use is said with what to do.
        const QString advice = SyncContact::certificateAdvice(contact.certificateProblem());
        // An unreachable master gives the certificate advice when there is any, else the plain
        // text; other failures quote their own message.
        contactText = !m_unreachable ? QStringLiteral("\nLA ÚLTIMA SINCRONIZACIÓN FALLÓ: ") +
                                           contact.lastFailure()
                      : advice.isEmpty() ? QStringLiteral("\nSERVIDOR NO DISPONIBLE")
                                         : QStringLiteral("\n") + advice;
        contactText += lastReached.isEmpty()
            ? QStringLiteral("\nSIN INTERCAMBIOS EXITOSOS TODAVÍA")
            : QStringLiteral("\nÚLTIMO INTERCAMBIO EXITOSO: ") + lastReached;
    }

    const QColor iconColor = m_unreachable ? theme::error : theme::primary;
    // The ring wins over the other icons. `m_busy` follows this button's own press, while
    // `working` follows the shared activity and can be true without one.
    if (m_busy || working)
        setIcon(progressRing(theme::primary));
    else if (m_master)
        setIcon(icons::icon(QStringLiteral("dns"), theme::primary));
    else
        setIcon(icons::icon(m_unreachable ? QStringLiteral("cloud_off") : QStringLiteral("sync"),
                            iconColor));

    if (m_compact) {
        setToolTip((m_master  ? QStringLiteral("TABLETA SERVIDOR · BASE MAESTRA LOCAL")
                    : working ? workingText + QStringLiteral(" · ") + pendingText
                              : QStringLiteral("SINCRONIZAR AHORA · ") + pendingText) +
                   refusedText + detail + contactText);
        // The badge gives way to the ring: a client with 7 pending shows "7" at rest and no badge
        // while an exchange runs. Its text is set before placeBadge(), which measures it.
        const bool showBadge = !m_busy && !working && !m_master && m_pending > 0;
        m_badge->setText(QString::number(m_pending));
        m_badge->setVisible(showBadge);
        placeBadge();
    } else {
        m_badge->hide();
        // The first match wins, and being unreachable comes before working: a client with 4
        // pending that retries keeps "SIN CONEXIÓN · 4 PENDIENTE(S)" while its icon is already the
        // ring.
        const QString label =
            m_master ? QStringLiteral("SERVIDOR LOCAL")
            : m_unreachable && contact.certificateProblem() != SyncCertificateProblem::None
                ? SyncContact::certificateText(contact.certificateProblem()) +
                      QStringLiteral(" · ") + pendingText
            : m_unreachable ? QStringLiteral("SIN CONEXIÓN · ") + pendingText
            : working       ? workingText
                            : pendingText;
        setText(label + refusedText);
        setToolTip((detail + contactText).trimmed());
    }
}

void SyncStatusButton::resizeEvent(QResizeEvent *event)
{
    QToolButton::resizeEvent(event);
    placeBadge();
}

void SyncStatusButton::placeBadge()
{
    m_badge->adjustSize();
    const int width = std::max(16, m_badge->width());
    // Kept 2 pixels from the top and right edges: on the 44-pixel compact button a 16-pixel badge
    // starts at x = 26. The local `width` hides the method, hence `this->width()`.
    m_badge->setGeometry(this->width() - width - 2, 2, width, 16);
    m_badge->raise();
}

QCoro::Task<> SyncStatusButton::sync()
{
    // Presses during a running exchange are ignored, so one button never has two under way.
    if (m_busy)
        co_return;
    m_busy = true;
    refresh();
    // The button may be destroyed while the exchange is awaited; after the await no member may be
    // touched until this pointer has been checked.
    QPointer<SyncStatusButton> self(this);
    const SyncResult result = co_await m_client.syncNow(SyncClientLink::kDefaultSyncTimeout, true);
    // Noted before that check, so the result is recorded even when the button is gone.
    SyncContact::instance().note(result);
    if (!self)
        co_return;
    // Cleared before the redraw, which would otherwise draw the ring again.
    m_busy = false;
    refresh();
    if (result.ok && m_onSynced)
        m_onSynced();
    // The callback belongs to the owner and may take the button down with it, so the pointer is
    // checked again before the snack bar uses the button.
    if (!self)
        co_return;
    SnackBar *bar = SnackBar::show(this, result.message);
    if (bar && !result.ok) {
        bar->setStyleSheet(QStringLiteral("QFrame#snackBar { background: %1; border-radius: "
                                          "10px; }")
                               .arg(theme::error.name()));
    }
}

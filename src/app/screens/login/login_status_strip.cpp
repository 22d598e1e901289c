/*
 * Turns the node's connectivity facts into three display cells and draws them as a tappable strip.
 * loginStatusCells() is a pure function that picks texts, icons and colours; its result goes into
 * setCells(), which stores the cells and has rebuild() create the child widgets from them. A
 * resize across the width limit also ends in rebuild(), so the stored cells and the orientation
 * flag together decide what is drawn. Child widgets hold no state of their own and are replaced as
 * a whole.
 */
#include "screens/login/login_status_strip.h"

#include "sync/client/sync_contact.h"
#include "widgets/icons.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>

namespace {
const QColor kGreen{0x2E, 0x7D, 0x32};
const QColor kGrey{0x5F, 0x6F, 0x7D};
const QColor kBlue{0x35, 0x6F, 0x9F};
const QColor kAmber{0x8A, 0x53, 0x00};
// Tints the fallback pictograms; the four colours above are for a cell's value text.
const QColor kIconBlue{0x4E, 0x89, 0xC4};
} // namespace

QList<LoginStatusCell> loginStatusCells(const LoginStatusFacts &facts)
{
    QList<LoginStatusCell> cells;

    LoginStatusCell internet;
    internet.label = QStringLiteral("INTERNET");
    // An unset check counts as offline for picture and colour, and only the text tells the two
    // apart: unset gives VERIFICANDO…, false gives SIN CONEXIÓN, both in grey.
    const bool online = facts.internetAvailable.value_or(false);
    internet.value = !facts.internetAvailable ? QStringLiteral("VERIFICANDO…")
                     : online                 ? QStringLiteral("EN LÍNEA")
                                              : QStringLiteral("SIN CONEXIÓN");
    internet.assetPath = online ? QStringLiteral("status_online.png")
                                : QStringLiteral("status_offline.png");
    internet.icon = online ? QStringLiteral("wifi") : QStringLiteral("wifi_off");
    internet.color = online ? kGreen : kGrey;
    cells.append(internet);

    LoginStatusCell server;
    server.label = QStringLiteral("SERVIDOR");
    // The first matching branch wins, so the order is the priority: a server node reads as active
    // whatever the reachability check says, and a certificate problem is named before the plain NO
    // DISPONIBLE. The last contact is added only once a check has really failed; while
    // serverReachable is unset, a linked node shows NO DISPONIBLE alone.
    const bool reachable = facts.serverReachable.value_or(false);
    if (facts.serverNode)
        server.value = QStringLiteral("SERVIDOR LOCAL ACTIVO");
    else if (reachable)
        server.value = QStringLiteral("CONECTADO");
    else if (facts.certificate != SyncCertificateProblem::None)
        server.value = SyncContact::certificateText(facts.certificate);
    else if (facts.linked && facts.serverReachable && !facts.lastContact.isEmpty())
        server.value = QStringLiteral("NO DISPONIBLE · ÚLTIMO CONTACTO ") + facts.lastContact;
    else if (facts.linked)
        server.value = QStringLiteral("NO DISPONIBLE");
    else
        server.value = QStringLiteral("SIN CONFIGURAR");
    server.icon = facts.serverNode ? QStringLiteral("dns") : QStringLiteral("lan");
    server.color = (reachable || facts.serverNode) ? kBlue : kGrey;
    cells.append(server);

    LoginStatusCell sync;
    sync.label = QStringLiteral("SINCRONIZACIÓN");
    // Missing linkage outranks the count: with n = 3 on a node that is neither the server nor
    // offline-ready, the text is still VINCULACIÓN PENDIENTE. Otherwise 1 gives "1 PENDIENTE" and
    // 3 gives "3 PENDIENTES".
    const int n = facts.pendingCount;
    if (!facts.serverNode && !facts.offlineReady)
        sync.value = QStringLiteral("VINCULACIÓN PENDIENTE");
    else if (n > 0)
        sync.value = QString::number(n) + QStringLiteral(" PENDIENTE") + (n == 1 ? QString() : QStringLiteral("S"));
    else
        sync.value = QStringLiteral("SIN PENDIENTES");
    sync.icon = n > 0 ? QStringLiteral("sync") : QStringLiteral("cloud_done");
    sync.color = n > 0 ? kAmber : kBlue;
    cells.append(sync);
    return cells;
}

LoginStatusStrip::LoginStatusStrip(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("statusStrip"));
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral(
        "QFrame#statusStrip { background: #F7FBFF; border: 1px solid #CFE2F3; border-radius: 14px; }"
        "QFrame#statusDivider { background: #D5E3EF; border: none; }"));
    // This layout lives as long as the strip and holds just the body that rebuild() swaps in and
    // out.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
}

void LoginStatusStrip::setCells(const QList<LoginStatusCell> &cells)
{
    // Compares all the fields of a cell; a field added to LoginStatusCell must be added here too,
    // or a change in it alone would not be drawn.
    const auto same = [](const LoginStatusCell &a, const LoginStatusCell &b) {
        return a.assetPath == b.assetPath && a.icon == b.icon && a.label == b.label
            && a.value == b.value && a.color == b.color;
    };
    // The strip is read again after every commit: unchanged cells stay as they are.
    if (m_body && cells.size() == m_cells.size()
        && std::equal(cells.begin(), cells.end(), m_cells.begin(), same))
        return;
    // Must be stored before rebuild(), which reads m_cells.
    m_cells = cells;
    rebuild();
}

void LoginStatusStrip::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the strip before release does not count as a tap.
    if (isEnabled() && rect().contains(event->position().toPoint()))
        emit tapped();
    QFrame::mouseReleaseEvent(event);
}

void LoginStatusStrip::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    const bool sideBySide = width() >= 470;
    // Rebuilds only when the limit is crossed: going from 480 to 500 px changes nothing, from 470
    // to 469 px stacks the cells.
    if (sideBySide != m_sideBySide) {
        m_sideBySide = sideBySide;
        rebuild();
    }
}

void LoginStatusStrip::rebuild()
{
    // Deleting the body also deletes its cells and takes it out of the layout, so pointers to
    // earlier labels dangle after this call. On the first run m_body is null and the delete does
    // nothing.
    delete m_body;
    m_body = new QWidget(this);
    layout()->addWidget(m_body);
    auto *row = new QBoxLayout(m_sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom,
                               m_body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (int index = 0; index < m_cells.size(); ++index) {
        const LoginStatusCell &cell = m_cells.at(index);
        if (index > 0) {
            auto *divider = new QFrame(m_body);
            // The style sheet set in the constructor selects dividers by this name.
            divider->setObjectName(QStringLiteral("statusDivider"));
            if (m_sideBySide)
                divider->setFixedSize(1, 40);
            else
                divider->setFixedHeight(1);
            row->addWidget(divider, 0, Qt::AlignVCenter);
        }
        auto *cellWidget = new QWidget(m_body);
        cellWidget->setObjectName(QStringLiteral("statusCell%1").arg(index));
        auto *cellLayout = new QHBoxLayout(cellWidget);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(7);
        auto *picture = new QLabel(cellWidget);
        picture->setFixedSize(32, 32);
        picture->setAlignment(Qt::AlignCenter);
        QPixmap image = cell.assetPath.isEmpty() ? QPixmap() : icons::asset(cell.assetPath, 32);
        // An empty path or an image that fails to load falls back to the drawn icon.
        picture->setPixmap(image.isNull() ? icons::pixmap(cell.icon, 25, kIconBlue) : image);
        cellLayout->addWidget(picture);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *label = new QLabel(cell.label.toUpper(), cellWidget);
        label->setObjectName(QStringLiteral("statusLabel%1").arg(index));
        label->setStyleSheet(QStringLiteral("color: #5F6F7D; font-size: 10px;"));
        auto *value = new QLabel(cell.value.toUpper(), cellWidget);
        value->setObjectName(QStringLiteral("statusValue%1").arg(index));
        // Certificate advice and last-contact texts can be longer than a cell is wide.
        value->setWordWrap(true);
        value->setStyleSheet(QStringLiteral("color: %1; font-weight: 800; font-size: 12px;")
                                 .arg(cell.color.name()));
        texts->addWidget(label);
        texts->addWidget(value);
        cellLayout->addLayout(texts, 1);
        // Equal stretch shares the free space evenly among the cells, while dividers keep their
        // size.
        row->addWidget(cellWidget, 1);
    }
}

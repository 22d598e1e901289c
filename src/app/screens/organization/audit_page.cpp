/*
 * Lists audit entries from the local database, for one branch or for all, and paints them as rows
 * of fixed height. reload() copies the texts of an entry into item data roles and the delegate
 * reads them back while painting, so these roles are the link between the two. The constructor,
 * setArguments() and changes to the audit_logs table lead to reload(), which also switches between
 * the empty notice and the list.
 */
#include "screens/organization/audit_page.h"

#include "data/local_database.h"
#include "models/display_format.h"
#include "models/display_labels.h"
#include "widgets/ui_kit.h"
#include "widgets/icons.h"
#include "widgets/empty_state.h"
#include "widgets/section_header.h"
#include "widgets/theme.h"
#include "screens/store_commit_watch.h"

#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// The delegate paints from ActorRole and TimeRole, kept apart so that the actor can be cut without
// touching the time; SubtitleRole holds the joined text for the tooltip.
enum Role { SubtitleRole = Qt::UserRole + 1, ActionRole, ActorRole, TimeRole };

const QString kAllSubtitle =
    QStringLiteral("LAS ACCIONES ADMINISTRATIVAS QUEDAN REGISTRADAS LOCALMENTE DESDE EL PRIMER DÍA.");
const QString kBranchSubtitle =
    QStringLiteral("HISTORIAL DE ACCIONES RELACIONADAS CON LA ADMINISTRACIÓN DE ESTA SECCIONAL.");

// One entry: the history badge, the description over "actor · time", and the
// action code at the end; a thin divider under it. Painted, not built of
// widgets, so a reload of 250 entries stays cheap.
class AuditEntryDelegate : public QStyledItemDelegate
{
public:
    // The badge is rendered once here and reused by every row.
    explicit AuditEntryDelegate(QObject *parent)
        : QStyledItemDelegate(parent)
        , m_badge(icons::pixmap(QStringLiteral("history"), 20, theme::primary))
    {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // A height of 64 leaves 44 pixels for the two text lines after the 10-pixel margins that
        // paint() takes at the top and bottom.
        return QSize(200, 64);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The painter is shared with the other rows, so its pen, brush, font and hints are put
        // back at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        const QRect disc(r.left() + 12, r.center().y() - 18, 36, 36);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xE3, 0xEE, 0xF7));
        painter->drawEllipse(disc);
        painter->drawPixmap(disc.center() - QPoint(10, 10), m_badge);

        QFont small = option.font;
        small.setPixelSize(11);
        small.setBold(true);
        const QString action = index.data(ActionRole).toString();
        // The action code is measured first because the description and subtitle get the width
        // that remains.
        const int actionWidth = QFontMetrics(small).horizontalAdvance(action) + 16;
        const QRect actionRect(r.right() - actionWidth, r.top(), actionWidth, r.height());
        painter->setFont(small);
        painter->setPen(theme::muted);
        painter->drawText(actionRect, Qt::AlignVCenter | Qt::AlignLeft, action);

        // The 22 is the 14-pixel gap after the disc plus 8 pixels before the action code. In a row
        // 400 wide starting at 0, with an action text of 80, the action starts at 303 and the disc
        // ends at 47, so the text starts at 61 and is 234 wide.
        const QRect text(disc.right() + 14, r.top() + 10, actionRect.left() - disc.right() - 22,
                         r.height() - 20);
        QFont title = option.font;
        title.setPixelSize(14);
        title.setBold(true);
        painter->setFont(title);
        painter->setPen(theme::onSurface);
        const QString description = QFontMetrics(title).elidedText(
            index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width());
        painter->drawText(text, Qt::AlignTop | Qt::AlignLeft, description);
        QFont sub = option.font;
        sub.setPixelSize(12);
        painter->setFont(sub);
        painter->setPen(theme::muted);
        const QString subtitle = AuditPage::subtitleLine(index.data(ActorRole).toString(),
                                                         index.data(TimeRole).toString(), QFontMetrics(sub),
                                                         text.width());
        painter->drawText(text, Qt::AlignBottom | Qt::AlignLeft, subtitle);

        painter->setPen(QPen(theme::outlineLight, 1));
        painter->drawLine(r.left() + 12, r.bottom(), r.right() - 12, r.bottom());
        painter->restore();
    }

private:
    QPixmap m_badge;
};

} // namespace

QString AuditPage::subtitleLine(const QString &actor, const QString &time, const QFontMetrics &metrics,
                                int width)
{
    // The tail is reserved first and the actor gets the rest: with a width of 200 and a tail of
    // 80, the name is cut to 120. When the rest can't hold even one letter and an ellipsis, the
    // actor and the separator are dropped and the time stands alone, cut if it is wider than the
    // row.
    const QString tail = QStringLiteral(" · ") + time;
    const int room = width - metrics.horizontalAdvance(tail);
    if (room < metrics.horizontalAdvance(QStringLiteral("A…")))
        return metrics.elidedText(time, Qt::ElideRight, width);
    return metrics.elidedText(actor, Qt::ElideRight, room) + tail;
}

AuditPage::AuditPage(int refreshToken, const QString &branchId, QWidget *parent)
    : QWidget(parent)
    , m_token(refreshToken)
    , m_branchId(branchId)
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"audit_logs"}, [this] { reload(); });
    setObjectName(QStringLiteral("auditPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    m_header = new SectionHeader(QStringLiteral("TRAZABILIDAD"),
                                 branchId.isNull() ? kAllSubtitle : kBranchSubtitle, nullptr, this);
    layout->addWidget(m_header);

    QFrame *card = ui::card(QStringLiteral("auditCard"), this);
    // The list keeps clear of the card's rounded border, its bar too.
    auto *padding = new QVBoxLayout(card);
    padding->setContentsMargins(10, 10, 10, 10);
    m_body = new QStackedLayout;
    padding->addLayout(m_body);
    QWidget *empty = new QWidget(card);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addWidget(
        new EmptyState(QStringLiteral("history"), QStringLiteral("SIN MOVIMIENTOS"),
                       QStringLiteral("AQUÍ APARECERÁN LAS CREACIONES, ASIGNACIONES Y "
                                      "MODIFICACIONES."),
                       empty));
    empty->setObjectName(QStringLiteral("auditEmpty"));
    m_list = new QListWidget(card);
    m_list->setObjectName(QStringLiteral("auditList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setItemDelegate(new AuditEntryDelegate(m_list));
    // Item rectangles are in viewport coordinates, so the viewport, not the list, maps them to the
    // screen.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        QToolTip::showText(m_list->viewport()->mapToGlobal(m_list->visualItemRect(item).bottomLeft()),
                           item->toolTip(), m_list);
    });
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    // The order matters: reload() selects index 0 for the empty notice and index 1 for the list.
    m_body->addWidget(empty);
    m_body->addWidget(m_list);
    layout->addWidget(card, 1);
    // Comes last because reload() fills m_list and switches m_body, which must exist by then.
    reload();
}

void AuditPage::setArguments(int refreshToken, const QString &branchId)
{
    // Qt treats a null and an empty string as equal, but here null alone means every entry and
    // picks the other subtitle, so isNull() is compared as well.
    if (refreshToken == m_token && branchId == m_branchId && branchId.isNull() == m_branchId.isNull())
        return;
    m_token = refreshToken;
    m_branchId = branchId;
    m_header->subtitleLabel()->setText(m_branchId.isNull() ? kAllSubtitle : kBranchSubtitle);
    reload();
}

void AuditPage::reload()
{
    // Counted before the query, so a failed read counts too.
    ++m_reads;
    try {
        m_entries = LocalDatabase::instance().getAuditLogs(m_branchId);
    } catch (const std::exception &failure) {
        // After a failure the old entries are dropped and the code goes on, so the page shows the
        // empty notice together with the error message.
        m_entries.clear();
        ui::showSnack(this, ui::cleanError(failure), true);
    }
    // Repainting is held back until the list is refilled.
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    // Description and subtitle are escaped because the tooltip is rich text, and both go into a
    // single arg() call, so a "%2" inside a description stays as written.
    for (const AuditLog &entry : std::as_const(m_entries)) {
        auto *item = new QListWidgetItem(entry.description);
        item->setData(SubtitleRole, entry.actorName + QStringLiteral(" · ") + localTime(entry.createdAt));
        item->setData(ActorRole, entry.actorName);
        item->setData(TimeRole, localTime(entry.createdAt));
        item->setData(ActionRole, spanishAuditAction(entry.action));
        // The row shows one line of each; the tooltip and a tap show the whole entry.
        item->setToolTip(QStringLiteral("<p><b>%1</b></p><p>%2</p>")
                             .arg(entry.description.toHtmlEscaped(),
                                  item->data(SubtitleRole).toString().toHtmlEscaped()));
        m_list->addItem(item);
    }
    m_list->setUpdatesEnabled(true);
    m_body->setCurrentIndex(m_entries.isEmpty() ? 0 : 1);
}

QString AuditPage::localTime(const QString &iso)
{
    return display_format::momentText(iso);
}

/*
 * Polls a notification source for one user and paints the count as a badge on a tool button, whose
 * click opens a list. A chosen entry, or a tapped value held in the shared OperationTapValue, goes
 * through openNotification(), which picks a daily report, the crew change dialog or a plain text
 * dialog by type and then reads the feed again. The crew change dialog looks its request up
 * through the local database and the source, sends the answer through the source and stays locked
 * until the callback arrives. A default source that reports nothing stands in until another is
 * installed.
 */
#include "widgets/operation_notifications_button.h"

#include "base/errors.h"
#include "data/local_database.h"
#include "sync/client/local_sync_client.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Roles above Qt::UserRole leave the display role free for the title. The list dialog writes them
// and the delegate reads them.
constexpr int kBodyRole = Qt::UserRole + 1;
constexpr int kTypeRole = Qt::UserRole + 2;
const QString kReportSignature = QStringLiteral("REPORT_SIGNATURE");
const QString kCrewChange = QStringLiteral("CREW_CHANGE");

std::shared_ptr<OperationNotificationsSource> &installedSource()
{
    // Built on first use, so it does not depend on the initialization order of globals. The
    // reference returned lets setDefaultSource() replace the pointer in place.
    static std::shared_ptr<OperationNotificationsSource> source =
        std::make_shared<EmptyOperationNotificationsSource>();
    return source;
}

QString joinedIds(const QList<OperationNotification> &items)
{
    // The result serves readFeed() as a comparison key. Order counts, so "a|b" and "b|a" differ,
    // while a changed title under the same id does not.
    QStringList ids;
    ids.reserve(items.size());
    for (const OperationNotification &item : items)
        ids << item.id;
    return ids.join(QLatin1Char('|'));
}

QPushButton *actionButton(const QString &text, const QString &name, const QString &variant)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    button->setProperty("variant", variant);
    // Push buttons inside a dialog are auto-default in Qt, so Enter could press one of them
    // without this.
    button->setAutoDefault(false);
    return button;
}

QLabel *dialogTitle(const QString &text)
{
    auto *label = new QLabel(text);
    // Plain text keeps markup in a notification's title from being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 800; color: %1;")
                             .arg(theme::onSurface.name()));
    return label;
}

// One list entry: the type's icon, the title and the body under it.
class NotificationDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        // The list dialog computes its minimum height from the same 64 px per row, so the two must
        // change together.
        return QSize(option.rect.width(), 64);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The view hands the same painter to row after row, so font and pen are restored at the
        // end.
        painter->save();
        const QRect r = option.rect;
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(r, QColor(0x35, 0x6F, 0x9F, 0x14));
        const bool report = index.data(kTypeRole).toString() == kReportSignature;
        icons::icon(report ? QStringLiteral("edit") : QStringLiteral("swap_horiz"), theme::primary)
            .paint(painter, QRect(r.left() + 16, r.center().y() - 12, 24, 24));
        // 16 px margin, 24 px icon and 16 px gap make 56.
        const int left = r.left() + 56;
        // QRect::right() is left + width - 1, so a 620 px row at x 0 gives 619 - 16 - 56 = 547 px
        // of text. The qMax() keeps a very narrow row from a negative width.
        const int width = qMax(0, r.right() - 16 - left);
        QFont title = option.font;
        title.setWeight(QFont::Bold);
        // Measured with the bold font that is drawn; metrics of the normal weight would elide at
        // the wrong place.
        const QFontMetrics titleMetrics(title);
        QFont body = option.font;
        body.setPixelSize(13);
        const QFontMetrics bodyMetrics(body);
        painter->setFont(title);
        painter->setPen(theme::onSurface);
        painter->drawText(QRect(left, r.top() + 12, width, titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(index.data().toString(), Qt::ElideRight, width));
        painter->setFont(body);
        painter->setPen(theme::muted);
        painter->drawText(
            QRect(left, r.top() + 14 + titleMetrics.height(), width, bodyMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            bodyMetrics.elidedText(index.data(kBodyRole).toString(), Qt::ElideRight, width));
        painter->setPen(QPen(theme::outlineLight, 1));
        // The half pixel centres the 1 px pen on the row's last pixel line. The divider starts at
        // the text, not under the icon.
        painter->drawLine(QPointF(left, r.bottom() + 0.5), QPointF(r.right(), r.bottom() + 0.5));
        painter->restore();
    }
};

} // namespace

// --- Records and sources ---

OperationNotification OperationNotification::fromMap(const QVariantMap &map)
{
    OperationNotification item;
    // A key absent from the map yields an empty string, so an incomplete record still produces an
    // item.
    item.id = map.value(QStringLiteral("id")).toString();
    item.type = map.value(QStringLiteral("type")).toString();
    item.entityId = map.value(QStringLiteral("entity_id")).toString();
    item.title = map.value(QStringLiteral("title")).toString();
    item.body = map.value(QStringLiteral("body")).toString();
    const QVariant systemId = map.value(QStringLiteral("system_id"));
    // An absent or null system_id leaves the field at its default. openNotification() tests it
    // with isNull() before marking anything as read.
    if (systemId.isValid() && !systemId.isNull())
        item.systemId = systemId.toString();
    return item;
}

std::shared_ptr<OperationNotificationsSource> OperationNotificationsSource::defaultSource()
{
    return installedSource();
}

void OperationNotificationsSource::setDefaultSource(
    std::shared_ptr<OperationNotificationsSource> source)
{
    // Passing null brings the empty source back. Buttons and dialogs that already exist keep the
    // source they took at construction.
    installedSource() =
        source ? std::move(source) : std::make_shared<EmptyOperationNotificationsSource>();
}

QList<OperationNotification>
EmptyOperationNotificationsSource::getOperationNotifications(const QString &)
{
    return {};
}

bool EmptyOperationNotificationsSource::canViewDailyReport(const QString &)
{
    return false;
}

void EmptyOperationNotificationsSource::markSystemNotificationRead(const QString &) {}

QList<QVariantMap> EmptyOperationNotificationsSource::getCrewChangeRequests(const QString &)
{
    return {};
}

namespace {

// Awaits the answer and reports it; the task runs on by itself once started.
QCoro::Task<void> sendCrewChangeAnswer(bool approve, QString requestId, QString response,
                                       std::function<void(std::optional<QString>)> done)
{
    // The parameters are values because the coroutine can outlive its caller, and references could
    // dangle after the co_await. A failed send is reported as text through done, not thrown to the
    // caller.
    try {
        co_await LocalSyncClient::instance().respondCrewChange(approve, requestId, response);
    } catch (const std::exception &failure) {
        done(fullErrorText(failure));
        co_return;
    }
    // Outside the try block, so an exception thrown by done itself is not mistaken for a failed
    // send and reported a second time.
    done(std::nullopt);
}

} // namespace

void EmptyOperationNotificationsSource::respondCrewChange(
    bool approve, const QString &requestId, const QString &response,
    std::function<void(std::optional<QString>)> done)
{
    // Unlike this source's other methods, this one does real work: the answer goes to
    // LocalSyncClient. The call may return before done has run.
    sendCrewChangeAnswer(approve, requestId, response, std::move(done));
}

void EmptyOperationNotificationsSource::openDailyReport(QWidget *, const AppUser &, const QString &,
                                                        const QString &)
{}

OperationTapValue &OperationTapValue::instance()
{
    static OperationTapValue value;
    return value;
}

void OperationTapValue::setValue(const QString &value)
{
    // QString treats null and empty as equal, yet null here means that no tap is pending, so
    // nullness is compared separately. Setting the same value again emits nothing.
    if (value == m_value && value.isNull() == m_value.isNull())
        return;
    // Stored before the signal, because handleTappedValue() reads the value back from this object.
    m_value = value;
    emit changed();
}

// --- OperationNotificationsButton ---

OperationNotificationsButton::OperationNotificationsButton(
    const AppUser &user, std::shared_ptr<OperationNotificationsSource> source, QWidget *parent)
    : QToolButton(parent)
    , m_user(user)
    , m_source(source ? std::move(source) : OperationNotificationsSource::defaultSource())
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("operationNotificationsButton"));
    setToolTip(QStringLiteral("NOTIFICACIONES DE LA OT"));
    setAccessibleName(QStringLiteral("NOTIFICACIONES DE LA OT"));
    setIcon(icons::icon(QStringLiteral("notifications"), theme::onSurface));
    setIconSize(QSize(24, 24));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(48, 48);
    // Only the interval is set here; polling starts with the first showEvent().
    m_timer->setInterval(kPollMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &OperationNotificationsButton::readFeed);
    connect(this, &QToolButton::clicked, this, &OperationNotificationsButton::showList);
    // Each button listens to the same shared value, and handleTappedValue() compares the user id
    // to decide whether to act.
    connect(&OperationTapValue::instance(), &OperationTapValue::changed, this,
            &OperationNotificationsButton::handleTappedValue);
}

QString OperationNotificationsButton::badgeText() const
{
    // The count is not capped: 120 entries give "120", and paintEvent() widens the badge to fit.
    return m_notifications.isEmpty() ? QString() : QString::number(m_notifications.size());
}

void OperationNotificationsButton::showEvent(QShowEvent *event)
{
    QToolButton::showEvent(event);
    // Later shows change nothing here: the timer keeps running while the button is hidden, and
    // readFeed() skips those polls.
    if (m_started)
        return;
    m_started = true;
    readFeed();
    m_timer->start();
    // A notification tapped while the application was closed.
    QTimer::singleShot(0, this, &OperationNotificationsButton::handleTappedValue);
}

void OperationNotificationsButton::readFeed()
{
    // Skipping leaves m_readVersion untouched, so the first poll after the button is visible again
    // still notices a change.
    if (!isVisible())
        return;
    QList<OperationNotification> fresh;
    std::optional<quint64> version;
    try {
        // Taken before the read: a change made while reading moves it again.
        version = m_source->feedVersion();
        // A source that reports no version is read on every poll. The user id is compared too, as
        // an unchanged version says nothing about another user's feed.
        if (version && version == m_readVersion && m_user.id == m_readUserId)
            return; // nothing changed since the feed shown was read
        // Counts reads attempted past the version check, while m_redraws counts the ones that
        // changed the ids.
        ++m_reads;
        fresh = m_source->getOperationNotifications(m_user.id);
    } catch (const std::exception &) {
        // The old entries stay on show, and no version is recorded, so the retry is not skipped as
        // unchanged.
        return; // the next poll tries again
    }
    // Recorded even if the ids turn out equal, so that the next poll can stop at the version
    // check.
    m_readVersion = version;
    m_readUserId = m_user.id;
    if (joinedIds(fresh) == joinedIds(m_notifications))
        return;
    m_notifications = fresh;
    ++m_redraws;
    update();
}

void OperationNotificationsButton::paintEvent(QPaintEvent *event)
{
    QToolButton::paintEvent(event);
    const QString text = badgeText();
    if (text.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(10);
    font.setWeight(QFont::Bold);
    const QFontMetrics metrics(font);
    // The badge is at least as wide as it is tall, so a single digit normally sits in a 16 px
    // circle at x 26. Wider ones end 4 px from the button's right edge: text 14 px wide gives a 22
    // px badge at x 48 - 22 - 4 = 22.
    const int height = 16;
    const int width = qMax(height, metrics.horizontalAdvance(text) + 8);
    const QRectF badge(width > height ? this->width() - width - 4 : 26, 6, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xD3, 0x2F, 0x2F));
    painter.drawRoundedRect(badge, height / 2.0, height / 2.0);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter, text);
}

void OperationNotificationsButton::showList()
{
    // exec() runs an event loop in which a poll may replace m_notifications. The copy keeps the
    // chosen row pointing at the entry the user saw.
    const QList<OperationNotification> shown = m_notifications;
    OperationNotificationsListDialog dialog(shown, this);
    if (dialog.exec() != QDialog::Accepted || !dialog.chosen())
        return;
    const int index = *dialog.chosen();
    if (index >= 0 && index < shown.size())
        openNotification(shown.at(index));
}

void OperationNotificationsButton::handleTappedValue()
{
    OperationTapValue &tap = OperationTapValue::instance();
    // A tap that comes while something is being opened is left in place, not consumed.
    if (m_opening || tap.value().isNull())
        return;
    const QStringList parts = tap.value().split(QLatin1Char('|'));
    // The value must have exactly four parts. For user 7, "operation|7|CREW_CHANGE|42" gives type
    // CREW_CHANGE and entity 42; an id containing "|" would make five parts and be left alone.
    if (parts.size() != 4 || parts.at(0) != QLatin1String("operation") || parts.at(1) != m_user.id)
        return; // another user's bell may be the one to act on it
    // Cleared before opening, so that a second button of the same user does not open it too. This
    // emits changed() and re-enters this slot, which stops at the null check above.
    tap.setValue(QString());
    OperationNotification item;
    // Title and body are not part of a tapped value. That matters only for the information dialog,
    // which then falls back to its generic title.
    item.type = parts.at(2);
    item.entityId = parts.at(3);
    openNotification(item);
}

void OperationNotificationsButton::openNotification(const OperationNotification &notification)
{
    // The dialogs below run their own event loops, where another click or tap could start a second
    // opening.
    if (m_opening)
        return;
    m_opening = true;
    // The button may be destroyed during one of those event loops. The pointer then turns null,
    // and the code after the try block returns before using members.
    QPointer<OperationNotificationsButton> self(this);
    try {
        if (notification.type == kReportSignature) {
            // The permission check comes before the database lookup. A report that is missing or
            // has no work order opens nothing.
            if (m_source->canViewDailyReport(notification.entityId)) {
                const Row row = LocalDatabase::instance().db().queryOne(
                    QStringLiteral("SELECT work_order_id FROM daily_work_reports WHERE id = ?"),
                    {notification.entityId});
                const QString workOrderId =
                    row.isEmpty() ? QString() : row.text(QStringLiteral("work_order_id"));
                if (!workOrderId.isEmpty())
                    m_source->openDailyReport(this, m_user, workOrderId, notification.entityId);
            }
        } else if (notification.type == kCrewChange) {
            // The outcome of exec() is not needed: the dialog sends the answer itself, and the
            // feed is read again afterwards.
            CrewChangeApprovalDialog dialog(notification.entityId, m_source, this);
            dialog.exec();
        } else {
            openInformation(notification);
            // Reached once the dialog has closed, however it was closed, so reading the text is
            // enough to mark it.
            if (!notification.systemId.isNull())
                m_source->markSystemNotificationRead(notification.systemId);
        }
    } catch (const std::exception &) {
        // Opening ends quietly; the feed is read again below.
    }
    if (!self)
        return;
    // Also reached after a caught exception; otherwise one failure would block further openings.
    // It is reset before the feed is read, so the entry just handled can leave the badge at once.
    m_opening = false;
    readFeed();
}

void OperationNotificationsButton::openInformation(const OperationNotification &notification)
{
    OverlayDialog dialog(this);
    dialog.setObjectName(QStringLiteral("operationNotificationInfoDialog"));
    const QString title =
        notification.title.isEmpty() ? QStringLiteral("NOTIFICACIÓN") : notification.title;
    dialog.setWindowTitle(title);
    auto *titleLabel = dialogTitle(title);
    titleLabel->setObjectName(QStringLiteral("operationNotificationInfoTitle"));
    auto *body = new QLabel(notification.body);
    body->setObjectName(QStringLiteral("operationNotificationInfoBody"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    auto *ok =
        actionButton(QStringLiteral("ENTENDIDO"), QStringLiteral("operationNotificationInfoOk"),
                     QStringLiteral("filled"));
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(ok);
    // The labels and the button are created without a parent and get one when they join the
    // dialog's layout, so they go away with the dialog.
    QVBoxLayout *layout = dialog.contentLayout();
    layout->addWidget(titleLabel);
    layout->addWidget(body);
    layout->addLayout(actions);
    // Word-wrapped labels ask for little width of their own, so the title holds the text column at
    // 420 px or more.
    titleLabel->setMinimumWidth(420);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.exec();
}

// --- OperationNotificationsListDialog ---

OperationNotificationsListDialog::OperationNotificationsListDialog(
    const QList<OperationNotification> &notifications, QWidget *parent)
    : OverlayDialog(parent)
    , m_list(new QListWidget)
{
    setObjectName(QStringLiteral("operationNotificationsListDialog"));
    setWindowTitle(QStringLiteral("NOTIFICACIONES DE LA OT"));
    auto *heading = dialogTitle(QStringLiteral("NOTIFICACIONES DE LA OT"));
    heading->setObjectName(QStringLiteral("operationNotificationsListTitle"));

    QWidget *content = nullptr;
    if (notifications.isEmpty()) {
        auto *empty = new QLabel(kEmptyText);
        empty->setObjectName(QStringLiteral("operationNotificationsEmpty"));
        empty->setWordWrap(true);
        empty->setMinimumHeight(48);
        content = empty;
        m_list->hide();
    } else {
        m_list->setObjectName(QStringLiteral("operationNotificationsList"));
        m_list->setFrameShape(QFrame::NoFrame);
        // Without tracking, the mouse moves only count while a button is held, and the delegate's
        // hover fill would not follow the pointer.
        m_list->setMouseTracking(true);
        m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_list->setStyleSheet(
            QStringLiteral("QListWidget { background: transparent; border: none; }"));
        m_list->setItemDelegate(new NotificationDelegate(m_list));
        for (const OperationNotification &item : notifications) {
            // Giving the list as parent appends the entry, so row numbers equal positions in
            // notifications. showList() depends on this when it maps the chosen row back.
            auto *entry = new QListWidgetItem(item.title, m_list);
            entry->setData(kBodyRole, item.body);
            entry->setData(kTypeRole, item.type);
            entry->setToolTip(item.body);
        }
        // Room for up to six rows: two entries give 2 * 64 + 4 = 132 px, six or more give 388, and
        // the rest scrolls.
        m_list->setMinimumHeight(qMin(notifications.size(), 6) * 64 + 4);
        content = m_list;
        connect(m_list, &QListWidget::clicked, this, [this](const QModelIndex &index) {
            if (!index.isValid())
                return;
            // Set before accept(), since showList() reads the choice as soon as exec() returns.
            m_chosen = index.row();
            accept();
        });
    }
    setContentWidth(620);

    auto *close =
        actionButton(QStringLiteral("CERRAR"), QStringLiteral("operationNotificationsClose"),
                     QStringLiteral("text"));
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(close);
    QVBoxLayout *layout = contentLayout();
    layout->addWidget(heading);
    layout->addWidget(content, 1);
    layout->addLayout(actions);
    // Closing counts as a rejection, so showList() opens nothing.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

// --- CrewChangeApprovalDialog ---

CrewChangeApprovalDialog::CrewChangeApprovalDialog(
    const QString &requestId, std::shared_ptr<OperationNotificationsSource> source, QWidget *parent)
    : OverlayDialog(parent)
    , m_requestId(requestId)
    , m_source(source ? std::move(source) : OperationNotificationsSource::defaultSource())
    , m_unavailable(new QLabel(kUnavailable))
    , m_details(new QWidget)
    , m_names(new QLabel)
    , m_requester(new QLabel)
    , m_reason(new QLabel)
    , m_replyLabel(new QLabel(QStringLiteral("RESPUESTA / MOTIVO DE RECHAZO")))
    , m_reply(new QPlainTextEdit)
    , m_answered(new QLabel)
    , m_progress(new QProgressBar)
    , m_errorLabel(new QLabel)
    , m_close(actionButton(QStringLiteral("CERRAR"), QStringLiteral("crewChangeClose"),
                           QStringLiteral("text")))
    , m_rejectButton(actionButton(QStringLiteral("RECHAZAR"), QStringLiteral("crewChangeReject"),
                                  QStringLiteral("outlined")))
    , m_approveButton(actionButton(QStringLiteral("APROBAR"), QStringLiteral("crewChangeApprove"),
                                   QStringLiteral("filled")))
{
    setObjectName(QStringLiteral("crewChangeApprovalDialog"));
    setWindowTitle(QStringLiteral("SOLICITUD DE CAMBIO"));
    auto *heading = dialogTitle(QStringLiteral("SOLICITUD DE CAMBIO"));
    heading->setObjectName(QStringLiteral("crewChangeTitle"));

    m_unavailable->setObjectName(QStringLiteral("crewChangeUnavailable"));
    m_names->setObjectName(QStringLiteral("crewChangeNames"));
    m_names->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 900;"));
    m_requester->setObjectName(QStringLiteral("crewChangeRequester"));
    m_reason->setObjectName(QStringLiteral("crewChangeReason"));
    m_answered->setObjectName(QStringLiteral("crewChangeAnswered"));
    // These labels show record data or long sentences, so they wrap and take their text literally.
    for (QLabel *label : {m_unavailable, m_names, m_requester, m_reason, m_answered}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
    }
    m_replyLabel->setStyleSheet(
        QStringLiteral("font-size: 12px; color: %1;").arg(theme::muted.name()));
    m_reply->setObjectName(QStringLiteral("crewChangeReply"));
    m_reply->setAccessibleName(QStringLiteral("RESPUESTA / MOTIVO DE RECHAZO"));
    applyUpperCase(m_reply);
    // The reply box grows from two to four text lines, with 24 px for its frame and padding: a
    // line spacing of 18 gives 60 to 96 px.
    const int line = m_reply->fontMetrics().lineSpacing();
    m_reply->setMinimumHeight(line * 2 + 24);
    m_reply->setMaximumHeight(line * 4 + 24);
    m_progress->setObjectName(QStringLiteral("crewChangeProgress"));
    // An empty range turns the bar into a moving busy indicator, as the sending has no measurable
    // progress.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->hide();
    m_errorLabel->setObjectName(QStringLiteral("crewChangeError"));
    m_errorLabel->setProperty("role", QStringLiteral("error"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();

    // Everything about the request sits in one widget, so that redraw() can swap it for the
    // unavailable text with one call.
    auto *details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);
    details->addWidget(m_names);
    details->addWidget(m_requester);
    details->addWidget(m_reason);
    details->addWidget(m_replyLabel);
    details->addWidget(m_reply);
    details->addWidget(m_answered);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("crewChangeContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(m_unavailable);
    column->addWidget(m_details);
    column->addWidget(m_progress);
    column->addWidget(m_errorLabel);
    column->addStretch(1);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("crewChangeScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(content);
    setContentWidth(564);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(m_close);
    actions->addWidget(m_rejectButton);
    actions->addWidget(m_approveButton);
    QVBoxLayout *layout = contentLayout();
    layout->addWidget(heading);
    layout->addWidget(m_scroll, 1);
    layout->addLayout(actions);

    connect(m_close, &QPushButton::clicked, this, &CrewChangeApprovalDialog::reject);
    // rejectRequest() answers the request with a no, while reject() merely closes the dialog.
    connect(m_rejectButton, &QPushButton::clicked, this, &CrewChangeApprovalDialog::rejectRequest);
    connect(m_approveButton, &QPushButton::clicked, this, &CrewChangeApprovalDialog::approve);
    // Runs last because it sets the visibility of widgets built above and reads m_scroll's content
    // for the height.
    redraw();
}

std::optional<QVariantMap> CrewChangeApprovalDialog::lookUp()
{
    // The source lists requests per work order, so the work order is looked up first. The result
    // is empty when the row is missing or when the source does not list the request, as with the
    // empty source.
    const Row row = LocalDatabase::instance().db().queryOne(
        QStringLiteral("SELECT work_order_id FROM crew_change_requests WHERE id = ?"),
        {m_requestId});
    if (row.isEmpty())
        return std::nullopt;
    const QString workOrderId = row.text(QStringLiteral("work_order_id"));
    for (const QVariantMap &request : m_source->getCrewChangeRequests(workOrderId)) {
        if (request.value(QStringLiteral("id")).toString() == m_requestId)
            return request;
    }
    return std::nullopt;
}

void CrewChangeApprovalDialog::redraw()
{
    // The whole state is derived anew from a fresh lookup, m_busy and m_error, so this can be
    // called after any change. The text typed into m_reply is left alone.
    std::optional<QVariantMap> request;
    try {
        request = lookUp();
    } catch (const std::exception &failure) {
        // A failed lookup shows the unavailable text together with the error.
        m_error = errorMessage(failure);
    }
    m_unavailable->setVisible(!request);
    m_details->setVisible(bool(request));
    // Reset first, so that a missing request also hides the reply box and both answer buttons.
    // answer() refuses to send while this is false.
    m_pending = false;
    if (request) {
        const auto text = [&](const char *key) {
            return request->value(QLatin1String(key)).toString();
        };
        // The two-argument arg() fills both places in one pass, so a "%2" inside a name is not
        // replaced.
        m_names->setText(
            QStringLiteral("%1 \u2192 %2").arg(text("current_name"), text("proposed_name")));
        m_requester->setText(QStringLiteral("SOLICITADO POR %1").arg(text("requester_name")));
        m_reason->setText(QStringLiteral("MOTIVO: %1").arg(text("reason")));
        const QString status = text("status");
        m_pending = status == QLatin1String("PENDING");
        // Any status other than APPROVED reads as RECHAZADA. That covers PENDING too, but the
        // label is hidden in that case.
        m_answered->setText(QStringLiteral("LA SOLICITUD YA FUE %1.")
                                .arg(status == QLatin1String("APPROVED")
                                         ? QStringLiteral("APROBADA")
                                         : QStringLiteral("RECHAZADA")));
    }
    m_replyLabel->setVisible(m_pending);
    m_reply->setVisible(m_pending);
    m_answered->setVisible(request && !m_pending);
    m_rejectButton->setVisible(m_pending);
    m_approveButton->setVisible(m_pending);
    m_progress->setVisible(m_busy);
    m_errorLabel->setText(m_error);
    // Null means no error, which is why answer() clears the text with QString().
    m_errorLabel->setVisible(!m_error.isNull());
    m_reply->setEnabled(!m_busy);
    m_close->setEnabled(!m_busy);
    m_rejectButton->setEnabled(!m_busy);
    m_approveButton->setEnabled(!m_busy);
    // Tall enough for the whole content; longer texts scroll.
    if (!m_scroll)
        return;
    QWidget *content = m_scroll->widget();
    // Wrapped labels get taller as the column gets narrower, so the height is asked for at the
    // current width. Above 460 px the area scrolls.
    const int needed = content->hasHeightForWidth() ? content->heightForWidth(content->width())
                                                    : content->sizeHint().height();
    m_scroll->setMinimumHeight(qMin(needed, 460));
}

void CrewChangeApprovalDialog::approve()
{
    answer(true);
}

void CrewChangeApprovalDialog::rejectRequest()
{
    answer(false);
}

void CrewChangeApprovalDialog::answer(bool approve)
{
    // Stops a second send while one is under way, and an answer to a request that the last
    // redraw() did not find pending.
    if (m_busy || !m_pending)
        return;
    const QString reply = m_reply->toPlainText().trimmed();
    // A rejection needs a reason and an approval does not. The reply is trimmed, so spaces alone
    // count as empty.
    if (!approve && reply.isEmpty()) {
        m_error = kReasonRequired;
        redraw();
        return;
    }
    m_error = QString();
    // Locked before sending, because done may run before respondCrewChange() returns; locking
    // afterwards would leave the dialog stuck. A source must call done or throw, since nothing
    // else lifts the lock.
    setBusy(true);
    // The answer may arrive after the dialog is gone, and done then does nothing.
    QPointer<CrewChangeApprovalDialog> self(this);
    auto done = [self](std::optional<QString> failure) {
        if (!self)
            return;
        // Unlocked first in both cases, so that the dialog can close on success or offer its
        // buttons again after a failure.
        self->setBusy(false);
        if (!failure) {
            self->accept();
            return;
        }
        // setBusy() has already redrawn without this text, so a second redraw() is needed to show
        // it. The dialog stays open with the reply kept for another try.
        self->m_error = *failure;
        self->redraw();
    };
    try {
        m_source->respondCrewChange(approve, m_requestId, reply, done);
    } catch (const std::exception &failure) {
        // A source that throws instead of calling back ends on the same path, so the lock is
        // lifted here too.
        done(fullErrorText(failure));
    }
}

void CrewChangeApprovalDialog::setBusy(bool busy)
{
    m_busy = busy;
    redraw();
}

void CrewChangeApprovalDialog::reject()
{
    // The close button and QDialog's own closing come through here. Staying open while busy lets a
    // failed answer still be shown.
    if (m_busy)
        return;
    QDialog::reject();
}

void CrewChangeApprovalDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_busy) {
        // Accepting the key keeps it from travelling on to a parent widget while the dialog is
        // locked.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CrewChangeApprovalDialog::closeEvent(QCloseEvent *event)
{
    if (m_busy) {
        // Covers closing through the window itself; ignoring the event keeps the dialog on screen
        // until the answer is in.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

#include "screens/chat/chat_quick_button.h"

#include "screens/chat/chat_format.h"
#include "screens/chat/unread_chat_watch.h"
#include "sync/sync_entry_points.h"
#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

ChatQuickButton::ChatQuickButton(const QString &userId, std::function<void()> onPress,
                                 QWidget *parent)
    : QToolButton(parent)
    , m_userId(userId)
    , m_onPress(std::move(onPress))
    , m_watch(new UnreadChatWatch(userId, this))
{
    setObjectName(QStringLiteral("chatQuickButton"));
    setIcon(icons::icon(QStringLiteral("chat"), Qt::white));
    setIconSize(QSize(26, 26));
    setFixedSize(56, 56);
    setStyleSheet(QStringLiteral(
        "QToolButton#chatQuickButton { background: %1; border-radius: 18px; border: none; }")
                      .arg(theme::primary.name()));
    setToolTip(chatFormat::quickButtonToolTip(0));

    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("chatQuickBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setStyleSheet(QStringLiteral("background: #C62828; color: white; font-weight: 900; "
                                          "font-size: 11px; border-radius: 9px; padding: 0 4px;"));
    m_badge->setMinimumSize(18, 18);
    m_badge->hide();

    connect(this, &QToolButton::clicked, this, [this] {
        if (m_onPress)
            m_onPress();
    });

    // No badge until the first read ends.
    display(0);
    connect(m_watch, &UnreadChatWatch::countChanged, this, [this](int count) {
        if (count != m_count)
            display(count);
    });
    refresh();
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &ChatQuickButton::tick);
    m_timer->start();
}

void ChatQuickButton::setUserId(const QString &userId)
{
    if (userId == m_userId)
        return;
    m_userId = userId;
    m_watch->setUserId(userId);
    refresh();
}

void ChatQuickButton::tick()
{
    if (m_ticking)
        return;
    m_ticking = true;
    QPointer<ChatQuickButton> guard(this);
    auto run = [](QPointer<ChatQuickButton> guard) -> QCoro::Task<> {
        co_await syncEntry::instance().syncChatSoon();
        if (!guard)
            co_return;
        guard->m_ticking = false;
        guard->refresh();
    };
    run(guard);
}

void ChatQuickButton::refresh()
{
    m_watch->poll();
}

void ChatQuickButton::display(int count)
{
    m_count = count;
    ++m_displayChanges;
    setToolTip(chatFormat::quickButtonToolTip(count));
    m_badge->setText(chatFormat::countText(count));
    m_badge->setVisible(count > 0);
    m_badge->adjustSize();
    m_badge->move(width() - m_badge->width(), 0);
}

void ChatQuickButton::resizeEvent(QResizeEvent *event)
{
    QToolButton::resizeEvent(event);
    m_badge->move(width() - m_badge->width(), 0);
}

#include "widgets/empty_state.h"

#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

const QColor kDiscColor{0xE3, 0xEE, 0xF7};

class IconDisc : public QWidget
{
public:
    IconDisc(const QString &icon, QWidget *parent)
        : QWidget(parent)
        , m_icon(icons::icon(icon, theme::primary))
    {
        setFixedSize(72, 72);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kDiscColor);
        painter.drawEllipse(rect());
        m_icon.paint(&painter, QRect((width() - 34) / 2, (height() - 34) / 2, 34, 34));
    }

private:
    QIcon m_icon;
};

} // namespace

EmptyState::EmptyState(const QString &icon, const QString &title, const QString &message,
                       QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(title.toUpper(), this))
    , m_message(new QLabel(message.toUpper(), this))
{
    setObjectName(QStringLiteral("emptyState"));
    auto *disc = new IconDisc(icon, this);
    disc->setObjectName(QStringLiteral("emptyStateIcon"));
    m_title->setObjectName(QStringLiteral("emptyStateTitle"));
    m_message->setObjectName(QStringLiteral("emptyStateMessage"));
    m_title->setAlignment(Qt::AlignCenter);
    m_message->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_message->setWordWrap(true);
    m_title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700; color: %1;")
                               .arg(theme::onSurface.name()));
    m_message->setStyleSheet(QStringLiteral("color: %1;").arg(theme::muted.name()));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addStretch(1);
    layout->addWidget(disc, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    layout->addStretch(1);
}

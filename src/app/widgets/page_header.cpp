/*
 * Puts a headline and an optional action widget in one row, or the action under the headline once
 * the width drops below kRowWidth, deciding again at every resize.
 */
#include "widgets/page_header.h"

#include "widgets/ui_kit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>

PageHeader::PageHeader(const QString &title, QWidget *action, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this))
    , m_action(action)
{
    setObjectName(QStringLiteral("pageHeader"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(ui::headline(title, this), 1);
    if (m_action) {
        // The header becomes the action's parent and so deletes it.
        m_action->setParent(this);
        m_layout->addWidget(m_action, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    arrange(width());
}

bool PageHeader::isStacked() const
{
    // Read from the layout itself, so no separate flag can disagree with it.
    return m_layout->direction() == QBoxLayout::TopToBottom;
}

void PageHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

void PageHeader::arrange(int width)
{
    // A width of exactly kRowWidth still gets the row.
    const bool stacked = width < kRowWidth;
    m_layout->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_layout->setSpacing(stacked ? 10 : 12);
    if (m_action)
        m_layout->setAlignment(m_action, stacked ? Qt::AlignLeft : (Qt::AlignRight | Qt::AlignVCenter));
}

#include "widgets/work_order_tabs.h"

#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

WorkOrderTabs::WorkOrderTabs(const QList<WorkOrderTab> &tabs, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("workOrderTabs"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(12);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("tabScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    m_buttons = new QWidget;
    m_buttonRow = new QHBoxLayout(m_buttons);
    m_buttonRow->setContentsMargins(0, 0, 0, 0);
    m_buttonRow->setSpacing(6);
    scroll->setWidget(m_buttons);
    scroll->setFixedHeight(48);
    m_layout->addWidget(scroll);
    setTabs(tabs);
}

void WorkOrderTabs::setTabs(const QList<WorkOrderTab> &tabs)
{
    m_tabs = tabs;
    rebuild();
}

void WorkOrderTabs::select(const QString &id)
{
    if (id == m_shownId)
        return;
    m_selectedId = id;
    rebuild();
}

void WorkOrderTabs::rebuild()
{
    setVisible(!m_tabs.isEmpty());
    QString shown;
    const WorkOrderTab *tab = nullptr;
    for (const WorkOrderTab &candidate : std::as_const(m_tabs)) {
        if (candidate.id == m_selectedId) {
            tab = &candidate;
            break;
        }
    }
    if (!tab && !m_tabs.isEmpty())
        tab = &m_tabs.first();
    shown = tab ? tab->id : QString();

    while (QLayoutItem *item = m_buttonRow->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    for (const WorkOrderTab &each : std::as_const(m_tabs)) {
        const bool selected = each.id == shown;
        auto *button = new QPushButton(each.label, m_buttons);
        button->setObjectName(QStringLiteral("tabButton_") + each.id);
        if (!each.icon.isEmpty())
            button->setIcon(icons::icon(each.icon, selected ? theme::onPrimary : theme::primary));
        button->setProperty("variant", selected ? QStringLiteral("filled") : QStringLiteral("outlined"));
        button->setProperty("selected", selected);
        button->setAccessibleDescription(selected ? QStringLiteral("seleccionada") : QString());
        const QString id = each.id;
        connect(button, &QPushButton::clicked, this, [this, id] { select(id); });
        m_buttonRow->addWidget(button);
    }
    m_buttonRow->addStretch(1);

    // The content follows the shown id: a new id discards the old content.
    if (shown != m_shownId || !m_content) {
        if (m_content) {
            m_layout->removeWidget(m_content);
            m_content->deleteLater();
            m_content = nullptr;
        }
        if (tab && tab->child) {
            QWidget *child = tab->child();
            if (child) {
                child->setParent(this);
                child->setProperty("tabId", tab->id);
                m_layout->addWidget(child, 1);
                m_content = child;
            }
        }
    }
    m_shownId = shown;
}

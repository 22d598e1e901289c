/*
 * Keeps a strip of tab buttons and the content of one tab in step. setTabs and select only record
 * what was asked and leave the widgets to rebuild, which picks the tab, makes all buttons anew and
 * replaces the content if the shown id changed. m_selectedId is the id asked for and m_shownId the
 * one on display; they differ while the requested id is not in the list.
 */
#include "widgets/work_order_tabs.h"

#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

WorkOrderTabs::WorkOrderTabs(const QList<WorkOrderTab> &tabs, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("workOrderTabs"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(12);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("tabScroll"));
    m_scroll->setProperty("tabStrip", true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    // The scroll bar appears under the pills when they do not fit the width.
    m_scroll->horizontalScrollBar()->installEventFilter(this);
    m_buttons = new QWidget;
    m_buttonRow = new QHBoxLayout(m_buttons);
    m_buttonRow->setContentsMargins(0, 0, 0, 0);
    m_buttonRow->setSpacing(6);
    m_scroll->setWidget(m_buttons);
    m_layout->addWidget(m_scroll);
    // Comes last because rebuild uses the layouts and the scroll area set up above.
    setTabs(tabs);
}

bool WorkOrderTabs::eventFilter(QObject *watched, QEvent *event)
{
    // The bar can come and go on a mere resize, without a rebuild, so the height is fitted again
    // here.
    if (watched == m_scroll->horizontalScrollBar() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        fitStripHeight();
    return QWidget::eventFilter(watched, event);
}

void WorkOrderTabs::fitStripHeight()
{
    // As tall as the tallest pill, plus the scroll bar while it shows.
    // (A new button is not shown yet, so the row's own size hint leaves it out.)
    int pillHeight = 0;
    for (const QPushButton *pill :
         m_buttons->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly))
        pillHeight = qMax(pillHeight, pill->sizeHint().height());
    const QScrollBar *bar = m_scroll->horizontalScrollBar();
    // isVisibleTo also answers before the window itself is shown. Pills of 30 and 36 px with a 10
    // px bar give a height of 46.
    const int barHeight = bar->isVisibleTo(m_scroll) ? bar->sizeHint().height() : 0;
    m_scroll->setFixedHeight(pillHeight + barHeight);
}

void WorkOrderTabs::setTabs(const QList<WorkOrderTab> &tabs)
{
    m_tabs = tabs;
    rebuild();
}

void WorkOrderTabs::select(const QString &id)
{
    // Compared with the shown id, not the requested one. If "b" was selected and left the list,
    // "a" may be shown in its place; select("a") then does nothing, and a later list with "b"
    // shows "b" again.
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
    // An unknown or not yet chosen id falls back to the first tab without changing m_selectedId.
    if (!tab && !m_tabs.isEmpty())
        tab = &m_tabs.first();
    shown = tab ? tab->id : QString();

    // The old buttons leave at once: one waiting for its deletion would
    // stay drawn over the new first tab (and be found in its place).
    while (QLayoutItem *item = m_buttonRow->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            // Deletion is deferred because this may be running inside the clicked signal of one of
            // these very buttons.
            old->deleteLater();
        }
        // takeAt hands over the layout item, which is separate from its widget; the trailing
        // stretch has an item but no widget.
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
    // Takes up the spare width, so the pills stay together at the start of the row.
    m_buttonRow->addStretch(1);
    fitStripHeight();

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
                // The strip takes ownership of what the builder returns.
                child->setParent(this);
                child->setProperty("tabId", tab->id);
                m_layout->addWidget(child, 1);
                m_content = child;
            }
        }
    }
    m_shownId = shown;
}

QStringList WorkOrderTabs::tabIds() const
{
    QStringList ids;
    for (const WorkOrderTab &tab : m_tabs)
        ids.append(tab.id);
    return ids;
}

QStringList WorkOrderTabs::tabLabels() const
{
    QStringList labels;
    for (const WorkOrderTab &tab : m_tabs)
        labels.append(tab.label);
    return labels;
}

/*
 * Keeps a list of pages beside a stacked layout and shows the last one. A change updates the list
 * first, then the layout, then discards what left, and emits topChanged at the end. Removed pages
 * are deleted later by the event loop, so isMounted() and closePage() judge a page by the list,
 * not by whether its object still exists.
 */
#include "screens/navigation_stack.h"

#include <QStackedLayout>
#include <QTimer>

NavigationStack::NavigationStack(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("navigationStack"));
    m_layout->setContentsMargins(0, 0, 0, 0);
}

void NavigationStack::push(QWidget *page, std::function<void()> onClosed)
{
    m_pages.append(Entry{page, std::move(onClosed)});
    m_layout->addWidget(page);
    m_layout->setCurrentWidget(page);
    emit topChanged(page);
}

void NavigationStack::pop()
{
    if (m_pages.size() <= 1)
        return;
    // The entry leaves the list before discard() runs its onClosed, so that callback already sees
    // the page below as the top.
    Entry entry = m_pages.takeLast();
    if (QWidget *below = top())
        m_layout->setCurrentWidget(below);
    discard(std::move(entry));
    emit topChanged(top());
}

void NavigationStack::replaceTop(QWidget *page)
{
    if (m_pages.isEmpty()) {
        push(page);
        return;
    }
    Entry entry = m_pages.takeLast();
    m_pages.append(Entry{page, {}});
    m_layout->addWidget(page);
    m_layout->setCurrentWidget(page);
    discard(std::move(entry));
    emit topChanged(page);
}

void NavigationStack::replaceAll(QWidget *page)
{
    QList<Entry> previous;
    // Swapping empties the list first, so callbacks run by the discards find the new page alone on
    // the stack.
    previous.swap(m_pages);
    m_pages.append(Entry{page, {}});
    m_layout->addWidget(page);
    m_layout->setCurrentWidget(page);
    // The newest pages go first, as when they are popped one by one.
    while (!previous.isEmpty())
        discard(previous.takeLast());
    emit topChanged(page);
}

QWidget *NavigationStack::top() const
{
    return m_pages.isEmpty() ? nullptr : m_pages.last().page.data();
}

bool NavigationStack::contains(const QWidget *page) const
{
    for (const Entry &entry : m_pages) {
        if (entry.page == page)
            return true;
    }
    return false;
}

NavigationStack *NavigationStack::of(const QWidget *widget)
{
    for (QWidget *parent = widget ? widget->parentWidget() : nullptr; parent;
         parent = parent->parentWidget()) {
        if (auto *stack = qobject_cast<NavigationStack *>(parent))
            return stack;
    }
    return nullptr;
}

void NavigationStack::discard(Entry entry)
{
    if (entry.page) {
        // The layout lets go of the page, but it stays a child of the stack until its deferred
        // deletion; the parent chain alone therefore doesn't prove that a page is mounted.
        m_layout->removeWidget(entry.page);
        entry.page->hide();
        entry.page->deleteLater();
    }
    // Runs even if the page object was already deleted elsewhere.
    if (entry.onClosed)
        entry.onClosed();
}

bool isMounted(const QWidget *page)
{
    if (!page)
        return false;
    const NavigationStack *stack = NavigationStack::of(page);
    if (!stack)
        return true; // a page shown on its own lives as long as its object
    // A page nested inside a stacked page counts as mounted with it.
    for (const QWidget *widget = page; widget; widget = widget->parentWidget()) {
        if (widget->parentWidget() == stack)
            return stack->contains(widget);
    }
    return false;
}

bool closePage(QWidget *page)
{
    NavigationStack *stack = NavigationStack::of(page);
    if (!stack || stack->top() != page || stack->depth() <= 1)
        return false;
    stack->pop();
    return true;
}

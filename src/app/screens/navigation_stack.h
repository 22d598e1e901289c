#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedLayout;

// The application's stack of full pages: the top one is shown. Pages find the
// stack they live in with NavigationStack::of(this). A page taken off the
// stack is deleted later, so a page that waited on something checks
// isMounted(this) before touching its state or navigating.
class NavigationStack : public QWidget
{
    Q_OBJECT
public:
    explicit NavigationStack(QWidget *parent = nullptr);

    // Shows `page` on top; `onClosed` runs once it has been taken off again.
    void push(QWidget *page, std::function<void()> onClosed = {});
    // Takes the top page off (never the last one).
    void pop();
    // Replaces the top page.
    void replaceTop(QWidget *page);
    // Replaces every page with `page`.
    void replaceAll(QWidget *page);

    QWidget *top() const;
    int depth() const { return m_pages.size(); }
    bool contains(const QWidget *page) const;

    // The stack `widget` lives in, or nullptr.
    static NavigationStack *of(const QWidget *widget);

signals:
    void topChanged(QWidget *page);

private:
    struct Entry
    {
        QPointer<QWidget> page;
        std::function<void()> onClosed;
    };
    void discard(Entry entry);

    QStackedLayout *m_layout;
    QList<Entry> m_pages;
};

// True while the page is alive and, when it lives in a stack, still on it.
bool isMounted(const QWidget *page);
// Pops `page` when it is the top of its stack; true when it did.
bool closePage(QWidget *page);

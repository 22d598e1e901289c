#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

// One area of a work order: its id (unique in a strip), the button's label,
// the Material name of its icon, and how to build its content.
struct WorkOrderTab
{
    QString id;
    QString label;
    QString icon;
    std::function<QWidget *()> child;
};

// A sideways-scrolling row of buttons, one per tab, with the selected tab's
// content below; the row is as tall as its pills, with the scroll bar under
// them when they overflow the width. The selection is kept by id while the
// strip lives: a new list keeps it on the same id, or shows the first tab
// while that id is missing. The selected tab's button is filled, its icon in
// the colour on that fill. A tab's content is built afresh each time it is
// selected; a new list that keeps the shown tab keeps its content.
class WorkOrderTabs : public QWidget
{
    Q_OBJECT
public:
    explicit WorkOrderTabs(const QList<WorkOrderTab> &tabs = {}, QWidget *parent = nullptr);

    void setTabs(const QList<WorkOrderTab> &tabs);
    // The id of the tab shown, or an empty text without tabs.
    QString shownId() const { return m_shownId; }
    QWidget *content() const { return m_content; }
    // The tabs' ids and labels, in order.
    QStringList tabIds() const;
    QStringList tabLabels() const;
    // As pressing the tab's button.
    void select(const QString &id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void fitStripHeight();

    QList<WorkOrderTab> m_tabs;
    QString m_selectedId;
    QString m_shownId;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_buttons = nullptr;
    QHBoxLayout *m_buttonRow = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_content;
};

#include "widgets/fitted_tabs.h"

#include <QEvent>
#include <QTabBar>
#include <QTabWidget>

namespace {

// The labels of the tabs, kept while some are shown as icons alone.
class TabFitter : public QObject
{
public:
    explicit TabFitter(QTabWidget *tabs)
        : QObject(tabs)
        , m_tabs(tabs)
    {
        tabs->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_tabs && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        if (m_fitting)
            return;
        m_fitting = true;
        QTabBar *bar = m_tabs->tabBar();
        // The labels back, to measure them.
        for (int i = 0; i < bar->count(); ++i) {
            const QString kept = bar->tabData(i).toString();
            if (bar->tabText(i).isEmpty() && !kept.isEmpty())
                bar->setTabText(i, kept);
        }
        if (bar->sizeHint().width() > m_tabs->width()) {
            for (int i = 0; i < bar->count(); ++i) {
                if (bar->tabIcon(i).isNull() || bar->tabText(i).isEmpty())
                    continue;
                bar->setTabData(i, bar->tabText(i));
                bar->setTabToolTip(i, bar->tabText(i));
                bar->setTabText(i, QString());
            }
        }
        m_fitting = false;
    }

    QTabWidget *m_tabs;
    bool m_fitting = false;
};

} // namespace

void fitTabsToWidth(QTabWidget *tabs)
{
    if (tabs)
        new TabFitter(tabs);
}

#pragma once

#include "models/covered_task_catalog_item.h"
#include "widgets/overlay_dialog.h"

#include <QList>
#include <QSet>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// Picks the covered tasks a work order requires out of the branch's catalog:
// a search over code, name and description (every word must occur), one
// check box per task, the size of the selection. Accepted means "GUARDAR
// SELECCIÓN"; selection() is then the new set.
class WorkOrderTasksDialog : public OverlayDialog
{
    Q_OBJECT
public:
    WorkOrderTasksDialog(QWidget *anchor, const QList<CoveredTaskCatalogItem> &catalog,
                         const QSet<QString> &selected);

    QSet<QString> selection() const { return m_selection; }
    // The tasks the search keeps, in catalog order.
    QList<CoveredTaskCatalogItem> listed() const;

    int heightLimit() const override;

private:
    void renderList();

    QList<CoveredTaskCatalogItem> m_catalog;
    QSet<QString> m_selection;
    QLineEdit *m_search = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_listWidget = nullptr;
    QVBoxLayout *m_list = nullptr;
    QLabel *m_count = nullptr;
};

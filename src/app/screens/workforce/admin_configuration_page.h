#pragma once

#include "models/app_user.h"
#include "models/covered_task_catalog_item.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QBoxLayout;
class ScrollBatches;

// The administrator's "CONFIGURACIÓN": the normal work week of his branch and
// its covered-task catalog, with search, create, edit, delete and an Excel
// import. Every write goes through the store; nothing is kept between
// refreshes but the search text and the importing flag.
class AdminConfigurationPage : public QWidget
{
    Q_OBJECT
public:
    AdminConfigurationPage(const AppUser &user, std::function<void()> onChanged,
                           QWidget *parent = nullptr);

    // Re-reads the week and the catalog.
    void refresh();

    bool isImporting() const { return m_importing; }

    // Page actions, public so that the shell's tests can drive them.
    void openTaskDialog(const std::optional<CoveredTaskCatalogItem> &item = std::nullopt);
    void deleteTask(const CoveredTaskCatalogItem &item);
    void editWorkDay(int weekday);
    void importExcel();

    // How many task tiles the catalog holds; the rest come as the page scrolls.
    static constexpr int kTileBatch = 12;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString branchId() const { return m_user.branchId; }
    void changed();
    void arrangeCatalogHeader();
    QWidget *buildTaskTile(const CoveredTaskCatalogItem &item);
    void applyImport(const struct CoveredTaskExcelImport &result);

    AppUser m_user;
    std::function<void()> m_onChanged;
    bool m_importing = false;

    QVBoxLayout *m_weekRows = nullptr;
    QWidget *m_catalogHeading = nullptr;
    QWidget *m_catalogButtons = nullptr;
    QBoxLayout *m_catalogTop = nullptr;
    QPushButton *m_importButton = nullptr;
    QPushButton *m_addButton = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clearSearch = nullptr;
    QLabel *m_count = nullptr;
    QVBoxLayout *m_tiles = nullptr;
    // The tiles of the catalog as read, built a batch at a time as the page scrolls.
    QList<CoveredTaskCatalogItem> m_tasks;
    ScrollBatches *m_batches = nullptr;
    bool m_wideHeader = true;
};

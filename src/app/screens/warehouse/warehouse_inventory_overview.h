#pragma once

#include "data/sqlite.h"
#include "models/app_user.h"
#include "models/warehouse_catalog_item.h"
#include "screens/commit_gated_read.h"
#include "screens/warehouse/catalog_table.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QWidget>

#include <optional>

struct WarehouseCatalogDraft;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

// A figure tile of the inventory overview: the icon in a round badge, the
// value large and bold, the label under it.
class WarehouseMetric : public QFrame
{
    Q_OBJECT
public:
    WarehouseMetric(const QString &icon, const QString &label, const QString &objectName,
                    QWidget *parent = nullptr);
    void setValue(const QString &value);
    QString value() const;
    QString label() const;

private:
    QLabel *m_value;
    QLabel *m_label;
};

// The branch's stock table with three activity figures and the requests for
// articles that are not in the catalog. As a consultation view it only shows;
// with management allowed, holders of the catalog rights register articles and
// edit them (stock-in included) through the catalog dialog. It reads on a
// store of its own, off the window's thread, when shown and then every second
// when the store was written since; the timer stops when it is hidden or
// closed. A loading line shows until the first answer.
class WarehouseInventoryOverview : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowWidth = 700;
    static constexpr int kShownCatalogRequests = 12;

    WarehouseInventoryOverview(const AppUser &user, bool allowManagement, QWidget *parent = nullptr);

    // Starts a read of the store (three queries, the rights once) and redraws
    // what changed when it ends; without `force` nothing is read when the
    // store has not been written since the last read.
    void refresh(bool force = false);
    // No read has answered yet (the loading line is shown).
    bool isLoading() const { return !m_shownOnce; }
    // A read is under way.
    bool isReading() const { return m_read.isReading(); }
    // How many times the stock table was filled.
    int tableFills() const { return m_tableFills; }
    // Runs the catalog dialog for the item (a new article when empty; the
    // article is read on the store's worker first) and saves it.
    void edit(const QString &itemId = QString());

    // A quantity as the table shows it, as stored (display_format); a
    // missing value counts as 0.
    static QString quantityText(const QVariant &value);

    bool allowsManagement() const { return m_allowManagement; }
    bool canCreate() const { return m_canCreate; }
    bool canEdit(const QString &type) const;
    QTimer *timer() const { return m_timer; }
    QTableView *table() const { return m_table.view; }
    CatalogTableModel *model() const { return m_table.model; }
    CatalogButtonDelegate *delegate() const { return m_table.delegate; }
    QList<WarehouseMetric *> metrics() const { return m_metrics; }
    QPushButton *createButton() const { return m_create; }
    QWidget *catalogRequestsCard() const { return m_requestsCard; }
    // Tiles side by side (true) or one per row.
    bool metricsInRow() const { return m_metricsInRow; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct OverviewRead;
    void showRead(const OverviewRead &read);
    void arrangeMetrics();
    QList<CatalogColumn> columns() const;
    void showCatalogRequests(const QList<Row> &requests);
    void openEditor(const QString &itemId, const std::optional<WarehouseCatalogItem> &item);
    void save(const QString &itemId, const WarehouseCatalogDraft &draft);

    AppUser m_user;
    bool m_allowManagement;
    bool m_canCreate = false;
    QHash<QString, bool> m_canEdit; // by kind, worked out at each refresh
    QTimer *m_timer;
    QList<WarehouseMetric *> m_metrics;
    QGridLayout *m_metricGrid = nullptr;
    bool m_metricsInRow = true;
    QLabel *m_inventoryHint = nullptr;
    QPushButton *m_create = nullptr;
    QStackedWidget *m_body = nullptr;
    CatalogTable m_table;
    QFrame *m_requestsCard = nullptr;
    QVBoxLayout *m_requestsList = nullptr;
    QList<Row> m_shownRows;
    QList<Row> m_shownRequests;
    bool m_shownOnce = false;
    QString m_lastError;
    CommitGatedRead m_read;
    int m_tableFills = 0;
};

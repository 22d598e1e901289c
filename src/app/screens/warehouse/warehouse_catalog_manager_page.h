#pragma once

#include "data/sqlite.h"
#include "models/app_user.h"

#include <QPointer>
#include <QWidget>

class CatalogButtonDelegate;
class CatalogTableModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;
class SectionHeader;

// The warehouse catalog of the signed-in user's branch, one kind per page
// (SUPPLY, EQUIPMENT, TOOL, VEHICLE) with its table and actions, or every
// kind together, read-only, on the consolidated page. Every refresh reads the
// store again (one query); changes go through the catalog store, whose
// refusals show in a snack bar.
class WarehouseCatalogManagerPage : public QWidget
{
    Q_OBJECT
public:
    WarehouseCatalogManagerPage(const AppUser &user, const QString &type, const QString &title,
                                bool consolidated, QWidget *parent = nullptr);

    QString type() const { return m_type; }
    bool isConsolidated() const { return m_consolidated; }

    // Reads the rows again and redraws the table.
    void refresh();
    // Runs the action of a row as its button would (keys: "stock", "edit",
    // "delete", "remove", "field", "maintenance", "checklist", "observation").
    void runAction(int row, const QString &key);
    // Opens the item dialog for a new item (the add control).
    void addItem();
    void manageEquipmentTypes();

    QTableView *table() const { return m_table; }
    CatalogTableModel *model() const { return m_model; }
    CatalogButtonDelegate *delegate() const { return m_delegate; }
    QLineEdit *searchField() const { return m_search; }
    // The row index of the item, -1 when not shown.
    int rowOf(const QString &itemId) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<Row> readRows();
    void placeAddControl();
    void editItem(const Row &item);
    void openItemDialog(const QString &kind, const Row &item, const QStringList &equipmentTypes);
    void stock(const Row &row);
    void confirmDelete(const Row &row);
    void removeToolQuantity(const Row &row);
    void showToolField(const Row &row);
    void toggleEquipmentMaintenance(const Row &row);
    void toggleVehicleMaintenance(const Row &row);
    void showEquipmentChecklist(const Row &row);
    void showEquipmentObservation(const Row &row);
    // Runs a store change; a refusal goes to a snack bar. True when it went through.
    bool attempt(const std::function<void()> &change);
    void snack(const QString &message);

    AppUser m_user;
    QString m_type;
    QString m_title;
    bool m_consolidated;
    SectionHeader *m_header = nullptr;
    QWidget *m_addHolder = nullptr;
    QPushButton *m_addLabelled = nullptr;
    QToolButton *m_addIcon = nullptr;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_empty = nullptr;
    QTableView *m_table = nullptr;
    CatalogTableModel *m_model = nullptr;
    CatalogButtonDelegate *m_delegate = nullptr;
    QPointer<QWidget> m_watchedWindow;
};

#pragma once

#include "models/app_user.h"
#include "models/work_order.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SectionHeader;

// The administrators' list of the work orders ("OT") of one branch: search,
// state filter, the form to add or edit an order, the bulk import from the
// client's PDFs, the people of an order and its deletion. A user who may
// manage orders sees the whole branch; anyone else only his own orders.
class WorkOrdersPage : public QWidget
{
    Q_OBJECT
public:
    WorkOrdersPage(const AppUser &user, std::function<void()> onChanged, QWidget *parent = nullptr);

    // Reads the orders again and redraws; a failure is shown on the page.
    void reload();
    // True from the page's making until its first reading of the orders,
    // which runs off the window's thread, has been shown.
    bool isLoading() const { return m_loading; }

    // Rights, read afresh at every call.
    bool isAdmin() const;
    bool canCreate() const;
    bool canEdit() const;
    bool canDelete() const;
    bool canManage() const;

    const QList<WorkOrder> &orders() const { return m_orders; }
    QList<WorkOrder> visibleOrders() const;
    bool isImporting() const { return m_importing; }
    QString loadError() const { return m_loadError; }
    // The final message of the last bulk import.
    QString lastImportMessage() const { return m_lastImportMessage; }
    static bool isNarrowWidth(int width) { return width < 650; }
    // Cards are made a batch at a time, the first ones with the list, the
    // next ones while what is made does not reach a page below the view.
    static constexpr int kCardBatch = 8;
    // How many cards of the visible orders are made and placed.
    int shownCards() const { return m_shown; }

    // Pushes the form for the order (a new one without) and reloads after a save.
    void openForm(const std::optional<WorkOrder> &order = std::nullopt);
    // Asks and deletes; refused at once for an order in execution or paused.
    void deleteOrder(const WorkOrder &order);
    // The dialog with the people of the order's primary crew.
    void showMembers(const WorkOrder &order);
    // The bulk import from 1 to 100 PDFs with a review.
    QCoro::Task<> importPdf();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The first reading, on a thread of its own; reload() drops it when it
    // comes after.
    void startLoad();
    void showLoaded(QList<WorkOrder> orders, const QString &error);
    QSet<QString> permissionIds() const;
    bool hasPermission(const QString &id) const;
    void setImporting(bool importing);
    void applyFilter();
    void rebuildCards();
    void showMoreCards(int count);
    void fillViewport();
    void updateTexts();
    QWidget *cardFor(const WorkOrder &order);
    void notifyChanged();

    AppUser m_user;
    std::function<void()> m_onChanged;
    QList<WorkOrder> m_orders;
    QString m_loadError;
    bool m_loading = false;
    int m_loadGeneration = 0;
    bool m_importing = false;
    QString m_stateFilter;
    QString m_lastImportMessage;

    SectionHeader *m_header = nullptr;
    QPushButton *m_importButton = nullptr;
    QPushButton *m_addButton = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clearSearch = nullptr;
    QComboBox *m_stateBox = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_error = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_listHolder = nullptr;
    QVBoxLayout *m_list = nullptr;
    QWidget *m_empty = nullptr;
    // Cards made since the last load, by order id; only the first m_shown
    // of the visible orders are placed in the list.
    QHash<QString, QWidget *> m_cards;
    QList<int> m_visible; // positions in m_orders kept by the search and the filter
    int m_shown = 0;
    // The rights the cards show, read with the orders.
    bool m_cardsManage = false;
    bool m_cardsDelete = false;
};

#pragma once

#include "models/app_user.h"
#include "models/warehouse_request.h"
#include "screens/commit_gated_read.h"
#include "screens/warehouse/warehouse_remission_card.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>

class EmptyState;
class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class ScrollBatches;
class SectionHeader;
class WarehouseQuantitiesDialog;

// What a user may see and do among the warehouse requests of his branch.
struct WarehouseRequestViewer
{
    bool isAdmin = false;        // super administrator or section administrator
    bool isWarehouseArea = false;
    bool canViewAll = false;     // every request of the branch, not only his own
    bool canUpdateStatus = false; // dispatch and unit assignment
    bool canReturn = false;       // returns and total-return confirmation

    // Reads the user's effective permissions (none are read for an administrator).
    static WarehouseRequestViewer of(const AppUser &user, const QSet<QString> &permissions);
};

// "SOLICITUDES A ALMACÉN": the warehouse requests of the user's branch (every
// request for warehouse staff, his own for a requester), one remission card
// per request, newest first and numbered from the oldest. It reloads every
// second while shown, when the store was written since its last read; the
// list is read on a worker with a store of its own while the window goes on
// answering. Cards are kept by request id and refreshed in place, and made as
// the list scrolls into view (a batch at a time).
class WarehouseRequestsPage : public QWidget
{
    Q_OBJECT
public:
    WarehouseRequestsPage(const AppUser &user, std::function<void()> onChanged,
                          QWidget *parent = nullptr);
    ~WarehouseRequestsPage() override;

    // Re-reads the list off the window's thread; without `force` nothing is
    // read when the store has not been written since the last read. A reload
    // asked for while a read runs starts once that one has ended.
    void reload(bool force = false);
    // Whether a read of the list is under way (the first one included).
    bool isLoading() const { return m_read.isReading(); }
    // Opens the returns dialog of a request.
    void openReturns(const QString &requestId);
    // The page's title, "SOLICITUDES A ALMACÉN" unless the destination that
    // shows it names it otherwise.
    void setTitle(const QString &title);
    QString title() const;

    const QList<WarehouseRequest> &requests() const { return m_requests; }
    WarehouseRemissionCard *card(const QString &requestId) const { return m_cards.value(requestId); }
    // The cards made so far, from the top of the list down.
    QList<WarehouseRemissionCard *> cards() const;
    WarehouseRequestViewer viewer() const { return m_viewer; }
    QString errorText() const { return m_error; }
    // The reads that have ended, shown or failed.
    int reloadCount() const { return m_reloads; }

    static constexpr int kReloadMs = 1000;
    // An open card keeps room for its body until drawn: a dozen of them fill
    // more than a tall window, and the list adds more as it scrolls.
    static constexpr int kCardBatch = 12;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void applyList(const QList<WarehouseRequest> &requests);
    // Makes or refreshes the cards of requests first..end-1, in place.
    void placeCards(int first, int end);
    void showError(const QString &text);

    AppUser m_user;
    std::function<void()> m_onChanged;
    WarehouseRequestViewer m_viewer;
    QList<WarehouseRequest> m_requests;
    QHash<QString, WarehouseRemissionCard *> m_cards; // by request id
    QStringList m_order;                               // card ids as laid out
    // The list, read again only after a commit.
    CommitGatedRead m_read;
    int m_reloads = 0;
    QString m_error;

    QTimer *m_timer = nullptr;
    SectionHeader *m_header = nullptr;
    QLabel *m_errorLabel = nullptr;
    EmptyState *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    ScrollBatches *m_batches = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
};

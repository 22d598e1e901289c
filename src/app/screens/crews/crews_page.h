#pragma once

#include "data/sqlite.h"
#include "models/app_user.h"
#include "models/crew_summary.h"
#include "models/crew_type.h"
#include "models/work_order.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QTabWidget;
class QVBoxLayout;

// The administrators' crews and personnel page: the branch's crew types and
// active crews with their members, vehicle and open work orders, and every
// crew action; one tab per temporary personnel function beside it. All the
// page shows is read again at each reload, one store read per list.
class CrewsPage : public QWidget
{
    Q_OBJECT
public:
    // From this page width the two actions sit beside the heading, below it
    // on their own row under it.
    static constexpr int kButtonsWidth = 620;
    // Crew cards made at first and then each time the list nears its end.
    static constexpr int kCardBatch = 5;
    // Of the first batch when the page opens, the cards made before the window
    // is first painted (a first screen); the rest follow right after it.
    static constexpr int kFirstScreenCards = 2;

    CrewsPage(const AppUser &user, std::function<void()> onChanged, QWidget *parent = nullptr);

    void setUser(const AppUser &user) { m_user = user; }
    const QList<CrewType> &crewTypes() const { return m_types; }
    const QList<CrewSummary> &crews() const { return m_crews; }
    QList<WorkOrder> openOrdersOf(const QString &crewId) const { return m_orders.value(crewId); }
    QTabWidget *tabs() const { return m_tabs; }
    int shownCards() const { return m_shown; }
    // The lists are being read on the store's worker (the page opens so, and
    // reads again so after a change that came from elsewhere).
    bool isReading() const { return m_reading; }

    // "<display number> · <title> · <status label>" of an order line.
    static QString orderLine(const WorkOrder &order);

public slots:
    // Reads everything again, repaints and tells the shell.
    void reload();

    void newCrew();
    void editCrew(const QString &crewId);
    void newType();
    void editType(const QString &typeId);
    // Adds personnel (empty user id) or edits / replaces a member.
    void changeMember(const QString &crewId, const QString &userId);
    void removeMember(const QString &crewId, const QString &userId);
    void changeLeader(const QString &crewId);
    void assignOrders(const QString &crewId);
    void transferOrder(const QString &crewId);
    void unassignOrder(const QString &crewId);
    void assignVehicle(const QString &crewId);
    void archive(const QString &crewId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void load();
    // Reads the lists on the store's worker and shows them when it ends; a
    // read started meanwhile, or a load() of the page's own, drops its answer.
    void loadInBackground(bool opening);
    // Draws the page again with as many cards as were shown (at least a
    // batch); when `opening`, only the first screen's at once.
    void render(bool opening = false);
    // Pushes the crew editor; the page reloads when it saved.
    void openEditor(const std::optional<CrewSummary> &crew);
    QWidget *crewCard(const CrewSummary &crew);
    void showMoreCards(int count);
    QWidget *typesCard();
    std::optional<CrewSummary> crewById(const QString &crewId) const;
    // Lets the person pick one of the crew's open orders, then runs `then`.
    void chooseAssignedOrder(const CrewSummary &crew, const QString &title,
                             std::function<void(const WorkOrder &)> then);
    void showResult(const QString &text, bool error = false);
    bool wide() const;

    AppUser m_user;
    std::function<void()> m_onChanged;
    QList<CrewType> m_types;
    QList<CrewSummary> m_crews;
    QHash<QString, QList<WorkOrder>> m_orders;
    QHash<QString, Row> m_vehicles;
    bool m_typesOpen = false;
    bool m_wide = true;
    QTabWidget *m_tabs;
    QVBoxLayout *m_crewsLayout;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_cardsColumn = nullptr;
    int m_shown = 0; // crew cards made so far
    bool m_reading = false;
    bool m_loaded = false;
    quint64 m_readSerial = 0;
    int m_pending = 0; // cards of the first batch still to make after the first paint
};

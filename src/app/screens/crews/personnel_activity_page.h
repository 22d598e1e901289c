#pragma once

#include "data/sqlite.h"
#include "models/work_order.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

// The body of one temporary-function tab of the crews page: route walkers
// ("RECORREDOR"), inspectors ("INSPECTOR") or client support groups
// ("APOYO_CLIENTE"). Lists the active groups of the function with their people
// and their work order or routes, and starts every change of them; for route
// walkers it also keeps the branch's inspection routes. The lists are read
// again after each change, one query per list.
class PersonnelActivityTab : public QWidget
{
    Q_OBJECT
public:
    // From this width the header's buttons sit beside the title.
    static constexpr int kButtonsWidth = 680;

    PersonnelActivityTab(const QString &branchId, const QString &activityType,
                         std::function<void()> onChanged, QWidget *parent = nullptr);

    const QList<Row> &groups() const { return m_groups; }
    const QList<Row> &routes() const { return m_routes; }
    QList<Row> membersOf(const QString &groupId) const { return m_members.value(groupId); }
    QList<Row> routesOf(const QString &groupId) const { return m_assigned.value(groupId); }
    QString activityType() const { return m_type; }
    QString label() const;
    bool isGroup() const;
    bool isRecorredor() const;

    // Trimmed, upper case, accents and Ñ folded, every run of other than
    // A-Z/0-9 one blank: ' Inspección  Nº 12-b ' → 'INSPECCION N 12 B'.
    static QString normalizeSearch(const QString &text);
    // "OT <official number>", else the internal code; `fallback` when both are blank.
    static QString orderLabel(const Row &row, const QString &fallback = QString());

public slots:
    // Reads the lists again and redraws; tells the crews page when asked to.
    void reload(bool notifyParent = true);

    void create();
    void addMember(const QString &groupId);
    void removeMember(const QString &groupId, const QString &userId);
    void archive(const QString &groupId);
    void assignOrder(const QString &groupId);
    void clearOrder(const QString &groupId);
    // A new route with an empty id.
    void editRoute(const QString &routeId);
    void deleteRoute(const QString &routeId);
    void assignRoute(const QString &groupId);
    void changeRoute(const QString &groupId, const QString &assignmentId);
    void removeRouteAssignment(const QString &groupId, const QString &assignmentId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    using PeopleDone = std::function<void(const QList<Row> &)>;
    using OrderDone = std::function<void(const std::optional<WorkOrder> &)>;
    using RouteDone = std::function<void(const std::optional<Row> &)>;

    void render();
    // Draws now, or at the next showing when the tab is held hidden (another
    // tab of the crews page is in front): a tab nobody opens is never drawn.
    void renderWhenShown();
    QWidget *header();
    QWidget *routesCard();
    QWidget *groupCard(const Row &group);
    QWidget *badge(bool assigned, const QString &title, const QString &detail);
    std::optional<Row> groupById(const QString &groupId) const;
    std::optional<Row> routeById(const QString &routeId) const;

    void pickPeople(bool single, PeopleDone done);
    void confirmTransfer(const Row &candidate, std::function<void(bool)> answer);
    // Asks each picked person of another crew in turn; `done` gets the
    // confirmed sources, or nothing when one answer was no.
    void confirmAll(const QList<Row> &people, int next, QHash<QString, QString> confirmed,
                    std::function<void(std::optional<QHash<QString, QString>>)> done);
    void askGroupName(std::function<void(std::optional<QString>)> done);
    void pickWorkOrder(bool allowNone, const QString &currentGroupId, OrderDone done);
    void pickRouteWorkOrder(const QString &currentWorkOrderId, OrderDone done);
    void pickInspectionRoute(const QString &groupId, const QString &currentRouteId, RouteDone done);
    void confirm(const QString &title, const QString &text, const QString &yes, const QString &objectName,
                 std::function<void()> onYes);

    // A failure as a snack bar: its text form without "Bad state: ", upper case.
    void message(const std::exception &failure);
    void snack(const QString &text);
    // Runs a read an action needs; a failure shows as a snack bar and answers false.
    bool read(const std::function<void()> &reading);
    // Runs a store change; on success reloads and shows `done` when given.
    bool change(const std::function<void()> &write, const QString &done = QString());

    QString m_branchId;
    QString m_type;
    std::function<void()> m_onChanged;
    QList<Row> m_groups;
    QList<Row> m_routes;
    QHash<QString, QList<Row>> m_members;
    QHash<QString, QList<Row>> m_assigned;
    bool m_wide = true;
    bool m_renderPending = false;
    QVBoxLayout *m_layout;
    QScrollArea *m_scroll = nullptr;
};

#pragma once

#include <QVariantMap>
#include <QWidget>

// The page of a worker's current temporary personnel function (route walker,
// inspector, client support…): the function, its programme day and either the
// routes assigned to a walker's group or the work order the activity serves.
// Built anew at every shell refresh; holds no state.
class WorkerTemporaryFunctionPage : public QWidget
{
    Q_OBJECT
public:
    // `function`: the map of the user's current function (activity_type,
    // activity_name, work_order_*, program_date, group_id).
    explicit WorkerTemporaryFunctionPage(const QVariantMap &function, QWidget *parent = nullptr);

    // "RECORRIDO", "INSPECCIÓN", "APOYO" or "ACTIVIDAD".
    static QString headingFor(const QString &activityType);
    // "OT <official number>", else the internal code, else "OT".
    static QString routeOrderLabel(const QString &officialNumber, const QString &internalCode);

private:
    void openPdf(const QString &title, const QString &path, const QString &workOrderId);
};

#pragma once

#include "data/sqlite.h"
#include "models/crew_summary.h"
#include "models/warehouse_catalog_item.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <QHash>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// Gives a crew its vehicle (an AVAILABLE vehicle of the branch's catalog,
// found by a full or partial plate) and the member who drives it, or takes
// the vehicle away. A vehicle another crew holds is moved only after a
// confirmation. Accepted after a successful assignment or removal.
class CrewVehicleDialog : public FormDialog
{
    Q_OBJECT
public:
    CrewVehicleDialog(QWidget *anchor, const CrewSummary &crew);

    // The plate search key: upper case, only A–Z and 0–9.
    static QString plateKey(const QString &text);

    QString selectedVehicleId() const { return m_vehicleId; }
    QString selectedDriverId() const { return m_driverId; }
    QStringList shownVehicleIds() const;

    void setSearch(const QString &text);
    void selectVehicle(const QString &itemId);
    void selectDriver(const QString &userId);
    // Assigns (or removes); false with the error shown when refused.
    void save(bool remove = false);

    // How the crew's present vehicle reads in the list.
    static inline const QString kCurrentVehicle = QStringLiteral("VEHÍCULO ACTUAL DE ESTA CUADRILLA");

private:
    void readHolders();
    void render();
    // Asks before moving a vehicle from another crew; `answer(true)` only on "REASIGNAR".
    void confirmReassignment(const WarehouseCatalogItem &item, const Row &holder,
                             std::function<void(bool)> answer);

    CrewSummary m_crew;
    QList<WarehouseCatalogItem> m_vehicles;
    QList<Row> m_drivers;
    QHash<QString, Row> m_holders; // vehicle item id → holding active crew
    QString m_search;
    QString m_vehicleId;
    QString m_driverId;
    QString m_currentVehicleId; // the crew's vehicle when the dialog opened
    QString m_confirmedVehicleId;
    QString m_confirmedFromCrewId;
    bool m_hadVehicle = false;
    QLineEdit *m_searchField;
    QComboBox *m_driverList = nullptr;
    QVBoxLayout *m_list;
    QWidget *m_listWidget;
    QStringList m_shownIds; // the vehicles of the present list, in order
    QPushButton *m_removeButton = nullptr;
};

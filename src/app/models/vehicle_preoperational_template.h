#pragma once

// The fixed template of the weekly vehicle pre-operational checklist: ten
// numbered sections, forty points. Records store their answers by item key, so
// the keys are a stored format.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One point of the checklist.
struct VehiclePreoperationalItem
{
    QString key;   // "<section>.<point>", e.g. "3.5"
    QString label; // upper-case Spanish text
    // true: answered "SI" / "NO" / "NA"; false: "B" / "R" / "M" / "NA".
    bool yesNo = false;
};

// One numbered section of the checklist and its points, in order.
struct VehiclePreoperationalSectionDefinition
{
    QString title;
    QList<VehiclePreoperationalItem> items;
};

// The points of the template by key, in template order.
class VehiclePreoperationalItemIndex
{
public:
    explicit VehiclePreoperationalItemIndex(
        const QList<VehiclePreoperationalSectionDefinition> &sections);

    qsizetype size() const { return m_items.size(); }
    bool contains(const QString &key) const { return m_positions.contains(key); }
    // The point with that key, or nullptr when the template has none.
    const VehiclePreoperationalItem *find(const QString &key) const;
    // Every point in template order.
    const QList<VehiclePreoperationalItem> &items() const { return m_items; }
    QStringList keys() const;

private:
    QList<VehiclePreoperationalItem> m_items;
    QHash<QString, qsizetype> m_positions;
};

// The code of the template that records filed with it carry.
inline const QString kVehiclePreoperationalTemplateCode = QStringLiteral("VEHICLE_WEEKLY_V1");

// The ten sections in display order.
const QList<VehiclePreoperationalSectionDefinition> &vehiclePreoperationalSections();

// The forty points by key; built once at first use and shared.
const VehiclePreoperationalItemIndex &vehiclePreoperationalItemsByKey();

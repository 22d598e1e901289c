#include "models/vehicle_preoperational_template.h"

#include <gtest/gtest.h>

namespace {

TEST(VehiclePreoperationalTemplate, SectionsAndItemsInOrder)
{
    const auto &sections = vehiclePreoperationalSections();
    ASSERT_EQ(sections.size(), 10);
    const QList<int> sizes = {3, 6, 6, 2, 3, 1, 2, 3, 5, 9};
    for (int i = 0; i < sections.size(); ++i) {
        SCOPED_TRACE(sections.at(i).title.toStdString());
        EXPECT_EQ(sections.at(i).items.size(), sizes.at(i));
        EXPECT_TRUE(sections.at(i).title.startsWith(QString::number(i + 1) + QStringLiteral(". ")));
        for (const auto &item : sections.at(i).items) {
            EXPECT_TRUE(item.key.startsWith(QString::number(i + 1) + QLatin1Char('.')));
            EXPECT_EQ(item.label, item.label.toUpper());
            EXPECT_EQ(item.yesNo, i == 0);
        }
    }
    EXPECT_EQ(sections.at(0).title, QStringLiteral("1. DOCUMENTACIÓN Y CONDICIONES"));
    EXPECT_EQ(sections.at(8).title, QStringLiteral("9. ESTADO GENERAL DEL VEHÍCULO"));
}

TEST(VehiclePreoperationalTemplate, ItemsByKey)
{
    const auto &byKey = vehiclePreoperationalItemsByKey();
    EXPECT_EQ(byKey.size(), 40);
    EXPECT_EQ(byKey.keys().first(), QStringLiteral("1.1"));
    EXPECT_EQ(byKey.keys().last(), QStringLiteral("10.9"));
    EXPECT_EQ(byKey.keys().at(3), QStringLiteral("2.1"));
    EXPECT_EQ(&byKey, &vehiclePreoperationalItemsByKey()); // built once, shared

    const struct
    {
        QString key;
        bool present;
        bool yesNo;
        QString label;
    } cases[] = {
        {QStringLiteral("1.2"), true, true,
         QStringLiteral("¿CUENTA CON SU DOCUMENTACIÓN VIGENTE Y EN SITIO?")},
        {QStringLiteral("2.1"), true, false, QStringLiteral("DIRECCIONALES DELANTERAS")},
        {QStringLiteral("2.5"), true, false, QStringLiteral("STOP'S")},
        {QStringLiteral("3.5"), true, false, QStringLiteral("LÍQUIDO DE FRENOS")},
        {QStringLiteral("10.9"), true, false, QStringLiteral("KIT DE HERRAMIENTAS")},
        {QStringLiteral("11.1"), false, false, {}},
        {QStringLiteral(""), false, false, {}},
        {QStringLiteral("1.10"), false, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(byKey.contains(c.key), c.present);
        const VehiclePreoperationalItem *item = byKey.find(c.key);
        ASSERT_EQ(item != nullptr, c.present);
        if (item) {
            EXPECT_EQ(item->yesNo, c.yesNo);
            EXPECT_EQ(item->label, c.label);
        }
    }
}

} // namespace

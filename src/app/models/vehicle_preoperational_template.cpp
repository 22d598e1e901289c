/*
 * Holds the checklist as a literal table and offers it in two shapes: sections for display and an
 * index for lookup by key. The section helper turns each block of literals into a definition, and
 * the index is then filled from the finished list. Both are built on first use and handed out by
 * const reference, so callers share one copy of each.
 */
#include "models/vehicle_preoperational_template.h"

#include <QStringList>

namespace {

// Carries only literals; the answer kind is set once for a whole section.
struct Point
{
    const char *key;
    const char *label;
};

VehiclePreoperationalSectionDefinition
section(const char *title, std::initializer_list<Point> points, bool yesNo = false)
{
    VehiclePreoperationalSectionDefinition definition;
    definition.title = QString::fromUtf8(title);
    // The yesNo flag is copied to each point, so one section cannot mix the two kinds of answer.
    for (const Point &point : points)
        definition.items.append(
            {QString::fromUtf8(point.key), QString::fromUtf8(point.label), yesNo});
    return definition;
}

} // namespace

// The list keeps the template order and the hash maps each key to a position in it, as a hash
// alone has no order. The items are copied, so the index does not depend on the sections
// afterwards.
VehiclePreoperationalItemIndex::VehiclePreoperationalItemIndex(
    const QList<VehiclePreoperationalSectionDefinition> &sections)
{
    for (const auto &definition : sections) {
        for (const auto &item : definition.items) {
            const auto existing = m_positions.constFind(item.key);
            if (existing != m_positions.constEnd()) {
                // A repeated key replaces the earlier item in its old place, so positions already
                // stored stay right and the size does not grow.
                m_items[existing.value()] = item;
                continue;
            }
            // The size before the append is the new item's position: after the three points of
            // section 1, "2.1" gets 3. Swapping these two lines would shift every position by one.
            m_positions.insert(item.key, m_items.size());
            m_items.append(item);
        }
    }
}

const VehiclePreoperationalItem *VehiclePreoperationalItemIndex::find(const QString &key) const
{
    const auto position = m_positions.constFind(key);
    // The pointer leads into the index's own list, so it is valid only while the index lives and
    // must not be deleted.
    return position == m_positions.constEnd() ? nullptr : &m_items.at(position.value());
}

QStringList VehiclePreoperationalItemIndex::keys() const
{
    QStringList keys;
    keys.reserve(m_items.size());
    // Walks the list, not the hash, to keep template order; sorting the keys as text would put
    // "10.1" before "2.1".
    for (const auto &item : m_items)
        keys.append(item.key);
    return keys;
}

const QList<VehiclePreoperationalSectionDefinition> &vehiclePreoperationalSections()
{
    // Points inside a section keep the order written here. Only section 1 passes true and takes
    // yes/no answers; the others rely on the default of false.
    static const QList<VehiclePreoperationalSectionDefinition> sections = {
        section("1. DOCUMENTACIÓN Y CONDICIONES",
                {{"1.1", "¿SE ENCUENTRAN LOS DOCUMENTOS EN EL VEHÍCULO?"},
                 {"1.2", "¿CUENTA CON SU DOCUMENTACIÓN VIGENTE Y EN SITIO?"},
                 {"1.3", "¿DECLARA ESTAR EN BUEN ESTADO DE SALUD PARA CONDUCIR?"}},
                true),
        section("2. ESTADO DE LAS LUCES", {{"2.1", "DIRECCIONALES DELANTERAS"},
                                           {"2.2", "DIRECCIONALES TRASERAS"},
                                           {"2.3", "BAJAS"},
                                           {"2.4", "ALTAS"},
                                           {"2.5", "STOP'S"},
                                           {"2.6", "PARQUEO"}}),
        section("3. LÍQUIDOS", {{"3.1", "COMBUSTIBLE"},
                                {"3.2", "ACEITE"},
                                {"3.3", "DIRECCIÓN"},
                                {"3.4", "REFRIGERANTE"},
                                {"3.5", "LÍQUIDO DE FRENOS"},
                                {"3.6", "AGUA PARABRISAS"}}),
        section("4. FRENOS", {{"4.1", "PRINCIPAL"}, {"4.2", "EMERGENCIA"}}),
        section("5. LLANTAS", {{"5.1", "DELANTERAS"}, {"5.2", "TRASERAS"}, {"5.3", "REPUESTO"}}),
        section("6. PITO Y ALARMA DE REVERSA", {{"6.1", "FUNCIONAMIENTO"}}),
        section("7. CINTURONES DE SEGURIDAD", {{"7.1", "DELANTEROS"}, {"7.2", "TRASEROS"}}),
        section(
            "8. ESPEJOS",
            {{"8.1", "PARABRISAS"}, {"8.2", "ESPEJOS LATERALES"}, {"8.3", "ESPEJO RETROVISOR"}}),
        section("9. ESTADO GENERAL DEL VEHÍCULO", {{"9.1", "ESTADO DE PINTURA"},
                                                   {"9.2", "LATONERÍA"},
                                                   {"9.3", "VIDRIOS"},
                                                   {"9.4", "PLATÓN"},
                                                   {"9.5", "COJINERÍA"}}),
        section("10. OTROS", {{"10.1", "BOTIQUÍN"},
                              {"10.2", "EXTINTOR"},
                              {"10.3", "LINTERNA"},
                              {"10.4", "CRUCETA"},
                              {"10.5", "TACOS"},
                              {"10.6", "GATO"},
                              {"10.7", "CONOS CON CINTA REFLECTIVA"},
                              {"10.8", "CUERDA"},
                              {"10.9", "KIT DE HERRAMIENTAS"}}),
    };
    return sections;
}

const VehiclePreoperationalItemIndex &vehiclePreoperationalItemsByKey()
{
    // Calling the function, not a global, ensures the sections exist before the index reads them.
    static const VehiclePreoperationalItemIndex index(vehiclePreoperationalSections());
    return index;
}

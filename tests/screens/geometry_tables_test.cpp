// The list tables of the catalog, inventory, request and remission pages on
// the realistic store, at the widths laptops and half screens have, judged by
// what they draw.

#include "geometry_fixture.h"

#include "screens/warehouse/work_order_warehouse_section.h"

#include <QTableView>

namespace {

// Each walker builds one stack, takes it through kWidths at a height of 900 px and returns the
// faults geometryCheck reports as lines of text. A test passes when that list is empty, and
// otherwise prints it joined by line breaks.
class GeometryTablesTest : public GeometryFixture
{
protected:
    static inline const QList<int> kWidths = {520, 700, 960, 1366, 1920};

    void SetUp() override
    {
        GeometryFixture::SetUp();
        // This comes after the base SetUp so that the table rules are the ones in force when the
        // test body runs.
        geometryCheck::setRules(geometryCheck::Tables);
    }

    // The user's destinations named in `wanted`, each walked at every width
    // (over every tab it shows); every one must be found, with a table.
    QStringList walkDestinations(const QString &who, const QStringList &wanted)
    {
        const AppUser user = shellUser(who);
        m_stack = new NavigationStack;
        m_stack->resize(1366, 900);
        QWidget *shell = shellForUser(user);
        m_stack->push(shell);
        m_stack->show();
        settle();
        QStringList found;
        QSet<QString> walked;
        for (const int width : kWidths) {
            const QSize size(width, 900);
            m_stack->resize(size);
            settle();
            // The labels are read again at each width and the index is handed to select() at once,
            // so no index found at one width is used at another.
            const QStringList labels = labelsOf(shell);
            for (int i = 0; i < labels.size(); ++i) {
                if (!wanted.contains(labels.at(i)))
                    continue;
                select(shell, i);
                settle();
                walked.insert(labels.at(i));
                found += geometryCheck::faultsOverTabs(m_stack,
                                                       who + QLatin1Char('/') + labels.at(i), size);
                // A page without a table would give no table faults and pass unnoticed, so its
                // presence is checked too, at 520 px alone. EXPECT rather than ASSERT lets the
                // walk go on to the delete below.
                if (width == kWidths.first())
                    EXPECT_FALSE(m_stack->findChildren<QTableView *>().isEmpty())
                        << labels.at(i).toStdString();
            }
        }
        // A destination that is missing from the shell adds nothing to the faults, so its absence
        // has to fail here.
        for (const QString &label : wanted)
            EXPECT_TRUE(walked.contains(label))
                << who.toStdString() << " has no " << label.toStdString();
        // The pointer is cleared with the delete because a test may walk again, as the inventory
        // test does for its second user.
        delete m_stack;
        m_stack = nullptr;
        flush();
        return found;
    }

    // Calls `create` once and resizes that same page from 520 up to 1920 px, so what is checked is
    // also how a live page follows its window.
    QStringList walkWidths(const QString &name, const std::function<QWidget *()> &create)
    {
        m_stack = new NavigationStack;
        m_stack->resize(1366, 900);
        m_stack->push(create());
        m_stack->show();
        settle();
        QStringList found;
        for (const int width : kWidths) {
            const QSize size(width, 900);
            m_stack->resize(size);
            settle();
            found += geometryCheck::faultsOverTabs(m_stack, name, size);
        }
        delete m_stack;
        m_stack = nullptr;
        flush();
        return found;
    }
};

TEST_F(GeometryTablesTest, LogisticsCatalogTablesAreDrawnWholeAtEveryWidth)
{
    const QStringList found = walkDestinations(
        QStringLiteral("LEVEL_1A"),
        {QStringLiteral("MATERIALES"), QStringLiteral("EQUIPOS"), QStringLiteral("HERRAMIENTAS"),
         QStringLiteral("VEHÍCULOS"), QStringLiteral("INVENTARIO")});
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST_F(GeometryTablesTest, InventoryTablesAreDrawnWholeAtEveryWidth)
{
    QStringList found =
        walkDestinations(QStringLiteral("SECTION_ADMIN"), {QStringLiteral("ALMACÉN")});
    found += walkDestinations(QStringLiteral("LEVEL_1AA"), {QStringLiteral("ALMACÉN")});
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// The lines of a work order's requests and remissions, each area unfolded.
TEST_F(GeometryTablesTest, RequestLineTablesAreDrawnWholeAtEveryWidth)
{
    const AppUser user = shellUser(QStringLiteral("LEVEL_2A"));
    // The order with the most requests gives the longest section to lay out.
    const QString order =
        sql()
            .scalar(QStringLiteral("SELECT work_order_id FROM warehouse_requests GROUP BY "
                                   "work_order_id ORDER BY COUNT(*) DESC LIMIT 1"))
            .toString();
    // Without an order the section would have no request lines, and the walk would prove nothing.
    ASSERT_FALSE(order.isEmpty());
    const QList<Row> requests = sql().query(
        QStringLiteral("SELECT id FROM warehouse_requests WHERE work_order_id = ?"), {order});
    QStringList found;
    for (const QString &area :
         {QStringLiteral("MATERIAL"), QStringLiteral("TOOL"), QStringLiteral("EQUIPMENT")}) {
        found += walkWidths(QStringLiteral("warehouseSection/") + area, [&] {
            auto *section = new WorkOrderWarehouseSection(order, user);
            section->selectArea(area);
            // toggleExpanded() flips the state, so a request that is already unfolded is skipped;
            // toggling it would fold its lines away.
            for (const Row &request : requests)
                if (!section->isExpanded(request.text(QStringLiteral("id"))))
                    section->toggleExpanded(request.text(QStringLiteral("id")));
            return section;
        });
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

} // namespace

#include "support/sync_simulation.h"
#include "sync/merge/merge_row_limits.h"

#include <gtest/gtest.h>

#include <QSet>

#include <optional>

namespace {

// The one seed named by VEKARO_SIM_SEED, when there is one.
std::optional<unsigned> givenSeed()
{
    bool given = false;
    const unsigned seed = qEnvironmentVariableIntValue(syncsim::kSeedVariable, &given);
    return given ? std::optional<unsigned>(seed) : std::nullopt;
}

} // namespace

// A master and two clients work a week offline through the stores'
// operations and exchange in random orders, one client away for three days
// and edits made while exchanges run. Every exchange succeeds and leaves both
// stores whole, every refused row is counted in its history row, and at the
// end every synced table is the same on all nodes, with every stock entry,
// signature, chat message, closed checklist, approved programme, dispatched
// and returned quantity and newest edit in place. Crews are made, deleted and
// given new leaders on every node, also while another moves people in or out
// of them; after every exchange each active crew holds one leader and a second
// person, nobody is open in a deleted crew, each person is in his newest crew
// unless his change gave way, what the master held before an exchange stands
// after it (a change arriving later gives way, never one it accepted, and no
// membership it held ends where it began), and the node that made a change
// that gave way names it in its history.
TEST(SyncSimulation, AWorkingWeekOnThreeNodesKeepsEveryProperty)
{
    QMap<QString, int> done;
    const std::optional<unsigned> given = givenSeed();
    const QList<unsigned> seeds = given ? QList<unsigned>{*given} : QList<unsigned>{1, 2, 3, 4, 5, 6, 11};
    const qint64 refusedBefore = MergeRowLimits::refusedSoFar();
    for (unsigned seed : seeds) {
        syncsim::Options options;
        options.seed = seed;
        options.verbose = qEnvironmentVariableIsSet("VEKARO_SIM_VERBOSE");
        const syncsim::Outcome outcome = syncsim::runWorkingWeek(options);
        EXPECT_TRUE(outcome.ok) << "seed " << seed << ": " << outcome.failure.toStdString()
                                << "\n  " << syncsim::reproduction(seed).toStdString();
        EXPECT_GT(outcome.exchanges, 8) << "seed " << seed;
        for (auto it = outcome.done.begin(); it != outcome.done.end(); ++it)
            done[it.key()] += it.value();
    }
    // The master's check of what no program writes refused none of the
    // program's rows.
    EXPECT_EQ(MergeRowLimits::refusedSoFar(), refusedBefore);
    // The quick seeds together reach every subsystem: at least one operation
    // of each went through somewhere.
    if (given)
        return;
    QSet<QString> reached;
    for (auto it = done.begin(); it != done.end(); ++it)
        reached.insert(it.key().section(QLatin1Char('.'), 0, 0));
    for (const char *subsystem : {"empresa", "trabajadores", "cargos", "cuadrillas", "ot",
                                  "programa", "almacen", "hse", "chat", "avisos"})
        EXPECT_TRUE(reached.contains(QString::fromLatin1(subsystem))) << subsystem;
}

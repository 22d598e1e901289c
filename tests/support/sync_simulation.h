#pragma once

// A working week on three nodes: a master and two clients, each with a store
// of its own, doing ordinary work offline through the stores' operations and
// exchanging their copies in random orders through the same export, merge and
// canonical merge the sync client and the master run. Properties are checked
// after every exchange and at the end; the first one broken ends the run.
//
// One integer seed decides everything, so a failing run is repeated exactly
// with the same seed (see reproduction()).

#include <QMap>
#include <QString>

namespace syncsim {

struct Options
{
    unsigned seed = 1;
    int days = 5;              // rounds of offline work followed by exchanges
    int operationsPerTurn = 6; // operations a node makes between exchanges
    // Prints every refused operation and every exchange to stderr.
    bool verbose = false;
};

struct Outcome
{
    bool ok = true;
    QString failure;            // the first property broken, with where it broke
    int exchanges = 0;
    int refusedRows = 0;        // rows a merge refused (each counted in a history row)
    QMap<QString, int> done;    // operations carried out, by name
    QMap<QString, int> refused; // operations a store refused by its rules, by name
};

// Runs one week. Never throws: a failure is reported in the outcome.
Outcome runWorkingWeek(const Options &options);

// The environment variable that makes the suite's simulation test run one
// given seed, and the command line that does it.
inline constexpr const char *kSeedVariable = "VEKARO_SIM_SEED";
QString reproduction(unsigned seed);

} // namespace syncsim

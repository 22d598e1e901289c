// The working-week simulation of the sync over many seeds:
//
//   bench_sync_simulation [seeds] [first seed]
//
// runs seeds first .. first + seeds - 1 (1,000 from 1 by default), prints the
// seeds run per second, every failing seed with its failure, and the command
// that repeats the first one in the test suite. Ends with 1 when any seed
// failed.

#include "support/sync_simulation.h"
#include "sync/merge/merge_row_limits.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long seeds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    const long first = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1;
    if (seeds <= 0 || first < 0) {
        std::fprintf(stderr, "uso: %s [semillas] [primera semilla]\n", argv[0]);
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    long failures = 0;
    long firstFailure = -1;
    long exchanges = 0;
    for (long seed = first; seed < first + seeds; ++seed) {
        syncsim::Options options;
        options.seed = unsigned(seed);
        options.verbose = qEnvironmentVariableIsSet("VEKARO_SIM_VERBOSE");
        const qint64 limitsBefore = MergeRowLimits::refusedSoFar();
        const syncsim::Outcome outcome = syncsim::runWorkingWeek(options);
        exchanges += outcome.exchanges;
        // As the quick set: the master's limits on what no program writes
        // refuse none of the week's rows, and the week exchanges enough.
        QString failure = outcome.failure;
        if (outcome.ok && MergeRowLimits::refusedSoFar() != limitsBefore)
            failure = QStringLiteral("los límites del maestro rechazaron %1 fila(s) de la semana")
                          .arg(MergeRowLimits::refusedSoFar() - limitsBefore);
        else if (outcome.ok && outcome.exchanges <= 8)
            failure = QStringLiteral("solo %1 intercambio(s)").arg(outcome.exchanges);
        if (!failure.isEmpty()) {
            ++failures;
            if (firstFailure < 0)
                firstFailure = seed;
            std::printf("seed %ld FALLA: %s\n", seed, qPrintable(failure));
        }
        const long run = seed - first + 1;
        if (run % 100 == 0)
            std::printf("%ld semillas, %ld fallas, %.2f semillas/s\n", run, failures,
                        double(run) * 1000.0 / double(std::max<qint64>(1, clock.elapsed())));
        std::fflush(stdout);
    }
    const double seconds = double(std::max<qint64>(1, clock.elapsed())) / 1000.0;
    std::printf("semillas %ld..%ld: %ld, fallas: %ld, intercambios: %ld, %.2f semillas/s\n",
                first, first + seeds - 1, seeds, failures, exchanges, double(seeds) / seconds);
    if (firstFailure >= 0)
        std::printf("primera semilla que falla: %ld\n  %s\n", firstFailure,
                    qPrintable(syncsim::reproduction(unsigned(firstFailure))));
    return failures == 0 ? 0 : 1;
}

#pragma once

// The start shared by every benchmark program: a Qt application, the
// installation values (VEKARO_INSTALLATION_CONFIG, or the test fixture next to
// this folder), then the benchmarks named on the command line.

#include "data/installation_config.h"
#include "data/local_database.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <functional>

namespace bench_support {

// Whether the program closes the store the benchmarks left open before it ends.
enum class AtExit { LeaveStore, CloseStore };

// `cleanup`, when given, runs after the benchmarks while the application still
// exists (programs that started processes end them there).
inline int runBenchmarks(int argc, char **argv, AtExit atExit,
                         const std::function<void()> &cleanup = {})
{
    QCoreApplication app(argc, argv);
    QString config = qEnvironmentVariable("VEKARO_INSTALLATION_CONFIG");
    if (config.isEmpty())
        config = QFileInfo(QStringLiteral(__FILE__))
                     .dir()
                     .filePath(QStringLiteral("../tests/fixtures/installation.ini"));
    InstallationConfig::setCurrent(InstallationConfig::load(config));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (atExit == AtExit::CloseStore)
        LocalDatabase::resetForTesting();
    if (cleanup)
        cleanup();
    return 0;
}

} // namespace bench_support

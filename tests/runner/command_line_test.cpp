// The program run as a person runs it from a terminal: --help and --version
// answer and end without touching any data, and a start without a screen ends
// with a Spanish message that says what to use instead. Each run gets an
// empty home, configuration, data and runtime folders of its own, which must
// stay empty.
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The status stays -1 when the program could not be run to a normal end. No case expects that
// value, so such a run fails its test.
struct ProgramRun
{
    int status = -1;
    QString out;
    QString err;
    QStringList created;
};

// Runs the program in a temporary home and collects its exit code, both outputs and whatever it
// left on disk. The home is removed on return, so the created paths are gathered before that.
ProgramRun runProgram(const QStringList &arguments, bool withScreen)
{
    ProgramRun run;
    QTemporaryDir home;
    if (!home.isValid())
        return run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These could come from the developer's own session and would point the program at real data
    // or a real screen.
    for (const char *name : {"VEKARO_DATA_DIR", "VEKARO_INSTALLATION_CONFIG", "VEKARO_NODE_MODE",
                             "XDG_DOCUMENTS_DIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral(".local/state")));
    // This folder is named but not created, so even making it counts as something the program left
    // behind.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    // The offscreen platform stands in for a display. Without it neither a display nor a platform
    // is named.
    if (withScreen)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(VEKARO_PROGRAM), arguments);
    // A program that opens its window instead of answering would wait forever, so it is stopped
    // after 30 seconds and reported through the error text.
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished(5000);
        run.err = QStringLiteral("(did not end)");
        return run;
    }
    // After a crash the exit code means nothing, so it is not read.
    run.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.out = QString::fromUtf8(program.readAllStandardOutput());
    run.err = QString::fromUtf8(program.readAllStandardError());
    // Hidden entries must be asked for, since .config, .local and .cache would otherwise go
    // unnoticed.
    QDirIterator entries(home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        run.created.append(QDir(home.path()).relativeFilePath(entries.next()));
    return run;
}

TEST(CommandLineTest, AnswersHelpAndVersionAndRefusesAStartWithoutAScreen)
{
    // Ends in a line break, so the version must be the last thing on its line, with nothing
    // appended.
    const QString version = QStringLiteral("vekaro " VEKARO_VERSION "\n");
    // An empty expected text is contained in any output, so a case that leaves out or err empty
    // makes no claim about that stream. Exit codes: 0 for an answer, 1 for a copy whose source
    // does not exist, 2 for a start that lacks a screen or its arguments.
    const struct
    {
        const char *name;
        QStringList arguments;
        bool withScreen;
        int status;
        QString out; // contained in stdout
        QString err; // contained in stderr
    } cases[] = {
        {"--help", {QStringLiteral("--help")}, true, 0, QStringLiteral("Uso: vekaro"), QString()},
        {"-h without a screen",
         {QStringLiteral("-h")},
         false,
         0,
         QStringLiteral("--version"),
         QString()},
        {"--version", {QStringLiteral("--version")}, true, 0, version, QString()},
        {"--version without a screen", {QStringLiteral("--version")}, false, 0, version, QString()},
        {"no screen", {}, false, 2, QString(), QStringLiteral("serve-master")},
        {"--copy-store of no store",
         {QStringLiteral("--copy-store"), QStringLiteral("nada.db"), QStringLiteral("copia.db")},
         false,
         1,
         QString(),
         QStringLiteral("No existe la base nada.db.")},
        {"--copy-store without its files",
         {QStringLiteral("--copy-store")},
         false,
         2,
         QString(),
         QStringLiteral("Uso: vekaro --copy-store")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runProgram(c.arguments, c.withScreen);
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(c.out)) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
        // Holds for the refused runs too: the copy of a missing store must not leave an empty
        // copia.db in the working folder, which is the home.
        EXPECT_TRUE(run.created.isEmpty()) << run.created.join(u' ').toStdString();
        if (c.arguments.isEmpty()) {
            // Spanish, naming the headless mode, and not Qt's own English abort.
            EXPECT_TRUE(run.err.contains(QStringLiteral("sin pantalla"))) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QStringLiteral("QT_QPA_PLATFORM=offscreen")));
            EXPECT_FALSE(run.err.contains(QStringLiteral("Reinstalling")));
        }
    }
    // The help names the master's command and what a version call prints.
    EXPECT_TRUE(runProgram({QStringLiteral("--help")}, true)
                    .out.contains(QStringLiteral("vekaro-serve-master")));
    // The version must carry exactly one plus sign, separating the number from what follows it.
    EXPECT_EQ(QStringLiteral(VEKARO_VERSION).count(u'+'), 1);
}

} // namespace

// The folders of src/app include downwards only (see the README's map of the
// folders): a file never includes a header of a folder above its own, and the
// laptop's sync and the master's never include each other.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Has no slash at the end; the test that walks the folder counts on that when it cuts this prefix
// from each path.
const QString kSources = QStringLiteral(VEKARO_SOURCE_DIR "/src/app");

// The folder (relative to src/app) whose rules a file or an included header
// falls under: the first of `folders` its path starts with.
QString folderOf(const QString &path, const QStringList &folders)
{
    // The added slash keeps a folder from matching a longer name: "data" covers data/sqlite.h but
    // would not cover database/x.h. An empty result means that none of the folders applies.
    for (const QString &folder : folders)
        if (path.startsWith(folder + QLatin1Char('/')))
            return folder;
    return QString();
}

// Lists only what is refused, so whatever a rule does not name is allowed.
struct Rule
{
    QString folder;       // the files of this folder (and its subfolders)
    QStringList refused;  // never include headers of these folders
};

// Every rule broken by one file's text, as "file → header" lines.
QStringList brokenRules(const QString &file, const QString &text, const QList<Rule> &rules)
{
    // Matches quoted includes only, so system headers in angle brackets are ignored.
    // MultilineOption lets ^ match at each line and not just at the start of the text.
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s+"([^"]+)")re"),
                                            QRegularExpression::MultilineOption);
    QStringList broken;
    for (const Rule &rule : rules) {
        if (!file.startsWith(rule.folder + QLatin1Char('/')))
            continue;
        for (auto it = include.globalMatch(text); it.hasNext();) {
            const QString header = it.next().captured(1);
            // The header is compared as written in the source, so it is caught only when its path
            // starts from src/app, like "data/sqlite.h".
            if (!folderOf(header, rule.refused).isEmpty())
                broken.append(file + QStringLiteral(" → ") + header);
        }
    }
    return broken;
}

// A refused "sync" covers its subfolders as well, while the rules for files inside sync name each
// subfolder on its own, so that wire may include files but not the reverse. Files lying directly
// in sync match no rule and may include both client and master. Screens has no rule either, being
// the top folder. A new folder goes unchecked until it is added here, both as a rule and in the
// lists of the folders below it.
const QList<Rule> &layoutRules()
{
    static const QList<Rule> rules = {
        {QStringLiteral("base"),
         {QStringLiteral("models"), QStringLiteral("data"), QStringLiteral("sync"),
          QStringLiteral("services"), QStringLiteral("platform"), QStringLiteral("widgets"),
          QStringLiteral("screens")}},
        {QStringLiteral("models"),
         {QStringLiteral("data"), QStringLiteral("sync"), QStringLiteral("services"),
          QStringLiteral("widgets"), QStringLiteral("screens")}},
        {QStringLiteral("data"),
         {QStringLiteral("sync"), QStringLiteral("services"), QStringLiteral("widgets"),
          QStringLiteral("screens")}},
        {QStringLiteral("sync/files"),
         {QStringLiteral("sync/wire"), QStringLiteral("sync/merge"), QStringLiteral("sync/client"),
          QStringLiteral("sync/master"), QStringLiteral("widgets"), QStringLiteral("screens")}},
        {QStringLiteral("sync/wire"),
         {QStringLiteral("sync/merge"), QStringLiteral("sync/client"), QStringLiteral("sync/master"),
          QStringLiteral("widgets"), QStringLiteral("screens")}},
        {QStringLiteral("sync/merge"),
         {QStringLiteral("sync/client"), QStringLiteral("sync/master"), QStringLiteral("widgets"),
          QStringLiteral("screens")}},
        {QStringLiteral("sync/client"),
         {QStringLiteral("sync/master"), QStringLiteral("widgets"), QStringLiteral("screens")}},
        {QStringLiteral("sync/master"),
         {QStringLiteral("sync/client"), QStringLiteral("widgets"), QStringLiteral("screens")}},
        {QStringLiteral("services"), {QStringLiteral("widgets"), QStringLiteral("screens")}},
        {QStringLiteral("platform"),
         {QStringLiteral("models"), QStringLiteral("data"), QStringLiteral("sync"),
          QStringLiteral("services"), QStringLiteral("widgets"), QStringLiteral("screens")}},
        {QStringLiteral("widgets"), {QStringLiteral("screens")}},
    };
    return rules;
}

} // namespace

TEST(SourceLayout, EveryIncludeRunsDown)
{
    QStringList broken;
    int files = 0;
    QDirIterator it(kSources, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // Stops the test at once, because a file that cannot be read would otherwise count as one
        // without includes.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        // Cuts the root and the slash after it, leaving a path such as models/work_order.cpp, the
        // form the rules are written in.
        broken += brokenRules(path.mid(kSources.size() + 1), QString::fromUtf8(file.readAll()),
                              layoutRules());
    }
    // A wrong or empty source folder would break no rule and pass unnoticed; the minimum number of
    // files makes it fail.
    EXPECT_GT(files, 400);
    EXPECT_TRUE(broken.isEmpty()) << broken.join(QLatin1Char('\n')).toStdString();
}

// The check itself: each kind of upward include is caught, and includes that
// run down, or sideways where allowed, are not.
TEST(SourceLayout, TheCheckCatchesUpwardIncludes)
{
    struct Case
    {
        const char *file;
        const char *include;
        bool broken;
    };
    // The two crew_composition.h cases differ only in the folder, which shows that the path
    // decides and not the file name. The sync_entry_points.cpp case holds the exemption for files
    // directly in sync.
    const Case cases[] = {
        {"models/work_order.cpp", "data/sqlite.h", true},
        {"models/work_order.cpp", "base/row.h", false},
        {"data/hse/hse_store.cpp", "sync/master/local_sync_server.h", true},
        {"data/workorders/daily_report_store.cpp", "sync/merge/merge_rules.h", true},
        {"data/crews/crew_store_crews.cpp", "services/crew_composition.h", true},
        {"data/crews/crew_store_crews.cpp", "data/crews/crew_composition.h", false},
        {"sync/client/sync_data_lane.cpp", "sync/master/linked_devices.h", true},
        {"sync/master/local_sync_server.cpp", "sync/client/client_exchange.h", true},
        {"sync/master/local_sync_server.cpp", "sync/merge/change_log.h", false},
        {"sync/merge/chat_lane_store.cpp", "sync/master/sync_server_backend.h", true},
        {"sync/files/unclaimed_files.h", "sync/wire/snapshot_export.h", true},
        {"sync/sync_entry_points.cpp", "sync/master/persistent_server_service.h", false},
        {"widgets/ui_kit.cpp", "screens/shell/admin_shell.h", true},
        {"screens/sync/sync_settings_page.cpp", "sync/master/linked_devices.h", false},
    };
    // Each case becomes a one-line source text run through the real rules, so the named files need
    // not exist, and changing layoutRules() can change the answers expected here.
    for (const Case &c : cases) {
        const QString text = QStringLiteral("#include \"%1\"\n").arg(QLatin1String(c.include));
        const QStringList broken = brokenRules(QLatin1String(c.file), text, layoutRules());
        EXPECT_EQ(!broken.isEmpty(), c.broken) << c.file << " → " << c.include;
    }
}

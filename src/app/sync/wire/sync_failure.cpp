/*
 * Turns an exception into text that can be sent to a peer: textForm picks a prefix from the
 * exception's dynamic type and appends its message once withoutPaths has masked the paths in it.
 * Masking goes from the known data folder to general path patterns, each step working on the text
 * the previous one left.
 */
#include "sync/wire/sync_failure.h"

#include "base/errors.h"
#include "data/local_database.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace syncfailure {

namespace {
const QString kPathMark = QStringLiteral("[ruta]");
}

QString withoutPaths(const QString &message)
{
    QString text = message;
    // The data folder in every spelling it can take in a message.
    const QString dataDir = LocalDatabase::dataDirectory();
    QStringList folders = {dataDir, QDir::toNativeSeparators(dataDir),
                           QFileInfo(dataDir).canonicalFilePath()};
    for (const QString &folder : folders) {
        // canonicalFilePath() is empty when the folder does not exist, and replacing an empty
        // string would put the mark between all characters; a lone "/" would hit every slash.
        if (folder.size() > 1)
            text.replace(folder, kPathMark);
    }
    // "[ruta]/files/x.pdf" becomes "[ruta]".
    static const QRegularExpression markedTail(QStringLiteral("\\[ruta\\][/\\\\][^\\s:,;\"']*"));
    text.replace(markedTail, kPathMark);
    // Any other absolute path of two or more segments that begins a word.
    static const QRegularExpression unixPath(
        QStringLiteral("(?<=^|[\\s(\"'])/[^\\s/:,;\"']+(?:/[^\\s:,;\"']*)+"));
    static const QRegularExpression windowsPath(
        QStringLiteral("(?<=^|[\\s(\"'])[A-Za-z]:[\\\\/][^\\s:,;\"']*"));
    // A single segment such as "/sync" stays, while "(/srv/a.db" becomes "([ruta]".
    text.replace(unixPath, kPathMark);
    text.replace(windowsPath, kPathMark);
    return text;
}

QString textForm(const std::exception &failure)
{
    QString prefix = kGeneralPrefix;
    QString message = QString::fromUtf8(failure.what());
    // The first matching type wins, so a class derived from another one tested here has to come
    // before it. An unmatched exception keeps the general prefix.
    if (dynamic_cast<const RuleError *>(&failure))
        prefix = kRulePrefix;
    else if (dynamic_cast<const FormatError *>(&failure))
        prefix = kFormatPrefix;
    else if (dynamic_cast<const SqlError *>(&failure))
        prefix = kDatabasePrefix;
    else if (dynamic_cast<const std::invalid_argument *>(&failure))
        prefix = kArgumentPrefix;
    else if (dynamic_cast<const TypeError *>(&failure))
        prefix = kTypePrefix;
    return prefix + withoutPaths(message);
}

} // namespace syncfailure

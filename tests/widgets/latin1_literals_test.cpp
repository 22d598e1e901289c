#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const QString kSources = QStringLiteral(VEKARO_SOURCE_DIR "/src");

// The Latin-1 texts (`QLatin1String("…")`, `QLatin1Char('…')`,
// `QString::fromLatin1("…")`, `"…"_L1`) written in the sources under
// `folder` that hold a character outside ASCII, as "file:line: text". The
// sources are UTF-8, so such a text reads as other letters than the ones
// written ("Í" becomes "Ã" and a stray byte) and never equals the Qt text.
QStringList nonAsciiLatin1Texts(const QString &folder)
{
    static const QRegularExpression call(
        QStringLiteral(R"re((?:QLatin1String(?:View)?|QLatin1Char|fromLatin1)\s*\(\s*(["'])((?:\\.|(?!\1).)*)\1)re"));
    static const QRegularExpression suffix(QStringLiteral(R"re("((?:\\.|[^"\\])*)"_L1\b)re"));
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            auto check = [&](const QString &text) {
                for (const QChar c : text) {
                    if (c.unicode() > 0x7f) {
                        found.append(QDir(folder).relativeFilePath(path) + QLatin1Char(':')
                                     + QString::number(i + 1) + QStringLiteral(": ") + text);
                        return;
                    }
                }
            };
            for (auto m = call.globalMatch(lines.at(i)); m.hasNext();)
                check(m.next().captured(2));
            for (auto m = suffix.globalMatch(lines.at(i)); m.hasNext();)
                check(m.next().captured(1));
        }
    }
    return found;
}

} // namespace

// A Latin-1 text holds only ASCII: an accented letter in one compares false
// against the same words held in a QString (a page that looks a title up by
// its "TÍTULO: " prefix found nothing).
TEST(Latin1LiteralsTest, TheSourcesWriteAccentedTextsOnlyAsUnicodeStrings)
{
    EXPECT_EQ(nonAsciiLatin1Texts(kSources), QStringList());
}

// The check finds each way of writing such a text, and leaves ASCII ones.
TEST(Latin1LiteralsTest, TheCheckFindsEveryLatin1FormHoldingAnAccent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("sample.cpp")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("bool a = s.startsWith(QLatin1String(\"TÍTULO: \"));\n"
                              "bool b = s == QLatin1String(\"TIPO: \");\n"
                              "QChar c = QLatin1Char('ñ');\n"
                              "QString d = QString::fromLatin1(\"SÍ\");\n"
                              "bool e = s == \"CONDICIÓN\"_L1;\n"
                              "QString f = QStringLiteral(\"ACCIÓN\");\n")
                   .toUtf8());
    file.close();
    const QStringList found = nonAsciiLatin1Texts(dir.path());
    ASSERT_EQ(found.size(), 4) << found.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(found.at(0).startsWith(QStringLiteral("sample.cpp:1:")));
    EXPECT_TRUE(found.at(1).startsWith(QStringLiteral("sample.cpp:3:")));
    EXPECT_TRUE(found.at(2).startsWith(QStringLiteral("sample.cpp:4:")));
    EXPECT_TRUE(found.at(3).startsWith(QStringLiteral("sample.cpp:5:")));
}

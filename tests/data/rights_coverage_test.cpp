// The rights table must name every public method of the stores.

#include "rights_world.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace {

// Every non-const, non-static public method of the stores' classes, as
// "Class::method", read from the headers of src/app/data and its domain folders.
QSet<QString> publicStoreMethods()
{
    QSet<QString> methods;
    QDirIterator headers(QStringLiteral(VEKARO_SOURCE_DIR "/src/app/data"),
                         {QStringLiteral("*_store.h")}, QDir::Files,
                         QDirIterator::Subdirectories);
    while (headers.hasNext()) {
        QFile file(headers.next());
        // A header that cannot be opened is passed over here; the lower limit on the number of
        // methods in the test notices when reading fails widely.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QString text = QString::fromUtf8(file.readAll());
        // Line comments go first, so that braces, parentheses and semicolons inside them are not
        // taken for code.
        text.remove(QRegularExpression(QStringLiteral("//[^\\n]*")));
        // A default argument written as = {} becomes = X. Otherwise the collapsing of braces below
        // would turn it into a semicolon and cut the declaration in two.
        text.replace(QRegularExpression(QStringLiteral("=\\s*\\{\\s*\\}")), QStringLiteral("= X"));
        // No semicolon may stand between the name and the brace, so a forward declaration such as
        // class Foo; is not taken for a class.
        static const QRegularExpression classStart(QStringLiteral("\\nclass\\s+(\\w+)[^;{]*\\{"));
        for (auto it = classStart.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            // The class body, up to its closing brace.
            qsizetype at = match.capturedEnd();
            int depth = 1;
            const qsizetype begin = at;
            while (at < text.size() && depth > 0) {
                if (text.at(at) == QLatin1Char('{'))
                    ++depth;
                else if (text.at(at) == QLatin1Char('}'))
                    --depth;
                ++at;
            }
            // The loop stops one past the closing brace, hence the extra 1 taken off the length.
            QString body = text.mid(begin, at - begin - 1);
            // Inline bodies and nested types become plain ends of declarations.
            static const QRegularExpression innermost(QStringLiteral("\\{[^{}]*\\}"));
            // Braces collapse from the inside out: { if (a) { b; } } becomes { if (a) ; } and then
            // a single semicolon.
            while (body.contains(innermost))
                body.replace(innermost, QStringLiteral(";"));
            static const QRegularExpression access(QStringLiteral("\\b(public|private|protected)\\s*:"));
            // Members of a class are private until a label says otherwise.
            bool isPublic = false;
            qsizetype from = 0;
            QString publicText;
            for (auto a = access.globalMatch(body); a.hasNext();) {
                const QRegularExpressionMatch section = a.next();
                if (isPublic)
                    publicText += body.mid(from, section.capturedStart() - from);
                isPublic = section.captured(1) == QLatin1String("public");
                from = section.capturedEnd();
            }
            // Text is added when a section ends, so a public section that runs to the end of the
            // class is added here.
            if (isPublic)
                publicText += body.mid(from);
            static const QRegularExpression method(
                QStringLiteral("(\\w+)\\s*\\((.*)\\)\\s*(const)?\\s*(override)?\\s*$"));
            for (QString declaration : publicText.split(QLatin1Char(';'))) {
                // A declaration spread over several lines becomes one, since the dot in the
                // pattern does not match a line break.
                declaration = declaration.simplified();
                const QRegularExpressionMatch m = method.match(declaration);
                if (!m.hasMatch() || !m.captured(3).isEmpty())
                    continue;
                // Only the part before the first parenthesis is searched, so the parameters cannot
                // make a method look static.
                const QString head = declaration.left(declaration.indexOf(QLatin1Char('(')));
                if (head.contains(QRegularExpression(QStringLiteral("\\bstatic\\b"))))
                    continue;
                if (m.captured(1) == match.captured(1))
                    continue; // constructor
                // Overloads share one name and become one entry, so a single row covers them all.
                methods.insert(match.captured(1) + QStringLiteral("::") + m.captured(1));
            }
        }
    }
    return methods;
}

} // namespace

// A public write of a store that the table does not name fails here: adding
// a write means adding its row (who may run it), or saying why it is not a
// write of the signed-in user.
TEST(RightsTableCoverage, EveryPublicStoreMethodIsInTheTable)
{
    const QSet<QString> methods = publicStoreMethods();
    // This stops the test at once: with no methods read, the search for missing ones would find
    // nothing and pass.
    ASSERT_GT(methods.size(), 300) << "the store headers were not read";
    QSet<QString> listed;
    for (const WriteCase &writeCase : RightsWorld::writeCases())
        listed.insert(writeCase.store + QStringLiteral("::") + writeCase.operation);
    QSet<QString> explained;
    for (const NotAWrite &entry : RightsWorld::notWrites()) {
        const QString key = entry.store + QStringLiteral("::") + entry.operation;
        EXPECT_FALSE(listed.contains(key)) << key.toStdString() << " is both a row and not a write";
        explained.insert(key);
    }
    QStringList missing;
    for (const QString &method : methods)
        if (!listed.contains(method) && !explained.contains(method))
            missing.append(method);
    // A QSet has no fixed order, so sorting keeps the message the same from run to run.
    missing.sort();
    EXPECT_TRUE(missing.isEmpty()) << "public store methods missing from the rights table: "
                                   << missing.join(QStringLiteral(", ")).toStdString();
    QStringList stale;
    // The opposite direction: a row or reason left behind after a method is renamed, removed or
    // made const fails here.
    for (const QString &key : listed + explained)
        if (!methods.contains(key))
            stale.append(key);
    stale.sort();
    EXPECT_TRUE(stale.isEmpty()) << "rows naming no public store method: "
                                 << stale.join(QStringLiteral(", ")).toStdString();
}

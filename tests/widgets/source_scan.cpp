/*
 * Finds literal texts by matching patterns on a masked copy of each source rather than by parsing
 * it. `read` builds that copy together with a table of the literals keyed by offset; masking keeps
 * the offsets, so a span found in the copy leads straight back to the texts in the table.
 * `literalUses` goes over the files twice: first to note which argument and field positions bear a
 * wanted name, then to collect the plain words standing there. `textLiterals` needs the table
 * alone.
 */
#include "source_scan.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <tuple>

namespace sourceScan {
namespace {

// A source with its comments blanked and the inside of every text and
// character literal replaced by '#', so brackets and commas can be counted;
// offsets stay those of the file.
struct Source
{
    QString file;
    QString masked;
    QHash<int, QString> literals; // offset of the opening quote → content
    QList<int> lineStarts;

    int lineOf(int offset) const
    {
        const auto after = std::upper_bound(lineStarts.cbegin(), lineStarts.cend(), offset);
        return int(after - lineStarts.cbegin());
    }
};

// Jumps over each comment or literal as a whole, so a `//` inside a string starts no comment and a
// quote inside a comment starts no string. Contents are taken from the untouched `text`; masking
// changes just the copy `m`.
Source read(const QString &folder, const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(file.readAll());
    Source source;
    source.file = QDir(folder).relativeFilePath(path);
    source.masked = text;
    QString &m = source.masked;
    source.lineStarts.append(0);
    for (int i = 0; i < text.size(); ++i)
        if (text.at(i) == QLatin1Char('\n'))
            source.lineStarts.append(i + 1);
    // Line breaks stay and any other character is swapped for exactly one, so the masked text
    // keeps the length and the lines of `text`.
    const auto blank = [&m](int from, int to, QChar with) {
        for (int i = from; i < to; ++i)
            if (m.at(i) != QLatin1Char('\n'))
                m[i] = with;
    };
    int i = 0;
    const int n = int(text.size());
    while (i < n) {
        const QChar c = text.at(i);
        if (text.mid(i, 2) == QLatin1String("//")) {
            int end = int(text.indexOf(QLatin1Char('\n'), i));
            end = end < 0 ? n : end;
            blank(i, end, QLatin1Char(' '));
            i = end;
        } else if (text.mid(i, 2) == QLatin1String("/*")) {
            int end = int(text.indexOf(QLatin1String("*/"), i + 2));
            end = end < 0 ? n : end + 2;
            blank(i, end, QLatin1Char(' '));
            i = end;
        } else if (c == QLatin1Char('R') && text.mid(i + 1, 1) == QLatin1String("\"") &&
                   (i == 0 || !text.at(i - 1).isLetterOrNumber())) {
            // Between the quote and this bracket stands the optional delimiter, which the closing
            // must repeat: `R"x(` ends at `)x"`, so a bare `)"` inside stays content.
            const int open = int(text.indexOf(QLatin1Char('('), i + 2));
            const QString closing =
                QLatin1Char(')') + text.mid(i + 2, open - i - 2) + QLatin1Char('"');
            int end = int(text.indexOf(closing, open));
            end = end < 0 ? n : end + int(closing.size());
            // Keyed by the quote, not the `R`, as ordinary literals are. For `R"(ab)"` at offset
            // 0, `open` is 2 and `end` is 7, so the content is the 2 characters from offset 3.
            source.literals.insert(i + 1, text.mid(open + 1, end - int(closing.size()) - open - 1));
            blank(i + 2, end - 1, QLatin1Char('#'));
            i = end;
        } else if (c == QLatin1Char('"') ||
                   (c == QLatin1Char('\'') && (i == 0 || !text.at(i - 1).isLetterOrNumber()))) {
            int end = i + 1;
            while (end < n && text.at(end) != c) {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the literal.
                if (text.at(end) == QLatin1Char('\\'))
                    ++end;
                ++end;
            }
            if (c == QLatin1Char('"'))
                source.literals.insert(i, text.mid(i + 1, end - i - 1));
            blank(i + 1, end, QLatin1Char('#'));
            i = end + 1;
        } else {
            ++i;
        }
    }
    return source;
}

bool opens(QChar c)
{
    return c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{');
}

bool closes(QChar c)
{
    return c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}');
}

// The offset of the bracket closing the one at `open`, or -1.
int closingOf(const QString &s, int open)
{
    // The bracket at `open` itself raises this to 1, so 0 is reached at its partner. The three
    // kinds are counted alike, without checking that a pair matches.
    int depth = 0;
    for (int i = open; i < s.size(); ++i) {
        if (opens(s.at(i)))
            ++depth;
        else if (closes(s.at(i)) && --depth == 0)
            return i;
    }
    return -1;
}

struct Span
{
    int from;
    int to;
};

// The comma-separated parts inside the brackets at `open`.
QList<Span> partsOf(const QString &s, int open)
{
    QList<Span> parts;
    const int close = closingOf(s, open);
    if (close < 0)
        return parts;
    int depth = 0;
    int start = open + 1;
    for (int i = open + 1; i < close; ++i) {
        if (opens(s.at(i)))
            ++depth;
        else if (closes(s.at(i)))
            --depth;
        else if (s.at(i) == QLatin1Char(',') && depth == 0) {
            parts.append({start, i});
            start = i + 1;
        }
    }
    // Empty brackets have no parts, so `f()` gives none, while after a comma even a blank rest
    // counts: `{a, }` gives two.
    if (!s.mid(start, close - start).trimmed().isEmpty() || !parts.isEmpty())
        parts.append({start, close});
    return parts;
}

// The end of an expression starting at `from`: the first ';' or ',' at depth
// 0, or the bracket closing an enclosing one.
int expressionEnd(const QString &s, int from)
{
    // `icon = on ? "a" : "b";` runs to the semicolon with both branches; `{.icon = "a", .size =
    // 2}` stops at the comma, and `f(icon = "a")` at the bracket, where the depth falls below 0.
    int depth = 0;
    for (int i = from; i < s.size(); ++i) {
        if (opens(s.at(i)))
            ++depth;
        else if (closes(s.at(i)) && --depth < 0)
            return i;
        else if ((s.at(i) == QLatin1Char(';') || s.at(i) == QLatin1Char(',')) && depth == 0)
            return i;
    }
    return int(s.size());
}

const QRegularExpression &plainWord()
{
    static const QRegularExpression word(QStringLiteral("^[a-z][a-z0-9_]*$"));
    return word;
}

// Takes literals whose opening quote lies in the span, however deeply nested, so conditionals and
// wrappers such as `QStringLiteral` need no handling of their own. The table is a hash, so the
// order of what is appended is not fixed.
void collect(const Source &source, Span span, QList<Use> &uses)
{
    for (auto it = source.literals.cbegin(); it != source.literals.cend(); ++it)
        if (it.key() >= span.from && it.key() < span.to && plainWord().match(it.value()).hasMatch())
            uses.append({it.value(), source.file, source.lineOf(it.key())});
}

// A declared parameter or field of a text type: its name, or an empty text.
QString textDeclarationName(const QString &declaration)
{
    // Expects the whole declaration, default included: `const QString &icon = QString()` gives
    // `icon`. `int size` and a plain argument such as `title` give nothing, which lets the callers
    // tell declarations from calls.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*(?:static\s+)?(?:const\s+)?(?:QString|QStringView|QLatin1String|char)\s*(?:const\s*)?[&*]?\s*(\w+)\s*(?:=[\s\S]*|\{[\s\S]*\})?$)"));
    const QRegularExpressionMatch match = pattern.match(declaration);
    return match.hasMatch() ? match.captured(1) : QString();
}

// The data fields of a struct body in order, methods and nested blocks left out.
QStringList fieldsOf(const QString &body)
{
    // Holds the body at depth 0: `QString a{"x"}; int f() const {…}` becomes `QString a;; int f()
    // const ;`, and the empty piece between the two semicolons is skipped below.
    QString flat;
    int depth = 0;
    // A nested block (a method's body, a braced default) ends a declaration.
    for (const QChar c : body) {
        if (c == QLatin1Char('{'))
            ++depth;
        else if (c == QLatin1Char('}') && --depth == 0)
            flat.append(QLatin1Char(';'));
        else if (depth == 0)
            flat.append(c);
    }
    static const QRegularExpression labels(QStringLiteral(R"(\b(public|private|protected)\s*:)"));
    static const QRegularExpression method(
        QStringLiteral(R"(\)\s*(const|override|noexcept|\s)*(=\s*\w+)?\s*$)"));
    flat.replace(labels, QStringLiteral(";"));
    QStringList fields;
    for (const QString &chunk : flat.split(QLatin1Char(';'))) {
        const QString declaration = chunk.trimmed();
        // Static members, types and methods take no place in a braced row; counting one would
        // shift the index of the fields after it.
        if (declaration.isEmpty() || declaration.startsWith(QLatin1String("static")) ||
            declaration.startsWith(QLatin1String("using")) ||
            declaration.startsWith(QLatin1String("friend")) ||
            declaration.startsWith(QLatin1String("enum")) ||
            declaration.startsWith(QLatin1String("Q_")) || method.match(declaration).hasMatch())
            continue;
        // `QString a, b` declares two fields.
        const QString withoutDefault = declaration.section(QLatin1Char('='), 0, 0);
        const QStringList declarators = withoutDefault.contains(QLatin1Char('('))
                                            ? QStringList{withoutDefault}
                                            : withoutDefault.split(QLatin1Char(','));
        for (int d = 0; d < declarators.size(); ++d) {
            const QString name =
                d == 0 ? textDeclarationName(declarators.at(d)) : declarators.at(d).trimmed();
            // A field of another type still holds its place: `int width; QString icon;` gives `?`
            // and `icon`, so `icon` keeps index 1.
            fields.append(name.isEmpty() ? QStringLiteral("?") : name);
        }
    }
    return fields;
}

} // namespace

QList<Use> literalUses(const QString &folder, const QString &namePattern,
                       const QString &functionWord, const QStringList &skipFiles)
{
    // The group keeps alternatives whole: `icon|glyph` would otherwise accept a name that starts
    // with `icon` or ends with `glyph`.
    const QRegularExpression wanted(QStringLiteral("^(?:%1)$").arg(namePattern));
    // `(?!)` matches nothing, whereas an empty pattern would match every name.
    const QRegularExpression wantedPart(functionWord.isEmpty() ? QStringLiteral("(?!)")
                                                               : functionWord,
                                        QRegularExpression::CaseInsensitiveOption);
    // All files are read before any is searched, since a function or struct declared in one may be
    // used in another.
    QList<Source> sources;
    QDirIterator it(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        Source source = read(folder, path);
        if (!skipFiles.contains(source.file))
            sources.append(source);
    }

    // Functions (and lambdas kept in variables) with such a parameter, and
    // structs with such a field.
    static const QRegularExpression call(QStringLiteral(R"(\b([A-Za-z_]\w*)\s*\()"));
    // Like `call` and `structHead`, this ends with the opening bracket, so `capturedEnd() - 1` is
    // the offset to hand to `partsOf` or `closingOf`.
    static const QRegularExpression lambda(
        QStringLiteral(R"(\b(\w+)\s*=\s*\[[^\]]*\]\s*\()"));
    static const QRegularExpression structHead(
        QStringLiteral(R"(\b(?:struct|class)\s+(\w+)[^;{()]*\{)"));
    // Keyed by the bare name: overloads, and functions so called in different classes or files,
    // share one set of positions.
    QHash<QString, QSet<int>> parameters;
    QHash<QString, QSet<int>> fields;
    // A lambda is known in its own file only, from where it is defined.
    struct Lambda
    {
        QString file;
        QString name;
        int offset;
        QSet<int> indices;
    };
    QList<Lambda> lambdas;
    for (const Source &source : std::as_const(sources)) {
        const QString &m = source.masked;
        // This matches calls as well as declarations, and even `if (`; just the parts that read as
        // a text declaration leave an index. The search resumes right behind the bracket, so
        // nested ones are found too.
        for (auto match = call.globalMatch(m); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            const QList<Span> parts = partsOf(m, int(found.capturedEnd()) - 1);
            // `iconLabel(const QString &name, …)`: the name of a function so
            // called is what its parameter `name` takes.
            const bool namedFunction = wanted.match(found.captured(1)).hasMatch() ||
                                       found.captured(1).contains(wantedPart);
            for (int i = 0; i < parts.size(); ++i) {
                const QString name =
                    textDeclarationName(m.mid(parts.at(i).from, parts.at(i).to - parts.at(i).from));
                if (!name.isEmpty() && (wanted.match(name).hasMatch() ||
                                        (namedFunction && name == QLatin1String("name"))))
                    parameters[found.captured(1)].insert(i);
            }
        }
        for (auto match = lambda.globalMatch(m); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            const QList<Span> parts = partsOf(m, int(found.capturedEnd()) - 1);
            Lambda kept{source.file, found.captured(1), int(found.capturedStart()), {}};
            for (int i = 0; i < parts.size(); ++i) {
                const QString name =
                    textDeclarationName(m.mid(parts.at(i).from, parts.at(i).to - parts.at(i).from));
                if (!name.isEmpty() && wanted.match(name).hasMatch())
                    kept.indices.insert(i);
            }
            // Kept even without a wanted parameter, because it still hides a function of the same
            // name from the calls below it.
            lambdas.append(kept);
        }
        for (auto match = structHead.globalMatch(m); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            const int open = int(found.capturedEnd()) - 1;
            const int close = closingOf(m, open);
            if (close < 0)
                continue;
            const QStringList names = fieldsOf(m.mid(open + 1, close - open - 1));
            for (int i = 0; i < names.size(); ++i)
                if (wanted.match(names.at(i)).hasMatch())
                    fields[found.captured(1)].insert(i);
        }
    }

    QList<Use> uses;
    // The optional `m_` stays out of the captured name, so `m_icon = …` is checked as `icon`; the
    // lookahead keeps `==` out.
    static const QRegularExpression assignment(QStringLiteral(R"(\b(?:m_)?(\w+)\s*=(?!=))"));
    for (const Source &source : std::as_const(sources)) {
        const QString &m = source.masked;
        // Arguments.
        for (auto match = call.globalMatch(m); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            const QString name = found.captured(1);
            const int open = int(found.capturedEnd()) - 1;
            const QList<Span> parts = partsOf(m, open);
            if (name == QLatin1String("setProperty") && parts.size() == 2) {
                // The name is masked in `m`, where `"variant"` reads `"#######"`, so it is looked
                // up in the table by the offset of its quote.
                const QString property =
                    source.literals.value(int(m.indexOf(QLatin1Char('"'), parts.at(0).from)));
                if (wanted.match(property).hasMatch())
                    collect(source, parts.at(1), uses);
            }
            // The nearest lambda of that name defined above in this file
            // hides any function so called.
            const Lambda *nearest = nullptr;
            for (const Lambda &each : std::as_const(lambdas))
                if (each.file == source.file && each.name == name && each.offset < found.capturedStart() &&
                    (!nearest || each.offset > nearest->offset))
                    nearest = &each;
            // A call may leave out trailing arguments that have defaults, hence the check on the
            // index. Declarations pass through here as well, so a literal given as a parameter's
            // default is collected.
            for (const int index : nearest ? nearest->indices : parameters.value(name))
                if (index < parts.size())
                    collect(source, parts.at(index), uses);
        }
        // Assignments.
        for (auto match = assignment.globalMatch(m); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            if (!wanted.match(found.captured(1)).hasMatch())
                continue;
            const int from = int(found.capturedEnd());
            collect(source, {from, expressionEnd(m, from)}, uses);
        }
        // Braced rows of the structs.
        for (auto type = fields.cbegin(); type != fields.cend(); ++type) {
            const QString name = QRegularExpression::escape(type.key());
            const QRegularExpression single(QStringLiteral(R"(\b%1\s*(?:\w+\s*)?\{)").arg(name));
            // In `Tab rows[] = {` or `QList<Tab> tabs = {` the brace found opens the list, not a
            // row, so its parts are looked at one by one further down.
            const QRegularExpression list(
                QStringLiteral(
                    R"((?:\b%1\s+\w+\s*\[[^\]]*\]|<\s*(?:const\s+)?%1\s*(?:,[^>]*)?>\s*\w*)\s*=?\s*\{)")
                    .arg(name));
            // `open` is the brace of one row, whose parts are matched to fields by position: with
            // `icon` at index 1, `Tab{"Home", "house"}` yields `house`. A row may end early and
            // leave later fields to their defaults.
            const auto row = [&](int open) {
                const QList<Span> parts = partsOf(m, open);
                for (const int index : type.value())
                    if (index < parts.size())
                        collect(source, parts.at(index), uses);
            };
            for (auto match = single.globalMatch(m); match.hasNext();)
                row(int(match.next().capturedEnd()) - 1);
            // Lists of the struct in this file, and unnamed rows added to them.
            const QRegularExpression listVariable(
                QStringLiteral(R"(\b(?:QList|QVector|std::vector)\s*<\s*(?:const\s+)?%1\s*>\s*&?\s*(\w+))")
                    .arg(name));
            for (auto match = listVariable.globalMatch(m); match.hasNext();) {
                const QString variable = QRegularExpression::escape(match.next().captured(1));
                // The optional word and comma allow for the position in `tabs.insert(i, {…})`.
                // Rows that name their type, as in `tabs << Tab{…}`, are left to `single`.
                const QRegularExpression added(
                    QStringLiteral(
                        R"(\b%1\s*(?:\.|->)\s*(?:append|push_back|prepend|emplace_back|insert)\s*\(\s*(?:\w+\s*,\s*)?\{|\b%1\s*(?:<<|\+=)\s*\{)")
                        .arg(variable));
                for (auto add = added.globalMatch(m); add.hasNext();)
                    row(int(add.next().capturedEnd()) - 1);
            }
            for (auto match = list.globalMatch(m); match.hasNext();) {
                const int open = int(match.next().capturedEnd()) - 1;
                for (const Span &part : partsOf(m, open)) {
                    // A part that begins with a brace is an unnamed row; `Tab{…}` was handled by
                    // `single`, and in `make({…})` the brace belongs to a call.
                    const int inner = int(m.indexOf(QLatin1Char('{'), part.from));
                    if (inner >= 0 && inner < part.to &&
                        m.mid(part.from, inner - part.from).trimmed().isEmpty())
                        row(inner);
                }
            }
        }
    }

    // A literal can be reached in several ways, such as through two nested calls that both take
    // it, so a value is reported once per file and line, in the order first met.
    QList<Use> unique;
    QSet<QString> seen;
    for (const Use &use : std::as_const(uses)) {
        const QString key =
            use.file + QLatin1Char(':') + QString::number(use.line) + QLatin1Char(':') + use.value;
        if (!seen.contains(key)) {
            seen.insert(key);
            unique.append(use);
        }
    }
    return unique;
}

QList<Use> textLiterals(const QString &folder)
{
    static const QRegularExpression escape(
        QStringLiteral(R"(\\u([0-9A-Fa-f]{4})|\\U([0-9A-Fa-f]{8}))"));
    QList<Use> found;
    QDirIterator it(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const Source source = read(folder, it.next());
        for (auto literal = source.literals.cbegin(); literal != source.literals.cend(); ++literal) {
            QString text = literal.value();
            for (QRegularExpressionMatch named = escape.match(text); named.hasMatch();
                 named = escape.match(text, named.capturedStart())) {
                // One of the two groups takes part in a match and the other is empty, so joining
                // them gives the digits.
                const char32_t point =
                    char32_t((named.captured(1) + named.captured(2)).toUInt(nullptr, 16));
                text.replace(named.capturedStart(), named.capturedLength(),
                             QString::fromUcs4(&point, 1));
            }
            found.append({text, source.file, source.lineOf(literal.key())});
        }
    }
    // The table yields its literals in no fixed order, so the result is sorted; entries on the
    // same line may still come in any order.
    std::sort(found.begin(), found.end(), [](const Use &a, const Use &b) {
        return std::tie(a.file, a.line) < std::tie(b.file, b.line);
    });
    return found;
}

} // namespace sourceScan

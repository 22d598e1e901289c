/*
 * Extracts the fields of a work order from the plain text of a PDF by looking for Spanish labels
 * and the values beside or below them. The text is cleaned once, then kept in two forms: one
 * folded string for patterns that may cross line breaks, and a list of non-empty lines for
 * searches by position. Matching is done on folded text (upper case, without accents), and an
 * index map leads back to the original spelling for the title and the location. The detectors run
 * in a fixed order, because the technical code is needed to find the title, and both are needed to
 * find the location. A field that is not found is left null or empty, and some of them add a
 * warning.
 */
#include "services/work_order_pdf_parser.h"

#include "data/workforce/covered_task_codes.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

// The patterns below are read with the meaning they have in JavaScript
// engines: "\b" and "\d" are ASCII-only (QRegularExpression's default),
// "\s" also takes the Unicode blanks (spelled out in kBlank), "^" and "\z"
// mark the two ends of the text (never "$", which would also match before a
// final line feed). Every regular expression is thread_local: parses run on
// background workers.

namespace workOrderPdfParser {

namespace {

// This is a complete bracket class, so a quantifier after "\s" applies to it as a whole. Inside
// another class the brackets would nest and change the meaning.
const QString kBlank = QStringLiteral(
    "[\\t\\n\\x{000B}\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]");

// Replaces every "\s" of a pattern (written outside classes) with kBlank.
QString ecma(const QString &pattern)
{
    QString out;
    out.reserve(pattern.size() + 64);
    for (int i = 0; i < pattern.size(); ++i) {
        if (pattern.at(i) == QLatin1Char('\\') && i + 1 < pattern.size()) {
            if (pattern.at(i + 1) == QLatin1Char('s')) {
                out += kBlank;
            } else {
                // An escape is copied as a pair and skipped as a pair. An escaped backslash
                // followed by "s" therefore stays a literal backslash and a letter, and is not
                // mistaken for "\s".
                out += pattern.at(i);
                out += pattern.at(i + 1);
            }
            ++i;
            continue;
        }
        out += pattern.at(i);
    }
    return out;
}

QRegularExpression re(const QString &pattern)
{
    return QRegularExpression(ecma(pattern));
}

// The code shape of a technical location: letters/digits joined by hyphens.
const QString kCodeShape = QStringLiteral("[A-Z0-9]+(?:-[A-Z0-9]+){1,}");

bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    for (const char *needle : needles) {
        if (text.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

// Group 1 of the first match, trimmed; null when there is no match.
QString firstGroup(const QRegularExpression &expression, const QString &text)
{
    const QRegularExpressionMatch match = expression.match(text);
    // Callers test the result with isNull(), so "no match" must stay a null text and not become an
    // empty one.
    if (!match.hasMatch())
        return QString();
    return match.captured(1).trimmed();
}

struct Line
{
    QString text;   // spaces collapsed, trimmed
    FoldedText folded;
};

} // namespace

int FoldedText::toSource(int foldedIndex) const
{
    if (sourceIndex.isEmpty())
        return 0;
    // Clamping lets callers pass the position just after a match. At the end of the folded text it
    // selects the extra last entry, which is the length of the source.
    return sourceIndex.at(std::clamp(foldedIndex, 0, int(sourceIndex.size()) - 1));
}

// Folds one character at a time, since upper-casing can change the length. "Año" becomes "ANO"
// with the map 0, 1, 2, 3; "ß" becomes "SS", and both letters map to the index of the "ß". The map
// thus has one entry per folded unit plus one for the end.
FoldedText foldWithMap(const QString &text)
{
    FoldedText result;
    result.text.reserve(text.size());
    result.sourceIndex.reserve(text.size() + 1);
    int i = 0;
    while (i < text.size()) {
        const int start = i;
        int length = 1;
        // A surrogate pair is upper-cased as one character; split in halves, it would have no case
        // mapping.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            length = 2;
        QString upperCased = text.mid(i, length).toUpper();
        for (QChar &ch : upperCased) {
            switch (ch.unicode()) {
            case 0x00C1: ch = QLatin1Char('A'); break; // Á
            case 0x00C9: ch = QLatin1Char('E'); break; // É
            case 0x00CD: ch = QLatin1Char('I'); break; // Í
            case 0x00D3: ch = QLatin1Char('O'); break; // Ó
            case 0x00DA: ch = QLatin1Char('U'); break; // Ú
            case 0x00DC: ch = QLatin1Char('U'); break; // Ü
            case 0x00D1: ch = QLatin1Char('N'); break; // Ñ
            default: break;
            }
        }
        result.text += upperCased;
        for (int k = 0; k < upperCased.size(); ++k)
            result.sourceIndex.append(start);
        i += length;
    }
    // The end entry lets a cut that reaches the end of the folded text map to the end of the
    // source.
    result.sourceIndex.append(text.size());
    return result;
}

QString fold(const QString &text)
{
    return foldWithMap(text).text;
}

// The strict form needs the word TAREA near the start: "TAREA NO. 012" captures "12", since
// leading zeros stay outside the group. "TAREA 12345" gives nothing, because at most four digits
// may precede the word boundary. The lenient form takes the first number of the line, whatever
// text precedes it, so it suits only lines already known to belong to a task list.
QString taskCodeFromLine(const QString &foldedLine, bool lenient)
{
    thread_local const QRegularExpression strict = re(QStringLiteral(
        "^(?:[\\x{2022}\\x{00B7}#*\\-]\\s*)?TAREA\\s*(?:N(?:O|RO)?\\.?\\s*)?[:#\\-]?\\s*0*(\\d{1,4})"
        "\\b"));
    // The number must be followed by a blank and a letter, by a dash or colon, or by the end of
    // the line. "012 PODA" gives "12", while "12/03/2024" gives nothing, because the pattern
    // cannot skip digits to try a later number.
    thread_local const QRegularExpression loose =
        re(QStringLiteral("^[^0-9]*0*(\\d{1,4})(?:\\s+[A-Z]|\\s*[-:]|\\z)"));
    QRegularExpressionMatch match = strict.match(foldedLine);
    if (!match.hasMatch() && lenient)
        match = loose.match(foldedLine);
    if (!match.hasMatch())
        return QString();
    return normalizeCoveredTaskCode(match.captured(1));
}

bool isCoveredTasksHeader(const QString &foldedLine)
{
    thread_local const QRegularExpression one = re(QStringLiteral("\\bTAREA\\s+CUBIERTA\\b"));
    thread_local const QRegularExpression many = re(QStringLiteral("\\bTAREAS\\s+CUBIERTAS\\b"));
    return one.match(foldedLine).hasMatch() || many.match(foldedLine).hasMatch() ||
           containsAny(foldedLine, {"TAREAS CRITICAS CUBIERTAS", "TAREAS CRITICAS PARA LA ACTIVIDAD",
                                    "TAREAS CRITICAS PARA LA EJECUCION DE LA ACTIVIDAD"});
}

// Marks where a list of covered tasks ends. Without this stop, the lenient task pattern would take
// numbers from the next section, such as the 5 of "5. REGISTROS", for task codes.
bool startsNewDocumentBlock(const QString &foldedLine)
{
    thread_local const QRegularExpression records = re(QStringLiteral("^\\d+\\.?\\s+REGISTROS?\\b"));
    for (const char *prefix : {"MANUAL", "DOCUMENTOS PARA", "LISTA DE OBJETOS", "FECHA ", "COORDINACION"}) {
        if (foldedLine.startsWith(QLatin1String(prefix)))
            return true;
    }
    return records.match(foldedLine).hasMatch() || foldedLine == QLatin1String("REGISTROS") ||
           foldedLine.startsWith(QLatin1String("REGISTROS:"));
}

namespace {

bool isCodeShape(const QString &folded)
{
    thread_local const QRegularExpression shape = re(QStringLiteral("^") + kCodeShape + QStringLiteral("\\z"));
    return shape.match(folded).hasMatch();
}

} // namespace

// Tells an activity by one of the keywords, so it can be applied to a line from anywhere in the
// document. The length is measured on the folded, trimmed text and must be from 5 to 160.
bool isActivityCandidate(const QString &text)
{
    thread_local const QRegularExpression keyword = re(QStringLiteral(
        "\\b(MANTENIMIENTO|MTTO|CORRECTIVO|REPARACION|INSPECCION|RECORRIDO|PODA|VEGETAL|ADECUACION|"
        "LIMPIEZA|CAMBIO|PATRULLAJE|VERIFICACION|PRUEBA|HOT\\s*TAP|INSTALACION|RETIRO|REEMPLAZO)\\b"));
    const QString t = fold(text).trimmed();
    if (t.size() < 5 || t.size() > 160)
        return false;
    if (containsAny(t, {"UBICACION TECNICA", "NUMERO DE ORDEN", "COORDINACION", "CONTRATISTA",
                        "FECHA FIN", "FECHA INICIO", "COPIA N", "PAG "}))
        return false;
    // A code can contain a keyword as a whole word: "PODA-12" would pass the keyword test below.
    if (isCodeShape(t))
        return false;
    return keyword.match(t).hasMatch();
}

// The weaker test, with no keyword asked for. It only makes sense for text found next to or below
// the technical-location label, where position already suggests an activity; elsewhere nearly any
// sentence would pass.
bool isPlausibleActivityCell(const QString &text)
{
    thread_local const QRegularExpression digits = re(QStringLiteral("^[0-9]+(?:-[0-9]+)*\\z"));
    const QString t = fold(text).trimmed();
    if (t.size() < 5 || t.size() > 160)
        return false;
    // Numbers need their own pattern, because the code shape demands a hyphen: "4500123" is caught
    // by the first test and "AB-12" by the second.
    if (digits.match(t).hasMatch() || isCodeShape(t))
        return false;
    if (containsAny(t, {"UBICACION TECNICA", "NUMERO DE ORDEN", "FECHA INICIO", "FECHA DE INICIO",
                        "FECHA FIN", "FECHA DE FIN", "COORDINACION", "CONTRATISTA", "COPIA N"}))
        return false;
    return !t.startsWith(QLatin1String("PAG "));
}

// Expects folded text, as the words are compared without accents. Length counts up to 100 points
// and the keywords add to it: "PODA DE ARBOLES" has 15 characters and scores 15 + 35 = 50.
int activityScore(const QString &t)
{
    int score = std::min<int>(t.size(), 100);
    if (t.contains(QLatin1String("MANTENIMIENTO")))
        score += 40;
    if (t.contains(QLatin1String("RECORRIDO")) || t.contains(QLatin1String("INSPECCION")))
        score += 35;
    if (t.contains(QLatin1String("PODA")))
        score += 35;
    if (t.contains(QLatin1String("ESTACION")))
        score += 15;
    if (t.contains(QLatin1String("MTTO ")))
        score -= 10;
    return score;
}

namespace {

bool isLocationCandidate(const QString &candidate, const QString &technicalCode,
                         const QString &title)
{
    thread_local const QRegularExpression bareDate =
        re(QStringLiteral("^\\d{1,2}[./-]\\d{1,2}[./-]\\d{2,4}\\z"));
    const QString t = fold(candidate).trimmed();
    if (t.size() < 4 || t.size() > 120)
        return false;
    // The code and the title are found before the location, and a line that merely repeats one of
    // them must not be reported as the place. Folding both sides makes accents and case
    // irrelevant.
    if (!technicalCode.isNull() && t == fold(technicalCode))
        return false;
    if (!title.isEmpty() && t == fold(title))
        return false;
    if (containsAny(t, {"UBICACION TECNICA", "NUMERO DE ORDEN", "COORDINACION", "CONTRATISTA",
                        "EQUIPO", "ID LOCAL", "IDENTIFICADOR ABC", "LISTA DE OBJETOS", "COPIA N"}))
        return false;
    return !bareDate.match(t).hasMatch();
}

// The smallest position above 0 of a date label in the folded line, or -1.
int firstDateMarker(const QString &foldedLine)
{
    int best = -1;
    for (const char *marker : {"FECHA INICIO", "FECHA DE INICIO", "FECHA FIN", "FECHA DE FIN"}) {
        const int at = foldedLine.indexOf(QLatin1String(marker));
        // Position 0 does not count, because callers keep the text in front of the label and there
        // would be none.
        if (at > 0 && (best < 0 || at < best))
            best = at;
    }
    return best;
}

QString detectOrderNumber(const QString &folded, const QList<Line> &lines)
{
    thread_local const QRegularExpression labelled = re(QStringLiteral(
        "NUMERO\\s+DE\\s+ORDEN\\s*[:#-]?\\s*((?:OT-)?[0-9][0-9-]{4,})"));
    thread_local const QRegularExpression number = re(QStringLiteral("\\b((?:OT-)?[0-9][0-9-]{4,})\\b"));
    // The first attempt runs over the whole text, where the blanks of the pattern also match line
    // breaks, so the value may stand on the next line. A digit and at least four more digits or
    // hyphens are required: "NUMERO DE ORDEN: OT-45001" gives "OT-45001".
    const QString found = firstGroup(labelled, folded);
    if (!found.isNull())
        return found;
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).folded.text.contains(QLatin1String("NUMERO DE ORDEN")))
            continue;
        // In a table the label is a column heading and the value lies further down, so up to three
        // lines below it are tried.
        for (int j = i + 1; j <= i + 3 && j < lines.size(); ++j) {
            const QString &next = lines.at(j).folded.text;
            const QString candidate = firstGroup(number, next);
            // A line with one of these words carries another label, and a number in it may belong
            // to that label.
            if (!candidate.isNull() && !next.contains(QLatin1String("UBICACION")) &&
                !next.contains(QLatin1String("ORDEN DE")))
                return candidate;
        }
    }
    return QString();
}

// The code is taken from folded text and is therefore already folded. withoutCode and detectTitle
// rely on this when they compare it directly with folded lines.
QString detectTechnicalCode(const QString &folded, const QList<Line> &lines)
{
    thread_local const QRegularExpression labelled = re(
        QStringLiteral("UBICACION\\s+TECNICA\\s*[:#-]?\\s*(") + kCodeShape + QStringLiteral(")"));
    thread_local const QRegularExpression code =
        re(QStringLiteral("\\b(") + kCodeShape + QStringLiteral(")\\b"));
    const QString found = firstGroup(labelled, folded);
    if (!found.isNull())
        return found;
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).folded.text.contains(QLatin1String("UBICACION TECNICA")))
            continue;
        // Only two lines are tried here, since the code shape is loose enough to fit other
        // hyphenated values further down.
        for (int j = i + 1; j <= i + 2 && j < lines.size(); ++j) {
            const QString candidate = firstGroup(code, lines.at(j).folded.text);
            if (!candidate.isNull())
                return candidate;
        }
    }
    return QString();
}

QString detectType(const QString &folded)
{
    // The order decides when several phrases occur: corrective wins over support. Preventive is
    // the answer when no phrase is found, so it does not prove that the document says so.
    if (folded.contains(QLatin1String("MANTENIMIENTO CORRECTIVO")))
        return QStringLiteral("CORRECTIVE");
    if (folded.contains(QLatin1String("ORDEN DE APOYO")) ||
        folded.contains(QLatin1String("TIPO DE OT APOYO")))
        return QStringLiteral("SUPPORT");
    return QStringLiteral("PREVENTIVE");
}

// A line below a technical-location label with the code taken away: none
// when the line is the code alone; the rest when it begins with the code and
// a space; else the line itself (trimmed).
std::optional<QString> withoutCode(const QString &line, const QString &technicalCode)
{
    const QString trimmed = line.trimmed();
    if (technicalCode.isNull())
        return trimmed;
    const FoldedText folded = foldWithMap(trimmed);
    if (folded.text == technicalCode)
        return std::nullopt;
    // The added blank keeps the code "AB-12" from matching the start of "AB-123" or "AB-12-C". For
    // "AB-12 Estación Norte" the prefix is 6 long, and the cut leaves "Estación Norte".
    const QString prefix = technicalCode + QLatin1Char(' ');
    if (folded.text.startsWith(prefix))
        return trimmed.mid(folded.toSource(prefix.size())).trimmed();
    return trimmed;
}

// Looks first beside the label, then in the three lines below it, and only then through the whole
// document. Unlike the other detectors it returns an empty text, not a null one, when nothing is
// found.
QString detectTitle(const QList<Line> &lines, const QString &technicalCode)
{
    thread_local const QRegularExpression leadingMarks = re(QStringLiteral("^[:#-]+\\s*"));
    thread_local const QRegularExpression leadingCode =
        re(QStringLiteral("^[A-Za-z0-9]+(?:-[A-Za-z0-9]+){1,}\\s+"));
    static const QString label = QStringLiteral("UBICACION TECNICA");
    for (int i = 0; i < lines.size(); ++i) {
        const FoldedText &foldedLine = lines.at(i).folded;
        const int at = foldedLine.text.indexOf(label);
        if (at < 0)
            continue;
        // The label is located in the folded line and the cut is made in the original one, which
        // keeps the accents. "UBICACIÓN TÉCNICA: AB-12 Poda de árboles" is cut at 17, loses the
        // colon and then the code "AB-12", and ends as "PODA DE ÁRBOLES".
        QString rest = lines.at(i).text.mid(foldedLine.toSource(at + label.size())).trimmed();
        rest.remove(leadingMarks);
        rest = rest.trimmed();
        if (technicalCode.isNull()) {
            rest.remove(leadingCode);
        } else {
            const FoldedText foldedRest = foldWithMap(rest);
            // The cut is made after the code wherever it stands in the rest, so text in front of
            // it is dropped too.
            const int codeAt = foldedRest.text.indexOf(technicalCode);
            if (codeAt >= 0)
                rest = rest.mid(foldedRest.toSource(codeAt + technicalCode.size())).trimmed();
        }
        if (isActivityCandidate(rest) || isPlausibleActivityCell(rest))
            return rest.toUpper();
        QString plausible;
        for (int j = i + 1; j <= i + 3 && j < lines.size(); ++j) {
            const std::optional<QString> next = withoutCode(lines.at(j).text, technicalCode);
            if (!next)
                continue;
            if (isActivityCandidate(*next))
                return next->toUpper();
            // A line with a keyword wins at once, even below a merely plausible one. The first
            // plausible line is remembered and used only if none of the three lines has a keyword.
            if (plausible.isNull() && isPlausibleActivityCell(*next))
                plausible = *next;
        }
        if (!plausible.isNull())
            return plausible.toUpper();
    }

    // No label gave it: the most frequent activity line, then the best scored.
    struct Form
    {
        QString folded;
        QString firstSeen;
        int count = 0;
    };
    QList<Form> forms;
    // Maps the folded line to its position in forms, so "Poda de árboles" and "PODA DE ARBOLES"
    // count as two sightings of one form. The first spelling seen is the one returned.
    QHash<QString, int> indexOf;
    for (const Line &line : lines) {
        if (!isActivityCandidate(line.text))
            continue;
        const QString key = line.folded.text.trimmed();
        const auto found = indexOf.constFind(key);
        if (found == indexOf.cend()) {
            indexOf.insert(key, int(forms.size()));
            forms.append(Form{key, line.text, 1});
        } else {
            ++forms[*found].count;
        }
    }
    if (forms.isEmpty())
        return QStringLiteral("");
    // Each sighting is worth 100 points on top of the score. A line seen twice with score 50 has
    // 250 and beats one seen once with score 90, which has 190. The stable sort leaves equal
    // totals in document order.
    std::stable_sort(forms.begin(), forms.end(), [](const Form &a, const Form &b) {
        return a.count * 100 + activityScore(a.folded) > b.count * 100 + activityScore(b.folded);
    });
    return forms.first().firstSeen.toUpper();
}

// Must run after detectTitle, because the title often stands between the label and the place and
// has to be recognised to be skipped.
QString detectLocation(const QList<Line> &lines, const QString &technicalCode, const QString &title)
{
    const QString foldedTitle = fold(title);
    // What a line holds before its date label, trimmed (the line itself without one).
    const auto beforeDate = [](const QString &line) {
        const FoldedText folded = foldWithMap(line);
        const int marker = firstDateMarker(folded.text);
        return marker > 0 ? line.left(folded.toSource(marker)).trimmed() : line;
    };
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).folded.text.contains(QLatin1String("UBICACION TECNICA")))
            continue;
        for (int j = i + 1; j <= i + 4 && j < lines.size(); ++j) {
            const std::optional<QString> next = withoutCode(lines.at(j).text, technicalCode);
            if (!next)
                continue;
            // Activities other than the chosen title are passed over as well, since a line
            // describing work is not a place.
            if (fold(*next) == foldedTitle || isActivityCandidate(*next))
                continue;
            const QString candidate = beforeDate(*next);
            if (isLocationCandidate(candidate, technicalCode, title))
                return candidate.toUpper();
        }
    }
    // Without a usable line below the label, any line with text before a date label is tried:
    // "Estación Norte FECHA INICIO: 05/03/2024" gives "ESTACIÓN NORTE".
    for (const Line &line : lines) {
        const int marker = firstDateMarker(line.folded.text);
        if (marker <= 0)
            continue;
        const QString candidate = line.text.left(line.folded.toSource(marker)).trimmed();
        if (isLocationCandidate(candidate, technicalCode, title))
            return candidate.toUpper();
    }
    return QString();
}

// The label is a pattern fragment, so groups inside it must be non-capturing; a capturing one
// would shift the day, month and year. The expression is built on each call because it depends on
// the label.
QString labeledDate(const QString &folded, const QString &label)
{
    const QRegularExpression expression =
        re(label + QStringLiteral("\\s*[:#-]?\\s*(\\d{1,2})[./-](\\d{1,2})[./-](\\d{2,4})"));
    const QRegularExpressionMatch match = expression.match(folded);
    if (!match.hasMatch())
        return QString();
    const int day = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    int year = match.captured(3).toInt();
    // Two-digit years below 70 fall in the 2000s and the others in the 1900s: 24 gives 2024, 69
    // gives 2069 and 70 gives 1970.
    if (year < 100)
        year += year < 70 ? 2000 : 1900;
    // An impossible date such as 31/02/2024 gives null, and later matches of the label are not
    // tried. A valid "5/3/24" is read day first and becomes "2024-03-05".
    if (!QDate::isValid(year, month, day))
        return QString();
    return QStringLiteral("%1-%2-%3")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'));
}

// Takes a colon or a point between hour and minutes, so "7.30" becomes "07:30". The pattern limits
// the minutes to 59, while the hour is checked afterwards and 24 or more gives null. The label
// follows the same rule as in labeledDate.
QString labeledTime(const QString &folded, const QString &label)
{
    const QRegularExpression expression =
        re(label + QStringLiteral("\\s*[:#-]?\\s*(\\d{1,2})[:.]([0-5]\\d)"));
    const QRegularExpressionMatch match = expression.match(folded);
    if (!match.hasMatch())
        return QString();
    const int hour = match.captured(1).toInt();
    if (hour >= 24)
        return QString();
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(match.captured(2));
}

// Works in two passes: lines that name a TAREA count anywhere, while bare numbers count only below
// a covered-tasks heading. Lines seen by both passes do no harm, because add drops repeated and
// empty codes.
QStringList detectCoveredTaskCodes(const QList<Line> &lines)
{
    QStringList codes;
    const auto add = [&codes](const QString &code) {
        if (!code.isEmpty() && !codes.contains(code))
            codes.append(code);
    };
    for (const Line &line : lines)
        add(taskCodeFromLine(line.folded.text, false));
    for (int i = 0; i < lines.size(); ++i) {
        if (!isCoveredTasksHeader(lines.at(i).folded.text))
            continue;
        // The heading may carry a code itself, as in "TAREAS CUBIERTAS: 12".
        add(taskCodeFromLine(lines.at(i).folded.text, true));
        // The limit of 24 lines bounds the lenient reading when no line that opens another section
        // follows.
        for (int j = i + 1; j <= i + 24 && j < lines.size(); ++j) {
            const QString &next = lines.at(j).folded.text;
            if (startsNewDocumentBlock(next))
                break;
            add(taskCodeFromLine(next, true));
        }
    }
    // Two numeric codes are compared by value, which puts "9" before "12"; as text the order would
    // be reversed. Otherwise the comparison is by text.
    std::stable_sort(codes.begin(), codes.end(), [](const QString &a, const QString &b) {
        bool aNumber = false;
        bool bNumber = false;
        const qlonglong aValue = a.toLongLong(&aNumber);
        const qlonglong bValue = b.toLongLong(&bNumber);
        if (aNumber && bNumber)
            return aValue < bValue;
        return a < b;
    });
    return codes;
}

} // namespace

} // namespace workOrderPdfParser

WorkOrderPdfDraft parseWorkOrderPdfText(const QString &text, int pageCount)
{
    using namespace workOrderPdfParser;
    thread_local const QRegularExpression manyBreaks(QStringLiteral("\\n{3,}"));
    thread_local const QRegularExpression blanks(QStringLiteral("[ \\t]+"));

    QString normalized = text;
    // A "\r\n" pair turns into two line feeds. This is harmless, because empty lines are dropped
    // below and the label patterns accept several breaks.
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normalized.replace(QLatin1Char('\f'), QLatin1Char('\n'));
    normalized.replace(QChar(0x00A0), QLatin1Char(' '));
    // A soft hyphen is an invisible break hint; left inside a word, it would keep labels and
    // keywords from matching.
    normalized.remove(QChar(0x00AD));
    normalized.replace(manyBreaks, QStringLiteral("\n\n"));

    QList<Line> lines;
    for (const QString &raw : normalized.split(QLatin1Char('\n'))) {
        QString line = raw;
        line.replace(blanks, QStringLiteral(" "));
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        lines.append(Line{line, foldWithMap(line)});
    }
    // Line breaks are kept here, so label patterns can still reach a value on the next line.
    // Collapsing runs of blanks lets detectors search for phrases written with a single space.
    QString spaced = normalized;
    spaced.replace(blanks, QStringLiteral(" "));
    const QString folded = fold(spaced);

    WorkOrderPdfDraft draft;
    draft.pageCount = pageCount;
    draft.officialNumber = detectOrderNumber(folded, lines);
    // The code has to be known before the title, and the title before the location, as each call
    // takes the earlier results.
    const QString technicalCode = detectTechnicalCode(folded, lines);
    draft.type = detectType(folded);
    draft.title = detectTitle(lines, technicalCode);
    draft.location = detectLocation(lines, technicalCode, draft.title);
    draft.startDate = labeledDate(folded, QStringLiteral("FECHA(?: DE)? INICIO"));
    draft.endDate = labeledDate(folded, QStringLiteral("FECHA(?: DE)? FIN"));
    draft.startTime = labeledTime(folded, QStringLiteral("HORA(?: DE)? INICIO"));
    draft.endTime = labeledTime(folded, QStringLiteral("HORA(?: DE)? FIN"));
    draft.coveredTaskCodes = detectCoveredTaskCodes(lines);

    using namespace workOrderPdfWarnings;
    // Warnings do not stop the parse: the draft is returned with whatever was found. The title is
    // tested for empty and the others for null, matching what their detectors return on failure.
    if (draft.officialNumber.isNull())
        draft.warnings.append(kNoNumber);
    if (draft.title.isEmpty())
        draft.warnings.append(kNoTitle);
    if (draft.location.isNull())
        draft.warnings.append(kNoLocation);
    if (draft.startDate.isNull())
        draft.warnings.append(kNoStartDate);
    if (draft.endDate.isNull())
        draft.warnings.append(kNoEndDate);
    return draft;
}

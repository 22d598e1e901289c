/*
 * Holds the program to one source of icons, the icon font, partly by scanning its source text and
 * partly by drawing. The source scans collect string literals with their file and line, and the
 * tests judge each one: no symbol characters posing as icons, no icon name without a code point,
 * no button variant without a style rule. Because a scan that found nothing would pass silently,
 * the tests first try the scanner on small samples written to a temporary folder, or ask for known
 * uses and minimum counts. The drawing tests then render icons and buttons and compare pixels.
 */
#include "source_scan.h"
#include "widget_test_support.h"

#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QDirIterator>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The macro must expand to a string literal, since it is joined to the one after it at compile
// time. There is no trailing slash, which is why one more character is dropped where this prefix
// is cut from a path.
const QString kAppSources = QStringLiteral(VEKARO_SOURCE_DIR "/src/app");

// The names and code points the font package lists beside the font.
QHash<QString, char32_t> packageCodePoints()
{
    QFile file(
        QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"));
    QHash<QString, char32_t> points;
    // An unreadable list gives an empty hash, which the caller turns into a failure before it
    // compares any name.
    if (!file.open(QIODevice::ReadOnly))
        return points;
    // Matches a quoted name of lower-case letters, digits and underscores, then a colon and
    // lower-case hex digits: an entry "a_1": e000 yields the name a_1 and the code point 0xE000.
    static const QRegularExpression entry(QStringLiteral(R"re("([a-z0-9_]+)":\s*([0-9a-f]+))re"));
    const QString text = QString::fromUtf8(file.readAll());
    for (auto match = entry.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        // A name listed twice keeps its last code point, as insert replaces the earlier value.
        points.insert(found.captured(1), char32_t(found.captured(2).toUInt(nullptr, 16)));
    }
    return points;
}

// Both the value and the whole file path must match exactly; the line of the use plays no part, so
// code may move within its file.
bool contains(const QList<sourceScan::Use> &uses, const QString &value, const QString &file)
{
    return std::any_of(uses.cbegin(), uses.cend(), [&](const sourceScan::Use &use) {
        return use.value == value && use.file == file;
    });
}

// Counts the pixels of an image close to `color`.
int pixelsOf(const QImage &image, const QColor &color)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Mostly opaque pixels count, which leaves out the faint edge of a smoothed glyph.
            // Each channel may differ by up to 39: a red of 100 accepts 61 to 139.
            if (pixel.alpha() > 200 && qAbs(pixel.red() - color.red()) < 40 &&
                qAbs(pixel.green() - color.green()) < 40 && qAbs(pixel.blue() - color.blue()) < 40)
                ++count;
        }
    return count;
}

// The character starting at `at` (a pair of surrogates counts as one).
char32_t characterAt(const QString &text, qsizetype at)
{
    // A high surrogate at the very end has no partner, so it is returned as it is instead of
    // reading past the text. For "💾" the units D83D and DCBE combine into 0x1F4BE. The index
    // itself must lie inside the text.
    return text.at(at).isHighSurrogate() && at + 1 < text.size()
               ? QChar::surrogateToUcs4(text.at(at), text.at(at + 1))
               : text.at(at).unicode();
}

// Whether a character is a symbol that stands in for an icon: arrows, technical
// signs, geometric shapes, dingbats, pictographs and emoji, the vertical
// ellipsis, the information sign and the single angle quotes. An arrow between
// two words (" → ") is text and stays.
bool isStandIn(const QString &text, qsizetype at)
{
    const char32_t c = characterAt(text, at);
    // Both ends of a range belong to it.
    const auto within = [c](char32_t from, char32_t to) { return c >= from && c <= to; };
    if (within(0x2190, 0x21FF)) {
        const bool spaced = at > 0 && at + 1 < text.size() && text.at(at - 1) == QLatin1Char(' ') &&
                            text.at(at + 1) == QLatin1Char(' ');
        return !spaced;
    }
    // A plus sign alone, or leading the text before a blank ("+  AGREGAR"),
    // stands in for the add icon; "+57" or "A + B" are text.
    if (c == U'+')
        return at == 0 && (text.size() == 1 || text.at(1) == QLatin1Char(' '));
    // The second range runs across several blocks: ● (25CF), ☁ (2601) and ➤ (27A4) all fall in it.
    // FE0F is the selector that asks for the emoji form of the character before it, so a symbol
    // followed by it is reported as two entries.
    return within(0x2300, 0x23FF) || within(0x25A0, 0x27BF) || within(0x27F0, 0x27FF) ||
           within(0x2900, 0x297F) || within(0x2B00, 0x2BFF) || within(0x1F000, 0x1FAFF) ||
           c == 0x22EE || c == 0x2139 || c == 0x2039 || c == 0x203A || c == 0xFE0F;
}

// The stand-in characters of a text, as "U+XXXX".
QStringList standIns(const QString &text)
{
    QStringList found;
    // Walks UTF-16 units and skips low surrogates, so a pair is reported once, at its first half.
    // Repeats are kept: "✓✓" gives two entries. The number is padded to four digits, so a plus
    // sign reads U+002B, while 1F4BE keeps its five.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!text.at(i).isLowSurrogate() && isStandIn(text, i))
            found << QStringLiteral("U+%1").arg(uint(characterAt(text, i)), 4, 16, QLatin1Char('0')).toUpper();
    return found;
}

// Sorting makes the result independent of the order in which the scan meets the uses, and a value
// read twice appears once. An expected list must therefore be written in sorted order.
QStringList valuesIn(const QList<sourceScan::Use> &uses)
{
    QStringList values;
    for (const sourceScan::Use &use : uses)
        values << use.value;
    values.sort();
    values.removeDuplicates();
    return values;
}

} // namespace

// Every form in which the program hands an icon its name is read; texts
// that reach other parameters are not.
TEST(SourceScan, ReadsTheNameInEveryFormTheProgramUses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("page.cpp")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The sample gives "plain" to every parameter or field that is not an icon, so a scan that
    // picked the wrong position would bring that word into the result.
    file.write(R"cpp(
struct Tab
{
    QString id;
    QString icon;
};
void button(const QString &text, const QString &icon);
void build(bool on)
{
    button(QStringLiteral("plain"), QStringLiteral("by_argument"));
    button(QStringLiteral("plain"), on ? QStringLiteral("either_a") : QStringLiteral("either_b"));
    QString icon = QStringLiteral("by_assignment");
    Tab single{QStringLiteral("plain"), QStringLiteral("by_row")};
    const Tab rows[] = {{QStringLiteral("plain"), QStringLiteral("by_array")}};
    QList<Tab> tabs = {{QStringLiteral("plain"), QStringLiteral("by_list")}};
    tabs.append({QStringLiteral("plain"), QStringLiteral("by_append")});
    tabs.push_back({QStringLiteral("plain"), QStringLiteral("by_push_back")});
    tabs << Tab{QStringLiteral("plain"), QStringLiteral("by_stream")};
    auto add = [&](const QString &id, const QString &icon) { tabs.append(Tab{id, icon}); };
    add(QStringLiteral("plain"), QStringLiteral("by_lambda"));
    widget->setProperty("icon", QStringLiteral("by_property"));
    // button(QStringLiteral("plain"), QStringLiteral("in_a_comment"));
}
)cpp");
    // Closing writes out what is still buffered; the scan opens the file by its path and must find
    // it complete.
    file.close();
    // The pattern lists the names of the parameters, fields, variables and properties whose
    // literals are wanted.
    const QList<sourceScan::Use> uses =
        sourceScan::literalUses(dir.path(), QStringLiteral(R"(icon|iconName|\w*Icon)"));
    EXPECT_EQ(valuesIn(uses),
              (QStringList{"by_append", "by_argument", "by_array", "by_assignment", "by_lambda",
                           "by_list", "by_property", "by_push_back", "by_row", "by_stream",
                           "either_a", "either_b"}));
    // Paths are given relative to the scanned folder, the form the lookups by page further down
    // rely on.
    for (const sourceScan::Use &use : uses)
        EXPECT_EQ(use.file, QStringLiteral("page.cpp"));
}

// Pairs each text with the exact list it must give, so both a missed symbol and a false alarm
// fail. In " + " the plus sign is at index 1, not 0, and so it is text.
TEST(Icons, AStandInSymbolIsToldFromText)
{
    const struct
    {
        const char *text;
        QStringList found;
    } cases[] = {
        {"➤", {"U+27A4"}},
        {"✓✓", {"U+2713", "U+2713"}},
        {"☁\nFOTO PENDIENTE DE SINCRONIZACIÓN", {"U+2601"}},
        {"←", {"U+2190"}},
        {"ADMINISTRAR EMPRESA  →", {"U+2192"}},
        {"⋮", {"U+22EE"}},
        {"ℹ EL PRIMER INGRESO", {"U+2139"}},
        {"‹", {"U+2039"}},
        {"💾", {"U+1F4BE"}},
        {"● ACTIVO", {"U+25CF"}},
        {"+", {"U+002B"}},
        {"+  REGISTRAR ARTÍCULO", {"U+002B"}},
        // Text: an arrow between words, punctuation, accents, the middle dot.
        {"2025-03-07 → SIN FECHA", {}},
        {"PRIMERO CREA UN TIPO EN ALMACÉN → EQUIPOS", {}},
        {"ÁREA · «NECESITA» — 5 … 7 • Ñ", {}},
        {"+57 300 000 0000", {}},
        {"2 + 2", {}},
        {" + ", {}},
    };
    // The table holds UTF-8 bytes, hence the conversion before the characters are looked at.
    for (const auto &c : cases)
        EXPECT_EQ(standIns(QString::fromUtf8(c.text)), c.found) << c.text;
}

// No text of the program stands a symbol character in for an icon: icons are
// drawn from the icon font.
TEST(Icons, NoStandInSymbolIsLeftInTheProgramsTexts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("escaped.cpp")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first escape is resolved by the compiler, so the file holds the symbol itself inside a
    // comment. The second has a doubled backslash, so the file holds the escape as typed and the
    // scan has to decode it.
    file.write("// \u2713 in a comment\nconst auto mark = QStringLiteral(\"\\u2713 LISTO\");\n");
    file.close();
    const QList<sourceScan::Use> escaped = sourceScan::textLiterals(dir.path());
    // Exactly one literal: the comment must not be counted.
    ASSERT_EQ(escaped.size(), 1);
    EXPECT_EQ(standIns(escaped.first().value), QStringList{"U+2713"});
    EXPECT_EQ(escaped.first().line, 2);

    const QList<sourceScan::Use> texts = sourceScan::textLiterals(kAppSources);
    // A wrong folder or a broken scan would leave the loop below with nothing to check, and the
    // test would pass.
    ASSERT_GT(texts.size(), 1000);
    for (const sourceScan::Use &text : texts) {
        const QStringList found = standIns(text.value);
        EXPECT_TRUE(found.isEmpty())
            << text.file.toStdString() << ":" << text.line << " shows "
            << found.join(QLatin1Char(' ')).toStdString() << " in \"" << text.value.toStdString()
            << "\"; draw a Material icon through widgets/icons.h instead";
    }
}

// No page draws one of the style's own pictures (a floppy, a folder, a hard
// disk, …): every icon is a glyph of the icon font.
TEST(Icons, NoPictureOfTheStyleIsDrawn)
{
    // The opening parenthesis is part of the match, so the bare name of the function does not
    // count.
    static const QRegularExpression call(QStringLiteral(R"(\bstandard(Icon|Pixmap)\s*\()"));
    int files = 0;
    QDirIterator it(kAppSources, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        ++files;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            // Keeps what stands before the first double slash, so a call named in a line comment
            // is not reported.
            const QString code = lines.at(i).section(QStringLiteral("//"), 0, 0);
            EXPECT_FALSE(code.contains(call))
                << file.fileName().mid(kAppSources.size() + 1).toStdString() << ":" << i + 1
                << " draws a picture of the style; use widgets/icons.h";
        }
    }
    // Guards against a folder that holds few or no sources, where no line would have been checked.
    EXPECT_GT(files, 100);
}

TEST(Icons, EveryNameTheProgramDrawsIsAGlyphOfTheFont)
{
    ASSERT_TRUE(icons::loadFont()) << icons::fontPath().toStdString();
    // Loaded straight from the font file, so the glyph check below cannot be answered by a
    // substitute font.
    const QRawFont font(icons::fontPath(), 24);
    ASSERT_TRUE(font.isValid());
    const QHash<QString, char32_t> listed = packageCodePoints();
    ASSERT_FALSE(listed.isEmpty());
    for (const QString &name : icons::names()) {
        // A name the package does not list yields 0 here, so a code point made up for it fails the
        // comparison.
        EXPECT_EQ(icons::codePoint(name), listed.value(name)) << name.toStdString();
        EXPECT_TRUE(font.supportsCharacter(icons::codePoint(name))) << name.toStdString();
    }

    // The lookups that follow name real uses in real pages. When a page is moved or its icon
    // changed, its pair here has to change too.
    const QList<sourceScan::Use> uses =
        sourceScan::literalUses(kAppSources, QStringLiteral(R"(icon|iconName|\w*Icon)"),
                                QStringLiteral("icon"), {QStringLiteral("widgets/icons.cpp")});
    // Calls, tables and assignments are all read.
    EXPECT_TRUE(contains(uses, QStringLiteral("local_shipping"),
                         QStringLiteral("screens/programming/programme_panels.cpp")));
    EXPECT_TRUE(contains(uses, QStringLiteral("handshake"),
                         QStringLiteral("screens/shell/worker_shell.cpp")));
    EXPECT_TRUE(contains(uses, QStringLiteral("block"),
                         QStringLiteral("screens/chat/chat_conversation_page.cpp")));
    // Unnamed rows added to a list, and a lambda's arguments.
    EXPECT_TRUE(contains(uses, QStringLiteral("pending"),
                         QStringLiteral("screens/warehouse/warehouse_role_pages.cpp")));
    EXPECT_TRUE(contains(uses, QStringLiteral("local_shipping"),
                         QStringLiteral("screens/worker/worker_work_order_page.cpp")));
    // An unknown name has the code point 0, which is what this check relies on.
    for (const sourceScan::Use &use : uses)
        EXPECT_NE(icons::codePoint(use.value), 0U)
            << "icon \"" << use.value.toStdString() << "\" in " << use.file.toStdString() << ":"
            << use.line << " is not a Material icon the program knows";
}

TEST(Icons, AnIconIsDrawnInItsColourAndAnUnknownNameDrawsNothing)
{
    const QImage truck =
        icons::pixmap(QStringLiteral("local_shipping"), 48, theme::primary).toImage();
    EXPECT_EQ(truck.size(), QSize(48, 48));
    // The square has 48 × 48 = 2304 pixels, so the threshold asks for a real shape without fixing
    // its exact outline.
    EXPECT_GT(pixelsOf(truck, theme::primary), 200);
    // Centred in its square: the ink reaches neither edge of the square.
    EXPECT_EQ(truck.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(truck.pixelColor(47, 47).alpha(), 0);
    // At a ratio of 2.0, 24 logical pixels become 48 in the image, whose size is counted in device
    // pixels.
    const QImage sharp =
        icons::pixmap(QStringLiteral("local_shipping"), 24, theme::error, 2.0).toImage();
    EXPECT_EQ(sharp.size(), QSize(48, 48));
    EXPECT_GT(pixelsOf(sharp, theme::error), 200);

    const QImage unknown = icons::pixmap(QStringLiteral("truck"), 48, theme::primary).toImage();
    EXPECT_EQ(pixelsOf(unknown, theme::primary), 0);

    const QIcon icon = icons::icon(QStringLiteral("search"), theme::muted);
    EXPECT_GT(pixelsOf(icon.pixmap(32).toImage(), theme::muted), 20);
    // Disabled, the icon fades.
    EXPECT_EQ(pixelsOf(icon.pixmap(QSize(32, 32), QIcon::Disabled).toImage(), theme::muted), 0);
}

// Every variant a page sets has a rule, and looks different checked and
// disabled.
TEST(Theme, EveryButtonVariantOfTheProgramHasItsLooks)
{
    useAppTheme();
    const QList<sourceScan::Use> uses =
        sourceScan::literalUses(kAppSources, QStringLiteral("variant"));
    EXPECT_TRUE(contains(uses, QStringLiteral("tonal"),
                         QStringLiteral("screens/programming/admin_programming_page.cpp")));
    EXPECT_TRUE(
        contains(uses, QStringLiteral("filled"), QStringLiteral("widgets/work_order_tabs.cpp")));
    QStringList variants;
    for (const sourceScan::Use &use : uses) {
        // The rule must be spelled exactly like this in the style sheet, double quotes included;
        // an equivalent selector written otherwise would not be found.
        EXPECT_TRUE(theme::styleSheet().contains(
            QStringLiteral("QPushButton[variant=\"%1\"]").arg(use.value)))
            << "variant \"" << use.value.toStdString() << "\" of " << use.file.toStdString() << ":"
            << use.line << " has no rule in the style sheet";
        if (!variants.contains(use.value))
            variants.append(use.value);
    }

    QWidget window;
    // The layout gives the window ownership of every button added, so they are destroyed with it
    // at the end of the test.
    auto *row = new QHBoxLayout(&window);
    QList<QPushButton *> buttons;
    for (const QString &variant : std::as_const(variants)) {
        auto *button = new QPushButton(QStringLiteral("GUARDAR"));
        // Set before the window is shown, so the rules that select on this property apply when the
        // button is first styled; a later change would need the style applied again.
        button->setProperty("variant", variant);
        button->setCheckable(true);
        row->addWidget(button);
        buttons.append(button);
    }
    window.show();
    settle();
    for (QPushButton *button : std::as_const(buttons)) {
        const std::string variant = button->property("variant").toString().toStdString();
        // The plain look is taken first, as the reference for the other two.
        const QImage plain = button->grab().toImage();
        button->setChecked(true);
        const QImage checked = button->grab().toImage();
        // Unchecked again before it is disabled, so the last picture differs from the plain one by
        // a single state.
        button->setChecked(false);
        button->setEnabled(false);
        const QImage disabled = button->grab().toImage();
        EXPECT_NE(plain, checked) << variant << " looks the same checked";
        EXPECT_NE(plain, disabled) << variant << " looks the same disabled";
    }
}

#include "source_scan.h"
#include "widget_test_support.h"

#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString kAppSources = QStringLiteral(VEKARO_SOURCE_DIR "/src/app");

// The names and code points the font package lists beside the font.
QHash<QString, char32_t> packageCodePoints()
{
    QFile file(
        QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"));
    QHash<QString, char32_t> points;
    if (!file.open(QIODevice::ReadOnly))
        return points;
    static const QRegularExpression entry(QStringLiteral(R"re("([a-z0-9_]+)":\s*([0-9a-f]+))re"));
    const QString text = QString::fromUtf8(file.readAll());
    for (auto match = entry.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        points.insert(found.captured(1), char32_t(found.captured(2).toUInt(nullptr, 16)));
    }
    return points;
}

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
            if (pixel.alpha() > 200 && qAbs(pixel.red() - color.red()) < 40 &&
                qAbs(pixel.green() - color.green()) < 40 && qAbs(pixel.blue() - color.blue()) < 40)
                ++count;
        }
    return count;
}

} // namespace

TEST(Icons, EveryNameTheProgramDrawsIsAGlyphOfTheFont)
{
    ASSERT_TRUE(icons::loadFont()) << icons::fontPath().toStdString();
    const QRawFont font(icons::fontPath(), 24);
    ASSERT_TRUE(font.isValid());
    const QHash<QString, char32_t> listed = packageCodePoints();
    ASSERT_FALSE(listed.isEmpty());
    for (const QString &name : icons::names()) {
        EXPECT_EQ(icons::codePoint(name), listed.value(name)) << name.toStdString();
        EXPECT_TRUE(font.supportsCharacter(icons::codePoint(name))) << name.toStdString();
    }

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
    EXPECT_GT(pixelsOf(truck, theme::primary), 200);
    // Centred in its square: the ink reaches neither edge of the square.
    EXPECT_EQ(truck.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(truck.pixelColor(47, 47).alpha(), 0);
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
        EXPECT_TRUE(theme::styleSheet().contains(
            QStringLiteral("QPushButton[variant=\"%1\"]").arg(use.value)))
            << "variant \"" << use.value.toStdString() << "\" of " << use.file.toStdString() << ":"
            << use.line << " has no rule in the style sheet";
        if (!variants.contains(use.value))
            variants.append(use.value);
    }

    QWidget window;
    auto *row = new QHBoxLayout(&window);
    QList<QPushButton *> buttons;
    for (const QString &variant : std::as_const(variants)) {
        auto *button = new QPushButton(QStringLiteral("GUARDAR"));
        button->setProperty("variant", variant);
        button->setCheckable(true);
        row->addWidget(button);
        buttons.append(button);
    }
    window.show();
    settle();
    for (QPushButton *button : std::as_const(buttons)) {
        const std::string variant = button->property("variant").toString().toStdString();
        const QImage plain = button->grab().toImage();
        button->setChecked(true);
        const QImage checked = button->grab().toImage();
        button->setChecked(false);
        button->setEnabled(false);
        const QImage disabled = button->grab().toImage();
        EXPECT_NE(plain, checked) << variant << " looks the same checked";
        EXPECT_NE(plain, disabled) << variant << " looks the same disabled";
    }
}

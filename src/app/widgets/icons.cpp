/*
 * Turns Material icon names into icons, images and rich text by drawing glyphs of one font.
 * codePoint looks a name up in a sorted table, loadFont loads the font on first need and remembers
 * the outcome, and pixmap draws the glyph centred in a square. Button icons go through an engine
 * that calls pixmap afresh for each size and mode, while labels get a finished image. An unknown
 * name or a missing font leaves the image transparent instead of failing. The marks at the end set
 * a glyph or a letter on a gradient tile.
 */
#include "widgets/icons.h"

#include "widgets/theme.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <iterator>

namespace icons {
namespace {

// The Material names the program draws and their code points in the font
// (as listed by the font package's _variables.scss). Sorted by name.
struct Entry
{
    const char *name;
    char32_t codePoint;
};

// codePoint searches this table by halves, so a new entry must go in its byte order or it may not
// be found. The underscore sorts before the small letters, which is why "check_circle" comes
// before "checklist".
constexpr Entry kIcons[] = {
    {"account_circle", 0xe853},
    {"account_tree", 0xe97a},
    {"add", 0xe145},
    {"add_a_photo", 0xe439},
    {"apartment", 0xea40},
    {"arrow_back", 0xe5c4},
    {"arrow_drop_down", 0xe5c5},
    {"arrow_forward", 0xe5c8},
    {"assignment_return", 0xe860},
    {"attach_file", 0xe226},
    {"badge", 0xea67},
    {"block", 0xe14b},
    {"build", 0xe869},
    {"calendar_month", 0xebcc},
    {"campaign", 0xef49},
    {"chat", 0xe0b7},
    {"chat_bubble", 0xe0ca},
    {"check", 0xe5ca},
    {"check_box", 0xe834},
    {"check_circle", 0xe86c},
    {"checklist", 0xe6b1},
    {"chevron_left", 0xe5cb},
    {"chevron_right", 0xe5cc},
    {"circle", 0xef4a},
    {"close", 0xe5cd},
    {"cloud_done", 0xe2bf},
    {"cloud_download", 0xe2c0},
    {"cloud_off", 0xe2c1},
    {"comment", 0xe0b9},
    {"construction", 0xea3c},
    {"dashboard", 0xe871},
    {"delete", 0xe872},
    {"delete_forever", 0xe92b},
    {"description", 0xe873},
    {"devices", 0xe1b1},
    {"directions_car", 0xe531},
    {"dns", 0xe875},
    {"done", 0xe876},
    {"done_all", 0xe877},
    {"download", 0xf090},
    {"edit", 0xe3c9},
    {"edit_calendar", 0xe742},
    {"emergency", 0xe1eb},
    {"engineering", 0xea3d},
    {"error", 0xe000},
    {"error_outline", 0xe001},
    {"event_busy", 0xe615},
    {"event_note", 0xe616},
    {"expand_less", 0xe5ce},
    {"expand_more", 0xe5cf},
    {"file_upload", 0xe2c6},
    {"groups", 0xf233},
    {"handshake", 0xebcb},
    {"handyman", 0xf10b},
    {"health_and_safety", 0xe1d5},
    {"history", 0xe889},
    {"home", 0xe88a},
    {"hourglass_empty", 0xe88b},
    {"inbox", 0xe156},
    {"info", 0xe88e},
    {"inventory", 0xe179},
    {"inventory_2", 0xe1a1},
    {"key", 0xe73c},
    {"keyboard_return", 0xe31b},
    {"label", 0xe892},
    {"lan", 0xeb2f},
    {"link", 0xe157},
    {"local_shipping", 0xe558},
    {"location_city", 0xe7f1},
    {"lock", 0xe897},
    {"lock_open", 0xe898},
    {"login", 0xea77},
    {"logout", 0xe9ba},
    {"menu", 0xe5d2},
    {"more_vert", 0xe5d4},
    {"not_interested", 0xe033},
    {"notifications", 0xe7f4},
    {"notifications_active", 0xe7f7},
    {"offline_bolt", 0xe932},
    {"offline_pin", 0xe90a},
    {"palette", 0xe40a},
    {"password", 0xf042},
    {"pending", 0xef64},
    {"pending_actions", 0xf1bb},
    {"people", 0xe7fb},
    {"person", 0xe7fd},
    {"person_add", 0xe7fe},
    {"photo", 0xe410},
    {"photo_camera", 0xe412},
    {"photo_library", 0xe413},
    {"play_arrow", 0xe037},
    {"quiz", 0xf04c},
    {"radio_button_checked", 0xe837},
    {"radio_button_unchecked", 0xe836},
    {"rate_review", 0xe560},
    {"record_voice_over", 0xe91f},
    {"refresh", 0xe5d5},
    {"remove", 0xe15b},
    {"report_problem", 0xe8b2},
    {"rotate_left", 0xe419},
    {"route", 0xeacd},
    {"save", 0xe161},
    {"schedule", 0xe8b5},
    {"school", 0xe80c},
    {"search", 0xe8b6},
    {"security", 0xe32a},
    {"send", 0xe163},
    {"settings", 0xe8b8},
    {"shield", 0xe9e0},
    {"support", 0xef73},
    {"support_agent", 0xf0e2},
    {"swap_horiz", 0xe8d4},
    {"sync", 0xe627},
    {"table_chart", 0xe265},
    {"task_alt", 0xe2e6},
    {"trending_up", 0xe8e5},
    {"undo", 0xe166},
    {"verified", 0xef76},
    {"verified_user", 0xe8e8},
    {"visibility", 0xe8f4},
    {"visibility_off", 0xe8f5},
    {"warning", 0xe002},
    {"wifi", 0xe63e},
    {"wifi_off", 0xe648},
    {"zoom_in", 0xe8ff},
    {"zoom_out", 0xe900},
};

// The outcome of the one attempt to load the font. `tried` is kept apart from `family` so that a
// failed load is not repeated for every icon.
struct LoadedFont
{
    bool tried = false;
    QString family;
};

LoadedFont &loadedFont()
{
    static LoadedFont font;
    return font;
}

// Keeps a name and a colour instead of an image, so another size or mode is drawn from the glyph
// and not scaled from a bitmap.
class NamedIconEngine : public QIconEngine
{
public:
    NamedIconEngine(const QString &name, const QColor &color)
        : m_name(name)
        , m_color(color)
    {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // The target's ratio goes into the image: a side of 20 at ratio 2 is drawn with 40 by 40
        // real pixels and stays sharp.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The glyph is square, so the shorter side sets its size and the rest is split evenly. In
        // a rectangle of 40 by 24 it is 24 wide and starts 8 pixels in.
        const int side = qMin(rect.width(), rect.height());
        painter->drawPixmap(QRect(rect.x() + (rect.width() - side) / 2,
                                  rect.y() + (rect.height() - side) / 2, side, side),
                            icons::pixmap(m_name, side, colorFor(mode), ratio));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        // Drawn at the default ratio of 1, so the size asked for counts in image pixels; a request
        // of 30 by 20 gives a square of 20.
        return icons::pixmap(m_name, qMin(size.width(), size.height()), colorFor(mode));
    }

    // QIcon calls this when a shared icon is detached; the new engine belongs to the caller.
    QIconEngine *clone() const override { return new NamedIconEngine(m_name, m_color); }

    // The Material name, so a look at a widget's icon tells which glyph it shows.
    QString iconName() override { return m_name; }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        // Active and selected icons look like normal ones; only a disabled one is faded.
        if (mode != QIcon::Disabled)
            return m_color;
        QColor faded = m_color;
        faded.setAlphaF(0.38);
        return faded;
    }

    QString m_name;
    QColor m_color;
};

} // namespace

QString fontPath()
{
    return QStringLiteral(
        "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
}

// Needs a running QGuiApplication, as QFontDatabase does. A failed load gives a negative id and
// leaves the family empty, which is what false reports. A font installed later is not seen until
// the program starts again.
bool loadFont()
{
    LoadedFont &font = loadedFont();
    if (!font.tried) {
        font.tried = true;
        const int id = QFontDatabase::addApplicationFont(fontPath());
        const QStringList families =
            id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            font.family = families.first();
    }
    return !font.family.isEmpty();
}

// Loads the font itself, so callers need not call loadFont first.
QString fontFamily()
{
    loadFont();
    return loadedFont().family;
}

char32_t codePoint(const QString &name)
{
    const QByteArray key = name.toLatin1();
    const auto end = std::end(kIcons);
    // Finds the first entry not less than the key, which may be a different name, hence the
    // equality test below. "cat" would land on "chat" and give 0.
    const auto found = std::lower_bound(std::begin(kIcons), end, key,
                                        [](const Entry &entry, const QByteArray &wanted) {
                                            return qstrcmp(entry.name, wanted.constData()) < 0;
                                        });
    return found != end && key == found->name ? found->codePoint : 0;
}

QStringList names()
{
    QStringList all;
    for (const Entry &entry : kIcons)
        all.append(QString::fromLatin1(entry.name));
    return all;
}

// The QIcon takes ownership of the engine.
QIcon icon(const QString &iconName, const QColor &color)
{
    return QIcon(new NamedIconEngine(iconName, color));
}

// `size` is in device-independent pixels: 20 at a ratio of 1.25 gives an image of 25 real pixels.
// An unknown name logs a warning and returns a transparent square of the same size, so the layout
// around it does not shift; a missing font does the same without this warning.
QPixmap pixmap(const QString &iconName, int size, const QColor &color, qreal devicePixelRatio)
{
    // At least one pixel, because a size of 0 would make a null pixmap that cannot be painted on.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QPixmap image(pixels, pixels);
    // A new QPixmap holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    const char32_t point = codePoint(iconName);
    if (point == 0)
        qWarning("icons: no icon named \"%s\"", qPrintable(iconName));
    const QString family = fontFamily();
    if (point != 0 && !family.isEmpty()) {
        QFont font(family);
        font.setPixelSize(pixels);
        // Keeps Qt from taking a glyph the icon font lacks from some other font.
        font.setStyleStrategy(QFont::NoFontMerging);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRect(0, 0, pixels, pixels), Qt::AlignCenter,
                         QString::fromUcs4(&point, 1));
    }
    // Set after painting: with the ratio already on the image, the painter would scale its
    // coordinates, and the rectangle and font size above are in real pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

void setButtonIcon(QAbstractButton *button, const QString &iconName, const QColor &color, int size)
{
    button->setIcon(icon(iconName, color));
    button->setIconSize(QSize(size, size));
    button->setProperty("iconName", iconName);
}

// The label gets a finished image for the ratio it has now, so a new colour or screen scale needs
// another call.
void setLabelIcon(QLabel *label, const QString &iconName, int size, const QColor &color)
{
    label->setPixmap(pixmap(iconName, size, color, label->devicePixelRatioF()));
    label->setProperty("iconName", iconName);
}

QString glyphHtml(const QString &iconName, int pixelSize, const QColor &color)
{
    const char32_t point = codePoint(iconName);
    if (point == 0)
        qWarning("icons: no icon named \"%s\"", qPrintable(iconName));
    // The glyph goes in as a hexadecimal character reference, "add" as &#xe145; for example. The
    // normal weight keeps a bold label from thickening it, and color.name() carries no alpha.
    return QStringLiteral("<span style=\"font-family: '%1'; font-size: %2px; color: %3; "
                          "font-weight: normal;\">&#x%4;</span>")
        .arg(fontFamily().toHtmlEscaped())
        .arg(pixelSize)
        .arg(color.name())
        .arg(uint(point), 0, 16);
}

namespace {

// The marks' tile: a rounded square in the theme's gradient, its corners a
// share of its size.
void paintMarkTile(QPainter &painter, int size, qreal corner)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, theme::secondary);
    gradient.setColorAt(1, theme::primary);
    painter.setBrush(gradient);
    // The pen stays off after this, so a caller that draws text must set its own.
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * corner, size * corner);
}

} // namespace

QImage appMark(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintMarkTile(painter, size, 0.22);
    // At size 100 the glyph is 72 pixels and starts (100 - 72) / 2 = 14 pixels in. Without the
    // font the tile stays empty.
    const int inner = qRound(size * 0.72);
    painter.drawPixmap((size - inner) / 2, (size - inner) / 2,
                       pixmap(QStringLiteral("engineering"), inner, Qt::white));
    return image;
}

QPixmap asset(const QString &fileName, int size)
{
    // Resolved from the program's own directory, so the working directory does not matter.
    const QString path = QDir(QCoreApplication::applicationDirPath())
                             .filePath(QStringLiteral("data/assets/images/") + fileName);
    QPixmap image;
    if (!QFile::exists(path) || !image.load(path))
        return QPixmap();
    // Fits the image inside the square without distorting it: 200 by 100 asked at 50 comes back as
    // 50 by 25.
    return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap brandMark(int size)
{
    // The shipped image wins; the tile below is drawn only when it is missing or unreadable.
    QPixmap shipped = asset(QStringLiteral("brand_mark.png"), size);
    if (!shipped.isNull())
        return shipped;
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintMarkTile(painter, size, 0.24);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // Three fifths of the tile but at least 8 pixels: size 40 gives 24, while size 10 would give 6
    // and takes 8.
    font.setPixelSize(qMax(8, size * 3 / 5));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("V"));
    return image;
}

} // namespace icons

#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <optional>

namespace icons {
namespace {

// A character of the interface font for the names the shared symbol set
// does not draw.
QString glyphOf(const QString &name)
{
    static const QHash<QString, QString> glyphs = {
        {QStringLiteral("campaign"), QStringLiteral("\u2691")},
        {QStringLiteral("hse"), QStringLiteral("\u271A")},
        {QStringLiteral("tree"), QStringLiteral("\u2637")},
        {QStringLiteral("sync"), QStringLiteral("\u27F3")},
        {QStringLiteral("server"), QStringLiteral("\u2338")},
        {QStringLiteral("route"), QStringLiteral("\u2933")},
        {QStringLiteral("checklist"), QStringLiteral("\u2611")},
        {QStringLiteral("handshake"), QStringLiteral("\u270B")},
        {QStringLiteral("construction"), QStringLiteral("\u2692")},
        {QStringLiteral("tools"), QStringLiteral("\u2692")},
        {QStringLiteral("truck"), QStringLiteral("\u25B6")},
        {QStringLiteral("table"), QStringLiteral("\u25A6")},
        {QStringLiteral("support"), QStringLiteral("\u2753")},
        {QStringLiteral("speaking"), QStringLiteral("\u263C")},
        {QStringLiteral("school"), QStringLiteral("\u270E")},
        {QStringLiteral("return"), QStringLiteral("\u21A9")},
        {QStringLiteral("photo"), QStringLiteral("\u25D9")},
        {QStringLiteral("quiz"), QStringLiteral("?")},
        {QStringLiteral("login"), QStringLiteral("\u279C")},
        {QStringLiteral("play"), QStringLiteral("\u25B6")},
        {QStringLiteral("chevron"), QStringLiteral("\u203A")},
        {QStringLiteral("wifi"), QStringLiteral("\u25E0")},
        {QStringLiteral("wifi_off"), QStringLiteral("\u2298")},
        {QStringLiteral("cloud_done"), QStringLiteral("\u2601")},
        {QStringLiteral("offline_bolt"), QStringLiteral("\u26A1")},
        {QStringLiteral("attach"), QStringLiteral("\u260D")},
        {QStringLiteral("cloud_download"), QStringLiteral("\u21E9")},
        {QStringLiteral("send"), QStringLiteral("\u27A4")},
    };
    return glyphs.value(name, QStringLiteral("\u2022"));
}

// Names the shared symbol set draws.
std::optional<Glyph> sharedGlyph(const QString &name)
{
    static const QHash<QString, Glyph> glyphs = {
        {QStringLiteral("home"), Glyph::Home},
        {QStringLiteral("dashboard"), Glyph::Dashboard},
        {QStringLiteral("groups"), Glyph::Groups},
        {QStringLiteral("chat"), Glyph::Chat},
        {QStringLiteral("settings"), Glyph::Settings},
        {QStringLiteral("history"), Glyph::History},
        {QStringLiteral("calendar"), Glyph::Calendar},
        {QStringLiteral("document"), Glyph::Document},
        {QStringLiteral("apartment"), Glyph::Building},
        {QStringLiteral("inventory"), Glyph::Inventory},
        {QStringLiteral("badge"), Glyph::Badge},
        {QStringLiteral("network"), Glyph::Network},
        {QStringLiteral("account"), Glyph::Account},
        {QStringLiteral("logout"), Glyph::Logout},
        {QStringLiteral("menu"), Glyph::Menu},
        {QStringLiteral("bell"), Glyph::Bell},
        {QStringLiteral("eye"), Glyph::Eye},
        {QStringLiteral("eye_off"), Glyph::EyeOff},
        {QStringLiteral("info"), Glyph::Info},
        {QStringLiteral("key"), Glyph::Lock},
        {QStringLiteral("password"), Glyph::Lock},
        {QStringLiteral("done"), Glyph::CheckCircle},
        {QStringLiteral("problem"), Glyph::Warning},
        {QStringLiteral("pending"), Glyph::Inbox},
        {QStringLiteral("hourglass"), Glyph::History},
    };
    const auto found = glyphs.constFind(name);
    if (found == glyphs.cend())
        return std::nullopt;
    return *found;
}

} // namespace

QPixmap pixmap(const QString &name, int size, const QColor &color)
{
    if (const std::optional<Glyph> glyph = sharedGlyph(name))
        return pixmap(*glyph, size, color);
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(qMax(8, size * 4 / 5));
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyphOf(name));
    return image;
}

QIcon icon(const QString &name, const QColor &color)
{
    if (const std::optional<Glyph> glyph = sharedGlyph(name))
        return icon(*glyph, color);
    QIcon result;
    for (int size : {16, 24, 32, 48})
        result.addPixmap(pixmap(name, size, color));
    return result;
}

QPixmap asset(const QString &fileName, int size)
{
    const QString path = QDir(QCoreApplication::applicationDirPath())
                             .filePath(QStringLiteral("data/assets/images/") + fileName);
    QPixmap image;
    if (!QFile::exists(path) || !image.load(path))
        return QPixmap();
    return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap brandMark(int size)
{
    QPixmap shipped = asset(QStringLiteral("brand_mark.png"), size);
    if (!shipped.isNull())
        return shipped;
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, theme::secondary);
    gradient.setColorAt(1, theme::primary);
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.24, size * 0.24);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(qMax(8, size * 3 / 5));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("V"));
    return image;
}

} // namespace icons

#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QLabel;

// Icons by their Material Icons name ("local_shipping", "campaign", "block",
// …), drawn from the system's Material Icons font so they stay sharp at every
// size and need no image files. The font is loaded once: at start by
// `loadFont`, or by the first icon drawn.
namespace icons {

// Where the system keeps the font (package fonts-material-design-icons-iconfont).
QString fontPath();
// Loads the font once; false when it is missing or unreadable.
bool loadFont();
// The family of the loaded font, or an empty text when it is missing.
QString fontFamily();

// The font's code point for a name the program draws, or 0 for any other name.
char32_t codePoint(const QString &name);
// Every name the program draws, in alphabetical order.
QStringList names();

// The named icon in one colour; it renders afresh at every requested size and
// is faded when disabled.
QIcon icon(const QString &iconName, const QColor &color);
// The named icon as a square image of `size` device-independent pixels.
QPixmap pixmap(const QString &iconName, int size, const QColor &color,
               qreal devicePixelRatio = 1.0);

// Shows the named icon on a button (before its text, if it has one), `size`
// pixels square, and names it in the button's "iconName" property, which
// tests read.
void setButtonIcon(QAbstractButton *button, const QString &iconName, const QColor &color,
                   int size = 20);
// Shows the named icon alone on a label and names it in its "iconName" property.
void setLabelIcon(QLabel *label, const QString &iconName, int size, const QColor &color);

// The named icon as a run of rich text (its glyph in the icon font), for
// labels that show rich text; `pixelSize` high, in `color`.
QString glyphHtml(const QString &iconName, int pixelSize, const QColor &color);

// The program's icon: a rounded tile in the brand colours holding the
// field-worker symbol (the runner draws its window icon from it at build time).
QImage appMark(int size);

// The brand mark: "assets/images/brand_mark.png" beside the program when
// present, else a drawn rounded tile with the initial.
QPixmap brandMark(int size);
// An image shipped beside the program under assets/images, or a null pixmap.
QPixmap asset(const QString &fileName, int size);

} // namespace icons

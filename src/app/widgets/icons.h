#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// Small line and solid symbols drawn with QPainter on a 24 × 24 grid, so they
// stay sharp at every size and need no image files or icon theme.
namespace icons {

enum class Glyph {
    Bell,
    Pen,
    SwapHorizontal,
    CheckCircle,
    Lock,
    Eye,
    EyeOff,
    DeleteForever,
    Warning,
    Clear,
    ArrowDropDown,
    Menu,
    Inbox,
    Home,
    Dashboard,
    Groups,
    Chat,
    Settings,
    History,
    Calendar,
    Document,
    Building,
    Inventory,
    Badge,
    Network,
    Account,
    Logout,
    Info,
};

// The symbol in one colour; the icon renders it afresh at every requested size.
QIcon icon(Glyph glyph, const QColor &color);
// The symbol as a square image of `size` device-independent pixels.
QPixmap pixmap(Glyph glyph, int size, const QColor &color, qreal devicePixelRatio = 1.0);

} // namespace icons

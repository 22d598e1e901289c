#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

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

// Symbols by name, for the shells' destinations, app-bar actions, buttons and
// cards.
// `name` is one of: home, dashboard, groups, document, calendar, campaign,
// chat, hse, inventory, tree, history, badge, settings, network, account,
// logout, menu, bell, sync, server, apartment, route, checklist, handshake,
// pending, construction, tools, truck, table, done, support, speaking, school,
// problem, return, photo, quiz, key, eye, eye_off, login, play, chevron,
// hourglass, wifi, wifi_off, cloud_done, info, offline_bolt, password, attach,
// cloud_download, send.
QIcon icon(const QString &name, const QColor &color);
QPixmap pixmap(const QString &name, int size, const QColor &color);

// The brand mark: "assets/images/brand_mark.png" beside the program when
// present, else a drawn rounded tile with the initial.
QPixmap brandMark(int size);
// An image shipped beside the program under assets/images, or a null pixmap.
QPixmap asset(const QString &fileName, int size);

} // namespace icons

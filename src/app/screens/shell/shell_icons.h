#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Symbols of the shells' destinations and app-bar actions, drawn from the
// interface font so no image files are needed.
namespace shellIcons {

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

} // namespace shellIcons

#pragma once

#include <QColor>
#include <QString>

class QApplication;
class QWidget;

// The one look of every page: Fusion style, the palette and a stylesheet.
// Widgets opt into variants with dynamic properties:
//   QPushButton  variant = "filled" | "tonal" | "outlined" | "text" | "danger"
//                | "chip" (a choice chip: checkable, filled with the primary
//                colour while checked) | "icon" (an icon alone, at the fixed
//                size it is given: no padding, no least height); every
//                variant has a checked and a disabled look
//   QFrame       card = true             (flat card with a light outline;
//                a kit card with accent = true is framed in the primary colour)
//                bubble = true           (a chat message: white, rounded, light
//                outline; with own = true the user's own, in light blue)
//   QLabel       role = "headline" | "title" | "muted" | "error"
namespace theme {

inline const QColor seed{0x39, 0x73, 0xA4};
inline const QColor primary{0x35, 0x6F, 0x9F};
inline const QColor onPrimary{Qt::white};
inline const QColor secondary{0x6B, 0x99, 0xBE};
inline const QColor surface{0xFF, 0xFE, 0xFA};
inline const QColor onSurface{0x1E, 0x2A, 0x35};
inline const QColor outline{0x9C, 0xB6, 0xCA};
inline const QColor outlineLight{0xD5, 0xE3, 0xEF};
inline const QColor pageBackground{0xF4, 0xF8, 0xFB};
inline const QColor inputFill{0xFB, 0xFD, 0xFE};
inline const QColor disabledFill{0xC7, 0xD9, 0xE7};
inline const QColor disabledText{0x6D, 0x82, 0x93};
inline const QColor snackBar{0x23, 0x4F, 0x73};
inline const QColor error{0xBA, 0x1A, 0x1A};
inline const QColor errorContainer{0xFF, 0xDA, 0xD6};
inline const QColor muted{0x5F, 0x6F, 0x7D};
inline const QColor slate{0x1E, 0x2A, 0x35};
// The kit's scroll-bar handle and menu highlight, drawn by the style sheet
// for every scroll bar and menu of the application.
inline const QColor scrollHandle{0xA9, 0xC1, 0xD4};
inline const QColor menuHighlight{0xDC, 0xE9, 0xF4};

// Applies style, palette, font and stylesheet to the whole application.
void apply(QApplication &application);
QString styleSheet();
// Re-polishes a widget after one of its variant properties changed.
void repolish(QWidget *widget);

} // namespace theme

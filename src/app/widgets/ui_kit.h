#pragma once

#include <QFrame>
#include <QString>

#include <exception>
#include <functional>

class QCheckBox;
class QColor;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The shared building blocks every page builds with: the text of a failure, cards,
// chips, buttons, texts, app bars, scroll areas, switches and the snack bar.
// The two dialog frames (a form and a yes/no question) are in
// widgets/form_dialog.h; a card that reacts to a tap in widgets/tap_card.h, a
// dialog showing a text in widgets/text_dialog.h and a headline with an action
// in widgets/page_header.h.
namespace ui {

// What a page shows for a failure: its message without a kind label.
QString cleanError(const std::exception &error);

// The refusal of a save made while a purge runs: a linked client replaces
// its whole copy at the end of a purge, so the save would be lost.
inline const QString kWaitForPurge = QStringLiteral("ESPERA A QUE TERMINE LA LIMPIEZA.");
// Whether a purge of the sync client is running.
bool purgeRunning();

QPushButton *button(const QString &text, const QString &variant, const QString &objectName,
                    const QString &icon = QString(), QWidget *parent = nullptr);
// A filled or an outlined button, without object name or icon.
QPushButton *filledButton(const QString &text, QWidget *parent = nullptr);
QPushButton *outlinedButton(const QString &text, QWidget *parent = nullptr);
QFrame *card(const QString &objectName, QWidget *parent = nullptr);
// A white rounded card ("card") holding a column with 16 px side and 14 px
// top and bottom margins; `layout` receives the column. Its frame is
// `borderWidth` pixels of `borderColour` with `radius` px corners.
QFrame *card(QVBoxLayout **layout, QWidget *parent = nullptr, int radius = 18,
             int borderWidth = 1, const QString &borderColour = QStringLiteral("#D5DEE8"));
// A thin grey line across.
QFrame *divider(QWidget *parent = nullptr);
// A page's whole body: a frameless scroll area filling `page` that never
// scrolls sideways, holding a column with 16 px margins and `spacing`
// between items.
QVBoxLayout *scrollingColumn(QWidget *page, int spacing);
// A page's top bar ("appBar"): the pale ground with its bottom line and the
// back arrow button ("backButton", "VOLVER"), so far alone in `*row`, whose
// right margin is `rightMargin`. The caller connects `*back`.
QFrame *appBar(QWidget *parent, QHBoxLayout **row, QToolButton **back, int rightMargin = 16);
QLabel *text(const QString &content, const QString &role, const QString &objectName,
             QWidget *parent = nullptr);
// Wrapped labels: a page's headline ("pageHeading", the heaviest type at
// 24 px), the title of a dialog or card (heavy, 16 px), a small grey note
// (12 px), grey text (bold when asked) and text in the heaviest type.
QLabel *headline(const QString &content, QWidget *parent = nullptr);
QLabel *title(const QString &content, QWidget *parent = nullptr);
QLabel *note(const QString &content, QWidget *parent = nullptr);
QLabel *greyText(const QString &content, QWidget *parent = nullptr, bool bold = false);
QLabel *heavyText(const QString &content, QWidget *parent = nullptr);
// The caption of a form field ("fieldLabel"), set above the field: small,
// bold and grey. Forms in dialogs and on pages caption their fields with it.
QLabel *fieldCaption(const QString &content, QWidget *parent = nullptr);
// The red line ("pageFailure") a page shows when its store refused to answer.
QLabel *failureLine(const QString &content, QWidget *parent = nullptr);
// A rounded label; `icon` may be empty.
QLabel *chip(const QString &content, const QString &objectName, const QString &icon = QString(),
             QWidget *parent = nullptr);
// Gives a chip (or a plain label) the chip's look in these colours: rounded
// ends, the text clear of their curve. A chip with an icon keeps its icon's
// room only when made by `chip`.
void paintChip(QLabel *chip, const QColor &background, const QColor &foreground);
// A pale disc holding an icon.
QLabel *avatar(const QString &icon, int size, QWidget *parent = nullptr);
// A scroll area without frame whose content stretches to its width.
QScrollArea *scrollArea(QWidget *content, QWidget *parent = nullptr);
// A snack bar over the window of `anchor`, in the error colour when `error`.
void showSnack(QWidget *anchor, const QString &message, bool error = false);
// An on/off switch with its label.
QCheckBox *switchBox(const QString &label, bool on, const QString &objectName,
                     QWidget *parent = nullptr);

} // namespace ui

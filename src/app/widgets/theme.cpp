/*
 * Gives the whole application one look in three layers: the Fusion style, a palette and one
 * stylesheet. apply() sets them in that order and then installs two helpers on the application.
 * The palette colours what the style itself draws, while the stylesheet covers control types and
 * the variants that widgets choose through dynamic properties. Those properties are matched when a
 * widget is polished, so code that changes one later must call repolish(). The stylesheet writes
 * its colours as literals, so changing a constant in the header does not change the matching rule
 * here.
 */
#include "widgets/theme.h"

#include "widgets/fitted_combo_boxes.h"
#include "widgets/plain_text_labels.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace theme {

// Returns the rules as one constant text. A selector such as [card="true"] compares the property's
// string form, so a bool property set to true matches it. When several rules match, each
// declaration comes from the most specific one: an accented kit card takes its background from the
// card rule, its 18 px radius from the kitCard rule instead of 14, and its 2 px border from the
// accent rule instead of 1.
QString styleSheet()
{
    // Rules of equal weight are settled by position, so each button variant lists hover, then
    // checked, then disabled: a checked button under the pointer keeps its checked fill. The
    // outlined and chip variants add :checked:disabled, which outweighs the single states. A tab
    // has a transparent 3 px bottom border, so selecting it colours the line without moving the
    // text. The combo box keeps 30 px of right padding to clear its 28 px drop-down area.
    return QStringLiteral(R"(
QWidget#page, QWidget[page="true"] { background: #F4F8FB; }
QFrame[card="true"] { background: #FFFEFA; border: 1px solid #D5E3EF; border-radius: 14px; }
QFrame[card="true"][kitCard="true"] { border-radius: 18px; }
QFrame[card="true"][kitCard="true"][accent="true"] { border: 2px solid #356F9F; }
QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit {
    background: #FBFDFE; border: 1px solid #9CB6CA; border-radius: 12px; padding: 8px 10px; color: #1E2A35;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus { border: 2px solid #356F9F; }
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QComboBox:disabled, QSpinBox:disabled,
QDoubleSpinBox:disabled, QDateEdit:disabled { background: #EEF3F7; border: 1px solid #D5E3EF; color: #6D8293; }
QComboBox { padding: 7px 30px 7px 10px; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 28px;
    border: none; background: transparent; }
QToolButton::menu-indicator, QPushButton::menu-indicator { image: none; width: 0px; }
QTabWidget::pane { border: none; border-top: 1px solid #D5E3EF; background: transparent; top: -1px; }
QTabBar { qproperty-drawBase: 0; background: transparent; }
QTabBar::tab { background: transparent; color: #5F6F7D; border: none; border-bottom: 3px solid transparent;
    padding: 10px 16px 7px 16px; min-height: 20px; font-weight: 700; }
QTabBar::tab:hover { background: #EEF4F9; }
QTabBar::tab:selected { color: #356F9F; border-bottom: 3px solid #356F9F; }
QTabBar::tab:disabled { color: #6D8293; }
QTabBar QToolButton { background: #FFFEFA; border: 1px solid #D5E3EF; border-radius: 12px; }
QGroupBox { background: #FFFEFA; border: 1px solid #D5E3EF; border-radius: 14px; margin-top: 24px;
    padding: 14px 12px 12px 12px; font-weight: 700; color: #1E2A35; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 14px; top: 2px;
    padding: 0 4px; color: #1E2A35; }
QPushButton { border-radius: 18px; padding: 8px 18px; min-height: 22px; font-weight: 600; }
QPushButton[variant="filled"] { background: #356F9F; color: white; border: none; }
QPushButton[variant="filled"]:hover { background: #2E6390; }
QPushButton[variant="filled"]:checked { background: #1E2A35; color: white; }
QPushButton[variant="filled"]:disabled { background: #C7D9E7; color: #6D8293; border: none; }
QPushButton[variant="danger"] { background: #BA1A1A; color: white; border: none; }
QPushButton[variant="danger"]:hover { background: #A51616; }
QPushButton[variant="danger"]:checked { background: #7A0E0E; color: white; }
QPushButton[variant="danger"]:disabled { background: #C7D9E7; color: #6D8293; border: none; }
QPushButton[variant="tonal"] { background: #D6E6F3; color: #1B4A70; border: none; }
QPushButton[variant="tonal"]:hover { background: #C7DCEE; }
QPushButton[variant="tonal"]:checked { background: #356F9F; color: white; }
QPushButton[variant="tonal"]:disabled { background: #E6EDF2; color: #6D8293; }
QPushButton[variant="outlined"] { background: transparent; color: #356F9F; border: 1px solid #9CB6CA; }
QPushButton[variant="outlined"]:hover { background: #EEF4F9; }
QPushButton[variant="outlined"]:checked { background: #D6E6F3; color: #1B4A70; border: 1px solid #356F9F; }
QPushButton[variant="outlined"]:disabled { background: transparent; color: #6D8293; border: 1px solid #D5E3EF; }
QPushButton[variant="outlined"]:checked:disabled { background: #E6EDF2; color: #6D8293; border: 1px solid #C7D9E7; }
QPushButton[variant="text"] { background: transparent; color: #356F9F; border: none; }
QPushButton[variant="text"]:hover { background: #EEF4F9; }
QPushButton[variant="text"]:checked { background: #D6E6F3; color: #1B4A70; }
QPushButton[variant="text"]:disabled { background: transparent; color: #6D8293; }
QPushButton[variant="chip"] { background: #FFFEFA; color: #35495A; border: 1px solid #9CB6CA; border-radius: 10px; padding: 6px 12px; min-height: 20px; }
QPushButton[variant="chip"]:hover { background: #EEF4F9; }
QPushButton[variant="chip"]:checked { background: #356F9F; color: white; border: 1px solid #356F9F; }
QPushButton[variant="chip"]:disabled { background: #F4F8FB; color: #6D8293; border: 1px solid #D5E3EF; }
QPushButton[variant="chip"]:checked:disabled { background: #C7D9E7; color: #6D8293; border: 1px solid #C7D9E7; }
QPushButton[variant="icon"] { background: transparent; color: #356F9F; border: none; border-radius: 13px; padding: 0; min-height: 0; }
QPushButton[variant="icon"]:hover { background: #EEF4F9; }
QPushButton[variant="icon"]:checked { background: #D6E6F3; }
QPushButton[variant="icon"]:disabled { background: transparent; color: #6D8293; }
QLabel[role="headline"] { font-size: 22px; font-weight: 800; color: #1E2A35; }
QLabel[role="title"] { font-size: 16px; font-weight: 700; color: #1E2A35; }
QLabel[role="muted"] { color: #5F6F7D; }
QLabel[role="error"] { color: #BA1A1A; font-weight: 700; }
QFrame[bubble="true"] { background: white; border: 1px solid #D5E3EF; border-radius: 14px; }
QFrame[bubble="true"][own="true"] { background: #DCEBF7; }
QFrame[snackBar="true"] { background: #234F73; border-radius: 10px; }
QMenu { background: #FFFEFA; border: 1px solid #D5E3EF; padding: 6px 0; color: #1E2A35; }
QMenu::item { background: transparent; color: #1E2A35; padding: 9px 24px 9px 14px; font-weight: 600; }
QMenu::item:selected { background: #DCE9F4; color: #1B4A70; }
QMenu::item:disabled { color: #5F6F7D; }
QMenu::icon { padding-left: 12px; }
QMenu::separator { height: 1px; background: #D5E3EF; margin: 5px 10px; }
QScrollBar:vertical { background: transparent; width: 12px; margin: 2px; border: none; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 2px; border: none; }
QScrollBar::handle:vertical { background: #A9C1D4; border-radius: 4px; min-height: 32px; margin: 0 1px; }
QScrollBar::handle:horizontal { background: #A9C1D4; border-radius: 4px; min-width: 32px; margin: 1px 0; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: #6B99BE; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: transparent; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QFrame[snackBar="true"] QLabel { color: white; }
)");
}

// The style goes first because changing it can reset the application palette; the palette and the
// stylesheet then build on it.
void apply(QApplication &application)
{
    // A default-constructed QLocale now formats for Colombia, with a decimal comma and points
    // between thousands: 12345.5 with one decimal reads 12.345,5. Objects that already hold a
    // default locale may keep the earlier one, so this belongs before the widgets are created.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Colombia));
    // The application takes ownership of the style object.
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette palette;
    // setColor() without a group writes the active, inactive and disabled groups together. The
    // disabled overrides further down must therefore stay after these lines, or the general Base,
    // Text, ButtonText and WindowText would overwrite them.
    palette.setColor(QPalette::Window, pageBackground);
    palette.setColor(QPalette::WindowText, onSurface);
    palette.setColor(QPalette::Base, inputFill);
    palette.setColor(QPalette::AlternateBase, surface);
    palette.setColor(QPalette::Text, onSurface);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, primary);
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, onPrimary);
    palette.setColor(QPalette::ToolTipBase, snackBar);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Link, primary);
    // Disabled controls the style draws from the palette (a check box's
    // box, a list) lie on a greyer ground than enabled ones.
    palette.setColor(QPalette::Disabled, QPalette::Base, QColor(0xEE, 0xF3, 0xF7));
    // The same grey, #6D8293, as in the stylesheet's disabled rules for fields and buttons, so
    // both layers agree.
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    application.setPalette(palette);
    // Set on the application rather than on a window, so the rules also reach widgets created
    // later.
    application.setStyleSheet(styleSheet());
    plainTextLabels::install(application);
    fittedComboBoxes::install(application);
}

// For example, a button whose variant goes from "filled" to "tonal" can keep its old colours until
// this runs. The widget must not be null, and only that widget is passed to the style, not its
// children.
void repolish(QWidget *widget)
{
    // Unpolishing drops what the style holds for the widget, and polishing matches the rules
    // against its present properties, so the order matters.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace theme

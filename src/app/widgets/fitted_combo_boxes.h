#pragma once

class QApplication;
class QComboBox;
class QString;

// Combo boxes take the width of a short text, not of their longest item: a
// combo box whose size policy was left at Qt's default is made to adjust to
// `kContentsLength` characters when it is first polished, so a long name in
// its list no longer widens the form around it. The popup still opens as wide
// as its longest item, and the box's tooltip holds its whole current text.
// Every box is drawn by this one rule: its current text ends in an ellipsis
// where its field is narrower than the text (its "elidesText" property, set at
// polish unless the box set it first), and its drop-down arrow comes from the
// icon font.
namespace fittedComboBoxes {

inline constexpr int kContentsLength = 14;

// The text the box draws in its field: the current text (or the placeholder
// while nothing is chosen), elided to the field's width when the box elides.
QString shownText(const QComboBox *box);

// Installs the rule for every combo box of the application; once is enough.
void install(QApplication &application);

} // namespace fittedComboBoxes

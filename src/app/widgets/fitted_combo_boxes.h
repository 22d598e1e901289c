#pragma once

class QApplication;

// Combo boxes take the width of a short text, not of their longest item: a
// combo box whose size policy was left at Qt's default is made to adjust to
// `kContentsLength` characters when it is first polished, so a long name in
// its list no longer widens the form around it. The popup still opens as wide
// as its longest item, and the box's tooltip holds its whole current text.
// Every box draws its current text ending in an ellipsis where its field is
// narrower than the text (its "elidesText" property, set at polish unless the
// box set it first).
namespace fittedComboBoxes {

inline constexpr int kContentsLength = 14;

// Installs the rule for every combo box of the application; once is enough.
void install(QApplication &application);

} // namespace fittedComboBoxes

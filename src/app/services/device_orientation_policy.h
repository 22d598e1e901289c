#pragma once

#include <QSizeF>

// One shared rule for choosing phone, tablet and desktop arrangements from the
// view's size in logical pixels.

// The shorter side is under 600 (a side that is not a number is not a phone).
bool isPhoneLogicalSize(const QSizeF &size);
bool isTabletLogicalSize(const QSizeF &size);
// Permanent side navigation: at least 700 wide, or a tablet in landscape.
bool prefersDesktopShellForSize(const QSizeF &size);
// Side-by-side programme panels: at least 900 wide, or a tablet in landscape.
bool prefersHorizontalProgrammingLayoutForSize(const QSizeF &size);

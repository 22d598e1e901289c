#pragma once

class QWidget;

// What only the Windows build needs from its host; no-ops elsewhere.
namespace windowsHost {

// Attaches to the parent's console (or, under a debugger, opens one) and starts COM.
void prepareProcess();
// Ends COM.
void finishProcess();
// Follows the Windows app theme (light or dark) in the window's title bar, now
// and whenever the theme changes.
void followSystemTheme(QWidget *window);

} // namespace windowsHost

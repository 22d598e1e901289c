/*
 * Gives the Windows build its console, its COM apartment and a title bar matching the light or
 * dark app setting; elsewhere the functions are empty. The setting is read from the registry once
 * at set-up, then again whenever a native event filter sees the window's colour-change message.
 * Process set-up and teardown must run on the same thread, since COM is initialised per thread.
 */
#include "windows_host.h"

#include <QWidget>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>

#include <cstdio>
#include <iostream>

namespace {

void applyTheme(HWND window)
{
    DWORD lightTheme = 1;
    DWORD size = sizeof(lightTheme);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER,
                                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size);
    // Without a readable value the title bar stays as it is.
    if (status != ERROR_SUCCESS)
        return;
    // 0 gives TRUE, 1 gives FALSE; passing FALSE too lets a switch back to light undo dark.
    const BOOL dark = lightTheme == 0;
    DwmSetWindowAttribute(window, 20 /* DWMWA_USE_IMMERSIVE_DARK_MODE */, &dark, sizeof(dark));
}

class ThemeFilter : public QAbstractNativeEventFilter
{
public:
    explicit ThemeFilter(HWND window)
        : m_window(window)
    {}
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->hwnd == m_window && msg->message == WM_DWMCOLORIZATIONCOLORCHANGED)
            applyTheme(m_window);
        // Even a handled message goes on to Qt.
        return false;
    }

private:
    HWND m_window;
};

} // namespace

namespace windowsHost {

void prepareProcess()
{
    // The debugger is asked about only when attaching fails.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) {
        if (AllocConsole()) {
            FILE *unused = nullptr;
            if (freopen_s(&unused, "CONOUT$", "w", stdout))
                _dup2(_fileno(stdout), 1);
            if (freopen_s(&unused, "CONOUT$", "w", stderr))
                _dup2(_fileno(stdout), 2);
            std::ios::sync_with_stdio();
        }
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void finishProcess()
{
    CoUninitialize();
}

void followSystemTheme(QWidget *window)
{
    // winId() creates the native window if needed, so this works before show().
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    applyTheme(handle);
    QCoreApplication::instance()->installNativeEventFilter(new ThemeFilter(handle));
}

} // namespace windowsHost

#else

namespace windowsHost {
void prepareProcess() {}
void finishProcess() {}
void followSystemTheme(QWidget *) {}
} // namespace windowsHost

#endif

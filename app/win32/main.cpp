// zorvane.exe: prepares the link, builds the window and runs the message loop until the window is closed.
// Ports still open at the end are released by the system when the process exits.
#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>

#include "app/cycle.h"
#include "app/win32/main_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    zorvane::app::prepareLink();

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};  // bar: tooltips
    // InitCommonControlsEx returns FALSE when the library cannot register the classes; the window's
    // controls are then drawn unthemed, which is no reason to stop.
    (void)InitCommonControlsEx(&controls);

    const HWND window = zorvane::app::win32::createMainWindow(instance, showCommand);
    if (!window) return 1;

    MSG msg;
    // GetMessageW returns 0 on WM_QUIT and -1 on an invalid argument; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window, &msg)) continue;  // Tab moves between the list and the field
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

// The tool's only window: the port list and the temperature field over the measurement cycle, driven by
// the poll timer. All text goes through the W functions in UTF-16.
#pragma once

#include <windows.h>

namespace zorvane::app::win32 {

// Registers the class and creates the window with its four controls and the poll timer; nullptr on
// failure. The window lives until the user closes it, which posts the quit message with code 0.
HWND createMainWindow(HINSTANCE instance, int showCommand);

}  // namespace zorvane::app::win32

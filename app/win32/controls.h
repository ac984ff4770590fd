// The window's controls as the table in app/layout.h places them.
#pragma once

#include <windows.h>

namespace zorvane::app::win32 {

// The font the system uses for message boxes (Segoe UI 9 pt on current Windows, Tahoma 8 pt on older);
// nullptr when it cannot be had, and the controls keep the system font. The caller deletes it.
HFONT createMessageFont();

// Creates the label, the port list with its entries, the label and the temperature field as children of
// `window`, each with the control id of the table, in `font` when it is not nullptr. False on failure.
bool createControls(HWND window, HINSTANCE instance, HFONT font);

// A tooltip over the temperature field, owned by `window` (and destroyed with it); nullptr on failure.
HWND createFieldTooltip(HWND window, HINSTANCE instance);
// Makes the tooltip show the field's whole text, which may be longer than the field is wide.
void updateFieldTooltip(HWND tooltip, HWND field);

}  // namespace zorvane::app::win32

// The window's controls as the table in app/layout.h places them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zorvane::app::win32 {

// The font the system uses for message boxes (Segoe UI 9 pt on current Windows, Tahoma 8 pt on older);
// nullptr when it cannot be had, and the controls keep the system font. The caller deletes it.
HFONT createMessageFont();

// Creates the label, the port list (empty), the label and the temperature field as children of `window`,
// each with the control id of the table, in `font` when it is not nullptr. False on failure.
bool createControls(HWND window, HINSTANCE instance, HFONT font);

// A tooltip over the temperature field, owned by `window` (and destroyed with it); nullptr on failure.
HWND createFieldTooltip(HWND window, HINSTANCE instance);
// Makes the tooltip show the field's whole text, which may be longer than the field is wide.
void updateFieldTooltip(HWND tooltip, HWND field);
// Makes the tooltip show `text` (lines broken at '\n').
void setFieldTooltip(HWND tooltip, HWND field, const std::wstring& text);

// Gives the port list `entries` (UTF-8), rebuilt only when they differ from what it holds, and chooses the
// one reading `chosen` (none when it is empty). The dropped list is made wide enough for the longest entry.
// The list does not notify its parent of any of it.
void showPortEntries(HWND list, const std::vector<std::string>& entries, const std::string& chosen);

}  // namespace zorvane::app::win32

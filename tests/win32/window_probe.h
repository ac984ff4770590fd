// Reads another process's window the way accessibility tools do: by title, control id and the standard
// messages, so what the driver sees is what the window shows.
#pragma once

#include <windows.h>

#include <string>

namespace zorvane::testing {

// The visible top-level window with this title, waiting up to `timeoutMs` for it; nullptr if none came.
HWND findWindowByTitle(const wchar_t* title, DWORD timeoutMs);

// A control's rectangle in its parent's client coordinates.
RECT childRect(HWND control);
std::wstring className(HWND window);
std::wstring windowText(HWND window);
void setWindowText(HWND window, const wchar_t* text);

// The list's entries, in order.
std::wstring listEntry(HWND list, int index);

// The text of the tooltip `owner` keeps for its child `tool`, read through the owner's own memory (a
// tooltip's messages carry pointers that no other process could follow). Empty when there is none.
std::wstring tooltipText(HWND owner, HWND tool);

// Clears `field` and waits for the next text the window puts there (one tick of its timer). Empty when
// nothing came within `timeoutMs`.
std::wstring nextTickText(HWND field, DWORD timeoutMs);

// UTF-16 to UTF-8, for the log.
std::string narrow(const std::wstring& text);

}  // namespace zorvane::testing

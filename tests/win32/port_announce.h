// Plays the system's part when a port comes or goes: its entry under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM
// added or removed, and the window told with WM_DEVICECHANGE as the system broadcasts it.
#pragma once

#include <windows.h>

#include <string>

namespace zorvane::testing {

// The SERIALCOMM value whose data is `port` ("COM7"): its name, or empty when there is none.
std::wstring serialCommValueOf(const std::wstring& port);

// Adds or removes a SERIALCOMM value (`device` is its name, "\Device\Serial6"). False on failure.
bool registerPort(const std::wstring& device, const std::wstring& port);
bool unregisterPort(const std::wstring& device);

// Sends `window` DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE for `port` with its DEV_BROADCAST_PORT, or
// DBT_DEVNODES_CHANGED (no data). True when the window answered.
bool announcePort(HWND window, WPARAM event, const std::wstring& port);
bool announceDeviceTreeChange(HWND window);

}  // namespace zorvane::testing

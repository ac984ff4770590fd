/*
 * Adds, finds and removes values under the SERIALCOMM registry key and tells a window of device
 * changes. The two halves do not call each other: a caller edits the registry first and announces
 * afterwards, so a window that reads the ports again on the notice finds the new state. Each
 * registry function opens the key for the one access it needs and closes it before returning. Both
 * announcements share one send with a time limit.
 */
#include "port_announce.h"

// After windows.h, whose types it uses.
#include <dbt.h>

#include <cstddef>
#include <vector>

namespace zorvane::testing {
namespace {

constexpr wchar_t kSerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr UINT kAnswerTimeoutMs = 5000;  // the window may be in a tick

// Opens the key or creates it if absent. The caller must close the handle; null means failure.
HKEY openSerialComm(REGSAM access) {
    HKEY key = nullptr;
    // RegCreateKeyExW returns an error code; the key is made volatile, as the system's own is.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, REG_OPTION_VOLATILE, access, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

bool send(HWND window, WPARAM event, LPARAM data) {
    DWORD_PTR answer = 0;
    // SendMessageTimeoutW returns 0 when the window did not answer in time.
    return SendMessageTimeoutW(window, WM_DEVICECHANGE, event, data, SMTO_NORMAL, kAnswerTimeoutMs,
                               &answer) != 0;
}

}  // namespace

std::wstring serialCommValueOf(const std::wstring& port) {
    const HKEY key = openSerialComm(KEY_QUERY_VALUE);
    if (!key) return {};
    std::wstring found;
    // Runs until a call fails, as it does past the last value. A match does not stop it, so the
    // last of several matches wins.
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        wchar_t data[64] = {};
        DWORD nameLength = 256;
        // Registry strings may be stored without a NUL. Holding back one character of the zeroed
        // buffer keeps the comparison below inside it.
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                          &dataBytes) != ERROR_SUCCESS)
            break;
        if (type == REG_SZ && port == data) found = name;
    }
    RegCloseKey(key);
    return found;
}

bool registerPort(const std::wstring& device, const std::wstring& port) {
    const HKEY key = openSerialComm(KEY_SET_VALUE);
    if (!key) return false;
    // REG_SZ data counts its NUL in bytes: "COM7" takes (4 + 1) * 2 = 10.
    const auto bytes = static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t));
    const bool ok = RegSetValueExW(key, device.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(port.c_str()), bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool unregisterPort(const std::wstring& device) {
    const HKEY key = openSerialComm(KEY_SET_VALUE);
    if (!key) return false;
    const bool ok = RegDeleteValueW(key, device.c_str()) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool announcePort(HWND window, WPARAM event, const std::wstring& port) {
    // DEV_BROADCAST_PORT_W ends in the port's name, NUL included.
    const std::size_t size = offsetof(DEV_BROADCAST_PORT_W, dbcp_name) + (port.size() + 1) * sizeof(wchar_t);
    std::vector<std::byte> buffer(size);
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_PORT_W*>(buffer.data());
    broadcast->dbcp_size = static_cast<DWORD>(size);
    broadcast->dbcp_devicetype = DBT_DEVTYP_PORT;
    // copy adds no NUL; the zero-filled vector already holds it.
    port.copy(broadcast->dbcp_name, port.size());
    return send(window, event, reinterpret_cast<LPARAM>(broadcast));
}

bool announceDeviceTreeChange(HWND window) {
    return send(window, DBT_DEVNODES_CHANGED, 0);
}

}  // namespace zorvane::testing

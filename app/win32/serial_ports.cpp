// Reads SERIALCOMM with the W functions: a value's name is the driver's device ("\Device\Serial0"), its
// data the COM name.
#include "app/win32/serial_ports.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace zorvane::app::win32 {
namespace {

using platform::win32::narrow;

// Closes the key on every path out.
class RegistryKey {
  public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey() {
        if (key_) RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY get() const { return key_; }

  private:
    HKEY key_;
};

// Longest value name and data the key holds (names in characters, data in bytes); false if unreadable.
bool valueSizes(HKEY key, DWORD& names, DWORD& data) {
    // RegQueryInfoKeyW returns an error code, ERROR_SUCCESS when it filled in the sizes.
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &names, &data,
                            nullptr, nullptr) == ERROR_SUCCESS;
}

}  // namespace

std::vector<std::string> registeredSerialPorts() {
    HKEY opened = nullptr;
    // RegOpenKeyExW returns ERROR_FILE_NOT_FOUND when no port driver has made the key: no port then.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &opened) !=
        ERROR_SUCCESS) {
        return {};
    }
    const RegistryKey key(opened);
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (!valueSizes(key.get(), longestName, longestData)) return {};

    std::vector<std::string> ports;
    std::wstring name(longestName + 1, L'\0');
    // Room for a terminating NUL the data may lack, whatever its length in bytes.
    std::wstring data(longestData / sizeof(wchar_t) + 2, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD dataBytes = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
        // RegEnumValueW returns ERROR_NO_MORE_ITEMS after the last value; ERROR_MORE_DATA if a value grew
        // since the sizes were read (that one is skipped); any other error ends the reading.
        const LONG result = RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result == ERROR_MORE_DATA) continue;
        if (result != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        std::wstring_view text(data.data(), dataBytes / sizeof(wchar_t));
        if (const auto end = text.find(L'\0'); end != std::wstring_view::npos) text = text.substr(0, end);
        if (!text.empty()) ports.push_back(narrow(text));
    }
    return ports;
}

}  // namespace zorvane::app::win32

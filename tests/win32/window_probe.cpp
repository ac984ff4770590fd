/*
 * Finds a window by title and reads its controls from outside, polling where an answer comes
 * later. Text goes through sendWithTimeout, whose -1 for a silent window the readers turn into an
 * empty string, so a caller cannot tell a silent window from an empty text. tooltipText goes
 * further and places its request in the owner's process. nextTickText joins setWindowText and
 * windowText to detect fresh output.
 */
#include "window_probe.h"

#include <commctrl.h>

namespace zorvane::testing {
namespace {

constexpr DWORD kPollMs = 20;
constexpr UINT kSendTimeoutMs = 5000;  // a tick blocks the window's thread for well under a second

// The -1 for no answer equals CB_ERR, so listEntry handles a silent list and a bad index with one
// test.
LRESULT sendWithTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    // SendMessageTimeoutW returns 0 when the window did not answer in time or is gone.
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kSendTimeoutMs, &result))
        return -1;
    return static_cast<LRESULT>(result);
}

}  // namespace

HWND findWindowByTitle(const wchar_t* title, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        // The window shows itself once its controls and timer are in place.
        const HWND window = FindWindowW(nullptr, title);
        if (window && IsWindowVisible(window)) return window;
        // Checked after the search, so a timeout of 0 still looks once. Unsigned subtraction keeps
        // this right when the tick count wraps.
        if (GetTickCount() - start >= timeoutMs) return nullptr;
        Sleep(100);
    }
}

RECT childRect(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    // A RECT is laid out as two POINTs, so a count of 2 converts both corners from screen to
    // parent coordinates.
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::wstring className(HWND window) {
    wchar_t name[64] = {};
    const int length = GetClassNameW(window, name, 64);
    return std::wstring(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::wstring windowText(HWND window) {
    wchar_t text[256] = {};
    const LRESULT length = sendWithTimeout(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
    return std::wstring(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

void setWindowText(HWND window, const wchar_t* text) {
    sendWithTimeout(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

std::wstring listEntry(HWND list, int index) {
    wchar_t text[256] = {};
    const LRESULT length = sendWithTimeout(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    // CB_GETLBTEXT takes no buffer size, so the length must be checked first: 255 characters and
    // the NUL just fill the buffer.
    if (length < 0 || length >= 256) return {};
    sendWithTimeout(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
}

std::wstring tooltipText(HWND owner, HWND tool) {
    struct Search {
        HWND owner;
        HWND tooltip;
    } search{owner, nullptr};
    EnumWindows(
        [](HWND window, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            // A tooltip is a top-level window that belongs to its owner without being its child,
            // hence the search by GW_OWNER. Returning FALSE stops it at the first match.
            if (GetWindow(window, GW_OWNER) != s->owner || className(window) != TOOLTIPS_CLASSW) return TRUE;
            s->tooltip = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.tooltip) return {};

    DWORD processId = 0;
    GetWindowThreadProcessId(owner, &processId);
    // OpenProcess returns nullptr when the process is gone or refuses the access.
    const HANDLE process =
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (!process) return {};
    constexpr std::size_t kChars = 256;
    // VirtualAllocEx returns nullptr on failure.
    auto* remote = static_cast<std::uint8_t*>(VirtualAllocEx(
        process, nullptr, sizeof(TOOLINFOW) + kChars * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    std::wstring text;
    if (remote) {
        TOOLINFOW tool_info{};
        tool_info.cbSize = sizeof tool_info;
        tool_info.hwnd = owner;
        tool_info.uId = reinterpret_cast<UINT_PTR>(tool);
        // The remote block holds the structure and then the text. This pointer must be an address
        // in the owner's process, since the tooltip writes through it there.
        tool_info.lpszText = reinterpret_cast<wchar_t*>(remote + sizeof(TOOLINFOW));
        const wchar_t empty = L'\0';
        // The test for >= 0 only rules out a send that got no answer; the text itself is judged by
        // what is read back.
        if (WriteProcessMemory(process, remote, &tool_info, sizeof tool_info, nullptr) &&
            WriteProcessMemory(process, tool_info.lpszText, &empty, sizeof empty, nullptr) &&
            sendWithTimeout(search.tooltip, TTM_GETTEXTW, kChars, reinterpret_cast<LPARAM>(remote)) >= 0) {
            wchar_t buffer[kChars] = {};
            if (ReadProcessMemory(process, tool_info.lpszText, buffer, sizeof buffer, nullptr)) {
                buffer[kChars - 1] = L'\0';
                text = buffer;
            }
        }
        // MEM_RELEASE requires a size of 0 and frees the whole block, also when a step above
        // failed.
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return text;
}

std::wstring nextTickText(HWND field, DWORD timeoutMs) {
    // Clearing first lets an unchanged reading count as new: two ticks that both write the same
    // text are seen as two.
    setWindowText(field, L"");
    const DWORD start = GetTickCount();
    for (;;) {
        std::wstring text = windowText(field);
        if (!text.empty()) return text;
        // Looked at only between polls, so a window that does not answer can stretch the wait by
        // up to kSendTimeoutMs.
        if (GetTickCount() - start >= timeoutMs) return {};
        Sleep(kPollMs);
    }
}

std::string narrow(const std::wstring& text) {
    // WideCharToMultiByte rejects a length of 0, so empty text is answered here.
    if (text.empty()) return {};
    // The first call only measures. With an explicit length no NUL is counted: four Cyrillic
    // letters give 8 bytes.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                        nullptr);
    return out;
}

}  // namespace zorvane::testing

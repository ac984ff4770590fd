#include "window_probe.h"

namespace zorvane::testing {
namespace {

constexpr DWORD kPollMs = 20;
constexpr UINT kSendTimeoutMs = 5000;  // a tick blocks the window's thread for well under a second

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
        if (GetTickCount() - start >= timeoutMs) return nullptr;
        Sleep(100);
    }
}

RECT childRect(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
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
    if (length < 0 || length >= 256) return {};
    sendWithTimeout(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
}

std::wstring nextTickText(HWND field, DWORD timeoutMs) {
    setWindowText(field, L"");
    const DWORD start = GetTickCount();
    for (;;) {
        std::wstring text = windowText(field);
        if (!text.empty()) return text;
        if (GetTickCount() - start >= timeoutMs) return {};
        Sleep(kPollMs);
    }
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                        nullptr);
    return out;
}

}  // namespace zorvane::testing

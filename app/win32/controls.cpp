// The window's four controls at the table's positions, in the system's message font, and the port list's
// entries.
#include "app/win32/controls.h"

#include <commctrl.h>

#include <string>

#include "app/layout.h"
#include "platform/win32/wide_text.h"

namespace zorvane::app::win32 {
namespace {

using platform::win32::widen;

struct ControlClass {
    const wchar_t* name;
    DWORD style;
    DWORD exStyle;
};

ControlClass controlClass(GadgetKind kind) {
    switch (kind) {
        case GadgetKind::label:
            return {L"STATIC", SS_LEFT, 0};
        case GadgetKind::dropDownList:
            return {L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0};
        case GadgetKind::textField:
            return {L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
    }
    return {L"STATIC", SS_LEFT, 0};
}

// A drop-down list's window height covers its dropped entries too; the closed box keeps the height its
// font gives it. Without the room, some systems drop an empty sliver.
void makeRoomForEntries(HWND list) {
    RECT closed{};
    GetWindowRect(list, &closed);
    const LRESULT itemHeight = SendMessageW(list, CB_GETITEMHEIGHT, 0, 0);
    if (itemHeight == CB_ERR || itemHeight <= 0) return;
    const int dropped = static_cast<int>(itemHeight) * static_cast<int>(kPortNames.size()) + 2;
    SetWindowPos(list, nullptr, 0, 0, closed.right - closed.left, closed.bottom - closed.top + dropped,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

bool createControls(HWND window, HINSTANCE instance, HFONT font) {
    for (const Gadget& gadget : kGadgets) {
        const ControlClass cls = controlClass(gadget.kind);
        // CreateWindowExW returns nullptr when the control cannot be created.
        const HWND control = CreateWindowExW(
            cls.exStyle, cls.name, widen(gadget.text).c_str(), WS_CHILD | WS_VISIBLE | cls.style, gadget.x,
            gadget.y, gadget.width, gadget.height, window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(gadget.id)), instance, nullptr);
        if (!control) return false;
        if (font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    const HWND list = GetDlgItem(window, GADGET_PORT_SELECT);
    for (const char* name : kPortNames)
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(name).c_str()));
    makeRoomForEntries(list);
    return true;
}

HWND createFieldTooltip(HWND window, HINSTANCE instance) {
    // CreateWindowExW returns nullptr when the common controls' classes are not registered.
    const HWND tooltip = CreateWindowExW(
        WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, instance, nullptr);
    if (!tooltip) return nullptr;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tool is the field's own window: the tooltip follows the mouse over it by subclassing it.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(window, GADGET_TEMP_FIELD));
    tool.lpszText = const_cast<wchar_t*>(L"");
    // TTM_ADDTOOL returns FALSE when the tool cannot be added.
    if (!SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool))) {
        DestroyWindow(tooltip);
        return nullptr;
    }
    return tooltip;
}

void updateFieldTooltip(HWND tooltip, HWND field) {
    if (!tooltip) return;
    // GetWindowTextLengthW may overstate the length, never understate it; GetWindowTextW returns the count.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = GetParent(field);
    tool.uId = reinterpret_cast<UINT_PTR>(field);
    tool.lpszText = text.data();
    SendMessageW(tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

HFONT createMessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // SystemParametersInfoW returns FALSE when it cannot report the metrics; the controls keep the system
    // font then.
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
    // CreateFontIndirectW returns nullptr on failure, with the same fallback.
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

}  // namespace zorvane::app::win32

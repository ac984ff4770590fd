// The window's four controls at the table's positions, in the system's message font, and the port list's
// entries.
#include "app/win32/controls.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "app/layout.h"
#include "platform/win32/wide_text.h"

namespace zorvane::app::win32 {
namespace {

using platform::win32::widen;

// Wide enough for the longest line of the field's tooltip in the message font.
constexpr LPARAM kTooltipMaxWidth = 600;

struct ControlClass {
    const wchar_t* name;
    DWORD style;
    DWORD exStyle;
};

// The text of entry `index`, empty if there is none.
std::wstring listText(HWND list, std::size_t index) {
    const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR || length < 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied =
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied == CB_ERR ? 0 : static_cast<std::size_t>(copied));
    return text;
}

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

// Room beside the widest entry for the dropped list's border and scroll bar.
constexpr int kDroppedListMarginPx = 8;

// A drop-down list's window height covers its dropped entries too; the closed box keeps the height its
// font gives it. Without the room, some systems drop an empty sliver.
void makeRoomForEntries(HWND list, std::size_t count) {
    const LRESULT itemHeight = SendMessageW(list, CB_GETITEMHEIGHT, 0, 0);
    if (itemHeight == CB_ERR || itemHeight <= 0) return;
    // The window rectangle is the closed box only; the height given beyond it is what the list drops.
    RECT closed{};
    GetWindowRect(list, &closed);
    const int dropped = static_cast<int>(itemHeight) * static_cast<int>(count) + 2;
    SetWindowPos(list, nullptr, 0, 0, closed.right - closed.left, closed.bottom - closed.top + dropped,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The dropped list as wide as its widest entry, never narrower than the closed box, so a long name reads
// whole while the closed box keeps its place in the window.
void fitDroppedWidth(HWND list, const std::vector<std::wstring>& texts) {
    // GetDC returns nullptr on failure; the dropped list then keeps its width.
    const HDC dc = GetDC(list);
    if (!dc) return;
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    int widest = 0;
    for (const std::wstring& text : texts) {
        SIZE size{};
        // GetTextExtentPoint32W returns FALSE on failure; that entry then counts as narrow.
        if (GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size))
            widest = std::max(widest, static_cast<int>(size.cx));
    }
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    RECT closed{};
    GetWindowRect(list, &closed);
    const int width = std::max(static_cast<int>(closed.right - closed.left),
                               widest + kDroppedListMarginPx + GetSystemMetrics(SM_CXVSCROLL));
    SendMessageW(list, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(width), 0);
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
    // A tooltip breaks its text at line ends only once it has a width to wrap at; no line of ours is wider.
    SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, kTooltipMaxWidth);
    return tooltip;
}

void updateFieldTooltip(HWND tooltip, HWND field) {
    if (!tooltip) return;
    // GetWindowTextLengthW may overstate the length, never understate it; GetWindowTextW returns the count.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
    setFieldTooltip(tooltip, field, text);
}

void setFieldTooltip(HWND tooltip, HWND field, const std::wstring& text) {
    if (!tooltip) return;
    // A tooltip breaks its lines at CR LF; it copies the text, from a pointer that is not const.
    std::wstring copy;
    for (const wchar_t c : text) {
        if (c == L'\n') copy += L'\r';
        copy += c;
    }
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = GetParent(field);
    tool.uId = reinterpret_cast<UINT_PTR>(field);
    tool.lpszText = copy.data();
    SendMessageW(tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void showPortEntries(HWND list, const std::vector<std::string>& entries, const std::string& chosen) {
    std::vector<std::wstring> texts;
    for (const std::string& entry : entries) texts.push_back(widen(entry));

    bool same = SendMessageW(list, CB_GETCOUNT, 0, 0) == static_cast<LRESULT>(texts.size());
    for (std::size_t i = 0; same && i < texts.size(); ++i) same = listText(list, i) == texts[i];
    if (!same) {
        // Neither CB_RESETCONTENT nor CB_ADDSTRING nor CB_SETCURSEL notifies the parent: a rebuild is no
        // change of selection.
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        SendMessageW(list, CB_RESETCONTENT, 0, 0);
        for (const std::wstring& text : texts)
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        makeRoomForEntries(list, texts.size());
        fitDroppedWidth(list, texts);
    }
    // By our own comparison: CB_FINDSTRINGEXACT ignores case.
    LRESULT index = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!chosen.empty() && entries[i] == chosen) index = static_cast<LRESULT>(i);
    }
    if (SendMessageW(list, CB_GETCURSEL, 0, 0) != index)
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    InvalidateRect(list, nullptr, TRUE);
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

// The main window: its class, its place on the screen, the port list's selection, the list read again
// when the system reports a port or device arriving or leaving, and the poll timer's tick.
#include "app/win32/main_window.h"

// After windows.h, whose types it uses.
#include <dbt.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/cycle.h"
#include "app/field_tooltip.h"
#include "app/layout.h"
#include "app/port_choice.h"
#include "app/port_opener.h"
#include "app/win32/controls.h"
#include "app/win32/serial_ports.h"
#include "platform/win32/wide_text.h"

namespace zorvane::app::win32 {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

constexpr wchar_t kClassName[] = L"ZorvaneMainWindow";
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// Posted to read the ports once the dropped list has closed.
constexpr UINT kReadPortsMessage = WM_APP + 1;
// The device tree changes before a new port's driver has registered its COM name, and not every driver
// announces the port itself: the ports are read again this long after each notice.
constexpr UINT_PTR kPortsSettleTimer = TIMER_POLL + 1;
constexpr UINT kPortsSettleMs = 1500;

struct WindowState {
    MeasurementCycle cycle;
    PortChoice ports;
    PortOpener opener;
    bool readWhenClosedUp = false;  // a change came while the list was dropped down
    HFONT font = nullptr;           // the controls' font, released with the window
    HWND tooltip = nullptr;         // the field's tooltip, destroyed with the window that owns it
};

WindowState state;

// The text of the list's chosen entry, in UTF-8 as the link takes port names.
std::string chosenPortName(HWND list) {
    const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return {};
    const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR || length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied =
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(wide.data()));
    if (copied == CB_ERR) return {};
    wide.resize(static_cast<std::size_t>(copied));
    return narrow(wide);
}

// The list follows the ports present; the chosen entry stays chosen and is opened again only when its
// device had gone and is back. While the user has the list dropped down it is left alone until it closes.
void readPorts(HWND window) {
    const HWND list = GetDlgItem(window, GADGET_PORT_SELECT);
    if (SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0)) {
        state.readWhenClosedUp = true;
        return;
    }
    state.readWhenClosedUp = false;
    const bool back = state.ports.refresh(registeredSerialPorts());
    showPortEntries(list, state.ports.entries(), state.ports.chosen());
    if (back) state.opener.open(state.ports.chosen());
}

// The system broadcasts a port's arrival and removal to every top-level window, and a change of the device
// tree (DBT_DEVNODES_CHANGED) when anything is added or removed, a port or not.
bool isPortChange(WPARAM event, LPARAM data) {
    if (event == DBT_DEVNODES_CHANGED) return true;
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    return header && header->dbch_devicetype == DBT_DEVTYP_PORT;
}

void showTick(HWND window) {
    state.opener.retry();
    const std::optional<std::string_view> shown = state.cycle.tick();
    if (!shown) return;
    const HWND field = GetDlgItem(window, GADGET_TEMP_FIELD);
    SetWindowTextW(field, widen(*shown).c_str());
    setFieldTooltip(state.tooltip, field,
                    widen(fieldTooltip(*shown, state.cycle.showsBadRomCode(), state.ports.chosen())));
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // The list notifies each change of its selection, by mouse or keyboard; every one reopens.
            if (LOWORD(wParam) == GADGET_PORT_SELECT && HIWORD(wParam) == CBN_SELCHANGE) {
                const HWND list = reinterpret_cast<HWND>(lParam);
                const std::string name = chosenPortName(list);
                if (name.empty()) return 0;
                state.ports.choose(name);
                state.opener.open(name);
                // An earlier choice whose device had gone leaves the list, once the user is out of it.
                if (SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0)) {
                    state.readWhenClosedUp = true;
                } else {
                    showPortEntries(list, state.ports.entries(), state.ports.chosen());
                }
                return 0;
            }
            // The selection may change just before or just after the close-up: the list is read once both
            // are done.
            if (LOWORD(wParam) == GADGET_PORT_SELECT && HIWORD(wParam) == CBN_CLOSEUP) {
                if (state.readWhenClosedUp) PostMessageW(window, kReadPortsMessage, 0, 0);
                return 0;
            }
            // What the user types into the field shows in its tooltip as well.
            if (LOWORD(wParam) == GADGET_TEMP_FIELD && HIWORD(wParam) == EN_CHANGE) {
                updateFieldTooltip(state.tooltip, reinterpret_cast<HWND>(lParam));
                return 0;
            }
            break;
        case WM_DEVICECHANGE:
            if (isPortChange(wParam, lParam)) {
                readPorts(window);
                // SetTimer restarts a running timer; if it fails, the next notice reads the ports again.
                (void)SetTimer(window, kPortsSettleTimer, kPortsSettleMs, nullptr);
            }
            return TRUE;
        case kReadPortsMessage:
            readPorts(window);
            return 0;
        case WM_TIMER:
            if (wParam == TIMER_POLL) {
                showTick(window);
                return 0;
            }
            if (wParam == kPortsSettleTimer) {
                KillTimer(window, kPortsSettleTimer);
                readPorts(window);
                return 0;
            }
            break;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            KillTimer(window, TIMER_POLL);
            KillTimer(window, kPortsSettleTimer);
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            if (state.font) DeleteObject(state.font);
            state.font = nullptr;
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool registerClass(HINSTANCE instance) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = windowProc;
    cls.hInstance = instance;
    // LoadIconW returns nullptr when the system has no such icon; the caption then shows none.
    cls.hIcon = LoadIconW(nullptr, IDI_APPLICATION);  // the system's default icon
    cls.hIconSm = LoadIconW(nullptr, IDI_APPLICATION);
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);  // the labels' own background
    cls.lpszClassName = kClassName;
    // RegisterClassExW returns 0 on failure.
    return RegisterClassExW(&cls) != 0;
}

}  // namespace

HWND createMainWindow(HINSTANCE instance, int showCommand) {
    if (!registerClass(instance)) return nullptr;

    RECT frame{0, 0, kClientWidth, kClientHeight};
    // AdjustWindowRect returns FALSE on bad arguments; the client area would then be short by the frame.
    AdjustWindowRect(&frame, kWindowStyle, FALSE);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // GetSystemMetrics returns 0 on failure, which puts the window at the screen's top left corner.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

    // CreateWindowExW returns nullptr on failure.
    const HWND window = CreateWindowExW(0, kClassName, widen(kWindowTitle).c_str(), kWindowStyle, x, y, width,
                                        height, nullptr, nullptr, instance, nullptr);
    if (!window) return nullptr;
    state.font = createMessageFont();
    if (!createControls(window, instance, state.font)) {
        DestroyWindow(window);
        return nullptr;
    }
    // Without its tooltip the field still shows the beginning of every text.
    state.tooltip = createFieldTooltip(window, instance);
    readPorts(window);
    // SetTimer returns 0 on failure: without it the window could never show a reading.
    if (!SetTimer(window, TIMER_POLL, kPollPeriodMs, nullptr)) {
        DestroyWindow(window);
        return nullptr;
    }
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    // The keyboard starts on the port list, the one thing to do first.
    SetFocus(GetDlgItem(window, GADGET_PORT_SELECT));
    return window;
}

}  // namespace zorvane::app::win32

// Drives zorvane.exe as a user would and checks what its window shows: the layout, the list, the tick
// sequence after a port is chosen, a changed temperature, two sensors and the field's tooltip on them, an
// unplugged sensor, a switch of port, a port beyond COM4, the list following ports that come and go, a port
// that cannot be opened until it can, and a clean close. Usage: zorvane_wine_driver HANDSHAKE_DIR
// FIRST_READING COM7_READING COM12_READING (the simulated sensors' readings on COM1, COM7 and COM12 as the
// window must show them). Prints one line per check; exit code 0 when every check passed.
#include <windows.h>
// After windows.h, whose types it uses.
#include <dbt.h>

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "port_announce.h"
#include "script_channel.h"
#include "window_probe.h"

namespace {

using namespace zorvane::testing;

constexpr wchar_t kTitle[] = L"Zorvane 1.0";
constexpr int kPortSelect = 1;
constexpr int kTempField = 3;
// One tick every second; a tick may block its window for a few hundred milliseconds more.
// A tick that keeps the field's text shows nothing: the next text comes two periods later.
constexpr DWORD kTickTimeoutMs = 4000;

const std::wstring kNoPort = L"Нет открытого COM порта";
const std::wstring kNoResponse = L"Нет ответа от '1-Wire' устройств";
const std::wstring kExchange = L"Ошибка обмена данными";

int failures = 0;

bool check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
    return ok;
}

std::string rectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
           "x" + std::to_string(r.bottom - r.top);
}

void checkWindow(HWND window) {
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    check((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) && (style & WS_MINIMIZEBOX),
          "caption, system menu and minimize box");
    check(!(style & WS_MAXIMIZEBOX) && !(style & WS_THICKFRAME), "no maximize box, no sizing border");

    RECT client{};
    GetClientRect(window, &client);
    check(client.right == 240 && client.bottom == 68, "client area 240x68, got " + rectText(client));

    RECT frame{};
    GetWindowRect(window, &frame);
    const int dx = (frame.left + frame.right) - GetSystemMetrics(SM_CXSCREEN);
    const int dy = (frame.top + frame.bottom) - GetSystemMetrics(SM_CYSCREEN);
    check(dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1, "centred on the screen, frame at " + rectText(frame));
}

struct ExpectedControl {
    int id;
    const wchar_t* className;
    RECT rect;  // left, top, right, bottom in client coordinates
    const wchar_t* text;
};

void checkControls(HWND window) {
    const ExpectedControl controls[] = {
        {0, L"Static", {8, 12, 48, 28}, L"Порт"},
        {1, L"ComboBox", {52, 8, 120, 28}, L""},
        {2, L"Static", {8, 44, 88, 60}, L"Температура"},
        {3, L"Edit", {92, 40, 232, 60}, nullptr},
    };
    for (const auto& c : controls) {
        const std::string name = "control " + std::to_string(c.id);
        const HWND control = GetDlgItem(window, c.id);
        if (!check(control != nullptr, name + " exists")) continue;
        check(CompareStringOrdinal(className(control).c_str(), -1, c.className, -1, TRUE) == CSTR_EQUAL,
              name + " is a " + narrow(c.className) + ", got " + narrow(className(control)));
        const RECT r = childRect(control);
        // A drop-down list's closed height follows its font, whatever height it was created with.
        const bool list = c.id == kPortSelect;
        const bool placed =
            r.left == c.rect.left && r.top == c.rect.top && r.right == c.rect.right &&
            (list ? r.bottom - r.top >= 16 && r.bottom - r.top <= 30 : r.bottom == c.rect.bottom);
        check(placed, name + " at " + rectText(c.rect) + ", got " + rectText(r));
        if (c.text) check(windowText(control) == c.text, name + " reads '" + narrow(c.text) + "'");
    }
    const LONG listStyle = GetWindowLongW(GetDlgItem(window, kPortSelect), GWL_STYLE);
    check((listStyle & 3) == CBS_DROPDOWNLIST, "the port list is a drop-down list, not editable");
    const LONG fieldStyle = GetWindowLongW(GetDlgItem(window, kTempField), GWL_STYLE);
    check(!(fieldStyle & ES_READONLY) && (fieldStyle & ES_AUTOHSCROLL), "the field is editable and scrolls");
}

std::vector<std::wstring> listEntries(HWND list) {
    std::vector<std::wstring> entries;
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) entries.push_back(listEntry(list, i));
    return entries;
}

std::string joined(const std::vector<std::wstring>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        if (!text.empty()) text += ' ';
        text += narrow(entry);
    }
    return text;
}

// The number of a COM<n> name, 0 for anything else.
int comNumber(const std::wstring& name) {
    if (name.size() < 4 || name.compare(0, 3, L"COM") != 0) return 0;
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9') return 0;
        number = number * 10 + (name[i] - L'0');
    }
    return number;
}

int indexOf(const std::vector<std::wstring>& entries, const std::wstring& name) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == name) return static_cast<int>(i);
    return -1;
}

// COM1 to COM4 first, then every further port Wine registers, in rising order, each once. Which host
// ports Wine adds besides the mapped COM7 and COM12 depends on the machine.
bool checkListOrder(const std::vector<std::wstring>& entries, const std::string& what) {
    bool ordered = entries.size() >= 4;
    for (std::size_t i = 0; ordered && i < entries.size(); ++i) {
        const int number = comNumber(entries[i]);
        ordered = i < 4 ? number == static_cast<int>(i) + 1 : number > comNumber(entries[i - 1]);
    }
    return check(ordered,
                 what + ": COM1-COM4, then the further ports in rising order, got " + joined(entries));
}

void checkList(HWND list) {
    const auto entries = listEntries(list);
    checkListOrder(entries, "the list at start");
    check(indexOf(entries, L"COM7") > 3 && indexOf(entries, L"COM12") > indexOf(entries, L"COM7"),
          "COM7 and COM12, mapped in the prefix, are listed after COM4");
    check(SendMessageW(list, CB_GETCURSEL, 0, 0) == CB_ERR, "no entry chosen at start");
}

std::wstring chosenEntry(HWND list) {
    const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
    return index == CB_ERR ? std::wstring() : listEntry(list, static_cast<int>(index));
}

// What consecutive ticks must show: `text` on at least `min` and at most `max` ticks in a row.
struct Ticks {
    std::wstring text;
    int min, max;
};
Ticks once(const std::wstring& text) {
    return {text, 1, 1};
}
Ticks maybe(const std::wstring& text) {
    return {text, 0, 1};
}

bool seeTicks(HWND field, const std::string& what, std::initializer_list<Ticks> expected) {
    std::optional<std::wstring> carried;  // a tick read ahead that belongs to the next expectation
    std::string seen;
    for (const auto& step : expected) {
        int count = 0;
        while (count < step.max) {
            std::wstring text = carried ? *carried : nextTickText(field, kTickTimeoutMs);
            if (!carried) seen += " [" + narrow(text) + "]";
            carried.reset();
            if (text != step.text) {
                carried = std::move(text);
                break;
            }
            ++count;
        }
        if (count < step.min)
            return check(false, what + ": expected [" + narrow(step.text) + "], ticks showed" + seen);
    }
    return check(!carried, what + ", ticks showed" + seen);
}

// Picks an entry as the user does: the list's selection changes and the list tells its parent.
void choose(HWND window, HWND list, int index) {
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(kPortSelect, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    check(SendMessageW(list, CB_GETCURSEL, 0, 0) == index, "entry " + std::to_string(index) + " chosen");
}

// Moves the list's selection one entry up with the keyboard; the list itself then tells its parent.
void chooseEntryAbove(HWND list, int expected) {
    PostMessageW(list, WM_KEYDOWN, VK_UP, 0);
    PostMessageW(list, WM_KEYUP, VK_UP, 0xC0000001);
    const DWORD start = GetTickCount();
    while (SendMessageW(list, CB_GETCURSEL, 0, 0) != expected && GetTickCount() - start < 2000) Sleep(10);
    check(SendMessageW(list, CB_GETCURSEL, 0, 0) == expected,
          "the Up key chose entry " + std::to_string(expected));
}

// After the window has handled `what`: the list holds `expected` entries (or lacks the `absent` one),
// COM7 stays chosen, and the next two ticks read COM7's sensor.
void checkKeptChoice(HWND list, HWND field, const std::string& what, const std::wstring& present,
                     const std::wstring& absent, const std::wstring& reading) {
    const auto entries = listEntries(list);
    checkListOrder(entries, what);
    if (!present.empty()) check(indexOf(entries, present) > 3, what + ": " + narrow(present) + " listed");
    if (!absent.empty())
        check(indexOf(entries, absent) < 0, what + ": " + narrow(absent) + " no longer listed");
    check(chosenEntry(list) == L"COM7",
          what + ": COM7 stays chosen, got '" + narrow(chosenEntry(list)) + "'");
    seeTicks(field, what + ": the readings go on", {once(reading), once(reading)});
}

// The list read again on the system's notices while COM7 is chosen: a port arriving and leaving, a change
// of the device tree, and COM7 itself going and coming back (which reopens it: the script counts the
// opens on its line).
void checkRefreshKeepsCom7(HWND window, HWND list, HWND field, const std::wstring& reading) {
    std::wstring extra;
    for (int n = 5; n < 100 && extra.empty(); ++n) {
        const std::wstring name = L"COM" + std::to_wstring(n);
        if (n != 7 && n != 12 && indexOf(listEntries(list), name) < 0) extra = name;
    }
    const std::wstring device = L"\\Device\\ZorvaneTest";
    if (check(registerPort(device, extra), "a new port " + narrow(extra) + " registered in SERIALCOMM")) {
        check(announcePort(window, DBT_DEVICEARRIVAL, extra), "the window takes the port's arrival");
        checkKeptChoice(list, field, "after " + narrow(extra) + " arrived", extra, L"", reading);
        check(unregisterPort(device), narrow(extra) + " removed from SERIALCOMM");
        check(announcePort(window, DBT_DEVICEREMOVECOMPLETE, extra), "the window takes the port's removal");
        checkKeptChoice(list, field, "after " + narrow(extra) + " left", L"", extra, reading);
    }
    check(announceDeviceTreeChange(window), "the window takes a change of the device tree");
    checkKeptChoice(list, field, "after a change of the device tree", L"COM7", L"", reading);

    const std::wstring com7 = serialCommValueOf(L"COM7");
    if (!check(!com7.empty(), "COM7's SERIALCOMM value found")) return;
    check(unregisterPort(com7), "COM7 removed from SERIALCOMM");
    check(announcePort(window, DBT_DEVICEREMOVECOMPLETE, L"COM7"), "the window takes COM7's removal");
    checkKeptChoice(list, field, "after the chosen COM7 left", L"COM7", L"", reading);
    check(registerPort(com7, L"COM7"), "COM7 registered again");
    check(announcePort(window, DBT_DEVICEARRIVAL, L"COM7"), "the window takes COM7's arrival");
    checkKeptChoice(list, field, "after COM7 came back", L"COM7", L"", reading);
}

// The field's tooltip while two sensors fail Read ROM: the field's text, why that may be, and the command
// that reads them all on the chosen port. A screenshot shows it as the mouse brings it up.
void checkSeveralSensorsTooltip(ScriptChannel& script, HWND window, HWND field, const std::wstring& port) {
    const std::wstring expected = kExchange +
                                  L"\r\nВозможно, на шине несколько датчиков, а окно показывает только один."
                                  L"\r\nВсе датчики покажет команда: zorvane-cli read " +
                                  port;
    const std::wstring tip = tooltipText(window, field);
    check(tip == expected, "two sensors: the tooltip names the likely cause and the command for " +
                               narrow(port) + ", got '" + narrow(tip) + "'");
    RECT r{};
    GetWindowRect(field, &r);
    check(script.request("tooltip " + std::to_string((r.left + r.right) / 2) + " " +
                         std::to_string((r.top + r.bottom) / 2)),
          "screenshot of the field's tooltip on two sensors");
}

// COM12 chosen while it cannot be opened: the window shows no open port and tries the open again on each
// tick; once the port can be opened, the next tick opens it and the readings start. Wine opens a port
// however many others hold it, so here the script takes the port's device away and brings it back.
void checkFailedOpenIsRetriedUntilItSucceeds(ScriptChannel& script, HWND window, HWND list, HWND field,
                                             const std::wstring& com7Reading, const std::wstring& reading) {
    if (!check(script.request("com12 away"), "COM12's device taken away")) return;
    seeTicks(field, "a tick before the choice", {once(com7Reading)});
    choose(window, list, indexOf(listEntries(list), L"COM12"));
    seeTicks(field, "COM12 does not open: no open port, tick after tick",
             {once(kNoPort), once(kNoPort), once(kNoPort)});
    check(script.request("com12 back"), "COM12's device back");
    seeTicks(field, "COM12 can open: opened by a tick, the pending message once, then readings",
             {once(kNoPort), once(reading), once(reading)});
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::printf("usage: zorvane_wine_driver HANDSHAKE_DIR FIRST_READING COM7_READING COM12_READING\n");
        return 2;
    }
    ScriptChannel script(argv[1]);
    const std::wstring firstReading = argv[2];
    const std::wstring com7Reading = argv[3];
    const std::wstring com12Reading = argv[4];
    const std::wstring changedReading = L"-10.1";  // the sensor at -10.0625 °C

    const HWND window = findWindowByTitle(kTitle, 60000);
    if (!check(window != nullptr, "window 'Zorvane 1.0' found")) return 1;
    checkWindow(window);
    checkControls(window);
    const HWND list = GetDlgItem(window, kPortSelect);
    const HWND field = GetDlgItem(window, kTempField);
    checkList(list);

    // Each choice and each request is made right after a tick, so the next tick is the first to see it.
    seeTicks(field, "before a choice the field says no port is open", {once(kNoPort)});
    check(tooltipText(window, field) == kNoPort,
          "the field's tooltip holds its whole text, got '" + narrow(tooltipText(window, field)) + "'");
    choose(window, list, 0);
    seeTicks(field, "COM1: the pending message once, then readings",
             {once(kNoPort), once(firstReading), once(firstReading)});
    check(script.request("screenshot window"), "screenshot of the window with a reading");

    check(script.request("temperature -10.0625"), "the simulated sensor warms to -10.0625");
    // The conversion under way when the temperature changed may already measure the new one.
    seeTicks(field, "the changed temperature shows",
             {maybe(firstReading), once(changedReading), once(changedReading)});

    // Two sensors answer Read ROM together and fail its check: no reading while both are on the bus.
    check(script.request("second on"), "a second sensor joins the bus");
    seeTicks(field, "two sensors on the bus show the exchange error",
             {maybe(changedReading), once(kExchange), once(kExchange)});
    checkSeveralSensorsTooltip(script, window, field, L"COM1");
    check(script.request("second off"), "the second sensor leaves the bus");
    seeTicks(field, "one sensor reads again", {maybe(kExchange), once(changedReading)});
    check(tooltipText(window, field) == changedReading,
          "with the reading back the tooltip holds the reading, got '" + narrow(tooltipText(window, field)) +
              "'");

    // The sensor forgets the conversion it was told to make: the field keeps its text for that tick.
    check(script.request("glitch"), "the simulated sensor loses its power between two ticks");
    seeTicks(field, "after a power loss the reading comes back, never 85.0",
             {once(changedReading), once(changedReading)});

    check(script.request("unplug"), "the simulated sensor is unplugged");
    seeTicks(field, "an unplugged sensor answers no reset", {once(kNoResponse), once(kNoResponse)});
    check(script.request("replug"), "the simulated sensor is plugged back");
    seeTicks(field, "a returning sensor: the message once more, then a reading",
             {once(kNoResponse), once(changedReading)});

    // COM2 leads nowhere: choosing it closes COM1 through the link first.
    choose(window, list, 1);
    seeTicks(field, "COM2 cannot be opened", {once(kNoPort), once(kNoPort)});
    chooseEntryAbove(list, 0);
    seeTicks(field, "COM1 again, chosen with the keyboard", {once(kNoPort), once(changedReading)});

    // A port beyond COM4, chosen while a status is pending, so its first tick is known.
    choose(window, list, 1);
    seeTicks(field, "COM2 again", {once(kNoPort), once(kNoPort)});
    choose(window, list, indexOf(listEntries(list), L"COM7"));
    seeTicks(field, "COM7: the pending message once, then readings",
             {once(kNoPort), once(com7Reading), once(com7Reading)});
    checkRefreshKeepsCom7(window, list, field, com7Reading);
    checkFailedOpenIsRetriedUntilItSucceeds(script, window, list, field, com7Reading, com12Reading);

    // The dropped list shows its entries in the system's style; a screenshot shows how.
    SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
    check(script.request("screenshot list"), "screenshot of the dropped list");
    SendMessageW(list, CB_SHOWDROPDOWN, FALSE, 0);

    PostMessageW(window, WM_CLOSE, 0, 0);
    const DWORD start = GetTickCount();
    while (IsWindow(window) && GetTickCount() - start < 10000) Sleep(50);
    check(!IsWindow(window), "the window closes");

    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}

// The serial facility over the Win32 communications API: \\.\NAME opened for exclusive use, 115200 8N1
// with no handshake, reads that return at once, ClearCommError's input count as the bytes waiting. Once a
// transfer or the waiting count has failed, the device is taken as gone and a speed change as done.
#include <windows.h>

#include <climits>
#include <string>

#include "common/uart_timing.h"
#include "platform/port_table.h"
#include "platform/serial.h"
#include "platform/win32/wide_text.h"

namespace zorvane::platform {
namespace {

constexpr DWORD kQueueBytes = 255;
// Writes never wait on the line for long. A full 255-byte queue drains in 266 ms even at 9600 baud
// (1.04 ms per character): 500 ms leaves that plus a USB adapter's 16 ms latency timer and many scheduler
// ticks, and 2 ms per byte of the write itself is twice a character's wire time at that speed.
constexpr DWORD kWriteTimeoutMs = 500;
constexpr DWORD kWriteTimeoutPerByteMs = 2;

struct Port {
    HANDLE handle;
    std::wstring path;  // \\.\NAME, to refuse a second open of the same device in this process
    bool vanished = false;
};

PortTable<Port>& table() {
    static PortTable<Port> t;
    return t;
}

HANDLE handleOf(PortId id) {
    const Port* port = table().find(id);
    return port ? port->handle : INVALID_HANDLE_VALUE;
}

void noteGone(PortId id) {
    if (Port* port = table().find(id)) port->vanished = true;
}

// After a failed state call: true, and the port noted gone, when the device has gone; false for a speed
// it refused. The reset starts with a speed change, so on an adapter unplugged between two exchanges this
// is the first call to meet the loss; ClearCommError, which fails only on a gone device, tells the two
// apart.
bool goneAtSpeedChange(PortId id, HANDLE handle) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (ClearCommError(handle, &errors, &stat)) return false;
    noteGone(id);
    return true;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
    // CompareStringOrdinal returns CSTR_EQUAL for a match and 0 on bad arguments; device names ignore case.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The fixed line settings on a freshly opened handle. DTR and RTS start cleared; the link raises them.
bool applyLineSettings(HANDLE handle) {
    // SetupComm returns FALSE when the driver refuses the queue sizes.
    if (!SetupComm(handle, kQueueBytes, kQueueBytes)) return false;

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // GetCommState returns FALSE when the handle is not a communications device.
    if (!GetCommState(handle, &dcb)) return false;
    dcb.BaudRate = kDataBaud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    // SetCommState returns FALSE when the device refuses a setting (an unsupported speed, for one).
    if (!SetCommState(handle, &dcb)) return false;

    // ReadIntervalTimeout = MAXDWORD with both read totals 0: ReadFile hands back what is waiting at once.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutMultiplier = kWriteTimeoutPerByteMs;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    // SetCommTimeouts returns FALSE on a handle that is not a communications device.
    if (!SetCommTimeouts(handle, &timeouts)) return false;

    // PurgeComm's failure leaves stale bytes, which the link flushes before every exchange anyway.
    (void)PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

bool escape(PortId id, DWORD function) {
    const HANDLE handle = handleOf(id);
    // EscapeCommFunction returns FALSE when the device has no such line (a pseudo-terminal under Wine).
    return handle != INVALID_HANDLE_VALUE && EscapeCommFunction(handle, function);
}

}  // namespace

OpenedPort serialOpen(const char* name, PortId requested) {
    if (!name || !*name) return {0, 0};
    if (requested != kFreshPort && (requested < 0 || requested > 999)) return {0, 0};
    const std::wstring wideName = win32::widen(name);
    if (wideName.empty()) return {0, 0};
    // The device namespace: COM10 and above open the same way as COM1.
    std::wstring path = L"\\\\.\\" + wideName;

    // Share mode 0 asks the system for exclusive use; not every system enforces it, so this process
    // refuses a second open of a device it holds by itself.
    if (table().any([&](const Port& port) { return samePath(port.path, path); })) return {0, 0};

    // CreateFileW returns INVALID_HANDLE_VALUE when the port is missing or held by another program.
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return {0, 0};
    if (!applyLineSettings(handle)) {
        CloseHandle(handle);
        return {0, 0};
    }
    const auto id = table().add(requested, Port{handle, std::move(path)});
    if (!id) {
        CloseHandle(handle);
        return {0, 0};
    }
    return {*id, reinterpret_cast<std::intptr_t>(handle)};
}

bool serialIsOpen(PortId id) {
    return table().find(id) != nullptr;
}

void serialClose(PortId id) {
    // CloseHandle fails only on a handle that is not open; the table never holds one.
    if (auto port = table().remove(id)) CloseHandle(port->handle);
}

std::int32_t serialWrite(PortId id, const std::uint8_t* data, std::int32_t count) {
    const HANDLE handle = handleOf(id);
    if (handle == INVALID_HANDLE_VALUE || !data || count <= 0) return 0;
    DWORD written = 0;
    // WriteFile returns FALSE when the device is gone; a write timeout returns TRUE with fewer bytes.
    if (!WriteFile(handle, data, static_cast<DWORD>(count), &written, nullptr)) {
        noteGone(id);
        return 0;
    }
    return static_cast<std::int32_t>(written);
}

std::int32_t serialRead(PortId id, std::uint8_t* data, std::int32_t count) {
    const HANDLE handle = handleOf(id);
    if (handle == INVALID_HANDLE_VALUE || !data || count <= 0) return 0;
    DWORD read = 0;
    // ReadFile returns FALSE when the device is gone; with our timeouts it never waits for more bytes.
    if (!ReadFile(handle, data, static_cast<DWORD>(count), &read, nullptr)) {
        noteGone(id);
        return 0;
    }
    return static_cast<std::int32_t>(read);
}

std::int32_t serialWaiting(PortId id) {
    const HANDLE handle = handleOf(id);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    DWORD errors = 0;
    COMSTAT stat{};
    // ClearCommError fails when the device is gone (USB unplugged); nothing is waiting then.
    if (!ClearCommError(handle, &errors, &stat)) {
        noteGone(id);
        return 0;
    }
    return stat.cbInQue > INT_MAX ? INT_MAX : static_cast<std::int32_t>(stat.cbInQue);
}

// The link's waits poll the queue count themselves: ClearCommError is cheap, and a wait on
// EV_RXCHAR would need an overlapped handle the facility does not open.
void serialAwaitInput(PortId, std::int32_t, std::int32_t) {}

bool serialSetDtr(PortId id, bool set) {
    return escape(id, set ? SETDTR : CLRDTR);
}
bool serialSetRts(PortId id, bool set) {
    return escape(id, set ? SETRTS : CLRRTS);
}

bool serialSetSpeed(PortId id, std::uint32_t baud, LineLevel lines) {
    const Port* port = table().find(id);
    if (!port) return false;
    // A device that has gone has no line speed to set. Calling it done lets the transfer that follows
    // report the loss, as it does for every other call, instead of a refused speed.
    if (port->vanished) return true;
    const HANDLE handle = port->handle;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // GetCommState returns FALSE when the device is gone.
    if (!GetCommState(handle, &dcb)) return goneAtSpeedChange(id, handle);
    dcb.BaudRate = baud;
    // SetCommState re-drives DTR and RTS from these two fields, so they name the level the lines keep.
    if (lines != LineLevel::keep) {
        const bool asserted = lines == LineLevel::asserted;
        dcb.fDtrControl = asserted ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fRtsControl = asserted ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    }
    // SetCommState returns FALSE when the device refuses the speed, or when it is gone.
    return SetCommState(handle, &dcb) != FALSE || goneAtSpeedChange(id, handle);
}

std::intptr_t serialOsHandle(PortId id) {
    const HANDLE handle = handleOf(id);
    return handle == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace zorvane::platform

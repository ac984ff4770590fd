// The serial-port facility the 1-Wire link stands on, and nothing more. Three implementations link
// against this header: posix/ (termios), win32/ (Win32 communications API) and sim/ (the in-process bus
// model). Every port is opened with the link's fixed line settings: the data speed of uart_timing.h,
// 8N1, no handshake, 255-byte queues, reads that return at once.
#pragma once

#include <cstdint>

namespace zorvane::platform {

using PortId = std::int32_t;

// A request for a fresh identifier instead of a caller's number.
inline constexpr PortId kFreshPort = -1;
// Fresh identifiers start here, so they never collide with the caller's numbers 0..999 or -1, -2, -10.
inline constexpr PortId kFirstFreshPort = 1000;

// How a speed change treats DTR and RTS.
enum class LineLevel {
    keep,      // leave both lines as they are
    asserted,  // both lines set
    cleared,   // both lines cleared
};

struct OpenedPort {
    PortId id;               // the caller's number, or the fresh identifier handed out
    std::intptr_t osHandle;  // the operating-system handle of the device, never 0
};

// Opens `name` for exclusive use under `requested` (0..999, or kFreshPort). A name already open under
// `requested` is not closed first: the caller closes. Returns {0, 0} on failure.
// Names: "COMn" is the system's n-th serial port; on POSIX a name starting with '/' is a device path.
OpenedPort serialOpen(const char* name, PortId requested);
bool serialIsOpen(PortId id);
void serialClose(PortId id);

// Both return the count transferred; a vanished device transfers 0. A read never waits for more bytes
// than are already waiting.
std::int32_t serialWrite(PortId id, const std::uint8_t* data, std::int32_t count);
std::int32_t serialRead(PortId id, std::uint8_t* data, std::int32_t count);
// Bytes waiting in the input queue; 0 for a vanished device or a port that is not open.
std::int32_t serialWaiting(PortId id);
// Gives the processor away while fewer than `want` bytes wait: returns once input has come in, or after
// at most `timeoutMs`, or at once where the facility cannot wait for input. Says nothing about what
// came; the caller looks with serialWaiting and keeps its own bound.
void serialAwaitInput(PortId id, std::int32_t want, std::int32_t timeoutMs);

// Set (true) or clear (false) a modem line. False when the port refuses it (a pty does).
bool serialSetDtr(PortId id, bool set);
bool serialSetRts(PortId id, bool set);

// Changes the line speed; `lines` says where DTR and RTS must stand afterwards. False when refused.
bool serialSetSpeed(PortId id, std::uint32_t baud, LineLevel lines);

// The operating-system handle of an open port, 0 when `id` is not open.
std::intptr_t serialOsHandle(PortId id);

}  // namespace zorvane::platform

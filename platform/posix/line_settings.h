// The termios side of a port: the link's fixed line settings, the speed change and the modem lines.
// Every function returns false when the driver refuses; errno then tells why.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

namespace zorvane::platform::posix {

// The termios speed code of a baud rate; nullopt for a rate termios has no code for.
std::optional<speed_t> speedCode(std::uint32_t baud);

// Raw 8N1 at `baud`, receiver on, modem status ignored, no flow control, reads that return at once.
// Read back afterwards, since tcsetattr succeeds when any part of the request was applied.
bool applyLineSettings(int fd, std::uint32_t baud);

// Changes only the speed (both directions) and checks that the driver took it.
bool applySpeed(int fd, std::uint32_t baud);

// Sets or clears the modem lines in `bits` (TIOCM_DTR, TIOCM_RTS) in one request.
bool driveModemLines(int fd, int bits, bool set);

}  // namespace zorvane::platform::posix

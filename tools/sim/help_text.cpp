#include "tools/sim/help_text.h"

#include <string>
#include <string_view>

#include "sim/sensor_profile.h"

namespace zorvane::simtool {
namespace {

// The raw literal is printed as it stands, line breaks and column alignment included, and its text
// starts right after the parenthesis so that no blank line comes first. Limits quoted in it are
// copies: the 8 socket clients and the 10 s of silence repeat ControlChannel::kMaxClients and
// kIdleDropNs, and a change to either constant does not reach this text.
constexpr const char* kBeforeProfiles = R"(Usage: zorvane-sim [OPTION]...
       zorvane-sim --send PATH COMMAND
Serves a simulated passive 1-Wire adapter with DS18B20 thermometers on a pseudo-terminal, in real time.
The first line printed is the path of the terminal to open as the serial port, e.g. /dev/pts/3. Every
character the client sends is echoed as the bus would echo it, at the line speed the client has set:
0xF0 at 9600 baud is a reset (0xF0 back when nobody answers, a presence echo otherwise), each character
at 115200 baud is one time slot.

Options:
  --link PATH           also publish the terminal as a symlink at PATH (a stale symlink, one whose
                        target has gone, is replaced; a symlink to something that exists is in use;
                        removed at exit and on hangup)
  --wire-time           delay every burst of echoes by its time on the wire (10 bits per character at
                        the current speed)
  --latency-ms N        delay every burst of echoes by N more milliseconds (0..10000), as a USB adapter
  --packet-bytes N      deliver the echoes in USB packets of at most N bytes (1..4096): a full packet at
                        once, a partial one after the --latency-ms time, which then starts when its
                        first echo is ready (FTDI chips: 62 bytes, 16 ms; 1 ms with low latency)
  --speed-change-drop   a speed change loses the echoes not yet delivered, as some converters lose
                        the characters still queued
  --sensor KEYS         put a thermometer on the bus; repeatable. KEYS are separated by commas, each
                        at most once, all optional:
                          rom=HEX16       the ROM code in bus order, family code 28 first, 16 hex
                                          digits ending in its CRC (e.g. 28FF112233440014); without it
                                          one is made up (in the profile's pattern). Two sensors
                                          cannot have the same ROM.
                          profile=NAME    behave as a family of genuine or clone parts (below);
                                          without it the sensor is the datasheet's part: 750 ms, the
                                          genuine rules, an EEPROM that keeps its settings
                          temp=C          degrees Celsius, -55..125, written as digits with an
                                          optional minus sign and decimal point (e.g. -10.5; no
                                          '+'); without it the sensor follows the room temperature
                          conv-ms=N       a 12-bit conversion takes N ms (1..10000; lower
                                          resolutions halve it per bit) instead of 750, as clones do
                          fixed-byte6     scratchpad byte 6 stays 0x0C after conversions, as on some
                                          clones (a genuine part sets it to 0x10 - (LSB & 0x0F));
                                          the B profiles do this of themselves
                          ignore-convert  Convert T does nothing: it reads 85.0 C from power-on for
                                          ever (a faulty part, or parasite power without a strong
                                          pull-up)
                          parasite        parasite powered: Read Power Supply answers 0 and read
                                          slots during a conversion read 1 (not with the D profiles,
                                          which have no parasite mode)
                        Sensors are numbered from 1 in order. Without any --sensor there is one
                        sensor at a room temperature drifting slowly between 22 and 24 C.
  --no-sensor           an empty bus: resets see no presence
  --control PATH        take control commands, one per line, from PATH: an existing FIFO is read;
                        otherwise a UNIX stream socket is created there (a stale one is replaced;
                        removed at exit), and each command sent over it is answered "ok" or
                        "error: ...". A last line without a newline is run when the input ends. At
                        most 8 socket clients at once; one silent for 10 s is disconnected. A FIFO
                        another program reads, or a socket a running program answers on, is in use.
  --send PATH COMMAND   (first and alone) send COMMAND, the rest of the line, to the control socket
                        or FIFO at PATH of a running zorvane-sim and print its answer; exit status 0
                        for "ok", 1 for an error or no answer, e.g. zorvane-sim --send ctl set 1 30
  --seed N              seed of the random faults (default 1)
  -h, --help            print this text
      --version         print the version
)";

// The profiles come between the two parts, from their own table.
constexpr const char* kAfterProfiles = R"(
Control commands (SENSOR is a sensor's number from 1 or its ROM as 16 hex digits; P is 0..1):
  set SENSOR C          measure C degrees Celsius from the next conversion on
  drift SENSOR          follow the room temperature again
  unplug SENSOR         take the sensor off the bus
  replug SENSOR         put it back; it powers up afresh (85.0 C until it converts; 25 C on the D
                        profiles), TH, TL and resolution from its EEPROM
  glitch SENSOR         a brief power loss: the running conversion is forgotten, the power-up value
                        until the next conversion; settings not copied to EEPROM are lost
  silent on|off         the adapter echoes nothing
  hold-low on|off       the bus is shorted to ground: every echo reads 0x00
  drop P                each echo goes missing with probability P
  double P              each echo arrives twice with probability P
  flip P                each read slot's bit is inverted with probability P
  foreign on|off        a wrong device on the port streams bytes of its own at the line speed
  fault SENSOR COMMAND N|every KIND
                        strike when the sensor takes COMMAND (convert, read, write, copy, recall or
                        power: its function commands) for the N-th time from now, or every time; KIND:
                          silent MS|forever   the adapter echoes nothing from the command's last bit
                                              on, for MS milliseconds (1..3600000)
                          flip P MS|forever   each read slot's bit is inverted with probability P
                          glitch              the power fails as the command arrives: it never acts
                          glitch-after        the power fails at the reset after it: it acted first
  fault SENSOR off      forget the fault, ending a silence or noise it started
  clear                 every adapter fault above off, every sensor's fault forgotten
  hangup                close the terminal: the client's port reads as hung up from then on

A bad argument prints one line naming it and exits with status 2; a setup that fails (no pty, a --link or
--control path that is in use or taken by something else) prints one line naming it and exits with
status 1. SIGINT, SIGTERM and
SIGHUP end the program cleanly (status 0), removing the --link symlink and the control socket.
)";

std::string buildHelp() {
    std::string text = kBeforeProfiles;
    // The first literal already ends in a newline, so the leading one here makes the blank line
    // above the heading.
    text += "\nProfiles (profile=NAME), after the public study of counterfeit DS18B20 probes:\n";
    // The same column at which the option descriptions above start, so the profile list lines up
    // with them. With kWidth it leaves 104 - 24 = 80 characters of description per line.
    constexpr std::size_t kIndent = 24;
    constexpr std::size_t kWidth = 104;
    for (const auto& p : sim::sensorProfiles()) {
        std::string line = "  " + std::string(p.name);
        // resize pads a short name with blanks up to the description column, but it also cuts:
        // with the two leading blanks, a name may have at most 21 characters if a blank is to
        // remain before the description.
        line.resize(kIndent, ' ');
        std::string_view rest = p.what;
        // Each pass prints one line and shortens the view, without copying the description. A
        // profile with an empty description prints nothing, not even its name.
        while (!rest.empty()) {
            // Words to the width, then a new line under the first.
            std::size_t cut = rest.size();
            if (line.size() + cut > kWidth) {
                // Looks backwards for the last blank at or before index 80, the first position
                // past the room left. A blank exactly there is still good: the 80 characters
                // before it fill the line to 104. With blanks at 74 and 83, the cut falls at 74
                // and the word after it moves to the next line.
                cut = rest.rfind(' ', kWidth - line.size());
                // No blank within reach means a single word longer than the room, so everything
                // left goes out on one overlong line; no word is split.
                if (cut == std::string_view::npos) cut = rest.size();
            }
            text += line + std::string(rest.substr(0, cut)) + "\n";
            // The + 1 skips the blank at the cut, which would otherwise indent the next line by
            // one more. When the cut is at the end there is no such blank, and substr would throw
            // for a start beyond the end, so the view is emptied instead, which ends the loop.
            rest = cut < rest.size() ? rest.substr(cut + 1) : std::string_view{};
            // From the second line on, blanks stand where the name was.
            line.assign(kIndent, ' ');
        }
    }
    return text + kAfterProfiles;
}

}  // namespace

// The string is static because the returned pointer must outlive the call; a local one would leave
// the caller with freed memory. It is initialised once, on the first call, so later calls return
// the same pointer, and the caller must not free it.
const char* helpText() {
    static const std::string text = buildHelp();
    return text.c_str();
}

}  // namespace zorvane::simtool

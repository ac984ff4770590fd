#include "tools/sim/help_text.h"

namespace zorvane::simtool {

const char* helpText() {
    return R"(Usage: zorvane-sim [OPTION]...
Serves a simulated passive 1-Wire adapter with DS18B20 thermometers on a pseudo-terminal, in real time.
The first line printed is the path of the terminal to open as the serial port, e.g. /dev/pts/3. Every
character the client sends is echoed as the bus would echo it, at the line speed the client has set:
0xF0 at 9600 baud is a reset (0xF0 back when nobody answers, a presence echo otherwise), each character
at 115200 baud is one time slot.

Options:
  --link PATH           also publish the terminal as a symlink at PATH (a stale symlink is replaced;
                        removed at exit and on hangup)
  --wire-time           delay every burst of echoes by its time on the wire (10 bits per character at
                        the current speed)
  --latency-ms N        delay every burst of echoes by N more milliseconds (0..10000), as a USB adapter
  --sensor KEYS         put a thermometer on the bus; repeatable. KEYS is rom=HEX16,temp=C, both keys
                        optional: rom is the ROM code in bus order, family code first, 16 hex digits
                        ending in its CRC (e.g. 28FF112233440014); without it one is made up with a
                        valid CRC. temp is the temperature in degrees Celsius (-55..125); without it
                        the sensor follows the room temperature. Sensors are numbered from 1 in order.
                        Without any --sensor there is one sensor at a room temperature drifting
                        slowly between 22 and 24 C.
  --no-sensor           an empty bus: resets see no presence
  --control PATH        take control commands, one per line, from PATH: an existing FIFO is read;
                        otherwise a UNIX stream socket is created there (removed at exit), and each
                        command sent over it is answered "ok" or "error: ..."
  --seed N              seed of the random faults (default 1)
  -h, --help            print this text
      --version         print the version

Control commands (SENSOR is a sensor's number from 1 or its ROM as 16 hex digits; P is 0..1):
  set SENSOR C          measure C degrees Celsius from the next conversion on
  drift SENSOR          follow the room temperature again
  unplug SENSOR         take the sensor off the bus
  replug SENSOR         put it back; it powers up afresh (85.0 C until it converts)
  silent on|off         the adapter echoes nothing
  hold-low on|off       the bus is shorted to ground: every echo reads 0x00
  drop P                each echo goes missing with probability P
  double P              each echo arrives twice with probability P
  flip P                each read slot's bit is inverted with probability P
  foreign on|off        a wrong device on the port streams bytes of its own at the line speed
  clear                 every adapter fault above off
  hangup                close the terminal: the client's port reads as hung up from then on

A bad argument prints one line naming it and exits with status 2; a setup that fails (no pty, a --link or
--control path that is taken) prints one line naming it and exits with status 1. SIGINT, SIGTERM and
SIGHUP end the program cleanly (status 0), removing the --link symlink and the control socket.
)";
}

}  // namespace zorvane::simtool

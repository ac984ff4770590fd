// The command line of zorvane-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::simtool {

// One --sensor: every key may be left out; without any the sensor is a genuine part in the room.
struct SensorSetup {
    std::optional<std::string> romHex;          // 16 hex digits, family 28 first, with a valid CRC
    std::optional<std::string> profile;         // a family of sim/sensor_profile.h: "A1", "B1", ...
    std::optional<double> celsius;              // without it the sensor follows the drifting room temperature
    bool fixedByte6 = false;                    // byte 6 stays 0x0C after conversions (some clones)
    bool ignoresConvert = false;                // Convert T does nothing: 85.0 °C from power-on for ever
    bool parasite = false;                      // Read Power Supply answers 0; busy cannot be polled
    std::optional<std::uint32_t> conversionMs;  // the 12-bit conversion time instead of 750 ms
};

// `zorvane-sim --send PATH COMMAND`: one control command to a running zorvane-sim.
struct SendRequest {
    std::string path;
    std::string command;
};

struct Options {
    bool help = false;
    bool version = false;
    std::optional<std::string> linkPath;     // a symlink to the slave, made at start, removed at exit
    std::optional<std::string> controlPath;  // FIFO or UNIX socket for commands
    bool wireTime = false;                   // delay each burst of echoes by its time on the wire
    std::uint32_t latencyMs = 0;             // and by this much more, as a USB adapter would
    std::uint32_t packetBytes = 0;           // deliver echoes in USB packets of this size; 0: as they come
    bool speedChangeDrop = false;            // a speed change loses the echoes not yet delivered
    std::vector<SensorSetup> sensors;
    bool noSensor = false;
    std::uint64_t seed = 1;  // of the random faults (drop, double, flip, foreign bytes)
    std::optional<SendRequest> send;
};

struct ParsedArgs {
    Options options;
    std::string error;  // one line naming the bad argument; empty when the line was good
};

ParsedArgs parseArgs(int argc, const char* const* argv);

// "rom=HEX16,temp=C,..." (see the help text), every key optional. Empty error on success.
std::string parseSensorSetup(const std::string& text, SensorSetup& out);

// A decimal temperature in the thermometer's range, -55..125 °C: digits with an optional minus sign and
// decimal point, nothing else (no '+', no blanks, no hex, no exponent).
std::optional<double> parseCelsius(const std::string& text);

}  // namespace zorvane::simtool

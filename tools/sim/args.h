// The command line of zorvane-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::simtool {

// One --sensor: both keys may be left out.
struct SensorSetup {
    std::optional<std::string> romHex;  // 16 hex digits, family first, with a valid CRC
    std::optional<double> celsius;      // without it the sensor follows the drifting room temperature
};

struct Options {
    bool help = false;
    bool version = false;
    std::optional<std::string> linkPath;     // a symlink to the slave, made at start, removed at exit
    std::optional<std::string> controlPath;  // FIFO or UNIX socket for commands
    bool wireTime = false;                   // delay each burst of echoes by its time on the wire
    std::uint32_t latencyMs = 0;             // and by this much more, as a USB adapter would
    std::vector<SensorSetup> sensors;
    bool noSensor = false;
    std::uint64_t seed = 1;  // of the random faults (drop, double, flip, foreign bytes)
};

struct ParsedArgs {
    Options options;
    std::string error;  // one line naming the bad argument; empty when the line was good
};

ParsedArgs parseArgs(int argc, const char* const* argv);

// "rom=HEX16,temp=C", either key optional. Empty error on success.
std::string parseSensorSetup(const std::string& text, SensorSetup& out);

// A decimal temperature in the thermometer's range, -55..125 °C.
std::optional<double> parseCelsius(const std::string& text);

}  // namespace zorvane::simtool

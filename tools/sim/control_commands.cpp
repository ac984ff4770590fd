// Parsing and carrying out control commands. Words are separated by blanks; a command either takes
// effect completely or not at all.
#include "tools/sim/control_commands.h"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

namespace zorvane::simtool {
namespace {

// Stream extraction skips any run of whitespace, so no word is empty and a trailing carriage
// return goes with the blanks: "set  1 30" gives three words, a line of blanks gives none.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::optional<bool> onOff(const std::string& word) {
    if (word == "on") return true;
    if (word == "off") return false;
    return std::nullopt;
}

// The whole word has to be the number: for "0.5x" strtod stops at the x, short of the word's end,
// and the word is refused. The range test is a negated "inside" check so that NaN, which strtod
// accepts and which fails both comparisons, is refused too.
std::optional<double> probability(const std::string& word) {
    char* end = nullptr;
    const double p = std::strtod(word.c_str(), &end);
    if (word.empty() || end != word.c_str() + word.size() || !(p >= 0.0 && p <= 1.0)) return std::nullopt;
    return p;
}

CommandResult error(const std::string& message) {
    return {message, false};
}

}  // namespace

// Each branch checks the word count and the arguments before its first change to the bus or the
// sensors; that order is what leaves a refused command without effect.
CommandResult runCommand(const std::string& line, sim::Bus& bus, Sensors& sensors) {
    const auto w = words(line);
    if (w.empty()) return {};  // a blank line is no command
    const std::string& name = w[0];
    auto& faults = bus.faults();

    auto arity = [&](std::size_t n) { return w.size() == n + 1; };
    // Indexes w unchecked, so it may run only after arity has confirmed that the word is there.
    auto sensor = [&](std::size_t at) { return sensors.find(w[at]); };

    if (name == "set" || name == "drift" || name == "unplug" || name == "replug" || name == "glitch") {
        const std::size_t needed = name == "set" ? 2 : 1;
        if (!arity(needed)) return error(name + ": expected " + (needed == 2 ? "SENSOR CELSIUS" : "SENSOR"));
        const auto index = sensor(1);
        if (!index) return error(name + ": no sensor '" + w[1] + "' (give its number from 1 or its ROM)");
        if (name == "set") {
            const auto celsius = parseCelsius(w[2]);
            if (!celsius) return error("set: '" + w[2] + "' is not a temperature from -55 to 125");
            sensors.setCelsius(*index, *celsius);
        } else if (name == "drift") {
            sensors.drift(*index);
        } else if (name == "unplug") {
            sensors.unplug(*index);
        } else if (name == "glitch") {
            sensors.glitch(*index);
        } else {
            sensors.replug(*index);
        }
        return {};
    }
    if (name == "silent" || name == "hold-low" || name == "foreign") {
        // The count is tested first, so w[1] is read only when it exists; a missing, an extra and
        // a wrong word all end in the same message.
        const auto on = arity(1) ? onOff(w[1]) : std::nullopt;
        if (!on) return error(name + ": expected on or off");
        (name == "silent" ? faults.silent : name == "hold-low" ? faults.holdLow : faults.foreignStream) = *on;
        return {};
    }
    if (name == "drop" || name == "double" || name == "flip") {
        const auto p = arity(1) ? probability(w[1]) : std::nullopt;
        if (!p) return error(name + ": expected a probability from 0 to 1");
        (name == "drop" ? faults.dropRate : name == "double" ? faults.doubleRate : faults.flipRate) = *p;
        return {};
    }
    if (name == "clear") {
        if (!arity(0)) return error("clear: takes no arguments");
        // Assigning a default-constructed value resets every member at once, so there is no list
        // of faults to keep in step here.
        faults = sim::AdapterFaults{};
        return {};
    }
    if (name == "hangup") {
        if (!arity(0)) return error("hangup: takes no arguments");
        // Only a flag goes back, since the terminal is out of reach here; EchoServer::run hangs up
        // when it sees it.
        return {{}, true};
    }
    return error("unknown command '" + name + "'");
}

}  // namespace zorvane::simtool

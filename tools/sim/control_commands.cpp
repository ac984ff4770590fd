// Parsing and carrying out control commands. Words are separated by blanks; a command either takes
// effect completely or not at all.
#include "tools/sim/control_commands.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "common/number_text.h"
#include "common/onewire_protocol.h"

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

// The function commands a fault can strike at, by their names on the control line.
constexpr std::pair<const char*, std::uint8_t> kFunctionNames[] = {
    {"convert", kCmdConvertT},    {"read", kCmdReadScratchpad}, {"write", kCmdWriteScratchpad},
    {"copy", kCmdCopyScratchpad}, {"recall", kCmdRecallEeprom}, {"power", kCmdReadPowerSupply},
};
constexpr std::uint64_t kLongestFaultMs = 3'600'000;
constexpr const char* kFaultUsage =
    "fault: expected SENSOR off, or SENSOR COMMAND N|every and silent MS|forever, flip P MS, glitch or "
    "glitch-after";

std::optional<std::uint64_t> faultNs(const std::string& word) {
    if (word == "forever") return sim::kForeverNs;
    const auto ms = parseWholeNumber<std::uint64_t>(word, 1, kLongestFaultMs);
    if (!ms) return std::nullopt;
    return *ms * 1'000'000;
}

// fault SENSOR COMMAND N|every KIND [ARGS], or fault SENSOR off; w[1] is a sensor already found.
CommandResult faultCommand(const std::vector<std::string>& w, std::size_t index, Sensors& sensors) {
    if (w.size() == 3 && w[2] == "off") {
        sensors.disarm(index);
        return {};
    }
    if (w.size() < 5) return error(kFaultUsage);
    sim::StepFault fault;
    const auto named = std::find_if(std::begin(kFunctionNames), std::end(kFunctionNames),
                                    [&](const auto& n) { return w[2] == n.first; });
    if (named == std::end(kFunctionNames))
        return error("fault: no command '" + w[2] + "' (convert, read, write, copy, recall or power)");
    fault.command = named->second;
    if (w[3] == "every") {
        fault.repeats = true;
    } else if (const auto n = parseWholeNumber<std::uint32_t>(w[3], 1, 1'000'000)) {
        fault.occurrence = *n;
    } else {
        return error("fault: '" + w[3] + "' is neither a count from 1 nor every");
    }
    const std::string& kind = w[4];
    if (kind == "silent" && w.size() == 6) {
        const auto ns = faultNs(w[5]);
        if (!ns)
            return error("fault: silent takes milliseconds from 1 to 3600000 or forever, not '" + w[5] + "'");
        fault.kind = sim::StepFaultKind::silent;
        fault.durationNs = *ns;
    } else if (kind == "flip" && w.size() == 7) {
        const auto p = probability(w[5]);
        const auto ns = faultNs(w[6]);
        if (!p || !ns)
            return error("fault: flip takes a probability from 0 to 1 and milliseconds or forever");
        fault.kind = sim::StepFaultKind::flip;
        fault.flipRate = *p;
        fault.durationNs = *ns;
    } else if ((kind == "glitch" || kind == "glitch-after") && w.size() == 5) {
        fault.kind = kind == "glitch" ? sim::StepFaultKind::glitchBefore : sim::StepFaultKind::glitchAfter;
    } else {
        return error(kFaultUsage);
    }
    sensors.arm(index, fault);
    return {};
}

}  // namespace

CommandResult runCommand(const std::string& line, sim::Bus& bus, Sensors& sensors) {
    const auto w = words(line);
    if (w.empty()) return {};  // a blank line is no command
    const std::string& name = w[0];
    auto& faults = bus.faults();

    auto arity = [&](std::size_t n) { return w.size() == n + 1; };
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
    if (name == "fault") {
        if (w.size() < 3) return error(kFaultUsage);
        const auto index = sensor(1);
        if (!index) return error("fault: no sensor '" + w[1] + "' (give its number from 1 or its ROM)");
        return faultCommand(w, *index, sensors);
    }
    if (name == "silent" || name == "hold-low" || name == "foreign") {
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
        sensors.disarmAll();
        faults = sim::AdapterFaults{};
        return {};
    }
    if (name == "hangup") {
        if (!arity(0)) return error("hangup: takes no arguments");
        return {{}, true};
    }
    return error("unknown command '" + name + "'");
}

}  // namespace zorvane::simtool

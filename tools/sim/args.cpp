// Reading the command line: every option takes "--name value" or "--name=value"; the first bad one ends
// the parse with a message that names it.
#include "tools/sim/args.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "sim/rom_code.h"

namespace zorvane::simtool {
namespace {

// 'text', built by appending: GCC 12 at -O3 reports a false -Wrestrict on "'" + std::string.
std::string quoted(std::string_view text) {
    std::string out(1, '\'');
    out.append(text);
    out += '\'';
    return out;
}

// The thermometer measures -55..+125 °C.
constexpr double kMinCelsius = -55.0;
constexpr double kMaxCelsius = 125.0;
constexpr std::uint32_t kMaxLatencyMs = 10'000;

template <class T>
std::optional<T> parseUnsigned(std::string_view text, T max) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

std::string checkRom(const std::string& hex) {
    sim::RomCode rom{};
    if (!sim::parseRom(hex, rom)) return "rom '" + hex + "' is not 16 hex digits";
    if (!sim::romCrcValid(rom)) {
        const std::uint8_t crc = sim::crc8(rom.data(), 7);
        static const char digits[] = "0123456789ABCDEF";
        return "rom '" + hex + "' has a bad CRC (the last byte should be " + digits[crc >> 4] +
               digits[crc & 15] + ")";
    }
    return {};
}

}  // namespace

std::optional<double> parseCelsius(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtod reads the C locale's decimal point, which is the only locale this program runs in.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    if (value < kMinCelsius || value > kMaxCelsius) return std::nullopt;
    return value;
}

std::string parseSensorSetup(const std::string& text, SensorSetup& out) {
    SensorSetup setup;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const auto eq = item.find('=');
        const std::string key(item.substr(0, eq));
        const std::string value =
            eq == std::string_view::npos ? std::string{} : std::string(item.substr(eq + 1));
        if (key == "rom" && !value.empty() && !setup.romHex) {
            if (auto error = checkRom(value); !error.empty()) return error;
            setup.romHex = value;
        } else if (key == "temp" && !setup.celsius) {
            setup.celsius = parseCelsius(value);
            if (!setup.celsius) return quoted(value) + " is not a temperature from -55 to 125";
        } else {
            return quoted(item) + " is not rom=HEX16 or temp=C (each at most once)";
        }
    }
    out = setup;
    return {};
}

ParsedArgs parseArgs(int argc, const char* const* argv) {
    ParsedArgs result;
    Options& o = result.options;
    auto fail = [&](const std::string& message) {
        result.error = message;
        return result;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> inlineValue;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        auto flag = [&]() { return !inlineValue; };
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 < argc) return std::string(argv[++i]);
            return std::nullopt;
        };

        if (arg == "--help" || arg == "-h") {
            if (!flag()) return fail(arg + " takes no value");
            o.help = true;
        } else if (arg == "--version") {
            if (!flag()) return fail(arg + " takes no value");
            o.version = true;
        } else if (arg == "--wire-time") {
            if (!flag()) return fail(arg + " takes no value");
            o.wireTime = true;
        } else if (arg == "--no-sensor") {
            if (!flag()) return fail(arg + " takes no value");
            o.noSensor = true;
        } else if (arg == "--link" || arg == "--control") {
            const auto v = value();
            if (!v || v->empty()) return fail(arg + " needs a path");
            (arg == "--link" ? o.linkPath : o.controlPath) = *v;
        } else if (arg == "--latency-ms") {
            const auto v = value();
            const auto ms = v ? parseUnsigned<std::uint32_t>(*v, kMaxLatencyMs) : std::nullopt;
            if (!ms) return fail(arg + " '" + v.value_or("") + "': give whole milliseconds from 0 to 10000");
            o.latencyMs = *ms;
        } else if (arg == "--seed") {
            const auto v = value();
            const auto seed = v ? parseUnsigned<std::uint64_t>(*v, UINT64_MAX) : std::nullopt;
            if (!seed) return fail(arg + " '" + v.value_or("") + "': give a whole number");
            o.seed = *seed;
        } else if (arg == "--sensor") {
            const auto v = value();
            if (!v) return fail(arg + " needs rom=HEX16,temp=C (either key may be left out)");
            SensorSetup setup;
            if (auto error = parseSensorSetup(*v, setup); !error.empty())
                return fail(arg + " '" + *v + "': " + error);
            o.sensors.push_back(setup);
        } else {
            return fail("unknown argument '" + std::string(argv[i]) + "' (see --help)");
        }
    }
    if (o.noSensor && !o.sensors.empty()) return fail("--no-sensor and --sensor exclude each other");
    return result;
}

}  // namespace zorvane::simtool

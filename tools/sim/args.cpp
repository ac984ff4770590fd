// Reading the command line: every option takes "--name value" or "--name=value"; the first bad one ends
// the parse with a message that names it.
#include "tools/sim/args.h"

#include <set>
#include <string_view>

#include "common/hex_digits.h"
#include "common/number_text.h"
#include "common/temperature_range.h"
#include "sim/rom_code.h"
#include "sim/sensor_profile.h"

namespace zorvane::simtool {
namespace {

// 'text', built by appending: GCC 12 at -O3 reports a false -Wrestrict on "'" + std::string.
std::string quoted(std::string_view text) {
    std::string out(1, '\'');
    out.append(text);
    out += '\'';
    return out;
}

// The error texts below spell these limits out as plain numbers, so a changed limit needs its
// message changed too.
constexpr std::uint32_t kMaxLatencyMs = 10'000;
constexpr std::uint32_t kMaxConversionMs = 10'000;
constexpr std::uint32_t kMaxPacketBytes = 4096;

// "A1, B1, ..." as the help text lists them.
std::string profileNames() {
    std::string names;
    for (const auto& p : sim::sensorProfiles()) {
        if (!names.empty()) names += ", ";
        names += p.name;
    }
    return names;
}

// Returns an empty string for a good code. The checks build on each other: the family and the CRC
// are looked at only once the text has parsed into bytes.
std::string checkRom(const std::string& hex) {
    sim::RomCode rom{};
    if (!sim::parseRom(hex, rom)) return "rom " + quoted(hex) + " is not 16 hex digits";
    if (rom[0] != sim::kFamilyDs18b20)
        return "rom " + quoted(hex) + " has family code " + hex.substr(0, 2) + "; a DS18B20 is 28";
    if (!sim::romCrcValid(rom)) {
        // The CRC covers the first seven bytes and is stored in the eighth; its high half is
        // printed first.
        const std::uint8_t crc = sim::crc8(rom.data(), 7);
        return "rom " + quoted(hex) + " has a bad CRC (the last byte should be " + kHexDigits[crc >> 4] +
               kHexDigits[crc & 15] + ")";
    }
    return {};
}

// One "key" or "key=value" item of a sensor setup into `setup`; the error names it.
std::string parseSensorItem(std::string_view item, SensorSetup& setup) {
    // Without a '=' the position is npos, and substr then takes the whole item as the key.
    const auto eq = item.find('=');
    const std::string key(item.substr(0, eq));
    const bool hasValue = eq != std::string_view::npos;
    const std::string value = hasValue ? std::string(item.substr(eq + 1)) : std::string{};
    // Each branch also asks that its field is still unset and that a value is present or absent as
    // the key needs. A repeat such as "temp=20,temp=21", or "parasite=1", therefore matches no
    // branch and ends in the last one, whose message covers both cases.
    if (key == "rom" && hasValue && !setup.romHex) {
        if (auto error = checkRom(value); !error.empty()) return error;
        setup.romHex = value;
    } else if (key == "profile" && hasValue && !setup.profile) {
        if (!sim::findSensorProfile(value)) return quoted(value) + " is not a profile: " + profileNames();
        setup.profile = value;
    } else if (key == "temp" && hasValue && !setup.celsius) {
        setup.celsius = parseCelsius(value);
        if (!setup.celsius) return quoted(value) + " is not a temperature from -55 to 125";
    } else if (key == "conv-ms" && hasValue && !setup.conversionMs) {
        setup.conversionMs = parseWholeNumber<std::uint32_t>(value, 1, kMaxConversionMs);
        if (!setup.conversionMs) return quoted(value) + " is not whole milliseconds from 1 to 10000";
    } else if (key == "fixed-byte6" && !hasValue && !setup.fixedByte6) {
        setup.fixedByte6 = true;
    } else if (key == "ignore-convert" && !hasValue && !setup.ignoresConvert) {
        setup.ignoresConvert = true;
    } else if (key == "parasite" && !hasValue && !setup.parasite) {
        setup.parasite = true;
    } else if (item.empty()) {
        // Reached by a comma at the start or two in a row; a comma at the very end is caught in
        // parseSensorSetup.
        return "an empty key (a comma too many)";
    } else {
        return quoted(item) +
               " is not rom=HEX16, profile=NAME, temp=C, conv-ms=N, fixed-byte6, ignore-convert or parasite "
               "(each at most once)";
    }
    return {};
}

// What a setup cannot be as a whole.
std::string checkSetup(const SensorSetup& setup) {
    // The lookup can be dereferenced because parseSensorItem stored only a name that
    // findSensorProfile knew. This runs after all items are read, so the order of "parasite" and
    // "profile" does not matter.
    if (setup.parasite && setup.profile && !sim::findSensorProfile(*setup.profile)->parasiteMode)
        return "profile " + *setup.profile + " has no parasite mode";
    return {};
}

// A long option split at its first '=': "--name=value" gives the name and the value.
struct Split {
    std::string name;
    std::optional<std::string> inlineValue;
};

// Only the first '=' splits, so "--sensor=temp=20" gives "--sensor" and "temp=20". "--seed="
// yields an empty value, which is not the same as none. Arguments without the leading "--" stay
// whole.
Split splitOption(std::string arg) {
    if (!arg.starts_with("--")) return {std::move(arg), std::nullopt};
    const auto eq = arg.find('=');
    if (eq == std::string::npos) return {std::move(arg), std::nullopt};
    // The value is copied out before resize cuts it off the name.
    std::string value = arg.substr(eq + 1);
    arg.resize(eq);
    return {std::move(arg), std::move(value)};
}

// Walks the arguments; the values of options come inline or from the next argument.
class ArgReader {
  public:
    ArgReader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}
    bool next() {
        // The index starts at 0, the program's own name, so the first call lands on argument 1.
        if (++i_ >= argc_) return false;
        current_ = splitOption(argv_[i_]);
        return true;
    }
    const std::string& name() const { return current_.name; }
    // Once value() has stepped forward this is the value, not the option; parseArgs uses it just
    // for unknown arguments, for which value() was not called.
    const char* raw() const { return argv_[i_]; }
    bool hasInlineValue() const { return current_.inlineValue.has_value(); }
    // Taking the next argument moves the index, so next() will not read it as an option. It is
    // taken whatever it looks like: "--link --help" makes "--help" the path. Call this once per
    // option, as a second call could consume another argument.
    std::optional<std::string> value() {
        if (current_.inlineValue) return current_.inlineValue;
        if (i_ + 1 < argc_) return std::string(argv_[++i_]);
        return std::nullopt;
    }

  private:
    int argc_;
    const char* const* argv_;
    int i_ = 0;
    Split current_;
};

// The options that take no value; null when `name` is not one of them.
bool* flagOf(const std::string& name, Options& o) {
    // The pointer leads into `o`, and parseArgs sets the flag through it.
    if (name == "--help" || name == "-h") return &o.help;
    if (name == "--version") return &o.version;
    if (name == "--wire-time") return &o.wireTime;
    if (name == "--no-sensor") return &o.noSensor;
    if (name == "--speed-change-drop") return &o.speedChangeDrop;
    return nullptr;
}

// One option that takes a value: empty on success, else the error naming it; nothing when `name` is not
// such an option.
std::optional<std::string> parseValueOption(const std::string& name, ArgReader& args, Options& o) {
    if (name == "--link" || name == "--control") {
        const auto v = args.value();
        // An empty path, as in "--link=", is refused like a missing one.
        if (!v || v->empty()) return name + " needs a path";
        (name == "--link" ? o.linkPath : o.controlPath) = *v;
    } else if (name == "--latency-ms" || name == "--packet-bytes") {
        const bool latency = name == "--latency-ms";
        const auto v = args.value();
        // A missing value and a bad number both end as nullopt and share one message, which quotes
        // '' when nothing was given. Latency may be 0, but a packet size starts at 1: the default
        // 0, echoes as they come, is had by leaving the option out.
        const auto n = v ? parseWholeNumber<std::uint32_t>(*v, latency ? 0 : 1,
                                                           latency ? kMaxLatencyMs : kMaxPacketBytes)
                         : std::nullopt;
        if (!n)
            return name + " " + quoted(v.value_or("")) +
                   (latency ? ": give whole milliseconds from 0 to 10000"
                            : ": give a whole number from 1 to 4096");
        (latency ? o.latencyMs : o.packetBytes) = *n;
    } else if (name == "--seed") {
        const auto v = args.value();
        const auto seed = v ? parseWholeNumber<std::uint64_t>(*v, 0, UINT64_MAX) : std::nullopt;
        if (!seed) return name + " " + quoted(v.value_or("")) + ": give a whole number";
        o.seed = *seed;
    } else if (name == "--sensor") {
        // Only a missing value is an error here; an empty one, "--sensor=", adds a sensor with no
        // key set.
        const auto v = args.value();
        if (!v) return name + " needs KEYS such as rom=HEX16,temp=C (see --help)";
        SensorSetup setup;
        if (auto error = parseSensorSetup(*v, setup); !error.empty())
            return name + " " + quoted(*v) + ": " + error;
        // Appended only after the whole setup was accepted, so the list keeps the order of the
        // command line.
        o.sensors.push_back(setup);
    } else {
        return std::nullopt;
    }
    return std::string{};
}

// Checks that need the whole line.
std::string checkTogether(const Options& o) {
    // Tested at the end because the two options may come in either order.
    if (o.noSensor && !o.sensors.empty()) return "--no-sensor and --sensor exclude each other";
    std::set<std::string> roms;
    for (const auto& s : o.sensors) {
        if (!s.romHex) continue;
        sim::RomCode rom{};
        (void)sim::parseRom(*s.romHex, rom);  // checked when the setup was read
        // Compares the parsed bytes as formatRom writes them, not the text typed, so different
        // spellings of one code still clash. insert reports false when the code is already in the
        // set; sensors without a ROM code were skipped above.
        if (!roms.insert(sim::formatRom(rom)).second)
            return "two sensors with rom " + sim::formatRom(rom) + ": every ROM code on a bus is unique";
    }
    return {};
}

// "--send PATH COMMAND...": the words after the path, joined by blanks, are the command.
ParsedArgs parseSend(int argc, const char* const* argv) {
    ParsedArgs result;
    // Four arguments are the least: program, "--send", path and one word of the command. The count
    // is tested first, so argv[2] is there to look at.
    if (argc < 4 || std::string_view(argv[2]).empty()) {
        result.error = "--send needs a path and a command: zorvane-sim --send PATH COMMAND";
        return result;
    }
    std::string command = argv[3];
    // The words "a", "b", "c" become "a b c"; blanks inside a quoted argument stay as they are.
    for (int i = 4; i < argc; ++i) (command += ' ') += argv[i];
    result.options.send = SendRequest{argv[2], command};
    return result;
}

}  // namespace

std::optional<double> parseCelsius(const std::string& text) {
    return parseDecimal(text, kLowestCelsius, kHighestCelsius);
}

// Fills a local setup and copies it to `out` only at the end, so a failure leaves the caller's
// setup untouched. Empty text skips the loop and succeeds with every key unset.
std::string parseSensorSetup(const std::string& text, SensorSetup& out) {
    SensorSetup setup;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        if (auto error = parseSensorItem(item, setup); !error.empty()) return error;
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
        // Without this test "temp=20," would pass, because the loop simply stops on an empty rest.
        if (rest.empty()) return "an empty key (a comma too many)";
    }
    if (auto error = checkSetup(setup); !error.empty()) return error;
    out = setup;
    return {};
}

ParsedArgs parseArgs(int argc, const char* const* argv) {
    // Handled before the ordinary walk, so words of the command that look like options are passed
    // on, not parsed.
    if (argc > 1 && std::string_view(argv[1]) == "--send") return parseSend(argc, argv);
    ParsedArgs result;
    Options& o = result.options;
    ArgReader args(argc, argv);
    while (args.next()) {
        const std::string name = args.name();
        std::string error;
        if (bool* flag = flagOf(name, o)) {
            if (args.hasInlineValue()) error = name + " takes no value";
            *flag = true;
        } else if (name == "--send") {
            // Also reached by "--send=PATH", since the test above wants the bare word as the first
            // argument.
            error = "--send comes first and alone: zorvane-sim --send PATH COMMAND";
        } else if (auto parsed = parseValueOption(name, args, o)) {
            error = *parsed;
        } else {
            error = "unknown argument " + quoted(args.raw()) + " (see --help)";
        }
        // The options read so far stay in the result, so a caller must look at `error` before
        // using them.
        if (!error.empty()) {
            result.error = error;
            return result;
        }
    }
    // "--help" and "--version" do not end the walk; a bad argument after them, or a clash found
    // here, is still reported.
    result.error = checkTogether(o);
    return result;
}

}  // namespace zorvane::simtool

#include "tools/cli/arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "common/number_text.h"
#include "common/translate.h"
#include "thermometer/bus_loop.h"

namespace zorvane::cli {

namespace {

constexpr double kLongestPeriodSeconds = 366.0 * 24 * 3600;
constexpr int kMostRetries = 100;
constexpr const char* kNoCommand =
    translatable("не указана команда: list, read, log, config, alarms или doctor");

// "--format «xml»: ...", the pattern of every value refused.
std::string badValue(const std::string& option, const std::string& text, const std::string& wanted) {
    return fill(tr("неверное значение {} «{}»: {}"), {option, text, wanted});
}

// CLI11 words its errors its own way; ours are in the user's language. The option or value it names is
// kept.
std::string usageError(const CLI::Error& error) {
    const std::string what = error.what();
    const auto after = [&](const std::string& prefix) { return what.substr(prefix.size()); };
    if (what.ends_with(" is required"))
        return fill(tr("не указан обязательный аргумент {}"), {what.substr(0, what.size() - 12)});
    if (what.starts_with("A subcommand is required")) return tr(kNoCommand);
    for (const std::string prefix :
         {"The following argument was not expected: ", "The following arguments were not expected: "}) {
        if (what.starts_with(prefix)) return fill(tr("лишний аргумент: {}"), {after(prefix)});
    }
    if (what.starts_with("Could not convert: "))
        return fill(tr("неверное значение: {}"), {after("Could not convert: ")});
    // "NAME: VALUE not in {a,b,c}", "NAME: N required TYPE missing", "NAME: At Most N required but
    // received M": the name, the value and the numbers are kept, the words are ours.
    const auto name = what.substr(0, what.find(": "));
    const auto rest = what.find(": ") == std::string::npos ? std::string() : what.substr(name.size() + 2);
    if (const auto in = rest.find(" not in {"); in != std::string::npos && rest.ends_with("}")) {
        const std::string list = rest.substr(in + 9, rest.size() - in - 10);
        // "a, b или c": the last choice joined as the language joins it.
        const std::size_t lastComma = list.rfind(',');
        std::string choices = list;
        if (lastComma != std::string::npos) {
            std::string others = list.substr(0, lastComma);
            for (std::size_t at = 0; (at = others.find(',', at)) != std::string::npos; at += 2)
                others.replace(at, 1, ", ");
            choices = fill(tr("{} или {}"), {others, list.substr(lastComma + 1)});
        }
        return badValue(name, rest.substr(0, in), fill(tr("нужно {}"), {choices}));
    }
    if (rest.ends_with(" missing")) return fill(tr("не хватает значения {}"), {name});
    if (rest.starts_with("At Most ")) {
        const auto but = rest.find(" required but received ");
        if (but != std::string::npos)
            return fill(tr("{}: дано {}, можно не больше {}"),
                        {name, rest.substr(but + 23), rest.substr(8, but - 8)});
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) ||
        dynamic_cast<const CLI::ConversionError*>(&error))
        return fill(tr("неверное значение: {}"), {what});
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error))
        return fill(tr("не хватает значения: {}"), {what});
    return fill(tr("ошибка в аргументах: {}"), {what});
}

// What CLI11 reads, as the texts typed: numbers are read here, one strict way (common/number_text.h).
struct RawValues {
    std::string format = "table";
    std::vector<std::string> romTexts;
    std::string every;
    std::string count;
    std::string retries;
    std::string output;
    std::string resolution;
    std::string alarmLow;
    std::string alarmHigh;
    CLI::Option* formatOption = nullptr;
    CLI::Option* resolutionOption = nullptr;
    CLI::Option* alarmLowOption = nullptr;
    CLI::Option* alarmHighOption = nullptr;
    CLI::Option* retriesOption = nullptr;
    CLI::Option* everyOption = nullptr;
    CLI::Option* countOption = nullptr;
    CLI::Option* outputOption = nullptr;
};

void describeCommandLine(CLI::App& app, Arguments& args, RawValues& raw) {
    app.set_help_flag();  // the help is ours, in the user's language
    // A port such as /dev/ttyUSB0 is an argument on every system, never a Windows-style /option.
    app.allow_windows_style_options(false);
    app.add_flag("-h,--help", args.help);
    app.add_flag("--version", args.version);
    raw.formatOption = app.add_option("--format", raw.format)->check(CLI::IsMember({"table", "csv", "json"}));
    app.add_flag("--fahrenheit", args.style.fahrenheit);
    app.add_flag("--precise", args.style.precise);
    raw.retriesOption = app.add_option("--retries", raw.retries);
    app.require_subcommand(0, 1);

    const auto addCommand = [&](const char* name, Command command) {
        CLI::App* sub = app.add_subcommand(name);
        sub->set_help_flag();
        sub->fallthrough();  // the options above may also follow the command
        sub->add_option("PORT", args.port)->required();
        sub->callback([&args, command] { args.command = command; });
        return sub;
    };
    addCommand("list", Command::list);
    addCommand("doctor", Command::doctor);
    addCommand("read", Command::read)->add_option("ROM", raw.romTexts);
    CLI::App* log = addCommand("log", Command::log);
    log->add_option("ROM", raw.romTexts);
    raw.everyOption = log->add_option("--every", raw.every)->required();
    raw.countOption = log->add_option("--count", raw.count);
    raw.outputOption = log->add_option("--output", raw.output);
    CLI::App* config = addCommand("config", Command::config);
    config->add_option("ROM", raw.romTexts)->required()->expected(1);
    raw.resolutionOption = config->add_option("--resolution", raw.resolution);
    raw.alarmLowOption = config->add_option("--alarm-low", raw.alarmLow);
    raw.alarmHighOption = config->add_option("--alarm-high", raw.alarmHigh);
    config->add_flag("--persist", args.settings.persist);
    addCommand("alarms", Command::alarms);
}

// The command named on the line, also when the parse stopped before its callback (a help request).
Command namedCommand(const CLI::App& app) {
    for (const CLI::App* sub : app.get_subcommands()) {
        for (const auto& [name, command] :
             {std::pair{"list", Command::list}, std::pair{"read", Command::read},
              std::pair{"log", Command::log}, std::pair{"config", Command::config},
              std::pair{"alarms", Command::alarms}, std::pair{"doctor", Command::doctor}})
            if (sub->get_name() == name) return command;
    }
    return Command::none;
}

// A log written to a file is for programs: CSV, or JSON Lines when the name says so.
Format fileFormat(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".json" || extension == ".jsonl" ? Format::json : Format::csv;
}

// config's settings: whole degrees -55..125 with low <= high, a resolution of 9..12 bits.
std::string takeSettings(const RawValues& raw, Arguments& args) {
    if (args.style.format == Format::csv) return tr("config выводит таблицу или JSON: --format table|json");
    // Write Scratchpad means other bytes on other families: only a DS18B20 is set up.
    if (!args.roms.empty() && args.roms.front()[0] != kFamilyThermometer)
        return fill(tr("config настраивает только DS18B20 (семейство 0x28), а у {} семейство {}"),
                    {romText(args.roms.front()), familyText(args.roms.front()[0])});
    auto& change = args.settings;
    if (raw.resolutionOption->count()) {
        change.resolutionBits = parseWholeNumber(raw.resolution, 9, 12);
        if (!change.resolutionBits)
            return badValue("--resolution", raw.resolution, tr("нужно 9, 10, 11 или 12"));
    }
    const auto limit = [](const std::string& text) {
        return parseWholeNumber(text, thermometer::kLowestAlarmCelsius, thermometer::kHighestAlarmCelsius);
    };
    const std::string degrees = tr("нужны целые градусы от -55 до 125");
    if (raw.alarmLowOption->count() && !(change.alarmLow = limit(raw.alarmLow)))
        return badValue("--alarm-low", raw.alarmLow, degrees);
    if (raw.alarmHighOption->count() && !(change.alarmHigh = limit(raw.alarmHigh)))
        return badValue("--alarm-high", raw.alarmHigh, degrees);
    if (change.alarmLow && change.alarmHigh && *change.alarmLow > *change.alarmHigh)
        return fill(tr("--alarm-low {} выше --alarm-high {}"), {raw.alarmLow, raw.alarmHigh});
    return "";
}

// Turns what was read into Arguments; a usage error when a value does not hold.
std::string takeValues(const RawValues& raw, Arguments& args) {
    if (args.command == Command::none) return tr(kNoCommand);
    args.style.format = raw.format == "csv"    ? Format::csv
                        : raw.format == "json" ? Format::json
                                               : Format::table;
    if (raw.retriesOption->count()) {
        const auto retries = parseWholeNumber(raw.retries, 0, kMostRetries);
        if (!retries)
            return badValue("--retries", raw.retries,
                            fill(tr("нужно целое число от 0 до {}"), {std::to_string(kMostRetries)}));
        args.retries = *retries;
    }
    for (const auto& text : raw.romTexts) {
        const RomParse parsed = parseRom(text);
        if (!parsed.error.empty()) return parsed.error;
        // A code given again is the same device, read once.
        if (std::find(args.roms.begin(), args.roms.end(), parsed.rom) == args.roms.end())
            args.roms.push_back(parsed.rom);
    }
    // The device compares whole degrees Celsius; its limits have no other unit.
    if (args.style.fahrenheit && (args.command == Command::config || args.command == Command::alarms))
        return tr("--fahrenheit не для config и alarms: пределы тревоги и температура в °C");
    if (args.command == Command::config) return takeSettings(raw, args);
    if (args.command != Command::log) return "";
    const auto every = parseDecimal(raw.every, 0.0, kLongestPeriodSeconds);
    // Below one round's least time a log would only say the same failure faster.
    if (!every || std::llround(*every * 1e6) < static_cast<long long>(thermometer::kShortestPeriodUs))
        return badValue("--every", raw.every,
                        tr("нужен период в секундах не меньше 0.1, например 60 или 0.5"));
    args.log.periodUs = static_cast<std::uint64_t>(std::llround(*every * 1e6));
    if (raw.countOption->count()) {
        const auto count = parseWholeNumber(raw.count, std::uint64_t{1}, ~std::uint64_t{0});
        if (!count) return badValue("--count", raw.count, tr("нужно целое число больше нуля"));
        args.log.count = *count;
    }
    if (raw.outputOption->count()) {
        args.log.output = raw.output;
        if (!raw.formatOption->count() && raw.output != kStandardOutputName)
            args.style.format = fileFormat(raw.output);
    }
    return "";
}
}  // namespace

Arguments parseArguments(int argc, const char* const* argv) {
    Arguments args;
    RawValues raw;
    CLI::App app{"zorvane-cli"};
    describeCommandLine(app, args, raw);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Error& error) {
        // A help request anywhere on the line wins over what is missing around it.
        if (!args.help && !args.version) args.error = usageError(error);
        if (args.help) args.command = namedCommand(app);
        return args;
    }
    if (!args.help && !args.version) args.error = takeValues(raw, args);
    return args;
}

}  // namespace zorvane::cli

#include "tools/cli/arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>

namespace zorvane::cli {

namespace {

constexpr double kLongestPeriodSeconds = 366.0 * 24 * 3600;
constexpr int kMostRetries = 100;

// CLI11 words its errors in English; the user reads Russian. The option or value it names is kept.
std::string russianUsageError(const CLI::Error& error) {
    const std::string what = error.what();
    const auto after = [&](const std::string& prefix) { return what.substr(prefix.size()); };
    if (what.ends_with(" is required"))
        return "не указан обязательный аргумент " + what.substr(0, what.size() - 12);
    if (what.starts_with("A subcommand is required")) return "не указана команда: list, read, log или doctor";
    for (const std::string prefix :
         {"The following argument was not expected: ", "The following arguments were not expected: "}) {
        if (what.starts_with(prefix)) return "лишний аргумент: " + after(prefix);
    }
    if (what.starts_with("Could not convert: ")) return "неверное значение: " + after("Could not convert: ");
    if (dynamic_cast<const CLI::ValidationError*>(&error) ||
        dynamic_cast<const CLI::ConversionError*>(&error))
        return "неверное значение: " + what;
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) return "не хватает значения: " + what;
    return "ошибка в аргументах: " + what;
}

// What CLI11 reads as text or numbers, before it becomes the plain values of Arguments.
struct RawValues {
    std::string format = "table";
    std::vector<std::string> romTexts;
    double everySeconds = 0;
    std::uint64_t count = 0;
    std::string output;
    CLI::Option* countOption = nullptr;
    CLI::Option* outputOption = nullptr;
};

void describeCommandLine(CLI::App& app, Arguments& args, RawValues& raw) {
    app.set_help_flag();  // the help is ours, in Russian
    // A port such as /dev/ttyUSB0 is an argument on every system, never a Windows-style /option.
    app.allow_windows_style_options(false);
    app.add_flag("-h,--help", args.help);
    app.add_flag("--version", args.version);
    app.add_option("--format", raw.format)->check(CLI::IsMember({"table", "csv", "json"}));
    app.add_flag("--fahrenheit", args.style.fahrenheit);
    app.add_option("--retries", args.retries)->check(CLI::Range(0, kMostRetries));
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
    log->add_option("--every", raw.everySeconds)->required()->check(CLI::Range(0.0, kLongestPeriodSeconds));
    raw.countOption =
        log->add_option("--count", raw.count)->check(CLI::Range(std::uint64_t{1}, ~std::uint64_t{0}));
    raw.outputOption = log->add_option("--output", raw.output);
}

// Turns what was read into Arguments; a usage error when a value does not hold.
std::string takeValues(const RawValues& raw, Arguments& args) {
    if (args.command == Command::none) return "не указана команда: list, read, log или doctor";
    args.style.format = raw.format == "csv"    ? Format::csv
                        : raw.format == "json" ? Format::json
                                               : Format::table;
    for (const auto& text : raw.romTexts) {
        const RomParse parsed = parseRom(text);
        if (!parsed.error.empty()) return parsed.error;
        args.roms.push_back(parsed.rom);
    }
    if (args.command != Command::log) return "";
    if (!(raw.everySeconds > 0)) return "неверное значение --every: период должен быть больше нуля";
    args.log.periodUs =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(raw.everySeconds * 1e6)));
    if (raw.countOption->count()) args.log.count = raw.count;
    if (raw.outputOption->count()) args.log.output = raw.output;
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
        if (!args.help && !args.version) args.error = russianUsageError(error);
        return args;
    }
    if (!args.help && !args.version) args.error = takeValues(raw, args);
    return args;
}

}  // namespace zorvane::cli

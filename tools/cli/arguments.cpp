#include "tools/cli/arguments.h"

#include <CLI/CLI.hpp>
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

}  // namespace

Arguments parseArguments(int argc, const char* const* argv) {
    Arguments args;
    CLI::App app{"zorvane-cli"};
    app.set_help_flag();  // the help is ours, in Russian
    // A port such as /dev/ttyUSB0 is an argument on every system, never a Windows-style /option.
    app.allow_windows_style_options(false);
    app.add_flag("-h,--help", args.help);
    app.add_flag("--version", args.version);
    std::string format = "table";
    app.add_option("--format", format)->check(CLI::IsMember({"table", "csv", "json"}));
    app.add_flag("--fahrenheit", args.style.fahrenheit);
    app.add_option("--retries", args.retries)->check(CLI::Range(0, kMostRetries));
    app.require_subcommand(0, 1);

    std::vector<std::string> romTexts;
    double everySeconds = 0;
    std::uint64_t count = 0;
    std::string output;
    const auto addCommand = [&](const char* name, Command command) {
        CLI::App* sub = app.add_subcommand(name);
        sub->set_help_flag();
        sub->fallthrough();
        sub->add_option("PORT", args.port)->required();
        sub->callback([&args, command] { args.command = command; });
        return sub;
    };
    addCommand("list", Command::list);
    addCommand("doctor", Command::doctor);
    addCommand("read", Command::read)->add_option("ROM", romTexts);
    CLI::App* log = addCommand("log", Command::log);
    log->add_option("ROM", romTexts);
    log->add_option("--every", everySeconds)->required()->check(CLI::Range(0.0, kLongestPeriodSeconds));
    CLI::Option* countOption =
        log->add_option("--count", count)->check(CLI::Range(std::uint64_t{1}, ~std::uint64_t{0}));
    CLI::Option* outputOption = log->add_option("--output", output);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Error& error) {
        // A help request anywhere on the line wins over what is missing around it.
        if (!args.help && !args.version) args.error = russianUsageError(error);
        return args;
    }
    if (args.help || args.version) return args;
    if (args.command == Command::none) {
        args.error = "не указана команда: list, read, log или doctor";
        return args;
    }
    args.style.format = format == "csv" ? Format::csv : format == "json" ? Format::json : Format::table;
    for (const auto& text : romTexts) {
        const RomParse parsed = parseRom(text);
        if (!parsed.error.empty()) {
            args.error = parsed.error;
            return args;
        }
        args.roms.push_back(parsed.rom);
    }
    if (args.command == Command::log) {
        if (!(everySeconds > 0)) {
            args.error = "неверное значение --every: период должен быть больше нуля";
            return args;
        }
        args.log.periodUs = static_cast<std::uint64_t>(std::llround(everySeconds * 1e6));
        if (args.log.periodUs == 0) args.log.periodUs = 1;
        if (countOption->count()) args.log.count = count;
        if (outputOption->count()) args.log.output = output;
    }
    return args;
}

}  // namespace zorvane::cli

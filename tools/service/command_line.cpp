#include "tools/service/command_line.h"

#include <string_view>

#include "common/translate.h"

namespace zorvane::service {

std::variant<CommandLine, std::string> parseCommandLine(int argc, const char* const* argv) {
    CommandLine out;
    std::string user;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inlineValue = true;
        }
        std::string* target = arg == "--config"     ? &out.configFile
                              : arg == "--page-dir" ? &out.pageDir
                              : arg == "--chart-js" ? &out.chartJs
                              : arg == "--user"     ? &user
                                                    : nullptr;
        if (target) {
            if (!inlineValue) {
                if (i + 1 >= argc) return fill(tr("{}: не указано значение"), {arg});
                value = argv[++i];
            }
            if (value.empty()) return fill(tr("{}: пустое значение"), {arg});
            *target = value;
            continue;
        }
        if (arg == "--test-alarm") {
            out.testAlarm = true;
            // Its ROM is optional: the next argument when it is no option.
            if (inlineValue)
                out.testRom = value;
            else if (i + 1 < argc && argv[i + 1][0] != '-')
                out.testRom = argv[++i];
            if (out.testRom && out.testRom->empty()) return fill(tr("{}: пустое значение"), {arg});
            continue;
        }
        bool* flag = arg == "--check"                 ? &out.check
                     : arg == "--help" || arg == "-h" ? &out.help
                     : arg == "--version"             ? &out.version
                                                      : nullptr;
        if (!flag) return fill(tr("неизвестный параметр «{}» (см. zorvaned --help)"), {argv[i]});
        if (inlineValue) return fill(tr("{}: параметр без значения"), {arg});
        *flag = true;
    }
    if (out.check && out.testAlarm) return tr("--check и --test-alarm: только что-то одно");
    if (!user.empty()) {
        if (!out.check && !out.testAlarm) return tr("--user: только вместе с --check или --test-alarm");
        out.user = user;
    }
    return out;
}

}  // namespace zorvane::service

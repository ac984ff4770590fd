// The Linux program's arguments.
#include "app/qt/command_line.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "zorvane_version.h"

namespace zorvane::app {
namespace {

// Case matters and at least one digit must follow: "COM12" passes, while "COM", "com1" and "COM1a"
// count as paths. The number itself has no upper bound here.
bool isComName(std::string_view name) {
    if (name.substr(0, 3) != "COM" || name.size() == 3) return false;
    // Taking each character as unsigned char matters: std::isdigit is undefined for negative
    // values, which the bytes of a non-ASCII path are where char is signed.
    return std::all_of(name.begin() + 3, name.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// A relative path would be opened as a name the link does not know; anchor it where the user typed it.
std::string devicePath(const std::string& argument, const std::string& workingDirectory) {
    // front() needs a non-empty argument; parseCommandLine skips empty ones before calling.
    if (argument.front() == '/' || isComName(argument)) return argument;
    // Normalising works on the text alone, so the device need not exist and symbolic links stay
    // unresolved: "./com1" typed in /home/u becomes /home/u/com1.
    return (std::filesystem::path(workingDirectory) / argument).lexically_normal().string();
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
    CommandLine line;
    // A separate pass over all arguments comes first, so "-x --help" still gives the usage instead
    // of a bad argument. Between help and version, whichever stands first wins.
    for (const std::string& argument : arguments) {
        if (argument == "-h" || argument == "--help") return {CommandLine::Action::usage, {}, {}};
        if (argument == "--version") return {CommandLine::Action::version, {}, {}};
    }
    for (const std::string& argument : arguments) {
        if (argument.empty()) continue;
        // Paths gathered so far are dropped with the result. A device whose name starts with a
        // dash can still be given as "./-name".
        if (argument.front() == '-') return {CommandLine::Action::badArgument, {}, argument};
        line.devicePaths.push_back(devicePath(argument, workingDirectory));
    }
    return line;
}

std::string usageText() {
    // The port names in this text are written by hand, so a change to kPortNames has to be
    // repeated here.
    return "Использование: zorvane [УСТРОЙСТВО...]\n"
           "Раз в секунду показывает температуру 1-Wire термометра, подключённого через\n"
           "последовательный адаптер.\n"
           "\n"
           "  УСТРОЙСТВО   путь к последовательному устройству (/dev/ttyUSB0, ./com1 и т. п.);\n"
           "               добавляется в конец списка портов\n"
           "  -h, --help   показать эту справку и выйти\n"
           "  --version    показать версию и выйти\n"
           "\n"
           "Список портов: COM1–COM4 (/dev/ttyS0–/dev/ttyS3), затем найденные /dev/ttyUSB* и\n"
           "/dev/ttyACM*, затем устройства из командной строки.\n"
           "\n"
           "ZORVANE_ECHO_FIELD=1 — печатать каждый текст поля «Температура» отдельной строкой.\n";
}

std::string versionText() {
    return std::string("zorvane ") + zorvane::kVersion + "\n";
}

}  // namespace zorvane::app

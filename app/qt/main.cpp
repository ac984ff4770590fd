// zorvane: reads a 1-Wire thermometer through a serial adapter and shows the temperature once a second.
// Arguments are extra device paths to offer in the port list (a simulator's pseudo-terminal, say).
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/cycle.h"
#include "app/qt/command_line.h"
#include "app/qt/main_window.h"

namespace {

std::string workingDirectory() {
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

}  // namespace

int main(int argc, char** argv) {
    using zorvane::app::CommandLine;
    // The usage and the version need no display: answer them before the window system starts.
    const CommandLine early =
        zorvane::app::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), workingDirectory());
    if (early.action == CommandLine::Action::usage || early.action == CommandLine::Action::version) {
        const std::string text = early.action == CommandLine::Action::usage ? zorvane::app::usageText()
                                                                            : zorvane::app::versionText();
        std::fputs(text.c_str(), stdout);
        return 0;
    }

    QApplication application(argc, argv);
    zorvane::app::prepareLink();

    // QApplication has taken its own options out of the arguments already.
    std::vector<std::string> arguments;
    const QStringList qtArguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < qtArguments.size(); ++i) arguments.push_back(qtArguments[i].toStdString());
    const CommandLine line = zorvane::app::parseCommandLine(arguments, workingDirectory());
    if (line.action == CommandLine::Action::badArgument) {
        std::fprintf(stderr, "zorvane: неизвестный параметр «%s»; справка: zorvane --help\n",
                     line.badArgument.c_str());
        return 2;
    }

    zorvane::app::MainWindow window(line.devicePaths);
    // ZORVANE_ECHO_FIELD=1 prints each text the field is given on a line of its own, for scripts.
    if (const char* echo = std::getenv("ZORVANE_ECHO_FIELD"); echo && std::string(echo) == "1") {
        window.setFieldObserver([](std::string_view text) {
            std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
            std::fflush(stdout);
        });
    }
    window.show();
    (void)application.exec();
    return 0;
}

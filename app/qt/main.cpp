// zorvane: reads a 1-Wire thermometer through a serial adapter and shows the temperature once a second.
// Arguments are extra device paths to offer in the port list (a simulator's pseudo-terminal, say).
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cycle.h"
#include "app/qt/main_window.h"
#include "app/qt/port_entries.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    zorvane::app::prepareLink();

    // QApplication has taken its own options out of the arguments already.
    std::vector<std::string> paths;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) paths.push_back(arguments[i].toStdString());

    zorvane::app::MainWindow window(zorvane::app::portEntries(paths));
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

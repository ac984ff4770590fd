#include <windows.h>

#include <atomic>

#include "tools/cli/stop_request.h"

namespace zorvane::cli {

namespace {

std::atomic<bool> stopFlag{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            stopFlag.store(true);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void installStopHandlers() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() {
    return stopFlag.load();
}

}  // namespace zorvane::cli

// The console's control handler runs on a thread the system starts for each event; it sets an event the
// main thread waits on. For closing the window, logging off and shutting down, the system ends the process
// once the handler returns (or after a few seconds): the handler waits until the service has stopped, so
// the history is closed first.
#include "tools/service/service_host_console_win32.h"

#include <windows.h>

#include <atomic>

#include "common/translate.h"

namespace zorvane::service {
namespace {

HANDLE stopEvent = nullptr;
HANDLE stoppedEvent = nullptr;
std::atomic<DWORD> askedBy{0};
// The system gives a console being closed 5 s, a session's end 20 s; the service stops within one.
constexpr DWORD kCloseWaitMs = 4000;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            askedBy = event;
            SetEvent(stopEvent);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            askedBy = event;
            SetEvent(stopEvent);
            WaitForSingleObject(stoppedEvent, kCloseWaitMs);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

ConsoleHost::ConsoleHost() {
    // CreateEvent fails only when the system is out of handles; the process could do nothing then.
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stoppedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

ConsoleHost::~ConsoleHost() {
    SetEvent(stoppedEvent);
}

std::string ConsoleHost::waitForStop(const std::function<void()>& tick, const Reload&) {
    while (WaitForSingleObject(stopEvent, 1000) == WAIT_TIMEOUT) tick();
    switch (askedBy.load()) {
        case CTRL_C_EVENT:
            return "Ctrl+C";
        case CTRL_BREAK_EVENT:
            return "Ctrl+Break";
        case CTRL_CLOSE_EVENT:
            return tr("сигнал закрытия окна консоли");
        default:
            return tr("сигнал завершения сеанса");
    }
}

}  // namespace zorvane::service

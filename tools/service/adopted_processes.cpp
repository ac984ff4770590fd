#include "tools/service/adopted_processes.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zorvane::service {
namespace {

struct ProcessStat {
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
};

// /proc/PID/stat: "PID (NAME) STATE PPID PGRP ...", the name any bytes, parentheses included, so the fields
// are read after its last ')'. Nothing for a process that has gone meanwhile.
std::optional<ProcessStat> readStat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text)) return std::nullopt;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    ProcessStat stat;
    if (!(fields >> stat.state >> stat.parent >> stat.group)) return std::nullopt;
    return stat;
}

}  // namespace

bool becomeSubreaper() {
    return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

std::vector<AdoptedProcess> adoptedProcesses(const std::set<pid_t>& own) {
    std::vector<AdoptedProcess> adopted;
    const pid_t self = getpid();
    const pid_t ownGroup = getpgrp();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (own.count(pid) != 0) continue;
        const auto stat = readStat(pid);
        if (!stat || stat->parent != self || stat->group == ownGroup) continue;
        adopted.push_back({pid, stat->group == pid});
    }
    return adopted;
}

void reapEndedAdopted(const std::set<pid_t>& own) {
    const pid_t ownGroup = getpgrp();
    for (;;) {
        // WNOWAIT looks without reaping, so a child that is not adopted keeps its status for its owner.
        // waitid fails with ECHILD when there is no child at all.
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        const pid_t pid = info.si_pid;
        const auto stat = readStat(pid);
        if (own.count(pid) != 0 || !stat || stat->group == ownGroup) return;
        (void)waitpid(pid, nullptr, WNOHANG);
    }
}

std::size_t signalAdopted(const std::set<pid_t>& own, int signal) {
    std::size_t alive = 0;
    for (const AdoptedProcess& p : adoptedProcesses(own)) {
        // An unreaped child keeps its pid, and a group it leads its id, so neither can name another
        // process meanwhile.
        if (waitpid(p.pid, nullptr, WNOHANG) == p.pid) continue;  // it had ended: reaped now
        ++alive;
        if (signal != 0) (void)kill(p.leadsGroup ? -p.pid : p.pid, signal);
    }
    return alive;
}

}  // namespace zorvane::service

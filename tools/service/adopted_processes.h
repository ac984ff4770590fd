// The processes the service takes in as their subreaper: what an alarm command leaves behind when it ends
// (a job in the background, a daemon started with setsid, which leaves the command's process group)
// becomes a child of the service instead of init's, so the service can reap it while it runs and end it
// when it stops, outside systemd as under it. A child outside the process's own process group counts as
// adopted: the alarm commands, each in a group of its own, are the only children the service starts, so
// the callers name the commands they still run themselves and everything else such is what they left.
// Linux only (/proc and PR_SET_CHILD_SUBREAPER).
#pragma once

#include <sys/types.h>

#include <set>
#include <vector>

namespace zorvane::service {

// Makes this process the subreaper of its descendants from now on; false where the kernel refuses (before
// 3.4), and the orphans then go to init as they always did.
bool becomeSubreaper();

struct AdoptedProcess {
    pid_t pid = 0;
    bool leadsGroup = false;  // its process group is its own (setsid, setpgid): signalled as a group
};

// This process's children outside its own process group, but for `own`.
std::vector<AdoptedProcess> adoptedProcesses(const std::set<pid_t>& own);

// Reaps the adopted children that have ended, without waiting and without touching any other child's
// status. Cheap enough to call every second: one system call while none has ended.
void reapEndedAdopted(const std::set<pid_t>& own);

// Reaps the adopted children that have ended and sends `signal` to the others (to the group where one
// leads its own; 0 sends nothing); how many are alive.
std::size_t signalAdopted(const std::set<pid_t>& own, int signal);

}  // namespace zorvane::service

// A POSIX timer that signals one thread (SIGEV_THREAD_ID), on a real-time signal no other part of the
// program uses.
#include "tools/service/mqtt_connect_deadline.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <type_traits>

namespace zorvane::service {
namespace {

static_assert(std::is_same_v<timer_t, void*>, "the header holds the timer as glibc's timer_t");

// After the first signal, the next ones come this often, until the call that was interrupted has returned
// and the deadline is gone: one signal may land just before a call starts and interrupt nothing.
constexpr auto kRepeat = std::chrono::milliseconds(20);

int deadlineSignal() {
    return SIGRTMIN + 3;
}

void interruptOnly(int) {}

void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = interruptOnly;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the system call returns EINTR
        sigaction(deadlineSignal(), &action, nullptr);
    });
}

timespec timespecOf(std::chrono::nanoseconds span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

}  // namespace

MqttConnectDeadline::MqttConnectDeadline(std::chrono::milliseconds limit)
    : limitAt_(std::chrono::steady_clock::now() + limit) {
    installHandler();
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, deadlineSignal());
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);

    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = deadlineSignal();
    event._sigev_un._tid = ::gettid();  // glibc names no member for the thread of SIGEV_THREAD_ID
    // timer_create fails only when the process may not hold more timers (EAGAIN) or lacks memory.
    armed_ = ::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
    arm(limit);
}

MqttConnectDeadline::~MqttConnectDeadline() {
    // A signal still pending on this thread is delivered as timer_delete returns, to the empty handler.
    if (armed_) ::timer_delete(timer_);
}

void MqttConnectDeadline::endNow() {
    arm(std::chrono::nanoseconds(1));
}

bool MqttConnectDeadline::expired() const {
    return std::chrono::steady_clock::now() >= limitAt_;
}

void MqttConnectDeadline::arm(std::chrono::nanoseconds first) {
    if (!armed_) return;
    itimerspec setting{};
    setting.it_value = timespecOf(first);
    setting.it_interval = timespecOf(kRepeat);
    ::timer_settime(timer_, 0, &setting, nullptr);
}

}  // namespace zorvane::service

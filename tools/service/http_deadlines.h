// Deadlines for the HTTP server: actions due at a time, run in time order on one thread of their own, so a
// connection past its time is cut and a history request past its bound is answered however busy the rest
// is. An action runs without the timer's lock held; it must be safe to run after what it acts on is gone
// (it checks), since one due and one cancelled can cross.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace zorvane::service {

class Deadlines {
  public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;

    Deadlines();
    ~Deadlines();
    Deadlines(const Deadlines&) = delete;
    Deadlines& operator=(const Deadlines&) = delete;

    // Runs `action` at `when` (at once if that has passed); 0 once stopped.
    Id at(Clock::time_point when, std::function<void()> action);
    // Drops an action not yet run; one running or run already is left as it is.
    void cancel(Id id);
    // Runs every action still pending now, in time order, then ends the thread; later at() are refused.
    void runAllAndStop();

  private:
    using Key = std::pair<Clock::time_point, Id>;
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Key, std::function<void()>> pending_;
    std::map<Id, Clock::time_point> whenOf_;
    Id nextId_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zorvane::service

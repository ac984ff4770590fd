#include "tools/service/http_deadlines.h"

namespace zorvane::service {

Deadlines::Deadlines() : thread_([this] { run(); }) {}

Deadlines::~Deadlines() {
    runAllAndStop();
}

Deadlines::Id Deadlines::at(Clock::time_point when, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    const Id id = nextId_++;
    const bool first = pending_.empty() || when < pending_.begin()->first.first;
    pending_.emplace(Key{when, id}, std::move(action));
    whenOf_.emplace(id, when);
    if (first) changed_.notify_one();
    return id;
}

void Deadlines::cancel(Id id) {
    std::lock_guard lock(mutex_);
    const auto it = whenOf_.find(id);
    if (it == whenOf_.end()) return;
    pending_.erase(Key{it->second, id});
    whenOf_.erase(it);
}

void Deadlines::runAllAndStop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void Deadlines::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (pending_.empty()) {
            if (stopping_) return;
            changed_.wait(lock);
            continue;
        }
        const auto first = pending_.begin();
        // A copy: the entry may be cancelled while this waits for it.
        const Clock::time_point due = first->first.first;
        if (!stopping_ && Clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        std::function<void()> action = std::move(first->second);
        whenOf_.erase(first->first.second);
        pending_.erase(first);
        lock.unlock();
        action();
        lock.lock();
    }
}

}  // namespace zorvane::service

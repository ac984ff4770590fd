#include "tools/service/http_history_lane.h"

namespace zorvane::service {

HistoryLane::HistoryLane(std::size_t workers, std::size_t waiting) : waiting_(waiting) {
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

HistoryLane::~HistoryLane() {
    stop();
}

bool HistoryLane::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= waiting_) return false;
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void HistoryLane::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    ready_.notify_all();
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
}

void HistoryLane::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace zorvane::service

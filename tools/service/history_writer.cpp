#include "tools/service/history_writer.h"

#include <chrono>

namespace zorvane::service {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kPurgeRetryMs = 3'600'000;  // a purge that failed is tried again in an hour
constexpr std::chrono::seconds kRetryInterval{1};

}  // namespace

HistoryWriter::HistoryWriter(HistoryConfig config, LogSink log, std::function<std::int64_t()> wallClockMs)
    : config_(std::move(config)), log_(std::move(log)), wallClockMs_(std::move(wallClockMs)) {
    health_.path = config_.path;
    thread_ = std::thread([this] { run(); });
}

HistoryWriter::~HistoryWriter() {
    stop();
}

void HistoryWriter::publish(const RoundOutcome& outcome) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(outcome);
        if (queue_.size() > kHistoryQueueLimit) {
            if (health_.droppedRounds++ == 0 || health_.ok)
                log_("история: очередь записи полна (" + std::to_string(kHistoryQueueLimit) +
                     " раундов), старейшие раунды отбрасываются");
            queue_.pop_front();
        }
        health_.queuedRounds = queue_.size();
    }
    wake_.notify_one();
}

void HistoryWriter::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

HistoryHealth HistoryWriter::health() const {
    const std::lock_guard lock(mutex_);
    return health_;
}

void HistoryWriter::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        if (!writeFront(lock)) wake_.wait_for(lock, kRetryInterval, [&] { return stopping_; });
    }
    // Stopping: one more try for what is queued, then the file is closed, its WAL checkpointed.
    while (!queue_.empty() && writeFront(lock)) {
    }
    lock.unlock();
    store_.reset();
}

bool HistoryWriter::writeFront(std::unique_lock<std::mutex>& lock) {
    RoundOutcome round = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::optional<HistoryFailure> failure;
    try {
        if (!store_) store_ = std::make_unique<HistoryStore>(config_.path, HistoryStore::Mode::write);
        purgeIfDue();
        store_->writeRound(round);
    } catch (const HistoryError& e) {
        failure = e.failure;
        store_.reset();  // opened afresh on the next try: the file may have been replaced or repaired
    }
    lock.lock();
    if (failure) {
        queue_.push_front(std::move(round));
        if (queue_.size() > kHistoryQueueLimit) {
            queue_.pop_front();
            ++health_.droppedRounds;
        }
        noteFailure(*failure);
    } else {
        if (!health_.ok) log_("история: запись возобновлена (" + config_.path + ")");
        health_.ok = true;
        health_.diskFull = false;
        health_.error.clear();
        health_.lastWriteMs = wallClockMs_();
        ++health_.roundsWritten;
    }
    health_.queuedRounds = queue_.size();
    return !failure;
}

void HistoryWriter::noteFailure(const HistoryFailure& failure) {
    if (health_.ok || health_.error != failure.text) log_("история (" + config_.path + "): " + failure.text);
    health_.ok = false;
    health_.diskFull = failure.diskFull;
    health_.error = failure.text;
}

void HistoryWriter::purgeIfDue() {
    const std::int64_t now = wallClockMs_();
    if (nextPurgeMs_ && now < *nextPurgeMs_) return;
    try {
        const std::int64_t removed = store_->purgeBefore(now - config_.retentionDays * kMsPerDay);
        if (removed > 0)
            log_("история: удалено строк старше " + std::to_string(config_.retentionDays) +
                 " дн.: " + std::to_string(removed));
        nextPurgeMs_ = now + kMsPerDay;
    } catch (const HistoryError& e) {
        log_("история: не удалось удалить старые строки: " + e.failure.text);
        nextPurgeMs_ = now + kPurgeRetryMs;
    }
}

}  // namespace zorvane::service

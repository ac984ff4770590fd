#include "tools/service/history_writer.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "common/translate.h"
#include "tools/service/number_text.h"
#include "tools/service/path_text.h"

namespace zorvane::service {
namespace {

constexpr std::int64_t kPurgeRetryMs = 3'600'000;  // a purge that failed is tried again in an hour
constexpr std::chrono::seconds kRetryInterval{1};
// Idle, the thread looks at the purge's schedule this often.
constexpr std::chrono::minutes kIdleWake{1};
// Rounds queued together (after the disk was full, say) go in transactions of at most this many.
constexpr std::size_t kRoundsPerTransaction = 500;
// A batch of the copy or of the purge takes some milliseconds, so a round waits at most that long.
constexpr std::size_t kCopyBatchRows = 5'000;
constexpr std::int64_t kPurgeBatchRows = 5'000;

std::int64_t steadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string daysText(std::int64_t ms) {
    const double days = std::abs(static_cast<double>(ms)) / kMsPerDay;
    return fill(tr("{} сут."), {shortestText(days >= 10 ? std::round(days) : std::round(days * 10) / 10)});
}

const char* levelText(std::size_t level) {
    if (level == kRawLevel) return tr("строк");
    return level == 1 ? tr("поминутных сводок") : tr("почасовых сводок");
}

}  // namespace

HistoryWriter::HistoryWriter(HistoryConfig config, LogSink log, std::function<std::int64_t()> wallClockMs,
                             std::function<std::int64_t()> steadyClockMs)
    : config_(std::move(config)),
      log_(std::move(log)),
      wallClockMs_(std::move(wallClockMs)),
      steadyClockMs_(steadyClockMs ? std::move(steadyClockMs) : steadyNowMs) {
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
                log_(fill(tr("история: очередь записи полна ({} раундов), старейшие раунды отбрасываются"),
                          {std::to_string(kHistoryQueueLimit)}));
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

std::optional<AlarmRecall> HistoryWriter::recall(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!recalled_.wait_for(lock, wait, [&] { return recallDone_; })) return std::nullopt;
    return recall_;
}

HistoryHealth HistoryWriter::health() const {
    const std::lock_guard lock(mutex_);
    return health_;
}

void HistoryWriter::run() {
    // At once, so the rows of an older file start moving before the first round; a failure here is
    // reported by the first round that cannot be written.
    std::optional<AlarmRecall> recall;
    try {
        openStore();
        recall = store_->recall();
    } catch (const HistoryError&) {
    }
    std::unique_lock lock(mutex_);
    recall_ = std::move(recall);
    recallDone_ = true;
    recalled_.notify_all();
    while (!stopping_) {
        if (!queue_.empty()) {
            if (!writeQueued(lock)) wake_.wait_for(lock, kRetryInterval, [&] { return stopping_; });
            continue;
        }
        lock.unlock();
        const bool more = backgroundStep();
        lock.lock();
        if (!more) wake_.wait_for(lock, kIdleWake, [&] { return stopping_ || !queue_.empty(); });
    }
    // Stopping: one more try for what is queued, then the file is closed, its WAL checkpointed.
    while (!queue_.empty() && writeQueued(lock)) {
    }
    lock.unlock();
    store_.reset();
}

bool HistoryWriter::writeQueued(std::unique_lock<std::mutex>& lock) {
    std::vector<RoundOutcome> rounds;
    while (!queue_.empty() && rounds.size() < kRoundsPerTransaction) {
        rounds.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    lock.unlock();
    std::optional<HistoryFailure> failure;
    std::optional<ClockStep> step;
    std::size_t duplicates = 0;
    try {
        checkFile();
        duplicates = store_->writeRounds(rounds, clock_.reference());
        step = clock_.observe(store_->newestMs(), wallClockMs_(), steadyClockMs_());
    } catch (const HistoryError& e) {
        failure = e.failure;
        store_.reset();  // opened afresh on the next try: the file may have been replaced or repaired
    }
    lock.lock();
    if (failure) {
        for (auto it = rounds.rbegin(); it != rounds.rend(); ++it) queue_.push_front(std::move(*it));
        while (queue_.size() > kHistoryQueueLimit) {
            queue_.pop_front();
            ++health_.droppedRounds;
        }
        noteFailure(*failure);
    } else {
        if (!health_.ok) log_(fill(tr("история: запись возобновлена ({})"), {config_.path}));
        health_.ok = true;
        health_.diskFull = false;
        health_.error.clear();
        health_.lastWriteMs = wallClockMs_();
        health_.roundsWritten += rounds.size();
        health_.newestReadingMs = store_->newestMs();
        if (duplicates > 0)
            log_(fill(
                tr("история: не сохранено показаний: {} (у датчика уже есть показание в ту же миллисекунду)"),
                {std::to_string(duplicates)}));
        if (step) noteStep(*step);
    }
    health_.queuedRounds = queue_.size();
    return !failure;
}

void HistoryWriter::noteFailure(const HistoryFailure& failure) {
    if (health_.ok || health_.error != failure.text)
        log_(fill(tr("история ({}): {}"), {config_.path, failure.text}));
    health_.ok = false;
    health_.diskFull = failure.diskFull;
    health_.error = failure.text;
}

void HistoryWriter::noteStep(const ClockStep& step) {
    const std::string by = daysText(step.stepMs);
    if (step.atStart)
        log_(step.stepMs > 0
                 ? fill(tr("история: часы на {} впереди последнего сохранённого показания; срок хранения "
                           "отсчитывается от него и от времени работы службы, так что прежние строки не "
                           "удаляются из-за часов"),
                        {by})
                 : fill(tr("история: последнее сохранённое показание на {} впереди часов; показания из "
                           "будущего сохраняются"),
                        {by}));
    else
        log_(step.stepMs > 0
                 ? fill(tr("история: часы переведены вперёд на {}; срок хранения отсчитывается по времени "
                           "работы службы, прежние строки не удаляются из-за перевода"),
                        {by})
                 : fill(tr("история: часы переведены назад на {}; показания, записанные до перевода, "
                           "оказались в будущем и сохраняются"),
                        {by}));
    health_.clockStep = step;
}

void HistoryWriter::openStore() {
    makeHistoryDirectory(config_.path);
    repairHistoryModes(config_.path);
    auto store = std::make_unique<HistoryStore>(config_.path, HistoryStore::Mode::write);
    // Once more: a file just made has its -wal and -shm now, with the mode of the process's umask.
    repairHistoryModes(config_.path);
    file_ = fileIdentity(config_.path);
    wal_ = fileIdentity(config_.path + "-wal");
    shm_ = fileIdentity(config_.path + "-shm");
    const auto step =
        clock_.open(store->storedPurgeReference(), store->newestMs(), wallClockMs_(), steadyClockMs_());
    store_ = std::move(store);
    if (!nextPurgeSteadyMs_) nextPurgeSteadyMs_ = steadyClockMs_();
    if (store_->legacyRowsPending())
        log_(tr(
            "история: строки файла прежнего формата переносятся в новый; запись раундов идёт тем временем"));
    const std::lock_guard lock(mutex_);
    health_.copyingOldRows = store_->legacyRowsPending();
    health_.newestReadingMs = store_->newestMs();
    // The file is opened again after each failure: the same step is said once.
    const auto& last = health_.clockStep;
    if (step && !(last && last->atStart && std::abs(last->stepMs - step->stepMs) < kClockStepMs))
        noteStep(*step);
}

void HistoryWriter::checkFile() {
    if (store_) {
        const auto now = fileIdentity(config_.path);
        if (now && now == file_) return;
        // Whatever is at the path now is not ours: close without touching it, and take away only a -wal or
        // -shm of our own that the deleted file left, so the next file does not read them as its own.
        store_->closeDetached();
        store_.reset();
        for (const auto& [suffix, ours] : {std::pair{"-wal", wal_}, std::pair{"-shm", shm_}})
            if (std::error_code ec; ours && fileIdentity(config_.path + suffix) == ours)
                std::filesystem::remove(pathOf(config_.path + suffix), ec);
        log_(fill(now ? tr("история: файл {} заменён другим; запись продолжается в новый файл")
                      : tr("история: файл {} удалён; начат новый файл на его месте"),
                  {config_.path}));
        const std::lock_guard lock(mutex_);
        health_.fileLostMs = wallClockMs_();
        health_.fileReplaced = now.has_value();
    }
    openStore();
}

bool HistoryWriter::backgroundStep() {
    if (!store_) return false;
    try {
        if (store_->legacyRowsPending()) {
            copyDuplicates_ += static_cast<std::int64_t>(store_->copyLegacyRows(kCopyBatchRows));
            lastBackgroundError_.clear();
            if (!store_->legacyRowsPending()) {
                std::string line = tr("история: строки файла прежнего формата перенесены");
                if (copyDuplicates_ > 0)
                    line += fill(tr("; повторов (тот же датчик в ту же миллисекунду) пропущено: {}"),
                                 {std::to_string(copyDuplicates_)});
                log_(line);
                const std::lock_guard lock(mutex_);
                health_.copyingOldRows = false;
                health_.newestReadingMs = store_->newestMs();
            }
            return true;
        }
        const bool more = purgeStep();
        lastBackgroundError_.clear();
        return more;
    } catch (const HistoryError& e) {
        // Tried again after the next round opens the file afresh: said once until it changes.
        const std::string line = fill(purge_ ? tr("история: не удалось удалить старые строки: {}")
                                             : tr("история: не удалось перенести строки: {}"),
                                      {e.failure.text});
        if (line != lastBackgroundError_) log_(line);
        lastBackgroundError_ = line;
        purge_.reset();
        nextPurgeSteadyMs_ = steadyClockMs_() + kPurgeRetryMs;
        store_.reset();
        return false;
    }
}

bool HistoryWriter::purgeStep() {
    if (!purge_) {
        if (!nextPurgeSteadyMs_ || steadyClockMs_() < *nextPurgeSteadyMs_) return false;
        purge_ = Purge{};
    }
    const int retention[kLevelCount] = {config_.retentionDays, config_.minuteRetentionDays,
                                        config_.hourRetentionDays};
    while (purge_->level < kLevelCount) {
        const std::size_t level = purge_->level;
        if (!purge_->cutMs) purge_->cutMs = clock_.cut(retention[level], wallClockMs_());
        if (retention[level] > 0 && purge_->cutMs) {
            const auto step = store_->purgeStep(level, *purge_->cutMs, kPurgeBatchRows);
            purge_->removed += step.deleted;
            if (!step.done) return true;
            if (purge_->removed > 0)
                log_(fill(
                    tr("история: удалено {} старше {} дн.: {}"),
                    {levelText(level), std::to_string(retention[level]), std::to_string(purge_->removed)}));
        }
        purge_ = Purge{level + 1, std::nullopt, 0};
    }
    // The WAL a large purge grew goes back to nothing.
    store_->checkpoint();
    purge_.reset();
    {
        const std::lock_guard lock(mutex_);
        ++health_.purges;
        health_.lastPurgeMs = wallClockMs_();
    }
    nextPurgeSteadyMs_ = steadyClockMs_() + kMsPerDay;
    return false;
}

}  // namespace zorvane::service

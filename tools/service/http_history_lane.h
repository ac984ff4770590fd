// The lane history requests take: a few threads of their own and a bounded queue in front of them, so a
// request that reads the file never holds up a scrape, and many of them never grow without bound. A job
// the queue has no room for is refused at once; the caller answers it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvane::service {

class HistoryLane {
  public:
    HistoryLane(std::size_t workers, std::size_t waiting);
    ~HistoryLane();
    HistoryLane(const HistoryLane&) = delete;
    HistoryLane& operator=(const HistoryLane&) = delete;

    // Queues `job` for the next free worker; false when `waiting` jobs already wait or the lane stopped.
    bool submit(std::function<void()> job);
    // Drops the jobs still waiting, lets the running ones end and joins the workers.
    void stop();

  private:
    void work();

    const std::size_t waiting_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace zorvane::service

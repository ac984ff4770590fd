// The table of open ports every serial facility keeps: the caller's numbers 0..999 and fresh identifiers
// handed out from kFirstFreshPort upward, never reused while the process lives.
#pragma once

#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/serial.h"

namespace zorvane::platform {

template <class Port>
class PortTable {
  public:
    // The port under `id`, or nullptr. The pointer stays valid until that id is removed.
    Port* find(PortId id) {
        std::lock_guard lock(mutex_);
        auto it = ports_.find(id);
        return it == ports_.end() ? nullptr : &it->second;
    }

    // Files `port` under `requested` (a number 0..999 that is not in use) or under a fresh identifier.
    // Returns the identifier, or nullopt when the number is taken or the fresh ones ran out.
    std::optional<PortId> add(PortId requested, Port port) {
        std::lock_guard lock(mutex_);
        PortId id = requested;
        if (requested == kFreshPort) {
            if (nextFresh_ == std::numeric_limits<PortId>::max()) return std::nullopt;
            id = nextFresh_++;
        }
        if (!ports_.emplace(id, std::move(port)).second) return std::nullopt;
        return id;
    }

    // Removes and returns the port under `id`, so the caller releases its OS resources.
    std::optional<Port> remove(PortId id) {
        std::lock_guard lock(mutex_);
        auto it = ports_.find(id);
        if (it == ports_.end()) return std::nullopt;
        Port port = std::move(it->second);
        ports_.erase(it);
        return port;
    }

    template <class Fn>
    bool any(Fn&& predicate) {
        std::lock_guard lock(mutex_);
        for (auto& [id, port] : ports_)
            if (predicate(port)) return true;
        return false;
    }

    // Empties the table and hands every port back for release.
    std::vector<Port> removeAll() {
        std::lock_guard lock(mutex_);
        std::vector<Port> all;
        for (auto& [id, port] : ports_) all.push_back(std::move(port));
        ports_.clear();
        return all;
    }

  private:
    std::mutex mutex_;
    std::map<PortId, Port> ports_;
    PortId nextFresh_ = kFirstFreshPort;
};

}  // namespace zorvane::platform

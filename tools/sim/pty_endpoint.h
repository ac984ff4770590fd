// The simulator's end of the serial line: a pseudo-terminal master in raw mode, with the slave held open
// so the line survives between clients and its settings (the speed the client chose) can be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorvane::simtool {

class PtyEndpoint {
  public:
    PtyEndpoint() = default;
    PtyEndpoint(const PtyEndpoint&) = delete;
    PtyEndpoint& operator=(const PtyEndpoint&) = delete;
    ~PtyEndpoint();

    // Opens the pair; an error message naming the failed call, empty on success.
    std::string open();
    // Publishes the slave's path as a symlink at `path` (replacing a stale symlink, one whose
    // target has gone; nothing else).
    std::string publish(const std::string& path);

    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }
    bool isOpen() const { return master_ >= 0; }

    // The line speed the client set on the slave; 0 when it cannot be read.
    std::uint32_t baud() const;

    // Closes both ends: the client's descriptors read as hung up from now on. Removes the symlink.
    void hangUp();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::optional<std::string> link_;
};

}  // namespace zorvane::simtool

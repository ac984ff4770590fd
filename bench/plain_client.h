// The reference a 1-Wire master is held against: the simplest client of a passive adapter that a
// programmer would write on raw termios. One write per burst, a blocking read for its echoes, the reset's
// 2 ms wait and nothing else: no flushes, no checks of the echo count, no surplus watch.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane::bench {

class PlainClient {
  public:
    // How the reset waits for its echo: a 2 ms sleep and then a blocking read, or the link's loop, which
    // sleeps 2 ms before every look at the queue and so sees the echo at the first multiple of 2 ms.
    enum class ResetWait { sleepThenRead, sleepEveryPass };

    // Opens `path` raw, 8N1 at 115200 baud, blocking; ok() says whether it worked.
    explicit PlainClient(const std::string& path, ResetWait resetWait = ResetWait::sleepThenRead);
    ~PlainClient();
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    bool ok() const { return fd_ >= 0; }

    // Reset at 9600 baud: true when a device answered with a presence pulse.
    bool reset();
    // Sends `count` bytes (1..9) as slot characters in one write and reads their echoes back into `echoes`
    // (count bytes, a 1 wherever the echo came back whole); false when the echoes did not all come.
    bool exchange(const std::uint8_t* bytes, int count, std::uint8_t* echoes);

    // The cycle through the link's one-sensor commands: reset + Skip ROM + Read Scratchpad into
    // `scratchpad` (9 bytes), then reset + Skip ROM + Convert T, each command its own burst.
    bool cycle(std::uint8_t* scratchpad);

  private:
    bool setSpeed(std::uint32_t baud);
    bool writeAll(const std::uint8_t* data, int count);
    bool readAll(std::uint8_t* data, int count);

    int fd_ = -1;
    ResetWait resetWait_;
};

}  // namespace zorvane::bench

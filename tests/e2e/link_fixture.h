// The link on a zorvane-sim pty, opened through platform/posix as a USB adapter would be: by its path.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>

#include "onewire/onewire.h"
#include "tests/support/sim_child.h"

namespace zorvane::e2e {

using zorvane::testing::SimChild;

using Scratchpad = std::array<std::uint8_t, OW_SCRATCHPAD_BYTES>;
using Clock = std::chrono::steady_clock;

// A 12-bit conversion takes 750 ms; the wait leaves room for a busy machine.
constexpr std::int32_t kConversionWaitMs = 900;
// Every wait of the link is bounded by tens of milliseconds; a whole operation far beyond this hangs.
constexpr auto kBounded = std::chrono::seconds(10);

// Behind a converter's 16 ms latency timer an echo wait has about 20 ms to spare, which a loaded machine
// can take: the exchange then fails with status 3 (never with wrong data). Runs `attempt` until it
// succeeds, up to `tries` times while it fails with that status; true when one attempt succeeded.
template <class Attempt>
bool retriedOnExchangeError(Attempt attempt, int tries = 5) {
    for (int i = 0; i < tries; ++i) {
        if (attempt()) return true;
        if (OneWireLastError() != OW_ERR_EXCHANGE) return false;
    }
    return false;
}

class SimLinkTest : public ::testing::Test {
  protected:
    void start(std::vector<std::string> args, bool fifo = false) {
        sim_ = std::make_unique<SimChild>(std::move(args), fifo);
        ASSERT_TRUE(sim_->ready()) << "zorvane-sim printed no pty path";
        OneWireOptions = 0;
        port_ = static_cast<std::int32_t>(OneWireOpen(sim_->ptyPath().c_str(), OW_ANY_PORT));
        ASSERT_EQ(OneWireLastError(), OW_OK);
        ASSERT_GE(port_, 1000);
    }

    void TearDown() override { finish(); }

    // Closes the port and ends the simulator cleanly, so that a test can start another.
    void finish() {
        if (port_ > 0) (void)OneWireClose(port_);
        port_ = 0;
        if (sim_) {
            EXPECT_EQ(sim_->stop(), 0);
        }
        sim_.reset();
    }

    std::string control(const std::string& command) { return sim_->control(command); }

    // Convert T addressed to every sensor, then read the scratchpad; false with the link's status when a
    // step failed.
    bool convertAndRead(Scratchpad& out) {
        if (!OneWireResetSkipRom(port_) || !OneWireConvertT(kConversionWaitMs, port_)) return false;
        return readOnly(out);
    }

    // Reads the scratchpad as it stands, without a new conversion.
    bool readOnly(Scratchpad& out) {
        return OneWireResetSkipRom(port_) && OneWireReadScratchpad(out.data(), port_);
    }

    static double celsius(const Scratchpad& s) { return static_cast<std::int16_t>(s[0] | s[1] << 8) / 16.0; }

    std::unique_ptr<SimChild> sim_;
    std::int32_t port_ = 0;
};

}  // namespace zorvane::e2e

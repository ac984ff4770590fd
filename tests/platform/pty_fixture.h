// A pseudo-terminal for the tests to open as a serial port: the test holds the master (the far end of the
// line) and a slave descriptor of its own, through which it reads the line settings back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"

class PtyFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        termios t{};
        ASSERT_EQ(tcgetattr(master_, &t), 0);
        cfmakeraw(&t);
        ASSERT_EQ(tcsetattr(master_, TCSANOW, &t), 0);
        ASSERT_EQ(fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK), 0);
    }
    void TearDown() override {
        for (auto id : opened_) zorvane::platform::serialClose(id);
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
    }

    zorvane::platform::OpenedPort open(zorvane::platform::PortId requested = zorvane::platform::kFreshPort) {
        auto p = zorvane::platform::serialOpen(path_.c_str(), requested);
        if (p.osHandle != 0) opened_.push_back(p.id);
        return p;
    }

    termios slaveSettings() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }

    // Closing the master hangs up every descriptor on the slave side.
    void hangUp() {
        ::close(master_);
        master_ = -1;
    }

    // Bytes travel through the pty asynchronously: poll the waiting count until `want` arrived (bounded).
    std::int32_t waitFor(zorvane::platform::PortId id, std::int32_t want) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::int32_t n = 0;
        while ((n = zorvane::platform::serialWaiting(id)) < want &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return n;
    }

    // Reads `want` bytes from the master, waiting at most a few seconds.
    std::vector<std::uint8_t> readMaster(std::size_t want) {
        std::vector<std::uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            std::uint8_t buf[4096];
            const ssize_t n = ::read(master_, buf, std::min(sizeof buf, want - got.size()));
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return got;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::vector<zorvane::platform::PortId> opened_;
};

// Checks of the platform clock that hold on every platform, for the POSIX and the Windows clock tests.
#pragma once

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace zorvane::testing {

// The microsecond counter never goes back, moves in steps finer than a millisecond, and runs as fast as
// the millisecond counter does.
inline void expectMicrosecondsRunWithMilliseconds() {
    using namespace zorvane::platform;
    const std::uint64_t startUs = clockUs();
    const std::uint32_t startMs = clockMs();
    std::uint64_t last = startUs;
    bool sawSubMillisecondStep = false;
    while (static_cast<std::int32_t>(clockMs() - startMs) < 20) {
        const std::uint64_t now = clockUs();
        ASSERT_GE(now, last);
        if (now > last && now - last < 1000) sawSubMillisecondStep = true;
        last = now;
    }
    EXPECT_TRUE(sawSubMillisecondStep);
    EXPECT_GE(clockUs() - startUs, 19'000u);
}

}  // namespace zorvane::testing

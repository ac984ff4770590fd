// The commands of zorvane-cli in-process, on the simulated adapter "COM1" with real thermometer models, and
// their rows and messages collected as text. Rows are stamped from a fixed wall time on the virtual clock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/ds18b20.h"
#include "tests/support/sim_fixture.h"
#include "tools/cli/command_context.h"

namespace zorvane::testing {

// 2026-12-24T04:31:12Z.
inline constexpr std::int64_t kWallStart = 1'798'086'672;

class CliTest : public SimBusTest {
  protected:
    cli::Rom romOf(const sim::Ds18b20& sensor) const { return sensor.rom(); }

    cli::CommandContext context(cli::Format format = cli::Format::table, bool fahrenheit = false) {
        cli::CommandContext c{out, err, {format, fahrenheit}, 3};
        c.wallStartMs = kWallStart * 1000;
        c.monoStartUs = platform::clockUs();
        return c;
    }

    // The lines of the rows written so far.
    std::vector<std::string> rows() const {
        std::vector<std::string> lines;
        std::string::size_type start = 0, end;
        while ((end = out.text.find('\n', start)) != std::string::npos) {
            lines.push_back(out.text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    cli::StringSink out;
    cli::StringSink err;
};

}  // namespace zorvane::testing

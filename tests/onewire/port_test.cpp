// Port control: status texts, open/close/resolve on the three kinds of identifier, the default-port slot,
// the speed change and the DTR/RTS levels seen on the simulated line.
#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

using Kind = platform::sim::LineEvent::Kind;

class PortTest : public SimBusTest {};

TEST_F(PortTest, OpenOnAliasFillsSlotAndLeavesEmptyQueue) {
    attachDevice();
    const auto id = OneWireOpen("COM1", OW_DEFAULT_PORT);
    EXPECT_GE(id, platform::kFirstFreshPort);
    EXPECT_EQ(OneWireLastError(), OW_OK);
    EXPECT_EQ(OneWireGetDefaultPort(), id);
    EXPECT_EQ(line->arrived(), 0u);
}

}  // namespace
}  // namespace zorvane::testing

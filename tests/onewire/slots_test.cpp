// Reset and bit slots against the simulated adapter, with every wait measured on the virtual clock.
#include "tests/support/sim_fixture.h"

namespace zorvane::testing {
namespace {

class SlotsTest : public SimBusTest {};

TEST_F(SlotsTest, ResetWithoutDeviceReturnsNoResponseAndRestoresDataSpeed) {
    const auto id = openDefault();
    EXPECT_EQ(OneWireReset(id), 0);
    EXPECT_EQ(OneWireLastError(), OW_ERR_NO_RESPONSE);
    EXPECT_EQ(line->baud(), OW_DATA_SPEED);
}

}  // namespace
}  // namespace zorvane::testing

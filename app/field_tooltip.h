// The temperature field's tooltip, the same in both windows: the whole of what the field shows (the field
// is narrower than the longer messages), and after a Read ROM code that failed its CRC, why that may be.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::app {

// `shown` is the field's text, `badRomCode` what MeasurementCycle::showsBadRomCode() says of it, `port` the
// chosen entry's name. UTF-8.
std::string fieldTooltip(std::string_view shown, bool badRomCode, std::string_view port);

}  // namespace zorvane::app

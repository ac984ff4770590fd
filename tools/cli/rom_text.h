// ROM codes as the user types and reads them: the thermometer layer's, under the names the commands use.
#pragma once

#include "thermometer/rom.h"

namespace zorvane::cli {

using thermometer::familyText;
using thermometer::kFamilyThermometer;
using thermometer::parseRom;
using thermometer::Rom;
using thermometer::romCrcValid;
using thermometer::RomParse;
using thermometer::romText;

}  // namespace zorvane::cli

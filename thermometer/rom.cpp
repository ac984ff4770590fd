// ROM codes: their CRC and their text.
#include "thermometer/rom.h"

#include "common/hex_digits.h"
#include "onewire/onewire.h"

namespace zorvane::thermometer {

bool romCrcValid(const Rom& rom) {
    return OneWireCrc8(rom.data(), 7) == rom[7];
}

std::string romText(const Rom& rom) {
    std::string text;
    for (auto b : rom) {
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0x0F];
    }
    return text;
}

}  // namespace zorvane::thermometer

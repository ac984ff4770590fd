// ROM codes: their CRC, their text and reading one a person typed.
#include "thermometer/rom.h"

#include "common/hex_digits.h"
#include "common/translate.h"
#include "onewire/onewire.h"

namespace zorvane::thermometer {

namespace {

std::string byteText(std::uint8_t b) {
    return {kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
}

}  // namespace

bool romCrcValid(const Rom& rom) {
    return OneWireCrc8(rom.data(), 7) == rom[7];
}

std::string romText(const Rom& rom) {
    std::string text;
    for (auto b : rom) text += byteText(b);
    return text;
}

RomParse parseRom(std::string_view text) {
    RomParse result;
    const std::string shown(text);
    if (text.size() != 16) {
        result.error = fill(tr("неверный ROM «{}»: нужно 16 шестнадцатеричных цифр"), {shown});
        return result;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        const int high = hexDigitValue(text[2 * i]);
        const int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            result.error = fill(tr("неверный ROM «{}»: допустимы только цифры 0-9 и A-F"), {shown});
            return result;
        }
        result.rom[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    const std::uint8_t crc = OneWireCrc8(result.rom.data(), 7);
    if (crc != result.rom[7]) {
        Rom fixed = result.rom;
        fixed[7] = crc;
        result.error = fill(tr("неверный ROM «{}»: последний байт (CRC) должен быть {} ({})"),
                            {shown, byteText(crc), romText(fixed)});
    }
    return result;
}

std::string hexByteText(std::uint8_t b) {
    return "0x" + byteText(b);
}

}  // namespace zorvane::thermometer

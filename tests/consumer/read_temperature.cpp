// Reads the one thermometer on the bus behind a serial port and prints its temperature in °C with one
// decimal, or the link's message. Usage: read_temperature PORT (a device path, or COMn).
#include <zorvane/onewire.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr std::int32_t kConversionWaitMs = 800;  // a 12-bit conversion takes at most 750 ms

int fail() {
    std::fprintf(stderr, "read_temperature: %s\n", OneWireErrorText(OneWireLastError()));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_temperature PORT\n");
        return 2;
    }
    if (OneWireOpen(argv[1], OW_DEFAULT_PORT) == 0) return fail();
    // Only a lone device answers Read ROM with a valid code, and the read addresses that code: a second
    // sensor on the bus gives an error, never the two scratchpads merged into one.
    std::uint8_t rom[8] = {};
    std::uint8_t scratchpad[OW_SCRATCHPAD_BYTES] = {};
    const bool read = OneWireResetReadRom(rom, OW_DEFAULT_PORT) &&
                      OneWireConvertT(kConversionWaitMs, OW_DEFAULT_PORT) &&
                      OneWireMatchReadScratchpad(rom, scratchpad, OW_DEFAULT_PORT);
    if (!read) {
        const int code = fail();
        (void)OneWireClose(OW_DEFAULT_PORT);
        return code;
    }
    (void)OneWireClose(OW_DEFAULT_PORT);
    if (OneWireCrc8(scratchpad, sizeof scratchpad) != 0) {
        std::fprintf(stderr, "read_temperature: scratchpad CRC mismatch\n");
        return 1;
    }
    // Nine zero bytes carry a valid CRC: they are what a bus held low reads, not 0 °C.
    bool allZero = true;
    for (const std::uint8_t byte : scratchpad) allZero = allZero && byte == 0;
    if (allZero) {
        std::fprintf(stderr, "read_temperature: the scratchpad reads all zeros, the bus is held low\n");
        return 1;
    }
    const auto raw = static_cast<std::int16_t>(scratchpad[0] | (scratchpad[1] << 8));
    // 85 °C with byte 6 still at its power-on 0x0C right after our Convert T: the conversion never ran.
    if (raw == 0x0550 && scratchpad[6] == 0x0C) {
        std::fprintf(stderr, "read_temperature: the sensor did not convert (its power-on value)\n");
        return 1;
    }
    std::printf("%.1f\n", static_cast<double>(static_cast<float>(raw) / 16.0f));
    return 0;
}

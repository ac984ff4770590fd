// A DS18B20 digital thermometer on the simulated bus, slot by slot: after each reset it takes a ROM
// command (Read, Match, Skip, Search ROM, Alarm Search), then a function command (Convert T, Read, Write
// and Copy Scratchpad, Recall, Read Power Supply). It holds the line low in a slot to send a 0 bit.
// Fixed-size state only: nothing the master sends can make it grow.
#pragma once

#include <array>
#include <cstdint>

#include "common/onewire_protocol.h"
#include "common/power_on_value.h"
#include "common/temperature_range.h"
#include "sim/device.h"
#include "sim/rom_code.h"
#include "sim/sensor_profile.h"

namespace zorvane::sim {

class Ds18b20 : public Device {
  public:
    using Scratchpad = std::array<std::uint8_t, kScratchpadBytes>;

    // ROM and function commands.
    static constexpr std::uint8_t kReadRom = kCmdReadRom;
    static constexpr std::uint8_t kMatchRom = kCmdMatchRom;
    static constexpr std::uint8_t kSkipRom = kCmdSkipRom;
    static constexpr std::uint8_t kSearchRom = kCmdSearchRom;
    static constexpr std::uint8_t kAlarmSearch = kCmdAlarmSearch;
    static constexpr std::uint8_t kConvertT = kCmdConvertT;
    static constexpr std::uint8_t kReadScratchpad = kCmdReadScratchpad;
    static constexpr std::uint8_t kWriteScratchpad = kCmdWriteScratchpad;
    static constexpr std::uint8_t kCopyScratchpad = kCmdCopyScratchpad;
    static constexpr std::uint8_t kRecallE2 = kCmdRecallEeprom;
    static constexpr std::uint8_t kReadPowerSupply = kCmdReadPowerSupply;

    // Power-on contents: 85.0 °C, TH 75 °C, TL 70 °C, 12-bit resolution, then the reserved bytes.
    static constexpr std::int16_t kPowerOnRaw = kPowerOnCount;
    static constexpr std::uint8_t kDefaultTh = 0x4B;
    static constexpr std::uint8_t kDefaultTl = 0x46;
    static constexpr std::uint8_t kDefaultConfig = 0x7F;

    explicit Ds18b20(RomCode rom);

    const RomCode& rom() const { return rom_; }

    // Behaves as the family `profile` describes (the datasheet part until set): the EEPROM is back at the
    // family's factory contents and the part powers up afresh.
    void setProfile(const SensorProfile& profile);
    const SensorProfile& profile() const { return profile_; }

    // What the next Convert T measures (25.0 °C until set): clamped to -55..+125 °C and rounded to the
    // resolution in force when the conversion ends.
    void setTemperature(double celsius);
    // What the next Convert T measures, as the exact 16-bit register value (not clamped or rounded).
    void setRawTemperature(std::int16_t raw);

    // Bytes 0..8 as Read Scratchpad sends them; byte 8 is the CRC of bytes 0..7.
    const Scratchpad& scratchpad() const { return scratchpad_; }
    // For tests: the exact bytes Read Scratchpad returns (a bad CRC included) until the next conversion,
    // Write Scratchpad or Recall.
    void setScratchpadBytes(const Scratchpad& bytes) { scratchpad_ = bytes; }
    // TH, TL and configuration as held in EEPROM (Copy Scratchpad writes them, Recall reads them back).
    const std::array<std::uint8_t, 3>& eeprom() const { return eeprom_; }

    // 9..12 bits, from the configuration byte of the scratchpad.
    int resolutionBits() const;
    // The 12-bit conversion time (750 ms until set, or the profile's), halved for each bit of resolution
    // less unless the profile converts as long at every resolution: 93.75, 187.5, 375 or 750 ms by
    // default. Clone families convert in 650 ms, 30 ms or 11 ms.
    std::uint64_t conversionNs() const;
    void setConversionNs12Bits(std::uint64_t ns) { profile_.conversion12BitsNs = ns; }
    // Copy Scratchpad commands taken so far (stored or not).
    std::uint32_t copies() const { return copies_; }
    // ROM and function commands received that the datasheet does not name.
    std::uint32_t unknownCommands() const { return unknownCommands_; }
    bool converting() const { return convertLeftNs_ > 0; }
    std::uint32_t conversionsStarted() const { return conversionsStarted_; }
    // Set by every finished conversion whose whole degrees are at or above TH or at or below TL.
    bool alarm() const { return alarm_; }

    // Parasite power: Read Power Supply then answers 0 instead of 1, and read slots during a conversion or
    // copy find the line released, since the part draws its power from the line instead of driving it.
    void setParasitePower(bool parasite) { parasite_ = parasite; }

    // Byte 6 keeps its power-on 0x0C after every conversion, as some clones do; a genuine part sets it to
    // 0x10 - (LSB & 0x0F).
    void setFixedByte6(bool fixed) { profile_.byte6Fixed = fixed; }

    // Convert T is taken and does nothing: the temperature register keeps what it held (85.0 °C from
    // power-on), read slots after it find the line released. A faulty part, or a parasite-powered one
    // without the strong pull-up a passive adapter cannot give.
    void setIgnoresConvert(bool ignores) { ignoresConvert_ = ignores; }

    // A brief loss of power: a conversion in progress is forgotten and the scratchpad is back at its
    // power-on contents (an EEPROM kept, volatile cells back at the factory contents), as after plugging
    // in again.
    void powerGlitch() {
        if (plugged()) powerOn();
    }

    // Unplugging: after `slots` more time slots the device is gone (no presence, never pulls the line
    // low). Plugging it back in powers it up afresh.
    void unplugAfterSlots(std::uint64_t slots);
    void unplug() { unplugAfterSlots(0); }
    void plugIn();
    bool plugged() const { return unplugIn_ != 0; }

    bool onReset() override;
    bool onSlot(bool masterBit) override;
    void elapse(std::uint64_t ns) override;

  private:
    enum class Phase {
        idle,             // not addressed: ignores slots until the next reset
        romCommand,       // receiving the ROM command byte
        sendRom,          // Read ROM: sending the 64 ROM bits
        matchRom,         // Match ROM: comparing the 64 bits the master sends
        search,           // Search ROM / Alarm Search: bit, complement, direction for each of 64 bits
        functionCommand,  // selected: receiving the function command byte
        sendScratchpad,   // Read Scratchpad: sending up to 72 bits
        writeScratchpad,  // Write Scratchpad: receiving TH, TL, configuration
        busy,             // Convert T or Copy Scratchpad: read slots give 0 until it is done
        powerSupply,      // Read Power Supply: read slots give the power mode
    };

    void powerOn();
    void copyToEeprom();
    void takeWrittenByte(int n, std::uint8_t value);
    void startCommand(std::uint8_t command);
    void romCommandReceived(std::uint8_t command);
    bool searchSlot(bool masterBit);
    void finishConversion();
    void setTemperatureRegister(std::int16_t raw);
    void refreshCrc();
    bool romBit(int index) const { return (rom_[index / 8] >> (index % 8)) & 1; }
    bool scratchpadBit(int index) const { return (scratchpad_[index / 8] >> (index % 8)) & 1; }
    // Collects one master bit of a byte, LSB first; true when the byte is complete in `received_`.
    bool shiftIn(bool masterBit);

    RomCode rom_;
    Scratchpad scratchpad_{};
    SensorProfile profile_ = datasheetProfile();
    std::array<std::uint8_t, 3> eeprom_{kDefaultTh, kDefaultTl, kDefaultConfig};
    std::uint32_t copies_ = 0;
    std::uint32_t unknownCommands_ = 0;

    Phase phase_ = Phase::idle;
    int bitIndex_ = 0;    // bits done in the current phase
    int searchStep_ = 0;  // 0: send the bit, 1: send its complement, 2: take the direction
    std::uint8_t received_ = 0;

    double measuredCelsius_ = 25.0;
    bool measuredIsRaw_ = false;
    std::int16_t measuredRaw_ = 0;
    std::uint64_t convertLeftNs_ = 0;
    std::uint64_t copyLeftNs_ = 0;
    std::uint32_t conversionsStarted_ = 0;
    bool alarm_ = false;
    bool parasite_ = false;
    bool ignoresConvert_ = false;
    static constexpr std::uint64_t kNever = ~std::uint64_t{0};
    std::uint64_t unplugIn_ = kNever;  // slots until it is unplugged; 0: gone
};

}  // namespace zorvane::sim

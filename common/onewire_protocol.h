// What the bytes on a 1-Wire bus mean to a DS18B20: the sizes of its ROM code and scratchpad and the
// command bytes a master sends after a reset. The bus model answers them and the link sends them.
#pragma once

#include <cstdint>

namespace zorvane {

// Family code, 48-bit serial and CRC-8, in the order the bus sends them.
inline constexpr int kRomBytes = 8;
// Temperature, TH, TL, configuration, three reserved bytes and the CRC-8 of the eight before it.
inline constexpr int kScratchpadBytes = 9;

// ROM commands: the first byte after a reset.
inline constexpr std::uint8_t kCmdReadRom = 0x33;
inline constexpr std::uint8_t kCmdMatchRom = 0x55;
inline constexpr std::uint8_t kCmdSkipRom = 0xCC;
inline constexpr std::uint8_t kCmdSearchRom = 0xF0;
inline constexpr std::uint8_t kCmdAlarmSearch = 0xEC;

// Function commands: what a selected thermometer is asked to do.
inline constexpr std::uint8_t kCmdConvertT = 0x44;
inline constexpr std::uint8_t kCmdReadScratchpad = 0xBE;
inline constexpr std::uint8_t kCmdWriteScratchpad = 0x4E;
inline constexpr std::uint8_t kCmdCopyScratchpad = 0x48;
inline constexpr std::uint8_t kCmdRecallEeprom = 0xB8;
inline constexpr std::uint8_t kCmdReadPowerSupply = 0xB4;

}  // namespace zorvane

// The thermometer's slot-level state machine. Every slot is one call of onSlot: the device reads the
// master's bit in write slots and answers read slots by holding the line low for a 0.
#include "sim/ds18b20.h"

#include <algorithm>
#include <cmath>

namespace zorvane::sim {
namespace {

constexpr int kRomBits = 8 * kRomBytes;
constexpr int kScratchpadBits = 8 * kScratchpadBytes;
constexpr int kWrittenBytes = 3;  // TH, TL, configuration

constexpr std::uint64_t kCopyNs = 10'000'000;  // EEPROM write time

// Configuration byte: R1 R0 in bits 6 and 5; bit 7 reads 0 and bits 0..4 read 1 whatever is written.
constexpr std::uint8_t kConfigWritable = 0x60;
constexpr std::uint8_t kConfigFixedOnes = 0x1F;

enum ScratchpadByte { kTempLsb = 0, kTempMsb = 1, kTh = 2, kTl = 3, kConfig = 4, kCountRemain = 6, kCrc = 8 };

constexpr std::uint8_t kCountPerC = 0x10;  // byte 7 of the genuine part
constexpr std::uint8_t kTwelveBits = 0x7F;

}  // namespace

Ds18b20::Ds18b20(RomCode rom) : rom_(rom) {
    powerOn();
}

void Ds18b20::setProfile(const SensorProfile& profile) {
    profile_ = profile;
    eeprom_ = profile.factoryEeprom;
    copies_ = 0;
    powerOn();
}

void Ds18b20::powerOn() {
    // An EEPROM survives a power cycle; volatile cells start from the factory contents. The scratchpad
    // starts from them.
    if (profile_.eeprom == EepromKind::volatileCells) eeprom_ = profile_.factoryEeprom;
    scratchpad_ = {
        0, 0, eeprom_[0], eeprom_[1], eeprom_[2], profile_.byte5, profile_.powerUpByte6, profile_.byte7, 0};
    setTemperatureRegister(profile_.powerUpCount);
    phase_ = Phase::idle;
    convertLeftNs_ = 0;
    copyLeftNs_ = 0;
    alarm_ = false;
}

void Ds18b20::setTemperature(double celsius) {
    measuredCelsius_ = std::clamp(celsius, kLowestCelsius, kHighestCelsius);
    measuredIsRaw_ = false;
}

void Ds18b20::setRawTemperature(std::int16_t raw) {
    measuredRaw_ = raw;
    measuredIsRaw_ = true;
}

int Ds18b20::resolutionBits() const {
    return 9 + ((scratchpad_[kConfig] & kConfigWritable) >> 5);
}

std::uint64_t Ds18b20::conversionNs() const {
    if (profile_.conversionSameAtEveryResolution) return profile_.conversion12BitsNs;
    return profile_.conversion12BitsNs >> (12 - resolutionBits());
}

void Ds18b20::unplugAfterSlots(std::uint64_t slots) {
    unplugIn_ = slots;
}

void Ds18b20::plugIn() {
    unplugIn_ = kNever;
    powerOn();
}

void Ds18b20::setTemperatureRegister(std::int16_t raw) {
    const auto bits = static_cast<std::uint16_t>(raw);
    scratchpad_[kTempLsb] = static_cast<std::uint8_t>(bits & 0xFF);
    scratchpad_[kTempMsb] = static_cast<std::uint8_t>(bits >> 8);
    refreshCrc();
}

void Ds18b20::refreshCrc() {
    scratchpad_[kCrc] = crc8(scratchpad_.data(), kCrc);
}

void Ds18b20::finishConversion() {
    std::int16_t raw = measuredRaw_;
    if (!measuredIsRaw_) {
        // The register counts 1/16 °C; at lower resolutions the last bits step by 2, 4 or 8 of those.
        const int step = 1 << (12 - resolutionBits());
        raw = static_cast<std::int16_t>(std::lround(measuredCelsius_ * 16.0 / step) * step);
    }
    if (profile_.byte6Fixed)
        scratchpad_[kCountRemain] = kPowerOnByte6;
    else
        scratchpad_[kCountRemain] = static_cast<std::uint8_t>(kCountPerC - (raw & 0x0F));
    setTemperatureRegister(raw);
    // The alarm compares whole degrees (register bits 11..4) with the signed TH and TL.
    const int degrees = raw >> 4;
    alarm_ = degrees >= static_cast<std::int8_t>(scratchpad_[kTh]) ||
             degrees <= static_cast<std::int8_t>(scratchpad_[kTl]);
}

void Ds18b20::elapse(std::uint64_t ns) {
    if (convertLeftNs_ > 0) {
        if (ns >= convertLeftNs_) {
            convertLeftNs_ = 0;
            finishConversion();
        } else {
            convertLeftNs_ -= ns;
        }
    }
    copyLeftNs_ = ns >= copyLeftNs_ ? 0 : copyLeftNs_ - ns;
}

bool Ds18b20::onReset() {
    if (!plugged()) return false;
    // A reset ends whatever exchange was going on; a conversion or copy in progress carries on.
    phase_ = Phase::romCommand;
    bitIndex_ = 0;
    received_ = 0;
    return true;
}

bool Ds18b20::shiftIn(bool masterBit) {
    received_ = static_cast<std::uint8_t>((received_ >> 1) | (masterBit ? 0x80 : 0));
    return ++bitIndex_ % 8 == 0;
}

void Ds18b20::romCommandReceived(std::uint8_t command) {
    bitIndex_ = 0;
    searchStep_ = 0;
    switch (command) {
        case kReadRom:
            phase_ = Phase::sendRom;
            break;
        case kMatchRom:
            phase_ = Phase::matchRom;
            break;
        case kSkipRom:
            phase_ = Phase::functionCommand;
            break;
        case kSearchRom:
            phase_ = Phase::search;
            break;
        case kAlarmSearch:
            phase_ = alarm_ ? Phase::search : Phase::idle;
            break;
        default:
            ++unknownCommands_;
            phase_ = Phase::idle;
            break;
    }
}

void Ds18b20::startCommand(std::uint8_t command) {
    bitIndex_ = 0;
    switch (command) {
        case kConvertT:
            if (ignoresConvert_) {
                phase_ = Phase::idle;
                break;
            }
            convertLeftNs_ = conversionNs();
            ++conversionsStarted_;
            phase_ = Phase::busy;
            break;
        case kReadScratchpad:
            phase_ = Phase::sendScratchpad;
            break;
        case kWriteScratchpad:
            phase_ = Phase::writeScratchpad;
            break;
        case kCopyScratchpad:
            copyToEeprom();
            copyLeftNs_ = kCopyNs;
            phase_ = Phase::busy;
            break;
        case kRecallE2:
            std::copy(eeprom_.begin(), eeprom_.end(), scratchpad_.begin() + kTh);
            refreshCrc();
            phase_ = Phase::idle;  // done at once: read slots find the line released (1)
            break;
        case kReadPowerSupply:
            phase_ = Phase::powerSupply;
            break;
        default:
            ++unknownCommands_;
            phase_ = Phase::idle;
            break;
    }
}

void Ds18b20::copyToEeprom() {
    ++copies_;
    // A worn-out EEPROM takes the command and stores nothing.
    if (profile_.eeprom == EepromKind::wearsOut &&
        copies_ > static_cast<std::uint32_t>(profile_.eepromWrites))
        return;
    std::copy(scratchpad_.begin() + kTh, scratchpad_.begin() + kConfig + 1, eeprom_.begin());
}

void Ds18b20::takeWrittenByte(int n, std::uint8_t value) {
    if (n == kConfig - kTh) {
        scratchpad_[kConfig] = profile_.fixedResolution
                                   ? kTwelveBits
                                   : static_cast<std::uint8_t>((value & kConfigWritable) | kConfigFixedOnes);
        if (profile_.thirdWrittenByteInByte6) scratchpad_[kCountRemain] = value;
    } else {
        scratchpad_[kTh + n] = value;
    }
    refreshCrc();
}

bool Ds18b20::searchSlot(bool masterBit) {
    const bool bit = romBit(bitIndex_);
    switch (searchStep_) {
        case 0:
            searchStep_ = 1;
            return !bit;  // the bit itself: hold the line low for a 0
        case 1:
            searchStep_ = 2;
            return bit;  // its complement
        default:
            searchStep_ = 0;
            if (masterBit != bit) {
                phase_ = Phase::idle;  // the master went the other way: drop out until the next reset
            } else if (++bitIndex_ == kRomBits) {
                phase_ = Phase::functionCommand;  // found: selected as by Match ROM
                bitIndex_ = 0;
            }
            return false;
    }
}

bool Ds18b20::onSlot(bool masterBit) {
    if (unplugIn_ == 0) return false;
    if (unplugIn_ != kNever) --unplugIn_;

    switch (phase_) {
        case Phase::idle:
            return false;
        case Phase::romCommand:
            if (shiftIn(masterBit)) romCommandReceived(received_);
            return false;
        case Phase::sendRom: {
            const bool bit = romBit(bitIndex_);
            if (++bitIndex_ == kRomBits) {
                phase_ = Phase::functionCommand;
                bitIndex_ = 0;
            }
            return masterBit && !bit;
        }
        case Phase::matchRom:
            if (masterBit != romBit(bitIndex_)) {
                phase_ = Phase::idle;  // another device's code
            } else if (++bitIndex_ == kRomBits) {
                phase_ = Phase::functionCommand;
                bitIndex_ = 0;
            }
            return false;
        case Phase::search:
            return searchSlot(masterBit);
        case Phase::functionCommand:
            if (shiftIn(masterBit)) startCommand(received_);
            return false;
        case Phase::sendScratchpad: {
            const bool bit = scratchpadBit(bitIndex_);
            if (++bitIndex_ == kScratchpadBits) phase_ = Phase::idle;  // then the line stays released
            return masterBit && !bit;
        }
        case Phase::writeScratchpad:
            if (shiftIn(masterBit)) {
                const int n = bitIndex_ / 8 - 1;
                takeWrittenByte(n, received_);
                if (n + 1 == kWrittenBytes) phase_ = Phase::idle;
            }
            return false;
        case Phase::busy:
            return masterBit && !parasite_ && (converting() || copyLeftNs_ > 0);
        case Phase::powerSupply:
            return masterBit && parasite_;
    }
    return false;
}

}  // namespace zorvane::sim

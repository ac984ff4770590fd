#include "tools/cli/thermometer_reader.h"

#include <algorithm>

#include "onewire/onewire.h"
#include "tools/cli/conversion_wait.h"
#include "tools/cli/scratchpad_check.h"

namespace zorvane::cli {

namespace {

constexpr int kUnknownResolution = 12;

std::string linkError() {
    return OneWireErrorText(OneWireLastError());
}

std::string conversionTimeoutText(std::uint32_t boundUs) {
    return "Преобразование не закончилось за " + std::to_string(boundUs / 1000) + " мс";
}

}  // namespace

std::uint32_t ThermometerReader::conversionBoundUs(const std::vector<Rom>& roms) const {
    int highest = 9;
    for (const auto& rom : roms) {
        const auto known = resolutions_.find(rom);
        highest = std::max(highest, known == resolutions_.end() ? kUnknownResolution : known->second);
    }
    return conversionTimeUs(highest) * 3 / 2;
}

bool ThermometerReader::parasiteOnBus() {
    // Read Power Supply after Skip ROM: any parasite-powered device pulls the read slot low.
    const std::uint8_t command[] = {OW_CMD_SKIP_ROM, OW_CMD_READ_POWER_SUPPLY};
    if (!OneWireReset(id_) || OneWireLastError() != OW_OK) return true;
    if (!OneWireWriteBytes(command, 2, id_)) return true;
    const int bit = OneWireReadBit(id_, OW_RB_FLUSH | OW_RB_SEND | OW_RB_WAIT);
    // Without an answer nobody can say the devices signal their end: wait the whole bound.
    return OneWireLastError() != OW_OK || bit == 0;
}

bool ThermometerReader::convertAndWait(const std::vector<Rom>& roms, std::string& error) {
    const std::uint32_t boundUs = conversionBoundUs(roms);
    const bool parasite = parasiteOnBus();
    if (!OneWireConvertAll(id_)) {
        error = linkError();
        return false;
    }
    const ConversionWait wait = waitForConversion(id_, boundUs, parasite);
    // A parasite-powered bus cannot say when it is done: the whole bound has passed, which is enough.
    if (wait.finished || (parasite && wait.error.empty())) return true;
    error = wait.error.empty() ? conversionTimeoutText(boundUs) : wait.error;
    return false;
}

ThermometerReader::Outcome ThermometerReader::readDevice(Reading& result) {
    Scratchpad bytes{};
    if (!OneWireMatchReadScratchpad(result.rom.data(), bytes.data(), id_)) {
        result.error = linkError();
        return Outcome::readAgain;
    }
    const ScratchpadCheck check = checkScratchpad(bytes);
    result.error = verdictText(check.verdict);
    switch (check.verdict) {
        case ScratchpadVerdict::reading:
            result.count = check.count;
            resolutions_[result.rom] = check.resolutionBits;
            return Outcome::read;
        case ScratchpadVerdict::powerOn:
        case ScratchpadVerdict::outOfRange:
            resolutions_[result.rom] = check.resolutionBits;  // the CRC held: the byte is the device's
            return Outcome::convertAgain;
        default:
            return Outcome::readAgain;
    }
}

std::vector<Reading> ThermometerReader::readRound(const std::vector<Rom>& roms) {
    std::vector<Reading> results(roms.size());
    std::vector<Pending> pending;
    for (std::size_t i = 0; i < roms.size(); ++i) {
        results[i].rom = roms[i];
        if (roms[i][0] == kFamilyThermometer) {
            pending.push_back({i});
        } else {
            results[i].error = "Не термометр: семейство " + familyText(roms[i][0]);
        }
    }

    bool convert = true;
    while (!pending.empty()) {
        const auto exhausted = [this](const Pending& p) { return p.attempts > retries_; };
        if (convert) {
            std::vector<Rom> waiting;
            for (const auto& p : pending) waiting.push_back(roms[p.index]);
            std::string error;
            if (!convertAndWait(waiting, error)) {
                for (auto& p : pending) {
                    ++p.attempts;
                    results[p.index].error = error;
                }
                std::erase_if(pending, exhausted);
                continue;
            }
            convert = false;
        }
        for (auto& p : pending) {
            const Outcome outcome = readDevice(results[p.index]);
            p.needsConversion = outcome == Outcome::convertAgain;
            p.attempts = outcome == Outcome::read ? -1 : p.attempts + 1;  // -1: done
        }
        std::erase_if(pending, [&](const Pending& p) { return p.attempts < 0 || exhausted(p); });
        convert =
            std::any_of(pending.begin(), pending.end(), [](const Pending& p) { return p.needsConversion; });
    }
    return results;
}

}  // namespace zorvane::cli

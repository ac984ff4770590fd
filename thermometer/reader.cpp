// The round of readings over the link's addressed operations.
#include "thermometer/reader.h"

#include <algorithm>

#include "onewire/onewire.h"
#include "thermometer/conversion.h"
#include "thermometer/resolution.h"
#include "thermometer/rom.h"
#include "thermometer/scratchpad.h"

namespace zorvane::thermometer {

namespace {

void failWithLinkStatus(Reading& reading) {
    const std::int32_t status = OneWireLastError() != OW_OK ? OneWireLastError() : OW_ERR_EXCHANGE;
    reading.failure = failureOfLinkStatus(status);
    reading.error = OneWireErrorText(status);
}

std::string notThermometerText(std::uint8_t family) {
    return std::string(failureText(Failure::notThermometer)) + ": семейство " + familyText(family);
}

std::string conversionTimeoutText(std::uint32_t boundUs) {
    return "Преобразование не закончилось за " + std::to_string(boundUs / 1000) + " мс";
}

}  // namespace

std::optional<int> ThermometerReader::resolution(const Rom& rom) const {
    const auto known = resolutions_.find(rom);
    if (known == resolutions_.end()) return std::nullopt;
    return known->second;
}

std::uint32_t ThermometerReader::conversionBoundUs(const std::vector<Rom>& roms) const {
    int highest = kLowestResolution;
    for (const auto& rom : roms) highest = std::max(highest, resolution(rom).value_or(kHighestResolution));
    return thermometer::conversionBoundUs(highest);
}

// A parasite-powered bus is waited for by the bound alone, so the bound must be the devices' own: a
// device not read yet is asked for its configuration byte first.
void ThermometerReader::learnResolutions(const std::vector<Rom>& roms) {
    for (const auto& rom : roms) {
        if (resolutions_.count(rom)) continue;
        Scratchpad bytes{};
        if (!OneWireMatchReadScratchpad(rom.data(), bytes.data(), id_)) continue;
        const ScratchpadVerdict verdict = judgeScratchpad(bytes, false);
        if (verdict.crcHeld()) resolutions_[rom] = verdict.resolutionBits;
    }
}

bool ThermometerReader::convertAndWait(const std::vector<Rom>& roms, Reading& failed) {
    const bool parasite = parasiteOnBus(id_);
    if (parasite) learnResolutions(roms);
    // A polled wait ends when the devices say so, so its bound costs nothing on a sound bus: it is the
    // longest, since some clones take their 12-bit time at every resolution. Only a wait that cannot be
    // polled is held to the devices' own resolution.
    const std::uint32_t boundUs =
        parasite ? conversionBoundUs(roms) : thermometer::conversionBoundUs(kHighestResolution);
    if (!OneWireConvertAll(id_)) {
        failWithLinkStatus(failed);
        return false;
    }
    const ConversionWait wait = waitForConversion(id_, boundUs, parasite, options_.stopRequested);
    stopped_ = wait.stopped;
    if (wait.timedOut) {
        // The configuration may have changed since it was read: the next try waits for 12 bits.
        for (const auto& rom : roms) resolutions_.erase(rom);
        failed.failure = Failure::conversionTimeout;
        failed.error = conversionTimeoutText(boundUs);
        return false;
    }
    // A failed poll slept through the bound: the reads tell whether the adapter is still there.
    return !stopped_;
}

ThermometerReader::Outcome ThermometerReader::readDevice(Reading& result) {
    Scratchpad bytes{};
    const bool read = OneWireMatchReadScratchpad(result.rom.data(), bytes.data(), id_);
    result.timeMs = now();
    if (!read) {
        failWithLinkStatus(result);
        return Outcome::readAgain;
    }
    const ScratchpadVerdict verdict = judgeScratchpad(bytes, true);
    result.failure = verdict.failure;
    result.error = failureText(verdict.failure);
    if (verdict.crcHeld()) {
        resolutions_[result.rom] = verdict.resolutionBits;
        result.resolutionBits = verdict.resolutionBits;
    }
    if (verdict.reading()) {
        result.count = verdict.count;
        return Outcome::read;
    }
    return verdict.crcHeld() ? Outcome::convertAgain : Outcome::readAgain;
}

std::vector<Reading> ThermometerReader::readRound(const std::vector<Rom>& roms) {
    stopped_ = false;
    std::vector<Reading> results(roms.size());
    std::vector<Pending> pending;
    for (std::size_t i = 0; i < roms.size(); ++i) {
        results[i].rom = roms[i];
        if (roms[i][0] == kFamilyThermometer) {
            pending.push_back({i});
        } else {
            results[i].failure = Failure::notThermometer;
            results[i].error = notThermometerText(roms[i][0]);
            results[i].timeMs = now();
        }
    }

    const auto exhausted = [this](const Pending& p) { return p.attempts > options_.retries; };
    bool convert = true;
    while (!pending.empty() && !stopped_) {
        if (convert) {
            std::vector<Rom> waiting;
            for (const auto& p : pending) waiting.push_back(roms[p.index]);
            Reading failed;
            if (!convertAndWait(waiting, failed)) {
                failed.timeMs = now();
                for (auto& p : pending) {
                    ++p.attempts;
                    Reading& r = results[p.index];
                    r.failure = failed.failure;
                    r.error = failed.error;
                    r.timeMs = failed.timeMs;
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

}  // namespace zorvane::thermometer

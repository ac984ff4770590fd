// The round of readings over the link's addressed operations.
#include "thermometer/reader.h"

#include <algorithm>

#include "common/translate.h"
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
    reading.error = linkStatusText(status);
}

std::string notThermometerText(std::uint8_t family) {
    return fill(tr("{}: семейство {}"), {failureText(Failure::notThermometer), familyText(family)});
}

std::string conversionTimeoutText(std::uint32_t boundUs) {
    return fill(tr("Преобразование не закончилось за {} мс"), {std::to_string(boundUs / 1000)});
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

void ThermometerReader::askPower() {
    const BusPower answer = readBusPower(id_);
    power_.answered(answer == BusPower::unknown ? std::nullopt
                                                : std::optional<bool>(answer == BusPower::parasite));
}

void ThermometerReader::searched(const std::vector<Rom>& roms) {
    if (roms.empty()) return;
    for (const auto& rom : roms) power_.seen(rom);
    askPower();
}

bool ThermometerReader::convertAndWait(const std::vector<Rom>& roms, Reading& failed) {
    if (power_.mustAsk(roms)) askPower();
    const bool parasite = power_.parasite();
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
        power_.missed(result.rom);
        return Outcome::readAgain;
    }
    const ScratchpadVerdict verdict = judgeScratchpad(bytes, true);
    result.failure = verdict.failure;
    result.error = failureText(verdict.failure);
    // A device that answered with its own bytes is there; one that sent nothing, or has just powered up,
    // may have been wired anew. A block spoilt on the line says neither.
    if (verdict.crcHeld() && verdict.failure != Failure::powerOn)
        power_.seen(result.rom);
    else if (verdict.failure != Failure::badCrc)
        power_.missed(result.rom);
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

Reading ThermometerReader::readOnce(const Rom& rom) {
    Reading result;
    result.rom = rom;
    (void)readDevice(result);
    return result;
}

std::vector<Reading> ThermometerReader::readRound(const std::vector<Rom>& roms,
                                                  const std::set<Rom>& unconfirmed) {
    stopped_ = false;
    std::vector<Reading> results(roms.size());
    std::vector<Pending> pending;
    const auto finish = [&](std::size_t index) {
        if (options_.onRead) options_.onRead(results[index]);
    };
    for (std::size_t i = 0; i < roms.size(); ++i) {
        results[i].rom = roms[i];
        if (roms[i][0] == kFamilyThermometer) {
            pending.push_back({i});
        } else {
            results[i].failure = Failure::notThermometer;
            results[i].error = notThermometerText(roms[i][0]);
            results[i].timeMs = now();
            finish(i);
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
                if (stopped_) break;
                failed.timeMs = now();
                for (auto& p : pending) {
                    ++p.attempts;
                    Reading& r = results[p.index];
                    r.failure = failed.failure;
                    r.error = failed.error;
                    r.timeMs = failed.timeMs;
                }
                std::erase_if(pending, [&](const Pending& p) {
                    if (!exhausted(p)) return false;
                    finish(p.index);
                    return true;
                });
                continue;
            }
            convert = false;
        }
        for (auto& p : pending) {
            Reading& result = results[p.index];
            const Outcome outcome = readDevice(result);
            p.needsConversion = outcome == Outcome::convertAgain;
            // A device named but not known to be here, that nobody answers for, is most likely on
            // another adapter: asking again would only delay the others.
            const bool nobody = result.failure == Failure::noAnswer || result.failure == Failure::noResponse;
            if (outcome == Outcome::read)
                p.attempts = -1;  // done
            else if (nobody && unconfirmed.count(result.rom))
                p.attempts = options_.retries + 1;
            else
                ++p.attempts;
            if (p.attempts < 0 || exhausted(p)) finish(p.index);
        }
        std::erase_if(pending, [&](const Pending& p) { return p.attempts < 0 || exhausted(p); });
        convert =
            std::any_of(pending.begin(), pending.end(), [](const Pending& p) { return p.needsConversion; });
    }
    return results;
}

}  // namespace zorvane::thermometer

// The probe's steps over the link's addressed operations and the polled conversion wait.
#include "thermometer/genuine_probe.h"

#include "common/translate.h"
#include "onewire/onewire.h"
#include "thermometer/conversion.h"
#include "thermometer/reading.h"
#include "thermometer/resolution.h"

namespace zorvane::thermometer {

namespace {

constexpr std::uint8_t kTwelveBits = configForResolution(kHighestResolution);
constexpr std::uint8_t kTenBits = configForResolution(10);
// Limits that differ from any found ones in every bit that matters, so a write that was not taken shows.
constexpr std::uint8_t kThFlip = 0x5A;
constexpr std::uint8_t kTlFlip = 0x25;

SettingsBytes bytesOf(const Scratchpad& pad) {
    return {pad[2], pad[3], pad[kConfigByte]};
}

// A conversion of this device alone, polled: its time when it ended within the resolution's bound.
std::optional<std::uint32_t> timedConversion(std::int32_t id, const Rom& rom, int bits, int retries,
                                             std::string& error) {
    const ConversionWait wait = convertAlone(id, rom, conversionBoundUs(bits), false, retries).wait;
    if (wait.finished) return static_cast<std::uint32_t>(wait.us);
    error = wait.error.empty() ? std::string(tr("преобразование не закончилось в срок")) : wait.error;
    return std::nullopt;
}

// A failure after the first one, said after it.
void addError(GenuineProbe& probe, const std::string& error) {
    if (!probe.error.empty()) probe.error += "; ";
    probe.error += error;
}

}  // namespace

GenuineProbe probeGenuine(std::int32_t id, const Rom& rom, int retries) {
    GenuineProbe probe;
    GenuineEvidence& e = probe.evidence;
    e.rom = rom;
    int parasite = 0;
    if (OneWireReadPowerSupply(rom.data(), &parasite, id))
        probe.parasite = parasite != 0;
    else
        probe.parasite = true;  // unknown: it cannot be trusted to signal the end of a conversion

    const ScratchpadRead found = readDeviceScratchpad(id, rom, retries);
    if (!found.ok) {
        probe.error = fill(tr("блокнот: {}"), {found.error});
        probe.restored = true;  // nothing was written
        return probe;
    }
    e.found = found.bytes;
    const SettingsBytes asFound = bytesOf(found.bytes);
    std::string error;
    // Each step runs only when the ones before it went through; the first failure is kept.
    const auto step = [&](const std::string& what, bool done) {
        if (!done && probe.error.empty()) probe.error = what + ": " + error;
        return done;
    };
    const auto readInto = [&](std::optional<Scratchpad>& into) {
        const ScratchpadRead read = readDeviceScratchpad(id, rom, retries);
        if (read.ok) into = read.bytes;
        error = read.error;
        return read.ok;
    };

    if (!probe.parasite) {
        const bool atTwelve =
            asFound.config == kTwelveBits ||
            writeSettingsBytes(id, rom, {asFound.th, asFound.tl, kTwelveBits}, retries, error);
        if (step(tr("запись 12 бит"), atTwelve) &&
            step(tr("преобразование 12 бит"),
                 (e.convert12Us = timedConversion(id, rom, kHighestResolution, retries, error)).has_value()))
            step(tr("блокнот после преобразования"), readInto(e.converted));
    }
    if (probe.error.empty()) {
        e.probe = {static_cast<std::uint8_t>(asFound.th ^ kThFlip),
                   static_cast<std::uint8_t>(asFound.tl ^ kTlFlip), kTenBits};
        if (step(tr("запись блокнота"), writeSettingsBytes(id, rom, e.probe, retries, error)))
            step(tr("блокнот после записи"), readInto(e.written));
    }
    // The 10-bit time only where 10 bits were taken; a failure here costs only this tell.
    if (probe.error.empty() && !probe.parasite && e.written && (*e.written)[kConfigByte] == kTenBits)
        e.convert10Us = timedConversion(id, rom, 10, retries, error);

    // Back as found, whatever happened above: TH, TL and the configuration byte as they were read.
    std::string restoreError;
    if (!writeSettingsBytes(id, rom, asFound, retries, restoreError)) {
        addError(probe, fill(tr("настройки не восстановлены: {}"), {restoreError}));
        return probe;
    }
    const ScratchpadRead back = readDeviceScratchpad(id, rom, retries);
    probe.restored = back.ok && bytesOf(back.bytes).th == asFound.th &&
                     bytesOf(back.bytes).tl == asFound.tl && bytesOf(back.bytes).config == asFound.config;
    if (!probe.restored) addError(probe, tr("настройки не восстановлены: блокнот прочитан иначе, чем был"));
    return probe;
}

}  // namespace zorvane::thermometer

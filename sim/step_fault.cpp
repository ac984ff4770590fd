// Following the exchange slot by slot to the function command, and striking there.
#include "sim/step_fault.h"

#include "common/onewire_protocol.h"

namespace zorvane::sim {
namespace {

constexpr int kCommandBits = 8;
constexpr int kRomBits = 8 * kRomBytes;

// Where the function command's bits start after each ROM command that selects a single device; -1 for
// those that select none this way (Search ROM takes 192 slots and its own path).
int functionStart(std::uint8_t romCommand) {
    switch (romCommand) {
        case kCmdMatchRom:
        case kCmdReadRom:
            return kCommandBits + kRomBits;
        case kCmdSkipRom:
            return kCommandBits;
        default:
            return -1;
    }
}

}  // namespace

StepFaultDevice::StepFaultDevice(std::shared_ptr<Ds18b20> thermometer, AdapterFaults& faults)
    : thermometer_(std::move(thermometer)), faults_(faults) {}

void StepFaultDevice::arm(const StepFault& fault) {
    fault_ = fault;
    armed_ = true;
    strikes_ = 0;
    taken_ = 0;
    glitchAtReset_ = false;
}

void StepFaultDevice::disarm() {
    armed_ = false;
    glitchAtReset_ = false;
    if (adapterFaultLeftNs_ > 0) endAdapterFault();
}

void StepFaultDevice::strike() {
    armed_ = fault_.repeats;
    ++strikes_;
    switch (fault_.kind) {
        case StepFaultKind::glitchBefore:
            thermometer_->powerGlitch();
            break;
        case StepFaultKind::glitchAfter:
            glitchAtReset_ = true;
            break;
        case StepFaultKind::silent:
        case StepFaultKind::flip:
            if (adapterFaultLeftNs_ == 0) saved_ = faults_;
            adapterFaultLeftNs_ = fault_.durationNs;
            if (fault_.kind == StepFaultKind::silent)
                faults_.silent = true;
            else
                faults_.flipRate = fault_.flipRate;
            break;
    }
}

void StepFaultDevice::endAdapterFault() {
    adapterFaultLeftNs_ = 0;
    faults_.silent = saved_.silent;
    faults_.flipRate = saved_.flipRate;
}

bool StepFaultDevice::onReset() {
    if (glitchAtReset_) {
        glitchAtReset_ = false;
        thermometer_->powerGlitch();
    }
    slot_ = 0;
    romCommand_ = 0;
    ownCode_ = true;
    function_ = 0;
    return thermometer_->onReset();
}

bool StepFaultDevice::onSlot(bool masterBit) {
    const int slot = slot_++;
    const int bit = masterBit ? 1 : 0;
    if (slot < kCommandBits) {
        romCommand_ = static_cast<std::uint8_t>(romCommand_ | bit << slot);
    } else if (romCommand_ == kCmdMatchRom && slot < kCommandBits + kRomBits) {
        const int k = slot - kCommandBits;
        ownCode_ = ownCode_ && bit == ((thermometer_->rom()[k / 8] >> (k % 8)) & 1);
    }
    const int start = functionStart(romCommand_);
    if (ownCode_ && start >= 0 && slot >= start && slot < start + kCommandBits) {
        function_ = static_cast<std::uint8_t>(function_ >> 1 | bit << 7);
        // The command is known at its last bit, before the thermometer acts on it.
        if (armed_ && slot == start + kCommandBits - 1 && function_ == fault_.command &&
            ++taken_ >= fault_.occurrence)
            strike();
    }
    return thermometer_->onSlot(masterBit);
}

void StepFaultDevice::elapse(std::uint64_t ns) {
    thermometer_->elapse(ns);
    if (adapterFaultLeftNs_ == 0 || adapterFaultLeftNs_ == kForeverNs) return;
    if (ns >= adapterFaultLeftNs_)
        endAdapterFault();
    else
        adapterFaultLeftNs_ -= ns;
}

}  // namespace zorvane::sim

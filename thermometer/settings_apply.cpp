// Applying a change to a thermometer's settings so that, whatever fails, the scratchpad and the EEPROM each
// end with what they held or with the new settings, and the result says which. Until the new settings are
// read back from the scratchpad a failure puts the old ones back; from then on the new ones stay in force.
// Recall, the only way to see the EEPROM, loads it into the scratchpad, so after one that did not bring
// the new settings they are written again.
#include "common/power_on_value.h"
#include "common/translate.h"
#include "onewire/onewire.h"
#include "platform/clock.h"
#include "thermometer/genuine_check.h"
#include "thermometer/reading.h"
#include "thermometer/resolution.h"
#include "thermometer/settings.h"

namespace zorvane::thermometer {

namespace {

constexpr std::size_t kThByte = 2;
constexpr std::size_t kTlByte = 3;

// A link that fails for a while (a cable moved, a USB adapter's hiccup) is often back within a second or
// two. Where the device's state is at stake, in the EEPROM's proof and in settings put back, the command
// waits that long in growing pauses (1.3 s in all) before it says it could not tell.
constexpr std::uint32_t kPatiencePausesMs[] = {100, 300, 900};

// A difference read back after a write, or a copy that Recall does not show, is tried once more before it
// is put on the device: the power may have failed in between (the scratchpad is then back at the EEPROM's
// contents), or the command was lost on the wire. A part that wears out loses one write more at most.
constexpr int kTries = 2;

// A read the line spoiled passes the CRC-8 about once in 256 when many of its bits are hit. The reads kept as
// the reference (the settings found, the EEPROM's before the copy) and the ones that show something
// unexpected are believed when a second read agrees; this many further reads are made for that.
constexpr int kConfirmingReads = 3;

template <class Operation>
bool patiently(Operation operation) {
    if (operation()) return true;
    for (const std::uint32_t pauseMs : kPatiencePausesMs) {
        platform::sleepMs(pauseMs);
        if (operation()) return true;
    }
    return false;
}

SettingsBytes bytesOf(const Scratchpad& pad) {
    return {pad[kThByte], pad[kTlByte], pad[kConfigByte]};
}

bool holds(const Scratchpad& pad, const SettingsBytes& b) {
    return pad[kThByte] == b.th && pad[kTlByte] == b.tl && pad[kConfigByte] == b.config;
}

Settings merged(const Settings& inForce, const SettingsChange& change) {
    Settings s = inForce;
    if (change.resolutionBits) s.resolutionBits = *change.resolutionBits;
    if (change.alarmLow) s.alarmLow = *change.alarmLow;
    if (change.alarmHigh) s.alarmHigh = *change.alarmHigh;
    return s;
}

// What the device must read back after a write of `settings` over `before`: the three bytes as written,
// the temperature and the reserved bytes 5 and 7 as they were. Byte 6 is left out: some clones put the
// third byte written there, and it changes with every conversion anyway.
std::string takenDifference(const Scratchpad& before, const Scratchpad& after, const Settings& settings) {
    const SettingsBytes b = settingsBytes(settings);
    if (after[kThByte] != b.th || after[kTlByte] != b.tl) return tr("пределы тревоги не совпали при чтении");
    if (after[kConfigByte] != b.config)
        return fill(tr("разрешение {} бит вместо {}"),
                    {std::to_string(resolutionFromConfig(after[kConfigByte])),
                     std::to_string(settings.resolutionBits)});
    for (std::size_t i : {0u, 1u, 5u, 7u})
        if (after[i] != before[i]) return fill(tr("изменился байт {} блокнота"), {std::to_string(i)});
    return "";
}

// The device through one command. Every scratchpad read passes here, so a restart on the way is seen:
// the command converts nothing, and the power-on value appearing in the temperature register means the
// device started afresh (its scratchpad then holds what the EEPROM held).
class Device {
  public:
    Device(std::int32_t id, const Rom& rom, int retries, const Scratchpad& found)
        : id_(id), rom_(rom), retries_(retries), last_(found) {}

    ScratchpadRead read() { return seen(readDeviceScratchpad(id_, rom_, retries_)); }
    ScratchpadRead recall() { return seen(recallEeprom(id_, rom_, retries_)); }
    // `first` when a further read shows the same nine bytes; reads on while two in a row differ.
    ScratchpadRead confirmed(ScratchpadRead first) {
        for (int more = 0; first.ok && more < kConfirmingReads; ++more) {
            ScratchpadRead next = read();
            if (!next.ok || next.bytes == first.bytes) return next;
            first = next;
        }
        first.ok = false;
        first.error = tr("чтения блокнота не совпадают");
        return first;
    }
    bool write(const SettingsBytes& bytes, std::string& error) {
        return writeSettingsBytes(id_, rom_, bytes, retries_, error);
    }
    // Never tried again by itself: a copy whose answer the link spoils may still have been made.
    bool copy(std::string& error) {
        if (OneWireMatchCopyScratchpad(rom_.data(), id_) == 1) return true;
        error = linkStatusText(OneWireLastError());
        return false;
    }
    int restarts() const { return restarts_; }
    void restarted() { ++restarts_; }

  private:
    ScratchpadRead seen(ScratchpadRead read) {
        if (!read.ok) return read;
        if (isPowerOnValue(read.bytes.data()) && !isPowerOnValue(last_.data())) ++restarts_;
        last_ = read.bytes;
        return read;
    }

    std::int32_t id_;
    const Rom& rom_;
    int retries_;
    Scratchpad last_;
    int restarts_ = 0;
};

std::string powerLostText() {
    return tr("устройство перезапускалось: у него пропадало питание");
}

SettingsResult finished(SettingsResult result, const Device& device, SettingsFailure failure = {},
                        std::string error = {}) {
    result.failure = failure;
    result.error = std::move(error);
    result.restarted = device.restarts() > 0;
    return result;
}

struct Written {
    enum class How { taken, notTaken, link } how = How::link;
    std::string error;  // the step and the link's message, or the difference read back
    Scratchpad bytes{};
    bool restartedLast = false;  // notTaken: the device started afresh during the last try
};

// Writes `wanted` and reads the scratchpad back, compared with `base` as takenDifference says; a
// difference is written once more before it is believed.
Written writeChecked(Device& device, const Settings& wanted, Scratchpad base) {
    Written w;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const int restarts = device.restarts();
        if (!device.write(settingsBytes(wanted), w.error)) {
            w.error = fill(tr("запись блокнота: {}"), {w.error});
            return w;
        }
        const ScratchpadRead after = device.read();
        if (!after.ok) {
            w.error = fill(tr("чтение после записи: {}"), {after.error});
            return w;
        }
        w.bytes = after.bytes;
        w.error = takenDifference(base, after.bytes, wanted);
        w.restartedLast = device.restarts() > restarts;
        if (w.error.empty()) {
            w.how = Written::How::taken;
            return w;
        }
        // A device that started afresh holds the power-on temperature, not the one it had.
        if (isPowerOnValue(after.bytes.data())) std::copy_n(after.bytes.begin(), 2, base.begin());
    }
    w.how = Written::How::notTaken;
    return w;
}

// Writes `bytes` and reads them back, patiently: `as` once the scratchpad is proved to hold them, `other`
// when a read shows something else, `unknown` when none came back. What was read lands in `result`.
Held putBack(Device& device, const SettingsBytes& bytes, Held as, SettingsResult& result) {
    Held held = Held::unknown;
    patiently([&] {
        held = Held::unknown;
        result.settingsRead = false;
        std::string error;
        if (!device.write(bytes, error)) return false;
        ScratchpadRead back = device.read();
        if (back.ok && !holds(back.bytes, bytes)) back = device.confirmed(back);
        if (!back.ok) return false;
        result.settings = settingsOf(back.bytes);
        result.settingsRead = true;
        held = holds(back.bytes, bytes) ? as : Held::other;
        return held == as;
    });
    return held;
}

// A failure before the new settings were read back: the ones in force before go back in, since Recall or a
// write cut short may have changed them. The EEPROM was not written.
SettingsResult abandon(Device& device, SettingsResult result, SettingsFailure failure, std::string error,
                       const SettingsBytes& found) {
    result.scratchpad = putBack(device, found, Held::asFound, result);
    result.eeprom = Held::asFound;
    return finished(std::move(result), device, failure, std::move(error));
}

// A write that failed: `putBackBytes` go in (the settings in force before, or the new ones once they were
// read back), and the failure is the link's, the power's or the device's.
SettingsResult writeFailed(Device& device, SettingsResult result, const Written& w,
                           const SettingsBytes& putBackBytes, Held as) {
    result.scratchpad = putBack(device, putBackBytes, as, result);
    if (w.how == Written::How::link)
        return finished(std::move(result), device, SettingsFailure::link, w.error);
    if (w.restartedLast)
        return finished(std::move(result), device, SettingsFailure::powerLost, powerLostText());
    return finished(std::move(result), device, SettingsFailure::notTaken,
                    fill(tr("устройство не приняло настройки: {}"), {w.error}));
}

// Copies the scratchpad, which holds `written` (the new settings, read back), to EEPROM and proves the copy
// with Recall; a copy Recall does not show is made once more, the new settings written again first.
SettingsResult copyProved(Device& device, SettingsResult result, const Settings& wanted,
                          const Scratchpad& eepromBefore, Scratchpad written) {
    const SettingsBytes asked = settingsBytes(wanted);
    std::string copyError;
    int restartsBefore = device.restarts();
    for (int attempt = 1;; ++attempt) {
        copyError.clear();
        device.copy(copyError);
        result.copied = true;
        // The copy leaves the scratchpad alone: one that lost the new settings lost its power, before the
        // copy or after it (then the EEPROM's contents came back), which the temperature cannot show once it
        // is at its power-on value.
        if (ScratchpadRead kept = device.read(); kept.ok && !holds(kept.bytes, bytesOf(written)))
            if (kept = device.confirmed(kept); kept.ok && !holds(kept.bytes, bytesOf(written)))
                device.restarted();
        ScratchpadRead proof;
        const auto expected = [&] {
            return holds(proof.bytes, bytesOf(written)) || holds(proof.bytes, bytesOf(eepromBefore));
        };
        if (!patiently([&] {
                proof = device.recall();
                if (proof.ok && !expected()) proof = device.confirmed(proof);
                return proof.ok;
            })) {
            // Recall may have loaded the old values into the scratchpad: the new ones go back in.
            result.eeprom = Held::unknown;
            result.scratchpad = putBack(device, asked, Held::asked, result);
            return finished(std::move(result), device, SettingsFailure::link,
                            fill(tr("проверка EEPROM: {}"), {proof.error}));
        }
        result.settings = settingsOf(proof.bytes);
        result.settingsRead = true;
        if (holds(proof.bytes, bytesOf(written))) {
            result.eeprom = Held::asked;  // and Recall brought them into the scratchpad
            return finished(std::move(result), device);
        }
        result.eeprom = holds(proof.bytes, bytesOf(eepromBefore)) ? Held::asFound : Held::other;
        if (attempt == kTries) break;
        restartsBefore = device.restarts();
        const Written again = writeChecked(device, wanted, proof.bytes);
        if (again.how != Written::How::taken)
            return writeFailed(device, std::move(result), again, asked, Held::asked);
        written = again.bytes;
    }
    // Recall brought back what the EEPROM kept; the new settings stay in force until power-off.
    result.scratchpad = putBack(device, asked, Held::asked, result);
    if (!copyError.empty())
        return finished(std::move(result), device, SettingsFailure::link,
                        fill(tr("копирование в EEPROM: {}"), {copyError}));
    if (device.restarts() > restartsBefore)
        return finished(std::move(result), device, SettingsFailure::powerLost, powerLostText());
    return finished(std::move(result), device, SettingsFailure::notKept,
                    tr("устройство не сохранило настройки"));
}

}  // namespace

SettingsResult applySettings(std::int32_t id, const Rom& rom, const SettingsChange& change, int retries) {
    Scratchpad found{};
    SettingsResult result = readSettings(id, rom, retries, &found);
    if (!result.ok() || !change.writes()) return result;
    Device device(id, rom, retries, found);
    // What a failure puts back: believed when a second read agrees.
    const ScratchpadRead agreed = device.confirmed({true, found, {}});
    if (!agreed.ok) {
        result.settingsRead = false;
        return finished(std::move(result), device, SettingsFailure::link,
                        fill(tr("блокнот: {}"), {agreed.error}));
    }
    found = agreed.bytes;
    result.settings = settingsOf(found);
    const Settings wanted = merged(result.settings, change);
    if (const std::string problem = limitsProblem(wanted); !problem.empty()) {
        result.failure = SettingsFailure::badLimits;
        result.error = problem;
        return result;
    }
    // A passive adapter gives no strong pull-up, and a parasite-powered part cannot write its EEPROM
    // without one: refused before anything is written.
    if (change.persist && result.parasite) {
        result.failure = SettingsFailure::parasite;
        result.error =
            tr("питание паразитное: без сильной подтяжки пассивный адаптер не может сохранить настройки в "
               "EEPROM; подключите вывод VDD к питанию 3-5 В");
        return result;
    }

    Scratchpad base = found;
    ScratchpadRead eeprom;
    if (change.persist) {
        // Recall overwrites the scratchpad with what the EEPROM holds: learnt before the write.
        eeprom = device.recall();
        if (eeprom.ok) eeprom = device.confirmed(eeprom);
        if (!eeprom.ok)
            return abandon(device, std::move(result), SettingsFailure::link,
                           fill(tr("чтение EEPROM: {}"), {eeprom.error}), bytesOf(found));
        base = eeprom.bytes;
    }
    const Written w = writeChecked(device, wanted, base);
    if (w.how != Written::How::taken)
        return writeFailed(device, std::move(result), w, bytesOf(found), Held::asFound);
    result.settings = settingsOf(w.bytes);
    result.scratchpad = Held::asked;
    if (!change.persist) return finished(std::move(result), device);

    // Recall cannot tell volatile cells from an EEPROM; the family's mark can at least be named.
    result.mayForget = familyDScratchpad(w.bytes);
    // Never twice for the same values: an EEPROM that already holds them is left alone.
    if (holds(eeprom.bytes, bytesOf(w.bytes))) {
        result.eeprom = Held::asked;
        return finished(std::move(result), device);
    }
    return copyProved(device, std::move(result), wanted, eeprom.bytes, w.bytes);
}

}  // namespace zorvane::thermometer

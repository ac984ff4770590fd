// The doctor's checks of one thermometer: how it is powered, whether its scratchpad reads with a good CRC,
// how long a conversion of its own takes against the datasheet, and whether the conversion changed the
// power-on value at all.
#include "common/translate.h"
#include "onewire/onewire.h"
#include "thermometer/conversion.h"
#include "thermometer/resolution.h"
#include "thermometer/scratchpad.h"
#include "thermometer/settings.h"
#include "tools/cli/doctor_steps.h"
#include "tools/cli/temperature_text.h"

namespace zorvane::cli {

namespace {

using thermometer::conversionTimeUs;
using thermometer::ConversionWait;
using thermometer::Failure;
using thermometer::failureText;
using thermometer::ScratchpadVerdict;

// A conversion outside this share of the datasheet's longest time is not what a genuine part does
// (genuine parts take about 80 % of it; clone families anything from 2 % to 95 %).
constexpr double kShortestShare = 0.5;
constexpr double kLongestShare = 1.1;

struct ScratchpadRead {
    bool read = false;
    std::string error;
    ScratchpadVerdict check{};
};

// The scratchpad read as the thermometer layer reads it, judged as what follows a conversion of ours or not.
ScratchpadRead readScratchpad(std::int32_t id, const Rom& rom, int retries, bool convertedByUs) {
    ScratchpadRead result;
    const thermometer::ScratchpadRead pad = thermometer::readDeviceScratchpad(id, rom, retries);
    result.read = pad.ok;
    result.error = pad.error;
    if (pad.ok) result.check = thermometer::judgeScratchpad(pad.bytes, convertedByUs);
    return result;
}

// `measured`: the scratchpad now holds this conversion's result; false when it never started or was still
// running at the bound, and a read would give the temperature from before.
ConversionWait timeConversion(std::int32_t id, const Rom& rom, std::uint32_t boundUs, bool parasite,
                              int retries, bool& measured) {
    const thermometer::OwnConversion conversion =
        thermometer::convertAlone(id, rom, boundUs, parasite, retries);
    measured = conversion.started && !conversion.wait.timedOut;
    return conversion.wait;
}

StepResult powerStep(std::int32_t id, const Rom& rom, int retries, bool& parasite) {
    std::string error;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        int answer = 0;
        if (OneWireReadPowerSupply(rom.data(), &answer, id)) {
            parasite = answer != 0;
            if (parasite)
                return {false,
                        tr("питание паразитное: пассивный адаптер не даёт сильной подтяжки на время "
                           "преобразования, показания будут ложными (85 °C); подключите вывод VDD датчика к "
                           "питанию 3-5 В")};
            return {true, tr("питание внешнее")};
        }
        error = thermometer::linkStatusText(OneWireLastError());
    }
    parasite = true;  // unknown: it cannot be trusted to signal the end of a conversion
    return {false, fill(tr("питание: {}"), {error})};
}

StepResult conversionStep(const ConversionWait& conversion, bool parasite, int bits, std::uint32_t boundUs) {
    const std::uint32_t datasheetUs = conversionTimeUs(bits);
    const std::string datasheet = fill(tr("по документации до {} мс при {} битах"),
                                       {std::to_string(datasheetUs / 1000), std::to_string(bits)});
    if (!conversion.error.empty()) return {false, fill(tr("время преобразования: {}"), {conversion.error})};
    if (parasite)
        return {false,
                tr("время преобразования не измеряется: при паразитном питании датчик его не сообщает")};
    if (!conversion.finished)
        return {false,
                fill(tr("преобразование не закончилось за {} мс ({}): датчик неисправен или это не DS18B20"),
                     {std::to_string(boundUs / 1000), datasheet})};
    const std::string measured =
        fill(tr("время преобразования {} мс ({})"), {std::to_string(conversion.us / 1000), datasheet});
    const double share = static_cast<double>(conversion.us) / datasheetUs;
    // A clone converts in its own time and still measures: worth saying, no reason to fail the device.
    if (share < kShortestShare || share > kLongestShare)
        return {true, fill(tr("{}: далеко от документации, вероятно, это клон DS18B20"), {measured}), false,
                true};
    return {true, measured};
}

}  // namespace

std::vector<StepResult> checkDevice(std::int32_t id, const Rom& rom, int retries) {
    std::vector<StepResult> steps;
    bool parasite = false;
    steps.push_back(powerStep(id, rom, retries, parasite));

    const ScratchpadRead before = readScratchpad(id, rom, retries, false);
    if (!before.read) {
        steps.push_back({false, fill(tr("блокнот: {}; проверьте контакты датчика"), {before.error})});
        return steps;
    }
    const int bits = before.check.resolutionBits;
    steps.push_back(
        {true, fill(tr("блокнот читается, CRC верен, разрешение {} бит"), {std::to_string(bits)})});

    // Polled, the wait holds out to the longest bound, as every read does: a clone that takes its 12-bit
    // time at every resolution is then measured and named, not failed.
    const std::uint32_t boundUs =
        thermometer::conversionBoundUs(parasite ? bits : thermometer::kHighestResolution);
    bool measured = false;
    const ConversionWait conversion = timeConversion(id, rom, boundUs, parasite, retries, measured);
    steps.push_back(conversionStep(conversion, parasite, bits, boundUs));
    if (!measured) {
        steps.push_back(
            {false, tr("после преобразования: не прочитано, в блокноте значение прежнего преобразования")});
        return steps;
    }

    const ScratchpadRead after = readScratchpad(id, rom, retries, true);
    if (!after.read) {
        steps.push_back({false, fill(tr("после преобразования: {}"), {after.error})});
    } else if (after.check.failure == Failure::powerOn) {
        steps.push_back(
            {false,
             tr("после преобразования осталось значение при включении питания (85 °C): датчик не выполняет "
                "преобразование; вероятно, клон или нет питания")});
    } else if (!after.check.reading()) {
        steps.push_back({false, fill(tr("после преобразования: {}"), {failureText(after.check.failure)})});
    } else {
        steps.push_back(
            {true, fill(tr("после преобразования: {}"), {celsiusText(after.check.count) + " °C"})});
    }
    return steps;
}

}  // namespace zorvane::cli

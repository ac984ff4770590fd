// The tells one by one, each against what the study found for the genuine part and the clone families,
// and the verdict over them.
#include "thermometer/genuine_check.h"

#include <algorithm>
#include <map>

#include "common/hex_digits.h"
#include "common/power_on_value.h"
#include "common/translate.h"
#include "thermometer/resolution.h"
#include "thermometer/rom.h"

namespace zorvane::thermometer {

namespace {

constexpr std::size_t kByte5 = 5;
constexpr std::size_t kByte6 = 6;
constexpr std::size_t kByte7 = 7;
constexpr std::uint8_t kGenuineByte5 = 0xFF;
constexpr std::uint8_t kGenuineByte7 = 0x10;
constexpr std::uint8_t kFamilyDByte7 = 0x66;
constexpr std::uint8_t kTwelveBits = configForResolution(kHighestResolution);
constexpr std::int16_t kCount25C = 25 * 16;

// Conversion times at 12 bits, polled: genuine parts take 580-615 ms; the window is wider for the poll's
// round trips and a genuine part anywhere inside the datasheet's 750 ms, plus a tenth for a loaded
// machine. The clone families: D1 about 11 ms, C 28-30 ms, D2 460-525 ms and A2 325-505 ms.
constexpr std::uint32_t kGenuineShortestUs = 540'000;
constexpr std::uint32_t kGenuineLongestUs = 825'000;
constexpr std::uint32_t kFamilyD1LongestUs = 20'000;
constexpr std::uint32_t kFamilyCLongestUs = 60'000;
constexpr std::uint32_t kFamilyD2ShortestUs = 440'000;
// A genuine part converts in a quarter of the time at 10 bits; D2 takes as long at every resolution.
// Only conversions long enough for the ratio to mean something are compared.
constexpr std::uint32_t kRatioShortestUs = 100'000;
constexpr double kQuarterAtMost = 0.4;
constexpr double kSameAtLeast = 0.8;

std::string romPattern(const Rom& r) {
    std::string text;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i) text += '-';
        text += kHexDigits[r[i] >> 4];
        text += kHexDigits[r[i] & 0x0F];
    }
    return text;
}

// "… (как у семейства C)": what was seen, and the family it matches.
std::string asOnFamily(const std::string& seen, const char* family) {
    return fill(tr("{} (как у семейства {})"), {seen, family});
}

// The genuine pattern is checked first: a genuine serial may start with any byte, but its high bytes are
// still 0.
Tell romTell(const Rom& r) {
    const std::string code = romPattern(r);
    const auto startLike = [&](const char* start, const char* family) {
        return Tell{fill(tr("ROM {}: {}, как у семейства {}"), {code, start, family}), false, {family}};
    };
    const auto bytes56Like = [&](const char* family) {
        return Tell{fill(tr("ROM {}: байты 5-6 как у семейства {}"), {code, family}), false, {family}};
    };
    if (r[5] == 0x00 && r[6] == 0x00) {
        if (r[7] == 0x80)
            return {fill(tr("ROM {}: конец 00-00-80, как у семейства {}"), {code, "E"}), false, {"E"}};
        return {fill(tr("ROM {}: старшие байты номера нулевые, как у подлинных"), {code}), true, {}};
    }
    if (r[1] == 0xFF && r[2] == 0x64) return startLike("28-FF-64-…", "C");
    if (r[1] == 0xFF) return startLike("28-FF-…", "B2");
    if (r[1] == 0xAA) return startLike("28-AA-…", "B1");
    const auto bytes56 = [&](std::uint8_t a, std::uint8_t b) { return r[5] == a && r[6] == b; };
    if (bytes56(0x77, 0x91) || bytes56(0x46, 0x92)) return bytes56Like("D1");
    for (const auto& [a, b] : {std::pair<std::uint8_t, std::uint8_t>{0x79, 0x97},
                               {0x94, 0x97},
                               {0x79, 0xA2},
                               {0x16, 0xA8},
                               {0x56, 0xB5},
                               {0x07, 0xD6}})
        if (bytes56(a, b)) return bytes56Like("D2");
    return {fill(tr("ROM {}: старшие байты номера не нулевые, у подлинных они 00-00"), {code}), false, {}};
}

Tell reservedTell(const Scratchpad& pad) {
    const std::string seen =
        fill(tr("байты 5 и 7: {} и {}"), {hexByteText(pad[kByte5]), hexByteText(pad[kByte7])});
    if (pad[kByte5] == kGenuineByte5 && pad[kByte7] == kGenuineByte7) return {seen, true, {}};
    if (familyDScratchpad(pad)) return {fill(tr("{} (0x66 — семейство D)"), {seen}), false, {"D1", "D2"}};
    if (pad[kByte6] == 0xFF && pad[kByte7] == 0xFF) return {asOnFamily(seen, "E"), false, {"E"}};
    return {fill(tr("{} (у подлинных 0xFF и 0x10)"), {seen}), false, {}};
}

// Byte 6 after a 12-bit conversion: 0x10 - (LSB & 0x0F) on genuine parts. A count whose low nibble is 4
// gives 0x0C either way and tells nothing.
std::optional<Tell> byte6Tell(const Scratchpad& pad) {
    const std::uint8_t expected = static_cast<std::uint8_t>(0x10 - (pad[0] & 0x0F));
    if (expected == kPowerOnByte6) return std::nullopt;
    if (pad[kByte6] == expected)
        return Tell{
            fill(tr("байт 6 после преобразования {} по температуре"), {hexByteText(expected)}), true, {}};
    if (pad[kByte6] == kPowerOnByte6)
        return Tell{
            fill(tr("байт 6 после преобразования остаётся 0x0C (у подлинных {})"), {hexByteText(expected)}),
            false,
            {"B1", "B2"}};
    return Tell{fill(tr("байт 6 после преобразования {} вместо {}"),
                     {hexByteText(pad[kByte6]), hexByteText(expected)}),
                false,
                {}};
}

std::vector<Tell> writeTells(const Scratchpad& before, const Scratchpad& after, const SettingsBytes& probe) {
    std::vector<Tell> tells;
    if (after[2] != probe.th || after[3] != probe.tl)
        tells.push_back({tr("запись блокнота: пределы тревоги не прочитались обратно"), false, {}});
    if (after[kConfigByte] == kTwelveBits && probe.config != kTwelveBits)
        tells.push_back({tr("запись блокнота: разрешение не меняется, всегда 12 бит"), false, {"C"}});
    else if (after[kConfigByte] != probe.config)
        tells.push_back({fill(tr("запись блокнота: байт конфигурации {} вместо {}"),
                              {hexByteText(after[kConfigByte]), hexByteText(probe.config)}),
                         false,
                         {}});
    if (after[kByte6] == probe.config && before[kByte6] != probe.config)
        tells.push_back({tr("запись блокнота: третий байт попал в байт 6"), false, {"B1", "B2"}});
    else if (after[kByte5] != before[kByte5] || after[kByte6] != before[kByte6] ||
             after[kByte7] != before[kByte7])
        tells.push_back({tr("запись блокнота изменила байты 5-7"), false, {}});
    if (tells.empty()) tells.push_back({tr("запись блокнота читается точно, 10 бит приняты"), true, {}});
    return tells;
}

std::string msText(std::uint32_t us) {
    return fill(tr("{} мс"), {std::to_string((us + 500) / 1000)});
}

Tell conversionTell(std::uint32_t us) {
    const std::string seen = fill(tr("преобразование 12 бит за {}"), {msText(us)});
    if (us >= kGenuineShortestUs && us <= kGenuineLongestUs) return {seen, true, {}};
    if (us <= kFamilyD1LongestUs) return {asOnFamily(seen, "D1"), false, {"D1"}};
    if (us <= kFamilyCLongestUs) return {asOnFamily(seen, "C"), false, {"C"}};
    if (us >= kFamilyD2ShortestUs && us < kGenuineShortestUs) return {asOnFamily(seen, "D2"), false, {"D2"}};
    return {fill(tr("{} (у подлинных около 600 мс)"), {seen}), false, {}};
}

std::optional<Tell> resolutionTimeTell(std::uint32_t us12, std::uint32_t us10) {
    if (us12 < kRatioShortestUs) return std::nullopt;
    const double ratio = static_cast<double>(us10) / us12;
    const std::string seen = msText(us10);
    if (ratio <= kQuarterAtMost) return Tell{fill(tr("при 10 битах {}, вчетверо быстрее"), {seen}), true, {}};
    if (ratio >= kSameAtLeast)
        return Tell{fill(tr("при 10 битах {}, как при 12 (семейство D2)"), {seen}), false, {"D2"}};
    return Tell{fill(tr("при 10 битах {} (у подлинных вчетверо быстрее)"), {seen}), false, {}};
}

// The scratchpad as found says something only when it still holds the power-up value.
std::optional<Tell> powerUpTell(const Scratchpad& pad) {
    const auto count = static_cast<std::int16_t>(pad[0] | pad[1] << 8);
    if (isPowerOnValue(pad.data()))
        return Tell{tr("до преобразования 85 °C, как при включении питания"), true, {}};
    const bool factoryD = pad[2] == 0x55 && pad[3] == 0x05;
    if (count == kCount25C && factoryD)
        return Tell{tr("до преобразования 25 °C и пределы 0x55/0x05, как у семейства D после включения"),
                    false,
                    {"D1", "D2"}};
    return std::nullopt;
}

}  // namespace

bool familyDScratchpad(const Scratchpad& bytes) {
    return bytes[kByte7] == kFamilyDByte7;
}

GenuineVerdict judgeGenuine(const GenuineEvidence& e) {
    GenuineVerdict verdict;
    auto& tells = verdict.tells;
    tells.push_back(romTell(e.rom));
    if (e.found)
        if (auto t = powerUpTell(*e.found)) tells.push_back(*t);
    if (const auto& pad = e.converted ? e.converted : e.found) tells.push_back(reservedTell(*pad));
    // A conversion that left the power-up value did not happen: its byte 6 and its time say nothing.
    const bool convertedNothing = e.converted && isPowerOnValue(e.converted->data());
    if (convertedNothing)
        tells.push_back({tr("преобразование не выполнено: осталось 85 °C при включении питания"), false, {}});
    else if (e.converted)
        if (auto t = byte6Tell(*e.converted)) tells.push_back(*t);
    if (e.written) {
        const Scratchpad& before = e.converted ? *e.converted : *e.found;
        for (auto& t : writeTells(before, *e.written, e.probe)) tells.push_back(std::move(t));
    }
    if (e.convert12Us && !convertedNothing) tells.push_back(conversionTell(*e.convert12Us));
    if (e.convert12Us && e.convert10Us && !convertedNothing)
        if (auto t = resolutionTimeTell(*e.convert12Us, *e.convert10Us)) tells.push_back(*t);

    verdict.genuine = std::all_of(tells.begin(), tells.end(), [](const Tell& t) { return t.genuine; });
    if (verdict.genuine) return verdict;
    std::map<std::string, int> votes;
    for (const auto& t : tells)
        for (const auto& f : t.families) ++votes[f];
    int best = 0;
    for (const auto& [family, count] : votes) {
        if (count > best) {
            best = count;
            verdict.family = family;
        } else if (count == best) {
            verdict.family.clear();  // a tie names no family
        }
    }
    return verdict;
}

std::string genuineVerdictText(const GenuineVerdict& verdict) {
    const std::string text = verdict.genuine ? tr("похож на подлинный DS18B20")
                             : verdict.family.empty()
                                 ? tr("вероятно, клон")
                                 : fill(tr("вероятно, клон (семейство {})"), {verdict.family});
    // The clone's own tells first: they carry the verdict.
    std::string evidence;
    for (bool genuine : {false, true})
        for (const auto& t : verdict.tells)
            if (t.genuine == genuine) evidence += (evidence.empty() ? "" : "; ") + t.text;
    return text + ": " + evidence;
}

}  // namespace zorvane::thermometer

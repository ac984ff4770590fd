// The doctor's checks of the adapter and the line, before any device is addressed.
#include <algorithm>
#include <array>
#include <cstdio>

#include "common/translate.h"
#include "onewire/onewire.h"
#include "platform/clock.h"
#include "thermometer/bus_search.h"
#include "tools/cli/doctor_platform.h"
#include "tools/cli/doctor_steps.h"

namespace zorvane::cli {

namespace {

// A slot character is 10 bits on the wire: 86.8 us at 115200 baud.
constexpr double kSlotCharacterUs = 10.0 * 1e6 / OW_DATA_SPEED;
constexpr int kLatencySamples = 9;
// A read slot, and the reset pulse sent at 9600 baud: a device's presence pulls its echo low.
constexpr std::uint8_t kIdleSlot = 0xFF;
constexpr std::uint8_t kResetPulse = 0xF0;
// Above this a whole-bus round takes seconds: the sign of a USB adapter's default latency timer (16 ms).
// The link still works, so it is a warning.
constexpr double kLatencyWarningMs = 4.0;
// The link waits 36 ms for a slot's echo; past this, a scheduler tick on top of the latency makes
// exchanges fail.
constexpr double kLatencyLimitMs = 30.0;

std::string millisecondsText(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

}  // namespace

StepResult checkEchoes(std::int32_t id) {
    // Read slots on an idle bus: no device is addressed, so nothing may change them.
    std::array<std::uint8_t, 16> slots{};
    slots.fill(kIdleSlot);
    std::array<std::uint8_t, 16> echoes{};
    if (!OneWireExchangeChars(slots.data(), echoes.data(), static_cast<std::int32_t>(slots.size()), id)) {
        if (OneWireLastError() != OW_ERR_EXCHANGE)
            return {false,
                    fill(tr("Эхо на 115200 бод: {}"), {thermometer::linkStatusText(OneWireLastError())}),
                    true};
        return {
            false,
            tr("Эхо на 115200 бод: эхо не приходит. Вероятно, TX и RX адаптера не соединены или адаптер без "
               "питания: проверьте провод RX и питание адаптера"),
            true};
    }
    if (std::all_of(echoes.begin(), echoes.end(), [](std::uint8_t e) { return e == 0x00; }))
        return {
            false,
            tr("Эхо на 115200 бод: все эхо 0x00, линия всё время внизу: шина замкнута на землю (см. сброс)")};
    if (echoes != slots)
        return {false,
                tr("Эхо на 115200 бод: на свободной шине эхо изменено. Вероятно, адаптер не пассивный (TX и "
                   "RX не соединены с шиной напрямую) или порт работает не на той скорости: проверьте "
                   "адаптер и драйвер"),
                true};
    return {true, tr("Эхо на 115200 бод: приходит без искажений")};
}

StepResult checkLatency(std::int32_t id, const std::string& port) {
    std::array<double, kLatencySamples> samples{};
    for (auto& sample : samples) {
        std::uint8_t byte = 0;
        const std::uint64_t start = platform::clockUs();
        if (!OneWireReadBytes(&byte, 1, id))
            return {false,
                    fill(tr("Задержка: {}: эхо приходит не в такт отправленному. Вероятно, на порту другое "
                            "устройство, которое само шлёт данные, или эхо теряется: проверьте, что это порт "
                            "адаптера 1-Wire"),
                         {thermometer::linkStatusText(OneWireLastError())}),
                    true};
        sample = static_cast<double>(platform::clockUs() - start) - 8 * kSlotCharacterUs;
    }
    std::nth_element(samples.begin(), samples.begin() + kLatencySamples / 2, samples.end());
    const double latencyMs = std::max(0.0, samples[kLatencySamples / 2] / 1000.0);
    const std::string measured = fill(tr("Задержка ответа адаптера: {} мс"), {millisecondsText(latencyMs)});
    if (latencyMs > kLatencyLimitMs)
        return {false, fill(tr("{}, больше {} мс: обмены не успевают за ожиданием эха; {}"),
                            {measured, millisecondsText(kLatencyLimitMs), latencyTimerHint(port)})};
    if (latencyMs > kLatencyWarningMs)
        return {
            true,
            fill(tr("{}, больше {} мс: обмен работает, но каждый ждёт таймер задержки USB-адаптера, и опрос "
                    "всей шины идёт медленно; {}"),
                 {measured, millisecondsText(kLatencyWarningMs), latencyTimerHint(port)}),
            false, true};
    return {true, measured};
}

StepResult checkReset(std::int32_t id) {
    // The reset pulse by hand, so its echo is seen as it came: the link's reset only tells presence.
    if (!OneWireSetSpeed(id, OW_RESET_SPEED))
        return {false,
                fill(tr("Сброс: порт не переходит на 9600 бод ({}): проверьте драйвер адаптера"),
                     {thermometer::linkStatusText(OW_ERR_SPEED)}),
                true};
    std::uint8_t echo = 0;
    const bool answered = OneWireExchangeChars(&kResetPulse, &echo, 1, id);
    const std::int32_t status = OneWireLastError();
    if (!OneWireSetSpeed(id, OW_DATA_SPEED))
        return {false, tr("Сброс: порт не возвращается на 115200 бод: проверьте драйвер адаптера"), true};
    if (!answered) return {false, fill(tr("Сброс: {}"), {thermometer::linkStatusText(status)}), true};
    if (echo == kResetPulse)
        return {false,
                tr("Сброс: нет импульса присутствия, ни одно устройство не ответило. Проверьте подключение "
                   "датчиков (данные, земля) и подтягивающий резистор 4,7 кОм к питанию"),
                true};
    if (echo == 0x00)
        return {
            false,
            tr("Сброс: эхо 0x00, шина прижата к земле. Вероятно, короткое замыкание шины данных на землю или "
               "неисправный датчик: проверьте проводку, отключая датчики по одному"),
            true};
    return {true, tr("Сброс: есть импульс присутствия")};
}

SearchStep checkSearch(std::int32_t id, int retries, const thermometer::SearchProgress& onFound) {
    SearchStep result;
    const thermometer::SearchResult found = thermometer::searchBus(id, retries, onFound);
    result.roms = found.roms;
    if (!found.badRoms.empty()) {
        std::string codes;
        for (const auto& rom : found.badRoms) codes += (codes.empty() ? "" : ", ") + romText(rom);
        result.step = {
            false,
            fill(tr("Поиск: ROM с неверным CRC ({}): помехи на линии. Укоротите кабель, проверьте контакты и "
                    "подтягивающий резистор"),
                 {codes})};
    } else if (found.status != OW_OK) {
        result.step = {
            false,
            fill(tr("Поиск: {}. Вероятно, помехи или плохой контакт на линии: проверьте контакты, длину "
                    "кабеля и подтягивающий резистор"),
                 {thermometer::linkStatusText(found.status)})};
    } else {
        result.step = {true, fill(tr("Поиск: найдено устройств: {}"), {std::to_string(found.roms.size())})};
    }
    result.step.stop = found.roms.empty();
    return result;
}

}  // namespace zorvane::cli

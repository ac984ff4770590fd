#include "thermometer/bus_search.h"

#include <algorithm>

#include "onewire/onewire.h"

namespace zorvane::thermometer {

namespace {

SearchResult onePass(std::int32_t id, const SearchProgress& onFound) {
    SearchResult result;
    OneWireSearchState state{};
    Rom rom{};
    for (std::size_t n = 0; n < kMostDevices && !state.allFound; ++n) {
        if (!OneWireSearchBurst(rom.data(), &state, id, OW_CMD_SEARCH_ROM)) {
            result.status = OneWireLastError();
            return result;
        }
        // A line held low answers every slot with 0: the walk yields the all-zero code, whose CRC holds,
        // and then noise. No device has family 0x00, so the pass has failed.
        if (rom == Rom{}) {
            result.status = OW_ERR_EXCHANGE;
            return result;
        }
        const bool valid = romCrcValid(rom);
        auto& into = valid ? result.roms : result.badRoms;
        if (std::find(into.begin(), into.end(), rom) != into.end()) continue;
        into.push_back(rom);
        if (valid && onFound) onFound(result.roms.size());
    }
    return result;
}

}  // namespace

SearchResult searchBus(std::int32_t id, int retries, const SearchProgress& onFound) {
    SearchResult result;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        result = onePass(id, onFound);
        if (result.clean()) break;
    }
    return result;
}

std::string searchProblemText(const SearchResult& found) {
    if (!found.badRoms.empty()) {
        std::string codes;
        for (const auto& rom : found.badRoms) codes += (codes.empty() ? "" : ", ") + romText(rom);
        return "Коды ROM с неверным CRC (" + codes +
               "): устройства отвечают, но линия зашумлена; проверьте контакты, длину кабеля и подтягивающий "
               "резистор";
    }
    if (found.status != OW_OK) return "Поиск устройств: " + std::string(OneWireErrorText(found.status));
    if (found.roms.empty()) return "Поиск устройств: " + std::string(OneWireErrorText(OW_ERR_NO_RESPONSE));
    return "";
}

}  // namespace zorvane::thermometer

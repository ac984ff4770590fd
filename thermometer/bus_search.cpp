#include "thermometer/bus_search.h"

#include <algorithm>

#include "common/translate.h"
#include "onewire/onewire.h"
#include "thermometer/reading.h"

namespace zorvane::thermometer {

bool SearchWalk::step(std::int32_t id) {
    walked_ = false;
    if (done_) return false;
    Rom rom{};
    if (!OneWireSearchBurst(rom.data(), &state_, id, OW_CMD_SEARCH_ROM)) {
        pass_.status = OneWireLastError();
    } else if (rom == Rom{}) {
        // A line held low answers every slot with 0: the walk yields the all-zero code, whose CRC holds,
        // and then noise. No device has family 0x00, so the pass has failed.
        pass_.status = OW_ERR_EXCHANGE;
    } else {
        walked_ = true;
        auto& into = romCrcValid(rom) ? pass_.roms : pass_.badRoms;
        if (std::find(into.begin(), into.end(), rom) == into.end()) into.push_back(rom);
        if (!state_.allFound && ++walks_ < kMostDevices) return true;
    }
    endPass();
    return !done_;
}

void SearchWalk::endPass() {
    if (pass_.clean() || attempt_ >= retries_) {
        done_ = true;
        return;
    }
    ++attempt_;
    pass_ = {};
    state_ = {};
    walks_ = 0;
}

SearchResult searchBus(std::int32_t id, int retries, const SearchProgress& onFound) {
    SearchWalk walk(retries);
    std::size_t told = 0;
    for (bool more = true; more;) {
        more = walk.step(id);
        // A pass begun again counts from nothing.
        const std::size_t found = walk.result().roms.size();
        if (found < told) told = 0;
        if (onFound && found > told) onFound(told = found);
    }
    return walk.result();
}

std::string searchProblemText(const SearchResult& found) {
    if (!found.badRoms.empty()) {
        std::string codes;
        for (const auto& rom : found.badRoms) codes += (codes.empty() ? "" : ", ") + romText(rom);
        return fill(tr("Коды ROM с неверным CRC ({}): устройства отвечают, но линия зашумлена; проверьте "
                       "контакты, длину кабеля и подтягивающий резистор"),
                    {codes});
    }
    if (found.status != OW_OK) return fill(tr("Поиск устройств: {}"), {linkStatusText(found.status)});
    if (found.roms.empty()) return fill(tr("Поиск устройств: {}"), {linkStatusText(OW_ERR_NO_RESPONSE)});
    return "";
}

}  // namespace zorvane::thermometer

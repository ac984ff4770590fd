// The bus loop: rounds on the grid, the search and the reopening of a vanished adapter in the idle time
// between them. All its state lives in one object on the caller's thread; the link keeps only the port's.
#include "thermometer/bus_loop.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "common/translate.h"
#include "onewire/onewire.h"
#include "platform/clock.h"
#include "thermometer/device_set.h"
#include "thermometer/reader.h"
#include "thermometer/round_grid.h"

namespace zorvane::thermometer {

namespace {

// Without a reason to search sooner, the bus is searched this often for devices plugged in meanwhile.
constexpr std::uint64_t kSearchEveryUs = 600'000'000;
// Where no walk of a search fits a period's idle time, the rest of it runs whole after this many periods.
constexpr std::uint64_t kForcedWalkPeriods = 10;
// A vanished adapter's name is tried this often.
constexpr std::uint64_t kReopenEveryUs = 1'000'000;
// The longest single sleep, so a stop request is seen within it.
constexpr std::uint64_t kSleepStepUs = 50'000;
// What an open may take (the line's settle time and the OS's open), for fitting one into the idle time.
constexpr std::uint64_t kOpenCostUs = 100'000;
// What one addressed read is foreseen to take before one has been timed: a reset, 17 bytes and a margin
// for a USB adapter's latency.
constexpr std::uint64_t kFirstTryCostUs = 60'000;

class BusLoop {
  public:
    BusLoop(const BusLoopOptions& options, const BusLoopHooks& hooks)
        : options_(options),
          hooks_(hooks),
          devices_(options.roms, options.expected),
          reader_(0, {options.retries, [this] { return wallMs(); }, hooks.stopRequested,
                      [this](const Reading& reading) { readingEnded(reading); }}) {}

    ~BusLoop() { closePort(); }

    BusLoopEnd run();

  private:
    std::int64_t wallMs() const { return hooks_.wallClockMs ? hooks_.wallClockMs() : 0; }
    std::uint64_t periodUs() const { return std::max(options_.periodUs, kShortestPeriodUs); }
    bool stopRequested() const { return hooks_.stopRequested && hooks_.stopRequested(); }
    void say(const std::string& line) const {
        if (hooks_.onEvent) hooks_.onEvent(line);
    }

    bool open();
    void closePort();
    void search();
    void walk();
    void searched(const SearchResult& found);
    void walkInIdleTime(std::uint64_t untilUs);
    void tryWanted(std::uint64_t untilUs);
    void idleWork(std::uint64_t untilUs);
    bool sleepUntil(std::uint64_t untilUs) const;
    // False when a stop came in the middle of the round.
    bool runRound(std::uint64_t k, const RoundGrid& grid);
    Round readRound();
    void readingEnded(const Reading& reading);
    void adapterLost();

    const BusLoopOptions& options_;
    const BusLoopHooks& hooks_;
    DeviceSet devices_;
    ThermometerReader reader_;
    std::int32_t id_ = 0;
    bool searchDue_ = false;
    std::uint64_t nextSearchUs_ = 0;   // when the bus is searched without another reason
    std::uint64_t searchAgainUs_ = 0;  // after the searches in a row that failed (none: 0)
    std::uint64_t walkCostUs_ = 0;     // what the last walk to a device took (none yet: 0)
    std::optional<SearchWalk> walk_;   // the search under way, a walk in each idle time it fits in
    std::uint64_t lastWalkUs_ = 0;     // when the search under way last walked (or began)
    bool adapterSilent_ = false;       // every device of the last round failed the exchange
    std::uint64_t searches_ = 0;
    std::uint64_t roundsRead_ = 0;  // rounds that read the bus (the port open)
    std::uint64_t nextOpenUs_ = 0;
    bool everOpened_ = false;
    // Whether each device's last read answered, so only a change to silence asks for a search.
    std::map<Rom, bool> answered_;
    std::set<Rom> unconfirmed_;    // the expected devices the round under way reads, not yet in the set
    bool triedSinceRound_ = true;  // the wanted devices were tried in this idle time
    std::uint64_t tryCostUs_ = kFirstTryCostUs;  // what the last addressed read of one took
};

// The device sent its own bytes (a good CRC), whatever they say: it is on this bus.
bool answeredWithItsOwnBytes(const Reading& reading) {
    return reading.ok() || reading.failure == Failure::powerOn || reading.failure == Failure::outOfRange;
}

bool BusLoop::open() {
    id_ = static_cast<std::int32_t>(OneWireOpen(options_.port.c_str(), OW_ANY_PORT));
    if (id_ == 0) return false;
    reader_.setPort(id_);
    everOpened_ = true;
    return true;
}

void BusLoop::closePort() {
    if (id_ != 0) (void)OneWireClose(id_);
    id_ = 0;
    // A search cut short is begun again on the port opened next.
    if (walk_) searchDue_ = true;
    walk_.reset();
}

// At start no round waits yet: the whole search at once.
void BusLoop::search() {
    walk_.emplace(options_.retries);
    while (walk_) walk();
}

// One step of the search under way, which is taken when it ends.
void BusLoop::walk() {
    const std::uint64_t start = platform::clockUs();
    const bool more = walk_->step(id_);
    lastWalkUs_ = platform::clockUs();
    // Only a walk that went through to a device foretells the next one's time. A failed one ended at a
    // timeout or wherever it failed, and on a loaded machine its time is the machine's: counted, a search
    // that failed at start would never fit an idle time again.
    if (walk_->walkedToADevice()) walkCostUs_ = lastWalkUs_ - start;
    if (more) return;
    const SearchResult found = walk_->result();
    walk_.reset();
    searched(found);
}

void BusLoop::searched(const SearchResult& found) {
    const std::vector<Rom> added = devices_.take(found, hooks_.onEvent);
    if (searches_ > 0)
        for (const Rom& rom : added) say(fill(tr("Найден термометр {}"), {romText(rom)}));
    // What the search found is on the bus now: how the bus is powered is asked while it is so.
    reader_.searched(devices_.lastFound());
    ++searches_;
    // After a failed search nobody can tell what is on the bus, and nothing else may ask for another one
    // (a device it missed has never answered): the bus is searched again a period later, and twice as
    // late after each further failure, so a line that fails every search is not searched in every idle
    // time.
    if (found.clean())
        searchAgainUs_ = 0;
    else
        searchAgainUs_ = searchAgainUs_ == 0 ? periodUs() : std::min(2 * searchAgainUs_, kSearchEveryUs);
    nextSearchUs_ = platform::clockUs() + (searchAgainUs_ == 0 ? kSearchEveryUs : searchAgainUs_);
}

// A search between rounds goes a walk at a time, each where twice its foreseen time fits: a bus whose whole
// search outlasts a period's idle time is still searched, over several, and no round waits for it. Where
// not even one walk fits (a period hardly longer than its round), the rest of the search runs whole after
// a while, and the rounds it overlaps are skipped: the bus is searched late rather than never, with as few
// rounds lost as the search takes.
void BusLoop::walkInIdleTime(std::uint64_t untilUs) {
    if (!walk_ && searchDue_) {
        walk_.emplace(options_.retries);
        lastWalkUs_ = platform::clockUs();
        searchDue_ = false;
    }
    const bool overdue = walk_ && platform::clockUs() - lastWalkUs_ >= kForcedWalkPeriods * periodUs();
    while (walk_ && !stopRequested() &&
           (overdue || platform::clockUs() + 2 * walkCostUs_ + kSleepStepUs <= untilUs)) {
        walk();
    }
}

bool BusLoop::sleepUntil(std::uint64_t untilUs) const {
    for (;;) {
        if (stopRequested()) return false;
        const std::uint64_t now = platform::clockUs();
        if (now >= untilUs) return true;
        const std::uint64_t step = std::min(untilUs - now, kSleepStepUs);
        platform::sleepMs(static_cast<std::uint32_t>((step + 999) / 1000));
    }
}

// What may be done before the round at `untilUs` without delaying it: opening an adapter that is away when
// an open's time fits, then the search that is due or under way.
void BusLoop::idleWork(std::uint64_t untilUs) {
    const auto fits = [&](std::uint64_t costUs) { return platform::clockUs() + costUs <= untilUs; };
    if (id_ == 0) {
        // At the shortest periods an open's foreseen cost is more than a round with the adapter away
        // leaves idle: half the period stands for it there, or the adapter would never be opened again.
        const std::uint64_t openCostUs = std::min(kOpenCostUs, periodUs() / 2);
        if (platform::clockUs() < nextOpenUs_ || !fits(openCostUs)) return;
        const bool again = everOpened_;
        if (!open()) {
            nextOpenUs_ = platform::clockUs() + kReopenEveryUs;
            return;
        }
        say(fill(again ? tr("Адаптер {} снова на связи") : tr("Адаптер {} на связи"), {options_.port}));
        searchDue_ = devices_.searching();
    }
    if (devices_.searching() && !walk_ && platform::clockUs() >= nextSearchUs_) searchDue_ = true;
    // Expected devices are read before the first search: their readings need none.
    if (!devices_.expected().empty() && roundsRead_ == 0) return;
    tryWanted(untilUs);
    walkInIdleTime(untilUs);
}

// Once in each idle time after a round that read the bus: a wanted device is found here by one read, not
// at the next search, ten minutes away.
void BusLoop::tryWanted(std::uint64_t untilUs) {
    if (!hooks_.wanted || id_ == 0 || triedSinceRound_) return;
    triedSinceRound_ = true;
    for (const Rom& rom : hooks_.wanted()) {
        const auto& in = devices_.roms();
        if (rom[0] != kFamilyThermometer || std::find(in.begin(), in.end(), rom) != in.end()) continue;
        if (stopRequested() || platform::clockUs() + 2 * tryCostUs_ + kSleepStepUs > untilUs) return;
        const std::uint64_t start = platform::clockUs();
        const Reading reading = reader_.readOnce(rom);
        tryCostUs_ = std::max<std::uint64_t>(platform::clockUs() - start, 1);
        if (answeredWithItsOwnBytes(reading) && devices_.join(rom))
            say(fill(tr("Термометр {} найден по адресу"), {romText(rom)}));
    }
}

void BusLoop::adapterLost() {
    closePort();
    // A port whose device went away (unplugged, hung up) reads as silence; opening the name again tells
    // a vanished adapter from a line that failed once.
    if (open()) return;
    say(fill(tr("Адаптер {} не отвечает: порт закрыт, попытка открыть его каждую секунду"), {options_.port}));
    nextOpenUs_ = platform::clockUs() + kReopenEveryUs;
}

Round BusLoop::readRound() {
    Round round;
    round.adapterUp = id_ != 0;
    if (id_ == 0) {
        for (const Rom& rom : devices_.roms()) {
            Reading r;
            r.rom = rom;
            r.failure = Failure::noPort;
            r.error = failureText(Failure::noPort);
            r.timeMs = wallMs();
            if (hooks_.onReading) hooks_.onReading(r);
            round.readings.push_back(std::move(r));
        }
        return round;
    }
    if (devices_.empty()) {
        // Nobody known yet: a presence pulse means somebody to search for.
        const int presence = OneWireReset(id_);
        adapterSilent_ = OneWireLastError() == OW_ERR_EXCHANGE;
        if (presence && !adapterSilent_ && devices_.searching()) searchDue_ = true;
        return round;
    }
    std::vector<Rom> roms = devices_.roms();
    roms.insert(roms.end(), devices_.expected().begin(), devices_.expected().end());
    unconfirmed_ = {devices_.expected().begin(), devices_.expected().end()};
    const std::vector<Reading> readings = reader_.readRound(roms, unconfirmed_);
    ++roundsRead_;
    // An expected device that has not answered is left out: it may be on another adapter. It still
    // counts when telling whether the adapter answered at all.
    bool anyThermometer = false, allExchange = true;
    for (const Reading& r : readings) {
        if (r.failure == Failure::notThermometer) continue;
        anyThermometer = true;
        allExchange = allExchange && r.failure == Failure::exchange;
        const auto& in = devices_.roms();
        if (!unconfirmed_.count(r.rom) || std::find(in.begin(), in.end(), r.rom) != in.end())
            round.readings.push_back(r);
    }
    unconfirmed_.clear();
    adapterSilent_ = anyThermometer && allExchange && !reader_.stopped();
    for (const Reading& r : round.readings) {
        if (r.failure == Failure::notThermometer) continue;
        const bool answers = r.failure != Failure::noResponse && r.failure != Failure::noAnswer;
        auto [known, added] = answered_.try_emplace(r.rom, answers);
        if (!added && known->second && !answers) {
            say(fill(tr("Термометр {} не отвечает"), {romText(r.rom)}));
            searchDue_ = searchDue_ || devices_.searching();
        }
        known->second = answers;
    }
    return round;
}

// An expected device that answers is in the set from this read on; until then its failures are no one's.
void BusLoop::readingEnded(const Reading& reading) {
    if (unconfirmed_.count(reading.rom) &&
        !(answeredWithItsOwnBytes(reading) && devices_.confirm(reading.rom)))
        return;
    if (hooks_.onReading) hooks_.onReading(reading);
}

bool BusLoop::runRound(std::uint64_t k, const RoundGrid& grid) {
    const std::uint64_t startUs = platform::clockUs();
    const std::int64_t startMs = wallMs();
    adapterSilent_ = false;
    Round round = readRound();
    if (reader_.stopped()) return false;
    round.index = k;
    round.startMs = startMs;
    round.durationUs = platform::clockUs() - startUs;
    round.skippedRounds = grid.skipped();
    round.searches = searches_;
    triedSinceRound_ = !round.adapterUp;
    if (hooks_.onRound) hooks_.onRound(round);
    // The round is handed on first: telling a vanished adapter from a failed line takes an open.
    if (adapterSilent_) adapterLost();
    return true;
}

BusLoopEnd BusLoop::run() {
    if (!open()) {
        // A caller that does not wait says it in its own words, with what it knows of the cause.
        if (!options_.waitForAdapter) return BusLoopEnd::noAdapter;
        std::string why = linkStatusText(OneWireLastError());
        if (hooks_.openFailureCause) why += ": " + hooks_.openFailureCause(options_.port);
        say(fill(tr("Порт {}: {}; ожидание адаптера"), {options_.port, why}));
        nextOpenUs_ = platform::clockUs() + kReopenEveryUs;
    } else if (!devices_.expected().empty()) {
        searchDue_ = true;  // in the idle time after the first round
    } else if (devices_.searching()) {
        search();
        if (devices_.empty() && !options_.waitForAdapter) return BusLoopEnd::nothingFound;
    }

    RoundGrid grid(platform::clockUs(), periodUs());
    for (std::uint64_t taken = 0; !options_.rounds || taken < *options_.rounds; ++taken) {
        // Idle until the slot is due: the work that fits, again at each reopening attempt while the adapter
        // is away. The idle work or a stalled machine may overrun the slot, and the next one is chosen.
        std::uint64_t k = grid.next(platform::clockUs());
        while (platform::clockUs() < grid.slotStartUs(k)) {
            idleWork(grid.slotStartUs(k));
            std::uint64_t wakeUs = grid.slotStartUs(k);
            if (id_ == 0 && nextOpenUs_ > platform::clockUs()) wakeUs = std::min(wakeUs, nextOpenUs_);
            if (!sleepUntil(wakeUs)) return BusLoopEnd::stopped;
            k = grid.next(platform::clockUs());
        }
        grid.take(k);
        if (!runRound(k, grid) || stopRequested()) return BusLoopEnd::stopped;
    }
    return BusLoopEnd::done;
}

}  // namespace

BusLoopEnd runBusLoop(const BusLoopOptions& options, const BusLoopHooks& hooks) {
    BusLoop loop(options, hooks);
    return loop.run();
}

}  // namespace zorvane::thermometer

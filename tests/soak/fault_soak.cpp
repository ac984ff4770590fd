// A seeded fault soak of the measurement cycle on the virtual clock: a thermometer on the simulated bus
// whose temperature changes now and then, faults switched on and off between clean stretches, one tick
// per simulated second. It fails when a tick shows a temperature the sensor's scratchpad does not hold
// (while a second sensor shares the bus: anything but one sensor's own scratchpad; the power-on 85.0
// after a conversion was started), when a tick leaves the field's text twice in a row, when a reading does
// not come back within two ticks after a fault ends (or a clean tick fails), or when a tick blocks longer
// than its bound. With
// --report-only it runs at a fixed flip rate and only counts the wrong readings that got past the CRC.
//
//   fault_soak [--ticks N] [--seed S] [--flip-rate R --report-only] [--out FILE]
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "app/cycle.h"
#include "onewire/onewire.h"
#include "platform/sim/sim_line.h"
#include "sim/ds18b20.h"
#include "sim/rom_code.h"
#include "tests/support/link_bounds.h"

namespace {

using namespace zorvane;

constexpr std::uint64_t kTickPeriodNs = 1000 * testing::kNsPerMs;
// A poll of the waiting count costs 10 us of virtual time: a few system calls on a real machine. It
// only sets how finely the waits are sampled; the bound below includes it.
constexpr std::uint64_t kPollCostNs = 10'000;

// The longest one tick may block. Its longest path runs every wait of the cycle to its timeout:
// two resets (32 ms + one 2 ms sleep each), two one-byte blocks (Read Scratchpad, Convert T: 2 + 36 =
// 38 ms each), two Read ROMs with their codes and the nine-byte read (9 x 2 + 36 = 54 ms each), i.e.
// 306 ms, plus one pass and a few polls per wait (link_bounds.h). With the options
// word 0 the block waits do not sleep.
const std::uint64_t kTickBoundNs = testing::Budget(kPollCostNs, false).tick().ns();

enum class Fault {
    none,
    unplugged,
    silent,
    holdLow,
    dropped,
    doubled,
    flips,
    foreign,
    hangUp,
    powerGlitches,
    notConverting,
    secondSensor
};
constexpr std::array kFaults = {Fault::unplugged,     Fault::silent,      Fault::holdLow,
                                Fault::dropped,       Fault::doubled,     Fault::flips,
                                Fault::foreign,       Fault::hangUp,      Fault::powerGlitches,
                                Fault::notConverting, Fault::secondSensor};

const char* nameOf(Fault f) {
    switch (f) {
        case Fault::none:
            return "none";
        case Fault::unplugged:
            return "sensor unplugged";
        case Fault::silent:
            return "adapter silent";
        case Fault::holdLow:
            return "bus held low";
        case Fault::dropped:
            return "echoes dropped";
        case Fault::doubled:
            return "echoes doubled";
        case Fault::flips:
            return "read bits flipped (1e-3)";
        case Fault::foreign:
            return "foreign byte stream";
        case Fault::hangUp:
            return "hang-up, then reopen";
        case Fault::powerGlitches:
            return "power lost before every tick";
        case Fault::notConverting:
            return "power lost, then Convert T ignored";
        case Fault::secondSensor:
            return "a second sensor on the bus";
    }
    return "?";
}

struct Options {
    std::uint64_t ticks = 100'000;
    std::uint64_t seed = 1;
    double flipRate = 0;  // with reportOnly: the constant flip rate of the whole run
    bool reportOnly = false;
    std::string out;
};

struct Counts {
    std::uint64_t ticks = 0;
    std::uint64_t readings = 0;
    std::uint64_t wrongReadings = 0;
    std::uint64_t keptTexts = 0;                     // ticks that left the field's text as it was
    std::uint64_t staleTexts = 0;                    // ... twice or more in a row
    std::map<std::int32_t, std::uint64_t> messages;  // by status code
    std::map<Fault, std::uint64_t> faultTicks;
    std::map<Fault, std::uint64_t> faultsRun;
    std::uint64_t recoveries = 0;        // faults after which the reading came back in time
    std::uint64_t lateRecoveries = 0;    // ... and after which it did not
    std::uint64_t failedCleanTicks = 0;  // clean ticks (past the recovery window) without a reading
    std::uint64_t overruns = 0;
    std::uint64_t longestTickNs = 0;
    std::uint64_t temperatureChanges = 0;
};

class Soak {
  public:
    explicit Soak(const Options& o) : opt_(o), rng_(o.seed) {
        platform::sim::removeAllLines();
        platform::sim::setPollCostNs(kPollCostNs);
        line_ = std::make_shared<platform::sim::SimLine>(o.seed);
        line_->recordSent = false;
        sensor_ = std::make_shared<sim::Ds18b20>(sim::makeRom(0x0000'00C0'FFEEull));
        line_->bus.attach(sensor_);
        second_ = std::make_shared<sim::Ds18b20>(sim::makeRom(0x0000'00C0'FFEFull));  // a new one per fault
        if (o.reportOnly) line_->bus.faults().flipRate = o.flipRate;
        platform::sim::addLine("COM1", line_);
        app::prepareLink();
        choosePort();
    }

    ~Soak() { platform::sim::removeAllLines(); }

    Counts run() {
        for (std::uint64_t t = 0; t < opt_.ticks; ++t) {
            if (!opt_.reportOnly) scheduleFaults();
            if (fault_ == Fault::powerGlitches) sensor_->powerGlitch();
            maybeChangeTemperature();
            tick();
            platform::sim::advanceNs(kTickPeriodNs);
        }
        return counts_;
    }

  private:
    // Clean stretches of 3..20 ticks, faults of 1..8 ticks. The two ticks after a fault are its recovery
    // window; after that a clean tick must read.
    void scheduleFaults() {
        if (left_ > 0) {
            --left_;
            return;
        }
        if (fault_ != Fault::none) {
            clear(fault_);
            fault_ = Fault::none;
            recoveryWindow_ = 2;
            recovered_ = false;
            left_ = uniform(3, 20) - 1;
            return;
        }
        fault_ = kFaults[uniform(0, kFaults.size() - 1)];
        ++counts_.faultsRun[fault_];
        set(fault_);
        left_ = uniform(1, 8) - 1;
    }

    void set(Fault f) {
        auto& faults = line_->bus.faults();
        switch (f) {
            case Fault::unplugged:
                sensor_->unplug();
                break;
            case Fault::silent:
                faults.silent = true;
                break;
            case Fault::holdLow:
                faults.holdLow = true;
                break;
            case Fault::dropped:
                faults.dropRate = std::uniform_real_distribution(0.001, 0.5)(rng_);
                break;
            case Fault::doubled:
                faults.doubleRate = std::uniform_real_distribution(0.001, 0.5)(rng_);
                break;
            case Fault::flips:
                faults.flipRate = 1e-3;
                break;
            case Fault::foreign:
                faults.foreignStream = true;
                break;
            case Fault::hangUp:
                line_->vanished = true;
                break;
            case Fault::powerGlitches:
                break;  // before every tick while it lasts
            case Fault::notConverting:
                sensor_->powerGlitch();
                sensor_->setIgnoresConvert(true);
                break;
            case Fault::secondSensor:
                // Any code, any count, and the byte 6 of a genuine part or of a clone: whatever the pair,
                // the cycle must not take the two merged answers for one sensor's.
                second_ = std::make_shared<sim::Ds18b20>(secondRom());
                second_->setFixedByte6(uniform(0, 1) == 1);
                second_->setRawTemperature(static_cast<std::int16_t>(uniform(0, 180 * 16) - 55 * 16));
                line_->bus.attach(second_);
                break;
            case Fault::none:
                break;
        }
    }

    void clear(Fault f) {
        auto& faults = line_->bus.faults();
        switch (f) {
            case Fault::unplugged:
                sensor_->plugIn();
                break;  // powers up afresh: 85.0 until it converts
            case Fault::silent:
                faults.silent = false;
                break;
            case Fault::holdLow:
                faults.holdLow = false;
                break;
            case Fault::dropped:
                faults.dropRate = 0;
                break;
            case Fault::doubled:
                faults.doubleRate = 0;
                break;
            case Fault::flips:
                faults.flipRate = 0;
                break;
            case Fault::foreign:
                faults.foreignStream = false;
                break;
            case Fault::hangUp:
                // The adapter is back; the user picks its entry in the list again.
                line_->vanished = false;
                choosePort();
                break;
            case Fault::powerGlitches:
                break;
            case Fault::notConverting:
                sensor_->setIgnoresConvert(false);
                break;
            case Fault::secondSensor:
                line_->bus.detach(second_.get());
                break;
            case Fault::none:
                break;
        }
    }

    // A random code; one whose AND with the sensor's passes the CRC, so that Read ROM takes the pair for
    // one device; or one whose 1 bits are all the sensor's as well, so that the AND is its own code.
    sim::RomCode secondRom() {
        const auto random = [this] { return sim::makeRom(rng_() & 0xFFFF'FFFF'FFFFull); };
        const sim::RomCode& first = sensor_->rom();
        const auto anded = [&](const sim::RomCode& other) {
            sim::RomCode m{};
            for (std::size_t i = 0; i < m.size(); ++i) m[i] = first[i] & other[i];
            return m;
        };
        switch (uniform(0, 2)) {
            case 0:
                return random();
            case 1:
                for (;;) {
                    const auto code = random();
                    if (sim::romCrcValid(anded(code))) return code;
                }
            default:
                for (;;) {
                    std::uint64_t serial = 0;
                    for (int i = 6; i >= 1; --i) serial = serial << 8 | first[i];
                    const auto code = sim::makeRom(serial & rng_());
                    if (anded(code) == code && code != first) return code;
                }
        }
    }

    void maybeChangeTemperature() {
        if (uniform(0, 29) != 0) return;
        // Any count the sensor can report at 12 bits, its whole range in 1/16 steps.
        const auto span = static_cast<std::uint64_t>(kHighestCount - kLowestCount);
        sensor_->setRawTemperature(
            static_cast<std::int16_t>(static_cast<int>(uniform(0, span)) + kLowestCount));
        ++counts_.temperatureChanges;
    }

    // The temperature bytes of the scratchpad; the conversion in flight may finish during the tick, so
    // both the bytes before and after it are legitimate, and nothing is while the sensor is unplugged.
    std::int16_t rawOf(const sim::Ds18b20::Scratchpad& s) const {
        return static_cast<std::int16_t>(s[0] | (s[1] << 8));
    }

    void choosePort() {
        app::choosePort("COM1");
        portChosen_ = true;
    }

    // The sensor's power-on contents, which no conversion left.
    static bool isPowerOnValue(const sim::Ds18b20::Scratchpad& s) {
        return s[0] == 0x50 && s[1] == 0x05 && s[6] == 0x0C;
    }

    void tick() {
        line_->clearEvents();
        const bool presentBefore = sensor_->plugged();
        const bool secondOn = fault_ == Fault::secondSensor;
        const std::int16_t secondBefore = rawOf(second_->scratchpad());
        const bool secondPowerOnBefore = isPowerOnValue(second_->scratchpad());
        // Before this program started any conversion on the port, the power-on value is what it shows.
        const bool powerOnShowable = portChosen_;
        portChosen_ = false;
        const bool powerOnBefore = isPowerOnValue(sensor_->scratchpad());
        const std::int16_t rawBefore = rawOf(sensor_->scratchpad());
        const std::uint64_t start = platform::sim::nowNs();
        const std::optional<std::string_view> given = cycle_.tick();
        const std::uint64_t took = platform::sim::nowNs() - start;
        const std::int16_t rawAfter = rawOf(sensor_->scratchpad());

        ++counts_.ticks;
        ++counts_.faultTicks[fault_];
        counts_.longestTickNs = std::max(counts_.longestTickNs, took);
        if (took > kTickBoundNs) {
            ++counts_.overruns;
            complain("tick took %.3f ms, bound %.3f ms", took / 1e6, kTickBoundNs / 1e6);
        }

        if (!given) {
            ++counts_.keptTexts;
            if (++keptInARow_ > 1) {
                ++counts_.staleTexts;
                complain("the field kept its text %d ticks in a row (%s)", keptInARow_, nameOf(fault_));
            }
        } else {
            keptInARow_ = 0;
        }
        const std::string_view shown = given.value_or(std::string_view{});
        const std::int32_t code = messageCode(shown);
        const bool reading = given && code < 0;
        if (reading) {
            char a[16] = {}, b[16] = {};
            const bool before =
                shown == app::formatTemperature(rawBefore, a) && (powerOnShowable || !powerOnBefore);
            const bool after = shown == app::formatTemperature(rawAfter, b) &&
                               (powerOnShowable || !isPowerOnValue(sensor_->scratchpad()));
            // With two on the bus, Match ROM addresses at most one of them, which answers alone.
            char c[16] = {}, d[16] = {};
            const bool secondOwn =
                secondOn && ((shown == app::formatTemperature(secondBefore, c) && !secondPowerOnBefore) ||
                             (shown == app::formatTemperature(rawOf(second_->scratchpad()), d) &&
                              !isPowerOnValue(second_->scratchpad())));
            const bool legit = (presentBefore && (before || after)) || secondOwn;
            ++counts_.readings;
            if (!legit) {
                ++counts_.wrongReadings;
                if (!opt_.reportOnly)
                    complain("showed %.*s, the scratchpad held %s / %s (%s)", static_cast<int>(shown.size()),
                             shown.data(), a, b, nameOf(fault_));
            }
        } else if (given) {
            ++counts_.messages[code];
        }

        if (opt_.reportOnly || fault_ != Fault::none) return;
        if (recoveryWindow_ > 0) {
            --recoveryWindow_;
            if (reading && !recovered_) {
                recovered_ = true;
                ++counts_.recoveries;
            }
            if (recoveryWindow_ == 0 && !recovered_) {
                ++counts_.lateRecoveries;
                complain("no reading within two ticks after the fault ended");
            }
        } else if (!reading) {
            ++counts_.failedCleanTicks;
            complain("a clean tick showed \"%.*s\"", static_cast<int>(shown.size()), shown.data());
        }
    }

    // The status code of a message, or -1 for anything else (a reading).
    static std::int32_t messageCode(std::string_view text) {
        for (std::int32_t c = OW_OK; c <= OW_ERR_NO_DATA; ++c)
            if (text == OneWireErrorText(c)) return c;
        return -1;
    }

    __attribute__((format(printf, 2, 3))) void complain(const char* format, ...) {
        if (complaints_++ >= 20) return;  // the counts tell the rest
        std::fprintf(stderr, "tick %llu: ", static_cast<unsigned long long>(counts_.ticks));
        std::va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
    }

    std::uint64_t uniform(std::uint64_t lo, std::uint64_t hi) {
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng_);
    }

    Options opt_;
    std::mt19937_64 rng_;
    std::shared_ptr<platform::sim::SimLine> line_;
    std::shared_ptr<sim::Ds18b20> sensor_;
    std::shared_ptr<sim::Ds18b20> second_;  // on the bus while Fault::secondSensor lasts
    app::MeasurementCycle cycle_;
    bool portChosen_ = false;
    int keptInARow_ = 0;
    Fault fault_ = Fault::none;
    std::uint64_t left_ = 3;
    int recoveryWindow_ = 2;  // the first two ticks after the start may still show a message
    bool recovered_ = false;
    Counts counts_;
    int complaints_ = 0;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--ticks" && next)
            o.ticks = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--seed" && next)
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--flip-rate" && next)
            o.flipRate = std::strtod(argv[++i], nullptr);
        else if (a == "--report-only")
            o.reportOnly = true;
        else if (a == "--out" && next)
            o.out = argv[++i];
        else {
            std::fprintf(
                stderr,
                "usage: fault_soak [--ticks N] [--seed S] [--flip-rate R --report-only] [--out FILE]\n");
            std::exit(2);
        }
    }
    return o;
}

__attribute__((format(printf, 2, 3))) void appendf(std::string& to, const char* format, ...) {
    char line[512];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    to += line;
}

std::string report(const Options& o, const Counts& c) {
    std::string r;
    const auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    if (o.reportOnly)
        appendf(r, "### Flips at %g per read slot, no other fault (seed %llu)\n\n", o.flipRate, u(o.seed));
    else
        appendf(r, "### Faults switched on and off (seed %llu)\n\n", u(o.seed));
    appendf(r, "| What the field showed | Ticks |\n|---|---|\n");
    appendf(r, "| a reading | %llu |\n", u(c.readings));
    appendf(r, "| a wrong reading | %llu |\n", u(c.wrongReadings));
    appendf(r, "| the text of the tick before, kept | %llu |\n", u(c.keptTexts));
    for (const auto& [code, n] : c.messages) appendf(r, "| \"%s\" | %llu |\n", OneWireErrorText(code), u(n));
    appendf(r, "| **all ticks** | %llu |\n\n", u(c.ticks));
    if (!o.reportOnly) {
        appendf(r, "| Fault | Times switched on | Ticks under it |\n|---|---|---|\n");
        for (const auto& [f, n] : c.faultTicks)
            appendf(r, "| %s | %llu | %llu |\n", nameOf(f), u(f == Fault::none ? 0 : c.faultsRun.at(f)),
                    u(n));
        appendf(
            r,
            "\nReading back within two ticks after a fault: %llu, late: %llu; clean ticks without a reading: "
            "%llu.\n",
            u(c.recoveries), u(c.lateRecoveries), u(c.failedCleanTicks));
    }
    appendf(r, "Temperature changes: %llu. Longest tick %.3f ms (bound %.3f ms), overruns: %llu.\n\n",
            u(c.temperatureChanges), c.longestTickNs / 1e6, kTickBoundNs / 1e6, u(c.overruns));
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse(argc, argv);
    Counts counts;
    {
        Soak soak(opt);
        counts = soak.run();
    }
    const std::string text = report(opt, counts);
    std::fputs(text.c_str(), stdout);
    if (!opt.out.empty()) {
        if (FILE* f = std::fopen(opt.out.c_str(), "w")) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
    }
    const bool failed =
        counts.overruns > 0 || (!opt.reportOnly && (counts.wrongReadings > 0 || counts.lateRecoveries > 0 ||
                                                    counts.failedCleanTicks > 0 || counts.staleTexts > 0));
    return failed ? 1 : 0;
}

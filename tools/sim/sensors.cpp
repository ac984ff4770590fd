// Building and steering the simulated thermometers.
#include "tools/sim/sensors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/number_text.h"
#include "sim/rom_code.h"

namespace zorvane::simtool {
namespace {

// Builds simulated thermometers from the parsed setups, attaches them to the bus, and steers them
// by index afterwards. The optional fixed temperature in each entry decides who controls its
// device: while it is set, update() passes the sensor over, and once it is cleared the next
// update() writes the room curve to it. A control token goes through find() first, since the
// steering methods use the index unchecked.
constexpr double kRoomMidCelsius = 23.0;
constexpr double kRoomSwingCelsius = 1.0;
constexpr double kRoomPeriodSeconds = 120.0;
// Generated ROM codes count up from here, so they are stable from run to run.
constexpr std::uint64_t kFirstGeneratedSerial = 0x00000A11CE01;
// Sensors drifting together would read the same; a phase step keeps them apart.
constexpr double kPhaseStep = 0.9;

}  // namespace

// The phase is in radians. With phase 0 the room is at 23 °C at 0 s, 24 °C at 30 s and 22 °C at 90
// s.
double Sensors::roomCelsius(double seconds, double phase) {
    return kRoomMidCelsius +
           kRoomSwingCelsius * std::sin(2 * std::numbers::pi * seconds / kRoomPeriodSeconds + phase);
}

Sensors::Sensors(const Options& options, sim::Bus& bus) {
    std::vector<SensorSetup> setups = options.sensors;
    if (setups.empty() && !options.noSensor) setups.push_back({});
    std::vector<sim::RomCode> given;
    for (const auto& setup : setups) {
        sim::RomCode rom{};
        if (setup.romHex && sim::parseRom(*setup.romHex, rom)) given.push_back(rom);  // checked by the parser
    }
    std::uint64_t serial = kFirstGeneratedSerial;
    for (std::size_t i = 0; i < setups.size(); ++i) {
        const SensorSetup& setup = setups[i];
        const sim::SensorProfile* profile = setup.profile ? sim::findSensorProfile(*setup.profile) : nullptr;
        sim::RomCode rom{};
        if (!setup.romHex || !sim::parseRom(*setup.romHex, rom)) {
            // A made-up code follows the family's pattern and never repeats one given on the command line.
            do rom = profile ? sim::makeProfileRom(*profile, serial++) : sim::makeRom(serial++);
            while (std::find(given.begin(), given.end(), rom) != given.end());
        }
        auto device = std::make_shared<sim::Ds18b20>(rom);
        if (profile) device->setProfile(*profile);
        if (setup.fixedByte6) device->setFixedByte6(true);
        device->setIgnoresConvert(setup.ignoresConvert);
        device->setParasitePower(setup.parasite);
        if (setup.conversionMs) device->setConversionNs12Bits(std::uint64_t{*setup.conversionMs} * 1'000'000);
        if (setup.celsius) device->setTemperature(*setup.celsius);
        auto onBus = std::make_shared<sim::StepFaultDevice>(device, bus.faults());
        sensors_.push_back({device, onBus, setup.celsius, kPhaseStep * static_cast<double>(i)});
        bus.attach(onBus);
    }
    update(0);
}

std::optional<std::size_t> Sensors::find(const std::string& token) const {
    sim::RomCode rom{};
    // A token that parses as a ROM is never retried as a position, even when no sensor has that
    // code.
    if (token.size() == 16 && sim::parseRom(token, rom)) {
        for (std::size_t i = 0; i < sensors_.size(); ++i)
            if (sensors_[i].device->rom() == rom) return i;
        return std::nullopt;
    }
    const auto position = parseWholeNumber<std::size_t>(token, 1, sensors_.size());
    if (!position) return std::nullopt;
    return *position - 1;
}

void Sensors::setCelsius(std::size_t index, double celsius) {
    sensors_[index].fixedCelsius = celsius;
    sensors_[index].device->setTemperature(celsius);
}

// The device keeps its last temperature until the next update().
void Sensors::drift(std::size_t index) {
    sensors_[index].fixedCelsius.reset();
}

void Sensors::unplug(std::size_t index) {
    sensors_[index].device->unplug();
}

void Sensors::glitch(std::size_t index) {
    sensors_[index].device->powerGlitch();
}

void Sensors::arm(std::size_t index, const sim::StepFault& fault) {
    sensors_[index].onBus->arm(fault);
}

void Sensors::disarm(std::size_t index) {
    sensors_[index].onBus->disarm();
}

void Sensors::disarmAll() {
    for (auto& s : sensors_) s.onBus->disarm();
}

void Sensors::replug(std::size_t index) {
    auto& s = sensors_[index];
    if (s.device->plugged()) return;  // plugging in what is plugged in changes nothing
    s.device->plugIn();
    // A drifting sensor instead waits for the next update().
    if (s.fixedCelsius) s.device->setTemperature(*s.fixedCelsius);
}

void Sensors::update(double seconds) {
    for (auto& s : sensors_)
        if (!s.fixedCelsius) s.device->setTemperature(roomCelsius(seconds, s.phase));
}

}  // namespace zorvane::simtool

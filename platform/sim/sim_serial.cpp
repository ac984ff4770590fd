// The serial facility over simulated lines. Each poll of a waiting count costs virtual time, as a system
// call does, so a wait that only polls still reaches its timeout.
#include <map>

#include "platform/port_table.h"
#include "platform/serial.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/virtual_clock.h"

namespace zorvane::platform {
namespace {

struct Port {
    std::shared_ptr<sim::SimLine> line;
    std::intptr_t handle;
};

// A fake OS handle per open, never 0, distinct from every identifier.
std::intptr_t nextHandle = 0x7000'0000;

PortTable<Port>& table() {
    static PortTable<Port> t;
    return t;
}

std::map<std::string, std::shared_ptr<sim::SimLine>>& lines() {
    static std::map<std::string, std::shared_ptr<sim::SimLine>> l;
    return l;
}

std::uint64_t pollCostNs = 2000;

sim::SimLine* lineOf(PortId id) {
    Port* p = table().find(id);
    return p ? p->line.get() : nullptr;
}

}  // namespace

namespace sim {

void addLine(const std::string& name, std::shared_ptr<SimLine> line) {
    lines()[name] = std::move(line);
}

void removeLine(const std::string& name) {
    lines().erase(name);
}

void removeAllLines() {
    for (auto& port : table().removeAll()) port.line->close();
    lines().clear();
}

void setPollCostNs(std::uint64_t ns) {
    pollCostNs = ns;
}

}  // namespace sim

OpenedPort serialOpen(const char* name, PortId requested) {
    if (!name) return {0, 0};
    auto it = lines().find(name);
    if (it == lines().end()) return {0, 0};
    auto line = it->second;
    if (line->isOpen()) return {0, 0};  // exclusive use
    const std::intptr_t handle = nextHandle++;
    auto id = table().add(requested, Port{line, handle});
    if (!id) return {0, 0};
    line->open();
    return {*id, handle};
}

bool serialIsOpen(PortId id) {
    return table().find(id) != nullptr;
}

void serialClose(PortId id) {
    if (auto port = table().remove(id)) port->line->close();
}

std::int32_t serialWrite(PortId id, const std::uint8_t* data, std::int32_t count) {
    auto* line = lineOf(id);
    return line && data ? line->write(data, count) : 0;
}

std::int32_t serialRead(PortId id, std::uint8_t* data, std::int32_t count) {
    auto* line = lineOf(id);
    return line && data ? line->read(data, count) : 0;
}

std::int32_t serialWaiting(PortId id) {
    ++sim::counters().polls;
    sim::advanceNs(pollCostNs);
    auto* line = lineOf(id);
    return line ? line->waiting() : 0;
}

// Virtual time passes only as the link polls and sleeps, so a wait returns at once and the link's
// own polls move the clock as they always have.
void serialAwaitInput(PortId, std::int32_t, std::int32_t) {}

bool serialSetDtr(PortId id, bool set) {
    auto* line = lineOf(id);
    return line && line->setDtr(set);
}

bool serialSetRts(PortId id, bool set) {
    auto* line = lineOf(id);
    return line && line->setRts(set);
}

bool serialSetSpeed(PortId id, std::uint32_t baud, LineLevel lines) {
    auto* line = lineOf(id);
    return line && line->setSpeed(baud, lines != LineLevel::keep, lines == LineLevel::asserted);
}

std::intptr_t serialOsHandle(PortId id) {
    Port* p = table().find(id);
    return p ? p->handle : 0;
}

}  // namespace zorvane::platform

// Keeps the chosen entry through the list's rebuilds and notices its device coming back.
#include "app/port_choice.h"

#include <algorithm>
#include <utility>

#include "app/port_list.h"

namespace zorvane::app {

PortChoice::PortChoice(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {
    rebuild();
}

bool PortChoice::refresh(std::vector<std::string> found) {
    std::erase_if(found, [](const std::string& name) { return !isListedPortName(name); });
    found_ = std::move(found);
    bool back = false;
    if (!chosen_.empty()) {
        const bool present = this->found(chosen_);
        back = present && chosenGone_;
        chosenGone_ = !present;
    }
    rebuild();
    return back;
}

void PortChoice::choose(std::string name) {
    chosen_ = std::move(name);
    // Chosen while no scan finds it: should its device appear later, that is a return too (a name no scan
    // ever finds, such as COM1 on Linux, never returns).
    chosenGone_ = !found(chosen_);
    rebuild();
}

bool PortChoice::found(const std::string& name) const {
    return std::find(found_.begin(), found_.end(), name) != found_.end();
}

void PortChoice::rebuild() {
    entries_ = portList(found_, arguments_, chosen_);
}

}  // namespace zorvane::app

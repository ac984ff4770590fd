// The chosen entry of the port list, followed across readings of the ports present. A new reading never
// counts as a choice: the chosen entry stays chosen and listed even when its device has gone. When the
// chosen entry's device was absent (gone since, or already at the choice) and a later reading finds it,
// the window opens it again, once, so the readings resume without the user choosing another entry and back.
#pragma once

#include <string>
#include <vector>

namespace zorvane::app {

class PortChoice {
  public:
    explicit PortChoice(std::vector<std::string> arguments = {});

    // A new reading of the ports present (the names a scan found; those that are not ports are left out).
    // True when the chosen entry's device was absent and is back: the caller opens it again.
    bool refresh(std::vector<std::string> found);

    // The user chose `name` (an entry of the list); the list lets go of an earlier choice that has gone.
    void choose(std::string name);

    // The list's entries for the latest reading, the chosen entry among them.
    const std::vector<std::string>& entries() const { return entries_; }
    // The chosen entry's text; empty before the first choice.
    const std::string& chosen() const { return chosen_; }

  private:
    bool found(const std::string& name) const;
    void rebuild();

    std::vector<std::string> arguments_;
    std::vector<std::string> found_;
    std::vector<std::string> entries_;
    std::string chosen_;
    bool chosenGone_ = false;  // the latest reading (or the choice) did not find the chosen entry's device
};

}  // namespace zorvane::app

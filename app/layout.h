// The window as both toolkits build it: title, client size, the four controls with their geometry and
// texts, and the poll timer. Texts are UTF-8; the Win32 window converts them to UTF-16.
#pragma once

#include <array>
#include <cstdint>

namespace zorvane::app {

enum GadgetId : int {
    GADGET_PORT_LABEL = 0,
    GADGET_PORT_SELECT = 1,
    GADGET_TEMP_LABEL = 2,
    GADGET_TEMP_FIELD = 3,
};

enum class GadgetKind { label, dropDownList, textField };

struct Gadget {
    GadgetId id;
    GadgetKind kind;
    int x, y, width, height;  // client coordinates, pixels
    const char* text;         // the label's text; empty for the list and the field
};

inline constexpr const char* kWindowTitle = "Zorvane 1.0";
inline constexpr int kClientWidth = 240;
inline constexpr int kClientHeight = 68;

inline constexpr std::array<Gadget, 4> kGadgets{{
    {GADGET_PORT_LABEL, GadgetKind::label, 8, 12, 40, 16, "Порт"},
    {GADGET_PORT_SELECT, GadgetKind::dropDownList, 52, 8, 68, 20, ""},
    {GADGET_TEMP_LABEL, GadgetKind::label, 8, 44, 80, 16, "Температура"},
    {GADGET_TEMP_FIELD, GadgetKind::textField, 92, 40, 140, 20, ""},
}};

// The list's entries, appended in this order; no entry is chosen at start.
inline constexpr std::array<const char*, 4> kPortNames{"COM1", "COM2", "COM3", "COM4"};

inline constexpr int TIMER_POLL = 2;
inline constexpr unsigned kPollPeriodMs = 1000;

}  // namespace zorvane::app

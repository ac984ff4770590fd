// The tooltip's text: several sensors answering Read ROM together give a code that fails its CRC, and the
// window reads one sensor per port; zorvane-cli reads them all, each by its own code.
#include "app/field_tooltip.h"

namespace zorvane::app {

std::string fieldTooltip(std::string_view shown, bool badRomCode, std::string_view port) {
    std::string text(shown);
    if (!badRomCode) return text;
    text += "\nВозможно, на шине несколько датчиков, а окно показывает только один.";
    text += "\nВсе датчики покажет команда: zorvane-cli read ";
    text += port;
    return text;
}

}  // namespace zorvane::app

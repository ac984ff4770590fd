#include "tools/service/regular_file.h"

#include <algorithm>

namespace zorvane::service {

std::variant<std::string, FileFault> RegularFile::readAll(std::size_t limit) {
    std::string text;
    text.resize(std::min(sizeHint(), limit) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (used > limit) return FileFault{FileFault::Kind::tooLarge, {}};
            text.resize(std::min(2 * used, limit + 1));
        }
        auto read = readSome(text.data() + used, text.size() - used);
        if (const auto* why = std::get_if<std::string>(&read)) return FileFault{FileFault::Kind::read, *why};
        const std::size_t n = std::get<std::size_t>(read);
        if (n == 0) break;
        used += n;
    }
    text.resize(used);
    return text;
}

}  // namespace zorvane::service

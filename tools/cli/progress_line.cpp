#include "tools/cli/progress_line.h"

namespace zorvane::cli {

namespace {

// Characters, not bytes: the texts are UTF-8 and Russian.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

// Longer texts are cut, so the line never wraps on a narrow terminal and "\r" always reaches its start.
constexpr std::size_t kWidest = 78;

std::string fitted(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == kWidest)
            return text.substr(0, i);
    }
    return text;
}

}  // namespace

void ProgressLine::show(const std::string& text) {
    if (!terminal_) return;
    const std::string line = fitted(text);
    const std::size_t width = characters(line);
    // Blanks over what the previous text left beyond this one; the console codes for that are not on every
    // Windows console.
    const std::size_t blanks = shown_ > width ? shown_ - width : 0;
    terminal_->write("\r" + line + std::string(blanks, ' ') + std::string(blanks, '\b'));
    shown_ = width;
}

void ProgressLine::clear() {
    if (!terminal_ || shown_ == 0) return;
    std::string blank(shown_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    terminal_->write(blank);
    shown_ = 0;
}

}  // namespace zorvane::cli

#include "tools/service/toml_bounds.h"

#include <vector>

namespace zorvane::service {
namespace {

class BoundsScan {
  public:
    BoundsScan(std::string_view text, const TomlBounds& bounds) : text_(text), bounds_(bounds) {}

    std::optional<TomlBoundPassed> run() {
        // The file's root table is level 0; its keys put their values at level 1.
        frames_.push_back({Frame::table, 0});
        while (at_ < text_.size() && !beyond_) {
            const char c = text_[at_];
            if (c == '\n') {
                ++line_;
                ++at_;
                // A value of the root table or of a table ends with its line; inside brackets it goes on.
                if (frames_.size() == 1) startKey();
            } else if (c == '#') {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else if (c == '"' || c == '\'') {
                skipString();
            } else if (inKey_) {
                keyCharacter(c);
            } else {
                valueCharacter(c);
            }
        }
        if (!beyond_) return std::nullopt;
        return TomlBoundPassed{*beyond_, line_};
    }

  private:
    struct Frame {
        enum Kind { table, array, inlineTable } kind;
        int level;  // a table's own level, or an array's elements' level
    };

    void reach(int level) {
        if (level > bounds_.depth && !beyond_) beyond_ = TomlBoundPassed::Bound::depth;
    }

    void count() {
        if (++items_ > bounds_.items && !beyond_) beyond_ = TomlBoundPassed::Bound::items;
    }

    void startKey() {
        inKey_ = true;
        dots_ = 0;
    }

    void keyCharacter(char c) {
        if (c == '.') {
            ++dots_;
            reach(frames_.back().level + dots_ + 1);
            count();
        } else if (c == '=') {
            count();
            inKey_ = false;
            valueLevel_ = frames_.back().level + dots_ + 1;
            reach(valueLevel_);
        } else if (c == '[' && frames_.size() == 1) {
            header();
            return;
        } else if (c == '}' && frames_.back().kind == Frame::inlineTable) {
            frames_.pop_back();  // {} or a trailing comma: the table ends where a key was due
            inKey_ = false;
        }
        ++at_;
    }

    // `[a.b]` makes the keys below it a table at level 2; `[[a.b]]` an array at 2 whose table is at 3.
    void header() {
        const bool arrayOfTables = at_ + 1 < text_.size() && text_[at_ + 1] == '[';
        at_ += arrayOfTables ? 2 : 1;
        int dots = 0;
        while (at_ < text_.size() && text_[at_] != ']' && text_[at_] != '\n' && !beyond_) {
            if (text_[at_] == '"' || text_[at_] == '\'') {
                skipString();
                continue;
            }
            if (text_[at_] == '.') {
                reach(++dots + 1);
                count();
            }
            ++at_;
        }
        count();
        if (arrayOfTables) count();
        frames_.back().level = dots + 1 + (arrayOfTables ? 1 : 0);
        reach(frames_.back().level);
        // What follows on the line is a comment or nothing; a key starts on the next one.
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    }

    void valueCharacter(char c) {
        if (c == '[' || c == '{' || c == ',') count();
        if (c == '[') {
            frames_.push_back({Frame::array, valueLevel_ + 1});
            valueLevel_ = frames_.back().level;
            reach(valueLevel_);
        } else if (c == '{') {
            frames_.push_back({Frame::inlineTable, valueLevel_});
            startKey();
        } else if (c == ',') {
            if (frames_.back().kind == Frame::inlineTable) startKey();
            if (frames_.back().kind == Frame::array) valueLevel_ = frames_.back().level;
        } else if ((c == ']' && frames_.back().kind == Frame::array) ||
                   (c == '}' && frames_.back().kind == Frame::inlineTable)) {
            frames_.pop_back();
        }
        ++at_;
    }

    // A basic ("...", with escapes) or literal ('...') string, single-line or triple-quoted; an unclosed
    // single-line one ends with its line.
    void skipString() {
        const char quote = text_[at_];
        const std::string_view closing = quote == '"' ? R"(""")" : "'''";
        const bool triple = text_.substr(at_, 3) == closing;
        at_ += triple ? 3 : 1;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '\\' && quote == '"') {  // the character after a backslash is taken as it is
                if (at_ + 1 < text_.size() && text_[at_ + 1] == '\n') {
                    if (!triple) return;
                    ++line_;
                }
                at_ += 2;
                continue;
            }
            if (c == '\n') {
                if (!triple) return;
                ++line_;
            } else if (c == quote && !triple) {
                ++at_;
                return;
            } else if (c == quote && text_.substr(at_, 3) == closing) {
                at_ += 3;
                // Up to two quotes more belong to the string: """a""""" is a"".
                for (int k = 0; k < 2 && at_ < text_.size() && text_[at_] == quote; ++k) ++at_;
                return;
            }
            ++at_;
        }
    }

    std::string_view text_;
    TomlBounds bounds_;
    std::size_t at_ = 0;
    int line_ = 1;
    std::size_t items_ = 0;
    std::optional<TomlBoundPassed::Bound> beyond_;
    bool inKey_ = true;
    int dots_ = 0;
    int valueLevel_ = 0;
    std::vector<Frame> frames_;
};

}  // namespace

std::optional<TomlBoundPassed> firstBoundPassed(std::string_view text, const TomlBounds& bounds) {
    return BoundsScan(text, bounds).run();
}

}  // namespace zorvane::service

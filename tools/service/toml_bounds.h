// How deep a TOML text nests and how many keys and values it holds, found before the parser sees it.
// toml++ bounds arrays and inline tables but walks dotted keys and table headers by recursion, so a key of
// 50,000 parts ends the process; and each key or value it holds costs it some 150 bytes, so a megabyte of
// `{},` is 50 MB. The scan knows only what that needs: strings, comments, keys, headers and brackets.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zorvane::service {

struct TomlBounds {
    // Levels: each part of a dotted key or of a table header is one, an array of tables two, and each
    // array or inline table one more: in `[sensor.X]` then `name = "a"` the name sits at level 3, in
    // `[[adapter]]` then `port = "b"` at 3.
    int depth = 0;
    // Keys, tables (a dotted key's parts and a header's included), arrays and their elements.
    std::size_t items = 0;
};

struct TomlBoundPassed {
    enum class Bound { depth, items } bound;
    int line = 0;  // where it was passed
};

// The first bound the text passes, or none. Text that is no TOML is scanned as far as it goes, for the
// parser to refuse.
std::optional<TomlBoundPassed> firstBoundPassed(std::string_view text, const TomlBounds& bounds);

}  // namespace zorvane::service

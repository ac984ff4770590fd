// A name as Home Assistant turns it into the object part of an entity id ("Морозильник 1" ->
// "morozilnik_1"): its slugify, which decomposes the text (NFKD), transliterates it to ASCII, lowers it,
// drops the apostrophes the transliteration made, and joins what is left of letters and digits with "_".
// The transliteration is known here for Russian and the other Cyrillic letters, Latin letters with
// diacritics and a few signs ("№", "°", dashes, quotes); a text with any other character gets no slug, so
// a caller falls back to something it knows (a sensor's code) rather than guess one Home Assistant would
// not make.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane::service {

// The slug of `text` (UTF-8), or none when it holds a character outside the table, is not UTF-8, or
// leaves nothing (Home Assistant would make "unknown" of that).
std::optional<std::string> entitySlug(std::string_view text);

}  // namespace zorvane::service

// The transliteration table holds each letter as the decomposition and the ASCII transliteration Home
// Assistant's slugify applies give it: "ё" decomposes to "е" and a diaeresis, so it is "e"; "ъ" and "ь"
// become an apostrophe, which the slug then drops.
#include "tools/service/entity_slug.h"

#include <cstdint>

namespace zorvane::service {
namespace {

// U+00C0..U+017F: Latin-1's letters and Latin Extended-A.
constexpr const char* kLatin[] = {
    "A",  "A", "A",  "A",  "A", "A", "AE", "C", "E", "E",  "E",  "E",  "I", "I", "I",  "I",   //
    "D",  "N", "O",  "O",  "O", "O", "O",  "x", "O", "U",  "U",  "U",  "U", "Y", "Th", "ss",  //
    "a",  "a", "a",  "a",  "a", "a", "ae", "c", "e", "e",  "e",  "e",  "i", "i", "i",  "i",   //
    "d",  "n", "o",  "o",  "o", "o", "o",  "/", "o", "u",  "u",  "u",  "u", "y", "th", "y",   //
    "A",  "a", "A",  "a",  "A", "a", "C",  "c", "C", "c",  "C",  "c",  "C", "c", "D",  "d",   //
    "D",  "d", "E",  "e",  "E", "e", "E",  "e", "E", "e",  "E",  "e",  "G", "g", "G",  "g",   //
    "G",  "g", "G",  "g",  "H", "h", "H",  "h", "I", "i",  "I",  "i",  "I", "i", "I",  "i",   //
    "I",  "i", "IJ", "ij", "J", "j", "K",  "k", "k", "L",  "l",  "L",  "l", "L", "l",  "L*",  //
    "l*", "L", "l",  "N",  "n", "N", "n",  "N", "n", "'n", "ng", "NG", "O", "o", "O",  "o",   //
    "O",  "o", "OE", "oe", "R", "r", "R",  "r", "R", "r",  "S",  "s",  "S", "s", "S",  "s",   //
    "S",  "s", "T",  "t",  "T", "t", "T",  "t", "U", "u",  "U",  "u",  "U", "u", "U",  "u",   //
    "U",  "u", "U",  "u",  "W", "w", "Y",  "y", "Y", "Z",  "z",  "Z",  "z", "Z", "z",  "s",   //
};
constexpr char32_t kLatinFirst = 0xC0;

// U+0400..U+045F: the Cyrillic letters of Russian, Ukrainian, Belarusian, Serbian and Macedonian.
constexpr const char* kCyrillic[] = {
    "E", "E", "Dj", "G", "Ie", "Dz", "I",  "I",  "J",  "Lj",   "Nj", "Tsh", "K", "I", "U",  "Dzh",  //
    "A", "B", "V",  "G", "D",  "E",  "Zh", "Z",  "I",  "I",    "K",  "L",   "M", "N", "O",  "P",    //
    "R", "S", "T",  "U", "F",  "Kh", "Ts", "Ch", "Sh", "Shch", "'",  "Y",   "'", "E", "Iu", "Ia",   //
    "a", "b", "v",  "g", "d",  "e",  "zh", "z",  "i",  "i",    "k",  "l",   "m", "n", "o",  "p",    //
    "r", "s", "t",  "u", "f",  "kh", "ts", "ch", "sh", "shch", "'",  "y",   "'", "e", "iu", "ia",   //
    "e", "e", "dj", "g", "ie", "dz", "i",  "i",  "j",  "lj",   "nj", "tsh", "k", "i", "u",  "dzh",  //
};
constexpr char32_t kCyrillicFirst = 0x400;

struct Sign {
    char32_t code;
    const char* ascii;
};
constexpr Sign kSigns[] = {
    {0x00A0, " "},   {0x00AB, "<<"}, {0x00B0, "deg"}, {0x00B2, "2"},  {0x00B3, "3"},  {0x00B7, "*"},
    {0x00B9, "1"},   {0x00BB, ">>"}, {0x0490, "G'"},  {0x0491, "g'"}, {0x2010, "-"},  {0x2011, "-"},
    {0x2013, "-"},   {0x2014, "--"}, {0x2018, "'"},   {0x2019, "'"},  {0x201C, "\""}, {0x201D, "\""},
    {0x2026, "..."}, {0x2116, "No"}, {0x2212, "-"},
};

// The next code point of UTF-8 `text` at `at`, moving `at` past it; none when the bytes are no UTF-8.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const int length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    at += length;
    return code;
}

// The ASCII a code point becomes, or none when it is not in the table.
std::optional<std::string_view> transliterated(char32_t code) {
    if (code >= kLatinFirst && code < kLatinFirst + std::size(kLatin)) return kLatin[code - kLatinFirst];
    if (code >= kCyrillicFirst && code < kCyrillicFirst + std::size(kCyrillic))
        return kCyrillic[code - kCyrillicFirst];
    if (code >= 0x300 && code <= 0x36F) return "";  // a combining mark: the letter before it carries it
    for (const Sign& sign : kSigns)
        if (sign.code == code) return sign.ascii;
    return std::nullopt;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::string> entitySlug(std::string_view text) {
    // The text in ASCII, lower case: an apostrophe typed in it separates words, one the transliteration
    // made (from "ь") joins them.
    std::string ascii;
    for (std::size_t at = 0; at < text.size();) {
        const auto code = nextCodePoint(text, at);
        if (!code) return std::nullopt;
        if (*code < 0x80) {
            ascii += *code == '\'' ? '-' : static_cast<char>(*code);
            continue;
        }
        const auto letters = transliterated(*code);
        if (!letters) return std::nullopt;
        for (char c : *letters)
            if (c != '\'') ascii += c;
    }
    for (auto& c : ascii)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    // A comma between digits goes ("1,5" is "15"); every other run of what is not a letter or digit is
    // one separator, none at either end.
    std::string slug;
    bool separate = false;
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        const char c = ascii[i];
        if (c == ',' && i > 0 && i + 1 < ascii.size() && isDigit(ascii[i - 1]) && isDigit(ascii[i + 1]))
            continue;
        if ((c >= 'a' && c <= 'z') || isDigit(c)) {
            if (separate && !slug.empty()) slug += '_';
            separate = false;
            slug += c;
        } else {
            separate = true;
        }
    }
    if (slug.empty()) return std::nullopt;
    return slug;
}

}  // namespace zorvane::service

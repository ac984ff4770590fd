#include "tools/service/time_text.h"

#include <cctype>
#include <chrono>
#include <ctime>

namespace zorvane::service {
namespace {

constexpr std::int64_t kMsPerSecond = 1000;

// The range is half open; an empty one, or one running past the end of the string, fails, so
// callers can pass offsets unchecked.
bool allDigits(const std::string& s, std::size_t from, std::size_t to) {
    if (from >= to || to > s.size()) return false;
    for (std::size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

int digitsValue(const std::string& s, std::size_t from, std::size_t count) {
    int v = 0;
    for (std::size_t i = from; i < from + count; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

std::optional<std::int64_t> parseUnixSeconds(const std::string& text) {
    const auto dot = text.find('.');
    const std::size_t whole = dot == std::string::npos ? text.size() : dot;
    // Twelve digits at most keep stoll from throwing and the product with 1000 well inside 64
    // bits.
    if (!allDigits(text, 0, whole) || whole > 12) return std::nullopt;
    std::int64_t ms = std::stoll(text.substr(0, whole)) * kMsPerSecond;
    if (dot != std::string::npos) {
        if (!allDigits(text, dot + 1, text.size())) return std::nullopt;
        // Padded, then cut: "5" becomes "500" and "1239" becomes "123".
        const std::string fraction = (text.substr(dot + 1) + "000").substr(0, 3);
        ms += digitsValue(fraction, 0, 3);
    }
    return ms;
}

int daysInMonth(int year, int month) {  // month 1..12
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM|-HH:MM]"
std::optional<std::int64_t> parseIso(const std::string& s) {
    if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        s[13] != ':' || s[16] != ':')
        return std::nullopt;
    for (std::size_t at : {0u, 5u, 8u, 11u, 14u, 17u})
        if (!allDigits(s, at, at + (at == 0 ? 4 : 2))) return std::nullopt;
    tm t{};
    t.tm_year = digitsValue(s, 0, 4) - 1900;
    t.tm_mon = digitsValue(s, 5, 2) - 1;
    t.tm_mday = digitsValue(s, 8, 2);
    t.tm_hour = digitsValue(s, 11, 2);
    t.tm_min = digitsValue(s, 14, 2);
    t.tm_sec = digitsValue(s, 17, 2);
    // The calendar would carry a day past the month's end into the next month: 30 February is no date.
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 ||
        t.tm_mday > daysInMonth(t.tm_year + 1900, t.tm_mon + 1) || t.tm_hour > 23 || t.tm_min > 59 ||
        t.tm_sec > 60)
        return std::nullopt;
    std::size_t i = 19;
    std::int64_t ms = 0;
    if (i < s.size() && s[i] == '.') {
        std::size_t end = i + 1;
        while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
        if (end == i + 1) return std::nullopt;
        ms = digitsValue((s.substr(i + 1, end - i - 1) + "000").substr(0, 3), 0, 3);
        i = end;
    }
    std::int64_t offsetSeconds = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s.size() != i + 6 || s[i + 3] != ':' || !allDigits(s, i + 1, i + 3) ||
            !allDigits(s, i + 4, i + 6) || digitsValue(s, i + 1, 2) > 23 || digitsValue(s, i + 4, 2) > 59)
            return std::nullopt;
        offsetSeconds =
            (digitsValue(s, i + 1, 2) * 3600 + digitsValue(s, i + 4, 2) * 60) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;  // a time without its zone would be read in some zone by guess
    }
    if (i != s.size()) return std::nullopt;
    using namespace std::chrono;
    const sys_days date = year{t.tm_year + 1900} / month{static_cast<unsigned>(t.tm_mon + 1)} /
                          day{static_cast<unsigned>(t.tm_mday)};
    const std::int64_t seconds = date.time_since_epoch().count() * std::int64_t{86400} + t.tm_hour * 3600 +
                                 t.tm_min * 60 + t.tm_sec - offsetSeconds;
    return seconds * kMsPerSecond + ms;
}

}  // namespace

std::optional<std::int64_t> parseTimeParameter(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Shorter text with a '-', such as "-5" or a bare date, goes to parseUnixSeconds, which
    // rejects the sign.
    if (text.find('-') != std::string::npos && text.size() >= 19) return parseIso(text);
    return parseUnixSeconds(text);
}

}  // namespace zorvane::service

// Times as every program writes them: ISO 8601 in UTC, to the second ("2026-12-24T04:31:12Z") or to the
// millisecond ("2026-12-25T15:04:41.250Z"). Plain arithmetic on the proleptic Gregorian calendar: no time
// zone database and no OS call, so the same text comes out on every platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zorvane {

namespace iso_time_detail {

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day number counted from 1970-01-01, by eras of 400 years (146097
// days), which repeat exactly; no time zone database is involved.
inline CivilDate civilFromDays(std::int64_t days) {
    days += 719468;  // from 0000-03-01, so the leap day ends each year
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;  // 0 is March
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

}  // namespace iso_time_detail

// To the second, from seconds since 1970.
inline std::string isoUtcText(std::int64_t unixSeconds) {
    constexpr std::int64_t kDay = 86400;
    std::int64_t days = unixSeconds / kDay;
    std::int64_t second = unixSeconds % kDay;
    if (second < 0) {
        second += kDay;
        --days;
    }
    const iso_time_detail::CivilDate date = iso_time_detail::civilFromDays(days);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(second / 3600), static_cast<long long>(second / 60 % 60),
                  static_cast<long long>(second % 60));
    return text;
}

// The whole second a time in milliseconds falls in (rounded down, also before 1970).
inline std::int64_t secondsOf(std::int64_t unixMs) {
    return unixMs >= 0 ? unixMs / 1000 : -((-unixMs + 999) / 1000);
}

// To the millisecond, from milliseconds since 1970.
inline std::string isoUtcMsText(std::int64_t unixMs) {
    std::string text = isoUtcText(secondsOf(unixMs));
    const auto ms = static_cast<int>(unixMs - secondsOf(unixMs) * 1000);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", ms);
    text.pop_back();  // the 'Z'
    return text + fraction;
}

}  // namespace zorvane

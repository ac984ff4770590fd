#include "tools/i18n/language.h"

#include <string>

namespace zorvane::i18n {
namespace {

// The language part of a locale or LANGUAGE entry: "en" of "en_GB.UTF-8@euro".
std::string_view languagePart(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_.@"));
}

bool isCLocale(std::string_view locale) {
    const std::string_view language = languagePart(locale);
    return language == "C" || language == "POSIX";
}

}  // namespace

std::optional<Language> languageNamed(std::string_view name) {
    if (name == "ru") return Language::russian;
    if (name == "en") return Language::english;
    return std::nullopt;
}

std::optional<Language> languageOfEnvironment(const std::function<const char*(const char*)>& variable) {
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = variable(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (locale.empty()) return std::nullopt;
    // As gettext does, the C locale ignores LANGUAGE: no locale keeps the source texts.
    if (isCLocale(locale)) return Language::russian;
    // LANGUAGE is a list by preference; the first of ours in it decides.
    if (const char* list = variable("LANGUAGE")) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            if (const auto language = languageNamed(languagePart(rest.substr(0, colon)))) return language;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return languagePart(locale) == "en" ? Language::english : Language::russian;
}

}  // namespace zorvane::i18n

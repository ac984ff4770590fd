// The language a program speaks: Russian, the source texts' own, unless the user's environment asks for
// English. The variables are read as gettext reads them (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG), so no
// locale or the C locale gives Russian, byte for byte the texts of the source.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace zorvane::i18n {

enum class Language { russian, english };

// The language the variables ask for; `variable` returns a variable's value or null when it is not set.
// Without LC_ALL, LC_MESSAGES and LANG none is asked for (a system may have its own way to say it).
std::optional<Language> languageOfEnvironment(const std::function<const char*(const char*)>& variable);

// "ru" or "en" (a configuration's setting), none for anything else.
std::optional<Language> languageNamed(std::string_view name);

}  // namespace zorvane::i18n

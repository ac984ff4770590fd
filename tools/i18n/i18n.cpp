#include "tools/i18n/i18n.h"

#include <cstdlib>

#include "common/translate.h"
#include "tools/i18n/catalog.h"

namespace zorvane::i18n {
namespace {

Language current = Language::russian;

}  // namespace

void setLanguage(Language language) {
    if (language == Language::english) openEnglishCatalog();
    installTranslator(language == Language::english ? englishOf : nullptr);
    current = language;
}

Language useEnvironmentLanguage() {
    const auto asked = languageOfEnvironment([](const char* name) { return std::getenv(name); });
    const Language language = asked ? *asked : systemLanguage();
    setLanguage(language);
    return language;
}

Language currentLanguage() {
    return current;
}

}  // namespace zorvane::i18n
